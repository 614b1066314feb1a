#pragma once
// The home screen's side in C++: the connect button's label and its tap, the screen's connecting
// flag with its safety reset, the loading overlay and the error line of a failed connect. The page
// creates it and hands it the ViewContext; the connection's state comes from the shared model.
#include "app/connection_model.h"
#include "app/view_context.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "services/vpn/vpn_connection_state.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace qn {

class AppStateService;
class VPNConnectionService;
class VPNService;

class HomeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The root's context (ViewContext in QML); without services (previews) the page only renders.
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    // The screen's connecting flag: set while a connect from this screen runs.
    Q_PROPERTY(bool connecting READ connecting NOTIFY changed)
    Q_PROPERTY(qn::ConnectionModel::State state READ state NOTIFY changed)
    // The state's value name ("disconnected", "connecting", ...): for automation and logs; views
    // compare `state`.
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

    explicit HomeController(QObject* parent = nullptr);
    ~HomeController() override;

    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);

    QString buttonText() const;
    bool connecting() const { return _connecting; }
    ConnectionModel::State state() const;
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

    void setConnectingState(bool connecting);
    // Shown on the page, above the button, until the next tap (previews set it too).
    void showError(const QString& text);
    // The tap's work, awaitable (tests).
    Task<> onTap();

signals:
    void changed();
    void contextChanged();

private:
    class Screen;
    bool hasServices() const;
    bool signingOut() const;
    void selectDefaultNodeIfNone();
    void startAccountUpkeep();

    QPointer<ViewContext> _context;
    AppStateService* _appState = nullptr;
    VPNService* _vpn = nullptr;
    VPNConnectionService* _connection = nullptr;
    Clock* _clock = nullptr;
    std::shared_ptr<Screen> _screen;
    std::shared_ptr<void> _subscriptions;
    QMetaObject::Connection _foregroundConnection;
    bool _connecting = false;
    std::optional<Clock::TimerId> _resetTimer;
    bool _loading = false;
    QString _loadingText;
    QString _errorMessage;
};

} // namespace qn
