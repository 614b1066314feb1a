// The crash recovery, diagnostics and referral dialogs over the home screen, in English and in
// Arabic (right to left), with the loading overlay the referral dialog opens behind.
#include "app/l10n_qml.h"
#include "app/root_view.h"
#include "components/dialogs/crash_recovery_dialog.h"
#include "components/dialogs/diagnostics_dialog.h"
#include "components/dialogs/referral_dialog.h"
#include "controllers/locale_controller.h"
#include "core/async/shared_future.h"
#include "core/async/spawn.h"
#include "core/time/clock.h"
#include "support/fake_clock.h"
#include "models/saved_settings.h"
#include "preview_registry.h"
#include "widgets/loading_overlay.h"

namespace qn::preview {
namespace {

// Builds the preview states of the crash recovery, diagnostics and referral dialogs. The add
// helper in dialogStates() turns one entry into a state per locale, and each show callback calls
// this function first, so the dialog opens over Home in the right language. The dialogs are shared
// instances, so each hide callback must close what its show opened. Diagnostics also gets made-up
// sources, and its loading state keeps a completer at namespace level that showing creates and
// hiding completes.
void onHome(const QString& locale) {
    RootView::instance()->localeController()->setCurrentLocale(locale);
    RootView::instance()->navigator().resetTo(Navigator::Route::Home);
}

// ---- crash recovery

void showCrashRecovery(bool clashApi, bool inferred, bool ipDetection) {
    // Spawned so that the callback returns while the dialog is up; dismissCrash closes it later.
    spawn(QStringLiteral("preview.crashRecovery"), CrashRecoveryDialog::instance()->show(clashApi, inferred, ipDetection));
}

// ---- diagnostics

// Composition that never ends by itself: the loading state; hiding ends it.
std::optional<Completer<SavedSettings>> g_pendingSettings;
FakeClock g_diagnosticsClock;  // the document's timestamps stay the same between renders

Task<SavedSettings> loadedSettings() {
    SavedSettings settings;
    settings.dns1 = QStringLiteral("https://dns.example.test/dns-query");
    co_return settings;
}
// The future is taken by value, so the coroutine's frame owns a copy. A reference could dangle
// once the lambda that made the call is gone.
Task<SavedSettings> pendingSettings(SharedFuture<SavedSettings> future) {
    const SavedSettings settings = co_await future;
    co_return settings;
}
Task<SavedSettings> failingSettings() {
    throw std::runtime_error("preferences unreadable");
    // Never reached, but its co_return makes this function a coroutine. Without it the exception
    // would leave the call itself, before there was a Task to carry it.
    co_return SavedSettings();
}

enum class Outcome { ready, loading, failed };

void showDiagnostics(Outcome outcome) {
    // Installed before openDialog(), so the dialog composes from these sources. The outcome is
    // captured by value because the factory runs after showDiagnostics() may have returned.
    DiagnosticsDialog::instance()->setSourcesFactory([outcome] {
        DiagnosticsSources s;
        // A bare pointer, so the clock has to outlive the dialog's use of it; at namespace level
        // it does.
        s.clock = &g_diagnosticsClock;
        switch (outcome) {
        case Outcome::ready: s.loadSettings = loadedSettings; break;
        case Outcome::failed: s.loadSettings = failingSettings; break;
        case Outcome::loading:
            // Each run of the factory replaces the completer, and hideDiagnostics() can complete
            // only the latest one.
            g_pendingSettings = Completer<SavedSettings>();
            s.loadSettings = [future = g_pendingSettings->future()] { return pendingSettings(future); };
            break;
        }
        s.packageInfo = [] { return QPair<QString, QString>(QStringLiteral("1.8.0"), QStringLiteral("180")); };
        s.osVersion = [] { return QStringLiteral("6.1.0-28-amd64"); };
        s.vpnState = [] { return QStringLiteral("connected"); };
        s.currentIp = [] { return QStringLiteral("203.0.113.7"); };
        s.account = [] { return Json{{"userState", "loginNormal"}}; };
        return s;
    });
    DiagnosticsDialog::instance()->openDialog();
}

void hideDiagnostics() {
    DiagnosticsDialog::instance()->close();
    // Set only in the loading state. Completing it lets the suspended pendingSettings() finish
    // instead of waiting for ever, and since the dialog is closed first, the late result does not
    // appear in it.
    if (g_pendingSettings) g_pendingSettings->complete(SavedSettings());
    g_pendingSettings.reset();
    // Takes the fixtures out again, so a later opening does not show their invented values.
    DiagnosticsDialog::instance()->setSourcesFactory({});
}

// ---- referral

AffiliateInfo programme(bool withStats, const char* balance) {
    AffiliateInfo info;
    info.affiliateId = QStringLiteral("A1");
    info.referralUrl = QStringLiteral("https://billing.quorbixvpn.example/aff.php?aff=1042&utm_source=app&utm_medium=referral");
    // Without statistics info.stats stays unset and the balance is ignored, which is why that
    // state passes an empty text.
    if (withStats) {
        AffiliateStats stats;
        stats.visitors = 37;
        stats.balance = QString::fromLatin1(balance);
        // The balances are chosen around this minimum: 72.50 lies above 50.00 and 12.00 below it.
        stats.minimumPayoutAmount = QStringLiteral("50.00");
        stats.earningPercentage = QStringLiteral("20%");
        stats.currencyCode = QStringLiteral("USD");
        stats.currencyPrefix = QStringLiteral("$");
        info.stats = stats;
    }
    return info;
}

QList<PreviewState> dialogStates() {
    QList<PreviewState> list;
    // Capturing the list by reference is fine here because add is called only inside this
    // function; the show callback stored in each state outlives it and copies what it needs.
    const auto add = [&list](QString name, QString screen, QString expect, std::function<void()> show,
                             std::function<void()> hide, QList<QString> locales) {
        for (const QString& locale : locales) {
            // English keeps the bare name and other locales add theirs: crash_recovery and
            // crash_recovery_ar.
            const QString suffix = locale == QLatin1String("en") ? QString() : QStringLiteral("_") + locale;
            // English gets two themes at two sizes, four pictures; Arabic gets light on a phone,
            // one picture. An entry with both locales thus yields five.
            list.append(PreviewState{
                .name = name + suffix,
                .screen = screen,
                .themes = locale == QLatin1String("en") ? QList<Theme>{Theme::light, Theme::dark} : QList<Theme>{Theme::light},
                .sizes = locale == QLatin1String("en") ? QList<QSize>{kPhone, kDesktop} : QList<QSize>{kPhone},
                .expectVisible = expect,
                .show = [locale, show](const PreviewContext&) {
                    // Locale and route come first, since the dialog has to open on top of Home and
                    // with that locale's texts.
                    onHome(locale);
                    show();
                },
                .hide = hide,
            });
        }
    };
    const QStringList both{QStringLiteral("en"), QStringLiteral("ar")};
    const QStringList english{QStringLiteral("en")};
    const auto dismissCrash = [] { CrashRecoveryDialog::instance()->dismiss(); };
    add(QStringLiteral("crash_recovery"), QStringLiteral("crash_recovery_dialog"), QStringLiteral("crashRecoveryDialog"),
        [] { showCrashRecovery(true, false, false); }, dismissCrash, both);
    add(QStringLiteral("crash_recovery_inferred_both"), QStringLiteral("crash_recovery_dialog"),
        QStringLiteral("crashRecoveryDialog"), [] { showCrashRecovery(true, true, true); }, dismissCrash, english);

    add(QStringLiteral("diagnostics"), QStringLiteral("diagnostics_dialog"), QStringLiteral("diagnosticsText"),
        [] { showDiagnostics(Outcome::ready); }, hideDiagnostics, both);
    add(QStringLiteral("diagnostics_loading"), QStringLiteral("diagnostics_dialog"), QStringLiteral("diagnosticsLoading"),
        [] { showDiagnostics(Outcome::loading); }, hideDiagnostics, english);
    add(QStringLiteral("diagnostics_failed"), QStringLiteral("diagnostics_dialog"), QStringLiteral("diagnosticsError"),
        [] { showDiagnostics(Outcome::failed); }, hideDiagnostics, english);

    // Shared by all the referral states, though each opens either the dialog or the overlay, so
    // both calls must cope with nothing being open.
    const auto closeReferral = [] {
        ReferralDialog::instance()->close();
        LoadingOverlay::instance()->hide();
    };
    add(QStringLiteral("referral"), QStringLiteral("referral_dialog"), QStringLiteral("referralWithdraw"),
        [] { ReferralDialog::instance()->present(QStringLiteral("user@example.test"), programme(true, "72.50")); },
        closeReferral, both);
    add(QStringLiteral("referral_below_minimum"), QStringLiteral("referral_dialog"), QStringLiteral("referralStats"),
        [] { ReferralDialog::instance()->present(QStringLiteral("user@example.test"), programme(true, "12.00")); },
        closeReferral, english);
    add(QStringLiteral("referral_without_stats"), QStringLiteral("referral_dialog"), QStringLiteral("referralDialog"),
        [] { ReferralDialog::instance()->present(QStringLiteral("user@example.test"), programme(false, "")); },
        closeReferral, english);
    add(QStringLiteral("referral_loading"), QStringLiteral("referral_dialog"), QStringLiteral("loadingOverlay"),
        [] { LoadingOverlay::instance()->show(appLocalizationsQml()->catalogue().loadingReferralInfo()); }, closeReferral,
        both);
    return list;
}

// Four entries in both locales and five in English make 13 states.
const Registrar registrar(dialogStates());

} // namespace
} // namespace qn::preview
