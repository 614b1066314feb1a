#pragma once
// The key-value store on disk, the storage wrapper bound as the process's, an in-memory keyring for
// the encrypted blobs, the product cache's launch memo, and a fake clock: what account-scoped state
// is stored through.
#include "core/service_root.h"
#include "core/time/clock.h"
#include "services/products/product_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/bound_blobs.h"
#include "support/fake_clock.h"
#include "support/fake_keyring.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QTemporaryDir>
#include <memory>

namespace qn::test {

// What a new process would find in the store's file under `key`: the text as written.
inline std::optional<std::string> storedOnDisk(const QString& dir, const char* key) {
    drainEvents();
    SqliteKvBackend file;
    file.openSync(dir);
    const auto rows = file.loadAllSync();
    const auto it = rows.find(key);
    if (it == rows.end()) return std::nullopt;
    return it->second;
}

struct AccountStorageEnv {
    qn::test::TempDir dir;
    FakeClock clock;
    ScopedClock scopedClock{clock};
    KeyValueStore kv{dir.path(), clock};
    std::unique_ptr<SafeStorageService> safe;
    std::unique_ptr<RootBinding<SafeStorageService>> binding;
    StorageInitService init;
    std::shared_ptr<FakeKeyringBackend> keyring = std::make_shared<FakeKeyringBackend>();
    std::unique_ptr<SecureStorageService> secure = std::make_unique<SecureStorageService>(clock, keyring);
    BoundBlobs blobs{*secure};
    BoundLaunchMemo launch;

    AccountStorageEnv() {
        runTask(kv.initialize());
        safe = std::make_unique<SafeStorageService>([this] { return &kv; }, clock);
        binding = std::make_unique<RootBinding<SafeStorageService>>(*safe, "SafeStorageService");
        safe->initialize(init);
        init.markInitialized();
        drainEvents();
    }
    ~AccountStorageEnv() {
        drainEvents();
        binding.reset();
    }
    std::optional<Json> stored(const char* key) {
        drainEvents();
        return kv.read(key);
    }
};

} // namespace qn::test
