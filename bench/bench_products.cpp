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

// Product cache: saving and loading 20 products of 1,000 nodes each, through the encrypted blob.
#include "core/service_root.h"
#include "core/time/clock.h"
#include "services/products/product_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_blob_service.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_init_service.h"

#include <QTemporaryDir>

namespace {

struct CacheFixture {
    QTemporaryDir dir;
    KeyValueStore kv{dir.path()};
    SafeStorageService safe{[this] { return &kv; }};
    RootBinding<SafeStorageService> binding{safe, "SafeStorageService"};
    StorageInitService init;
    SecureStorageService secure{std::make_shared<FakeKeyringBackend>()};
    QList<UserProductsResponse> products;

    CacheFixture() {
        test::runTask(kv.initialize());
        safe.initialize(init);
        init.markInitialized();
        test::drainEvents();
        SecureBlobService::resetForTests();
        SecureBlobService::setSecureStorageForTests(&secure);
        const auto one = RefreshService::_convertPackagesSync({V2RayServicePackage{packageOf(1000)}});
        for (int i = 0; i < 20; ++i) {
            auto p = one.first();
            p.uuid = QStringLiteral("bench-%1").arg(i);
            products << p;
        }
    }
    ~CacheFixture() {
        test::drainEvents();
        SecureBlobService::resetForTests();
        SecureBlobService::setSecureStorageForTests(nullptr);
    }
};

void BM_ProductCacheSave(benchmark::State& state) {
    CacheFixture f;
    const auto guard = AccountWriteGuard::unbound(QStringLiteral("bench"));
    for (auto _ : state) {
        test::runTask(ProductService::saveProductState(guard, f.products));
        test::drainEvents();
    }
}
BENCHMARK(BM_ProductCacheSave)->Unit(benchmark::kMillisecond);

void BM_ProductCacheLoad(benchmark::State& state) {
    CacheFixture f;
    const auto guard = AccountWriteGuard::unbound(QStringLiteral("bench"));
    test::runTask(ProductService::saveProductState(guard, f.products));
    test::drainEvents();
    for (auto _ : state) benchmark::DoNotOptimize(test::runTask(ProductService::loadProductState(guard)));
}
BENCHMARK(BM_ProductCacheLoad)->Unit(benchmark::kMillisecond);

} // namespace
