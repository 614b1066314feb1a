/*
 * Builds the storage services in dependency order, each edge the root supplies taking the place of
 * the matching built-in one.
 */
#include "app/wiring/storage_wiring.h"

#include "app/wiring/app_parts.h"

namespace qn {

// The references bind to earlier members, so the declaration order must keep ownSharedPreferences
// and filePreferences ahead of them.
StorageWiring::StorageWiring(AppParts& root)
    : ownSharedPreferences(root.clock),
      sharedPreferences(root.edges.sharedPreferences ? *root.edges.sharedPreferences : ownSharedPreferences),
      filePreferences(sharedPreferences),
      preferences(root.edges.preferences ? *root.edges.preferences : static_cast<PreferencesBackend&>(filePreferences)),
      bootstrap(root.clock, RandomSource::instance(), sharedPreferences),
      safeStorage({}, root.clock),
      keyring(root.clock, root.edges.keyring),
      blobs(root.edges.blobKeyring ? *root.edges.blobKeyring : keyring) {}

void StorageWiring::wireKeyring() {
    keyring.setPreferences(&preferences);
    keyring.setKeyValueStore(&safeStorage);
}

} // namespace qn
