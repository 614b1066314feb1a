// Latency of node tiles on the fake clock: TCP with the ICMP fallback and the retry schedule while
// the tunnel is down, URL tests through the core for the connected node, and the ping program's
// command line built only from addresses and host names.
#include "core/async/shared_future.h"
#include "core/http/host_resolver.h"
#include "services/latency/latency_probe.h"
#include "services/latency/ping_manager.h"
#include "services/latency/ping_service.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <arpa/inet.h>
#include <deque>
#include <thread>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qn;
using namespace qn::test;

namespace {

// TCP answers by host; a host without an answer hangs until the probe's own time-out.
class FakeProbe final : public LatencyProbe {
public:
    explicit FakeProbe(FakeClock& clock) : _clock(clock) {}
    QHash<QString, qint64> tcpMs;  // host → connect time; absent: refused at once
    QSet<QString> hanging;
    QHash<QString, qint64> answerAfterMs;  // host → how long its connect takes on the clock
    QList<QPair<qint64, int>> attempts;  // (time, port) of every TCP connect
    QStringList hosts;                   // the host of every TCP connect
    bool icmp = false;

    Task<std::optional<qint64>> tcpConnect(QString host, int port, qint64 timeoutMs) override {
        attempts << qMakePair(_clock.monotonicMs(), port);
        hosts << host;
        if (answerAfterMs.contains(host)) co_await _clock.delay(answerAfterMs.value(host));
        if (hanging.contains(host)) {
            co_await _clock.delay(timeoutMs);
            co_return std::nullopt;
        }
        if (tcpMs.contains(host)) co_return tcpMs.value(host);
        co_return std::nullopt;
    }
    bool icmpAvailable() override { return icmp; }
    Task<IcmpOutcome> icmpEcho(QString) override { co_return IcmpOutcome{}; }

private:
    FakeClock& _clock;
};

// The core's URL test: scripted answers (a value, an error, or silence) in order.
class FakeCore final : public ConnectedLatencyPort {
public:
    explicit FakeCore(FakeClock& clock) : _clock(clock) {}
    struct Answer {
        enum { value, error, silent } kind = value;
        qint64 ms = 0;
    };
    std::deque<Answer> answers;
    QList<UrlTestRequest> requests;
    QList<qint64> requestTimes;
    bool available = true;

    bool controllerAvailable() const override { return available; }
    QString selectorTag() const override { return QStringLiteral("proxy"); }
    Task<qint64> performUrlTest(UrlTestRequest request) override {
        requests << request;
        requestTimes << _clock.monotonicMs();
        const Answer a = answers.empty() ? Answer{Answer::error, 0} : answers.front();
        if (!answers.empty()) answers.pop_front();
        if (a.kind == Answer::error) throw std::runtime_error("controller error");
        if (a.kind == Answer::silent) co_await _clock.delay(60000);
        co_return a.ms;
    }

private:
    FakeClock& _clock;
};

struct Fixture {
    FakeClock clock;
    FakeProbe probe{clock};
    FakeCore core{clock};
    PingManager manager{clock, probe, &core, QStringLiteral("https://probe.test/generate_204")};
    int updates = 0;
    PingManager::Callback callback = std::make_shared<std::function<void()>>([this] { ++updates; });

    PingService& service(const QString& address, bool home = false,
                         VpnConnectionState state = VpnConnectionState::disconnected) {
        return *manager.getPingService(address, home, callback, state);
    }
    // Moves time in small steps, letting resumed coroutines run between them.
    void run(qint64 ms, qint64 stepMs = 10) {
        for (qint64 t = 0; t < ms; t += stepMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            clock.advance(stepMs);
        }
        drainEvents();
    }
    void measure(PingService& s, std::optional<qint64> port = 8443, std::optional<QString> protocol = QStringLiteral("vless"),
                 bool force = false) {
        auto f = share(s.measurePing(s.address(), port, protocol, force));
        ASSERT_TRUE(advanceUntilDone(clock, f, 20000));
    }
};

ConnectedPingNode connectedNode(const QString& address) {
    return ConnectedPingNode{address + "_443", QStringLiteral("Tokyo 1"), QStringLiteral("vless"), address, 443};
}

} // namespace

TEST(PingServiceTest, TcpResultIsShownCappedAndShared) {
    Fixture f;
    f.probe.tcpMs["198.51.100.7"] = 12;
    f.probe.tcpMs["198.51.100.8"] = 25000;
    PingService& a = f.service("198.51.100.7");
    f.measure(a);
    EXPECT_EQ(a.currentPing(), 12);
    EXPECT_EQ(a.lastMeasurementKind(), PingMeasurementKind::tcp);
    EXPECT_FALSE(a.isFromCache());
    EXPECT_GT(f.updates, 0);
    PingService& b = f.service("198.51.100.8");
    f.measure(b);
    EXPECT_EQ(b.currentPing(), 10000);

    // A new tile of the same address elsewhere (home mode) shows the shared value from the cache.
    PingService& home = f.service("198.51.100.7", true);
    EXPECT_EQ(home.currentPing(), 12);
    EXPECT_TRUE(home.isFromCache());
}

TEST(PingServiceTest, ProbePortFollowsProtocol) {
    struct Case {
        std::optional<qint64> port;
        std::optional<QString> protocol;
        int expected;
    };
    const Case cases[] = {{8443, "vless", 8443}, {8443, "Hysteria2", 443}, {0, "trojan", 443}, {std::nullopt, std::nullopt, 443},
                          {-5, "vmess", 443}};
    for (const Case& c : cases) EXPECT_EQ(PingService::tcpPingPort(c.port, c.protocol), c.expected) << c.protocol.value_or("none").toStdString();
}

TEST(PingServiceTest, FailuresRetryOnTheScheduleWithAFixedJitterThenStop) {
    Fixture f;
    const QString address = "198.51.100.9";
    f.probe.hanging.insert(address);  // a closed port that never answers: each try runs into its 5 s bound
    PingService& s = f.service(address);
    f.measure(s);
    EXPECT_EQ(s.currentPing(), PingService::kNotAvailable);
    const qint64 jitter = PingService::retryJitterMs(address);
    EXPECT_GE(jitter, 0);
    EXPECT_LT(jitter, 1500);
    f.run(400000, 50);
    ASSERT_EQ(f.probe.attempts.size(), 5);  // one plus four retries, then permanently N/A
    const qint64 gaps[] = {10000, 30000, 60000, 120000};
    for (int i = 0; i < 4; ++i) {
        // each retry starts its base delay plus the jitter after the previous try's 5 s time-out ended
        const qint64 gap = f.probe.attempts[i + 1].first - f.probe.attempts[i].first;
        EXPECT_NEAR(gap, PingService::kTcpTimeoutMs + gaps[i] + jitter, 50) << i;
    }
    EXPECT_EQ(s.currentPing(), PingService::kNotAvailable);

    // A forced request starts counting again.
    f.probe.hanging.clear();
    f.probe.tcpMs[address] = 40;
    f.measure(s, 8443, QStringLiteral("vless"), true);
    EXPECT_EQ(s.currentPing(), 40);
    EXPECT_EQ(s.retryCount(), 0);
}

TEST(PingServiceTest, RetryTimerFiringWhileConnectedMeasuresNothing) {
    Fixture f;
    PingService& s = f.service("198.51.100.10");
    f.measure(s);  // refused: retry in 10 s
    ASSERT_EQ(f.probe.attempts.size(), 1);
    f.manager.updateVpnState(VpnConnectionState::connected);
    f.run(200000, 100);
    EXPECT_EQ(f.probe.attempts.size(), 1);
    EXPECT_EQ(s.currentPing(), PingService::kConnectedNoValue);
}

TEST(PingServiceTest, ConnectedNodeReadsTheBestOfThreeUrlTestsOthersTheirCacheOrConnected) {
    Fixture f;
    f.probe.tcpMs["198.51.100.20"] = 33;
    PingService& other = f.service("198.51.100.20");
    f.measure(other);
    PingService& untested = f.service("198.51.100.21");
    PingService& running = f.service("198.51.100.7");
    f.manager.setConnectedNode(connectedNode("198.51.100.7"));
    f.core.answers = {{FakeCore::Answer::value, 120}, {FakeCore::Answer::value, 95}, {FakeCore::Answer::value, 110}};
    f.manager.updateVpnState(VpnConnectionState::connected);
    f.run(10000);
    ASSERT_EQ(f.core.requests.size(), 3);
    EXPECT_NEAR(f.core.requestTimes.front(), 3000, 10);  // waits for the connection to settle
    EXPECT_EQ(f.core.requests.front().selectorTag, "proxy");
    EXPECT_EQ(f.core.requests.front().testUrl, "https://probe.test/generate_204");
    EXPECT_TRUE(f.core.requests.front().nodeConfig.contains("\"server_port\":443"));
    EXPECT_EQ(running.currentPing(), 95);
    EXPECT_EQ(running.lastMeasurementKind(), PingMeasurementKind::urlTest);
    EXPECT_EQ(f.manager.getConnectedNodeLatencyResult("198.51.100.7_443"), 95);
    EXPECT_EQ(other.currentPing(), 33);
    EXPECT_TRUE(other.isFromCache());
    EXPECT_EQ(untested.currentPing(), PingService::kConnectedNoValue);

    // A disconnect forgets the stored results; server-list tiles return to no value.
    f.manager.updateVpnState(VpnConnectionState::disconnected);
    EXPECT_FALSE(f.manager.getConnectedNodeLatencyResult("198.51.100.7_443"));
    EXPECT_EQ(running.currentPing(), PingService::kNotAvailable);
}

TEST(PingServiceTest, UrlTestTriesAreBoundedAndFailedTriesDoNotCount) {
    Fixture f;
    f.manager.updateConnectedLatencyVpnState(VpnConnectionState::connected);
    f.clock.advance(5000);
    // 0, an error, then 80: 80 is kept.
    f.core.answers = {{FakeCore::Answer::value, 0}, {FakeCore::Answer::error, 0}, {FakeCore::Answer::value, 80}};
    auto first = share(f.manager.testConnectedNodeLatency(connectedNode("198.51.100.30")));
    ASSERT_TRUE(advanceUntilDone(f.clock, first, 5000));
    EXPECT_EQ(waitFor(first), 80);

    // A try the core never answers ends at its bound and counts as failed; all three failing
    // store -1 and give nothing.
    f.core.answers = {{FakeCore::Answer::silent, 0}, {FakeCore::Answer::silent, 0}, {FakeCore::Answer::silent, 0}};
    const qint64 start = f.clock.monotonicMs();
    auto silent = share(f.manager.testConnectedNodeLatency(connectedNode("198.51.100.31")));
    ASSERT_TRUE(advanceUntilDone(f.clock, silent, 60000, 100));
    EXPECT_FALSE(waitFor(silent));
    const qint64 bound = PingManager::kUrlTestTimeoutMs + PingManager::kUrlTestMarginMs;
    EXPECT_LE(f.clock.monotonicMs() - start, 3 * bound + 1000 + 600);
    EXPECT_EQ(f.manager.getConnectedNodeLatencyResult("198.51.100.31_443"), -1);
    f.run(70000, 1000);  // the unanswered calls end on their own

    // No controller for this connection: no test at all.
    f.core.available = false;
    const int before = f.core.requests.size();
    auto none = share(f.manager.testConnectedNodeLatency(connectedNode("198.51.100.32")));
    ASSERT_TRUE(advanceUntilDone(f.clock, none, 1000));
    EXPECT_FALSE(waitFor(none));
    EXPECT_EQ(f.core.requests.size(), before);
}

TEST(PingServiceTest, RegistryHoldsACallbackOnceAndDropsTheOldestServiceAtTwenty) {
    Fixture f;
    PingService& first = f.service("10.0.0.1");
    f.service("10.0.0.1");  // the same callback again
    for (int i = 2; i <= 20; ++i) f.service(QString("10.0.0.%1").arg(i));
    EXPECT_EQ(f.manager.serviceCount(), 20);
    EXPECT_EQ(f.manager.service("10.0.0.1", false), &first);
    f.service("10.0.0.21");
    EXPECT_EQ(f.manager.serviceCount(), 20);
    EXPECT_EQ(f.manager.service("10.0.0.1", false), nullptr);
    // One removal of the only callback disposes and forgets the service.
    f.manager.removeCallback("10.0.0.2", f.callback, false);
    EXPECT_EQ(f.manager.service("10.0.0.2", false), nullptr);
}

TEST(PingServiceTest, BatchSkipsEmptyAddressesAndReturnsAfterTenSecondsWhileRetriesGoOn) {
    Fixture f;
    f.probe.hanging.insert("203.0.113.1");
    QList<PingNodeInfo> nodes{{"", 443, std::nullopt}, {"--", 443, std::nullopt}, {"203.0.113.1", 443, QStringLiteral("vless")}};
    auto batch = share(f.manager.batchTestNodes(nodes, VpnConnectionState::disconnected));
    ASSERT_TRUE(advanceUntilDone(f.clock, batch, 11000, 100));
    EXPECT_EQ(f.probe.attempts.size(), 1);
    EXPECT_EQ(f.manager.serviceCount(), 1);
}

// A batch is measured by a small pool: results reach the tiles while later nodes still wait,
// and a new batch leaves the nodes of the old one that were not measured yet.
TEST(PingServiceTest, ABatchMeasuresAFewAtATimeAndANewBatchEndsTheOldOne) {
    Fixture f;
    QList<PingNodeInfo> first, second;
    for (int i = 0; i < 100; ++i) {
        const QString host = QStringLiteral("198.51.100.%1").arg(i);
        f.probe.tcpMs.insert(host, 20);
        f.probe.answerAfterMs.insert(host, 100);
        first << PingNodeInfo{host, 443, QStringLiteral("vless")};
    }
    for (int i = 0; i < 40; ++i) {
        const QString host = QStringLiteral("203.0.113.%1").arg(i);
        f.probe.tcpMs.insert(host, 30);
        second << PingNodeInfo{host, 443, QStringLiteral("vless")};
    }
    PingService& tile = f.service(first[0].address);
    auto a = share(f.manager.batchTestNodes(first, VpnConnectionState::disconnected));
    drainEvents();
    EXPECT_EQ(f.probe.hosts.size(), PingManager::kBatchPool);
    f.run(100);
    // The first results are on their tiles while the batch goes on.
    EXPECT_FALSE(a.isDone());
    EXPECT_GE(f.updates, 1);
    EXPECT_EQ(tile.currentPing(), 20);
    EXPECT_EQ(f.probe.hosts.size(), 2 * PingManager::kBatchPool);

    auto b = share(f.manager.batchTestNodes(second, VpnConnectionState::disconnected));
    ASSERT_TRUE(advanceUntilDone(f.clock, b, 11000));
    ASSERT_TRUE(advanceUntilDone(f.clock, a, 11000));
    int firstMeasured = 0, secondMeasured = 0;
    for (const QString& host : f.probe.hosts) (host.startsWith("198.") ? firstMeasured : secondMeasured)++;
    EXPECT_EQ(secondMeasured, 40);
    // Only the measurements already under way when the new batch came were finished.
    EXPECT_EQ(firstMeasured, 2 * PingManager::kBatchPool);
    EXPECT_EQ(f.manager.service(second.last().address, false)->currentPing(), 30);
}

// ---- the system ping program

namespace {
QString writeFakePing(const QTemporaryDir& dir, const QString& record) {
    const QString path = dir.filePath("ping");
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    script.write(QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                         "echo '64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=7.42 ms'\n")
                     .arg(record)
                     .toUtf8());
    script.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList recordedArgs(const QString& record) {
    QFile f(record);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}
} // namespace

TEST(PingProgramTest, HostGoesLastAfterDoubleDashAndUnsafeHostsNeverStartIt) {
    qn::test::TempDir dir;
    const QString record = dir.filePath("argv");
    FakeClock clock;
    SystemLatencyProbe probe(clock, writeFakePing(dir, record), std::make_shared<StaticHostResolver>());

    const IcmpOutcome ok = runLong(probe.icmpEcho("example.org"));
    EXPECT_EQ(ok.kind, IcmpOutcome::Kind::reply);
    EXPECT_EQ(ok.ms, 7);
    const QStringList args = recordedArgs(record);
    ASSERT_GE(args.size(), 2);
    EXPECT_EQ(args.mid(args.size() - 2), (QStringList{"--", "example.org"}));
    EXPECT_TRUE(args.join(' ').startsWith("-c 1 -W 1 -t 255"));
    QFile::remove(record);

    EXPECT_EQ(pingArguments("[2001:db8::1]", true).mid(6), (QStringList{"-6", "--", "2001:db8::1"}));

    for (const QString host : {"-oX", "a b", "a;b", "$(id)", "", "exa_mple.org", "-1.2.3.4"}) {
        const IcmpOutcome refused = runLong(probe.icmpEcho(host));
        EXPECT_EQ(refused.kind, IcmpOutcome::Kind::skipped) << host.toStdString();
    }
    EXPECT_FALSE(QFile::exists(record));
}

TEST(PingProgramTest, AnUnsafeHostReadsNotAvailable) {
    qn::test::TempDir dir;
    const QString record = dir.filePath("argv");
    FakeClock clock;
    SystemLatencyProbe probe(clock, writeFakePing(dir, record), std::make_shared<StaticHostResolver>());
    PingManager manager(clock, probe, nullptr, {});
    auto callback = std::make_shared<std::function<void()>>([] {});
    PingService& s = *manager.getPingService("$(id)", false, callback, VpnConnectionState::disconnected);
    auto f = share(s.measurePing(s.address(), 1, QStringLiteral("vless")));
    ASSERT_TRUE(pumpUntil([&] { return f.isDone(); }));
    EXPECT_EQ(s.currentPing(), PingService::kNotAvailable);
    EXPECT_FALSE(QFile::exists(record));
}

// ---- the bound, over real sockets and processes

namespace {
int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size()); }

int childProcesses() {
    int n = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (f.open(QIODevice::ReadOnly)) n += int(QString::fromLatin1(f.readAll()).split(' ', Qt::SkipEmptyParts).size());
    }
    return n;
}
} // namespace

// 400 nodes on the loopback: half on a listener, half on a closed port whose failed connect falls
// back to the ping program (a stand-in that takes a moment). Never more than the bound of
// sockets and programs exist at once, and every node gets its value.
namespace {
// Every probe waits until the test lets it go; counts how many run at once.
class GatedProbe final : public LatencyProbe {
public:
    int inFlight = 0;
    int peak = 0;
    std::deque<Completer<void>> gates;

    Task<std::optional<qint64>> tcpConnect(QString, int, qint64) override {
        co_await held();
        co_return 1;
    }
    bool icmpAvailable() override { return true; }
    Task<IcmpOutcome> icmpEcho(QString) override {
        co_await held();
        co_return IcmpOutcome{IcmpOutcome::Kind::reply, 1, {}};
    }
    void releaseOne() {
        Completer<void> gate = gates.front();
        gates.pop_front();
        gate.complete();
        drainEvents();
    }

private:
    Task<> held() {
        peak = std::max(peak, ++inFlight);
        Completer<void> gate;
        gates.push_back(gate);
        co_await gate.future();
        --inFlight;
    }
};
} // namespace

// The bound holds for echoes as for connects, and every probe gives its place back: a second round
// again runs exactly as many at once as the bound allows.
TEST(PingPoolTest, EchoesAndConnectsShareTheBoundAndEachGivesItsPlaceBack) {
    GatedProbe inner;
    constexpr int kLimit = 3;
    BoundedLatencyProbe bounded(inner, kLimit);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<SharedFuture<IcmpOutcome>> echoes;
        std::vector<SharedFuture<std::optional<qint64>>> connects;
        for (int i = 0; i < 5; ++i) echoes.push_back(share(bounded.icmpEcho(QStringLiteral("192.0.2.%1").arg(i + 1))));
        connects.push_back(share(bounded.tcpConnect(QStringLiteral("192.0.2.9"), 443, 5000)));
        drainEvents();
        EXPECT_EQ(inner.inFlight, kLimit);
        EXPECT_EQ(bounded.running(), kLimit);
        while (!inner.gates.empty()) {
            inner.releaseOne();
            EXPECT_LE(inner.inFlight, kLimit);
        }
        for (const auto& e : echoes) EXPECT_TRUE(e.isDone());
        for (const auto& c : connects) EXPECT_TRUE(c.isDone());
        EXPECT_EQ(inner.peak, kLimit);
        EXPECT_EQ(bounded.peakRunning(), kLimit);
        EXPECT_EQ(bounded.running(), 0);
    }
}

TEST(PingPoolTest, ManyNodesNeverHoldMoreThanTheBoundOfSocketsAndPrograms) {
    qn::test::TempDir dir;
    const QString program = dir.filePath("ping");
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nsleep 0.1\necho '64 bytes: icmp_seq=1 ttl=64 time=3.10 ms'\n");
    }
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::Any, 0));
    QObject::connect(&listener, &QTcpServer::newConnection, [&listener] {
        while (QTcpSocket* peer = listener.nextPendingConnection()) {
            peer->abort();
            peer->deleteLater();
        }
    });
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }

    FakeClock clock;
    SystemLatencyProbe system(clock, program, std::make_shared<StaticHostResolver>());
    BoundedLatencyProbe bounded(system);
    PingManager manager(clock, bounded, nullptr, {});
    QList<PingNodeInfo> nodes;
    for (int i = 0; i < 400; ++i) {
        const QString host = QStringLiteral("127.0.%1.%2").arg(1 + i / 200).arg(1 + i % 200);
        nodes << PingNodeInfo{host, i % 2 ? qint64(closedPort) : qint64(listener.serverPort()), QStringLiteral("vless")};
    }

    drainEvents();
    const int baseDescriptors = openDescriptors();
    const int baseChildren = childProcesses();
    std::atomic<bool> sampling{true};
    std::atomic<int> peakDescriptors{0}, peakChildren{0};
    std::thread sampler([&] {
        while (sampling) {
            peakDescriptors = std::max(peakDescriptors.load(), openDescriptors() - baseDescriptors);
            peakChildren = std::max(peakChildren.load(), childProcesses() - baseChildren);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto batch = share(manager.batchTestNodes(nodes, VpnConnectionState::disconnected));
    int measured = 0;
    const bool done = pumpUntil([&] {
        measured = 0;
        for (const PingNodeInfo& n : nodes)
            if (const PingService* s = manager.service(n.address, false); s && s->currentPing() >= 0) ++measured;
        return measured == nodes.size();
    }, 120000);
    sampling = false;
    sampler.join();
    EXPECT_TRUE(done) << measured << " of " << nodes.size() << " measured";
    const int bound = BoundedLatencyProbe::kDefaultLimit;
    EXPECT_LE(peakChildren.load(), bound);
    EXPECT_GE(peakChildren.load(), 1);  // the fallback did run programs
    // A socket per probe, a few pipes per program, and the listener's side of a connection for an
    // instant: far from one per node.
    EXPECT_LE(peakDescriptors.load(), 8 * bound) << "peak children " << peakChildren.load();
    EXPECT_LE(bounded.peakRunning(), bound);
    EXPECT_EQ(manager.service(nodes[1].address, false)->lastMeasurementKind(), PingMeasurementKind::icmp);
    EXPECT_EQ(manager.service(nodes[0].address, false)->lastMeasurementKind(), PingMeasurementKind::tcp);
    pumpUntil([&] { return batch.isDone(); }, 1000);
}

namespace {
// A loopback listener whose accept queue is full: the kernel drops every further handshake, so a
// connect to it neither succeeds nor fails until the caller gives up.
struct FullListener {
    int fd = -1;
    std::vector<int> clients;
    quint16 port = 0;
    FullListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 0) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        // With a backlog of 0 one connection fills the queue; the second makes sure.
        for (int i = 0; i < 2; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            clients.push_back(c);
        }
        pollfd first{clients.front(), POLLOUT, 0};
        if (::poll(&first, 1, 2000) == 1) port = ntohs(a.sin_port);
    }
    ~FullListener() {
        for (int c : clients) ::close(c);
        if (fd >= 0) ::close(fd);
    }
};
} // namespace

TEST(PingProgramTest, AConnectNobodyAnswersReadsNotAvailableOnceTheTimeOutHasPassed) {
    FullListener listener;
    ASSERT_NE(listener.port, 0);
    FakeClock clock;
    qn::test::TempDir dir;
    SystemLatencyProbe probe(clock, dir.filePath("no-ping"), std::make_shared<StaticHostResolver>());  // no ICMP fallback
    PingManager manager(clock, probe, nullptr, {});
    auto callback = std::make_shared<std::function<void()>>([] {});
    PingService& s = *manager.getPingService("127.0.0.1", false, callback, VpnConnectionState::disconnected);
    auto f = share(s.measurePing(s.address(), listener.port, QStringLiteral("vless")));
    for (int i = 0; i < 20; ++i) drainEvents();
    clock.advance(PingService::kTcpTimeoutMs - 1);
    drainEvents();
    EXPECT_FALSE(f.isDone());
    EXPECT_EQ(s.retryCount(), 0);
    // Decided by the fake clock alone: the kernel keeps such a connect open for minutes, so only
    // the probe's own time-out can end it within these few turns of the event loop.
    clock.advance(1);
    for (int i = 0; i < 20 && !f.isDone(); ++i) drainEvents();
    ASSERT_TRUE(f.isDone());
    EXPECT_EQ(s.currentPing(), PingService::kNotAvailable);
    EXPECT_EQ(s.retryCount(), 1);  // counted as a failure, the first retry scheduled
}
