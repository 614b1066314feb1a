// The origin IP: captured over HTTPS from the lookup services while the tunnel is down, kept on
// disk behind its marker, and signed into the panel request the fake panel receives.
#include "account_api_harness.h"
#include "services/account/app_state_service.h"
#include "services/account/app_state_vpn_bridge.h"
#include "services/account/v2ray_socks_service.h"
#include "services/ip/origin_ip_service.h"
#include "services/vpn/vpn_service.h"
#include "storage/key_value_store.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/recording_telemetry.h"
#include "utils/public_address.h"
#include "support/temp_dir.h"

#include <QMessageAuthenticationCode>
#include <QTemporaryDir>

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeBilling;
using qn::fake::FakeGate;
using qn::fake::FakeResponse;
using qn::test::AccountApiHarness;

namespace {

constexpr qint64 kEpochMs = 1'780'000'123'456;
const QByteArray kBuildKey = "test-origin-ip-signing-key-012";

TEST(PublicAddress, RoutabilityAndNormalization) {
    const std::pair<const char*, bool> routable[] = {
        {"93.184.216.34", true},   {"10.0.0.5", false},       {"100.64.1.1", false},       {"100.128.0.1", true},
        {"127.0.0.1", false},      {"169.254.3.4", false},    {"172.31.0.1", false},       {"172.32.0.1", true},
        {"192.0.2.1", false},      {"198.19.255.1", false},   {"203.0.113.9", false},      {"224.0.0.1", false},
        {"::ffff:10.1.2.3", false}, {"::ffff:93.184.216.34", true}, {"64:ff9b::a00:1", true}, {"64:ff9b:1::1", false},
        {"2001:1::2", true},       {"2001:2::1", false},      {"2002:c000:204::1", false}, {"2001:db8::1", false},
        {"2606:4700::1111", true}, {"fe80::1", false},        {"::1", false},              {"", false},
        {"not-an-ip", false},      {"3fff::1", false},        {"fc00::1", false},
    };
    for (const auto& [ip, expected] : routable) EXPECT_EQ(isGloballyRoutableIp(ip), expected) << ip;
    EXPECT_EQ(normalizePublicIp("::ffff:192.0.2.1"), "192.0.2.1");
    EXPECT_EQ(normalizePublicIp("::"), "0.0.0.0");
    EXPECT_EQ(normalizePublicIp("2606:4700::1111"), "2606:4700::1111");
    EXPECT_EQ(normalizePublicIp("no address"), "no address");
}

// The signature a panel computes on its side, with an HMAC of its own.
QByteArray panelSignature(const QByteArray& origin, const QByteArray& connected, const QByteArray& seconds) {
    return QMessageAuthenticationCode::hash(origin + ":" + connected + ":" + seconds, kBuildKey, QCryptographicHash::Sha256).toHex();
}

class OriginIp : public test::AccountApiTest {
protected:
    FakeClock clock;
    qn::test::TempDir dir;
    std::unique_ptr<KeyValueStore> kv;
    FakeAccountServer lookups;
    std::unique_ptr<VPNService> vpn;
    std::unique_ptr<OriginIPService> origin;

    void SetUp() override {
        test::AccountApiTest::SetUp();
        clock.setEpochMs(kEpochMs);
        Clock::setInstance(&clock);
        ASSERT_TRUE(lookups.start());
        answerWith("93.184.216.34");
        openStore();
        VPNService::Deps d;
        d.clock = &clock;
        vpn = std::make_unique<VPNService>(d);
        setState(VpnConnectionState::disconnected);
        makeService();
    }
    void TearDown() override {
        test::drainEvents();
        origin.reset();
        vpn.reset();
        kv.reset();
        Clock::setInstance(nullptr);
        test::AccountApiTest::TearDown();
    }
    void openStore() {
        kv.reset();
        kv = std::make_unique<KeyValueStore>(dir.path(), clock);
        test::runLong(kv->initialize());
    }
    void makeService() {
        origin.reset();
        OriginIPServiceOptions o;
        o.vpn = vpn.get();
        o.store = kv.get();
        o.clock = &clock;
        o.endpoints = QList<IpApiEndpoint>{{lookups.origin() + "/json1?format=json", QStringLiteral("ip")},
                                           {lookups.origin() + "/json2", QStringLiteral("ip")},
                                           {lookups.origin() + "/ip", std::nullopt}};
        origin = std::make_unique<OriginIPService>(o);
    }
    void answerWith(const QString& ip) {
        lookups.respond("/json1", FakeResponse::json(Json{{"ip", toStd(ip)}}));
        lookups.respond("/json2", FakeResponse::json(Json{{"ip", toStd(ip)}}));
        lookups.respond("/ip", FakeResponse::text(ip.toUtf8()));
    }
    void setState(VpnConnectionState s) { test::runLong(vpn->updateState(s)); }
    OriginCaptureOutcome capture() { return test::runLong(origin->captureOriginIpIfDisconnected()); }
    std::optional<Json> stored(const char* key) { return kv->read(key); }

    // The headers the fake panel received on one package request.
    fake::RecordedRequest panelRequest() {
        AccountApiHarness api(AccountApiHarness::Wire::https, {QStringLiteral("127.0.0.1")}, &clock);
        api.billing().account(test::kEmail)->packages = Json::array();
        V2RaySocksOptions o;
        o.apiPath = api.apiPath.get();
        o.clock = &clock;
        o.originHeaders = origin.get();
        test::runLong(V2RaySocksService::getAllPackages(test::kEmail, test::kPassword, o));
        const auto sent = api.server().requestsTo(FakeBilling::panelPath());
        EXPECT_EQ(sent.size(), 1);
        return sent.value(0);
    }
};

TEST_F(OriginIp, CapturedOriginIsStoredOnDiskAndSignedIntoThePanelRequest) {
    test::LogCapture logs;
    EXPECT_EQ(capture(), OriginCaptureOutcome::stored);
    // The address itself never reaches a log line.
    EXPECT_EQ(logs.count("93.184.216.34"), 0);
    EXPECT_EQ(logs.count("Origin IP stored"), 1);
    // The first service answered; the others were not asked.
    EXPECT_EQ(lookups.countTo("/json1"), 1);
    EXPECT_EQ(lookups.countTo("/json2"), 0);
    EXPECT_EQ(lookups.requestsTo("/json1")[0].query, "format=json");

    openStore();  // what the disk holds
    EXPECT_EQ(stored(OriginIPService::kOriginKey), Json("93.184.216.34"));
    EXPECT_EQ(stored(OriginIPService::kMarkerKey), Json(1));
    makeService();
    EXPECT_EQ(capture(), OriginCaptureOutcome::stored);

    const auto sent = panelRequest();
    EXPECT_EQ(sent.header("x-vpn-connected"), QByteArray("0"));
    EXPECT_EQ(sent.header("x-origin-ip"), QByteArray("93.184.216.34"));
    const QByteArray seconds = QByteArray::number(kEpochMs / 1000);
    EXPECT_EQ(sent.header("x-origin-timestamp"), seconds);
    EXPECT_EQ(sent.header("x-origin-signature"), panelSignature("93.184.216.34", "0", seconds));

    // While connected the signed digit is 1 (the value committed in this process stays signable).
    setState(VpnConnectionState::connecting);
    setState(VpnConnectionState::connected);
    clock.advance(5000);
    const HttpHeaders headers = origin->getApiHeaders();
    ASSERT_EQ(headers.size(), 4);
    EXPECT_EQ(headers[0], qMakePair(QByteArray("X-VPN-Connected"), QByteArray("1")));
    const QByteArray later = QByteArray::number((kEpochMs + 5000) / 1000);
    EXPECT_EQ(headers[2].second, later);
    EXPECT_EQ(headers[3].second, panelSignature("93.184.216.34", "1", later));
}

TEST_F(OriginIp, AfterARestartTheStoredOriginIsTrustedButNotSignedUntilCommittedAgain) {
    EXPECT_EQ(capture(), OriginCaptureOutcome::stored);
    openStore();
    makeService();  // a new process over the same disk

    EXPECT_EQ(origin->originIp(), QString("93.184.216.34"));
    EXPECT_FALSE(origin->hasTrustedOrigin());
    const auto sent = panelRequest();  // its barrier captures again; the disk already holds the same value
    EXPECT_EQ(sent.header("x-vpn-connected"), QByteArray("0"));
    EXPECT_TRUE(sent.header("x-origin-ip").has_value());

    makeService();
    setState(VpnConnectionState::connecting);  // no capture while not definitely down
    const auto connecting = panelRequest();
    EXPECT_EQ(connecting.header("x-vpn-connected"), QByteArray("0"));
    EXPECT_FALSE(connecting.header("x-origin-ip").has_value());
    EXPECT_FALSE(connecting.header("x-origin-signature").has_value());
}

TEST_F(OriginIp, OnlyAGloballyRoutableAnswerIsStoredAndMappedFormsAreStoredDotted) {
    const std::pair<const char*, std::optional<const char*>> cases[] = {
        {"10.0.0.5", std::nullopt},
        {"100.64.1.1", std::nullopt},
        {"::ffff:192.0.2.1", std::nullopt},
        {"--", std::nullopt},
        {"::ffff:93.184.216.34", "93.184.216.34"},
        {"2606:4700::1111", "2606:4700::1111"},
    };
    for (const auto& [answer, expected] : cases) {
        test::runLong(origin->clear());
        makeService();
        answerWith(answer);
        EXPECT_EQ(capture(), expected ? OriginCaptureOutcome::stored : OriginCaptureOutcome::noRemoteResult) << answer;
        if (expected) EXPECT_EQ(stored(OriginIPService::kOriginKey), Json(*expected)) << answer;
        else EXPECT_FALSE(stored(OriginIPService::kOriginKey).has_value()) << answer;
    }
}

TEST_F(OriginIp, NothingIsMeasuredUnlessTheTunnelIsDefinitelyDown) {
    VPNService::Deps d;
    d.clock = &clock;
    VPNService fresh(d);  // no state confirmed yet
    OriginIPServiceOptions o;
    o.vpn = &fresh;
    o.store = kv.get();
    o.clock = &clock;
    o.endpoints = QList<IpApiEndpoint>{{lookups.origin() + "/ip", std::nullopt}};
    OriginIPService unknown(o);
    EXPECT_EQ(test::runLong(unknown.captureOriginIpIfDisconnected()), OriginCaptureOutcome::skippedState);

    for (const auto s : {VpnConnectionState::connecting, VpnConnectionState::connected, VpnConnectionState::disconnecting}) {
        setState(s);
        EXPECT_EQ(capture(), OriginCaptureOutcome::skippedState);
        EXPECT_EQ(test::runLong(origin->ensureOriginReady()), OriginCaptureOutcome::skippedState);
    }
    EXPECT_EQ(lookups.requests().size(), 0);
    const HttpHeaders headers = origin->getApiHeaders();
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headers[0].second, "0");  // disconnecting is not connected
}

TEST_F(OriginIp, AStateChangeDuringTheSweepDiscardsItAndTwoCallersShareOneSweep) {
    auto gate = std::make_shared<FakeGate>();
    lookups.holdAnswers("/json1", gate);
    const auto first = share(origin->captureOriginIpIfDisconnected());
    const auto second = share(origin->captureOriginIpIfDisconnected());
    ASSERT_TRUE(test::pumpUntil([&] { return lookups.countTo("/json1") == 1; }));
    setState(VpnConnectionState::connecting);
    gate->open();
    EXPECT_EQ(test::waitLong(first), OriginCaptureOutcome::invalidatedTransition);
    EXPECT_EQ(test::waitLong(second), OriginCaptureOutcome::alreadyInFlight);
    EXPECT_EQ(lookups.countTo("/json1"), 1);
    EXPECT_FALSE(stored(OriginIPService::kOriginKey).has_value());
    EXPECT_FALSE(stored(OriginIPService::kMarkerKey).has_value());
}

TEST_F(OriginIp, ABarrierThatTimedOutAnswersAtOnceInTheSameEpochAndWaitsAgainAfterAClear) {
    auto gate = std::make_shared<FakeGate>();
    lookups.holdAnswers("/json1", gate);
    test::LogCapture logs;
    const auto barrier = share(origin->ensureOriginReady());
    ASSERT_TRUE(test::advanceUntilDone(clock, barrier, 2000));
    EXPECT_EQ(test::waitLong(barrier), OriginCaptureOutcome::budgetExceeded);
    EXPECT_EQ(logs.count("origin not ready within 1500ms; proceeding without X-Origin-IP"), 1);
    // Same epoch: no second wait.
    const auto again = share(origin->ensureOriginReady());
    EXPECT_TRUE(again.isDone());
    EXPECT_EQ(test::waitLong(again), OriginCaptureOutcome::budgetExceeded);
    // The capture went on in the background and committed.
    gate->open();
    ASSERT_TRUE(test::pumpUntil([&] { return origin->hasTrustedOrigin(); }));
    EXPECT_EQ(test::runLong(origin->ensureOriginReady()), OriginCaptureOutcome::stored);

    // A clear forgets the memo and the origin; the next barrier waits for a new capture.
    EXPECT_TRUE(test::runLong(origin->clear()));
    EXPECT_FALSE(stored(OriginIPService::kOriginKey).has_value());
    EXPECT_EQ(test::runLong(origin->ensureOriginReady()), OriginCaptureOutcome::stored);
    EXPECT_EQ(lookups.countTo("/json1"), 2);
}

TEST_F(OriginIp, AnUnmarkedOrPoisonedOriginIsNeverTrustedAndIsPurged) {
    for (const std::optional<Json>& marker : {std::optional<Json>(), std::optional<Json>(Json(0)), std::optional<Json>(Json(-1))}) {
        test::waitLong(kv->write(OriginIPService::kOriginKey, Json("93.184.216.34")));
        if (marker) test::waitLong(kv->write(OriginIPService::kMarkerKey, *marker));
        makeService();
        EXPECT_FALSE(origin->originIp().has_value());
        test::runLong(origin->purgeLegacyStoredOrigin());
        EXPECT_FALSE(stored(OriginIPService::kOriginKey).has_value());
        EXPECT_FALSE(stored(OriginIPService::kMarkerKey).has_value());
    }
    // A marked one survives the purge.
    EXPECT_EQ(capture(), OriginCaptureOutcome::stored);
    makeService();
    test::runLong(origin->purgeLegacyStoredOrigin());
    EXPECT_EQ(origin->originIp(), QString("93.184.216.34"));
}

// Start-up, as the application state runs it through the VPN bridge: the unmarked origin an older
// version left is purged first, then a fresh one is captured and marked.
TEST_F(OriginIp, StartUpPurgesALegacyOriginThenCapturesAFreshOne) {
    test::waitLong(kv->write(OriginIPService::kOriginKey, Json("93.184.216.34")));
    makeService();
    AppStateService appState(clock);
    AppStateVpnBridge bridge(*vpn, appState, origin.get());
    // The look-ups fail: what is left on disk afterwards is only what the purge left.
    lookups.respond("/json1", FakeResponse::dropped());
    lookups.respond("/json2", FakeResponse::dropped());
    lookups.respond("/ip", FakeResponse::dropped());
    test::runLong(bridge.prepareOriginAtStartup());
    EXPECT_FALSE(stored(OriginIPService::kOriginKey).has_value());
    EXPECT_EQ(lookups.countTo("/json1"), 1) << "the capture ran after the purge";

    answerWith("93.184.216.34");
    makeService();
    AppStateVpnBridge again(*vpn, appState, origin.get());
    test::runLong(again.prepareOriginAtStartup());
    EXPECT_EQ(stored(OriginIPService::kMarkerKey), Json(1));
    EXPECT_EQ(origin->originIp(), QString("93.184.216.34"));
}

TEST_F(OriginIp, TransportFailuresAndUnreachableServicesEndInAnOutcome) {
    lookups.respond("/json1", FakeResponse::dropped());
    lookups.respond("/json2", FakeResponse::text("", 500));
    lookups.respond("/ip", FakeResponse::text(QByteArray(1200, '1')));
    EXPECT_EQ(capture(), OriginCaptureOutcome::transportFailure);
    lookups.respond("/json1", FakeResponse::text("", 503));
    EXPECT_EQ(capture(), OriginCaptureOutcome::noRemoteResult);
    // A failure on the way does not hide a later answer.
    lookups.respond("/json1", FakeResponse::dropped());
    lookups.respond("/json2", FakeResponse::json(Json{{"ip", "93.184.216.34"}}));
    EXPECT_EQ(capture(), OriginCaptureOutcome::stored);
}

// A disk that refuses removals while told to; writes go through.
class RefusingRemovals final : public KvBackend {
public:
    explicit RefusingRemovals(bool* refuse) : _refuse(refuse) {}
    Task<void> open(QString dir) override { co_await _inner.open(dir); }
    Task<std::map<std::string, std::string>> loadAll() override { co_return co_await _inner.loadAll(); }
    Task<void> apply(std::vector<KvOp> ops) override {
        for (const KvOp& op : ops)
            if (*_refuse && !op.value) throw FileSystemError(QStringLiteral("Input/output error"), QStringLiteral("store.sqlite3"), 5);
        co_await _inner.apply(std::move(ops));
    }
    void close() override { _inner.close(); }
    bool isOpen() const override { return _inner.isOpen(); }

private:
    SqliteKvBackend _inner;
    bool* _refuse;
};

TEST_F(OriginIp, AWipeTheDiskRefusesLeavesTheOriginRefusedAndPoisonedUntilTheNextCommit) {
    bool refuse = false;
    kv.reset();
    kv = std::make_unique<KeyValueStore>(dir.path(), clock, std::make_unique<RefusingRemovals>(&refuse));
    test::runLong(kv->initialize());
    test::RecordingTelemetry telemetry;
    OriginIPServiceOptions o;
    o.vpn = vpn.get();
    o.store = kv.get();
    o.clock = &clock;
    o.telemetry = &telemetry;
    o.endpoints = QList<IpApiEndpoint>{{lookups.origin() + "/ip", std::nullopt}};
    origin = std::make_unique<OriginIPService>(o);
    EXPECT_EQ(capture(), OriginCaptureOutcome::stored);

    refuse = true;
    const auto wipe = share(origin->clear());
    ASSERT_TRUE(test::advanceUntilDone(clock, wipe, 60000));
    EXPECT_FALSE(test::waitLong(wipe));
    EXPECT_EQ(kv->read(OriginIPService::kOriginKey), Json("93.184.216.34"));  // still held
    EXPECT_FALSE(origin->originIp().has_value());
    EXPECT_FALSE(origin->hasTrustedOrigin());
    EXPECT_EQ(origin->getApiHeaders().size(), 1);
    test::drainEvents();
    ASSERT_EQ(telemetry.logs.size(), 1u);
    EXPECT_EQ(telemetry.logs[0].message, "Origin IP wipe failed at teardown");
    EXPECT_EQ(telemetry.logs[0].attributes["poison_marker_written"], true);
    {
        // What a restart would find: the value still there, its marker poisoned.
        KeyValueStore disk(dir.path(), clock);
        test::runLong(disk.initialize());
        EXPECT_EQ(disk.read(OriginIPService::kOriginKey), Json("93.184.216.34"));
        EXPECT_EQ(disk.read(OriginIPService::kMarkerKey), Json(-1));
    }

    // A later commit lifts the refusal.
    refuse = false;
    const auto again = share(origin->captureOriginIpIfDisconnected());
    ASSERT_TRUE(test::advanceUntilDone(clock, again, 60000));
    EXPECT_EQ(test::waitLong(again), OriginCaptureOutcome::stored);
    EXPECT_EQ(origin->originIp(), QString("93.184.216.34"));
    EXPECT_TRUE(origin->hasTrustedOrigin());
}

} // namespace
