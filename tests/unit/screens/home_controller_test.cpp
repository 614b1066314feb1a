// The home screen's button over the application's own services: the root's connect service and
// document generator, a native side that answers as the test scripts it, and the fake clock.
#include "screens/home/home_controller.h"
#include "app/wiring/servers_wiring.h"
#include "services/latency/ping_manager.h"
#include "fake_account_server.h"
#include "fake_account_transport.h"
#include "fake_billing.h"
#include "services/account/notification_poll_service.h"
#include "services/desktop/window_manager_service.h"
#include "services/settings/user_settings_sync_service.h"
#include "storage/secure_storage_service.h"
#include "remote_config_handler.h"
#include "services/settings/remote_config_service.h"
#include "app/navigator.h"
#include "app/l10n_qml.h"
#include "models/routing_mode.h"
#include "app/home_actions.h"
#include "app/tray_connect.h"
#include "services/products/selected_node_store.h"
#include "storage/account_write_guard.h"
#include "app/wiring/home_wiring.h"
#include "services/ui/snackbar_service.h"
#include "services/ui/dialog_service.h"
#include "storage/auth_session_generation.h"
#include "screens/home/package_picker_model.h"
#include "app/auto_node_poll.h"
#include "screens/servers/server_list_entry.h"
#include "screens/servers/server_list_views.h"
#include "screens/settings/rules_card_controller.h"
#include "screens/settings/settings_controller.h"
#include "screens/settings/settings_opener.h"
#include "app_localizations.h"
#include "core/async/shared_future.h"
#include "native/native_channels.h"
#include "native/vpn_protocol.h"
#include "services/account/app_state_service.h"
#include "services/products/node_service.h"
#include "services/vpn/vpn_connection_service.h"
#include "services/vpn/vpn_debounce_config.h"
#include "services/vpn/vpn_service.h"
#include "services/selection/auto_node_health_store.h"
#include "services/selection/node_tap_service.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/free_port.h"
#include "support/test_services.h"
#include "services/products/product_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/temp_dir.h"

#include <QGuiApplication>
#include <set>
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

// A dialog that stays open until the test answers it.
class HeldDialogs final : public DialogService {
public:
    QList<PremiumDialogRequest> shown;
    std::deque<Completer<std::optional<int>>> open;
    bool hasContext() const override { return true; }
    Task<std::optional<int>> showCustom(PremiumDialogRequest request) override {
        shown << request;
        open.emplace_back();
        const SharedFuture<std::optional<int>> answer = open.back().future();
        const std::optional<int> chosen = co_await answer;
        co_return chosen;
    }
    void answer(std::optional<int> value) {
        ASSERT_FALSE(open.empty());
        Completer<std::optional<int>> front = open.front();
        open.pop_front();
        front.complete(value);
        test::drainEvents();
    }
};

UserProductsResponse sized(const char* uuid, const char* name, qint64 usedMiB, qint64 totalMiB, bool withNodes = true) {
    UserProductsResponse p = package();
    p.uuid = uuid;
    p.name = name;
    p.d = usedMiB * 1024 * 1024;
    p.transferEnable = totalMiB * 1024 * 1024;
    if (!withNodes) p.newSystem.reset();
    return p;
}

class HomeControllerTest : public ::testing::Test {
protected:
    qn::test::TempDir data;
    QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    std::unique_ptr<test::TestServices> root;
    native::StateEnvelopeStamper stamper;
    QList<native::MethodCall> calls;
    qint64 startDelayMs = 0;
    bool failStarts = false;
    // The core cannot fetch a remote rule set: a start of a document that names one fails as the core's does.
    bool failRemoteRuleSets = false;
    static bool hasRemoteRuleSet(const Json& document) {
        if (!document.contains("route") || !document["route"].contains("rule_set")) return false;
        for (const auto& entry : document["route"]["rule_set"])
            if (entry.value("type", "") == "remote") return true;
        return false;
    }
    QList<qint64> selectorAsks;
    Json selectorAnswer;
    // The next hand-off of the auto-reconnect preference answers only when this completes.
    std::optional<SharedFuture<void>> holdNextRestore;
    std::unique_ptr<HomeController> home;

    void SetUp() override {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());  // the generator's cache and rule-set paths
        // A store an earlier test of this process opened holds its session marker: without a
        // reset this start would count that test's run as an unclean exit.
        KeyValueStore::resetSharedForTests();
        VPNDebounceConfig::reset();
        root = std::make_unique<test::TestServices>(transport());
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
    // The account server's transport; none by default.
    virtual std::shared_ptr<HttpTransport> transport() { return {}; }
    HeldDialogs dialogs;
    void TearDown() override {
        DialogService::setCurrent(nullptr);
        home->unload();
        home.reset();
        root->services.messenger().setNativeHandler(native::kVpnChannel, {});
        test::drainEvents();
        // A store a test opened holds that run's crash marker: the next test starts without it.
        KeyValueStore::resetSharedForTests();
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
            if (failRemoteRuleSets && hasRemoteRuleSet(Json::parse(c.arguments["config"].get<std::string>())))
                throw native::PlatformException(QStringLiteral("START_FAILED"),
                                                QStringLiteral("start service: initialize rule-set[0]: initial rule-set: geosite-cn: Get "
                                                               "\"https://rules.example.test/geosite-cn.srs\": dial tcp: i/o timeout"));
            if (failStarts) {
                messenger.emitEvent(native::kVpnEventsChannel, stamper.envelope(native::vpn_status::disconnected));
                co_return false;
            }
            messenger.emitEvent(native::kVpnEventsChannel, stamper.envelope(native::vpn_status::connecting));
            if (startDelayMs > 0) co_await root->clock.delay(startDelayMs);
            messenger.emitEvent(native::kVpnEventsChannel, stamper.envelope(native::vpn_status::connected));
            co_return true;
        }
        if (c.method == m::restoreUserAutoReconnectPreference && holdNextRestore) {
            const SharedFuture<void> held = *std::exchange(holdNextRestore, std::nullopt);
            co_await held;
            co_return Json();
        }
        if (c.method == m::getAutoSelectorInfo) {
            selectorAsks << root->clock.monotonicMs();
            co_return selectorAnswer;
        }
        // As on Linux: the node-switch calls fall back to the plain stop and start.
        if (c.method == m::connectForNodeSwitching || c.method == m::disconnectForNodeSwitching)
            throw native::MissingPluginException(c.method, native::kVpnChannel);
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
    QStringList shownErrors;  // those of them shown as errors
    void recordMessages() {
        SnackbarService* line = &root->services.snackbar();
        QObject::connect(line, &SnackbarService::changed, line, [this, line] {
            if (!line->visible()) return;
            shownMessages << line->text();
            if (line->variant() == SnackbarVariant::error) shownErrors << line->text();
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
    // The native side tells that the core's controller is up (on port) or down.
    void reportController(bool available, int port = 0) {
        Json status = Json::object();
        status["available"] = available;
        status["port"] = port;
        test::runLong(root->services.vpn().handlePlatformMethodCall(native::vpn_methods::onClashApiStatus, status));
    }
    // The core's controller never answers here: the selector calibration gives up after its
    // retries and releases the connection unverified.
    void releaseCalibration() {
        reportController(true, test::freeTcpPort());
        auto released = [&] { return !root->services.vpn().unifiedCalibrationPending(); };
        for (int i = 0; i < 8000 && !released(); ++i) {
            root->clock.advance(10);
            test::drainEvents();
        }
        ASSERT_TRUE(released());
    }
    // The store is open, as the start-up leaves it: queued writes land.
    void openStore(const qn::test::TempDir& dir) {
        KeyValueStore::resetSharedForTests();
        test::runTask(KeyValueStore::createShared(dir.path(), root->clock).initialize());
        // The page's own start-up runs now; the fixture's signed-in state stands after it.
        markStorageReady();
        root->services.appState().userStateNotifier.setValue(UserState::loginNormal);
    }
    // Local storage ready, as the start-up marks it: the state service publishes the settings.
    void markStorageReady() {
        root->services.safeStorage().initialize(root->services.storageInit());
        root->services.storageInit().markInitialized();
        auto& state = root->services.appState();
        for (int i = 0; i < 200 && !state.savedSettingsNotifier.value(); ++i) {
            root->clock.advance(10);
            test::drainEvents();
        }
    }
    void tapAndWait(qint64 maxMs = 60000) {
        auto tapped = share(home->onTap());
        ASSERT_TRUE(test::advanceUntilDone(root->clock, tapped, maxMs));
    }
};

TEST_F(HomeControllerTest, ATapStartsTheGeneratedDocumentAndTheButtonThenReadsDisconnect) {
    DialogService::setCurrent(&dialogs);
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
    for (const PremiumDialogRequest& shown : dialogs.shown) EXPECT_NE(shown.type, PremiumDialogType::error) << shown.message.toStdString();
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

TEST_F(HomeControllerTest, SavedSettingsReconnectOnlyWhenTheTunnelsShapeChangedWithTheNewDocument) {
    // An aborted switch records its marker in the store.
    qn::test::TempDir storeDir;
    openStore(storeDir);
    connectWithSettings();
    HomeActions& actions = root->services.home().actions;
    auto published = [&] { return *root->services.appState().savedSettingsNotifier.value(); };
    const QString teardown = native::vpn_methods::stopVPN;
    auto lastStartedDocument = [&] {
        const auto start = std::find_if(calls.rbegin(), calls.rend(), [](const auto& c) { return c.method == "loadVPNPreference"; });
        return Json::parse(start->arguments["config"].get<std::string>());
    };

    // The theme alone: saved, no reconnect.
    actions.noteSettingsOpened();
    SavedSettings theme = published();
    theme.themeMode = 1;
    auto themed = share(actions.onSettingsSaved(theme, std::nullopt));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, themed, 60000));
    EXPECT_EQ(count(teardown), 0);

    // A DNS server: one reconnect, announced, on a document that holds the new server.
    actions.noteSettingsOpened();
    SavedSettings dns = published();
    dns.dns1 = QStringLiteral("9.9.9.9");
    auto saved = share(actions.onSettingsSaved(dns, std::nullopt));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, saved, 60000));
    EXPECT_TRUE(shownMessages.contains("Reconnecting to apply settings...")) << shownMessages.join(" | ").toStdString();
    EXPECT_EQ(count(teardown), 1);
    EXPECT_EQ(count(native::vpn_methods::loadVPNPreference), 2);
    EXPECT_NE(dumpJson(lastStartedDocument()["dns"]).find("9.9.9.9"), std::string::npos);
    EXPECT_EQ(home->state(), ConnectionModel::State::Connected);
    EXPECT_TRUE(shownErrors.isEmpty()) << shownErrors.join(" | ").toStdString();
    // Saved again without opening the settings: no baseline, no reconnect.
    auto again = share(actions.onSettingsSaved(published(), std::nullopt));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, again, 60000));
    EXPECT_EQ(count(teardown), 1);

    // The core refuses the new start: the rule-set record ends exhausted and the next mode tap is admitted.
    failStarts = true;
    actions.noteSettingsOpened();
    SavedSettings other = published();
    other.dns1 = QStringLiteral("1.0.0.1");
    auto failing = share(actions.onSettingsSaved(other, std::nullopt));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, failing, 120000));
    settle(actions);
    EXPECT_FALSE(actions.reconnectInFlight());
    EXPECT_NE(home->state(), ConnectionModel::State::Connected);
    ASSERT_FALSE(root->services.ruleSets().closedRecords().empty());
    EXPECT_EQ(root->services.ruleSets().closedRecords().back().outcome, TerminalOutcome::exhausted);
    // The tunnel is down after the teardown: the user is told, not left to find out.
    ASSERT_FALSE(shownErrors.isEmpty()) << shownMessages.join(" | ").toStdString();
    EXPECT_EQ(shownErrors.last(), QStringLiteral("VPN connection failed")) << shownMessages.join(" | ").toStdString();
    failStarts = false;
}

// The settings opened as the application opens them, while the tunnel is up: another path stores a
// change of the tunnel's shape meanwhile (the open screen follows the store), then Save. The
// tunnel still runs the document of the opening, so the save reconnects once with the new one,
// though the stored settings already held the change.
TEST_F(HomeControllerTest, ASaveFromTheOpenedSettingsReconnectsWhenTheTunnelDiffersFromTheOpeningThoughTheStoreAgrees) {
    connectWithSettings();
    HomeActions& actions = root->services.home().actions;
    auto& state = root->services.appState();
    Navigator* navigator = root->views.navigator();
    navigator->resetTo(Navigator::Route::Home);
    const struct {
        qreal width;  // narrow: the screen hands its copy to the opener; wide: it saves through the home screen
        const char* dns;
    } cases[] = {{390, "9.9.9.9"}, {1280, "1.0.0.1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const int stops = count(native::vpn_methods::stopVPN);
        const int starts = count(native::vpn_methods::loadVPNPreference);
        auto opened = share(SettingsOpener::openAndSave(&root->views, 0));
        test::drainEvents();
        ASSERT_EQ(navigator->current(), Navigator::Route::Settings);
        SettingsController screen;
        screen.setContext(&root->views);
        screen.load();
        ASSERT_TRUE(test::pumpUntil([&] { return !screen.loading(); }));

        SavedSettings elsewhere = *state.savedSettingsNotifier.value();
        elsewhere.dns1 = QString::fromLatin1(c.dns);
        test::runLong(state.updateAndSaveSettings(elsewhere));
        test::drainEvents();
        ASSERT_EQ(screen.settings().dns1, QString::fromLatin1(c.dns));
        EXPECT_EQ(count(native::vpn_methods::stopVPN), stops);  // nothing reconnected on the store's change

        EXPECT_NE(screen.save(c.width), SettingsController::SaveOutcome::Refused);
        ASSERT_TRUE(test::advanceUntilDone(root->clock, opened, 60000));
        // A wide window's save runs on after the opener has returned.
        for (int i = 0; i < 600 && count(native::vpn_methods::loadVPNPreference) == starts; ++i) {
            root->clock.advance(100);
            test::drainEvents();
        }
        settle(actions);
        EXPECT_EQ(count(native::vpn_methods::stopVPN), stops + 1);
        ASSERT_EQ(count(native::vpn_methods::loadVPNPreference), starts + 1);
        const auto start = std::find_if(calls.rbegin(), calls.rend(), [](const auto& m) { return m.method == "loadVPNPreference"; });
        EXPECT_NE(start->arguments["config"].get<std::string>().find(c.dns), std::string::npos);
        EXPECT_EQ(home->state(), ConnectionModel::State::Connected);
        EXPECT_EQ(navigator->current(), Navigator::Route::Home);
        screen.unload();
        root->clock.advance(2100);
    }
}

// Disconnected, the save of a new DNS server is still finishing (its write has landed, the
// auto-reconnect hand-off has not answered) when the user taps Connect: that connect starts on the
// saved settings, so the save has nothing left to put into force and the user sees one connect.
// The settings opened again meanwhile compare their own save with that visit's opening.
TEST_F(HomeControllerTest, AConnectMadeWhileASaveIsFinishingRunsTheSavedSettingsAndTheSaveDoesNotReconnectIt) {
    auto& state = root->services.appState();
    test::runLong(state.initializeSettings());
    recordMessages();
    HomeActions& actions = root->services.home().actions;
    actions.noteSettingsOpened();
    SavedSettings edited = *state.savedSettingsNotifier.value();
    edited.dns1 = QStringLiteral("9.9.9.9");
    edited.enableAutoReconnect = !edited.enableAutoReconnect;
    Completer<void> handOff;
    holdNextRestore = handOff.future();
    auto saved = share(actions.onSettingsSaved(edited, std::nullopt));
    for (int i = 0; i < 600 && count(native::vpn_methods::restoreUserAutoReconnectPreference) == 0; ++i) {
        root->clock.advance(10);
        test::drainEvents();
    }
    ASSERT_EQ(count(native::vpn_methods::restoreUserAutoReconnectPreference), 1);
    ASSERT_FALSE(saved.isDone());
    ASSERT_EQ(state.savedSettingsNotifier.value()->dns1, QStringLiteral("9.9.9.9"));

    tapAndWait();
    ASSERT_EQ(home->state(), ConnectionModel::State::Connected);
    // The settings are opened again before that save ends: the new visit keeps its own baseline.
    actions.noteSettingsOpened();
    handOff.complete();
    ASSERT_TRUE(test::advanceUntilDone(root->clock, saved, 60000));
    settle(actions);
    EXPECT_EQ(count(native::vpn_methods::loadVPNPreference), 1);
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 0);
    const auto start = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.method == "loadVPNPreference"; });
    EXPECT_NE(start->arguments["config"].get<std::string>().find("9.9.9.9"), std::string::npos);
    EXPECT_FALSE(shownMessages.contains("Reconnecting to apply settings...")) << shownMessages.join(" | ").toStdString();
    EXPECT_EQ(home->state(), ConnectionModel::State::Connected);

    // That visit's change of the tunnel's shape still reaches it, once.
    root->clock.advance(2100);
    SavedSettings next = *state.savedSettingsNotifier.value();
    next.dns1 = QStringLiteral("1.0.0.1");
    auto again = share(actions.onSettingsSaved(next, std::nullopt));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, again, 60000));
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 1);
    ASSERT_EQ(count(native::vpn_methods::loadVPNPreference), 2);
    const auto last = std::find_if(calls.rbegin(), calls.rend(), [](const auto& c) { return c.method == "loadVPNPreference"; });
    EXPECT_NE(last->arguments["config"].get<std::string>().find("1.0.0.1"), std::string::npos);
}

// A new DNS server saved while a mode change's reconnect has the tunnel down for its restart: that
// reconnect comes back on the document planned before the save, so one corrective reconnect
// follows it and the core ends on the saved server.
TEST_F(HomeControllerTest, ASettingsSaveDuringAModeReconnectReachesTheCoreThroughOneCorrectiveReconnect) {
    connectWithSettings();
    HomeActions& actions = root->services.home().actions;
    auto& state = root->services.appState();
    startDelayMs = 3000;
    auto tapped = share(actions.handleModeChange(RoutingMode::global));
    for (int i = 0; i < 600 && count(native::vpn_methods::loadVPNPreference) < 2; ++i) {
        root->clock.advance(10);
        test::drainEvents();
    }
    ASSERT_EQ(count(native::vpn_methods::loadVPNPreference), 2);
    ASSERT_TRUE(actions.reconnectInFlight());
    ASSERT_NE(home->state(), ConnectionModel::State::Connected);

    actions.noteSettingsOpened();
    SavedSettings dns = *state.savedSettingsNotifier.value();
    dns.dns1 = QStringLiteral("9.9.9.9");
    auto saved = share(actions.onSettingsSaved(dns, std::nullopt));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, saved, 60000));
    EXPECT_EQ(count(native::vpn_methods::loadVPNPreference), 2);  // nothing at once
    ASSERT_TRUE(test::advanceUntilDone(root->clock, tapped, 60000));
    for (int i = 0; i < 600 && count(native::vpn_methods::loadVPNPreference) < 3; ++i) {
        root->clock.advance(100);
        test::drainEvents();
    }
    settle(actions);
    root->clock.advance(5000);
    test::drainEvents();
    EXPECT_EQ(count(native::vpn_methods::loadVPNPreference), 3);
    const auto last = std::find_if(calls.rbegin(), calls.rend(), [](const auto& c) { return c.method == "loadVPNPreference"; });
    EXPECT_NE(last->arguments["config"].get<std::string>().find("9.9.9.9"), std::string::npos);
    EXPECT_EQ(RoutingModeResolver::resolve(*state.savedSettingsNotifier.value(), root->services.remoteConfig()).effectiveMode(),
              RoutingMode::global);
    EXPECT_EQ(home->state(), ConnectionModel::State::Connected);
}

// The tunnel came up without a start of this process (the core already ran when the application
// started): nothing says which settings it runs on, so a save that changes the tunnel's shape
// reconnects it onto them.
TEST_F(HomeControllerTest, ATunnelThisProcessDidNotStartIsReconnectedByASaveThatChangesItsShape) {
    auto& state = root->services.appState();
    test::runLong(state.initializeSettings());
    HomeActions& actions = root->services.home().actions;
    root->services.messenger().emitEvent(native::kVpnEventsChannel, stamper.envelope(native::vpn_status::connected));
    for (int i = 0; i < 100 && root->services.vpn().currentState() != VpnConnectionState::connected; ++i) {
        root->clock.advance(10);
        test::drainEvents();
    }
    ASSERT_EQ(root->services.vpn().currentState(), VpnConnectionState::connected);
    ASSERT_FALSE(root->services.vpn().startedDocumentDigest());
    ASSERT_EQ(count(native::vpn_methods::loadVPNPreference), 0);
    root->clock.advance(2100);

    actions.noteSettingsOpened();
    SavedSettings edited = *state.savedSettingsNotifier.value();
    edited.dns1 = QStringLiteral("9.9.9.9");
    auto saved = share(actions.onSettingsSaved(edited, std::nullopt));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, saved, 60000));
    settle(actions);
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 1);
    ASSERT_EQ(count(native::vpn_methods::loadVPNPreference), 1);
    const auto start = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.method == "loadVPNPreference"; });
    EXPECT_NE(start->arguments["config"].get<std::string>().find("9.9.9.9"), std::string::npos);
}

TEST_F(HomeControllerTest, ASettingsDocumentThatDirectPriorityRefusesKeepsTheTunnelUpAndSaysWhy) {
    connectWithSettings();
    HomeActions& actions = root->services.home().actions;
    const int startsBefore = count(native::vpn_methods::loadVPNPreference);
    actions.noteSettingsOpened();
    SavedSettings refused = *root->services.appState().savedSettingsNotifier.value();
    refused.directPriorityModeEnabled = true;
    RoutingModeResolver::selectMode(refused, RoutingMode::directPriority);
    refused.useCustomRules = true;
    refused.customRuleUrls = {QStringLiteral("https://rules.example.test/geosite/cn.srs")};
    auto saved = share(actions.onSettingsSaved(refused, std::nullopt));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, saved, 60000));

    // Stored as saved; nothing was torn down or started; the refusal is on the message line.
    EXPECT_TRUE(root->services.appState().savedSettingsNotifier.value()->useCustomRules);
    EXPECT_EQ(count(native::vpn_methods::disconnectForNodeSwitching), 0);
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 0);
    EXPECT_EQ(count(native::vpn_methods::loadVPNPreference), startsBefore);
    EXPECT_EQ(home->state(), ConnectionModel::State::Connected);
    ASSERT_FALSE(shownMessages.isEmpty());
    EXPECT_TRUE(shownMessages.last().contains("customRulesConflict")) << shownMessages.join(" | ").toStdString();
    ASSERT_FALSE(root->services.ruleSets().closedRecords().empty());
    const OperationRecord& record = root->services.ruleSets().closedRecords().back();
    EXPECT_EQ(record.outcome, TerminalOutcome::exhausted);
    EXPECT_EQ(record.terminalFailureCode, QStringLiteral("directPriorityCustomRulesConflict"));
    EXPECT_FALSE(actions.reconnectInFlight());
}

// A node listed in two packages: the reconnect's document authenticates with the package the stored
// selection names for it, as the connect did, not with the package on show.
TEST_F(HomeControllerTest, ASettingsReconnectKeepsTheCredentialOfThePackageTheNodeWasChosenFrom) {
    qn::test::TempDir storeDir;
    openStore(storeDir);
    auto& state = root->services.appState();
    UserProductsResponse shown = package();
    for (auto& n : *shown.newSystem) n.password.reset();  // the outbound's password is then the package's uuid
    state.productsNotifier().setValue({shown});
    state.selectedProductNotifier.setValue(shown);
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(ProductNode(shown.newSystem->first())));
    connectWithSettings();
    auto trojanPassword = [&] {
        const auto start = std::find_if(calls.rbegin(), calls.rend(), [](const auto& c) { return c.method == "loadVPNPreference"; });
        const Json document = Json::parse(start->arguments["config"].get<std::string>());
        for (const auto& o : document["outbounds"])
            if (o.value("type", "") == "trojan" && o.value("server", "") == "198.51.100.7") return o.value("password", "");
        return std::string("<no trojan outbound>");
    };
    EXPECT_EQ(trojanPassword(), "pkg-home-0001");

    // The stored selection names another package for this address and port.
    UserProductsResponse chosenFrom = shown;
    chosenFrom.uuid = "pkg-chosen-0002";
    const NodeService::SelectedNode node{ProductNode{shown.newSystem->first()}};
    test::runTask(SelectedNodeStore::write(SelectedNodeStore::selectionRecord(node, chosenFrom), AccountWriteGuard::unbound("t"), "t"));

    HomeActions& actions = root->services.home().actions;
    actions.noteSettingsOpened();
    SavedSettings dns = *state.savedSettingsNotifier.value();
    dns.dns1 = QStringLiteral("9.9.9.9");
    auto saved = share(actions.onSettingsSaved(dns, std::nullopt));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, saved, 60000));
    ASSERT_EQ(count(native::vpn_methods::loadVPNPreference), 2);
    EXPECT_EQ(trojanPassword(), "pkg-chosen-0002");
    EXPECT_EQ(home->state(), ConnectionModel::State::Connected);
}

// The tray's Connect takes the rule-set fallbacks every reconnect takes: a remote rule set the
// core cannot fetch is tried through the proxy, then the shipped sets bring the tunnel up.
TEST_F(HomeControllerTest, ATrayConnectWhoseRemoteRuleSetCannotBeFetchedComesUpOnTheShippedSets) {
    auto& state = root->services.appState();
    test::runLong(state.initializeSettings());
    SavedSettings remote = *state.savedSettingsNotifier.value();
    remote.useRemoteRuleSets = true;
    remote.ruleSetDownloadDetour = QStringLiteral("direct");
    RoutingModeResolver::selectMode(remote, RoutingMode::rule);  // rule mode: the document names rule sets
    test::runLong(state.updateAndSaveSettings(remote));
    recordMessages();
    failRemoteRuleSets = true;

    TrayConnectDeps d;
    d.app = &state;
    d.vpn = &root->services.vpn();
    d.vpnConfig = &root->services.vpnConfig();
    d.adapter = &root->services.configAdapter();
    d.ruleSets = &root->services.ruleSets();
    d.remote = &root->services.remoteConfig();
    d.clock = &root->clock;
    SettingsService* settings = &root->services.settings();
    d.loadSettings = [settings] { return settings->loadSettings(); };
    std::optional<NodeService::SelectedNode> connectedOn;
    d.onConnected = [&connectedOn](const NodeService::SelectedNode& node) { connectedOn = node; };
    auto connected = share(trayConnect(d, {}));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, connected, 120000));

    // What the core was handed, in order: remote sets fetched directly, then through the proxy,
    // then only the shipped sets, which it runs.
    QList<Json> documents;
    for (const auto& c : calls)
        if (c.method == native::vpn_methods::loadVPNPreference) documents << Json::parse(c.arguments["config"].get<std::string>());
    ASSERT_EQ(documents.size(), 3);
    auto detours = [](const Json& document) {
        std::set<std::string> seen;
        for (const auto& entry : document["route"]["rule_set"])
            if (entry.value("type", "") == "remote") seen.insert(entry.value("download_detour", ""));
        return seen;
    };
    EXPECT_EQ(detours(documents[0]), std::set<std::string>{"direct"});
    EXPECT_EQ(detours(documents[1]), std::set<std::string>{"proxy"});
    EXPECT_FALSE(hasRemoteRuleSet(documents[2]));
    EXPECT_FALSE(documents[2]["route"]["rule_set"].empty());
    EXPECT_EQ(root->services.vpn().stateOrDisconnected(), VpnConnectionState::connected);
    EXPECT_TRUE(shownMessages.contains("Remote rule sets unavailable. Using bundled local rule sets."))
        << shownMessages.join(" | ").toStdString();
    ASSERT_TRUE(connectedOn.has_value());
    // The stored setting is the user's: the fallback changed only the document.
    EXPECT_TRUE(state.savedSettingsNotifier.value()->useRemoteRuleSets);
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

// The poll asks the live document's selector; back in the foreground an initial phase that still
// has tries goes on counting, one that ran out starts over.
TEST_F(HomeControllerTest, ThePollAsksTheLiveSelectorAndAResumeStartsOverOnlyWhenItsTriesRanOut) {
    auto& state = root->services.appState();
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(*NodeService::buildDefaultAutoNode(package())));
    test::runLong(state.initializeSettings());
    tapAndWait();
    ASSERT_EQ(home->state(), ConnectionModel::State::Connected);
    const auto& live = root->services.vpn().liveUnifiedContext();
    for (const auto& c : calls)
        if (c.method == native::vpn_methods::getAutoSelectorInfo)
            EXPECT_EQ(c.arguments.value("selectorTag", ""), live ? live->selectorTag.toStdString() : std::string("proxy"));
    AutoNodePoll& poll = root->services.home().autoNodePoll;

    // 13 more asks after the first (26 s); the 15th tick has not come yet.
    for (int i = 0; i < 265; ++i) {
        root->clock.advance(100);
        test::drainEvents();
    }
    ASSERT_EQ(selectorAsks.size(), 14);
    poll.stop();  // the window hidden: the timers go, the count stays
    poll.resume();
    test::drainEvents();
    // The resumed tick is the 15th: it ends the phase instead of asking.
    EXPECT_EQ(selectorAsks.size(), 14);
    EXPECT_FALSE(poll.running());

    // Ran out: the next resume starts the count over and asks at once.
    poll.resume();
    test::drainEvents();
    EXPECT_EQ(selectorAsks.size(), 15);
    EXPECT_TRUE(poll.running());
}

// Node taps reach the loaded home screen: its connecting flag and its automatic-node poll.
TEST_F(HomeControllerTest, NodeTapsSeeTheLoadedHomeScreenAndItsPollRestarts) {
    auto& state = root->services.appState();
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(*NodeService::buildDefaultAutoNode(package())));
    test::runLong(state.initializeSettings());
    tapAndWait();
    ASSERT_EQ(home->state(), ConnectionModel::State::Connected);
    std::shared_ptr<NodeTapHome> tapHome = root->views.nodeTapHome().lock();
    ASSERT_TRUE(tapHome);
    tapHome->setConnectingState(true);
    EXPECT_TRUE(home->connecting());
    tapHome->setConnectingState(false);
    EXPECT_FALSE(home->connecting());

    // The first answer moved the poll to its slow phase; a restart asks at once and starts over.
    selectorAnswer = Json{{"selectedTag", "node_1"}, {"selectedLatency", 84}};
    root->clock.advance(2000);
    test::drainEvents();
    AutoNodePoll& poll = root->services.home().autoNodePoll;
    ASSERT_TRUE(poll.ongoing());
    const qsizetype asked = selectorAsks.size();
    selectorAnswer = Json{{"selectedTag", "node_0"}, {"selectedLatency", 40}};
    tapHome->restartAutoSelectorPipeline();
    test::drainEvents();
    EXPECT_EQ(selectorAsks.size(), asked + 1);
    EXPECT_EQ(home->autoMemberText(), "Tokyo 1 · 40 ms");

    tapHome.reset();
    home->unload();
    EXPECT_FALSE(root->views.nodeTapHome().lock());
    home->load();
}

TEST_F(HomeControllerTest, WithNothingToConnectOnTheTapOpensTheServerListAndStartsNothing) {
    auto& state = root->services.appState();
    state.selectedNodeNotifier.setValue(std::nullopt);
    state.selectedProductNotifier.setValue(std::nullopt);
    state.productsNotifier().setValue({});
    EXPECT_FALSE(home->hasNode());
    int asked = 0;
    QObject::connect(home.get(), &HomeController::serverListRequested, [&] { ++asked; });
    home->tap();
    test::drainEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(count(native::vpn_methods::loadVPNPreference), 0);
}

TEST_F(HomeControllerTest, APackageWithNoNodeChosenIsShownOnItsAutomaticNodeWhichOnlyTheConnectStores) {
    auto& state = root->services.appState();
    state.selectedNodeNotifier.setValue(std::nullopt);
    // The package chosen again with no node: nothing becomes the selection by itself.
    state.selectedProductNotifier.setValue(package());
    root->clock.advance(1000);
    test::drainEvents();
    EXPECT_FALSE(state.selectedNodeNotifier.value().has_value());
    EXPECT_TRUE(home->hasNode());
    int asked = 0;
    QObject::connect(home.get(), &HomeController::serverListRequested, [&] { ++asked; });

    // A tap connects on the package's automatic node, with both nodes behind the selector, and
    // that node is the selection from then on.
    home->tap();
    for (int i = 0; i < 600 && home->state() != ConnectionModel::State::Connected; ++i) {
        root->clock.advance(100);
        test::drainEvents();
    }
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(count(native::vpn_methods::loadVPNPreference), 1);
    const auto start = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.method == "loadVPNPreference"; });
    const Json doc = Json::parse(start->arguments["config"].get<std::string>());
    QStringList tags;
    for (const auto& o : doc["outbounds"]) tags << QString::fromStdString(o["tag"].get<std::string>());
    EXPECT_GE(tags.filter("node_").size(), 2) << tags.join(",").toStdString();
    EXPECT_EQ(home->state(), ConnectionModel::State::Connected);
    const auto selected = state.selectedNodeNotifier.value();
    ASSERT_TRUE(selected.has_value());
    ASSERT_TRUE(std::holds_alternative<AutoNode>(*selected));
    EXPECT_EQ(std::get<AutoNode>(*selected).id, "auto_selector_node");
}

// Connected on a node map that carries the service's unreachable-from-China claim.
Json claimedNode(const char* id, qint64 expiresAtSeconds) {
    return Json{{"id", id}, {"name", "Tokyo 1"}, {"address", "198.51.100.7"}, {"port", 443},
                {"tags", QStringLiteral("cn-unreachable, cn-probe-expires=%1").arg(expiresAtSeconds).toStdString()}};
}

TEST_F(HomeControllerTest, AFreshUnreachableClaimShowsTheDirectPriorityCardAndDotUntilItsStamp) {
    connectWithSettings();
    // Nothing is claimed while the selector of the new connection is not calibrated.
    const qint64 early = root->clock.epochMs() / 1000 + 600;
    root->services.appState().selectedNodeNotifier.setValue(NodeService::SelectedNode(claimedNode("n-7", early)));
    test::drainEvents();
    EXPECT_FALSE(home->directPriorityDotShown());
    releaseCalibration();
    auto& state = root->services.appState();
    const qint64 stamp = root->clock.epochMs() / 1000 + 60;
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(claimedNode("n-7", stamp)));
    test::drainEvents();
    EXPECT_TRUE(home->directPriorityCardShown());
    EXPECT_TRUE(home->directPriorityDotShown());
    EXPECT_FALSE(home->directPriorityMuteAllOffered());

    // Nothing else happens: the stamp alone takes both away.
    root->clock.advance(stamp * 1000 - root->clock.epochMs() - 5);
    test::drainEvents();
    EXPECT_TRUE(home->directPriorityCardShown());
    root->clock.advance(10);
    test::drainEvents();
    EXPECT_FALSE(home->directPriorityCardShown());
    EXPECT_FALSE(home->directPriorityDotShown());

    // A stale stamp, or no stamp at all: neither.
    for (const Json& node : {claimedNode("n-7", root->clock.epochMs() / 1000 - 1),
                             Json{{"id", "n-7"}, {"name", "Tokyo 1"}, {"tags", "cn-unreachable"}}}) {
        state.selectedNodeNotifier.setValue(NodeService::SelectedNode(node));
        test::drainEvents();
        EXPECT_FALSE(home->directPriorityCardShown());
        EXPECT_FALSE(home->directPriorityDotShown());
    }
}

TEST_F(HomeControllerTest, DismissingTheCardHidesItForThatServerOnlyAndMuteHidesItEverywhere) {
    connectWithSettings();
    releaseCalibration();
    auto& state = root->services.appState();
    const qint64 stamp = root->clock.epochMs() / 1000 + 600;
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(claimedNode("n-7", stamp)));
    test::drainEvents();
    ASSERT_TRUE(home->directPriorityCardShown());
    home->dismissDirectPriorityCard();
    test::drainEvents();
    EXPECT_FALSE(home->directPriorityCardShown());
    EXPECT_TRUE(home->directPriorityDotShown());
    EXPECT_EQ(root->preferences.value("directPriorityCardDismissedNodes"), Json("[\"map:n-7\"]"));

    // Another server with the same problem shows the card again, now offering to mute it for all.
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(claimedNode("n-8", stamp)));
    test::drainEvents();
    EXPECT_TRUE(home->directPriorityCardShown());
    EXPECT_TRUE(home->directPriorityMuteAllOffered());
    home->muteDirectPriorityCard();
    test::drainEvents();
    EXPECT_FALSE(home->directPriorityCardShown());
    EXPECT_TRUE(home->directPriorityDotShown());
    EXPECT_EQ(root->preferences.value("directPriorityCardMuted"), Json(true));

    // Custom rules on: no suggestion at all.
    SavedSettings custom = *state.savedSettingsNotifier.value();
    custom.useCustomRules = true;
    test::runLong(state.updateAndSaveSettings(custom));
    test::drainEvents();
    EXPECT_FALSE(home->directPriorityDotShown());
}

TEST_F(HomeControllerTest, SwitchingDirectPriorityOnAsksFirstAndAppliesOnlyWhatWasConfirmed) {
    connectWithSettings();
    DialogService::setCurrent(&dialogs);
    auto& state = root->services.appState();
    HomeActions& actions = root->services.home().actions;
    auto directPriority = [&] { return state.savedSettingsNotifier.value()->directPriority; };

    // Cancelled: nothing stored, the tunnel untouched. A second switch meanwhile shows nothing new.
    auto first = share(actions.handleDirectPrioritySubOptionChange(true));
    test::drainEvents();
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].title, "Enable Direct Priority?");
    EXPECT_TRUE(dialogs.shown[0].message.startsWith("Sites not on any rule list will connect directly"));
    EXPECT_TRUE(root->services.home().directPriorityToggle.busy());
    auto second = share(actions.handleDirectPrioritySubOptionChange(true));
    test::drainEvents();
    EXPECT_EQ(dialogs.shown.size(), 1);
    dialogs.answer(0);
    ASSERT_TRUE(test::advanceUntilDone(root->clock, first, 1000));
    EXPECT_FALSE(directPriority());
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 0);

    // Custom rules on: confirmed, then refused with its reason for 8 s; nothing applied.
    SavedSettings custom = *state.savedSettingsNotifier.value();
    custom.useCustomRules = true;
    test::runLong(state.updateAndSaveSettings(custom));
    auto refused = share(actions.handleDirectPrioritySubOptionChange(true));
    test::drainEvents();
    dialogs.answer(1);
    ASSERT_TRUE(test::advanceUntilDone(root->clock, refused, 1000));
    EXPECT_FALSE(directPriority());
    ASSERT_FALSE(shownMessages.isEmpty());
    EXPECT_TRUE(shownMessages.last().startsWith("Direct Priority and custom rules can't run together")) << shownMessages.last().toStdString();

    // From Global mode the two lines about leaving Global come first; confirmed, it is stored and
    // the tunnel reconnects.
    SavedSettings global = *state.savedSettingsNotifier.value();
    global.useCustomRules = false;
    RoutingModeResolver::selectMode(global, RoutingMode::global);
    test::runLong(state.updateAndSaveSettings(global));
    auto on = share(actions.handleDirectPrioritySubOptionChange(true));
    test::drainEvents();
    ASSERT_EQ(dialogs.shown.size(), 3);
    EXPECT_TRUE(dialogs.shown[2].message.startsWith("You are in Global mode; turning this on will also switch you to PAC mode.\n\n"));
    dialogs.answer(1);
    ASSERT_TRUE(test::advanceUntilDone(root->clock, on, 120000));
    settle(actions);
    EXPECT_TRUE(directPriority());
    EXPECT_EQ(root->preferences.value("directPriority"), Json(true));
    EXPECT_GE(count(native::vpn_methods::stopVPN), 1);
}

TEST(PackagePickerRows, MarkTheCurrentPackageAndOnlyActivePackagesWithDataAsSelectable) {
    const auto texts = lookupAppLocalizations(QStringView(u"en"));
    UserProductsResponse current = sized("pkg-a", " Gold ", 100, 1024);
    UserProductsResponse spare = sized("pkg-b", "Silver", 512, 2048);
    spare.package = QList<PackageInfo>{PackageInfo{}};
    spare.package->first().status = " Active ";
    spare.package->first().nextDueDate = "2025-03-21";
    UserProductsResponse empty = sized("pkg-c", "", 1024, 1024);
    UserProductsResponse suspended = sized("pkg-d", "Bronze", 0, 1024);
    suspended.package = QList<PackageInfo>{PackageInfo{}};
    suspended.package->first().status = "Suspended";
    const auto rows = PackagePickerModel::rowsFor({current, spare, empty, suspended}, current, *texts);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].name, "Gold");
    EXPECT_TRUE(rows[0].current);
    EXPECT_FALSE(rows[0].selectable);
    EXPECT_TRUE(rows[1].selectable);
    EXPECT_EQ(rows[1].detail, "1.50GB left");
    EXPECT_EQ(rows[1].expiry, "2025-03-21");
    EXPECT_EQ(rows[2].name, "Unknown Package");
    EXPECT_TRUE(rows[2].noDataLeft);
    EXPECT_EQ(rows[2].detail, "No data left");
    EXPECT_FALSE(rows[2].selectable);
    EXPECT_FALSE(rows[3].selectable);  // its only record is not active

    // One package: current or dimmed, never selectable.
    const auto lone = PackagePickerModel::rowsFor({spare}, std::nullopt, *texts);
    EXPECT_FALSE(lone[0].selectable);
}

TEST_F(HomeControllerTest, SeveralPackagesOpenThePickerAndAChoiceSwitchesThePackage) {
    // A switch is stored before it is shown: the store is open, as the start-up leaves it.
    qn::test::TempDir storeDir;
    openStore(storeDir);
    auto& state = root->services.appState();
    const UserProductsResponse gold = sized("pkg-a", "Gold", 100, 1024);
    const UserProductsResponse silver = sized("pkg-b", "Silver", 100, 1024);
    state.productsNotifier().setValue({gold, silver});
    state.selectedProductNotifier.setValue(gold);
    test::drainEvents();
    EXPECT_TRUE(home->packagePickable());
    home->tapUsageRow(0);
    ASSERT_TRUE(home->pickerOpen());
    ASSERT_EQ(home->picker()->rows().size(), 2);
    EXPECT_TRUE(home->picker()->rows()[0].current);
    home->choosePackage(0);  // the current one: nothing happens
    EXPECT_TRUE(home->pickerOpen());
    home->choosePackage(1);
    EXPECT_FALSE(home->pickerOpen());
    for (int i = 0; i < 50 && state.selectedProductNotifier.value()->uuid != "pkg-b"; ++i) {
        root->clock.advance(100);
        test::drainEvents();
    }
    EXPECT_EQ(state.selectedProductNotifier.value()->uuid, "pkg-b");
}

TEST_F(HomeControllerTest, AUsedUpSelectedPackageWarnsOnceAnHourAndOffersAPackageWithData) {
    // A switch is stored before it is shown: the store is open, as the start-up leaves it.
    qn::test::TempDir storeDir;
    openStore(storeDir);
    DialogService::setCurrent(&dialogs);
    auto& state = root->services.appState();
    const UserProductsResponse gold = sized("pkg-a", "Gold", 1024, 1024);
    const UserProductsResponse bare = sized("pkg-b", "Bare", 0, 1024, false);
    const UserProductsResponse silver = sized("pkg-c", "Silver", 10, 1024);
    state.selectedProductNotifier.setValue(gold);
    state.productsNotifier().setValue({gold, bare, silver});
    test::drainEvents();
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].type, PremiumDialogType::error);
    EXPECT_EQ(dialogs.shown[0].message, "Gold\n1.00GB / 1.00GB (100.0%)\nAnother package still has data available.");
    ASSERT_EQ(dialogs.shown[0].actions.size(), 2);
    EXPECT_EQ(dialogs.shown[0].actions[1].label, "Switch to Silver");  // the sibling with nodes
    dialogs.answer(std::nullopt);

    // Rebuilt within the hour: quiet; after it: once more.
    state.productsNotifier().setValue({gold, silver, bare});
    test::drainEvents();
    EXPECT_EQ(dialogs.shown.size(), 1);
    root->clock.advance(HomeController::kUsageWarningQuietMs + 1);
    state.productsNotifier().setValue({gold, bare, silver});
    test::drainEvents();
    ASSERT_EQ(dialogs.shown.size(), 2);
    dialogs.answer(2);
    for (int i = 0; i < 50 && state.selectedProductNotifier.value()->uuid != "pkg-c"; ++i) {
        root->clock.advance(100);
        test::drainEvents();
    }
    EXPECT_EQ(state.selectedProductNotifier.value()->uuid, "pkg-c");
}

TEST_F(HomeControllerTest, TheChainBannerFollowsTheRunningConfigurationAndTheSkippedChainCanBeSwitchedOff) {
    connectWithSettings();
    auto& state = root->services.appState();
    VPNService& vpn = root->services.vpn();
    SavedSettings chained = *state.savedSettingsNotifier.value();
    chained.enableProxyChain = true;
    test::runLong(state.updateAndSaveSettings(chained));
    auto running = [&](ProxyChainDisposition disposition, std::optional<QString> proto) {
        ProxyChainRuntimeSnapshot snapshot;
        snapshot.disposition = disposition;
        snapshot.proto = proto;
        vpn.stageProxyChainSnapshot(snapshot);
        vpn.promotePendingProxyChainSnapshot();
    };

    // Applied without an exit text: "Exit"; without a protocol the spoken route leaves it out.
    running(ProxyChainDisposition::applied, std::nullopt);
    EXPECT_EQ(home->chainBanner(), HomeController::ChainBanner::Active);
    EXPECT_EQ(home->chainExit(), "Exit");
    EXPECT_TRUE(home->chainSpoken().startsWith("Proxy chain active. Via node ")) << home->chainSpoken().toStdString();
    EXPECT_TRUE(home->chainSpoken().endsWith(", exiting at Exit")) << home->chainSpoken().toStdString();
    running(ProxyChainDisposition::applied, QStringLiteral("socks"));
    EXPECT_EQ(home->chainProtocol(), "SOCKS");

    // Skipped by the running configuration: switched off in the stored settings, no reconnect.
    running(ProxyChainDisposition::ignored, std::nullopt);
    ASSERT_EQ(home->chainBanner(), HomeController::ChainBanner::Skipped);
    const int stops = count(native::vpn_methods::stopVPN);
    auto off = share(home->disableProxyChainNow());
    ASSERT_TRUE(test::advanceUntilDone(root->clock, off, 10000));
    EXPECT_FALSE(state.savedSettingsNotifier.value()->enableProxyChain);
    EXPECT_EQ(root->preferences.value("enableProxyChain"), Json(false));
    EXPECT_EQ(home->chainBanner(), HomeController::ChainBanner::None);
    EXPECT_EQ(count(native::vpn_methods::stopVPN), stops);
    EXPECT_TRUE(shownMessages.contains("Proxy chain disabled"));

    // Disconnected: no banner, whatever the snapshot says.
    running(ProxyChainDisposition::applied, std::nullopt);
    ASSERT_EQ(home->chainBanner(), HomeController::ChainBanner::Active);
    root->clock.advance(2100);  // past the connect cooldown
    tapAndWait();
    EXPECT_EQ(home->chainBanner(), HomeController::ChainBanner::None);
}

TEST(HomeRestoredNode, ARestoredNodeIsTheSameByItsKindsIdentity) {
    const UserProductsResponse p = package();
    NewSystemProduct tokyo = p.newSystem->at(0);
    NewSystemProduct renamed = tokyo;
    renamed.name = "Tokyo (new name)";
    NewSystemProduct otherPort = tokyo;
    otherPort.port = 8443;
    using S = NodeService::SelectedNode;
    const AutoNode automatic = *NodeService::buildDefaultAutoNode(p);
    struct Case {
        const char* name;
        std::optional<S> current, restored;
        bool same;
    } cases[] = {
        {"none restored", S(ProductNode(tokyo)), std::nullopt, false},
        {"same address, port and protocol", S(ProductNode(tokyo)), S(ProductNode(renamed)), true},
        {"another port", S(ProductNode(tokyo)), S(ProductNode(otherPort)), false},
        {"automatic nodes of one package", S(automatic), S(*NodeService::buildDefaultAutoNode(p)), true},
        {"maps by id", S(Json{{"id", 7}, {"address", "a"}}), S(Json{{"id", 7}, {"address", "b"}}), true},
        {"map and product by address, port unknown", S(Json{{"address", "198.51.100.7"}}), S(ProductNode(tokyo)), true},
        {"map port as text", S(Json{{"address", "198.51.100.7"}, {"port", "8443"}}), S(ProductNode(tokyo)), false},
    };
    for (const Case& c : cases) EXPECT_EQ(HomeController::isSameRestoredNode(c.current, c.restored), c.same) << c.name;
}

TEST_F(HomeControllerTest, BackInTheForegroundTheTunnelStateIsAskedAtOnceAndTheRestorationAlwaysEnds) {
    connectWithSettings();
    test::LogCapture log;
    const auto node = root->services.appState().selectedNodeNotifier.value();
    const int asked = count(native::vpn_methods::refreshVPNStatus);
    home->onForeground();
    root->clock.advance(1);
    test::drainEvents();
    EXPECT_EQ(count(native::vpn_methods::refreshVPNStatus), asked + 1);
    // No stored account answers this restore: it still ends, and a later one may start.
    for (int i = 0; i < 50 && home->isRestoringState(); ++i) {
        root->clock.advance(100);
        test::drainEvents();
    }
    EXPECT_FALSE(home->isRestoringState());
    EXPECT_EQ(home->state(), ConnectionModel::State::Connected);
    EXPECT_TRUE(HomeController::isSameRestoredNode(root->services.appState().selectedNodeNotifier.value(), node));
    // After the resume delay the address outside the tunnel is asked for, here only to be skipped: the tunnel is up.
    root->clock.advance(HomeController::kResumeIpDelayMs);
    test::drainEvents();
    EXPECT_EQ(log.count("skipping origin IP capture"), 1);
    // The public-IP lookup started beside it ends (it finds no service here).
    for (int i = 0; i < 120; ++i) {
        root->clock.advance(500);
        test::drainEvents();
    }
    home->onForeground();
    root->clock.advance(1);
    test::drainEvents();
    EXPECT_EQ(count(native::vpn_methods::refreshVPNStatus), asked + 2);
}

// The launch announcement is checked once the page has started and again whenever the account
// becomes normal; each check that ran records itself in the user's settings.
TEST_F(HomeControllerTest, TheLaunchAnnouncementIsCheckedAtStartAndWhenTheAccountBecomesNormalAgain) {
    auto settle = [this] {
        for (int i = 0; i < 400 && home->launchCheckPending(); ++i) {
            root->clock.advance(100);
            test::drainEvents();
        }
        ASSERT_FALSE(home->launchCheckPending());
    };
    EXPECT_FALSE(storedInt("last_notification_time"));
    home->checkLaunchAnnouncement();
    EXPECT_TRUE(home->launchCheckPending());
    settle();
    const auto first = storedInt("last_notification_time");
    ASSERT_TRUE(first);

    root->clock.advance(86400000);
    auto& state = root->services.appState();
    state.userStateNotifier.setValue(UserState::loginExpired);
    EXPECT_FALSE(home->launchCheckPending());
    state.userStateNotifier.setValue(UserState::loginNormal);
    EXPECT_TRUE(home->launchCheckPending());
    settle();
    const auto second = storedInt("last_notification_time");
    ASSERT_TRUE(second);
    EXPECT_GE(*second - *first, 86400000);
}

// The application going to the background saves the package shown, as hiding the window does.
TEST_F(HomeControllerTest, TheApplicationGoingInactiveSavesTheShownPackage) {
    qn::test::TempDir dir;
    openStore(dir);
    // The package as a sign-in publishes it: from then on what is shown is what is saved.
    auto& state = root->services.appState();
    const LoginPublicationOutcome login =
        test::runTask(state.handleLoginSuccess2(state.productsNotifier().value(), AccountWriteGuard::session(QStringLiteral("test sign-in"))));
    ASSERT_EQ(login, LoginPublicationOutcome::applied);
    ASSERT_FALSE(test::runTask(ProductService::loadProductState()).selectedProduct);

    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    for (int i = 0; i < 20; ++i) {
        root->clock.advance(50);
        test::drainEvents();
    }
    const ProductState saved = test::runTask(ProductService::loadProductState());
    ASSERT_EQ(saved.products.size(), 1);
    ASSERT_TRUE(saved.selectedProduct);
    EXPECT_EQ(saved.selectedProduct->uuid, "pkg-home-0001");

    test::drainEvents();
    KeyValueStore::resetSharedForTests();
}

// The help sheet behind the information icon of the Direct Priority row: its domain-rule action
// stakes the action that fixes the chosen variant's typical failure and opens the rules tab, where
// the rules card takes it once; under Direct Priority it also switches Direct Priority off.
TEST_F(HomeControllerTest, TheDirectPriorityHelpSheetLeadsToADomainRuleForTheChosenVariant) {
    auto& state = root->services.appState();
    HomeActions& actions = root->services.home().actions;
    test::runLong(state.initializeSettings());
    SavedSettings rule = *state.savedSettingsNotifier.value();
    RoutingModeResolver::selectMode(rule, RoutingMode::rule);
    test::runLong(state.updateAndSaveSettings(rule));
    test::drainEvents();
    ASSERT_TRUE(home->directPriorityRowShown());
    ASSERT_FALSE(home->directPriorityOn());

    struct Case {
        bool directPriority;
        RulesCardController::Action staked;
    };
    for (const Case c : {Case{false, RulesCardController::Direct}, Case{true, RulesCardController::Proxy}}) {
        SavedSettings s = *state.savedSettingsNotifier.value();
        RoutingModeResolver::selectMode(s, c.directPriority ? RoutingMode::directPriority : RoutingMode::rule);
        test::runLong(state.updateAndSaveSettings(s));
        test::drainEvents();
        root->views.navigator()->resetTo(Navigator::Route::Home);
        home->openDirectPriorityHelp();
        ASSERT_TRUE(home->directPriorityHelpOpen());
        home->addDomainRuleFromHelp();
        test::drainEvents();
        EXPECT_FALSE(home->directPriorityHelpOpen());
        ASSERT_EQ(root->views.navigator()->current(), Navigator::Route::Settings);

        SettingsController screen;
        screen.setContext(&root->views);
        screen.load();
        EXPECT_EQ(screen.currentTab(), int(SettingsController::RulesTab));
        RulesCardController rules;
        rules.setScreen(&screen);
        EXPECT_EQ(rules.takeStakedDomainAction(), int(c.staked)) << c.directPriority;
        EXPECT_EQ(rules.takeStakedDomainAction(), -1);  // taken once
        screen.unload();
    }

    // A stake older than three minutes is dropped.
    home->openDirectPriorityHelp();
    home->addDomainRuleFromHelp();
    root->clock.advance(181000);
    {
        SettingsController screen;
        screen.setContext(&root->views);
        RulesCardController rules;
        rules.setScreen(&screen);
        EXPECT_EQ(rules.takeStakedDomainAction(), -1);
    }

    // Turn off: no question, Direct Priority is off in the stored settings.
    root->views.navigator()->resetTo(Navigator::Route::Home);
    ASSERT_TRUE(home->directPriorityOn());
    home->openDirectPriorityHelp();
    home->turnOffDirectPriorityFromHelp();
    EXPECT_FALSE(home->directPriorityHelpOpen());
    test::drainEvents();
    settle(actions);
    EXPECT_FALSE(state.savedSettingsNotifier.value()->directPriority);
    EXPECT_EQ(root->preferences.value("directPriority"), Json(false));
}

} // namespace


// The generator's seed of the automatic group (switched on by the remote configuration) reads this
// key; its placement is covered with the generator's own tests.
TEST_F(HomeControllerTest, TheMemberThePollSeesAnsweringIsTheLastKnownGoodKeyTheGeneratorReads) {
    auto& state = root->services.appState();
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(*NodeService::buildDefaultAutoNode(package())));
    test::runLong(state.initializeSettings());
    EXPECT_FALSE(test::runLong(root->services.autoNodeHealth().readCanonicalKey()).has_value());
    selectorAnswer = Json{{"selectedTag", "node_1"}, {"selectedLatency", 84}};
    tapAndWait();
    ASSERT_EQ(home->state(), ConnectionModel::State::Connected);
    test::drainEvents();
    // The automatic node runs the per-node document: its member tags name the node outbounds.
    QString memberKey;
    for (const auto& [tag, key] : root->services.configAdapter().pendingAutoNodeKeys())
        if (tag == "node_1") memberKey = key;
    ASSERT_FALSE(memberKey.isEmpty());
    EXPECT_EQ(test::runLong(root->services.autoNodeHealth().readCanonicalKey()), memberKey);
}

// The automatic document's keys name the account's nodes: the sign-out leaves none of them behind.
TEST_F(HomeControllerTest, ASignOutForgetsTheAutomaticDocumentsNodeKeys) {
    auto& state = root->services.appState();
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(*NodeService::buildDefaultAutoNode(package())));
    test::runLong(state.initializeSettings());
    tapAndWait();
    ASSERT_EQ(home->state(), ConnectionModel::State::Connected);
    ASSERT_FALSE(root->services.configAdapter().pendingAutoNodeKeys().empty());
    test::runLong(state.logout());
    test::drainEvents();
    EXPECT_TRUE(root->services.configAdapter().pendingAutoNodeKeys().empty());
}

namespace {
// The account server signs a remote configuration that switches the automatic group's seed on.
class HomeControllerSeedTest : public HomeControllerTest {
protected:
    fake::FakeAccountServer server;
    std::shared_ptr<fake::RemoteConfigHandler> remoteDocs = server.serveRemoteConfig();
    std::shared_ptr<HttpTransport> transport() override {
        const Json seed = {{"value", true}, {"force_override", false}, {"type", "bool"}};
        remoteDocs->setDocument(1, Json{{"features", Json{{"auto_group_seed_default", seed}}}});
        return std::make_shared<fake::FakeAccountTransport>(server);
    }
    // The members of the "auto" group in the document the n-th start handed the core.
    QStringList autoMembers(int start) const {
        int seen = 0;
        for (const auto& c : calls) {
            if (c.method != native::vpn_methods::loadVPNPreference || seen++ != start) continue;
            const Json doc = Json::parse(c.arguments["config"].get<std::string>());
            for (const auto& o : doc["outbounds"])
                if (o.value("tag", "") == "auto") {
                    QStringList members;
                    for (const auto& m : o["outbounds"]) members << QString::fromStdString(m.get<std::string>());
                    return members;
                }
        }
        return {};
    }
};
} // namespace

// Connected on the automatic node, the core reports Osaka carrying the traffic: the next connection's
// automatic group tries Osaka first.
TEST_F(HomeControllerSeedTest, TheMemberLastSeenHealthyLeadsTheNextDocumentsAutomaticGroup) {
    auto& state = root->services.appState();
    test::runLong(root->services.remoteConfig().fetchConfig(true));
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(*NodeService::buildDefaultAutoNode(package())));
    test::runLong(state.initializeSettings());
    selectorAnswer = Json{{"selectedTag", "node_1"}, {"selectedLatency", 84}};
    tapAndWait();
    ASSERT_EQ(home->state(), ConnectionModel::State::Connected);
    test::drainEvents();
    EXPECT_EQ(autoMembers(0), (QStringList{"node_0", "node_1"}));  // nothing remembered yet
    ASSERT_TRUE(test::runLong(root->services.autoNodeHealth().readCanonicalKey()).has_value());

    root->clock.advance(2100);
    tapAndWait();
    ASSERT_EQ(home->state(), ConnectionModel::State::Disconnected);
    root->clock.advance(2100);
    tapAndWait();
    ASSERT_EQ(home->state(), ConnectionModel::State::Connected);
    EXPECT_EQ(autoMembers(1), (QStringList{"node_1", "node_0"}));
}

TEST_F(HomeControllerTest, AModeTapDuringANodeSwitchWaitsForItAndIsDroppedWhenTheSwitchOutlastsAMinute) {
    connectWithSettings();
    HomeActions& actions = root->services.home().actions;
    auto& switching = root->services.nodeTaps().switchingNodeKey;
    switching.setValue(QStringLiteral("server_new_198.51.100.8_443_trojan"));  // a node switch holds the tunnel

    test::runLong(actions.handleModeChange(RoutingMode::global));
    EXPECT_EQ(actions.pendingRoutingMode(), RoutingMode::global);
    EXPECT_TRUE(shownMessages.contains("Switching to Global Mode when the current change finishes…"));
    root->clock.advance(30000);
    test::drainEvents();
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 0);
    EXPECT_NE(storedInt("proxyTypeIndex"), 1);

    switching.setValue(std::nullopt);  // the switch ended: the parked change goes through
    settle(actions);
    EXPECT_EQ(storedInt("proxyTypeIndex"), 1);
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 1);
    EXPECT_EQ(home->state(), ConnectionModel::State::Connected);

    root->clock.advance(2100);
    switching.setValue(QStringLiteral("server_new_198.51.100.7_443_trojan"));
    test::runLong(actions.handleModeChange(RoutingMode::rule));
    EXPECT_EQ(actions.pendingRoutingMode(), RoutingMode::rule);
    for (int i = 0; i < 610; ++i) {
        root->clock.advance(100);
        test::drainEvents();
    }
    EXPECT_FALSE(actions.pendingRoutingMode().has_value());
    EXPECT_TRUE(shownMessages.contains("The server switch is still running, so the queued mode change was not applied. Tap the mode again."))
        << shownMessages.join(" | ").toStdString();
    EXPECT_EQ(storedInt("proxyTypeIndex"), 1);
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 1);
    switching.setValue(std::nullopt);
}

TEST_F(HomeControllerTest, PackagesWithoutFiguresAskForTheListOnceAndFilledOnesDoNot) {
    auto& state = root->services.appState();
    ServerListViews* list = root->views.serverList();
    ASSERT_NE(list, nullptr);
    state.isLoadingNotifier.setValue(false);
    // A list as a fetch publishes it (the outcome is set before the listeners read it).
    const auto publish = [&](const UserProductsResponse& p) {
        state.productsNotifier().setValue({p});
        state.lastProductsPublicationOutcome = ProductsPublicationOutcome::fetched;
        state.selectedProductNotifier.setValue(p);
    };

    // Figures present: nothing is asked for.
    publish(sized("pkg-full", "Full", 10, 100));
    test::drainEvents();
    EXPECT_FALSE(list->entry().isFetchingProducts());

    // No package with figures: the section asks once.
    publish(sized("pkg-empty", "Empty", 0, 0));
    test::drainEvents();
    EXPECT_TRUE(list->entry().isFetchingProducts());
    for (int i = 0; i < 200 && list->entry().isFetchingProducts(); ++i) {
        root->clock.advance(50);
        test::drainEvents();
    }
    ASSERT_FALSE(list->entry().isFetchingProducts());
    publish(sized("pkg-empty", "Empty", 0, 0));
    test::drainEvents();
    EXPECT_FALSE(list->entry().isFetchingProducts());
}

TEST_F(HomeControllerTest, TheUsageRowsFollowALanguageChange) {
    auto& state = root->services.appState();
    UserProductsResponse gold = sized("pkg-a", "Gold", 100, 1024);
    gold.package = QList<PackageInfo>{PackageInfo{}};
    gold.package->first().status = "Active";
    gold.package->first().nextDueDate = "2031-03-21";
    state.productsNotifier().setValue({gold});
    test::drainEvents();
    AppLocalizationsQml* l10n = appLocalizationsQml();
    const QString before = l10n->catalogue().localeName();
    // What a fresh row reads in the language now shown.
    auto freshReading = [&](const char* locale) {
        return PackageUsageModel::rowFor(gold, false, l10n->catalogue(), QByteArray(locale) == "en").reading;
    };
    QStringList shown;
    for (const char* locale : {"ar", "ja", "en"}) {
        l10n->setLocale(QString::fromLatin1(locale));
        test::drainEvents();
        ASSERT_EQ(home->usage()->rows().size(), 1);
        EXPECT_EQ(home->usage()->rows()[0].reading, freshReading(locale)) << locale;
        shown << home->usage()->rows()[0].reading;
    }
    EXPECT_NE(shown[0], shown[1]);
    EXPECT_NE(shown[1], shown[2]);
    l10n->setLocale(before);
}

TEST_F(HomeControllerTest, AnEmptyPackageListWhileSignedInLeavesNoSlotRatherThanLoadingForever) {
    auto& state = root->services.appState();
    state.isLoadingNotifier.setValue(false);
    state.productsNotifier().setValue({});
    state.lastProductsPublicationOutcome = ProductsPublicationOutcome::fetched;
    test::drainEvents();
    EXPECT_FALSE(home->packagesShown());
    EXPECT_FALSE(home->packageSlotShown());

    // A live package whose figures are still to come shows the loading line.
    state.productsNotifier().setValue({sized("pkg-empty", "Empty", 0, 0)});
    test::drainEvents();
    EXPECT_TRUE(home->packageSlotShown());
    EXPECT_FALSE(home->packagesShown());

    state.productsNotifier().setValue({sized("pkg-full", "Full", 10, 100)});
    test::drainEvents();
    EXPECT_TRUE(home->packagesShown());
    EXPECT_TRUE(home->packageSlotShown());
}

TEST_F(HomeControllerTest, TheCoresControllerReportedAvailableStartsTheAutomaticNodesPollAgain) {
    auto& state = root->services.appState();
    AutoNodePoll& poll = root->services.home().autoNodePoll;
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(*NodeService::buildDefaultAutoNode(package())));
    test::runLong(state.initializeSettings());
    tapAndWait();
    ASSERT_EQ(home->state(), ConnectionModel::State::Connected);
    for (int i = 0; i < 300; ++i) {
        root->clock.advance(100);
        test::drainEvents();
    }
    ASSERT_FALSE(poll.running());  // the initial phase gave up without an answer
    selectorAsks.clear();
    auto report = [&](bool available) {
        reportController(available);
        test::drainEvents();
    };
    report(false);
    EXPECT_FALSE(poll.running());
    EXPECT_TRUE(selectorAsks.isEmpty());
    // The native side tells that the controller is up: home starts the poll, which asks at once.
    report(true);
    EXPECT_TRUE(poll.running());
    EXPECT_EQ(selectorAsks.size(), 1);
    // A page that went away leaves the slot to whoever holds it now.
    home->unload();
    EXPECT_EQ(root->services.vpn().clashApiAvailabilityListener(), nullptr);
    home->load();
    EXPECT_NE(root->services.vpn().clashApiAvailabilityListener(), nullptr);
}


// Connected on a node whose latency a tile shows: each time the controller is reported up (not
// when it is reported down) the core is asked to measure that node again, past the cached result.
TEST_F(HomeControllerTest, TheCoresControllerComingUpHasTheConnectedNodeMeasuredAgain) {
    auto& state = root->services.appState();
    // Storage up: the state service follows the tunnel, and so does the latency code.
    markStorageReady();
    ASSERT_TRUE(state.savedSettingsNotifier.value());
    // The empty store's start-up signed nobody in: signed in on Tokyo again.
    state.userStateNotifier.setValue(UserState::loginNormal);
    const UserProductsResponse p = package();
    state.productsNotifier().setValue({p});
    state.selectedProductNotifier.setValue(p);
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(ProductNode(p.newSystem->first())));
    tapAndWait();
    ASSERT_EQ(home->state(), ConnectionModel::State::Connected) << count(native::vpn_methods::loadVPNPreference);
    ASSERT_EQ(state.vpnStateNotifier.value(), VpnConnectionState::connected);
    PingManager& pings = root->views.services().servers->pingManager();
    ASSERT_TRUE(pings.connectedNode().has_value());
    const auto tile = std::make_shared<std::function<void()>>([] {});
    const auto service = pings.getPingService(pings.connectedNode()->address, true, tile, VpnConnectionState::connected);
    auto settle = [&] {
        for (int i = 0; i < 100; ++i) {
            root->clock.advance(100);
            test::drainEvents();
        }
    };
    settle();
    auto report = [&](bool available) {
        reportController(available);
        settle();
    };
    report(true);  // the controller that answers URL tests
    const int before = count(native::vpn_methods::performUrlTest);
    report(false);
    EXPECT_EQ(count(native::vpn_methods::performUrlTest), before);
    report(true);
    EXPECT_GT(count(native::vpn_methods::performUrlTest), before);
    pings.removeCallback(pings.connectedNode()->address, tile, true);
}

// The controller comes up while a switch holds the connecting flag, after the tunnel turned
// connected: the poll is not started then, but once the flag drops, and it asks the core at once.
TEST_F(HomeControllerTest, AControllerThatComesUpDuringASwitchStartsThePollWhenTheSwitchEnds) {
    auto& state = root->services.appState();
    AutoNodePoll& poll = root->services.home().autoNodePoll;
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(*NodeService::buildDefaultAutoNode(package())));
    test::runLong(state.initializeSettings());
    tapAndWait();
    ASSERT_EQ(home->state(), ConnectionModel::State::Connected);
    auto report = [&](bool available) {
        reportController(available);
        test::drainEvents();
    };
    report(false);
    poll.stop();
    selectorAsks.clear();

    home->setConnectingState(true);
    report(true);
    EXPECT_FALSE(poll.running());
    EXPECT_TRUE(selectorAsks.isEmpty());
    home->setConnectingState(false);
    test::drainEvents();
    EXPECT_TRUE(poll.running());
    EXPECT_EQ(selectorAsks.size(), 1);
}

// Every home screen that comes up, not only the first one of a signed-in start, starts the state
// service once storage is ready: the settings are published and the tunnel is followed.
TEST_F(HomeControllerTest, OnceStorageIsReadyTheHomeScreenPublishesTheSettingsAndFollowsTheTunnel) {
    auto& state = root->services.appState();
    ASSERT_FALSE(state.savedSettingsNotifier.value());
    state.onVpnState(VpnConnectionState::connecting);
    ASSERT_EQ(state.vpnStateNotifier.value(), VpnConnectionState::disconnected);  // nobody started it yet

    markStorageReady();
    EXPECT_TRUE(state.savedSettingsNotifier.value());
    EXPECT_FALSE(state.isLoadingNotifier.value());
    state.onVpnState(VpnConnectionState::connecting);
    EXPECT_EQ(state.vpnStateNotifier.value(), VpnConnectionState::connecting);

    // Signed out, the state no longer follows the tunnel; the next session's home screen, a second
    // one in this process, starts it again.
    test::runLong(state.logout());
    state.onVpnState(VpnConnectionState::connected);
    ASSERT_EQ(state.vpnStateNotifier.value(), VpnConnectionState::disconnected);
    ASSERT_FALSE(state.savedSettingsNotifier.value());
    home->unload();
    home = std::make_unique<HomeController>();
    home->setContext(&root->views);
    home->load();
    for (int i = 0; i < 200 && !state.savedSettingsNotifier.value(); ++i) {
        root->clock.advance(10);
        test::drainEvents();
    }
    EXPECT_TRUE(state.savedSettingsNotifier.value());
    state.onVpnState(VpnConnectionState::connected);
    EXPECT_EQ(state.vpnStateNotifier.value(), VpnConnectionState::connected);
}


TEST_F(HomeControllerTest, StorageThatFailsToOpenEndsTheLoadingAndSaysSo) {
    root->services.storageInit().markFailed(std::make_exception_ptr(std::runtime_error("disk full")));
    test::drainEvents();
    EXPECT_FALSE(root->services.appState().isLoadingNotifier.value());
    ASSERT_TRUE(root->views.serverList());
    EXPECT_EQ(root->views.serverList()->entry().status(), ProductDataStatus::storageError);
    EXPECT_FALSE(root->services.appState().savedSettingsNotifier.value());
}

namespace {
// A signed-in account on the account server whose tickets the notification poll asks for.
class HomeControllerAccountTest : public HomeControllerTest {
protected:
    fake::FakeAccountServer server;
    fake::FakeBilling billing{server};
    std::shared_ptr<HttpTransport> transport() override {
        const Json node = {{"type", "trojan"}, {"name", "Tokyo 1"}, {"address", "198.51.100.7"}, {"client_port", "443"},
                           {"snidomain", "jp.example.test"}, {"tls", "tls"}, {"country", "jp"}};
        billing.addAccount(QStringLiteral("poll@example.test"), QStringLiteral("pw"),
                           Json::array({Json{{"id", 1}, {"name", "Gold"}, {"status", "Active"}, {"node", Json::array({node})}}}));
        return std::make_shared<fake::FakeAccountTransport>(server);
    }
    int ticketPolls() const { return server.countTo(fake::FakeAccountServer::addonEndpoint("tickets.php")); }
};
} // namespace

// The window shown again from the tray is the application coming back to the foreground: the
// notification poll catches up then, unless it polled less than a minute ago.
TEST_F(HomeControllerAccountTest, ShowingTheWindowAgainPollsTheNotificationsUnlessTheyWereJustPolled) {
    auto& state = root->services.appState();
    test::runLong(root->services.secureStorage().saveCredentials(QStringLiteral("poll@example.test"), QStringLiteral("pw")));
    SavedSettings notify = test::runLong(root->services.settings().loadSettings());
    notify.osNotificationsEnabled = true;
    ASSERT_TRUE(test::runLong(root->services.settings().saveSettings(notify)));
    QWindow window;
    root->services.windowManager().setWindow(&window);
    home->unload();
    home->load();  // the page follows this window
    test::runLong(root->services.notificationPoll().initialize());
    qn::test::TempDir storeDir;
    openStore(storeDir);  // the page starts: signed in, it starts the notification poll
    ASSERT_TRUE(state.savedSettingsNotifier.value()->osNotificationsEnabled);
    auto settle = [&] {
        for (int i = 0; i < 40; ++i) {
            root->clock.advance(50);
            test::drainEvents();
        }
    };
    for (int i = 0; i < 200 && ticketPolls() == 0; ++i) settle();
    const int seeded = ticketPolls();
    ASSERT_GT(seeded, 0);

    window.show();  // shown again within the minute: no extra poll
    settle();
    EXPECT_EQ(ticketPolls(), seeded);
    window.hide();
    root->clock.advance(61'000);
    test::drainEvents();
    const int before = ticketPolls();
    window.show();
    settle();
    EXPECT_EQ(ticketPolls(), before + 1);
    window.hide();
    root->services.windowManager().setWindow(nullptr);
}

// A home screen that comes up signed in publishes the settings before the start-up settings sync
// runs: the sync asks the account for its copy instead of standing down for want of the opt-out.
TEST_F(HomeControllerAccountTest, TheStartUpSyncRunsOnceTheSettingsArePublished) {
    test::LogCapture log;
    test::runLong(root->services.secureStorage().saveCredentials(QStringLiteral("poll@example.test"), QStringLiteral("pw")));
    ASSERT_FALSE(root->services.appState().savedSettingsNotifier.value());
    const QString syncPath = UserSettingsSyncService::endpointPath();
    qn::test::TempDir storeDir;
    openStore(storeDir);  // storage comes up: the page's start-up runs
    for (int i = 0; i < 400 && server.countTo(syncPath) == 0; ++i) {
        root->clock.advance(50);
        test::drainEvents();
    }
    EXPECT_TRUE(root->services.appState().savedSettingsNotifier.value());
    EXPECT_GT(server.countTo(syncPath), 0);
    EXPECT_EQ(log.count("sync.auto.suppressed at startup"), 0);
}

// A connect the core refuses ends in the application's "Error" dialog with the connection's
// message and a lone OK; nothing is left written on the page.
TEST_F(HomeControllerTest, AFailedConnectIsToldInTheErrorDialog) {
    DialogService::setCurrent(&dialogs);
    failStarts = true;
    tapAndWait(180000);
    EXPECT_NE(home->state(), ConnectionModel::State::Connected);
    ASSERT_FALSE(dialogs.shown.isEmpty());
    const PremiumDialogRequest& shown = dialogs.shown.back();
    EXPECT_EQ(shown.title, "Error");
    EXPECT_EQ(shown.type, PremiumDialogType::error);
    EXPECT_FALSE(shown.message.isEmpty());
    ASSERT_EQ(shown.actions.size(), 1);
    EXPECT_EQ(shown.actions[0].label, "OK");
    while (!dialogs.open.empty()) dialogs.answer(1);
    failStarts = false;
}

// The refresh after a purchase: it waits behind a refresh already running and then runs exactly
// once; a session that ended meanwhile drops it. Each refresh raises the loading flag once.
TEST_F(HomeControllerTest, ARefreshAfterAPurchaseWaitsForTheRunningOneAndIsDroppedWhenTheSessionEnds) {
    auto& state = root->services.appState();
    int rises = 0;  // the flag going up from down: one refresh each
    bool was = state.isLoadingNotifier.value();
    const int listener = state.isLoadingNotifier.addListener([&] {
        const bool now = state.isLoadingNotifier.value();
        if (now && !was) ++rises;
        was = now;
    });
    const auto settle = [&] {
        for (int i = 0; i < 200 && state.isLoadingNotifier.value(); ++i) {
            root->clock.advance(100);
            test::drainEvents();
        }
    };
    struct Case {
        const char* what;
        bool sessionEnds;
        int refreshes;
    };
    for (const Case c : {Case{"same session", false, 1}, Case{"signed out and in meanwhile", true, 0}}) {
        state.isLoadingNotifier.setValue(true);  // a refresh in flight
        rises = 0;
        test::runLong(home->refreshHomePageDataAfterPurchase());
        EXPECT_EQ(rises, 0) << c.what;
        EXPECT_TRUE(home->postPurchaseRefreshPending()) << c.what;
        if (c.sessionEnds) AuthSessionGeneration::begin(AuthSessionChange::credentialsCommitted);
        state.isLoadingNotifier.setValue(false);  // the running refresh ends
        test::drainEvents();
        settle();
        EXPECT_FALSE(home->postPurchaseRefreshPending()) << c.what;
        EXPECT_EQ(rises, c.refreshes) << c.what;
        EXPECT_FALSE(state.isLoadingNotifier.value()) << c.what;
    }
    // Nothing in flight: the refresh runs at once.
    rises = 0;
    test::runLong(home->refreshHomePageDataAfterPurchase());
    settle();
    EXPECT_EQ(rises, 1);
    state.isLoadingNotifier.removeListener(listener);
}

// The web plan purchase page closing brings the account's data again.
TEST_F(HomeControllerTest, ClosingThePurchasePageRefreshesTheAccount) {
    auto& state = root->services.appState();
    state.isLoadingNotifier.setValue(false);
    Navigator& navigator = *root->views.navigator();
    navigator.resetTo(Navigator::Route::Home);
    int rises = 0;  // the flag going up from down: one refresh each
    bool was = state.isLoadingNotifier.value();
    const int listener = state.isLoadingNotifier.addListener([&] {
        const bool now = state.isLoadingNotifier.value();
        if (now && !was) ++rises;
        was = now;
    });
    auto page = share(navigator.push(Navigator::Route::Renewal));
    test::drainEvents();
    EXPECT_EQ(rises, 0);
    ASSERT_TRUE(navigator.pop());
    test::drainEvents();
    EXPECT_EQ(rises, 1);
    for (int i = 0; i < 200 && state.isLoadingNotifier.value(); ++i) {
        root->clock.advance(100);
        test::drainEvents();
    }
    state.isLoadingNotifier.removeListener(listener);
}

// The tile's identity for each kind of selection, and the fallback card for a stored selection
// that is no node record: home keeps the way back to the server list instead of going blank.
TEST_F(HomeControllerTest, TheSelectedNodesIdentityAndTheFallbackCardForASelectionThatIsNoNode) {
    const UserProductsResponse p = package();
    const auto node = [](Json j) { return std::optional<NodeService::SelectedNode>(NodeService::SelectedNode(std::move(j))); };
    struct Case {
        const char* what;
        std::optional<NodeService::SelectedNode> node;
        const char* identity;
    };
    const QList<Case> cases = {
        {"none", std::nullopt, "none"},
        {"automatic node", NodeService::SelectedNode(*NodeService::buildDefaultAutoNode(p)), "auto_pkg-home-0001_2"},
        {"stored automatic map", node(Json{{"id", "auto_selector_node"}, {"nodeCount", 30}}), "auto_auto_selector_node_30"},
        {"stored automatic map without id", node(Json{{"isAutoNode", true}, {"availableNodes", 4}}), "auto_map_4"},
        {"stored automatic text", node(Json("auto_selector_node")), "auto_unknown"},
        {"product node", NodeService::SelectedNode(ProductNode(p.newSystem->first())), "198.51.100.7:443"},
        {"stored map with address, port as text", node(Json{{"address", "203.0.113.9"}, {"port", "8443"}}), "203.0.113.9:8443"},
        {"stored map with an id only", node(Json{{"id", "node-17"}}), "node-17"},
        {"stored map with nothing", node(Json::object()), "Map"},
    };
    for (const Case& c : cases) EXPECT_EQ(HomeController::buildNodeIdentifier(c.node), c.identity) << c.what;

    auto& state = root->services.appState();
    EXPECT_FALSE(home->mainCardFailed());
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(Json::array({"garbage"})));
    test::drainEvents();
    EXPECT_TRUE(home->mainCardFailed());
    int serverListAsked = 0;
    QObject::connect(home.get(), &HomeController::serverListRequested, [&] { ++serverListAsked; });
    home->requestServerList();
    EXPECT_EQ(serverListAsked, 1);
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(ProductNode(p.newSystem->first())));
    test::drainEvents();
    EXPECT_FALSE(home->mainCardFailed());
}

// Base-mode taps as the selector hands them: the tap that starts the highlight's slide is the only
// one until the slide ends; a tap after it, during the running reconnect, waits with its line.
TEST_F(HomeControllerTest, ASecondModeTapWhileTheHighlightSlidesIsIgnoredAndALaterOneWaitsWithItsLine) {
    connectWithSettings();
    HomeActions& actions = root->services.home().actions;
    startDelayMs = 3000;  // each reconnect's start takes a while
    using Choice = HomeController::RoutingChoice;
    home->tapMode(Choice::Global);
    home->tapMode(Choice::Rule);  // the same instant
    root->clock.advance(HomeController::kModeSlideMs - 1);
    test::drainEvents();
    home->tapMode(Choice::Rule);  // the highlight is still on its way
    EXPECT_FALSE(home->modePending());
    EXPECT_EQ(home->modeQueuedText(), "");
    EXPECT_EQ(home->shownMode(), Choice::Global);
    settle(actions);
    EXPECT_EQ(storedInt("proxyTypeIndex"), 1);
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 1);  // one reconnect, for the one change
    EXPECT_EQ(count(native::vpn_methods::loadVPNPreference), 2);

    // Slid and settled: the next tap goes through; one after its slide, while its reconnect runs,
    // is parked and the card says which mode comes next.
    root->clock.advance(2100);
    home->tapMode(Choice::Rule);
    for (int i = 0; i < 500 && !actions.reconnectInFlight(); ++i) {
        root->clock.advance(10);
        test::drainEvents();
    }
    ASSERT_TRUE(actions.reconnectInFlight());
    root->clock.advance(HomeController::kModeSlideMs);
    test::drainEvents();
    ASSERT_TRUE(actions.reconnectInFlight());
    home->tapMode(Choice::Global);
    test::drainEvents();
    EXPECT_TRUE(home->modePending());
    EXPECT_EQ(home->shownMode(), Choice::Global);
    EXPECT_EQ(home->modeQueuedText(), "Switching to Global Mode when the current change finishes…");
    settle(actions);
    EXPECT_FALSE(home->modePending());
    EXPECT_EQ(home->modeQueuedText(), "");
    EXPECT_EQ(storedInt("proxyTypeIndex"), 1);
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 3);
}

namespace {
// The account server signs the remote configurations the operator publishes, one after another.
class HomeControllerRemoteTest : public HomeControllerTest {
protected:
    fake::FakeAccountServer server;
    std::shared_ptr<fake::RemoteConfigHandler> remoteDocs = server.serveRemoteConfig();
    qint64 version = 1;
    std::shared_ptr<HttpTransport> transport() override {
        remoteDocs->setDocument(version, Json::object());
        return std::make_shared<fake::FakeAccountTransport>(server);
    }
    void publish(Json config) {
        remoteDocs->setDocument(++version, std::move(config));
        test::runLong(root->services.remoteConfig().fetchConfig(true));
        test::drainEvents();
    }
    static Json forcedMode(int index, const char* reason = nullptr) {
        Json e = {{"value", index}, {"force_override", true}, {"type", "integer"}};
        if (reason) e["force_reason"] = reason;
        return Json{{"mode", Json{{"proxy_type_default", e}}}};
    }
};
} // namespace

// What the card says under the Direct Priority row as the operator locks and unlocks the mode, and
// that a locked selector takes no tap.
TEST_F(HomeControllerRemoteTest, TheModeLockCaptionFollowsTheRemoteConfigurationAndALockedSelectorTakesNoTap) {
    auto& state = root->services.appState();
    test::runLong(state.initializeSettings());
    SavedSettings rule = *state.savedSettingsNotifier.value();
    RoutingModeResolver::selectMode(rule, RoutingMode::rule);
    test::runLong(state.updateAndSaveSettings(rule));
    struct Case {
        const char* what;
        Json config;
        bool locked, row;
        QString caption;
        HomeController::RoutingChoice shown;
    };
    using Choice = HomeController::RoutingChoice;
    const Case cases[] = {
        {"nothing forced", Json::object(), false, true, "", Choice::Rule},
        {"rule forced", forcedMode(0), true, true, "Managed by administrator", Choice::Rule},
        {"rule forced, with a reason", forcedMode(0, "Company network policy"), true, true,
         "Managed by administrator: Company network policy", Choice::Rule},
        {"global forced: no row, no caption", forcedMode(1, "Company network policy"), true, false, "", Choice::Global},
        {"unlocked again", Json::object(), false, true, "", Choice::Rule},
    };
    for (const Case& c : cases) {
        publish(c.config);
        EXPECT_EQ(home->modeLocked(), c.locked) << c.what;
        EXPECT_EQ(home->directPriorityRowShown(), c.row) << c.what;
        EXPECT_EQ(home->modeLockCaption(), c.caption) << c.what;
        EXPECT_EQ(home->shownMode(), c.shown) << c.what;
    }

    publish(forcedMode(0));
    home->tapMode(Choice::Global);
    home->setDirectPriority(true);
    for (int i = 0; i < 50; ++i) {
        root->clock.advance(100);
        test::drainEvents();
    }
    EXPECT_EQ(storedInt("proxyTypeIndex"), 0);
    EXPECT_FALSE(state.savedSettingsNotifier.value()->directPriority);
    EXPECT_EQ(home->shownMode(), Choice::Rule);
}

// The highlight leaves at the tap, before the save has stored the mode, and its guard covers the
// slide the user sees; a change that is neither stored nor parked brings it back.
TEST_F(HomeControllerTest, TheHighlightMovesAtTheTapAndComesBackWhenTheChangeIsRefused) {
    connectWithSettings();
    HomeActions& actions = root->services.home().actions;
    using Choice = HomeController::RoutingChoice;
    ASSERT_EQ(home->highlightMode(), Choice::Rule);
    // Whether the highlight first stood under global while the settings still said rule.
    std::optional<bool> movedBeforeStored;
    QObject scope;  // the recording ends with the test
    QObject::connect(home.get(), &HomeController::changed, &scope, [&] {
        if (!movedBeforeStored && home->highlightMode() == Choice::Global) movedBeforeStored = home->shownMode() == Choice::Rule;
    });
    // A sign-out has raised its gate: the save is refused.
    test::runLong(root->services.settingsSync().beginLogoutTransition());
    home->tapMode(Choice::Global);
    EXPECT_EQ(movedBeforeStored, true);
    EXPECT_TRUE(home->modeSliding());  // the guard runs for the slide, refused or not
    settle(actions);
    root->services.settingsSync().endLogoutTransitionGate();
    EXPECT_NE(storedInt("proxyTypeIndex"), 1);
    EXPECT_EQ(home->highlightMode(), Choice::Rule);
    root->clock.advance(HomeController::kModeSlideMs);
    test::drainEvents();
    EXPECT_FALSE(home->modeSliding());

    // Stored: the highlight was under the tapped mode before the store and stays there.
    movedBeforeStored.reset();
    root->clock.advance(2100);
    home->tapMode(Choice::Global);
    EXPECT_EQ(movedBeforeStored, true);
    EXPECT_EQ(home->highlightMode(), Choice::Global);
    root->clock.advance(HomeController::kModeSlideMs - 1);
    test::drainEvents();
    EXPECT_TRUE(home->modeSliding());
    root->clock.advance(1);
    test::drainEvents();
    EXPECT_FALSE(home->modeSliding());
    settle(actions);
    EXPECT_EQ(storedInt("proxyTypeIndex"), 1);
    EXPECT_EQ(home->highlightMode(), Choice::Global);
}

// A node chosen while this screen's connect runs starts no automatic-node poll; once the flag is
// down a node change starts it again.
TEST_F(HomeControllerTest, ANodeChosenWhileTheConnectingFlagIsUpStartsNoPoll) {
    auto& state = root->services.appState();
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(*NodeService::buildDefaultAutoNode(package())));
    test::runLong(state.initializeSettings());
    tapAndWait();
    ASSERT_EQ(home->state(), ConnectionModel::State::Connected);
    AutoNodePoll& poll = root->services.home().autoNodePoll;
    UserProductsResponse other = package();
    other.uuid = "pkg-home-0002";
    poll.stop();
    home->setConnectingState(true);
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(*NodeService::buildDefaultAutoNode(other)));
    test::drainEvents();
    EXPECT_FALSE(poll.running());
    home->setConnectingState(false);
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(*NodeService::buildDefaultAutoNode(package())));
    test::drainEvents();
    EXPECT_TRUE(poll.running());
}

// With a node selected the tap says "Connecting" at once, before the tunnel has moved.
TEST_F(HomeControllerTest, ATapWithANodeSaysConnectingAtOnce) {
    DialogService::setCurrent(&dialogs);
    startDelayMs = 3000;
    ASSERT_EQ(home->buttonText(), "Connect");
    // The state the tunnel was in when the label first said "Connecting".
    std::optional<ConnectionModel::State> whenConnecting;
    QObject scope;  // the recording ends with the test
    QObject::connect(home.get(), &HomeController::changed, &scope, [&] {
        if (!whenConnecting && home->buttonText() == "Connecting") whenConnecting = home->state();
    });
    home->tap();
    EXPECT_EQ(whenConnecting, ConnectionModel::State::Disconnected);
    for (int i = 0; i < 600 && home->state() != ConnectionModel::State::Connected; ++i) {
        root->clock.advance(10);
        test::drainEvents();
    }
    ASSERT_EQ(home->state(), ConnectionModel::State::Connected);
    EXPECT_EQ(home->buttonText(), "Disconnect");
}

// The language changes while a connect runs: the failure the dialog tells afterwards is in the
// language shown by then, not in the tap's.
TEST_F(HomeControllerTest, ALanguageSwitchDuringAConnectWordsItsFailureInTheNewLanguage) {
    DialogService::setCurrent(&dialogs);
    AppLocalizationsQml* l10n = appLocalizationsQml();
    struct Restore {
        QString locale;
        ~Restore() { appLocalizationsQml()->setLocale(locale); }
    } restore{l10n->catalogue().localeName()};
    l10n->setLocale(QStringLiteral("en"));
    failStarts = true;
    auto tapped = share(home->onTap());
    ASSERT_FALSE(tapped.isDone());
    l10n->setLocale(QStringLiteral("ja"));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, tapped, 180000));
    failStarts = false;

    const auto ja = lookupAppLocalizations(QStringView(u"ja"));
    ASSERT_NE(ja->vpnErrorConnectionFailed(), lookupAppLocalizations(QStringView(u"en"))->vpnErrorConnectionFailed());
    ASSERT_FALSE(dialogs.shown.isEmpty());
    EXPECT_EQ(dialogs.shown.back().title, ja->error());
    EXPECT_EQ(dialogs.shown.back().message, ja->vpnErrorConnectionFailed());
    while (!dialogs.open.empty()) dialogs.answer(1);
}
