// The home screen's button over the application's own services: the root's connect service and
// document generator, a native side that answers as the test scripts it, and the fake clock.
#include "screens/home/home_controller.h"
#include "core/async/shared_future.h"
#include "native/native_channels.h"
#include "native/vpn_protocol.h"
#include "services/account/app_state_service.h"
#include "services/products/node_service.h"
#include "services/vpn/vpn_connection_service.h"
#include "services/vpn/vpn_debounce_config.h"
#include "services/vpn/vpn_service.h"
#include "support/run_task.h"
#include "support/test_services.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;

namespace {

UserProductsResponse package() {
    UserProductsResponse p;
    p.uuid = "pkg-home-0001";
    p.name = "Gold";
    QList<NewSystemProduct> nodes;
    for (const auto& [name, address] : {std::pair{"Tokyo 1", "198.51.100.7"}, std::pair{"Osaka 2", "198.51.100.8"}}) {
        NewSystemProduct n;
        n.name = name;
        n.address = address;
        n.port = 443;
        n.protocolType = NewProtocolType::trojan;
        n.password = "node-password";
        n.country = "jp";
        nodes << n;
    }
    p.newSystem = nodes;
    return p;
}

class HomeControllerTest : public ::testing::Test {
protected:
    QTemporaryDir data;
    QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    std::unique_ptr<test::TestServices> root;
    native::StateEnvelopeStamper stamper;
    QList<native::MethodCall> calls;
    qint64 startDelayMs = 0;
    std::unique_ptr<HomeController> home;

    void SetUp() override {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());  // the generator's cache and rule-set paths
        VPNDebounceConfig::reset();
        root = std::make_unique<test::TestServices>();
        Clock::setInstance(&root->clock);
        root->services.messenger().setNativeHandler(native::kVpnChannel, [this](native::MethodCall c) { return answer(std::move(c)); });
        test::runLong(root->services.vpn().initialize());
        auto& state = root->services.appState();
        const UserProductsResponse p = package();
        state.productsNotifier().setValue({p});
        state.selectedProductNotifier.setValue(p);
        state.selectedNodeNotifier.setValue(NodeService::SelectedNode(ProductNode(p.newSystem->first())));
        state.userStateNotifier.setValue(UserState::loginNormal);
        home = std::make_unique<HomeController>();
        home->setContext(&root->views);
        home->load();
    }
    void TearDown() override {
        home->unload();
        home.reset();
        root->services.messenger().setNativeHandler(native::kVpnChannel, {});
        test::drainEvents();
        root.reset();
        Clock::setInstance(nullptr);
        if (savedDataHome.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", savedDataHome);
    }

    Task<Json> answer(native::MethodCall c) {
        namespace m = native::vpn_methods;
        calls << c;
        auto& messenger = root->services.messenger();
        if (c.method == m::loadVPNPreference) {
            messenger.emitEvent(native::kVpnEventsChannel, stamper.envelope(native::vpn_status::connecting));
            if (startDelayMs > 0) co_await root->clock.delay(startDelayMs);
            messenger.emitEvent(native::kVpnEventsChannel, stamper.envelope(native::vpn_status::connected));
            co_return true;
        }
        if (c.method == m::stopVPN) {
            messenger.emitEvent(native::kVpnEventsChannel, stamper.envelope(native::vpn_status::disconnected));
            Json reply = Json::object();
            reply["opId"] = c.arguments["opId"];
            reply["stopped"] = true;
            reply["code"] = "SUCCESS";
            co_return reply;
        }
        co_return Json();
    }
    int count(const QString& method) const {
        return int(std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.method == method; }));
    }
    void tapAndWait(qint64 maxMs = 60000) {
        auto tapped = share(home->onTap());
        ASSERT_TRUE(test::advanceUntilDone(root->clock, tapped, maxMs));
    }
};

TEST_F(HomeControllerTest, ATapStartsTheGeneratedDocumentAndTheButtonThenReadsDisconnect) {
    EXPECT_EQ(home->buttonText(), "Connect");
    EXPECT_TRUE(home->hasNode());
    tapAndWait();
    ASSERT_EQ(count(native::vpn_methods::loadVPNPreference), 1);
    const auto start = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.method == "loadVPNPreference"; });
    const Json doc = Json::parse(start->arguments["config"].get<std::string>());
    // The generator's unified document: both nodes behind the selector the VPN service switches.
    QStringList tags;
    for (const auto& o : doc["outbounds"]) tags << QString::fromStdString(o["tag"].get<std::string>());
    EXPECT_TRUE(tags.contains("proxy")) << tags.join(",").toStdString();
    EXPECT_GE(tags.filter("node_").size(), 2) << tags.join(",").toStdString();
    EXPECT_EQ(home->vpnStateName(), "connected");
    EXPECT_EQ(home->state(), ConnectionModel::State::Connected);
    EXPECT_EQ(home->buttonText(), "Disconnect");
    EXPECT_FALSE(home->connecting());
    EXPECT_TRUE(home->errorMessage().isEmpty()) << home->errorMessage().toStdString();
    // The context staged with that document is the live one now.
    const auto& live = root->services.vpn().liveUnifiedContext();
    ASSERT_TRUE(live.has_value());
    EXPECT_EQ(live->productUuid, "pkg-home-0001");
    EXPECT_EQ(live->tagToNode.size(), 2u);

    // Within 2 s a second tap reaches nothing; after that it disconnects with one stop.
    tapAndWait();
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 0);
    root->clock.advance(2100);
    tapAndWait();
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 1);
    EXPECT_EQ(home->buttonText(), "Connect");
}

TEST_F(HomeControllerTest, TheConnectingFlagOutlastsTheLongestConnect) {
    // A start slower than a 30 s display reset still runs to connected; the flag stays up.
    startDelayMs = 40000;
    auto tapped = share(home->onTap());
    ASSERT_FALSE(test::advanceUntilDone(root->clock, tapped, 29000));
    EXPECT_TRUE(home->connecting());
    EXPECT_EQ(home->buttonText(), "Connecting");
    ASSERT_TRUE(test::advanceUntilDone(root->clock, tapped, 60000));
    EXPECT_FALSE(home->connecting());
    EXPECT_GT(HomeController::safetyResetMs(), VPNConnectionService::kWorstCaseConnectMs);

    // The reset itself clears a flag left up.
    home->setConnectingState(true);
    root->clock.advance(HomeController::safetyResetMs() - 1);
    EXPECT_TRUE(home->connecting());
    root->clock.advance(1);
    EXPECT_FALSE(home->connecting());
}

} // namespace
