// Converting one package of 1,000 nodes, in place and through the worker; reading the
// converted JSON back.
#include "services/products/refresh_service.h"
#include "support/run_task.h"

#include <benchmark/benchmark.h>

using namespace qn;

namespace {

Json packageOf(int nodes) {
    Json list = Json::array();
    for (int i = 0; i < nodes; ++i) {
        const char* type = i % 3 == 0 ? "vless" : i % 3 == 1 ? "hysteria2" : "trojan";
        list.push_back(Json{{"type", type},
                            {"name", "JP-" + std::to_string(i)},
                            {"address", "n" + std::to_string(i) + ".example"},
                            {"client_port", i % 3 == 1 ? "20000-30000" : "443"},
                            {"tls", i % 3 == 0 ? "reality" : "tls"},
                            {"network_settings_json", R"({"realitySettings":{"serverNames":["a.example"],"shortIds":["ab"]}})"},
                            {"country", "Japan"},
                            {"speed_limit", 100}});
    }
    return Json{{"package_name", "Bench"}, {"uuid", "bench-uuid"}, {"node", list}};
}

void BM_ConvertPackageInPlace(benchmark::State& state) {
    const QList<V2RayServicePackage> packages{V2RayServicePackage{packageOf(1000)}};
    for (auto _ : state) benchmark::DoNotOptimize(RefreshService::_convertPackagesSync(packages));
}
BENCHMARK(BM_ConvertPackageInPlace)->Unit(benchmark::kMillisecond);

void BM_ConvertPackageThroughWorker(benchmark::State& state) {
    const QList<Json> packages{packageOf(1000)};
    RefreshService service;
    for (auto _ : state) benchmark::DoNotOptimize(test::runTask(service.convertPackagesToUserProducts(packages)));
}
BENCHMARK(BM_ConvertPackageThroughWorker)->Unit(benchmark::kMillisecond);

} // namespace
