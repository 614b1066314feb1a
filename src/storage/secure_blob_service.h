#pragma once
// Encrypted cache blobs: a JSON object becomes "v1:" + Base64(nonce) + ":" + Base64(ciphertext and
// tag) under AES-256-GCM with a per-installation key kept in the keyring.
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/json/json.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace qn {

class SecureStorageService;

class SecureBlobService {
public:
    static constexpr const char* kKeyEntry = "cache_blob_aes_key_v1";

    // Errors (keyring failure, a value that is not a JSON object) reach the caller.
    static Task<QString> encryptJson(Json object);
    // Never throws: anything unreadable answers none.
    static Task<std::optional<Json>> decryptJson(QString text);
    // The same, on the blob's bytes as the store keeps them: no text conversions of a large cache.
    static Task<std::string> encryptJsonText(Json object);
    // The same for an object already written as its compact text (dumpJson's form; not checked).
    static Task<std::string> encryptObjectText(std::string text);
    static Task<std::optional<Json>> decryptJsonText(std::string text);
    static bool isEncryptedBlob(const QString& text);
    // Removes the key from the keyring and forgets it (sign-out: the blobs it sealed are gone too).
    // True when the keyring no longer holds it.
    static Task<bool> deleteKey();

    // Tests: the keyring wrapper to use (nullptr: the process-wide one) and a forgotten key.
#ifdef QN_TEST_BUILD
    static void setSecureStorageForTests(SecureStorageService* storage);
    static void resetForTests();
#endif

private:
    static Task<QByteArray> _getOrCreateKey();
    static Task<QByteArray> _loadOrCreateKey();
    static QByteArray _randomBytes(int count);
    // The single key load in flight; a failed one lets the next call try again.
    static Task<QByteArray> runKeyLoad();
    // The key, or none when the keyring cannot give one.
    static Task<std::optional<QByteArray>> keyOrNone();
};

} // namespace qn
