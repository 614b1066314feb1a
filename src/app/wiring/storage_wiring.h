#pragma once
// Storage: the preferences file (or the edge's backend), the store's start-up, the key-value store
// and the keyring wrapper.
#include "storage/safe_preferences_backend.h"
#include "storage/safe_shared_preferences.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_blob_service.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_bootstrap.h"
#include "storage/storage_init_service.h"

namespace qn {

struct AppParts;

struct StorageWiring {
    explicit StorageWiring(AppParts& root);
    // The keyring wrapper purges its old on-disk fallback and finds the signed-in e-mail here.
    void wireKeyring();

    SafeSharedPreferences ownSharedPreferences;
    // The guarded way to the preferences file (or the edge's).
    SafeSharedPreferences& sharedPreferences;
    SafePreferencesBackend filePreferences;
    PreferencesBackend& preferences;
    StorageInitService storageInit;
    // Finds the storage directory and opens the key-value store at start-up.
    StorageBootstrap bootstrap;
    SafeStorageService safeStorage;
    // The credential pair and the remembered accounts, over the edge's keyring (or the platform's).
    SecureStorageService keyring;
    // The encrypted cache blobs, under a key kept in the keyring (or the edge's).
    SecureBlobService blobs;
};

} // namespace qn
