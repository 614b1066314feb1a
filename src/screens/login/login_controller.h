#pragma once
// The sign-in screen's side in C++: submits the form to sign-in, shows a failure in the user's
// language, remembers the account after an accepted save and moves on to the home screen. The page
// creates it and hands it the ViewContext.
#include "app/view_context.h"
#include "core/async/task.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace qn {

class AuthService;
class SecureStorageService;

class LoginController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The root's context (ViewContext in QML); without services (previews) the form only renders.
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool rememberMe READ rememberMe NOTIFY changed)
    // Remembered accounts, newest first.
    Q_PROPERTY(QStringList savedEmails READ savedEmails NOTIFY changed)

public:
    explicit LoginController(QObject* parent = nullptr);

    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);

    bool busy() const { return _busy; }
    QString errorMessage() const { return _errorMessage; }
    bool rememberMe() const { return _rememberMe; }
    QStringList savedEmails() const { return _savedEmails; }

    // Reads remember-me and the remembered accounts for the form.
    Q_INVOKABLE void load();
    Q_INVOKABLE void signIn(const QString& email, const QString& password, bool remember);

    // Shown on the form under the fields (previews set it to show the state).
    void setError(const QString& message);

signals:
    void changed();
    void signedIn();
    void contextChanged();

private:
    Task<> _load();
    Task<> _signIn(QString email, QString password, bool remember);
    QPointer<ViewContext> _context;
    AuthService* _auth = nullptr;
    SecureStorageService* _secure = nullptr;
    bool _busy = false;
    QString _errorMessage;
    bool _rememberMe = true;
    QStringList _savedEmails;
};

} // namespace qn
