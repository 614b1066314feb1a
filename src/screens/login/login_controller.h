#pragma once
// The sign-in screen's rules in C++: the form record of both tabs (sign-in and registration), the
// remembered accounts and the remember-me preference, the privacy consent that gates the plan
// list, the plans, the submit checks and where a sign-in leads (home, or the renewal page first).
// The page creates it, hands it the ViewContext and only draws what it holds.
#include "app/view_context.h"
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "models/whmcs/registration_models.h"
#include "screens/login/auth_layout_metrics.h"
#include "services/platform/url_launcher.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace qn {

class AuthPlatformFeedback;
class AuthService;
class RegistrationService;
class SecureStorageService;
struct AuthResult;
class AccountWriteGuard;

// The plans offered at registration, in the server's order.
class PlanListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("held by the sign-in screen")
public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, PriceRole, SelectedRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_plans.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void reset(QList<IAPPresent> plans);
    void setSelected(const QString& id);
    // nameZh in a Chinese language (also with a region), else nameEn.
    void setChinese(bool chinese);
    const QList<IAPPresent>& plans() const { return _plans; }
    // "$" + price + " / " + cycle.
    static QString priceLine(const IAPPresent& plan);

private:
    QList<IAPPresent> _plans;
    QString _selected;
    bool _chinese = false;
};

class LoginScreenController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    // The form record; the page writes each field as it is typed.
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY formChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY formChanged)
    Q_PROPERTY(QString firstName READ firstName WRITE setFirstName NOTIFY formChanged)
    Q_PROPERTY(QString lastName READ lastName WRITE setLastName NOTIFY formChanged)
    Q_PROPERTY(Tab tab READ tab NOTIFY formChanged)
    Q_PROPERTY(bool privacyChecked READ privacyChecked NOTIFY formChanged)
    Q_PROPERTY(bool passwordVisible READ passwordVisible NOTIFY formChanged)
    Q_PROPERTY(bool rememberCredentials READ rememberCredentials NOTIFY formChanged)
    Q_PROPERTY(QString selectedProductId READ selectedProductId NOTIFY formChanged)
    // Remembered accounts, newest first; whether the typed e-mail is one of them.
    Q_PROPERTY(QStringList savedEmails READ savedEmails NOTIFY formChanged)
    Q_PROPERTY(bool emailIsSaved READ emailIsSaved NOTIFY formChanged)
    // Plans and consent.
    Q_PROPERTY(qn::PlanListModel* plans READ plans CONSTANT)
    Q_PROPERTY(PlanState planState READ planState NOTIFY plansChanged)
    Q_PROPERTY(QString planLoadError READ planLoadError NOTIFY plansChanged)
    Q_PROPERTY(bool hasPrivacyConsent READ hasPrivacyConsent NOTIFY formChanged)
    Q_PROPERTY(bool consentDialogOpen READ consentDialogOpen NOTIFY consentDialogChanged)
    // The status overlay: busy with a text, or a short mark; the failure line stays until the next try.
    Q_PROPERTY(bool busy READ busy NOTIFY statusChanged)
    Q_PROPERTY(QString busyText READ busyText NOTIFY statusChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY statusChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY statusChanged)
    // The account will not be remembered: the keyring refused the pair.
    Q_PROPERTY(bool notRemembered READ notRemembered NOTIFY statusChanged)
    // The build knows only the example configuration's origins: no account can be reached.
    Q_PROPERTY(bool exampleOrigins READ exampleOrigins CONSTANT)
    Q_PROPERTY(bool tv READ tv NOTIFY formChanged)
    // The TV form's terms dialog: it names the address instead of opening a browser.
    Q_PROPERTY(bool tvTermsOpen READ tvTermsOpen NOTIFY tvTermsChanged)
    Q_PROPERTY(QString tvTermsTitle READ tvTermsTitle NOTIFY tvTermsChanged)
    Q_PROPERTY(QString tvTermsAddress READ tvTermsAddress NOTIFY tvTermsChanged)
    Q_PROPERTY(QString tvTermsBody READ tvTermsBody NOTIFY tvTermsChanged)

public:
    enum class Tab { SignIn, Register };
    Q_ENUM(Tab)
    enum class PlanState { Loading, Error, Empty, Ready };
    Q_ENUM(PlanState)
    // What a remote key does on the TV form.
    enum class TvMove { None, Swallow, FocusLoginTab, FocusRegisterTab, FocusNext, FocusPrevious, Activate };
    Q_ENUM(TvMove)
    enum class TvControl { LoginTab, RegisterTab, Submit };
    Q_ENUM(TvControl)
    enum class TvTerms { Eula, Privacy };
    Q_ENUM(TvTerms)

    static constexpr qint64 kStatusMarkMs = 2000;
    static constexpr qint64 kApiPathHintMs = 30000;

    explicit LoginScreenController(QObject* parent = nullptr);
    ~LoginScreenController() override;

    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);

    QString email() const { return _email; }
    QString password() const { return _password; }
    QString confirmPassword() const { return _confirmPassword; }
    QString firstName() const { return _firstName; }
    QString lastName() const { return _lastName; }
    void setEmail(const QString& v);
    void setPassword(const QString& v);
    void setConfirmPassword(const QString& v);
    void setFirstName(const QString& v);
    void setLastName(const QString& v);
    Tab tab() const { return _tab; }
    bool privacyChecked() const { return _privacyChecked; }
    bool passwordVisible() const { return _passwordVisible; }
    bool rememberCredentials() const { return _remember; }
    QString selectedProductId() const { return _selectedProductId.value_or(QString()); }
    QStringList savedEmails() const { return _savedEmails; }
    bool emailIsSaved() const { return matchingSavedEmail(_email).has_value(); }
    PlanListModel* plans() { return &_plans; }
    PlanState planState() const;
    QString planLoadError() const { return _planLoadError.value_or(QString()); }
    bool hasPrivacyConsent() const { return _hasPrivacyConsent; }
    bool consentDialogOpen() const { return _consentDialog.has_value(); }
    bool busy() const { return !_busyText.isEmpty(); }
    QString busyText() const { return _busyText; }
    QString errorMessage() const { return _errorMessage; }
    QString noticeText() const { return _noticeText; }
    bool notRemembered() const { return _notRemembered; }
    bool exampleOrigins() const;
    bool tv() const;

    // Pure: the form's sizes for the width the page body has and the screen's height.
    Q_INVOKABLE qn::AuthLayoutMetrics metricsFor(qreal availableWidth, qreal screenHeight) const {
        return AuthLayoutMetrics::fromViewport(availableWidth, screenHeight);
    }
    // Trimmed, not empty, and its first "@" neither first nor last.
    Q_INVOKABLE static bool checkEmail(const QString& text);

    // After the page is shown: remembered accounts, stored pair and the stored consent.
    Q_INVOKABLE void load();
    Q_INVOKABLE void selectTab(qn::LoginScreenController::Tab tab);
    Q_INVOKABLE void togglePasswordVisible();
    Q_INVOKABLE void setRememberCredentials(bool remember);
    Q_INVOKABLE void submit();
    // The consent box: it only changes through the dialog.
    Q_INVOKABLE void requestConsent();
    Q_INVOKABLE void answerConsent(bool allow);
    // Closed without an answer (the system back action): a refusal.
    Q_INVOKABLE void dismissConsent();
    Q_INVOKABLE void refreshPlans();
    Q_INVOKABLE void selectPlan(const QString& id);
    Q_INVOKABLE void chooseSavedEmail(const QString& email);
    Q_INVOKABLE void deleteSavedEmail(const QString& email);
    Q_INVOKABLE void openForgotPassword();
    Q_INVOKABLE void openLicenceAgreement();
    Q_INVOKABLE void openPrivacyPolicy();
    // TV form: the submit control, and the remote's keys on the tab selector and the submit control.
    Q_INVOKABLE void submitTv();
    Q_INVOKABLE qn::LoginScreenController::TvMove tvKey(qn::LoginScreenController::TvControl control, int key);
    // The TV entry dialogs' validators: an error text or "".
    Q_INVOKABLE QString tvFieldError(const QString& field, const QString& value) const;
    Q_INVOKABLE void showTvTerms(qn::LoginScreenController::TvTerms terms);
    Q_INVOKABLE void closeTvTerms();
    bool tvTermsOpen() const { return _tvTerms.has_value(); }
    QString tvTermsTitle() const;
    QString tvTermsAddress() const;
    QString tvTermsBody() const;

    // The awaitable roads behind the invokables (tests await them).
    Task<> loadTask();
    Task<> submitTask();
    Task<> submitTvTask();
    Task<bool> promptPrivacyConsent();
    Task<> fetchAvailablePlans();

    // Collaborators a platform or a test replaces.
    void setFeedback(AuthPlatformFeedback* feedback);
    void setUrlLauncher(UrlLauncher* launcher) { _launcher = launcher ? launcher : &_desktopLauncher; }
    void setTvOverride(std::optional<bool> tv);
    // Previews and tests show a failure line as a refused sign-in would.
    void setError(const QString& message) { showError(message); }
#ifdef QN_TEST_BUILD
    // Previews: the plans a server would have answered, after the given consent.
    void previewPlans(QList<IAPPresent> plans, bool consent);
    // Previews: the consent dialog open with nobody waiting on it.
    void previewConsentDialog();
#endif
    // Consent links, from the build configuration.
    static QString licenceAgreementUrl();
    static QString privacyPolicyUrl();

signals:
    void contextChanged();
    void formChanged();
    void plansChanged();
    void statusChanged();
    void consentDialogChanged();
    void tvTermsChanged();

private:
    Task<> _handleLogin();
    Task<> _handleRegistration();
    Task<> _navigateAfterSignIn(AccountWriteGuard guard, QList<UserProductsResponse> products, QString email);
    Task<> _persistRemembered(QString email, bool remember, std::optional<AccountWriteGuard> ownership);
    Task<bool> _resolveRemember();
    Task<> _setRemember(bool remember);
    Task<> _deleteSaved(QString email);
    Task<> _reloadSaved();
    // True when the browser took the address.
    Task<bool> _launchUrl(QString address);
    Task<> _openResetSheet(QString email);
    Task<> _runTvSubmit();

    std::optional<QString> matchingSavedEmail(const QString& text) const;
    QString text(const QString& key, const QVariantList& args = {}) const;
    void showBusy(const QString& text);
    void dismissBusy();
    void showError(const QString& text);
    void showNotice(const QString& text);
    void showApiPathHintIfNeeded(const QString& failure);
    void syncPlans();

    QPointer<ViewContext> _context;
    AuthService* _auth = nullptr;
    SecureStorageService* _secure = nullptr;
    Clock* _clock = nullptr;
    std::shared_ptr<RegistrationService> _registration;
    AuthPlatformFeedback* _feedback;
    DesktopUrlLauncher _desktopLauncher;
    UrlLauncher* _launcher = &_desktopLauncher;
    std::optional<bool> _tvOverride;
    std::optional<TvTerms> _tvTerms;

    // The shown tab's e-mail, password and error; the other tab's wait in `_otherTab`, so that a
    // mistyped sign-in password or its error never shows on the registration tab, and back.
    struct TabFields {
        QString email, password, error;
    };
    void switchTab(Tab tab);
    QString& emailOn(Tab tab) { return tab == _tab ? _email : _otherTab.email; }
    QString& passwordOn(Tab tab) { return tab == _tab ? _password : _otherTab.password; }
    void showErrorOn(Tab tab, const QString& text);

    QString _email, _password, _confirmPassword, _firstName, _lastName;
    TabFields _otherTab;
    Tab _tab = Tab::SignIn;
    bool _privacyChecked = false;
    bool _consentAnswered = false;  // the dialog was answered: a late read of the stored answer yields
    bool _passwordVisible = false;
    bool _remember = true;
    std::optional<QString> _selectedProductId;
    QStringList _savedEmails;
    PlanListModel _plans;
    int _plansLoading = 0;
    std::optional<QString> _planLoadError;
    bool _hasPrivacyConsent = false;
    std::optional<Completer<std::optional<bool>>> _consentDialog;

    QString _busyText, _errorMessage, _noticeText;
    bool _notRemembered = false;
    Clock::TimerId _noticeTimer = 0;
#ifdef QN_TEST_BUILD
    bool _preview = false;  // a preview's state wins over what the stores answer
#endif
};

} // namespace qn
