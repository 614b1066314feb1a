#include "fake_desktop_tools.h"
#include "core/http/clash_api_client.h"
#include "native/linux/core_pid_file.h"
#include "native/linux/core_process.h"
#include "native/linux/linux_native_host.h"
#include "native/vpn_protocol.h"
#include "support/free_port.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace qn;
using namespace qn::native;
using namespace qn::native::linux_host;

namespace {

// Whether the controller on the port answers GET /version with this secret.
Task<bool> answersTask(int port, QString secret, qint64 timeoutMs) {
    ClashApiClient client(port, secret, &Clock::system(), timeoutMs);
    try {
        const QString version = co_await client.version();
        Q_UNUSED(version);
        co_return true;
    } catch (const std::exception&) {
        // Whatever the client throws as a std::exception becomes a plain false, so a caller cannot
        // tell a refused connection from a rejected secret.
        co_return false;
    }
}
bool controllerAnswers(int port, const QString& secret, qint64 timeoutMs = 1000) {
    return test::runTask(answersTask(port, secret, timeoutMs));
}

// 39 characters long. The controller test cuts it to 31 and to 32 characters to probe both sides
// of the required length.
const QString kSecret = "0123456789abcdef0123456789abcdef-secret";
const QString kProxy = "org.gnome.system.proxy";

int freePort() { return qn::test::freeTcpPort(); }

// The condition is tested before the clock, so one that already holds succeeds without any event
// being handled. processEvents does not sleep when nothing is pending, so this is a busy poll, and
// one slow event handler can carry it past the limit.
bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Ended, or only a zombie left for a parent that does not reap.
bool processGone(qint64 pid) {
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return true;
    const QByteArray stat = f.readAll();
    // The program name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the search runs from the end.
    const qsizetype close = stat.lastIndexOf(')');
    // In "42 (fake-core) Z 1" the closing parenthesis is at index 13 and the state letter at 15,
    // which needs at least 16 bytes. Text that is too short counts as gone, like a missing file.
    return close < 0 || stat.size() < close + 3 || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// Direct children, as the kernel lists them.
QList<qint64> childrenOf(qint64 pid) {
    // The one argument fills both places, which names the main thread of the process. If the file
    // cannot be opened the list is empty, so callers check its size before they use an entry.
    QFile f(QString("/proc/%1/task/%1/children").arg(pid));
    QList<qint64> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& p : f.readAll().simplified().split(' '))
        if (!p.isEmpty()) out << p.toLongLong();
    return out;
}

// ASSERT_TRUE returns from the function it stands in, so a failed open marks the test as failed
// but the caller carries on. It also requires a function that returns void.
void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// The call is taken by value because a coroutine keeps its parameters in its own frame, where a
// reference could outlive its object. The host receives null as the answer.
Task<Json> recordCall(std::vector<MethodCall>* sink, MethodCall call) {
    sink->push_back(call);
    co_return Json();
}

// Sets a variable for one scope and removes it at the end. An earlier value is not brought back:
// after an inner scope for QUORBIXNET_CORE the fixture's own value is gone too and has to be set
// again if a later step needs it.
struct ScopedEnv {
    QByteArray name;
    ScopedEnv(const char* n, const QByteArray& value) : name(n) { qputenv(n, value); }
    ~ScopedEnv() { qunsetenv(name.constData()); }
};

// Gives each test its own directories, messenger and host. The host is declared after the
// messenger and the lists that the handlers fill, so even without TearDown it would be destroyed
// before them.
class LinuxHostTest : public ::testing::Test {
protected:
    qn::test::TempDir tmp;
    NativeMessenger messenger;
    std::vector<Json> events;
    std::vector<MethodCall> appCalls;
    EventSubscription subscription;
    std::unique_ptr<LinuxNativeHost> host;
    ScopedEnv core{"QUORBIXNET_CORE", qgetenv("QN_BIN_DIR") + "/fake-core"};
    ScopedEnv delays{"QN_FAKE_CORE_DELAYS", "node_1=42"};
    QString requestLog;

    void SetUp() override {
        // The core inherits this path. All cores of one test append to the same record, whether
        // the host, the driver program or the test itself started them.
        requestLog = tmp.path() + "/requests.log";
        qputenv("QN_FAKE_CORE_RECORD", requestLog.toUtf8());
        // Both handlers are registered before the host exists, so nothing it sends from its
        // creation on is missed.
        subscription = EventChannel(kVpnEventsChannel, &messenger).receiveBroadcastStream([this](const Json& e) { events.push_back(e); });
        MethodChannel(kVpnChannel, &messenger).setMethodCallHandler([this](MethodCall c) { return recordCall(&appCalls, std::move(c)); });
        makeHost("");
    }
    void TearDown() override {
        // Locals of the test body, ScopedEnv objects among them, are already destroyed here. The
        // list below clears what SetUp set, and unsetting a variable that is not there does no
        // harm. QN_FAKE_CORE_DELAYS is removed by the member `delays`.
        host.reset();
        for (const char* v : {"QN_FAKE_CORE_RECORD", "QN_FAKE_CORE_FAIL_START", "QN_FAKE_CORE_EXIT_AFTER",
                              "QN_FAKE_CORE_HANG_ON_STOP", "QN_FAKE_CORE_CRASH_TEXT"})
            qunsetenv(v);
    }
    // Making a second host plays a restart of the application: it gets the same runtime and state
    // directories and so finds what the previous one left on disk. The old host is destroyed
    // first, so that two never serve the same messenger.
    void makeHost(const QString& desktop, qint64 termGraceMs = 3000) {
        host.reset();
        LinuxNativeHost::Options o;
        o.clock = &Clock::system();  // the host runs real processes
        o.runtimeDir = tmp.path() + "/run";
        o.stateDir = tmp.path() + "/state";
        o.termGraceMs = termGraceMs;
        o.readyTimeoutMs = 10000;
        o.proxy.currentDesktop = desktop;
        o.proxy.notifyKde = []() {};
        o.allowRoot = true;  // test sandboxes may run as root
        host = std::make_unique<LinuxNativeHost>(messenger, o);
    }

    // The 30 s limit is longer than the host's own 10 s for a core to become ready, so a slow
    // start shows up as the host's error and not as a timeout of the test.
    Json call(const QString& method, Json args = nullptr) {
        return test::runTask(MethodChannel(kVpnChannel, &messenger).invokeMethod(method, std::move(args)), 30000);
    }
    // A call that succeeds is recorded as a failure and yields the code "none", so the test
    // continues and its check of the code fails as well. Exceptions of other types are not caught.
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
    // Builds a small complete document: one mixed inbound, a selector with a single member and the
    // controller. An empty secret leaves the key out altogether instead of writing an empty
    // string.
    static Json config(Ports p, const QString& secret = kSecret) {
        Json c = Json::parse(R"({"log":{"level":"info"},"inbounds":[{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1"}],
            "outbounds":[{"type":"selector","tag":"proxy","outbounds":["node_1"]},{"type":"direct","tag":"node_1"}],
            "experimental":{"clash_api":{}}})");
        c["inbounds"][0]["listen_port"] = p.mixed;
        c["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:" + std::to_string(p.controller);
        if (!secret.isEmpty()) c["experimental"]["clash_api"]["secret"] = toStd(secret);
        return c;
    }
    // The configuration travels as JSON text inside the arguments. Passing null for opId leaves
    // out both correlation fields; otherwise the events of this start are expected to carry them
    // back.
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
    // An event without a status becomes an empty entry, so it still disturbs an exact comparison
    // of the list.
    QStringList statuses() const {
        QStringList s;
        for (const auto& e : events) s << toQString(e.value("status", ""));
        return s;
    }
    // Tests wait for a count of exactly one and then look the call up in the list. A count that
    // has already gone past the wanted number would never satisfy such a wait.
    int appCallCount(const QString& method) const {
        return int(std::count_if(appCalls.begin(), appCalls.end(), [&](const MethodCall& c) { return c.method == method; }));
    }
    QString configFile() const { return host->configPath(); }
    QString runtimeDir() const { return tmp.path() + "/run"; }
    QString fakeCore() const { return qEnvironmentVariable("QN_BIN_DIR") + "/fake-core"; }

    // Pids of the `run` processes the stand-in core recorded, in start order.
    QList<qint64> corePids() const {
        QList<qint64> pids;
        QFile log(requestLog);
        // No record file yet means that no core has run, so an empty list is the right answer and
        // tests use it to show that nothing was started.
        if (!log.open(QIODevice::ReadOnly)) return pids;
        for (const auto& line : log.readAll().split('\n')) {
            const auto e = parseJson(line);
            // Lines that do not parse, such as the empty piece after the last newline, are
            // skipped, as are request entries. Runs with another first argument, such as a version
            // query, are left out by the check of argv below.
            if (!e || e->value("event", "") != "start") continue;
            const Json argv = e->value("argv", Json::array());
            if (!argv.empty() && argv[0] == "run") pids << e->value("pid", qint64(0));
        }
        return pids;
    }
    // A stand-in core this test starts itself, as another run would have.
    std::unique_ptr<QProcess> startOwnCore(const Json& cfg) {
        // The number in the name keeps the documents of several cores in one test apart.
        const QString file = tmp.path() + QString("/own-core-%1.json").arg(++ownCores);
        writeFile(file, dumpJsonBytes(cfg));
        auto p = std::make_unique<QProcess>();
        p->setProgram(fakeCore());
        p->setArguments({"run", "-c", file});
        // Returns before the process is up, so the caller waits for it with waitForStarted or by
        // asking the controller. Destroying the QProcess kills a core that is still running.
        p->start();
        return p;
    }
    int ownCores = 0;
};

TEST_F(LinuxHostTest, StartReportsConnectedAndStopRepliesAndDisconnects) {
    const Ports ports{freePort(), freePort()};
    call(vpn_methods::loadVPNPreference, startArgs(config(ports)));
    ASSERT_TRUE(waitUntil([&] { return statuses().contains("vpn_connected"); }));
    EXPECT_EQ(statuses(), QStringList({"vpn_connecting", "vpn_connected"}));
    // Carried over from the start to the stop: the numbers must grow strictly within one start and
    // go on growing across the stop, where the first event is compared with the last one seen
    // here.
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
    // Qt reports the owner's bits a second time as User when the file belongs to the current user.
    // The exact comparison therefore stands for mode 0600 and fails on any group or other bit.
    EXPECT_EQ(QFileInfo(configFile()).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    const Json running = call(vpn_methods::isRunning);
    EXPECT_EQ(running["confirmed"], true);
    EXPECT_EQ(running["running"], true);

    // The status event and the calls to the application are separate messages, so having seen
    // "vpn_connected" does not mean that this one has arrived.
    ASSERT_TRUE(waitUntil([&] { return appCallCount(vpn_methods::onClashApiStatus) == 1; }));
    EXPECT_EQ(appCallCount(vpn_methods::onStartAccepted), 1);
    const auto clash = std::find_if(appCalls.begin(), appCalls.end(), [](auto& c) { return c.method == vpn_methods::onClashApiStatus; });
    EXPECT_EQ(clash->arguments["port"], ports.controller);
    EXPECT_EQ(clash->arguments["available"], true);
    EXPECT_EQ(clash->arguments["fallback"], ports.controller != 9090);  // off the primary port

    // Controller calls go through with the configuration's secret.
    Json urlTest = Json::object();
    // The node is itself JSON text within the arguments, and its tag is what the host asks the
    // controller about first.
    urlTest["nodeConfig"] = R"({"tag":"198.51.100.7_443","type":"vless"})";
    urlTest["testUrl"] = "https://example.test/generate_204";
    urlTest["timeout"] = 8000;
    urlTest["selectorTag"] = "proxy";
    // The node is not an outbound of this configuration: the test falls back to the selector group.
    EXPECT_EQ(call(vpn_methods::performUrlTest, urlTest), 42);
    Json selector = Json::object();
    selector["selectorTag"] = "proxy";
    const Json info = call(vpn_methods::getAutoSelectorInfo, selector);
    // The selector lists node_1 as its single member, and the 42 comes from the delay that the
    // fixture sets for that node.
    EXPECT_EQ(info["selectedTag"], "node_1");
    EXPECT_EQ(info["selectedLatency"], 42);
    QFile log(requestLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QStringList requests;
    for (const auto& line : log.readAll().split('\n')) {
        auto event = parseJson(line);
        if (event && event->value("event", "") == "request")
            requests << toQString(event->value("method", "")) + " " + toQString(event->value("path", ""));
    }
    EXPECT_TRUE(requests.contains("GET /version")) << requests.join(", ").toStdString();
    // Shows that the node's own tag was tried, and just once, before the group was asked. Without
    // this check a host that went straight to the group would also return 42.
    EXPECT_TRUE(requests.filter("GET /proxies/198.51.100.7_443/delay?").size() == 1) << requests.join(", ").toStdString();
    // The core refuses the controller without the configuration's secret.
    EXPECT_FALSE(controllerAnswers(ports.controller, ""));
    // The counterpart of the refusal above: the same port answers with the right secret, so the
    // refusal was not caused by a dead controller.
    EXPECT_TRUE(controllerAnswers(ports.controller, kSecret));

    // Leaves only the events of the stop for the comparison below, while lastSeq keeps the number
    // reached so far.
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

    // A stop with nothing to stop still reports stopped as true and returns its own opId. Only the
    // code tells it apart from a stop that ended a core.
    const Json again = call(vpn_methods::stopVPN, stopArgs("op-2"));
    EXPECT_EQ(again["opId"], "op-2");
    EXPECT_EQ(again["code"], "VPN_NOT_RUNNING");
    EXPECT_EQ(again["stopped"], true);
}

// The selector leads to an automatic group: until the group has picked a member by its URL test,
// the answer names nobody (the group itself is no member); once it has, it names the member.
TEST_F(LinuxHostTest, TheSelectorAnswerNamesAMemberOnlyOnceTheAutomaticGroupHasChosen) {
    // Puts node_0 first although it never answers in this test, so naming node_1 proves that the
    // choice followed the delay test and not the order of the list.
    auto automatic = [](Ports p) {
        Json c = config(p);
        c["outbounds"] = Json::parse(R"([{"type":"selector","tag":"proxy","outbounds":["auto"]},
            {"type":"urltest","tag":"auto","outbounds":["node_0","node_1"]},
            {"type":"direct","tag":"node_0"},{"type":"direct","tag":"node_1"}])");
        return c;
    };
    Json selector = Json::object();
    selector["selectorTag"] = "proxy";

    // No member answers the group's test, so it never chooses.
    qputenv("QN_FAKE_CORE_DELAYS", "node_0=timeout,node_1=timeout");
    call(vpn_methods::loadVPNPreference, startArgs(automatic({freePort(), freePort()})));
    ASSERT_TRUE(waitUntil([&] { return statuses().contains("vpn_connected"); }));
    // A null answer, not an error and not the tag "auto", is how the host says that no member is
    // known yet.
    EXPECT_EQ(call(vpn_methods::getAutoSelectorInfo, selector), Json());
    call(vpn_methods::stopVPN, stopArgs("op-1"));

    // A running core keeps the environment it was started with, so the new delays take effect only
    // with the second start below.
    qputenv("QN_FAKE_CORE_DELAYS", "node_0=timeout,node_1=60");
    events.clear();
    call(vpn_methods::loadVPNPreference, startArgs(automatic({freePort(), freePort()})));
    ASSERT_TRUE(waitUntil([&] { return statuses().contains("vpn_connected"); }));
    Json info;
    // Connected can be reported before the group has finished its first delay test, so null
    // answers are accepted for a while and the question is repeated.
    EXPECT_TRUE(waitUntil([&] {
        info = call(vpn_methods::getAutoSelectorInfo, selector);
        return !info.is_null();
    }));
    EXPECT_EQ(info["selectedTag"], "node_1");
    EXPECT_EQ(info["selectedLatency"], 60);
    call(vpn_methods::stopVPN, stopArgs("op-2"));
}

TEST_F(LinuxHostTest, StartFailureCarriesTheCoresOwnText) {
    const QByteArray text = "start service: initialize rule-set[0]: initial rule-set: geosite-cn: unexpected status: 404 Not Found";
    // The variable gets the text without its first 15 characters, "start service: ", yet the error
    // must contain the whole of it. That part therefore has to come from the line the core prints.
    ScopedEnv fail("QN_FAKE_CORE_FAIL_START", text.mid(QByteArray("start service: ").size()));
    const auto error = callFails(vpn_methods::loadVPNPreference, startArgs(config({freePort(), freePort()})));
    EXPECT_EQ(error.code, "CORE_START_FAILED");
    EXPECT_TRUE(error.message.contains(QString::fromUtf8(text))) << error.message.toStdString();
    // The message is meant for people, so no terminal colour sequence may be left in it.
    EXPECT_FALSE(error.message.contains('\x1b'));
    ASSERT_TRUE(waitUntil([&] { return statuses().contains("vpn_disconnected"); }));
    EXPECT_FALSE(statuses().contains("vpn_connected"));
    EXPECT_FALSE(QFileInfo::exists(configFile()));
    EXPECT_TRUE(call(vpn_methods::checkForCrashLogs).is_null());  // a failed start is not a crash
}

TEST_F(LinuxHostTest, CoreCrashIsReportedOnceAndItsLogsAreKeptUntilRead) {
    ScopedEnv exitAfter("QN_FAKE_CORE_EXIT_AFTER", "1.2");
    call(vpn_methods::loadVPNPreference, startArgs(config({freePort(), freePort()})));
    ASSERT_TRUE(waitUntil([&] { return appCallCount(vpn_methods::onLibboxCrashRecovered) == 1; }));
    // On a list endsWith compares the last element, so this waits until disconnected is the latest
    // status, not until it has appeared somewhere.
    ASSERT_TRUE(waitUntil([&] { return statuses().endsWith("vpn_disconnected"); }));
    const auto crash = std::find_if(appCalls.begin(), appCalls.end(), [](auto& c) { return c.method == vpn_methods::onLibboxCrashRecovered; });
    EXPECT_TRUE(toQString(crash->arguments["summary"].get<std::string>()).contains("exited with code 2"));
    EXPECT_GT(crash->arguments["logCount"].get<int>(), 0);
    EXPECT_TRUE(crash->arguments["recoveryId"].is_number_integer());
    const auto& lastLogs = crash->arguments["lastLogs"];
    // rfind with position 0 tests for a prefix. Any line may match, as other output can stand
    // before or after the panic.
    EXPECT_TRUE(std::any_of(lastLogs.begin(), lastLogs.end(), [](const Json& l) {
        return l.is_string() && l.get<std::string>().rfind("panic: runtime error", 0) == 0;
    })) << lastLogs.dump();
    EXPECT_FALSE(QFileInfo::exists(configFile()));

    // Kept across a restart of the application, handed out once.
    makeHost("");
    // The new host has no memory of the crash, so the text can come only from the state directory.
    // Reading it takes it away, which is why the second question below gets null.
    const Json logs = call(vpn_methods::checkForCrashLogs);
    ASSERT_TRUE(logs.is_object());
    EXPECT_EQ(logs["summary"], crash->arguments["summary"]);
    EXPECT_EQ(logs["lastLogs"], crash->arguments["lastLogs"]);
    EXPECT_TRUE(call(vpn_methods::checkForCrashLogs).is_null());
    // Gives a second report of the same crash time to arrive; counting at once would pass even if
    // one were on its way.
    QTest::qWait(300);
    EXPECT_EQ(appCallCount(vpn_methods::onLibboxCrashRecovered), 1);
}

// The core's words about the document it runs: every secret the document holds is masked, whatever
// its shape, in the start failure, the crash report and the crash log kept on disk.
TEST_F(LinuxHostTest, SecretsOfTheDocumentNeverLeaveInTheCoresWords) {
    // The secrets differ in shape on purpose: a short password, a UUID, a base64 key ending in
    // "==" and the controller's secret. A mask that goes by length or pattern alone would miss one
    // of them.
    Json document = config({freePort(), freePort()});
    const std::string uuid = "5d2c8e3a-0f1b-4c7d-9a6e-2b4f8c1d3e5a";
    const std::string ss2022 = "Xq2bI8kLw0aB9cYdZf3gHg==";
    document["outbounds"].push_back(Json{{"type", "trojan"}, {"tag", "node_2"}, {"server", "192.0.2.10"}, {"server_port", 443},
                                         {"password", "tj-71aa"}});
    document["outbounds"].push_back(Json{{"type", "vless"}, {"tag", "node_3"}, {"server", "192.0.2.11"}, {"server_port", 443},
                                         {"uuid", uuid}});
    document["outbounds"].push_back(Json{{"type", "shadowsocks"}, {"tag", "node_4"}, {"server", "192.0.2.12"}, {"server_port", 443},
                                         {"method", "2022-blake3-aes-128-gcm"}, {"password", ss2022}});
    document["outbounds"][0]["outbounds"] = Json::array({"node_1", "node_2", "node_3", "node_4"});
    // One line names every secret, and the key a second time in percent-encoded form, where "=="
    // becomes "%3D%3D". A search for the plain key would not find that spelling.
    const std::string said = "password tj-71aa auth " + uuid + " controller secret " + toStd(kSecret) + " key " + ss2022 +
                             " link " + toStd(QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(ss2022))));
    // Looks for the plain and the encoded spellings. It is used on the error message, on the
    // report and on the file, so the three are held to the same rule.
    const auto leaks = [&](const QString& text) {
        for (const std::string& secret : {std::string("tj-71aa"), uuid, toStd(kSecret), ss2022, std::string("Xq2bI8kLw0aB9cYdZf3gHg%3D%3D")})
            if (text.contains(QString::fromStdString(secret))) return true;
        return false;
    };
    {
        // Lives only in this block. If it were still set, the second start would fail as well and
        // the crash path would never be reached.
        ScopedEnv fail("QN_FAKE_CORE_FAIL_START", QByteArray::fromStdString(said));
        const auto error = callFails(vpn_methods::loadVPNPreference, startArgs(document));
        EXPECT_EQ(error.code, "CORE_START_FAILED");
        EXPECT_FALSE(leaks(error.message)) << error.message.toStdString();
        // Requires the surrounding words to survive. An empty message would also be free of
        // secrets, so the check for leaks proves little by itself.
        EXPECT_TRUE(error.message.contains("password [redacted] auth [redacted] controller secret [redacted]")) << error.message.toStdString();
        ASSERT_TRUE(waitUntil([&] { return statuses().contains("vpn_disconnected"); }));
    }
    ScopedEnv exitAfter("QN_FAKE_CORE_EXIT_AFTER", "0.5");
    ScopedEnv crashText("QN_FAKE_CORE_CRASH_TEXT", QByteArray::fromStdString(said));
    call(vpn_methods::loadVPNPreference, startArgs(document));
    ASSERT_TRUE(waitUntil([&] { return appCallCount(vpn_methods::onLibboxCrashRecovered) == 1; }));
    const auto crash = std::find_if(appCalls.begin(), appCalls.end(), [](auto& c) { return c.method == vpn_methods::onLibboxCrashRecovered; });
    // The arguments are searched as one text, so a secret counts whichever field it is in.
    const QString reported = QString::fromStdString(crash->arguments.dump());
    EXPECT_TRUE(reported.contains("controller secret [redacted]")) << reported.toStdString();
    EXPECT_FALSE(leaks(reported)) << reported.toStdString();
    // Read from disk and not through checkForCrashLogs, which would hand the log over and take it
    // away. The file must already exist when the report has reached the application.
    QFile kept(tmp.path() + "/state/core-crash-log.json");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QString onDisk = QString::fromUtf8(kept.readAll());
    EXPECT_TRUE(onDisk.contains("[redacted]")) << onDisk.toStdString();
    EXPECT_FALSE(leaks(onDisk)) << onDisk.toStdString();
}

TEST_F(LinuxHostTest, StopKillsACoreThatIgnoresSigterm) {
    // A grace period of 500 ms instead of 3000 keeps the test short, because the stop has to wait
    // it out before it may use SIGKILL.
    makeHost("", 500);
    ScopedEnv ignore("QN_FAKE_CORE_HANG_ON_STOP", "1");
    call(vpn_methods::loadVPNPreference, startArgs(config({freePort(), freePort()})));
    QElapsedTimer t;
    t.start();
    const Json reply = call(vpn_methods::stopVPN, stopArgs("op-kill"));
    // Covers the 500 ms grace period and the kill with ample room, and still fails if the stop
    // waits for the core without a limit.
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(reply["code"], "SUCCESS");
    EXPECT_EQ(reply["stopped"], true);
    ASSERT_TRUE(waitUntil([&] { return statuses().endsWith("vpn_disconnected"); }));
}

TEST_F(LinuxHostTest, SecondStartReplacesTheFirst) {
    // Different ports for the two runs, so the check at the end can tell which of the cores is
    // still alive.
    const Ports first{freePort(), freePort()};
    const Ports second{freePort(), freePort()};
    call(vpn_methods::loadVPNPreference, startArgs(config(first)));
    call(vpn_methods::loadVPNPreference, startArgs(config(second), false, 8));
    ASSERT_TRUE(waitUntil([&] { return statuses().count("vpn_connected") == 2; }));
    // The replacement shows no disconnecting or disconnected status in between: the application
    // sees a second connect and not a stop.
    EXPECT_EQ(statuses(), QStringList({"vpn_connecting", "vpn_connected", "vpn_connecting", "vpn_connected"}));
    EXPECT_EQ(events.back()["ruleSetOperationId"], 8);
    EXPECT_FALSE(controllerAnswers(first.controller, kSecret));
    EXPECT_TRUE(controllerAnswers(second.controller, kSecret));
    EXPECT_EQ(call(vpn_methods::stopVPN, stopArgs("op"))["code"], "SUCCESS");
}

TEST_F(LinuxHostTest, ProxyModeSetsTheSystemProxyAndStopRestoresIt) {
    // Its destructor puts the old PATH back before TearDown runs, so the stop has to happen inside
    // the test. A gsettings call made later would reach the machine's own tool.
    test::FakeDesktopTools tools;
    makeHost("GNOME");
    const Ports ports{freePort(), freePort()};
    call(vpn_methods::loadVPNPreference, startArgs(config(ports), true));
    // gsettings prints strings with their quotes and numbers without, hence the quotes here and
    // the plain port below.
    EXPECT_EQ(tools.gnome("org.gnome.system.proxy", "mode"), "'manual'");
    EXPECT_EQ(tools.gnome("org.gnome.system.proxy.http", "port"), QString::number(ports.mixed));
    call(vpn_methods::stopVPN, stopArgs("op"));
    EXPECT_EQ(tools.gnome("org.gnome.system.proxy", "mode"), "'none'");
}

TEST_F(LinuxHostTest, UnsupportedDesktopIsReportedToTheUser) {
    makeHost("XFCE");
    // Must return normally, as `call` would let an exception through. Being unable to set the
    // proxy does not fail the start; the user hears of it in a separate error marked as
    // recoverable.
    call(vpn_methods::loadVPNPreference, startArgs(config({freePort(), freePort()}), true));
    ASSERT_TRUE(waitUntil([&] { return appCallCount(vpn_methods::onVPNError) == 1; }));
    const auto error = std::find_if(appCalls.begin(), appCalls.end(), [](auto& c) { return c.method == vpn_methods::onVPNError; });
    EXPECT_EQ(error->arguments["code"], "SYSTEM_PROXY_UNSUPPORTED");
    EXPECT_EQ(error->arguments["recoverable"], true);
    EXPECT_EQ(error->arguments["stateSession"], toStd(host->emitterSession()));
    call(vpn_methods::stopVPN, stopArgs("op"));
}

TEST_F(LinuxHostTest, MissingCoreIsAClearError) {
    // The host was created before this change, so the test also shows that the path of the core is
    // looked up at the start and not when the host is made.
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
    // These names must be unknown to the host, not merely fail. MissingPluginException lets the
    // application tell a method that does not exist here from one that went wrong.
    for (const char* mobile : {vpn_methods::doConnectVpn, vpn_methods::isobtainedNecessaryPermissions,
                               vpn_methods::getWindowsDiagnosticsEnabled, vpn_methods::connectForNodeSwitching})
        EXPECT_THROW(call(mobile), MissingPluginException) << mobile;
    // The capability is never given to anything but the managed core copy.
    Json app = Json::object();
    // The test program itself serves as a file that certainly exists, so the refusal is about
    // which file it is and not about a missing one.
    app["path"] = toStd(QCoreApplication::applicationFilePath());
    EXPECT_EQ(callFails(vpn_methods::setCapabilityOnPath, app).code, "PATH_NOT_ALLOWED");
    EXPECT_EQ(call(vpn_methods::getExecutableCapabilities, app)["hasCapNetAdmin"], false);
    EXPECT_EQ(callFails(vpn_methods::loadVPNPreference, Json::object()).code, "INVALID_CONFIG");
    EXPECT_EQ(call(vpn_methods::getAutoSelectorInfo, Json::object()), Json());
    // A TUN configuration needs the managed core, which this machine does not have.
    Json tun = config({freePort(), freePort()});
    // The mixed inbound stays in place. One tun entry anywhere among the inbounds is enough to ask
    // for the permission.
    tun["inbounds"].push_back(Json::parse(R"({"type":"tun","tag":"tun-in"})"));
    EXPECT_EQ(callFails(vpn_methods::loadVPNPreference, startArgs(tun)).code, "TUN_PERMISSION_REQUIRED");
}

TEST_F(LinuxHostTest, ControllerMustBeOnLoopbackBehindALongSecret) {
    const int port = freePort();
    const QString p = QString::number(port);
    const QString secret31 = kSecret.left(31);
    const struct {
        Json controller;
        Json secret;
    } refused[] = {
        {toStd("0.0.0.0:" + p), toStd(kSecret)},     {toStd(":" + p), toStd(kSecret)},
        {toStd("localhost:" + p), toStd(kSecret)},   {toStd("[::1]:" + p), toStd(kSecret)},
        {toStd("127.0.0.1:0"), toStd(kSecret)},      {toStd("127.0.0.1:70000"), toStd(kSecret)},
        {toStd("127.0.0.1:+" + p), toStd(kSecret)},  {port, toStd(kSecret)},
        {toStd("127.0.0.1:" + p), nullptr},          {toStd("127.0.0.1:" + p), ""},
        {toStd("127.0.0.1:" + p), toStd(secret31)},  {toStd("127.0.0.1:" + p), toStd(secret31 + "\n")},
        {toStd("127.0.0.1:" + p), 12345678},
    };
    for (const auto& c : refused) {
        Json cfg = config({port, freePort()});
        cfg["experimental"]["clash_api"]["external_controller"] = c.controller;
        // Null in the table stands for a missing key. The empty string is a row of its own, where
        // the key is there but holds nothing.
        if (c.secret.is_null()) cfg["experimental"]["clash_api"].erase("secret");
        else cfg["experimental"]["clash_api"]["secret"] = c.secret;
        const auto error = callFails(vpn_methods::loadVPNPreference, startArgs(cfg));
        EXPECT_EQ(error.code, "INVALID_CONFIG") << c.controller.dump() << " " << c.secret.dump();
    }
    // The refusal comes before any effect: no core was started, no configuration was written and
    // no status was sent, so an existing display of the state is not disturbed.
    EXPECT_TRUE(corePids().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(configFile()));
    EXPECT_TRUE(events.empty());

    // 32 characters are enough.
    call(vpn_methods::loadVPNPreference, startArgs(config({port, freePort()}, kSecret.left(32))));
    EXPECT_EQ(call(vpn_methods::isRunning)["running"], true);
    call(vpn_methods::stopVPN, stopArgs("op"));
}

// Another core holding our ports (a run we lost track of) answers the controller with the same
// secret; that must not count as our core being ready.
TEST_F(LinuxHostTest, AnotherCoreOnOurPortsIsNotOurReadiness) {
    const Ports ports{freePort(), freePort()};
    // Runs the same document, so port and secret both match and a check of the controller alone
    // could not tell this core from the host's own.
    auto other = startOwnCore(config(ports));
    // The other core must hold the port first, or the host's core could win it and start normally.
    // The short timeout of 200 ms keeps each attempt brief while nothing listens yet.
    ASSERT_TRUE(waitUntil([&] { return controllerAnswers(ports.controller, kSecret, 200); }));

    const auto error = callFails(vpn_methods::loadVPNPreference, startArgs(config(ports)));
    EXPECT_EQ(error.code, "CORE_START_FAILED");
    // The reason comes from the host's own core, which could not bind the port, and not from a
    // readiness wait that ran out.
    EXPECT_TRUE(error.message.contains("address already in use")) << error.message.toStdString();
    EXPECT_FALSE(statuses().contains("vpn_connected"));
    EXPECT_EQ(other->state(), QProcess::Running);  // not ours to end
    other->kill();
    other->waitForFinished(5000);
}

// A pid file left by a killed run ends that core only when pid, start time, owner and executable
// all match; a stale configuration is deleted either way.
TEST_F(LinuxHostTest, LeftoverCoreIsEndedByItsRecordOnly) {
    // The first kind matches its record in full. The second is another program under the recorded
    // pid, and the third is the right program with a different start time, as when a pid has been
    // given out again.
    enum class Kind { ours, otherProgram, otherStart };
    for (const Kind kind : {Kind::ours, Kind::otherProgram, Kind::otherStart}) {
        std::unique_ptr<QProcess> process;
        if (kind == Kind::otherProgram) {
            process = std::make_unique<QProcess>();
            // Runs long enough to be alive still when its state is checked; the end of the round
            // kills it.
            process->start("sleep", {"30"});
        } else {
            process = startOwnCore(config({freePort(), freePort()}));
        }
        ASSERT_TRUE(process->waitForStarted(5000));
        auto record = recordOf(process->processId(), fakeCore());
        ASSERT_TRUE(record);
        // One unit is enough: the start time is compared exactly, not within a range.
        if (kind == Kind::otherStart) record->startTime += 1;
        makeHost("");
        QDir().mkpath(runtimeDir());
        ASSERT_TRUE(writeCoreRecord(runtimeDir() + "/core.pid", *record));
        writeFile(runtimeDir() + "/core-config.json", "{\"secret\":1}");
        writeFile(runtimeDir() + "/core-config.json.tmp-0a1b2c", "{");

        // True for all three kinds. Leaving a foreign process alone is a finished clean-up, not a
        // failed one.
        EXPECT_TRUE(test::runTask(host->reconcileAfterCrash()));
        if (kind == Kind::ours) {
            EXPECT_TRUE(waitUntil([&] { return process->state() == QProcess::NotRunning; }, 5000));
        } else {
            // QProcess learns of an exit through the event loop. Without this pass a process that
            // had been ended by mistake could still be reported as running.
            QCoreApplication::processEvents();
            EXPECT_EQ(process->state(), QProcess::Running) << int(kind);
        }
        EXPECT_FALSE(QFileInfo::exists(runtimeDir() + "/core.pid"));
        EXPECT_FALSE(QFileInfo::exists(runtimeDir() + "/core-config.json"));
        EXPECT_FALSE(QFileInfo::exists(runtimeDir() + "/core-config.json.tmp-0a1b2c"));
        process->kill();
        process->waitForFinished(5000);
    }
}

// Half-written configurations of a killed run go by their name, whose case does not count; the
// table is checked against the listing that picked them before.
TEST_F(LinuxHostTest, HalfWrittenConfigurationsOfAKilledRunAreRemovedByName) {
    const struct {
        QString name;
        bool removed;
    } cases[] = {
        {"core-config.json.tmp-0a1b2c", true},
        {"core-config.json.tmp-", true},
        {"core-config.json.tmp-x.y-z", true},
        {"core-config.json.tmp- \n", true},
        {"CORE-CONFIG.JSON.TMP-0a1b2c", true},
        {"Core-Config.Json.Tmp-9", true},
        {QString::fromUtf8("core-config.j\u017Fon.tmp-1"), true},  // long s folds to s
        {"core-config.json.tmp", false},
        {"core-config.json.tmp_1", false},
        {"core-config.json-tmp-1", false},
        {"core-config.jsonXtmp-1", false},
        {"core-config.json.bak", false},
        {" core-config.json.tmp-1", false},
        {"xcore-config.json.tmp-1", false},
        {".core-config.json.tmp-1", false},
        {"core.pid.tmp-1", false},
        {QString::fromUtf8("core-conf\u0131g.json.tmp-1"), false},  // dotless i is no i
        {QString::fromUtf8("core-config.json.tmp\u20101"), false},  // Unicode hyphen
    };
    makeHost("");
    QDir().mkpath(runtimeDir());
    // Files of both sorts lie side by side, so the clean-up has to choose among them and cannot
    // pass by emptying the directory.
    for (const auto& c : cases) writeFile(runtimeDir() + "/" + c.name, "{");
    ASSERT_TRUE(QDir().mkpath(runtimeDir() + "/core-config.json.tmp-dir"));
    // Name filters ignore case unless QDir::CaseSensitive is given. Hidden files are included so
    // that the name with a leading dot is rejected by the pattern and not merely left out of the
    // listing.
    const QStringList listed = QDir(runtimeDir()).entryList({"core-config.json.tmp-*"}, QDir::Files | QDir::Hidden);
    // Checks the table before the host does anything, so a wrong row is not mistaken for a wrong
    // clean-up.
    for (const auto& c : cases) EXPECT_EQ(listed.contains(c.name), c.removed) << c.name.toStdString();

    EXPECT_TRUE(test::runTask(host->reconcileAfterCrash()));
    for (const auto& c : cases)
        EXPECT_EQ(QFileInfo::exists(runtimeDir() + "/" + c.name), !c.removed) << c.name.toStdString();
    // The directory matches the name pattern but is not a file, so it has to stay.
    EXPECT_TRUE(QFileInfo(runtimeDir() + "/core-config.json.tmp-dir").isDir());
}

// The start waits while the leftovers of a killed run are still being cleaned up, so the desktop
// never ends up with half the old proxy and half the new one.
TEST_F(LinuxHostTest, StartWaitsForCrashCleanup) {
    test::FakeDesktopTools tools;
    tools.setGnome(kProxy, "mode", "'auto'");
    {
        // Uses the journal path in the state directory that the next host gets. The manager goes
        // out of scope without clearing the proxy, which leaves both the journal and the changed
        // desktop settings behind.
        SystemProxyManager::Options o;
        o.journalPath = tmp.path() + "/state/system-proxy-journal.json";
        o.currentDesktop = "GNOME";
        SystemProxyManager crashed(o);
        ASSERT_TRUE(test::runTask(crashed.apply(freePort())).ok);
    }  // the run that set it was killed
    makeHost("GNOME");
    // Set after the crashed run has finished its own writes, so the first write of this key to be
    // held is the one made by the clean-up.
    tools.holdSet(kProxy + ".http", "port");
    // Sharing the task keeps a handle to it while the test goes on; waiting for it here would
    // block, as the clean-up cannot finish before the key is released.
    auto reconciled = share(host->reconcileAfterCrash());
    // From here on the clean-up is known to be in the middle of a write, so the start below really
    // meets it and does not come too late.
    ASSERT_TRUE(waitUntil([&] { return tools.holding(); }));

    const Ports ports{freePort(), freePort()};
    auto started = share(MethodChannel(kVpnChannel, &messenger).invokeMethod(vpn_methods::loadVPNPreference, startArgs(config(ports), true)));
    waitUntil([&] { return !events.empty(); }, 300);  // must not happen while the cleanup runs
    EXPECT_TRUE(events.empty());
    // No process either: the start does not launch its core ahead and merely hold back the status.
    EXPECT_TRUE(corePids().isEmpty());

    tools.releaseSet(kProxy + ".http", "port");
    EXPECT_TRUE(test::waitFor(reconciled));
    test::waitFor(started, 30000);
    ASSERT_TRUE(waitUntil([&] { return statuses().contains("vpn_connected"); }));
    EXPECT_EQ(statuses(), QStringList({"vpn_connecting", "vpn_connected"}));
    EXPECT_EQ(tools.gnome(kProxy, "mode"), "'manual'");
    // All three protocols must show the new port. One that still had the crashed run's port or the
    // restored value would mean that clean-up and start had overlapped.
    for (const char* child : {".http", ".https", ".socks"})
        EXPECT_EQ(tools.gnome(kProxy + child, "port"), QString::number(ports.mixed)) << child;
    call(vpn_methods::stopVPN, stopArgs("op"));
    // Back to what the user had before the crashed run. Had the start taken the leftover 'manual'
    // for the user's choice, it would come back here.
    EXPECT_EQ(tools.gnome(kProxy, "mode"), "'auto'");
    EXPECT_EQ(tools.gnome(kProxy + ".http", "port"), "0");
}

// The core dies while the desktop proxy is being set: the desktop is back to the user's settings
// as soon as the start answers, not once the crash clean-up gets its turn.
TEST_F(LinuxHostTest, ACoreThatDiesWhileTheProxyIsSetLeavesNoProxyPointingAtIt) {
    test::FakeDesktopTools tools;
    tools.setGnome(kProxy, "mode", "'auto'");
    makeHost("GNOME");
    // Holds the write of one key, so the core dies while the proxy settings are only partly made.
    tools.holdSet(kProxy + ".socks", "port");
    const Ports ports{freePort(), freePort()};
    auto start = share(MethodChannel(kVpnChannel, &messenger).invokeMethod(vpn_methods::loadVPNPreference, startArgs(config(ports), true)));
    // The longer limit leaves time for the core to start and become ready, which comes before the
    // proxy is set.
    ASSERT_TRUE(waitUntil([&] { return tools.holding(); }, 20000));
    const QList<qint64> pids = corePids();
    // last() on an empty list is not allowed, so the test has to end here if no core was recorded.
    ASSERT_FALSE(pids.isEmpty());
    ::kill(pid_t(pids.last()), SIGKILL);
    // The crash has to be noticed while the desktop tool still hangs. Only then is the tool
    // released, so the start finds its core already dead.
    ASSERT_TRUE(waitUntil([&] { return appCallCount(vpn_methods::onLibboxCrashRecovered) == 1; }));
    tools.releaseSet(kProxy + ".socks", "port");
    test::waitFor(start, 30000);
    // Checked straight away without waitUntil: the settings must be restored by the time the start
    // has answered.
    EXPECT_EQ(tools.gnome(kProxy, "mode"), "'auto'");
    EXPECT_FALSE(QFileInfo::exists(configFile()));
    EXPECT_TRUE(statuses().endsWith("vpn_disconnected"));
}

// kill -9 of the application while connected (and while it was still setting the system proxy):
// its core ends within a second, the next start cleans up and connects on the same ports, and the
// desktop is back to the user's settings, with the user's own later change kept.
TEST_F(LinuxHostTest, KilledApplicationLeavesNoCoreAndNoProxyBehind) {
    // The first round kills a connected application, the second one that is still writing the
    // proxy settings.
    for (const bool midApply : {false, true}) {
        test::FakeDesktopTools tools;
        tools.setGnome(kProxy, "mode", "'auto'");
        // Values of the user's own that differ from the defaults, so a restore to defaults would
        // not pass for a restore of the user's settings.
        tools.setGnome(kProxy + ".http", "host", "'proxy.lan'");
        tools.setGnome(kProxy + ".http", "port", "3128");
        const QString userIgnore = "['localhost', '127.0.0.0/8', '::1', 'intranet.example']";
        const Ports ports{freePort(), freePort()};
        const QString configPath = tmp.path() + "/driver-config.json";
        writeFile(configPath, dumpJsonBytes(config(ports)));
        if (midApply) tools.holdSet(kProxy + ".socks", "port");
        makeHost("GNOME");  // the next run's host, idle until it is asked

        // The application side runs in a program of its own, because SIGKILL could not be sent to
        // the test process. It shares the directories, the PATH with the fake tools and the record
        // file with this test.
        QProcess driver;
        // Errors of the driver go straight to the test's output, so readLine below sees nothing
        // but its standard output.
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver.start(qEnvironmentVariable("QN_BIN_DIR") + "/native-host-driver",
                     {runtimeDir(), tmp.path() + "/state", "GNOME", configPath});
        if (midApply) {
            ASSERT_TRUE(waitUntil([&] { return tools.holding(); }, 20000));
        } else {
            // Also ends when the driver has exited, so an early failure shows in the next check
            // and not after 20 s of waiting.
            ASSERT_TRUE(waitUntil([&] { return driver.canReadLine() || driver.state() == QProcess::NotRunning; }, 20000));
            ASSERT_EQ(driver.readLine().trimmed(), "connected");
            ASSERT_EQ(tools.gnome(kProxy + ".http", "port"), QString::number(ports.mixed));
            tools.setGnome(kProxy, "ignore-hosts", userIgnore);  // the user's own change
        }
        const QList<qint64> pids = corePids();
        ASSERT_FALSE(pids.isEmpty());
        // The core must be alive before the kill, or its absence afterwards would prove nothing.
        ASSERT_FALSE(processGone(pids.last()));
        ::kill(pid_t(driver.processId()), SIGKILL);
        // Waiting also makes sure that the application is really gone before the time for the core
        // is measured.
        ASSERT_TRUE(driver.waitForFinished(5000));

        QElapsedTimer sinceKill;
        sinceKill.start();
        EXPECT_TRUE(waitUntil([&] { return processGone(pids.last()); }, 1000)) << "midApply " << midApply;
        // Leaves 100 ms above the limit for the last turn of the event loop.
        EXPECT_LE(sinceKill.elapsed(), 1100);
        // The script held in its write is a process of its own and outlives the driver. Its late
        // write has to land before the clean-up, which must undo that one as well.
        if (midApply) {
            tools.releaseSet(kProxy + ".socks", "port");  // the desktop tool finishes its write
            ASSERT_TRUE(waitUntil([&] { return !tools.holding(); }));
        }
        // A killed application cannot delete its configuration. Without this check the absence
        // after the clean-up could be true for the wrong reason.
        ASSERT_TRUE(QFileInfo::exists(runtimeDir() + "/core-config.json"));

        EXPECT_TRUE(test::runTask(host->reconcileAfterCrash()));
        EXPECT_FALSE(QFileInfo::exists(runtimeDir() + "/core-config.json"));
        EXPECT_FALSE(QFileInfo::exists(runtimeDir() + "/core.pid"));
        EXPECT_EQ(tools.gnome(kProxy, "mode"), "'auto'");
        EXPECT_EQ(tools.gnome(kProxy + ".http", "host"), "'proxy.lan'");
        EXPECT_EQ(tools.gnome(kProxy + ".http", "port"), "3128");
        // In the second round the released script stored the tunnel's port here after the kill, so
        // the 0 shows that even a write after the application's death is undone.
        EXPECT_EQ(tools.gnome(kProxy + ".socks", "port"), "0");
        EXPECT_EQ(tools.gnome(kProxy, "ignore-hosts"),
                  midApply ? "['localhost', '127.0.0.0/8', '::1']" : userIgnore);

        events.clear();
        // Uses the ports of the killed run again, which works only if its core has let go of them.
        call(vpn_methods::loadVPNPreference, startArgs(config(ports)));
        EXPECT_TRUE(waitUntil([&] { return statuses().contains("vpn_connected"); }));
        EXPECT_TRUE(controllerAnswers(ports.controller, kSecret));
        EXPECT_EQ(call(vpn_methods::stopVPN, stopArgs("op"))["code"], "SUCCESS");
        // Ends the host while this round's tools still exist; the next round makes new ones and a
        // new host.
        host.reset();
    }
}

// Where the parent-death signal does not reach the core (an executable with file capabilities),
// its watcher ends it once the application's end of the lifeline is gone, with SIGKILL after the
// grace period when SIGTERM is ignored. Meanwhile the watcher holds none of the application's
// descriptors, and it ends with a core stopped the usual way.
TEST_F(LinuxHostTest, WatcherEndsTheCoreWhenTheApplicationIsGone) {
    const QString file = tmp.path() + "/watched-config.json";
    writeFile(file, dumpJsonBytes(config({freePort(), freePort()})));
    // Starts the core without a host, as the test needs the process object and its own grace
    // period. The wait also ends if the core dies early, which the callers notice by its state or
    // its missing watcher.
    const auto startWatched = [&](int graceMs) {
        auto core = std::make_unique<CoreProcess>(fakeCore(), QStringList{"run", "-c", file}, tmp.path(), graceMs);
        core->start();
        EXPECT_TRUE(waitUntil([&] { return core->sawLine("sing-box started") || !core->isRunning(); }));
        return core;
    };
    for (const bool ignoresSigterm : {false, true}) {
        // Optional, so that the variable exists only in the second round and is removed when that
        // round ends.
        std::optional<ScopedEnv> hang;
        if (ignoresSigterm) hang.emplace("QN_FAKE_CORE_HANG_ON_STOP", "1");
        int other[2];  // stands for the application's sockets and its single-instance lock
        // Opened before the core starts, so that a process forked for it inherits both ends.
        // O_CLOEXEC closes them only on exec; a process that goes on without exec has to close
        // them itself.
        ASSERT_EQ(::pipe2(other, O_CLOEXEC), 0);
        auto core = startWatched(400);
        ASSERT_TRUE(core->isRunning());
        const QList<qint64> watchers = childrenOf(core->pid());
        // One child is expected, the watcher. The fake core itself has no children.
        ASSERT_EQ(watchers.size(), 1);

        ::close(other[1]);
        pollfd closed{other[0], POLLIN, 0};
        // poll reports the pipe once its last write end is closed. This process has just closed
        // its own, so a timeout means that another process still holds one.
        EXPECT_EQ(::poll(&closed, 1, 1000), 1) << "the watcher keeps a copy of the application's descriptor";
        ::close(other[0]);

        QElapsedTimer t;
        t.start();
        // Lets go of the lifeline while this process lives on, so the core's end can be put down
        // to the watcher and not to a parent's death.
        core->releaseLifelineForTests();
        ASSERT_TRUE(waitUntil([&] { return !core->isRunning(); }, 5000)) << "ignores SIGTERM " << ignoresSigterm;
        // One second for a core that obeys SIGTERM, and the 400 ms of grace on top for one that
        // does not: 1400 ms at most.
        EXPECT_LT(t.elapsed(), 1000 + (ignoresSigterm ? 400 : 0));
        // SIGKILL must not come before the grace period is over; 50 ms are allowed for the timer
        // having started slightly late.
        if (ignoresSigterm) EXPECT_GE(t.elapsed(), 350);
        EXPECT_EQ(core->exitInfo().crashed, ignoresSigterm);  // SIGKILL; the fake exits 0 on SIGTERM
        EXPECT_TRUE(waitUntil([&] { return processGone(watchers[0]); }, 2000));
    }

    // With a grace period of 5 s a watcher that waited it out would miss the 2 s limit below, so
    // it has to notice the core's end by itself.
    auto core = startWatched(5000);
    const QList<qint64> watchers = childrenOf(core->pid());
    ASSERT_EQ(watchers.size(), 1);
    core->terminate();
    ASSERT_TRUE(waitUntil([&] { return !core->isRunning(); }));
    EXPECT_EQ(core->exitInfo().exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return processGone(watchers[0]); }, 2000));
}

TEST_F(LinuxHostTest, CoreVersionIsTheRunningCoresOrNothing) {
    {
        ScopedEnv missing("QUORBIXNET_CORE", tmp.path().toUtf8() + "/no-such-core");
        // A core that cannot be found gives null here, while a start in the same situation is an
        // error.
        EXPECT_EQ(test::runTask(MethodChannel(kCoreChannel, &messenger).invokeMethod(vpn_methods::getCoreVersion)), Json());
    }
    // The scope above removed the variable when it ended, so the fixture's value has to be set
    // again before the start.
    qputenv("QUORBIXNET_CORE", fakeCore().toUtf8());
    call(vpn_methods::loadVPNPreference, startArgs(config({freePort(), freePort()})));
    // The core that runs answers, even when a start would now find none.
    ScopedEnv missing("QUORBIXNET_CORE", tmp.path().toUtf8() + "/no-such-core");
    EXPECT_EQ(test::runTask(MethodChannel(kCoreChannel, &messenger).invokeMethod(vpn_methods::getCoreVersion)), "1.12.24");
    call(vpn_methods::stopVPN, stopArgs("op"));
}


// A document with the public-IP lookup's own inbound ahead of the mixed one: the lookup's port is
// announced, and the desktop proxy points at the mixed inbound. A start that replaces a proxied run
// without asking for the proxy gives the desktop back; the status asked again repeats the phase
// with its correlation; a clear asked for restores the desktop's own settings.
TEST_F(LinuxHostTest, TheLookupInboundIsAnnouncedAndTheDesktopProxyFollowsEachStart) {
    test::FakeDesktopTools tools;
    tools.setGnome(kProxy, "mode", "'auto'");
    makeHost("GNOME");
    const int lookup = freePort();
    // Puts the lookup inbound at the front of the list, so that taking simply the first mixed
    // inbound would yield the wrong port for the desktop proxy.
    auto withLookup = [&](Ports p) {
        Json c = config(p);
        Json in = Json::parse(R"({"type":"mixed","tag":"mixed-ip-detection","listen":"127.0.0.1"})");
        in["listen_port"] = lookup;
        c["inbounds"].insert(c["inbounds"].begin(), in);
        return c;
    };
    const Ports first{freePort(), freePort()};
    call(vpn_methods::loadVPNPreference, startArgs(withLookup(first), true));
    ASSERT_TRUE(waitUntil([&] { return statuses().contains("vpn_connected"); }));
    EXPECT_EQ(tools.gnome(kProxy, "mode"), "'manual'");
    // The port of the second inbound, not `lookup`: the two mixed inbounds are told apart and not
    // taken in order.
    EXPECT_EQ(tools.gnome(kProxy + ".http", "port"), QString::number(first.mixed));
    ASSERT_TRUE(waitUntil([&] { return appCallCount(vpn_methods::onIpDetectionPortStatus) == 1; }));
    const auto announced = std::find_if(appCalls.begin(), appCalls.end(), [](auto& c) { return c.method == vpn_methods::onIpDetectionPortStatus; });
    EXPECT_EQ(announced->arguments["port"], lookup);
    EXPECT_EQ(announced->arguments["available"], true);
    EXPECT_EQ(announced->arguments["fallback"], false);

    // With the earlier events gone, the single entry below can only be the repeated one.
    events.clear();
    EXPECT_EQ(call(vpn_methods::refreshVPNStatus), true);
    ASSERT_TRUE(waitUntil([&] { return !events.empty(); }));
    EXPECT_EQ(statuses(), QStringList{"vpn_connected"});
    // The repeated status carries the operation id of the start it belongs to, so the application
    // can still assign it.
    EXPECT_EQ(events.back()["ruleSetOperationId"], 7);

    // Replaced by a run that does not want the proxy (a document without the lookup inbound).
    const Ports second{freePort(), freePort()};
    call(vpn_methods::loadVPNPreference, startArgs(config(second), false, 8));
    EXPECT_EQ(call(vpn_methods::isRunning)["running"], true);
    // Checked right after the calls have answered, without waiting: the replacing start itself
    // gives the desktop back.
    EXPECT_EQ(tools.gnome(kProxy, "mode"), "'auto'");
    // Still the one announcement of the first run; a document without the lookup inbound brings no
    // new one.
    EXPECT_EQ(appCallCount(vpn_methods::onIpDetectionPortStatus), 1);

    const Ports third{freePort(), freePort()};
    call(vpn_methods::loadVPNPreference, startArgs(config(third), true, 9));
    EXPECT_EQ(tools.gnome(kProxy, "mode"), "'manual'");
    EXPECT_EQ(tools.gnome(kProxy + ".http", "port"), QString::number(third.mixed));
    EXPECT_EQ(call(vpn_methods::clearSystemProxy), true);
    // The user's 'auto' comes back even after two proxied runs, so the 'manual' of a run in
    // between was not remembered as the user's choice.
    EXPECT_EQ(tools.gnome(kProxy, "mode"), "'auto'");
    EXPECT_EQ(call(vpn_methods::isRunning)["running"], true);  // the tunnel keeps running

    call(vpn_methods::stopVPN, stopArgs("op"));
    ASSERT_TRUE(waitUntil([&] { return statuses().endsWith("vpn_disconnected"); }));
    events.clear();
    EXPECT_EQ(call(vpn_methods::refreshVPNStatus), true);
    ASSERT_TRUE(waitUntil([&] { return !events.empty(); }));
    // With nothing running the refresh still answers, now with the disconnected phase and without
    // changing the desktop.
    EXPECT_EQ(statuses(), QStringList{"vpn_disconnected"});
    EXPECT_EQ(tools.gnome(kProxy, "mode"), "'auto'");
}

} // namespace
