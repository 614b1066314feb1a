// Preferences writes, key-value writes and reads, and blob encryption of a 100 KB object.
#include "core/async/spawn.h"
#include "storage/key_value_store.h"
#include "storage/secure_blob_service.h"
#include "storage/secure_storage_service.h"
#include "support/fake_keyring.h"
#include "support/run_task.h"
#include "storage/preferences_store.h"
#include "store_rows.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace qn;

// These benchmarks prepare a store or a document outside the timed loop and then repeat one
// operation on it; the start-up benchmark instead opens the whole store anew on each pass. File
// stores live in a temporary directory that must outlast them, and the blob services run on a fake
// keyring. Asynchronous calls are run to completion inside the loop, so a pass covers the finished
// operation. In the preferences case, 99 strings and the counter make up the 100 keys.
static void BM_PreferencesWrite100Keys(benchmark::State& state) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/preferences.json";
    PreferencesStore store([file] { return file; });
    for (int i = 0; i < 99; ++i) test::runTask(store.setString(QString("key%1").arg(i), QString("value %1").arg(i)));
    qint64 n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(test::runTask(store.setInt("counter", ++n)));
}
BENCHMARK(BM_PreferencesWrite100Keys)->Unit(benchmark::kMicrosecond);

static void BM_KeyValueWrite(benchmark::State& state) {
    QTemporaryDir dir;
    KeyValueStore store(dir.path(), Clock::system());
    test::runTask(store.initialize());
    qint64 n = 0;
    // The number grows with each pass, so no write repeats the value stored before it.
    for (auto _ : state) test::waitFor(store.write("counter", Json{{"n", ++n}, {"name", "selected node"}}));
}
BENCHMARK(BM_KeyValueWrite)->Unit(benchmark::kMicrosecond);

static void BM_KeyValueRead(benchmark::State& state) {
    QTemporaryDir dir;
    KeyValueStore store(dir.path(), Clock::system());
    test::runTask(store.initialize());
    test::waitFor(store.write("selectedNode", Json{{"id", 12}, {"name", "node"}}));
    for (auto _ : state) benchmark::DoNotOptimize(store.read("selectedNode"));
}
BENCHMARK(BM_KeyValueRead);

// Adds nodes until the array's text reaches 102,400 bytes; the last node and the outer object take
// the result slightly past that. The whole array is serialized again before each addition, which
// is slow, so callers build the document before their timed loop.
static Json hundredKb() {
    Json nodes = Json::array();
    while (dumpJson(nodes).size() < 100 * 1024)
        nodes.push_back(Json{{"id", nodes.size()}, {"name", "Node " + std::to_string(nodes.size())}, {"host", "node.example.test"},
                             {"port", 443}, {"country", "JP"}});
    return Json{{"nodes", nodes}};
}

static void BM_BlobEncrypt100KB(benchmark::State& state) {
    SecureStorageService storage(Clock::system(), std::make_shared<FakeKeyringBackend>());
    SecureBlobService blobs(storage);
    const Json doc = hundredKb();
    for (auto _ : state) benchmark::DoNotOptimize(test::runTask(blobs.encryptJson(doc)));
}
BENCHMARK(BM_BlobEncrypt100KB)->Unit(benchmark::kMicrosecond);

static void BM_BlobDecrypt100KB(benchmark::State& state) {
    SecureStorageService storage(Clock::system(), std::make_shared<FakeKeyringBackend>());
    SecureBlobService blobs(storage);
    // Encrypted once, by the same service and storage that decrypt it below, so both directions
    // work with the same key material.
    const QString blob = test::runTask(blobs.encryptJson(hundredKb()));
    for (auto _ : state) benchmark::DoNotOptimize(test::runTask(blobs.decryptJson(blob)));
}
BENCHMARK(BM_BlobDecrypt100KB)->Unit(benchmark::kMicrosecond);

// Start-up load of a store of 100,000 rows (a few kilobytes each at most) against an empty one:
// opening the store and reading every row, as the initialisation after the first frame does, then
// one key.
static QString storeWithRows(QTemporaryDir& dir, int rows) {
    // The backend is closed before the path is returned, so the benchmark's own store is the one
    // that opens the files. With rows at 0 the store still holds the themeMode key. The caller
    // keeps the directory object, whose destructor deletes the files.
    SqliteKvBackend backend;
    backend.openSync(dir.path());
    std::vector<KvOp> ops = bench::largeStoreRows(rows);
    ops.push_back(KvOp{"themeMode", dumpJson(Json("dark"))});
    backend.applySync(ops);
    backend.close();
    return dir.path();
}

static void BM_KeyValueStartupLoad(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = storeWithRows(dir, int(state.range(0)));
    for (auto _ : state) {
        // Built inside the loop so that opening and loading are timed; the store's destruction at
        // the end of each pass counts as well.
        KeyValueStore store(path, Clock::system());
        test::runTask(store.initialize());
        benchmark::DoNotOptimize(store.read("themeMode"));
    }
}
BENCHMARK(BM_KeyValueStartupLoad)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond);
