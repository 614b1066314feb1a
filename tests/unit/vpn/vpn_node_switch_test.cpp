// Moving a running tunnel to another node: the hot switch on the stand-in core's controller and the
// two-half reconnect, through the real Linux native side.
#include "node_switch_fixture.h"
#include "core/http/clash_api_client.h"
#include "services/vpn/config/document_digest.h"

#include <QTcpServer>

using namespace qn;
using namespace qn::test;

namespace {

TEST_F(VpnNodeSwitchTest, AHotSwitchMovesTheSelectorWithTheSecretAndNeverRestartsTheCore) {
    connectCalibrated();
    const std::size_t before = requests().size();
    const SwitchResult result = runLong(vpn->hotSwitch(*vpn->liveUnifiedContext(), "node_2"));
    ASSERT_TRUE(result.isHot()) << result.reason.value_or("").toStdString();
    EXPECT_EQ(vpn->liveUnifiedContext()->currentSelectedTag, "node_2");

    const auto all = requests();
    QStringList lines;
    for (std::size_t i = before; i < all.size(); ++i) {
        lines << all[i].line;
        EXPECT_EQ(all[i].authorization, "Bearer " + kControllerSecret) << all[i].line.toStdString();
        if (all[i].line == "PUT /proxies/proxy") EXPECT_EQ(Json::parse(all[i].body.toStdString()), Json({{"name", "node_2"}}));
    }
    EXPECT_EQ(lines, QStringList({"PUT /proxies/proxy", "DELETE /connections", "GET /proxies/proxy"}));
    EXPECT_EQ(journal.count("native:" + QString(native::vpn_methods::stopVPN)), 0);
    EXPECT_EQ(journal.count("native:" + QString(native::vpn_methods::loadVPNPreference)), 1);
    const Json metric = vpn->switchMetrics().back().toMap();
    EXPECT_EQ(metric["switch_method"], "http");
    EXPECT_EQ(metric["prev_tag"], "node_1");
    EXPECT_EQ(metric["put_status"], "ok");
    EXPECT_EQ(metric["flush_status"], "ok");

    // A member the selector does not have is refused twice: the caller must reconnect, and the
    // context keeps what the core really runs.
    const SwitchResult refused = runLong(vpn->hotSwitch(*vpn->liveUnifiedContext(), "node_9"));
    EXPECT_EQ(refused.reason, "select_failed");
    EXPECT_EQ(vpn->liveUnifiedContext()->currentSelectedTag, "node_2");
    const Json fallback = vpn->switchMetrics().back().toMap();
    EXPECT_EQ(fallback["switch_method"], "legacyReconnect");
    EXPECT_EQ(fallback["put_status"], "error");
    EXPECT_EQ(fallback["flush_status"], "skipped");

    // Without the document's secret the controller answers nothing but 401.
    ClashApiClient anonymous(*vpn->clashApiPort(), std::nullopt, &Clock::system());
    try {
        runLong(anonymous.readSelectorNow("proxy"));
        ADD_FAILURE() << "the controller answered without the secret";
    } catch (const ClashApiException& e) {
        EXPECT_EQ(e.status, 401);
    }
    runLong(vpn->disconnect());
}

TEST_F(VpnNodeSwitchTest, WithoutAControllerPortTheSwitchFallsBackWithoutARequest) {
    const SwitchResult result = runLong(vpn->hotSwitch(context(), "node_2"));
    EXPECT_EQ(result.reason, "no_clash_api_port");
    EXPECT_TRUE(requests().empty());
    const Json metric = vpn->switchMetrics().back().toMap();
    EXPECT_EQ(metric["put_status"], "skipped");
    EXPECT_EQ(metric["flush_status"], "skipped");
    EXPECT_EQ(metric["switch_method"], "legacyReconnect");
}

TEST_F(VpnNodeSwitchTest, ATwoHalfReconnectStopsOnceAndStartsTheNewDocument) {
    connectCalibrated();
    const QString next = document("node_2");
    const auto opId = runLong(vpn->disconnectForNodeSwitching(next, vpn->captureNodeSwitchPreferences(settings)));
    ASSERT_TRUE(opId.has_value());
    // A second switch while this one holds the tunnel stands down and changes nothing.
    EXPECT_FALSE(runLong(vpn->disconnectForNodeSwitching(next, {})).has_value());
    runLong(vpn->awaitCorroboratedDisconnected(opId, 10000));
    vpn->stageUnifiedContext(std::nullopt);
    runLong(vpn->connectForNodeSwitching(next, opId, {}, RoutingModeCodec::decode(false, 0), 0));
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
    EXPECT_FALSE(vpn->nodeSwitchInFlight());

    // This native side has no node-switch methods: each half falls back to the plain stop and start.
    const QString teardown = "native:" + QString(native::vpn_methods::disconnectForNodeSwitching);
    const QString stop = "native:" + QString(native::vpn_methods::stopVPN);
    const QString start = "native:" + QString(native::vpn_methods::connectForNodeSwitching);
    ASSERT_GE(journal.indexOf(teardown), 0);
    EXPECT_LT(journal.indexOf(teardown), journal.indexOf(stop, journal.indexOf(teardown)));
    EXPECT_EQ(journal.count(stop), 1);
    EXPECT_GE(journal.indexOf(start), 0);
    const auto docs = journal.documents();
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[1]["outbounds"][0]["outbounds"][0], "node_2");
    runLong(vpn->disconnect());
}

// Another program takes the local proxy port between the halves: the new document is started on
// the next free port, as a connect would be, instead of the tunnel going down.
TEST_F(VpnNodeSwitchTest, ASwitchWhileAnotherProgramHoldsTheProxyPortMovesToTheNextPort) {
    connectCalibrated();
    const QString next = document("node_2");
    const auto opId = runLong(vpn->disconnectForNodeSwitching(next, vpn->captureNodeSwitchPreferences(settings)));
    ASSERT_TRUE(opId.has_value());
    runLong(vpn->awaitCorroboratedDisconnected(opId, 10000));
    QTcpServer squatter;
    ASSERT_TRUE(pumpUntil([&] { return squatter.isListening() || squatter.listen(QHostAddress::LocalHost, quint16(settings.networkSharingPort)); }, 10000));
    vpn->stageUnifiedContext(std::nullopt);
    runLong(vpn->connectForNodeSwitching(next, opId, {}, RoutingModeCodec::decode(false, 0), 0));
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
    const auto docs = journal.documents();
    ASSERT_EQ(docs.size(), 2u);
    const int moved = docs[1]["inbounds"][0]["listen_port"].get<int>();
    EXPECT_NE(moved, settings.networkSharingPort);
    EXPECT_EQ(docs[1]["outbounds"][0]["outbounds"][0], "node_2");
    runLong(vpn->disconnect());
}

namespace {
// A native side with the node switch's own start: it takes the document at once and tells nothing
// more (the test reads what it was given); every other call goes to the real host.
class HotPathInvoker final : public native::MethodInvoker {
public:
    HotPathInvoker(const native::MethodInvoker& inner, Journal* journal) : _inner(inner), _journal(journal) {}
    QStringList hotDocuments;
    Task<Json> invokeMethod(QString method, Json arguments) const override {
        _journal->lines << "native:" + method;
        _journal->calls.push_back({method, arguments});
        if (method == native::vpn_methods::connectForNodeSwitching) {
            const_cast<HotPathInvoker*>(this)->hotDocuments << QString::fromStdString(arguments.get<std::string>());
            co_return Json();
        }
        co_return co_await _inner.invokeMethod(method, std::move(arguments));
    }

private:
    const native::MethodInvoker& _inner;
    Journal* _journal;
};
} // namespace

// The local proxy port is taken when a switch starts the next node: the switch's own start (on a
// native side that has one) is handed the document moved to the next free port, and the started
// document keeps the identity of the text as generated, so the reconnect decisions can find the
// settings it was made from. A connect does the same.
TEST_F(VpnNodeSwitchTest, ASwitchsOwnStartGetsTheMovedPortAndTheStartKeepsTheGeneratedDocumentsIdentity) {
    HotPathInvoker hot{vpnChannel, &journal};
    VpnNativeApi hotApi{hot, coreChannel};
    vpn.reset();
    VPNService::Deps d;
    d.clock = &Clock::system();
    bindChannels(d, &messenger);
    d.native = &hotApi;
    d.loadSettings = [this]() { return currentSettings(); };
    d.notices = &notices;
    vpn = std::make_unique<VPNService>(d);
    runLong(vpn->initialize());
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, quint16(settings.networkSharingPort)));
    const QString first = document();
    vpn->stageUnifiedContext(context());
    runLong(vpn->connect(first, RoutingModeCodec::decode(false, 0), 0, testNode(), testPackage()));
    ASSERT_EQ(vpn->currentState(), VpnConnectionState::connected);
    ASSERT_EQ(journal.documents().size(), 1u);
    EXPECT_NE(journal.documents()[0]["inbounds"][0]["listen_port"].get<int>(), settings.networkSharingPort);
    EXPECT_EQ(vpn->startedDocumentDigest().value_or(QByteArray()).toHex(), documentDigest(first).toHex());

    const QString next = document("node_2");
    const auto opId = runLong(vpn->disconnectForNodeSwitching(next, vpn->captureNodeSwitchPreferences(settings)));
    ASSERT_TRUE(opId.has_value());
    runLong(vpn->awaitCorroboratedDisconnected(opId, 10000));
    vpn->stageUnifiedContext(std::nullopt);
    auto switched = share(vpn->connectForNodeSwitching(next, opId, {}, RoutingModeCodec::decode(false, 0), 0));
    ASSERT_TRUE(pumpUntil([&] { return !hot.hotDocuments.isEmpty(); }, 20000));
    const Json handed = Json::parse(hot.hotDocuments[0].toStdString());
    EXPECT_NE(handed["inbounds"][0]["listen_port"].get<int>(), settings.networkSharingPort);
    EXPECT_EQ(handed["outbounds"][0]["outbounds"][0], "node_2");
    EXPECT_EQ(vpn->startedDocumentDigest().value_or(QByteArray()).toHex(), documentDigest(next).toHex());
    pumpUntil([&] { return switched.isDone(); }, 20000);
    EXPECT_EQ(journal.documents().size(), 1u) << "the switch fell back to a plain start";
    runLong(vpn->disconnect());
}

TEST_F(VpnNodeSwitchTest, AManualStopBetweenTheHalvesRevokesTheStart) {
    connectCalibrated();
    const QString next = document("node_2");
    const auto opId = runLong(vpn->disconnectForNodeSwitching(next, {}));
    ASSERT_TRUE(opId.has_value());
    runLong(vpn->awaitCorroboratedDisconnected(opId, 10000));
    runLong(vpn->disconnect());
    try {
        runLong(vpn->connectForNodeSwitching(next, opId, {}, RoutingModeCodec::decode(false, 0), 0));
        ADD_FAILURE() << "a revoked switch started";
    } catch (const VPNConnectionException& e) {
        EXPECT_TRUE(e.hasCode("NODE_SWITCH_REVOKED"));
    }
    EXPECT_EQ(journal.count("native:" + QString(native::vpn_methods::loadVPNPreference)), 1);
    EXPECT_EQ(journal.count("native:" + QString(native::vpn_methods::connectForNodeSwitching)), 0);
    EXPECT_FALSE(vpn->nodeSwitchInFlight());
    EXPECT_NE(vpn->currentState(), VpnConnectionState::connected);
}

} // namespace
