/*
 * Runs ApiPathService against local fake HTTPS servers and checks which origin it picks, which
 * failure reason it keeps for the others, and how it queues requests and caches results. The last
 * tests check how ClockSkewService measures skew from Date headers and when it warns. Services
 * reach the shared skew service, random source, telemetry and clock through raw pointers. Time
 * limits are mostly driven by a FakeClock, so a test first pumps real events until the servers
 * have seen the expected traffic and then advances the clock. Probe outcomes are read back through
 * failureReasons, breadcrumbs and the servers' request counts.
 */
#include "core/config/build_config.h"
#include "core/http/bootstrap_http_client.h"
#include "core/http/user_agent.h"
#include "fake_account_server.h"
#include "support/fake_clock.h"
#include "support/fake_remote_flags.h"
#include "support/worded_notices.h"
#include "services/api/api_path_service.h"
#include "services/api/api_path_service_detail.h"
#include "services/api/clock_skew_service.h"
#include "support/log_capture.h"
#include "support/recording_telemetry.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTimeZone>
#include <array>
#include <gtest/gtest.h>

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeResponse;

namespace {

using test::runLong;
using test::waitLong;
using test::pumpUntil;

// A path without an origin. postStatus puts the chosen origin in front of it, and the fake servers
// count requests by this same string.
const QString kStatusEndpoint = FakeAccountServer::addonEndpoint("account_status.php");

// Sets the preferred origin and leaves the other options, maxPathAttempts among them, at their
// defaults.
ApiPathRunOptions preferred(const QString& origin) {
    ApiPathRunOptions o;
    o.preferredPath = origin;
    return o;
}

class ApiPathServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The overlay has to be in place before a test builds a service or client, because the
        // fake servers' trust settings and the probe token come from it.
        BuildConfig::overrideForTests(FakeAccountServer::trustOverlay());
        UserAgentProvider::getUserAgent();
    }
    void TearDown() override {
        // Callbacks still queued from the test body run here, while the overlay is in force;
        // resetting the configuration first would let them see different settings.
        test::drainEvents();
        BuildConfig::reset();
    }

    // The options carry raw pointers to fixture members and to the given clock, so both must
    // outlive the service. Tests declare their FakeClock before the service, which makes the
    // service go first when the body ends.
    std::unique_ptr<ApiPathService> makeService(QStringList origins, std::shared_ptr<HostResolver> resolver = {},
                                                Clock* clock = &Clock::system()) {
        ApiPathServiceOptions o;
        o.builtInOrigins = origins;
        o.resolver = std::move(resolver);
        o.clock = clock;
        o.clockSkew = &skew;
        o.random = &random;
        o.telemetry = &telemetry;
        return std::make_unique<ApiPathService>(o);
    }

    // The request function an account call would hand over: one POST on the given origin.
    static Task<int> postStatus(QString origin) {
        auto client = HttpClientFactory::createWHMCSClient(Clock::system());
        HttpRequest r;
        r.method = "POST";
        r.url = QUrl(origin + kStatusEndpoint);
        r.body = R"({"email":"user@example.test"})";
        HttpResponse response = co_await client->send(r);
        co_return response.status;
    }

    ClockSkewService skew{ClockSkewServiceOptions{&Clock::system()}};
    // A fixed seed makes the service's random choices repeat from run to run.
    SeededRandom random{7};
    test::RecordingTelemetry telemetry;
    // A reference into telemetry, so it must be declared after it; clearing it clears what the
    // telemetry recorded.
    std::vector<test::RecordingTelemetry::Breadcrumb>& breadcrumbs = telemetry.breadcrumbs;
};

TEST_F(ApiPathServiceTest, RunsOnTheOriginWhoseProbeAnswersTheBuildTokenAndRemembersWhyTheOtherFailed) {
    FakeAccountServer wrong, right;
    ASSERT_TRUE(wrong.start(QHostAddress("127.0.0.1")));
    ASSERT_TRUE(right.start(QHostAddress("127.0.0.2")));
    // The wrong origin does answer its probe, but with another token, so what fails is the
    // comparison and not the connection.
    wrong.setProbeToken("not-the-build-token-0123456789");
    right.respond(kStatusEndpoint, FakeResponse::json(Json{{"success", true}}));
    // The right origin answers only once the wrong one's answer has been judged: a race between
    // the two would cancel the wrong probe whenever the right one happened to win first.
    // The origin lists, fetched beside the probes, never answer: their verdict would otherwise
    // overwrite the reason the probe left, in whichever order the two arrived.
    auto gate = std::make_shared<qn::fake::FakeGate>(), never = std::make_shared<qn::fake::FakeGate>();
    right.holdAnswers(FakeAccountServer::probeEndpoint(), gate);
    wrong.holdAnswers(FakeAccountServer::pathsEndpoint(), never);
    right.holdAnswers(FakeAccountServer::pathsEndpoint(), never);
    FakeClock clock;  // no selection bound may run out on a slow machine
    auto service = makeService({wrong.origin(), right.origin()}, {}, &clock);

    auto run = share(service->runWithApiPath<int>(&ApiPathServiceTest::postStatus));
    const QList<QPair<QString, QString>> mismatch{{"127.0.0.1", "token-mismatch"}};
    // Waits for the wrong origin's verdict while the right origin's probe is still held.
    // failureReasons gives the plain host here, whereas lastPathFailureReasons below gives the
    // masked one.
    ASSERT_TRUE(pumpUntil([&] { return service->failureReasons() == mismatch; }));
    // No account call may go out before a probe has succeeded, and the single probe that can
    // succeed is still behind the gate.
    EXPECT_EQ(right.countTo(kStatusEndpoint), 0);
    gate->open();
    const int status = waitLong(run);

    EXPECT_EQ(status, 200);
    EXPECT_EQ(right.countTo(kStatusEndpoint), 1);
    EXPECT_EQ(wrong.countTo(kStatusEndpoint), 0);
    EXPECT_EQ(service->cachedHealthyBaseUrlOrNull().value_or(""), right.origin());
    // Masked host and reason; the right origin's success leaves no entry of its own.
    const QList<QPair<QString, QString>> expected{{"127.***.1", "token-mismatch"}};
    EXPECT_EQ(service->lastPathFailureReasons(), expected);

    // Discovery and account requests both name the client.
    const QByteArray ua = "quorbixnet(linux-amd64)/" QN_APP_VERSION;
    EXPECT_EQ(wrong.requestsTo(FakeAccountServer::probeEndpoint()).first().header("user-agent").value_or(""), ua);
    const auto call = right.requestsTo(kStatusEndpoint).first();
    EXPECT_EQ(call.header("user-agent").value_or(""), ua);
    EXPECT_EQ(call.header("content-type").value_or(""), "application/json");
    EXPECT_EQ(call.header("accept").value_or(""), "application/json");
}

TEST_F(ApiPathServiceTest, DeepModeNamesDnsWhenEveryProbeFailsNameResolution) {
    // With an empty resolver every lookup fails locally, so the three probes give the same reason
    // without touching the network.
    auto resolver = std::make_shared<StaticHostResolver>();  // knows no names
    auto service = makeService({"https://fn1.example.test", "https://fn2.example.test", "https://fn3.example.test"}, resolver);
    ApiPathRunOptions options;
    // Allowing several attempts is what lets this run use deep mode; the breadcrumb's source
    // further down confirms it.
    options.maxPathAttempts = 4;
    int calls = 0;
    auto run = [&] {
        return runLong(service->runWithApiPath<int>(
            [&calls](QString) -> Task<int> {
                ++calls;
                co_return 0;
            },
            options));
    };
    try {
        run();
        FAIL() << "no failure";
    } catch (const ApiPathUnavailableException& e) {
        EXPECT_EQ(e.message(), "No working API path available (dns)");
    }
    // The request function gets an origin only after a healthy one was found, so it must not have
    // run at all. The tried_path_count of 0 below says the same from the telemetry side.
    EXPECT_EQ(calls, 0);
    ASSERT_FALSE(breadcrumbs.empty());
    EXPECT_EQ(breadcrumbs.back().category + "/" + breadcrumbs.back().message, "api_path/no_working_api_path");
    const Json data = breadcrumbs.back().data;
    EXPECT_EQ(data["source"], "run_with_api_path.deep");
    EXPECT_EQ(data["dominant_class"], "dns");
    EXPECT_EQ(data["deep_failover"], true);
    EXPECT_EQ(data["tried_path_count"], 0);
    // The host names themselves: the telemetry facade redacts only addresses.
    EXPECT_EQ(data["host_failures"]["fn1.example.test"], "dns");
    EXPECT_EQ(data["host_failures"]["fn3.example.test"], "dns");
}

TEST_F(ApiPathServiceTest, RemoteSwitchDecidesTheModeAndAnUnreadableSwitchCountsAsOn) {
    struct Case {
        const char* name;
        std::optional<bool> deepFailover;
        bool unreadable;
        const char* source;
    };
    // All three cases ask for four attempts, so the switch alone makes the difference: an explicit
    // false gives legacy mode, while a missing value and a failed read both give deep mode.
    const Case cases[] = {
        {"off", false, false, "run_with_api_path.legacy"},
        {"absent", std::nullopt, false, "run_with_api_path.deep"},
        {"unreadable", std::nullopt, true, "run_with_api_path.deep"},
    };
    for (const auto& c : cases) {
        test::FakeRemoteFlags flags;
        flags.set(ApiPathService::kDeepFailoverSwitch, c.deepFailover);
        flags.unreadable = c.unreadable;
        ApiPathServiceOptions o;
        o.clock = &Clock::system();
        // An empty list leaves nothing to probe, so each case ends in the same exception and the
        // breadcrumb's source is what tells the modes apart. As no host failed, the message
        // carries no class in brackets, unlike the "(dns)" of the test above.
        o.builtInOrigins = QStringList{};
        o.remoteFlags = &flags;
        o.clockSkew = &skew;
        o.telemetry = &telemetry;
        ApiPathService service(o);
        ApiPathRunOptions run;
        run.maxPathAttempts = 4;
        // The telemetry is shared by the three passes, and the size check below expects exactly
        // one breadcrumb from the current one.
        breadcrumbs.clear();
        try {
            runLong(service.runWithApiPath<int>([](QString) -> Task<int> { co_return 1; }, run));
            ADD_FAILURE() << c.name;
        } catch (const ApiPathUnavailableException& e) {
            EXPECT_EQ(e.message(), "No working API path available") << c.name;
        }
        ASSERT_EQ(breadcrumbs.size(), 1u) << c.name;
        EXPECT_EQ(breadcrumbs.front().data["source"], c.source) << c.name;
    }
}

TEST_F(ApiPathServiceTest, LegacyModeRetriesANetworkFailureOnceOnAnotherOriginButNotOtherFailures) {
    FakeAccountServer a, b;
    ASSERT_TRUE(a.start(QHostAddress("127.0.0.1")));
    ASSERT_TRUE(b.start(QHostAddress("127.0.0.2")));
    // A 503 counts as a network condition and so permits a second attempt, in contrast to the 404
    // further down.
    a.respond(kStatusEndpoint, FakeResponse::json(Json{{"message", "down"}}, 503));
    b.respond(kStatusEndpoint, FakeResponse::json(Json{{"success", true}}));
    auto service = makeService({a.origin(), b.origin()});

    // Start on the failing origin; the selection after the 503 must exclude it.
    EXPECT_EQ(runLong(service->runWithApiPath<int>(&ApiPathServiceTest::postStatus,
                                                         preferred(a.origin()))),
              200);
    // One call on each origin shows that the failing one was not asked twice.
    EXPECT_EQ(a.countTo(kStatusEndpoint), 1);
    EXPECT_EQ(b.countTo(kStatusEndpoint), 1);

    // A 404 is the server's answer, not a network condition: one call, the cached origin stays.
    b.respond(kStatusEndpoint, FakeResponse::json(Json{{"message", "no"}}, 404));
    const auto cachedBefore = service->cachedHealthyBaseUrlOrNull();
    ASSERT_TRUE(cachedBefore.has_value());
    // The failure reaches the caller as the HttpFailure itself, not wrapped in
    // ApiPathUnavailableException.
    EXPECT_THROW(runLong(service->runWithApiPath<int>(&ApiPathServiceTest::postStatus,
                                                            preferred(b.origin()))),
                 HttpFailure);
    // The count runs over both halves of the test: one call for the retry after the 503 and one
    // for the 404.
    EXPECT_EQ(b.countTo(kStatusEndpoint), 2);
    EXPECT_EQ(service->cachedHealthyBaseUrlOrNull(), cachedBefore);
}

TEST_F(ApiPathServiceTest, PreferredOriginIsUsedOnlyWhenItIsABareHttpsOrigin) {
    FakeAccountServer a;
    ASSERT_TRUE(a.start());
    a.respond(kStatusEndpoint, FakeResponse::json(Json{{"success", true}}));
    auto service = makeService({a.origin()});
    const QString withUser = QString(a.origin()).replace("https://", "https://evil@");
    // Three variants of a working origin, with user info, with a path and with plain http. Each
    // must be passed over without an error, and the run then goes on with the built-in origin.
    for (const QString& bad : {withUser, a.origin() + "/sub", QString(a.origin()).replace("https", "http")}) {
        a.clearRequests();
        ApiPathRunOptions o;
        o.preferredPath = bad;
        // Stays unset if the request function is not called, so the comparison below also catches
        // a run that skipped it.
        std::optional<QString> used;
        runLong(service->runWithApiPath<int>(
            [&used](QString origin) -> Task<int> {
                used = origin;
                co_return 1;
            },
            o));
        EXPECT_EQ(used.value_or(""), a.origin()) << bad.toStdString();
    }
}

TEST_F(ApiPathServiceTest, PublishedListKeepsOnlyEnabledBareHttpsOriginsAndIsCached) {
    FakeAccountServer builtIn;
    ASSERT_TRUE(builtIn.start());
    // The flags come in several spellings: "1" for success, 1, "true" and true for enabled. Of the
    // six entries, four drop out, one each for being disabled, using http, carrying credentials
    // and having a path.
    builtIn.setPublishedPathsDocument(Json{
        {"success", "1"},
        {"paths", Json::array({Json{{"path", "https://api2.example.test"}, {"enabled", 1}, {"priority", 20}},
                               Json{{"path", "https://api1.example.test"}, {"enabled", "true"}, {"priority", 10}},
                               Json{{"path", "https://off.example.test"}, {"enabled", 0}},
                               Json{{"path", "http://plain.example.test"}, {"enabled", true}},
                               Json{{"path", "https://user:pw@cred.example.test"}, {"enabled", true}},
                               Json{{"path", "https://pathy.example.test/x"}, {"enabled", true}}})}});
    auto service = makeService({builtIn.origin()});
    // True as the first argument asks for a fetch; the later call with false may be answered from
    // the cache.
    const auto paths = runLong(service->getPaths(true, false));
    QStringList names;
    for (const auto& p : paths) names << p.path;
    // Lower priority numbers come first, so api1 with 10 precedes api2 with 20 although the
    // document lists them the other way round.
    EXPECT_EQ(names, (QStringList{"https://api1.example.test", "https://api2.example.test"}));

    // Fresh cache: no traffic.
    builtIn.clearRequests();
    EXPECT_EQ(runLong(service->getPaths(false, false)).size(), 2);
    EXPECT_EQ(builtIn.requests().size(), 0);
    // The published origins lead in their sorted order and the built-in origin follows, even
    // though the published list does not mention it.
    EXPECT_EQ(service->knownOrigins(),
              (QStringList{"https://api1.example.test", "https://api2.example.test", builtIn.origin()}));
}

TEST_F(ApiPathServiceTest, AListCacheStampedInTheFutureIsStale) {
    FakeClock clock;
    FakeAccountServer builtIn;
    ASSERT_TRUE(builtIn.start());
    builtIn.setPublishedOrigins({"https://fetched.example.test"});
    auto store = std::make_shared<MemoryApiPathStore>();
    ApiPath cached;
    cached.path = "https://cached.example.test";
    cached.enabled = true;
    store->write(ApiPathService::kCacheKey, Json::array({cached.toJson()}));
    ApiPathServiceOptions o;
    o.builtInOrigins = QStringList{builtIn.origin()};
    o.store = store;
    o.clock = &clock;
    o.clockSkew = &skew;
    ApiPathService service(o);

    struct Case {
        qint64 stampOffsetMs;
        const char* expected;
    };
    // Age is the clock's time minus the stamp. The first case is 60 000 ms old and is used. The
    // second has an age of minus one hour, which must not pass as "younger than the limit". The
    // third is exactly kCacheFreshMs old and already stale, so the limit itself is excluded.
    const Case cases[] = {
        {-60'000, "https://cached.example.test"},          // a minute old: fresh
        {3'600'000, "https://fetched.example.test"},       // an hour ahead of us: stale
        {-ApiPathService::kCacheFreshMs, "https://fetched.example.test"},
    };
    for (const auto& c : cases) {
        // Written anew in each pass, because a pass that fetched may have left the fetched list in
        // the store.
        store->write(ApiPathService::kCacheKey, Json::array({cached.toJson()}));
        store->write(ApiPathService::kCacheTimeKey, clock.epochMs() + c.stampOffsetMs);
        GetPathsOptions fetchNow;
        // The clock stands still between the cases, so the last two ask for a fetch at the same
        // instant; without the bypass the throttle could hold back the second and hide the result
        // under test.
        fetchNow.bypassThrottle = true;
        const auto paths = runLong(service.getPaths(false, false, fetchNow));
        ASSERT_EQ(paths.size(), 1);
        EXPECT_EQ(paths.first().path, c.expected) << c.stampOffsetMs;
    }
}

TEST_F(ApiPathServiceTest, WithoutAProbeTokenNoOriginIsHealthyAndOneLineSaysWhy) {
    FakeAccountServer origin;
    ASSERT_TRUE(origin.start());
    struct Case {
        std::optional<QString> option;  // unset: the build configuration's
        QString built;
    };
    // The first two cases set the option, the last leaves it unset so that the build configuration
    // decides. In the second, an option of blanks counts as no token, and the configured "x" is
    // not used in its place.
    const Case cases[] = {{QString(""), "test-probe-token-0123456789abcd"}, {QString("  "), "x"}, {std::nullopt, ""}};
    for (const auto& c : cases) {
        Json overlay = FakeAccountServer::trustOverlay();
        overlay["healthProbeToken"] = toStd(c.built);
        BuildConfig::overrideForTests(overlay);
        origin.setProbeToken(c.option.value_or(c.built));  // the origin answers exactly that token
        // Must exist before the service is built: the line is expected straight after
        // construction, before any request has been made.
        test::LogCapture console;
        ApiPathServiceOptions o;
        o.clock = &Clock::system();
        o.builtInOrigins = QStringList{origin.origin()};
        o.probeToken = c.option;
        o.clockSkew = &skew;
        ApiPathService service(o);
        EXPECT_EQ(console.count("no health-probe token is configured"), 1);
        EXPECT_FALSE(runLong(service.getRescuePath(std::nullopt, {}, {})).has_value());
        // QList::value returns an empty pair when there are no entries, so a missing reason fails
        // this comparison without an out-of-range access.
        EXPECT_EQ(service.failureReasons().value(0).second, "token-mismatch");
        // The rescue search and the normal selection have to agree that there is no usable origin.
        EXPECT_FALSE(runLong(service.getPathWithFailover(false)).has_value());
    }
}

// Next to a healthy origin: one answering 400 MB, and five trickling a byte at a time so that no
// pause reaches the receive limit. The selection still ends within its bound on the healthy one.
TEST_F(ApiPathServiceTest, HugeAndTricklingOriginsDoNotHoldTheSelectionOrGrowTheProcess) {
    FakeClock clock;
    FakeAccountServer huge, healthy;
    std::array<FakeAccountServer, 5> trickling;
    auto resolver = std::make_shared<StaticHostResolver>();
    ASSERT_TRUE(huge.start(QHostAddress("127.0.0.1")));
    QStringList origins{huge.origin()};
    // The five servers share one address, so each gets its own host name; failure reasons are kept
    // per host and would otherwise fall on a single entry, making the count of timeouts below
    // impossible.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(trickling[i].start(QHostAddress("127.0.0.1")));
        const QString name = QStringLiteral("trickle%1.example.test").arg(i);
        resolver->add(name, {QHostAddress("127.0.0.1")});
        trickling[i].respond(FakeAccountServer::probeEndpoint(), FakeResponse::trickled(QByteArray(60000, ' '), 20));
        origins << trickling[i].originFor(name);
    }
    ASSERT_TRUE(healthy.start(QHostAddress("127.0.0.2")));
    origins << healthy.origin();
    huge.respond(FakeAccountServer::probeEndpoint(), FakeResponse::streamed(400LL * 1024 * 1024, false));
    healthy.respond(kStatusEndpoint, FakeResponse::json(Json{{"success", true}}));
    auto service = makeService(origins, resolver, &clock);

    // The future is shared because it is polled with isDone in the loop below and awaited
    // afterwards.
    auto run = share(service->runWithApiPath<int>(&ApiPathServiceTest::postStatus));
    // Connections are made in real time: no time passes until the first probes are receiving.
    ASSERT_TRUE(pumpUntil([&] {
        int streaming = 0;
        for (const auto& t : trickling) streaming += t.bodyBytesWritten() > 0 ? 1 : 0;
        return streaming >= 4;
    }));
    // Small steps, so that a connection made meanwhile keeps well inside its own limit.
    qint64 elapsed = 0;
    while (!run.isDone() && elapsed < 120000) {
        // The condition is never true, so this simply runs the event loop for 30 ms of real time.
        // Each such step stands for 100 ms on the fake clock; the loop's limit of 120 000 ms is
        // therefore 1200 steps, about 36 s of real waiting.
        pumpUntil([] { return false; }, 30);  // a byte trickles in between steps
        clock.advance(100);
        elapsed += 100;
    }
    ASSERT_TRUE(run.isDone()) << "selection still running after " << elapsed << " ms";
    EXPECT_EQ(waitLong(run), 200);
    // elapsed counts fake time since the probes began to receive, which keeps the check
    // independent of how fast the machine is.
    EXPECT_LT(elapsed, ApiPathService::kLegacySelectionBudgetMs);
    EXPECT_EQ(healthy.countTo(kStatusEndpoint), 1);
    // The trickling probes held the slots until their total bound ended them (the fifth may not
    // have been probed before the healthy origin won).
    int timedOut = 0;
    for (const auto& [host, reason] : service->failureReasons())
        timedOut += host.startsWith("trickle") && reason == "timeout-recv" ? 1 : 0;
    EXPECT_GE(timedOut, 4);
    // What the huge origin sent is the probe's limit plus what sockets buffer, not 400 MB.
    pumpUntil([&] { return huge.openConnections() == 0; });
    EXPECT_LT(huge.bodyBytesWritten(), ApiPathService::kProbeMaxBytes + 32LL * 1024 * 1024);
    // Asked alone, the huge origin cannot be cut off by another origin's win, so its own verdict
    // shows. The clock is not advanced here, which means the size limit and not a timeout ends the
    // probe, and the result is "verify-shape".
    auto hugeOnly = makeService({huge.origin()}, {}, &clock);
    EXPECT_FALSE(runLong(hugeOnly->getRescuePath(std::nullopt, {}, {})).has_value());
    EXPECT_EQ(hugeOnly->failureReasons(), (QList<QPair<QString, QString>>{{"127.0.0.1", "verify-shape"}}));
}

TEST_F(ApiPathServiceTest, CachedOriginIsKeptFiveMinutesAndDroppedWhenItsQuickProbeOverrunsThreeSeconds) {
    FakeClock clock;
    FakeAccountServer slow, healthy;
    ASSERT_TRUE(slow.start(QHostAddress("127.0.0.1")));
    ASSERT_TRUE(healthy.start(QHostAddress("127.0.0.2")));
    // The probe is accepted but not answered, so the clock is the one thing that can end it.
    slow.respond(FakeAccountServer::probeEndpoint(), FakeResponse::hanging());
    auto service = makeService({healthy.origin()}, {}, &clock);
    // Puts an origin in the cache that is not among the built-in ones, so the selection has to
    // start with the quick probe of it.
    service->_setCachedPath(slow.origin());

    auto selection = share(service->getPathWithFailover(false));
    // The probe has to be under way before the clock moves; otherwise the 2999 ms could pass
    // before its limit was even set.
    pumpUntil([&] { return slow.countTo(FakeAccountServer::probeEndpoint()) == 1; });
    clock.advance(2999);
    test::drainEvents();
    EXPECT_FALSE(selection.isDone());
    // While the quick probe is pending the selection asks no other origin. One millisecond later,
    // at 3000 ms, the limit is reached and the built-in origin gets its turn.
    EXPECT_EQ(healthy.requests().size(), 0);
    clock.advance(1);
    EXPECT_EQ(waitLong(selection).value_or(""), healthy.origin());
    EXPECT_TRUE(service->lastPathFailureReasons().contains(qMakePair(QString("127.***.1"), QString("timeout-quick"))));
    EXPECT_EQ(service->cachedHealthyBaseUrlOrNull().value_or(""), healthy.origin());
    // The selection can finish before its list request arrives. Waiting for that request here
    // keeps it out of the counts taken after clearRequests.
    pumpUntil([&] { return healthy.countTo(FakeAccountServer::pathsEndpoint()) == 1; });
    test::drainEvents();

    // Four minutes on: one quick probe answers the selection, nothing else is asked.
    clock.advance(4 * 60000);
    healthy.clearRequests();
    EXPECT_EQ(runLong(service->getPathWithFailover(false)).value_or(""), healthy.origin());
    EXPECT_EQ(healthy.requests().size(), 1);
    EXPECT_EQ(healthy.countTo(FakeAccountServer::probeEndpoint()), 1);

    // Six minutes after it was set the cached origin is ignored: a full selection asks for the list again.
    clock.advance(2 * 60000);
    healthy.clearRequests();
    EXPECT_EQ(runLong(service->getPathWithFailover(false)).value_or(""), healthy.origin());
    pumpUntil([&] { return healthy.countTo(FakeAccountServer::pathsEndpoint()) == 1; });
    EXPECT_EQ(healthy.countTo(FakeAccountServer::pathsEndpoint()), 1);
}

TEST_F(ApiPathServiceTest, WithoutAHealthyOriginALastDitchListRefreshRunsAtMostOncePerThirtySeconds) {
    FakeClock clock;
    FakeAccountServer builtIn;
    ASSERT_TRUE(builtIn.start(QHostAddress("127.0.0.1")));
    // The origin serves its list but fails the token check, so list requests can be counted while
    // no selection succeeds.
    builtIn.setProbeToken("not-the-build-token-0123456789");
    auto service = makeService({builtIn.origin()}, {}, &clock);
    const QString list = FakeAccountServer::pathsEndpoint();

    // The first selection asks for the list and refreshes it once more at the end; the second,
    // at once, is within the back-off and the last-ditch limit.
    EXPECT_FALSE(runLong(service->getPathWithFailover(false)).has_value());
    EXPECT_EQ(builtIn.countTo(list), 2);
    EXPECT_FALSE(runLong(service->getPathWithFailover(false)).has_value());
    EXPECT_EQ(builtIn.countTo(list), 2);

    // Exactly 30 000 ms is enough for the last-ditch refresh to be allowed again. The count then
    // rises by two, from 2 to 4, so the ordinary fetch is out of its back-off as well.
    clock.advance(30000);
    EXPECT_FALSE(runLong(service->getPathWithFailover(false)).has_value());
    EXPECT_EQ(builtIn.countTo(list), 4);
}

TEST(ApiPathBackoff, CapDoublesFromTwoSecondsUpToThirtyMinutes) {
    // The cap is 2000 ms doubled for each failure after the first: ten failures give 2000 * 512 =
    // 1 024 000. Eleven would give 2 048 000 and are cut to 1 800 000. With 100 failures a plain
    // 64-bit doubling would overflow, so the result must stay at the limit for large counts too.
    const QList<QPair<int, qint64>> cases = {{1, 2000},        {2, 4000},        {10, 1'024'000},
                                             {11, 1'800'000},  {12, 1'800'000},  {100, 1'800'000}};
    for (const auto& [failures, cap] : cases) EXPECT_EQ(ApiPathService::backoffCapMs(failures), cap) << failures;
}

TEST(ApiPathParsing, ReasonsOfOriginListAnswers) {
    struct Case {
        const char* body;
        const char* reason;  // nullptr: a list
    };
    // A false success flag outweighs a usable path in the same document. An empty list and a list
    // with nothing enabled have separate reasons, while wrong types and text that is not JSON
    // share one. In the doubly encoded document, the four backslashes before a slash become two
    // after the first decoding and one after the second, yet the expected path has none. The
    // document with the quoted message would be broken by unescaping it blindly.
    const Case cases[] = {
        {R"({"success":false,"paths":[{"path":"https://a.example.test","enabled":true}]})", "paths-rejected"},
        {R"({"success":true,"paths":[]})", "path-list-empty"},
        {R"({"success":true,"paths":[{"path":"https://a.example.test","enabled":false}]})", "no-enabled-paths"},
        {R"({"success":true,"paths":[{"path":7}]})", "invalid-payload"},
        {R"({"success":true,"paths":"x"})", "invalid-payload"},
        {R"(not json)", "invalid-payload"},
        {R"("{\"success\":true,\"paths\":[{\"path\":\"https:\\\\/\\\\/a.example.test\",\"enabled\":\"1\"}]}")", nullptr},
        // The same document sent bare, its quotes and slashes still escaped.
        {R"({\"success\":true,\"paths\":[{\"path\":\"https:\\\/\\\/a.example.test\",\"enabled\":\"1\"}]})", nullptr},
        // A well-formed document whose message quotes something.
        {R"({"success":true,"message":"say \"hi\"","paths":[{"path":"https://a.example.test","enabled":true}]})", nullptr},
    };
    for (const auto& c : cases) {
        const auto [reason, list] = api_path_detail::parsePathResponse(c.body);
        if (c.reason) {
            // The fallback "-" matches none of the expected reasons, so an answer without a reason
            // fails here.
            EXPECT_EQ(reason.value_or("-"), c.reason) << c.body;
            EXPECT_FALSE(list.has_value());
        } else {
            ASSERT_TRUE(list.has_value()) << c.body << " " << reason.value_or("").toStdString();
            EXPECT_EQ(list->first().path, "https://a.example.test");
        }
    }
}

TEST(ApiPathFailureReasons, ClassificationHostsAndMasks) {
    auto http = [](HttpFailureKind k, const QString& m, std::optional<SocketError> inner = {}) {
        return std::make_exception_ptr(HttpFailure(k, m, inner));
    };
    auto answer = std::make_shared<HttpResponse>();
    answer->status = 502;
    // The socket error inside is more specific than the outer kind: a connection timeout caused by
    // a failed lookup is reported as "dns". The next check has the same kind without an inner
    // error and stays "timeout-connect".
    EXPECT_EQ(api_path_detail::classifyFailure(http(HttpFailureKind::connectionTimeout, "t",
                                                    SocketError{SocketErrorKind::other, "Failed host lookup: 'x'"})),
              "dns");
    EXPECT_EQ(api_path_detail::classifyFailure(http(HttpFailureKind::connectionTimeout, "t")), "timeout-connect");
    EXPECT_EQ(api_path_detail::classifyFailure(http(HttpFailureKind::receiveTimeout, "t")), "timeout-recv");
    EXPECT_EQ(api_path_detail::classifyFailure(http(HttpFailureKind::badCertificate, "x")), "tls");
    EXPECT_EQ(api_path_detail::classifyFailure(
                  std::make_exception_ptr(HttpFailure(HttpFailureKind::badResponse, "x", std::nullopt, answer))),
              "http 502");
    EXPECT_EQ(api_path_detail::classifyFailure(http(HttpFailureKind::connectionError, "x",
                                                    SocketError{SocketErrorKind::refused, "Connection refused"})),
              "refused");
    // With neither a telling kind nor a socket error, the message text decides.
    EXPECT_EQ(api_path_detail::classifyFailure(http(HttpFailureKind::other, "Network is unreachable")), "unreachable");
    EXPECT_EQ(api_path_detail::classifyFailure(std::make_exception_ptr(std::runtime_error("boom"))), "unclassified");
    // A failed handshake is "tls" whatever went wrong in it, also when it ran out of time.
    EXPECT_EQ(api_path_detail::classifyFailure(std::make_exception_ptr(HandshakeException(
                  SocketError{SocketErrorKind::connectTimeout, "Connection timed out during the handshake"}))),
              "tls");
    // A host name in the text does not override the socket error.
    EXPECT_EQ(api_path_detail::classifyFailure(http(
                  HttpFailureKind::connectionError, "prefer-IPv4: no reachable address for dns.example.test",
                  SocketError{SocketErrorKind::refused, "prefer-IPv4: no reachable address for dns.example.test"})),
              "refused");

    // Scheme, credentials, port and path are all removed, and the next check shows that a missing
    // scheme does not prevent finding the host.
    EXPECT_EQ(api_path_detail::hostFromPath("https://user:pw@api.example.test:8443/x"), "api.example.test");
    EXPECT_EQ(api_path_detail::hostFromPath("api.example.test/x"), "api.example.test");
    // With three or more labels the first and last are kept, which also covers IPv4 addresses.
    // With two labels the first is shortened to three characters, and a single label keeps three
    // characters and no ending.
    EXPECT_EQ(api_path_detail::maskHost("api.eu.example.test"), "api.***.test");
    EXPECT_EQ(api_path_detail::maskHost("example.test"), "exa***.test");
    EXPECT_EQ(api_path_detail::maskHost("localhost"), "loc***");
    EXPECT_EQ(api_path_detail::maskHost("10.1.2.3"), "10.***.3");

    api_path_detail::FailureReasons record;
    // Records h0 to h16, and h0 falls out as the oldest. Recording h5 again moves it to the end
    // with its new reason, and "ok" removes h6. What remains is h1 to h4, h7 to h16 and h5, which
    // makes 15.
    for (int i = 0; i < 17; ++i)
        api_path_detail::recordFailureReason(record, QString("https://h%1.example.test").arg(i), "dns");
    api_path_detail::recordFailureReason(record, "https://h5.example.test", "tls");
    api_path_detail::recordFailureReason(record, "https://h6.example.test", "ok");
    EXPECT_EQ(record.last.size(), 15);
    EXPECT_EQ(record.last.first().first, "h1.example.test");  // h0 dropped as the oldest of 17
    EXPECT_EQ(record.last.last(), qMakePair(QString("h5.example.test"), QString("tls")));
    // A success has to remove the host from the sequence numbers as well as from the visible list.
    EXPECT_FALSE(record.seq.contains("h6.example.test"));
}

// --- request slots ------------------------------------------------------------------------------

class RequestSlotTest : public ApiPathServiceTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the server and the service below depend on the
        // configuration it installs.
        ApiPathServiceTest::SetUp();
        ASSERT_TRUE(server.start());
        server.respond("/hang", FakeResponse::hanging());
        service = makeService({server.origin()}, {}, &clock);
    }
    void TearDown() override {
        // The hanging requests do not end by themselves. They are cancelled and drained while
        // server and service still exist, and the base class resets the configuration last.
        for (auto& t : tokens) t.cancel();
        test::drainEvents();
        ApiPathServiceTest::TearDown();
    }
    // Adds one token per call, so tokens[i] belongs to the request started as number i; the tests
    // rely on this to end a particular slot holder or waiter.
    SharedFuture<HttpResponse> hangingRequest() {
        tokens.append(CancellationToken());
        // No transfer limit: only the queue's own 30 s may end these.
        return share(service->discoveryGet(server.origin() + "/hang", tokens.last(), 0));
    }
    // Members are destroyed in reverse order, so the service goes before the server it talks to
    // and the clock it points to.
    FakeClock clock;
    FakeAccountServer server;
    std::unique_ptr<ApiPathService> service;
    QList<CancellationToken> tokens;
};

TEST_F(RequestSlotTest, SixthRequestWaitsAndFailsAfterThirtySecondsInTheQueue) {
    QList<SharedFuture<HttpResponse>> holders;
    for (int i = 0; i < 5; ++i) holders.append(hangingRequest());
    auto sixth = hangingRequest();
    // Five requests at the server mean that all slots are taken by requests really under way, with
    // the sixth held back on the client side.
    pumpUntil([&] { return server.requests().size() == 5; });
    EXPECT_EQ(service->activeRequests(), 5);
    EXPECT_EQ(service->waitingRequests(), 1);

    clock.advance(29999);
    test::drainEvents();
    EXPECT_FALSE(sixth.isDone());
    clock.advance(1);
    try {
        waitLong(sixth);
        FAIL();
    } catch (const HttpFailure& f) {
        EXPECT_EQ(f.kind(), HttpFailureKind::connectionTimeout);
        EXPECT_EQ(f.message(), "API request queue timeout after 30s");
    }
    // The request that timed out in the queue had no slot, so its failure must not release one.
    // The server's count of 5 shows it was not sent either.
    EXPECT_EQ(service->activeRequests(), 5);
    EXPECT_EQ(service->waitingRequests(), 0);
    EXPECT_EQ(server.requests().size(), 5);
}

TEST_F(RequestSlotTest, AFinishedRequestHandsItsSlotToTheEarliestWaiterAndCancelledWaitersLeave) {
    for (int i = 0; i < 5; ++i) hangingRequest();
    auto cancelledWaiter = hangingRequest();
    auto waiter = hangingRequest();
    pumpUntil([&] { return server.requests().size() == 5; });
    EXPECT_EQ(service->waitingRequests(), 2);

    // Index 5 is the first of the two waiters. Its cancellation shortens the queue and leaves the
    // slots alone; the other waiter moves up.
    tokens[5].cancel();
    EXPECT_THROW(waitLong(cancelledWaiter), HttpFailure);
    EXPECT_EQ(service->waitingRequests(), 1);

    tokens[0].cancel();  // a slot holder ends
    // The sixth request at the server is the remaining waiter, started by the slot that was just
    // released. The active count is back at 5, not 4 or 6.
    pumpUntil([&] { return server.requests().size() == 6; });
    EXPECT_EQ(server.requests().size(), 6);
    EXPECT_EQ(service->activeRequests(), 5);
    EXPECT_EQ(service->waitingRequests(), 0);
}

TEST_F(RequestSlotTest, DestroyingTheServiceEndsItsProbesAndItsQueuedRequests) {
    // List and probe must hang too; an answer to either would free a slot and upset the counts of
    // five running and two waiting.
    server.respond(FakeAccountServer::pathsEndpoint(), FakeResponse::hanging());
    server.respond(FakeAccountServer::probeEndpoint(), FakeResponse::hanging());
    QList<SharedFuture<HttpResponse>> running;
    for (int i = 0; i < 4; ++i) running.append(hangingRequest());
    // The list fetch takes the fifth slot; the probe of the built-in origin waits for one.
    auto selection = share(service->getPathWithFailover(true));
    auto queued = hangingRequest();
    pumpUntil([&] { return server.requests().size() == 5; });
    // The two are the selection's own probe and the request queued after it, so the reset below
    // meets both kinds of waiter.
    ASSERT_EQ(service->waitingRequests(), 2);

    service.reset();
    // The selection ends with OperationCancelled, whereas plain requests, queued or running, end
    // with an HttpFailure of kind cancelled. Callers must be ready for both.
    EXPECT_THROW(waitLong(selection), OperationCancelled);
    try {
        waitLong(queued);
        FAIL();
    } catch (const HttpFailure& f) {
        EXPECT_EQ(f.kind(), HttpFailureKind::cancelled);
    }
    // The service's own fetch was ended with it, and so were the callers' requests on its client:
    // none of them runs on after the client, whose clock may go next.
    for (const auto& request : running) {
        try {
            waitLong(request);
            ADD_FAILURE() << "answered";
        } catch (const HttpFailure& f) {
            EXPECT_EQ(f.kind(), HttpFailureKind::cancelled);
        }
    }
    EXPECT_TRUE(pumpUntil([&] { return server.openConnections() == 0; }));
    // A timer left on the clock could call into the destroyed service, so the teardown has to
    // remove each one it set.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(RequestSlotTest, RequestsFromBeforeAResetDoNotFreeSlotsOfLaterRequests) {
    for (int i = 0; i < 5; ++i) hangingRequest();
    pumpUntil([&] { return server.requests().size() == 5; });
    // Starts the slot count afresh at 0 although the five earlier requests are still open at the
    // server.
    runLong(service->clearCache());
    EXPECT_EQ(service->activeRequests(), 0);
    hangingRequest();
    EXPECT_EQ(service->activeRequests(), 1);
    // Indexes 0 to 4 are the requests from before the reset. If their ending were charged to the
    // new count, it would drop below the one request that really holds a slot.
    for (int i = 0; i < 5; ++i) tokens[i].cancel();
    test::drainEvents();
    EXPECT_EQ(service->activeRequests(), 1);
}

TEST_F(RequestSlotTest, ClockSkewIsTimedFromTheGrantedSlotNotFromTheWaitInTheQueue) {
    ClockSkewServiceOptions skewOptions;
    skewOptions.clock = &clock;
    ClockSkewService timed(skewOptions);
    ApiPathServiceOptions o;
    o.builtInOrigins = QStringList{server.origin()};
    o.clock = &clock;
    o.clockSkew = &timed;
    service = std::make_unique<ApiPathService>(o);
    for (int i = 0; i < 5; ++i) hangingRequest();
    pumpUntil([&] { return server.requests().size() == 5; });

    // The sixth waits 20 s for a slot; the server's clock agrees with ours when it is sent.
    FakeResponse answer = FakeResponse::json(Json{{"token", "x"}});
    // The header is set to the moment the slot is granted, 20 s from now. Timed from that moment
    // the skew is about 0. Timed from entering the queue, the midpoint would lie 10 s earlier and
    // the skew would come out near 10 000 ms.
    answer.date = QLocale::c()
                      .toString(QDateTime::fromMSecsSinceEpoch(clock.epochMs() + 20000, Qt::UTC),
                                QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                      .toLatin1();
    server.respond("/dated", answer);
    auto sixth = share(service->discoveryGet(server.origin() + "/dated", CancellationToken()));
    // Long enough to make an error in the timing obvious, yet below the 30 s after which the queue
    // would drop the request.
    clock.advance(20000);
    tokens[0].cancel();
    EXPECT_EQ(waitLong(sixth).status, 200);
    ASSERT_TRUE(timed.lastSample());
    // An HTTP date has whole seconds, so up to 999 ms can be lost in formatting; the tolerance
    // covers that and is far below the 10 s error looked for.
    EXPECT_LT(std::abs(timed.lastSample()->skewMs), 1500) << timed.lastSample()->skewMs;
}

// --- clock skew ---------------------------------------------------------------------------------

class ScriptedDialogs final : public DialogService {
public:
    bool hasContext() const override { return mounted; }
    Task<std::optional<int>> showCustom(PremiumDialogRequest request) override {
        shown.append(request);
        co_return co_await closer.future();
    }
    bool mounted = true;
    QList<PremiumDialogRequest> shown;
    Completer<std::optional<int>> closer;
};

TEST(ClockSkew, SamplesTheDateHeaderOfHttpsAnswersOnly) {
    FakeClock clock(1'700'000'010'000);  // 10 s after the server's date
    ClockSkewServiceOptions options;
    options.clock = &clock;
    ClockSkewService s(options);
    HttpResponse r;
    r.url = QUrl("https://a.example.test/x");
    r.headers = {{"date", "Tue, 14 Nov 2023 22:13:20 GMT"}};  // 1'700'000'000 s
    s.recordFromResponse(1'700'000'000'000, r);
    ASSERT_TRUE(s.lastSample().has_value());
    // Skew is the server's date minus the midpoint of the request. Start at 0 s and end at 10 s
    // give a midpoint of 5 s; the server said 0 s, hence -5000. A negative value means our clock
    // is ahead.
    EXPECT_EQ(s.lastSample()->skewMs, -5000);

    // This date is an hour later, so using it would change the sample visibly. An answer over
    // plain http must leave the earlier sample as it was, and so must the blank date that follows.
    r.url = QUrl("http://a.example.test/x");
    r.headers = {{"date", "Tue, 14 Nov 2023 23:13:20 GMT"}};
    s.recordFromResponse(1'700'000'000'000, r);
    EXPECT_EQ(s.lastSample()->skewMs, -5000);
    r.url = QUrl("https://a.example.test/x");
    r.headers = {{"date", "   "}};
    s.recordFromResponse(1'700'000'000'000, r);
    EXPECT_EQ(s.lastSample()->skewMs, -5000);

    // A 10 s request whose server time is the start + 5 s has no skew; all three date forms parse,
    // and a weekday that does not fit the date is not held against it.
    for (const char* date : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994", "Mon, 06 Nov 1994 08:49:37 GMT"}) {
        const qint64 server = 784111777000;
        auto sample = ClockSkewService::sampleFromHttpDate(QString(date), server - 5000, server + 5000);
        ASSERT_TRUE(sample.has_value()) << date;
        EXPECT_EQ(sample->skewMs, 0) << date;
    }
    // Two-digit years fall on both sides of the century: 23 is read as 2023 here, while 94 above
    // is 1994.
    EXPECT_EQ(ClockSkewService::parseHttpDate(QString("Tuesday, 14-Nov-23 22:13:20 GMT"))->toSecsSinceEpoch(), 1'700'000'000);
    // Anything else is no date: a local offset or a missing zone must not pass as GMT.
    for (const char* date : {"Tue, 14 Nov 2023 22:13:20 +0100", "Tue, 14 Nov 2023 22:13:20", "Tue, 14 Nov 2023 22:13:20 UTC",
                             "2023-11-14T22:13:20Z", "Tue, 14 Nov 2023 22:13:20 GMT trailing", "Tue, 31 Feb 2023 22:13:20 GMT"}) {
        EXPECT_FALSE(ClockSkewService::parseHttpDate(QString(date)).has_value()) << date;
    }
}

TEST(ClockSkew, WarnsOncePerSkewAndAgainOnlyAfterAMinuteOrASignChange) {
    auto sample = [](qint64 ms) { return ClockSkewSample{ms, {}}; };
    // The first warning needs more than 30 000 ms, and the limit itself does not count. After a
    // warning at 40 000, a sample of 90 000 differs by 50 s and stays quiet; 100 000 differs by a
    // full 60 s and warns. From 40 000 to -40 000 the change of sign is reason enough.
    EXPECT_FALSE(ClockSkewService::shouldWarnAgain(std::nullopt, sample(30000)));
    EXPECT_TRUE(ClockSkewService::shouldWarnAgain(std::nullopt, sample(30001)));
    EXPECT_FALSE(ClockSkewService::shouldWarnAgain(sample(40000), sample(90000)));
    EXPECT_TRUE(ClockSkewService::shouldWarnAgain(sample(40000), sample(100000)));
    EXPECT_TRUE(ClockSkewService::shouldWarnAgain(sample(40000), sample(-40000)));

    ScriptedDialogs dialogs;
    FakeClock clock;
    ClockSkewServiceOptions options;
    options.clock = &clock;
    test::WordedClockSkewWarnings warnings(&dialogs);
    options.warnings = &warnings;
    ClockSkewService s(options);
    HttpResponse r;
    r.url = QUrl("https://a.example.test/x");
    // Sends the service a Date header that lies skewMs away from the fake clock. The request
    // starts and ends at the same instant, so the midpoint is now and the measured skew is skewMs
    // itself, as long as the clock stands on a whole second.
    auto setSkew = [&](qint64 skewMs) {
        const QByteArray date = QLocale::c()
                                    .toString(QDateTime::fromMSecsSinceEpoch(clock.epochMs() + skewMs, QTimeZone::utc()),
                                              "ddd, dd MMM yyyy HH:mm:ss 'GMT'")
                                    .toLatin1();
        r.headers = {qMakePair(QByteArray("date"), date)};
        s.recordFromResponse(clock.epochMs(), r);
    };
    setSkew(40000);
    EXPECT_TRUE(s.maybeWarnUser());
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown.first().title, "Incorrect Device Clock");
    EXPECT_EQ(dialogs.shown.first().type, PremiumDialogType::warning);
    ASSERT_EQ(dialogs.shown.first().actions.size(), 1);
    EXPECT_EQ(dialogs.shown.first().actions.first().label, "Dismiss");
    // While it is up a changed skew answers true but opens nothing.
    setSkew(-50000);
    EXPECT_TRUE(s.maybeWarnUser());
    EXPECT_EQ(dialogs.shown.size(), 1);
    // The sample of -50 000 was not shown, so it must not be stored as warned about; the next
    // decision still compares with 40 000.
    EXPECT_EQ(s.lastWarnedSample()->skewMs, 40000);
    dialogs.closer.complete(0);
    test::drainEvents();
    EXPECT_FALSE(s.dialogShowing());
    // 45 000 is only 5 s from the 40 000 last warned about and has the same sign, so nothing
    // opens. Had -50 000 been stored instead, the change of sign would bring up a second dialog.
    setSkew(45000);
    EXPECT_FALSE(s.maybeWarnUser());
}

} // namespace
