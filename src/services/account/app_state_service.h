#pragma once
// Application state: user state, selected package and node, VPN state and public IP.
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "models/user_state.h"

#include <functional>

namespace qn {

class AppStateService {
public:
    static AppStateService& instance();

    // Subscribes to the VPN state and starts the first public-IP lookup. Memoised.
    Task<> initializeApp();
    // loginNormal when billing credentials are stored (or cached products exist while the keyring
    // is unavailable), else notLogin.
    Task<UserState> getInitialState();
    // Forced sign-out that keeps the tunnel up (ticket-credential invalidation).
    Task<> forceAccountSignOutPreservingTunnel(const QString& teardownClaim);

    // Sign-in evidence: answers whether billing credentials are stored.
    using CredentialProbe = std::function<Task<bool>()>;
    void setCredentialProbe(CredentialProbe probe) { _credentialProbe = std::move(probe); }

private:
    Task<> _initialize();
    SharedFuture<void> _init;
    CredentialProbe _credentialProbe;
};

} // namespace qn
