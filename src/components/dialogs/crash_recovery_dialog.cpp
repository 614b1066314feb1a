/*
 * Asks whether features switched off after crashes should be restored, and passes the answer to
 * the application state. show() publishes the question through the properties and suspends until
 * close() completes its completer. The automatic prompt needs two signals, homeShown() and
 * crashCheckFinished(), which may arrive in either order.
 */
#include "components/dialogs/crash_recovery_dialog.h"
#include "app/view_context.h"

#include "app/l10n_qml.h"
#include "app/root_view.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "services/account/app_state_service.h"
#include "services/telemetry/app_crash_detection_service.h"
#include "services/ui/snackbar_service.h"

namespace qn {

CrashRecoveryDialog::CrashRecoveryDialog(QObject* parent) : QObject(parent) {}

CrashRecoveryDialog* CrashRecoveryDialog::instance() { return &ViewContext::instance().crashRecoveryDialog(); }


Task<std::optional<bool>> CrashRecoveryDialog::show(bool clashApi, bool inferred, bool ipDetection) {
    // Ends the earlier question first, so its caller resumes with no answer instead of waiting
    // forever on a completer about to be replaced.
    if (_pending) close(std::nullopt);
    Completer<std::optional<bool>> completer;
    const auto answer = completer.future();
    _pending = completer;
    _clashApi = clashApi;
    _inferred = inferred;
    _ipDetection = ipDetection;
    _open = true;
    emit changed();
    const std::optional<bool> result = co_await answer;
    co_return result;
}

void CrashRecoveryDialog::close(std::optional<bool> answer) {
    if (!_pending) return;
    // The completer is taken out and the state cleared before anyone is notified. A changed()
    // handler that calls close() again then returns at the top, and a resumed caller may open a
    // new question without this call wiping it.
    Completer<std::optional<bool>> pending = *_pending;
    _pending.reset();
    _open = false;
    emit changed();
    pending.complete(answer);
}

void CrashRecoveryDialog::homeShown() {
    _homeShown = true;
    maybePrompt();
}

void CrashRecoveryDialog::crashCheckFinished() {
    _crashCheckFinished = true;
    maybePrompt();
}

void CrashRecoveryDialog::maybePrompt() {
    // If home is shown first, this returns; when the check then finishes, the prompt starts. A
    // second homeShown() stops at _prompted, even if the first prompt ended without asking.
    if (_prompted || !_homeShown || !_crashCheckFinished) return;
    _prompted = true;
    spawn(QStringLiteral("CrashRecoveryDialog.prompt"), runPrompt());
}

bool CrashRecoveryDialog::homeStillShown() const {
    const Navigator& navigator = _services.navigator ? *_services.navigator : RootView::instance()->navigator();
    return navigator.current() == Navigator::Route::Home;
}

Task<> CrashRecoveryDialog::runPrompt() {
    AppCrashDetectionService* detection = _services.crashDetection;
    AppStateService* appState = _services.appState;
    SnackbarService* snackbar = _services.snackbar;
    if (!detection || !appState) co_return;
    const std::optional<RestorePendingRecord> record = detection->readRestorePending();
    // The user may have left home before the prompt got to run; the record is left untouched in
    // that case.
    if (!record || !homeStillShown()) co_return;
    // Recorded before the remote configuration forced the controller on: it is on, so nothing
    // is asked and the record goes.
    if (!record->ipDetection && detection->controllerForcedOn()) {
        log::info(QStringLiteral("[CrashRecoveryDialog] The controller interface is forced on remotely; not asking to restore it"));
        co_await detection->clearRestorePending();
        co_return;
    }
    const std::optional<bool> answer = co_await show(record->clashApi, record->inferred, record->ipDetection);
    // Closed without a choice: the record stays and the question comes back at the next start.
    if (!answer) co_return;
    const bool applied = co_await appState->applyCrashRestoreAnswer(*answer, detection);
    // The route is checked again because both the question and applying the answer suspend, and
    // the user can navigate away meanwhile.
    if (*answer && applied && snackbar && homeStillShown())
        snackbar->showSuccess(appLocalizationsQml()->catalogue().crashRecoveryRestored());
}

} // namespace qn
