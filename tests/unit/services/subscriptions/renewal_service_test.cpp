// The renewal endpoint's records and client over the fake account API: tolerant readers, what each
// action sends, how refusals read, and a create that gets no answer.
#include "../account/account_api_harness.h"
#include "fake_renewal.h"
#include "services/subscriptions/renewal_service.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <QRegularExpression>

using namespace qn;
using qn::fake::FakeRenewal;
using qn::fake::FakeResponse;
using qn::test::AccountApiHarness;

namespace {

// Checks the renewal client in two layers: the record readers on literal JSON with no requests,
// then whole calls through RenewalService against two in-process origins. The fixture attaches a
// FakeRenewal to origin 0, and a test either lets it answer or queues a single answer for this
// path with respondOnce. What was sent is read back from the server's list of requests. The second
// origin shows which calls may move on after a dropped connection: a status read does, a create
// does not.
const QString kRenewalPath = FakeRenewal::endpointPath();

Json renewalJson(const char* text) { return *parseJson(QByteArray(text)); }

TEST(RenewalRecords, QuoteNeedsAnIdAndATotalAndDefaultsTheRest) {
    // With only an id and a total, the subtotal falls back to the total and the discount to
    // "0.00", which promoApplied() reads as no promotion. A discount of 2.00 further down is
    // enough to turn it true.
    const std::optional<RenewQuote> q = RenewQuote::fromData(renewalJson(R"({"quote_id":"q1","total":12.5})"));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->total, "12.5");
    EXPECT_EQ(q->subtotal, "12.5");
    EXPECT_EQ(q->discount, "0.00");
    EXPECT_EQ(q->currency, "");
    EXPECT_EQ(q->projectedDue, "");
    EXPECT_FALSE(q->promoApplied());
    EXPECT_EQ(RenewQuote::fromData(renewalJson(R"({"quote_id":"q1","total":12,"discount":"2.00"})"))->total, "12");
    EXPECT_TRUE(RenewQuote::fromData(renewalJson(R"({"quote_id":"q1","total":12,"discount":"2.00"})"))->promoApplied());
    // An amount sent as a number keeps its own spelling: 10.0 stays "10.0" and 12 stays "12",
    // without padding to two decimals.
    EXPECT_EQ(RenewQuote::fromData(renewalJson(R"({"quote_id":"q1","total":10.0})"))->total, "10.0");
    // A total of spaces counts as missing, just like an empty id; either one voids the whole
    // quote.
    for (const char* text : {R"({"quote_id":"","total":"1"})", R"({"quote_id":"q"})", R"({"quote_id":"q","total":"  "})"})
        EXPECT_FALSE(RenewQuote::fromData(renewalJson(text))) << text;
}

TEST(RenewalRecords, OptionsReadTolerantly) {
    const RenewOptions empty = RenewOptions::fromData(Json::object());
    EXPECT_FALSE(empty.eligible);
    EXPECT_EQ(empty.timesMin, 1);
    EXPECT_EQ(empty.timesMax, 36);
    EXPECT_EQ(empty.fixedCycle(), "");

    const RenewOptions o = RenewOptions::fromData(
        renewalJson(R"({"eligible":"yes","times_min":"3","times_max":2,"allowed_cycles":["","Annually",12,null],"current_cycle":"Monthly"})"));
    EXPECT_TRUE(o.eligible);
    EXPECT_EQ(o.timesMin, 3);
    // The maximum sent, 2, lies below the minimum of 3, so it is raised to 3 and the range still
    // holds one value.
    EXPECT_EQ(o.timesMax, 3);
    // The empty text and the null are dropped and the number 12 becomes text. fixedCycle() then
    // gives the first allowed cycle, not the current one, "Monthly".
    EXPECT_EQ(o.allowedCycles, (QStringList{"Annually", "12"}));
    EXPECT_EQ(o.fixedCycle(), "Annually");

    struct Case {
        const char* open;
        std::optional<qint64> invoice;
    };
    // An open renewal exists only for an object with an invoice id above zero; the bare text "42"
    // is not an object and gives none.
    for (const Case& c : {Case{R"({"invoice_id":0})", {}}, Case{R"({"invoice_id":"0"})", {}}, Case{R"({"invoice_id":-3})", {}},
                          Case{R"({"invoice_id":"42"})", 42}, Case{R"("42")", {}}}) {
        const std::optional<RenewOpenRenewal> open = RenewOpenRenewal::fromJson(renewalJson(c.open));
        EXPECT_EQ(open ? std::optional<qint64>(open->invoiceId) : std::nullopt, c.invoice) << c.open;
    }
}

TEST(RenewalRecords, CreateAndStatusStatesAndFlags) {
    test::LogCapture log;
    const auto created = RenewCreateResult::fromData(renewalJson(R"({"renewal_id":5,"invoice_id":"6","payment_state":"PAID","payment_url_fallback":" Yes "})"));
    ASSERT_TRUE(created);
    // "PAID" in capitals is not a known state and falls back to nonPayable, while the flag beside
    // it is read more loosely: " Yes " is true despite its spaces and capital.
    EXPECT_EQ(created->paymentState, RenewPaymentState::nonPayable);
    EXPECT_TRUE(created->paymentUrlFallback);
    EXPECT_EQ(log.count("RenewalService: unrecognized payment_state \"PAID\" - treated as non_payable"), 1);
    for (const char* flag : {R"("no")", "0", "null"})
        EXPECT_FALSE(RenewCreateResult::fromData(renewalJson((std::string(R"({"renewal_id":5,"invoice_id":6,"payment_url_fallback":)") + flag + "}").c_str()))
                         ->paymentUrlFallback)
            << flag;
    // A create result needs its invoice id. A status, below, does without one and reports 0, but
    // cannot do without the renewal id.
    EXPECT_FALSE(RenewCreateResult::fromData(renewalJson(R"({"renewal_id":5})")));

    // The flag payloads above carry no payment_state either and may have logged the same words, so
    // the count is taken first and only the increase of one is checked.
    const int absentBefore = log.count("unrecognized payment_state \"absent\"");
    const auto status = RenewStatus::fromData(renewalJson(R"({"renewal_id":5,"application_state":"applied"})"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->invoiceId, 0);
    EXPECT_EQ(status->applicationState, RenewApplicationState::applied);
    EXPECT_EQ(log.count("unrecognized payment_state \"absent\""), absentBefore + 1);
    EXPECT_FALSE(RenewStatus::fromData(renewalJson(R"({"invoice_id":5})")));
}

// The member order matters: api is given the clock's address and renewal is built on api's
// servers, so destruction in reverse order takes down renewal first and the clock last.
class RenewalRequests : public test::AccountApiTest {
protected:
    FakeClock clock;
    std::unique_ptr<AccountApiHarness> api;
    std::unique_ptr<FakeRenewal> renewal;

    void SetUp() override {
        test::AccountApiTest::SetUp();
        clock.setEpochMs(1'760'000'000'000);
        api = std::make_unique<AccountApiHarness>(AccountApiHarness::Wire::inProcess,
                                                  QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")}, &clock);
        renewal = std::make_unique<FakeRenewal>(api->server(0), api->billing(0));
        // Service 11 is the one the tests ask for, and SPRING is the code that the promo quote
        // relies on.
        renewal->addRenewable(test::kEmail, 11, FakeRenewal::eligibleOptions(11)).promoCode = QStringLiteral("SPRING");
    }
    RenewalService service() { return RenewalService(api->context()); }
    // A body that is not JSON becomes null instead of being skipped, so an index in the list still
    // matches the request's position.
    QList<Json> bodies(int origin = 0) const {
        QList<Json> out;
        for (const auto& r : api->server(origin).requestsTo(kRenewalPath)) out << r.json().value_or(Json());
        return out;
    }
    // The refusal the client reads from this answer.
    template <typename E = RenewalException>
    E refusalOf(FakeResponse answer) {
        // The queued answer goes to the next request on this path at origin 0, so it must be
        // queued before the call. Fetching the options is just a way to trigger it.
        api->server(0).respondOnce(kRenewalPath, std::move(answer));
        try {
            test::runLong(service().fetchOptions(11, {}));
        } catch (const E& e) {
            // An exception of another type is not caught here and fails the test, so the template
            // argument also checks the type.
            return e;
        }
        ADD_FAILURE() << "no refusal";
        // ADD_FAILURE does not leave the function and there is no E to return, so it has to throw.
        throw std::runtime_error("no refusal");
    }
};

TEST_F(RenewalRequests, OptionsQuoteCreateAndStatusSendTheirFields) {
    const RenewOptions options = test::runLong(service().fetchOptions(11, {}));
    EXPECT_TRUE(options.eligible);
    EXPECT_EQ(options.timesMax, 12);
    const RenewQuote blank = test::runLong(service().quote(11, 2, QStringLiteral("   "), {}));
    EXPECT_EQ(blank.total, "19.00");
    const RenewQuote promo = test::runLong(service().quote(11, 1, QStringLiteral(" SPRING "), {}));
    EXPECT_EQ(promo.total, "7.50");
    EXPECT_TRUE(promo.promoApplied());
    const QString key = RenewalService::newIdempotencyKey();
    // The create is given no amount, only the key and the quote's id; the promo price of 7.50
    // comes back through the quote.
    const RenewCreateResult created = test::runLong(service().create(key, promo.quoteId, {}));
    EXPECT_EQ(created.total, "7.50");
    EXPECT_EQ(created.paymentState, RenewPaymentState::unpaid);
    renewal->statuses.push_back(Json{{"payment_state", "paid"}, {"application_state", "applied"}, {"applied_due", "2026-03-10"}});
    const RenewStatus status = test::runLong(service().status(created.renewalId, {}));
    EXPECT_EQ(status.appliedDue, "2026-03-10");

    const QList<Json> sent = bodies();
    // Five calls, five bodies: options at 0, the quotes at 1 and 2, create at 3 and status at 4.
    ASSERT_EQ(sent.size(), 5);
    QStringList keys;
    for (auto it = sent[0].begin(); it != sent[0].end(); ++it) keys << toQString(it.key());
    // The comparison is sensitive to order: the credentials come first, then the action and its
    // own field.
    EXPECT_EQ(keys, (QStringList{"api_identifier", "api_secret", "email", "password", "action", "sid"}));
    // The promo of three spaces was blank after trimming, so the key is left out rather than sent
    // empty. " SPRING " goes out trimmed.
    EXPECT_FALSE(sent[1].contains("promo"));
    EXPECT_EQ(sent[1]["times"], 2);
    EXPECT_EQ(sent[2]["promo"], "SPRING");
    EXPECT_EQ(sent[3]["quote_id"], toStd(promo.quoteId));
    EXPECT_EQ(sent[3]["idempotency_key"], toStd(key));
    EXPECT_EQ(sent[4]["renewal_id"], created.renewalId);
}

TEST_F(RenewalRequests, RefusalsReadAsTheirCodesWithTheirExtras) {
    struct Case {
        const char* name;
        FakeResponse answer;
        RenewErrorCode code;
        std::optional<int> status;
    };
    // The HTTP status does not choose the code: a 500 with a readable body still reads as busy,
    // while a 200 whose data is an array is malformed. Success sent as the text "true" is not
    // success, so that answer is a refusal without a code.
    const Case cases[] = {
        {"numeric code", FakeResponse::json(renewalJson(R"({"success":false,"code":42})")), RenewErrorCode::unrecognized, 200},
        {"no code", FakeResponse::json(renewalJson(R"({"success":false,"message":"no"})")), RenewErrorCode::missingCode, 200},
        {"success as text", FakeResponse::json(renewalJson(R"({"success":"true","data":{}})")), RenewErrorCode::missingCode, 200},
        {"html 502", FakeResponse::text("<html>bad gateway</html>", 502), RenewErrorCode::malformedResponse, 502},
        {"json 500", FakeResponse::json(renewalJson(R"({"success":false,"code":"RENEWAL_BUSY"})"), 500), RenewErrorCode::busy, 500},
        {"no data", FakeResponse::json(renewalJson(R"({"success":true,"data":[1]})")), RenewErrorCode::malformedResponse, 200},
    };
    for (const Case& c : cases) {
        const RenewalException e = refusalOf(c.answer);
        EXPECT_EQ(e.errorCode(), c.code) << c.name;
        EXPECT_EQ(e.status(), c.status) << c.name;
    }
    // refusalOf takes its answer by value, so the loop left the table's answers intact for reuse.
    EXPECT_EQ(refusalOf(cases[0].answer).wireCode(), "42");
    EXPECT_EQ(refusalOf(cases[3].answer).message(), "The renewal service sent an unreadable response.");

    const RenewalException conflict = refusalOf(FakeResponse::json(
        renewalJson(R"({"success":false,"code":"OPEN_RENEWAL_CONFLICT","message":"open","invoice_id":77,"payment_url":"https://x.test/p","total":"9.50","times":2})")));
    EXPECT_EQ(conflict.errorCode(), RenewErrorCode::openRenewalConflict);
    // The four extras are invoice_id, payment_url, total and times; success, code and message are
    // not counted among them.
    EXPECT_EQ(conflict.extras().size(), 4u);
    EXPECT_EQ(conflict.conflictingInvoiceId(), 77);
    EXPECT_EQ(conflict.conflictingTimes(), 2);
    EXPECT_EQ(conflict.toString(), "RenewalException(RenewErrorCode.openRenewalConflict, status=200, code=OPEN_RENEWAL_CONFLICT)");

    // The reason is found inside data here and at the top level in the next answer; both places
    // are read.
    const RenewalException quota = refusalOf(FakeResponse::json(renewalJson(R"({"success":false,"code":"QUOTA_ACTION_NOT_ELIGIBLE","data":{"reason":"due_date"}})")));
    EXPECT_EQ(quota.quotaIneligibleReason(), QuotaIneligibleReason::dueDate);
    test::LogCapture log;
    EXPECT_EQ(refusalOf(FakeResponse::json(renewalJson(R"({"success":false,"code":"QUOTA_ACTION_NOT_ELIGIBLE","reason":"moon"})"))).quotaIneligibleReason(),
              QuotaIneligibleReason::unknown);
    EXPECT_EQ(log.count("RenewalService: unrecognized quota reason \"moon\""), 1);

    const RenewalAuthException auth =
        refusalOf<RenewalAuthException>(FakeResponse::json(renewalJson(R"({"success":false,"code":"AUTH_INVALID","invoice_id":1})"), 401));
    EXPECT_EQ(auth.code(), "AUTH_INVALID");
    EXPECT_EQ(auth.status(), 401);
}

TEST_F(RenewalRequests, CreateWithNoAnswerIsSilentAndTriesNoOtherOrigin) {
    // A dropped connection does not tell whether the renewal was created, so repeating the create
    // at another origin could make a second one. It is reported as silent instead, and origin 1
    // must have seen nothing.
    api->server(0).respondOnce(kRenewalPath, FakeResponse::dropped());
    test::LogCapture log;
    try {
        test::runLong(service().create(QStringLiteral("k"), QStringLiteral("q1"), {}));
        FAIL() << "a silent create was taken";
    } catch (const RenewalException& e) {
        EXPECT_EQ(e.errorCode(), RenewErrorCode::createOutcomeSilent);
    }
    EXPECT_EQ(log.count("RenewalService: create transport silence (connectionError)"), 1);
    EXPECT_EQ(api->server(1).countTo(kRenewalPath), 0);

    // A status read fails over to the second origin.
    api->server(0).respondOnce(kRenewalPath, FakeResponse::dropped());
    // Origin 1 has no renewal endpoint from the fixture, so one is attached before the status read
    // that has to fail over to it.
    FakeRenewal second(api->server(1), api->billing(1));
    const RenewStatus status = test::runLong(service().status(5, {}));
    EXPECT_EQ(status.renewalId, 5);
    EXPECT_EQ(api->server(1).countTo(kRenewalPath), 1);

    // A create that does get an answer keeps the code of its refusal and is not reported as
    // silent.
    api->server(0).respondOnce(kRenewalPath, FakeResponse::json(renewalJson(R"({"success":false,"code":"QUOTE_STALE"})")));
    EXPECT_THROW(
        {
            try {
                test::runLong(service().create(QStringLiteral("k"), QStringLiteral("q1"), {}));
            } catch (const RenewalException& e) {
                EXPECT_EQ(e.errorCode(), RenewErrorCode::quoteStale);
                // Rethrown so that EXPECT_THROW still sees it; the outer check is what fails if
                // the create throws nothing.
                throw;
            }
        },
        RenewalException);
}

TEST(RenewalKeys, AreVersionFourUuids) {
    // The fixed 4 is the UUID version and the 8, 9, a or b is its variant; the key is lower case
    // and has no braces.
    const QRegularExpression shape(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 64; ++i) {
        const QString key = RenewalService::newIdempotencyKey();
        EXPECT_TRUE(shape.match(key).hasMatch()) << key.toStdString();
        seen.insert(key);
    }
    // The set drops duplicates, so a size of 64 means that no key came up twice.
    EXPECT_EQ(seen.size(), 64);
}

} // namespace
