#pragma once
// The sign-in screen's side in C++: submits the form to sign-in, shows a failure in the user's
// language, remembers the account after an accepted save and moves on to the home screen.
#include "core/async/task.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace qn {

class AuthService;
class SecureStorageService;

class LoginController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool rememberMe READ rememberMe NOTIFY changed)
    // Remembered accounts, newest first.
    Q_PROPERTY(QStringList savedEmails READ savedEmails NOTIFY changed)

public:
    static LoginController* instance();
    static LoginController* create(QQmlEngine*, QJSEngine*);

    // Unset: the root's sign-in service and the process's credential store.
    void setServices(AuthService* auth, SecureStorageService* secure) {
        _auth = auth;
        _secure = secure;
    }

    bool busy() const { return _busy; }
    QString errorMessage() const { return _errorMessage; }
    bool rememberMe() const { return _rememberMe; }
    QStringList savedEmails() const { return _savedEmails; }

    // Reads remember-me and the remembered accounts for the form.
    Q_INVOKABLE void load();
    Q_INVOKABLE void signIn(const QString& email, const QString& password, bool remember);

signals:
    void changed();
    void signedIn();

private:
    explicit LoginController(QObject* parent = nullptr);
    Task<> _load();
    Task<> _signIn(QString email, QString password, bool remember);
    void setError(const QString& message);
    AuthService& auth() const;
    SecureStorageService& secure() const;

    AuthService* _auth = nullptr;
    SecureStorageService* _secure = nullptr;
    bool _busy = false;
    QString _errorMessage;
    bool _rememberMe = true;
    QStringList _savedEmails;
};

} // namespace qn
