// A node tile's latency line over the application's latency registry and its real TCP probe
// against a loopback listener, driven by the fake clock: the first measurement 40 ms after the tile
// is shown, measurements held back while the list scrolls, and a redraw at most every 120 ms.
#include "app/connection_model.h"
#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "models/products/auto_node.h"
#include "screens/servers/node_tile_controller.h"
#include "services/account/app_state_service.h"
#include "services/latency/latency_probe.h"
#include "services/latency/ping_manager.h"
#include "screens/servers/server_list_entry.h"
#include "screens/servers/server_list_views.h"
#include "support/run_task.h"
#include "support/test_services.h"
#include "utils/server_html.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qn;
using namespace qn::test;

namespace {

UserProductsResponse tileProduct() {
    UserProductsResponse p;
    p.uuid = "pkg-tile-0001";
    p.name = "Gold";
    NewSystemProduct n;
    n.name = "Tokyo 1";
    n.address = "127.0.0.1";
    n.port = 443;
    n.protocolType = NewProtocolType::trojan;
    n.password = "node-password";
    n.country = "jp";
    p.newSystem = QList<NewSystemProduct>{n};
    return p;
}

class NodeTileTest : public ::testing::Test {
protected:
    TestServices ts;
    QTcpServer listener;
    int connects = 0;

    void SetUp() override {
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&listener, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = listener.nextPendingConnection()) {
                ++connects;
                s->deleteLater();
            }
        });
    }
    std::unique_ptr<NodeTileController> tile(bool deferPing = false) {
        auto t = std::make_unique<NodeTileController>();
        t->classBegin();
        t->setContext(&ts.views);
        t->setProperty("name", QStringLiteral("Tokyo 1"));
        t->setAddress(QStringLiteral("127.0.0.1"));
        t->setPort(int(listener.serverPort()));
        t->setDeferPing(deferPing);
        t->componentComplete();
        return t;
    }
    // Lets the loopback connect and its answer pass through the event loop (a generous bound: a loaded
    // machine may take seconds; the wait ends as soon as the connect arrives).
    bool connectsReach(int n) { return pumpUntil([&] { return connects >= n; }, 30000); }
};

TEST_F(NodeTileTest, TheFirstMeasurementStartsFortyMillisecondsAfterTheTileIsShown) {
    auto t = tile();
    EXPECT_EQ(t->latencyText(), QStringLiteral("Ping: N/A"));  // not measured yet
    ts.clock.advance(NodeTileController::kFirstPingMs - 1);
    drainEvents();
    EXPECT_EQ(connects, 0);
    ts.clock.advance(1);
    ASSERT_TRUE(connectsReach(1));
    // A loopback answer under a millisecond reads as 1 ms, never as a failure.
    ASSERT_TRUE(pumpUntil([&] {
        ts.clock.advance(NodeTileController::kThrottleMs);
        return t->latencyText() == QStringLiteral("TCP ping: 1 ms");
    }));
    EXPECT_EQ(connects, 1);
}

// The line is worded in the user's language and follows a change of it.
TEST_F(NodeTileTest, TheLineSpeaksTheUsersLanguage) {
    AppLocalizationsQml* l10n = appLocalizationsQml();
    const QString before = l10n->localeName();
    l10n->setLocale(QStringLiteral("ja"));
    auto t = tile(true);
    EXPECT_EQ(t->latencyText(), QStringLiteral("遅延: 不明"));
    l10n->setLocale(QStringLiteral("ar"));
    EXPECT_EQ(t->latencyText(), QStringLiteral("بينغ: غير متاح"));
    t->setAddress(QString());  // no address: no service
    EXPECT_EQ(t->latencyText(), QStringLiteral("بينغ: --"));
    l10n->setLocale(before);
    EXPECT_EQ(t->latencyText(), QStringLiteral("Ping: --"));
}

// The home tile shows the package's automatic node until the user picks a server while
// disconnected: the same tile then names the server's latency and measures it.
TEST_F(NodeTileTest, ATileThatTurnsFromTheAutomaticNodeIntoAServerIsWordedAndMeasuredAsTheServer) {
    auto t = std::make_unique<NodeTileController>();
    t->classBegin();
    t->setContext(&ts.views);
    t->setProperty("autoNode", true);
    t->setProperty("name", QStringLiteral("Fastest \u2460"));
    t->componentComplete();
    ts.clock.advance(NodeTileController::kFirstPingMs);
    drainEvents();
    EXPECT_EQ(t->latencyText(), QStringLiteral("Auto Select"));
    EXPECT_EQ(connects, 0);

    // The pick: the tile's inputs change in the order the bindings give them.
    t->setProperty("name", QStringLiteral("Tokyo 1"));
    t->setAddress(QStringLiteral("127.0.0.1"));
    t->setPort(int(listener.serverPort()));
    t->setProperty("autoNode", false);
    EXPECT_EQ(t->latencyText(), QStringLiteral("Ping: N/A"));
    ASSERT_TRUE(connectsReach(1));
    ASSERT_TRUE(pumpUntil([&] {
        ts.clock.advance(NodeTileController::kThrottleMs);
        return t->latencyText() == QStringLiteral("TCP ping: 1 ms");
    })) << t->latencyText().toStdString();
}

TEST_F(NodeTileTest, AScrollingListHoldsTheMeasurementBackUntilItStops) {
    auto t = tile(true);
    ts.clock.advance(1000);
    drainEvents();
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(t->latencyText(), QStringLiteral("Ping: N/A"));  // not measured yet

    t->setDeferPing(false);  // scrolling stopped: the held-back measurement runs once
    ASSERT_TRUE(connectsReach(1));
    ts.clock.advance(1000);
    drainEvents();
    EXPECT_EQ(connects, 1);
}

TEST_F(NodeTileTest, ASelectedTileIsMeasuredEvenWhileTheListScrolls) {
    auto t = std::make_unique<NodeTileController>();
    t->setContext(&ts.views);
    t->setAddress(QStringLiteral("127.0.0.1"));
    t->setPort(int(listener.serverPort()));
    t->setDeferPing(true);
    t->setSelected(true);
    t->componentComplete();
    ts.clock.advance(NodeTileController::kFirstPingMs);
    ASSERT_TRUE(connectsReach(1));
}

// The connected automatic node's line follows its URL-test latency; a burst of changes shows the
// first at once and then only the last, 120 ms later.
TEST_F(NodeTileTest, ABurstOfChangesRedrawsAtMostEveryHundredTwentyMilliseconds) {
    AppStateService& state = ts.services.appState();
    const UserProductsResponse p = tileProduct();
    const AutoNode automatic(QList<ProductNode>{ProductNode(p.newSystem->first())}, p);
    state.selectedProductNotifier.setValue(p);
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(automatic));
    ts.views.connection()->setVpnState(VpnConnectionState::connected);

    NodeTileController t;
    t.classBegin();
    t.setContext(&ts.views);
    t.setProperty("autoNode", true);
    t.setProperty("autoNodeId", automatic.id);
    t.setSelected(true);
    t.componentComplete();
    EXPECT_EQ(t.latencyText(), QStringLiteral("Status: Connected"));

    QSignalSpy redraws(&t, &NodeTileController::latencyTextChanged);
    ts.clock.advance(NodeTileController::kThrottleMs);
    t.setUrlTestLatency(100);
    EXPECT_EQ(t.latencyText(), QStringLiteral("URL test: 100 ms"));  // the last redraw is old enough
    t.setUrlTestLatency(150);
    t.setUrlTestLatency(180);
    EXPECT_EQ(t.latencyText(), QStringLiteral("URL test: 100 ms"));
    ts.clock.advance(NodeTileController::kThrottleMs - 1);
    EXPECT_EQ(t.latencyText(), QStringLiteral("URL test: 100 ms"));
    ts.clock.advance(1);
    EXPECT_EQ(t.latencyText(), QStringLiteral("URL test: 180 ms"));
    EXPECT_EQ(redraws.count(), 2);
}

// A long list: more tiles than the registry keeps drop the first tile's service while the tile
// is still shown. The list's latency test then still puts its result on that row.
TEST_F(NodeTileTest, ARowWhoseServiceTheRegistryDroppedStillShowsTheListsTestResult) {
    auto t = tile();
    PingManager& manager = ts.views.serverList()->pingManager();
    auto other = std::make_shared<std::function<void()>>([] {});
    for (int i = 0; i < PingManager::kMaxServices; ++i)
        manager.getPingService(QStringLiteral("198.51.100.%1").arg(i), false, other, VpnConnectionState::disconnected);
    ASSERT_EQ(manager.service(QStringLiteral("127.0.0.1"), false), nullptr);  // dropped

    const QList<PingNodeInfo> nodes{{QStringLiteral("127.0.0.1"), listener.serverPort(), QStringLiteral("trojan")}};
    auto batch = share(manager.batchTestNodes(nodes, VpnConnectionState::disconnected));
    ASSERT_TRUE(connectsReach(1));
    waitLong(batch);
    emit ts.views.serverList()->entry().pingTilesRequested(false);
    ASSERT_TRUE(pumpUntil([&] {
        ts.clock.advance(NodeTileController::kThrottleMs);
        return QRegularExpression(QStringLiteral("^TCP ping©?: 1 ms$")).match(t->latencyText()).hasMatch();
    }, 10000)) << t->latencyText().toStdString();
    EXPECT_EQ(connects, 1);  // the row took the batch's result
}

// The core's URL test through the running tunnel, answered here with a fixed delay.
class ScriptedCore final : public ConnectedLatencyPort {
public:
    explicit ScriptedCore(Clock& clock) : _clock(clock) {}
    QList<qint64> requestTimes;
    QList<UrlTestRequest> requests;
    bool available = true;
    bool controllerAvailable() const override { return available; }
    QString selectorTag() const override { return QStringLiteral("proxy"); }
    Task<qint64> performUrlTest(UrlTestRequest request) override {
        requests << request;
        requestTimes << _clock.monotonicMs();
        co_return 95;
    }

private:
    Clock& _clock;
};

// Connected on Osaka, the user switches to Tokyo 1. The core's controller is still coming back when
// the selection changes, so nothing measures the new node then; half a second after its tile became
// the selected one, the tile measures it through the core's URL test and reads the core's answer.
TEST_F(NodeTileTest, ANewlySelectedTileWhileConnectedIsMeasuredThroughTheCoreHalfASecondLater) {
    AppStateService& state = ts.services.appState();
    const UserProductsResponse p = tileProduct();
    ScriptedCore core(ts.clock);
    ts.views.serverList()->pingManager().setConnectedPortForTests(&core);
    NewSystemProduct osaka = p.newSystem->first();
    osaka.name = "Osaka";
    osaka.address = "127.0.0.2";
    state.selectedProductNotifier.setValue(p);
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(ProductNode(osaka)));
    state.vpnStateNotifier.setValue(VpnConnectionState::connected);
    ts.views.connection()->setVpnState(VpnConnectionState::connected);
    ts.clock.advance(PingManager::kStabilizeMs);

    NodeTileController t;
    t.classBegin();
    t.setContext(&ts.views);
    t.setProperty("name", QStringLiteral("Tokyo 1"));
    t.setAddress(QStringLiteral("127.0.0.1"));
    t.setPort(443);
    t.componentComplete();
    ts.clock.advance(NodeTileController::kFirstPingMs);
    drainEvents();
    EXPECT_EQ(t.latencyText(), QStringLiteral("Ping: --"));  // not the running node: nothing to show

    core.available = false;
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(ProductNode(p.newSystem->first())));
    const qint64 selectedAt = ts.clock.monotonicMs();
    t.setSelected(true);
    drainEvents();
    core.available = true;
    ts.clock.advance(NodeTileController::kSelectedPingMs - 1);
    drainEvents();
    EXPECT_TRUE(core.requests.isEmpty());
    ts.clock.advance(1);
    ASSERT_TRUE(pumpUntil([&] {
        ts.clock.advance(NodeTileController::kThrottleMs);
        return t.latencyText() == QStringLiteral("URL test: 95 ms");
    }));
    ASSERT_FALSE(core.requestTimes.isEmpty());
    EXPECT_EQ(core.requestTimes.first(), selectedAt + NodeTileController::kSelectedPingMs);
    // The label is in the user's language, like the rest of the line.
    appLocalizationsQml()->setLocale(QStringLiteral("ja"));
    drainEvents();
    EXPECT_EQ(t.latencyText(), QStringLiteral("URLテスト: 95 ms"));
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
}

// The application's own latency registry probes through the one bound: with every connect left
// hanging (the listener's accept queue is full), only the bound's number of them are open at once;
// the one over the bound starts when a place comes free.
TEST_F(NodeTileTest, TheApplicationsLatencyProbesPassThroughTheBound) {
    PingManager& manager = ts.views.serverList()->pingManager();
    auto* bounded = dynamic_cast<BoundedLatencyProbe*>(&manager.probe());
    ASSERT_NE(bounded, nullptr) << "the registry probes without the bound";
    // A loopback listener with a backlog of 0 whose one place is taken: further connects hang.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, ntohs(a.sin_port));
    ASSERT_TRUE(filler.waitForConnected(5000));
    const int limit = BoundedLatencyProbe::kDefaultLimit;
    std::vector<SharedFuture<std::optional<qint64>>> probes;
    for (int i = 0; i <= limit; ++i) probes.push_back(share(manager.probe().tcpConnect(QStringLiteral("127.0.0.1"), ntohs(a.sin_port), 5000)));
    for (int i = 0; i < 20; ++i) drainEvents();
    EXPECT_EQ(bounded->running(), limit);
    ts.clock.advance(5000);
    for (int i = 0; i < 20 && bounded->running() != 1; ++i) drainEvents();
    EXPECT_EQ(bounded->running(), 1);  // the last one now runs
    ts.clock.advance(5000);
    for (int i = 0; i < 20 && bounded->running() != 0; ++i) drainEvents();
    EXPECT_EQ(bounded->running(), 0);
    for (const auto& p : probes) EXPECT_TRUE(p.isDone());
    ::close(fd);
}

// A server name longer than a line reaches the tile cut, as the lists and the home screen show it:
// the tile of the running node still knows it is that node, so a measurement that cannot be made
// through the core reads as the connection's status, not as a node out of reach.
TEST_F(NodeTileTest, TheRunningNodesTileIsKnownByItsShownNameWhenTheServersNameIsCut) {
    AppStateService& state = ts.services.appState();
    UserProductsResponse p = tileProduct();
    NewSystemProduct node = p.newSystem->first();
    node.name = QString(kServerLineMax + 200, QChar('N'));
    p.newSystem = QList<NewSystemProduct>{node};
    ScriptedCore core(ts.clock);
    core.available = false;
    ts.views.serverList()->pingManager().setConnectedPortForTests(&core);
    state.selectedProductNotifier.setValue(p);
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(ProductNode(node)));
    state.vpnStateNotifier.setValue(VpnConnectionState::connected);
    ts.views.connection()->setVpnState(VpnConnectionState::connected);
    ts.clock.advance(PingManager::kStabilizeMs);

    const AppLocalizations& l = appLocalizationsQml()->catalogue();
    NodeTileController t;
    t.classBegin();
    t.setContext(&ts.views);
    t.setProperty("name", boundedServerText(node.name));
    t.setAddress(node.address);
    t.setPort(443);
    t.setSelected(true);
    t.componentComplete();
    EXPECT_TRUE(pumpUntil([&] {
        ts.clock.advance(NodeTileController::kThrottleMs);
        return t.latencyText() == l.status() + QStringLiteral(": ") + l.connected();
    })) << t.latencyText().toStdString();
}

// The home tile of the node the tunnel ran on: what the core measured through the tunnel ("URL test")
// goes with the tunnel, and the tile measures the node straight away instead; a value it measured
// straight itself is kept across a connection that ends without one.
TEST_F(NodeTileTest, TheHomeTileDropsTheTunnelsMeasurementWhenItGoesAndKeepsItsOwn) {
    AppStateService& state = ts.services.appState();
    UserProductsResponse p = tileProduct();
    NewSystemProduct node = p.newSystem->first();
    node.port = listener.serverPort();
    p.newSystem = QList<NewSystemProduct>{node};
    ScriptedCore core(ts.clock);
    ts.views.serverList()->pingManager().setConnectedPortForTests(&core);
    state.selectedProductNotifier.setValue(p);
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(ProductNode(node)));
    const auto tunnel = [&](VpnConnectionState s) {
        state.vpnStateNotifier.setValue(s);
        ts.views.connection()->setVpnState(s);
        drainEvents();
    };
    NodeTileController t;
    t.classBegin();
    t.setContext(&ts.views);
    t.setProperty("name", QStringLiteral("Tokyo 1"));
    t.setAddress(node.address);
    t.setPort(int(node.port));
    t.setSelected(true);
    t.componentComplete();
    const auto line = [&] { return t.latencyText(); };
    const auto tcp = [&] { return line().startsWith(QStringLiteral("TCP ping: ")) && line().endsWith(QStringLiteral(" ms")); };
    const auto settle = [&](const std::function<bool()>& done) {
        return pumpUntil([&] {
            ts.clock.advance(NodeTileController::kThrottleMs);
            return done();
        });
    };

    // Measured straight to the node before any connection.
    ts.clock.advance(NodeTileController::kFirstPingMs);
    ASSERT_TRUE(connectsReach(1));
    ASSERT_TRUE(settle(tcp)) << line().toStdString();

    // A connection that ends before it was up keeps that value: nothing measured it through a tunnel.
    tunnel(VpnConnectionState::connecting);
    tunnel(VpnConnectionState::disconnected);
    ts.clock.advance(NodeTileController::kThrottleMs);
    drainEvents();
    EXPECT_TRUE(tcp()) << line().toStdString();
    EXPECT_EQ(connects, 1);

    // Up: the core measures the node through the tunnel.
    tunnel(VpnConnectionState::connected);
    ts.clock.advance(PingManager::kStabilizeMs);
    ASSERT_TRUE(settle([&] { return line() == QStringLiteral("URL test: 95 ms"); })) << line().toStdString();

    // Down: that figure goes at once, and the tile measures the node straight again.
    tunnel(VpnConnectionState::disconnecting);
    ts.clock.advance(NodeTileController::kThrottleMs);
    drainEvents();
    EXPECT_FALSE(line().contains(QStringLiteral("URL test"))) << line().toStdString();
    tunnel(VpnConnectionState::disconnected);
    ASSERT_TRUE(connectsReach(2));
    EXPECT_TRUE(settle(tcp)) << line().toStdString();
}

} // namespace
