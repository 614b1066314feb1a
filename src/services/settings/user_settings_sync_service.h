#pragma once
// Settings sync between devices: so far only the session edges sign-in and sign-out drive. The
// logout gate keeps sync work from starting while a sign-out runs; the session epoch makes late
// results of an ended sync session recognisable.
#include "core/async/task.h"
#include "storage/account_write_guard.h"

#include <QString>
#include <optional>

namespace qn {

enum class LoginSessionCommitOutcome { established, ownershipUnprepared, supersededBySuccessor };

class UserSettingsSyncService {
public:
    // Opens the account's sync session when the guard still speaks for the signed-in session.
    Task<LoginSessionCommitOutcome> commitLoginSession(QString email, AccountWriteGuard guard);
    // Raises the logout gate by one; paired with endLogoutTransitionGate.
    Task<> beginLogoutTransition();
    void endLogoutTransitionGate();
    // Moves the session epoch on and forgets the in-memory sync state.
    void invalidateSyncSession();

    int logoutGate() const { return _logoutGate; }
    bool logoutInProgress() const { return _logoutGate > 0; }
    quint64 sessionEpoch() const { return _sessionEpoch; }
    // The account whose sync session is open.
    const std::optional<QString>& sessionEmail() const { return _sessionEmail; }

private:
    int _logoutGate = 0;
    quint64 _sessionEpoch = 0;
    std::optional<QString> _sessionEmail;
};

} // namespace qn
