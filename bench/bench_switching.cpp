// Moving a running tunnel between nodes and measuring a package's nodes: the hot switch of the
// selector on the stand-in core (select, drop the connections, read back), and the server list's
// batch latency test over 200 listeners on the loopback address.
#include "core/async/shared_future.h"
#include "core/async/spawn.h"
#include "core/json/json.h"
#include "core/native/vpn_channel.h"
#include "core/time/clock.h"
#include "models/saved_settings.h"
#include "native/linux/linux_native_host.h"
#include "native/native_channels.h"
#include "services/latency/latency_probe.h"
#include "services/latency/ping_manager.h"
#include "services/vpn/vpn_native_api.h"
#include "services/vpn/vpn_service.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

using namespace qn;

namespace {

template <typename T>
T await(Task<T> task) {
    SharedFuture<T> f = share(std::move(task));
    while (!f.isDone()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return f.operator co_await().await_resume();  // done: the value, or the error rethrown
}

// Port 0 lets the system pick a port. The listener closes when the function returns, which leaves
// the number free for the core to bind.
int freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

const QString kSecret = QStringLiteral("bench-controller-secret-0123456789abcdef");

// A unified document the stand-in core runs: a selector over two direct members.
QString unifiedDocument(int sharingPort) {
    // The tags proxy, node_1 and node_2 are named again in Tunnel::connect and in the switch
    // benchmark, so a rename has to reach all three places.
    Json c = Json::parse(R"({"log":{"level":"warn"},"inbounds":[{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1"}],
        "outbounds":[{"type":"selector","tag":"proxy","outbounds":["node_1","node_2"]},{"type":"direct","tag":"node_1"},
                     {"type":"direct","tag":"node_2"},{"type":"direct","tag":"direct"}],
        "route":{"final":"proxy"}})");
    c["inbounds"][0]["listen_port"] = sharingPort;
    c["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:9090";
    c["experimental"]["clash_api"]["secret"] = toStd(kSecret);
    return QString::fromStdString(dumpJson(c));
}

VpnNode benchNode() {
    NewSystemProduct n;
    n.name = QStringLiteral("Bench 1");
    n.address = QStringLiteral("198.51.100.7");
    n.port = 443;
    n.protocolType = NewProtocolType::vless;
    n.uuid = QStringLiteral("11111111-2222-3333-4444-555555555555");
    return n;
}

// The package holds the same node that connect passes as the selected one; std::get takes the
// concrete product out of the VpnNode variant.
UserProductsResponse benchPackage() {
    UserProductsResponse p;
    p.uuid = QStringLiteral("bench-pkg-uuid");
    p.name = QStringLiteral("Bench");
    p.newSystem = QList<NewSystemProduct>{std::get<NewSystemProduct>(benchNode())};
    return p;
}

// The stand-in core next to this program, run by the real Linux native side.
struct Tunnel {
    QTemporaryDir dir;
    native::NativeMessenger messenger;
    std::unique_ptr<native::linux_host::LinuxNativeHost> host;
    native::MethodChannel vpnChannel{native::kVpnChannel, &messenger};
    native::MethodChannel coreChannel{native::kCoreChannel, &messenger};
    VpnNativeApi api{vpnChannel, coreChannel};
    SavedSettings settings;
    std::unique_ptr<VPNService> vpn;

    Tunnel() {
        // Set before the host is created, so the path is in place whenever the native side looks
        // for the core.
        qputenv("QUORBIXNET_CORE", (QCoreApplication::applicationDirPath() + "/fake-core").toUtf8());
        native::linux_host::LinuxNativeHost::Options o;
        o.runtimeDir = dir.path() + "/run";
        o.stateDir = dir.path() + "/state";
        o.proxy.notifyKde = []() {};
#ifdef QN_TEST_BUILD
        o.allowRoot = true;
#endif
        host = std::make_unique<native::linux_host::LinuxNativeHost>(messenger, o);
        settings.linuxAutoConfigureProxy = false;
        settings.networkSharingPort = freePort();
        settings.useRemoteRuleSets = false;
        VPNService::Deps d;
        native::NativeMessenger* m = &messenger;
        d.setMethodCallHandler = [m](VPNService::Deps::CallHandler handler) {
            native::MethodChannel channel(native::kVpnChannel, m);
            // An empty handler is passed on as empty. Wrapped in the lambda below it would look
            // like a valid handler, and the next call would throw std::bad_function_call.
            if (!handler) return channel.setMethodCallHandler({});
            channel.setMethodCallHandler([handler](native::MethodCall call) { return handler(call.method, call.arguments); });
        };
        d.listenEvents = [m](std::function<void(const Json&)> onEvent, std::function<void(const QString&)> onError) {
            // The subscription is returned as an untyped shared pointer, so the service can
            // control its lifetime without knowing the native type.
            return std::shared_ptr<void>(std::make_shared<native::EventSubscription>(
                native::EventChannel(native::kVpnEventsChannel, m)
                    .receiveBroadcastStream(std::move(onEvent), [onError](const native::PlatformException& e) {
                        onError(QString::fromUtf8(e.what()));
                    })));
        };
        d.native = &api;
        d.clock = &Clock::system();
        SavedSettings copy = settings;
        // The captured copy lives in the closure and not in the coroutine frame, so the stored
        // function must outlive any task it returns. Later changes to the settings member do not
        // reach the service.
        d.loadSettings = [copy]() -> Task<SavedSettings> { co_return copy; };
        vpn = std::make_unique<VPNService>(d);
        await(vpn->initialize());
    }
    ~Tunnel() {
        // The order matters: the disconnect needs the service and the native host alive, and the
        // service goes before the host it talks to.
        if (vpn && vpn->currentState() == VpnConnectionState::connected) await(vpn->disconnect());
        vpn.reset();
        host.reset();
    }
    bool connect() {
        UnifiedConnectionContext c;
        c.epoch = 1;
        c.productUuid = QStringLiteral("bench-pkg-uuid");
        c.selectorTag = QStringLiteral("proxy");
        c.initialDefaultTag = QStringLiteral("node_1");
        c.selectorTargetTags = {QStringLiteral("node_1"), QStringLiteral("node_2")};
        // The context is staged before connect so that the service has it when the connection
        // comes up.
        vpn->stageUnifiedContext(c);
        await(vpn->connect(unifiedDocument(settings.networkSharingPort), RoutingModeCodec::decode(false, 0), 0, benchNode(), benchPackage()));
        // Calibration may be confirmed only after connect has returned, so events are processed
        // for up to 400 passes. The loop can also end without confirmation, which is why the
        // return value checks everything again.
        for (int i = 0; i < 400 && !(vpn->liveUnifiedContext() && vpn->liveUnifiedContext()->calibrationConfirmed); ++i)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return vpn->currentState() == VpnConnectionState::connected && vpn->liveUnifiedContext() &&
               vpn->liveUnifiedContext()->calibrationConfirmed;
    }
};

// One hot switch per iteration, alternating between the two members; 20 repetitions, median reported.
void BM_HotSwitchOnStandInCore(benchmark::State& state) {
    Tunnel tunnel;
    if (!tunnel.connect()) {
        state.SkipWithError("the stand-in core did not connect");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        // The tunnel starts on node_1 and n at 0, so the first switch goes to node_2 and is a real
        // move; a second pass would have n at 1 and go back to node_1.
        const QString target = (n++ % 2 == 0) ? QStringLiteral("node_2") : QStringLiteral("node_1");
        // The live context is read again for each switch; connect() returned true only with one
        // present, so it can be dereferenced here.
        const SwitchResult result = await(tunnel.vpn->hotSwitch(*tunnel.vpn->liveUnifiedContext(), target));
        // A fallback takes a different path, and its time would not describe a hot switch, so the
        // run is marked as an error.
        if (!result.isHot()) {
            state.SkipWithError("a hot switch fell back");
            break;
        }
    }
}
// Wall-clock time is used because much of a switch is spent waiting for another process, which
// this thread's CPU time would leave out.
BENCHMARK(BM_HotSwitchOnStandInCore)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();

// The batch latency test of the server list over 200 nodes, each a listener on its own loopback
// address (the registry keeps one service per address).
void BM_BatchTestNodes200LoopbackListeners(benchmark::State& state) {
    std::vector<std::unique_ptr<QTcpServer>> listeners;
    QList<PingNodeInfo> nodes;
    for (int i = 0; i < 200; ++i) {
        auto s = std::make_unique<QTcpServer>();
        const QString address = QStringLiteral("127.0.1.%1").arg(i + 1);
        s->listen(QHostAddress(address), 0);
        QTcpServer* raw = s.get();
        // One signal may stand for several waiting connections, so the queue is emptied each time;
        // a full queue would make the server stop accepting.
        QObject::connect(raw, &QTcpServer::newConnection, raw, [raw] {
            while (QTcpSocket* c = raw->nextPendingConnection()) c->deleteLater();
        });
        nodes << PingNodeInfo{address, raw->serverPort(), QStringLiteral("vless")};
        // Moving the unique_ptr leaves the server at the same address, so the raw pointer held by
        // the lambda stays valid.
        listeners.push_back(std::move(s));
    }
    // No ping program: the test is the TCP connect alone.
    SystemLatencyProbe probe(Clock::system(), QStringLiteral("/nonexistent/ping"));
    for (auto _ : state) {
        // A new manager on each pass keeps the results held by an earlier one out of the
        // measurement.
        PingManager manager(Clock::system(), probe, nullptr, QStringLiteral("https://connectivity.example.test/generate_204"));
        await(manager.batchTestNodes(nodes, VpnConnectionState::disconnected));
    }
}
BENCHMARK(BM_BatchTestNodes200LoopbackListeners)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
