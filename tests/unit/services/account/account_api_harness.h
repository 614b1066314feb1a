/*
 * Builds, for each host, a fake account server with one known account in its fake billing, then
 * wires a path service and an HTTP transport over those origins. Tests derive from the fixture,
 * which puts the trusting build overlay in place, then create a harness in the test body and ask
 * it for a service. They script answers on the fakes and read back the requests these recorded.
 * The services hold plain pointers into the harness, so it has to outlive them.
 */
#pragma once
// The account API clients over the fake account API: either real HTTPS servers on loopback
// addresses (one origin each) or the same fakes answered in-process.
#include "core/config/build_config.h"
#include "core/http/bootstrap_http_client.h"
#include "core/http/user_agent.h"
#include "exceptions/plain_exception.h"
#include "fake_account_server.h"
#include "fake_account_transport.h"
#include "fake_billing.h"
#include "services/account/account_credentials.h"
#include "services/account/ticket_credentials.h"
#include "services/account/whmcs_service.h"
#include "services/api/api_path_service.h"
#include "services/api/clock_skew_service.h"
#include "support/recording_telemetry.h"
#include "support/run_task.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

// Found by argument-dependent lookup, so it has to sit in the global namespace beside QString;
// gtest then shows a failed comparison as quoted text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace qn::test {

inline const QString kEmail = QStringLiteral("user@example.test");
inline const QString kPassword = QStringLiteral("correct horse");

class StaticCredentials final : public AccountCredentialSource {
public:
    AccountCredentials credentials{kEmail, kPassword};
    // When set, the request throws this text instead of answering; the throw happens inside the
    // coroutine, so it reaches whoever awaits the task.
    std::optional<QString> failure;
    Task<AccountCredentials> requireCredentials() override {
        if (failure) throw PlainException(*failure);
        // QCoro moves from a non-const lvalue named in co_return: hand it a copy.
        AccountCredentials copy = credentials;
        co_return copy;
    }
};

// Trusts the test CA for the test's run; a harness is made inside the test.
class AccountApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        BuildConfig::overrideForTests(fake::FakeAccountServer::trustOverlay());
        UserAgentProvider::getUserAgent();
    }
    // Pending events still run under the test overlay; resetting the configuration first would let
    // them see another one.
    void TearDown() override {
        drainEvents();
        BuildConfig::reset();
    }
};

// The build overlay that trusts the test CA must be in place before the harness is made.
class AccountApiHarness {
public:
    // With https each fake listens on its address and supplies its own origin; with inProcess no
    // server is started and requests are handed straight to the fakes.
    enum class Wire { https, inProcess };

    // hosts: one loopback address per origin ("127.0.0.1", "127.0.0.2").
    explicit AccountApiHarness(Wire wire = Wire::inProcess, QStringList hosts = {QStringLiteral("127.0.0.1")},
                               Clock* clock = nullptr)
        : clock(clock ? clock : &Clock::instance()), revalidation(*this->clock) {
        // In this body `clock` is the parameter, which may be null; the member, which falls back
        // to the shared clock, needs this->clock.
        QStringList origins;
        for (const QString& host : hosts) {
            auto server = std::make_unique<fake::FakeAccountServer>();
            // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be
            // used in a constructor; a failed start is recorded and construction goes on.
            if (wire == Wire::https) EXPECT_TRUE(server->start(QHostAddress(host)));
            auto billing = std::make_unique<fake::FakeBilling>(*server);
            billing->addAccount(kEmail, kPassword);
            origins << (wire == Wire::https ? server->origin() : QStringLiteral("https://") + host);
            hostNames << host;
            // Only the pointer moves, so the reference FakeBilling was given stays valid.
            servers.push_back(std::move(server));
            billings.push_back(std::move(billing));
        }
        ApiPathServiceOptions o;
        o.builtInOrigins = origins;
        o.clock = this->clock;
        o.clockSkew = &skew;
        o.telemetry = &telemetry;
        if (wire == Wire::inProcess) {
            // One transport serves both discovery and the API calls, so neither leaves the
            // process.
            transport = std::make_shared<HostRoutedTransport>(*this);
            o.discoveryTransport = transport;
            http = transport;
        } else {
            HttpClientOptions h = HttpClientFactory::clientOptions(*this->clock, 10000);
            http = std::make_shared<HttpClient>(h);
        }
        apiPath = std::make_unique<ApiPathService>(o);
        this->origins = origins;
    }

    fake::FakeAccountServer& server(int i = 0) { return *servers.at(size_t(i)); }
    fake::FakeBilling& billing(int i = 0) { return *billings.at(size_t(i)); }
    QString origin(int i = 0) const { return origins.at(i); }

    // A fresh context on each call; a test can fill in further fields, such as a renewal notice,
    // before it makes a service from it.
    AccountApiContext context() {
        AccountApiContext c;
        c.apiPath = apiPath.get();
        c.http = http.get();
        c.credentials = &credentials;
        c.clock = clock;
        c.clockSkew = &skew;
        c.ticketRevalidation = &revalidation;
        return c;
    }
    WHMCSService service() { return WHMCSService(context()); }
    // Every request that reached any of the origins for a path.
    int countTo(const QString& path) const {
        int n = 0;
        for (const auto& s : servers) n += s->countTo(path);
        return n;
    }

    // Declared first because skew and revalidation are initialised from it, and members are
    // initialised in declaration order.
    Clock* clock;
    ClockSkewService skew{ClockSkewServiceOptions{clock}};
    RecordingTelemetry telemetry;
    StaticCredentials credentials;
    TicketCredentialRevalidation revalidation;
    QStringList origins;
    QStringList hostNames;
    // Declared before billings, so that each server is destroyed after the billing made over it.
    std::vector<std::unique_ptr<fake::FakeAccountServer>> servers;
    std::vector<std::unique_ptr<fake::FakeBilling>> billings;
    // Stays null over HTTPS, while http is set for both wires.
    std::shared_ptr<HttpTransport> transport;
    std::shared_ptr<HttpTransport> http;
    std::unique_ptr<ApiPathService> apiPath;

private:
    // In-process: each request reaches the fake whose loopback address is the request's host.
    class HostRoutedTransport final : public HttpTransport {
    public:
        explicit HostRoutedTransport(AccountApiHarness& h) : _h(h) {}
        Task<HttpResponse> send(HttpRequest request) override {
            // hostNames and servers are filled in step, so the index of one fits the other; an
            // unknown host gives -1 and ends as a refused connection below.
            const int i = int(_h.hostNames.indexOf(request.url.host()));
            if (i >= 0) {
                {
                    fake::FakeAccountTransport one(*_h.servers[size_t(i)]);
                    HttpResponse response = co_await one.send(std::move(request));
                    co_return response;
                }
            }
            throw HttpFailure(HttpFailureKind::connectionError, QStringLiteral("Connection refused"),
                              SocketError{SocketErrorKind::refused, QStringLiteral("Connection refused")});
        }

    private:
        // A reference to the harness itself, so the harness must stay where it was constructed.
        AccountApiHarness& _h;
    };
};

} // namespace qn::test
