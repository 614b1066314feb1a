// The server list's rules over one package of 1,000 nodes: grouping and ordering into the grouped
// view's groups, and the page's rows (flat and grouped) as the list model receives them.
#include "screens/servers/server_grouping.h"
#include "screens/servers/server_list_controller.h"

#include <benchmark/benchmark.h>

using namespace qn;

namespace {

UserProductsResponse packageOf(int count) {
    static const char* countries[] = {"jp", "us", "de", "sg", "fr", "gb", "hk", "kr", "au", "br", "ca", "in"};
    static const char* kinds[] = {"", " IPLC", " Relay", " IPv6", " Optimized", "", ""};
    const NewProtocolType protocols[] = {NewProtocolType::vless, NewProtocolType::trojan, NewProtocolType::hysteria2,
                                         NewProtocolType::shadowsocks, NewProtocolType::anytls, NewProtocolType::vmess};
    UserProductsResponse p;
    p.name = QStringLiteral("Bench");
    p.uuid = QStringLiteral("bench-uuid");
    QList<NewSystemProduct> nodes;
    for (int i = 0; i < count; ++i) {
        NewSystemProduct n;
        n.name = QStringLiteral("Node %1%2").arg(i).arg(QLatin1String(kinds[i % 7]));
        n.address = QStringLiteral("n%1.example.test").arg(i);
        n.port = 443;
        n.protocolType = protocols[i % 6];
        n.country = QString::fromLatin1(countries[i % 12]);
        nodes << n;
    }
    p.newSystem = nodes;
    return p;
}

void BM_GroupAndOrder1000Nodes(benchmark::State& state) {
    const UserProductsResponse p = packageOf(1000);
    for (auto _ : state) benchmark::DoNotOptimize(ServerGrouping::buildGroups(p, {}, {}));
}
BENCHMARK(BM_GroupAndOrder1000Nodes)->Unit(benchmark::kMillisecond);

void BM_PageRows1000Nodes(benchmark::State& state) {
    const bool grouped = state.range(0) != 0;
    const UserProductsResponse p = packageOf(1000);
    ServerListController page;
    for (auto _ : state) {
        page.showPreview({p}, p, std::nullopt, {}, grouped);
        benchmark::DoNotOptimize(page.rows()->rowCount());
    }
}
BENCHMARK(BM_PageRows1000Nodes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
