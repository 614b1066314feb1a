/*
 * Sends reports through the service and client into the envelope transport, over HTTP to a local
 * fake ingest, and checks what the fake recorded. Tests with the fixture capture something, call
 * settle() so that the transport goes idle, and then read the fake's envelopes or items. Pauses
 * asked for by the ingest run on a fake clock that the tests advance by hand. The remaining tests
 * need no server: they check the DSN parser, the rate limit parser and the limits on the queue and
 * on envelope size directly.
 */
#include "core/config/build_config.h"
#include "core/http/http_client.h"
#include "fake_sentry.h"
#include "services/telemetry/sentry_envelope_transport.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/sentry_harness.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>
#include <gtest/gtest.h>

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeResponse;
using qn::fake::FakeSentry;

namespace {

class SentryTransportTest : public ::testing::Test, protected test::SentryHarness {
protected:
    void SetUp() override {
        // The overlay has to be in place before the transport is built and connects to the local
        // ingest. BuildConfig::reset() in TearDown takes it back, so later tests do not inherit
        // it.
        BuildConfig::overrideForTests(FakeAccountServer::trustOverlay());
        ASSERT_TRUE(ingest.start());
        // The DSN comes from the running ingest, so start() has to succeed before the options are
        // filled in.
        client.init([&](SentryOptions& o) {
            o.dsn = ingest.dsn();
            o.enableLogs = true;
            o.release = "com.zelquist.quorbixnet@1.0.0+1";
        });
        service.markAsInitialized(*client.options());
        // Without a confirmed grant the service hands no events or logs to the transport, and the
        // ingest would stay empty.
        service.setDiagnosticConsentGranted(true);
        // The cast gives the tests idle(), delivered() and limitedUntilMs(). static_pointer_cast
        // checks nothing at run time, so it holds only while the factory really makes this class;
        // the assertion after it catches a null result.
        transport = std::static_pointer_cast<SentryEnvelopeTransport>(makeSentryEnvelopeTransport(*client.options(), clock));
        ASSERT_TRUE(transport);
        client.setSink(transport);
    }
    void TearDown() override {
        // The client lets go of the transport before the fixture does, so the reset drops the
        // fixture's own reference after the client's. Draining then runs whatever is still posted
        // while the ingest, a member, is alive.
        client.setSink(nullptr);
        transport.reset();
        test::drainEvents();
        BuildConfig::reset();
    }
    // Waits until the transport has nothing left to deliver, so the counts read afterwards are
    // final.
    void settle() { test::runLong(transport->idle()); }

    FakeSentry ingest;
    std::shared_ptr<SentryEnvelopeTransport> transport;
};

// Never answers until told to.
class HeldTransport final : public HttpTransport {
public:
    // Number of requests handed over, answered or not. It shows how many envelopes the transport
    // puts on the wire while the first is still waiting.
    int sent = 0;
    // Counting comes before the wait, so a request is visible in `sent` although it has no answer
    // yet. Completing `release` lets a waiting request finish with status 200.
    Task<HttpResponse> send(HttpRequest) override {
        ++sent;
        auto f = release.future();
        co_await f;
        HttpResponse r;
        r.status = 200;
        co_return r;
    }
    Completer<void> release;
};

} // namespace

TEST(SentryDsn, ParsesTheAddressIntoTheEnvelopeEndpoint) {
    // The last path segment is the project id and whatever stands before it is a prefix that must
    // survive. With /prefix/7/ the trailing slash goes, 7 becomes the project and the endpoint is
    // /prefix/api/7/envelope/. A port in the address is kept too.
    struct Case {
        const char* dsn;
        const char* envelope;  // "" when it must not parse
    } cases[] = {
        {"https://abc@o1.ingest.example.test/42", "https://o1.ingest.example.test/api/42/envelope/"},
        {"https://abc@host.test:8443/prefix/7/", "https://host.test:8443/prefix/api/7/envelope/"},
        {"http://k@127.0.0.1:9000/1", "http://127.0.0.1:9000/api/1/envelope/"},
        {"https://host.test/1", ""},         // no key
        {"https://abc@host.test/", ""},      // no project
        {"https://abc@host.test/proj", ""},  // project id not numeric
        {"ftp://abc@host.test/1", ""},
        {"YOUR_SENTRY_DSN_HERE", ""},
    };
    for (const auto& c : cases) {
        // A null QString equals an empty one, so a refused DSN matches the "" in the table and one
        // comparison serves both kinds of row.
        auto dsn = SentryDsn::parse(c.dsn);
        EXPECT_EQ(dsn ? dsn->envelopeUrl().toString() : QString(), QString(c.envelope)) << c.dsn;
    }
    EXPECT_EQ(SentryDsn::parse("https://abc@h.test/1")->authHeader("sdk", "1.0"),
              "Sentry sentry_version=7, sentry_client=sdk/1.0, sentry_key=abc");
}

// The project id is ASCII digits, after percent-decoding and with one final newline allowed; the
// table is checked against the pattern that decided it before.
TEST(SentryDsn, OnlyAnAsciiNumberIsAProjectId) {
    // In this pattern $ also matches just before one final newline. That is why 1%0A counts as a
    // number while 1%0A%0A and 1%0D do not.
    const QRegularExpression before(QStringLiteral("^[0-9]+$"));
    const struct {
        const char* project;
        bool parses;
    } cases[] = {
        {"1", true},          {"007", true},       {"12345678901234567890", true}, {"%31%32", true},
        {"9/", true},         {"9//", true},       {"1%0A", true},                 {"", false},
        {"1a", false},        {"a1", false},       {"-1", false},                  {"+1", false},
        {"1.0", false},       {"1e3", false},      {"1%202", false},               {"%201", false},
        {"1%20", false},      {"1%09", false},     {"1%0D", false},                {"1%0A%0A", false},
        {"%0A", false},       {"%0A1", false},     {"1%0A2", false},               {"%EF%BC%91", false},
        {"%D9%A1", false},    {"%C2%B2", false},   {"1%00", false},
    };
    for (const auto& c : cases) {
        // The fixed /p in front of the project lets the test also check that the parser splits off
        // the last segment alone and keeps the rest as pathPrefix.
        const QString dsn = QStringLiteral("https://k@h.test/p/") + QString::fromUtf8(c.project);
        // path() returns the decoded path, so %31%32 is matched as 12. Trailing slashes go first,
        // which turns 9// into 9. An empty project leaves /p, whose last segment is p and fails
        // the pattern.
        QString path = QUrl(dsn, QUrl::StrictMode).path();
        while (path.endsWith(u'/')) path.chop(1);
        EXPECT_EQ(before.match(path.mid(path.lastIndexOf(u'/') + 1)).hasMatch(), c.parses) << c.project;
        const auto parsed = SentryDsn::parse(dsn);
        EXPECT_EQ(parsed.has_value(), c.parses) << c.project;
        if (parsed) EXPECT_EQ(parsed->pathPrefix, QStringLiteral("/p")) << c.project;
    }
}

TEST_F(SentryTransportTest, EventsAndLogsArriveAsEnvelopesWithTheKey) {
    service.addBreadcrumb("nav", "opened settings");
    // The id returned to the caller must be the one in the event and in the envelope header, or a
    // report could not be found by it.
    const QString id = test::runTask(service.captureMessage("hello ingest", SentryLevel::warning));
    test::runTask(service.logInfo("a structured line", Json{{"count", 3}}));
    settle();

    // The event and the log travel in separate envelopes. The breadcrumb causes no envelope of its
    // own and arrives inside the event.
    ASSERT_EQ(ingest.envelopes().size(), 2);
    EXPECT_EQ(ingest.malformed(), 0);
    EXPECT_TRUE(ingest.envelopes()[0].auth.contains(QByteArray("sentry_key=") + FakeSentry::kPublicKey));
    const auto events = ingest.items("event");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(toQString(events[0]["event_id"].get<std::string>()), id);
    EXPECT_EQ(ingest.envelopes()[0].header["event_id"], events[0]["event_id"]);
    EXPECT_EQ(events[0]["message"]["formatted"], "hello ingest");
    EXPECT_EQ(events[0]["level"], "warning");
    EXPECT_EQ(events[0]["release"], "com.zelquist.quorbixnet@1.0.0+1");
    EXPECT_EQ(events[0]["breadcrumbs"]["values"][0]["message"], "opened settings");
    const auto logs = ingest.items("log");
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0]["items"][0]["body"], "a structured line");
    EXPECT_EQ(logs[0]["items"][0]["attributes"]["count"]["value"], 3);
    EXPECT_EQ(transport->delivered(), 2u);
}

TEST_F(SentryTransportTest, ItsOwnFailuresStayOnTheConsoleAndNeverLoop) {
    ingest.respondWith(FakeResponse::text("nope", 500));
    test::runTask(service.captureMessage("first", SentryLevel::error));
    settle();
    ASSERT_EQ(ingest.envelopes().size(), 1);
    EXPECT_TRUE(console.printed("[SentryTransport] Envelope refused with status 500"));
    // A breadcrumb about the failure would ride along in the next event, so the transport must not
    // leave one.
    EXPECT_TRUE(client.breadcrumbs().empty());

    // The next report carries nothing about the failed one, and nothing else is sent meanwhile.
    ingest.respondWith(FakeResponse::json(Json::object()));
    test::runTask(service.captureMessage("second", SentryLevel::error));
    settle();
    // A total of two also shows that the refused envelope was not sent again.
    ASSERT_EQ(ingest.envelopes().size(), 2);
    EXPECT_FALSE(ingest.envelopes()[1].raw.contains("SentryTransport"));
    EXPECT_FALSE(ingest.envelopes()[1].raw.contains("refused"));
}

TEST_F(SentryTransportTest, RateLimitPausesReportsUntilTheIngestAllows) {
    FakeResponse limited = FakeResponse::text("", 429);
    limited.headers << qMakePair(QByteArray("Retry-After"), QByteArray("30"));
    ingest.respondWith(limited);
    test::runTask(service.captureMessage("one", SentryLevel::error));
    settle();
    // This report falls into the 30 s pause and is not sent. After 31 s the third one goes out,
    // and a total of two envelopes shows that the second was dropped, not held back for later.
    test::runTask(service.captureMessage("two", SentryLevel::error));
    settle();
    EXPECT_EQ(ingest.envelopes().size(), 1);
    clock.advance(31'000);
    ingest.respondWith(FakeResponse::json(Json::object()));
    test::runTask(service.captureMessage("three", SentryLevel::error));
    settle();
    EXPECT_EQ(ingest.envelopes().size(), 2);
}

// The ingest's category limits count on every answer, a success included: a limit on errors
// stops events and lets logs through, and the reverse.
TEST_F(SentryTransportTest, RateLimitHeaderOnAnyAnswerLimitsItsCategories) {
    FakeResponse ok = FakeResponse::json(Json::object());
    // Two entries separated by a comma: error and default are limited for 60 s, and the second
    // entry, with its category field empty, limits everything for 5 s.
    ok.headers << qMakePair(QByteArray("X-Sentry-Rate-Limits"), QByteArray("60:error;default:organization:quota, 5::key"));
    ingest.respondWith(ok);
    test::runTask(service.captureMessage("one", SentryLevel::error));
    settle();
    ASSERT_EQ(ingest.envelopes().size(), 1);
    // Both entries cover errors and the longer one counts, whatever their order in the header.
    EXPECT_EQ(transport->limitedUntilMs("error"), clock.epochMs() + 60'000);
    // Later answers carry no limit header, so the pauses checked below come from the first answer
    // alone.
    ingest.respondWith(FakeResponse::json(Json::object()));

    clock.advance(6'000);  // the 5 s limit on everything is over, the 60 s one on errors is not
    test::runTask(service.captureMessage("two", SentryLevel::error));
    test::runTask(service.logInfo("a log"));
    settle();
    EXPECT_EQ(ingest.items("event").size(), 1);
    EXPECT_EQ(ingest.items("log").size(), 1);

    // The clock now stands 66 s after the limiting answer, past the 60 s limit on errors.
    clock.advance(60'000);
    test::runTask(service.captureMessage("three", SentryLevel::error));
    settle();
    EXPECT_EQ(ingest.items("event").size(), 2);
}

TEST_F(SentryTransportTest, RetryAfterAsAnHttpDateIsRead) {
    // The clock is set before the answer arrives because a date only becomes a waiting time when
    // compared with the present: 20:02:00 less 20:00:00 gives 120 000 ms.
    clock.setEpochMs(QDateTime(QDate(2026, 12, 17), QTime(20, 0, 0), Qt::UTC).toMSecsSinceEpoch());
    FakeResponse limited = FakeResponse::text("", 429);
    limited.headers << qMakePair(QByteArray("Retry-After"), QByteArray("Thu, 17 Dec 2026 20:02:00 GMT"));
    ingest.respondWith(limited);
    test::runTask(service.captureMessage("one", SentryLevel::error));
    settle();
    // Retry-After names no category, so its limit is the general one, asked for with an empty
    // category.
    EXPECT_EQ(transport->limitedUntilMs(QString()), clock.epochMs() + 120'000);
    ingest.respondWith(FakeResponse::json(Json::object()));
    // 119 s is still inside the pause, so the second report is lost. The 2 s added later make 121
    // s, and the third passes.
    clock.advance(119'000);
    test::runTask(service.captureMessage("two", SentryLevel::error));
    settle();
    EXPECT_EQ(ingest.envelopes().size(), 1);
    clock.advance(2'000);
    test::runTask(service.captureMessage("three", SentryLevel::error));
    settle();
    EXPECT_EQ(ingest.envelopes().size(), 2);
}

TEST(SentryRateLimits, HeaderEntriesAndCategories) {
    // Seconds may have a fraction, so 2.5 becomes 2500 ms. The entry without the expected fields
    // is skipped and does not spoil those around it, which leaves three limits. An empty category
    // list means all categories.
    const auto limits = parseSentryRateLimits("60:error;default:organization:quota, 2.5::key, junk, 10:log_item");
    ASSERT_EQ(limits.size(), 3u);
    EXPECT_EQ(limits[0].ms, 60'000);
    EXPECT_EQ(limits[0].categories, (QStringList{"error", "default"}));
    EXPECT_EQ(limits[1].ms, 2'500);
    EXPECT_TRUE(limits[1].categories.isEmpty());
    EXPECT_EQ(limits[2].categories, QStringList{"log_item"});
}

TEST(SentryTransportBounds, QueueAndEnvelopeSizeAreBounded) {
    FakeClock clock;
    test::LogCapture console;
    auto held = std::make_shared<HeldTransport>();
    SentryEnvelopeTransport transport(*SentryDsn::parse("https://k@h.test/1"), held, "sdk", "1", clock);
    // The first event leaves the queue at once and stays on the wire, because HeldTransport does
    // not answer. The other 39 compete for kMaxQueued places, so 39 - kMaxQueued are dropped. The
    // sums below need kMaxQueued to be smaller than 40.
    for (int i = 0; i < 40; ++i) transport.sendEvent(Json{{"event_id", std::to_string(i)}});
    test::drainEvents();
    // One on the wire, the queue full, the oldest waiting ones dropped.
    EXPECT_EQ(held->sent, 1);
    EXPECT_EQ(transport.queued(), SentryEnvelopeTransport::kMaxQueued);
    EXPECT_EQ(transport.dropped(), 40u - 1 - SentryEnvelopeTransport::kMaxQueued);

    // An event too large even without its trail is dropped; one that fits without it is trimmed.
    const std::string big(SentryEnvelopeTransport::kMaxEnvelopeBytes, 'x');
    const quint64 before = transport.dropped();
    transport.sendEvent(Json{{"message", big}});
    EXPECT_EQ(transport.dropped(), before + 1);
    // The queue is emptied first, so the single entry counted below can only be the trimmed event.
    transport.discardPending();
    transport.sendEvent(Json{{"message", "small"}, {"breadcrumbs", Json{{"values", Json::array({big})}}}});
    EXPECT_EQ(transport.queued(), 1u);
    EXPECT_TRUE(console.printed("[SentryTransport] Dropped an oversized event"));
    // The held request is answered and its continuation run while the transport and the clock,
    // both locals, still exist.
    held->release.complete();
    test::drainEvents();
}
