#include "screens/login/login_controller.h"

#include "app/l10n_qml.h"
#include "app/view_context.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/account/auth_service.h"
#include "services/account/last_used_credentials_service.h"
#include "services/attribution/campaign_attribution_service.h"
#include "services/ui/snackbar_service.h"
#include "storage/secure_storage_service.h"

namespace qn {

namespace {
QString catalogueText(const QString& key) { return appLocalizationsQml()->catalogue().text(key); }
// The sign-in's failure in the user's language; what went wrong in detail is in the log.
QString failureText(const AuthResult& result) {
    QString key = result.messageKey.value_or(QStringLiteral("loginFailedTryAgain"));
    // The account service's key for a closed account carries the sign-out words of the refresh.
    if (key == QLatin1String("accountClosed")) key = QStringLiteral("loginAccountClosed");
    const QString text = catalogueText(key);
    if (!text.isEmpty() && text != key) return text;
    log::warn(QStringLiteral("[LoginController] no words for sign-in failure key ") + key);
    return catalogueText(QStringLiteral("loginFailedTryAgain"));
}
} // namespace

LoginController::LoginController(QObject* parent) : QObject(parent) {}

void LoginController::setContext(ViewContext* context) {
    if (context == _context) return;
    _context = context;
    _auth = context ? context->services().auth : nullptr;
    _secure = context ? context->services().secure : nullptr;
    emit contextChanged();
}

void LoginController::setError(const QString& message) {
    _errorMessage = message;
    emit changed();
}

void LoginController::load() {
    // Screens rendered without the services (previews) have nothing to read.
    if (!_auth || !_secure) return;
    spawn(QStringLiteral("LoginController.load"), _load());
}

Task<> LoginController::_load() {
    SecureStorageService* secure = _secure;
    const QPointer<LoginController> self(this);
    const bool remember = co_await secure->getRememberCredentialsPreference();
    const auto saved = co_await secure->getSavedCredentials();
    if (!self) co_return;
    QStringList emails;
    for (const auto& entry : saved) emails << entry.email;
    _rememberMe = remember;
    _savedEmails = emails;
    emit changed();
}

void LoginController::signIn(const QString& email, const QString& password, bool remember) {
    if (_busy || !_auth || !_secure) return;
    spawn(QStringLiteral("LoginController.signIn"), _signIn(email, password, remember));
}

Task<> LoginController::_signIn(QString email, QString password, bool remember) {
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty()) {
        setError(catalogueText(QStringLiteral("emailRequired")));
        co_return;
    }
    if (password.isEmpty()) {
        setError(catalogueText(QStringLiteral("passwordRequired")));
        co_return;
    }
    _busy = true;
    _errorMessage.clear();
    emit changed();
    LastUsedCredentialsService::set(trimmed, password);
    // The sign-in runs to its end even when the page goes away meanwhile; only the form is skipped.
    SecureStorageService* secure = _secure;
    AuthService* auth = _auth;
    const QPointer<ViewContext> context = _context;
    AppStateService* state = context ? context->services().appState : nullptr;
    const QPointer<LoginController> self(this);
    co_await secure->setRememberCredentialsPreference(remember);
    const AuthResult result = co_await auth->login(trimmed, password, remember);
    if (self) self->_busy = false;
    if (result.outcome == AuthResultOutcome::supersededBySuccessor) {
        if (self) emit self->changed();
        co_return;
    }
    if (!result.success) {
        // The throttle's text comes from the catalogue in the user's language; other failures
        // are shown as sign-in words them.
        if (self) self->setError(failureText(result));
        co_return;
    }
    if (self) emit self->changed();
    if (!result.ownership || !result.ownership->permits(QStringLiteral("sign-in screen completion"))) co_return;
    if (remember) co_await secure->upsertSavedCredential(trimmed, *result.ownership);
    // Does not wait: the attribution bounds itself and never fails.
    spawn(QStringLiteral("CampaignAttributionService.submitIfPending"),
          CampaignAttributionService::instance().submitIfPending(trimmed, password));
    if (!result.credentialsPersisted) SnackbarService::instance().showInfo(catalogueText(QStringLiteral("credentialsKeptForThisSessionOnly")));
    // The account state publishes the packages and the user state the home screen shows.
    if (state && result.packages) {
        QList<UserProductsResponse> products = co_await state->refreshService().convertPackagesToUserProducts(*result.packages);
        const LoginPublicationOutcome published = co_await state->handleLoginSuccess2(std::move(products), *result.ownership);
        if (published != LoginPublicationOutcome::applied) co_return;
    }
    if (!result.ownership->permits(QStringLiteral("navigate home after sign-in"))) co_return;
    log::info(QStringLiteral("[LoginController] signed in; showing the home screen"));
    if (self) emit self->signedIn();
    if (context) context->navigator()->resetTo(Navigator::Route::Home);
}

} // namespace qn
