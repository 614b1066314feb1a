// A full settings load and a full settings save (every stored key) from a warm store, with a
// cached remote configuration holding defaults and one force.
#include "models/remote_config.h"
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"
#include "support/memory_preferences.h"
#include "support/run_task.h"

#include <benchmark/benchmark.h>

using namespace qn;

namespace {

// Both benchmarks start from a Warm fixture, whose constructor puts a signed remote configuration
// into an in-memory preferences store, then loads, edits, saves and reloads the settings through
// the real services. The load benchmark repeats loadSettings on that store. The save benchmark
// writes the reloaded settings again and again and counts the log entries of one save. The key
// below both signs the cached document and is handed to the service that reads it, so the two uses
// must stay equal.
const QByteArray kKey = "bench-signing-key";

struct Warm {
    // Declared first and so destroyed last: both services are given its address, and svc also
    // holds a pointer to rc.
    test::MemoryPreferences prefs;
    std::unique_ptr<RemoteConfigService> rc;
    std::unique_ptr<SettingsService> svc;
    SavedSettings settings;

    Warm() {
        Json config = Json::object();
        config["dns"]["dns1_default"] = Json{{"value", "https://9.9.9.9/dns-query"}, {"force_override", true}};
        config["ux"]["theme_mode_default"] = Json{{"value", 1}};
        config["features"]["block_ads_default"] = Json{{"value", true}};
        Json data = Json::object();
        data["version"] = 3;
        data["timestamp"] = 1'700'000'000;
        // Version, timestamp and config all go into the signed text, so a change to one of them in
        // data has to be made here too.
        data["signature"] =
            remote_config_wire::signatureOf(remote_config_wire::signedText(1'700'000'000, 3, config), kKey).toStdString();
        data["config"] = config;
        const auto doc = RemoteConfig::fromApiData(data, QDateTime::currentDateTime());
        prefs.values.insert(QStringLiteral("remote_config_cache"), Json(dumpJson(doc.toJson())));
        rc = std::make_unique<RemoteConfigService>(&prefs, nullptr, nullptr, kKey);
        svc = std::make_unique<SettingsService>(&prefs, rc.get());
        // Store every key once so that loads read stored values.
        auto s = test::runTask(svc->loadSettings());
        s.domainRules = {DomainRule("a.example", DomainRuleAction::direct), DomainRule("b.example", DomainRuleAction::proxy)};
        s.appBypassPackages = {"one", "two", "three"};
        s.customProxyConfigId = QStringLiteral("cfg");
        s.proxyChainServer = QStringLiteral("exit.example");
        s.proxyChainPort = 1080;
        test::runTask(svc->saveSettingsWithOutcome(s));
        settings = test::runTask(svc->loadSettings());
        prefs.log.clear();
    }
};

void BM_SettingsLoad(benchmark::State& state) {
    Warm warm;
    for (auto _ : state) {
        auto s = test::runTask(warm.svc->loadSettings());
        benchmark::DoNotOptimize(s);
    }
    state.counters["storedKeys"] = double(warm.prefs.values.size());
}
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMicrosecond);

void BM_SettingsSave(benchmark::State& state) {
    Warm warm;
    size_t writes = 0;
    for (auto _ : state) {
        // Cleared on each pass, so the counter shows the entries of the last save and not a
        // running sum.
        warm.prefs.log.clear();
        auto s = warm.settings;
        auto outcome = test::runTask(warm.svc->saveSettingsWithOutcome(s));
        benchmark::DoNotOptimize(outcome);
        writes = warm.prefs.log.size();
    }
    state.counters["writesPerSave"] = double(writes);
}
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMicrosecond);

} // namespace
