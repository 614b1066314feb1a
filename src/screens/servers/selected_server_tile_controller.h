#pragma once
// The home screen's selected-server tile: what each kind of stored selection shows (a node of
// either system, the global or a country automatic node, their stored map forms), the package's
// automatic node when nothing is selected, a placeholder otherwise, and the tap that always leads
// to the server list (first selecting that automatic node when nothing was selected).
#include "app/view_context.h"
#include "core/async/task.h"
#include "services/products/node_service.h"
#include "utils/server_html.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace qn {

class AppStateService;
class ServerListViews;

struct SelectedTileView {
    QString name;
    QString countryCode;
    QString address;
    int port = 0;
    QString protocol;
    bool isAutoNode = false;
    QString autoNodeId;
    bool error = false;
    // Nothing selected: the package's automatic node, selected on tap.
    std::optional<AutoNode> defaultAutoNode;
};

// The node the tile shows: while connected on a server node (not an automatic one) with the
// selector confirmed, the node the tunnel really runs on when it is known; else the selection.
std::optional<NodeService::SelectedNode> shownTileNode(const std::optional<NodeService::SelectedNode>& selected, bool connected,
                                                       bool calibrationPending, const std::optional<ProductNode>& running);
// The tile for a selection (pure: the catalogue is passed in; none reads the English fallbacks).
SelectedTileView selectedTileView(const std::optional<NodeService::SelectedNode>& selected,
                                  const std::optional<UserProductsResponse>& selectedProduct,
                                  const QList<UserProductsResponse>& products, const AppLocalizations* l10n);
// A stored map's port from "port", "clientPort" or "backendPort" (a whole number or its text).
std::optional<int> extractNodePort(const Json& map);

class SelectedServerTileController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString countryCode READ countryCode NOTIFY changed)
    Q_PROPERTY(QString address READ address NOTIFY changed)
    Q_PROPERTY(int port READ port NOTIFY changed)
    Q_PROPERTY(QString protocol READ protocol NOTIFY changed)
    Q_PROPERTY(bool autoNode READ autoNode NOTIFY changed)
    Q_PROPERTY(QString autoNodeId READ autoNodeId NOTIFY changed)
    Q_PROPERTY(bool errorTile READ errorTile NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool interactive READ interactive NOTIFY changed)
    // An automatic node's member as the home screen's poll reports it: its name while connected,
    // its latency (-1: none).
    Q_PROPERTY(QString memberName READ memberName NOTIFY changed)
    Q_PROPERTY(int memberLatency READ memberLatency NOTIFY changed)

public:
    explicit SelectedServerTileController(QObject* parent = nullptr);
    ~SelectedServerTileController() override;

    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);

    QString name() const { return boundedServerText(_view.name); }
    QString countryCode() const { return _view.countryCode; }
    QString address() const { return _view.address; }
    int port() const { return _view.port; }
    QString protocol() const { return _view.protocol; }
    bool autoNode() const { return _view.isAutoNode; }
    QString autoNodeId() const { return _view.autoNodeId; }
    bool errorTile() const { return _view.error; }
    bool loading() const;
    bool interactive() const;
    QString memberName() const;
    int memberLatency() const;
    // Connected on a live document whose selector is not confirmed yet.
    bool calibrationPending() const;

    Q_INVOKABLE void tap();
    Task<> tapTask();

#ifdef QN_TEST_BUILD
    // Renders: a selection without services; `error` shows the error tile.
    void showPreview(std::optional<NodeService::SelectedNode> selected, QList<UserProductsResponse> products, bool error);
#endif

signals:
    void changed();
    void contextChanged();

private:
    void refreshView();

    QPointer<ViewContext> _context;
    AppStateService* _appState = nullptr;
    ServerListViews* _views = nullptr;
    SelectedTileView _view;
    std::shared_ptr<void> _subscriptions;
    QMetaObject::Connection _pollConnection;
};

} // namespace qn
