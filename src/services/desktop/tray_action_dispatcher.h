#pragma once
// What a click on a tray item does: connect and disconnect, switch the routing mode or the node
// (restarting a running tunnel), show the window or the server list, open the service's pages,
// check for updates or switch the automatic checks, and quit in order.
#include "core/async/task.h"
#include "core/time/clock.h"
#include "models/routing_mode.h"
#include "models/saved_settings.h"
#include "services/desktop/tray_menu_presenter.h"
#include "services/settings/settings_service.h"

#include <QUrl>
#include <functional>

namespace qn {

class TrayStateController;
class UpdateService;
struct UserProductsResponse;

// The application's side of the tray's actions, set by the composition root.
struct TrayActionDeps {
    Clock* clock = nullptr;
    UpdateService* updates = nullptr;
    // The home screen's connect road, from the current selection; the connect gives up once
    // `superseded` answers true (a later request of the user wants the tunnel down).
    std::function<Task<>(std::function<bool()> superseded)> connect;
    std::function<Task<>()> disconnect;
    // Disconnects, waits until the tunnel is down and connects again, unless a manual disconnect
    // came in meanwhile.
    std::function<Task<>(std::function<bool()> superseded)> restartConnection;
    std::function<Task<>()> clearSystemProxy;
    std::function<Task<>(QString reason)> markCleanExit;
    // The node tap: makes the node (and its package when it is another) the selection and moves
    // a running tunnel onto it.
    std::function<Task<>(TrayNodePayload node, std::optional<UserProductsResponse> product)> selectNode;
    // The settings save chain (origin user); its result says whether the save landed.
    std::function<Task<SettingsWriteResult>(SavedSettings)> saveSettings;
    std::function<void()> showServers;
    std::function<bool(const QUrl&)> openUrl;
    std::function<QString()> purchaseUrl;
    std::function<QString()> faqUrl;
    std::function<QString()> feedbackUrl;
    std::function<void(int code)> exit;
    // The longest a stop may take before quitting goes on without it.
    qint64 stopBudgetMs = 20000;
};

struct TrayActionContext {
    TrayStateController* stateController = nullptr;
    // The payload of the menu's node with this id; none when the menu has no such node.
    std::function<std::optional<TrayNodePayload>(const QString& nodeId)> nodePayload;
    std::function<void()> showWindow;
    std::function<void(bool immediate)> scheduleRebuild;
    std::function<Task<>()> destroyTray;
    // What the clicked menu's connection item offered; none: decided from the state now.
    std::optional<TrayConnectionRequest> shownConnection;
};

class TrayActionDispatcher {
public:
    explicit TrayActionDispatcher(TrayActionDeps deps = {});
    void setDeps(TrayActionDeps deps) { _deps = std::move(deps); }
    Task<> dispatch(QString key, TrayActionContext context);
    bool isBusy() const { return _connecting || _disconnecting; }

private:
    Task<> handleConnectionAction(TrayActionContext c);
    Task<> handleConnectRequest(TrayActionContext c, quint64 request);
    Task<> handleDisconnectRequest(TrayActionContext c);
    Task<> handleProxyModeChange(RoutingMode mode, TrayActionContext c);
    Task<> handleNodeSelection(QString nodeId, TrayActionContext c);
    Task<> handleCheckForUpdates();
    Task<> handleAutoUpdateToggle(TrayActionContext c);
    Task<> forceExit(TrayActionContext c);
    void handleMoreNodes(const TrayActionContext& c);
    void handleExternalLink(const QString& address);
    static std::optional<UserProductsResponse> resolveProductForNode(const TrayNodePayload& node, const TrayActionContext& c);

    // Whether a later request of the user wants the tunnel down instead.
    bool superseded(quint64 request) const { return request != _lastRequest && _lastKind == TrayConnectionRequest::disconnect; }
    quint64 noteRequest(TrayConnectionRequest kind) {
        _lastKind = kind;
        return ++_lastRequest;
    }
    std::function<bool()> supersededCheck(quint64 request) const;

    TrayActionDeps _deps;
    bool _connecting = false;
    bool _disconnecting = false;
    // Every connection request (connect, disconnect, a restart) takes the next number; the last
    // one the user made wins over a connect still under way.
    quint64 _lastRequest = 0;
    TrayConnectionRequest _lastKind = TrayConnectionRequest::connect;
    // A connect asked for again while one ran is carried out by the running one, this many times.
    static constexpr int kConnectRounds = 3;
};

} // namespace qn
