/*
 * Drives the password sheet as a state machine: the mode picks the form, the step picks the page,
 * and QML rereads both after changed(). Submits run as spawned coroutines that set _busy, await
 * the service, then check that the controller still exists and has not finished before they touch
 * its members. The service comes from the bound context, so without one a submit ends before
 * sending anything. The countdown and the status message each use one-shot timers on the context's
 * clock. finish() is the one way out, and it works once.
 */
#include "screens/password_reset/password_reset_controller.h"

#include "app/l10n_qml.h"
#include "app/services.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/time/required_clock.h"
#include "services/account/auth_service.h"
#include "services/account/password_reset_service.h"
#include "services/ui/snackbar_service.h"
#include "storage/account_write_guard.h"
#include "storage/auth_session_generation.h"
#include "storage/secure_storage_service.h"
#include "utils/input_validators.h"

#include <QRegularExpression>

namespace qn {

PasswordResetController::PasswordResetController(QObject* parent) : QObject(parent) {}

PasswordResetController::~PasswordResetController() {
    stopTicker();
    if (_clock && _statusTimer) _clock->cancelTimer(_statusTimer);
}

void PasswordResetController::setContext(ViewContext* context) {
    if (context == _context) return;
    // The ticker is cancelled while _clock still points at the clock that issued its id.
    stopTicker();
    _context = context;
    const ViewServices* s = context ? &context->services() : nullptr;
    _clock = s ? s->clock : nullptr;
    _service.reset();
    // Each context gets a fresh service. A request already under way holds its own shared_ptr, so
    // the old service lives until that coroutine ends.
    if (s && s->root) _service = std::shared_ptr<PasswordResetService>(s->root->newPasswordResetService());
    emit contextChanged();
}

void PasswordResetController::open(const QVariant& request) {
    const QVariantMap map = request.toMap();
    // Anything but the ChangePassword value, a missing key included, means a forgotten password.
    const Mode mode = map.value(QStringLiteral("mode")).toInt() == int(Mode::ChangePassword) ? Mode::ChangePassword : Mode::ForgotPassword;
    open(mode, map.value(QStringLiteral("email")).toString());
}

void PasswordResetController::open(Mode mode, const QString& email) {
    _mode = mode;
    // A password change has no e-mail or code page, so it begins at the last step and stays there.
    _step = mode == Mode::ChangePassword ? Step::NewPassword : Step::Email;
    // Kept apart from _email, which the field can edit: a password change submits this address,
    // not the edited one. An empty string counts as no address.
    _givenEmail = email.isEmpty() ? std::nullopt : std::optional<QString>(email);
    _email = email;
    emit changed();
}

QString PasswordResetController::text(const QString& key) const { return appLocalizationsQml()->catalogue().text(key); }

QString PasswordResetController::title() const {
    if (_mode == Mode::ChangePassword) return text(QStringLiteral("changePassword"));
    switch (_step) {
    case Step::Email: return text(QStringLiteral("forgotPassword"));
    case Step::Code: return text(QStringLiteral("enterResetCode"));
    case Step::NewPassword: return text(QStringLiteral("resetPassword"));
    }
    return {};
}

// Equal values return early, so a two-way QML binding settles instead of signalling again for the
// same text.
#define QN_SHEET_SETTER(name, member)                      \
    void PasswordResetController::name(const QString& v) { \
        if (v == member) return;                           \
        member = v;                                        \
        emit changed();                                    \
    }
QN_SHEET_SETTER(setEmail, _email)
QN_SHEET_SETTER(setCurrentPassword, _current)
QN_SHEET_SETTER(setNewPassword, _new)
QN_SHEET_SETTER(setConfirmPassword, _confirm)
#undef QN_SHEET_SETTER

void PasswordResetController::setCode(const QString& v) {
    // The field holds at most six characters.
    const QString kept = v.left(6);
    // Signals also when the stored code stays the same but the input was too long. With "123456"
    // stored and "1234567" typed, the kept text equals _code yet differs from the input, so
    // changed() makes the field read back the six characters.
    if (kept == _code && kept == v) return;
    _code = kept;
    emit changed();
}

void PasswordResetController::toggleCurrentVisible() {
    _currentVisible = !_currentVisible;
    emit changed();
}
void PasswordResetController::toggleNewVisible() {
    _newVisible = !_newVisible;
    emit changed();
}
void PasswordResetController::toggleConfirmVisible() {
    _confirmVisible = !_confirmVisible;
    emit changed();
}

// Hours appear only when there are some: 900 gives "15:00" and 3725 gives "01:02:05".
QString PasswordResetController::formatTime(int seconds) {
    const int hours = seconds / 3600;
    const int minutes = (seconds % 3600) / 60;
    const int rest = seconds % 60;
    auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (hours > 0) return two(hours) + u':' + two(minutes) + u':' + two(rest);
    return two(minutes) + u':' + two(rest);
}

QString PasswordResetController::resendLabel() const {
    // The button names what it does while it counts down.
    const QString label = text(QStringLiteral("resendCode"));
    return _resendCountdown != 0 ? label + QStringLiteral(" (") + formatTime(_resendCountdown) + u')' : label;
}

QString PasswordResetController::expiryText() const {
    return appLocalizationsQml()->catalogue().text(QStringLiteral("codeExpiresIn"), {formatTime(_expiryCountdown)});
}

QString PasswordResetController::failureText(const PasswordResetResult& result) const {
    // The checks made before sending are worded here; the server's own messages are shown as sent.
    const QString code = result.errorCode.value_or(QString());
    if (code == QLatin1String(kMissingField)) {
        // Finds the missing field in the order of the form, because the error code does not say
        // which one it was. A password change that was given an address is not asked for one,
        // since that address is what gets sent.
        if (_email.trimmed().isEmpty() && !(_mode == Mode::ChangePassword && _givenEmail)) return text(QStringLiteral("emailRequired"));
        if (_mode == Mode::ChangePassword && _current.isEmpty()) return text(QStringLiteral("currentPasswordRequired"));
        if (_mode != Mode::ChangePassword && _code.trimmed().isEmpty()) return text(QStringLiteral("codeRequired"));
        return text(QStringLiteral("passwordRequired"));
    }
    if (code == QLatin1String(kBadEmail)) return text(QStringLiteral("invalidEmailFormat"));
    if (code == QLatin1String(kBadCodeFormat)) return text(QStringLiteral("codeMustBe6Digits"));
    if (code == QLatin1String(kShortPassword)) return text(QStringLiteral("passwordTooShort"));
    if (code == QLatin1String(kSamePassword)) return text(QStringLiteral("newPasswordMustBeDifferent"));
    return result.message;
}

// Shows a message and restarts its timer, so a second message gets its full two seconds and is not
// wiped by the timer of the first. Without a clock the message stays until another replaces it.
void PasswordResetController::showStatus(StatusKind kind, const QString& message) {
    _statusKind = kind;
    _statusText = message;
    emit changed();
    if (!_clock) return;
    if (_statusTimer) _clock->cancelTimer(_statusTimer);
    const QPointer<PasswordResetController> self(this);
    _statusTimer = _clock->startTimer(kStatusMs, [self] {
        if (!self) return;
        self->_statusTimer = 0;
        self->_statusKind = StatusKind::None;
        self->_statusText.clear();
        emit self->changed();
    });
}

// --- validation

bool PasswordResetController::validateEmail() {
    // The validator returns the error text, or nothing when the address is valid; the empty string
    // then stands for "no error" in the field and in the return value.
    _emailError = InputValidators::validateEmail(_email, text(QStringLiteral("invalidEmailFormat")), text(QStringLiteral("emailRequired")))
                      .value_or(QString());
    emit changed();
    return _emailError.isEmpty();
}

bool PasswordResetController::validateCode() {
    static const QRegularExpression sixDigits(QStringLiteral("^\\d{6}$"));
    if (_code.isEmpty()) {
        _codeError = text(QStringLiteral("codeRequired"));
    } else if (!sixDigits.match(_code).hasMatch()) {
        _codeError = text(QStringLiteral("codeMustBe6Digits"));
    } else {
        _codeError.clear();
    }
    emit changed();
    return _codeError.isEmpty();
}

// Checks all three fields before returning, so every error shows after one submit. The length is
// counted in UTF-16 units, and a new password equal to the current one is refused only for a
// password change, as the reset form has no current password.
bool PasswordResetController::validatePasswordForm() {
    const bool change = _mode == Mode::ChangePassword;
    _currentError = change && _current.isEmpty() ? text(QStringLiteral("currentPasswordRequired")) : QString();
    if (_new.isEmpty()) _newError = text(QStringLiteral("passwordRequired"));
    else if (_new.size() < 8) _newError = text(QStringLiteral("passwordTooShort"));
    else if (change && _new == _current) _newError = text(QStringLiteral("newPasswordMustBeDifferent"));
    else _newError.clear();
    if (_confirm.isEmpty()) {
        _confirmError = text(QStringLiteral("confirmPasswordRequired"));
    } else if (_confirm != _new) {
        _confirmError = text(QStringLiteral("passwordsMustMatch"));
    } else {
        _confirmError.clear();
    }
    emit changed();
    return _currentError.isEmpty() && _newError.isEmpty() && _confirmError.isEmpty();
}

// --- countdowns

void PasswordResetController::startCountdowns() {
    // A resend gets here while the earlier countdown may still be ticking; without this stop two
    // timer chains would run side by side. The update that follows sets the numbers at once, not a
    // second later.
    stopTicker();
    updateCountdowns();
    scheduleTick();
}

void PasswordResetController::scheduleTick() {
    if (!_clock) return;
    const QPointer<PasswordResetController> self(this);
    // Each tick books the next one. The weak pointer makes a late tick harmless once the
    // controller is gone.
    _ticker = _clock->startTimer(1000, [self] {
        if (!self) return;
        self->_ticker = 0;
        self->updateCountdowns();
        self->scheduleTick();
    });
}

void PasswordResetController::stopTicker() {
    if (_clock && _ticker) _clock->cancelTimer(_ticker);
    _ticker = 0;
}

// Works both countdowns out from the stored times instead of subtracting one per tick, so late
// ticks add no drift. With 61.5 s gone, elapsed is 61 and the resend wait is 180 - 61 = 119; the
// remaining 838.5 s are cut to 838, shown as "13:58". Both stop at zero.
void PasswordResetController::updateCountdowns() {
    if (!_codeSentAtMs || !_codeExpiresAtMs || !_clock) return;
    const qint64 now = _clock->epochMs();
    // Whole seconds, cut towards zero.
    const qint64 elapsed = (now - *_codeSentAtMs) / 1000;
    const qint64 remaining = (*_codeExpiresAtMs - now) / 1000;
    _resendCountdown = int(std::max<qint64>(0, kResendSeconds - elapsed));
    _expiryCountdown = int(std::max<qint64>(0, remaining));
    emit changed();
}

#ifdef QN_TEST_BUILD
// Sets the numbers directly and starts no ticker, so the previewed countdowns do not move by
// themselves.
void PasswordResetController::previewStep(Step step, int resendSeconds, int expirySeconds) {
    _step = step;
    _resendCountdown = resendSeconds;
    _expiryCountdown = expirySeconds;
    emit changed();
}
#endif

// --- steps

void PasswordResetController::submitEmail() { spawn(QStringLiteral("PasswordResetController.submitEmail"), emailSubmitTask()); }

Task<> PasswordResetController::emailSubmitTask() {
    // _busy is tested first, so a second press during a request neither validates again nor sends
    // again.
    if (_busy || !validateEmail() || !_service) co_return;
    // The local copy keeps the service alive across the await, even if setContext() replaces the
    // member meanwhile.
    std::shared_ptr<PasswordResetService> service = _service;
    const QPointer<PasswordResetController> self(this);
    _busy = true;
    emit changed();
    const PasswordResetResult result = co_await service->requestPasswordReset(_email.trimmed());
    // While suspended, the controller may have been destroyed or the sheet closed. The weak
    // pointer has to be tested first, because reading _finished needs a living object.
    if (!self || _finished) co_return;
    _busy = false;
    if (!result.success) {
        showStatus(StatusKind::Error, failureText(result));
        co_return;
    }
    showStatus(StatusKind::Success, result.message);
    _step = Step::Code;
    // The code's life is counted on the client's clock from the moment the answer arrives: 900 s
    // until expiry, and 180 s until another code can be requested.
    _codeSentAtMs = _clock->epochMs();
    _codeExpiresAtMs = *_codeSentAtMs + qint64(kCodeLifeSeconds) * 1000;
    startCountdowns();
}

void PasswordResetController::submitCode() {
    if (!validateCode()) return;
    // No request: the code travels with the new password.
    _step = Step::NewPassword;
    emit changed();
}

void PasswordResetController::resendCode() { spawn(QStringLiteral("PasswordResetController.resendCode"), resendTask()); }

Task<> PasswordResetController::resendTask() {
    // Tested ahead of _busy so that a press during the wait is answered with a hint instead of
    // silence.
    if (_resendCountdown != 0) {
        SnackbarService::instance().showInfo(text(QStringLiteral("waitBeforeResend")));
        co_return;
    }
    if (_busy || !_service) co_return;
    std::shared_ptr<PasswordResetService> service = _service;
    const QPointer<PasswordResetController> self(this);
    _busy = true;
    emit changed();
    const PasswordResetResult result = co_await service->requestPasswordReset(_email.trimmed());
    if (!self || _finished) co_return;
    _busy = false;
    if (result.success) {
        SnackbarService::instance().showSuccess(text(QStringLiteral("codeResentSuccess")));
        _codeSentAtMs = _clock->epochMs();
        _codeExpiresAtMs = *_codeSentAtMs + qint64(kCodeLifeSeconds) * 1000;
        // A new code was requested, so what was typed for the earlier one is dropped before both
        // countdowns start over.
        _code.clear();
        startCountdowns();
        co_return;
    }
    emit changed();
    // errorCode is optional; when absent it compares unequal, and failureText() words the error.
    if (result.errorCode == QStringLiteral("RATE_LIMIT")) SnackbarService::instance().showError(text(QStringLiteral("rateLimitError")));
    else SnackbarService::instance().showError(failureText(result));
}

// Steps back one page within a reset. Leaving the code page stops the ticker, while returning to
// it from the password page finds the ticker still running, since submitCode() does not stop it.
// On the first page, and in a password change, the step stays as it is.
void PasswordResetController::back() {
    if (_step == Step::Code) {
        stopTicker();
        _step = Step::Email;
    } else if (_step == Step::NewPassword && _mode == Mode::ForgotPassword) {
        _step = Step::Code;
    }
    emit changed();
}

void PasswordResetController::submitPassword() { spawn(QStringLiteral("PasswordResetController.submitPassword"), passwordSubmitTask()); }

Task<> PasswordResetController::passwordSubmitTask() {
    if (_busy || !validatePasswordForm() || !_service) co_return;
    // Service, stores and clock are all taken before the first await, so a context bound later
    // does not switch them halfway through the task.
    std::shared_ptr<PasswordResetService> service = _service;
    const QPointer<ViewContext> context = _context;
    SecureStorageService* secure = context ? context->services().secure : nullptr;
    AuthService* auth = context ? context->services().auth : nullptr;
    Clock* clock = context ? context->services().clock : nullptr;
    const QPointer<PasswordResetController> self(this);
    const bool change = _mode == Mode::ChangePassword;
    const QString email = change && _givenEmail ? *_givenEmail : _email.trimmed();
    // Copied before the await: the fields can be edited while the request runs, and the password
    // stored below must be the one the server accepted.
    const QString newPassword = _new;
    _busy = true;
    emit changed();
    PasswordResetResult result = change ? co_await service->changePassword(_current, email, newPassword)
                                        : co_await service->confirmPasswordReset(_code.trimmed(), email, newPassword);
    if (!self || _finished) co_return;
    if (!result.success) {
        _busy = false;
        showStatus(StatusKind::Error, failureText(result));
        co_return;
    }
    // A forced sign-out still running owns the keyring: nothing is stored underneath it.
    const TeardownWaitResult waited = co_await AuthSessionGeneration::awaitPendingTeardown(requiredClock(clock, "PasswordResetController"));
    if (!self || _finished) co_return;
    // The server has already accepted the new password, so this still closes with true. Nothing is
    // stored, though, and the user is asked to sign in again.
    if (waited == TeardownWaitResult::timedOut) {
        QString message = text(QStringLiteral("passwordChangedLoginRequired"));
        if (message.isEmpty()) message = QStringLiteral("Your password was changed. Please sign in again with your new password.");
        _busy = false;
        SnackbarService::instance().showInfo(message);
        finish(true);
        co_return;
    }
    if (secure) {
        // The in-memory credentials are replaced whatever the preference says; the keyring is
        // written only when the user chose to be remembered.
        secure->cacheSessionCredentials(email, newPassword);
        const AccountWriteGuard guard = AccountWriteGuard::session(QStringLiteral("accepted password change"));
        if (auth) auth->markAuthenticatedSession(guard);
        const bool remember = co_await secure->getRememberCredentialsPreference();
        if (remember) {
            const CredentialSaveResult saved = co_await secure->saveCredentials(email, newPassword);
            // The session changed during the save, so the marker is not written again. Otherwise
            // it is written under the ownership that the accepted save yields, if there is one.
            if (saved.outcome == CredentialSaveOutcome::supersededBySuccessor) {
                log::info(QStringLiteral("[PasswordResetBottomSheet._handlePasswordSubmit] ⏭️ Skipping authenticated-session marker: the "
                                         "session changed while the new password was being saved (refused: ") +
                          saved.refusedAt.value_or(QString()) + QStringLiteral(")"));
            } else if (const auto owner = secure->ownershipForAcceptedSave(saved); owner && auth) {
                auth->markAuthenticatedSession(*owner);
            }
        }
    }
    // The storing above works on locals alone, so it runs to its end even if the sheet closes
    // meanwhile. From here on members are used again, which needs a new check.
    if (!self || _finished) co_return;
    _busy = false;
    SnackbarService::instance().showSuccess(result.message);
    finish(true);
}

void PasswordResetController::close() { finish(std::nullopt); }

// Ends the sheet once. Setting _finished also makes suspended tasks return when they resume. With
// no result, as from the close button, closed() is not emitted and the route pops without a value;
// the route test keeps it from popping another screen.
void PasswordResetController::finish(std::optional<bool> result) {
    if (_finished) return;
    _finished = true;
    stopTicker();
    emit changed();
    if (result) emit closed(*result);
    const QPointer<ViewContext> context = _context;
    if (context && context->navigator()->current() == Navigator::Route::PasswordReset) {
        std::optional<QVariant> value;
        if (result) value = QVariant(*result);
        context->navigator()->pop(value);
    }
}

} // namespace qn
