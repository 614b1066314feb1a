#include "fake_desktop_tools.h"
#include "native/linux/controller_client.h"
#include "native/linux/linux_native_host.h"
#include "native/vpn_protocol.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

using namespace qn;
using namespace qn::native;
using namespace qn::native::linux_host;

namespace {

int freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

Task<Json> recordCall(std::vector<MethodCall>* sink, MethodCall call) {
    sink->push_back(call);
    co_return Json();
}

struct ScopedEnv {
    QByteArray name;
    ScopedEnv(const char* n, const QByteArray& value) : name(n) { qputenv(n, value); }
    ~ScopedEnv() { qunsetenv(name.constData()); }
};

class LinuxHostTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    NativeMessenger messenger;
    std::vector<Json> events;
    std::vector<MethodCall> appCalls;
    EventSubscription subscription;
    std::unique_ptr<LinuxNativeHost> host;
    ScopedEnv core{"QUORBIXNET_CORE", QCoreApplication::applicationFilePath().toUtf8()};
    ScopedEnv coreMode{"QN_TEST_CORE", "1"};
    QString requestLog;

    void SetUp() override {
        requestLog = tmp.path() + "/requests.log";
        qputenv("QN_TESTCORE_LOG", requestLog.toUtf8());
        subscription = EventChannel(kVpnEventsChannel, &messenger).receiveBroadcastStream([this](const Json& e) { events.push_back(e); });
        MethodChannel(kVpnChannel, &messenger).setMethodCallHandler([this](MethodCall c) { return recordCall(&appCalls, std::move(c)); });
        makeHost("");
    }
    void TearDown() override {
        host.reset();
        for (const char* v : {"QN_TESTCORE_LOG", "QN_TESTCORE_FAIL", "QN_TESTCORE_EXIT_AFTER_MS", "QN_TESTCORE_IGNORE_TERM"}) qunsetenv(v);
    }
    void makeHost(const QString& desktop, qint64 termGraceMs = 3000) {
        host.reset();
        LinuxNativeHost::Options o;
        o.runtimeDir = tmp.path() + "/run";
        o.stateDir = tmp.path() + "/state";
        o.termGraceMs = termGraceMs;
        o.readyTimeoutMs = 10000;
        o.proxy.currentDesktop = desktop;
        o.proxy.notifyKde = []() {};
        o.allowRoot = true;  // test sandboxes may run as root
        host = std::make_unique<LinuxNativeHost>(messenger, o);
    }

    Json call(const QString& method, Json args = nullptr) {
        return test::runTask(MethodChannel(kVpnChannel, &messenger).invokeMethod(method, std::move(args)), 30000);
    }
    PlatformException callFails(const QString& method, Json args = nullptr) {
        try {
            call(method, std::move(args));
        } catch (const PlatformException& e) {
            return e;
        }
        ADD_FAILURE() << "expected a platform error from " << method.toStdString();
        return PlatformException("none");
    }

    struct Ports {
        int controller;
        int mixed;
    };
    static Json config(Ports p, const QString& secret = "s3cret") {
        Json c = Json::parse(R"({"log":{"level":"info"},"inbounds":[{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1"}],
            "outbounds":[{"type":"selector","tag":"proxy","outbounds":["node_1"]},{"type":"direct","tag":"node_1"}],
            "experimental":{"clash_api":{}}})");
        c["inbounds"][0]["listen_port"] = p.mixed;
        c["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:" + std::to_string(p.controller);
        if (!secret.isEmpty()) c["experimental"]["clash_api"]["secret"] = toStd(secret);
        return c;
    }
    static Json startArgs(const Json& cfg, bool autoProxy = false, Json opId = 7) {
        Json a = Json::object();
        a["config"] = dumpJson(cfg);
        a["autoConfigureProxy"] = autoProxy;
        if (!opId.is_null()) {
            a["ruleSetOperationId"] = opId;
            a["ruleSetDispatchFingerprint"] = "0123456789abcdef";
        }
        return a;
    }
    Json stopArgs(const QString& opId) {
        Json a = Json::object();
        a["opId"] = toStd(opId);
        a["nativeStopAck"] = false;
        return a;
    }
    QStringList statuses() const {
        QStringList s;
        for (const auto& e : events) s << toQString(e.value("status", ""));
        return s;
    }
    int appCallCount(const QString& method) const {
        return int(std::count_if(appCalls.begin(), appCalls.end(), [&](const MethodCall& c) { return c.method == method; }));
    }
    QString configFile() const { return host->configPath(); }
};

TEST_F(LinuxHostTest, StartReportsConnectedAndStopRepliesAndDisconnects) {
    const Ports ports{freePort(), freePort()};
    call(vpn_methods::loadVPNPreference, startArgs(config(ports)));
    ASSERT_TRUE(waitUntil([&] { return statuses().contains("vpn_connected"); }));
    EXPECT_EQ(statuses(), QStringList({"vpn_connecting", "vpn_connected"}));
    qint64 lastSeq = 0;
    for (const auto& e : events) {
        EXPECT_EQ(toQString(e["stateSession"].get<std::string>()), host->emitterSession());
        EXPECT_GT(e["stateSeq"].get<qint64>(), lastSeq);
        lastSeq = e["stateSeq"].get<qint64>();
        EXPECT_EQ(e["ruleSetOperationId"], 7);
        EXPECT_EQ(e["ruleSetDispatchFingerprint"], "0123456789abcdef");
    }
    // The configuration is private while the core runs.
    ASSERT_TRUE(QFileInfo::exists(configFile()));
    EXPECT_EQ(QFileInfo(configFile()).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    const Json running = call(vpn_methods::isRunning);
    EXPECT_EQ(running["confirmed"], true);
    EXPECT_EQ(running["running"], true);

    ASSERT_TRUE(waitUntil([&] { return appCallCount(vpn_methods::onClashApiStatus) == 1; }));
    EXPECT_EQ(appCallCount(vpn_methods::onStartAccepted), 1);
    const auto clash = std::find_if(appCalls.begin(), appCalls.end(), [](auto& c) { return c.method == vpn_methods::onClashApiStatus; });
    EXPECT_EQ(clash->arguments["port"], ports.controller);
    EXPECT_EQ(clash->arguments["available"], true);

    // Controller calls go through with the configuration's secret.
    Json urlTest = Json::object();
    urlTest["nodeConfig"] = R"({"tag":"198.51.100.7_443","type":"vless"})";
    urlTest["testUrl"] = "https://example.test/generate_204";
    urlTest["timeout"] = 8000;
    urlTest["selectorTag"] = "proxy";
    EXPECT_EQ(call(vpn_methods::performUrlTest, urlTest), 55);
    Json selector = Json::object();
    selector["selectorTag"] = "proxy";
    const Json info = call(vpn_methods::getAutoSelectorInfo, selector);
    EXPECT_EQ(info["selectedTag"], "node_1");
    EXPECT_EQ(info["selectedLatency"], 42);
    QFile log(requestLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString requests = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(requests.contains("GET /version HTTP/1.1 | Bearer s3cret"));
    EXPECT_TRUE(requests.contains("GET /proxies/198.51.100.7_443/delay?"));
    EXPECT_TRUE(requests.contains("GET /proxies/proxy/delay?url=https%3A%2F%2Fexample.test%2Fgenerate_204&timeout=8000"));

    events.clear();
    const Json reply = call(vpn_methods::stopVPN, stopArgs("op-1"));
    EXPECT_EQ(reply["opId"], "op-1");
    EXPECT_EQ(reply["stopped"], true);
    EXPECT_EQ(reply["code"], "SUCCESS");
    EXPECT_EQ(reply["cleanupErrors"], Json::array());
    ASSERT_TRUE(waitUntil([&] { return statuses().contains("vpn_disconnected"); }));
    EXPECT_EQ(statuses(), QStringList({"vpn_disconnecting", "vpn_disconnected"}));
    EXPECT_GT(events.front()["stateSeq"].get<qint64>(), lastSeq);
    EXPECT_FALSE(QFileInfo::exists(configFile()));
    EXPECT_EQ(call(vpn_methods::isRunning)["running"], false);
    EXPECT_EQ(call(vpn_methods::isRunning)["quiescent"], true);

    const Json again = call(vpn_methods::stopVPN, stopArgs("op-2"));
    EXPECT_EQ(again["opId"], "op-2");
    EXPECT_EQ(again["code"], "VPN_NOT_RUNNING");
    EXPECT_EQ(again["stopped"], true);
}

TEST_F(LinuxHostTest, StartFailureCarriesTheCoresOwnText) {
    const QByteArray text = "start service: initialize rule-set[0]: initial rule-set: geosite-cn: unexpected status: 404 Not Found";
    ScopedEnv fail("QN_TESTCORE_FAIL", text);
    const auto error = callFails(vpn_methods::loadVPNPreference, startArgs(config({freePort(), freePort()})));
    EXPECT_EQ(error.code, "CORE_START_FAILED");
    EXPECT_TRUE(error.message.contains(QString::fromUtf8(text))) << error.message.toStdString();
    EXPECT_FALSE(error.message.contains('\x1b'));
    ASSERT_TRUE(waitUntil([&] { return statuses().contains("vpn_disconnected"); }));
    EXPECT_FALSE(statuses().contains("vpn_connected"));
    EXPECT_FALSE(QFileInfo::exists(configFile()));
    EXPECT_TRUE(call(vpn_methods::checkForCrashLogs).is_null());  // a failed start is not a crash
}

TEST_F(LinuxHostTest, CoreCrashIsReportedOnceAndItsLogsAreKeptUntilRead) {
    ScopedEnv exitAfter("QN_TESTCORE_EXIT_AFTER_MS", "1200");
    call(vpn_methods::loadVPNPreference, startArgs(config({freePort(), freePort()})));
    ASSERT_TRUE(waitUntil([&] { return appCallCount(vpn_methods::onLibboxCrashRecovered) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return statuses().endsWith("vpn_disconnected"); }));
    const auto crash = std::find_if(appCalls.begin(), appCalls.end(), [](auto& c) { return c.method == vpn_methods::onLibboxCrashRecovered; });
    EXPECT_TRUE(toQString(crash->arguments["summary"].get<std::string>()).contains("exited with code 2"));
    EXPECT_GT(crash->arguments["logCount"].get<int>(), 0);
    EXPECT_TRUE(crash->arguments["recoveryId"].is_number_integer());
    EXPECT_EQ(crash->arguments["lastLogs"].back(), "panic: runtime error: invalid memory address");
    EXPECT_FALSE(QFileInfo::exists(configFile()));

    // Kept across a restart of the application, handed out once.
    makeHost("");
    const Json logs = call(vpn_methods::checkForCrashLogs);
    ASSERT_TRUE(logs.is_object());
    EXPECT_EQ(logs["summary"], crash->arguments["summary"]);
    EXPECT_EQ(logs["lastLogs"], crash->arguments["lastLogs"]);
    EXPECT_TRUE(call(vpn_methods::checkForCrashLogs).is_null());
    QTest::qWait(300);
    EXPECT_EQ(appCallCount(vpn_methods::onLibboxCrashRecovered), 1);
}

TEST_F(LinuxHostTest, StopKillsACoreThatIgnoresSigterm) {
    makeHost("", 500);
    ScopedEnv ignore("QN_TESTCORE_IGNORE_TERM", "1");
    call(vpn_methods::loadVPNPreference, startArgs(config({freePort(), freePort()})));
    QElapsedTimer t;
    t.start();
    const Json reply = call(vpn_methods::stopVPN, stopArgs("op-kill"));
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(reply["code"], "SUCCESS");
    EXPECT_EQ(reply["stopped"], true);
    ASSERT_TRUE(waitUntil([&] { return statuses().endsWith("vpn_disconnected"); }));
}

TEST_F(LinuxHostTest, SecondStartReplacesTheFirst) {
    const Ports first{freePort(), freePort()};
    const Ports second{freePort(), freePort()};
    call(vpn_methods::loadVPNPreference, startArgs(config(first)));
    call(vpn_methods::loadVPNPreference, startArgs(config(second), false, 8));
    ASSERT_TRUE(waitUntil([&] { return statuses().count("vpn_connected") == 2; }));
    EXPECT_EQ(statuses(), QStringList({"vpn_connecting", "vpn_connected", "vpn_connecting", "vpn_connected"}));
    EXPECT_EQ(events.back()["ruleSetOperationId"], 8);
    ControllerClient oldController(first.controller, "s3cret");
    ControllerClient newController(second.controller, "s3cret");
    EXPECT_FALSE(test::runTask(oldController.answers()));
    EXPECT_TRUE(test::runTask(newController.answers()));
    EXPECT_EQ(call(vpn_methods::stopVPN, stopArgs("op"))["code"], "SUCCESS");
}

TEST_F(LinuxHostTest, ProxyModeSetsTheSystemProxyAndStopRestoresIt) {
    test::FakeDesktopTools tools;
    makeHost("GNOME");
    const Ports ports{freePort(), freePort()};
    call(vpn_methods::loadVPNPreference, startArgs(config(ports), true));
    EXPECT_EQ(tools.gnome("org.gnome.system.proxy", "mode"), "'manual'");
    EXPECT_EQ(tools.gnome("org.gnome.system.proxy.http", "port"), QString::number(ports.mixed));
    call(vpn_methods::stopVPN, stopArgs("op"));
    EXPECT_EQ(tools.gnome("org.gnome.system.proxy", "mode"), "'none'");
}

TEST_F(LinuxHostTest, UnsupportedDesktopIsReportedToTheUser) {
    makeHost("XFCE");
    call(vpn_methods::loadVPNPreference, startArgs(config({freePort(), freePort()}), true));
    ASSERT_TRUE(waitUntil([&] { return appCallCount(vpn_methods::onVPNError) == 1; }));
    const auto error = std::find_if(appCalls.begin(), appCalls.end(), [](auto& c) { return c.method == vpn_methods::onVPNError; });
    EXPECT_EQ(error->arguments["code"], "SYSTEM_PROXY_UNSUPPORTED");
    EXPECT_EQ(error->arguments["recoverable"], true);
    EXPECT_EQ(error->arguments["stateSession"], toStd(host->emitterSession()));
    call(vpn_methods::stopVPN, stopArgs("op"));
}

TEST_F(LinuxHostTest, MissingCoreIsAClearError) {
    ScopedEnv missing("QUORBIXNET_CORE", tmp.path().toUtf8() + "/no-such-core");
    const auto error = callFails(vpn_methods::loadVPNPreference, startArgs(config({freePort(), freePort()})));
    EXPECT_EQ(error.code, "CORE_NOT_FOUND");
    EXPECT_TRUE(error.message.contains("QUORBIXNET_CORE"));
    EXPECT_FALSE(QFileInfo::exists(configFile()));
}

TEST_F(LinuxHostTest, ChannelContract) {
    EXPECT_EQ(test::runTask(MethodChannel(kCoreChannel, &messenger).invokeMethod(vpn_methods::getCoreVersion)), "1.12.24");
    EXPECT_EQ(call(vpn_methods::restoreUserAutoReconnectPreference, true), true);
    EXPECT_EQ(call(vpn_methods::isRunning)["quiescent"], true);
    for (const char* mobile : {vpn_methods::doConnectVpn, vpn_methods::isobtainedNecessaryPermissions,
                               vpn_methods::getWindowsDiagnosticsEnabled, vpn_methods::connectForNodeSwitching})
        EXPECT_THROW(call(mobile), MissingPluginException) << mobile;
    // The capability is never given to anything but the managed core copy.
    Json app = Json::object();
    app["path"] = toStd(QCoreApplication::applicationFilePath());
    EXPECT_EQ(callFails(vpn_methods::setCapabilityOnPath, app).code, "PATH_NOT_ALLOWED");
    EXPECT_EQ(call(vpn_methods::getExecutableCapabilities, app)["hasCapNetAdmin"], false);
    EXPECT_EQ(callFails(vpn_methods::loadVPNPreference, Json::object()).code, "INVALID_CONFIG");
    EXPECT_EQ(call(vpn_methods::getAutoSelectorInfo, Json::object()), Json());
    // A TUN configuration needs the managed core, which this machine does not have.
    Json tun = config({freePort(), freePort()});
    tun["inbounds"].push_back(Json::parse(R"({"type":"tun","tag":"tun-in"})"));
    EXPECT_EQ(callFails(vpn_methods::loadVPNPreference, startArgs(tun)).code, "TUN_PERMISSION_REQUIRED");
}

} // namespace
