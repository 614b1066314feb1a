/*
 * Carries one switch of Direct Priority through as a coroutine: request() admits it and holds the
 * busy flag, steps() decides and applies it, and commit() turns the saver's answer into an
 * outcome. Switching off goes straight to the commit. Switching on asks the user first and then
 * checks the live settings and the remote locks, because both can change while the dialog is open.
 * In both directions the caller's mutate runs before its commit, which saves what mutate changed.
 */
#include "app/direct_priority_toggle_handler.h"

#include "app/l10n_qml.h"
#include "app_localizations_qml.h"
#include "models/remote_config.h"
#include "models/routing_mode.h"
#include "services/settings/settings_service.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"
#include "services/vpn/config/route.h"
#include "services/vpn/vpn_connection_service.h"

namespace qn {

namespace {
const AppLocalizations& texts() { return appLocalizationsQml()->catalogue(); }
} // namespace

Task<DirectPriorityToggleOutcome> DirectPriorityToggleHandler::request(Request r) {
    // A second request made while the first is suspended, for example on its open dialog, returns
    // here without touching the caller's settings.
    if (_busy) co_return DirectPriorityToggleOutcome::ignoredWhileBusy;
    _busy = true;
    try {
        const DirectPriorityToggleOutcome outcome = co_await steps(std::move(r));
        _busy = false;
        co_return outcome;
    } catch (...) {
        // Lowered on the throwing path as well; left raised, it would make later requests end as
        // ignoredWhileBusy.
        _busy = false;
        throw;
    }
}

Task<DirectPriorityToggleOutcome> DirectPriorityToggleHandler::steps(Request r) {
    if (!r.enable) {
        const std::function<void(SavedSettings&)> clear = [](SavedSettings& s) { RoutingModeResolver::clearSubOption(s); };
        r.mutate(clear);
        const DirectPriorityToggleOutcome out = co_await commit(r.commit, DirectPriorityToggleOutcome::disabled);
        co_return out;
    }
    QString body = texts().text(u"directPriorityConfirmBody");
    // Coming from global mode, two more paragraphs precede the usual one, so the body has three
    // parts with a blank line between them.
    if (RoutingModeResolver::resolve(r.settings, _d.remote).effectiveMode() == RoutingMode::global)
        body = QStringList{texts().text(u"directPrioritySheetFromGlobalLine1"), texts().text(u"directPrioritySheetFromGlobalLine2"), body}
                   .join(QStringLiteral("\n\n"));
    DialogService* dialogs = _d.dialogs ? _d.dialogs() : nullptr;
    // Stays false when there is no dialog service, so switching on without a way to ask ends as
    // cancelled.
    bool confirmed = false;
    if (dialogs) {
        const bool answer = co_await DialogService::showWarning(dialogs, texts().text(u"cancel"), texts().text(u"enableAnyway"), body,
                                                                texts().text(u"directPriorityConfirmTitle"));
        confirmed = answer;
    }
    if (!confirmed || (r.mounted && !r.mounted())) co_return DirectPriorityToggleOutcome::cancelled;

    // Without a reader the comparison is skipped. With one, an empty answer counts as replaced,
    // just like settings that differ from those the request began with.
    const std::optional<SavedSettings> live = r.readLiveSettings ? r.readLiveSettings() : std::nullopt;
    const bool replaced = r.readLiveSettings && (!live || !(*live == r.settings));
    if (replaced || !RoutingModeResolver::directPriorityFeatureEnabled(r.settings.directPriorityModeEnabled, _d.remote) ||
        RoutingModeResolver::baseModeLockedByRemoteConfig(_d.remote)) {
        _d.snackbar.showError(texts().text(u"directPriorityToggleStateChanged"));
        co_return DirectPriorityToggleOutcome::stateChanged;
    }
    // Checked before mutate, so a refusal leaves the caller's target as it was.
    if (r.settings.useCustomRules) {
        const DirectPriorityConfigException refusal(DirectPriorityConfigFailureReason::customRulesConflict, QStringLiteral("custom rules are on"));
        _d.snackbar.showError(directPriorityRefusalText(refusal, &texts()), kRefusalMs);
        co_return DirectPriorityToggleOutcome::refused;
    }
    const std::function<void(SavedSettings&)> select = [](SavedSettings& s) { RoutingModeResolver::selectMode(s, RoutingMode::directPriority); };
    r.mutate(select);
    const DirectPriorityToggleOutcome out = co_await commit(r.commit, DirectPriorityToggleOutcome::enabled);
    co_return out;
}

// The commit owns saving and any rollback; this only reports what did not land.
Task<DirectPriorityToggleOutcome> DirectPriorityToggleHandler::commit(std::function<Task<DirectPriorityCommitOutcome>()> action, DirectPriorityToggleOutcome success) {
    std::optional<QString> refusal;
    DirectPriorityCommitOutcome outcome;
    try {
        DirectPriorityCommitOutcome answered = co_await action();
        outcome = answered;
    } catch (const DirectPriorityConfigException& e) {
        // Other exceptions pass through to request(), which lowers the busy flag and rethrows
        // them.
        refusal = directPriorityRefusalText(e, &texts());
    }
    if (refusal) {
        _d.snackbar.showError(*refusal, kRefusalMs);
        co_return DirectPriorityToggleOutcome::refused;
    }
    if (!outcome.writeResult) co_return success;
    _d.snackbar.showError(texts().text(*outcome.writeResult == SettingsWriteResult::refusedStaleSession ? u"directPriorityNotSavedSignedOut"
                                                                                                        : u"directPriorityNotSavedStorage"),
                          kRefusalMs);
    co_return DirectPriorityToggleOutcome::persistFailed;
}

} // namespace qn
