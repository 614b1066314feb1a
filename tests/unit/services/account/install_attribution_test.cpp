// The install identifier, the pending acquisition and the attribution submission (with the
// platform gate forced open: no platform of the desktop build captures an attribution).
#include "account_api_harness.h"
#include "services/attribution/campaign_attribution_service.h"
#include "services/attribution/install_attribution_records.h"
#include "support/fake_clock.h"
#include "support/memory_preferences.h"

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeResponse;
using qn::test::AccountApiHarness;

namespace {

const QString kInstallAttr = FakeAccountServer::addonEndpoint("install_attr.php");

TEST(InstallId, IsStoredOnceAndSurvivesFailedWrites) {
    test::MemoryPreferences prefs;
    int made = 0;
    // Numbering the identifiers shows how often one was made, across all the providers in this
    // test.
    auto generator = [&] { return QString("id-%1").arg(++made); };
    {
        InstallIdProvider ids(&prefs, Clock::system(), generator);
        EXPECT_EQ(test::runTask(ids.getOrCreate()), "id-1");
        EXPECT_EQ(test::runTask(ids.getOrCreate()), "id-1");
    }
    InstallIdProvider restarted(&prefs, Clock::system(), generator);  // a restart reads what was stored
    EXPECT_EQ(test::runTask(restarted.getOrCreate()), "id-1");
    EXPECT_EQ(made, 1);

    // The store refuses to write this key, yet the caller still gets an identifier. It is "id-2"
    // because the counter already stood at 1. The provider must hold on to it and try the write
    // again at the next call; a new one each time would give "id-3" below.
    test::MemoryPreferences refusing;
    refusing.refused.insert(InstallIdProvider::kKey);
    InstallIdProvider unsaved(&refusing, Clock::system(), generator);
    EXPECT_EQ(test::runTask(unsaved.getOrCreate()), "id-2");
    refusing.refused.clear();
    EXPECT_EQ(test::runTask(unsaved.getOrCreate()), "id-2");  // the same one, written now
    EXPECT_EQ(refusing.values.value(InstallIdProvider::kKey), Json("id-2"));

    // With no usable preferences at all, the identifier still stays the same for as long as the
    // provider lives.
    test::MemoryPreferences none;
    none.unavailable = true;
    InstallIdProvider noStore(&none, Clock::system(), generator);
    const QString first = test::runTask(noStore.getOrCreate());
    EXPECT_EQ(test::runTask(noStore.getOrCreate()), first);
}

TEST(InstallId, ConcurrentCallersShareOneIdentifier) {
    test::MemoryPreferences prefs;
    InstallIdProvider ids(&prefs, Clock::system());
    // Both calls are made before either is waited for. If each generated its own identifier, the
    // two results would differ. No generator is passed here, and the 36 characters are the length
    // of a hyphenated UUID.
    auto a = share(ids.getOrCreate());
    auto b = share(ids.getOrCreate());
    EXPECT_EQ(test::waitLong(a), test::waitLong(b));
    EXPECT_EQ(test::waitLong(a).size(), 36);
}

TEST(PendingAcquisition, IsAnsweredUntilItExpiresAndNeverWithoutExpiry) {
    FakeClock clock;
    test::MemoryPreferences prefs;
    PendingAcquisitionStore store(&prefs, clock);
    // The expiry is written one second ahead of the fake clock, with milliseconds, so the edge can
    // be hit exactly.
    const QString expires = QDateTime::fromMSecsSinceEpoch(clock.epochMs() + 1000, Qt::UTC).toString(Qt::ISODateWithMs);
    prefs.values.insert(PendingAcquisitionStore::kKey,
                        Json(toStd(QString(R"({"refCode":"R1","source":"mail","expiresAt":"%1"})").arg(expires))));
    const auto found = test::runTask(store.read());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->refCode, QString("R1"));
    // Advancing by 1000 ms lands on the expiry itself, which already counts as expired. The read
    // that finds this also deletes the record.
    clock.advance(1000);
    EXPECT_EQ(test::runTask(store.read()), std::nullopt);
    EXPECT_FALSE(prefs.values.contains(PendingAcquisitionStore::kKey));

    // A record without an expiry gets the same treatment as an expired one: no answer, and the key
    // is removed.
    prefs.values.insert(PendingAcquisitionStore::kKey, Json(R"({"refCode":"R1"})"));
    EXPECT_EQ(test::runTask(store.read()), std::nullopt);
    EXPECT_FALSE(prefs.values.contains(PendingAcquisitionStore::kKey));

    // An empty refCode decodes to no value. The record itself is still returned, but a landing
    // alone leaves it counting as empty.
    const auto landingOnly = PendingAcquisition::decode(QString(R"({"refCode":"","landing":"/x"})"));
    ASSERT_TRUE(landingOnly);
    EXPECT_EQ(landingOnly->refCode, std::nullopt);
    EXPECT_TRUE(landingOnly->isEmpty());
    // Wire names are matched with their case, so "RESOLVED" is an unknown name and falls to
    // unattributedError.
    EXPECT_EQ(attributionStateFromWire(QString("RESOLVED")), AttributionState::unattributedError);
    EXPECT_EQ(attributionStateFromWire(QString("store-organic-google")), AttributionState::storeOrganicGoogle);
}

TEST(InstallAttributionPayload, CarriesHashesOnlyWhenSetAndDropsBulkyPartsFirst) {
    // Seven fields are given and two are unset. The unset ones are left out of the JSON rather
    // than written as null, which leaves five.
    InstallAttributionPayload p{"id", "linux", "{}", std::nullopt, std::nullopt, "t", AttributionState::resolved};
    EXPECT_EQ(p.toJson().size(), 5u);

    // The two long strings come to 4700 characters, enough to make the builder drop parts. The
    // acquisition has to survive that.
    Json capture{{"state", "resolved"}, {"platform", "android"}, {"resolvedAt", "t"},
                 {"referrer", std::string(3500, 'r')}, {"extra", Json{{"blob", std::string(1200, 'x')}}}};
    PendingAcquisition acq;
    acq.source = "mail";
    const auto payload = parseJson(CampaignAttributionService::buildCampaignPayload(capture, acq).toUtf8());
    ASSERT_TRUE(payload);
    EXPECT_FALSE(payload->contains("referrer_meta"));
    EXPECT_EQ((*payload)["acq"], Json({{"source", "mail"}}));

    // An acquisition that counts as empty, such as one with just a landing, adds no "acq" entry.
    PendingAcquisition landingOnly;
    landingOnly.landing = "/x";
    const auto noAcq = parseJson(CampaignAttributionService::buildCampaignPayload(
        Json{{"state", "resolved"}, {"platform", "a"}, {"resolvedAt", "t"}}, landingOnly).toUtf8());
    EXPECT_FALSE(noAcq->contains("acq"));

    // With 5000 more characters the payload is marked as truncated, and it must still parse as
    // JSON; cutting the text at a length would break that.
    capture["detail"] = std::string(5000, 'd');
    const auto truncated = parseJson(CampaignAttributionService::buildCampaignPayload(capture, acq).toUtf8());
    EXPECT_EQ((*truncated)["truncated"], Json(true));

    // The wait starts at 30 s and doubles with each attempt: attempt 7 gives 30000 * 2^6 = 1920000
    // ms. Attempt 30 would be far beyond a day and is held at 86400000 ms.
    EXPECT_EQ(CampaignAttributionService::backoffMs(1), 30000);
    EXPECT_EQ(CampaignAttributionService::backoffMs(7), 1920000);
    EXPECT_EQ(CampaignAttributionService::backoffMs(30), 86400000);
}

// Gives each test a service with one capture waiting, an open gate and a healthy origin. The
// service gets raw pointers to the clock, preferences, identifier provider and pending store, so
// it is declared after them and destroyed before them.
class InstallAttribution : public test::AccountApiTest {
protected:
    FakeClock clock;
    std::unique_ptr<AccountApiHarness> api;
    test::MemoryPreferences prefs;
    std::unique_ptr<InstallIdProvider> ids;
    std::unique_ptr<PendingAcquisitionStore> pending;
    std::unique_ptr<CampaignAttributionService> service;
    // Read through the callback given to the service, so a test can sign out without building a
    // new one.
    bool signedIn = true;

    void SetUp() override {
        test::AccountApiTest::SetUp();
        api = std::make_unique<AccountApiHarness>(AccountApiHarness::Wire::inProcess, QStringList{"127.0.0.1"}, &clock);
        ids = std::make_unique<InstallIdProvider>(&prefs, clock, [] { return QString("install-1"); });
        pending = std::make_unique<PendingAcquisitionStore>(&prefs, clock);
        CampaignAttributionOptions o;
        o.preferences = &prefs;
        o.apiPath = api->apiPath.get();
        o.http = api->transport;
        o.clock = &clock;
        o.installId = ids.get();
        o.pending = pending.get();
        o.hasAuthenticatedSession = [this] { return signedIn; };
        service = std::make_unique<CampaignAttributionService>(o);
        prefs.values.insert(CampaignAttributionService::kCaptureKey,
                            Json(R"({"state":"store-organic-google","platform":"android","resolvedAt":"2026-01-01T00:00:00Z"})"));
        // The gate is static and outlives the fixture, so TearDown() closes it again; otherwise
        // later tests in this process would run with it open.
        CampaignAttributionService::forcePlatformGateOpenForTests(true);
        // Without a confirmed origin the submission is put off with "no_cached_path", as the last
        // test shows, and no request would reach the server.
        ASSERT_TRUE(test::runTask(api->apiPath->getPathWithFailover(false)));  // an origin confirmed healthy just now
    }
    void TearDown() override {
        CampaignAttributionService::forcePlatformGateOpenForTests(false);
        test::AccountApiTest::TearDown();
    }
    void submit(const QString& email = test::kEmail) { test::runTask(service->submitIfPending(email, test::kPassword)); }
    // The state is stored as JSON text inside a string value, hence the second parse. Call this
    // after a submission that has left a state: with the key absent the value is null and
    // get<std::string>() throws.
    Json submitState() { return parseJson(prefs.values.value(CampaignAttributionService::kSubmitStateKey).get<std::string>()).value_or(Json()); }
};

TEST_F(InstallAttribution, TheClosedGateOrNobodySignedInSendsReadsAndWritesNothing) {
    CampaignAttributionService::forcePlatformGateOpenForTests(false);
    // The log is compared by length, so that an access which changes no value is noticed too.
    const auto before = prefs.log.size();
    submit();
    CampaignAttributionService::forcePlatformGateOpenForTests(true);
    signedIn = false;
    submit();
    signedIn = true;
    // A null email is the third way to have nobody to submit for, even with the gate open and a
    // session present.
    submit(QString());
    EXPECT_EQ(api->server().countTo(kInstallAttr), 0);
    EXPECT_EQ(prefs.log.size(), before);
}

TEST_F(InstallAttribution, ASuccessMarksTheInstallSentAndItIsNeverSentTwice) {
    // The acknowledgement is the "success" status in the body. It is accepted although the
    // response is declared as plain text.
    api->server().respond(kInstallAttr, FakeResponse::text(R"({"status":"success"})", 200, "text/plain"));
    submit();
    ASSERT_EQ(api->server().countTo(kInstallAttr), 1);
    const auto request = api->server().requestsTo(kInstallAttr).first();
    EXPECT_EQ(request.header("x-api-identifier"), QByteArray("iyekqxr_bux"));
    const Json body = request.json().value_or(Json());
    EXPECT_EQ(body["install_id"], Json("install-1"));
    EXPECT_EQ(body["attribution_state"], Json("store-organic-google"));
    EXPECT_EQ(body["email"], Json(toStd(test::kEmail)));
    // A success leaves no retry state behind; the second submit() is held back by the record of
    // what was sent.
    EXPECT_FALSE(prefs.values.contains(CampaignAttributionService::kSubmitStateKey));
    submit();
    EXPECT_EQ(api->server().countTo(kInstallAttr), 1);

    // A weaker state never replaces a resolved one that was sent.
    prefs.values.insert(CampaignAttributionService::kSentKey, Json(R"({"installId":"install-1","state":"resolved"})"));
    prefs.values.insert(CampaignAttributionService::kCaptureKey,
                        Json(R"({"state":"store-organic-apple","platform":"ios","resolvedAt":"x"})"));
    submit();
    EXPECT_EQ(api->server().countTo(kInstallAttr), 1);
}

TEST_F(InstallAttribution, FailuresAreCountedAndBackedOffOrEndTheSubmission) {
    struct Case {
        const char* name;
        FakeResponse answer;
        bool terminal;
        const char* reason;
        // Counted from the fake clock's present time. The terminal case has no retry, so its 0 is
        // not checked.
        qint64 retryMs;
    };
    FakeResponse limited = FakeResponse::json(Json::object(), 429);
    // The header is in seconds: 120 gives 120000 ms, which takes the place of the 30000 ms of a
    // first attempt.
    limited.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("120")));
    const std::vector<Case> cases{
        {"429 with retry-after", limited, false, "http_429", 120000},
        {"404", FakeResponse::json(Json::object(), 404), false, "http_404", 30000},
        {"400", FakeResponse::json(Json::object(), 400), true, "http_400", 0},
        {"2xx without the acknowledgement", FakeResponse::json(Json{{"status", "ok"}}), false, "2xx_no_ack", 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's attempt count, back-off and terminal mark. Otherwise this
        // case would be held back, or counted as attempt two.
        prefs.values.remove(CampaignAttributionService::kSubmitStateKey);
        api->server().respond(kInstallAttr, c.answer);
        submit();
        const Json state = submitState();
        EXPECT_EQ(state["attempts"], Json(1));
        EXPECT_EQ(state["terminal"], Json(c.terminal));
        EXPECT_EQ(state["reason"], Json(c.reason));
        // The state is kept in the preferences, so the password must not end up in it.
        EXPECT_FALSE(state.dump().find(toStd(test::kPassword)) != std::string::npos);
        if (!c.terminal) EXPECT_EQ(state["nextRetryAtMs"], Json(clock.epochMs() + c.retryMs));
    }
    // Within the back-off nothing is sent; a terminal state ends it for this install and account.
    const int sent = api->server().countTo(kInstallAttr);
    // The last case left a 30 s back-off and the fake clock has not been advanced since.
    submit();
    EXPECT_EQ(api->server().countTo(kInstallAttr), sent);

    // Another account's epoch starts over at attempt one.
    submit(QStringLiteral("other@example.test"));
    EXPECT_EQ(api->server().countTo(kInstallAttr), sent + 1);
    EXPECT_EQ(submitState()["attempts"], Json(1));
}

TEST_F(InstallAttribution, WithoutAHealthyOriginTheAttemptIsDeferredAndCounted) {
    // This service is given no API path and no transport. It shares the preferences with the
    // fixture, so submitState() reads what it wrote.
    CampaignAttributionOptions o;
    o.preferences = &prefs;
    o.clock = &clock;
    o.installId = ids.get();
    o.pending = pending.get();
    o.hasAuthenticatedSession = [] { return true; };
    CampaignAttributionService noOrigin(o);
    test::runTask(noOrigin.submitIfPending(test::kEmail, test::kPassword));
    EXPECT_EQ(submitState()["reason"], Json("no_cached_path"));
    // The deferral counts as a first attempt and so gets the first back-off of 30 s.
    EXPECT_EQ(submitState()["nextRetryAtMs"], Json(clock.epochMs() + 30000));
}

} // namespace
