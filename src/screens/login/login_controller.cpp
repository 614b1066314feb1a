/*
 * Runs the sign-in and registration form: it keeps the texts, errors, plans and consent state, and
 * turns button presses into coroutines. setContext() has to supply the services first, as load()
 * and the submit methods return without them. The coroutines copy what they need before they wait
 * and hold a QPointer to the controller, because the page can close during a wait. Consent stands
 * in front of both submitting and plan loading. A sign-in then goes through credential bookkeeping
 * and product publication to navigation, with its ownership guard asked again along the way, while
 * a registration ends by opening a payment address in the browser.
 */
#include "screens/login/login_controller.h"

#include "app/l10n_qml.h"
#include "app/services.h"
#include "app/view_context.h"
#include "core/async/spawn.h"
#include "core/config/build_config.h"
#include "core/config/example_origins.h"
#include "core/log/log.h"
#include "screens/login/auth_platform_feedback.h"
#include "screens/password_reset/password_reset_controller.h"
#include "services/account/app_state_service.h"
#include "services/account/auth_service.h"
#include "services/account/last_used_credentials_service.h"
#include "services/account/privacy_consent_service.h"
#include "services/account/registration_service.h"
#include "services/attribution/campaign_attribution_service.h"
#include "services/platform/tv_detector.h"
#include "services/settings/remote_config_service.h"
#include "services/ui/snackbar_service.h"
#include "storage/secure_storage_service.h"
#include "utils/url_policies.h"
#include "utils/server_html.h"


namespace qn {

// --- plans

QVariant PlanListModel::data(const QModelIndex& index, int role) const {
    // A row past the end, such as one from an index kept across a reset, gets an empty QVariant
    // and does not reach the list.
    if (!index.isValid() || index.row() >= _plans.size()) return {};
    const IAPPresent& plan = _plans.at(index.row());
    switch (role) {
    case IdRole: return plan.id;
    // This is the one role that depends on the language, which is why setChinese() announces
    // NameRole alone.
    case NameRole: return boundedServerText(_chinese ? plan.nameZh : plan.nameEn);
    case PriceRole: return priceLine(plan);
    case SelectedRole: return plan.id == _selected;
    default: return {};
    }
}

QHash<int, QByteArray> PlanListModel::roleNames() const {
    return {{IdRole, "planId"}, {NameRole, "name"}, {PriceRole, "price"}, {SelectedRole, "selected"}};
}

// The selected id survives a reset, so the caller follows up with setSelected() once it knows
// which plan counts in the new list.
void PlanListModel::reset(QList<IAPPresent> plans) {
    beginResetModel();
    _plans = std::move(plans);
    endResetModel();
}

void PlanListModel::setSelected(const QString& id) {
    if (id == _selected) return;
    _selected = id;
    // Both the old and the new selected row change, so the whole range is announced for this one
    // role. An empty list has no first or last index to announce, but the id is still remembered
    // for rows that come later.
    if (!_plans.isEmpty()) emit dataChanged(index(0), index(int(_plans.size()) - 1), {SelectedRole});
}

void PlanListModel::setChinese(bool chinese) {
    if (chinese == _chinese) return;
    _chinese = chinese;
    if (!_plans.isEmpty()) emit dataChanged(index(0), index(int(_plans.size()) - 1), {NameRole});
}

// A priceDollar of 9.99 with a billingCycle of month gives "$9.99 / month"; the text is the same
// in both languages.
QString PlanListModel::priceLine(const IAPPresent& plan) {
    return QStringLiteral("$") + plan.priceDollar + QStringLiteral(" / ") + plan.billingCycle;
}

// --- the screen

namespace {
// The states that lead a successful sign-in to the renewal page first and not straight to the home
// screen.
bool isInactive(UserState state) {
    return state == UserState::loginExpired || state == UserState::loginSuspended || state == UserState::loginInactive;
}
} // namespace

LoginScreenController::LoginScreenController(QObject* parent)
    : QObject(parent), _feedback(&AuthPlatformFeedback::none()) {
    auto* l10n = appLocalizationsQml();
    // The prefix test takes in each Chinese locale, so zh_CN and zh_TW both show the Chinese plan
    // name.
    _plans.setChinese(l10n->catalogue().localeName().startsWith(QLatin1String("zh")));
    // Passing this as the receiver makes Qt drop the connection together with the controller, so
    // the lambda cannot run on a destroyed object.
    connect(l10n, &AppLocalizationsQml::languageChanged, this, [this] {
        _plans.setChinese(appLocalizationsQml()->catalogue().localeName().startsWith(QLatin1String("zh")));
    });
}

LoginScreenController::~LoginScreenController() {
    // A timer id of 0 means that none is running; the callback of showNotice() sets it back to 0
    // when it fires.
    if (_clock && _noticeTimer) _clock->cancelTimer(_noticeTimer);
    // A dialog still open answers nothing: the prompt counts it as a refusal.
    if (_consentDialog) {
        // The completer is moved out and the member emptied before completing, so code that the
        // completion resumes finds no open dialog.
        auto dialog = std::move(*_consentDialog);
        _consentDialog.reset();
        dialog.complete(std::optional<bool>());
    }
}

// The service pointers are taken from the context and become null together with it; the rest of
// the class reads a null _auth or _secure as a form without services.
void LoginScreenController::setContext(ViewContext* context) {
    if (context == _context) return;
    _context = context;
    const ViewServices* s = context ? &context->services() : nullptr;
    _auth = s ? s->auth : nullptr;
    _secure = s ? s->secure : nullptr;
    _clock = s ? s->clock : nullptr;
    // Only this reference is dropped. A registration or plan request still under way holds its own
    // shared_ptr, so its service lives until that request ends.
    _registration.reset();
    if (s && s->root) _registration = std::shared_ptr<RegistrationService>(s->root->newRegistrationService());
    emit contextChanged();
}

// Null brings back the do-nothing feedback, so _feedback is valid at each call site without a
// check.
void LoginScreenController::setFeedback(AuthPlatformFeedback* feedback) {
    _feedback = feedback ? feedback : &AuthPlatformFeedback::none();
}

void LoginScreenController::setTvOverride(std::optional<bool> tv) {
    _tvOverride = tv;
    emit formChanged();
}

bool LoginScreenController::exampleOrigins() const {
    return holdsOnlyExampleOrigins(BuildConfig::instance().stringList("builtInApiOrigins"));
}

bool LoginScreenController::tv() const {
    // An override wins over the detector in both directions, true or false; clearing it hands the
    // question back to the detector. Without a context or a root the answer is false.
    if (_tvOverride) return *_tvOverride;
    const ViewServices* s = _context ? &_context->services() : nullptr;
    return s && s->root && s->root->tvDetector().isTV();
}

void LoginScreenController::showTvTerms(TvTerms terms) {
    _tvTerms = terms;
    emit tvTermsChanged();
}

void LoginScreenController::closeTvTerms() {
    // Closing with nothing open stays silent, so QML is not made to read the same values again.
    if (!_tvTerms) return;
    _tvTerms.reset();
    emit tvTermsChanged();
}

QString LoginScreenController::tvTermsTitle() const {
    if (!_tvTerms) return {};
    // The catalogue's titles carry the line break the consent row needs; a dialog title does not.
    return text(*_tvTerms == TvTerms::Eula ? QStringLiteral("userLicenseAgreement") : QStringLiteral("privacyAgreement")).trimmed();
}

QString LoginScreenController::tvTermsAddress() const {
    if (!_tvTerms) return {};
    return *_tvTerms == TvTerms::Eula ? licenceAgreementUrl() : privacyPolicyUrl();
}

QString LoginScreenController::tvTermsBody() const {
    // The address goes into the text itself, so it can be read from the screen.
    return _tvTerms ? text(QStringLiteral("tvTermsBody"), {tvTermsAddress()}) : QString();
}

QString LoginScreenController::licenceAgreementUrl() {
    return BuildConfig::instance().string("licenceAgreementUrl");
}
QString LoginScreenController::privacyPolicyUrl() {
    return BuildConfig::instance().string("privacyPolicyUrl");
}

QString LoginScreenController::text(const QString& key, const QVariantList& args) const {
    return appLocalizationsQml()->catalogue().text(key, args);
}

// Each generated setter returns early on an equal value. Without that, a text field bound both
// ways would get a signal for the very text it has just written.
#define QN_FORM_SETTER(name, member)                 \
    void LoginScreenController::name(const QString& v) { \
        if (v == member) return;                     \
        member = v;                                  \
        emit formChanged();                          \
    }
QN_FORM_SETTER(setEmail, _email)
QN_FORM_SETTER(setPassword, _password)
QN_FORM_SETTER(setConfirmPassword, _confirmPassword)
QN_FORM_SETTER(setFirstName, _firstName)
QN_FORM_SETTER(setLastName, _lastName)
#undef QN_FORM_SETTER

LoginScreenController::PlanState LoginScreenController::planState() const {
    // The order decides what is shown: a running request hides an earlier error, and an error
    // hides plans that were loaded before it. A list that is full and then fails to refresh
    // therefore reports Error and not Ready.
    if (_plansLoading > 0) return PlanState::Loading;
    if (_planLoadError) return PlanState::Error;
    return _plans.plans().isEmpty() ? PlanState::Empty : PlanState::Ready;
}

// A rough shape test on the trimmed text: there must be something before the first @ and something
// after it. "a@b" passes with the @ at 1 and a size of 3, while "@b" (position 0) and "a@"
// (position 1, size 2) fail. A dot is not required.
bool LoginScreenController::checkEmail(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    const qsizetype at = t.indexOf(u'@');
    return at >= 1 && at < t.size() - 1;
}

// --- status overlay

void LoginScreenController::showBusy(const QString& text) {
    _busyText = text;
    emit statusChanged();
}

void LoginScreenController::dismissBusy() {
    // An empty busy text means that nothing is in progress, so a second dismissal emits nothing.
    if (_busyText.isEmpty()) return;
    _busyText.clear();
    emit statusChanged();
}

void LoginScreenController::showError(const QString& text) { showErrorOn(_tab, text); }

// The error belongs to the tab whose request failed, which may no longer be the visible one. If a
// sign-in fails after the person moved to Register, the text waits in _otherTab and switchTab()
// brings it forward. The busy text is shared by both tabs and goes away in either case.
void LoginScreenController::showErrorOn(Tab tab, const QString& text) {
    _busyText.clear();
    (tab == _tab ? _errorMessage : _otherTab.error) = text;
    emit statusChanged();
}

// The plain members hold the visible tab's values and _otherTab holds the hidden one's, so
// changing tabs is a swap. The names and the password confirmation are not part of it. Only
// statusChanged is emitted here: the callers emit formChanged themselves, otherwise the fields
// would keep showing the former tab's email and password.
void LoginScreenController::switchTab(Tab tab) {
    if (tab == _tab) return;
    std::swap(_email, _otherTab.email);
    std::swap(_password, _otherTab.password);
    std::swap(_errorMessage, _otherTab.error);
    _tab = tab;
    emit statusChanged();
}

void LoginScreenController::showNotice(const QString& text) {
    _noticeText = text;
    emit statusChanged();
    // Without a clock the notice stays until another one replaces it.
    if (!_clock) return;
    // Cancelling the earlier timer gives a new notice its full time; otherwise the old timer would
    // clear the new text early.
    if (_noticeTimer) _clock->cancelTimer(_noticeTimer);
    const QPointer<LoginScreenController> self(this);
    _noticeTimer = _clock->startTimer(kStatusMarkMs, [self] {
        if (!self) return;
        // Zeroed as soon as the timer has fired, so neither the next notice nor the destructor
        // cancels a timer that is already over.
        self->_noticeTimer = 0;
        self->_noticeText.clear();
        emit self->statusChanged();
    });
}

// Recognises the failure by its wording, in any letter case, and adds a snackbar to the error
// shown on the form. If the catalogue has only blanks for the first hint, the one about time and
// time zone takes its place.
void LoginScreenController::showApiPathHintIfNeeded(const QString& failure) {
    if (!failure.contains(QLatin1String("no working api path available"), Qt::CaseInsensitive)) return;
    QString hint = text(QStringLiteral("apiPathUnavailableMessage"));
    if (hint.trimmed().isEmpty()) hint = text(QStringLiteral("checkTimeTimezoneHint"));
    SnackbarService::instance().showInfo(hint, kApiPathHintMs);
}

// --- loading

void LoginScreenController::load() {
    // Previews render the form without services.
    if (!_secure) return;
    spawn(QStringLiteral("LoginScreenController.load"), loadTask());
}

// Two stages run one after the other: remembered credentials, then stored consent. A failure in
// the first is logged and does not keep the second from running.
Task<> LoginScreenController::loadTask() {
    SecureStorageService* secure = _secure;
    PrivacyConsentService* consent = _context ? _context->services().consent : nullptr;
    const QPointer<LoginScreenController> self(this);
    if (secure) {
        try {
            const bool remember = co_await secure->getRememberCredentialsPreference();
            if (!remember) {
                // The clean-up in storage does not depend on the page; only the display below it
                // needs the controller to be alive.
                co_await secure->clearCredentialsIfRememberDisabled();
                if (self) {
                    _savedEmails.clear();
                    _remember = false;
                    emit formChanged();
                }
            } else {
                const QList<SavedCredentialEntry> saved = co_await secure->getSavedCredentials();
                if (!self) co_return;
                _savedEmails.clear();
                for (const SavedCredentialEntry& entry : saved) _savedEmails << entry.email;
                _remember = true;
                emit formChanged();
                const auto pair = co_await secure->getCredentials();
                if (!self) co_return;
                // A missing key and a key without a value both end up as nullopt, so the test
                // below has a single case to handle.
                const auto email = pair.count(QStringLiteral("email")) ? pair.at(QStringLiteral("email")) : std::nullopt;
                const auto password = pair.count(QStringLiteral("password")) ? pair.at(QStringLiteral("password")) : std::nullopt;
                const auto last = LastUsedCredentialsService::getLastUsedCredentials();
                // The stored pair is used only when both halves exist; otherwise the pair last
                // submitted in this run steps in, also as a whole. An email from one source is
                // thus not joined to a password from the other.
                if (email && password) {
                    // Addressed by tab and not through _email, because the person may have
                    // switched to Register while storage was being read.
                    emailOn(Tab::SignIn) = *email;
                    passwordOn(Tab::SignIn) = *password;
                    emit formChanged();
                } else if (last.at(QStringLiteral("email")) && last.at(QStringLiteral("password"))) {
                    emailOn(Tab::SignIn) = *last.at(QStringLiteral("email"));
                    passwordOn(Tab::SignIn) = *last.at(QStringLiteral("password"));
                    emit formChanged();
                }
            }
        } catch (const std::exception& e) {
            log::warn(QStringLiteral("[LoginScreen._loadStoredCredentials] Error loading credentials: ") +
                      QString::fromUtf8(e.what()));
        }
    }
    if (!self || !consent) co_return;
    try {
        const bool granted = co_await consent->readWithBound(PrivacyConsentService::kUiWriteBoundMs);
        if (!self) co_return;
#ifdef QN_TEST_BUILD
        // Keeps the stored answer from overwriting the consent that previewPlans() has set.
        if (_preview) co_return;
#endif
        // The person answered the consent question while it was read: their answer stands.
        if (_consentAnswered) co_return;
        // A stored consent also ticks the box, so a returning person can submit without being
        // asked again.
        _hasPrivacyConsent = granted;
        _privacyChecked = granted;
        emit formChanged();
        // Started on its own and not awaited: the form is usable while the plans load.
        if (granted) spawn(QStringLiteral("LoginScreenController.fetchAvailablePlans"), fetchAvailablePlans());
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("[LoginScreen._loadPrivacyConsent] Error loading privacy consent: ") +
                  QString::fromUtf8(e.what()));
    }
}

// --- tabs and small controls

void LoginScreenController::selectTab(Tab tab) {
    _feedback->selectionClick();
    switchTab(tab);
    emit formChanged();
    // Plans are requested when the list is empty and no request is running, so coming back to this
    // tab after a failure tries again. Without consent the fetch returns before it sends anything.
    if (tab == Tab::Register && _plans.plans().isEmpty() && _plansLoading == 0)
        spawn(QStringLiteral("LoginScreenController.fetchAvailablePlans"), fetchAvailablePlans());
}

void LoginScreenController::togglePasswordVisible() {
    _feedback->selectionClick();
    _passwordVisible = !_passwordVisible;
    emit formChanged();
}

void LoginScreenController::setRememberCredentials(bool remember) {
    // With no storage the choice lives in memory alone, which is enough for a preview.
    if (!_secure) {
        _remember = remember;
        emit formChanged();
        return;
    }
    spawn(QStringLiteral("LoginScreenController.setRememberCredentials"), _setRemember(remember));
}

Task<> LoginScreenController::_setRemember(bool remember) {
    SecureStorageService* secure = _secure;
    const QPointer<LoginScreenController> self(this);
    // The control follows storage: _remember changes after the writes have finished, and a write
    // that throws leaves it as it was.
    co_await secure->setRememberCredentialsPreference(remember);
    if (!remember) co_await secure->clearCredentialsIfRememberDisabled();
    if (!self) co_return;
    _remember = remember;
    if (!remember) _savedEmails.clear();
    emit formChanged();
}

// Reads the preference again at submit time, since the control may show an older value than
// storage holds. The stored value wins, and the control is corrected if the page is still there.
// Callers still have to check their own pointer afterwards.
Task<bool> LoginScreenController::_resolveRemember() {
    SecureStorageService* secure = _secure;
    const QPointer<LoginScreenController> self(this);
    const bool remember = co_await secure->getRememberCredentialsPreference();
    if (self && remember != _remember) {
        _remember = remember;
        emit formChanged();
    }
    co_return remember;
}

// Compares trimmed and without regard to case but returns the saved spelling: typing " A@B " finds
// a saved "a@b" and yields "a@b". Blank input matches nothing.
std::optional<QString> LoginScreenController::matchingSavedEmail(const QString& text) const {
    const QString wanted = text.trimmed().toLower();
    if (wanted.isEmpty()) return std::nullopt;
    for (const QString& saved : _savedEmails)
        if (saved.trimmed().toLower() == wanted) return saved;
    return std::nullopt;
}

void LoginScreenController::chooseSavedEmail(const QString& email) {
    const std::optional<QString> entry = matchingSavedEmail(email);
    if (!entry) return;
    // Has to be worked out before _email is overwritten, or the comparison would find the same
    // account each time.
    const bool sameAccount = _email.trimmed().toLower() == entry->trimmed().toLower();
    _email = *entry;
    // A remembered account carries no password: another account's is typed anew.
    if (!sameAccount) _password.clear();
    emit formChanged();
}

void LoginScreenController::deleteSavedEmail(const QString& email) {
    if (!_secure) return;
    const std::optional<QString> entry = matchingSavedEmail(email);
    if (!entry) return;
    spawn(QStringLiteral("LoginScreenController.deleteSavedCredential"), _deleteSaved(*entry));
}

// The address comes by value because the coroutine outlives the caller's string. Both deletions
// finish before the list is read again, so the new list no longer has the entry.
Task<> LoginScreenController::_deleteSaved(QString email) {
    SecureStorageService* secure = _secure;
    const QPointer<LoginScreenController> self(this);
    co_await secure->deleteSavedCredential(email);
    co_await secure->clearCredentialsIfEmailMatches(email);
    const QList<SavedCredentialEntry> saved = co_await secure->getSavedCredentials();
    // Without this, loadTask() could fill the form again from the pair kept in memory. It stands
    // before the page check, so it also happens when the page has closed meanwhile.
    LastUsedCredentialsService::clear();
    if (!self) co_return;
    _savedEmails.clear();
    for (const SavedCredentialEntry& entry : saved) _savedEmails << entry.email;
    // The sign-in fields are emptied only if they show the deleted account; another address that
    // is being typed stays.
    if (emailOn(Tab::SignIn).trimmed().toLower() == email.trimmed().toLower()) {
        emailOn(Tab::SignIn).clear();
        passwordOn(Tab::SignIn).clear();
    }
    emit formChanged();
}

Task<> LoginScreenController::_reloadSaved() {
    SecureStorageService* secure = _secure;
    const QPointer<LoginScreenController> self(this);
    // The old list stays on screen until the new one has arrived, so the page does not pass
    // through an empty state.
    const QList<SavedCredentialEntry> saved = co_await secure->getSavedCredentials();
    if (!self) co_return;
    _savedEmails.clear();
    for (const SavedCredentialEntry& entry : saved) _savedEmails << entry.email;
    emit formChanged();
}

// --- submit

void LoginScreenController::submit() {
    if (!_auth || !_secure) return;
    spawn(QStringLiteral("LoginScreenController.submit"), submitTask());
}

// The checks run in a fixed order and stop at the first failure: consent, email shape, then on
// Register the names and the matching passwords. Each failure shows a single message and sends
// nothing.
Task<> LoginScreenController::submitTask() {
    _feedback->selectionClick();
    // Clears the visible tab's error only; one that waits on the other tab stays there.
    _errorMessage.clear();
    emit statusChanged();
    if (!_privacyChecked) {
        showError(text(QStringLiteral("privacyCheckBox")));
        co_return;
    }
    if (!checkEmail(_email)) {
        showError(text(QStringLiteral("errUserNameFormat")));
        co_return;
    }
    if (_tab == Tab::Register) {
        // The raw texts: a name of blanks passes and is sent trimmed, as empty.
        if (_firstName.isEmpty() || _lastName.isEmpty()) {
            showError(text(QStringLiteral("enterFullName")));
            co_return;
        }
        if (_password != _confirmPassword) {
            showError(text(QStringLiteral("errInputPasswordNotMatch")));
            co_return;
        }
        co_await _handleRegistration();
        co_return;
    }
    // An empty password is the sign-in service's to refuse.
    co_await _handleLogin();
}

namespace {
// Picks the words for a refused sign-in by key. No key gives the general message, and a key
// without words in the catalogue is logged and gives the same general message, so the person does
// not face an empty error.
QString signInFailureText(const AuthResult& result) {
    const auto& catalogue = appLocalizationsQml()->catalogue();
    QString key = result.messageKey.value_or(QStringLiteral("loginFailedTryAgain"));
    // The account service's key for a closed account carries the sign-out words of the refresh.
    if (key == QLatin1String("accountClosed")) key = QStringLiteral("loginAccountClosed");
    const QString text = catalogue.text(key);
    if (!text.isEmpty()) return text;
    log::warn(QStringLiteral("[LoginScreen._handleLogin] no words for sign-in failure key ") + key);
    return catalogue.text(QStringLiteral("loginFailedTryAgain"));
}
} // namespace

// Signs in, does the credential bookkeeping, publishes the products and navigates. Each step may
// suspend, and another sign-in can take over the session meanwhile, so the result's ownership
// guard is asked again between the steps.
Task<> LoginScreenController::_handleLogin() {
    // Copied before the first wait, so later typing or a tab change cannot alter what is sent and
    // remembered.
    const QString email = _email.trimmed();
    const QString password = _password;
    // Recorded before the attempt and not after it, so a page opened again after a failed sign-in
    // can still be filled from it.
    LastUsedCredentialsService::set(email, password);
    AuthService* auth = _auth;
    const QPointer<ViewContext> context = _context;
    AppStateService* state = context ? context->services().appState : nullptr;
    AuthPlatformFeedback* feedback = _feedback;
    const QPointer<LoginScreenController> self(this);
    QString failure;
    try {
        const bool remember = co_await _resolveRemember();
        if (!self) co_return;
        showBusy(text(QStringLiteral("loginNow")));
        const AuthResult result = co_await auth->login(email, password, remember);
        if (!self) co_return;
        dismissBusy();
        // Not an error for the person: a newer sign-in has the session, so this one ends without a
        // message and without navigating.
        if (result.outcome == AuthResultOutcome::supersededBySuccessor) {
            log::info(QStringLiteral("[LoginScreen._handleLogin] ⏭️ Login stood down: a newer sign-in owns this session (") +
                      result.message.value_or(QString()) + QStringLiteral(")"));
            co_return;
        }
        if (!result.success) {
            showErrorOn(Tab::SignIn, signInFailureText(result));
            // The catalogue key chose the visible words; the raw message serves here only to
            // recognise the path failure.
            showApiPathHintIfNeeded(result.message.value_or(QString()));
            co_return;
        }
        feedback->heavyImpact();
        // Does not wait: the attribution bounds itself and never fails.
        spawn(QStringLiteral("CampaignAttributionService.submitIfPending"),
              CampaignAttributionService::instance().submitIfPending(email, password));
        feedback->finishAutofill(remember);
        const std::optional<AccountWriteGuard> guard = result.ownership;
        // A guard that can no longer write ends the flow here. A missing guard passes this test
        // and is refused further down, before anything is published or any page is opened.
        if (guard && !guard->canWrite()) {
            log::info(QStringLiteral("[LoginScreen._handleLogin] ⏭️ Login stood down before the remembered-credential write: "
                                     "the session changed while this login was completing"));
            co_return;
        }
        // The keyring refused the pair: signed in for this run, and the page says it will be forgotten.
        const bool persisted = result.credentialsPersisted;
        if (remember && !persisted) {
            _notRemembered = true;
            emit statusChanged();
            // The message line (which outlives the page) is the keyring's own notice, told once.
        }
        // A pair that the keyring refused does not get its address into the saved list either, as
        // there would be no password behind it.
        co_await _persistRemembered(email, remember && persisted, guard);
        QList<UserProductsResponse> products;
        // Without the state service or without packages the list stays empty, and the flow goes on
        // to the branch for a login with nothing to publish.
        if (state && result.packages) products = co_await state->refreshService().convertPackagesToUserProducts(*result.packages);
        if (!products.isEmpty()) {
            // Products are published under an owner. With no guard there is no telling whose
            // session they would land in, so the flow stops.
            if (!guard) {
                log::warn(QStringLiteral("[LoginScreen._handleLogin] ⛔ Login success carried no ownership; refusing to publish "
                                         "products for an unidentifiable session"));
                co_return;
            }
            const LoginPublicationOutcome published = co_await state->handleLoginSuccess2(products, *guard);
            if (published == LoginPublicationOutcome::supersededBySuccessor) {
                log::info(QStringLiteral("[LoginScreen._handleLogin] ⏭️ Not navigating home: the session was taken over while "
                                         "this login's products were being saved"));
                co_return;
            }
            log::info(QStringLiteral("[LoginScreen._handleLogin] ✅ Products saved after login: %1 products").arg(products.size()));
        } else if (!guard || !guard->permits(QStringLiteral("login navigation (no packages)"))) {
            // Reached with no products and either no guard or one that refuses. The null test
            // comes first in the condition, so the guard is not dereferenced when it is absent.
            log::info(QStringLiteral("[LoginScreen._handleLogin] ⏭️ Not navigating home: this login carries no usable ownership "
                                     "and had no products to publish"));
            co_return;
        }
        // The guard is present on both ways to this line: each branch above has returned without
        // one. It is asked again because publishing waited, and the session may have changed in
        // that time.
        if (!guard->permits(QStringLiteral("login navigation after publication"))) {
            log::info(QStringLiteral("[LoginScreen._handleLogin] ⏭️ Not navigating home: the session changed while this login "
                                     "was publishing its products"));
            co_return;
        }
        if (!self) co_return;
        co_await _navigateAfterSignIn(*guard, products, email);
        co_return;
    } catch (const std::exception& e) {
        // Only the text leaves the handler; it is shown below, once the page is known to exist.
        // Showing the error also clears the busy text that the exception left standing.
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    showErrorOn(Tab::SignIn, text(QStringLiteral("iapLoginError"), {failure}));
    showApiPathHintIfNeeded(failure);
}

Task<> LoginScreenController::_persistRemembered(QString email, bool remember, std::optional<AccountWriteGuard> ownership) {
    if (!remember) co_return;
    SecureStorageService* secure = _secure;
    const QPointer<LoginScreenController> self(this);
    // Without an ownership the write goes ahead under an unbound guard, labelled as started by the
    // user.
    const AccountWriteGuard guard = ownership ? *ownership : AccountWriteGuard::unbound(QStringLiteral("user-initiated"));
    co_await secure->upsertSavedCredential(email, guard);
    if (!self) co_return;
    co_await _reloadSaved();
}

Task<> LoginScreenController::_navigateAfterSignIn(AccountWriteGuard guard, QList<UserProductsResponse> products, QString email) {
    const QPointer<ViewContext> context = _context;
    const QPointer<LoginScreenController> self(this);
    if (!context) co_return;
    Navigator* navigator = context->navigator();
    // A person without a usable package sees the renewal page first, and this coroutine waits
    // until that page closes.
    if (products.isEmpty() || isInactive(AppStateService::computeUserState(products))) {
        log::info(QStringLiteral("[LoginScreen._navigateToHome] no usable package: the renewal page first"));
        Q_UNUSED(email);
        const std::optional<QVariant> closed = co_await navigator->push(Navigator::Route::Renewal);
        // This one answer keeps the person on the sign-in form; any other way of closing the
        // renewal page goes on to the home screen.
        if (closed && closed->toString() == QLatin1String("invalidCredentials")) co_return;
        // The renewal page can stay open for long, so the controller, the context and the session
        // are each checked again, and the navigator is fetched anew from the context.
        if (!self || !context) co_return;
        if (!guard.permits(QStringLiteral("home navigation after the renewal route"))) co_return;
        context->navigator()->resetTo(Navigator::Route::Home);
        co_return;
    }
    log::info(QStringLiteral("[LoginScreen._navigateToHome] signed in; showing the home screen"));
    navigator->resetTo(Navigator::Route::Home);
}

// --- registration

Task<> LoginScreenController::_handleRegistration() {
    // Plans still on their way give a passing notice, since a second press may work; an empty list
    // with no request running is shown as an error.
    if (_plansLoading > 0) {
        showNotice(text(QStringLiteral("iapLoadingProducts")));
        co_return;
    }
    if (_plans.plans().isEmpty()) {
        showErrorOn(Tab::Register, text(QStringLiteral("iapNoProductsAvailable")));
        co_return;
    }
    // The first plan is the fallback: if nothing is selected, or the selected id is not in the
    // present list, that one is ordered. It is a copy, because the list can be replaced while this
    // coroutine waits.
    IAPPresent plan = _plans.plans().first();
    for (const IAPPresent& p : _plans.plans())
        if (_selectedProductId && p.id == *_selectedProductId) plan = p;
    const QString email = _email.trimmed();
    const QString password = _password;
    const QString firstName = _firstName.trimmed();
    const QString lastName = _lastName.trimmed();
    // A shared reference of its own keeps the service alive if setContext() drops the member
    // during the request.
    std::shared_ptr<RegistrationService> registration = _registration;
    SecureStorageService* secure = _secure;
    AuthService* auth = _auth;
    const QPointer<ViewContext> context = _context;
    RemoteConfigService* remote = context ? context->services().remote : nullptr;
    const QPointer<LoginScreenController> self(this);
    if (!registration) co_return;
    QString failure;
    try {
        const bool remember = co_await _resolveRemember();
        if (!self) co_return;
        showBusy(text(QStringLiteral("iapProcessingPurchase")));
        // Once this returns, the bookkeeping below runs even if the page has closed, so an account
        // that was created still gets its credentials remembered. The page is needed again only
        // from the check after that block.
        const AddClientAndOrderBean bean = co_await registration->registerAndCreateInvoice(email, firstName, lastName, password, plan.id);
        LastUsedCredentialsService::set(email, password);
        if (remember && !password.isEmpty()) {
            const CredentialSaveResult saved = co_await secure->saveCredentials(email, password);
            // Another session took over during the save. Only the bookkeeping is skipped; the new
            // invoice is still opened below.
            if (saved.outcome == CredentialSaveOutcome::supersededBySuccessor) {
                log::info(QStringLiteral("[LoginScreen._persistRememberedCredentials] ⏭️ Skipping remembered-credential bookkeeping: the "
                                         "session changed while the credentials were being saved (refused: ") +
                          saved.refusedAt.value_or(QString()) + QStringLiteral(")"));
            } else {
                // The account exists but storage did not keep the pair, so the page is told that
                // it will not be remembered.
                if (!saved.persisted && self) {
                    _notRemembered = true;
                    emit statusChanged();
                }
                const std::optional<AccountWriteGuard> owner = secure->ownershipForAcceptedSave(saved);
                // Captures the service pointer and the owner by value, as the function is handed
                // over and runs after this statement. Without an owner the session is not marked
                // as authenticated.
                std::function<void()> onAccepted = [auth, owner] {
                    if (auth && owner) auth->markAuthenticatedSession(*owner);
                };
                const bool accepted = co_await secure->applyAcceptedSaveBookkeeping(email, std::move(onAccepted), saved);
                // The saved list is read again only if the bookkeeping was accepted; otherwise the
                // list on the page still holds.
                if (accepted && self) co_await _reloadSaved();
            }
        } else if (!remember) {
            co_await secure->clearCredentialsIfRememberDisabled();
        }
        if (!self) co_return;
        dismissBusy();
        // Takes the first address that is not empty: auto-login, then invoice, then one built from
        // the invoice id. With an empty autoLoginUrl, no invoiceUrl and an invoiceId of "81", the
        // address comes from getInvoiceUrl("81"). That last step is passed over when there is no
        // remote config service.
        std::optional<QString> address = bean.autoLoginUrl;
        if (!address || address->isEmpty()) address = bean.invoiceUrl;
        if ((!address || address->isEmpty()) && bean.invoiceId && !bean.invoiceId->isEmpty() && remote)
            address = remote->getInvoiceUrl(*bean.invoiceId);
        if (!address || address->isEmpty()) {
            showErrorOn(Tab::Register, text(QStringLiteral("iapUnableToProcessPurchase"), {text(QStringLiteral("iapReasonMissingInvoiceUrl"))}));
            co_return;
        }
        const bool opened = co_await _launchUrl(*address);
        // Only success is announced here; _launchUrl() has already shown its own message for a
        // failure.
        if (self && opened) SnackbarService::instance().showInfo(text(QStringLiteral("iapProcessingPayment")));
        co_return;
    } catch (const RegistrationException& e) {
        // A registration error brings words that are shown as they are, while any other exception
        // is wrapped in the general purchase message.
        failure = e.message();
    } catch (const std::exception& e) {
        failure = text(QStringLiteral("iapUnableToProcessPurchase"), {QString::fromUtf8(e.what())});
    }
    if (!self) co_return;
    // Aimed at the Register tab by name, since the person may have gone to the other tab during
    // the request.
    showErrorOn(Tab::Register, failure);
}

// Payment and auto-login addresses carry a sign-in token: only https with a host is opened, never
// through a shell, and the address itself is never logged.
Task<bool> LoginScreenController::_launchUrl(QString address) {
    const std::optional<QUrl> uri = SsoLaunchUrlPolicy::launchableUri(address);
    if (!uri) {
        log::warn(QStringLiteral("[LoginScreen._launchUrl] refused an address that is not https with a host"));
        SnackbarService::instance().showError(text(QStringLiteral("errorOpeningUrl")));
        co_return false;
    }
    UrlLauncher* launcher = _launcher;
    const QPointer<LoginScreenController> self(this);
    // Lets the launcher ask whether the page still exists while it works, without owning the
    // controller.
    std::function<bool()> shown = [self] { return !self.isNull(); };
    const LaunchUrlOutcome outcome = co_await launchUrlWithFallback(*launcher, *uri, std::move(shown));
    if (!self) co_return false;
    // A cancelled launch stays silent, but it still returns false like the failures, so the caller
    // does not announce a payment.
    switch (outcome) {
    case LaunchUrlOutcome::browserUnavailable:
        SnackbarService::instance().showError(text(QStringLiteral("cannotOpenUrlBrowserUnavailable")));
        break;
    case LaunchUrlOutcome::launchFailed: SnackbarService::instance().showError(text(QStringLiteral("cannotOpenLinkLater"))); break;
    case LaunchUrlOutcome::success:
    case LaunchUrlOutcome::cancelled: break;
    }
    co_return outcome == LaunchUrlOutcome::success;
}

void LoginScreenController::openLicenceAgreement() {
    // The agreements pass through the same launch check as payment addresses, so one that is not
    // https with a host is refused here too.
    spawn(QStringLiteral("LoginScreenController.launchUrl"), _launchUrl(licenceAgreementUrl()));
}

void LoginScreenController::openPrivacyPolicy() {
    spawn(QStringLiteral("LoginScreenController.launchUrl"), _launchUrl(privacyPolicyUrl()));
}

// --- consent and plans

void LoginScreenController::requestConsent() {
    _feedback->selectionClick();
    // An open dialog already has its waiter, so another press only gives the click feedback.
    if (_consentDialog) return;
    spawn(QStringLiteral("LoginScreenController.promptPrivacyConsent"), promptPrivacyConsent());
}

void LoginScreenController::answerConsent(bool allow) {
    if (!_consentDialog) return;
    // Moved out, cleared and announced before completing: QML hides the dialog first, and whoever
    // is resumed finds no dialog and may open a new one.
    auto dialog = std::move(*_consentDialog);
    _consentDialog.reset();
    emit consentDialogChanged();
    dialog.complete(std::optional<bool>(allow));
}

void LoginScreenController::dismissConsent() {
    if (!_consentDialog) return;
    auto dialog = std::move(*_consentDialog);
    _consentDialog.reset();
    emit consentDialogChanged();
    // Completes without a value, which tells a dismissal from a pressed refusal;
    // promptPrivacyConsent() turns both into false.
    dialog.complete(std::optional<bool>());
}

Task<bool> LoginScreenController::promptPrivacyConsent() {
    if (_consentDialog) {
        // One dialog at a time: a second prompt waits for the same answer.
        const SharedFuture<std::optional<bool>> open = _consentDialog->future();
        // This caller only shares the answer. Recording and storing it is left to the call that
        // opened the dialog, so it is written once.
        const std::optional<bool> answer = co_await open;
        co_return answer.value_or(false);
    }
    PrivacyConsentService* consent = _context ? _context->services().consent : nullptr;
    const QPointer<LoginScreenController> self(this);
    Completer<std::optional<bool>> dialog;
    // The future has to be taken before the completer is moved into the member, because the local
    // one is empty afterwards.
    const SharedFuture<std::optional<bool>> answered = dialog.future();
    _consentDialog = std::move(dialog);
    emit consentDialogChanged();
    const std::optional<bool> answer = co_await answered;
    const bool granted = answer.value_or(false);
    if (self) {
        // Tells a loadTask() that is still reading the stored consent to leave this newer answer
        // alone.
        _consentAnswered = true;
        _hasPrivacyConsent = granted;
        _privacyChecked = granted;
        emit formChanged();
    }
    // The answer is stored even if the page has closed. The form was updated before this, so it
    // does not wait for storage, and a write that takes too long is logged while the answer stands
    // for this page.
    if (consent) {
        const SharedFuture<bool> write = share(consent->setConsentGranted(granted));
        const bool landed = co_await consent->awaitWriteWithUiBound(write);
        if (!landed) log::warn(QStringLiteral("[LoginScreen._promptPrivacyConsent] the consent write did not finish in time"));
    }
    // A fresh consent is what allows the plan request, so it goes out now if there are no plans
    // yet.
    if (self && granted && _plans.plans().isEmpty())
        spawn(QStringLiteral("LoginScreenController.fetchAvailablePlans"), fetchAvailablePlans());
    co_return granted;
}

void LoginScreenController::refreshPlans() { spawn(QStringLiteral("LoginScreenController.fetchAvailablePlans"), fetchAvailablePlans()); }

Task<> LoginScreenController::fetchAvailablePlans() {
    // No plan request leaves before the user allowed it.
    if (!_hasPrivacyConsent || !_registration) co_return;
    std::shared_ptr<RegistrationService> registration = _registration;
    const QPointer<LoginScreenController> self(this);
    // A counter and not a flag, because fetches can overlap: with two running it goes 2, 1, 0, and
    // the state stays Loading until the last one is back.
    ++_plansLoading;
    _planLoadError.reset();
    emit plansChanged();
    std::optional<QString> failure;
    QList<IAPPresent> plans;
    try {
        plans = co_await registration->fetchAvailablePlans();
    } catch (const RegistrationException& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Must come before the counter and the plans are touched, since both belong to the controller.
    if (!self) co_return;
    --_plansLoading;
    if (failure) {
        // A failure leaves the earlier plans and the selection in place; only planState() changes.
        _planLoadError = text(QStringLiteral("iapUnableToProcessPurchase"), {*failure});
    } else {
        _plans.reset(plans);
        // The first plan is chosen only when nothing was selected before, so a refresh does not
        // override the person's choice.
        if (!_selectedProductId && !plans.isEmpty()) _selectedProductId = plans.first().id;
        _plans.setSelected(selectedProductId());
        emit formChanged();
    }
    emit plansChanged();
}

void LoginScreenController::selectPlan(const QString& id) {
    _feedback->selectionClick();
    // The id is not checked against the list; _handleRegistration() falls back to the first plan
    // if it finds no match.
    _selectedProductId = id;
    _plans.setSelected(id);
    emit formChanged();
}

#ifdef QN_TEST_BUILD
void LoginScreenController::previewPlans(QList<IAPPresent> plans, bool consent) {
    // Set before anything else, so a loadTask() still waiting for the stored consent will not
    // replace the preview's.
    _preview = true;
    _hasPrivacyConsent = consent;
    _privacyChecked = consent;
    _plans.reset(plans);
    if (!plans.isEmpty()) _selectedProductId = plans.first().id;
    _plans.setSelected(selectedProductId());
    emit formChanged();
    emit plansChanged();
}

void LoginScreenController::previewConsentDialog() {
    // No coroutine waits for this dialog, so answering or dismissing it just closes it.
    _consentDialog = Completer<std::optional<bool>>();
    emit consentDialogChanged();
}
#endif

// --- password sheet

void LoginScreenController::openForgotPassword() {
    if (!_context) return;
    spawn(QStringLiteral("LoginScreenController.openForgotPassword"), _openResetSheet(_email.trimmed()));
}

Task<> LoginScreenController::_openResetSheet(QString email) {
    const QPointer<ViewContext> context = _context;
    // The mode crosses the navigator as a plain int, since the request is a map of QVariants. The
    // address typed so far goes along with it.
    QVariantMap request{{QStringLiteral("mode"), int(PasswordResetController::Mode::ForgotPassword)}, {QStringLiteral("email"), email}};
    // The sheet's answer changes nothing here.
    const std::optional<QVariant> closed = co_await context->navigator()->push(Navigator::Route::PasswordReset, request);
    Q_UNUSED(closed);
}

// --- TV form

void LoginScreenController::submitTv() {
    if (!_auth || !_secure) return;
    spawn(QStringLiteral("LoginScreenController.submitTv"), submitTvTask());
}

// Returns the problem's words, or an empty string when the field is fine. Names and confirmation
// count only on the Register tab. The confirmation is compared with the stored _password, so
// changing the password can make an untouched confirmation wrong. An unknown field name has no
// problem.
QString LoginScreenController::tvFieldError(const QString& field, const QString& value) const {
    const bool registering = _tab == Tab::Register;
    if (field == QLatin1String("firstName") || field == QLatin1String("lastName"))
        return registering && value.isEmpty() ? text(QStringLiteral("enterFullName")) : QString();
    if (field == QLatin1String("email")) return !value.isEmpty() && checkEmail(value) ? QString() : text(QStringLiteral("errUserNameFormat"));
    if (field == QLatin1String("password")) return value.isEmpty() ? text(QStringLiteral("passwordRequired")) : QString();
    if (field == QLatin1String("confirmPassword"))
        return registering && value != _password ? text(QStringLiteral("errInputPasswordNotMatch")) : QString();
    return {};
}

Task<> LoginScreenController::submitTvTask() {
    const QPointer<LoginScreenController> self(this);
    _errorMessage.clear();
    emit statusChanged();
    // Where the ordinary form refuses an unticked consent, this one opens the question and carries
    // on if the answer is yes.
    if (!_privacyChecked) {
        const bool granted = co_await promptPrivacyConsent();
        if (!self) co_return;
        if (!granted) {
            showError(text(QStringLiteral("privacyCheckBox")));
            co_return;
        }
    }
    const QString emailProblem = tvFieldError(QStringLiteral("email"), _email);
    // An empty password is caught here, unlike in submitTask(), which leaves it to the sign-in
    // service.
    const QString passwordProblem = tvFieldError(QStringLiteral("password"), _password);
    if (_tab == Tab::SignIn) {
        if (emailProblem.isEmpty() && passwordProblem.isEmpty()) {
            co_await _handleLogin();
            co_return;
        }
        // One message at a time, with the email's ahead of the password's.
        showError(emailProblem.isEmpty() ? passwordProblem : emailProblem);
        co_return;
    }
    const QStringList problems{tvFieldError(QStringLiteral("firstName"), _firstName), tvFieldError(QStringLiteral("lastName"), _lastName),
                               emailProblem, passwordProblem, tvFieldError(QStringLiteral("confirmPassword"), _confirmPassword)};
    // The list follows the order name, email, password, confirmation, and the first problem found
    // is the one shown.
    for (const QString& problem : problems) {
        if (!problem.isEmpty()) {
            showError(problem);
            co_return;
        }
    }
    // Registration needs the App Store on a TV: nothing is sent.
    showError(text(QStringLiteral("iosOnly")));
}

// Handles the remote's keys for the two tabs and the submit button. State changes happen here,
// while the returned move tells the caller where the focus goes. None means that the key has no
// meaning for this control.
LoginScreenController::TvMove LoginScreenController::tvKey(TvControl control, int key) {
    const bool select = key == Qt::Key_Select || key == Qt::Key_Enter || key == Qt::Key_Return || key == Qt::Key_Space;
    switch (control) {
    case TvControl::LoginTab:
        if (key == Qt::Key_Right) {
            switchTab(Tab::Register);  // no plan load from the remote
            emit formChanged();
            return TvMove::FocusRegisterTab;
        }
        // Swallowed so that the focus cannot leave the form upwards from the tab row.
        if (key == Qt::Key_Up) return TvMove::Swallow;
        if (key == Qt::Key_Down) return TvMove::FocusNext;
        if (select) {
            // Pressing select on the tab that is already shown changes nothing, as switchTab()
            // returns early, but the focus still lands on that tab.
            switchTab(Tab::SignIn);
            emit formChanged();
            return TvMove::FocusLoginTab;
        }
        return TvMove::None;
    case TvControl::RegisterTab:
        if (key == Qt::Key_Left) {
            switchTab(Tab::SignIn);
            emit formChanged();
            return TvMove::FocusLoginTab;
        }
        if (key == Qt::Key_Up) return TvMove::Swallow;
        if (key == Qt::Key_Down) return TvMove::FocusNext;
        if (select) {
            switchTab(Tab::Register);
            emit formChanged();
            return TvMove::FocusRegisterTab;
        }
        return TvMove::None;
    case TvControl::Submit:
        // Submit takes these directions without moving; Up is the one way to leave it.
        if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Down) return TvMove::Swallow;
        if (key == Qt::Key_Up) return TvMove::FocusPrevious;
        if (select) {
            // The submission is started as a task of its own, so Activate is returned without
            // waiting for its result.
            submitTv();
            return TvMove::Activate;
        }
        return TvMove::None;
    }
    // Reached only with a control value outside the enum, as each case above returns by itself.
    return TvMove::None;
}

} // namespace qn
