// Converting one package of 1,000 nodes, in place and through the worker; reading the
// converted JSON back.
#include "services/products/refresh_service.h"
#include "support/fake_keyring.h"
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
#include "support/bound_blobs.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_init_service.h"

#include <QTemporaryDir>

namespace {

struct CacheFixture {
    QTemporaryDir dir;
    KeyValueStore kv{dir.path(), Clock::system()};
    SafeStorageService safe{[this] { return &kv; }, Clock::system()};
    RootBinding<SafeStorageService> binding{safe, "SafeStorageService"};
    StorageInitService init;
    SecureStorageService secure{Clock::system(), std::make_shared<FakeKeyringBackend>()};
    test::BoundBlobs blobs{secure};
    test::BoundLaunchMemo launch;
    QList<UserProductsResponse> products;

    CacheFixture() {
        test::runTask(kv.initialize());
        safe.initialize(init);
        init.markInitialized();
        test::drainEvents();
        const auto one = RefreshService::_convertPackagesSync({V2RayServicePackage{packageOf(1000)}});
        for (int i = 0; i < 20; ++i) {
            auto p = one.first();
            p.uuid = QStringLiteral("bench-%1").arg(i);
            products << p;
        }
    }
    ~CacheFixture() {
        test::drainEvents();
    }
};

void BM_ProductCacheSave(benchmark::State& state) {
    CacheFixture f;
    const auto guard = AccountWriteGuard::unbound(QStringLiteral("bench"));
    // Two lists in turn: each save meets a stored list it differs from (an unchanged one is kept
    // without being encoded, which is not what is measured).
    QList<UserProductsResponse> other = f.products;
    other[0].name = QStringLiteral("bench-other");
    bool first = true;
    for (auto _ : state) {
        test::runTask(ProductService::saveProductState(guard, first ? f.products : other));
        test::drainEvents();
        first = !first;
    }
}
BENCHMARK(BM_ProductCacheSave)->Unit(benchmark::kMillisecond);

void BM_ProductCacheLoad(benchmark::State& state) {
    CacheFixture f;
    const auto guard = AccountWriteGuard::unbound(QStringLiteral("bench"));
    test::runTask(ProductService::saveProductState(guard, f.products));
    test::drainEvents();
    for (auto _ : state) {
        // Every load decodes the stored state: the memo of the last decode is not what is measured.
        state.PauseTiming();
        f.launch.memo.forgetDecoded();
        state.ResumeTiming();
        benchmark::DoNotOptimize(test::runTask(ProductService::loadProductState(guard)));
    }
}
BENCHMARK(BM_ProductCacheLoad)->Unit(benchmark::kMillisecond);

} // namespace

// Country automatic nodes of one package of 10,000 nodes in 20 countries named by country words.
#include "app_localizations.h"
#include "services/account/app_state_service.h"

namespace {

void BM_CountryAutoNodes10kNodes(benchmark::State& state) {
    static const char* const kCountries[] = {"Japan",  "United States", "Germany", "Singapore", "Hong Kong",
                                             "France", "Netherlands",   "Canada",  "Australia", "Korea",
                                             "Sweden", "Poland",        "Brazil",  "Holland",   "UK",
                                             "Taiwan", "Vietnam",       "Dubai",   "Turkey",    "Spain"};
    Json package = packageOf(10000);
    auto& list = package["node"];
    for (size_t i = 0; i < list.size(); ++i) list[i]["country"] = kCountries[i % 20];
    const auto product = RefreshService::_convertPackagesSync({V2RayServicePackage{package}}).first();
    const auto l10n = lookupAppLocalizations(QStringView(u"en"));
    for (auto _ : state) benchmark::DoNotOptimize(generateCountryAutoNodes(product, *l10n));
}
BENCHMARK(BM_CountryAutoNodes10kNodes)->Unit(benchmark::kMillisecond);

} // namespace

// Decoding the panel's answer for one package of 25,000 nodes (the pair layer, the authcode layer
// and the JSON).
#include "fake_billing.h"
#include "services/account/v2ray_socks_service.h"
#include "memory_counters.h"

namespace {

void BM_PanelAnswerDecode25kNodes(benchmark::State& state) {
    const QByteArray key = "bench-panel-key";
    Json answer{{"result", "success"}, {"package", Json::array({packageOf(25000)})}};
    const QString body = qn::fake::FakeBilling::pairEncode(
        qn::fake::FakeBilling::authcodeEncode(QString::fromUtf8(dumpJsonBytes(answer)), key, 0), key);
    state.counters["wire_MiB"] = double(body.size()) / (1024 * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(V2RaySocksService::decodeApiResponse(body, key, 1'780'000'000));
}
BENCHMARK(BM_PanelAnswerDecode25kNodes)->Unit(benchmark::kMillisecond);

} // namespace

// The products side of a sign-in whose package holds 10,000 nodes, as the application runs it: the
// panel's answer comes off a transport, is decoded into packages, and the packages are converted
// through the worker while the sign-in still holds them, then their country automatic nodes are made.
#include "core/http/http_transport.h"
#include "core/time/clock.h"

namespace {

// Hands every request the same answer.
class FixedAnswer : public HttpTransport {
public:
    explicit FixedAnswer(QByteArray body) : _body(std::move(body)) {}
    Task<HttpResponse> send(HttpRequest request) override {
        HttpResponse response;
        response.status = 200;
        response.body = QByteArray(_body.constData(), _body.size());  // a body of its own, as off the wire
        response.url = request.url;
        co_return response;
    }

private:
    QByteArray _body;
};

void BM_SignInPackages10kNodes(benchmark::State& state) {
    const QByteArray key = "bench-panel-key";
    QByteArray wire;
    {
        const Json answer{{"result", "success"}, {"package", Json::array({packageOf(10000)})}};
        wire = qn::fake::FakeBilling::pairEncode(
                   qn::fake::FakeBilling::authcodeEncode(QString::fromUtf8(dumpJsonBytes(answer)), key, 0), key)
                   .toLatin1();
    }
    state.counters["wire_MiB"] = double(wire.size()) / (1024 * 1024);
    V2RaySocksOptions options;
    options.clock = &Clock::system();
    options.panelKey = key;
    options.transport = std::make_shared<FixedAnswer>(wire);
    wire = QByteArray();  // the transport's copy is the one on the wire
    V2RaySocksService panel(QStringLiteral("https://panel.example"), options);
    const auto l10n = lookupAppLocalizations(QStringView(u"en"));
    RefreshService service;
    const auto signIn = [&] {
        QList<V2RayServicePackage> packages = test::runTask(panel.getPackages(QStringLiteral("a@b.c"), QStringLiteral("pw")));
        QList<UserProductsResponse> products = test::runTask(service.convertPackagesToUserProducts(packages));
        return std::make_pair(std::move(packages), std::move(products));
    };
    {
        // The whole sign-in's peak, and what it keeps: the packages (the sign-in's result holds them),
        // the products, their country nodes and the service's text of its last conversion.
        const bench::MemoryProbe probe;
        auto [packages, products] = signIn();
        const auto countries = generateCountryAutoNodes(products.first(), *l10n);
        probe.report(state);
        packages.clear();
        products.clear();
        // What stays once they are gone: the service's memo of its last conversion.
        state.counters["kept_by_service_MiB"] = probe.heldMiB();
    }
    for (auto _ : state) {
        auto [packages, products] = signIn();
        benchmark::DoNotOptimize(generateCountryAutoNodes(products.first(), *l10n));
    }
}
BENCHMARK(BM_SignInPackages10kNodes)->Unit(benchmark::kMillisecond);

} // namespace
