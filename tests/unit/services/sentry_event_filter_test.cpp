/*
 * Feeds hand-built Sentry events to the event filter and checks whether each is dropped, kept, or
 * kept with a lower level or masked text. An empty result from filter() means the event is
 * dropped. The fixture supplies the two outside inputs of a decision, the consent state and the
 * random draws, and tests change them between calls. exceptionEvent() and withUrl() build the JSON
 * fields the filter looks at. The last test calls the classification functions directly, without a
 * filter object.
 */
#include "core/config/build_config.h"
#include "services/telemetry/sentry_client.h"
#include "services/telemetry/sentry_event_filter.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <deque>

using namespace qn;
using namespace qn::sentry_filter;

namespace {

// Hands out the given draws in order, then 0.99 (drop).
class ScriptedRandom final : public RandomSource {
public:
    std::deque<double> draws;
    // Counts the draws taken, so a test can show that a decision involved no sampling.
    int used = 0;
    double nextDouble() override {
        ++used;
        // 0.99 is above the sampling rates in these tests, the highest being 0.1. A sampled event
        // without a scripted draw is therefore dropped in every run.
        if (draws.empty()) return 0.99;
        const double d = draws.front();
        draws.pop_front();
        return d;
    }
    uint32_t nextUInt(uint32_t) override { return 0; }
};

// Builds an event with a single exception. The platform is the app's own because some checks
// depend on it, and `handled` goes into the mechanism, where it decides whether connection churn
// is dropped or goes on.
Json exceptionEvent(const QString& type, const QString& value, const char* level = "error", bool handled = true) {
    Json e = Json::object();
    e["level"] = level;
    e["platform"] = kSentryOwnPlatform;
    e["exception"] = Json{{"values", Json::array({Json{{"type", toStd(type)},
                                                       {"value", toStd(value)},
                                                       {"mechanism", Json{{"type", "generic"}, {"handled", handled}}}}})}};
    return e;
}

// Adds the request URL, which the filter uses to tell loopback, API and ingest requests apart. The
// event is taken by value, so the call can wrap exceptionEvent() and leaves a caller's copy
// unchanged.
Json withUrl(Json e, const QString& url) {
    e["request"] = Json{{"url", toStd(url)}};
    return e;
}

class SentryEventFilterTest : public ::testing::Test {
protected:
    DiagnosticConsentState consent = DiagnosticConsentState::granted;
    ScriptedRandom random;
    // The filter reads `consent` through the callback, so assigning the field takes effect at the
    // next filter() call. It also keeps a pointer to `random`. Both are declared before it and so
    // outlive it.
    SentryEventFilter filter{[this] { return consent; }, &random};
    test::LogCapture console;
};

} // namespace

TEST_F(SentryEventFilterTest, ConsentTaggedEventsNeedGrantedConsentAndAreDroppedSilently) {
    Json e = Json::object();
    e["message"] = Json{{"formatted", "Privacy consent storage write failed"}};
    e["tags"] = Json{{"privacy_consent_op", "write"}};
    // Unknown consent is treated like a denial here: only a grant lets the tagged event through.
    for (auto state : {DiagnosticConsentState::unknown, DiagnosticConsentState::denied}) {
        consent = state;
        EXPECT_FALSE(filter.filter(e, Json::object()));
    }
    EXPECT_TRUE(console.lines.isEmpty());
    consent = DiagnosticConsentState::granted;
    EXPECT_TRUE(filter.filter(e, Json::object()));
    // Consent is still granted at this point, so this drop comes from the value of the tag and not
    // from the consent state.
    e["tags"]["privacy_consent_op"] = "windows_incident_report";
    EXPECT_FALSE(filter.filter(e, Json::object()));
}

TEST_F(SentryEventFilterTest, WindowsBreadcrumbsAreRemovedOthersKeptInOrder) {
    Json e = Json::object();
    e["message"] = Json{{"formatted", "x"}};
    // The second crumb is removed for its message and the third for the platform in its data, so
    // either sign is enough. The event itself is still sent.
    e["breadcrumbs"] = Json{{"values", Json::array({Json{{"message", "a"}},
                                                    Json{{"message", "vpn.windows_runner.start"}},
                                                    Json{{"message", "b"}, {"data", Json{{"platform", "windows"}}}},
                                                    Json{{"message", "c"}}})}};
    auto kept = filter.filter(e, Json::object());
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["breadcrumbs"]["values"], Json::parse(R"([{"message":"a"},{"message":"c"}])"));
}

TEST_F(SentryEventFilterTest, KeyValueStoreErrnoMatchesTheWholeNumber) {
    // The same error number is treated differently for the store and for its backup copy. Number 5
    // on the store is sent as a warning, while on the .bak file it is dropped.
    const QString main = QStringLiteral("open failed, path = '/d/quorbixnet/store.sqlite3' (OS Error: x, errno = %1)");
    const QString backup = QStringLiteral("copy failed, path = '/d/quorbixnet/store.sqlite3.bak' (OS Error: x, errno = %1)");
    struct Case {
        QString value;
        int code;
        bool sent;
        const char* level;
    } cases[] = {
        {main, 13, true, "warning"},  // environment trouble, kept as a warning
        {main, 5, true, "warning"},
        {main, 50, true, "error"},  // errno 50 is not errno 5
        {main, 33, false, ""},
        {backup, 5, false, ""},
        {backup, 55, true, "error"},
        {backup, 2, true, "error"},
    };
    for (const auto& c : cases) {
        auto kept = filter.filter(exceptionEvent("qn.FileSystemError", c.value.arg(c.code)), Json::object());
        EXPECT_EQ(bool(kept), c.sent) << c.value.arg(c.code).toStdString();
        if (kept) EXPECT_EQ((*kept)["level"], c.level) << c.code;
    }
    EXPECT_TRUE(valueHasErrno("errno = 5)", 5));
    // A plain search for "errno = 5" would also find it at the start of "errno = 50", so the match
    // has to end where the digits end.
    EXPECT_FALSE(valueHasErrno("errno = 50)", 5));
}

TEST_F(SentryEventFilterTest, PreferencesPermissionErrorsFromTheStoreAreDropped) {
    Json e = exceptionEvent("qn.FileSystemError", "Permission denied, path = '/x/preferences.json' (errno = 13)");
    EXPECT_TRUE(filter.filter(e, Json::object()));  // no frame of the store: kept
    // The exception text stays the same; the frames naming the store are what turn a kept event
    // into a dropped one. A permission error on that file from elsewhere still gets reported.
    e["exception"]["values"][0]["stacktrace"] =
        Json{{"frames", Json::array({Json{{"function", "qn::SafeSharedPreferences::getInstance"}},
                                     Json{{"filename", "src/storage/safe_shared_preferences.cpp"}}})}};
    EXPECT_FALSE(filter.filter(e, Json::object()));
}

TEST_F(SentryEventFilterTest, SampledClassesKeepTheirShareAtWarning) {
    struct Case {
        const char* name;
        Json event;
        double keepDraw;  // a draw just below the rate keeps, one at the rate drops
        double rate;
    } cases[] = {
        {"app hang", exceptionEvent("AppHang", "App Hanging for 2s"), 0.049, 0.05},
        {"api 503", withUrl(exceptionEvent("qn.HttpFailure", "HttpFailure [badResponse]: status code: 503"),
                            "https://fn1.example.test/modules/x.php"),
         0.049, 0.05},
        {"github 429", withUrl(exceptionEvent("qn.HttpFailure", "status code: 429"),
                               "https://objects.githubusercontent.example.test/a"),
         0.099, 0.1},
        {"raw handshake", exceptionEvent("qn.HandshakeException", "TLS handshake failed"), 0.099, 0.1},
        {"certificate churn", exceptionEvent("qn.HttpFailure", "HttpFailure [badCertificate]: CERTIFICATE_VERIFY_FAILED"),
         0.029, 0.03},
    };
    for (auto& c : cases) {
        // One filter() call takes one draw: the first call sees keepDraw and the second sees the
        // rate itself. For the app hang 0.049 is kept and 0.05 is dropped, so the comparison is
        // strictly less than.
        random.draws = {c.keepDraw, c.rate};
        auto kept = filter.filter(c.event, Json::object());
        ASSERT_TRUE(kept) << c.name;
        // The events are built with level error, so a warning here shows that the filter lowered
        // it.
        EXPECT_EQ((*kept)["level"], "warning") << c.name;
        EXPECT_FALSE(filter.filter(c.event, Json::object())) << c.name;
    }
}

TEST_F(SentryEventFilterTest, DroppedNoiseAndWhatPassesUnsampled) {
    // Several rows come in pairs that differ in one detail. The connectionTimeout text is dropped
    // when handled and sent when unhandled, and errno 28 is dropped where 280 is sent.
    struct Case {
        const char* name;
        Json event;
        bool sent;
    } cases[] = {
        {"legacy recovery summary", Json{{"message", Json{{"formatted", "VPN Native Crash Recovered: x"}}}}, false},
        {"loopback 504", withUrl(exceptionEvent("qn.HttpFailure", "status code: 504"), "http://127.0.0.1:9090/x"), false},
        {"ip lookup host suffix", withUrl(exceptionEvent("qn.HttpFailure", "status code: 429"), "https://xip1.example.test/"),
         false},
        {"api 403 has no outcome", withUrl(exceptionEvent("qn.HttpFailure", "status code: 403"), "https://fn1.example.test/"),
         true},
        {"transport of the ingest", withUrl(exceptionEvent("qn.HttpFailure", "x"), "https://sentry-self.example.test/api/2/envelope/"),
         false},
        {"connection churn", exceptionEvent("qn.HttpFailure", "HttpFailure [connectionTimeout]: timed out"), false},
        {"unhandled churn goes on", exceptionEvent("qn.HttpFailure", "HttpFailure [connectionTimeout]: t", "error", false), true},
        {"closed socket", exceptionEvent("qn.SocketException", "Reading from a closed socket"), false},
        {"disk full", exceptionEvent("std.runtime_error", "write failed (errno = 28)"), false},
        {"errno 280 is not full", exceptionEvent("std.runtime_error", "write failed (errno = 280)"), true},
    };
    for (auto& c : cases) {
        // With no draws scripted, a sampled event would meet 0.99 and be dropped. A row that
        // expects the event to be sent therefore shows that it passes without sampling.
        random.draws.clear();
        EXPECT_EQ(bool(filter.filter(c.event, Json::object())), c.sent) << c.name;
    }
}

TEST_F(SentryEventFilterTest, ExplicitHttpCapturesSkipTheNetworkChecks) {
    // A 504 from loopback is dropped when it has no tag. The tag for an explicit capture lets the
    // same kind of event through, and no draw is taken for it.
    Json e = withUrl(exceptionEvent("qn.HttpFailure", "status code: 504"), "http://127.0.0.1/x");
    e["tags"] = Json{{"quorbixnet.http_capture", "explicit"}};
    EXPECT_TRUE(filter.filter(e, Json::object()));
    EXPECT_EQ(random.used, 0);
}

TEST_F(SentryEventFilterTest, KeptEventsLoseAddresses) {
    // Masking changes the text of an event that is kept: the address becomes [ip] and the port
    // stays.
    Json e = exceptionEvent("std.runtime_error", "connect to 203.0.113.7:443 failed");
    auto kept = filter.filter(e, Json::object());
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["exception"]["values"][0]["value"], "connect to [ip]:443 failed");
}

TEST(SentryNetworkClassification, StatusAndStatuslessOutcomes) {
    // The exception type is not an HTTP one. The status in the text together with the API address
    // is enough to choose sampling.
    auto api = withUrl(exceptionEvent("std.runtime_error", "status code: 503"), "https://fn2.example.test/x");
    EXPECT_EQ(noisyHttpFailureHandling(api), NoisyHttpFailure::sampleApi);

    // The status stands only in the response context and the exception text has none, so the event
    // is not classed as a noisy HTTP failure.
    Json contextOnly = withUrl(exceptionEvent("std.runtime_error", "boom"), "https://fn2.example.test/x");
    contextOnly["contexts"] = Json{{"response", Json{{"status_code", 502}}}};
    EXPECT_EQ(noisyHttpFailureHandling(contextOnly), std::nullopt);

    // The text names a timeout but also gives a status, so it does not count as a failure without
    // one.
    Json timeoutWithStatus = exceptionEvent("qn.HttpFailure", "HttpFailure [receiveTimeout]: status code: 502");
    EXPECT_EQ(statuslessHttpFailure(timeoutWithStatus), std::nullopt);

    // The platform set by exceptionEvent() is replaced, and the closed-socket check then leaves
    // the event alone.
    Json nativeSocket = exceptionEvent("qn.SocketException", "reading from a closed socket");
    nativeSocket["platform"] = "cocoa";
    EXPECT_FALSE(isClosedSocketTeardownEvent(nativeSocket));
}
