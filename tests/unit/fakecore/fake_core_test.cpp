// The stand-in proxy core must refuse and accept documents as the real core does and serve the
// controller and the mixed inbound that the native side talks to.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "srs.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <memory>

namespace {

using Json = nlohmann::ordered_json;

// Test programs and fakes share one output directory; QN_BIN_DIR names it when the runner sets it.
QString fakeCore() {
    const QString dir = qEnvironmentVariable("QN_BIN_DIR", QCoreApplication::applicationDirPath());
    return dir + "/fake-core";
}

// Starts from the test's own environment; the extras go in last, so they win over what is set
// before them.
QProcessEnvironment coreEnv(const std::map<QString, QString>& extra = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Leak reports would add text to stderr and change the exit code, and the tests compare both
    // exactly.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    for (const auto& [k, v] : extra) env.insert(k, v);
    return env;
}

quint16 freePort() { return qn::test::freeTcpPort(); }

// The "[ssss]" field counts seconds since the process started; a loaded machine may pass one.
QString stableSeconds(const QString& text) {
    // Works on a copy and keeps the level word: FATAL[0001] becomes FATAL[0000], so expected texts
    // can be written with zeros.
    QString out = text;
    return out.replace(QRegularExpression(R"(\b(TRACE|DEBUG|INFO|WARN|ERROR|FATAL)\[\d{4}\])"), "\\1[0000]");
}

// What one finished run of the core left behind. err has been through stableSeconds(), so its time
// fields read [0000].
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// Runs the core as a child process in a temporary folder of its own. Tests write a document, run
// the core on it and compare exit code and output.
class FakeCoreTest : public ::testing::Test {
protected:
    qn::test::TempDir dir;

    // Takes raw bytes, for documents that a JSON value cannot hold, such as one with a trailing
    // comma. An earlier file of the same name is overwritten.
    QString write(const QString& name, const QByteArray& text) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }
    QString write(const QString& name, const Json& doc) { return write(name, QByteArray::fromStdString(doc.dump(2))); }

    // Blocks for up to 15 seconds without running the test's event loop, so a server living in the
    // test cannot answer the core meanwhile; such a test has to wait with waitUntil().
    Outcome exec(const QStringList& args, const QProcessEnvironment& env = coreEnv()) {
        QProcess p;
        p.setProcessEnvironment(env);
        // Relative paths in a document end up in the temporary folder and not in the place the
        // tests were started from.
        p.setWorkingDirectory(dir.path());
        p.start(fakeCore(), args);
        EXPECT_TRUE(p.waitForFinished(15000)) << args.join(' ').toStdString() << ": " << p.errorString().toStdString();
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), stableSeconds(QString::fromUtf8(p.readAllStandardError()))};
    }
    // Colour is off because the messages are compared as plain text.
    Outcome check(const QString& path) { return exec({"check", "-c", path, "--disable-color"}); }

    // Runs several invocations side by side; each start costs a few hundred milliseconds.
    std::vector<Outcome> execAll(const std::vector<QStringList>& invocations) {
        // Held through pointers because a QProcess can be neither copied nor moved into a vector.
        std::vector<std::unique_ptr<QProcess>> procs;
        for (const auto& args : invocations) {
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(coreEnv());
            p->setWorkingDirectory(dir.path());
            p->start(fakeCore(), args);
            procs.push_back(std::move(p));
        }
        std::vector<Outcome> out;
        // Waits in the order of starting, so result i belongs to invocation i whichever process
        // ends first. Callers rely on that.
        for (auto& p : procs) {
            EXPECT_TRUE(p->waitForFinished(15000));
            out.push_back({p->exitCode(), QString::fromUtf8(p->readAllStandardOutput()),
                           stableSeconds(QString::fromUtf8(p->readAllStandardError()))});
        }
        return out;
    }
};

// ---- check ----------------------------------------------------------------------------------

TEST_F(FakeCoreTest, RefusesUnknownFieldAndAcceptsMinimalDocument) {
    // nlohmann reads a brace list of pairs that start with a string as an object, so a list of
    // outbounds has to be spelled Json::array. Here the one entry carries a field the core does
    // not know.
    Json bad = {{"outbounds", Json::array({{{"type", "direct"}, {"tag", "direct"}, {"foo", 1}}})}};
    const QString badPath = write("bad.json", bad);
    Outcome refused = check(badPath);
    EXPECT_EQ(refused.code, 1);
    // The whole of stderr is compared, so no other line may appear. The message names the file,
    // the place counted from 0 and the field.
    EXPECT_EQ(refused.err.toStdString(),
              "FATAL[0000] decode config at " + badPath.toStdString() + ": outbounds[0].foo: json: unknown field \"foo\"\n");
    EXPECT_TRUE(refused.out.isEmpty());

    Json minimal = {{"log", {{"level", "info"}}},
                    {"inbounds", Json::array({{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", 2080}}})},
                    {"outbounds", Json::array({{{"type", "direct"}, {"tag", "direct"}}})}};
    Outcome accepted = check(write("ok.json", minimal));
    EXPECT_EQ(accepted.code, 0) << accepted.err.toStdString();
    EXPECT_TRUE(accepted.err.isEmpty());
    EXPECT_TRUE(accepted.out.isEmpty());
}

TEST_F(FakeCoreTest, CheckFollowsTheDecoderRules) {
    struct Case {
        const char* name;
        QByteArray doc;
        int code;
        std::string stderrText;  // whole stderr, "<path>" stands for the file
    };
    // Raw text, because the exact spelling is what is tested: 2080.0 is a whole number but written
    // as a real, and is refused for an integer port. In the trailing-comma case the brace that
    // surprises the decoder is the third character of the fourth line, hence row 4, column 3. The
    // last case is accepted although node-9 does not exist, since references are looked up at
    // start and not by check.
    const std::vector<Case> cases = {
        {"real written for an integer port",
         R"({"inbounds":[{"type":"mixed","tag":"m","listen":"127.0.0.1","listen_port":2080.0}]})", 1,
         "FATAL[0000] decode config at <path>: inbounds[0].listen_port: json: cannot unmarshal number 2080.0 into Go "
         "struct field MixedInboundOptions.listen_port of type uint16\n"},
        {"dns special outbound",
         R"({"outbounds":[{"type":"dns","tag":"dns-out"}]})", 1,
         "ERROR[0000] legacy special outbounds is deprecated in sing-box 1.11.0 and will be removed in sing-box 1.13.0, "
         "checkout documentation for migration: "
         "https://sing-box.sagernet.org/migration/#migrate-legacy-special-outbounds-to-rule-actions\n"
         "FATAL[0000] to continuing using this feature, set environment variable ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS=true\n"},
        {"block outbound", R"({"outbounds":[{"type":"direct","tag":"direct"},{"type":"block","tag":"block"}]})", 0, ""},
        {"trailing comma",
         "{\n  \"log\": {\n    \"level\": \"info\",\n  }\n}\n", 1,
         "FATAL[0000] decode config at <path>: invalid character '}' looking for beginning of object key string: row 4, column 3\n"},
        {"comments are allowed", "// generated\n{ # note\n \"log\": {/* x */ \"level\": \"warn\"}}\n", 0, ""},
        {"string for a bool",
         R"({"route":{"auto_detect_interface":"true"}})", 1,
         "FATAL[0000] decode config at <path>: route.auto_detect_interface: json: cannot unmarshal string into Go "
         "struct field RouteOptions.route.auto_detect_interface of type bool\n"},
        {"bad duration",
         R"({"outbounds":[{"type":"urltest","tag":"auto","outbounds":["d"],"interval":"3x"},{"type":"direct","tag":"d"}]})", 1,
         "FATAL[0000] decode config at <path>: outbounds[0].interval: time: unknown unit \"x\" in duration \"3x\"\n"},
        {"unknown field inside tls",
         R"({"outbounds":[{"type":"vless","tag":"n","server":"1.2.3.4","server_port":443,"uuid":"u","tls":{"enabled":true,"foo":1}}]})", 1,
         "FATAL[0000] decode config at <path>: outbounds[0].tls.foo: json: unknown field \"foo\"\n"},
        {"create error without prefix in check",
         R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":[]}]})", 1,
         "FATAL[0000] initialize outbound[0]: missing tags\n"},
        {"duplicate outbound tag",
         R"({"outbounds":[{"type":"direct","tag":"a"},{"type":"block","tag":"a"}]})", 1,
         "FATAL[0000] decode config at <path>: duplicate outbound/endpoint tag: a\n"},
        {"start-phase reference is not checked",
         R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":["node-9"]}],"route":{"final":"proxy"}})", 0, ""},
    };
    std::vector<QString> paths;
    std::vector<QStringList> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        paths.push_back(write(QString("case%1.json").arg(i), cases[i].doc));
        runs.push_back({"check", "-c", paths.back(), "--disable-color"});
    }
    const std::vector<Outcome> outcomes = execAll(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const QString& path = paths[i];
        const Outcome& o = outcomes[i];
        std::string expected = c.stderrText;
        // Fills in the real path wherever the marker stands. The search restarts at the front,
        // which ends because a path does not contain the marker itself.
        for (auto pos = expected.find("<path>"); pos != std::string::npos; pos = expected.find("<path>"))
            expected.replace(pos, 6, path.toStdString());
        EXPECT_EQ(o.code, c.code) << c.name;
        EXPECT_EQ(o.err.toStdString(), expected) << c.name;
    }
}

// ---- run: start-phase failures ----------------------------------------------------------------

TEST_F(FakeCoreTest, RunMakesTheStartChecks) {
    // Port 0 lets the system pick one. The server stays open for the whole test, so the core finds
    // this port taken, both for its inbound and for its controller.
    QTcpServer busy;
    ASSERT_TRUE(busy.listen(QHostAddress::LocalHost, 0));
    const int busyPort = busy.serverPort();
    const Json node = {{"type", "vless"}, {"tag", "node-1"}, {"server", "1.2.3.4"}, {"server_port", 443}, {"uuid", "u"}};
    // A plain file where the cache path needs a folder: opening cache.db below it has to fail.
    const QString notADirectory = write("plain-file", QByteArray("x"));
    auto toStd = [](const QString& s) { return s.toStdString(); };
    struct Case {
        const char* name;
        Json doc;
        std::string message;
    };
    // Each document passes check, and its fault shows when the service starts. The text after the
    // "start service:" prefix names the part that failed, such as dependency[node-9] for a member
    // that no outbound defines, or inbound/mixed[mixed-in] for a listener.
    const std::vector<Case> cases = {
        {"missing selector member",
         {{"outbounds", Json::array({{{"type", "selector"}, {"tag", "proxy"}, {"outbounds", {"node-1", "node-9"}}}, node})}},
         "start service: dependency[node-9] not found for outbound[proxy]"},
        {"unknown detour",
         {{"outbounds", Json::array({{{"type", "vless"}, {"tag", "node-1"}, {"server", "1.2.3.4"}, {"server_port", 443},
                                      {"uuid", "u"}, {"detour", "nowhere"}}})}},
         "start service: dependency[nowhere] not found for outbound[node-1]"},
        {"missing final outbound",
         {{"outbounds", Json::array({node})}, {"route", {{"final", "proxy"}}}},
         "start service: default outbound not found: proxy"},
        {"unknown rule-set reference",
         {{"outbounds", Json::array({node})},
          {"route", {{"rules", Json::array({{{"rule_set", "geosite-cn"}, {"outbound", "node-1"}}})}}}},
         "start service: initialize rule[0]: rule-set not found: geosite-cn"},
        {"selector default not a member",
         {{"outbounds", Json::array({{{"type", "selector"}, {"tag", "proxy"}, {"outbounds", {"node-1"}}, {"default", "auto"}}, node})}},
         "start service: start outbound/selector[proxy]: default outbound not found: auto"},
        {"busy inbound port",
         {{"inbounds", Json::array({{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", busyPort}}})},
          {"outbounds", Json::array({node})}},
         "start service: start inbound/mixed[mixed-in]: listen tcp 127.0.0.1:" + std::to_string(busyPort) +
             ": bind: address already in use"},
        {"unknown TUN stack",
         {{"inbounds", Json::array({{{"type", "tun"}, {"tag", "tun-in"}, {"address", {"172.19.0.1/30"}}, {"stack", "lwip"}}})},
          {"outbounds", Json::array({node})}},
         "start service: start inbound/tun[tun-in]: unknown stack: lwip"},
        {"cache file under a regular file",
         {{"outbounds", Json::array({node})},
          {"experimental", {{"cache_file", {{"enabled", true}, {"path", toStd(notADirectory) + "/cache.db"}}}}}},
         "start service: initialize cache-file: open " + toStd(notADirectory) + "/cache.db: not a directory"},
        {"busy controller port",
         {{"outbounds", Json::array({node})},
          {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(busyPort)}}}}}},
         "start service: finish-start clash server: external controller listen error: listen tcp 127.0.0.1:" +
             std::to_string(busyPort) + ": bind: address already in use"},
    };
    std::vector<QStringList> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString path = write(QString("start%1.json").arg(i), cases[i].doc);
        // Two runs for each document, so case i has its check at 2i and its run at 2i + 1: case 3
        // reads results 6 and 7.
        runs.push_back({"check", "-c", path, "--disable-color"});
        runs.push_back({"run", "-c", path, "--disable-color"});
    }
    const std::vector<Outcome> outcomes = execAll(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(outcomes[2 * i].code, 0) << c.name << ": check must not make start checks";
        const Outcome& o = outcomes[2 * i + 1];
        EXPECT_EQ(o.code, 1) << c.name;
        // Compared at the end of stderr, because a run may log other lines before it fails.
        EXPECT_TRUE(o.err.endsWith(QString::fromStdString("FATAL[0000] " + c.message + "\n"))) << c.name << "\n" << o.err.toStdString();
    }
}

TEST_F(FakeCoreTest, CreateErrorsInRunCarryTheServicePrefix) {
    // An unknown log level fails while the service is being created, before the start phase. In
    // run such an error carries "create service:" in front, where check prints the bare reason.
    Outcome o = exec({"run", "-c", write("c.json", Json{{"log", {{"level", "loud"}}}}), "--disable-color"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err.toStdString(), "FATAL[0000] create service: create log factory: parse log level: unknown log level: loud\n");
}

// ---- run: controller and mixed inbound ------------------------------------------------------

struct HttpResult {
    // Is 0 when no HTTP reply came, as after a refused connection or a timeout.
    int status = 0;
    QByteArray body;
};

// Sends one request and blocks until it ends. The local event loop keeps sockets and servers of
// this process working meanwhile. An empty secret sends no Authorization header, which is how the
// tests ask anonymously.
HttpResult request(const QByteArray& method, const QString& url, const QByteArray& secret = {}, const QByteArray& body = {}) {
    // One manager serves every call; it is made at the first one and kept for the life of the
    // process.
    static QNetworkAccessManager* nam = [] {
        auto* n = new QNetworkAccessManager;
        // A proxy set on the machine must not catch requests meant for loopback.
        n->setProxy(QNetworkProxy::NoProxy);
        return n;
    }();
    QNetworkRequest req{QUrl(url)};
    if (!secret.isEmpty()) req.setRawHeader("Authorization", "Bearer " + secret);
    if (!body.isEmpty()) req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Bounds the wait below: a reply that stalls for 5 seconds is aborted, and that too emits
    // finished.
    req.setTransferTimeout(5000);
    QNetworkReply* reply = nam->sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    HttpResult r{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return r;
}

// Asks again every 20 ms and runs the event loop in between, so sockets, servers and child
// processes move on. The condition is called many times and may gather data as it goes. One last
// look after the deadline catches a change made in the final pause.
bool waitUntil(const std::function<bool()>& condition, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (condition()) return true;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return condition();
}

// Keeps one core running for the length of a test. start() launches it, ready() waits until its
// controller answers, and requests make sense after that.
class RunningCoreTest : public FakeCoreTest {
protected:
    QProcess core;
    quint16 apiPort = 0;
    quint16 mixedPort = 0;
    QString base;

    // Returns once the process exists, which is before its ports are open. The ASSERT leaves this
    // function alone, so callers go on to check ready().
    void start(const QByteArray& secret, const std::map<QString, QString>& env = {}) {
        apiPort = freePort();
        mixedPort = freePort();
        // The selector proxy begins at auto, which in turn tests node-1 and node-2. The node
        // addresses come from a range reserved for documentation, so no real server is meant.
        Json doc = {
            {"log", {{"level", "info"}}},
            {"inbounds", Json::array({{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", mixedPort}}})},
            {"outbounds", Json::array({{{"type", "selector"}, {"tag", "proxy"}, {"outbounds", {"auto", "node-1", "node-2"}}, {"default", "auto"}},
                                       {{"type", "urltest"}, {"tag", "auto"}, {"outbounds", {"node-1", "node-2"}}},
                                       {{"type", "vless"}, {"tag", "node-1"}, {"server", "192.0.2.1"}, {"server_port", 443}, {"uuid", "u"}},
                                       {{"type", "trojan"}, {"tag", "node-2"}, {"server", "192.0.2.2"}, {"server_port", 443}, {"password", "p"}},
                                       {{"type", "direct"}, {"tag", "direct"}}})},
            {"route", {{"final", "proxy"}}},
            {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(apiPort)}, {"secret", secret.toStdString()}}}}}};
        core.setProcessEnvironment(coreEnv(env));
        core.setWorkingDirectory(dir.path());
        core.start(fakeCore(), {"run", "-c", write("run.json", doc), "--disable-color"});
        ASSERT_TRUE(core.waitForStarted());
        base = QString("http://127.0.0.1:%1").arg(apiPort);
    }
    bool ready(const QByteArray& secret) {
        // Until the controller listens, request() gives status 0 and the poll goes on. With a
        // wrong secret it would see 401 and run into the time limit.
        return waitUntil([&] { return request("GET", base + "/version", secret).status == 200; });
    }
    void TearDown() override {
        if (core.state() != QProcess::NotRunning) {
            // kill() and not terminate(), because a core told to hang on stop ignores SIGTERM and
            // would outlive the test.
            core.kill();
            core.waitForFinished(5000);
        }
    }
};

TEST_F(RunningCoreTest, ControllerChecksTheSecretAndSwitchesTheSelector) {
    // Scripts the delay results: node-1 answers after 40 ms, node-2 does not answer in time. The
    // numbers further down rest on this.
    start("s3cret", {{"QN_FAKE_CORE_DELAYS", "node-1=40,node-2=timeout"}});
    ASSERT_TRUE(ready("s3cret"));

    HttpResult version = request("GET", base + "/version", "s3cret");
    EXPECT_EQ(Json::parse(version.body.toStdString())["version"], "sing-box 1.12.24");
    HttpResult anonymous = request("GET", base + "/version");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body.toStdString(), "{\"message\":\"Unauthorized\"}\n");
    EXPECT_EQ(request("GET", base + "/version", "wrong").status, 401);

    EXPECT_EQ(Json::parse(request("GET", base + "/proxies/proxy", "s3cret").body.toStdString())["now"], "auto");
    // 204 carries no body, so the effect is read back with a separate GET.
    HttpResult put = request("PUT", base + "/proxies/proxy", "s3cret", R"({"name":"node-2"})");
    EXPECT_EQ(put.status, 204);
    EXPECT_TRUE(put.body.isEmpty());
    HttpResult after = request("GET", base + "/proxies/proxy", "s3cret");
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(Json::parse(after.body.toStdString())["now"], "node-2");

    HttpResult notMember = request("PUT", base + "/proxies/proxy", "s3cret", R"({"name":"node-9"})");
    EXPECT_EQ(notMember.status, 400);
    EXPECT_EQ(notMember.body.toStdString(), "{\"message\":\"Selector update error: not found\"}\n");
    // node-1 is a member of auto, but auto is a urltest group that picks for itself, so a choice
    // from outside is refused by type and not by name.
    EXPECT_EQ(request("PUT", base + "/proxies/auto", "s3cret", R"({"name":"node-1"})").body.toStdString(),
              "{\"message\":\"Must be a Selector\"}\n");
    EXPECT_EQ(request("GET", base + "/proxies/nothing", "s3cret").status, 404);

    // Delay tests follow the scripted results; the group reply holds only the members that answered.
    EXPECT_EQ(request("GET", base + "/proxies/node-1/delay?timeout=1000&url=https%3A%2F%2Fx", "s3cret").body.toStdString(),
              "{\"delay\":40}\n");
    // Depends on the switch above: proxy now points at node-2, whose script is a timeout, so the
    // gateway status 504 comes back.
    EXPECT_EQ(request("GET", base + "/proxies/proxy/delay?timeout=50", "s3cret").status, 504);
    EXPECT_EQ(request("GET", base + "/proxies/node-1/delay?timeout=40000", "s3cret").status, 400);
    Json group = Json::parse(request("GET", base + "/group/proxy/delay?timeout=300", "s3cret").body.toStdString());
    // The members of proxy are auto, node-1 and node-2. auto reports 40 through node-1, and node-2
    // is missing because it timed out.
    EXPECT_EQ(group, (Json{{"auto", 40}, {"node-1", 40}}));

    // Sends SIGTERM. A normal exit with code 0 shows that the core handled the signal and was not
    // ended by it.
    core.terminate();
    ASSERT_TRUE(core.waitForFinished(5000));
    EXPECT_EQ(core.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(core.exitCode(), 0);
    const QString log = QString::fromUtf8(core.readAllStandardError());
    EXPECT_TRUE(log.contains(QString("INFO[0000] clash-api: restful api listening at 127.0.0.1:%1").arg(apiPort))) << log.toStdString();
    EXPECT_TRUE(log.contains("sing-box started")) << log.toStdString();
}

TEST_F(RunningCoreTest, MixedInboundConnectsAndFlushCloses) {
    // The far end lives in this process, so the waits below have to run the event loop for it to
    // accept and read.
    QTcpServer target;
    ASSERT_TRUE(target.listen(QHostAddress::LocalHost, 0));
    // No secret: the controller then answers requests without an Authorization header.
    start({});
    ASSERT_TRUE(ready({}));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, mixedPort);
    ASSERT_TRUE(client.waitForConnected(3000));
    client.write(QString("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n").arg(target.serverPort()).toLatin1());
    QByteArray head;
    // The reply may arrive in pieces, so they are collected until the blank line that ends the
    // head.
    ASSERT_TRUE(waitUntil([&] {
        head += client.readAll();
        return head.contains("\r\n\r\n");
    }));
    EXPECT_TRUE(head.startsWith("HTTP/1.1 200")) << head.toStdString();
    ASSERT_TRUE(waitUntil([&] { return target.hasPendingConnections(); }));
    QTcpSocket* accepted = target.nextPendingConnection();

    // After the 200 the connection is a plain tunnel, and bytes pass unchanged both ways.
    client.write("ping");
    QByteArray atTarget;
    ASSERT_TRUE(waitUntil([&] {
        atTarget += accepted->readAll();
        return atTarget == "ping";
    }));
    accepted->write("pong");
    QByteArray atClient;
    ASSERT_TRUE(waitUntil([&] {
        atClient += client.readAll();
        return atClient == "pong";
    }));

    Json connections = Json::parse(request("GET", base + "/connections").body.toStdString());
    // The tunnel is the one entry; the requests to the controller itself are not listed. Asserted
    // before entry 0 is read.
    ASSERT_EQ(connections["connections"].size(), 1u);
    EXPECT_EQ(connections["connections"][0]["metadata"]["destinationPort"], std::to_string(target.serverPort()));

    EXPECT_EQ(request("DELETE", base + "/connections").status, 204);
    EXPECT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
}

// ---- fault injection ------------------------------------------------------------------------

TEST_F(RunningCoreTest, InjectedFaults) {
    {
        // An empty document would start, so the failure comes from the variable alone; its text
        // appears after the usual prefix.
        Outcome o = exec({"run", "-c", write("f.json", Json::object()), "--disable-color"},
                         coreEnv({{"QN_FAKE_CORE_FAIL_START", "initialize cache-file: timeout"}}));
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.err.toStdString(), "FATAL[0000] start service: initialize cache-file: timeout\n");
    }
    {
        // The core starts, runs for a tenth of a second and then crashes as a Go program would,
        // with code 2. The line break before "panic: " checks that the panic begins a line of its
        // own after the log.
        Outcome o = exec({"run", "-c", write("f.json", Json::object()), "--disable-color"},
                         coreEnv({{"QN_FAKE_CORE_EXIT_AFTER", "0.1"}}));
        EXPECT_EQ(o.code, 2);
        EXPECT_TRUE(o.err.contains("sing-box started")) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains("\npanic: ")) << o.err.toStdString();
    }
    {
        // Both faults in one run. The delay also slows the polls in ready(), which still fits its
        // limit of 5 seconds.
        start({}, {{"QN_FAKE_CORE_HANG_ON_STOP", "1"}, {"QN_FAKE_CORE_CONTROLLER_DELAY_MS", "300"}});
        ASSERT_TRUE(ready({}));
        // Started after ready(), so it measures a single request.
        QElapsedTimer slow;
        slow.start();
        EXPECT_EQ(request("GET", base + "/version").status, 200);
        EXPECT_GE(slow.elapsed(), 300);
        core.terminate();
        // Half a second without an exit, together with the log line, shows that the signal arrived
        // and was ignored. TearDown() then kills the process.
        EXPECT_FALSE(core.waitForFinished(500)) << "SIGTERM must be ignored";
        EXPECT_TRUE(QString::fromUtf8(core.readAllStandardError()).contains("received SIGTERM"));
    }
}

} // namespace

// ---- strictness: what the real core refuses at create or start ---------------------------------

namespace strict {

// A rule set with one rule for one domain suffix. The bytes are copied into the result, so the
// local vector may go.
QByteArray srsFile(int version = 2) {
    std::vector<srs::Rule> rules(1);
    rules[0].domainSuffix = {"example.com"};
    std::string error;
    const auto bytes = srs::encode(rules, version, error);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

Json withRules(Json rules) {
    return {{"outbounds", Json::array({{{"type", "direct"}, {"tag", "direct"}}})}, {"route", {{"rules", rules}}}};
}

Json withOutbound(Json outbound) { return {{"outbounds", Json::array({outbound})}}; }

const std::string kKey = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA";  // 32 bytes, unpadded URL-safe

// Key and short id go in as given, while the rest is well-formed, so a refusal can be traced to
// one of these two.
Json reality(const std::string& key, const std::string& shortId) {
    return {{"type", "vless"}, {"tag", "r"}, {"server", "192.0.2.1"}, {"server_port", 443},
            {"uuid", "0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f"},
            {"tls", {{"enabled", true}, {"server_name", "www.example.com"},
                     {"reality", {{"enabled", true}, {"public_key", key}, {"short_id", shortId}}},
                     {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}}}}};
}

Json hysteria2(const std::vector<std::string>& ports) {
    return {{"type", "hysteria2"}, {"tag", "h"}, {"server", "192.0.2.2"}, {"server_ports", ports}, {"hop_interval", "5s"},
            {"password", "pw"}, {"tls", {{"enabled", true}, {"server_name", "hy.example.com"}}}};
}

Json localRuleSet(const QString& path) {
    return {{"outbounds", Json::array({{{"type", "direct"}, {"tag", "direct"}}})},
            {"route", {{"rule_set", Json::array({{{"type", "local"}, {"tag", "x"}, {"format", "binary"},
                                                  {"path", path.toStdString()}}})}}}};
}

} // namespace strict

TEST_F(FakeCoreTest, RefusesWhatTheRealCoreRefuses) {
    using namespace strict;
    const QByteArray good = srsFile();
    // Byte 4 is where the zlib stream begins, after the three letters and the version byte. 0x11
    // cannot open one, because the low half of the first byte must be 8.
    QByteArray badZlib = good;
    badZlib[4] = 0x11;
    QByteArray badVersion = good;
    // Byte 3 holds the version; 4 is above what the core reads.
    badVersion[3] = 4;
    // qCompress() puts a 4-byte length before the zlib stream, which mid(4) cuts off. The length 5
    // is given because the data holds zero bytes, at which a plain C string would end. The third
    // byte, 0x42, is the 66 in the expected message.
    QByteArray badItem = "SRS\x02" + qCompress(QByteArray("\x01\x00\x42\xff\x00", 5)).mid(4);
    const QString ss = "2022-blake3-aes-128-gcm";
    struct Case {
        const char* name;
        Json doc;
        int code;
        std::string firstLine;  // "" for none
    };
    // The limits show in pairs. A key of 43 characters gives 32 bytes; a padding sign stands at
    // position 43, counted from 0, and is refused there, while 42 characters give 31 bytes. A
    // short id may have 16 digits, which is 8 bytes; 17 digits are odd in number, and 18 make 9
    // bytes, one past the end of the 8-byte field, which panics. The Shadowsocks method wants a
    // 16-byte key, so 8 bytes are refused.
    const std::vector<Case> cases = {
        {"shipped rule set", localRuleSet(write("good.srs", good)), 0, ""},
        {"version 1 rule set", localRuleSet(write("v1.srs", "SRS\x01" + good.mid(4))), 0, ""},
        {"not a rule set", localRuleSet(write("text.srs", QByteArray("{\"rules\":[]}"))), 1,
         "FATAL[0000] initialize router: parse rule-set[0]: invalid sing-box rule-set file"},
        {"future version", localRuleSet(write("v4.srs", badVersion)), 1,
         "FATAL[0000] initialize router: parse rule-set[0]: unsupported version: 4"},
        {"broken zlib", localRuleSet(write("zlib.srs", badZlib)), 1,
         "FATAL[0000] initialize router: parse rule-set[0]: zlib: invalid header"},
        {"bad item", localRuleSet(write("item.srs", badItem)), 1,
         "FATAL[0000] initialize router: parse rule-set[0]: read rule[0]: unknown rule item type: 66, last type: 0"},
        {"shadowsocks 2022 key not base64",
         withOutbound({{"type", "shadowsocks"}, {"tag", "ss"}, {"server", "192.0.2.1"}, {"server_port", 8388},
                       {"method", ss.toStdString()}, {"password", "abcd!efg"}}),
         1, "FATAL[0000] initialize outbound[0]: decode key: illegal base64 data at input byte 4"},
        {"shadowsocks 2022 key of another length",
         withOutbound({{"type", "shadowsocks"}, {"tag", "ss"}, {"server", "192.0.2.1"}, {"server_port", 8388},
                       {"method", ss.toStdString()}, {"password", QByteArray(8, 'k').toBase64().toStdString()}}),
         1, "FATAL[0000] initialize outbound[0]: bad key length, required 16, got 8"},
        {"shadowsocks 2022 key",
         withOutbound({{"type", "shadowsocks"}, {"tag", "ss"}, {"server", "192.0.2.1"}, {"server_port", 8388},
                       {"method", ss.toStdString()}, {"password", QByteArray(16, 'k').toBase64().toStdString()}}),
         0, ""},
        {"tuic uuid",
         withOutbound({{"type", "tuic"}, {"tag", "t"}, {"server", "192.0.2.1"}, {"server_port", 443}, {"uuid", "abc"},
                       {"tls", {{"enabled", true}}}}),
         1, "FATAL[0000] initialize outbound[0]: invalid uuid: uuid: incorrect UUID length 3 in string \"abc\""},
        {"domain_regex", withRules(Json::array({{{"domain_regex", "[a"}, {"outbound", "direct"}}})), 1,
         "FATAL[0000] initialize router: parse rule[0]: domain_regex: parse expression 0: error parsing regexp: "
         "missing closing ]: `[a`"},
        {"ip_cidr prefix",
         withRules(Json::array({{{"ip_cidr", {"10.0.0.0/8", "10.0.0.0/33"}}, {"outbound", "direct"}}})), 1,
         "FATAL[0000] initialize router: parse rule[0]: ipcidr: parse [1]: netip.ParsePrefix(\"10.0.0.0/33\"): prefix "
         "length out of range"},
        {"port_range without colon", withRules(Json::array({{{"port_range", "8080"}, {"outbound", "direct"}}})), 1,
         "FATAL[0000] initialize router: parse rule[0]: port_range: bad port range: 8080"},
        {"REALITY key in padded standard base64", withOutbound(reality(kKey + "=", "")), 1,
         "FATAL[0000] initialize outbound[0]: decode public_key: illegal base64 data at input byte 43"},
        {"REALITY key of 31 bytes", withOutbound(reality(kKey.substr(0, 42), "")), 1,
         "FATAL[0000] initialize outbound[0]: invalid public_key"},
        {"REALITY key missing", withOutbound(reality("", "")), 1, "FATAL[0000] initialize outbound[0]: invalid public_key"},
        {"REALITY short id not hex", withOutbound(reality(kKey, "0g")), 1,
         "FATAL[0000] initialize outbound[0]: decode short_id: encoding/hex: invalid byte: U+0067 'g'"},
        {"REALITY short id of 17 digits", withOutbound(reality(kKey, "0123456789abcdef0")), 1,
         "FATAL[0000] initialize outbound[0]: decode short_id: encoding/hex: odd length hex string"},
        {"REALITY short id of 9 bytes", withOutbound(reality(kKey, "0123456789abcdef01")), 2,
         "panic: runtime error: index out of range [8] with length 8"},
        {"REALITY key and 8-byte short id", withOutbound(reality(kKey, "0123456789ABCDEF")), 0, ""},
        {"Hysteria2 ports with a dash", withOutbound(hysteria2({"20000:30000", "40000-50000"})), 1,
         "FATAL[0000] initialize outbound[0]: bad port range: 40000-50000"},
        {"Hysteria2 ports as one list", withOutbound(hysteria2({"20000:30000,40000:50000"})), 1,
         "FATAL[0000] initialize outbound[0]: bad port range: 20000:30000,40000:50000: strconv.ParseUint: parsing "
         "\"30000,40000:50000\": invalid syntax"},
        {"Hysteria2 port ranges", withOutbound(hysteria2({"20000:30000", "443:443", "50000:"})), 0, ""},
        {"old match-source spelling in a route rule",
         withRules(Json::array({{{"rule_set", "x"}, {"rule_set_ipcidr_match_source", true}, {"outbound", "direct"}}})), 2,
         "panic: invalid deprecated note: bad-match-source"},
        {"old match-source spelling in a DNS rule",
         {{"dns", {{"servers", Json::array({{{"type", "local"}, {"tag", "local"}}})},
                   {"rules", Json::array({{{"rule_set", "x"}, {"rule_set_ipcidr_match_source", true}, {"server", "local"}}})}}}},
         2, "panic: invalid deprecated note: bad-match-source"},
    };
    std::vector<QStringList> runs;
    for (size_t i = 0; i < cases.size(); ++i)
        runs.push_back({"check", "-c", write(QString("strict%1.json").arg(i), cases[i].doc), "--disable-color"});
    const std::vector<Outcome> outcomes = execAll(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(outcomes[i].code, c.code) << c.name << "\n" << outcomes[i].err.toStdString();
        // Just the first line counts, so whatever follows a panic message is not compared.
        EXPECT_EQ(outcomes[i].err.section('\n', 0, 0).toStdString(), c.firstLine) << c.name;
    }
}

TEST_F(FakeCoreTest, StartRefusesABadControllerPortAndARemoteBodyThatIsNoRuleSet) {
    // A loopback server answering every request with a body that is not a rule set.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // Runs inside the test's event loop, so the core gets its answer when the test waits with
    // waitUntil().
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
            s->readAll();
            // Content-Length is the 9 bytes of the body, so the download is complete and what is
            // refused is its content.
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot a srs");
            s->disconnectFromHost();
        });
    });
    const Json direct = {{"type", "direct"}, {"tag", "direct"}};
    // The same 9 bytes are judged by the declared format: as binary they lack the file's opening
    // letters, as source they are not a JSON object. In the first case the port abc is no number
    // and is looked up as a service name, which fails.
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"outbounds", Json::array({direct})}, {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:abc"}}}}}},
         "FATAL[0000] start service: finish-start clash server: external controller listen error: listen tcp: lookup "
         "tcp/abc: unknown port"},
        {{{"outbounds", Json::array({direct})},
          {"route", {{"rule_set", Json::array({{{"type", "remote"}, {"tag", "far"}, {"format", "binary"},
                                                {"url", "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/far.srs"},
                                                {"download_detour", "direct"}}})}}}},
         "FATAL[0000] start service: initialize rule-set[0]: initial rule-set: far: invalid sing-box rule-set file"},
        {{{"outbounds", Json::array({direct})},
          {"route", {{"rule_set", Json::array({{{"type", "remote"}, {"tag", "far"}, {"format", "source"},
                                                {"url", "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/far.json"},
                                                {"download_detour", "direct"}}})}}}},
         "FATAL[0000] start service: initialize rule-set[0]: initial rule-set: far: decode rule-set: not a JSON object"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        QProcess p;
        p.setProcessEnvironment(coreEnv());
        p.setWorkingDirectory(dir.path());
        p.start(fakeCore(), {"run", "-c", write(QString("start-strict%1.json").arg(i), cases[i].first), "--disable-color"});
        // waitForFinished() would block the event loop and with it the server above, so the core
        // could not get its rule set.
        ASSERT_TRUE(waitUntil([&] { return p.state() == QProcess::NotRunning; }, 15000)) << i;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << i;
        EXPECT_EQ(p.exitCode(), 1) << i;
        const QString err = stableSeconds(QString::fromUtf8(p.readAllStandardError()));
        EXPECT_TRUE(err.contains(QString::fromStdString(cases[i].second + "\n"))) << err.toStdString();
    }
}
