#pragma once
// The account services and a screen as the application state sees them, scripted by tests.
#include "app_localizations.h"
#include "exceptions/whmcs_exception.h"
#include "models/whmcs/v2ray_service_package.h"
#include "services/account/app_state_types.h"
#include "storage/account_write_guard.h"
#include "storage/safe_storage_service.h"

#include <deque>
#include <functional>
#include <stdexcept>

namespace qn::test {

class FakeAccountBackend final : public AccountBackend {
public:
    std::optional<QString> email = QStringLiteral("user@example.com");
    std::optional<QString> password = QStringLiteral("pw");
    bool keyringUnavailable = false;
    AccountStatusResponse status{false, false};
    // Answers of the package requests in order; the last one repeats. A text is thrown; one that
    // begins with "timeout:" as the account API's time-out.
    std::deque<std::variant<QList<V2RayServicePackage>, QString>> packageAnswers{QList<V2RayServicePackage>{}};
    bool failSignOut = false;
    int statusChecks = 0;
    int packageRequests = 0;
    int signOuts = 0;
    // Runs while a package request is in flight, before its answer.
    std::function<void()> duringPackageRequest;

    Task<CredentialReadResult> getCredentialsWithStatus() override {
        CredentialReadResult r;
        r.isTransientFailure = keyringUnavailable;
        if (!keyringUnavailable) {
            r.email = email;
            r.password = password;
        }
        co_return r;
    }
    Task<StoredCredentialsStatus> hasStoredCredentialsWithStatus() override {
        StoredCredentialsStatus s;
        s.isTransientFailure = keyringUnavailable;
        s.hasCredentials = !keyringUnavailable && email && password;
        co_return s;
    }
    Task<AccountStatusResponse> checkAccountStatus(QString) override {
        ++statusChecks;
        co_return status;
    }
    Task<QList<V2RayServicePackage>> getAllPackages(QString, QString) override {
        ++packageRequests;
        if (duringPackageRequest) duringPackageRequest();
        auto answer = packageAnswers.front();
        if (packageAnswers.size() > 1) packageAnswers.pop_front();
        if (const auto* error = std::get_if<QString>(&answer)) {
            if (error->startsWith(QLatin1String("timeout:")))
                throw WHMCSException(QStringLiteral("errorRequestTimeout"), error->mid(8), true);
            throw std::runtime_error(error->toStdString());
        }
        co_return std::get<QList<V2RayServicePackage>>(answer);
    }
    // What a sign-in again with the stored pair answers: the packages (as above), a refusal (which,
    // like the account service, records "credentialErrorConfirmed") or a closed account.
    enum class SignInVerdict { packages, refused, closed };
    SignInVerdict signInVerdict = SignInVerdict::packages;
    int signIns = 0;
    Task<StoredSignInResult> signInWithStoredCredentials() override {
        ++signIns;
        StoredSignInResult r;
        if (signInVerdict == SignInVerdict::refused) {
            SafeStorageService::instance().queueWrite(QStringLiteral("credentialErrorConfirmed"), Json(true),
                                                      QStringLiteral("FakeAccountBackend"));
            co_return r;
        }
        if (signInVerdict == SignInVerdict::closed) {
            r.accountClosed = true;
            co_return r;
        }
        StoredSignInResult fetched = co_await AccountBackend::signInWithStoredCredentials();
        co_return fetched;
    }
    int authenticatedMarks = 0;
    void markAuthenticatedSession(const AccountWriteGuard& guard) override {
        if (guard.permits(QStringLiteral("mark authenticated WHMCS session"))) ++authenticatedMarks;
    }
    // Runs while the account's sign-out is in progress.
    std::function<Task<>()> duringSignOut;
    Task<> signOut(std::optional<AccountWriteGuard>) override {
        ++signOuts;
        if (duringSignOut) co_await duringSignOut();
        if (failSignOut) throw std::runtime_error("keyring refused");
        email.reset();
        password.reset();
        co_return;
    }
};

class FakeView final : public AppStateView {
public:
    bool mounted = true;
    std::unique_ptr<AppLocalizations> texts = lookupAppLocalizations(u"en");
    QStringList errors, infos, successes;
    int navigations = 0;

    bool isMounted() const override { return mounted; }
    const AppLocalizations* l10n() const override { return texts.get(); }
    void showError(const QString& t, qint64) override { errors << t; }
    void showInfo(const QString& t, qint64) override { infos << t; }
    void showSuccess(const QString& t, qint64) override { successes << t; }
    void navigateToLogin() override { ++navigations; }
};

// A panel package with one new-system node.
inline V2RayServicePackage panelPackage(const QString& uuid, const QString& name, const QString& address = QStringLiteral("jp.example")) {
    V2RayServicePackage p;
    p.data = Json{{"package_name", name.toStdString()},
                  {"uuid", uuid.toStdString()},
                  {"node", Json::array({Json{{"type", "trojan"}, {"name", "JP-1"}, {"address", address.toStdString()},
                                             {"client_port", "443"}, {"password", "pw"}}})}};
    return p;
}

} // namespace qn::test
