// The account API client's envelope, failure mapping and message cleaning, and its main paths
// against the HTTPS fake account API.
#include "account_api_harness.h"
#include "exceptions/api_path_exceptions.h"
#include "services/account/whmcs_service_internal.h"
#include "support/fake_clock.h"

#include <QCoreApplication>

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeResponse;
using qn::test::AccountApiHarness;

namespace {

const QString kWhmcsInvoices = FakeAccountServer::addonEndpoint("invoices.php");

// Builds an answer in memory, so the envelope and the failure mapping can be tried without a
// server or an event loop.
HttpResponse answer(int status, QByteArray body, QByteArray type = "application/json") {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.append({"content-type", type});
    return r;
}

// What the envelope raised: the code of a WHMCSException, "plain:" and the message of a plain failure.
QString raisedBy(const HttpResponse& r) {
    try {
        WHMCSService::_processAddonResponse(r);
        return QStringLiteral("returned");
    } catch (const WHMCSException& e) {
        // A code with arguments is followed by its message, so one string checks both. Codes that
        // drop the server's text, such as errorAuthRequired, stand alone.
        return e.code() + (e.args().is_null() ? QString() : QStringLiteral(" ") + toQString(e.args()["message"].get<std::string>()));
    } catch (const PlainException& e) {
        return QStringLiteral("plain:") + e.message();
    }
}

TEST(WhmcsEnvelope, RefusalsByStatusAndBodyShape) {
    struct Case {
        int status;
        QByteArray body;
        QByteArray type;
        QString expected;
    };
    // The status picks the kind of failure. 403 and 404 keep the server's message as an argument,
    // 401 and 429 drop it, and 200 or 400 raise a plain failure made of the message itself.
    // Without a message the text is "Request failed".
    const Case cases[] = {
        {200, R"({"success":true,"data":{}})", "application/json", "returned"},
        // Only the JSON value true counts.
        {200, R"({"success":"true"})", "application/json", "plain:Request failed"},
        {200, R"({"success":1,"message":"x"})", "application/json", "plain:x"},
        {200, R"({"success":false,"message":"Ticket is closed"})", "application/json", "plain:Ticket is closed"},
        {404, R"({"success":false,"message":"Ticket is closed"})", "application/json",
         "errorResourceNotFoundWithMessage Ticket is closed"},
        {403, R"({"success":false})", "application/json", "errorAccessDeniedWithMessage Request failed"},
        {401, R"({"success":false,"message":"bad"})", "application/json", "errorAuthRequired"},
        {429, R"({"success":false})", "application/json", "errorTooManyRequests"},
        {400, R"({"success":false,"message":42})", "application/json", "plain:42"},
        // A text body is decoded; one that is not JSON, or JSON that is no object, is invalid.
        {200, R"({"success":true})", "text/html", "returned"},
        {200, "<html>oops</html>", "text/html", "errorInvalidResponse"},
        {200, "[1,2]", "text/plain", "errorInvalidResponse"},
        {200, "[1,2]", "application/json", "errorInvalidResponse"},
        {200, "", "application/json", "errorInvalidResponse"},
    };
    // The body is printed with a mismatch, since the cases have no names of their own.
    for (const auto& c : cases) EXPECT_EQ(raisedBy(answer(c.status, c.body, c.type)), c.expected) << c.body.toStdString();
}

TEST(WhmcsEnvelope, TransportFailuresMapToCodesAndNetworkFlags) {
    // The failure's own text is the same for each status, so what differs in the outcome comes
    // from the attached response. Only the 418 case, which has no mapping of its own, shows that
    // text.
    auto failureWith = [](int status, QByteArray body, QByteArray type = "text/html") {
        return HttpFailure(HttpFailureKind::badResponse, "The request returned an invalid status code", std::nullopt,
                           std::make_shared<HttpResponse>(answer(status, std::move(body), type)));
    };
    struct Case {
        HttpFailure failure;
        QString code;
        QString message;
        bool network;
    };
    // Longer than the 200 characters a server message may keep, so the expected text is the first
    // 200 followed by three dots.
    const QString longWords = QString(250, QLatin1Char('w'));
    // Timeouts and connection failures set the network flag; a cancelled request and an answer
    // with an error status do not. For a 5xx status the body's message is used only if something
    // is left after cleaning: " Service  Unavailable " merely repeats the status and gives the
    // general error.
    const Case cases[] = {
        {HttpFailure(HttpFailureKind::connectionTimeout, "t"), "errorConnectionTimeout",
         "Connection timeout. Please check your internet connection.", true},
        {HttpFailure(HttpFailureKind::sendTimeout, "t"), "errorRequestTimeout",
         "Request timeout. The request may be too large or your connection is slow.", true},
        {HttpFailure(HttpFailureKind::receiveTimeout, "t"), "errorServerResponseTimeout", "Server response timeout. Please try again.", true},
        {HttpFailure(HttpFailureKind::connectionError, "refused"), "errorNetworkError", "Network error. Please check your connection.", true},
        {HttpFailure(HttpFailureKind::badCertificate, "x"), "errorNetworkError", "Network error. Please check your connection.", true},
        {HttpFailure(HttpFailureKind::cancelled, "x"), "errorRequestCancelled", "Request cancelled.", false},
        {failureWith(401, ""), "errorAuthFailed", "Authentication failed. Please log in again.", false},
        {failureWith(403, ""), "errorAccessDeniedNoPermission", "Access denied. You do not have permission to perform this action.", false},
        {failureWith(410, ""), "errorResourceNotFound", "Resource not found.", false},
        {failureWith(429, ""), "errorTooManyRequestsWait", "Too many requests. Please wait a moment and try again.", false},
        {failureWith(418, ""), "errorNetworkWithMessage", "Request failed: The request returned an invalid status code", false},
        // A web page says nothing; a short text with a tag and blank runs is the message.
        {failureWith(502, "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>"), "errorServerError",
         "Server error. Please try again later.", false},
        {failureWith(503, "Down   for <b>maintenance</b>\n until  noon"), "errorServerErrorWithMessage",
         "Down for maintenance until noon", false},
        {failureWith(500, R"({"success":false,"message":" Service  Unavailable "})", "application/json"), "errorServerError",
         "Server error. Please try again later.", false},
        {failureWith(500, R"({"message":")" + longWords.toUtf8() + R"("})", "application/json"), "errorServerErrorWithMessage",
         longWords.left(200) + "...", false},
        {HttpFailure(HttpFailureKind::other, "SocketException: Connection reset by peer"), "errorNetworkWithMessage",
         "Network error: SocketException: Connection reset by peer", true},
        {HttpFailure(HttpFailureKind::other, "weird", SocketError{SocketErrorKind::other, "certificate expired"}),
         "errorNetworkWithMessage", "Network error: weird", true},
        {HttpFailure(HttpFailureKind::other, ""), "errorNetworkWithMessage", "Network error: Unknown error", false},
    };
    for (const auto& c : cases) {
        const WHMCSException e = WHMCSService::mapTransportFailure(c.failure);
        EXPECT_EQ(e.code(), c.code) << c.failure.what();
        EXPECT_EQ(e.message(), c.message) << c.failure.what();
        // The flag is checked apart from the code, as errorNetworkWithMessage appears with both
        // values: true for "weird", which brings a socket error, and false for the empty failure,
        // which brings none.
        EXPECT_EQ(e.isNetworkError(), c.network) << c.failure.what();
        // The code doubles as the key for the translated text, so renaming a code also changes
        // which translation is looked up.
        EXPECT_EQ(e.localizationKey(), c.code);
    }
}

TEST(WhmcsEnvelope, ServerMessageCleaning) {
    // An empty result means the server said nothing useful and the caller falls back to its
    // general text. Comments and tags turn into blanks and runs of blanks shrink to one, so "a<!--
    // -->b" gives "a b" and not "ab".
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {std::nullopt, std::nullopt},
        {"   ", std::nullopt},
        {"<HTML><p>x</p>", std::nullopt},
        {"a<!-- hidden\n comment -->b <i>c</i>", "a b c"},
        {"  Internal   Server Error ", std::nullopt},
        {"<b>Gateway timeout</b>", std::nullopt},
        {"Error", std::nullopt},
        {"Quota exceeded", "Quota exceeded"},
    };
    // Stock phrases are recognised after the cleaning, so neither the tags around "Gateway
    // timeout" nor the extra blanks in "Internal   Server Error" hide them.
    for (const auto& [in, out] : cases) EXPECT_EQ(WHMCSService::_sanitizeAddonErrorMessage(in), out) << in.value_or("<none>").toStdString();
    EXPECT_TRUE(WHMCSService::isTransportLevelHttpMessage("Failed host lookup: x"));
    // Upper and lower case make no difference when transport phrases are looked for.
    EXPECT_TRUE(WHMCSService::isTransportLevelHttpMessage("TLS HANDSHAKE failed"));
    EXPECT_FALSE(WHMCSService::isTransportLevelHttpMessage("quota exceeded"));
}

using WhmcsServiceHttps = test::AccountApiTest;

TEST_F(WhmcsServiceHttps, InvoiceListCarriesTheApiHeadersAndTheAuthenticatedBodyInOrder) {
    AccountApiHarness api(AccountApiHarness::Wire::https);
    // Set before the request, because the fake billing side builds its list from this account. The
    // values are text with stray blanks, so the records' lenient reading is covered on the way.
    api.billing().account(test::kEmail)->invoices = Json::array(
        {Json{{"invoiceid", "117"}, {"invoicenum", "INV-117"}, {"status", " Paid "}, {"total", "9.5"}}});
    WHMCSService service = api.service();

    const WhmcsInvoiceListResult page = test::runLong(service.fetchInvoices(25, 1, QString()));

    ASSERT_EQ(page.invoices.size(), 1);
    EXPECT_EQ(page.invoices[0].id, 117);
    EXPECT_EQ(page.invoices[0].status, "Paid");
    EXPECT_EQ(page.invoices[0].formattedTotal(), "9.50 USD");
    // The fake account above sets no digest, so it has to arrive with the page that the server
    // side builds.
    EXPECT_TRUE(page.projectionDigest.has_value());
    const auto sent = api.server().requestsTo(kWhmcsInvoices);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("x-api-identifier").value_or(""), "iyekqxr_bux");
    // Compared with the build configuration and not with a literal, so the test holds for whatever
    // value the build was given.
    EXPECT_EQ(sent[0].header("x-api-secret").value_or(""), BuildConfig::instance().string("apiSecret").toUtf8());
    EXPECT_EQ(sent[0].header("content-type").value_or(""), "application/json");
    // The bytes are compared exactly: the action and the credentials come first, then the call's
    // own fields. The arguments are limit 25 and page 1, while the body has page before limit, and
    // the null QString adds no field.
    EXPECT_EQ(sent[0].body, R"({"action":"list","email":"user@example.test","password":"correct horse","page":1,"limit":25})");
    // The answer's date header was sampled for the clock skew.
    EXPECT_TRUE(api.skew.lastSample().has_value());
}

TEST_F(WhmcsServiceHttps, ServerRefusalsAndPagesReachTheCallerMapped) {
    AccountApiHarness api(AccountApiHarness::Wire::https);
    WHMCSService service = api.service();
    // Folds each outcome into one string, with " network" added when the flag is set. A failure of
    // another type is not caught and breaks the test.
    auto codeOf = [&service]() -> QString {
        try {
            test::runLong(service.fetchInvoices(25));
            return QStringLiteral("none");
        } catch (const WHMCSException& e) {
            return e.code() + (e.isNetworkError() ? QStringLiteral(" network") : QString());
        } catch (const PlainException& e) {
            return QStringLiteral("plain:") + e.message();
        }
    };
    // Each one-time answer is used up by the single call after it, so the pairs do not affect each
    // other and the server then goes back to its normal behaviour.
    api.server().respondOnce(kWhmcsInvoices, FakeResponse::text("<html><body>Bad gateway</body></html>", 502, "text/html"));
    EXPECT_EQ(codeOf(), "errorServerError");
    // The server's "Slow down" does not reach the caller: 429 has a code of its own. The same
    // shape with status 200 does pass its message on.
    api.server().respondOnce(kWhmcsInvoices, FakeResponse::json(Json{{"success", false}, {"message", "Slow down"}}, 429));
    EXPECT_EQ(codeOf(), "errorTooManyRequests");
    api.server().respondOnce(kWhmcsInvoices, FakeResponse::json(Json{{"success", false}, {"message", "Maintenance window"}}, 200));
    EXPECT_EQ(codeOf(), "plain:Maintenance window");
    // No scripted answer is left here, so the refusal comes from the fake server's own check of
    // the stale password.
    api.credentials.credentials.password = "stale";
    EXPECT_EQ(codeOf(), "errorAuthRequired");
    // Persistently: libcurl resends once on a fresh connection when a reused one dies unanswered.
    api.server().respond(kWhmcsInvoices, FakeResponse::dropped());
    // Last on purpose: the dropped answer stays in force for the endpoint, so later calls in this
    // test would fail the same way.
    EXPECT_EQ(codeOf(), "errorNetworkError network");
}

TEST_F(WhmcsServiceHttps, ASilentServerIsAReceiveTimeoutOnTheFakeClock) {
    FakeClock clock;
    // The client's timeouts run on the fake clock, so a server that stays silent costs no real
    // waiting.
    AccountApiHarness api(AccountApiHarness::Wire::https, {QStringLiteral("127.0.0.1")}, &clock);
    api.server().respond(kWhmcsInvoices, FakeResponse::hanging());
    WHMCSService service = api.service();

    // The request is started first and kept as a future, because its timeout can only run out if
    // the clock moves while the request is in flight.
    auto future = share(service.fetchInvoices(25));
    ASSERT_TRUE(test::advanceUntilDone(clock, future, 60000, 250));
    try {
        test::waitLong(future);
        FAIL() << "no failure";
    } catch (const WHMCSException& e) {
        EXPECT_EQ(e.code(), "errorServerResponseTimeout");
        EXPECT_TRUE(e.isNetworkError());
    }
}

TEST_F(WhmcsServiceHttps, CredentialStoreAndOriginFailuresPassUnchanged) {
    AccountApiHarness api;
    // The credential source itself fails, and its message has to arrive word for word as a plain
    // failure and not as an account API code.
    api.credentials.failure = AccountCredentialSource::kNoCredentials;
    WHMCSService service = api.service();
    try {
        test::runLong(service.fetchInvoices(25));
        FAIL();
    } catch (const PlainException& e) {
        EXPECT_EQ(e.message(), AccountCredentialSource::kNoCredentials);
    }
    // The credentials are read before anything is sent, so the endpoint has seen no request.
    EXPECT_EQ(api.countTo(kWhmcsInvoices), 0);

    // Cleared first, or the second half would stop at the credentials again and never get as far
    // as choosing an origin.
    api.credentials.failure.reset();
    // With a wrong token the only origin fails its probe, so no path is left to send to.
    api.server().setProbeToken("wrong-token");
    try {
        test::runLong(service.fetchInvoices(25));
        FAIL();
    } catch (const ApiPathUnavailableException& e) {
        // Only the start is compared, so details that follow it do not matter. The exception keeps
        // its own type and is not mapped to a network error.
        EXPECT_TRUE(e.message().startsWith("No working API path available"));
    }
}

TEST_F(WhmcsServiceHttps, ExtrasWithNullValuesAreLeftOutAndNamedOnesReplaceTheCredentials) {
    AccountApiHarness api;
    auto ctx = api.context();
    // One entry for each rule: a plain field, a null one and one that has the name of a
    // credential.
    const Json extras{{"ticketid", 7}, {"priority", nullptr}, {"password", "replaced"}};
    const Json body = test::runLong(whmcs_detail::prepareAuthenticatedPayload(ctx, "detail", extras));
    // The replaced password keeps its place after the email, while ticketid is added at the end.
    // The null priority leaves no key, so optional fields can be passed as null without reaching
    // the server.
    EXPECT_EQ(dumpJson(body), R"({"action":"detail","email":"user@example.test","password":"replaced","ticketid":7})");
}

} // namespace
