// The home screen's button over the application's own services: the root's connect service and
// document generator, a native side that answers as the test scripts it, and the fake clock.
#include "screens/home/home_controller.h"
#include "app/home_actions.h"
#include "app/wiring/home_wiring.h"
#include "services/ui/snackbar_service.h"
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
    bool failStarts = false;
    QList<qint64> selectorAsks;
    Json selectorAnswer;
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
            if (failStarts) {
                messenger.emitEvent(native::kVpnEventsChannel, stamper.envelope(native::vpn_status::disconnected));
                co_return false;
            }
            messenger.emitEvent(native::kVpnEventsChannel, stamper.envelope(native::vpn_status::connecting));
            if (startDelayMs > 0) co_await root->clock.delay(startDelayMs);
            messenger.emitEvent(native::kVpnEventsChannel, stamper.envelope(native::vpn_status::connected));
            co_return true;
        }
        if (c.method == m::getAutoSelectorInfo) {
            selectorAsks << root->clock.monotonicMs();
            co_return selectorAnswer;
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
    // Every message the message line showed, in order.
    QStringList shownMessages;
    void recordMessages() {
        SnackbarService* line = &root->services.snackbar();
        QObject::connect(line, &SnackbarService::changed, line, [this, line] {
            if (line->visible()) shownMessages << line->text();
        });
    }
    // Signed in with settings published and connected on the node, past the tap's cooldown.
    void connectWithSettings() {
        auto& state = root->services.appState();
        test::runLong(state.initializeSettings());
        // Rule mode in force, so that a Global tap is a change.
        SavedSettings rule = *state.savedSettingsNotifier.value();
        RoutingModeResolver::selectMode(rule, RoutingMode::rule);
        test::runLong(state.updateAndSaveSettings(rule));
        tapAndWait();
        ASSERT_EQ(home->state(), ConnectionModel::State::Connected);
        root->clock.advance(2100);
        recordMessages();
    }
    // Advances the fake clock until no routing work is left.
    void settle(HomeActions& actions) {
        for (int i = 0; i < 600 && (actions.gestureActive() || actions.reconnectInFlight() || actions.pendingRoutingMode()); ++i) {
            root->clock.advance(100);
            test::drainEvents();
        }
        ASSERT_FALSE(actions.gestureActive() || actions.reconnectInFlight() || actions.pendingRoutingMode());
    }
    std::optional<qint64> storedInt(const char* key) const {
        const auto v = root->preferences.value(QString::fromLatin1(key));
        return v && v->is_number_integer() ? std::optional<qint64>(v->get<qint64>()) : std::nullopt;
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

TEST_F(HomeControllerTest, AModeTapWhileConnectedSavesAndReconnectsOnceAndATapMeanwhileWaitsItsTurn) {
    connectWithSettings();
    HomeActions& actions = root->services.home().actions;
    startDelayMs = 3000;  // the reconnect's start takes a while
    auto global = share(actions.handleModeChange(RoutingMode::global));
    for (int i = 0; i < 500 && !actions.reconnectInFlight() && !global.isDone(); ++i) {
        root->clock.advance(10);
        test::drainEvents();
    }
    ASSERT_TRUE(actions.reconnectInFlight());
    EXPECT_EQ(storedInt("proxyTypeIndex"), 1);
    EXPECT_EQ(home->shownMode(), HomeController::RoutingChoice::Global);

    // A Pac tap meanwhile is parked with its notice and shown as the waiting target.
    auto pac = share(actions.handleModeChange(RoutingMode::rule));
    EXPECT_EQ(actions.pendingRoutingMode(), RoutingMode::rule);
    EXPECT_TRUE(home->modePending());
    EXPECT_EQ(home->modeQueuedText(), "Switching to Pac Mode when the current change finishes…");
    EXPECT_TRUE(shownMessages.contains("Switching to Pac Mode when the current change finishes…"));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, global, 60000));
    settle(actions);
    // One stop and one start each: the global change, then the parked Pac change.
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 2);
    EXPECT_EQ(count(native::vpn_methods::loadVPNPreference), 3);
    EXPECT_EQ(storedInt("proxyTypeIndex"), 0);
    EXPECT_EQ(home->shownMode(), HomeController::RoutingChoice::Rule);
    EXPECT_EQ(home->state(), ConnectionModel::State::Connected);
    EXPECT_TRUE(shownMessages.contains("Reconnecting with Global Mode...")) << shownMessages.join(" | ").toStdString();
}

TEST_F(HomeControllerTest, ARefusedModeSaveChangesNeitherTheStoreNorTheSelectorNorTheTunnel) {
    connectWithSettings();
    HomeActions& actions = root->services.home().actions;
    // A sign-out has raised its gate: the save is refused before anything is written.
    test::runLong(root->services.settingsSync().beginLogoutTransition());
    auto global = share(actions.handleModeChange(RoutingMode::global));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, global, 60000));
    root->services.settingsSync().endLogoutTransitionGate();
    EXPECT_NE(storedInt("proxyTypeIndex"), 1);
    EXPECT_EQ(home->shownMode(), HomeController::RoutingChoice::Rule);
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 0);
    EXPECT_FALSE(actions.gestureActive());
}

TEST_F(HomeControllerTest, SavedSettingsReconnectOnlyWhenTheTunnelsShapeChangedAndAFailedStartIsShown) {
    connectWithSettings();
    HomeActions& actions = root->services.home().actions;
    auto published = [&] { return *root->services.appState().savedSettingsNotifier.value(); };

    // The theme alone: saved, no reconnect.
    actions.noteSettingsOpened();
    SavedSettings theme = published();
    theme.themeMode = 1;
    auto themed = share(actions.onSettingsSaved(theme, std::nullopt));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, themed, 60000));
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 0);

    // A DNS server: one reconnect, announced.
    actions.noteSettingsOpened();
    SavedSettings dns = published();
    dns.dns1 = QStringLiteral("9.9.9.9");
    auto saved = share(actions.onSettingsSaved(dns, std::nullopt));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, saved, 60000));
    EXPECT_TRUE(shownMessages.contains("Reconnecting to apply settings...")) << shownMessages.join(" | ").toStdString();
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 1);
    EXPECT_EQ(count(native::vpn_methods::loadVPNPreference), 2);
    // Saved again without opening the settings: no baseline, no reconnect.
    auto again = share(actions.onSettingsSaved(published(), std::nullopt));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, again, 60000));
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 1);

    // The core refuses the new start: the failure shows, and the next mode tap is admitted.
    failStarts = true;
    actions.noteSettingsOpened();
    SavedSettings other = published();
    other.dns1 = QStringLiteral("1.0.0.1");
    auto failing = share(actions.onSettingsSaved(other, std::nullopt));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, failing, 120000));
    settle(actions);
    EXPECT_TRUE(shownMessages.contains("VPN connection failed")) << shownMessages.join(" | ").toStdString();
    EXPECT_FALSE(actions.reconnectInFlight());
    failStarts = false;
    auto global = share(actions.handleModeChange(RoutingMode::global));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, global, 60000));
    EXPECT_EQ(storedInt("proxyTypeIndex"), 1);
}

TEST_F(HomeControllerTest, OnTheAutomaticNodeThePollAsksEveryTwoSecondsUntilAnAnswerNamesTheMember) {
    auto& state = root->services.appState();
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(*NodeService::buildDefaultAutoNode(package())));
    test::runLong(state.initializeSettings());
    tapAndWait();
    ASSERT_EQ(home->state(), ConnectionModel::State::Connected);
    ASSERT_FALSE(selectorAsks.isEmpty());
    for (int i = 0; i < 400; ++i) {
        root->clock.advance(100);
        test::drainEvents();
    }
    // Asked at 0, 2, ... 26 s; the tick at 28 s stops the poll.
    QList<qint64> offsets;
    for (qint64 t : selectorAsks) offsets << t - selectorAsks.first();
    QList<qint64> expected;
    for (qint64 t = 0; t <= 26000; t += 2000) expected << t;
    EXPECT_EQ(offsets, expected);
    EXPECT_TRUE(home->autoMemberText().isEmpty());

    // Started again, the first answer names the member under the tile and the poll slows down.
    selectorAsks.clear();
    selectorAnswer = Json{{"selectedTag", "node_1"}, {"selectedLatency", 84}};
    root->services.home().autoNodePoll.start();
    test::drainEvents();
    EXPECT_EQ(home->autoMemberText(), "Osaka 2 · 84 ms");
    EXPECT_TRUE(root->services.home().autoNodePoll.ongoing());
    for (int i = 0; i < 100; ++i) {
        root->clock.advance(100);
        test::drainEvents();
    }
    EXPECT_EQ(selectorAsks.size(), 1);
}

TEST_F(HomeControllerTest, WithoutANodeTheTapOpensTheServerListAndStartsNothing) {
    root->services.appState().selectedNodeNotifier.setValue(std::nullopt);
    int asked = 0;
    QObject::connect(home.get(), &HomeController::serverListRequested, [&] { ++asked; });
    home->tap();
    test::drainEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(count(native::vpn_methods::loadVPNPreference), 0);
}

} // namespace
