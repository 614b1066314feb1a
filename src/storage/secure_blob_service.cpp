#include "storage/secure_blob_service.h"

#include "core/async/spawn.h"
#include "core/crypto/crypto.h"
#include "core/service_root.h"
#include "exceptions/app_exception.h"
#include "storage/secure_storage_service.h"

#include <atomic>


namespace qn {

namespace {
// Process-wide, so that a new service's key never shares an epoch with an older one's.
std::atomic<quint64> g_keyEpochs{0};
constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
} // namespace

SecureBlobService::SecureBlobService(SecureStorageService& storage) : _storage(storage) {}

SecureBlobService& SecureBlobService::instance() { return RootInstance<SecureBlobService>::get("SecureBlobService"); }

QByteArray SecureBlobService::_randomBytes(int count) { return crypto::secureRandomBytes(count); }

Task<QByteArray> SecureBlobService::_loadOrCreateKey() {
    const QString entryName = QString::fromLatin1(kKeyEntry);
    const auto stored = co_await _storage.readValueOrThrow(entryName);
    if (stored && !stored->isEmpty()) {
        auto decoded = crypto::base64Decode(stored->toLatin1());
        if (decoded && decoded->size() == kKeyBytes) co_return *decoded;
    }
    // Absent or unusable: a new key. Blobs under the old key become unreadable.
    const QByteArray fresh = _randomBytes(kKeyBytes);
    const QString entry = QString::fromLatin1(kKeyEntry);
    const QString encoded = QString::fromLatin1(crypto::base64Encode(fresh));
    co_await _storage.writeValue(entry, encoded);
    co_return fresh;
}

Task<QByteArray> SecureBlobService::runKeyLoad() {
    try {
        QByteArray key = co_await _loadOrCreateKey();
        _key = key;
        _keyEpoch = ++g_keyEpochs;
        _loading.reset();
        co_return key;
    } catch (...) {
        _loading.reset();  // the next call tries again
        throw;
    }
}

Task<QByteArray> SecureBlobService::_getOrCreateKey() {
    // QCoro moves from whatever co_return names: hand it a copy, never the cached key itself.
    if (_key) {
        QByteArray copy = *_key;
        co_return copy;
    }
    if (!_loading) _loading = share(runKeyLoad());
    auto loading = *_loading;
    co_return co_await loading;
}

Task<bool> SecureBlobService::deleteKey() {
    _key.reset();
    _loading.reset();
    const QString entry = QString::fromLatin1(kKeyEntry);
    const bool deleted = co_await _storage.deleteValue(entry);
    co_return deleted;
}

bool SecureBlobService::isEncryptedBlob(const QString& text) {
    const auto parts = text.split(QLatin1Char(':'));
    return parts.size() == 3 && parts[0] == QLatin1String("v1");
}

Task<std::string> SecureBlobService::encryptJsonText(Json object) {
    if (!object.is_object()) throw StateError(QStringLiteral("only JSON objects are stored as blobs"));
    std::string text = dumpJson(object);
    object = Json();  // the tree is no longer needed while the text is sealed
    std::string blob = co_await encryptObjectText(std::move(text));
    co_return blob;
}

Task<std::string> SecureBlobService::encryptObjectText(std::string text) {
    const QByteArray key = co_await _getOrCreateKey();
    const QByteArray nonce = _randomBytes(kNonceBytes);
    const QByteArray plaintext = QByteArray::fromRawData(text.data(), qsizetype(text.size()));
    QByteArray sealed = crypto::aes256GcmEncrypt(key, nonce, plaintext);
    std::string().swap(text);  // megabytes: not held while the blob is written
    const QByteArray bodyText = crypto::base64Encode(sealed);
    sealed = QByteArray();
    const QByteArray nonceText = crypto::base64Encode(nonce);
    std::string blob;
    blob.reserve(size_t(3 + nonceText.size() + 1 + bodyText.size()));
    blob.append("v1:").append(nonceText.constData(), size_t(nonceText.size())).append(1, ':');
    blob.append(bodyText.constData(), size_t(bodyText.size()));
    co_return blob;
}

Task<QString> SecureBlobService::encryptJson(Json object) {
    std::string blob = co_await encryptJsonText(std::move(object));
    co_return QString::fromLatin1(blob.data(), qsizetype(blob.size()));
}

namespace {
struct BlobParts {
    QByteArray nonce;
    QByteArray body;
};

std::optional<BlobParts> splitBlob(std::string_view text) {
    const size_t first = text.find(':');
    if (first == std::string_view::npos || text.substr(0, first) != "v1") return std::nullopt;
    const size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos) return std::nullopt;
    const auto bytes = [&](size_t from, size_t to) {
        return QByteArray::fromRawData(text.data() + from, qsizetype(to - from));
    };
    auto nonce = crypto::base64Decode(bytes(first + 1, second));
    auto body = crypto::base64Decode(bytes(second + 1, text.size()));
    if (!nonce || !body || nonce->size() != kNonceBytes || body->size() < kTagBytes) return std::nullopt;
    return BlobParts{*nonce, *body};
}

std::optional<QByteArray> openBlob(const QByteArray& key, BlobParts&& blob) {
    try {
        return crypto::aes256GcmDecrypt(key, blob.nonce, std::move(blob.body));
    } catch (...) {
        return std::nullopt;
    }
}
} // namespace

Task<std::optional<QByteArray>> SecureBlobService::keyOrNone() {
    try {
        co_return co_await _getOrCreateKey();
    } catch (...) {
    }
    co_return std::nullopt;
}

Task<std::optional<QByteArray>> SecureBlobService::decryptText(std::string text) {
    // Split here: the megabytes of text are not held beside the decoded body and the plain text.
    return decryptText(std::string_view(text));
}

Task<std::optional<QByteArray>> SecureBlobService::decryptText(std::string_view text) { return open(split(text)); }

SecureBlobService::Split SecureBlobService::split(std::string_view text) {
    auto blob = splitBlob(text);
    if (!blob) return Split{};
    return Split{std::move(blob->nonce), std::move(blob->body)};
}

Task<std::optional<QByteArray>> SecureBlobService::open(Split parts) {
    if (!parts.nonce) co_return std::nullopt;
    std::optional<BlobParts> blob = BlobParts{std::move(*parts.nonce), std::move(parts.body)};
    const auto key = co_await keyOrNone();
    if (!key) co_return std::nullopt;
    // Decrypted in the body's own buffer: the megabytes are not held twice.
    std::optional<QByteArray> plain = openBlob(*key, std::move(*blob));
    blob.reset();
    co_return plain;
}

Task<std::optional<Json>> SecureBlobService::decryptJsonText(std::string text) {
    const std::optional<QByteArray> plain = co_await decryptText(std::move(text));
    if (!plain) co_return std::nullopt;
    // The parser refuses ill-formed UTF-8 itself: no separate pass over the text.
    std::optional<Json> doc = parseJson(*plain);
    if (!doc || !doc->is_object()) co_return std::nullopt;
    co_return doc;
}

Task<std::optional<Json>> SecureBlobService::decryptJson(QString text) {
    // A character beyond Latin-1 is never part of a blob; its UTF-8 bytes fail the split or decoding.
    std::optional<Json> value = co_await decryptJsonText(text.toStdString());
    co_return value;
}

} // namespace qn
