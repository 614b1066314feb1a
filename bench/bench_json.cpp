// Reading and writing large documents: an object of 100k members (a preferences file or a remote
// configuration answer gone large), and the same members spread over nested objects.
#include "core/json/json.h"

#include <benchmark/benchmark.h>

using namespace qn;

namespace {

std::string flatDocument(int members) {
    Json doc = Json::object();
    for (int i = 0; i < members; ++i) doc["setting_" + std::to_string(i)] = Json{{"value", i}, {"on", i % 2 == 0}};
    return dumpJson(doc);
}

void BM_Parse100kKeys(benchmark::State& state) {
    const std::string text = flatDocument(100000);
    for (auto _ : state) {
        auto doc = parseJson(text);
        benchmark::DoNotOptimize(doc);
        if (!doc || doc->size() != 100000) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_Parse100kKeys)->Unit(benchmark::kMillisecond);

void BM_Dump100kKeys(benchmark::State& state) {
    const Json doc = parseJson(flatDocument(100000)).value();
    for (auto _ : state) {
        auto text = dumpJson(doc);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_Dump100kKeys)->Unit(benchmark::kMillisecond);

void BM_Lookup100kKeys(benchmark::State& state) {
    const Json doc = parseJson(flatDocument(100000)).value();
    int i = 0;
    for (auto _ : state) {
        const std::string key = "setting_" + std::to_string(i++ % 100000);
        benchmark::DoNotOptimize(doc.find(key));
    }
}
BENCHMARK(BM_Lookup100kKeys);

} // namespace
