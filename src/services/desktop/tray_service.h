#pragma once
// The system tray: an icon with the tooltip "QuorbixNet VPN" and a menu rebuilt (debounced)
// whenever what it shows changes; menu items keep their ids across rebuilds; clicks go to the
// action dispatcher. Without a status notifier watcher on the bus no tray is shown.
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "core/time/clock.h"
#include "services/desktop/tray_action_dispatcher.h"
#include "services/desktop/tray_state_controller.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <map>
#include <memory>
#include <optional>

namespace qn {

class AppLocalizations;
class Telemetry;
class AppStateService;
class StatusNotifierHost;
class UpdateService;
class WindowManagerService;

class TrayService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kToolTip = "QuorbixNet VPN";
    static constexpr const char* kIconResource = ":/QuorbixNet/assets/tray_icon.png";
    static constexpr qint64 kDebounceMs = 300;
    static constexpr int kFirstKeyedId = 50000;
    static constexpr int kLastKeyedId = 65535;
    static constexpr int kUnkeyedLimit = 1024;

    static TrayService& instance();
    TrayService();
    ~TrayService() override;

    // The collaborators, before initialize.
    void setUp(Clock& clock, SettingsService* settings, const RemoteConfigLookup* remote, TrayActionDeps actions,
               QDBusConnection bus = QDBusConnection::sessionBus());

    // Brings the tray up once; failures are logged inside.
    void initialize(WindowManagerService& window);
    Task<> destroy();
    bool isInitialized() const { return _initialized; }
    // A desktop shell took the item: closing the window may hide it.
    bool isShown() const;

    // The menu texts follow this language (the catalogue's locale name).
    void setLanguage(const QString& localeName);
    void bindAppStateService(AppStateService* appState);
    void unbindAppStateService(AppStateService* appState);
    void attachUpdateService(UpdateService* updates) { _stateController.attachUpdateService(updates); }

    void scheduleRebuild(bool immediate = false);
    // Where the open-menu breadcrumb goes (unset: none).
    void setTelemetry(Telemetry* telemetry) { _telemetry = telemetry; }
    // The desktop opened the menu: a replacement within 15 s may land on a menu still open.
    void noteMenuOpened();
    static constexpr qint64 kOpenMenuWindowMs = 15000;
    // Runs the action of the item with this id, as a click from the desktop would.
    Task<> onMenuItemClicked(int id);
    // Runs the tray's own quit path (the window's close request without a tray comes here).
    void requestQuit();

    StatusNotifierHost* host() const { return _host.get(); }
    const QList<TrayMenuItem>& menu() const;
    TrayStateController& stateController() { return _stateController; }
    int buildCount() const { return _buildCount; }
#ifdef QN_TEST_BUILD
    // Tests make node keys collide: every item of one menu must still get an id of its own.
    void setNodeKeyHashForTests(size_t (*hash)(const QString&)) { _nodeKeyHashForTests = hash; }
#endif

signals:
    void shownChanged(bool shown);

private:
    Task<> buildAndSetMenu(quint64 generation);
    void applyStableMenuIds(QList<TrayMenuItem>& menu, const TrayNodeSource& source);
    void applyIds(QList<TrayMenuItem>& items, const TrayNodeSource& source, int& unkeyed, QSet<int>& nodeIds);
    int keyedId(const QString& key);
    int nodeId(const QString& key, QSet<int>& taken);
    TrayActionContext actionContext();
    std::optional<TrayNodePayload> nodePayload(const QString& nodeId) const;
    void showWindow();

    void reportMenuReplacedWhilePossiblyOpen();

    Clock* _clock = nullptr;
    Telemetry* _telemetry = nullptr;
    std::optional<qint64> _popupAtMs;  // monotonic; cleared by a click
    bool _initialized = false;
    WindowManagerService* _window = nullptr;
    TrayActionDispatcher _dispatcher;
    TrayStateController _stateController;
    std::unique_ptr<StatusNotifierHost> _host;
    std::optional<QDBusConnection> _bus;
    std::unique_ptr<AppLocalizations> _catalogue;
    bool _rightToLeft = false;
    Clock::TimerId _rebuildTimer = 0;
    quint64 _rebuildGeneration = 0;
    std::map<QString, int> _stableMenuIds;
    // Node items by a hash of their key: a package's thousands of nodes keep no key text here.
    // Two keys of one menu with the same hash give the second a fresh id.
    QHash<size_t, int> _stableNodeIds;
#ifdef QN_TEST_BUILD
    size_t (*_nodeKeyHashForTests)(const QString&) = nullptr;
#endif
    int _nextKeyedMenuId = kFirstKeyedId;
    TrayNodeSource _nodeSource;
    std::optional<TrayConnectionRequest> _shownConnection;  // what the menu last built offers
    // What the menu offered when the desktop last read it: a click means what the person saw,
    // even when a rebuild the desktop has not read yet offers the opposite.
    std::optional<TrayConnectionRequest> _readConnection;
    // The node item being dispatched, with its node as the clicked menu had it.
    struct ClickedNode {
        QString key;
        std::optional<TrayNodePayload> payload;
    };
    std::optional<ClickedNode> _clickedNode;
    int _buildCount = 0;
    TaskScope _scope{QStringLiteral("TrayService")};
};

} // namespace qn
