#include "services/settings/user_settings_sync_service.h"

namespace qn {

Task<LoginSessionCommitOutcome> UserSettingsSyncService::commitLoginSession(QString email, AccountWriteGuard guard) {
    if (!guard.permits(QStringLiteral("login session gate reset"))) co_return LoginSessionCommitOutcome::supersededBySuccessor;
    _logoutGate = 0;
    ++_sessionEpoch;
    _sessionEmail = email.trimmed().toLower();
    co_return LoginSessionCommitOutcome::established;
}

Task<> UserSettingsSyncService::beginLogoutTransition() {
    ++_logoutGate;
    invalidateSyncSession();
    co_return;
}

void UserSettingsSyncService::endLogoutTransitionGate() {
    if (_logoutGate > 0) --_logoutGate;
}

void UserSettingsSyncService::invalidateSyncSession() {
    ++_sessionEpoch;
    _sessionEmail.reset();
}

} // namespace qn
