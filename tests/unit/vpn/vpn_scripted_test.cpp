// Time-outs, late reports and stale envelopes, against a scripted native side on a fake clock.
#include "vpn_fixture.h"

#include "models/saved_settings.h"
#include "services/api/clock_skew_service.h"

#include <QLocale>
#include <QTimeZone>

using namespace qn;
using namespace qn::test;

namespace {

// Answers the VPN channel as the test scripts it; emits envelopes stamped like the real side's.
class ScriptedNative {
public:
    ScriptedNative(native::NativeMessenger& m, FakeClock& clock) : _m(m), _clock(clock) {
        _m.setNativeHandler(native::kVpnChannel, [this](native::MethodCall c) { return handle(std::move(c)); });
    }
    ~ScriptedNative() { _m.setNativeHandler(native::kVpnChannel, {}); }

    Json isRunning = false;
    bool answerStops = true;
    // Per start: how long it takes and how it ends (empty: connected).
    std::vector<std::pair<qint64, QString>> starts;
    int startCount = 0;
    int stopCount = 0;
    native::StateEnvelopeStamper stamper;

    // Lets an unanswered stop finish, so nothing is left waiting when the test ends.
    void release() { _never.complete(); }
    void report(const char* status) { _m.emitEvent(native::kVpnEventsChannel, stamper.envelope(status)); }

private:
    Task<Json> handle(native::MethodCall c) {
        namespace m = native::vpn_methods;
        if (c.method == m::isRunning) co_return isRunning;
        if (c.method == m::loadVPNPreference) {
            const auto [ms, failure] = startCount < int(starts.size()) ? starts[size_t(startCount)] : std::pair<qint64, QString>{0, {}};
            ++startCount;
            report(native::vpn_status::connecting);
            if (ms > 0) co_await _clock.delay(ms);
            if (!failure.isEmpty()) {
                report(native::vpn_status::disconnected);
                throw native::PlatformException("CORE_START_FAILED", failure);
            }
            report(native::vpn_status::connected);
            co_return true;
        }
        if (c.method == m::stopVPN) {
            ++stopCount;
            if (!answerStops) {
                co_await _never.future();  // the native side never answers
            }
            report(native::vpn_status::disconnected);
            Json reply = Json::object();
            reply["opId"] = c.arguments["opId"];
            reply["stopped"] = true;
            reply["code"] = "SUCCESS";
            co_return reply;
        }
        co_return Json();
    }

    native::NativeMessenger& _m;
    FakeClock& _clock;
    Completer<void> _never;
};

class VpnScriptedTest : public ::testing::Test {
protected:
    FakeClock clock;
    native::NativeMessenger messenger;
    ScriptedNative script{messenger, clock};
    native::MethodChannel vpnChannel{native::kVpnChannel, &messenger};
    native::MethodChannel coreChannel{native::kCoreChannel, &messenger};
    VpnNativeApi api{vpnChannel, coreChannel};
    SavedSettings settings;
    QStringList shown;
    std::unique_ptr<VPNService> vpn;
    std::unique_ptr<VPNConnectionService> button;
    std::shared_ptr<TestScreen> screen = std::make_shared<TestScreen>();
    QTemporaryDir tmp;
    TestGenerator gen{tmp.path(), false};

    void SetUp() override {
        Clock::setInstance(&clock);
        VPNDebounceConfig::reset();
        settings.networkSharingPort = freePort();
        settings.linuxAutoConfigureProxy = true;
    }
    void TearDown() override {
        script.release();
        drainEvents();
        button.reset();
        vpn.reset();
        Clock::setInstance(nullptr);
    }
    void start(ClockSkewService* skew = nullptr) {
        VPNService::Deps d;
        d.clockSkew = skew;
        bindChannels(d, &messenger);
        d.native = &api;
        d.clock = &clock;
        d.loadSettings = [this]() { return currentSettings(); };
        d.showError = [this](const QString& t, qint64) { shown << t; };
        vpn = std::make_unique<VPNService>(d);
        runLong(vpn->initialize());
        drainEvents();
        VPNConnectionService::Deps b;
        b.vpn = vpn.get();
        b.clock = &clock;
        b.loadSettings = [this]() { return currentSettings(); };
        b.generate = gen.generator();
        button = std::make_unique<VPNConnectionService>(b);
    }
    Task<SavedSettings> currentSettings() { co_return settings; }
    ConnectTap tap(VpnConnectionState state) {
        return testTap(state, screen, [this](const QString& text) { shown << text; });
    }
    template <typename T>
    void advanceUntil(const SharedFuture<T>& f, qint64 maxMs) {
        ASSERT_TRUE(advanceUntilDone(clock, f, maxMs)) << "still running after " << maxMs << " ms of fake time";
    }
    void advance(qint64 ms) {
        for (qint64 t = 0; t < ms; t += 10) {
            drainEvents();
            clock.advance(10);
        }
        drainEvents();
    }
};

TEST_F(VpnScriptedTest, AStopNeverAnsweredEndsInErrorAndALateDisconnectedIsQuarantinedForThreeSeconds) {
    script.isRunning = true;
    script.answerStops = false;
    start();
    ASSERT_EQ(vpn->currentState(), VpnConnectionState::connected);

    auto tapped = share(button->onFunctionButtonTap(tap(VpnConnectionState::connected)));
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
    script.starts = {{1000, "sing-box exited with code 1: dial tcp: connection refused"}};
    start();
    auto tapped = share(button->onFunctionButtonTap(tap(VpnConnectionState::disconnected)));
    advance(500);
    screen->userCancelled = true;
    advanceUntil(tapped, 10000);
    EXPECT_EQ(script.startCount, 1);
    EXPECT_EQ(shown, QStringList{"Connection cancelled by user"});
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected);
    EXPECT_FALSE(screen->connecting);
}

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
    options.dialogs = [&dialogs]() -> DialogService* { return &dialogs; };
    ClockSkewService skew(options);
    HttpResponse answer;
    answer.url = QUrl("https://a.example.test/x");
    const QDateTime server = QDateTime::fromMSecsSinceEpoch(clock.epochMs() + 5 * 60 * 1000, QTimeZone::utc());
    answer.headers = {qMakePair(QByteArray("date"), QLocale::c().toString(server, "ddd, dd MMM yyyy HH:mm:ss 'GMT'").toLatin1())};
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
    VPNDebounceConfig::reset();
    connect();  // the same skew is not warned of twice
    EXPECT_EQ(dialogs.shown.size(), 1);
}

TEST_F(VpnScriptedTest, StaleEnvelopesAreDropped) {
    start();
    native::StateEnvelopeStamper sessionA;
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
    error["stateSeq"] = 1;
    runLong(messenger.invokeApp(native::kVpnChannel, native::MethodCall{"onVPNError", error}));
    EXPECT_TRUE(shown.isEmpty());
}

} // namespace
