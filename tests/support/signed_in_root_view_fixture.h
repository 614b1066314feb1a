#pragma once
// The root view's stage with a store on disk and an account's credentials saved: the home screen
// that comes up finds a signed-in account, as after the first frame of a remembered sign-in.
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/root_view_fixture.h"
#include "support/temp_dir.h"

namespace qn::test {

class SignedInRootViewFixture : public RootViewFixture {
protected:
    TempDir dir;

    void SetUp() override {
        KeyValueStore::resetSharedForTests();
        runTask(KeyValueStore::createShared(dir.path(), root.clock).initialize());
        root.services.safeStorage().initialize(root.services.storageInit());
        root.services.storageInit().markInitialized();
        runTask(root.services.secureStorage().saveCredentials(QStringLiteral("road@example.test"), QStringLiteral("pw")));
        drainEvents();
    }
    void TearDown() override { KeyValueStore::resetSharedForTests(); }
};

} // namespace qn::test
