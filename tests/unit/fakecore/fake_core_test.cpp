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

QProcessEnvironment coreEnv(const std::map<QString, QString>& extra = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    for (const auto& [k, v] : extra) env.insert(k, v);
    return env;
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The "[ssss]" field counts seconds since the process started; a loaded machine may pass one.
QString stableSeconds(const QString& text) {
    QString out = text;
    return out.replace(QRegularExpression(R"(\b(TRACE|DEBUG|INFO|WARN|ERROR|FATAL)\[\d{4}\])"), "\\1[0000]");
}

struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

class FakeCoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString write(const QString& name, const QByteArray& text) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }
    QString write(const QString& name, const Json& doc) { return write(name, QByteArray::fromStdString(doc.dump(2))); }

    Outcome exec(const QStringList& args, const QProcessEnvironment& env = coreEnv()) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.start(fakeCore(), args);
        EXPECT_TRUE(p.waitForFinished(15000)) << args.join(' ').toStdString() << ": " << p.errorString().toStdString();
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), stableSeconds(QString::fromUtf8(p.readAllStandardError()))};
    }
    Outcome check(const QString& path) { return exec({"check", "-c", path, "--disable-color"}); }

    // Runs several invocations side by side; each start costs a few hundred milliseconds.
    std::vector<Outcome> execAll(const std::vector<QStringList>& invocations) {
        std::vector<std::unique_ptr<QProcess>> procs;
        for (const auto& args : invocations) {
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(coreEnv());
            p->setWorkingDirectory(dir.path());
            p->start(fakeCore(), args);
            procs.push_back(std::move(p));
        }
        std::vector<Outcome> out;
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
    Json bad = {{"outbounds", Json::array({{{"type", "direct"}, {"tag", "direct"}, {"foo", 1}}})}};
    const QString badPath = write("bad.json", bad);
    Outcome refused = check(badPath);
    EXPECT_EQ(refused.code, 1);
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
        for (auto pos = expected.find("<path>"); pos != std::string::npos; pos = expected.find("<path>"))
            expected.replace(pos, 6, path.toStdString());
        EXPECT_EQ(o.code, c.code) << c.name;
        EXPECT_EQ(o.err.toStdString(), expected) << c.name;
    }
}

// ---- run: start-phase failures ----------------------------------------------------------------

TEST_F(FakeCoreTest, RunMakesTheStartChecks) {
    QTcpServer busy;
    ASSERT_TRUE(busy.listen(QHostAddress::LocalHost, 0));
    const int busyPort = busy.serverPort();
    const Json node = {{"type", "vless"}, {"tag", "node-1"}, {"server", "1.2.3.4"}, {"server_port", 443}, {"uuid", "u"}};
    struct Case {
        const char* name;
        Json doc;
        std::string message;
    };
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
        {"busy controller port",
         {{"outbounds", Json::array({node})},
          {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(busyPort)}}}}}},
         "start service: finish-start clash server: external controller listen error: listen tcp 127.0.0.1:" +
             std::to_string(busyPort) + ": bind: address already in use"},
    };
    std::vector<QStringList> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString path = write(QString("start%1.json").arg(i), cases[i].doc);
        runs.push_back({"check", "-c", path, "--disable-color"});
        runs.push_back({"run", "-c", path, "--disable-color"});
    }
    const std::vector<Outcome> outcomes = execAll(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(outcomes[2 * i].code, 0) << c.name << ": check must not make start checks";
        const Outcome& o = outcomes[2 * i + 1];
        EXPECT_EQ(o.code, 1) << c.name;
        EXPECT_TRUE(o.err.endsWith(QString::fromStdString("FATAL[0000] " + c.message + "\n"))) << c.name << "\n" << o.err.toStdString();
    }
}

TEST_F(FakeCoreTest, CreateErrorsInRunCarryTheServicePrefix) {
    Outcome o = exec({"run", "-c", write("c.json", Json{{"log", {{"level", "loud"}}}}), "--disable-color"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err.toStdString(), "FATAL[0000] create service: create log factory: parse log level: unknown log level: loud\n");
}

// ---- run: controller and mixed inbound ------------------------------------------------------

struct HttpResult {
    int status = 0;
    QByteArray body;
};

HttpResult request(const QByteArray& method, const QString& url, const QByteArray& secret = {}, const QByteArray& body = {}) {
    static QNetworkAccessManager* nam = [] {
        auto* n = new QNetworkAccessManager;
        n->setProxy(QNetworkProxy::NoProxy);
        return n;
    }();
    QNetworkRequest req{QUrl(url)};
    if (!secret.isEmpty()) req.setRawHeader("Authorization", "Bearer " + secret);
    if (!body.isEmpty()) req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    req.setTransferTimeout(5000);
    QNetworkReply* reply = nam->sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    HttpResult r{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return r;
}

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

class RunningCoreTest : public FakeCoreTest {
protected:
    QProcess core;
    quint16 apiPort = 0;
    quint16 mixedPort = 0;
    QString base;

    void start(const QByteArray& secret, const std::map<QString, QString>& env = {}) {
        apiPort = freePort();
        mixedPort = freePort();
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
        return waitUntil([&] { return request("GET", base + "/version", secret).status == 200; });
    }
    void TearDown() override {
        if (core.state() != QProcess::NotRunning) {
            core.kill();
            core.waitForFinished(5000);
        }
    }
};

TEST_F(RunningCoreTest, ControllerChecksTheSecretAndSwitchesTheSelector) {
    start("s3cret", {{"QN_FAKE_CORE_DELAYS", "node-1=40,node-2=timeout"}});
    ASSERT_TRUE(ready("s3cret"));

    HttpResult version = request("GET", base + "/version", "s3cret");
    EXPECT_EQ(Json::parse(version.body.toStdString())["version"], "sing-box 1.12.24");
    HttpResult anonymous = request("GET", base + "/version");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body.toStdString(), "{\"message\":\"Unauthorized\"}\n");
    EXPECT_EQ(request("GET", base + "/version", "wrong").status, 401);

    EXPECT_EQ(Json::parse(request("GET", base + "/proxies/proxy", "s3cret").body.toStdString())["now"], "auto");
    HttpResult put = request("PUT", base + "/proxies/proxy", "s3cret", R"({"name":"node-2"})");
    EXPECT_EQ(put.status, 204);
    EXPECT_TRUE(put.body.isEmpty());
    HttpResult after = request("GET", base + "/proxies/proxy", "s3cret");
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(Json::parse(after.body.toStdString())["now"], "node-2");

    HttpResult notMember = request("PUT", base + "/proxies/proxy", "s3cret", R"({"name":"node-9"})");
    EXPECT_EQ(notMember.status, 400);
    EXPECT_EQ(notMember.body.toStdString(), "{\"message\":\"Selector update error: not found\"}\n");
    EXPECT_EQ(request("PUT", base + "/proxies/auto", "s3cret", R"({"name":"node-1"})").body.toStdString(),
              "{\"message\":\"Must be a Selector\"}\n");
    EXPECT_EQ(request("GET", base + "/proxies/nothing", "s3cret").status, 404);

    // Delay tests follow the scripted results; the group reply holds only the members that answered.
    EXPECT_EQ(request("GET", base + "/proxies/node-1/delay?timeout=1000&url=https%3A%2F%2Fx", "s3cret").body.toStdString(),
              "{\"delay\":40}\n");
    EXPECT_EQ(request("GET", base + "/proxies/proxy/delay?timeout=50", "s3cret").status, 504);
    EXPECT_EQ(request("GET", base + "/proxies/node-1/delay?timeout=40000", "s3cret").status, 400);
    Json group = Json::parse(request("GET", base + "/group/proxy/delay?timeout=300", "s3cret").body.toStdString());
    EXPECT_EQ(group, (Json{{"auto", 40}, {"node-1", 40}}));

    core.terminate();
    ASSERT_TRUE(core.waitForFinished(5000));
    EXPECT_EQ(core.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(core.exitCode(), 0);
    const QString log = QString::fromUtf8(core.readAllStandardError());
    EXPECT_TRUE(log.contains(QString("INFO[0000] clash-api: restful api listening at 127.0.0.1:%1").arg(apiPort))) << log.toStdString();
    EXPECT_TRUE(log.contains("sing-box started")) << log.toStdString();
}

TEST_F(RunningCoreTest, MixedInboundConnectsAndFlushCloses) {
    QTcpServer target;
    ASSERT_TRUE(target.listen(QHostAddress::LocalHost, 0));
    start({});
    ASSERT_TRUE(ready({}));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, mixedPort);
    ASSERT_TRUE(client.waitForConnected(3000));
    client.write(QString("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n").arg(target.serverPort()).toLatin1());
    QByteArray head;
    ASSERT_TRUE(waitUntil([&] {
        head += client.readAll();
        return head.contains("\r\n\r\n");
    }));
    EXPECT_TRUE(head.startsWith("HTTP/1.1 200")) << head.toStdString();
    ASSERT_TRUE(waitUntil([&] { return target.hasPendingConnections(); }));
    QTcpSocket* accepted = target.nextPendingConnection();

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
    ASSERT_EQ(connections["connections"].size(), 1u);
    EXPECT_EQ(connections["connections"][0]["metadata"]["destinationPort"], std::to_string(target.serverPort()));

    EXPECT_EQ(request("DELETE", base + "/connections").status, 204);
    EXPECT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
}

// ---- fault injection ------------------------------------------------------------------------

TEST_F(RunningCoreTest, InjectedFaults) {
    {
        Outcome o = exec({"run", "-c", write("f.json", Json::object()), "--disable-color"},
                         coreEnv({{"QN_FAKE_CORE_FAIL_START", "initialize cache-file: timeout"}}));
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.err.toStdString(), "FATAL[0000] start service: initialize cache-file: timeout\n");
    }
    {
        Outcome o = exec({"run", "-c", write("f.json", Json::object()), "--disable-color"},
                         coreEnv({{"QN_FAKE_CORE_EXIT_AFTER", "0.1"}}));
        EXPECT_EQ(o.code, 2);
        EXPECT_TRUE(o.err.contains("sing-box started")) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains("\npanic: ")) << o.err.toStdString();
    }
    {
        start({}, {{"QN_FAKE_CORE_HANG_ON_STOP", "1"}, {"QN_FAKE_CORE_CONTROLLER_DELAY_MS", "300"}});
        ASSERT_TRUE(ready({}));
        QElapsedTimer slow;
        slow.start();
        EXPECT_EQ(request("GET", base + "/version").status, 200);
        EXPECT_GE(slow.elapsed(), 300);
        core.terminate();
        EXPECT_FALSE(core.waitForFinished(500)) << "SIGTERM must be ignored";
        EXPECT_TRUE(QString::fromUtf8(core.readAllStandardError()).contains("received SIGTERM"));
    }
}

} // namespace
