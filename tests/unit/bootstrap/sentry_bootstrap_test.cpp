/*
 * Runs initializeSentry with scripted dependencies and checks which DSN and options it picks, how
 * it names the release, and what consent lets out. The fixture's deps() fills in a working
 * dependency set around the harness's service and clock, and a test replaces single callbacks
 * before it starts the task. Results are read back from the service options, the captured console
 * and the sink that receives events and logs. Events reach the sink only after set-up and a
 * consent grant, so tests that expect one do both first. The cases outside the fixture call the
 * hooks directly or build a client of their own.
 */
#include "bootstrap/sentry_bootstrap.h"
#include "core/config/build_config.h"
#include "services/telemetry/sentry_service.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/sentry_harness.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace qn;

namespace {

Task<> noop() { co_return; }
// Takes pointers because coroutine parameters are copied into the frame; the service and the bound
// must outlive the task.
Task<> setConsent(SentryService* service, qint64* seenBound, qint64 bound) {
    *seenBound = bound;
    service->setDiagnosticConsentGranted(true);
    co_return;
}

class SentryBootstrapTest : public ::testing::Test, protected test::SentryHarness {
protected:
    // BuildConfig is shared through statics, so an override left in place would leak into the next
    // test.
    void TearDown() override { BuildConfig::reset(); }
    // selfHosted has three states: true and false are a remote answer, and nullopt means that the
    // flag has no value. The callbacks capture by value, so the returned struct does not depend on
    // the arguments, but it does point at the harness's service and clock.
    SentryBootstrapDependencies deps(std::optional<bool> selfHosted, SentryPackageInfo package = {"2.5.0", "77"}) {
        SentryBootstrapDependencies d;
        d.service = &service;
        d.clock = &clock;
        d.packageInfo = [package] { return package; };
        d.loadCachedRemoteConfig = [] { return noop(); };
        // Any other key reads as unset, so a flag asked for under a different name would fall back
        // to the default instead of following selfHosted.
        d.readRemoteBool = [selfHosted](const QString& key) -> std::optional<bool> {
            return key == "features.self_hosted_sentry_enabled" ? selfHosted : std::nullopt;
        };
        return d;
    }
};

} // namespace

TEST_F(SentryBootstrapTest, SelfHostedByDefaultWithScopeConsentAndAnnouncement) {
    int gateCalls = 0;
    auto listener = makeDiagnosticGateListener([&] { ++gateCalls; });
    service.addDiagnosticGateListener(listener);
    qint64 bound = 0;
    auto d = deps(std::nullopt);
    SentryService* s = &service;
    // Consent is granted from inside initialisation, which is why the announcement log can already
    // be in the sink when the task ends.
    d.readConsentWithBound = [s, &bound](qint64 ms) { return setConsent(s, &bound, ms); };

    test::runTask(initializeSentry(d));

    ASSERT_TRUE(service.isInitialized());
    const SentryOptions* o = service.options();
    EXPECT_EQ(o->dsn, BuildConfig::instance().string("sentryDsnSelfHosted"));
    EXPECT_EQ(o->tracesSampleRate, 0.0);
    EXPECT_FALSE(o->enableAutoSessionTracking);
    EXPECT_EQ(o->sampleRate, 1.0);
    EXPECT_EQ(o->environment, "production");
    EXPECT_EQ(o->release, "com.zelquist.quorbixnet@2.5.0+77");
    EXPECT_EQ(o->dist, QString("77"));
    EXPECT_EQ(service.releaseVersion(), QString("2.5.0+77"));
    EXPECT_EQ(bound, 1000);
    EXPECT_EQ(service.diagnosticConsentState(), DiagnosticConsentState::granted);
    EXPECT_EQ(gateCalls, 2);  // initialisation, then the consent read
    EXPECT_TRUE(console.printed("[Sentry] Initialized with environment: production"));

    // An ASSERT, because front() on an empty container is undefined.
    ASSERT_EQ(sink->logs().size(), 1u);
    const Json& log = sink->logs().front();
    EXPECT_EQ(log["body"], "Sentry logging enabled");
    EXPECT_EQ(log["attributes"]["release"]["value"], "com.zelquist.quorbixnet@2.5.0+77");
    EXPECT_EQ(log["attributes"]["dist"]["value"], "77");

    test::runTask(service.captureMessage("scoped", SentryLevel::info));
    ASSERT_EQ(sink->events().size(), 1u);
    const Json& e = sink->events().front();
    // Whole objects are compared, so an additional tag fails the test just as a missing one does.
    EXPECT_EQ(e["tags"], Json::parse(R"({"app_brand":"quorbixnet","app_identifier":"com.zelquist.quorbixnet",
        "release_build":"77","release_version":"2.5.0","sentry_project":"quorbixnet-app"})"));
    EXPECT_EQ(e["contexts"]["app_identity"], Json::parse(R"({"brand":"quorbixnet","identifier":"com.zelquist.quorbixnet",
        "project":"quorbixnet-app","release":"com.zelquist.quorbixnet@2.5.0+77","dist":"77"})"));
}

TEST_F(SentryBootstrapTest, RemoteFlagOffChoosesTheHostedAddress) {
    test::runTask(initializeSentry(deps(false)));
    const SentryOptions* o = service.options();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->dsn, BuildConfig::instance().string("sentryDsnHosted"));
    // Tracing and session tracking go with the hosted address; the self-hosted set-up above has
    // 0.0 and false.
    EXPECT_EQ(o->tracesSampleRate, 0.2);
    EXPECT_TRUE(o->enableAutoSessionTracking);
}

TEST_F(SentryBootstrapTest, SlowRemoteConfigurationFallsBackToSelfHosted) {
    auto d = deps(false);
    FakeClock* c = &clock;
    // The load needs 10,000 ms of fake time, far beyond the 3000 given to advanceUntilDone, so
    // finishing there means that initialisation stopped waiting for it.
    d.loadCachedRemoteConfig = [c]() -> Task<> { return c->delay(10'000); };
    bool read = false;
    // Replaces the reader from deps(false), whose answer would select the hosted address. The read
    // flag shows that the cached value is still consulted after the load was given up.
    d.readRemoteBool = [&read](const QString&) -> std::optional<bool> {
        read = true;
        return std::nullopt;  // nothing cached yet
    };
    auto done = share(initializeSentry(d));
    ASSERT_TRUE(test::advanceUntilDone(clock, done, 3000, 100));
    EXPECT_TRUE(read);
    EXPECT_EQ(service.options()->dsn, BuildConfig::instance().string("sentryDsnSelfHosted"));
    clock.runAll();  // the abandoned load ends while its clock is still there
}

TEST_F(SentryBootstrapTest, ReleaseInfoEdgeCases) {
    // An empty build drops both the "+" part and dist, while an empty version becomes "unknown"
    // and keeps the build: "" with "12" gives unknown+12.
    struct {
        SentryPackageInfo package;
        const char* release;
        std::optional<QString> dist;
        const char* version;
    } cases[] = {{{"1.0.0", ""}, "com.zelquist.quorbixnet@1.0.0", std::nullopt, "1.0.0"},
                 {{"", "12"}, "com.zelquist.quorbixnet@unknown+12", QString("12"), "unknown"}};
    for (const auto& c : cases) {
        const auto info = _resolveSentryReleaseInfo([&] { return c.package; });
        EXPECT_EQ(info.release, c.release);
        EXPECT_EQ(info.dist, c.dist);
        EXPECT_EQ(info.version, c.version);
    }
    // A provider that throws is treated as having neither version nor build; the exception is
    // printed and does not escape.
    const auto broken = _resolveSentryReleaseInfo([]() -> SentryPackageInfo { throw std::runtime_error("no info"); });
    EXPECT_EQ(broken.release, "com.zelquist.quorbixnet@unknown");
    EXPECT_FALSE(broken.dist);
    EXPECT_TRUE(console.printed("[Sentry] Failed to resolve package info: no info"));

    test::runTask(initializeSentry(deps(true, {"1.0.0", ""})));
    service.setDiagnosticConsentGranted(true);
    test::runTask(service.captureMessage("no build", SentryLevel::info));
    const Json& e = sink->events().front();
    // With no build the keys are left out altogether rather than sent as empty strings.
    EXPECT_FALSE(e["tags"].contains("release_build"));
    EXPECT_FALSE(e["contexts"]["app_identity"].contains("dist"));
}

TEST_F(SentryBootstrapTest, PlaceholderAddressLeavesReportingOff) {
    BuildConfig::overrideForTests(Json{{"sentryDsnHosted", "YOUR_SENTRY_DSN_HERE"}});
    test::runTask(initializeSentry(deps(true)));
    EXPECT_FALSE(service.isInitialized());
    EXPECT_FALSE(client.isEnabled());
    EXPECT_TRUE(console.printed("[Sentry] DSN not configured, running without Sentry"));
    EXPECT_FALSE(console.printed("[Sentry] Initialized with environment"));
}

TEST_F(SentryBootstrapTest, ZoneErrorsArePrintedAndReportedOnceInitialised) {
    handleZoneError(std::make_exception_ptr(std::runtime_error("early 10.0.0.9")), "frame a", &service);
    // Addresses are masked on the console too, and the stack text follows on its own line.
    EXPECT_TRUE(console.printed("[Main] Zone error: early [ip]\nframe a"));
    // handleZoneError gives the test no task to wait for, so pending events are drained before the
    // sink is checked.
    test::drainEvents();
    EXPECT_TRUE(sink->events().empty());

    test::runTask(initializeSentry(deps(true)));
    // Set up but the consent not yet confirmed: printed, not sent.
    handleZoneError(std::make_exception_ptr(std::logic_error("unconfirmed")), "frame u", &service);
    test::drainEvents();
    EXPECT_TRUE(sink->events().empty());
    service.setDiagnosticConsentGranted(true);
    handleZoneError(std::make_exception_ptr(std::logic_error("late failure")), "frame b", &service);
    test::drainEvents();
    // Exactly one event: the two earlier errors were dropped, not held back and sent once consent
    // arrived.
    ASSERT_EQ(sink->events().size(), 1u);
    const Json& exception = sink->events().front()["exception"]["values"][0];
    // The exception type is reported with a dot where C++ writes "::".
    EXPECT_EQ(exception["type"], "std.logic_error");
    EXPECT_EQ(exception["value"], "late failure");
    EXPECT_EQ(exception["stacktrace"]["frames"][0]["function"], "frame b");
}

TEST(SentryZoneHint, ZoneErrorsCarryTheSourceHint) {
    FakeClock clock;
    SentryClient client{clock};
    SentryService service{client, clock};
    Json seenHint;
    client.init([&](SentryOptions& o) {
        // The outer lambda is not a coroutine, since a coroutine lambda's captures live in the
        // lambda object and not in its frame. It stores the hint at once and hands the event to a
        // captureless coroutine that owns it as a parameter.
        o.beforeSend = [&seenHint](Json event, Json hint) -> Task<std::optional<Json>> {
            seenHint = hint;
            return [](Json e) -> Task<std::optional<Json>> { co_return e; }(std::move(event));
        };
    });
    // initializeSentry is bypassed here, so the service has to be told that its client is set up;
    // before that, zone errors are only printed.
    service.markAsInitialized(*client.options());
    service.setDiagnosticConsentGranted(true);
    handleZoneError(std::make_exception_ptr(std::runtime_error("x")), "", &service);
    test::drainEvents();
    EXPECT_EQ(seenHint["source"], kZoneErrorSource);
}

TEST_F(SentryBootstrapTest, ConsentStoreEventsNeedGrantedConsent) {
    test::runTask(initializeSentry(deps(true)));
    // The tag marks the event as coming from the consent store itself, which earns it no exemption
    // from the gate.
    auto tagged = [](SentryScope& scope) { scope.setTag("privacy_consent_op", "write"); };
    EXPECT_EQ(test::runTask(service.captureMessage("consent write failed", SentryLevel::error, tagged)),
              SentryService::emptyEventId());
    EXPECT_TRUE(sink->events().empty());
    service.setDiagnosticConsentGranted(true);
    EXPECT_NE(test::runTask(service.captureMessage("consent write failed", SentryLevel::error, tagged)),
              SentryService::emptyEventId());
    EXPECT_EQ(sink->events().size(), 1u);
}

TEST(SentryHooks, BreadcrumbAndLogHooksRedactAddresses) {
    // The address used as a key inside data must be masked as well as the one used as its value.
    const auto crumb = sentryBeforeBreadcrumb(
        Json{{"message", "to 10.0.0.1"}, {"category", "c"}, {"data", {{"10.0.0.2", "fe80::1"}}}}, Json::object());
    ASSERT_TRUE(crumb);
    EXPECT_EQ(*crumb, Json::parse(R"({"category":"c","message":"to [ip]","data":{"[ip]":"[ip]"}})"));
    // A null breadcrumb yields no breadcrumb instead of an empty object.
    EXPECT_FALSE(sentryBeforeBreadcrumb(Json(), Json::object()));

    // Attribute names and string values are masked, while the type fields and the integer 4 pass
    // through unchanged.
    const auto log = sentryBeforeSendLog(Json{{"body", "from 192.0.2.1"},
                                              {"attributes",
                                               {{"peer 192.0.2.2", {{"type", "string"}, {"value", "192.0.2.3"}}},
                                                {"n", {{"type", "integer"}, {"value", 4}}}}}});
    ASSERT_TRUE(log);
    EXPECT_EQ((*log)["body"], "from [ip]");
    EXPECT_EQ((*log)["attributes"], Json::parse(R"({"peer [ip]":{"type":"string","value":"[ip]"},
        "n":{"type":"integer","value":4}})"));
}

namespace {
Task<> failingWork() {
    // Puts a suspension point before the throw, so that the failure can surface from a resumed
    // coroutine and not from the spawn call itself.
    co_await Clock::instance().delay(0);
    throw std::runtime_error("spawned work failed");
}
} // namespace

TEST(SentryZoneHandler, SpawnedFailuresReachTheZoneHandler) {
    test::LogCapture console;
    installZoneErrorHandler();
    spawn("test.failing", failingWork());
    test::drainEvents();
    // The work waits on Clock::instance() and not on a fake clock, so one drain may come too
    // early; up to 20 more rounds are tried, ending at the first printed line.
    for (int i = 0; i < 20 && console.lines.isEmpty(); ++i) test::drainEvents();
    // The handler is global. It is cleared before the ASSERT, which could leave the test early and
    // keep it installed.
    setZoneErrorHandler({});
    ASSERT_FALSE(console.lines.isEmpty());
    // The name given to spawn takes the place of the stack text.
    EXPECT_EQ(console.lines.front(), "[Main] Zone error: spawned work failed\nat test.failing");
}
