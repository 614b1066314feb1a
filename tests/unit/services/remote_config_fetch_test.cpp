// The remote configuration fetched for real: origin service, HTTPS client and the fake account API;
// and once more with the fake answering in-process.
#include "core/config/build_config.h"
#include "core/time/clock.h"
#include "fake_account_server.h"
#include "fake_account_transport.h"
#include "remote_config_handler.h"
#include "services/settings/api_path_remote_config_transport.h"
#include "services/api/api_path_service.h"
#include "services/api/clock_skew_service.h"
#include "services/settings/remote_config_service.h"
#include "support/fake_clock.h"
#include "support/memory_preferences.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::RemoteConfigHandler;

namespace {

// Entries built here are unforced, so a test reads them as plain remote values through getString
// and not as overrides.
Json entry(Json value) {
    Json e = Json::object();
    e["value"] = std::move(value);
    e["force_override"] = false;
    e["type"] = "string";
    return e;
}

// Two sections, so that a reordering by the server is possible.
Json configWith(const std::string& dns1) {
    Json config = Json::object();
    // Indexing a section that does not exist yet creates it, so "dns" and "urls" need no setup of
    // their own.
    config["dns"]["dns1_default"] = entry(dns1);
    config["urls"]["support_base_url"] = entry("https://support.example.test/");
    return config;
}

// Wires the real chain: the service asks its transport, the transport asks the origin service, and
// that one reaches the fake server over HTTPS. The chain is linked by raw pointers, so members are
// declared before whatever points at them, and each test starts with empty preferences.
class RemoteConfigFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Goes in before any request is made and is taken back in TearDown, so that the overlay
        // does not leak into other tests.
        BuildConfig::overrideForTests(FakeAccountServer::trustOverlay());
        // A fatal failure here skips the test body but TearDown still runs; resetting the pointers
        // that are still empty then does nothing.
        ASSERT_TRUE(server.start());
        handler = server.serveRemoteConfig();
        ApiPathServiceOptions o;
        o.builtInOrigins = QStringList{server.origin()};
        o.clock = &Clock::system();  // real requests to a real server
        o.clockSkew = &skew;
        o.random = &random;
        apiPath = std::make_unique<ApiPathService>(o);
        // Signing key and application version as the build supplies them.
        service = std::make_unique<RemoteConfigService>(
            &prefs, std::make_shared<ApiPathRemoteConfigTransport>(apiPath.get()), &clock);
    }
    void TearDown() override {
        // The order matters: the service goes first because its transport points at apiPath, the
        // events still queued then run while apiPath exists, and the server stops last.
        service.reset();
        test::drainEvents();
        apiPath.reset();
        server.stop();
        BuildConfig::reset();
    }

    // Passing true forces a request even while the held document is fresh; without it a second
    // call could be answered from memory and the request counts would not hold.
    RemoteConfigPtr fetch() { return test::runLong(service->fetchConfig(true)); }
    QList<fake::RecordedRequest> configRequests() const { return server.requestsTo(RemoteConfigHandler::endpoint()); }
    std::optional<QString> dns1() const { return service->getString(QStringLiteral("dns.dns1_default")); }

    FakeAccountServer server;
    std::shared_ptr<RemoteConfigHandler> handler;
    ClockSkewService skew{ClockSkewServiceOptions{&Clock::system()}};
    // A fixed seed keeps the random choices the same from run to run.
    SeededRandom random{11};
    std::unique_ptr<ApiPathService> apiPath;
    test::MemoryPreferences prefs;
    // Only the remote configuration service runs on this clock, so cachedAt can be compared
    // exactly, while the origin and clock skew services use system time.
    FakeClock clock;
    std::unique_ptr<RemoteConfigService> service;
};

} // namespace

TEST_F(RemoteConfigFetchTest, SendsPlatformAndVersionThenRevalidatesWithTheStoredEtag) {
    handler->setDocument(3, configWith("https://9.9.9.9/dns-query"));
    // Read after setDocument, since the tag has to belong to the document being served.
    const QByteArray etag = handler->etag();

    auto doc = fetch();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->version, 3);
    EXPECT_EQ(dns1(), QStringLiteral("https://9.9.9.9/dns-query"));
    EXPECT_EQ(service->configRevision(), 1);
    ASSERT_EQ(configRequests().size(), 1);
    const auto first = configRequests().first();
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.header("x-platform").value_or(""), "linux");
    EXPECT_EQ(first.header("x-app-version").value_or(""), QN_APP_VERSION);
    // The preferences start empty, so there is no stored tag to send with the first request.
    EXPECT_FALSE(first.header("if-none-match"));
    // The tag is stored exactly as the server sent it, and the highest accepted version beside it
    // as a number.
    EXPECT_EQ(prefs.value(QStringLiteral("remote_config_etag")), Json(etag.toStdString()));
    EXPECT_EQ(prefs.value(QStringLiteral("remote_config_max_version")), Json(3));

    // Moves time on by a minute so that a renewed cachedAt can be told from the first one.
    clock.advance(60000);
    auto again = fetch();
    ASSERT_EQ(configRequests().size(), 2);
    EXPECT_EQ(configRequests().at(1).header("if-none-match").value_or(""), etag);
    EXPECT_EQ(handler->notModifiedCount(), 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->version, 3);
    // The 304 brings no document: version 3 stays held and only its time of caching moves to now.
    EXPECT_EQ(again->cachedAt.toMSecsSinceEpoch(), clock.epochMs());
    EXPECT_EQ(dns1(), QStringLiteral("https://9.9.9.9/dns-query"));
    EXPECT_EQ(service->configRevision(), 1);  // a 304 keeps the revision
    EXPECT_EQ(prefs.value(QStringLiteral("remote_config_etag")), Json(etag.toStdString()));
}

TEST_F(RemoteConfigFetchTest, TamperedDocumentsAreRefusedLeavingCacheEtagAndMaximumUntouched) {
    // Version 3 with the value "a" is the accepted state that each refusal below must leave in
    // place.
    handler->setDocument(3, configWith("a"));
    const QByteArray etag = handler->etag();
    ASSERT_TRUE(fetch());
    const auto cacheBefore = prefs.value(QStringLiteral("remote_config_cache"));
    ASSERT_TRUE(cacheBefore);

    struct Case {
        const char* name;
        RemoteConfigHandler::Tamper tamper;
        qint64 version;  // the lower-version variant serves one below this
    };
    // The first three serve version 4, above the stored maximum of 3, so the version cannot be
    // what refuses them. The last one is set to 3 and served as 2, below the maximum.
    const Case cases[] = {
        {"upper-case hex", RemoteConfigHandler::Tamper::upperCaseSignature, 4},
        {"changed signature", RemoteConfigHandler::Tamper::changedSignature, 4},
        {"reordered config", RemoteConfigHandler::Tamper::reorderedConfig, 4},
        {"lower version", RemoteConfigHandler::Tamper::lowerVersion, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The new content has to differ from the accepted one: if it matched the stored ETag, the
        // server could answer 304 and nothing would be verified.
        handler->setDocument(c.version, configWith("evil"));
        handler->setTamper(c.tamper);
        // Counted per case, so that a refusal is shown to cost exactly one request, with no retry.
        const int before = int(configRequests().size());
        auto doc = fetch();
        ASSERT_EQ(configRequests().size(), before + 1);
        // A refusal is not reported as null while a document is held: the caller gets version 3
        // back.
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->version, 3);
        EXPECT_EQ(dns1(), QStringLiteral("a"));
        EXPECT_EQ(service->configRevision(), 1);
        EXPECT_EQ(prefs.value(QStringLiteral("remote_config_cache")), cacheBefore);
        EXPECT_EQ(prefs.value(QStringLiteral("remote_config_etag")), Json(etag.toStdString()));
        EXPECT_EQ(prefs.value(QStringLiteral("remote_config_max_version")), Json(3));
    }
    // Confirms that each tampered case really came with a body and was refused on its content.
    EXPECT_EQ(handler->notModifiedCount(), 0);

    // The same document served untampered is taken.
    handler->setDocument(4, configWith("evil"));
    handler->setTamper(RemoteConfigHandler::Tamper::none);
    auto doc = fetch();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->version, 4);
    EXPECT_EQ(dns1(), QStringLiteral("evil"));
    // The first document made the revision 1 and the four refusals did not move it, so this
    // acceptance makes it 2.
    EXPECT_EQ(service->configRevision(), 2);
    EXPECT_EQ(prefs.value(QStringLiteral("remote_config_max_version")), Json(4));
    EXPECT_EQ(prefs.value(QStringLiteral("remote_config_etag")), Json(handler->etag().toStdString()));
}

// The same service chain with every request answered in-process by the fake account API.
TEST(RemoteConfigInProcessTest, FetchesAndRevalidatesThroughTheOriginService) {
    FakeAccountServer server;  // never listens
    auto handler = server.serveRemoteConfig();
    handler->setDocument(5, configWith("https://1.1.1.1/dns-query"));
    auto transport = std::make_shared<fake::FakeAccountTransport>(server);
    ClockSkewService skew{ClockSkewServiceOptions{&Clock::system()}};
    SeededRandom random{3};
    ApiPathServiceOptions o;
    // Nothing listens at this origin; it only gives the service a candidate, because the requests
    // end in the in-process transport.
    o.builtInOrigins = QStringList{QStringLiteral("https://api.example.test")};
    o.clock = &Clock::system();  // real requests to a real server
    o.clockSkew = &skew;
    o.random = &random;
    // Discovery needs the same transport as the configuration fetch, otherwise its probes would go
    // out to the network.
    o.discoveryTransport = transport;
    ApiPathService apiPath(o);
    test::MemoryPreferences prefs;
    FakeClock clock;
    RemoteConfigService service(&prefs, std::make_shared<ApiPathRemoteConfigTransport>(&apiPath, transport), &clock);

    auto doc = test::runLong(service.fetchConfig(true));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->version, 5);
    EXPECT_EQ(service.getString(QStringLiteral("dns.dns1_default")), QStringLiteral("https://1.1.1.1/dns-query"));
    // The origin is probed before it is used. Only a lower bound is checked, as the number of
    // probes is not what this test is about.
    EXPECT_GE(server.countTo(FakeAccountServer::probeEndpoint()), 1);
    const auto fetched = server.requestsTo(RemoteConfigHandler::endpoint());
    ASSERT_EQ(fetched.size(), 1);
    EXPECT_EQ(fetched.first().header("x-platform").value_or(""), "linux");
    EXPECT_EQ(prefs.value(QStringLiteral("remote_config_max_version")), Json(5));

    // A revalidation answered 304 is taken as an answer: the held document counts as fresh again.
    clock.advance(60000);
    auto again = test::runLong(service.fetchConfig(true));
    EXPECT_EQ(handler->notModifiedCount(), 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->cachedAt.toMSecsSinceEpoch(), clock.epochMs());
    EXPECT_EQ(prefs.value(QStringLiteral("remote_config_max_version")), Json(5));
}
