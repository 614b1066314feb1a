#include "services/account/app_state_account_backend.h"

#include "services/account/auth_service.h"
#include "core/log/log.h"
#include "storage/account_write_guard.h"

#include <stdexcept>

namespace qn {

Task<StoredSignInResult> BillingAccountBackend::signInWithStoredCredentials() {
    if (!_auth) {
        StoredSignInResult fallback = co_await AccountBackend::signInWithStoredCredentials();
        co_return fallback;
    }
    const AuthResult auth = co_await _auth->checkAuthenticationStatus();
    StoredSignInResult r;
    if (auth.outcome == AuthResultOutcome::supersededBySuccessor) r.supersededBySuccessor = true;
    else if (auth.success) r.packages = auth.packages.value_or(QList<V2RayServicePackage>{});
    else r.accountClosed = auth.messageKey == QStringLiteral("accountClosed");
    co_return r;
}

Task<CredentialReadResult> BillingAccountBackend::getCredentialsWithStatus() {
    CredentialReadResult r = co_await _keyring.getCredentialsWithStatus();
    co_return r;
}

Task<StoredCredentialsStatus> BillingAccountBackend::hasStoredCredentialsWithStatus() {
    StoredCredentialsStatus s = co_await _keyring.hasStoredCredentialsWithStatus();
    co_return s;
}

Task<AccountStatusResponse> BillingAccountBackend::checkAccountStatus(QString email) {
    WHMCSService whmcs(_account());
    AccountStatusResponse r = co_await whmcs.checkAccountStatus(std::move(email));
    co_return r;
}

Task<QList<V2RayServicePackage>> BillingAccountBackend::getAllPackages(QString email, QString password) {
    QList<V2RayServicePackage> packages = co_await V2RaySocksService::getAllPackages(std::move(email), std::move(password), _panel());
    co_return packages;
}

Task<> BillingAccountBackend::signOut(std::optional<AccountWriteGuard> claimGuard) {
    if (_auth) {
        const AuthTeardownClaimPtr noClaim;
        co_await _auth->logout(noClaim, claimGuard);
        co_return;
    }
    const AccountWriteGuard guard = claimGuard ? *claimGuard : AccountWriteGuard::userInitiated();
    const bool cleared = co_await _keyring.clearCredentials(guard);
    if (!cleared && guard.canWrite()) throw std::runtime_error("stored credentials not cleared");
}

void BillingAccountBackend::markAuthenticatedSession(const AccountWriteGuard& guard) {
    if (_auth) _auth->markAuthenticatedSession(guard);
}

} // namespace qn
