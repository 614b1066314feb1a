#include "core/config/build_config.h"
#include "core/http/bootstrap_http_client.h"
#include "core/http/connector.h"
#include "core/http/proxy_environment.h"
#include "fake_account_server.h"
#include "support/fake_clock.h"
#include "support/fake_remote_flags.h"
#include "support/free_port.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace qn;
using qn::fake::FakeAccountServer;

namespace {

using test::pumpUntil;
using test::runLong;
using test::waitLong;

HttpFailure failureOf(Task<HttpResponse> task) {
    try {
        runLong(std::move(task));
    } catch (const HttpFailure& f) {
        return f;
    }
    ADD_FAILURE() << "the request succeeded";
    return HttpFailure(HttpFailureKind::other, {});
}

// Accepts connections and never says a word: a TLS handshake against it can only time out.
class SilentServer : public QTcpServer {
public:
    int accepted = 0;
    int closed = 0;
    SilentServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                s->setParent(this);
                ++accepted;
                connect(s, &QTcpSocket::disconnected, this, [this] { ++closed; });
            }
        });
    }
};

// A plain HTTP proxy that only knows CONNECT; every tunnel leads to the loopback address.
class ConnectProxy : public QTcpServer {
public:
    QStringList targets;
    ConnectProxy() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = nextPendingConnection()) {
                client->setParent(this);
                connect(client, &QTcpSocket::readyRead, client, [this, client] { onHead(client); });
            }
        });
    }

private:
    void onHead(QTcpSocket* client) {
        if (client->property("upstream").isValid()) return;
        if (!client->peek(4096).contains("\r\n\r\n")) return;
        const QByteArray head = client->read(client->peek(4096).indexOf("\r\n\r\n") + 4);
        const QList<QByteArray> words = head.split(' ');
        if (words.size() < 2 || words[0] != "CONNECT") {
            client->write("HTTP/1.1 405 Method Not Allowed\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        targets << QString::fromLatin1(words[1]);
        auto* upstream = new QTcpSocket(client);
        client->setProperty("upstream", true);
        disconnect(client, &QTcpSocket::readyRead, client, nullptr);
        connect(upstream, &QTcpSocket::connected, client, [client] { client->write("HTTP/1.1 200 Connection established\r\n\r\n"); });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        upstream->connectToHost(QHostAddress::LocalHost, words[1].split(':').last().toUShort());
    }
};

class BootstrapHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        BuildConfig::overrideForTests(FakeAccountServer::trustOverlay());
        // The IPv4 servers bind the same port later: one below the kernel's ephemeral range, so that
        // no connection of a test running beside this one can hold its IPv4 side meanwhile.
        for (int tries = 0; tries < 50 && port == 0; ++tries) {
            const quint16 candidate = test::freeTcpPort();
            if (candidate != 0 && trusted6.start(QHostAddress::LocalHostIPv6, candidate)) port = candidate;
        }
        if (port == 0) GTEST_SKIP() << "no IPv6 loopback";
    }
    void TearDown() override { BuildConfig::reset(); }

    // The real clock unless a test drives a fake one.
    std::unique_ptr<HttpClient> clientWith(Clock& clock = Clock::system()) {
        HttpClientOptions options;
        options.clock = &clock;
        options.findProxy = [](const QUrl&) { return std::nullopt; };
        options.connector = std::make_shared<PreferIpv4Connector>(resolver, clock);
        return std::make_unique<HttpClient>(options);
    }
    QUrl url(const QString& host) const { return QUrl(QStringLiteral("https://%1:%2/quorbixvpn-verify.json").arg(host).arg(port)); }

    FakeAccountServer trusted6;  // [::1]:port, certificate of the trusted test CA
    quint16 port = 0;
    std::shared_ptr<StaticHostResolver> resolver = std::make_shared<StaticHostResolver>();
};

TEST_F(BootstrapHttpClientTest, FailedHandshakeOverIpv4MovesToIpv6WithoutTheSecondIpv4Address) {
    // First IPv4 address: a certificate of an unknown authority; second: a trusted one, never tried.
    FakeAccountServer untrusted4, trusted4;
    ASSERT_TRUE(untrusted4.start(QHostAddress("127.0.0.1"), port,
                                 fake::makeTestCertificates({"fb.example.test"}, {})));
    ASSERT_TRUE(trusted4.start(QHostAddress("127.0.0.2"), port));
    resolver->add("fb.example.test", {QHostAddress("127.0.0.1"), QHostAddress("127.0.0.2"), QHostAddress("::1")});

    auto response = runLong(clientWith()->get(url("fb.example.test")));

    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(trusted6.requests().size(), 1);
    EXPECT_EQ(trusted6.requests().first().peer, QHostAddress("::1"));
    EXPECT_EQ(untrusted4.requests().size(), 0);
    EXPECT_EQ(trusted4.requests().size(), 0);
    EXPECT_EQ(trusted4.openConnections(), 0);
}

TEST_F(BootstrapHttpClientTest, HandshakeThatNeverAnswersTimesOutAfterThreeSecondsAndMovesOn) {
    SilentServer silent4;
    ASSERT_TRUE(silent4.listen(QHostAddress("127.0.0.1"), port));
    resolver->add("slow.example.test", {QHostAddress("127.0.0.1"), QHostAddress("::1")});
    FakeClock clock;
    auto client = clientWith(clock);
    auto future = share(client->get(url("slow.example.test")));

    ASSERT_TRUE(pumpUntil([&] { return silent4.accepted == 1; }));
    clock.advance(2999);
    test::drainEvents();
    EXPECT_EQ(trusted6.requests().size(), 0);
    clock.advance(1);
    EXPECT_EQ(waitLong(future).status, 200);
    EXPECT_EQ(trusted6.requests().size(), 1);
}

TEST_F(BootstrapHttpClientTest, CancelDuringTheHandshakeClosesTheSocketAndTriesNothingElse) {
    SilentServer silent4;
    ASSERT_TRUE(silent4.listen(QHostAddress("127.0.0.1"), port));
    resolver->add("slow.example.test", {QHostAddress("127.0.0.1"), QHostAddress("::1")});
    auto client = clientWith();
    CancellationToken token;
    auto future = share(client->get(url("slow.example.test"), token));
    ASSERT_TRUE(pumpUntil([&] { return silent4.accepted == 1; }));

    token.cancel();
    try {
        waitLong(future);
        ADD_FAILURE() << "the request succeeded";
    } catch (const HttpFailure& f) {
        EXPECT_EQ(f.kind(), HttpFailureKind::cancelled);
    }
    EXPECT_TRUE(pumpUntil([&] { return silent4.closed == 1; }));
    test::drainEvents();
    EXPECT_EQ(trusted6.requests().size(), 0);
    EXPECT_EQ(trusted6.openConnections(), 0);
}

TEST_F(BootstrapHttpClientTest, HandshakeFailuresOnEveryAddressAndOnALiteralAddress) {
    FakeAccountServer untrusted4;
    ASSERT_TRUE(untrusted4.start(QHostAddress("127.0.0.1"), port,
                                 fake::makeTestCertificates({"fb.example.test"}, {"127.0.0.1"})));
    resolver->add("fb.example.test", {QHostAddress("127.0.0.1")});
    auto client = clientWith();

    // Addresses of a name: a socket-level failure naming the last handshake error.
    auto f = failureOf(client->get(url("fb.example.test")));
    EXPECT_EQ(f.kind(), HttpFailureKind::connectionError);
    ASSERT_TRUE(f.inner().has_value());
    EXPECT_EQ(f.inner()->kind, SocketErrorKind::tls);
    EXPECT_TRUE(f.message().startsWith("prefer-IPv4: no reachable address for fb.example.test (last error: HandshakeException"))
        << f.message().toStdString();

    // A literal address has nothing else to try: the handshake error itself.
    f = failureOf(client->get(url("127.0.0.1")));
    EXPECT_EQ(f.kind(), HttpFailureKind::badCertificate);
    EXPECT_TRUE(f.message().startsWith("HandshakeException")) << f.message().toStdString();
    EXPECT_EQ(untrusted4.requests().size(), 0);
}

TEST_F(BootstrapHttpClientTest, ProxiedRequestTunnelsThroughTheProxyAndBypassesTheConnector) {
    FakeAccountServer origin4;
    ASSERT_TRUE(origin4.start(QHostAddress::LocalHost, port));
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.listen(QHostAddress::LocalHost));
    BootstrapHttpClientOptions options;
    options.clock = &Clock::system();
    options.resolver = resolver;  // knows no name: a direct connection would fail
    options.findProxy = [&proxy](const QUrl&) {
        return std::optional<QUrl>(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(proxy.serverPort())));
    };
    BootstrapHttpClient client(options);
    HttpRequest request;
    request.url = url("origin.example.test");

    EXPECT_EQ(runLong(client.send(request)).status, 200);
    EXPECT_EQ(proxy.targets, QStringList{QStringLiteral("origin.example.test:%1").arg(port)});
    EXPECT_EQ(resolver->lookups(), 0);
    ASSERT_EQ(origin4.requests().size(), 1);
    EXPECT_EQ(origin4.requests().first().header("host").value_or(""), "origin.example.test:" + QByteArray::number(port));
}

TEST_F(BootstrapHttpClientTest, SwitchesChooseTheTrustStoreAndTheConnectionPath) {
    FakeAccountServer origin4;
    ASSERT_TRUE(origin4.start(QHostAddress::LocalHost, port));
    // The test CA is known only as a bundled root here.
    BuildConfig::reset();
    test::FakeRemoteFlags switches;
    BootstrapHttpClientOptions options;
    options.clock = &Clock::system();
    options.resolver = resolver;  // empty: "localhost" is found only by the system's lookup
    options.bundledRootsPem = QStringList{QString::fromLatin1(fake::defaultTestCertificates().caPem)};
    options.findProxy = [](const QUrl&) { return std::nullopt; };
    options.remoteFlags = &switches;
    BootstrapHttpClient client(options);
    auto get = [&] {
        HttpRequest r;
        r.url = url("localhost");
        return client.send(r);
    };

    // Both on (absent): the connector's lookup knows nothing of the name.
    auto f = failureOf(get());
    EXPECT_EQ(f.inner().value_or(SocketError{}).kind, SocketErrorKind::dnsLookup);
    EXPECT_EQ(f.message(), "prefer-IPv4: dns lookup failed for localhost (no addresses returned)");

    switches.set(BootstrapHttpClient::kPreferIpv4Switch, false);
    EXPECT_EQ(runLong(get()).status, 200);
    const int lookups = resolver->lookups();

    switches.set(BootstrapHttpClient::kBundledRootsSwitch, false);
    EXPECT_EQ(failureOf(get()).kind(), HttpFailureKind::badCertificate);

    switches.set(BootstrapHttpClient::kBundledRootsSwitch, true);
    EXPECT_EQ(runLong(get()).status, 200);
    EXPECT_EQ(resolver->lookups(), lookups);
}

TEST_F(BootstrapHttpClientTest, IoClientClosesItsConnectionAfterTheAnswerAndRefusesWorkOnceClosed) {
    FakeAccountServer origin4;
    ASSERT_TRUE(origin4.start(QHostAddress::LocalHost, port));
    BootstrapHttpClientOptions options;
    options.clock = &Clock::system();
    options.findProxy = [](const QUrl&) { return std::nullopt; };
    test::FakeRemoteFlags switches;  // pooled path, no bundled roots
    switches.set(BootstrapHttpClient::kPreferIpv4Switch, false);
    switches.set(BootstrapHttpClient::kBundledRootsSwitch, false);
    options.remoteFlags = &switches;
    auto client = BootstrapHttpClient::buildIoClient(options);
    HttpRequest request;
    request.url = QUrl(origin4.origin() + "/quorbixvpn-verify.json");

    EXPECT_EQ(runLong(client->send(request)).status, 200);
    EXPECT_TRUE(pumpUntil([&] { return origin4.openConnections() == 0; }));
    client->close();
    auto f = failureOf(client->send(request));
    EXPECT_EQ(f.message(), "Client is already closed");
    EXPECT_EQ(origin4.requests().size(), 1);
}

TEST(ProxyEnvironmentTest, ChoosesTheProxyOfTheSchemeUnlessTheHostIsExcluded) {
    QProcessEnvironment env;
    env.insert("https_proxy", "proxy.lan:3128");
    env.insert("HTTP_PROXY", "http://ignored.lan:1");
    env.insert("no_proxy", "localhost, .corp.example,10.0.0.0/8,[::1],api.example.org:443");
    struct Case {
        const char* url;
        const char* proxy;  // "" = direct
    } cases[] = {
        {"https://api.quorbixvpn.example/x", "http://proxy.lan:3128"},
        {"http://api.quorbixvpn.example/x", ""},  // upper-case HTTP_PROXY is not read
        {"https://localhost:8443/", ""},
        {"https://a.corp.example/", ""},
        {"https://corp.example/", ""},
        {"https://notcorp.example/", "http://proxy.lan:3128"},
        {"https://10.1.2.3/", ""},
        {"https://11.1.2.3/", "http://proxy.lan:3128"},
        {"https://[::1]:9/", ""},
        {"https://api.example.org/", ""},
    };
    for (const auto& c : cases) {
        const auto proxy = proxyFromEnvironment(QUrl(QString::fromLatin1(c.url)), env);
        EXPECT_EQ(proxy ? proxy->toString() : QString(), QString::fromLatin1(c.proxy)) << c.url;
    }
    env.insert("no_proxy", "*");
    EXPECT_FALSE(proxyFromEnvironment(QUrl("https://api.quorbixvpn.example/"), env).has_value());
    env.remove("https_proxy");
    env.remove("no_proxy");
    env.insert("ALL_PROXY", "socks5h://127.0.0.1:1080");
    EXPECT_EQ(proxyFromEnvironment(QUrl("https://x.example/"), env).value_or(QUrl()).toString(), "socks5h://127.0.0.1:1080");
}

TEST(JsonBodyTest, EmptyBodyIsNullOnlyWithAJsonContentType) {
    HttpResponse r;
    r.headers = {{"content-type", "application/json; charset=utf-8"}};
    EXPECT_TRUE(decodeJsonBody(r).value().is_null());
    r.headers = {{"content-type", "text/plain"}};
    EXPECT_EQ(decodeJsonBody(r).value(), Json(""));
    r.body = "\xff{";
    EXPECT_EQ(decodeBodyLenient(r.body), QString(QChar::ReplacementCharacter) + "{");
}

} // namespace
