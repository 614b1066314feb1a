// Time-outs, late reports and stale envelopes, against a scripted native side on a fake clock.
#include "support/fake_clock.h"
#include "support/worded_notices.h"
#include "vpn_fixture.h"
#include "services/products/node_service.h"

#include "models/saved_settings.h"
#include "services/api/clock_skew_service.h"
#include "services/proxy_chain/proxy_chain_readiness_service.h"
#include "services/settings/settings_service.h"
#include "services/ui/dialog_service.h"
#include "app_localizations.h"
#include "support/recording_telemetry.h"
#include "support/temp_dir.h"

#include <QLocale>
#include <QTcpServer>
#include <QTimeZone>

using namespace qn;
using namespace qn::test;

namespace {

// Answers the VPN channel as the test scripts it; emits envelopes stamped like the real side's.
class ScriptedNative {
public:
    // The handler captures this, so the script must stay at one address while it is registered.
    // The lambda is not itself a coroutine: it moves the call into handle(), whose frame then owns
    // the arguments for as long as the answer takes.
    ScriptedNative(native::NativeMessenger& m, FakeClock& clock) : _m(m), _clock(clock) {
        _m.setNativeHandler(native::kVpnChannel, [this](native::MethodCall c) { return handle(std::move(c)); });
    }
    // Takes the handler away before the members it uses are gone. The fixture declares the
    // messenger before the script, so the messenger is still alive here.
    ~ScriptedNative() { _m.setNativeHandler(native::kVpnChannel, {}); }

    // What the native side claims about a tunnel that is already up. Tests set it before start(),
    // because the service's state right after initialize() depends on it.
    Json isRunning = false;
    Json isAdmin = false;
    int doConnectCount = 0;
    // Stays in force until reset, so each doConnectVpn call made while it is set fails with this
    // code and message.
    std::optional<std::pair<QString, QString>> doConnectError;  // code, message
    // When false, a stop is counted and cancels a running start, but its reply and its
    // disconnected report are held back until release().
    bool answerStops = true;
    // Per start: how long it takes (-1: it never ends on its own, like a core whose controller never
    // answers) and how it ends (empty: connected). As the real side does, a stop or a newer start
    // cancels a start still in progress: it fails with START_CANCELLED and reports nothing.
    std::vector<std::pair<qint64, QString>> starts;
    // Delay on the fake clock before a stop reports and replies. The cancelling of a running start
    // does not wait for it.
    qint64 stopTakesMs = 0;
    int startCount = 0;
    // Sees each start's document; a text it answers fails that start with it.
    std::function<QString(const Json& config)> onStart;
    int stopCount = 0;
    int cancelledStarts = 0;
    // Shared by the reports of this script, so they belong to one emitter session. Tests that need
    // another session create their own stamper.
    native::StateEnvelopeStamper stamper;

    // Lets an unanswered stop finish, so nothing is left waiting when the test ends.
    void release() { _never.complete(); }
    // Emits a state event independently of any method call. Tests use it directly for reports that
    // arrive late, after the operation they belong to has been given up.
    void report(const char* status) { _m.emitEvent(native::kVpnEventsChannel, stamper.envelope(status)); }

private:
    // Answers one native call as a coroutine, so several can be in progress together, such as a
    // start that is still waiting while a stop comes in. They influence each other only through
    // _serial. The order in which a branch reports a state and then returns or throws is what the
    // service under test observes.
    Task<Json> handle(native::MethodCall c) {
        namespace m = native::vpn_methods;
        if (c.method == m::isRunning) co_return isRunning;
        if (c.method == m::checkAdminPrivileges) co_return isAdmin;
        if (c.method == m::doConnectVpn) {
            ++doConnectCount;
            if (doConnectError) throw native::PlatformException(doConnectError->first, doConnectError->second);
            co_return true;
        }
        if (c.method == m::loadVPNPreference) {
            // Starts beyond the scripted list take 0 ms and succeed. With one entry in the list,
            // the first start follows the script and a retry connects at once.
            auto [ms, failure] = startCount < int(starts.size()) ? starts[size_t(startCount)] : std::pair<qint64, QString>{0, {}};
            ++startCount;
            if (onStart) {
                // The document travels as text inside the arguments. A missing or unreadable one
                // reaches the hook as an empty object instead of ending the call here.
                const auto config = parseJson(QString::fromStdString(c.arguments.value("config", std::string())).toUtf8());
                if (QString refused = onStart(config.value_or(Json::object())); !refused.isEmpty()) failure = refused;
            }
            // Takes a ticket for this start. A later start or stop raises _serial, after which
            // mine no longer matches and this start knows that it was overtaken.
            const quint64 mine = ++_serial;
            report(native::vpn_status::connecting);
            // Waits in steps of 50 ms so that a cancel is noticed soon. A start of 32000 ms takes
            // 640 steps; a negative length loops until the ticket is outdated. A length of 0 skips
            // the loop and goes straight from connecting to its result.
            for (qint64 waited = 0; ms < 0 || waited < ms; waited += 50) {
                if (_serial != mine) break;
                co_await _clock.delay(50);
            }
            // Checked again after the loop because the cancel can arrive during the last step.
            // With a length of 50 the single wait ends, the loop condition is false, and the check
            // inside the loop is not reached a second time.
            if (_serial != mine) {
                ++cancelledStarts;
                // Throws without a report: a disconnected event from the overtaken start would mix
                // with the events of the operation that replaced it, and the tests that compare
                // the whole state sequence would see it.
                throw native::PlatformException("START_CANCELLED", "The start was cancelled by a newer request");
            }
            if (!failure.isEmpty()) {
                // A failed start reports disconnected before it throws, so the event is already
                // sent when the caller sees the error.
                report(native::vpn_status::disconnected);
                throw native::PlatformException("CORE_START_FAILED", failure);
            }
            report(native::vpn_status::connected);
            co_return true;
        }
        if (c.method == m::stopVPN) {
            ++stopCount;
            // Raised before any waiting, so a running start is cancelled as soon as the stop
            // arrives, even when the stop itself is slow or is not answered.
            ++_serial;
            if (stopTakesMs > 0) co_await _clock.delay(stopTakesMs);
            if (!answerStops) {
                // Parks the call until release() completes the future. It then goes on below,
                // reports disconnected and replies like an ordinary stop.
                co_await _never.future();  // the native side never answers
            }
            report(native::vpn_status::disconnected);
            Json reply = Json::object();
            // Returns the caller's own operation id, so the reply can be matched to the stop that
            // asked for it.
            reply["opId"] = c.arguments["opId"];
            reply["stopped"] = true;
            reply["code"] = "SUCCESS";
            co_return reply;
        }
        // Any other method gets a null answer, not an error, so calls that a test does not script
        // do not fail it.
        co_return Json();
    }

    native::NativeMessenger& _m;
    FakeClock& _clock;
    Completer<void> _never;
    // Number of the newest start or stop. A start is current only while this equals the number it
    // took.
    quint64 _serial = 0;
};

// Wires the real connection services to the scripted native side, the fake clock and in-memory
// settings. Time moves only when a test advances it, so time-outs of many seconds run quickly. A
// test sets up script and settings first, calls start(), and then drives the button or the service
// while moving the clock.
class VpnScriptedTest : public ::testing::Test {
protected:
    FakeClock clock;
    native::NativeMessenger messenger;
    ScriptedNative script{messenger, clock};
    native::MethodChannel vpnChannel{native::kVpnChannel, &messenger};
    native::MethodChannel coreChannel{native::kCoreChannel, &messenger};
    VpnNativeApi api{vpnChannel, coreChannel};
    SavedSettings settings;
    // Collects user-visible texts from two sources: notices that are not informational, and the
    // messages of the button's tap. An empty list therefore means that neither path told the user
    // anything.
    QStringList shown;
    test::WordedNotices notices{[this](bool information, const QString& t) {
        if (!information) shown << t;
    }};
    std::unique_ptr<VPNService> vpn;
    std::unique_ptr<VPNConnectionService> button;
    std::shared_ptr<TestScreen> screen = std::make_shared<TestScreen>();
    qn::test::TempDir tmp;
    TestGenerator gen{tmp.path(), false};

    // The clock instance and the debounce state are shared by the whole process, so they are set
    // afresh here; otherwise a test could depend on the one that ran before it.
    void SetUp() override {
        Clock::setInstance(&clock);
        VPNDebounceConfig::reset();
        // A port that is free on the machine running the test, since some tests really listen on
        // it.
        settings.networkSharingPort = freePort();
        settings.linuxAutoConfigureProxy = true;
    }
    void TearDown() override {
        // Has to come first: a stop left unanswered finishes during the drain below, while the
        // service that waits for it still exists.
        script.release();
        drainEvents();
        stateSub.cancel();
        // The button holds a plain pointer to the service, so it goes first. Both are reset here
        // and not left to member order, because telemetry and chainGate are declared after them
        // and would be destroyed before the service that points to them.
        button.reset();
        vpn.reset();
        Clock::setInstance(nullptr);
    }
    // Builds the service, initializes it, then builds the button on top of it. A test may call it
    // again for a simulated restart, after dropping the subscription, the button and the service.
    void start(ClockSkewService* skew = nullptr) {
        VPNService::Deps d;
        d.clockSkew = skew;
        d.proxyChainReadiness = &chainGate;
        d.telemetry = &telemetry;
        d.mutateAndSaveSettings = [this](std::function<void(SavedSettings&)> mutation) { return mutateSettings(std::move(mutation)); };
        bindChannels(d, &messenger);
        d.native = &api;
        d.clock = &clock;
        d.loadSettings = [this]() { return currentSettings(); };
        d.notices = &notices;
        d.readStoredSelectedNode = [this]() { return readStoredNode(); };
        d.removeStoredSelectedNode = [this]() { return removeStoredNode(); };
        vpn = std::make_unique<VPNService>(d);
        // Initialization runs to its end before anything else is wired, so a test can check the
        // starting state right after start().
        runLong(vpn->initialize());
        drainEvents();
        // Subscribed only after initialization, so states holds just the changes that follow. With
        // a tunnel already up, the first entry of a disconnect is disconnecting, not connected.
        stateSub = vpn->vpnStateStream().listen([this](VpnConnectionState s) { states << vpnStateName(s); });
        VPNConnectionService::Deps b;
        b.vpn = vpn.get();
        b.clock = &clock;
        b.loadSettings = [this]() { return currentSettings(); };
        b.generate = gen.generator();
        button = std::make_unique<VPNConnectionService>(b);
    }
    // A copy: co_return of a member would move out of it.
    Task<SavedSettings> currentSettings() {
        SavedSettings copy = settings;
        co_return copy;
    }
    // Applies the change to the fixture's settings at once, so the next currentSettings() returns
    // it and tests can read the result from settings directly.
    Task<SettingsWriteResult> mutateSettings(std::function<void(SavedSettings&)> mutation) {
        mutation(settings);
        ++settingsSaves;
        co_return SettingsWriteResult::applied;
    }
    ConnectTap tap(VpnConnectionState state) {
        return testTap(state, screen, [this](const QString& text) { shown << text; });
    }
    RecordingTelemetry telemetry;
    int settingsSaves = 0;
    // The stored node record ("selectedNode") as the connect's validation reads and removes it.
    std::optional<QString> storedNode;
    Task<std::optional<QString>> readStoredNode() {
        std::optional<QString> copy = storedNode;
        co_return copy;
    }
    // Clears the record in the fixture, which lets a test tell a removed record from one that was
    // left in place.
    Task<> removeStoredNode() {
        storedNode.reset();
        co_return;
    }
    // No exit proxy is stored under any id.
    class NoExitProxies final : public ProxyChainStorage {
    public:
        Task<std::optional<Json>> getProxyConfig(std::optional<QString>) override { co_return std::nullopt; }
    } noExitProxies;
    // The real readiness gate over a storage without entries: any configured exit proxy id counts
    // as missing.
    ProxyChainReadinessService chainGate{noExitProxies, clock};
    // Connects through the service itself, without the button and its retries. The shared future
    // lets a test start a second operation while this one runs and look at the outcome of both
    // later.
    SharedFuture<void> connectNow() {
        return share(vpn->connect(QString::fromStdString(dumpJson(gen.document(settings))), RoutingModeCodec::decode(false, 0), 0,
                                  testNode(), testPackage()));
    }
    // The connect ended as superseded: it gave the tunnel to the newer operation.
    static void expectSuperseded(const SharedFuture<void>& f) {
        // The future has to be finished already, since waiting on an unfinished one would not move
        // the fake clock.
        ASSERT_TRUE(f.isDone());
        try {
            waitFor(f);
            ADD_FAILURE() << "the overtaken connect succeeded";
        } catch (const VPNConnectionException& e) {
            EXPECT_TRUE(e.hasCode(vpn_error_codes::superseded)) << e.message.toStdString();
        }
    }
    QStringList states;
    VpnStateStream::Subscription stateSub;
    template <typename T>
    void advanceUntil(const SharedFuture<T>& f, qint64 maxMs) {
        ASSERT_TRUE(advanceUntilDone(clock, f, maxMs)) << "still running after " << maxMs << " ms of fake time";
    }
    // Moves time in steps of 10 ms and runs pending events before each step, so that a timer set
    // by one continuation can still fire within the same call. One big jump would not give such
    // chains their turns. A length that is not a multiple of 10 is rounded up: 25 becomes 30.
    void advance(qint64 ms) {
        for (qint64 t = 0; t < ms; t += 10) {
            drainEvents();
            clock.advance(10);
        }
        // Handles what came due in the last step, so checks after this call see its effects.
        drainEvents();
    }
};

TEST_F(VpnScriptedTest, AStopNeverAnsweredEndsInErrorAndALateDisconnectedIsQuarantinedForThreeSeconds) {
    script.isRunning = true;
    script.answerStops = false;
    start();
    ASSERT_EQ(vpn->currentState(), VpnConnectionState::connected);

    auto tapped = share(button->onFunctionButtonTap(tap(VpnConnectionState::connected)));
    // Just short of the 20 s at which the stop is given up: at 19.9 s the tap is still waiting,
    // and it must end within the next second.
    advance(19900);
    EXPECT_FALSE(tapped.isDone());
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnecting);
    advanceUntil(tapped, 1000);
    EXPECT_EQ(script.stopCount, 1);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::genericError);
    EXPECT_EQ(shown, QStringList{"Failed to disconnect VPN"});

    script.report(native::vpn_status::disconnected);  // inside the 3 s after the time-out
    advance(2000);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::genericError);
    // Together with the 2000 ms above this makes 3100 ms since the tap ended, just past the
    // quarantine, so the same report is now accepted.
    advance(1100);
    script.report(native::vpn_status::disconnected);
    advance(50);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected);
}

TEST_F(VpnScriptedTest, AConnectOutlastingTheScreensThirtySecondFlagIsNotCancelled) {
    // The first start fails after 32 s with a retryable error; the screen's own safety timer has
    // cleared its connecting flag by then. Only the user's cancel cancels.
    script.starts = {{32000, "sing-box exited with code 1: dial tcp: connection refused"}, {0, {}}};
    start();
    auto tapped = share(button->onFunctionButtonTap(tap(VpnConnectionState::disconnected)));
    advance(30000);
    ASSERT_TRUE(screen->connecting);
    screen->connecting = false;  // the screen's safety reset
    advanceUntil(tapped, 30000);
    EXPECT_EQ(script.startCount, 2);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
    EXPECT_TRUE(shown.isEmpty()) << shown.join("; ").toStdString();
}

TEST_F(VpnScriptedTest, TheUsersCancelStopsTheNextAttempt) {
    // Only the first start is scripted to fail. A second would connect at once, so a start count
    // of 1 shows that the cancel was respected between the attempts.
    script.starts = {{1000, "sing-box exited with code 1: dial tcp: connection refused"}};
    start();
    auto tapped = share(button->onFunctionButtonTap(tap(VpnConnectionState::disconnected)));
    advance(500);
    // Set halfway through the first start. The test makes no stop call; the flag alone has to
    // prevent the retry.
    screen->userCancelled = true;
    advanceUntil(tapped, 10000);
    EXPECT_EQ(script.startCount, 1);
    EXPECT_EQ(shown, QStringList{"Connection cancelled by user"});
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected);
    EXPECT_FALSE(screen->connecting);
}

// The port of the local proxy inbound of a started document.
int mixedPortOf(const Json& config) {
    for (const Json& inbound : config.value("inbounds", Json::array()))
        if (inbound.value("type", std::string()) == "mixed") return inbound.value("listen_port", 0);
    return 0;
}

// Imitates the core's output for a port in use, with the port filled in, so the service has to
// recognise the cause from the text.
QString bindRefusedAt(int port) {
    return QStringLiteral("sing-box exited with code 1: FATAL[0000] start service: start inbound/mixed[mixed-in]: listen tcp "
                          "127.0.0.1:%1: bind: address already in use")
        .arg(port);
}

TEST_F(VpnScriptedTest, ACoreThatLosesItsPortToAnotherProgramStartsAgainOnAnotherPort) {
    // A real listening socket that stays open until the test ends, so the first port is truly
    // occupied when the next one is chosen.
    QTcpServer racer;  // the other program: it takes the port right after the first start chose it
    QList<int> ports;
    script.onStart = [&](const Json& config) {
        ports << mixedPortOf(config);
        // The first call has one entry in ports and is refused; the second has two and gets an
        // empty answer, which lets that start succeed.
        if (ports.size() > 1) return QString();
        // A non-fatal check, because a fatal one cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(racer.listen(QHostAddress::LocalHost, quint16(ports[0])));
        return bindRefusedAt(ports[0]);
    };
    start();
    auto tapped = share(button->onFunctionButtonTap(tap(VpnConnectionState::disconnected)));
    advanceUntil(tapped, 30000);
    ASSERT_EQ(ports.size(), 2);
    EXPECT_EQ(ports[0], settings.networkSharingPort);
    EXPECT_NE(ports[1], ports[0]);
    EXPECT_GT(ports[1], 0);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
    EXPECT_TRUE(shown.isEmpty()) << shown.join("; ").toStdString();
}

TEST_F(VpnScriptedTest, APortThatStaysTakenIsNamedWithWhatToDoNotAsTheCoresOutput) {
    int lastPort = 0;
    script.onStart = [&](const Json& config) {
        lastPort = mixedPortOf(config);
        // Refuses whichever port is offered, so moving to another port does not help and the
        // attempts run out.
        return bindRefusedAt(lastPort);
    };
    start();
    auto tapped = share(button->onFunctionButtonTap(tap(VpnConnectionState::disconnected)));
    advanceUntil(tapped, 30000);
    // Three attempts in all, yet one message, and it names the port of the last attempt, not of
    // the first.
    EXPECT_EQ(script.startCount, 3);
    ASSERT_EQ(shown.size(), 1) << shown.join("; ").toStdString();
    EXPECT_TRUE(shown[0].contains(QString::number(lastPort))) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains("another program")) << shown[0].toStdString();
    EXPECT_FALSE(shown[0].contains("FATAL")) << shown[0].toStdString();
    EXPECT_FALSE(shown[0].contains("preferences")) << shown[0].toStdString();
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected);
}

// Stands in for the user interface: it claims to be able to show dialogs, keeps the titles and
// answers at once, so no connect is left waiting for a click.
class RecordingDialogs final : public DialogService {
public:
    bool hasContext() const override { return true; }
    Task<std::optional<int>> showCustom(PremiumDialogRequest request) override {
        shown.append(request.title);
        co_return 0;
    }
    QStringList shown;
};

TEST_F(VpnScriptedTest, AStartWithTheDeviceClockFarOffWarnsOfItOnce) {
    RecordingDialogs dialogs;
    ClockSkewServiceOptions options;
    options.clock = &clock;
    test::WordedClockSkewWarnings warnings(&dialogs);
    options.warnings = &warnings;
    ClockSkewService skew(options);
    HttpResponse answer;
    answer.url = QUrl("https://a.example.test/x");
    // The server is 5 * 60 * 1000 = 300000 ms ahead of the fake clock, that is, five minutes.
    const QDateTime server = QDateTime::fromMSecsSinceEpoch(clock.epochMs() + 5 * 60 * 1000, QTimeZone::utc());
    // HTTP dates use English day and month names, so the C locale formats them whatever the
    // language of the machine.
    answer.headers = {qMakePair(QByteArray("date"), QLocale::c().toString(server, "ddd, dd MMM yyyy HH:mm:ss 'GMT'").toLatin1())};
    // Recorded before the service starts, so the skew is already known at the first connect and
    // the warning appears there.
    skew.recordFromResponse(clock.epochMs(), answer);
    start(&skew);

    auto connect = [&] {
        auto done = share(vpn->connect(QString::fromStdString(dumpJson(gen.document(settings))), RoutingModeCodec::decode(false, 0), 0,
                                       testNode(), testPackage()));
        advanceUntil(done, 5000);
    };
    connect();
    ASSERT_EQ(vpn->currentState(), VpnConnectionState::connected);
    EXPECT_EQ(dialogs.shown, QStringList{"Incorrect Device Clock"});
    auto stopped = share(vpn->disconnect());
    advanceUntil(stopped, 5000);
    // Clears the shared debounce state, since the second connect follows directly on the stop.
    VPNDebounceConfig::reset();
    connect();  // the same skew is not warned of twice
    EXPECT_EQ(dialogs.shown.size(), 1);
}

TEST_F(VpnScriptedTest, StaleEnvelopesAreDropped) {
    start();
    native::StateEnvelopeStamper sessionA;
    // Sends a status with a chosen sequence number in the given session; without one, the
    // stamper's own number stays. The short advance lets the service handle the event before the
    // next is sent.
    auto send = [&](native::StateEnvelopeStamper& s, const char* status, std::optional<qint64> seq = std::nullopt) {
        Json e = s.envelope(status);
        if (seq) e["stateSeq"] = *seq;
        messenger.emitEvent(native::kVpnEventsChannel, e);
        advance(10);
    };
    send(sessionA, native::vpn_status::connected, 5);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
    send(sessionA, native::vpn_status::disconnected, 5);  // not newer than the last accepted
    send(sessionA, native::vpn_status::disconnected, 4);  // older
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
    native::StateEnvelopeStamper sessionB;  // a restarted emitter counts afresh
    send(sessionB, native::vpn_status::disconnected, 1);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected);

    // An error call shares the counters: an old one is not handled at all.
    Json error = Json::object();
    error["code"] = "CORE_CRASHED";
    error["recoverable"] = false;
    error["stateSession"] = toStd(sessionB.session());
    // Session B's last accepted number is already 1, so this call is not newer and must be
    // dropped. Had it been handled, a crash that cannot be recovered from would have left a
    // message in shown.
    error["stateSeq"] = 1;
    runLong(messenger.invokeApp(native::kVpnChannel, native::MethodCall{"onVPNError", error}));
    EXPECT_TRUE(shown.isEmpty());
}

// The user's disconnect during a start that stalls: the stop goes out at once (the native side
// cancels the start), the tap's connect ends as superseded without a retry or a message, and the
// state goes connecting -> disconnecting -> disconnected with no "connected" and no error.
struct StallRow {
    // Becomes the suffix of the generated test's name, so it has to be unique and limited to
    // characters that such names allow.
    const char* name;
    // Length of the scripted start. Both rows outlast the roughly two seconds the test allows, so
    // it can pass only if the start is really cancelled.
    qint64 startMs;
};
class VpnStalledStartTest : public VpnScriptedTest, public ::testing::WithParamInterface<StallRow> {};

TEST_P(VpnStalledStartTest, ADisconnectOneSecondInEndsDisconnectedWithinTwoSeconds) {
    script.starts = {{GetParam().startMs, {}}};
    start();
    auto tapped = share(button->onFunctionButtonTap(tap(VpnConnectionState::disconnected)));
    advance(1000);
    ASSERT_EQ(vpn->currentState(), VpnConnectionState::connecting);
    auto stopped = share(vpn->disconnect());
    advanceUntil(stopped, 1000);
    // The script notices the cancel at its next 50 ms step, so the tap has to end shortly after
    // the stop and not when the start would have ended.
    advanceUntil(tapped, 100);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected);
    EXPECT_EQ(states, QStringList({"connecting", "disconnecting", "disconnected"}));
    EXPECT_EQ(script.stopCount, 1);
    EXPECT_EQ(script.cancelledStarts, 1);
    EXPECT_EQ(script.startCount, 1) << "a superseded attempt is not retried";
    EXPECT_TRUE(shown.isEmpty()) << shown.join("; ").toStdString();
    EXPECT_FALSE(screen->connecting);
    // Neither the overtaken connect nor the finished stop may leave a claim behind.
    EXPECT_TRUE(vpn->activeClaimLabels().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Starts, VpnStalledStartTest, ::testing::Values(StallRow{"slow", 15000}, StallRow{"hung", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VpnScriptedTest, TwoConnectsAtOnceEndConnectedOnTheNewerOneWithoutAStop) {
    // The first start would run for ever, so it can end only by being overtaken. The second needs
    // 500 ms, which keeps the two overlapping.
    script.starts = {{-1, {}}, {500, {}}};
    start();
    auto first = connectNow();
    advance(300);
    auto second = connectNow();
    advanceUntil(second, 2000);
    advanceUntil(first, 100);
    expectSuperseded(first);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
    // No stop was sent, so the one cancelled start can only have been cancelled by the second
    // start.
    EXPECT_EQ(script.stopCount, 0);
    EXPECT_EQ(script.cancelledStarts, 1);
    // The script reports connecting for both starts, but listeners see it once: the state does not
    // change in between.
    EXPECT_EQ(states, QStringList({"connecting", "connected"}));
}

TEST_F(VpnScriptedTest, AConnectDuringADisconnectGivesWayWithoutAnnouncingConnecting) {
    script.isRunning = true;
    script.stopTakesMs = 800;
    start();
    ASSERT_EQ(vpn->currentState(), VpnConnectionState::connected);
    auto stopped = share(vpn->disconnect());
    // The stop needs 800 ms, so the connect arrives with about 600 ms of it still to run.
    advance(200);
    auto connecting = connectNow();
    advanceUntil(stopped, 2000);
    advanceUntil(connecting, 100);
    expectSuperseded(connecting);
    // The connect gave way before reaching the native side, so there was no start to cancel.
    EXPECT_EQ(script.startCount, 0);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected);
    EXPECT_EQ(states, QStringList({"disconnecting", "disconnected"}));
}

// A Hysteria2 node whose port changed in the package is the same node: the connect runs on it, not
// on the package's automatic node.
TEST_F(VpnScriptedTest, ANodeWhosePortChangedInThePackageConnectsOnThatNode) {
    start();
    NewSystemProduct live;
    live.name = "Osaka hy2";
    live.address = "198.51.100.9";
    live.port = 30000;  // the package now hops from another port
    live.protocolType = NewProtocolType::hysteria2;
    live.uuid = "99999999-2222-3333-4444-555555555555";
    UserProductsResponse package = testPackage();
    package.newSystem->append(live);
    // What the user's selection still holds: the same node with the old port 20000, while the
    // package lists 30000.
    NewSystemProduct remembered = live;
    remembered.port = 20000;

    QStringList infos;
    std::optional<ProductNode> generatedFor;
    VPNConnectionService::Deps b;
    b.vpn = vpn.get();
    b.clock = &clock;
    b.loadSettings = [this]() { return currentSettings(); };
    // Gathers only informational notices, the counterpart of the fixture's notices. A message here
    // would mean that the user was told something about the node.
    test::WordedNotices infoLine([&infos](bool information, const QString& t) {
        if (information) infos << t;
    });
    b.notices = &infoLine;
    ConfigGenerator inner = gen.generator();
    // Notes which node the configuration is made for and then hands the request to the real
    // generator, so the connect itself runs unchanged.
    b.generate = [&generatedFor, inner](ConfigGenerationRequest r) {
        generatedFor = r.selectedNode;
        return inner(std::move(r));
    };
    // A second button on the same service, because the fixture's own has neither this generator
    // nor these notices.
    VPNConnectionService button2(b);
    ConnectTap t = tap(VpnConnectionState::disconnected);
    t.products = {package};
    t.selectedProduct = package;
    t.selectedNode = remembered;
    auto tapped = share(button2.onFunctionButtonTap(t));
    advanceUntil(tapped, 5000);

    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
    EXPECT_TRUE(infos.isEmpty()) << infos.join("; ").toStdString();
    ASSERT_TRUE(generatedFor.has_value()) << "the automatic node was used";
    ASSERT_TRUE(std::holds_alternative<NewSystemProduct>(*generatedFor));
    EXPECT_EQ(std::get<NewSystemProduct>(*generatedFor).address, "198.51.100.9");
    EXPECT_EQ(std::get<NewSystemProduct>(*generatedFor).port, 30000) << "the package's port, not the remembered one";
    EXPECT_TRUE(shown.isEmpty()) << shown.join("; ").toStdString();
}

// Node selection learns the node a connect succeeded on (a tap on that automatic node then closes
// the list instead of switching again); a failed connect tells it nothing.
TEST_F(VpnScriptedTest, ASucceededConnectTellsNodeSelectionWhichNodeTheTunnelRunsOn) {
    start();
    std::vector<VpnNode> connectedOn;
    VPNConnectionService::Deps b;
    b.vpn = vpn.get();
    b.clock = &clock;
    b.loadSettings = [this]() { return currentSettings(); };
    b.generate = gen.generator();
    b.onConnected = [&connectedOn](const VpnNode& n) { connectedOn.push_back(n); };
    VPNConnectionService button2(b);
    // Built from the same package data as the tap uses, so its id can be compared with the node
    // reported after the connect.
    const AutoNode automatic = *NodeService::buildDefaultAutoNode(testPackage());
    ConnectTap t = tap(VpnConnectionState::disconnected);
    t.selectedNode = automatic;
    auto tapped = share(button2.onFunctionButtonTap(t));
    advanceUntil(tapped, 5000);
    ASSERT_EQ(vpn->currentState(), VpnConnectionState::connected);
    // Exactly one report for one connect; a second would show up in the count.
    ASSERT_EQ(connectedOn.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<AutoNode>(connectedOn[0]));
    EXPECT_EQ(std::get<AutoNode>(connectedOn[0]).id, automatic.id);
    EXPECT_EQ(std::get<AutoNode>(connectedOn[0]).productUuid, "pkg-0001-uuid");
}

// With no package selected, a node that belongs to another package than the first one connects in
// its own package: the selection follows it and that package's country automatic nodes are rebuilt.
TEST_F(VpnScriptedTest, ANodeOfAnotherPackageMovesTheSelectionToThatPackage) {
    start();
    UserProductsResponse first = testPackage();
    UserProductsResponse owner = testPackage("pkg-0002-uuid");
    owner.name = "Other package";
    NewSystemProduct node;
    node.name = "Seoul 1";
    node.address = "198.51.100.20";
    node.port = 8443;
    node.protocolType = NewProtocolType::trojan;
    node.country = "kr";
    owner.newSystem = QList<NewSystemProduct>{node};

    QStringList resynced, rebuilt;
    std::optional<ProductNode> generatedFor;
    VPNConnectionService::Deps b;
    b.vpn = vpn.get();
    b.clock = &clock;
    b.loadSettings = [this]() { return currentSettings(); };
    // Records the package at once and returns the task of an inner coroutine that captures
    // nothing. Were the outer lambda a coroutine, it would reach its capture through the lambda
    // object, which might be gone by the time it resumes.
    b.updateSelectedProduct = [&resynced](UserProductsResponse p) -> Task<> {
        resynced << p.uuid.value_or(QString());
        return []() -> Task<> { co_return; }();
    };
    b.rebuildCountryAutoNodes = [&rebuilt](const UserProductsResponse& p, const AppLocalizations&) { rebuilt << p.uuid.value_or(QString()); };
    ConfigGenerator inner = gen.generator();
    b.generate = [&generatedFor, inner](ConfigGenerationRequest r) {
        generatedFor = r.selectedNode;
        return inner(std::move(r));
    };
    VPNConnectionService button2(b);
    const std::unique_ptr<AppLocalizations> texts = lookupAppLocalizations(u"en");
    ConnectTap t = tap(VpnConnectionState::disconnected);
    t.products = {first, owner};
    // Without a selected package, the owner has to be found through the node. It is the second in
    // the list, so simply taking the first package would fail the checks below.
    t.selectedProduct.reset();
    t.selectedNode = node;
    t.l10n = [&texts] { return texts.get(); };
    auto tapped = share(button2.onFunctionButtonTap(t));
    advanceUntil(tapped, 5000);

    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
    ASSERT_TRUE(generatedFor.has_value());
    ASSERT_TRUE(std::holds_alternative<NewSystemProduct>(*generatedFor));
    EXPECT_EQ(std::get<NewSystemProduct>(*generatedFor).address, "198.51.100.20");
    ASSERT_FALSE(resynced.isEmpty());
    // Only the first update is checked, so further updates are allowed, whereas the automatic
    // nodes must be rebuilt exactly once.
    EXPECT_EQ(resynced.first(), "pkg-0002-uuid");
    EXPECT_EQ(rebuilt, QStringList{"pkg-0002-uuid"});
    EXPECT_TRUE(shown.isEmpty()) << shown.join("; ").toStdString();
}

TEST_F(VpnScriptedTest, ANativeRunnerDiagnosticBecomesABreadcrumb) {
    start();
    // The values deliberately come in mixed types: a number as text, a flag as 1 and another as
    // upper-case text. They must come out as op_depth 3 and as true for both flags.
    Json payload = Json::parse(R"({"component":"svc","decision":"start","op_depth":"3","is_running":1,"service_active":"TRUE"})");
    runLong(messenger.invokeApp(native::kVpnChannel, native::MethodCall{"onVPNDiagnostic", payload}));
    // The fraction is cut off, not rounded: 1700000000123.7 has to become 1700000000123 and not
    // 1700000000124.
    payload["timestamp"] = 1700000000123.7;
    payload["op_phase"] = "dispatch";
    runLong(messenger.invokeApp(native::kVpnChannel, native::MethodCall{"onVPNDiagnostic", payload}));
    ASSERT_EQ(telemetry.diagnostics.size(), 2u);
    const auto& first = telemetry.diagnostics[0];
    EXPECT_EQ(first.category, "native_bridge");
    EXPECT_EQ(first.component, "svc");
    // Put together from the payload: component svc and decision start follow the fixed prefix.
    EXPECT_EQ(first.phase, "vpn.windows_runner.svc.start");
    EXPECT_EQ(first.options.platform, "windows");
    // The first payload has no op_phase, which therefore reads as unknown in this text.
    EXPECT_EQ(first.options.state, "is_running=true service_active=true op_depth=3 op_phase=unknown");
    EXPECT_EQ(first.options.data["op_depth"], 3);
    // Without a timestamp in the payload the key is left out altogether and not filled with a
    // default.
    EXPECT_FALSE(first.options.data.contains("native_ts_ms"));
    EXPECT_EQ(telemetry.diagnostics[1].options.data["native_ts_ms"], 1700000000123LL);
    EXPECT_EQ(telemetry.diagnostics[1].options.data["op_phase"], "dispatch");
}

TEST_F(VpnScriptedTest, APendingElevatedReconnectIsClearedAndStartsOnlyWhenElevated) {
    settings.linuxPendingElevatedReconnect = true;
    start();
    // Gives work begun by the initialization time to finish, so a count of 0 means that no start
    // was made, not that it was still to come.
    advance(100);
    EXPECT_FALSE(settings.linuxPendingElevatedReconnect);
    EXPECT_EQ(settings.linuxIsAdmin, false);
    EXPECT_EQ(script.doConnectCount, 0);
    EXPECT_TRUE(vpn->activeClaimLabels().isEmpty());

    // Simulates a restart of the program. The subscription and the button go before the service
    // they depend on, and the request is set again because the first run has cleared it.
    stateSub.cancel();
    button.reset();
    vpn.reset();
    settings.linuxPendingElevatedReconnect = true;
    script.isAdmin = true;
    start();
    advance(100);
    EXPECT_FALSE(settings.linuxPendingElevatedReconnect);
    EXPECT_EQ(settings.linuxIsAdmin, true);
    EXPECT_EQ(script.doConnectCount, 1);
    EXPECT_TRUE(vpn->activeClaimLabels().isEmpty());
}

TEST_F(VpnScriptedTest, AModeSwitchDisconnectsOnlyAConnectedTunnelWhoseModeFlips) {
    script.isRunning = true;
    start();
    ASSERT_EQ(vpn->currentState(), VpnConnectionState::connected);
    auto same = share(vpn->handleVpnModeSwitch(true, false));  // proxy, staying on proxy
    advanceUntil(same, 100);
    EXPECT_FALSE(waitFor(same));
    EXPECT_EQ(script.stopCount, 0);
    auto flips = share(vpn->handleVpnModeSwitch(true, true));
    advanceUntil(flips, 2000);
    EXPECT_TRUE(waitFor(flips));
    EXPECT_EQ(script.stopCount, 1);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected);
    // The tunnel is down by now, so the call answers false and the stop count stays at 1.
    auto idle = share(vpn->handleVpnModeSwitch(false, false));
    advanceUntil(idle, 100);
    EXPECT_FALSE(waitFor(idle));
    EXPECT_EQ(script.stopCount, 1);
}

// The proxy-chain gate is part of the connect's validation: an exit proxy that is gone ends the
// connect with its key before anything reaches the native side.
TEST_F(VpnScriptedTest, AConnectWhoseExitProxyIsGoneStopsAtTheGate) {
    settings.enableProxyChain = true;
    // An id the empty storage does not know, so the gate's lookup comes back without a
    // configuration.
    settings.customProxyConfigId = "exit-1";
    start();
    auto connecting = connectNow();
    advanceUntil(connecting, 2000);
    try {
        waitFor(connecting);
        FAIL() << "the connect went through without its exit proxy";
    } catch (const VPNConnectionException& e) {
        EXPECT_EQ(e.localizationKey, ProxyChainReadinessService::kNotFoundCode);
    }
    EXPECT_EQ(script.startCount, 0);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected);
}

// The second-call start hand-off reads the native side's refusals as their table says.
TEST_F(VpnScriptedTest, DoConnectRefusalsMapToTheirMessagesAndKeys) {
    start();
    // Makes the native side refuse with the given code and returns either the result or the
    // exception. Reading the wrong alternative with std::get throws, so an unexpected kind of
    // outcome fails the test.
    auto call = [&](const QString& code, const QString& message) -> std::variant<bool, VPNConnectionException> {
        script.doConnectError = std::make_pair(code, message);
        try {
            return runLong(vpn->doConnectVpn(QStringLiteral("fp"), 3));
        } catch (const VPNConnectionException& e) {
            return e;
        }
    };
    // An existing connection is not an error to the caller: the call returns false and throws
    // nothing.
    EXPECT_EQ(std::get<bool>(call("VPN_ALREADY_CONNECTED", "")), false);
    const auto denied = std::get<VPNConnectionException>(call("vpn_permission_denied", ""));
    EXPECT_EQ(denied.message, "VPN permission denied by user");
    EXPECT_EQ(denied.localizationKey, "vpnErrorPermissionDenied");
    const auto flow = std::get<VPNConnectionException>(call("ACTIVITY_DESTROYED", ""));
    EXPECT_EQ(flow.message, "Permission flow interrupted (ACTIVITY_DESTROYED)");
    // An interrupted permission flow carries the code in its message and no localization key,
    // unlike a refusal by the user.
    EXPECT_FALSE(flow.localizationKey);
    // A code without an entry of its own keeps that code, and the native text is appended to a
    // general message.
    const auto other = std::get<VPNConnectionException>(call("CORE_GONE", "the core left"));
    EXPECT_EQ(other.message, "Failed to connect: the core left");
    EXPECT_EQ(other.code, "CORE_GONE");
    EXPECT_EQ(other.localizationKey, "vpnErrorConnectionFailed");
    script.doConnectError.reset();
    EXPECT_TRUE(runLong(vpn->doConnectVpn()));
    // Four refused calls and the successful one: each reached the native side once.
    EXPECT_EQ(script.doConnectCount, 5);
}

// A stored node record of another package, or one that cannot be read, stops the connect before
// the native side and is removed; a record of the package connects.
TEST_F(VpnScriptedTest, AStoredNodeOfAnotherPackageStopsTheConnectAndIsRemoved) {
    start();
    struct Case {
        const char* stored;
        const char* key;
    };
    // In order: a foreign package id; a foreign product id, which counts even though the package
    // id matches; valid JSON that is not an object, treated as a mismatch; and JSON cut off in the
    // middle, which has a key of its own.
    const Case cases[] = {
        {R"({"packageUuid":"pkg-other","address":"198.51.100.7"})", "vpnErrorNodeProductMismatch"},
        {R"({"productUuid":"pkg-other","packageUuid":"pkg-0001-uuid"})", "vpnErrorNodeProductMismatch"},
        {R"([1,2])", "vpnErrorNodeProductMismatch"},
        {R"({"productUuid": )", "vpnErrorStoredNodeInvalid"},
    };
    for (const Case& c : cases) {
        // Adds the record to any failure message, so it is clear which case failed.
        SCOPED_TRACE(c.stored);
        storedNode = QString::fromUtf8(c.stored);
        auto connecting = connectNow();
        advanceUntil(connecting, 2000);
        try {
            waitFor(connecting);
            ADD_FAILURE() << "connected on a node of another package";
        } catch (const VPNConnectionException& e) {
            EXPECT_EQ(e.localizationKey, c.key);
        }
        EXPECT_FALSE(storedNode) << "the record stays";
        EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected);
    }
    // Checked after all the cases: none of the four refused connects reached the native side.
    EXPECT_EQ(script.startCount, 0);

    // The counterpart: a record with the package's own id lets the connect through and is still
    // stored afterwards.
    storedNode = QStringLiteral(R"({"productUuid":"pkg-0001-uuid"})");
    auto connecting = connectNow();
    advanceUntil(connecting, 5000);
    waitFor(connecting);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
    EXPECT_TRUE(storedNode);
}

// A connect ends a node switch's latch only while its own token is still the current one.
TEST_F(VpnScriptedTest, OnlyTheCurrentConnectReleasesTheNodeSwitchLatch) {
    script.isRunning = true;
    start();
    ASSERT_EQ(vpn->currentState(), VpnConnectionState::connected);
    const QString config = QString::fromStdString(dumpJson(gen.document(settings)));
    // The teardown half of a node switch. It takes the tunnel down but leaves the latch set,
    // because the connect that is to follow has to release it.
    auto teardown = share(vpn->disconnectForNodeSwitching(config, vpn->captureNodeSwitchPreferences(settings)));
    advanceUntil(teardown, 5000);
    ASSERT_TRUE(waitFor(teardown).has_value());
    ASSERT_TRUE(vpn->nodeSwitchInFlight());
    const qint64 current = vpn->connectionModeEpoch();
    // An older token, one below the current epoch, must not release the latch; otherwise an
    // overtaken connect could end a switch that a newer one is still carrying out.
    EXPECT_FALSE(runLong(vpn->releaseNodeSwitchLatchIfOwner(current - 1)));
    EXPECT_TRUE(vpn->nodeSwitchInFlight());
    EXPECT_TRUE(runLong(vpn->releaseNodeSwitchLatchIfOwner(current)));
    EXPECT_FALSE(vpn->nodeSwitchInFlight());
}

// Proxy mode without the automatic system proxy: once connected, the dialog tells the address of
// the local proxy to enter by hand.
TEST_F(VpnScriptedTest, ProxyModeWithoutTheSystemProxyShowsTheManualAddressOnceConnected) {
    class HeldDialogs final : public DialogService {
    public:
        // Keeps whole requests and not just titles, because the address is in the message text.
        std::vector<PremiumDialogRequest> shown;
        bool hasContext() const override { return true; }
        Task<std::optional<int>> showCustom(PremiumDialogRequest request) override {
            shown.push_back(request);
            co_return 1;
        }
    } dialogs;
    notices.dialogs = &dialogs;
    settings.linuxAutoConfigureProxy = false;
    start();
    auto connecting = connectNow();
    advanceUntil(connecting, 5000);
    waitFor(connecting);
    // The dialog need not be open yet when the connect completes, so pending work gets a little
    // more time before the count is checked.
    advance(100);
    ASSERT_EQ(vpn->currentState(), VpnConnectionState::connected);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].message.contains(QStringLiteral("127.0.0.1:%1").arg(settings.networkSharingPort)))
        << dialogs.shown[0].message.toStdString();

    // With the system proxy set automatically, nothing is shown.
    settings.linuxAutoConfigureProxy = true;
    auto stop = share(vpn->disconnect());
    advanceUntil(stop, 5000);
    auto again = connectNow();
    advanceUntil(again, 5000);
    waitFor(again);
    // The same wait as above, so a dialog that came late would still be counted.
    advance(100);
    EXPECT_EQ(dialogs.shown.size(), 1u);
    // The dialogs object ends with this test body, but notices lives on through TearDown, which
    // still runs events, so the pointer must not outlast its target.
    notices.dialogs = nullptr;
}

} // namespace
