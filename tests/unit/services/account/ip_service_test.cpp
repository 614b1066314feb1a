/*
 * Checks when the public address is looked up, which answers are accepted and when a failing local
 * proxy is reported. A fake transport plays three lookup services and notes the time and host of
 * each request, while the tests move a fake clock in small steps and compare those notes with the
 * expected schedule. Some tests go through the app's connection events; others ask the measurer
 * directly or call its static helpers. Lookups must be started before the clock is moved, and the
 * app must be gone before the measurer it points to.
 */
#include "app_state_env.h"
#include "core/http/http_transport.h"
#include "services/ip/desktop_proxy_state.h"
#include "services/ip/ip_service.h"
#include "services/ip/public_ip_measurer.h"

using namespace qn;
using namespace qn::test;

namespace {

// Three lookup services; the first can be made to fail. Each answer takes 100 ms.
class FakeIpEcho final : public HttpTransport {
public:
    explicit FakeIpEcho(Clock& clock) : _clock(clock) {}
    QString answer = QStringLiteral("198.51.100.23");
    bool firstFails = false;
    bool allFail = false;
    std::optional<QByteArray> firstBody;  // what the first service answers instead
    std::vector<std::pair<qint64, QString>> requests;  // (time, host)
    Task<HttpResponse> send(HttpRequest request) override {
        // Noted before the delay, so the times are those of asking, and requests that later fail
        // are in the list too.
        requests.emplace_back(_clock.monotonicMs(), request.url.host());
        co_await _clock.delay(100);
        if (allFail || (firstFails && request.url.host() == QLatin1String("ip1.test")))
            throw HttpFailure(HttpFailureKind::connectionError, QStringLiteral("Connection refused"));
        HttpResponse r;
        r.status = 200;
        // Reached only when no failure was thrown, so the failure flags take precedence over a
        // replaced body.
        if (firstBody && request.url.host() == QLatin1String("ip1.test")) {
            r.body = *firstBody;
            co_return r;
        }
        // The third service answers with the bare address; the others wrap it in JSON.
        r.body = request.url.path() == QLatin1String("/ip") ? answer.toUtf8()
                                                             : QByteArray("{\"ip\":\"") + answer.toUtf8() + "\"}";
        co_return r;
    }

private:
    Clock& _clock;
};

// The order matters to the tests: a sweep starts at ip1 and goes on to the next after a failure.
// The second member names the JSON field, and nullopt means the body is the address itself.
const QList<IPService::Endpoint> kEndpoints{{"https://ip1.test/?format=json", QStringLiteral("ip")},
                                            {"https://ip2.test/", QStringLiteral("ip")},
                                            {"https://ip3.test/ip", std::nullopt}};

class PublicIpTest : public AppStateTest {
protected:
    std::shared_ptr<FakeIpEcho> echo;
    std::unique_ptr<IPService> measurer;
    void SetUp() override {
        AppStateTest::SetUp();
        echo = std::make_shared<FakeIpEcho>(env.clock);
        measurer = std::make_unique<IPService>(echo, env.clock, kEndpoints, [] { return std::optional<QString>(); });
        app->setCollaborators(&account, &vpn, measurer.get(), settings.get());
    }
    void TearDown() override {
        // The app was given a raw pointer to the measurer, which belongs to this class and is
        // destroyed before the base fixture's members. Resetting the app here keeps it from
        // outliving the measurer.
        app.reset();
        AppStateTest::TearDown();
    }
    // Moves the clock in steps of 100 ms and drains the events after each, so that resumed work
    // can set its next delay at the right time. One large jump would blur the request times.
    void run(qint64 ms) {
        for (qint64 t = 0; t < ms; t += 100) {
            env.clock.advance(100);
            drainEvents();
        }
    }
    std::vector<qint64> requestTimesSince(qint64 start) const {
        std::vector<qint64> out;
        for (const auto& [t, host] : echo->requests) out.push_back(t - start);
        return out;
    }
};

} // namespace

TEST_F(PublicIpTest, LooksUpAfterConnectingThenEveryFiveMinutes) {
    auto init = share(app->initializeApp());
    run(1000);
    waitFor(init);
    EXPECT_EQ(app->ipAddressNotifier.value(), "198.51.100.23");
    // Drops the requests made at startup, so that just those after connecting are measured.
    echo->requests.clear();
    echo->answer = "203.0.113.200";
    const qint64 connectedAt = env.clock.monotonicMs();
    app->onVpnState(VpnConnectionState::connected);
    // Ends shortly after the third expected lookup at 600300 ms and well before another period has
    // passed.
    run(601000);
    // 2100 ms debounce, then the lookup settles 300 ms before asking; then the 300 s period.
    EXPECT_EQ(requestTimesSince(connectedAt), (std::vector<qint64>{2400, 300300, 600300}));
    EXPECT_EQ(app->ipAddressNotifier.value(), "203.0.113.200");
}

TEST_F(PublicIpTest, PrivateAddressWhileConnectedIsRetriedFiveTimes) {
    runTimed(app->initializeApp());
    run(1000);
    echo->requests.clear();
    echo->answer = "192.168.1.20";
    app->onVpnState(VpnConnectionState::connected);
    run(60000);
    // The first request is the lookup itself and the five gaps are its retries. The first gap is
    // 100 ms for the answer, 1000 ms of waiting and 300 ms of settling, 1400 ms together.
    std::vector<qint64> gaps;
    for (size_t i = 1; i < echo->requests.size(); ++i) gaps.push_back(echo->requests[i].first - echo->requests[i - 1].first);
    // Each retry waits 1, 2, 4, 8, 16 s after the previous lookup's answer (100 ms) and settles 300 ms.
    EXPECT_EQ(gaps, (std::vector<qint64>{1400, 2400, 4400, 8400, 16400}));
}

TEST_F(PublicIpTest, SweepFallsThroughFailingServicesAndJoinsSameStateRequests) {
    echo->firstFails = true;
    auto a = share(measurer->resolveCurrentIp(true, VpnConnectionState::disconnected));
    // Not forced and for the same state, so it joins the sweep already running instead of starting
    // its own.
    auto b = share(measurer->resolveCurrentIp(false, VpnConnectionState::disconnected));
    run(1000);
    EXPECT_EQ(waitFor(a).ip, "198.51.100.23");
    EXPECT_FALSE(waitFor(a).superseded);
    EXPECT_EQ(waitFor(b).ip, "198.51.100.23");
    ASSERT_EQ(echo->requests.size(), 2u);  // one sweep for both: ip1 failed, ip2 answered
    EXPECT_EQ(echo->requests[1].second, "ip2.test");

    // A forced lookup supersedes the one in flight: its late answer is not to be published.
    auto older = share(measurer->resolveCurrentIp(true, VpnConnectionState::connected));
    // 200 ms is less than the 300 ms a connected lookup settles, so the older one is overtaken
    // before it has an answer.
    run(200);
    auto newer = share(measurer->resolveCurrentIp(true, VpnConnectionState::connected));
    run(2000);
    EXPECT_TRUE(waitFor(older).superseded);
    EXPECT_FALSE(waitFor(newer).superseded);
}

TEST(PublicIpAnswer, OnlyAnAddressInABoundedBodyCounts) {
    const IPService::Endpoint json{"https://a.test/", QStringLiteral("ip")};
    const IPService::Endpoint raw{"https://c.test/ip", std::nullopt};
    EXPECT_EQ(IPService::extractIp("{\"ip\":\"203.0.113.9\"}", json), "203.0.113.9");
    // Surrounding white space is trimmed, and IPv6 addresses count as well.
    EXPECT_EQ(IPService::extractIp(" 2001:db8::1\n", raw), "2001:db8::1");
    EXPECT_FALSE(IPService::extractIp("<html>", raw));
    EXPECT_FALSE(IPService::extractIp("{\"ip\":42}", json));
    EXPECT_FALSE(IPService::extractIp("{\"ip\":\"not-an-ip\"}", json));
    EXPECT_FALSE(IPService::extractIp("{\"ip\":\"1.2.3.4; rm -rf\"}", json));
    // The origin capture's sweep reads answers the same way.
    const IpApiEndpoint origin{"https://a.test/", QStringLiteral("ip")};
    EXPECT_EQ(PublicIpMeasurer::extractIpFromResponseData("{\"ip\":\"203.0.113.9\"}", origin), "203.0.113.9");
    EXPECT_FALSE(PublicIpMeasurer::extractIpFromResponseData("{\"ip\":\"not-an-ip\"}", origin));
    // Trimming would leave a valid address here; it is the length of the body that rules it out.
    EXPECT_FALSE(IPService::extractIp(QByteArray(1001, ' ') + "1.2.3.4", raw));
}

TEST_F(PublicIpTest, AServiceNamingNoAddressIsPassedOverForTheNext) {
    // The service answers with status 200 but names no address, which must move the sweep on just
    // as a refused connection does.
    echo->firstBody = QByteArray("{\"ip\":\"not-an-ip\"}");
    auto r = share(measurer->resolveCurrentIp(true, VpnConnectionState::disconnected));
    run(1000);
    EXPECT_EQ(waitFor(r).ip, "198.51.100.23");
    ASSERT_EQ(echo->requests.size(), 2u);
    EXPECT_EQ(echo->requests[1].second, "ip2.test");
}

TEST_F(PublicIpTest, ALookupOvertakenByConnectingIsSupersededAndKeepsNoAddress) {
    auto r = share(measurer->resolveCurrentIp(false, VpnConnectionState::connected));
    auto joined = share(measurer->resolveCurrentIp(false, VpnConnectionState::connected));
    run(200);  // still settling before it asks
    // The change of state supersedes the lookup for everyone waiting on it, including the caller
    // that joined.
    measurer->onTunnelStateChanged(VpnConnectionState::connecting);
    run(2000);
    EXPECT_TRUE(waitFor(r).superseded);
    EXPECT_TRUE(waitFor(joined).superseded);
    // The address still reads "--": the overtaken lookup has left nothing behind.
    EXPECT_EQ(measurer->currentIp(), "--");
}

TEST_F(PublicIpTest, LookupsFailingOnTheLocalProxyRaiseTheNoticeOnceTheStreakIsTenSecondsOld) {
    // This state is static, so it is switched off again at the end; later tests would otherwise
    // run as if the proxy were active.
    DesktopProxyState::activate(10081);
    echo->allFail = true;
    int notices = 0;
    measurer->setProxyFailureNotice([&]() { ++notices; });
    // A sweep settles for 300 ms and then fails at three services of 100 ms each, 600 ms in all,
    // so each one ends within its second.
    for (int sweep = 0; sweep < 3; ++sweep) {
        auto r = share(measurer->resolveCurrentIp(true, VpnConnectionState::connected));
        run(1000);
        waitFor(r);
    }
    EXPECT_EQ(measurer->proxySweepFailures(), 3);
    EXPECT_EQ(notices, 0);  // three failures, but the streak is only 2 s old
    run(10000);
    // The fourth failure comes about 13 s after the first. Both conditions now hold, at least
    // three failures and ten seconds, and the notice is raised once.
    auto late = share(measurer->resolveCurrentIp(true, VpnConnectionState::connected));
    run(1000);
    waitFor(late);
    EXPECT_EQ(notices, 1);
    // An address through the proxy ends the streak; so does the tunnel going down.
    echo->allFail = false;
    auto ok = share(measurer->resolveCurrentIp(true, VpnConnectionState::connected));
    run(1000);
    waitFor(ok);
    EXPECT_EQ(measurer->proxySweepFailures(), 0);
    DesktopProxyState::deactivate();
}

TEST(PublicIpProxyNotice, NeedsThreeFailuresAndTenSeconds) {
    // The arguments are the failure count, the present time and the start of the streak. Ten
    // seconds is inclusive, so 9999 fails and 10000 passes, and without a start there is no notice
    // however late it is.
    EXPECT_FALSE(IPService::shouldNotifyProxyFailure(2, 20000, 0));
    EXPECT_FALSE(IPService::shouldNotifyProxyFailure(3, 9999, 0));
    EXPECT_FALSE(IPService::shouldNotifyProxyFailure(3, 20000, std::nullopt));
    EXPECT_TRUE(IPService::shouldNotifyProxyFailure(3, 10000, 0));
}

// Asked every second while every service fails: after five failed sweeps the next waits 30 s, then
// twice as long each time, never more than five minutes.
TEST_F(PublicIpTest, FailedSweepsBackOffFromThirtySecondsToFiveMinutes) {
    echo->allFail = true;
    std::vector<SharedFuture<IpResolution>> asks;
    for (int second = 0; second < 20 * 60; ++second) {
        // Not forced, and asked far more often than sweeps are allowed, so the gaps between sweeps
        // come from the back-off and not from the caller.
        asks.push_back(share(measurer->resolveCurrentIp(false, VpnConnectionState::disconnected)));
        run(1000);
    }
    std::vector<qint64> sweeps;
    // Each sweep begins at ip1, so its requests mark the starts of the sweeps.
    for (const auto& [t, host] : echo->requests)
        if (host == QLatin1String("ip1.test")) sweeps.push_back(t);
    ASSERT_GE(sweeps.size(), 11u);
    std::vector<qint64> gaps;
    // Index 5 is the first gap after five failed sweeps. Adding 500 before dividing rounds to the
    // nearest second. Doubling runs 30, 60, 120, 240, and the 480 that would follow is held at
    // 300.
    for (size_t i = 5; i < 11; ++i) gaps.push_back((sweeps[i] - sweeps[i - 1] + 500) / 1000);
    EXPECT_EQ(gaps, (std::vector<qint64>{30, 60, 120, 240, 300, 300}));
}
