// The server list's rules over one package of 1,000 nodes: grouping and ordering into the grouped
// view's groups, and the page's rows (flat and grouped) as the list model receives them; and the
// list's open and a group's expand over a package of 10,000 nodes.
#include "screens/servers/server_grouping.h"
#include "screens/servers/server_list_controller.h"
#include "memory_counters.h"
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

// Opening the list on a package of 10,000 nodes (flat, grouped).
void BM_Open10000Nodes(benchmark::State& state) {
    const bool grouped = state.range(0) != 0;
    const UserProductsResponse p = packageOf(10000);
    {
        const bench::MemoryProbe probe;
        ServerListController page;
        page.showPreview({p}, p, std::nullopt, {}, grouped);
        probe.report(state);
    }
    for (auto _ : state) {
        ServerListController page;
        page.showPreview({p}, p, std::nullopt, {}, grouped);
        benchmark::DoNotOptimize(page.rows()->rowCount());
    }
}
BENCHMARK(BM_Open10000Nodes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Expanding and collapsing the largest closed group of the grouped list of 10,000 nodes.
void BM_ExpandGroup10000Nodes(benchmark::State& state) {
    const UserProductsResponse p = packageOf(10000);
    ServerListController page;
    page.showPreview({p}, p, std::nullopt, {}, true);
    // The largest closed group.
    int header = -1;
    for (int i = 0; i < page.rows()->rowCount(); ++i) {
        const ServerRowModel::Row* r = page.rows()->row(i);
        if (r->kind == ServerRowModel::Kind::GroupHeader && !r->expanded && (header < 0 || r->count > page.rows()->row(header)->count))
            header = i;
    }
    if (header < 0) {
        state.SkipWithError("no group to expand");
        return;
    }
    {
        // Memory of the open group (expanded once, then closed again for the timed loop).
        const bench::MemoryProbe probe;
        page.toggleGroup(header);
        probe.report(state);
        page.toggleGroup(header);
    }
    for (auto _ : state) {
        page.toggleGroup(header);
        benchmark::DoNotOptimize(page.rows()->rowCount());
    }
    state.counters["group"] = double(page.rows()->row(header)->count);
}
BENCHMARK(BM_ExpandGroup10000Nodes)->Unit(benchmark::kMillisecond);

} // namespace
