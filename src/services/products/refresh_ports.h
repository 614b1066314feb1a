#pragma once
// What the product refresh needs of the account services and of the screen that asked for it.
#include "core/async/task.h"
#include "models/products/product_models.h"
#include "models/whmcs/v2ray_service_package.h"
#include "models/whmcs/whmcs_account.h"
#include "storage/secure_storage_service.h"

#include <QList>
#include <QString>
#include <optional>

namespace qn {

class AppLocalizations;
class AccountWriteGuard;

// How a refresh found the selection again among fresh products.
enum class SelectionResolution { matchedByUuid, matchedByName, defaultedNoSaved, defaultedUnmatched };
QString selectionResolutionName(SelectionResolution r);

// A sign-in again with the stored credentials, as the product fetch sees it.
struct StoredSignInResult {
    std::optional<QList<V2RayServicePackage>> packages;  // set on success
    bool accountClosed = false;                          // the billing system says the account is closed
    bool supersededBySuccessor = false;                  // a newer sign-in owns the session
};

// What the application state and the refresh need of the account services.
class AccountBackend {
public:
    virtual ~AccountBackend() = default;
    virtual Task<CredentialReadResult> getCredentialsWithStatus() = 0;
    virtual Task<StoredCredentialsStatus> hasStoredCredentialsWithStatus() = 0;
    virtual Task<AccountStatusResponse> checkAccountStatus(QString email) = 0;
    virtual Task<QList<V2RayServicePackage>> getAllPackages(QString email, QString password) = 0;
    // Signs in again with the stored pair (the account service's stored-credentials sign-in, which
    // records a definite refusal in "credentialErrorConfirmed"). Never throws. Without an account
    // service: the packages fetched with the stored pair.
    virtual Task<StoredSignInResult> signInWithStoredCredentials();
    // The account service's full sign-out (credentials, caches, account-scoped storage); with a
    // guard it stands down once the guard refuses.
    virtual Task<> signOut(std::optional<AccountWriteGuard> claimGuard) = 0;
    // A restored account counts as signed in for this session (renewal notice, attribution).
    virtual void markAuthenticatedSession(const AccountWriteGuard&) {}
};

// The screen an operation was started from.
class AppStateView {
public:
    virtual ~AppStateView() = default;
    virtual bool isMounted() const = 0;
    virtual const AppLocalizations* l10n() const = 0;
    virtual void showError(const QString& text, qint64 durationMs = 4000) = 0;
    virtual void showInfo(const QString& text, qint64 durationMs = 4000) = 0;
    virtual void showSuccess(const QString& text, qint64 durationMs = 4000) = 0;
    virtual void navigateToLogin() = 0;
};

} // namespace qn
