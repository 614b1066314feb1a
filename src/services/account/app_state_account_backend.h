#pragma once
// The account services as the application state reaches them: the keyring's credentials, the
// billing system's account status and the panel module's packages.
#include "services/account/app_state_types.h"
#include "services/account/v2ray_socks_service.h"
#include "services/account/whmcs_service.h"

#include <functional>

namespace qn {

class BillingAccountBackend final : public AccountBackend {
public:
    // The contexts are read at each request: the composition root fills them after building us.
    using ContextSource = std::function<AccountApiContext()>;
    using PanelSource = std::function<V2RaySocksOptions()>;
    BillingAccountBackend(SecureStorageService& keyring, ContextSource account, PanelSource panel)
        : _keyring(keyring), _account(std::move(account)), _panel(std::move(panel)) {}

    Task<CredentialReadResult> getCredentialsWithStatus() override;
    Task<StoredCredentialsStatus> hasStoredCredentialsWithStatus() override;
    Task<AccountStatusResponse> checkAccountStatus(QString email) override;
    Task<QList<V2RayServicePackage>> getAllPackages(QString email, QString password) override;
    // Clears the stored credentials; the account services' own sign-out takes this place once it
    // clears the rest of their caches too.
    Task<> signOut(std::optional<AccountWriteGuard> claimGuard) override;

private:
    SecureStorageService& _keyring;
    ContextSource _account;
    PanelSource _panel;
};

} // namespace qn
