#pragma once
// Encrypted cache blobs: a JSON object becomes "v1:" + Base64(nonce) + ":" + Base64(ciphertext and
// tag) under AES-256-GCM with a per-installation key kept in the keyring.
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/json/json.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace qn {

class SecureStorageService;

// One per process, owned by the composition root: the key it caches belongs to one keyring.
class SecureBlobService {
public:
    static constexpr const char* kKeyEntry = "cache_blob_aes_key_v1";

    explicit SecureBlobService(SecureStorageService& storage);
    SecureBlobService(const SecureBlobService&) = delete;
    SecureBlobService& operator=(const SecureBlobService&) = delete;

    // The root's service; fails loudly when no root is bound.
    static SecureBlobService& instance();

    // Errors (keyring failure, a value that is not a JSON object) reach the caller.
    Task<QString> encryptJson(Json object);
    // Never throws: anything unreadable answers none.
    Task<std::optional<Json>> decryptJson(QString text);
    // The same, on the blob's bytes as the store keeps them: no text conversions of a large cache.
    Task<std::string> encryptJsonText(Json object);
    // The same for an object already written as its compact text (dumpJson's form; not checked).
    Task<std::string> encryptObjectText(std::string text);
    Task<std::optional<Json>> decryptJsonText(std::string text);
    // The decrypted text itself, unparsed and unchecked (for a caller with its own reader); none
    // when the blob cannot be opened.
    Task<std::optional<QByteArray>> decryptText(std::string text);
    // The same over text the caller keeps: read before this returns, so it may go at once after.
    Task<std::optional<QByteArray>> decryptText(std::string_view text);
    // decryptText in two steps, for text that is let go in between: the split (the blob's bytes
    // decoded, nothing when it is no blob), then the opening.
    struct Split {
        std::optional<QByteArray> nonce;
        QByteArray body;
    };
    static Split split(std::string_view text);
    Task<std::optional<QByteArray>> open(Split parts);
    static bool isEncryptedBlob(const QString& text);
    // Removes the key from the keyring and forgets it (sign-out: the blobs it sealed are gone too).
    // True when the keyring no longer holds it.
    Task<bool> deleteKey();
    // Tells the key in hand from any other this process held (another load, another service); 0
    // while none is held. A blob sealed under one epoch is not known to open under another.
    quint64 keyEpoch() const { return _key ? _keyEpoch : 0; }

private:
    Task<QByteArray> _getOrCreateKey();
    Task<QByteArray> _loadOrCreateKey();
    static QByteArray _randomBytes(int count);
    // The single key load in flight; a failed one lets the next call try again.
    Task<QByteArray> runKeyLoad();
    // The key, or none when the keyring cannot give one.
    Task<std::optional<QByteArray>> keyOrNone();

    SecureStorageService& _storage;
    std::optional<QByteArray> _key;
    quint64 _keyEpoch = 0;
    std::optional<SharedFuture<QByteArray>> _loading;
};

} // namespace qn
