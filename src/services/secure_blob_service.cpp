/*
 * Turns JSON objects into "v1:nonce:body" text with AES-256-GCM and opens such text again, under
 * one key held in secure storage. The key is read or created at first use and then cached in
 * process-wide state, which both directions share. Encryption lets a failure reach its caller,
 * while decryption answers any failure with no value, so a damaged blob and an unreadable key look
 * alike there.
 */
#include "services/secure_blob_service.h"

#include "core/async/spawn.h"
#include "core/crypto/crypto.h"
#include "exceptions/app_exception.h"
#include "services/secure_storage_service.h"

#include <QStringDecoder>

namespace qn {

namespace {
struct BlobState {
    // Null means the shared SecureStorageService instance; a test can put its own here, and the
    // pointer is not owned.
    SecureStorageService* storage = nullptr;
    std::optional<QByteArray> key;
    std::optional<SharedFuture<QByteArray>> loading;
};
BlobState& bs() {
    static BlobState s;
    return s;
}
SecureStorageService& storage() { return bs().storage ? *bs().storage : SecureStorageService::instance(); }
constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
} // namespace

void SecureBlobService::setSecureStorageForTests(SecureStorageService* s) { bs().storage = s; }
void SecureBlobService::resetForTests() {
    bs().key.reset();
    bs().loading.reset();
}

QByteArray SecureBlobService::_randomBytes(int count) { return crypto::secureRandomBytes(count); }

// Takes the stored entry only when it decodes to exactly 32 bytes. A read that throws leaves
// before the write below, so a keyring that cannot be read at the moment does not get its key
// replaced.
Task<QByteArray> SecureBlobService::_loadOrCreateKey() {
    const QString entryName = QString::fromLatin1(kKeyEntry);
    const auto stored = co_await storage().readValueOrThrow(entryName);
    if (stored && !stored->isEmpty()) {
        auto decoded = crypto::base64Decode(stored->toLatin1());
        if (decoded && decoded->size() == kKeyBytes) co_return *decoded;
    }
    // Absent or unusable: a new key. Blobs under the old key become unreadable.
    const QByteArray fresh = _randomBytes(kKeyBytes);
    const QString entry = QString::fromLatin1(kKeyEntry);
    const QString encoded = QString::fromLatin1(crypto::base64Encode(fresh));
    // Awaited before the key is handed out: if the write throws, no blob is made under a key that
    // would be gone after a restart.
    co_await storage().writeValue(entry, encoded);
    co_return fresh;
}

namespace {
Task<QByteArray> runLoad() {
    auto& s = bs();
    try {
        QByteArray key = co_await SecureBlobService::_loadOrCreateKey();
        // Cached before the load is dropped, so a caller arriving next finds the key and does not
        // start a second load.
        s.key = key;
        s.loading.reset();
        co_return key;
    } catch (...) {
        s.loading.reset();  // the next call tries again
        throw;
    }
}
} // namespace

Task<QByteArray> SecureBlobService::_getOrCreateKey() {
    auto& s = bs();
    if (s.key) co_return *s.key;
    if (!s.loading) s.loading = share(runLoad());
    // A copy, because runLoad resets the optional while its callers are still waiting on the
    // future.
    auto loading = *s.loading;
    co_return co_await loading;
}

// Looks at the shape only. "v1:a:b" counts as a blob here, although decryptJson gives nothing for
// it, as its nonce cannot decode to 12 bytes.
bool SecureBlobService::isEncryptedBlob(const QString& text) {
    const auto parts = text.split(QLatin1Char(':'));
    return parts.size() == 3 && parts[0] == QLatin1String("v1");
}

Task<QString> SecureBlobService::encryptJson(Json object) {
    // Checked before the key is asked for, so a refused value does not create one.
    if (!object.is_object()) throw StateError(QStringLiteral("only JSON objects are stored as blobs"));
    const QByteArray plaintext = dumpJsonBytes(object);
    const QByteArray key = co_await _getOrCreateKey();
    // GCM must not see the same nonce twice under one key, so each blob draws its own; equal
    // objects therefore give different texts.
    const QByteArray nonce = _randomBytes(kNonceBytes);
    const QByteArray body = crypto::aes256GcmEncrypt(key, nonce, plaintext);
    co_return QStringLiteral("v1:") + QString::fromLatin1(crypto::base64Encode(nonce)) + QLatin1Char(':') +
        QString::fromLatin1(crypto::base64Encode(body));
}

Task<std::optional<Json>> SecureBlobService::decryptJson(QString text) {
    try {
        const auto parts = text.split(QLatin1Char(':'));
        if (parts.size() != 3 || parts[0] != QLatin1String("v1")) co_return std::nullopt;
        auto nonce = crypto::base64Decode(parts[1].toLatin1());
        auto body = crypto::base64Decode(parts[2].toLatin1());
        // The body includes the 16-byte tag, so a shorter one cannot be genuine. Malformed text
        // ends here without touching secure storage.
        if (!nonce || !body || nonce->size() != kNonceBytes || body->size() < kTagBytes) co_return std::nullopt;
        const QByteArray key = co_await _getOrCreateKey();
        auto plain = crypto::aes256GcmDecrypt(key, *nonce, *body);
        if (!plain) co_return std::nullopt;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)decoder.decode(*plain);
        if (decoder.hasError()) co_return std::nullopt;
        auto doc = parseJson(*plain);
        if (!doc || !doc->is_object()) co_return std::nullopt;
        co_return std::move(*doc);
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace qn
