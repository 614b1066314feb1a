// The connect and stop road against the stand-in core through the real Linux native side.
#include "support/worded_notices.h"
#include "vpn_fixture.h"

#include "core/http/http_types.h"
#include "models/saved_settings.h"
#include "services/vpn/config/route.h"
#include "services/ui/dialog_service.h"
#include "core/log/log.h"
#include "support/temp_dir.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QFileInfo>

using namespace qn;
using namespace qn::test;

namespace {

// Answers each custom dialog at once with 0 and keeps the request, so no dialog holds up a test
// and its title and text can be read afterwards.
class RecordingDialogRequests final : public DialogService {
public:
    bool hasContext() const override { return true; }
    Task<std::optional<int>> showCustom(PremiumDialogRequest request) override {
        requests.append(request);
        co_return 0;
    }
    QList<PremiumDialogRequest> requests;
};

// Members are built in declaration order and later ones refer to earlier ones: the channels point
// at the messenger, the recorder refers to vpnChannel and the journal, and api is built on the
// recorder. A member moved above something it uses would be handed an object that does not exist
// yet.
class VpnRoadTest : public ::testing::Test {
protected:
    RecordingDialogRequests dialogs;
    test::WordedNotices notices;
    qn::test::TempDir tmp;
    // Set while the fixture is constructed, so it is in place before SetUp creates the host. The
    // destructor unsets the variable; it does not put back an earlier value.
    ScopedEnv core{"QUORBIXNET_CORE", qgetenv("QN_BIN_DIR") + "/fake-core"};
    native::NativeMessenger messenger;
    std::unique_ptr<native::linux_host::LinuxNativeHost> host;
    native::MethodChannel vpnChannel{native::kVpnChannel, &messenger};
    native::MethodChannel coreChannel{native::kCoreChannel, &messenger};
    Journal journal;
    // Sits between api and the real channel: a call is written to the journal first and then
    // forwarded. What api sends on coreChannel goes past it and leaves no "native:" line.
    RecordingInvoker recorder{vpnChannel, &journal};
    VpnNativeApi api{recorder, coreChannel};
    RuleSetStatePublisher ruleSets{Clock::system()};
    SavedSettings settings;
    std::unique_ptr<TestGenerator> gen;
    std::unique_ptr<VPNService> vpn;
    std::unique_ptr<VPNConnectionService> button;
    std::shared_ptr<TestScreen> screen = std::make_shared<TestScreen>();
    VpnStateStream::Subscription states;

    void SetUp() override {
        // The debounce state is static and outlives a fixture, so a tap in one test could
        // otherwise fall within the cooldown left by the test before.
        VPNDebounceConfig::reset();
        host = std::make_unique<native::linux_host::LinuxNativeHost>(messenger, fakeCoreHostOptions(tmp.path()));
        settings.linuxAutoConfigureProxy = false;  // leave the desktop's proxy alone
        // Only the number is kept. Nothing holds the port until the core, or a test's own
        // QTcpServer, listens on it.
        settings.networkSharingPort = freePort();
        settings.proxyTypeIndex = 0;  // rule mode
        settings.useRemoteRuleSets = false;
        gen = std::make_unique<TestGenerator>(tmp.path(), false);
        makeService({});
    }
    // Goes from the user's end to the native end. The subscription ends first because its callback
    // writes to the journal, the button holds a raw pointer to the service, and the service still
    // has its native side while it is destroyed.
    void TearDown() override {
        states.cancel();
        button.reset();
        vpn.reset();
        host.reset();
    }

    // Builds the service and the button on the messenger and host already in place. A test may
    // call it again for another port probe or a document with a controller. The journal is not
    // cleared, so its counts run on across both services.
    void makeService(VpnPortPreparation::OsPortProbe osPorts, bool withController = false) {
        states.cancel();
        // The button must be gone before gen is replaced below: its generate callback captures the
        // old TestGenerator by pointer. It also points at the service, so it goes before that too.
        button.reset();
        vpn.reset();
        gen = std::make_unique<TestGenerator>(tmp.path(), withController);
        VPNService::Deps d;
        d.clock = &Clock::system();  // a real core runs under the service
        bindChannels(d, &messenger);
        d.native = &api;
        d.ruleSets = &ruleSets;
        // Read at call time, so a test can change settings after SetUp without building the
        // service again.
        d.loadSettings = [this]() { return currentSettings(); };
        // Notices share the journal with native calls and states, which lets a test check that a
        // notice came before or after a certain start.
        notices.sink = [this](bool information, const QString& t) { journal.lines << (information ? "info:" : "error:") + t; };
        notices.dialogs = &dialogs;
        d.notices = &notices;
        d.osPortProbe = std::move(osPorts);
        vpn = std::make_unique<VPNService>(d);
        runLong(vpn->initialize());
        states = vpn->vpnStateStream().listen([this](VpnConnectionState s) { journal.lines << "state:" + vpnStateName(s); });
        VPNConnectionService::Deps b;
        b.clock = &Clock::system();
        b.vpn = vpn.get();
        b.ruleSets = &ruleSets;
        b.loadSettings = [this]() { return currentSettings(); };
        b.generate = gen->generator();
        b.notices = &notices;
        button = std::make_unique<VPNConnectionService>(b);
    }
    // A copy: co_return of a member would move out of it.
    Task<SavedSettings> currentSettings() {
        SavedSettings copy = settings;
        co_return copy;
    }

    // Rendered from the settings as they are at the call and without the button's generator.
    QString document() const { return QString::fromStdString(dumpJson(gen->document(settings))); }
    // Drives the service directly, so the button's cooldown and rule-set retries play no part. A
    // failed start is thrown out of here into the test.
    void connect() {
        runLong(vpn->connect(document(), RoutingModeCodec::decode(false, 0), 0, testNode(), testPackage()));
    }
    // The state is the one the caller names and is not read from the service. Errors shown through
    // the tap get the same "error:" prefix as those from the notices, so one filter finds both.
    ConnectTap tap(VpnConnectionState state) {
        return testTap(state, screen, [this](const QString& text) { journal.lines << "error:" + text; },
                       [this](const QString& text) { journal.lines << "loading:" + text; });
    }
    // A file that cannot be opened and an empty one both give an empty string, which the tests
    // read as no configuration left behind.
    QString configOnDisk() const {
        QFile f(host->configPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

TEST_F(VpnRoadTest, ConnectAndDisconnectThroughTheNativeSide) {
    connect();
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
    EXPECT_EQ(journal.count("native:loadVPNPreference"), 1);
    EXPECT_LT(journal.indexOf("state:connecting"), journal.indexOf("state:connected"));
    EXPECT_FALSE(configOnDisk().isEmpty());
    // Proxy mode without the automatic system proxy: the address to enter by hand.
    ASSERT_TRUE(pumpUntil([&] { return !dialogs.requests.isEmpty(); }));
    ASSERT_EQ(dialogs.requests.size(), 1);
    EXPECT_EQ(dialogs.requests[0].title, "Manual Configuration Required");
    EXPECT_TRUE(dialogs.requests[0].message.contains(QString("127.0.0.1:%1").arg(settings.networkSharingPort)))
        << dialogs.requests[0].message.toStdString();

    runLong(vpn->disconnect());
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected);
    // ASSERT and not EXPECT: without a stopVPN call the search below would return end(), and the
    // lines after it dereference the result.
    ASSERT_EQ(journal.count("native:stopVPN"), 1);
    const auto stop = std::find_if(journal.calls.begin(), journal.calls.end(), [](const auto& c) { return c.method == "stopVPN"; });
    EXPECT_EQ(stop->arguments["opId"].get<std::string>().size(), 36u);  // a version-4 UUID text
    EXPECT_EQ(stop->arguments["nativeStopAck"], false);
    EXPECT_TRUE(configOnDisk().isEmpty()) << "no configuration outlives the tunnel";
}

// Both disconnects are started before either is waited for, so the second arrives while the first
// is still under way. Both must finish on a single native stop.
TEST_F(VpnRoadTest, TwoConcurrentDisconnectsSendOneStop) {
    connect();
    auto first = share(vpn->disconnect());
    auto second = share(vpn->disconnect());
    waitLong(first);
    waitLong(second);
    EXPECT_EQ(journal.count("native:stopVPN"), 1);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected);
}

TEST_F(VpnRoadTest, FailedStartCarriesTheCoresTextAndIsStopped) {
    // Has to be set before connect, so that the core process is started with the failure text in
    // its environment.
    ScopedEnv fail("QN_FAKE_CORE_FAIL_START", "initialize rule-set[0]: initial rule-set: geosite-cn: context deadline exceeded");
    try {
        connect();
        FAIL() << "the start should fail";
    } catch (const VPNConnectionException& e) {
        EXPECT_TRUE(e.message.contains("context deadline exceeded")) << e.message.toStdString();
        EXPECT_EQ(e.localizationKey, "vpnErrorLoadPreferencesFailed");
    }
    const int load = journal.indexOf("native:loadVPNPreference");
    // The search starts at the load line, so only a later stop counts. A missing stop gives -1,
    // which is never greater than load.
    EXPECT_GT(journal.indexOf("native:stopVPN", load), load) << journal.lines.join("\n").toStdString();
    // The exception can reach the test before the service has settled on its final state, so the
    // state is waited for and not read once.
    ASSERT_TRUE(pumpUntil([&] { return vpn->currentState() == VpnConnectionState::disconnected; }));
    EXPECT_TRUE(configOnDisk().isEmpty());
}

// A start the core refuses says why after the generic text (a missing core only where to get one);
// the core's words reach neither the user nor a console line with its secrets.
TEST_F(VpnRoadTest, AFailedStartShowsItsCauseInWordsAndKeepsTheCoresSecretsOut) {
    QStringList logged;
    const log::Sink previous = log::setSink([&logged](const QString& line) { logged << line; });
    // Set by hand because a ScopedEnv would unset the variable when it ends and so lose the
    // fixture's value. The line after the tap writes that value again.
    qputenv("QUORBIXNET_CORE", (tmp.path() + "/no-such-core").toUtf8());
    runLong(button->onFunctionButtonTap(tap(VpnConnectionState::disconnected)));
    qputenv("QUORBIXNET_CORE", qgetenv("QN_BIN_DIR") + "/fake-core");
    EXPECT_EQ(journal.lines.filter("error:"),
              QStringList{"error:The sing-box core was not found. Install sing-box so it is on PATH, or set QUORBIXNET_CORE to its "
                          "full path."});

    // Clears the text lines only, as journal.calls keeps the earlier calls. The debounce reset
    // makes the next tap count as a first one; otherwise the cooldown would swallow it.
    journal.lines.clear();
    VPNDebounceConfig::reset();
    {
        // The text carries one password inside a URL, one as key=value, and a server address, so
        // the checks below cover all three forms.
        ScopedEnv fail("QN_FAKE_CORE_FAIL_START", "initialize outbound[0]: dial trojan://s3cretpass@198.51.100.7:443 password=hunter2");
        runLong(button->onFunctionButtonTap(tap(VpnConnectionState::disconnected)));
    }
    // Put back before the first ASSERT, which can leave the function early: the sink writes to the
    // local list and must not outlive it.
    log::setSink(previous);
    const QStringList errors = journal.lines.filter("error:");
    ASSERT_EQ(errors.size(), 1) << journal.lines.join("\n").toStdString();
    EXPECT_TRUE(errors[0].startsWith("error:Failed to load VPN preferences: sing-box exited with code 1: start service: initialize "
                                     "outbound[0]: dial trojan://"))
        << errors[0].toStdString();
    // The log sink was in place for both taps, so its lines are searched together with the error
    // shown to the user.
    const QStringList seen = logged + errors;
    for (const QString& line : seen) {
        EXPECT_FALSE(line.contains("s3cretpass")) << line.toStdString();
        EXPECT_FALSE(line.contains("hunter2")) << line.toStdString();
        EXPECT_FALSE(line.contains("198.51.100.7")) << line.toStdString();
    }
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected);
}

// Covers two cases in turn: with 9090 held the controller moves to 9091, and with 9090 to 9099 all
// held the document loses its controller but the tunnel still comes up.
TEST_F(VpnRoadTest, ControllerPortMovesOffATakenPrimaryAndIsDroppedWhenNoneIsFree) {
    makeService({}, true);
    QTcpServer primary;
    primary.listen(QHostAddress::LocalHost, 9090);  // taken by us or by someone else: taken either way
    // The expected port is exactly 9091, so the test means nothing where another program holds it.
    if (!VpnPortPreparation::isPortAvailable(9091)) GTEST_SKIP() << "port 9091 is in use on this machine";
    connect();
    const auto sent = journal.documents().back();
    EXPECT_EQ(sent["experimental"]["clash_api"]["external_controller"], "127.0.0.1:9091");
    EXPECT_TRUE(configOnDisk().contains("127.0.0.1:9091"));
    EXPECT_EQ(vpn->ports().clashApiPort, 9091);
    EXPECT_TRUE(vpn->ports().clashApiInFallback);
    runLong(vpn->disconnect());

    // The whole range taken and no port the system could give: the document goes without one.
    makeService([]() { return std::optional<int>(); }, true);
    std::vector<std::unique_ptr<QTcpServer>> range;
    // The listen results are ignored on purpose. The one for 9090 fails because primary still
    // holds that port, and a port somebody else holds is just as taken. The vector keeps the
    // servers alive, and so the ports busy, until the test ends.
    for (int port = 9090; port <= 9099; ++port) {
        range.push_back(std::make_unique<QTcpServer>());
        range.back()->listen(QHostAddress::LocalHost, quint16(port));
    }
    connect();
    const auto bare = journal.documents().back();
    EXPECT_FALSE(bare["experimental"].contains("clash_api")) << dumpJson(bare);
    EXPECT_FALSE(vpn->ports().clashApiPort.has_value());
    // Losing the controller is not a failed connect.
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
}

// The stored local proxy port is taken: the core listens on the next one, and that is the port a
// peer such as Telegram is given while connected; the stored one again once disconnected.
TEST_F(VpnRoadTest, ATakenLocalProxyPortMovesToTheNextAndPeersAreGivenThatOne) {
    // With a stored port of 40000, the test holds 40000 itself, skips unless 40001 is free, and
    // expects localProxyPort(40000) to give 40000 before the connect, 40001 while connected and
    // 40000 again afterwards.
    const int stored = settings.networkSharingPort;
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, quint16(stored)));
    if (!VpnPortPreparation::isPortAvailable(stored + 1)) GTEST_SKIP() << "port " << stored + 1 << " is in use on this machine";
    // The port is already held here, but no start has moved it yet, so the stored number comes
    // back unchanged.
    EXPECT_EQ(vpn->localProxyPort(stored), stored);
    connect();
    ASSERT_EQ(vpn->currentState(), VpnConnectionState::connected);
    EXPECT_TRUE(vpn->ports().networkSharingInFallback);
    EXPECT_EQ(vpn->localProxyPort(stored), stored + 1);
    // The core really listens there.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(stored + 1));
    EXPECT_TRUE(probe.waitForConnected(5000)) << probe.errorString().toStdString();
    // Ends the test's own connection, so it is not still open on the core when the tunnel is
    // stopped.
    probe.abort();
    runLong(vpn->disconnect());
    EXPECT_EQ(vpn->localProxyPort(stored), stored);
}

TEST_F(VpnRoadTest, ATapConnectsOnceAndASecondTapWithinTheCooldownReachesNothing) {
    runLong(button->onFunctionButtonTap(tap(VpnConnectionState::disconnected)));
    EXPECT_EQ(journal.count("native:loadVPNPreference"), 1);
    EXPECT_LT(journal.indexOf("state:connecting"), journal.indexOf("state:connected"));
    EXPECT_EQ(VPNConnectionService::getConnectionButtonText(UserState::loginNormal, vpn->stateOrDisconnected(), nullptr), "Disconnect");
    EXPECT_FALSE(screen->connecting);
    // A claim left behind by a finished tap would show up here.
    EXPECT_TRUE(vpn->activeClaimLabels().isEmpty());

    // Any native call, state, notice or loading text adds a line, so an unchanged length proves
    // the second tap had no effect at all. The debounce is not reset in between, which keeps this
    // tap inside the cooldown.
    const int before = journal.lines.size();
    runLong(button->onFunctionButtonTap(tap(VpnConnectionState::connected)));
    EXPECT_EQ(journal.lines.size(), before) << journal.lines.mid(before).join("\n").toStdString();
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
}

// The trace is three starts: a remote set by way of "direct" fails on the closed port, the detour
// flips to "proxy" and fails the same way, then the generator is asked for the local copy and that
// start succeeds.
TEST_F(VpnRoadTest, RemoteRuleSetFailureFlipsTheDetourThenUsesTheShippedSets) {
    settings.useRemoteRuleSets = true;
    settings.ruleSetDownloadDetour = "direct";
    runLong(button->onFunctionButtonTap(tap(VpnConnectionState::disconnected)));

    const auto docs = journal.documents();
    ASSERT_EQ(docs.size(), 3u) << journal.lines.join("\n").toStdString();
    EXPECT_EQ(docs[0]["route"]["rule_set"][0]["download_detour"], "direct");
    EXPECT_EQ(docs[1]["route"]["rule_set"][0]["type"], "remote");
    EXPECT_EQ(docs[1]["route"]["rule_set"][0]["download_detour"], "proxy");
    EXPECT_EQ(docs[2]["route"]["rule_set"][0]["type"], "local");
    const QString notice = "info:Remote rule sets unavailable. Using bundled local rule sets.";
    EXPECT_EQ(journal.count(notice), 1);
    // Finds the second load by searching from just after the first. The next line looks for the
    // third in the same way; if there were none, its -1 would fail the comparison.
    const int secondStart = journal.indexOf("native:loadVPNPreference", journal.indexOf("native:loadVPNPreference") + 1);
    EXPECT_LT(journal.indexOf(notice), journal.indexOf("native:loadVPNPreference", secondStart + 1));
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
    EXPECT_EQ(journal.count("error:" + QString()), 0);

    ASSERT_FALSE(ruleSets.closedRecords().empty());
    const OperationRecord& op = ruleSets.closedRecords().back();
    EXPECT_EQ(op.outcome, TerminalOutcome::connected);
    QStringList stages;
    for (const auto& a : op.attempts) stages << ruleSetStageName(a.stage);
    // Three starts leave five entries, because the detour flip and the fallback to the shipped
    // sets are each recorded as a stage of their own before the retry they lead to.
    EXPECT_EQ(stages, QStringList({"initialAttempt", "detourFlip", "retryAttempt", "bundledFallback", "retryAttempt"}));
    EXPECT_EQ(ruleSets.liveSnapshot()->appliedMode, RuleSetMode::bundled);
}

// Uses a button service of its own over the fixture's VPN service, with a generator that refuses.
// The refusal must end the tap before any native start, close the operation record and release the
// claim.
TEST_F(VpnRoadTest, ADirectPriorityRefusalEndsTheConnectWithItsCodeAndStartsNothing) {
    VPNConnectionService::Deps b;
    b.clock = &Clock::system();
    b.vpn = vpn.get();
    b.ruleSets = &ruleSets;
    b.loadSettings = [this]() { return currentSettings(); };
    b.generate = [](ConfigGenerationRequest) -> Task<GeneratedConfigWithContext> {
        throw DirectPriorityConfigException(DirectPriorityConfigFailureReason::triggerMissing, "no overseas list");
        // Never reached, but the co_return makes the lambda a coroutine, so the exception travels
        // through the returned Task and not out of the call itself.
        co_return GeneratedConfigWithContext{};
    };
    VPNConnectionService refusing(b);
    runLong(refusing.onFunctionButtonTap(tap(VpnConnectionState::disconnected)));

    EXPECT_EQ(journal.count("native:loadVPNPreference"), 0);
    EXPECT_EQ(journal.lines.filter("error:"),
              QStringList{"error:Direct Priority needs the overseas rule list, and it isn't in this connection's rule set. Nothing "
                          "was connected. You can turn Direct Priority off and connect in PAC mode. (triggerMissing)"});
    ASSERT_FALSE(ruleSets.closedRecords().empty());
    const OperationRecord& op = ruleSets.closedRecords().back();
    EXPECT_EQ(op.outcome, TerminalOutcome::exhausted);
    EXPECT_EQ(op.terminalFailureCode, "directPriorityTriggerMissing");
    EXPECT_TRUE(vpn->activeClaimLabels().isEmpty());
    EXPECT_FALSE(screen->connecting);
}

// A generator that fails with the given HTTP error. Status 0 means no response came, and the
// answer pointer stays null. The co_return after the throw is there only to make this a coroutine.
Task<GeneratedConfigWithContext> failingGeneration(HttpFailureKind kind, int status) {
    std::shared_ptr<HttpResponse> answer;
    if (status) {
        answer = std::make_shared<HttpResponse>();
        answer->status = status;
    }
    throw HttpFailure(kind, QStringLiteral("curl said no"), std::nullopt, answer);
    co_return GeneratedConfigWithContext{};
}

// A connect that fails on an HTTP error shows the connection error handler's wording.
TEST_F(VpnRoadTest, AConnectFailureReadsTheErrorHandlersWording) {
    struct Case {
        HttpFailureKind kind;
        int status;
        const char* shown;
    };
    // The last two rows show that the wording depends on the exact status and not on the 5xx
    // range: 503 reads as a server error, while 504 gets the general line with its number.
    const Case cases[] = {
        {HttpFailureKind::connectionTimeout, 0, "Connection timeout - please check your internet connection"},
        {HttpFailureKind::receiveTimeout, 0, "Connection timeout - please check your internet connection"},
        {HttpFailureKind::badCertificate, 0, "SSL certificate error - insecure connection"},
        {HttpFailureKind::badResponse, 503, "Server error - please try again later"},
        {HttpFailureKind::badResponse, 504, "Request failed (HTTP 504)"},
    };
    for (const Case& c : cases) {
        // Each case must leave exactly one error line and no native start, so lines from the case
        // before have to go.
        journal.lines.clear();
        VPNDebounceConfig::reset();  // each case is a first tap
        VPNConnectionService::Deps b;
        b.clock = &Clock::system();
        b.vpn = vpn.get();
        b.ruleSets = &ruleSets;
        b.loadSettings = [this]() { return currentSettings(); };
        b.generate = [c](ConfigGenerationRequest) { return failingGeneration(c.kind, c.status); };
        VPNConnectionService failing(b);
        runLong(failing.onFunctionButtonTap(tap(VpnConnectionState::disconnected)));
        EXPECT_EQ(journal.lines.filter("error:"), QStringList{QStringLiteral("error:") + c.shown}) << c.shown;
        EXPECT_EQ(journal.count("native:loadVPNPreference"), 0);
    }
}

} // namespace

namespace {

// After connect the selector is set to the document's default member on the core's controller,
// with the document's secret, and read back; the live context is then confirmed.
TEST_F(VpnRoadTest, TheSelectorIsCalibratedOnTheCoresControllerAfterConnect) {
    const QString record = tmp.path() + "/core-record.jsonl";
    ScopedEnv recording{"QN_FAKE_CORE_RECORD", record.toUtf8()};
    // The service from SetUp was given documents without a controller, so it is built again with
    // one.
    makeService({}, true);
    UnifiedConnectionContext context;
    context.epoch = 42;
    // These tags have to match the generated document: a selector tagged "proxy" whose only member
    // is "node_1".
    context.selectorTag = "proxy";
    context.initialDefaultTag = "node_1";
    context.selectorTargetTags = {"node_1"};
    // Staged before the connect, which then makes it the live context checked below.
    vpn->stageUnifiedContext(context);
    connect();
    ASSERT_EQ(vpn->currentState(), VpnConnectionState::connected);
    ASSERT_TRUE(vpn->liveUnifiedContext().has_value());
    // Calibration can still be running when connect returns, so it is waited for. The context is
    // tested inside the condition too, because it is an optional.
    ASSERT_TRUE(pumpUntil([&] { return vpn->liveUnifiedContext() && vpn->liveUnifiedContext()->calibrationConfirmed; }, 20000));
    EXPECT_EQ(vpn->liveUnifiedContext()->currentSelectedTag, "node_1");
    EXPECT_FALSE(vpn->unifiedCalibrationPending());
    EXPECT_FALSE(vpn->pendingCalibration());
    // Compared with the port the service picked and not with 9090, since a busy 9090 moves the
    // controller elsewhere.
    EXPECT_EQ(vpn->calibratedPort(), vpn->ports().clashApiPort);

    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList requests;
    // The split leaves an empty piece after the last line break; pieces that do not parse to an
    // object are skipped.
    for (const QByteArray& line : f.readAll().split('\n')) {
        const auto event = parseJson(line);
        if (event && event->is_object() && event->value("event", "") == "request")
            requests << QString::fromStdString(event->value("method", "") + " " + event->value("path", ""));
    }
    // Only the presence of each request is checked, so repeated or additional requests do not fail
    // the test.
    EXPECT_TRUE(requests.contains("GET /version")) << requests.join(", ").toStdString();
    EXPECT_TRUE(requests.contains("PUT /proxies/proxy")) << requests.join(", ").toStdString();
    EXPECT_TRUE(requests.contains("GET /proxies/proxy")) << requests.join(", ").toStdString();

    runLong(vpn->disconnect());
    EXPECT_FALSE(vpn->liveUnifiedContext().has_value());
    EXPECT_FALSE(vpn->calibratedPort().has_value());
}

} // namespace

namespace {

// Operations that overlap, on the real native side running the stand-in core. The core's start is
// held by its fault hooks: the controller opens late (slow) or never answers (hung). The native
// ready time-out is far beyond the watchdog, so an operation that waited for it fails the test.
class VpnOverlapRoadTest : public VpnRoadTest {
protected:
    QString record;
    std::unique_ptr<ScopedEnv> recording;

    void SetUp() override {
        VpnRoadTest::SetUp();
        record = tmp.path() + "/core-record.jsonl";
        recording = std::make_unique<ScopedEnv>("QN_FAKE_CORE_RECORD", record.toUtf8());
        // The old host must be gone before the new one is built on the same messenger and
        // directories. Assigning the new one directly would construct it while the old one still
        // exists.
        host.reset();
        native::linux_host::LinuxNativeHost::Options o;
        o.clock = &Clock::system();  // the host runs real processes
        o.runtimeDir = tmp.path() + "/run";
        o.stateDir = tmp.path() + "/state";
        o.termGraceMs = 3000;
        // Ten minutes, or 600000 ms, the same length as the stalls the tests below ask for.
        o.readyTimeoutMs = 10 * 60 * 1000;
        o.proxy.notifyKde = []() {};
        o.allowRoot = true;
        host = std::make_unique<native::linux_host::LinuxNativeHost>(messenger, o);
        // Built again so that the service initializes against the new host, with a controller in
        // its documents.
        makeService({}, true);
    }
    // Counts the core's records of one kind over all cores run in the test, so starts minus exits
    // is the number still running. A record file that does not exist yet counts as 0, which makes
    // it fit for polling.
    int coreEvents(const std::string& kind) const {
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly)) return 0;
        int n = 0;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const auto event = parseJson(line);
            if (event && event->is_object() && event->value("event", "") == kind) ++n;
        }
        return n;
    }
    // The stalled core listens on its inbounds (the "start" record comes before that). Asked by
    // connecting: a listen of our own could take the port from the core.
    bool mixedPortHeld() const {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(settings.networkSharingPort));
        return probe.waitForConnected(200);
    }
    // Starts a connect without waiting for it, so that a test can begin another operation while it
    // is under way.
    SharedFuture<void> connectNow() {
        return share(vpn->connect(document(), RoutingModeCodec::decode(false, 0), 0, testNode(), testPackage()));
    }
    // Waits for the connect to end and accepts only the superseded code. Success is reported as a
    // failure, and an exception of another type leaves the helper and fails the test.
    static void expectSuperseded(const SharedFuture<void>& f) {
        try {
            waitLong(f);
            ADD_FAILURE() << "the overtaken connect succeeded";
        } catch (const VPNConnectionException& e) {
            EXPECT_TRUE(e.hasCode(vpn_error_codes::superseded)) << e.message.toStdString();
        }
    }
};

struct StallHook {
    const char* name;
    const char* variable;
};
class VpnStalledStartRoadTest : public VpnOverlapRoadTest, public ::testing::WithParamInterface<StallHook> {};

TEST_P(VpnStalledStartRoadTest, ADisconnectOneSecondIntoTheStartEndsItWithoutErrorOrConnected) {
    ScopedEnv stall(GetParam().variable, "600000");
    auto connecting = connectNow();
    ASSERT_TRUE(pumpUntil([&] { return coreEvents("start") == 1; }));
    // The condition is never true, so this runs the event loop for the full 1000 ms. A plain sleep
    // would stop the native side and the service from making progress.
    pumpUntil([] { return false; }, 1000);  // one second into the start
    // If the start had already ended, the disconnect below would not interrupt anything and the
    // test would prove nothing.
    ASSERT_EQ(vpn->currentState(), VpnConnectionState::connecting);

    runLong(vpn->disconnect());
    expectSuperseded(connecting);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected);
    EXPECT_EQ(journal.count("state:connected"), 0) << journal.lines.join("\n").toStdString();
    EXPECT_EQ(journal.count("state:genericError"), 0);
    EXPECT_EQ(journal.count("native:stopVPN"), 1);
    EXPECT_EQ(journal.count("native:loadVPNPreference"), 1);
    // The exit record may be written after disconnect returns, hence the wait.
    EXPECT_TRUE(pumpUntil([&] { return coreEvents("exit") == 1; })) << "the stalled core outlived the stop";
    EXPECT_TRUE(configOnDisk().isEmpty());
}

// Each hook runs the same test body with the same delay, and its name becomes the suffix of the
// test's name, "slow" or "hung".
INSTANTIATE_TEST_SUITE_P(Stalls, VpnStalledStartRoadTest,
                         ::testing::Values(StallHook{"slow", "QN_FAKE_CORE_START_DELAY_MS"},
                                           StallHook{"hung", "QN_FAKE_CORE_CONTROLLER_DELAY_MS"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VpnOverlapRoadTest, TwoConnectsAtOnceEndConnectedOnTheNewerRequestWithOneCore) {
    // Held by pointer so that the stall can be lifted in the middle of the test, before the second
    // core is started.
    auto stall = std::make_unique<ScopedEnv>("QN_FAKE_CORE_START_DELAY_MS", "600000");
    auto first = connectNow();
    // Waiting until the first core holds the proxy port makes sure the newer request meets a core
    // that is really in its way.
    ASSERT_TRUE(pumpUntil([&] { return coreEvents("start") == 1 && mixedPortHeld(); }));
    stall.reset();  // the newer request's core starts normally
    const int before = journal.lines.size();
    auto second = connectNow();
    waitLong(second);
    expectSuperseded(first);

    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
    EXPECT_EQ(journal.count("native:stopVPN"), 0);
    // From the second request on, the only state is "connected": the handover shows neither a drop
    // nor a second "connecting".
    EXPECT_EQ(journal.lines.mid(before).filter("state:"), QStringList{"state:connected"}) << journal.lines.join("\n").toStdString();
    // With two cores started, one must have exited: 2 - 1 = 1.
    EXPECT_EQ(coreEvents("start") - coreEvents("exit"), 1) << "one core runs";
    const auto docs = journal.documents();
    ASSERT_EQ(docs.size(), 2u);
    // Compared as parsed JSON, so formatting does not matter.
    EXPECT_EQ(Json::parse(configOnDisk().toStdString()), docs.back()) << "the newer request's document runs";
    runLong(vpn->disconnect());
}

TEST_F(VpnOverlapRoadTest, AConnectDuringADisconnectGivesWayAndTheTunnelEndsDown) {
    connect();
    ASSERT_EQ(vpn->currentState(), VpnConnectionState::connected);
    const int before = journal.lines.size();
    auto stopping = share(vpn->disconnect());
    // Started before the disconnect has been waited for, so the stop is already in progress when
    // the connect asks for the tunnel.
    auto connecting = connectNow();
    waitLong(stopping);
    expectSuperseded(connecting);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected);
    EXPECT_EQ(journal.lines.mid(before).filter("state:"), QStringList({"state:disconnecting", "state:disconnected"}));
    // The one load belongs to the connect at the top of the test; the overtaken one never reached
    // the native side.
    EXPECT_EQ(journal.count("native:loadVPNPreference"), 1);
    EXPECT_EQ(coreEvents("start"), coreEvents("exit"));
}

} // namespace
