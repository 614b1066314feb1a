// Account status, notification delta, invoice and announcement requests, and the billing
// system's sign-in check.
#include "account_api_harness.h"
#include "services/account/announcement_bounds.h"
#include "core/crypto/crypto.h"
#include "exceptions/api_path_exceptions.h"
#include "support/fake_clock.h"

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeBilling;
using qn::fake::FakeResponse;
using qn::test::AccountApiHarness;

namespace {

const QString kStatus = FakeAccountServer::addonEndpoint("account_status.php");
const QString kDelta = FakeAccountServer::addonEndpoint("notif_delta.php");
const QString kInvoices = FakeAccountServer::addonEndpoint("invoices.php");
// The two announcement paths differ by one letter: this one returns the list, the next the single
// latest entry that stands in for it.
const QString kList = FakeAccountServer::addonEndpoint("announcements.php");
const QString kLatest = FakeAccountServer::addonEndpoint("announcement.php");

class AccountRequests : public test::AccountApiTest {
protected:    const QStringList twoOrigins{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};
};

// Both flags in one string, so a failure shows them together; a bool prints as 0 or 1, giving for
// instance "closed=1 failedClosed=0" for an account that really is closed.
QString describe(const AccountStatusResponse& r) {
    return QStringLiteral("closed=%1 failedClosed=%2").arg(r.closed).arg(r.failedClosed);
}

TEST_F(AccountRequests, AccountStatusOverHttpsSendsOnlyTheEmail) {
    AccountApiHarness api(AccountApiHarness::Wire::https);
    WHMCSService service = api.service();
    EXPECT_EQ(describe(test::runLong(service.checkAccountStatus(test::kEmail))), "closed=0 failedClosed=0");
    // Changed in the fake between two calls on the same service, so the second result shows that
    // the status is asked for again and not remembered.
    api.billing().account(test::kEmail)->closed = true;
    EXPECT_EQ(describe(test::runLong(service.checkAccountStatus(test::kEmail))), "closed=1 failedClosed=0");
    const auto sent = api.server().requestsTo(kStatus);
    ASSERT_EQ(sent.size(), 2);
    // The whole body is compared, so a password or any other added field would fail here.
    EXPECT_EQ(sent[0].body, R"({"email":"user@example.test"})");
    EXPECT_EQ(sent[0].header("x-api-secret").value_or(""), BuildConfig::instance().string("apiSecret").toUtf8());
}

TEST_F(AccountRequests, AccountStatusFailsOverOnUnusableAnswersAndFailsClosed) {
    AccountApiHarness api(AccountApiHarness::Wire::inProcess, twoOrigins);
    WHMCSService service = api.service();
    // A text "false" is no answer: the second origin decides.
    api.server(0).respond(kStatus, FakeResponse::json(Json{{"success", true}, {"closed", "false"}}));
    EXPECT_EQ(describe(test::runLong(service.checkAccountStatus(test::kEmail))), "closed=0 failedClosed=0");
    // The open verdict alone would not show where it came from; this count proves that the second
    // origin was asked.
    EXPECT_EQ(api.server(1).countTo(kStatus), 1);

    // The first origin still gives its unusable answer, so now neither decides. The account then
    // counts as closed, and failedClosed tells this apart from a closure the server reported.
    api.server(1).respond(kStatus, FakeResponse::text("Service Unavailable", 503));
    EXPECT_EQ(describe(test::runLong(service.checkAccountStatus(test::kEmail))), "closed=1 failedClosed=1");
    // A JSON refusal with 403 is no verdict either and ends in the same closed state.
    api.server(0).respond(kStatus, FakeResponse::json(Json{{"success", false}}, 403));
    EXPECT_EQ(describe(test::runLong(service.checkAccountStatus(test::kEmail))), "closed=1 failedClosed=1");
}

// Turns each alternative of the result into text; a protocol failure keeps its reason, so the
// table below can tell the failures apart.
QString describe(const NotifDeltaResult& r) {
    if (auto* s = std::get_if<NotifDeltaSupported>(&r)) {
        QStringList parts;
        for (const auto& [k, v] : s->digests) parts << k + "=" + v;
        return QStringLiteral("supported ") + parts.join(',');
    }
    if (auto* f = std::get_if<NotifDeltaProtocolFailure>(&r)) return QStringLiteral("protocol ") + f->reason;
    return QStringLiteral("unsupported");
}

// Folds results and exceptions into one string: a WHMCSException gives its code, with " network"
// added for network errors, and a PlainException gives "plain:" and its message. One comparison
// then checks the kind of outcome as well as its content.
QString deltaOutcome(WHMCSService& service) {
    try {
        return describe(test::runLong(service.fetchNotifDelta()));
    } catch (const WHMCSException& e) {
        return e.code() + (e.isNetworkError() ? QStringLiteral(" network") : QString());
    } catch (const PlainException& e) {
        return QStringLiteral("plain:") + e.message();
    }
}

// Wraps data in the success envelope, so the cases spell out only the part that varies.
FakeResponse deltaData(Json data) { return FakeResponse::json(Json{{"success", true}, {"data", std::move(data)}}); }

TEST_F(AccountRequests, NotificationDeltaAnswersAndReasons) {
    AccountApiHarness api;
    WHMCSService service = api.service();
    // The digests here are the fake's own, so only the start of the text is fixed.
    EXPECT_TRUE(deltaOutcome(service).startsWith("supported announcements="));
    EXPECT_EQ(api.server().requestsTo(kDelta).first().body,
              R"({"action":"check","email":"user@example.test","password":"correct horse","protocol_version":1})");

    // Each pair is one answer and its expected outcome. The version has to be the integer 1: 2,
    // "1" and a missing value each get their own reason. One blank digest spoils the answer even
    // beside a good one, as with invoices "abc" and tickets of two spaces. Names and values are
    // trimmed and unknown categories dropped, so " tickets " with " t1 " beside "other" leaves
    // tickets=t1. A refusal is told apart by its code, message or status.
    const std::pair<FakeResponse, QString> cases[] = {
        {deltaData(Json{{"protocolVersion", 2}}), "protocol protocol_version:2"},
        {deltaData(Json{{"digests", Json::object()}}), "protocol protocol_version:absent"},
        {deltaData(Json{{"protocolVersion", "1"}}), "protocol protocol_version:non-int(string)"},
        {deltaData(Json{{"protocolVersion", 1}, {"digests", {{"invoices", "abc"}, {"tickets", "  "}}}}), "protocol digest:empty"},
        {deltaData(Json{{"protocolVersion", 1}, {"digests", {{"tickets", 5}}}}), "protocol digest:non-string(number)"},
        {deltaData(Json{{"protocolVersion", 1}, {"digests", {{" tickets ", " t1 "}, {"other", "x"}}}}), "supported tickets=t1"},
        {FakeResponse::json(Json{{"success", false}, {"code", "INVALID_ACTION"}}, 400), "protocol INVALID_ACTION"},
        {FakeResponse::json(Json{{"success", false}, {"message", "Nope"}}, 200), "plain:Nope"},
        {FakeResponse::json(Json{{"success", false}}, 401), "errorAuthRequired"},
        // Not JSON and refused: over at once, no second origin.
        {FakeResponse::text("slow down", 429), "errorTooManyRequestsWait"},
    };
    for (const auto& [response, expected] : cases) {
        // Queued for one request only, and this harness has a single origin, so the outcome comes
        // from this answer and not from failover.
        api.server().respondOnce(kDelta, response);
        EXPECT_EQ(deltaOutcome(service), expected);
    }
}

TEST_F(AccountRequests, NotificationDeltaIsUnsupportedOnlyWhenTwoOriginsLackIt) {
    AccountApiHarness api(AccountApiHarness::Wire::inProcess, twoOrigins);
    WHMCSService service = api.service();
    // A JSON 404 and a plain-text 410 both count as lacking the endpoint; the two need not look
    // alike.
    api.server(0).respond(kDelta, FakeResponse::json(Json{{"success", false}}, 404));
    api.server(1).respond(kDelta, FakeResponse::text("gone", 410));
    EXPECT_EQ(deltaOutcome(service), "unsupported");
    // An HTML page with status 200 does not show that the endpoint is missing. With only one
    // origin left lacking it, the outcome becomes a network error instead of "unsupported".
    api.server(1).respond(kDelta, FakeResponse::text("<html>proxy</html>", 200, "text/html"));
    EXPECT_EQ(deltaOutcome(service), "errorNetworkError network");
    // Only digests of other categories: malformed, the next origin answers.
    api.server(0).respond(kDelta, deltaData(Json{{"protocolVersion", 1}, {"digests", {{"news", "x"}}}}));
    api.server(1).respond(kDelta, deltaData(Json{{"protocolVersion", 1}, {"digests", {{"invoices", "i9"}}}}));
    // "i9" exists only in the second origin's answer, which proves that the first was passed over.
    EXPECT_EQ(deltaOutcome(service), "supported invoices=i9");
}

// Keeps each payload with the generation and sequence it arrived with. The generation is fixed at
// 7 and the sequence counts from 1, so a test can predict both.
class CountingRenewalNotice final : public RenewalNoticeSink {
public:
    quint64 generation = 7;
    quint64 counter = 0;
    std::vector<std::tuple<Json, quint64, quint64>> payloads;
    quint64 sessionGeneration() const override { return generation; }
    quint64 nextInvoiceRequestSequence() override { return ++counter; }
    void updateFromInvoicesPayload(const Json& data, quint64 g, quint64 s) override { payloads.emplace_back(data, g, s); }
};

TEST_F(AccountRequests, InvoiceRequestsFeedTheRenewalNoticeAndNameTheInvoice) {
    AccountApiHarness api;
    CountingRenewalNotice notice;
    AccountApiContext ctx = api.context();
    // The sink goes into the context before the service is made from it. It is a plain pointer to
    // a local declared earlier, so it outlives the service.
    ctx.renewalNotice = &notice;
    WHMCSService service(ctx);
    api.billing().account(test::kEmail)->invoices =
        Json::array({Json{{"id", 41}, {"status", "Unpaid"}, {"total", "5"}}, Json{{"id", 42}, {"status", "Paid"}}});

    // Page 2 at 25 a page starts at the 26th row, and only invoice 42 is "Paid", so the page is
    // empty. The request must still feed the notice, as the checks below show.
    const auto page = test::runLong(service.fetchInvoices(25, 2, QStringLiteral("Paid")));
    EXPECT_TRUE(page.invoices.isEmpty());
    EXPECT_EQ(api.server().requestsTo(kInvoices).last().body,
              R"({"action":"list","email":"user@example.test","password":"correct horse","page":2,"limit":25,"status":"Paid"})");
    ASSERT_EQ(notice.payloads.size(), 1u);
    // The payload carries the sink's session generation, 7, and the first sequence number drawn
    // from it, 1.
    EXPECT_EQ(std::get<1>(notice.payloads[0]), 7u);
    EXPECT_EQ(std::get<2>(notice.payloads[0]), 1u);

    // The spaces around the invoice number are deliberate: the request below has to carry
    // "INV-41", trimmed.
    WhmcsInvoiceSummary row = WhmcsInvoiceSummary::fromJson(Json{{"id", 41}, {"internal_id", "41"}, {"invoicenum", " INV-41 "}});
    const WhmcsInvoiceDetail detail = test::runLong(service.fetchInvoiceDetail(row));
    EXPECT_EQ(detail.id, 41);
    ASSERT_EQ(detail.lineItems.size(), 1);
    EXPECT_EQ(api.server().requestsTo(kInvoices).last().json().value_or(Json())["invoicenumber"], "INV-41");

    const auto link = test::runLong(service.createInvoiceSsoLink(41));
    ASSERT_TRUE(link.has_value());
    // Only the start of the link is compared; whatever follows the id is left open.
    EXPECT_TRUE(link->startsWith("https://billing.example.test/viewinvoice.php?id=41"));
    // An empty redirectUrl counts as absent, so the link comes from invoiceUrl.
    api.server().respondOnce(kInvoices, FakeResponse::json(Json{{"success", true}, {"data", {{"redirectUrl", ""}, {"invoiceUrl", "https://b/i"}}}}));
    EXPECT_EQ(test::runLong(service.createInvoiceSsoLink(41)).value_or(""), "https://b/i");
    // Here data is an array where the detail needs an object; the call has to throw and not return
    // an empty detail.
    api.server().respondOnce(kInvoices, FakeResponse::json(Json{{"success", true}, {"data", Json::array()}}));
    try {
        test::runLong(service.fetchInvoiceDetail(row));
        FAIL();
    } catch (const WHMCSException& e) {
        EXPECT_EQ(e.code(), "errorInvalidResponse");
    }
}

// Leaves the language key out altogether when none is given, so tests can see which language the
// service fills in. A parent of 0 is the default, for an entry that translates no other.
Json announcement(qint64 id, std::optional<std::string> language, qint64 parent = 0) {
    Json a{{"id", id}, {"title", "T" + std::to_string(id)}, {"announcement", "<p>x</p>"}, {"dateCreated", "2024-05-01 10:00:00"},
           {"published", true}, {"parentId", parent}};
    if (language) a["language"] = *language;
    return a;
}

// Keeps the order of the list, so comparisons check order as well as content; an absent list gives
// no entries.
QStringList idsAndLanguages(const AnnouncementsList& list) {
    QStringList out;
    for (const auto& a : list.announcements.value_or(QList<WHMCSAnnouncement>())) out << QStringLiteral("%1/%2").arg(a.id).arg(a.language);
    return out;
}

TEST_F(AccountRequests, AnnouncementsFromTheListWithTheirDigestOverHttps) {
    AccountApiHarness api(AccountApiHarness::Wire::https);
    // Announcement 11 is the Japanese child of 10, which names no language itself.
    api.billing().announcements = Json::array({announcement(10, std::nullopt), announcement(11, "japanese", 10)});
    WHMCSService service = api.service();
    const AnnouncementsList list = test::runLong(service.getAllAnnouncements(QStringLiteral("japanese")));
    // Both entries come back, and 10 takes on the requested language because it had none of its
    // own.
    EXPECT_EQ(idsAndLanguages(list), QStringList({"10/japanese", "11/japanese"}));
    ASSERT_TRUE(list.projectionDigest.has_value());
    EXPECT_FALSE(list.projectionDigest->startsWith(' '));
    const auto sent = api.server().requestsTo(kList);
    // One request is enough: a usable list needs no second call.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].query, "lang=japanese");
    // Unlike the account status request, the list is fetched without the API secret header.
    EXPECT_FALSE(sent[0].header("x-api-secret").has_value());
}

// A list longer or larger than the bound is refused whole and the latest announcement stands in;
// a list at the bound is kept entire.
TEST_F(AccountRequests, AnAnnouncementsListBeyondItsBoundIsRefusedForTheLatestOne) {
    AccountApiHarness api(AccountApiHarness::Wire::https);
    WHMCSService service = api.service();
    // The ids run from 1 to count without repeats. Repeated announcements are merged, so equal ids
    // would shrink the list and the count at the bound would prove nothing.
    const auto listOf = [](int count) {
        Json list = Json::array();
        for (int i = 1; i <= count; ++i) list.push_back(announcement(i, "en"));
        return list;
    };
    // Exactly at the bound, so the full count has to come back.
    api.server().respondOnce(kList, FakeResponse::json(Json{{"success", true}, {"announcements", listOf(announcement_bounds::kMaxAnnouncements)}}));
    EXPECT_EQ(idsAndLanguages(test::runLong(service.getAllAnnouncements())).size(), announcement_bounds::kMaxAnnouncements);

    Json huge = announcement(7, "en");
    // This text alone fills the byte bound, so the JSON around it takes the answer past it. The
    // list holds a single entry, which leaves size as the only reason to refuse it.
    huge["announcement"] = std::string(std::size_t(announcement_bounds::kMaxAnswerBytes), 'x');
    const FakeResponse refused[] = {
        FakeResponse::json(Json{{"success", true}, {"announcements", listOf(announcement_bounds::kMaxAnnouncements + 1)}}),
        FakeResponse::json(Json{{"success", true}, {"announcements", Json::array({huge})}})};
    for (const FakeResponse& answer : refused) {
        api.server().respondOnce(kList, answer);
        // Queued along with the list answer, because the service asks for it within the same call.
        // Id 9 shows that the result came from here, and with no language given or requested it
        // reads "default".
        api.server().respondOnce(kLatest, FakeResponse::json(Json{{"success", true}, {"data", announcement(9, std::nullopt)}}));
        EXPECT_EQ(idsAndLanguages(test::runLong(service.getAllAnnouncements())), QStringList({"9/default"}));
    }
}

TEST_F(AccountRequests, AnnouncementPayloadShapesAndTheSingleEndpointFallback) {
    AccountApiHarness api;
    WHMCSService service = api.service();
    // A map by language under data, and the same announcement again under announcements.
    api.server().respondOnce(kList, FakeResponse::json(Json{{"success", true},
                                                           {"data", {{"en", announcement(1, std::nullopt)}, {"zh", announcement(2, std::nullopt)}}},
                                                           {"announcements", Json::array({announcement(1, "en"), announcement(3, std::nullopt),
                                                                                          announcement(3, std::nullopt)})}}));
    // The map gives 1 and 2 their languages from its keys. In the array, 1 in "en" is already
    // known and is dropped, and 3 is kept once out of two.
    EXPECT_EQ(idsAndLanguages(test::runLong(service.getAllAnnouncements())), QStringList({"1/en", "2/zh", "3/default"}));

    // Missing list endpoint: the latest announcement stands in, without a digest.
    api.billing().announcements = Json::array({announcement(5, std::nullopt)});
    api.server().respondOnce(kList, FakeResponse::json(Json{{"success", false}, {"message", "Endpoint NOT FOUND"}}));
    AnnouncementsList fallback = test::runLong(service.getAllAnnouncements());
    EXPECT_EQ(idsAndLanguages(fallback), QStringList({"5/default"}));
    EXPECT_FALSE(fallback.projectionDigest.has_value());
    api.server().respondOnce(kList, FakeResponse::text("File not found.", 404, "text/html"));
    api.server().respondOnce(kLatest, FakeResponse::json(Json{{"success", true}, {"data", announcement(6, std::nullopt)}}));
    EXPECT_EQ(idsAndLanguages(test::runLong(service.getAllAnnouncements())), QStringList({"6/default"}));

    // Both endpoints fail this time, so nothing is left to stand in and the call has to throw.
    api.server().respondOnce(kList, FakeResponse::text("", 404));
    api.server().respondOnce(kLatest, FakeResponse::text("<html>502</html>", 502, "text/html"));
    try {
        test::runLong(service.getAllAnnouncements());
        FAIL();
    } catch (const PlainException& e) {
        // The text nests both failures: the list call's prefix outside, the single call's inside.
        // What follows is left open.
        EXPECT_TRUE(e.message().startsWith("Failed to get announcements: Exception: Failed to get announcement: ")) << e.message().toStdString();
    }
}

TEST_F(AccountRequests, SignInCheckSignsEveryCallAfreshOverHttps) {
    AccountApiHarness api(AccountApiHarness::Wire::https);
    WHMCSService service = api.service();
    const WhmcsCredentialCheck ok = test::runLong(service.validateLogin(test::kEmail, test::kPassword));
    EXPECT_EQ(ok.status, 200);
    ASSERT_TRUE(ok.response.has_value());
    EXPECT_EQ(ok.response->result, "success");
    EXPECT_FALSE(ok.isSubscriberCredentialRejection());
    // Only the password differs from the call before, so the rejection is down to that.
    const WhmcsCredentialCheck rejected = test::runLong(service.validateLogin(test::kEmail, "guess"));
    EXPECT_TRUE(rejected.isSubscriberCredentialRejection());

    const auto sent = api.server().requestsTo(FakeBilling::billingApiPath());
    ASSERT_EQ(sent.size(), 2);
    QStringList names;
    QHash<QByteArray, QByteArray> first, second;
    // The names are also gathered in a list, since the hash does not keep the order in which the
    // fields were sent.
    for (const auto& p : FakeBilling::parseForm(sent[0])) {
        names << QString::fromUtf8(p.name);
        first.insert(p.name, p.value);
    }
    for (const auto& p : FakeBilling::parseForm(sent[1])) second.insert(p.name, p.value);
    // Pins the exact set and order of the form fields; an added, missing or moved field fails
    // here.
    EXPECT_EQ(names, QStringList({"identifier", "accesskey", "timestamp", "nonce", "responsetype", "action", "email", "password2"}));
    // The password travels as the lower-case hex of its MD5 under "password2", not as typed.
    EXPECT_EQ(first["password2"], crypto::toHexLower(crypto::md5(test::kPassword.toUtf8())).toUtf8());
    EXPECT_FALSE(sent[0].header("x-api-secret").has_value());
    // The API secret belongs to the account API; for the billing call it must appear neither as a
    // header nor anywhere in the form.
    EXPECT_FALSE(sent[0].body.contains(BuildConfig::instance().string("apiSecret").toUtf8()));
    EXPECT_NE(first["nonce"], second["nonce"]);
    EXPECT_NE(first["accesskey"], second["accesskey"]);
}

TEST_F(AccountRequests, SignInCheckTimestampIsTheSecondAndTheNonceNeverRepeats) {
    // Declared before the harness, which keeps a pointer to it.
    FakeClock clock;
    AccountApiHarness api(AccountApiHarness::Wire::inProcess, {QStringLiteral("127.0.0.1")}, &clock);
    WHMCSService service = api.service();
    // Two identical sign-ins at one clock reading: whatever differs between the two requests
    // cannot come from the credentials or the time.
    test::runLong(service.validateLogin(test::kEmail, test::kPassword));
    test::runLong(service.validateLogin(test::kEmail, test::kPassword));
    const auto sent = api.server().requestsTo(FakeBilling::billingApiPath());
    ASSERT_EQ(sent.size(), 2);
    auto fields = [](const fake::RecordedRequest& r) {
        QHash<QByteArray, QByteArray> f;
        for (const auto& p : FakeBilling::parseForm(r)) f.insert(p.name, p.value);
        return f;
    };
    const auto a = fields(sent[0]), b = fields(sent[1]);
    // Whole seconds, with the milliseconds cut off and not rounded: a reading of 1999 ms would be
    // sent as 1.
    EXPECT_EQ(a["timestamp"], QByteArray::number(clock.epochMs() / 1000));
    EXPECT_EQ(a["timestamp"], b["timestamp"]);
    EXPECT_NE(a["nonce"], b["nonce"]);
    // The access key changes although timestamp and credentials are equal, so a signature cannot
    // be reused from one call to the next.
    EXPECT_NE(a["accesskey"], b["accesskey"]);
}

TEST_F(AccountRequests, SignInCheckVerdicts) {
    AccountApiHarness api;
    WHMCSService service = api.service();
    const QString path = FakeBilling::billingApiPath();
    // Signs in with the right credentials each time, so a rejection can only come from the queued
    // answer.
    auto checkWith = [&](FakeResponse response) {
        api.server().respondOnce(path, response);
        return test::runLong(service.validateLogin(test::kEmail, test::kPassword));
    };
    // Mixed case and stray spaces on purpose: the message has to be recognised in spite of them.
    const Json rejection{{"result", "error"}, {"message", "  EMAIL or   Password invalid "}};
    EXPECT_TRUE(checkWith(FakeResponse::json(rejection, 200)).isSubscriberCredentialRejection());
    EXPECT_TRUE(checkWith(FakeResponse::json(rejection, 403)).isSubscriberCredentialRejection());
    // The same body under a 500 is a server failure, so it must not be taken as a verdict on the
    // password.
    EXPECT_FALSE(checkWith(FakeResponse::json(rejection, 500)).isSubscriberCredentialRejection());
    // An error for another reason is no credential rejection either; the message decides, not the
    // "error" result alone.
    EXPECT_FALSE(checkWith(FakeResponse::json(Json{{"result", "error"}, {"message", "Too many attempts"}}, 200))
                     .isSubscriberCredentialRejection());

    // Without a "result" field the answer cannot be read as a verdict. The status is kept, the
    // response stays empty and the failure is stored in error instead of being thrown by the call.
    const WhmcsCredentialCheck noResult = checkWith(FakeResponse::json(Json{{"message", "x"}}, 200));
    EXPECT_EQ(noResult.status, 200);
    EXPECT_FALSE(noResult.response.has_value());
    try {
        std::rethrow_exception(noResult.error);
    } catch (const WHMCSException& e) {
        EXPECT_EQ(e.code(), "errorParseFailure");
        EXPECT_FALSE(e.isNetworkError());
    }
    // A web page with status 200 says nothing about the password, so it must not count as a
    // rejection.
    const WhmcsCredentialCheck page = checkWith(FakeResponse::text("<html>captcha</html>", 200, "text/html"));
    EXPECT_EQ(page.status, 200);
    EXPECT_FALSE(page.isSubscriberCredentialRejection());
    // An answer of 500001 bytes ends as a PlainException in error, unlike the WHMCSException for a
    // missing result.
    const WhmcsCredentialCheck huge = checkWith(FakeResponse::text(QByteArray(500001, 'x'), 200, "text/plain"));
    EXPECT_THROW(std::rethrow_exception(huge.error), PlainException);

    AccountApiHarness unreachable;
    // Set before the first call, so the only origin fails its probe and there is none to send the
    // sign-in to.
    unreachable.server().setProbeToken("wrong-token");
    WHMCSService nowhere = unreachable.service();
    const WhmcsCredentialCheck noOrigin = test::runLong(nowhere.validateLogin(test::kEmail, test::kPassword));
    // No status at all marks that no answer arrived, whereas the unreadable answers above kept
    // their 200; the reason is found in error alone.
    EXPECT_FALSE(noOrigin.status.has_value());
    EXPECT_FALSE(noOrigin.response.has_value());
    EXPECT_TRUE(noOrigin.error);
}

} // namespace
