// The update dialog over the home screen with a found update (the platform chosen here; the Linux
// desktop never finds one): at rest with release notes, downloading, without notes, and in Arabic.
#include "app/root_view.h"
#include "components/dialogs/update_dialog.h"
#include "controllers/locale_controller.h"
#include "core/async/shared_future.h"
#include "core/time/clock.h"
#include "preview_registry.h"
#include "services/update/update_service.h"

#include <QDir>

namespace qn::preview {
namespace {

// A download that never ends by itself; hiding the state cancels it.
class EndlessDownload final : public HttpTransport {
public:
    // Parks the request until its token is cancelled: the callback completes the gate, the
    // coroutine resumes, and throwIfCancelled ends it with an exception instead of a response. The
    // empty response after it is there for the coroutine's return type.
    Task<HttpResponse> send(HttpRequest request) override {
        Completer<void> gate;
        const SharedFuture<void> ended = gate.future();
        const CancellationToken token = request.cancelToken;
        const int id = token.onCancel([gate]() mutable { gate.complete(); });
        co_await ended;
        // The wait is over, so the callback and its copy of the gate need not stay registered on
        // the token.
        token.removeCallback(id);
        token.throwIfCancelled();
        HttpResponse none;
        co_return none;
    }
};

UpdateService& previewUpdates() {
    // Built on the first call and never deleted, so the address given to the dialog stays valid
    // for the whole process, and show and hide work on the same service.
    static UpdateService* service = [] {
        UpdateService::Deps d;
        d.clock = &Clock::instance();
        d.http = std::make_shared<EndlessDownload>();
        d.appVersion = QStringLiteral("1.9.0");
        d.downloadDir = QDir::tempPath() + QStringLiteral("/qn-preview-updates");
        return new UpdateService(d);
    }();
    return *service;
}

// The order matters: the found update goes into the service, the service into the dialog, and then
// the dialog opens. The download starts last, on a service that already knows its update.
void showUpdate(const QString& locale, bool notes, bool downloading) {
    RootView::instance()->localeController()->setCurrentLocale(locale);
    RootView::instance()->navigator().resetTo(Navigator::Route::Home);
    UpdateInfo info;
    info.version = QStringLiteral("2.1.0");
    info.downloadUrl = QStringLiteral("https://github.com/quorbixvpn/quorbixnet/releases/download/v2.1.0/QuorbixNet-2.1.0.AppImage");
    // Without notes the field keeps its default value, which is what the no-notes state is meant
    // to display.
    if (notes)
        info.releaseNotes = QStringLiteral(
            "**Faster connections** on busy networks, fewer reconnects after sleep, and a clearer "
            "[list of changes](https://notes.example.test/2.1.0).\n\n- Server list remembers the last group\n"
            "- Tray menu follows the app language\n- Many small fixes");
    // 50,331,648 + 307,200 = 50,638,848 bytes, about 48.3 MiB, so the size is not a round number
    // of mebibytes.
    info.size = 48 * 1024 * 1024 + 300 * 1024;
    // Has the length of a SHA-256 digest in hex, 64 characters. The download does not finish, so
    // there is no file whose digest could match it.
    info.sha256 = QString(64, QLatin1Char('a'));
    UpdateService& updates = previewUpdates();
    updates.setUpdateInfoForTest(info);
    UpdateDialog::instance()->setService(&updates);
    UpdateDialog::instance()->show();
    if (downloading) updates.startDownload();
}

// Cancelling releases the request parked in EndlessDownload::send; closing the dialog alone would
// leave that to chance. States without a download share this callback.
void hideUpdate() {
    previewUpdates().cancelDownload();
    UpdateDialog::instance()->close();
}

QList<PreviewState> updateStates() {
    QList<PreviewState> list;
    // English states get two themes and two sizes, others light at phone size only. The show
    // callback copies its three values, because it runs after this function has returned.
    const auto add = [&list](QString name, QString expect, QString locale, bool notes, bool downloading) {
        const bool english = locale == QLatin1String("en");
        list.append(PreviewState{
            .name = name,
            .screen = QStringLiteral("update_dialog"),
            .themes = english ? QList<Theme>{Theme::light, Theme::dark} : QList<Theme>{Theme::light},
            .sizes = english ? QList<QSize>{kPhone, kDesktop} : QList<QSize>{kPhone},
            .expectVisible = expect,
            .show = [locale, notes, downloading](const PreviewContext&) { showUpdate(locale, notes, downloading); },
            .hide = hideUpdate,
        });
    };
    add(QStringLiteral("update_dialog"), QStringLiteral("updateDialogNotes"), QStringLiteral("en"), true, false);
    add(QStringLiteral("update_dialog_downloading"), QStringLiteral("updateDialogProgress"), QStringLiteral("en"), true, true);
    add(QStringLiteral("update_dialog_no_notes"), QStringLiteral("updateDialogUpdate"), QStringLiteral("en"), false, false);
    add(QStringLiteral("update_dialog_ar"), QStringLiteral("updateDialogNotes"), QStringLiteral("ar"), true, false);
    add(QStringLiteral("update_dialog_downloading_ar"), QStringLiteral("updateDialogProgress"), QStringLiteral("ar"), true, true);
    return list;
}

const Registrar registrar(updateStates());

} // namespace
} // namespace qn::preview
