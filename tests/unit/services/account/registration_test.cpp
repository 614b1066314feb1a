// Registration, invoices for existing accounts and the plan list against the fake add-on.
#include "account_api_harness.h"
#include "exceptions/storage_errors.h"
#include "services/account/registration_service.h"

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeResponse;
using qn::test::AccountApiHarness;

namespace {

// Canned answers and request lookups below share these two keys, so both refer to the same
// endpoint.
const QString kRegister = FakeAccountServer::addonEndpoint("register.php");
const QString kProducts = FakeAccountServer::addonEndpoint("products.php");

Json plan(const char* id, Json pid) {
    return Json{{"id", id},          {"platform", "web"},      {"nameEn", "Monthly"}, {"nameZh", "月付"},
                {"priceDollar", "9.99"}, {"orgPriceDollar", "12.99"}, {"pid", std::move(pid)}, {"billingCycle", "monthly"}};
}

class Registration : public test::AccountApiTest {
protected:    static QString failureOf(Task<AddClientAndOrderBean> task) {
        // Flattens a refusal into one line, so a single string comparison covers key, message and
        // the optional parts. A part that is absent adds nothing, which means an exact match also
        // proves that no code, status or data was set. Other exception types are not caught and
        // leave through the caller.
        try {
            test::runLong(std::move(task));
            // An unexpected success becomes a visible mismatch against the expected refusal text.
            return QStringLiteral("none");
        } catch (const RegistrationException& e) {
            QString s = e.localizationKey() + ": " + e.message();
            if (e.errorCode()) s += " code=" + *e.errorCode();
            if (e.status()) s += QStringLiteral(" status=%1").arg(*e.status());
            if (e.errorData()) s += " data=" + toQString(dumpJson(*e.errorData()));
            return s;
        }
    }
};

TEST_F(Registration, NewAccountWithAnInvoiceForThePlanOverHttps) {
    AccountApiHarness api(AccountApiHarness::Wire::https);
    api.billing().plans = Json::array({plan("vpn-monthly", 12.0)});
    // No harness transport is handed in here, unlike in the other tests, so the HTTPS calls run
    // over what the service sets up itself.
    RegistrationService registration(*api.apiPath, {}, api.clock);

    const QList<IAPPresent> plans = test::runLong(registration.fetchAvailablePlans());
    // Stops the test on an empty list, because plans[0] is read from here on.
    ASSERT_EQ(plans.size(), 1);
    EXPECT_EQ(plans[0].pid, 12);
    EXPECT_EQ(plans[0].nameZh, QString::fromUtf8("月付"));
    EXPECT_EQ(api.server().requestsTo(kProducts).first().query, "env=production");

    // The plan's text id goes into the request, while the order comes back with the numeric pid:
    // "vpn-monthly" is sent and 12 is returned.
    const AddClientAndOrderBean order =
        test::runLong(registration.registerAndCreateInvoice("new@example.test", "Ada", "Lovelace", "s3cret pw", plans[0].id));
    EXPECT_EQ(order.pid, 12);
    EXPECT_EQ(order.email, "new@example.test");
    ASSERT_TRUE(order.invoiceUrl.has_value());
    EXPECT_TRUE(order.invoiceUrl->startsWith("https://billing.example.test/viewinvoice.php?id="));
    ASSERT_NE(api.billing().account("new@example.test"), nullptr);

    const auto sent = api.server().requestsTo(kRegister);
    ASSERT_EQ(sent.size(), 1);
    // The sign is the Base64 form of product id, password, email, last name and first name, joined
    // in that order without separators.
    const QString sign = QString::fromLatin1(QByteArray("vpn-monthlys3cret pwnew@example.testLovelaceAda").toBase64());
    // Comparing raw bytes fixes the key order and spacing as well as the values; parsing the body
    // first would hide a change in either.
    EXPECT_EQ(sent[0].body, QStringLiteral(R"({"email":"new@example.test","password":"s3cret pw","firstName":"Ada","lastName":"Lovelace",)"
                                           R"("productId":"vpn-monthly","sign":"%1","workflow":"invoice","allowExistingEmail":false})")
                                .arg(sign)
                                .toUtf8());
    EXPECT_FALSE(sent[0].header("x-api-secret").has_value());
    // Swapping two arguments must change the sign, so the order in which the parts are joined
    // counts.
    EXPECT_NE(RegistrationService::signOf("a", "b", "c", "d", "e"), RegistrationService::signOf("b", "a", "c", "d", "e"));
}

TEST_F(Registration, RefusalsCarryTheServersMessageCodeStatusAndDetails) {
    AccountApiHarness api;
    // The active package with id 77 is what makes the invoice call below fail with
    // HAS_ACTIVE_SERVICE; the registration fails earlier, on the email.
    api.billing().account(test::kEmail)->packages = Json::array({Json{{"id", 77}, {"status", "Active"}}});
    RegistrationService registration(*api.apiPath, api.transport);

    EXPECT_EQ(failureOf(registration.registerAndCreateInvoice(test::kEmail, "A", "B", test::kPassword, "p1")),
              "registrationFailed: Email already registered code=EMAIL_EXISTS status=409");
    // Without an acknowledgement the active service blocks the invoice. The server's details must
    // come through whole and in their original key order, since they are compared as dumped text.
    EXPECT_EQ(failureOf(registration.createInvoiceForExistingUser(std::nullopt, test::kEmail, test::kPassword, "p1")),
              R"(registrationFailed: You already have an active service code=HAS_ACTIVE_SERVICE status=409 )"
              R"(data={"serviceId":77,"services":[{"service_id":77,"product_name":"","days_left":30,"usage_known":false,)"
              R"("recommendation":"renew"}],"lead":"renew","lead_service_id":77,"nonce":"ack-77",)"
              R"("renew_url":"https://billing.example.test/renew"})");
    // The same call with an acknowledgement goes through although the service is still active.
    const AddClientAndOrderBean order =
        test::runLong(registration.createInvoiceForExistingUser(QStringLiteral("ack-1"), test::kEmail, test::kPassword, "p1"));
    EXPECT_EQ(order.email, test::kEmail);
    // The two refused calls above also reached this endpoint, so the accepted one is the last
    // request.
    const Json body = api.server().requestsTo(kRegister).last().json().value_or(Json());
    // This call takes no names, so the service fills in fixed ones.
    EXPECT_EQ(body["firstName"], "VPN");
    EXPECT_EQ(body["lastName"], "User");
    EXPECT_EQ(body["allowExistingEmail"], true);
    // The JSON type keeps insertion order, so the last key is the one added last: the
    // acknowledgement follows the regular fields.
    EXPECT_EQ(std::prev(body.end()).key(), "ackDuplicate");
    EXPECT_EQ(body["ackDuplicate"], "ack-1");

    // A refusal answered with status 200, and one whose body is a web page.
    api.server().respondOnce(kRegister, FakeResponse::json(Json{{"success", false}, {"msg", nullptr}, {"data", nullptr}}));
    // A null msg gives way to the fallback text, and the 200 answer leaves the status unset, so
    // the line ends after the message.
    EXPECT_EQ(failureOf(registration.registerAndCreateInvoice("x@example.test", "A", "B", "pw", "p1")),
              "registrationFailed: Registration failed");
    api.server().respondOnce(kRegister, FakeResponse::text("Service down", 502));
    EXPECT_EQ(failureOf(registration.registerAndCreateInvoice("x@example.test", "A", "B", "pw", "p1")),
              "registrationFailed: Service down status=502");
    // JSON text (not decoded by the client): the text is the message, its code is read, and a
    // list under data gives no details.
    api.server().respondOnce(kRegister, FakeResponse::text(R"( {"code":"X1","message":"No","data":[1]})", 400, "text/plain"));
    // The body starts with a space and is not trimmed, hence the two spaces after the colon.
    EXPECT_EQ(failureOf(registration.registerAndCreateInvoice("x@example.test", "A", "B", "pw", "p1")),
              R"(registrationFailed:  {"code":"X1","message":"No","data":[1]} code=X1 status=400)");

    // A success without the msg key is malformed, and that failure passes through.
    api.server().respondOnce(kRegister, FakeResponse::json(Json{{"success", true}, {"data", nullptr}}));
    // FormatError is not a RegistrationException, so failureOf would let it escape; it is caught
    // here instead. A msg that is null was accepted above, while a missing key is not.
    try {
        test::runLong(registration.registerAndCreateInvoice("x@example.test", "A", "B", "pw", "p1"));
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Required keys are missing: msg.");
    }
}

TEST_F(Registration, RegistrationIsNeverResentToASecondOriginButThePlanListIs) {
    AccountApiHarness api(AccountApiHarness::Wire::inProcess, {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
    for (int i = 0; i < 2; ++i) {
        // Both origins fail in the same way, so a second attempt would show up in the counts
        // whichever origin is tried first.
        api.server(i).respond(kRegister, FakeResponse::dropped());
        api.server(i).respond(kProducts, FakeResponse::text("", 503));
    }
    RegistrationService registration(*api.apiPath, api.transport);
    EXPECT_EQ(failureOf(registration.registerAndCreateInvoice("x@example.test", "A", "B", "pw", "p1")),
              "registrationFailed: Connection closed before full header was received");
    // A dropped connection does not tell whether the server already acted, so a resend could
    // register or invoice twice. Reading the plan list changes nothing and may be repeated, which
    // gives two requests below.
    EXPECT_EQ(api.countTo(kRegister), 1);
    try {
        test::runLong(registration.fetchAvailablePlans());
        FAIL();
    } catch (const RegistrationException& e) {
        EXPECT_EQ(e.localizationKey(), "failedToLoadPlans");
        EXPECT_EQ(e.status(), 503);
    }
    EXPECT_EQ(api.countTo(kProducts), 2);
}

TEST_F(Registration, PlanListShapes) {
    AccountApiHarness api;
    RegistrationService registration(*api.apiPath, api.transport);
    // An object where the list belongs yields an empty plan list, not an error; the null case
    // below behaves the same.
    api.server().respondOnce(kProducts, FakeResponse::json(Json{{"success", true}, {"msg", nullptr}, {"data", {{"a", 1}}}}));
    EXPECT_TRUE(test::runLong(registration.fetchAvailablePlans()).isEmpty());
    api.server().respondOnce(kProducts, FakeResponse::json(Json{{"success", true}, {"msg", nullptr}, {"data", nullptr}}));
    EXPECT_TRUE(test::runLong(registration.fetchAvailablePlans()).isEmpty());
    // The answer has status 200, so the refusal has to be recognised from the success flag.
    api.server().respondOnce(kProducts, FakeResponse::json(Json{{"success", false}, {"msg", "Closed for today"}, {"data", nullptr}}));
    try {
        test::runLong(registration.fetchAvailablePlans());
        FAIL();
    } catch (const RegistrationException& e) {
        EXPECT_EQ(e.message(), "Closed for today");
    }
    // Only the price has the wrong type, so the failure can be traced to it. One bad plan fails
    // the whole fetch instead of being skipped.
    Json wrongType = plan("p", 3);
    wrongType["priceDollar"] = 9.99;
    api.server().respondOnce(kProducts, FakeResponse::json(Json{{"success", true}, {"msg", nullptr}, {"data", Json::array({wrongType})}}));
    EXPECT_THROW(test::runLong(registration.fetchAvailablePlans()), FormatError);
}

} // namespace
