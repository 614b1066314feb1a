#pragma once
// The password sheet: a forgotten password in three steps (ask for a code, enter the six-digit
// code, set a new password; code and password go to the server together), or a change of the
// signed-in account's password in one form. On success the new password becomes the client's
// credential (in memory, and in the keyring when the user keeps credentials) and the sheet closes
// with true. Opened through the PasswordReset route with {mode, email}.
#include "app/view_context.h"
#include "core/async/task.h"
#include "core/time/clock.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace qn {

class PasswordResetService;
struct PasswordResetResult;

class PasswordResetController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(Mode mode READ mode NOTIFY changed)
    Q_PROPERTY(Step step READ step NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(QString currentPassword READ currentPassword WRITE setCurrentPassword NOTIFY changed)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY changed)
    Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY changed)
    Q_PROPERTY(bool currentVisible READ currentVisible NOTIFY changed)
    Q_PROPERTY(bool newVisible READ newVisible NOTIFY changed)
    Q_PROPERTY(bool confirmVisible READ confirmVisible NOTIFY changed)
    // Field errors, shown under the fields after a submit.
    Q_PROPERTY(QString emailError READ emailError NOTIFY changed)
    Q_PROPERTY(QString codeError READ codeError NOTIFY changed)
    Q_PROPERTY(QString currentPasswordError READ currentPasswordError NOTIFY changed)
    Q_PROPERTY(QString newPasswordError READ newPasswordError NOTIFY changed)
    Q_PROPERTY(QString confirmPasswordError READ confirmPasswordError NOTIFY changed)
    // Countdowns.
    Q_PROPERTY(int resendCountdown READ resendCountdown NOTIFY changed)
    Q_PROPERTY(int expiryCountdown READ expiryCountdown NOTIFY changed)
    Q_PROPERTY(bool resendEnabled READ resendEnabled NOTIFY changed)
    Q_PROPERTY(QString resendLabel READ resendLabel NOTIFY changed)
    Q_PROPERTY(bool expiryShown READ expiryShown NOTIFY changed)
    Q_PROPERTY(bool expiryWarning READ expiryWarning NOTIFY changed)
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY changed)
    // The status mark (2 s).
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(StatusKind statusKind READ statusKind NOTIFY changed)

public:
    enum class Mode { ForgotPassword, ChangePassword };
    Q_ENUM(Mode)
    enum class Step { Email, Code, NewPassword };
    Q_ENUM(Step)
    enum class StatusKind { None, Success, Error, Info };
    Q_ENUM(StatusKind)

    static constexpr int kResendSeconds = 180;
    static constexpr int kCodeLifeSeconds = 900;
    static constexpr int kWarningBelowSeconds = 120;
    static constexpr qint64 kStatusMs = 2000;
    // Below this width the code field and the resend button stack.
    static constexpr int kCodeRowMinWidth = 420;

    explicit PasswordResetController(QObject* parent = nullptr);
    ~PasswordResetController() override;

    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);
    // The route's argument {mode, email}; without one: a forgotten password with no e-mail.
    Q_INVOKABLE void open(const QVariant& request);
    void open(Mode mode, const QString& email);

    Mode mode() const { return _mode; }
    Step step() const { return _step; }
    bool busy() const { return _busy; }
    QString title() const;
    QString email() const { return _email; }
    QString code() const { return _code; }
    QString currentPassword() const { return _current; }
    QString newPassword() const { return _new; }
    QString confirmPassword() const { return _confirm; }
    void setEmail(const QString& v);
    void setCode(const QString& v);
    void setCurrentPassword(const QString& v);
    void setNewPassword(const QString& v);
    void setConfirmPassword(const QString& v);
    bool currentVisible() const { return _currentVisible; }
    bool newVisible() const { return _newVisible; }
    bool confirmVisible() const { return _confirmVisible; }
    QString emailError() const { return _emailError; }
    QString codeError() const { return _codeError; }
    QString currentPasswordError() const { return _currentError; }
    QString newPasswordError() const { return _newError; }
    QString confirmPasswordError() const { return _confirmError; }
    int resendCountdown() const { return _resendCountdown; }
    int expiryCountdown() const { return _expiryCountdown; }
    bool resendEnabled() const { return !_busy && _resendCountdown == 0; }
    QString resendLabel() const;
    bool expiryShown() const { return _expiryCountdown > 0; }
    bool expiryWarning() const { return _expiryCountdown > 0 && _expiryCountdown < kWarningBelowSeconds; }
    QString expiryText() const;
    QString statusText() const { return _statusText; }
    StatusKind statusKind() const { return _statusKind; }

    // 180 -> "03:00", 3600 -> "01:00:00".
    Q_INVOKABLE static QString formatTime(int seconds);
    Q_INVOKABLE static bool stacksCodeRow(qreal width) { return width < kCodeRowMinWidth; }

    Q_INVOKABLE void submitEmail();
    Q_INVOKABLE void submitCode();
    Q_INVOKABLE void resendCode();
    Q_INVOKABLE void submitPassword();
    Q_INVOKABLE void back();
    // The close button: no result.
    Q_INVOKABLE void close();
    Q_INVOKABLE void toggleCurrentVisible();
    Q_INVOKABLE void toggleNewVisible();
    Q_INVOKABLE void toggleConfirmVisible();

#ifdef QN_TEST_BUILD
    // Previews: a step with its countdowns as they would stand.
    void previewStep(Step step, int resendSeconds, int expirySeconds);
#endif

    Task<> emailSubmitTask();
    Task<> resendTask();
    Task<> passwordSubmitTask();

signals:
    void contextChanged();
    void changed();
    // The sheet's result: true after a successful reset or change.
    void closed(bool result);

private:
    QString failureText(const PasswordResetResult& result) const;
    bool validateEmail();
    bool validateCode();
    bool validatePasswordForm();
    QString text(const QString& key) const;
    void showStatus(StatusKind kind, const QString& text);
    void startCountdowns();
    void stopTicker();
    void updateCountdowns();
    void scheduleTick();
    void finish(std::optional<bool> result);

    QPointer<ViewContext> _context;
    Clock* _clock = nullptr;
    std::shared_ptr<PasswordResetService> _service;
    Mode _mode = Mode::ForgotPassword;
    Step _step = Step::Email;
    std::optional<QString> _givenEmail;
    bool _busy = false;
    QString _email, _code, _current, _new, _confirm;
    bool _currentVisible = false, _newVisible = false, _confirmVisible = false;
    QString _emailError, _codeError, _currentError, _newError, _confirmError;
    std::optional<qint64> _codeSentAtMs, _codeExpiresAtMs;
    Clock::TimerId _ticker = 0;
    int _resendCountdown = 0;
    int _expiryCountdown = 0;
    QString _statusText;
    StatusKind _statusKind = StatusKind::None;
    Clock::TimerId _statusTimer = 0;
    bool _finished = false;
};

} // namespace qn
