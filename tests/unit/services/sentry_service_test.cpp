/*
 * Exercises the telemetry service on top of the Sentry client: when it records breadcrumbs, users,
 * events and logs, how it masks them, and which id it returns. Recorded breadcrumbs are read from
 * the client, while events and logs are read from an in-memory sink. Two gates decide the outcome.
 * Nothing is recorded before markAsInitialized(), and events and logs leave only with granted
 * consent, which diagnostic breadcrumbs need as well. The consent tests near the end build a
 * harness of their own, because they need a fresh service for each combination or their own client
 * options.
 */
#include "core/async/shared_future.h"
#include "core/config/build_config.h"
#include "services/telemetry/sentry_service.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/sentry_harness.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using namespace qn;

namespace {

class SentryServiceTest : public ::testing::Test, protected test::SentryHarness {
protected:
    // Only the client is set up here. The service is left uninitialised, so a test decides for
    // itself when to open that gate with initialize(), or leaves it shut.
    void SetUp() override {
        client.init([](SentryOptions& o) {
            o.release = "com.zelquist.quorbixnet@1.2.3+45";
            o.enableLogs = true;
        });
    }
    // A test may override the build configuration, and resetting it here keeps that override from
    // reaching the next one.
    void TearDown() override { BuildConfig::reset(); }
    // Reports leave only with a confirmed grant; most cases here look at what leaves.
    void initialize(bool grant = true) {
        service.markAsInitialized(*client.options());
        // Without the grant the consent stays unknown, which is not the same as denied: plain
        // breadcrumbs are still kept in memory.
        if (grant) service.setDiagnosticConsentGranted(true);
    }
    // Lists the categories in the order of recording, one entry per breadcrumb, so a comparison
    // also catches extra or missing ones.
    QStringList categories() const {
        QStringList out;
        for (const auto& b : client.breadcrumbs()) out << toQString(b["category"].get<std::string>());
        return out;
    }
    // Joins what is held in memory with what reached the sink, so a search also covers breadcrumbs
    // that no event has carried yet. The text is dumped JSON, so search for strings that JSON does
    // not escape.
    std::string everythingSent() const {
        std::string all;
        for (const auto& b : client.breadcrumbs()) all += b.dump();
        for (const auto& e : sink->events()) all += e.dump();
        for (const auto& l : sink->logs()) all += l.dump();
        return all;
    }
};

} // namespace

TEST_F(SentryServiceTest, NothingIsRecordedBeforeInitialisation) {
    // Consent is granted first, so the missing initialisation alone must keep everything out.
    service.setDiagnosticConsentGranted(true);
    service.addBreadcrumb("test", "hello");
    service.addDiagnosticBreadcrumb("cat", "comp", "phase");
    service.addHttpBreadcrumb(Json::object(), "GET", 200, "https://h.test/");
    // A refused capture still completes and returns the empty id. Here it is compared with the
    // literal text and in the next check with emptyEventId(), which ties the two together.
    EXPECT_EQ(test::runTask(service.captureMessage("m", SentryLevel::error)), "00000000000000000000000000000000");
    EXPECT_EQ(test::runTask(service.captureException(std::make_exception_ptr(std::runtime_error("x")), "")),
              SentryService::emptyEventId());
    test::runTask(service.logInfo("log line"));
    test::runTask(service.setUserContext(std::nullopt, "active", "u1"));
    EXPECT_TRUE(client.breadcrumbs().empty());
    EXPECT_TRUE(sink->events().empty());
    EXPECT_TRUE(sink->logs().empty());
}

TEST_F(SentryServiceTest, PlaceholderHostedAddressKeepsTheGateShut) {
    // The address has the form of a URL but its key is still the placeholder. The override must
    // come before initialize(), which also grants consent, so that only the configuration can hold
    // the gate shut.
    BuildConfig::overrideForTests(Json{{"sentryDsnHosted", "https://YOUR_SENTRY_DSN_HERE@x.test/1"}});
    initialize();
    EXPECT_FALSE(SentryService::isEnabled());
    service.addBreadcrumb("test", "hello");
    EXPECT_EQ(test::runTask(service.captureMessage("m", SentryLevel::info)), SentryService::emptyEventId());
    EXPECT_TRUE(client.breadcrumbs().empty());
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(SentryServiceTest, CapturesAfterInitialisationCarryBreadcrumbsAndAnEventId) {
    initialize();
    // The breadcrumb is not sent by itself. It waits in the client and leaves as the first entry
    // of the next event's breadcrumbs, with its own level and not the event's.
    service.addBreadcrumb("test", "first", Json{{"n", 1}}, SentryLevel::warning);
    const QString id = test::runTask(service.captureMessage("boom", SentryLevel::error));
    EXPECT_EQ(id.size(), 32);
    EXPECT_NE(id, SentryService::emptyEventId());
    ASSERT_EQ(sink->events().size(), 1u);
    const Json& event = sink->events().front();
    EXPECT_EQ(event["event_id"], toStd(id));
    EXPECT_EQ(event["message"]["formatted"], "boom");
    EXPECT_EQ(event["level"], "error");
    const Json& crumb = event["breadcrumbs"]["values"][0];
    EXPECT_EQ(crumb["category"], "test");
    EXPECT_EQ(crumb["level"], "warning");
    EXPECT_EQ(crumb["data"]["n"], 1);
}

TEST_F(SentryServiceTest, ConsentGateHoldsDiagnosticTelemetryUntilGranted) {
    // Consent stays unknown: the plain breadcrumb is kept, while the diagnostic breadcrumb and
    // event are refused.
    initialize(false);
    service.addBreadcrumb("plain", "recorded while unknown");
    service.addDiagnosticBreadcrumb("diag", "comp", "phase.a");
    Json data{{"k", "v"}};
    EXPECT_EQ(test::runTask(service.captureDiagnosticEvent("ctx", data, SentryLevel::warning, "m", {})),
              SentryService::emptyEventId());
    EXPECT_EQ(categories(), QStringList{"plain"});
    EXPECT_TRUE(sink->events().empty());

    // This makes the state denied. The diagnostic breadcrumb is refused as before, and the plain
    // one recorded earlier stays in the client.
    service.setDiagnosticConsentGranted(false);
    service.addDiagnosticBreadcrumb("diag", "comp", "phase.a");
    EXPECT_EQ(categories(), QStringList{"plain"});

    // From here on the diagnostic calls work. Those refused earlier are not made up for: three
    // calls to addDiagnosticBreadcrumb() leave a single diag entry.
    service.setDiagnosticConsentGranted(true);
    service.addDiagnosticBreadcrumb("diag", "comp", "phase.a");
    EXPECT_NE(test::runTask(service.captureDiagnosticEvent("ctx", data, SentryLevel::warning, "m", {})),
              SentryService::emptyEventId());
    EXPECT_EQ(categories(), (QStringList{"plain", "diag"}));
    EXPECT_EQ(sink->events().size(), 1u);
}

TEST_F(SentryServiceTest, DiagnosticBreadcrumbsAreThrottledPerCategoryAndPhase) {
    initialize();
    service.setDiagnosticConsentGranted(true);
    // Starts the 30 s window for this category and phase at time 0. The steps below try the same
    // key at 29.9 s, 30 s and 59.999 s, and only the one at 30 s passes the throttle.
    service.addDiagnosticBreadcrumb("vpn", "svc", "stop.settled");
    clock.advance(29'900);
    service.addDiagnosticBreadcrumb("vpn", "svc", "stop.settled");  // refused, records nothing
    service.addDiagnosticBreadcrumb("vpn", "svc", "other.phase");   // another key
    // A bypassing breadcrumb is recorded without the check and does not restart the window.
    // Otherwise the call 100 ms later would be refused.
    DiagnosticBreadcrumbOptions bypass;
    bypass.bypassThrottle = true;
    service.addDiagnosticBreadcrumb("vpn", "svc", "stop.settled", bypass);
    clock.advance(100);  // 30 s after the first one that was let through
    service.addDiagnosticBreadcrumb("vpn", "svc", "stop.settled");
    // One millisecond short of the window that began at 30 s, so the last call adds nothing.
    clock.advance(29'999);
    service.addDiagnosticBreadcrumb("vpn", "svc", "stop.settled");

    QStringList phases;
    for (const auto& b : client.breadcrumbs()) phases << toQString(b["message"].get<std::string>());
    // The first stop.settled is the one at time 0, the second is the bypass at 29.9 s and the
    // third the one at 30 s.
    EXPECT_EQ(phases, (QStringList{"stop.settled", "other.phase", "stop.settled", "stop.settled"}));
}

TEST_F(SentryServiceTest, DiagnosticBreadcrumbDataOrderSanitizingAndOverrides) {
    initialize();
    service.setDiagnosticConsentGranted(true);
    DiagnosticBreadcrumbOptions o;
    o.level = SentryLevel::error;
    o.platform = "linux";
    o.result = "error";
    o.errorType = "SocketException";
    o.durationMs = 1500;
    o.safeSummary = "connect to 203.0.113.7:443 failed for bob@example.com";
    // The caller's data is merged last and wins over the built-in fields, so `phase` becomes
    // "override" while the message keeps the real phase. The null entry is left out of the result.
    o.data = Json{{"phase", "override"}, {"extra", nullptr}, {"count", 2}};
    service.addDiagnosticBreadcrumb("vpn", "vpn_service", "connect.failed", o);

    ASSERT_EQ(client.breadcrumbs().size(), 1u);
    const Json& crumb = client.breadcrumbs().front();
    EXPECT_EQ(crumb["message"], "connect.failed");
    EXPECT_EQ(crumb["level"], "error");
    // The summary is masked on the way in: the address and the mail address are replaced and the
    // port stays. Diagnostic text uses [ipv4] as its mark, whereas structured logs use [ip].
    EXPECT_EQ(crumb["data"], Json::parse(R"({"phase":"override","component":"vpn_service","platform":"linux",
        "result":"error","error_type":"SocketException","duration_ms":1500,
        "safe_summary":"connect to [ipv4]:443 failed for [email]","count":2})"));
}

TEST_F(SentryServiceTest, GateListenersFireOnInitialisationAndRealConsentChanges) {
    int a = 0, b = 0, c = 0;
    auto first = makeDiagnosticGateListener([&] { ++a; });
    auto throwing = makeDiagnosticGateListener([] { throw std::runtime_error("listener broke"); });
    // Declared before it is assigned because its own callback captures it by reference and needs
    // the finished handle to remove itself.
    DiagnosticGateListener selfRemoving;
    selfRemoving = makeDiagnosticGateListener([&] {
        ++b;
        // The removal happens while the service is notifying its listeners, so the service has to
        // cope with its list changing during the round. The listener after this one must still be
        // called.
        service.removeDiagnosticGateListener(selfRemoving);
    });
    auto last = makeDiagnosticGateListener([&] { ++c; });
    service.addDiagnosticGateListener(first);
    service.addDiagnosticGateListener(first);  // already there
    service.addDiagnosticGateListener(throwing);
    service.addDiagnosticGateListener(selfRemoving);
    service.addDiagnosticGateListener(last);

    // Initialisation alone fires the listeners, even with consent still unknown. A count of 1 for
    // the first listener also shows that adding it twice registered it once.
    initialize(false);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 1);  // still runs after the throwing one
    EXPECT_TRUE(console.lines.contains("[SentryService] Diagnostic gate listener threw: listener broke"));

    service.setDiagnosticConsentState(DiagnosticConsentState::granted);
    service.setDiagnosticConsentState(DiagnosticConsentState::granted);  // no change, nobody told
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);  // removed itself
    EXPECT_EQ(c, 2);

    service.removeDiagnosticGateListener(first);
    // Going from granted to denied is a real change too, so the last listener counts up to 3 while
    // the removed one stays at 2.
    service.setDiagnosticConsentGranted(false);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(service.diagnosticConsentState(), DiagnosticConsentState::denied);
    EXPECT_EQ(toString(service.diagnosticConsentState()), "DiagnosticConsentState.denied");
}

TEST_F(SentryServiceTest, ReleaseVersion) {
    // The client already has a release at this point, but the service reports none until
    // markAsInitialized() hands it the options.
    EXPECT_EQ(service.releaseVersion(), std::nullopt);
    struct {
        const char* release;
        std::optional<QString> expected;
    } cases[] = {{"com.zelquist.quorbixnet@1.2.3+45", QString("1.2.3+45")},
                 {"1.2.3", QString("1.2.3")},
                 {"a@b@2.0", QString("2.0")},
                 {"com.zelquist.quorbixnet@", std::nullopt},
                 {"", std::nullopt}};
    for (const auto& c : cases) {
        SentryOptions options;
        options.release = c.release;
        // Calling it again replaces the release read before, which lets one service go through all
        // the rows.
        service.markAsInitialized(options);
        EXPECT_EQ(service.releaseVersion(), c.expected) << c.release;
    }
}

TEST_F(SentryServiceTest, PseudonymousUserId) {
    const QString id = SentryService::pseudonymousUserIdForEmail("user@example.com");
    EXPECT_EQ(id, "email_sha256:b4c9a289323b21a01c3e940f150eb9b8c542587f1abfd8f0e1cc1ffc5e475514");
    // Spaces around the address and the case of its letters are removed before hashing, so
    // different spellings of one address give the same id.
    EXPECT_EQ(SentryService::pseudonymousUserIdForEmail("  User@Example.COM \n"), id);

    initialize();
    test::runTask(service.setUserContext(QString("Pro"), "active", id));
    test::runTask(service.captureMessage("with user", SentryLevel::info));
    // Clearing takes the user out of the scope, so the next event has no `user` key at all rather
    // than an empty object. The event sent before keeps its user.
    test::runTask(service.clearUserContext());
    test::runTask(service.captureMessage("without user", SentryLevel::info));
    ASSERT_EQ(sink->events().size(), 2u);
    EXPECT_EQ(sink->events()[0]["user"],
              Json::parse(R"({"id":"email_sha256:b4c9a289323b21a01c3e940f150eb9b8c542587f1abfd8f0e1cc1ffc5e475514",
                              "data":{"subscription_status":"active","subscription_plan":"Pro"}})"));
    EXPECT_FALSE(sink->events()[1].contains("user"));
    EXPECT_EQ(everythingSent().find("user@example.com"), std::string::npos);
}

TEST_F(SentryServiceTest, HttpBreadcrumbLevelsAndRedactedUrl) {
    initialize();
    // The statuses 399 and 400 stand on either side of the limit: 399 is recorded as info and 400
    // as error. In the URL the token's value is masked, while the harmless page parameter stays
    // readable.
    service.addHttpBreadcrumb(Json{{"duration_ms", 12}}, "POST", 399, "https://h.test/a?token=abc&page=2");
    service.addHttpBreadcrumb(Json::object(), "GET", 400, "https://h.test/b");
    service.addHttpBreadcrumb(Json::object(), "GET", std::nullopt, "https://h.test/c");
    const auto& crumbs = client.breadcrumbs();
    ASSERT_EQ(crumbs.size(), 3u);
    EXPECT_EQ(crumbs[0]["level"], "info");
    EXPECT_EQ(crumbs[1]["level"], "error");
    EXPECT_EQ(crumbs[2]["level"], "info");
    EXPECT_EQ(crumbs[0]["category"], "http");
    EXPECT_EQ(crumbs[0]["data"]["method"], "POST");
    EXPECT_EQ(crumbs[0]["data"]["status_code"], 399);
    EXPECT_EQ(crumbs[0]["data"]["duration_ms"], 12);
    EXPECT_FALSE(crumbs[2]["data"].contains("status_code"));
    EXPECT_EQ(everythingSent().find("abc"), std::string::npos);
    EXPECT_NE(crumbs[0]["message"].get<std::string>().find("page=2"), std::string::npos);
}

TEST_F(SentryServiceTest, PanelCredentialsInTheUrlAreMaskedInHttpBreadcrumbs) {
    initialize();
    const QString encoded = "eyJlbWFpbCI6InUxQGV4YW1wbGUudGVzdCIsInB3IjoiaHVudGVyMiJ9";
    // The value of `data` is replaced as a whole, whatever it holds, and `action` after it stays,
    // so the breadcrumb still tells which call was made.
    service.addHttpBreadcrumb(Json::object(), "POST", 200,
                              "https://panel.example.test/modules/servers/V2RaySocks/app_api.php?data=" + encoded +
                                  "&action=login");
    ASSERT_EQ(client.breadcrumbs().size(), 1u);
    const Json& crumb = client.breadcrumbs().front();
    EXPECT_EQ(crumb["data"]["url"],
              "https://panel.example.test/modules/servers/V2RaySocks/app_api.php?data=***&action=login");
    // The message and the other fields are searched as well, since masking data.url alone would
    // still let the value out elsewhere.
    EXPECT_EQ(everythingSent().find(encoded.toStdString()), std::string::npos);
}

TEST_F(SentryServiceTest, AuthAndVpnBreadcrumbs) {
    initialize();
    // The caller's data is merged over the built-in fields, so its "success" text replaces the
    // false. The level still follows the argument: a failed login is a warning and a successful
    // one is info.
    service.addAuthBreadcrumb("Login failed", false, Json{{"error_type", "credentials"}, {"success", "overwritten"}});
    service.addAuthBreadcrumb("Login successful", true);
    service.addVpnBreadcrumb("connected", Json{{"mode", "tun"}});
    const auto& crumbs = client.breadcrumbs();
    ASSERT_EQ(crumbs.size(), 3u);
    EXPECT_EQ(crumbs[0]["level"], "warning");
    EXPECT_EQ(crumbs[0]["data"], Json::parse(R"({"success":"overwritten","error_type":"credentials"})"));
    EXPECT_EQ(crumbs[1]["level"], "info");
    EXPECT_EQ(crumbs[1]["data"]["success"], true);
    EXPECT_EQ(crumbs[2]["category"], "vpn");
    EXPECT_EQ(crumbs[2]["data"]["mode"], "tun");
}

TEST_F(SentryServiceTest, DiagnosticEventSanitizesTagsMessageAndContext) {
    initialize();
    service.setDiagnosticConsentGranted(true);
    // Context values are masked like text, and null entries are left out, so only `node` remains.
    Json data{{"node", "10.0.0.1"}, {"empty", nullptr}};
    // This makes 9 + 100 = 109 characters, so the check for 80 below shows that the message is
    // cut.
    const QString longMessage = QString("fallback ") + QString(100, 'm');
    // Tag values are masked too, and a tag whose name is blank after trimming is dropped. Two of
    // the three tags remain.
    const QString id = test::runTask(service.captureDiagnosticEvent(
        "ruleset_fallback", data, SentryLevel::warning, longMessage,
        {{"stage", "download bob@example.com"}, {"   ", "dropped"}, {"ok", "yes"}}));
    EXPECT_NE(id, SentryService::emptyEventId());
    ASSERT_EQ(sink->events().size(), 1u);
    const Json& e = sink->events().front();
    EXPECT_EQ(e["message"]["formatted"].get<std::string>().size(), 80u);
    EXPECT_EQ(e["level"], "warning");
    EXPECT_EQ(e["tags"], Json::parse(R"({"ok":"yes","stage":"download [email]"})"));
    EXPECT_EQ(e["contexts"]["ruleset_fallback"], Json::parse(R"({"node":"[ipv4]"})"));
}

TEST_F(SentryServiceTest, StructuredLogsConvertAttributes) {
    initialize();
    // An attribute is sent as a value with its type. Null is left out, and an array, which has no
    // type of its own here, is sent as its compact JSON text, "[1,2]".
    test::runTask(service.logWarning("sync took 10.0.0.1",
                                     Json{{"flag", true}, {"count", 3}, {"ratio", 0.5}, {"skip", nullptr},
                                          {"list", Json::array({1, 2})}, {"text", "hi"}}));
    ASSERT_EQ(sink->logs().size(), 1u);
    const Json& l = sink->logs().front();
    EXPECT_EQ(l["level"], "warn");  // the log protocol's name
    // The log carries the client's trace id, which lets it be matched with other reports of the
    // same client.
    EXPECT_EQ(l["trace_id"], toStd(client.traceId()));
    EXPECT_EQ(client.traceId().size(), 32);
    EXPECT_EQ(l["body"], "sync took [ip]");
    EXPECT_EQ(l["attributes"], Json::parse(R"({"flag":{"type":"boolean","value":true},
        "count":{"type":"integer","value":3},"ratio":{"type":"double","value":0.5},
        "list":{"type":"string","value":"[1,2]"},"text":{"type":"string","value":"hi"}})"));
}

TEST_F(SentryServiceTest, PlantedSecretsNeverReachTheSink) {
    initialize();
    service.setDiagnosticConsentGranted(true);
    // Taken from the active configuration, so the test follows whatever value is set there. A
    // secret of the build must be masked although it stands in the text without a key.
    const QString apiSecret = BuildConfig::instance().string("apiSecret");
    // One text mixes several forms of secret: a mail address, an IP address, a password after an
    // equals sign, a bearer header and the bare build secret.
    const QString planted = "user bob@example.com at 198.51.100.23 password=hunter2 Authorization: Bearer abc.xyz " +
                            apiSecret;
    // The same text goes through breadcrumb message and data, log body and attribute, event
    // message, exception text and stack text, since each path has to mask it. "tok-123" appears
    // only as the value of the `token` key.
    service.addBreadcrumb("auth", planted, Json{{"token", "tok-123"}, {"note", toStd(planted)}});
    test::runTask(service.logError(planted, Json{{"detail", toStd(planted)}}));
    test::runTask(service.captureMessage(planted, SentryLevel::error));
    test::runTask(service.captureException(std::make_exception_ptr(std::runtime_error(planted.toStdString())),
                                           "frame " + planted));
    // These counts keep the searches below meaningful: if the reports had been refused, no secret
    // would be found either.
    ASSERT_EQ(sink->events().size(), 2u);
    ASSERT_EQ(sink->logs().size(), 1u);
    const std::string all = everythingSent();
    for (const char* secret : {"bob@example.com", "198.51.100.23", "hunter2", "abc.xyz", "tok-123"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    EXPECT_EQ(all.find(apiSecret.toStdString()), std::string::npos);
}

namespace {

// One call on the service with the outcome expected of it. `run` waits for the tasks it starts, so
// the effects can be read as soon as it returns.
struct FacadeOperation {
    const char* name;
    std::function<void(SentryService&)> run;
    bool needsGrant;  // the diagnostic operations wait for granted consent
    bool sends = false;  // hands something to the transport (events, logs)
};

// The list is built once and lives until the program ends, so the returned reference stays valid.
// A new operation of the service has to be added here with its two flags, or its behaviour under
// the consent states goes untested.
const std::vector<FacadeOperation>& facadeOperations() {
    static const std::vector<FacadeOperation> ops = {
        {"addBreadcrumb", [](SentryService& s) { s.addBreadcrumb("c", "m"); }, false, false},
        {"addAuthBreadcrumb", [](SentryService& s) { s.addAuthBreadcrumb("Logout", true); }, false, false},
        {"addHttpBreadcrumb", [](SentryService& s) { s.addHttpBreadcrumb(Json::object(), "GET", 200, "https://h.test/"); },
         false, false},
        {"addVpnBreadcrumb", [](SentryService& s) { s.addVpnBreadcrumb("connected", Json::object()); }, false, false},
        {"addDiagnosticBreadcrumb", [](SentryService& s) { s.addDiagnosticBreadcrumb("c", "comp", "phase"); }, true, false},
        {"captureMessage", [](SentryService& s) { test::runTask(s.captureMessage("m", SentryLevel::error)); }, false, true},
        {"captureException",
         [](SentryService& s) {
             test::runTask(s.captureException(std::make_exception_ptr(std::runtime_error("x")), "frame"));
         },
         false, true},
        {"captureDiagnosticEvent",
         [](SentryService& s) {
             test::runTask(s.captureDiagnosticEvent("ctx", Json{{"k", 1}}, SentryLevel::warning, "m", {{"t", "v"}}));
         },
         true, true},
        {"log", [](SentryService& s) { test::runTask(s.log("m", SentryLevel::debug)); }, false, true},
        {"logInfo", [](SentryService& s) { test::runTask(s.logInfo("m")); }, false, true},
        {"logWarning", [](SentryService& s) { test::runTask(s.logWarning("m")); }, false, true},
        {"logError", [](SentryService& s) { test::runTask(s.logError("m")); }, false, true},
        {"setUserContext", [](SentryService& s) { test::runTask(s.setUserContext(QString("Pro"), "active", "u2")); },
         false, false},
        {"clearUserContext", [](SentryService& s) { test::runTask(s.clearUserContext()); }, false, false},
    };
    return ops;
}

// A before-send hook that lets the event pass once released.
Task<std::optional<Json>> heldUntil(SharedFuture<bool> released, Json event) {
    // Both parameters are taken by value, so the coroutine owns them while it is suspended.
    // References could outlive the caller's objects.
    co_await released;
    co_return event;
}

} // namespace

TEST(SentryConsent, OnlyAConfirmedGrantSendsAndADenialKeepsNothing) {
    // With a user already in the scope, clearUserContext() leaves a visible change. Without one,
    // the scope would look the same before and after.
    const Json presetUser{{"id", "preset"}};
    for (auto state : {DiagnosticConsentState::unknown, DiagnosticConsentState::granted, DiagnosticConsentState::denied}) {
        for (const auto& op : facadeOperations()) {
            // A new harness for each pair of state and operation, so nothing recorded by one can
            // be counted for another.
            test::SentryHarness h;
            h.client.init([](SentryOptions& o) { o.enableLogs = true; });
            h.service.markAsInitialized(*h.client.options());
            // The user is written straight into the client, past the service's gates. It must
            // still be there after a refused operation, because any difference counts as something
            // kept.
            h.client.configureScope([&](SentryScope& scope) { scope.user = presetUser; });
            h.service.setDiagnosticConsentState(state);
            op.run(h.service);
            // Kept in memory: breadcrumbs and the scope's user; sent: events and logs. Nothing is sent
            // before a confirmed grant; an unknown consent keeps what does not need a grant in memory.
            const bool kept = !h.client.breadcrumbs().empty() || h.client.scope().user != presetUser;
            const bool sent = !h.sink->events().empty() || !h.sink->logs().empty();
            const bool granted = state == DiagnosticConsentState::granted;
            EXPECT_EQ(sent, granted && op.sends) << op.name << " with " << toString(state).toStdString();
            // Under a grant each operation must leave a trace. With unknown consent
            // addBreadcrumb() does, but addDiagnosticBreadcrumb() needs the grant and
            // captureMessage() sends, so neither leaves anything. After a denial nothing may
            // remain from any of them.
            EXPECT_EQ(kept || sent, granted || (state == DiagnosticConsentState::unknown && !op.needsGrant && !op.sends))
                << op.name << " with " << toString(state).toStdString();
        }
    }
}

TEST(SentryConsent, AnEventUnderWayWhenConsentIsDeniedIsNotSent) {
    test::SentryHarness h;
    // Shared between the test, which completes it, and the hook, which waits on it and is stored
    // in the client's options.
    auto gate = std::make_shared<Completer<bool>>();
    h.client.init([gate](SentryOptions& o) {
        // The hook holds the event between the start of the capture and the sink, which gives the
        // test a moment to change the consent.
        o.beforeSend = [gate](Json event, Json) { return heldUntil(gate->future(), std::move(event)); };
    });
    h.service.markAsInitialized(*h.client.options());
    h.service.setDiagnosticConsentGranted(true);
    auto pending = share(h.service.captureMessage("m", SentryLevel::error));
    // The capture has to be waiting in the hook before consent is withdrawn. If it had not
    // started, it would be refused at the beginning and the later check would not be reached.
    test::drainEvents();
    h.service.setDiagnosticConsentGranted(false);
    // The hook now lets the event pass unchanged, so only another look at the consent after the
    // hook can stop it. The caller gets the empty id, as for a capture refused from the start.
    gate->complete(true);
    EXPECT_EQ(test::waitFor(pending), SentryService::emptyEventId());
    EXPECT_TRUE(h.sink->events().empty());
}

TEST(SentryTransport, WithoutATransportCapturesReportTheEmptyId) {
    FakeClock clock;
    // The client and service are put together by hand here because the harness comes with a sink,
    // and this test needs a client without one.
    SentryClient client{clock};
    SentryService service{client, clock};
    client.init([](SentryOptions& o) { o.enableLogs = true; });
    service.markAsInitialized(*client.options());
    service.setDiagnosticConsentGranted(true);
    // Initialisation and consent are both in order, so the empty id comes from the missing sink
    // alone. A caller must not get an id for a report that went nowhere.
    EXPECT_EQ(test::runTask(service.captureMessage("m", SentryLevel::error)), SentryService::emptyEventId());
    EXPECT_EQ(test::runTask(service.captureException(std::make_exception_ptr(std::runtime_error("x")), "")),
              SentryService::emptyEventId());

    auto sink = std::make_shared<MemoryEventSink>();
    // A sink can be attached later without initialising the client or the service again.
    client.setSink(sink);
    EXPECT_NE(test::runTask(service.captureMessage("m", SentryLevel::error)), SentryService::emptyEventId());
    // Only the new message arrives. The two captures made without a sink were not stored for
    // later.
    EXPECT_EQ(sink->events().size(), 1u);
}
