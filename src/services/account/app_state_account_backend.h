#pragma once
// The account services as the application state reaches them: the keyring's credentials, the
// billing system's account status and the panel module's packages.
#include "services/account/app_state_types.h"
#include "services/account/v2ray_socks_service.h"
#include "services/account/whmcs_service.h"

#include <functional>

namespace qn {

class AuthService;

class BillingAccountBackend final : public AccountBackend {
public:
    // The contexts are read at each request: the composition root fills them after building us.
    using ContextSource = std::function<AccountApiContext()>;
    using PanelSource = std::function<V2RaySocksOptions()>;
    // With the account service, a sign-out is its full sign-out; without, only the credentials go.
    BillingAccountBackend(SecureStorageService& keyring, ContextSource account, PanelSource panel, AuthService* auth = nullptr)
        : _keyring(keyring), _account(std::move(account)), _panel(std::move(panel)), _auth(auth) {}

    Task<CredentialReadResult> getCredentialsWithStatus() override;
    Task<StoredCredentialsStatus> hasStoredCredentialsWithStatus() override;
    Task<AccountStatusResponse> checkAccountStatus(QString email) override;
    Task<QList<V2RayServicePackage>> getAllPackages(QString email, QString password) override;
    // Through the account service's stored-credentials sign-in.
    Task<StoredSignInResult> signInWithStoredCredentials() override;
    Task<> signOut(std::optional<AccountWriteGuard> claimGuard) override;
    void markAuthenticatedSession(const AccountWriteGuard& guard) override;

private:
    SecureStorageService& _keyring;
    ContextSource _account;
    PanelSource _panel;
    AuthService* _auth;
};

} // namespace qn
