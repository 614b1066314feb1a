#pragma once
// The home screen's side in C++: the connect button's label and its tap, the screen's connecting
// flag with its safety reset, the loading overlay and the error dialog of a failed connect.
#include "core/async/task.h"
#include "core/time/clock.h"
#include "services/vpn/vpn_connection_state.h"

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace qn {

class AppStateService;
class AuthService;
class VPNConnectionService;
class VPNService;
struct UserProductsResponse;

class HomeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    // The screen's connecting flag: set while a connect from this screen runs.
    Q_PROPERTY(bool connecting READ connecting NOTIFY changed)
    // The connection state's value name ("disconnected", "connecting", ...).
    Q_PROPERTY(QString vpnState READ vpnStateName NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString loadingText READ loadingText NOTIFY changed)
    // The text of the last error the button reported; empty once dismissed.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    // A node is chosen (or restored) for the button to connect through.
    Q_PROPERTY(bool hasNode READ hasNode NOTIFY changed)

public:
    // Longer than the longest connect, so the flag never ends a connect that is still running.
    static qint64 safetyResetMs();

    static HomeController* instance();
    static HomeController* create(QQmlEngine*, QJSEngine*);

    // Unset: the root's services (nothing to drive when there is no root, as in previews).
    void setServices(AppStateService* appState, VPNService* vpn, VPNConnectionService* connection, Clock* clock) {
        _appState = appState;
        _vpn = vpn;
        _connection = connection;
        _clock = clock;
        _injected = appState != nullptr;
    }

    QString buttonText() const;
    bool connecting() const { return _connecting; }
    QString vpnStateName() const;
    bool loading() const { return _loading; }
    QString loadingText() const { return _loadingText; }
    QString errorMessage() const { return _errorMessage; }
    bool hasNode() const;

    // The page mounted: follow the connection state and the account's selection.
    Q_INVOKABLE void load();
    // The page went away: a running connect sees an unmounted screen at its next check.
    Q_INVOKABLE void unload();
    Q_INVOKABLE void tap();
    Q_INVOKABLE void dismissError();
    // Signs the account out (the tunnel is taken down first) and shows the sign-in screen.
    Q_INVOKABLE void signOut();

    void setConnectingState(bool connecting);
    // The tap's work, awaitable (tests).
    Task<> onTap();

signals:
    void changed();

private:
    class Screen;
    explicit HomeController(QObject* parent = nullptr);
    bool resolveServices();
    void selectDefaultNodeIfNone();
    void startAccountUpkeep();
    void showError(const QString& text);
    Task<> _signOut();

    AppStateService* _appState = nullptr;
    VPNService* _vpn = nullptr;
    VPNConnectionService* _connection = nullptr;
    Clock* _clock = nullptr;
    bool _injected = false;  // services handed in, not found through the root
    std::shared_ptr<Screen> _screen;
    std::shared_ptr<void> _subscriptions;
    QMetaObject::Connection _foregroundConnection;
    bool _connecting = false;
    bool _signingOut = false;
    std::optional<Clock::TimerId> _resetTimer;
    bool _loading = false;
    QString _loadingText;
    QString _errorMessage;
};

} // namespace qn
