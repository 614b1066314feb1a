/*
 * Feeds exceptions to ErrorHandler::handleError and checks the wording shown to the user and what
 * telemetry records. The fixture's handle() passes in the harness's service and a fixed random
 * source, then drains pending events, so the sink can be read as soon as it returns. Breadcrumbs
 * and captured events are checked separately, since a failure may leave the first without the
 * second. The last test calls the handler without the fixture, for wording and retry decisions
 * alone.
 */
#include "core/http/http_types.h"
#include "exceptions/app_exception.h"
#include "services/telemetry/error_handler.h"
#include "support/run_task.h"
#include "support/sentry_harness.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace qn;

namespace {

// Makes sampling predictable. The default 0.99 falls outside the sampled share and 0.05 inside it,
// so a test switches the outcome by changing value.
class FixedRandom final : public RandomSource {
public:
    double value = 0.99;
    double nextDouble() override { return value; }
    uint32_t nextUInt(uint32_t) override { return 0; }
};

// Without a status there is no response object, as for a timeout, and the body argument is
// ignored. With one, the URL carries a password in its query, so that the breadcrumb test has
// something to find.
std::exception_ptr httpError(HttpFailureKind kind, std::optional<int> status = {}, QByteArray body = {}) {
    std::shared_ptr<HttpResponse> response;
    if (status) {
        response = std::make_shared<HttpResponse>();
        response->status = *status;
        response->body = body;
        response->url = QUrl("https://fn1.example.test/x.php?password=hunter2");
    }
    return std::make_exception_ptr(HttpFailure(kind, "failed", std::nullopt, response));
}

class ErrorHandlerTest : public ::testing::Test, protected test::SentryHarness {
protected:
    // The client comes first because markAsInitialized() takes the options that init() set up.
    void SetUp() override {
        client.init([](SentryOptions&) {});
        service.markAsInitialized(*client.options());
        service.setDiagnosticConsentGranted(true);
    }
    QString handle(std::exception_ptr e, bool report = true) {
        const QString message = ErrorHandler::handleError(e, report, QStringLiteral("frame"), &service, &random);
        test::drainEvents();
        return message;
    }
    FixedRandom random;
};

} // namespace

TEST_F(ErrorHandlerTest, HandshakeFailuresLeaveABreadcrumbAndAreSampledAsMessages) {
    const auto e = std::make_exception_ptr(std::runtime_error("HandshakeException: connection terminated during handshake"));
    EXPECT_EQ(handle(e), "Connection failed during handshake - please check your network and try again");
    // The breadcrumb is left even though sampling rejected the event, so the two do not depend on
    // each other.
    EXPECT_EQ(client.breadcrumbs().size(), 1u);
    EXPECT_TRUE(sink->events().empty());
    random.value = 0.05;
    handle(e);
    ASSERT_EQ(sink->events().size(), 1u);
    EXPECT_EQ(sink->events()[0]["message"]["formatted"], "HandshakeException in VPN Connection");
    // Sampled handshakes are sent as messages; an "exception" entry would mean the error had gone
    // through the ordinary capture path.
    EXPECT_FALSE(sink->events()[0].contains("exception"));
    EXPECT_EQ(client.breadcrumbs().size(), 2u);
}

TEST_F(ErrorHandlerTest, HttpClientErrorsAreWordedAndReportedByKindAndStatus) {
    // The random value stays at 0.99 throughout, so the captured cases are reported without
    // sampling. A body's text is shown for 404 and 403, under "detail" or "error", but 401 keeps
    // its fixed wording despite a "message". 503 has wording of its own, while 504 gets the
    // generic text with its number.
    struct Case {
        std::exception_ptr error;
        const char* message;
        bool captured;
    } cases[] = {
        {httpError(HttpFailureKind::receiveTimeout), "Connection timeout - please check your internet connection", false},
        {httpError(HttpFailureKind::badCertificate), "SSL certificate error - insecure connection", true},
        {httpError(HttpFailureKind::cancelled), "Request cancelled", false},
        {httpError(HttpFailureKind::connectionError), "Network error - please check your internet connection", true},
        {httpError(HttpFailureKind::badResponse, 404, R"({"detail":"no such node"})"), "no such node", false},
        {httpError(HttpFailureKind::badResponse, 504), "Request failed (HTTP 504)", true},
        {httpError(HttpFailureKind::badResponse, 403, R"({"error":"banned"})"), "banned", true},
        {httpError(HttpFailureKind::badResponse, 401, R"({"message":"x"})"), "Authentication required - please log in again", true},
        {httpError(HttpFailureKind::badResponse, 503), "Server error - please try again later", true},
    };
    for (const auto& c : cases) {
        // Events are cleared each round but breadcrumbs pile up. The checks after the loop read
        // the last one, so the 503 case has to stay last.
        sink->clear();
        EXPECT_EQ(handle(c.error), c.message);
        EXPECT_EQ(sink->events().size(), c.captured ? 1u : 0u) << c.message;
    }
    // Every HTTP failure left a breadcrumb with the URL's secrets masked.
    const QString url = toQString(client.breadcrumbs().back()["data"]["url"].get<std::string>());
    EXPECT_TRUE(url.startsWith("https://fn1.example.test/x.php?")) << url.toStdString();
    EXPECT_FALSE(url.contains("hunter2"));
    EXPECT_EQ(client.breadcrumbs().back()["data"]["status_code"], 503);
}

TEST_F(ErrorHandlerTest, ConnectionExceptionsGroupByCodeUnlessTheirKeyIsQuiet) {
    // The arguments are code, message and key. This key is quiet: the user sees the message and no
    // event is sent.
    EXPECT_EQ(handle(std::make_exception_ptr(AppException("E1", "No server", "vpnErrorNoServerSelected"))), "No server");
    EXPECT_TRUE(sink->events().empty());

    handle(std::make_exception_ptr(AppException("CORE_START", "Core failed", "vpnErrorStartFailed")));
    ASSERT_EQ(sink->events().size(), 1u);
    const Json& e = sink->events()[0];
    EXPECT_EQ(e["tags"]["vpn_error_code"], "CORE_START");
    EXPECT_EQ(e["tags"]["operation"], "VPN Connection");
    EXPECT_EQ(e["tags"]["platform"], "linux");
    // "{{ default }}" is Sentry's placeholder for its normal grouping. Adding the code splits that
    // group further, so two codes raised from the same place do not merge.
    EXPECT_EQ(e["fingerprint"], Json::parse(R"(["{{ default }}","CORE_START"])"));
    EXPECT_EQ(e["contexts"]["diagnostic"]["safe_summary"], "Core failed");

    // With reporting off nothing leaves.
    sink->clear();
    handle(std::make_exception_ptr(AppException("CORE_START", "Core failed", "k")), false);
    EXPECT_TRUE(sink->events().empty());
}

TEST(ErrorHandlerText, MessagesAndRetries) {
    // The "Exception: " prefix is removed for a runtime_error and kept for a logic_error, so the
    // exception's type decides and not the text.
    EXPECT_EQ(ErrorHandler::handleError(std::make_exception_ptr(std::runtime_error("Exception: tunnel gone")), false),
              "tunnel gone");
    EXPECT_EQ(ErrorHandler::handleError(std::make_exception_ptr(std::logic_error("Exception: bug")), false),
              "Exception: bug");
    // The first two texts name the same conflict in opposite order and with TUN in different case,
    // so neither order nor case may matter.
    struct {
        const char* text;
        bool retry;
    } cases[] = {{"failed to configure TUN interface: file already exists", true},
                 {"already exists; configure tun interface", true},
                 {"connection refused", true},
                 {"permission denied", false}};
    for (const auto& c : cases)
        EXPECT_EQ(ErrorHandler::isRetryableError(std::make_exception_ptr(std::runtime_error(c.text))), c.retry) << c.text;
    EXPECT_TRUE(ErrorHandler::isRetryableError(httpError(HttpFailureKind::connectionError)));
    // A server that answered, even with 500, is not retried, unlike a connection that failed.
    EXPECT_FALSE(ErrorHandler::isRetryableError(httpError(HttpFailureKind::badResponse, 500)));
}
