// The server list's rules over one package of 1,000 nodes: grouping and ordering into the grouped
// view's groups, and the page's rows (flat and grouped) as the list model receives them.
#include "screens/servers/server_grouping.h"
#include "screens/servers/server_list_controller.h"
#include "server_nodes.h"

#include <benchmark/benchmark.h>

using namespace qn;

namespace {

UserProductsResponse packageOf(int count) { return bench::packageOf(QStringLiteral("Bench"), QStringLiteral("bench-uuid"), count); }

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
