/*
 * Runs HttpClient against a fake server on the loopback, and checks the libcurl loader and the
 * IPv4-preferring connector beside it. The fixture trusts the server's CA while a test runs, and
 * ConnectorTest adds a resolver whose answers a test scripts. The usual path is to share() a
 * request so it can be watched while it runs, move the clock, the server or a token, then read the
 * response or the HttpFailure it ended with. Time-outs run on the system clock or on a FakeClock
 * that the test moves itself. Tests that need a process in a state of its own run this program
 * again as a child, and QN_HTTP_CHILD tells the child which part to play.
 */
#include "core/config/build_config.h"
#include "core/http/connector.h"
#include "core/http/curl_library.h"
#include "core/http/http_client.h"
#include "fake_account_server.h"
#include "support/child_run.h"
#include "support/fake_clock.h"
#include "support/gated_lookups.h"
#include "support/run_task.h"

#include "core/async/worker_call.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <gtest/gtest.h>

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeResponse;

namespace {

using test::runLong;
using test::waitLong;

// The trust configuration is static state, not part of the fixture: SetUp lays the test CA over it
// and TearDown takes it off again. A test that calls BuildConfig::reset() itself goes without the
// test CA from there on, until it sets the overlay again.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        BuildConfig::overrideForTests(FakeAccountServer::trustOverlay());
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so tests use the
        // server's port and origin without checking them.
        ASSERT_TRUE(server.start());
    }
    void TearDown() override { BuildConfig::reset(); }

    // Pumps events until the server has seen n requests.
    void waitForRequests(const FakeAccountServer& s, int n) {
        // A wait that runs out leaves the count short, and the check below turns that into a
        // failure. The count covers the server's whole life, so a test that sends a second request
        // waits for 2, not for 1.
        test::pumpUntil([&] { return s.requests().size() >= n; });
        ASSERT_GE(s.requests().size(), n);
    }

    // Requests here reach a real server: their time-outs run on real time unless a test sets a fake clock.
    static HttpClientOptions onSystemClock() {
        HttpClientOptions o;
        // The clock is a plain pointer: a test that puts a FakeClock here keeps it alive for as
        // long as the client has requests running.
        o.clock = &Clock::system();
        return o;
    }

    // Runs the callable and hands back the HttpFailure it throws, so the caller can check its
    // kind, message and inner error. An exception of another type passes through and fails the
    // test by itself.
    template <typename F>
    HttpFailure expectFailure(F&& run) {
        try {
            run();
        } catch (const HttpFailure& f) {
            return f;
        }
        // The fatal macros return without a value and cannot stand in a function that returns one.
        // So the failure is recorded, and a placeholder of kind other lets the caller's checks go
        // on.
        ADD_FAILURE() << "no HttpFailure";
        return HttpFailure(HttpFailureKind::other, {});
    }

    // GoogleTest makes a new fixture object for each test, so every test starts with a server that
    // has seen no requests.
    FakeAccountServer server;
};

// The client loads libcurl itself; a library it cannot use is refused with the reason.
TEST(CurlLibrary, LoadsTheHttpLibraryOrSaysWhyNot) {
    const curl_library::Loaded real = curl_library::load(curl_library::kLibraryName);
    ASSERT_TRUE(real.api) << real.error.toStdString();
    EXPECT_STREQ(real.api->easy_strerror(CURLE_OK), "No error");

    // The first library does not exist, so the error has to name the file. The second is a library
    // without curl's functions, so the error has to name the function that was not found as well.
    const struct {
        const char* library;
        const char* error;
    } refused[] = {
        {"libqn-no-such-library.so.0", "libqn-no-such-library.so.0"},
        {"libz.so.1", "libz.so.1 has no curl_global_init"},
    };
    for (const auto& c : refused) {
        const curl_library::Loaded loaded = curl_library::load(c.library);
        EXPECT_FALSE(loaded.api) << c.library;
        EXPECT_TRUE(loaded.error.contains(QString::fromLatin1(c.error))) << loaded.error.toStdString();
    }
}

// GnuTLS comes with the HTTP library but sets itself up only when someone asks for it: a TLS
// session is refused until gnutls_global_init, and works after it.
TEST(CurlLibrary, LeavesGnutlsUnsetUntilItIsAskedFor) {
    // Loading libcurl first brings in the TLS library it is linked to; the dlopen below then
    // merely looks for it.
    ASSERT_TRUE(curl_library::load(curl_library::kLibraryName).api);
    // RTLD_NOLOAD gives a handle only if the library is already in the process. The test therefore
    // looks at the copy that came with libcurl and never loads one itself; null means this libcurl
    // uses another TLS library.
    void* gnutls = dlopen("libgnutls.so.30", RTLD_NOW | RTLD_NOLOAD);
    if (!gnutls) GTEST_SKIP() << "this libcurl does not bring GnuTLS along";
    using Init = int (*)(void**, unsigned);
    // The functions are found by name at run time, so the test needs neither GnuTLS's headers nor
    // a link against it. The two constants below are written out for the same reason.
    const auto sessionInit = reinterpret_cast<Init>(dlsym(gnutls, "gnutls_init"));
    const auto sessionDeinit = reinterpret_cast<void (*)(void*)>(dlsym(gnutls, "gnutls_deinit"));
    const auto globalInit = reinterpret_cast<int (*)()>(dlsym(gnutls, "gnutls_global_init"));
    ASSERT_TRUE(sessionInit && sessionDeinit && globalInit);
    constexpr unsigned kClient = 1u << 1;
    constexpr int kLibraryInErrorState = -402;
    void* session = nullptr;
    // The order is the test: this call has to be refused before gnutls_global_init, and the same
    // call has to succeed after it. If something had already set GnuTLS up, this one would return
    // 0.
    EXPECT_EQ(sessionInit(&session, kClient), kLibraryInErrorState) << "GnuTLS set itself up at load";
    ASSERT_EQ(globalInit(), 0);
    ASSERT_EQ(sessionInit(&session, kClient), 0);
    sessionDeinit(session);
    // With RTLD_NOLOAD, dlopen still takes a reference when it finds the library; this gives it
    // back.
    dlclose(gnutls);
}

// Asks the dynamic loader whether the library is in the process without bringing it in. When it is
// there, dlopen has added a reference, which is dropped at once so that asking changes nothing.
bool httpLibraryLoaded() {
    void* handle = dlopen(curl_library::kLibraryName, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// Until the HTTP library is loaded, a request's host is looked up first, so a start whose hosts do
// not resolve (offline) never loads it; a request that reaches a host loads it, and from then on
// libcurl looks hosts up itself. Runs in a child: the test program has loaded it already.
TEST_F(HttpClientTest, HostsThatDoNotResolveFailWithoutLoadingTheHttpLibrary) {
    // Three cases meet here. With the variable unset this is the ordinary run, which starts the
    // program again for this one test and reports how that went. With "unloaded" it is that child
    // and goes on below. With any other value it is a child meant for another test, and it skips.
    const QString child = qEnvironmentVariable("QN_HTTP_CHILD");
    if (child.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QN_HTTP_CHILD", "unloaded");
        test::expectChildPassed(
            test::runThisProgram("HttpClientTest.HostsThatDoNotResolveFailWithoutLoadingTheHttpLibrary", env));
        return;
    }
    if (child != QLatin1String("unloaded")) GTEST_SKIP();
    ASSERT_FALSE(httpLibraryLoaded()) << "loaded before any request";
    QStringList zoneErrors;
    // Collects the errors that reach the zone handler, so that the check after the late answer can
    // show there were none. The previous handler is put back right after that check.
    const ZoneErrorHandler previousZoneHandler = setZoneErrorHandler(
        [&](std::exception_ptr e, const QString& label) { zoneErrors << label + ": " + describeException(e); });

    // empty.example.test gets no entry on purpose: its lookup ends without addresses, which is a
    // different failure from the scripted one of down.example.test and from the lookup of
    // slow.example.test, which never ends.
    auto resolver = std::make_shared<StaticHostResolver>();
    resolver->fail("down.example.test", "Failed host lookup: 'down.example.test' (Temporary failure in name resolution)");
    resolver->hang("slow.example.test");
    resolver->add("localhost", {QHostAddress(QHostAddress::LocalHost)});
    FakeClock clock;
    HttpClientOptions options = onSystemClock();
    // Replaces the system clock, so the 2000 ms connect limit passes when the test advances the
    // clock and not by waiting.
    options.clock = &clock;
    options.connectTimeoutMs = 2000;
    options.resolver = resolver;
    HttpClient client(options);
    // A copy of the options: the second client shares the resolver and the clock and differs only
    // in connecting through the connector, which words its failures itself.
    HttpClientOptions viaConnector = options;
    viaConnector.connector = std::make_shared<PreferIpv4Connector>(resolver, clock);
    HttpClient bootstrap(viaConnector);

    // The hanging name has no inner error, because the client's own limit ended the request and no
    // socket error lies beneath it. The empty name is asked of both clients, since the message
    // depends on whether the client or the connector made the lookup.
    const struct {
        HttpClient* client;
        const char* url;
        HttpFailureKind kind;
        std::optional<SocketErrorKind> inner;
        const char* message;
    } failing[] = {
        {&client, "https://down.example.test/x", HttpFailureKind::connectionError, SocketErrorKind::dnsLookup,
         "Failed host lookup: 'down.example.test' (Temporary failure in name resolution)"},
        {&client, "http://empty.example.test/x", HttpFailureKind::connectionError, SocketErrorKind::dnsLookup,
         "Failed host lookup: 'empty.example.test'"},
        {&client, "https://slow.example.test/x", HttpFailureKind::connectionTimeout, std::nullopt,
         "Connection timed out after 2000 ms"},
        {&bootstrap, "https://empty.example.test/x", HttpFailureKind::connectionError, SocketErrorKind::dnsLookup,
         "prefer-IPv4: dns lookup failed for empty.example.test (no addresses returned)"},
    };
    for (const auto& c : failing) {
        auto future = share(c.client->get(QUrl(c.url)));
        ASSERT_TRUE(test::advanceUntilDone(clock, future, 10000)) << c.url;
        auto f = expectFailure([&] { waitLong(future); });
        EXPECT_EQ(f.kind(), c.kind) << c.url;
        EXPECT_EQ(f.message().toStdString(), c.message) << c.url;
        EXPECT_EQ(f.inner() ? std::optional(f.inner()->kind) : std::nullopt, c.inner) << c.url;
        // Checked after each case, so that the first request to load the library is the one named
        // in the failure.
        EXPECT_FALSE(httpLibraryLoaded()) << c.url;
    }

    CancellationToken token;
    auto cancelled = share(client.get(QUrl("https://slow.example.test/y"), token));
    // Gives the request a turn of the event loop before the cancel, so that it had the chance to
    // start its lookup.
    QCoreApplication::processEvents();
    token.cancel();
    EXPECT_EQ(expectFailure([&] { waitLong(cancelled); }).kind(), HttpFailureKind::cancelled);
    EXPECT_FALSE(httpLibraryLoaded());

    // A lookup that outlived its request's connect limit fails long after: nobody's error.
    auto gate = std::make_shared<test::GatedLookups>();
    // This client gets the threaded resolver, whose lookup stays blocked until the gate answers
    // it. That lets the failure arrive after the request has already ended.
    HttpClientOptions gated = options;
    gated.resolver = makeThreadedResolver(test::GatedLookups::lookupOf(gate));
    HttpClient lateClient(gated);
    auto late = share(lateClient.get(QUrl("https://late.example.test/x")));
    // The lookup has to be on its thread before the clock moves. One given up while still queued
    // would never run, and there would be no late failure to observe.
    ASSERT_TRUE(test::pumpUntil([&] { return gate->running() == 1; }));
    clock.advance(2000);
    auto timedOut = expectFailure([&] { waitLong(late); });
    EXPECT_EQ(timedOut.kind(), HttpFailureKind::connectionTimeout);
    EXPECT_EQ(timedOut.message().toStdString(), "Connection timed out after 2000 ms");
    gate->answer("late.example.test", {{}, QStringLiteral("Failed host lookup: 'late.example.test' (Temporary failure in name resolution)")});
    ASSERT_TRUE(test::pumpUntil([&] { return gate->running() == 0; }));
    // The condition is never true, so this is a plain 50 ms of event handling. That no lookup is
    // running says that it has returned, not that its answer has reached the event loop, where a
    // stray error would show up.
    test::pumpUntil([] { return false; }, 50);
    test::drainEvents();
    EXPECT_TRUE(zoneErrors.isEmpty()) << zoneErrors.join('\n').toStdString();
    setZoneErrorHandler(previousZoneHandler);

    server.respond("/echo", FakeResponse::json(Json{{"ok", true}}));
    // The requests above have used the resolver already, so lookups are counted from here.
    const int before = resolver->lookups();
    HttpResponse reached = runLong(client.get(QUrl(server.originFor("localhost") + "/echo")));
    EXPECT_EQ(reached.status, 200);
    EXPECT_EQ(resolver->lookups(), before + 1);
    EXPECT_TRUE(httpLibraryLoaded());

    // Loaded: libcurl looks the name up (the test build refuses it outside the loopback).
    auto f = expectFailure([&] { runLong(client.get(QUrl("http://empty.example.test/z"))); });
    EXPECT_EQ(f.kind(), HttpFailureKind::connectionError);
    EXPECT_EQ(f.message().toStdString(), "Failed host lookup: 'empty.example.test' (outside the loopback)");
    // Still one more than before: with the library loaded, the resolver was not asked for this
    // name. The message differs from the one in the table above for the same host, which shows
    // that another lookup answered.
    EXPECT_EQ(resolver->lookups(), before + 1);
}

// A name the request maps to an address itself is not looked up first, though the library is not
// loaded yet: the request reaches the server the entry names. Runs in a child, as above.
TEST_F(HttpClientTest, ANameWithAResolveEntryIsNotLookedUpBeforeTheHttpLibraryLoads) {
    const QString child = qEnvironmentVariable("QN_HTTP_CHILD");
    if (child.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QN_HTTP_CHILD", "override");
        test::expectChildPassed(
            test::runThisProgram("HttpClientTest.ANameWithAResolveEntryIsNotLookedUpBeforeTheHttpLibraryLoads", env));
        return;
    }
    if (child != QLatin1String("override")) GTEST_SKIP();
    ASSERT_FALSE(httpLibraryLoaded()) << "loaded before any request";
    auto resolver = std::make_shared<StaticHostResolver>();
    // The resolver would fail this name, so a request that asked it could not succeed. The count
    // of 0 at the end shows that it was not even tried.
    resolver->fail("mapped.example.test", "Failed host lookup: 'mapped.example.test' (Name or service not known)");
    server.respond("/mapped", FakeResponse::json(Json{{"ok", true}}));
    HttpClientOptions options = onSystemClock();
    options.resolver = resolver;
    // The entry has the form host:port:address, as libcurl's own resolve list does. It holds for
    // that one port, so it is built from the port the server listens on.
    options.resolveOverrides << QStringLiteral("mapped.example.test:%1:127.0.0.1").arg(server.port());
    HttpClient client(options);
    EXPECT_EQ(runLong(client.get(QUrl(server.originFor("mapped.example.test") + "/mapped"))).status, 200);
    ASSERT_EQ(server.requests().size(), 1);
    // The entry changes where the connection goes and nothing else: the Host header still carries
    // the name from the URL, with the port because it is not the scheme's default.
    EXPECT_EQ(server.requests().first().header("host").value_or(""), "mapped.example.test:" + QByteArray::number(server.port()));
    EXPECT_EQ(resolver->lookups(), 0);
}

TEST_F(HttpClientTest, SendsRequestAndReadsAnswerOverVerifiedTls) {
    server.respond("/echo", FakeResponse::json(Json{{"ok", true}}));
    HttpClientOptions options = onSystemClock();
    // X-Default is set here and again on the request, where the request's value has to win. Accept
    // is set only here and has to arrive unchanged.
    options.defaultHeaders = {{"Accept", "application/json"}, {"X-Default", "d"}};
    HttpClient client(options);
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(server.origin() + "/echo?x=1");
    request.body = R"({"a":1})";
    request.setHeader("Content-Type", "application/json");
    request.setHeader("X-Default", "overridden");
    HttpResponse response = runLong(client.send(request));

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(parseJson(response.body).value(), (Json{{"ok", true}}));
    EXPECT_TRUE(response.header("Date").has_value());
    // Fatal, because first() on an empty list is not allowed.
    ASSERT_EQ(server.requests().size(), 1);
    const auto& seen = server.requests().first();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/echo");
    EXPECT_EQ(seen.query, "x=1");
    EXPECT_EQ(seen.body, R"({"a":1})");
    EXPECT_EQ(seen.header("accept").value_or(""), "application/json");
    EXPECT_EQ(seen.header("x-default").value_or(""), "overridden");
}

// Start-up's hold: nothing reaches the server until the release, or until the bound when there is none.
TEST_F(HttpClientTest, HeldRequestsGoOutOnlyOnceReleasedOrAtTheBound) {
    server.respond("/held", FakeResponse::json(Json{{"ok", true}}));
    HttpClient client(onSystemClock());
    // The hold is static and applies to HttpClient as a whole, so both rounds have to end with it
    // lifted: the first by the release, the second when its bound runs out.
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released" : "bound");
        const qsizetype before = server.requests().size();
        // In the release round the bound of 60000 ms is too long to play a part. In the other it
        // is 300 ms, twice the 150 ms watched below, so the requests are still held when the count
        // is checked and go out by themselves afterwards.
        HttpClient::holdRequests(released ? 60000 : 300);
        auto first = share(client.get(QUrl(server.origin() + "/held")));
        auto second = share(client.get(QUrl(server.origin() + "/held")));
        test::pumpUntil([] { return false; }, 150);
        EXPECT_EQ(server.requests().size(), before);
        EXPECT_FALSE(first.isDone());
        if (released) HttpClient::releaseRequests();
        EXPECT_EQ(waitLong(first).status, 200);
        EXPECT_EQ(waitLong(second).status, 200);
        // Both held requests arrive, each once: counting from before keeps the first round's two
        // requests out of the second round's result.
        EXPECT_EQ(server.requests().size(), before + 2);
    }
}

// Two grounds for refusal, tried one after the other: an issuer the client does not know, then a
// known issuer whose certificate carries another name. Both have to end as badCertificate and not
// as a plain connection error.
TEST_F(HttpClientTest, RefusesServersTheTrustStoreDoesNotKnowOrWhoseNameDiffers) {
    // Not trusted: the client only knows the system store.
    BuildConfig::reset();
    HttpClient untrusting(onSystemClock());
    auto f = expectFailure([&] { runLong(untrusting.get(QUrl(server.origin() + "/quorbixvpn-verify.json"))); });
    EXPECT_EQ(f.kind(), HttpFailureKind::badCertificate);
    ASSERT_TRUE(f.inner().has_value());
    EXPECT_EQ(f.inner()->kind, SocketErrorKind::tls);

    // Trusted CA, but the certificate does not name this host.
    BuildConfig::overrideForTests(FakeAccountServer::trustOverlay());
    HttpClientOptions options = onSystemClock();
    // Sends the name to the loopback, so that a connection is made and the certificate check is
    // what fails. Without the entry the request would already end at the lookup.
    options.resolveOverrides << QStringLiteral("wrong-name.invalid:%1:127.0.0.1").arg(server.port());
    HttpClient client(options);
    f = expectFailure([&] { runLong(client.get(QUrl(server.originFor("wrong-name.invalid") + "/x"))); });
    EXPECT_EQ(f.kind(), HttpFailureKind::badCertificate);
    // Covers both halves: the client gives up during the handshake, before it has sent any part of
    // a request.
    EXPECT_EQ(server.requests().size(), 0);
}

// The system's roots are read from its hashed directory (SSL_CERT_DIR here), by clients with
// anchors of their own and without; a bundle named in SSL_CERT_FILE is still read.
TEST_F(HttpClientTest, TrustsTheSystemRootsOfTheHashedDirectoryOrOfANamedBundle) {
    // Takes off the overlay that SetUp laid on; with it the test CA would be trusted whatever the
    // directory holds, and the case meant to fail could not.
    BuildConfig::reset();
    server.respond("/r", FakeResponse::json(Json{{"ok", true}}));
    const QByteArray serverCa = fake::defaultTestCertificates().caPem;
    // Real roots of the build's configuration: names of their own, so none stands in for the server's.
    const QStringList roots = BuildConfig::instance().stringList("extraTrustAnchorsPem");
    // The last root serves as the wrong one, and the three anchored runs use up roots 0, 1 and 2.
    // With at least four, no anchor is also the wrong root. A further case in the table needs a
    // further root here.
    ASSERT_GE(roots.size(), 4);
    const QByteArray otherCa = roots.last().toLatin1();
    int nextAnchor = 0;
    // OpenSSL finds a root in a hashed directory by its file name: the hash of the subject name as
    // eight hex digits, a dot and a counter. A hash of 0x1a2b3c gives 001a2b3c.0. The counter
    // stays 0 because each directory here holds a single hashed certificate.
    const auto hashedName = [](const QByteArray& pem) {
        BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        // The BIO only reads from the bytes of pem and can go once the certificate is parsed. The
        // certificate itself is needed until its hash has been taken.
        BIO_free(bio);
        const QString name = QStringLiteral("%1.0").arg(X509_subject_name_hash(cert), 8, 16, QLatin1Char('0'));
        X509_free(cert);
        return name;
    };
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    const QByteArray savedDir = qgetenv("SSL_CERT_DIR"), savedFile = qgetenv("SSL_CERT_FILE");
    // The middle case is the control: with a wrong root in the directory the request has to fail,
    // so the successes of the other two come from the server's root and not from something else
    // the client trusts.
    const struct {
        const char* what;
        QByteArray inDir;
        QByteArray namedBundle;
        bool verifies;
    } cases[] = {
        {"the server's root in the directory", serverCa, {}, true},
        {"another root in the directory", otherCa, {}, false},
        {"another root in the directory, the server's in a named bundle", otherCa, serverCa, true},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        write(dir.filePath(hashedName(c.inDir)), c.inDir);
        qputenv("SSL_CERT_DIR", dir.path().toLocal8Bit());
        if (c.namedBundle.isEmpty()) {
            // Removed, not left as it was: a bundle named in the environment the tests run in
            // could bring roots of its own and decide the case.
            qunsetenv("SSL_CERT_FILE");
        } else {
            write(dir.filePath(QStringLiteral("bundle.pem")), c.namedBundle);
            qputenv("SSL_CERT_FILE", dir.filePath(QStringLiteral("bundle.pem")).toLocal8Bit());
        }
        // Anchors of its own (another root each time, so no earlier store is reused), and none.
        for (const bool anchored : {true, false}) {
            if (!anchored && !c.namedBundle.isEmpty()) continue;  // libcurl's own default reads no SSL_CERT_FILE
            HttpClientOptions options = onSystemClock();
            options.keepConnections = false;  // each case verifies a connection of its own
            if (anchored) {
                options.extraTrustAnchorsPem = {roots.at(nextAnchor++)};
            }
            HttpClient client(options);
            const QUrl url(server.origin() + "/r");
            if (c.verifies) {
                EXPECT_EQ(runLong(client.get(url)).status, 200) << c.what << ", anchored " << anchored;
            } else {
                EXPECT_EQ(expectFailure([&] { runLong(client.get(url)); }).kind(), HttpFailureKind::badCertificate)
                    << c.what << ", anchored " << anchored;
            }
        }
    }
    // qgetenv gives a null array for a variable that was not set, so null means removing it again.
    // A variable that had a value gets it back, so later tests find the environment they would
    // have had.
    savedDir.isNull() ? qunsetenv("SSL_CERT_DIR") : qputenv("SSL_CERT_DIR", savedDir);
    savedFile.isNull() ? qunsetenv("SSL_CERT_FILE") : qputenv("SSL_CERT_FILE", savedFile);
}

TEST_F(HttpClientTest, StatusOutsideTheAcceptedRangeIsABadResponseCarryingTheAnswer) {
    server.respond("/missing", FakeResponse::json(Json{{"m", "gone"}}, 404));
    HttpClient client(onSystemClock());
    auto f = expectFailure([&] { runLong(client.get(QUrl(server.origin() + "/missing"))); });
    EXPECT_EQ(f.kind(), HttpFailureKind::badResponse);
    EXPECT_EQ(f.status().value_or(0), 404);
    // A refused status still carries the whole answer, so a caller can read the error body the
    // server sent.
    ASSERT_NE(f.response(), nullptr);
    EXPECT_EQ(parseJson(f.response()->body).value()["m"], "gone");

    HttpRequest anyStatus;
    anyStatus.url = QUrl(server.origin() + "/missing");
    // Replaces the accepted range for this one request, so the same 404 comes back as an ordinary
    // response instead of a failure.
    anyStatus.validateStatus = [](int) { return true; };
    EXPECT_EQ(runLong(client.send(anyStatus)).status, 404);
}

TEST_F(HttpClientTest, ReceiveTimeoutRunsOnTheClock) {
    FakeClock clock;
    server.respond("/slow", FakeResponse::hanging());
    HttpClientOptions options = onSystemClock();
    options.receiveTimeoutMs = 7000;
    options.clock = &clock;
    HttpClient client(options);
    auto future = share(client.get(QUrl(server.origin() + "/slow")));
    // Once the server has the request, connecting is over, and the time that passes from here
    // counts towards the receive limit.
    waitForRequests(server, 1);
    // One millisecond short of the limit. The events are drained so that a time-out that came too
    // early would show, and the single millisecond after it reaches exactly 7000, where the
    // request has to end.
    clock.advance(6999);
    test::drainEvents();
    EXPECT_FALSE(future.isDone());
    clock.advance(1);
    auto f = expectFailure([&] { waitLong(future); });
    EXPECT_EQ(f.kind(), HttpFailureKind::receiveTimeout);
}

TEST_F(HttpClientTest, AnswersOverTheirLimitEndTheRequestAndAreNotKept) {
    constexpr qint64 kHuge = 400LL * 1024 * 1024;
    server.respond("/exact", FakeResponse::text(QByteArray(1000, 'a')));
    server.respond("/over", FakeResponse::text(QByteArray(1001, 'a')));
    // The flag decides whether the length is announced before the body. With it the client can
    // refuse early; without it the client has to count what arrives, so both ways are tried.
    server.respond("/announced", FakeResponse::streamed(kHuge, true));
    server.respond("/unannounced", FakeResponse::streamed(kHuge, false));
    struct Case {
        const char* path;
        std::optional<qint64> limit;  // unset: the client's default
        bool taken;
    };
    // 1000 bytes against a limit of 1000 are taken and 1001 are not, so the limit itself is still
    // allowed. The last case sets no limit and shows that the default one applies.
    const Case cases[] = {
        {"/exact", 1000, true},
        {"/over", 1000, false},
        {"/announced", 64 * 1024, false},
        {"/unannounced", 64 * 1024, false},
        {"/unannounced", std::nullopt, false},
    };
    HttpClient client(onSystemClock());
    for (const auto& c : cases) {
        // The server's count runs over its whole life, so each case measures from its own start.
        const qint64 before = server.bodyBytesWritten();
        HttpRequest request;
        request.url = QUrl(server.origin() + c.path);
        request.maxBodyBytes = c.limit;
        if (c.taken) {
            // Reads the limit without a check: a case marked as taken must set one.
            EXPECT_EQ(runLong(client.send(request)).body.size(), *c.limit) << c.path;
            continue;
        }
        auto f = expectFailure([&] { runLong(client.send(request)); });
        EXPECT_EQ(f.kind(), HttpFailureKind::bodyTooLarge) << c.path;
        // Unlike a refused status, an answer that is too large leaves no response behind, not even
        // the part already received.
        EXPECT_EQ(f.response(), nullptr);
        // The server stops once the client hangs up: what it sent is the limit plus what the
        // sockets buffer, nowhere near the announced 400 MB.
        test::pumpUntil([&] { return server.openConnections() == 0; });
        // For the 64 KiB cases this allows just over 32 MiB. A client that read on to the end
        // would take the server to 400 MiB.
        EXPECT_LT(server.bodyBytesWritten() - before, c.limit.value_or(kDefaultMaxBodyBytes) + 32LL * 1024 * 1024) << c.path;
    }
}

TEST_F(HttpClientTest, TrickledAnswerEndsAtTheTotalBoundThoughEveryPauseIsShort) {
    FakeClock clock;
    server.respond("/trickle", FakeResponse::trickled(QByteArray(100000, 'x'), 20));
    HttpClientOptions options = onSystemClock();
    options.connectTimeoutMs = 3000;
    options.receiveTimeoutMs = 7000;  // no explicit total: connect + receive = 10 s
    options.clock = &clock;
    HttpClient client(options);
    auto future = share(client.get(QUrl(server.origin() + "/trickle")));
    waitForRequests(server, 1);
    // A byte arrives between steps of 2.5 s: no pause reaches the 7 s receive limit.
    qint64 elapsed = 0;
    // Each round waits for a new byte, lets it arrive and only then moves the clock by 2500 ms, so
    // the receive limit starts over before it can run out. The total of 10000 ms is reached in the
    // fourth round. The cap of 60000 ms ends the loop should no bound take effect.
    while (!future.isDone() && elapsed < 60000) {
        const qint64 written = server.bodyBytesWritten();
        test::pumpUntil([&] { return server.bodyBytesWritten() > written; });
        test::pumpUntil([] { return false; }, 30);  // the byte reaches the client
        clock.advance(2500);
        elapsed += 2500;
        test::drainEvents();
    }
    ASSERT_TRUE(future.isDone()) << "still receiving after " << elapsed << " ms";
    auto f = expectFailure([&] { waitLong(future); });
    EXPECT_EQ(f.kind(), HttpFailureKind::receiveTimeout);
    // The receive limit and the total bound fail with the same kind, so the text has to show which
    // of them ended the request.
    EXPECT_TRUE(f.message().contains("10000 ms in total")) << f.message().toStdString();
    // Four rounds make 10000 ms; one more is allowed for a request that finishes a step later.
    EXPECT_LE(elapsed, 12500);

    // An explicit total wins over the sum, also for the connection phase.
    HttpRequest bounded;
    bounded.url = QUrl(server.origin() + "/never");
    server.respond("/never", FakeResponse::hanging());
    // Below both the 3000 ms for connecting and the 7000 ms for receiving, so nothing else can end
    // the request when the clock moves by 1000 ms.
    bounded.totalTimeoutMs = 1000;
    auto second = share(client.send(bounded));
    waitForRequests(server, 2);
    clock.advance(1000);
    f = expectFailure([&] { waitLong(second); });
    EXPECT_EQ(f.kind(), HttpFailureKind::receiveTimeout);
    EXPECT_TRUE(f.message().contains("1000 ms in total")) << f.message().toStdString();
}

TEST_F(HttpClientTest, CancelEndsARunningRequest) {
    server.respond("/slow", FakeResponse::hanging());
    HttpClient client(onSystemClock());
    CancellationToken token;
    auto future = share(client.get(QUrl(server.origin() + "/slow"), token));
    // Waits until the server has the request, so that the cancel meets a transfer waiting for its
    // answer and not one still connecting.
    waitForRequests(server, 1);
    token.cancel();
    auto f = expectFailure([&] { waitLong(future); });
    EXPECT_EQ(f.kind(), HttpFailureKind::cancelled);
}

TEST_F(HttpClientTest, TruncatedBodyAndDroppedConnectionAreConnectionErrors) {
    server.respond("/cut", FakeResponse::truncated(QByteArray(4096, 'x')));
    server.respond("/drop", FakeResponse::dropped());
    HttpClient client(onSystemClock());
    // /cut stops in the middle of a body and /drop closes without answering. Neither may come back
    // as a response, least of all the shortened body as if it were complete.
    for (const char* path : {"/cut", "/drop"}) {
        auto f = expectFailure([&] { runLong(client.get(QUrl(server.origin() + path))); });
        EXPECT_EQ(f.kind(), HttpFailureKind::connectionError) << path;
    }
}

TEST_F(HttpClientTest, KeepsConnectionsForLaterRequestsToTheSameOrigin) {
    HttpClient client(onSystemClock());
    // Each request is awaited before the next is sent, so the connection of the one before is free
    // to be used again.
    for (int i = 0; i < 3; ++i) runLong(client.get(QUrl(server.origin() + "/quorbixvpn-verify.json")));
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.openConnections(), 1);
}

// --- IPv4-preferring connector --------------------------------------------------------------

class ConnectorTest : public HttpClientTest {
protected:
    // Shared with the connector a test makes, so the test can still script names and read the
    // counts after handing it over. A name without an entry answers with no addresses.
    std::shared_ptr<StaticHostResolver> resolver = std::make_shared<StaticHostResolver>();
};

TEST_F(ConnectorTest, HostWithOnlyIpv6AddressesIsReachedOverIpv6) {
    FakeAccountServer v6;
    // Not every machine has an IPv6 loopback; without one there is nothing to connect to and the
    // test says so instead of failing.
    if (!v6.start(QHostAddress::LocalHostIPv6)) GTEST_SKIP() << "no IPv6 loopback";
    resolver->add("fn1.example.test", {QHostAddress("::1")});
    HttpClientOptions options = onSystemClock();
    options.connector = std::make_shared<PreferIpv4Connector>(resolver, Clock::system());
    HttpClient client(options);
    auto response = runLong(client.get(QUrl(v6.originFor("fn1.example.test") + "/quorbixvpn-verify.json")));
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(v6.requests().size(), 1);
    // The peer address shows which family carried the connection, which the status alone would
    // not. The Host header still names the host, not the address the connector picked.
    EXPECT_EQ(v6.requests().first().peer, QHostAddress("::1"));
    EXPECT_EQ(v6.requests().first().header("host").value_or(""), "fn1.example.test:" + QByteArray::number(v6.port()));
}

TEST_F(ConnectorTest, MovesToTheSecondIpv4AddressWhenTheFirstRefuses) {
    // 127.0.0.3 has nothing listening on the server's port.
    resolver->add("fn2.example.test", {QHostAddress("127.0.0.3"), QHostAddress("127.0.0.1")});
    HttpClientOptions options = onSystemClock();
    options.connector = std::make_shared<PreferIpv4Connector>(resolver, Clock::system());
    HttpClient client(options);
    auto response = runLong(client.get(QUrl(server.originFor("fn2.example.test") + "/quorbixvpn-verify.json")));
    EXPECT_EQ(response.status, 200);
    // The refused address ends before a request is sent, so the server sees one request and not a
    // repeated one.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ConnectorTest, NameWithoutAddressesFailsAsADnsLookup) {
    HttpClientOptions options = onSystemClock();
    options.connector = std::make_shared<PreferIpv4Connector>(resolver, Clock::system());
    HttpClient client(options);
    // The fixture's resolver has no entry for this name. The failure is a connection error
    // outside, and the inner kind and the connector's own text say that the lookup was at fault.
    auto f = expectFailure([&] { runLong(client.get(QUrl("https://nowhere.example.test/x"))); });
    EXPECT_EQ(f.kind(), HttpFailureKind::connectionError);
    ASSERT_TRUE(f.inner().has_value());
    EXPECT_EQ(f.inner()->kind, SocketErrorKind::dnsLookup);
    EXPECT_EQ(f.message(), "prefer-IPv4: dns lookup failed for nowhere.example.test (no addresses returned)");
}

TEST_F(ConnectorTest, OverallLimitNamesTheLookupWhenNoAddressArrived) {
    FakeClock clock;
    resolver->hang("stuck.example.test");
    HttpClientOptions options = onSystemClock();
    options.clock = &clock;
    // Longer than the connector's 6 s, so that the connector decides first. If the client's own
    // limit came first, the message would give a time and not name the lookup.
    options.connectTimeoutMs = 7000;
    options.connector = std::make_shared<PreferIpv4Connector>(resolver, clock);
    HttpClient client(options);
    auto future = share(client.get(QUrl("https://stuck.example.test/x")));
    // Two 3 s lookups time out one after the other; the 6 s limit decides first.
    clock.advance(3000);
    // Lets the attempt act on the first time-out and go on to its next lookup before the clock
    // moves again.
    test::drainEvents();
    clock.advance(3000);
    auto f = expectFailure([&] { waitLong(future); });
    ASSERT_TRUE(f.inner().has_value());
    EXPECT_EQ(f.inner()->kind, SocketErrorKind::dnsTimeout);
    EXPECT_EQ(f.message(), "prefer-IPv4: dns lookup timed out for stuck.example.test");
}

// Owners end their requests as they go, and the root's clock goes right after: what resumes
// later touches no clock.
TEST_F(ConnectorTest, CancelledRequestsReleaseTheirClockAtOnce) {
    // Held by pointer so that the test can destroy the clock while the clients still exist.
    auto clock = std::make_unique<FakeClock>();
    resolver->hang("stuck.example.test");
    server.respond("/slow", FakeResponse::hanging());
    // Two clients, so that the cancel meets two stages at once: one request waits in the
    // connector's lookup, the other for the server's answer. Both share the clock and the token.
    HttpClientOptions viaConnector;
    viaConnector.clock = clock.get();
    viaConnector.connector = std::make_shared<PreferIpv4Connector>(resolver, *clock);
    HttpClient connecting(viaConnector);
    HttpClientOptions direct;
    direct.clock = clock.get();
    HttpClient receiving(direct);
    CancellationToken owner;
    auto lookup = share(connecting.get(QUrl("https://stuck.example.test/x"), owner));
    auto answer = share(receiving.get(QUrl(server.origin() + "/slow"), owner));
    // One request, not two: the other hangs in its lookup and never reaches the server.
    waitForRequests(server, 1);
    test::drainEvents();
    ASSERT_FALSE(lookup.isDone());
    ASSERT_FALSE(answer.isDone());

    owner.cancel();
    // No events run between the cancel and this check, so the timers have to be gone by the time
    // cancel() returns. The clock is destroyed on the next line, and a timer still pending would
    // outlive it.
    EXPECT_EQ(clock->pendingTimers(), 0u);
    clock.reset();
    // The event loop runs again only here, with the clock already gone, so whatever resumes late
    // does so without one.
    for (auto* request : {&lookup, &answer}) {
        auto f = expectFailure([&] { waitLong(*request); });
        EXPECT_EQ(f.kind(), HttpFailureKind::cancelled) << f.message().toStdString();
    }
}

// A client's end ends its requests while its clock is still there: nothing that finishes later
// touches the clock, which goes right after, and the server sees the connection go.
TEST_F(ConnectorTest, AClientsEndEndsItsRequestsBeforeItsClockGoes) {
    auto clock = std::make_unique<FakeClock>();
    resolver->hang("stuck.example.test");
    server.respond("/slow", FakeResponse::hanging());
    HttpClientOptions viaConnector;
    viaConnector.clock = clock.get();
    viaConnector.connector = std::make_shared<PreferIpv4Connector>(resolver, *clock);
    // Held by pointer, because this test ends the clients before the clock; as plain locals they
    // would live until the end of the test.
    auto connecting = std::make_unique<HttpClient>(viaConnector);
    HttpClientOptions direct;
    direct.clock = clock.get();
    auto receiving = std::make_unique<HttpClient>(direct);
    auto lookup = share(connecting->get(QUrl("https://stuck.example.test/x")));
    auto answer = share(receiving->get(QUrl(server.origin() + "/slow")));
    waitForRequests(server, 1);
    test::drainEvents();
    ASSERT_FALSE(lookup.isDone());
    ASSERT_FALSE(answer.isDone());

    // No token was given to these requests: the end of the client alone has to cancel them and,
    // like a token's cancel, release their timers at once.
    connecting.reset();
    receiving.reset();
    EXPECT_EQ(clock->pendingTimers(), 0u);
    clock.reset();
    for (auto* request : {&lookup, &answer}) {
        auto f = expectFailure([&] { waitLong(*request); });
        EXPECT_EQ(f.kind(), HttpFailureKind::cancelled) << f.message().toStdString();
    }
    EXPECT_TRUE(test::pumpUntil([&] { return server.openConnections() == 0; }));
    // Only one of the clients uses the resolver, and the count shows that its lookup was given up
    // and not left behind.
    EXPECT_EQ(resolver->abandoned(), 1);
}

TEST_F(ConnectorTest, CancelledAttemptHandsNoSocketOver) {
    resolver->hang("stuck.example.test");
    PreferIpv4Connector connector(resolver, Clock::system());
    CancellationToken token;
    auto future = share(connector.connect("stuck.example.test", 443, token));
    token.cancel();
    // Used directly, the connector reports a cancel as OperationCancelled. Callers of HttpClient
    // see the same event as an HttpFailure of kind cancelled.
    EXPECT_THROW(waitLong(future), OperationCancelled);
}

// Where the loopback is the only network and its name server reads and never answers (30 s a
// lookup): lookups hold none of the threads the window paints and parses on, a request given up while
// libcurl still looks its name up ends at once, and the program ends without waiting for any of
// them. The test runs itself in network and mount namespaces of its own (root only).
TEST_F(HttpClientTest, LookupsThatNeverEndHoldUpNeitherTheWindowNorTheExit) {
    // The branch prepares the child and runs in the parent, where the variable is unset. A child
    // started for another test skips, and the one started here goes on below the branch.
    if (qEnvironmentVariable("QN_HTTP_CHILD") != QLatin1String("dead-name-server")) {
        if (!qEnvironmentVariableIsEmpty("QN_HTTP_CHILD")) GTEST_SKIP();
        // A trial with a command that does nothing. Missing rights give a non-zero exit code and a
        // missing unshare a negative one, so both lead to the skip.
        if (QProcess::execute(QStringLiteral("unshare"), {"--net", "--mount", "true"}) != 0)
            GTEST_SKIP() << "no network namespace can be made here";
        QTemporaryDir dir;
        const QString resolv = dir.filePath("resolv.conf"), nsswitch = dir.filePath("nsswitch.conf");
        // "files dns" sends a name that is not in the hosts file to the name server, and
        // timeout:30 with attempts:1 makes one unanswered query last 30 s.
        for (const auto& [path, text] : {std::pair{resolv, "nameserver 127.0.0.53\noptions timeout:30 attempts:1\n"},
                                         std::pair{nsswitch, "hosts: files dns\n"}}) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QN_HTTP_CHILD", "dead-name-server");
        env.insert("QN_TEST_LOOPBACK_ONLY", "names");
        // A new network namespace starts with its loopback down, hence the first command. The two
        // files arrive as $1 and $2 and are mounted over the system's, which nobody outside this
        // mount namespace sees. shift 2 drops them, and exec puts the remaining command in the
        // shell's place. The "sh" after the script fills $0.
        const QString inside = QStringLiteral("ip link set lo up && mount --bind \"$1\" /etc/resolv.conf && "
                                              "mount --bind \"$2\" /etc/nsswitch.conf && shift 2 && exec \"$@\"");
        // Well within one lookup's 30 s: a child that waited for a lookup anywhere does not end in time.
        const test::ChildRun child = test::runThisProgram(
            "HttpClientTest.LookupsThatNeverEndHoldUpNeitherTheWindowNorTheExit", env,
            {"unshare", "--net", "--mount", "sh", "-c", inside, "sh", resolv, nsswitch}, 25000);
        test::expectChildPassed(child, "exit code -1: the child did not end within 25 s");
        return;
    }
    // The name server: a socket that reads nothing.
    const int nameServer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(0x7f000035);
    // The socket has to be bound for the silence to work: queries are taken in and never answered.
    // With nothing on the port, the system would refuse them and the lookups could fail at once.
    ASSERT_EQ(::bind(nameServer, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0) << std::strerror(errno);

    // Two threads against the six lookups below: if those ran on this pool, both threads would be
    // taken for 30 s and the worker call would miss its 10 s.
    QThreadPool::globalInstance()->setMaxThreadCount(2);
    FakeClock clock;
    std::vector<SharedFuture<std::optional<QList<QHostAddress>>>> waits;
    for (int i = 0; i < 6; ++i) {
        waits.push_back(share(lookUpWithin(HostResolver::system(), QStringLiteral("n%1.example.test").arg(i),
                                           QAbstractSocket::AnyIPProtocol, 3000, clock)));
    }
    test::pumpUntil([] { return false; }, 300);  // the lookups sit in the name server's silence
    EXPECT_EQ(test::runTask(runOnWorker([] { return 7; }), 10000), 7);
    // All six waits began at the same time on the fake clock, so one step of 3000 ms ends them
    // all. They give no value although the lookups themselves are still waiting for the name
    // server.
    clock.advance(3000);
    for (auto& wait : waits) EXPECT_EQ(waitLong(wait), std::nullopt);

    curl_library::api();  // loaded: libcurl looks names up on its own threads
    HttpClientOptions options;
    options.clock = &clock;
    options.connectTimeoutMs = 1000;
    HttpClient client(options);
    auto request = share(client.get(QUrl("http://curl.example.test/x")));
    test::pumpUntil([] { return false; }, 300);
    ASSERT_FALSE(request.isDone());
    // Real time, because the fake clock cannot show a blocked thread. Ending the transfer while
    // libcurl still looks its name up could block for the rest of the 30 s; the limit of 10 s lies
    // well below that.
    QElapsedTimer givingUp;
    givingUp.start();
    clock.advance(1000);
    EXPECT_LT(givingUp.elapsed(), 10000) << "the transfer given up waited for its lookup";
    auto f = expectFailure([&] { waitLong(request); });
    EXPECT_EQ(f.kind(), HttpFailureKind::connectionTimeout) << f.message().toStdString();
    ::close(nameServer);
}

} // namespace

namespace {

// Tests run with QN_TEST_LOOPBACK_ONLY (the test main sets it): nothing leaves the loopback, whether
// libcurl, the connector or the system resolver would reach it.
TEST_F(HttpClientTest, TestsReachNoHostOutsideTheLoopback) {
    HttpClientOptions options = onSystemClock();
    options.connectTimeoutMs = 60'000;  // a real attempt on 192.0.2.1 would time out, not fail at once
    HttpClient client(options);
    // The name has to be stopped at its lookup. The two literals need no lookup and have to be
    // stopped when the connection is attempted, once for each address family.
    for (const char* url : {"https://fn1.example.test/x", "https://192.0.2.1/x", "https://[2001:db8::1]/x"}) {
        SCOPED_TRACE(url);
        auto f = expectFailure([&] { runLong(client.get(QUrl(QString::fromLatin1(url)))); });
        EXPECT_EQ(f.kind(), HttpFailureKind::connectionError);
        // Either text will do: for an address without a route, as IPv6 often has none, the system
        // itself reports that it is unreachable.
        EXPECT_TRUE(f.message().contains("outside the loopback") || f.message().contains("unreachable"))
            << f.message().toStdString();
    }
    // The same once more with the connector and the system's resolver in libcurl's place, again
    // with a name and with a literal address, since the connector looks names up and opens sockets
    // itself.
    HttpClientOptions viaConnector = onSystemClock();
    viaConnector.connector = std::make_shared<PreferIpv4Connector>(HostResolver::system(), Clock::system());
    viaConnector.connectTimeoutMs = 60'000;
    HttpClient connected(viaConnector);
    auto named = expectFailure([&] { runLong(connected.get(QUrl("https://fn1.example.test/x"))); });
    EXPECT_TRUE(named.message().contains("outside the loopback")) << named.message().toStdString();
    auto literal = expectFailure([&] { runLong(connected.get(QUrl("https://192.0.2.1/x"))); });
    EXPECT_EQ(literal.kind(), HttpFailureKind::connectionError) << literal.message().toStdString();

    // The loopback itself stays reachable.
    EXPECT_EQ(runLong(client.get(QUrl(server.origin() + "/quorbixvpn-verify.json"))).status, 200);
}

} // namespace
