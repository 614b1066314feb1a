#include "core/crypto/crypto.h"

// SHA256_Init and its kin are deprecated for the generic interface, which is slower on short texts.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>

namespace qn::crypto {

namespace {
EVP_MD_CTX* threadDigestContext() {
    // One context per thread, set up again for each digest: making one per call costs about as much
    // as hashing a short key.
    using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
    thread_local const MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return ctx.get();
}

QByteArray digest(const EVP_MD* md, const QByteArray& data) {
    EVP_MD_CTX* ctx = threadDigestContext();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ctx || !EVP_DigestInit_ex(ctx, md, nullptr) || !EVP_DigestUpdate(ctx, data.constData(), size_t(data.size())) ||
        !EVP_DigestFinal_ex(ctx, out, &len))
        throw std::runtime_error("digest failed");
    return QByteArray(reinterpret_cast<const char*>(out), int(len));
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
} // namespace

QByteArray sha1(const QByteArray& data) { return digest(EVP_sha1(), data); }
QByteArray sha256(const QByteArray& data) {
    const Sha256Digest d = sha256Pieces({std::string_view(data.constData(), size_t(data.size()))});
    return QByteArray(reinterpret_cast<const char*>(d.data()), qsizetype(d.size()));
}

Sha256Digest sha256Pieces(std::span<const std::string_view> pieces) {
    // The direct interface: for the short texts of keys the generic one costs as much again as the
    // hashing itself.
    SHA256_CTX ctx;
    Sha256Digest out{};
    bool ok = SHA256_Init(&ctx);
    for (const std::string_view piece : pieces) ok = ok && SHA256_Update(&ctx, piece.data(), piece.size());
    if (!ok || !SHA256_Final(out.data(), &ctx)) throw std::runtime_error("digest failed");
    return out;
}

void writeHexLower(const Sha256Digest& digest, char* out64) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < digest.size(); ++i) {
        out64[2 * i] = kDigits[digest[i] >> 4];
        out64[2 * i + 1] = kDigits[digest[i] & 0xf];
    }
}

QString toHexLower(const Sha256Digest& digest) {
    QString out(qsizetype(2 * digest.size()), Qt::Uninitialized);
    QChar* p = out.data();
    char hex[64];
    writeHexLower(digest, hex);
    for (int i = 0; i < 64; ++i) p[i] = QLatin1Char(hex[i]);
    return out;
}
QByteArray md5(const QByteArray& data) { return digest(EVP_md5(), data); }

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    static const unsigned char empty = 0;
    const void* k = key.isEmpty() ? static_cast<const void*>(&empty) : key.constData();
    if (!HMAC(EVP_sha256(), k, key.size(), reinterpret_cast<const unsigned char*>(data.constData()),
              size_t(data.size()), out, &len))
        throw std::runtime_error("hmac failed");
    return QByteArray(reinterpret_cast<const char*>(out), int(len));
}

QString toHexLower(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

QByteArray secureRandomBytes(int count) {
    QByteArray out(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        throw std::runtime_error("secure random source failed");
    return out;
}

QByteArray aes256GcmEncrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext) {
    if (key.size() != 32 || nonce.size() != 12) throw std::invalid_argument("AES-256-GCM needs a 32-byte key and 12-byte nonce");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(plaintext.size() + 16, '\0');
    int len = 0, total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!ctx || !EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) ||
        !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) ||
        !EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                            reinterpret_cast<const unsigned char*>(nonce.constData())) ||
        !EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plaintext.constData()),
                           plaintext.size()))
        throw std::runtime_error("encryption failed");
    total = len;
    if (!EVP_EncryptFinal_ex(ctx.get(), o + total, &len)) throw std::runtime_error("encryption failed");
    total += len;
    if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + total)) throw std::runtime_error("encryption failed");
    out.resize(total + 16);
    return out;
}

std::optional<QByteArray> aes256GcmDecrypt(const QByteArray& key, const QByteArray& nonce,
                                           const QByteArray& data) {
    if (key.size() != 32 || nonce.size() != 12 || data.size() < 16) return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const int ctLen = data.size() - 16;
    QByteArray out(ctLen, '\0');
    QByteArray tag = data.right(16);
    int len = 0, total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!ctx || !EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) ||
        !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) ||
        !EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                            reinterpret_cast<const unsigned char*>(nonce.constData())) ||
        !EVP_DecryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(data.constData()), ctLen))
        return std::nullopt;
    total = len;
    if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data())) return std::nullopt;
    if (EVP_DecryptFinal_ex(ctx.get(), o + total, &len) <= 0) return std::nullopt;
    total += len;
    out.resize(total);
    return out;
}

QByteArray base64Encode(const QByteArray& data) { return data.toBase64(); }

std::optional<QByteArray> base64Decode(const QByteArray& text) {
    auto r = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!r) return std::nullopt;
    // Qt accepts missing padding; a canonical round trip rejects it and stray bits.
    if (r.decoded.toBase64() != text) return std::nullopt;
    return r.decoded;
}

QString uuidV4() {
    QByteArray b = secureRandomBytes(16);
    b[6] = char((uchar(b[6]) & 0x0F) | 0x40);
    b[8] = char((uchar(b[8]) & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(b.toHex());
    return hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' + hex.mid(20, 12);
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace qn::crypto
