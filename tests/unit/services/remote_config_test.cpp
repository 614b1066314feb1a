/*
 * Tests the remote configuration service without a network, from the signed text up to the typed
 * lookups, the forced settings and the revision listener. Most service tests queue answers on a
 * scripted transport, run a fetch, and then look at the returned document, the recorded requests
 * and the preferences. Time moves only when a test advances the fake clock, which also fires the
 * service's own refetch timers. Answers must therefore be queued before the clock is advanced past
 * the point where a request goes out.
 */
#include "components/remote_config_revision_listener.h"
#include "remote_config_fixture.h"
#include "services/settings/forced_persistence.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

namespace {

// Input written the way a peer might write it (escaped slash, \u0009, 1e2, 1E21); the signed
// text is the canonical re-serialisation.
const char* kPeerConfig =
    R"({"net":{"a":{"value":1e2,"force_override":true},"b":{"value":[1,-2.5,0.0000001,1E21]}},)"
    R"("ux":{"t":{"value":"é中😀 \"q\" \\ \/ \u0009\u0001"}}})";
const char* kSignedText =
    R"(1700000000|7|{"net":{"a":{"value":100.0,"force_override":true},"b":{"value":[1,-2.5,1e-7,1e+21]}},)"
    R"("ux":{"t":{"value":"é中😀 \"q\" \\ / \t\u0001"}}})";
// HMAC-SHA256 of kSignedText under the test key, computed independently.
const char* kSignature = "883ce7c6934987a6927c731a5369106a4ae75bc300827cabec46b12968f2942f";

// One service with everything it depends on. The service is declared last and so destroyed first,
// while the preferences and the clock it points at still exist.
struct Harness {
    MemoryPreferences prefs;
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    FakeClock clock;
    std::unique_ptr<RemoteConfigService> service;
    Harness() { reset(); }
    // Replaces the service but keeps preferences, transport and clock, which acts like a restart
    // of the application: what was held in memory is gone, what was stored remains.
    void reset() {
        service = std::make_unique<RemoteConfigService>(&prefs, transport, &clock, kTestSigningKey, QStringLiteral("9.8.7"));
    }
    void answer(const Json& data, const QString& etag = {}) { transport->answers.push_back({200, rcBody(data), etag}); }
    // Forced by default, so a fetch goes out even while the held document is fresh; the freshness
    // tests pass false.
    RemoteConfigPtr fetch(bool force = true) { return runTask(service->fetchConfig(force)); }
};

} // namespace

TEST(RemoteConfigSignature, SignsTheCanonicalTextOfTheConfigAsReceived) {
    const auto config = *parseJson(std::string(kPeerConfig));
    const auto text = remote_config_wire::signedText(1700000000, 7, config);
    EXPECT_EQ(text.toStdString(), std::string(kSignedText));
    EXPECT_EQ(remote_config_wire::signatureOf(text, kTestSigningKey), QString::fromLatin1(kSignature));
    EXPECT_TRUE(remote_config_wire::signatureMatches(text, QString::fromLatin1(kSignature), kTestSigningKey));
    // Upper-case hex denotes the same bytes but is refused: the signature is compared as text, in
    // lower case only.
    EXPECT_FALSE(remote_config_wire::signatureMatches(text, QString::fromLatin1(kSignature).toUpper(), kTestSigningKey));
    EXPECT_FALSE(remote_config_wire::signatureMatches(text, QString(), kTestSigningKey));
    // A null config is signed as an empty object, not as "null".
    EXPECT_EQ(remote_config_wire::signedText(1, 2, Json()).toStdString(), "1|2|{}");
}

TEST(RemoteConfigSignature, RealsInShortestRoundTripForm) {
    // The cases sit on both sides of the switch to exponents: 1e-6 and 1e20 are written out in
    // full, 1e-7 and 1e21 are not. Whole numbers keep a ".0" so that they stay reals, and negative
    // zero keeps its sign. A slip in any of these would change the signed text and make a genuine
    // document fail.
    const std::vector<std::pair<double, std::string>> cases = {
        {100.0, "100.0"},   {0.1, "0.1"},        {-2.5, "-2.5"},     {1e-7, "1e-7"},
        {1e-6, "0.000001"}, {1e20, "100000000000000000000.0"},       {1e21, "1e+21"},
        {1.5e300, "1.5e+300"}, {123456.789, "123456.789"},            {-0.0, "-0.0"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(remote_config_wire::formatReal(v), want) << v;
}

TEST(RemoteConfigService, FetchSendsPlatformAndVersionThenRevalidatesWithStoredEtag) {
    Harness h;
    const auto config = rcConfig({{"dns.dns1_default", rcEntry("https://9.9.9.9/dns-query")}});
    h.answer(rcData(config, 3), QStringLiteral("\"v3\""));
    auto doc = h.fetch();
    ASSERT_TRUE(doc);
    EXPECT_EQ(h.service->getString(QStringLiteral("dns.dns1_default")), QStringLiteral("https://9.9.9.9/dns-query"));
    EXPECT_EQ(h.service->configRevision(), 1);
    ASSERT_EQ(h.transport->requests.size(), 1u);
    // Refers into the vector of requests, so it must not be used after the next fetch, which may
    // move the elements.
    const auto& first = h.transport->requests[0];
    EXPECT_EQ(ScriptedTransport::header(first, "X-Platform"), QByteArray("linux"));
    EXPECT_EQ(ScriptedTransport::header(first, "X-App-Version"), QByteArray("9.8.7"));
    EXPECT_FALSE(ScriptedTransport::header(first, "If-None-Match"));
    EXPECT_EQ(h.prefs.value(QStringLiteral("remote_config_etag")), Json("\"v3\""));
    EXPECT_EQ(h.prefs.value(QStringLiteral("remote_config_max_version")), Json(3));

    h.clock.advance(5000);
    // A 304 has neither body nor tag, so the version, the values and the revision checked below
    // can only come from the document already held.
    h.transport->answers.push_back({304, {}, {}});
    auto again = h.fetch();
    ASSERT_TRUE(again);
    EXPECT_EQ(ScriptedTransport::header(h.transport->requests[1], "If-None-Match"), QByteArray("\"v3\""));
    EXPECT_EQ(again->version, 3);
    EXPECT_EQ(h.service->configRevision(), 1);  // a 304 does not move the revision
    EXPECT_EQ(again->cachedAt.toMSecsSinceEpoch(), h.clock.epochMs());
    EXPECT_EQ(h.service->getString(QStringLiteral("dns.dns1_default")), QStringLiteral("https://9.9.9.9/dns-query"));
}

TEST(RemoteConfigService, RefusedDocumentsLeaveCacheEtagAndMaximumUntouched) {
    Harness h;
    const auto config = rcConfig({{"dns.dns1_default", rcEntry("a")}, {"dns.dns2_default", rcEntry("1.2.3.4")}});
    // Version 9 is the accepted state; the first three bad documents claim 10, so only their
    // signature can get them refused.
    h.answer(rcData(config, 9), QStringLiteral("e9"));
    ASSERT_TRUE(h.fetch());
    const auto cacheBefore = h.prefs.value(QStringLiteral("remote_config_cache"));

    auto upper = rcData(config, 10);
    upper["signature"] = QString::fromStdString(upper["signature"].get<std::string>()).toUpper().toStdString();
    // Signed with dns1 before dns2 and then sent the other way round. The entries are equal, but
    // the signed text follows the order received, so the signature no longer matches.
    auto reordered = rcData(config, 10);
    reordered["config"] = rcConfig({{"dns.dns2_default", rcEntry("1.2.3.4")}, {"dns.dns1_default", rcEntry("a")}});
    auto tampered = rcData(config, 10);
    tampered["config"]["dns"]["dns1_default"]["value"] = "evil";
    // Correctly signed, so the only thing against it is that 7 is below the stored maximum of 9.
    const auto older = rcData(config, 7);

    for (const auto& bad : {upper, reordered, tampered, older}) {
        h.answer(bad, QStringLiteral("bad"));
        auto doc = h.fetch();
        // The caller still gets the held document, not null, when a newly fetched one is refused.
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->version, 9);
        EXPECT_EQ(h.service->getString(QStringLiteral("dns.dns1_default")), QStringLiteral("a"));
        EXPECT_EQ(h.prefs.value(QStringLiteral("remote_config_cache")), cacheBefore);
        EXPECT_EQ(h.prefs.value(QStringLiteral("remote_config_etag")), Json("e9"));
        EXPECT_EQ(h.prefs.value(QStringLiteral("remote_config_max_version")), Json(9));
        EXPECT_EQ(h.service->configRevision(), 1);
    }

    // The same version again is accepted without rewriting the maximum; a higher one is stored.
    const auto writesBefore = h.prefs.log.size();
    // Equal to the maximum is good enough: only versions below it are refused.
    h.answer(rcData(config, 9), QStringLiteral("e9b"));
    h.fetch();
    for (size_t i = writesBefore; i < h.prefs.log.size(); ++i)
        EXPECT_NE(h.prefs.log[i].key, QStringLiteral("remote_config_max_version"));
    h.answer(rcData(rcConfig({{"dns.dns1_default", rcEntry("b")}}), 10), QStringLiteral("e10"));
    h.fetch();
    EXPECT_EQ(h.prefs.value(QStringLiteral("remote_config_max_version")), Json(10));
    EXPECT_EQ(h.service->getString(QStringLiteral("dns.dns1_default")), QStringLiteral("b"));
    EXPECT_EQ(h.prefs.value(QStringLiteral("remote_config_etag")), Json("e10"));

    // The floor survives the loss of the cache.
    h.prefs.values.remove(QStringLiteral("remote_config_cache"));
    // The new service holds no document, yet the maximum of 10 is still in the preferences.
    // Version 8 is refused although it is properly signed, and with nothing to fall back on the
    // fetch gives null.
    h.reset();
    h.answer(rcData(config, 8));
    EXPECT_FALSE(h.fetch());
}

TEST(RemoteConfigService, ConditionalRequestOnlyWhileADocumentIsHeld) {
    Harness h;
    // An ETag without a cached document: no condition; a 304 anyway is retried once without it.
    h.prefs.values.insert(QStringLiteral("remote_config_etag"), Json("stale"));
    // Both answers are used up by the single fetch below: the 304 is of no use without a document,
    // so a second request goes out and gets version 2.
    h.transport->answers.push_back({304, {}, {}});
    h.answer(rcData(rcConfig({{"ux.theme_mode_default", rcEntry(1)}}), 2), QStringLiteral("e2"));
    auto doc = h.fetch();
    ASSERT_TRUE(doc);
    ASSERT_EQ(h.transport->requests.size(), 2u);
    for (const auto& r : h.transport->requests) EXPECT_FALSE(ScriptedTransport::header(r, "If-None-Match"));
    EXPECT_EQ(h.service->getInt(QStringLiteral("ux.theme_mode_default")), 1);
}

TEST(RemoteConfigService, CachedDocumentIsVerifiedAgainWhenLoaded) {
    MemoryPreferences prefs;
    const auto config = rcConfig({{"dns.dns1_default", rcEntry("cached", true)}});
    // The entry is forced, so the load is also shown to bring back the override and not just the
    // value.
    seedRemoteCache(prefs, config, 4);
    {
        // Has no transport, so whatever it returns must come from the cache.
        RemoteConfigService service(&prefs, nullptr, &Clock::instance(), kTestSigningKey);
        auto doc = runTask(service.loadCachedConfig());
        ASSERT_TRUE(doc);
        EXPECT_EQ(service.getString(QStringLiteral("dns.dns1_default")), QStringLiteral("cached"));
        EXPECT_TRUE(service.isForceOverrideActive(QStringLiteral("dns.dns1_default")));
        // A document taken from the cache counts as a revision, just like a fetched one.
        EXPECT_EQ(service.configRevision(), 1);
        EXPECT_EQ(service.etag(), QStringLiteral("\"etag-seeded\""));
    }
    // Someone edits the cached entries: the signed text no longer covers them.
    auto cache = *parseJson(prefs.values[QStringLiteral("remote_config_cache")].get<std::string>());
    // Only the readable entries change here; signed_text and the signature stay as they were.
    cache["entries"]["dns.dns1_default"]["value"] = "edited";
    prefs.values[QStringLiteral("remote_config_cache")] = dumpJson(cache);
    {
        RemoteConfigService service(&prefs, nullptr, &Clock::instance(), kTestSigningKey);
        runTask(service.loadCachedConfig());
        // The edit has no effect, because the values are taken from the verified signed text and
        // not from the entries stored beside it.
        EXPECT_EQ(service.getString(QStringLiteral("dns.dns1_default")), QStringLiteral("cached"));
    }
    // Now the signed text says "edited" too, so the signature no longer fits. The whole cache is
    // dropped: no document and no value.
    cache["signed_text"] = QString::fromStdString(cache["signed_text"].get<std::string>())
                               .replace(QStringLiteral("cached"), QStringLiteral("edited"))
                               .toStdString();
    prefs.values[QStringLiteral("remote_config_cache")] = dumpJson(cache);
    {
        RemoteConfigService service(&prefs, nullptr, &Clock::instance(), kTestSigningKey);
        EXPECT_FALSE(runTask(service.loadCachedConfig()));
        EXPECT_FALSE(service.getString(QStringLiteral("dns.dns1_default")));
    }
    // A key other than the build's does not verify either.
    seedRemoteCache(prefs, config, 4);
    RemoteConfigService other(&prefs, nullptr, &Clock::instance(), QByteArray("another-key"));
    EXPECT_FALSE(runTask(other.loadCachedConfig()));
}

TEST(RemoteConfigService, NonForcedCallersShareOneRequestAForcedOneWaitsAndSendsItsOwn) {
    Harness h;
    Completer<void> release;
    // Holds the first request open, so that the other two callers arrive while it is in flight.
    h.transport->gate = release.future();
    // Version 1 answers the shared request and version 2 the forced one; the versions show below
    // who got which.
    h.answer(rcData(rcConfig({}), 1));
    h.answer(rcData(rcConfig({}), 2));
    auto a = share(h.service->fetchConfig(false));
    auto b = share(h.service->fetchConfig(false));
    auto forced = share(h.service->fetchConfig(true));
    drainEvents();
    // The second caller has joined the first, and the forced one has sent nothing yet.
    EXPECT_EQ(h.transport->requests.size(), 1u);
    // The gate stays completed, so the forced request that follows passes straight through it.
    release.complete();
    auto da = waitFor(a);
    auto db = waitFor(b);
    auto df = waitFor(forced);
    EXPECT_EQ(h.transport->requests.size(), 2u);
    ASSERT_TRUE(da && db && df);
    // Compares pointers: both callers got the very same document, not two equal ones.
    EXPECT_EQ(da.get(), db.get());
    EXPECT_EQ(da->version, 1);
    EXPECT_EQ(df->version, 2);
}

TEST(RemoteConfigService, FreshnessFollowsTtlAndExpiry) {
    Harness h;
    auto data = rcData(rcConfig({}), 1);
    // Added after signing, which is allowed because the signature does not cover the lifetime.
    data["cache_ttl_seconds"] = 3600;
    h.answer(data);
    h.fetch();
    // Exactly at the end of its 3600 s the document still counts as fresh, so the unforced fetch
    // sends nothing.
    h.clock.advance(3600 * 1000);
    h.fetch(false);
    EXPECT_EQ(h.transport->requests.size(), 1u);
    // One moment later the document is due: the service asks again by itself, nobody calling.
    h.answer(rcData(rcConfig({{"dns.dns1_default", rcEntry("https://9.9.9.9/dns-query")}}), 2));
    h.clock.advance(1);
    // The timer has sent this request; its answer may still be on the way, which is why the next
    // fetch is expected to join it.
    EXPECT_EQ(h.transport->requests.size(), 2u);
    h.fetch(false);  // shares the fetch in flight
    EXPECT_EQ(h.transport->requests.size(), 2u);
    EXPECT_EQ(h.service->getString(QStringLiteral("dns.dns1_default")), QStringLiteral("https://9.9.9.9/dns-query"));
    // No TTL and no expiry: only a forced fetch goes out.
    h.clock.advance(10LL * 24 * 3600 * 1000);
    h.fetch(false);
    EXPECT_EQ(h.transport->requests.size(), 2u);
}

// A document with both a lifetime and an expiry is fresh until the earlier of the two, whichever
// that is: the service asks again by itself one moment after it, not at the later one.
TEST(RemoteConfigService, ADocumentWithALifetimeAndAnExpiryIsDueAtTheEarlierOfThem) {
    struct Case {
        const char* name;
        qint64 ttlSeconds;
        qint64 expiresInSeconds;
    };
    // The same two spans in both orders, so the document is due after 200 s either way. A service
    // that looked at only one of the fields would fail one of the cases.
    const Case cases[] = {{"the expiry comes first", 3600, 200}, {"the lifetime ends first", 200, 3600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto data = rcData(rcConfig({}), 1);
        data["cache_ttl_seconds"] = c.ttlSeconds;
        // An absolute time, counted from the fake clock, so it starts at the same moment as the
        // lifetime.
        data["expires_at"] =
            QDateTime::fromMSecsSinceEpoch(h.clock.epochMs() + c.expiresInSeconds * 1000).toString(Qt::ISODateWithMs).toStdString();
        h.answer(data);
        h.fetch();
        ASSERT_EQ(h.transport->requests.size(), 1u);
        // Queued before time moves, since the service will ask for it without being called.
        h.answer(rcData(rcConfig({}), 2));
        // At 200,000 ms the document is still fresh; the request goes out at 200,001 ms.
        h.clock.advance(200 * 1000);
        EXPECT_EQ(h.transport->requests.size(), 1u);
        h.clock.advance(1);
        EXPECT_EQ(h.transport->requests.size(), 2u);
    }
}

// Waits between requests run floor, floor, twice the floor, four times the floor: the first
// follows an accepted document, the others follow failures, and each further failure doubles the
// wait.
TEST(RemoteConfigService, ADueDocumentIsAskedForAgainUnpromptedNoSoonerThanTheFloorAndBackingOffWhileItFails) {
    Harness h;
    auto shortLived = rcData(rcConfig({}), 1);
    // One second is less than the floor, so it is the floor that decides when the service asks
    // again.
    shortLived["cache_ttl_seconds"] = 1;
    h.answer(shortLived);
    h.fetch();
    // Moves the clock on by the given time, counted from the previous call, and returns the total
    // number of requests so far.
    auto requestsAfter = [&h](qint64 ms) {
        h.clock.advance(ms);
        return h.transport->requests.size();
    };
    const qint64 floor = RemoteConfigService::kMinFreshnessRecheckMs;
    EXPECT_EQ(requestsAfter(floor - 1), 1u);
    // No answer is queued, so the transport throws and this request counts as a failure.
    EXPECT_EQ(requestsAfter(1), 2u);  // unanswered: the document stays due
    EXPECT_EQ(requestsAfter(floor - 1), 2u);
    EXPECT_EQ(requestsAfter(1), 3u);
    EXPECT_EQ(requestsAfter(2 * floor - 1), 3u);
    EXPECT_EQ(requestsAfter(1), 4u);
    // An accepted document that expires 100 s after it arrives is asked for again just then.
    auto expiring = rcData(rcConfig({}), 2);
    // The next attempt is four floors away, so the expiry is set 100 s beyond that point. The
    // document then arrives with exactly 100 s left.
    expiring["expires_at"] =
        QDateTime::fromMSecsSinceEpoch(h.clock.epochMs() + 4 * floor + 100 * 1000).toString(Qt::ISODateWithMs).toStdString();
    h.answer(expiring);
    EXPECT_EQ(requestsAfter(4 * floor), 5u);
    // Lets the request just sent finish; being unforced, it adds none of its own.
    h.fetch(false);
    EXPECT_EQ(h.service->config()->version, 2);
    // An accepted document ends the backing off: the next request follows its expiry and no longer
    // the doubled wait.
    EXPECT_EQ(requestsAfter(100 * 1000), 5u);
    EXPECT_EQ(requestsAfter(1), 6u);
    // Gone with the service: no timer outlives it.
    h.service.reset();
    EXPECT_EQ(requestsAfter(24LL * 3600 * 1000), 6u);
}

TEST(RemoteConfigService, FetchObserverRunsEvenWhenTheRecoveryFlagIsNotABoolean) {
    // Fails on purpose, to show that an observer's error does not spoil the fetch it was told
    // about.
    struct FailingObserver final : RemoteConfigFetchObserver {
        int runs = 0;
        Task<> remoteConfigFetched() override {
            ++runs;
            throw std::runtime_error("observer failure is swallowed");
            // Never reached, but it makes the function a coroutine, so the exception travels
            // inside the task instead of leaving the call directly.
            co_return;
        }
    };
    Harness h;
    FailingObserver observer;
    // Empty until the hook runs, so a hook that was not called can be told from one called with
    // false.
    std::optional<bool> recovery;
    h.service->zombieRecoveryHook = [&](bool v) { recovery = v; };
    h.service->setFetchObserver(&observer);
    h.answer(rcData(rcConfig({{"features.mobile_zombie_recovery_enabled", rcEntry("no")}}), 1));
    EXPECT_TRUE(h.fetch());
    EXPECT_EQ(observer.runs, 1);
    // The text "no" is not a boolean and is not read as false; the hook is given true.
    EXPECT_EQ(recovery, true);
}

TEST(RemoteConfigService, FailuresNeverReachTheCaller) {
    Harness h;
    // Nothing has been accepted at any point in this test, so each failure yields null and not an
    // older document.
    h.transport->answers.push_back({0, {}, {}});  // network error
    EXPECT_FALSE(h.fetch());
    h.transport->answers.push_back({200, "not json", {}});
    EXPECT_FALSE(h.fetch());
    Json body = Json::object();
    body["success"] = false;
    // The data itself is properly signed; the document is refused because the envelope says
    // success is false.
    body["data"] = rcData(rcConfig({}), 1);
    h.transport->answers.push_back({200, QByteArray::fromStdString(dumpJson(body)), {}});
    EXPECT_FALSE(h.fetch());
    auto badTtl = rcData(rcConfig({}), 4);
    // A lifetime that is not a number gets the whole document refused, though its signature is
    // valid.
    badTtl["cache_ttl_seconds"] = "soon";
    h.answer(badTtl);
    EXPECT_FALSE(h.fetch());
    EXPECT_EQ(h.service->configRevision(), 0);
}

TEST(RemoteConfigLookups, TypedGettersAndForceQueries) {
    Harness h;
    // An expiry long past, which ends a force even though its flag is still set.
    const QString past = QStringLiteral("2001-01-01T00:00:00Z");
    h.answer(rcData(
        rcConfig({{"a.bool_caps", rcEntry("TRUE")},
                  {"a.zero", rcEntry(0)},
                  {"a.yes", rcEntry("yes")},
                  {"a.real", rcEntry(2.5)},
                  {"a.real_text", rcEntry("2.5")},
                  {"a.ints", rcEntry(Json::parse(R"(["443", 80.9, "x", true])"))},
                  {"a.none", rcEntry(Json::parse(R"(["x", true])"))},
                  {"a.list", rcEntry(Json::parse(R"([1, "b", 2.0])"))},
                  {"apns.push_ip_cidrs", rcEntry(Json::parse(R"([" 10.0.0.0/8 ", "", "  "])"))},
                  {"rules.base_url", rcEntry("https://r.example.test", true, "managed")},
                  {"rules.ads_rule_set", rcEntry("x", true, "old", Json(past.toStdString()))},
                  {"custom.key", rcEntry(true, true)},
                  {"dns.block_dot_default", rcEntry("maybe", true)},
                  {"dns.block_quic_default", rcEntry(false)},
                  {"features.enable_clash_api_default",
                   [] {
                       // Patched by hand, because rcEntry takes a real boolean and the case needs
                       // the text "true".
                       auto e = rcEntry(false);
                       e["force_override"] = "true";
                       return e;
                   }()},
                  {"urls.whmcs_base_url", rcEntry("billing.example.test/portal/?q=1#frag")},
                  {"urls.support_base_url", rcEntry("http://support.example.test")}}),
        1));
    h.fetch();
    auto& s = *h.service;
    // Text is read as a boolean whatever its case and the number 0 as false, but "yes" is not a
    // boolean and gives no value.
    EXPECT_EQ(s.getBool(QStringLiteral("a.bool_caps")), true);
    EXPECT_EQ(s.getBool(QStringLiteral("a.zero")), false);
    EXPECT_EQ(s.getBool(QStringLiteral("a.yes")), std::nullopt);
    // A real is rounded, 2.5 to 3, whereas the same number as text is not accepted as an integer.
    EXPECT_EQ(s.getInt(QStringLiteral("a.real")), 3);
    EXPECT_EQ(s.getInt(QStringLiteral("a.real_text")), std::nullopt);
    // List items are treated differently from a single integer: "443" is accepted as text and 80.9
    // is cut to 80, not rounded. "x" and true are skipped.
    EXPECT_EQ(s.getIntList(QStringLiteral("a.ints")), (QList<qint64>{443, 80}));
    // A list without one usable item gives no value instead of an empty list, so a caller can tell
    // it from a real setting.
    EXPECT_EQ(s.getIntList(QStringLiteral("a.none")), std::nullopt);
    // Numbers become text in their JSON form, so 2.0 stays "2.0".
    EXPECT_EQ(s.getStringList(QStringLiteral("a.list")), (QStringList{"1", "b", "2.0"}));
    // Items are trimmed and blank ones dropped, which leaves one of the three.
    EXPECT_EQ(s.getApnsPushIpCidrs(), QStringList{"10.0.0.0/8"});
    EXPECT_EQ(s.getApnsPushDomainSuffixes(), std::nullopt);
    EXPECT_EQ(s.getString(QStringLiteral("missing")), std::nullopt);

    auto o = s.overrideFor(QStringLiteral("rules.base_url"));
    EXPECT_TRUE(o.active);
    EXPECT_EQ(o.reason, QStringLiteral("managed"));
    EXPECT_FALSE(s.overrideFor(QStringLiteral("rules.ads_rule_set")).active);        // expired
    EXPECT_FALSE(s.isForceOverrideActive(QStringLiteral("custom.key")));             // not allow-listed
    EXPECT_FALSE(s.isForceOverrideActive(QStringLiteral("features.enable_clash_api_default")));  // text "true"
    EXPECT_TRUE(s.effectiveBool(QStringLiteral("dns.block_dot_default"), true));     // "maybe" → local
    EXPECT_TRUE(s.effectiveBool(QStringLiteral("dns.block_quic_default"), true));    // not forced → local

    // The missing scheme becomes https, and the query, the fragment and the trailing slash are cut
    // off, so that a path can be appended as the invoice address does.
    EXPECT_EQ(s.getWhmcsBaseUrl(), QStringLiteral("https://billing.example.test/portal"));
    EXPECT_EQ(s.getInvoiceUrl(QStringLiteral("42")), QStringLiteral("https://billing.example.test/portal/viewinvoice.php?id=42"));
    EXPECT_EQ(s.getSupportBaseUrl(), QStringLiteral("https://support.example.test"));  // plain http falls back
    // An address that carries a user name is refused, not stripped.
    EXPECT_EQ(RemoteConfigService::normalizeBaseUrl(QStringLiteral("https://user@h.example.test")), std::nullopt);
    // An address starting with "//" is given https; the port is kept and the trailing slash
    // dropped.
    EXPECT_EQ(RemoteConfigService::normalizeBaseUrl(QStringLiteral("//h.example.test:8443/")),
              QStringLiteral("https://h.example.test:8443"));
}

TEST(ForcedPersistence, TablesMatchTheirDefinitions) {
    EXPECT_EQ(forceOverridableKeys().size(), 90u);
    // A set drops duplicates, so its size of 90 shows that no key is listed twice.
    QSet<QString> unique;
    for (const char* k : forceOverridableKeys()) unique.insert(QString::fromLatin1(k));
    EXPECT_EQ(unique.size(), 90);
    const auto& rules = forcedPersistenceRules();
    ASSERT_EQ(rules.size(), 57u);
    // Picks single positions to pin the order of the table; inserting a rule shifts those after
    // it, and these numbers must move along.
    EXPECT_STREQ(rules[6].setting, "customRuleActions");
    EXPECT_STREQ(rules[32].setting, "enableDomainRules");
    EXPECT_STREQ(rules[33].setting, "domainRules");
    EXPECT_STREQ(rules[35].setting, "enableLanBypass");
    EXPECT_STREQ(rules[55].setting, "osNotificationsEnabled");
    EXPECT_STREQ(rules[56].setting, "pollIntervalSeconds");
    // A rule may name only keys from the overridable list. A force on any other key is never
    // active, as custom.key shows above, so such a rule could not take effect.
    for (const auto& r : rules)
        for (const char* k : r.remoteKeys) EXPECT_TRUE(unique.contains(QString::fromLatin1(k))) << k;
    EXPECT_EQ(forcedSyncKeyMap().size(), 54u);
    // Bindings may have names of their own: customRuleInverses leads to the key of the custom rule
    // actions, and bypassDomains to that of the domain rules.
    EXPECT_EQ(remoteKeyForBinding(QStringLiteral("customRuleInverses")), QStringLiteral("rules.custom_rule_actions_default"));
    EXPECT_EQ(remoteKeyForBinding(QStringLiteral("bypassDomains")), QStringLiteral("domain_rules.domain_rules_default"));
    EXPECT_EQ(remoteKeyForBinding(QStringLiteral("lanBypassConfig")), QStringLiteral("features.enable_lan_bypass_default"));
    EXPECT_EQ(remoteKeyForBinding(QStringLiteral("poll_interval_seconds")), QStringLiteral("notifications.poll_interval_seconds"));
    // Has no remote key by this lookup, although the sync keys in the next test do include it.
    EXPECT_EQ(remoteKeyForBinding(QStringLiteral("proxyTypeIndex")), std::nullopt);
}

TEST(ForcedPersistence, CaptureLocksStoredKeysOfActiveForces) {
    Harness h;
    // Three forced entries and one that is not, so the results also show that dns1 is left alone.
    h.answer(rcData(rcConfig({{"bypass.bypass_domains_default", rcEntry(Json::array({"a.test"}), true)},
                              {"mode.proxy_type_default", rcEntry(0, true)},
                              {"notifications.os_notifications_enabled_default", rcEntry(false, true)},
                              {"dns.dns1_default", rcEntry("x", false)}}),
                    1));
    h.fetch();
    const auto policy = ForcedPersistencePolicy::capture(h.service.get());
    // Forcing the bypass domains locks the domain rules setting. The forced proxy type locks no
    // stored setting and turns up only among the sync keys below.
    EXPECT_EQ(policy.lockedSettings().keys(), (QStringList{"domainRules", "osNotificationsEnabled"}));
    // One setting can stand for several stored keys: domainRules accounts for the first three.
    EXPECT_EQ(policy.lockedPreferenceKeys().keys(),
              (QStringList{"domainRulesJson", "domainRules", "bypassDomains", "os_notifications_enabled"}));
    // Of the locked keys, just the older-style bypassDomains list is also marked as preserved.
    EXPECT_EQ(policy.preservedPreferenceKeys().keys(), QStringList{"bypassDomains"});
    const auto sync = forcedSyncKeys(h.service.get());
    EXPECT_TRUE(sync.contains(QStringLiteral("proxyTypeIndex")));
    EXPECT_TRUE(sync.contains(QStringLiteral("domainRules")));
    EXPECT_TRUE(sync.contains(QStringLiteral("bypassDomains")));
    EXPECT_FALSE(sync.contains(QStringLiteral("dns1")));

    // Shares bypassDomains with the captured policy and adds dns1, so the union meets both a
    // duplicate and a new key.
    const ForcedPersistencePolicy other({QStringLiteral("dns1")}, {QStringLiteral("dns1"), QStringLiteral("bypassDomains")}, {});
    EXPECT_EQ(ForcedPersistencePolicy::empty().unionWith(policy), policy);
    // The union keeps the order of the left side and appends only what is new: bypassDomains is
    // not repeated and dns1 comes last.
    EXPECT_EQ(policy.unionWith(other).lockedPreferenceKeys().keys(),
              (QStringList{"domainRulesJson", "domainRules", "bypassDomains", "os_notifications_enabled", "dns1"}));
}

namespace {
// Counts both callbacks separately, to show that one accepted document causes one change and one
// rebuild.
struct CountingHost final : RemoteConfigRevisionListener {
    using RemoteConfigRevisionListener::RemoteConfigRevisionListener;
    int changes = 0, rebuilds = 0;
    void onRemoteConfigChanged() override { ++changes; }
    void requestRebuild() override { ++rebuilds; }
};
} // namespace

TEST(RemoteConfigRevisionListener, RebuildsOnEveryAcceptedDocumentUntilUnsubscribed) {
    Harness h;
    // Subscribes on construction. It is declared after the harness and so destroyed before the
    // service it listens to.
    CountingHost host(h.service.get());
    h.answer(rcData(rcConfig({}), 1));
    h.fetch();
    h.transport->answers.push_back({304, {}, {}});
    h.fetch();
    // Two fetches but one change: the 304 brought no new document and did not move the revision.
    EXPECT_EQ(host.changes, 1);
    EXPECT_EQ(host.rebuilds, 1);
    host.unsubscribe();
    // Version 2 is acceptable and would be counted, so the unchanged number below is due to
    // unsubscribing.
    h.answer(rcData(rcConfig({}), 2));
    h.fetch();
    EXPECT_EQ(host.changes, 1);
}
