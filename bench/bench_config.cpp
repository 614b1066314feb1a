// The unified document for packages of 10, 100 and 1,000 nodes (mixed protocols, a dozen
// countries), from node records to the compact text; the counter gives the time per node.
#include "services/vpn/config/config_adapter_service.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace qn;

namespace {

// Drives a ConfigAdapterService with generated nodes and records the size of the JSON it returns.
// The stub host answers with constants, so the machine's own privileges, firewall support and
// interfaces do not enter through it. BM_UnifiedDocument builds one request from package() and
// passes it to generate() in each iteration. generate() starts the coroutine generateInto() and
// pumps the Qt event loop until a result or a failure is set.
class BenchHost final : public ConfigAdapterHost {
public:
    QString dir;
    Task<bool> checkAdminPrivileges() override { co_return false; }
    Task<bool> hasNftablesSupport() override { co_return false; }
    Task<> persistAdminStatus(SavedSettings) override { co_return; }
    QList<dns_section::InterfaceAddress> localIpv4Addresses() override { return {{"eth0", "192.168.1.20"}}; }
    QString appSupportDir() override { return dir; }
};

// The protocol repeats every 4 nodes and the country every 12; as 4 divides 12, a country keeps
// one protocol: US (i = 0, 12, 24) is always vless. Ten nodes reach only the first ten countries.
QList<ProductNode> package(int count) {
    static const char* countries[] = {"US", "JP", "DE", "SG", "GB", "NL", "FR", "CA", "HK", "KR", "AU", "SE"};
    QList<ProductNode> nodes;
    for (int i = 0; i < count; ++i) {
        NewSystemProduct n;
        n.name = QStringLiteral("Node %1").arg(i);
        // The last octet runs from 1 to 250 before the third moves on: node 0 ends in 0.1, node
        // 250 in 1.1, node 999 in 3.250. No two nodes share an address at the sizes run here.
        n.address = QStringLiteral("198.51.%1.%2").arg(i / 250).arg(i % 250 + 1);
        n.port = 443 + i % 7;
        n.country = QString::fromLatin1(countries[i % 12]);
        n.networkSettingsJson = nullptr;
        switch (i % 4) {
        case 0:
            n.protocolType = NewProtocolType::vless;
            n.publicKey = QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA");
            n.shortId = QStringLiteral("6ba85179");
            n.serverName = QStringLiteral("www.example.com");
            break;
        case 1:
            n.protocolType = NewProtocolType::hysteria2;
            n.clientPortRange = QStringLiteral("20000-30000");
            break;
        case 2:
            n.protocolType = NewProtocolType::trojan;
            n.serverName = QStringLiteral("t.example.com");
            n.networkSettingsJson = Json::parse(R"({"network":"ws","wsSettings":{"path":"/t","headers":{"Host":"t.example.com"}}})");
            break;
        default:
            n.protocolType = NewProtocolType::shadowsocks;
            n.method = QStringLiteral("2022-blake3-aes-256-gcm");
            break;
        }
        nodes.push_back(n);
    }
    return nodes;
}

// Awaited as the application awaits it: the result moves out to the caller, nothing copies it.
Task<> generateInto(ConfigAdapterService* adapter, UnifiedConfigRequest request, std::optional<UnifiedConfigBuildResult>* out,
                    bool* failed) {
    // An exception has to end as the flag, because generate() waits on nothing but the result and
    // this flag and would otherwise keep looping.
    try {
        UnifiedConfigBuildResult result = co_await adapter->generateUnifiedConfig(std::move(request));
        out->emplace(std::move(result));
    } catch (...) {
        *failed = true;
    }
}

UnifiedConfigBuildResult generate(ConfigAdapterService& adapter, const UnifiedConfigRequest& request) {
    std::optional<UnifiedConfigBuildResult> result;
    bool failed = false;
    // Declared after the two variables it writes through pointers, so it is destroyed before them.
    // The request is taken by value, so each call copies it, and that copy is part of the measured
    // time.
    Task<> run = generateInto(&adapter, request, &result, &failed);
    while (!result && !failed) QCoreApplication::processEvents();
    if (failed) throw std::runtime_error("generation failed");
    return std::move(*result);
}

void BM_UnifiedDocument(benchmark::State& state) {
    const int count = int(state.range(0));
    QTemporaryDir dir;
    BenchHost host;
    host.dir = dir.path();
    ConfigAdapterService adapter(host);
    UnifiedConfigRequest request;
    request.settings = SavedSettings::defaults();
    request.settings.linuxUseTunMode = false;
    request.dns1 = request.settings.dns1;
    request.dns2 = request.settings.dns2;
    request.allNodes = package(count);
    request.productUuid = QStringLiteral("bench-package");
    // The selected protocol changes with the size: node 5 of 10 is hysteria2, node 50 of 100 is
    // trojan and node 500 of 1,000 is vless.
    request.selectedIndex = count / 2;
    request.userUuid = QStringLiteral("0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f");
    std::map<int, QString> countries;
    std::set<QString> protectedTags;
    for (int i = 0; i < count; ++i) {
        countries[i] = std::get<NewSystemProduct>(request.allNodes[i]).country->toUpper();
        // The set folds repeated countries, so 1,000 nodes leave twelve tags such as auto_us, and
        // 10 nodes leave ten.
        protectedTags.insert(QStringLiteral("auto_") + countries[i].toLower());
    }
    request.indexToCountryCode = countries;
    request.protectedTags = protectedTags;
    qint64 bytes = 0;
    for (auto _ : state) {
        const UnifiedConfigBuildResult result = generate(adapter, request);
        bytes = result.configJson.size();
        benchmark::DoNotOptimize(bytes);
    }
    // QN_BENCH_DUMP=<dir> keeps the last document of each size, to compare the bytes across changes.
    if (const QByteArray dumpDir = qgetenv("QN_BENCH_DUMP"); !dumpDir.isEmpty()) {
        // Generates once more after the timed loop, so neither this run nor the file writes count
        // in the measurement.
        const UnifiedConfigBuildResult result = test::runTask(adapter.generateUnifiedConfig(request));
        QFile file(QString::fromLocal8Bit(dumpDir) + QStringLiteral("/unified-%1.json").arg(count));
        if (file.open(QIODevice::WriteOnly)) file.write(result.configJson.toUtf8());
        // The hashes beside it, which the document does not show.
        QFile hashes(QString::fromLocal8Bit(dumpDir) + QStringLiteral("/unified-%1.hashes").arg(count));
        if (hashes.open(QIODevice::WriteOnly))
            hashes.write((result.configShapeHash + QLatin1Char('\n') + result.nodeCanonicalKeys.join(QLatin1Char('\n'))).toUtf8());
    }
    // Rate and invert together give seconds per node: 1,000 nodes at 20 ms an iteration come out
    // as 20 microseconds.
    state.counters["per_node"] = benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate |
                                                                        benchmark::Counter::kInvert);
    state.counters["bytes"] = double(bytes);
}

} // namespace

BENCHMARK(BM_UnifiedDocument)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
