#pragma once
// Sign-in and sign-out. Sign-in throttles attempts, refuses closed accounts, verifies the pair by
// fetching the packages through the panel module, waits for a forced sign-out of the previous
// session, commits the credentials and opens the sync session; every step after an await checks
// that the session it works for is still current and stands down otherwise. Sign-out tears the
// account state down in a fixed order under the guard that authorised it. It is also the ticket
// credential revalidator installed at start-up.
#include "core/async/task.h"
#include "models/user_state.h"
#include "models/whmcs/v2ray_service_package.h"
#include "services/account/ticket_credentials.h"
#include "services/account/v2ray_socks_service.h"
#include "services/account/whmcs_service.h"
#include "storage/account_write_guard.h"

#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace qn {

class IapStatusService;
class NotificationPollService;
class RefreshService;
class RemoteConfigService;
class SafeStorageService;
class SecureStorageService;
class SentryService;
class SettingsService;
class AppStateService;
class UserSettingsSyncService;

enum class AuthResultOutcome { succeeded, failed, supersededBySuccessor };

struct AuthResult {
    bool success = false;
    // Shown to the user on failure; "Login stood down: " + the reason for a stand-down.
    std::optional<QString> message;
    std::optional<QList<V2RayServicePackage>> packages;
    AuthResultOutcome outcome = AuthResultOutcome::failed;
    // The new session's guard on success: the caller completes the sign-in under it.
    std::optional<AccountWriteGuard> ownership;
    // False when the keyring refused the pair: it is kept for this run only.
    bool credentialsPersisted = true;
    // The catalogue key of a message the screen shows in the user's language.
    std::optional<QString> messageKey;

    static AuthResult failed(const QString& message, std::optional<QString> key = std::nullopt);
    static AuthResult stoodDown(const QString& reason);
};

// What sign-in and sign-out run on, handed in by the composition root. Unset optional members are
// services that are not there (their steps are skipped).
struct AuthServiceContext {
    AccountApiContext api;
    V2RaySocksOptions panel;
    SecureStorageService* secureStorage = nullptr;  // unset: the root's
    SafeStorageService* keyValue = nullptr;
    UserSettingsSyncService* settingsSync = nullptr;
    NotificationPollService* notificationPoll = nullptr;
    RemoteConfigService* remoteConfig = nullptr;
    SentryService* sentry = nullptr;
    SettingsService* settings = nullptr;  // the auto-sync opt-out cleared at sign-out
    // The settings save chain that clear takes its turn in; unset: it runs at once.
    AppStateService* appState = nullptr;
    // Its empty-package tracker follows the signed-in account (reset at sign-in and sign-out).
    RefreshService* refresh = nullptr;
    // The cached App Store status, forgotten at sign-out.
    IapStatusService* iapStatus = nullptr;
    // Sign-out's product-state step (the account state owns the products).
    std::function<Task<>()> clearProductState;
    // A text of the message catalogue in the user's language; unset: English.
    std::function<QString(const QString& key)> localize;
};

// The screen a credential change is reported on.
struct CredentialChangeView {
    std::function<bool()> mounted;                             // unset: always
    std::function<void(const QString& text, qint64 ms)> showError;  // the error line
    std::function<void()> navigateToLogin;
};

class AuthService : public TicketCredentialRevalidator {
public:
    static constexpr int kMaxAttempts = 5;
    static constexpr qint64 kThrottleWindowMs = 60000;
    static constexpr qint64 kLoginCacheLifeMs = 30000;
    static constexpr qint64 kNoOriginReportIntervalMs = 30 * 60 * 1000;

    // The root's sign-in service.
    static AuthService& instance();
    AuthService() = default;
    explicit AuthService(AuthServiceContext context) : _ctx(std::move(context)) {}
    void setContext(AuthServiceContext context) { _ctx = std::move(context); }
    const AuthServiceContext& context() const { return _ctx; }

    // Never throws.
    Task<AuthResult> login(QString email, QString password, bool persistCredentials = true,
                           std::optional<quint64> hydrationGeneration = std::nullopt);
    Task<AuthResult> loginWithStoredCredentials();
    Task<AuthResult> checkAuthenticationStatus();
    Task<bool> hasStoredCredentials();
    bool hasAuthenticatedSession() const;
    void markAuthenticatedSession(const AccountWriteGuard& guard);
    static bool isCredentialError(std::exception_ptr error);
    static bool isCredentialErrorText(const QString& text);
    // The catalogue key of the words a screen shows for a failed sign-in.
    static QString failureMessageKey(std::exception_ptr error);
    bool loginCacheIsServable(bool bypass, const QString& cacheKey) const;
    static bool shouldReportNoApiPath(std::optional<qint64> lastReportMs, qint64 nowMs);
    static QString loginCacheKey(const QString& email, const QString& password, bool persist);

    // After the server rejected the stored credentials or closed the account (the tunnel is already
    // down): tells the user, signs out under the guard (once more after a failure, whose error then
    // reaches the caller) and leads to the sign-in screen.
    Task<> handleCredentialChange(CredentialChangeView view, std::function<void(UserState)> onState,
                                  AccountWriteGuard guard, std::optional<QString> overrideMessage = std::nullopt);

    // Errors of the teardown steps reach the caller after the closing steps have run.
    Task<> logout(AuthTeardownClaimPtr claim = {}, std::optional<AccountWriteGuard> claimGuard = std::nullopt);

    // Checks the stored credentials against the billing system.
    Task<TicketCredentialVerdict> validateToken();
    Task<TicketCredentialVerdict> revalidateTicketCredentials() override { return validateToken(); }

    // Process-wide sign-in state (attempts, login cache, authenticated mark).
    static int attemptCount();
#ifdef QN_TEST_BUILD
    static void resetStateForTests();
#endif

private:
    Task<AuthResult> _login(QString email, QString password, bool persist, std::optional<quint64> hydrationGeneration);
    Task<AuthResult> _attempt(QString email, QString password, bool persist, std::optional<quint64> hydrationGeneration,
                              quint64 endCountAtStart, AccountWriteGuard attemptGuard, QString cacheKey);
    Task<AuthResult> _failAttempt(std::exception_ptr error, AccountWriteGuard verdictGuard);
    Task<> _logoutTeardown(AuthTeardownClaimPtr claim, AccountWriteGuard guard);
    Task<bool> _clearRetiredCredentials(AccountWriteGuard guard);
    Task<> _reportNoApiPath(std::exception_ptr error);
    QString _errorMessage(std::exception_ptr error) const;
    QString _text(const QString& key, const QString& english) const;
    SecureStorageService& secure() const;
    Clock& clock() const;

    AuthServiceContext _ctx;
};

} // namespace qn
