#pragma once
// The server list page's side in C++: the shown package and the valid packages the selector
// offers, the flat and grouped rows, the view switch (300 ms, remembered), the manual refresh, the
// latency test, node taps (handed to the selection writer, then the page closes) and package
// choices. The selection itself lives in the application state.
#include "app/view_context.h"
#include "core/async/liveness.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "screens/servers/server_decoration_cache.h"
#include "screens/servers/server_grouping.h"
#include "screens/servers/server_list_models.h"
#include "services/products/node_service.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {

class NodeTapView;

class AppStateService;
class ServerListViews;

class ServerListController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(PageState state READ state NOTIFY changed)
    Q_PROPERTY(bool grouped READ grouped NOTIFY changed)
    Q_PROPERTY(bool switchingView READ switchingView NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(bool testingLatency READ testingLatency NOTIFY changed)
    // The latency test's line: its progress while it runs, how many nodes answered once done, or
    // why nothing is probed while connected; empty before a test of the shown package.
    Q_PROPERTY(QString latencyStatus READ latencyStatus NOTIFY latencyChanged)
    // Share of the nodes measured while the test runs (0 to 1), -1 otherwise.
    Q_PROPERTY(double latencyProgress READ latencyProgress NOTIFY latencyChanged)
    // The list scrolls (until 120 ms after the last scroll end): tiles hold their latency tests back.
    Q_PROPERTY(bool scrolling READ scrolling NOTIFY scrollingChanged)
    // The theme the group cards are drawn for (the page binds it to the app's theme).
    Q_PROPERTY(bool darkTheme READ darkTheme WRITE setDarkTheme NOTIFY changed)
    Q_PROPERTY(QString packageName READ packageName NOTIFY changed)
    Q_PROPERTY(bool hasValidPackages READ hasValidPackages NOTIFY changed)
    Q_PROPERTY(qn::ServerRowModel* rows READ rows CONSTANT)
    Q_PROPERTY(qn::ServerPackageModel* packages READ packages CONSTANT)

public:
    // NoPackages: opened with no package at all, or none of them can be offered; Loading: the
    // start-up load or no shown package; NoServers: the shown package has no node; Ready: rows.
    enum class PageState { NoPackages, Loading, NoServers, Ready };
    Q_ENUM(PageState)

    static constexpr qint64 kViewSwitchMs = 300;
    static constexpr qint64 kScrollIdleMs = 120;
    static constexpr const char* kGroupedViewKey = "useGroupedServerView";

    explicit ServerListController(QObject* parent = nullptr);
    ~ServerListController() override;

    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);

    PageState state() const;
    bool grouped() const { return _grouped; }
    bool switchingView() const { return _switchingView; }
    bool refreshing() const { return _refreshing; }
    bool testingLatency() const { return _testingLatency; }
    QString latencyStatus() const;
    double latencyProgress() const;
    bool scrolling() const { return _scrolling; }
    bool darkTheme() const { return _darkTheme; }
    void setDarkTheme(bool dark);
    const ServerDecorationCache& decorations() const { return _decorations; }
    QString packageName() const;
    bool hasValidPackages() const { return !_valid.isEmpty(); }
    ServerRowModel* rows() { return &_rows; }
    ServerPackageModel* packages() { return &_packageModel; }
    std::optional<UserProductsResponse> shownPackage() const { return _shown; }

    Q_INVOKABLE void load();
    Q_INVOKABLE void unload();
    Q_INVOKABLE void toggleView();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void testLatency();
    Q_INVOKABLE void selectPackage(int index);
    Q_INVOKABLE void activate(int row);
    Q_INVOKABLE void toggleGroup(int row);
    Q_INVOKABLE void scrollStarted();
    Q_INVOKABLE void scrollEnded();

    // The work behind the invokables, awaitable (tests).
    Task<> initialize();
    Task<> refreshTask();
    Task<> activateTask(int row);
    Task<> selectPackageTask(int index);
    Task<> testLatencyTask();
    Task<> restoreConnectedNodeIfNeeded();

#ifdef QN_TEST_BUILD
    // Renders: packages, the selected package and node, and a node being switched to, without services.
    void showPreview(QList<UserProductsResponse> products, std::optional<UserProductsResponse> selected,
                     std::optional<NodeService::SelectedNode> selectedNode, QString switchingKey, bool grouped);
    // Renders: the latency test's line as a batch of `total` nodes shows it (running or done).
    void showLatencyPreview(bool running, int measured, int answered, int total);
#endif

signals:
    void changed();
    void contextChanged();
    void scrollingChanged();
    void latencyChanged();
    // A tile of an undialable node was tapped: the page shows the update notice.
    void unsupportedNodeTapped();

private:
    void rebuild();
    // The selection changed after the page opened: the shown package follows it.
    void onInputsChanged();
    Task<> showPackageOfNode(NodeService::SelectedNode node);
    void recomputeValid();
    bool hydrate(const QList<UserProductsResponse>& products, const std::optional<UserProductsResponse>& preferred);
    bool isNodeSelected(const NodeService::SelectedNode& node) const;
    std::optional<bool> storedExpanded(ServerGroupType type) const;
    const QList<UserProductsResponse>& published() const;
    std::optional<UserProductsResponse> selectedPackage() const;
    std::optional<NodeService::SelectedNode> selectedNode() const;
    QList<AutoNode> countryAutoNodes() const;
    Task<> commitNode(NodeService::SelectedNode node);
    // The page as node taps and package switches see it (closing, rebuilding).
    std::weak_ptr<NodeTapView> tapView();
    void onProductsCallback(std::optional<UserProductsResponse> product, std::optional<NodeService::SelectedNode> node,
                            QList<UserProductsResponse> list);

    QPointer<ViewContext> _context;
    AppStateService* _appState = nullptr;
    Clock* _clock = nullptr;
    ServerListViews* _views = nullptr;
    std::shared_ptr<NodeTapView> _tapView;  // handed to node taps by weak pointer
    ServerRowModel _rows;
    ServerPackageModel _packageModel;
    QList<UserProductsResponse> _valid;
    QString _validSignature;
    QList<UserProductsResponse> _validFrom;  // the published list `_valid` was made from
    // The shown package's nodes, shared with the rows: made again only when its node lists change.
    std::shared_ptr<const ServerGrouping::PackageNodes> _nodes;
    std::optional<UserProductsResponse> _shown;
    std::optional<QString> _lastFallbackUuid;  // the package the selector last fell back to
    bool _initialized = false;
    bool _openedEmpty = false;
    bool _grouped = true;
    bool _switchingView = false;
    std::optional<Clock::TimerId> _viewTimer;
    bool _refreshing = false;
    bool _testingLatency = false;
    enum class LatencyRun { none, running, done, connected };
    LatencyRun _latencyRun = LatencyRun::none;
    int _latencyMeasured = 0, _latencyAnswered = 0, _latencyTotal = 0;
    QString _latencyPackage;  // the package the line tells of
    quint64 _latencyRunSerial = 0;  // each test counts
    bool _scrolling = false;
    std::optional<Clock::TimerId> _scrollIdleTimer;
    bool _switchingNode = false;
    bool _loaded = false;
    QHash<int, bool> _expandedOverride;
    bool _darkTheme = false;
    // The selected package as last seen, to tell whether a change of the application state changed it.
    QString _seenProductUuid;
    bool _restoring = false;
    // Shared by the grouped view's headers; emptied when the grouped view goes away.
    ServerDecorationCache _decorations;  // group type → open, this page's taps
    std::shared_ptr<void> _subscriptions;
    // Previews without services.
    QList<UserProductsResponse> _previewProducts;
    std::optional<UserProductsResponse> _previewSelected;
    std::optional<NodeService::SelectedNode> _previewNode;
    LivenessGuard _alive;
};

} // namespace qn
