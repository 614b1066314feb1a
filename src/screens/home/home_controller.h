#pragma once
// The home screen's side in C++: the connect button's label and its tap, the screen's connecting
// flag with its safety reset, the loading overlay and the error line of a failed connect. The page
// creates it and hands it the ViewContext; the connection's state comes from the shared model.
#include "app/connection_model.h"
#include "app/view_context.h"
#include "models/saved_settings.h"
#include "screens/home/package_usage_model.h"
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

    // The status card: the state in words, the public IP (copyable unless unknown), the mode chip.
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString publicIp READ publicIp NOTIFY changed)
    Q_PROPERTY(bool canCopyIp READ canCopyIp NOTIFY changed)
    Q_PROPERTY(bool modeChipShown READ modeChipShown NOTIFY changed)
    Q_PROPERTY(bool tunMode READ tunMode NOTIFY changed)
    Q_PROPERTY(QString nodeCountry READ nodeCountry NOTIFY changed)
    // The member of an automatic node that carries the traffic, with its latency; empty until known.
    Q_PROPERTY(QString autoMemberText READ autoMemberText NOTIFY changed)
    // The mode selector: the mode shown (a waiting change's target first), whether a change waits,
    // the base-mode lock, and the Direct Priority row under rule mode.
    Q_PROPERTY(RoutingChoice shownMode READ shownMode NOTIFY changed)
    Q_PROPERTY(bool modeSelectorShown READ modeSelectorShown NOTIFY changed)
    Q_PROPERTY(bool modePending READ modePending NOTIFY changed)
    Q_PROPERTY(QString modeQueuedText READ modeQueuedText NOTIFY changed)
    Q_PROPERTY(bool modeLocked READ modeLocked NOTIFY changed)
    Q_PROPERTY(bool directPriorityRowShown READ directPriorityRowShown NOTIFY changed)
    Q_PROPERTY(bool directPriorityOn READ directPriorityOn NOTIFY changed)
    // The package section: one usage row per package, shown for an active account with live packages.
    Q_PROPERTY(qn::PackageUsageModel* usage READ usage CONSTANT)
    Q_PROPERTY(bool packagesShown READ packagesShown NOTIFY changed)

public:
    enum class RoutingChoice { Rule, Global, DirectPriority };
    Q_ENUM(RoutingChoice)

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
    QString statusText() const;
    QString publicIp() const;
    bool canCopyIp() const;
    bool modeChipShown() const;
    bool tunMode() const;
    QString nodeCountry() const;
    QString autoMemberText() const;
    RoutingChoice shownMode() const;
    bool modeSelectorShown() const;
    bool modePending() const;
    QString modeQueuedText() const;
    bool modeLocked() const;
    bool directPriorityRowShown() const;
    bool directPriorityOn() const;
    PackageUsageModel* usage() { return &_usage; }
    bool packagesShown() const;
    // True when no package can be used: an empty list, or every package with records and none of
    // them active (a package without records counts by its nodes).
    static bool hasOnlyExpiredPackages(const QList<UserProductsResponse>& products);

    // A base-mode tap of the mode selector (ignored while locked, and on the mode in force).
    Q_INVOKABLE void tapMode(qn::HomeController::RoutingChoice mode);
    Q_INVOKABLE void setDirectPriority(bool enable);
    Q_INVOKABLE void copyIp();
    // The server-list entry: opens its page where the route exists, else says to choose a node.
    Q_INVOKABLE void requestServerList();

    // The page mounted: follow the connection state and the account's selection.
    Q_INVOKABLE void load();
    // The page went away: a running connect sees an unmounted screen at its next check.
    Q_INVOKABLE void unload();
    Q_INVOKABLE void tap();
    Q_INVOKABLE void dismissError();

    void setConnectingState(bool connecting);
    // Shown on the page, above the button, until the next tap (previews set it too).
    void showError(const QString& text);
    // What a home without services shows (previews): the public IP, the mode chip, the packages.
    struct Readings {
        QString ip;
        std::optional<bool> tun;
        QList<UserProductsResponse> products;
        std::optional<UserProductsResponse> selected;
    };
    void showReadings(Readings readings);
    // The tap's work, awaitable (tests).
    Task<> onTap();

signals:
    void changed();
    void contextChanged();
    // The tap needs a node first (selected-server tile and servers entry).
    void serverListRequested();

private:
    class Screen;
    bool hasServices() const;
    bool signingOut() const;
    void selectDefaultNodeIfNone();
    void startAccountUpkeep();
    void refreshUsage();
    std::optional<SavedSettings> settings() const;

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
    PackageUsageModel _usage;
    std::optional<Readings> _readings;
    QMetaObject::Connection _actionsConnection;
    QMetaObject::Connection _pollConnection;
};

} // namespace qn
