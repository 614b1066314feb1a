#include "app/wiring/storage_wiring.h"

#include "app/wiring/app_parts.h"
#include "storage/secure_storage_service.h"

namespace qn {

StorageWiring::StorageWiring(AppParts& root)
    : ownSharedPreferences(root.clock),
      sharedPreferences(root.edges.sharedPreferences ? *root.edges.sharedPreferences : ownSharedPreferences),
      filePreferences(sharedPreferences),
      preferences(root.edges.preferences ? *root.edges.preferences : static_cast<PreferencesBackend&>(filePreferences)),
      bootstrap(root.clock, RandomSource::instance(), sharedPreferences),
      safeStorage({}, root.clock),
      blobs(root.edges.blobKeyring ? *root.edges.blobKeyring : SecureStorageService::instance()) {}

void StorageWiring::wireKeyring() {
    SecureStorageService::instance().setPreferences(&preferences);
    SecureStorageService::instance().setKeyValueStore(&safeStorage);
}

} // namespace qn
