// The styled dialog's own forms over the home screen: the manual proxy configuration with its
// selectable address and Copy button, a message long enough to scroll inside the window's height,
// each kind with its own icon (info none, warning a triangle, error a circle, danger an octagon) and
// a confirmation with the caller's own icon.
#include "app/l10n_qml.h"
#include "app/notice_texts.h"
#include "app/root_view.h"
#include "app/view_dialogs.h"
#include "controllers/locale_controller.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "preview_registry.h"

namespace qn::preview {
namespace {

// Switches the language, goes to the sign-in page and starts the dialog without waiting for its
// answer; the spawned task stays suspended until the dialog is dismissed. The request is an
// argument, so its words are read from the catalogue before this body runs. A caller that needs
// them in `locale` must set the locale itself first.
void show(const QString& locale, PremiumDialogRequest request) {
    RootView::instance()->localeController()->setCurrentLocale(locale);
    RootView::instance()->navigator().resetTo(Navigator::Route::Login);
    spawn("preview.premiumDialog", ViewDialogService::instance()->showCustom(std::move(request)));
}

// Dismisses until nothing is open, so a state may leave more than one request behind. The
// suspended tasks of those dialogs then finish from the event loop.
void hideDialogs() {
    while (ViewDialogService::instance()->isOpen()) ViewDialogService::instance()->dismiss();
    RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
}

// Repeats one paragraph six times with blank lines between, to outgrow the window's height. The
// scrolling state waits for the scroll bar, so a text short enough to fit would fail that render.
PremiumDialogRequest longInfo() {
    const AppLocalizations& t = appLocalizationsQml()->catalogue();
    PremiumDialogRequest request;
    request.title = t.privacyConsentTitle();
    QStringList paragraphs;
    for (int i = 0; i < 6; ++i) paragraphs << t.privacyConsentBody();
    request.message = paragraphs.join(QStringLiteral("\n\n"));
    request.actions = {PremiumDialogAction{t.cancel(), false, false, true, 0}, PremiumDialogAction{t.confirm(), true, false, true, 1}};
    return request;
}

// The sign-out question of the account's menu, in the dialog's danger style.
PremiumDialogRequest signOutQuestion() {
    const AppLocalizations& t = appLocalizationsQml()->catalogue();
    PremiumDialogRequest request;
    // These words are looked up by a string key, so the compiler does not catch a misspelt one as
    // it would a misspelt accessor.
    request.title = t.text(QStringLiteral("logoutConfirmTitle"));
    request.message = t.text(QStringLiteral("logoutConfirmMessage"));
    request.type = PremiumDialogType::danger;
    request.actions = {PremiumDialogAction{t.cancel(), false, false, true, 0},
                       PremiumDialogAction{t.text(QStringLiteral("logout")), true, true, true, 1}};
    return request;
}

// One dialog of each kind, with words the application shows in it.
PremiumDialogRequest ofKind(PremiumDialogType kind) {
    // The words are copied from the catalogue at this moment, so the locale must already be the
    // one wanted.
    const AppLocalizations& t = appLocalizationsQml()->catalogue();
    PremiumDialogRequest request;
    request.type = kind;
    switch (kind) {
    case PremiumDialogType::info:
    case PremiumDialogType::success:
        request.title = t.restoreDefaults();
        request.message = t.restoreDefaultSettingsDialogContent();
        break;
    case PremiumDialogType::warning:
        request.title = t.deleteAccountAppleBillingUnknownTitle();
        request.message = t.deleteAccountAppleBillingUnknownMessage();
        break;
    case PremiumDialogType::error:
        request.title = t.error();
        request.message = t.vpnErrorConnectionFailed();
        break;
    case PremiumDialogType::danger:
        request.title = t.notice();
        request.message = t.deleteAccountConfirmMessage() + QStringLiteral("\n\n") + t.areYouSure();
        break;
    }
    // An error leaves nothing to choose and gets a single OK button. The other kinds get cancel
    // and confirm, and only for danger is the confirm button's second flag true.
    if (kind == PremiumDialogType::error) {
        request.actions = {PremiumDialogAction{t.ok(), true, false, true, 0}};
    } else {
        request.actions = {PremiumDialogAction{t.cancel(), false, false, true, 0},
                           PremiumDialogAction{t.confirm(), true, kind == PremiumDialogType::danger, true, 1}};
    }
    return request;
}

// Adds nine states for each of the two languages, eighteen in all. Sixteen share the screen name
// "premium_dialog", so `--only premium_dialog` draws them together; the manual proxy dialog has a
// screen name of its own.
QList<PreviewState> states() {
    QList<PreviewState> list;
    const QList<std::pair<PremiumDialogType, QString>> kinds{{PremiumDialogType::info, QStringLiteral("info")},
                                                              {PremiumDialogType::warning, QStringLiteral("warning")},
                                                              {PremiumDialogType::error, QStringLiteral("error")},
                                                              {PremiumDialogType::danger, QStringLiteral("danger")}};
    for (const QString& locale : {QStringLiteral("en"), QStringLiteral("ar")}) {
        // English names stay bare and Arabic ones end in "_ar", as in premium_dialog_info and
        // premium_dialog_info_ar. The state's name goes into the PNG's file name, so two states
        // sharing one would write over each other's pictures.
        const QString suffix = locale == QLatin1String("en") ? QString() : QStringLiteral("_") + locale;
        for (const auto& [kind, name] : kinds) {
            // `kind = kind` makes a copy of the structured binding for the lambda, which runs
            // after both loops have ended.
            list.append(PreviewState{
                .name = QStringLiteral("premium_dialog_") + name + suffix,
                .screen = QStringLiteral("premium_dialog"),
                .expectVisible = QStringLiteral("premiumDialogActions"),
                .show = [locale, kind = kind](const PreviewContext&) {
                    RootView::instance()->localeController()->setCurrentLocale(locale);  // the words in it
                    show(locale, ofKind(kind));
                },
                .hide = hideDialogs,
            });
        }
        // The ready-made confirmation in its info style with the caller's own icon.
        list.append(PreviewState{
            .name = QStringLiteral("premium_dialog_custom_icon") + suffix,
            .screen = QStringLiteral("premium_dialog"),
            .expectVisible = QStringLiteral("premiumDialogBadge"),
            .show = [locale](const PreviewContext&) {
                // This state does not go through show(), which takes a finished request: the
                // confirmation helper builds its own. The language and the page are therefore set
                // here, before the words are read.
                RootView::instance()->localeController()->setCurrentLocale(locale);
                RootView::instance()->navigator().resetTo(Navigator::Route::Login);
                const AppLocalizations& t = appLocalizationsQml()->catalogue();
                // The coroutine takes its texts as by-value parameters and captures nothing. The
                // lambda object is a temporary that is gone after this statement, while the
                // coroutine is still waiting for an answer; parameters live in the coroutine's own
                // frame, captures would not.
                spawn("preview.premiumConfirmation",
                      [](QString cancel, QString confirm, QString message, QString title) -> Task<> {
                          // Resumes once the dialog is answered or hideDialogs() dismisses it. The
                          // answer is of no use to a picture and is dropped.
                          const bool confirmed = co_await DialogService::showPremiumConfirmation(
                              ViewDialogService::instance(), cancel, confirm, message, title, false, QStringLiteral("\u2605"));
                          (void)confirmed;
                      }(t.cancel(), t.confirm(), t.restoreDefaultSettingsDialogContent(), t.restoreDefaults()));
            },
            .hide = hideDialogs,
        });
    }
    for (const QString& locale : {QStringLiteral("en"), QStringLiteral("ar")}) {
        const QString suffix = locale == QLatin1String("en") ? QString() : QStringLiteral("_") + locale;
        list.append(PreviewState{
            .name = QStringLiteral("proxy_manual_config_dialog") + suffix,
            .screen = QStringLiteral("proxy_manual_config_dialog"),
            .themes = locale == QLatin1String("en") ? QList<Theme>{Theme::light, Theme::dark} : QList<Theme>{Theme::light},
            .expectVisible = QStringLiteral("proxyAddressCopy"),
            .show = [locale](const PreviewContext&) {
                // Set ahead of show() because the dialog's words are read from the catalogue while
                // the arguments are evaluated.
                RootView::instance()->localeController()->setCurrentLocale(locale);
                show(locale, proxyManualConfigDialog(7890, &appLocalizationsQml()->catalogue()));
            },
            .hide = hideDialogs,
        });
    }
    // A dialog after the manual proxy dialog carries no blank block, and one with content after a
    // plain one is as tall as its content: the sign-out question over the proxy box's departure.
    for (const QString& locale : {QStringLiteral("en"), QStringLiteral("ar")}) {
        const QString suffix = locale == QLatin1String("en") ? QString() : QStringLiteral("_") + locale;
        list.append(PreviewState{
            .name = QStringLiteral("premium_dialog_after_proxy") + suffix,
            .screen = QStringLiteral("premium_dialog"),
            .expectVisible = QStringLiteral("premiumDialogActions"),
            .show = [locale](const PreviewContext&) {
                show(locale, proxyManualConfigDialog(7890, &appLocalizationsQml()->catalogue()));
                // No event loop runs between the dismissal and the next request, so the second
                // dialog is asked for while the first is still closing. The render loop waits for
                // that change to end before it takes the picture.
                ViewDialogService::instance()->dismiss();
                // The first show() has already switched the language, so the question's words are
                // read in `locale`.
                show(locale, signOutQuestion());
            },
            .hide = hideDialogs,
        });
        // The same change in the other order. The Copy button is waited for, which shows that the
        // proxy box came back after a dialog without one.
        list.append(PreviewState{
            .name = QStringLiteral("premium_dialog_proxy_after_plain") + suffix,
            .screen = QStringLiteral("premium_dialog"),
            .expectVisible = QStringLiteral("proxyAddressCopy"),
            .show = [locale](const PreviewContext&) {
                show(locale, signOutQuestion());
                ViewDialogService::instance()->dismiss();
                show(locale, proxyManualConfigDialog(7890, &appLocalizationsQml()->catalogue()));
            },
            .hide = hideDialogs,
        });
    }
    for (const QString& locale : {QStringLiteral("en"), QStringLiteral("ar")}) {
        const QString suffix = locale == QLatin1String("en") ? QString() : QStringLiteral("_") + locale;
        list.append(PreviewState{
            .name = QStringLiteral("premium_dialog_scrolling_body") + suffix,
            .screen = QStringLiteral("premium_dialog"),
            .expectVisible = QStringLiteral("premiumDialogScrollBar"),
            .show = [locale](const PreviewContext&) {
                // longInfo() reads the catalogue before show() is entered, hence the switch here.
                RootView::instance()->localeController()->setCurrentLocale(locale);
                show(locale, longInfo());
            },
            .hide = hideDialogs,
        });
    }
    return list;
}

const Registrar registrar(states());

} // namespace
} // namespace qn::preview
