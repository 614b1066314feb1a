/*
 * Wraps OpenSSL digests, HMAC and AES-256-GCM, and adds hex, base64, random bytes and UUIDs of its
 * own. Failures take two routes: a library call that fails while hashing or encrypting throws,
 * whereas decryption and base64 decoding answer nullopt, since their input may simply be wrong.
 * Encryption appends the tag to the ciphertext and both decrypt overloads split it off again
 * before sharing one routine. The digest context is the one piece of mutable state kept between
 * calls, and each thread has its own.
 */
#include "core/crypto/crypto.h"

// SHA256_Init and its kin are deprecated for the generic interface, which is slower on short texts.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <cerrno>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>
#include <sys/random.h>

namespace qn::crypto {

namespace {
EVP_MD_CTX* threadDigestContext() {
    // One context per thread, set up again for each digest: making one per call costs about as much
    // as hashing a short key.
    using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
    // The context is freed when its thread ends. A failed allocation leaves it null for the life
    // of the thread, which digest() checks on each call.
    thread_local const MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return ctx.get();
}

// Initialising the reused context discards whatever an earlier digest left in it, even one that
// failed halfway. The final call reports the length, so the result is 20 bytes for SHA-1 and 16
// for MD5.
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
    // Once a step fails, the remaining pieces are skipped and the check below throws. Piece
    // boundaries leave no trace: {"ab", "c"} and {"a", "bc"} give the same digest, so a caller
    // that must tell them apart has to include a separator.
    for (const std::string_view piece : pieces) ok = ok && SHA256_Update(&ctx, piece.data(), piece.size());
    if (!ok || !SHA256_Final(out.data(), &ctx)) throw std::runtime_error("digest failed");
    return out;
}

// The buffer must hold 64 characters, and no terminating zero is written. Each byte gives its high
// half first: 0xa7 becomes 'a' then '7'.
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
    // An empty key is passed as a real address with length 0, so the key pointer is never null; in
    // OpenSSL's HMAC interface a null key can mean that an earlier key is kept.
    const void* k = key.isEmpty() ? static_cast<const void*>(&empty) : key.constData();
    if (!HMAC(EVP_sha256(), k, key.size(), reinterpret_cast<const unsigned char*>(data.constData()),
              size_t(data.size()), out, &len))
        throw std::runtime_error("hmac failed");
    return QByteArray(reinterpret_cast<const char*>(out), int(len));
}

QString toHexLower(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

// The kernel's generator, which also seeds OpenSSL's: the first call at start-up does not set up
// OpenSSL's generators and read its configuration before the first frame.
QByteArray secureRandomBytes(int count) {
    // A negative count is treated as zero and gives an empty array without asking the kernel.
    QByteArray out(qMax(count, 0), '\0');
    qsizetype filled = 0;
    // getrandom may deliver fewer bytes than asked for, or be interrupted by a signal before it
    // delivers any. The loop carries on from what is filled: if 300 bytes are wanted and 256
    // arrive, the next call asks for 44.
    while (filled < out.size()) {
        const ssize_t n = ::getrandom(out.data() + filled, size_t(out.size() - filled), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("secure random source failed");
        filled += n;
    }
    return out;
}

// The nonce is not part of the result, so the caller must keep it for decryption. It must not be
// used twice with the same key, because GCM then loses both its secrecy and its protection against
// forgery.
QByteArray aes256GcmEncrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext) {
    if (key.size() != 32 || nonce.size() != 12) throw std::invalid_argument("AES-256-GCM needs a 32-byte key and 12-byte nonce");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // GCM ciphertext is as long as its plaintext, so 100 bytes need 116 with the tag.
    QByteArray out(plaintext.size() + 16, '\0');
    int len = 0, total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded, as the nonce is read at the length in force.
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
    // The tag covers the whole message and can be fetched only after the final call; it lands
    // right behind the ciphertext.
    if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + total)) throw std::runtime_error("encryption failed");
    out.resize(total + 16);
    return out;
}

namespace {
// Decrypts `ctLen` bytes of `in` into `out` (which may be `in`: GCM allows it) and checks `tag`.
bool gcmDecrypt(const QByteArray& key, const QByteArray& nonce, const unsigned char* in, int ctLen, const unsigned char* tag,
                unsigned char* out, int& total) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    unsigned char tagCopy[16];
    // The control call that sets the tag takes a non-const pointer, so it is given a local copy.
    std::memcpy(tagCopy, tag, sizeof tagCopy);
    int len = 0;
    if (!ctx || !EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) ||
        !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) ||
        !EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                            reinterpret_cast<const unsigned char*>(nonce.constData())) ||
        !EVP_DecryptUpdate(ctx.get(), out, &len, in, ctLen))
        return false;
    total = len;
    if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tagCopy)) return false;
    // This is where the tag is checked. Until it succeeds, the bytes already written to out are
    // unauthenticated, so both callers drop their buffer when the answer is false.
    if (EVP_DecryptFinal_ex(ctx.get(), out + total, &len) <= 0) return false;
    total += len;
    return true;
}
} // namespace

std::optional<QByteArray> aes256GcmDecrypt(const QByteArray& key, const QByteArray& nonce,
                                           const QByteArray& data) {
    // Exactly 16 bytes is valid input: a tag alone, standing for an empty plaintext.
    if (key.size() != 32 || nonce.size() != 12 || data.size() < 16) return std::nullopt;
    const int ctLen = data.size() - 16;
    QByteArray out(ctLen, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
    int total = 0;
    if (!gcmDecrypt(key, nonce, in, ctLen, in + ctLen, reinterpret_cast<unsigned char*>(out.data()), total)) return std::nullopt;
    out.resize(total);
    return out;
}

std::optional<QByteArray> aes256GcmDecrypt(const QByteArray& key, const QByteArray& nonce, QByteArray&& data) {
    // Taking the bytes over before the size checks is what consumes them even when the call is
    // refused.
    QByteArray buffer = std::move(data);
    if (key.size() != 32 || nonce.size() != 12 || buffer.size() < 16) return std::nullopt;
    const int ctLen = buffer.size() - 16;
    // data() detaches if the bytes are shared with another QByteArray, so that holder keeps its
    // ciphertext; a copy is made only in that case.
    auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
    int total = 0;
    if (!gcmDecrypt(key, nonce, bytes, ctLen, bytes + ctLen, bytes, total)) return std::nullopt;
    buffer.truncate(total);  // in place: squeezing would copy the megabytes
    return buffer;
}

namespace {
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its 6-bit value, with 0xFF for those outside the alphabet, '=' included.
// Valid values end at 63, so the top bit alone marks a bad character.
struct Base64Table {
    unsigned char value[256];
    constexpr Base64Table() : value() {
        for (int i = 0; i < 256; ++i) value[i] = 0xFF;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<unsigned char>(i);
    }
};
constexpr Base64Table kBase64Values;
} // namespace

// Cache blobs run to megabytes: one table pass each way, no second encoding to check the first.
QByteArray base64Encode(const QByteArray& data) {
    const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype n = data.size();
    // The group count is rounded up: 4 bytes make (4 + 2) / 3 = 2 groups, or 8 characters. The
    // branches below fill every one of them, so the storage can start uninitialised.
    QByteArray out((n + 2) / 3 * 4, Qt::Uninitialized);
    char* o = out.data();
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, which gives
        // 19, 22, 5, 46 and so "TWFu".
        const uint32_t w = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        *o++ = kBase64Alphabet[w >> 18];
        *o++ = kBase64Alphabet[(w >> 12) & 63];
        *o++ = kBase64Alphabet[(w >> 6) & 63];
        *o++ = kBase64Alphabet[w & 63];
    }
    // One leftover byte fills two characters, the second ending in four zero bits: "M" becomes
    // "TQ==".
    if (n - i == 1) {
        const uint32_t w = uint32_t(in[i]) << 16;
        *o++ = kBase64Alphabet[w >> 18];
        *o++ = kBase64Alphabet[(w >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        // Two leftover bytes fill three characters, the last ending in two zero bits: "Ma" becomes
        // "TWE=".
        const uint32_t w = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        *o++ = kBase64Alphabet[w >> 18];
        *o++ = kBase64Alphabet[(w >> 12) & 63];
        *o++ = kBase64Alphabet[(w >> 6) & 63];
        *o++ = '=';
    }
    return out;
}

// Only the canonical form is accepted: the padded standard alphabet, nothing else, and no stray
// bits in the last character (the one text that encodes the bytes).
std::optional<QByteArray> base64Decode(const QByteArray& text) {
    const qsizetype n = text.size();
    if (n % 4 != 0) return std::nullopt;
    if (n == 0) return QByteArray();
    const auto* s = reinterpret_cast<const unsigned char*>(text.constData());
    const unsigned char* v = kBase64Values.value;
    // Only the last two places are looked at for padding. An '=' anywhere else meets its 0xFF
    // entry in the table and is refused, as in "A===", where the second character fails.
    const int pad = s[n - 1] != '=' ? 0 : s[n - 2] != '=' ? 1 : 2;
    QByteArray out(n / 4 * 3 - pad, Qt::Uninitialized);
    char* o = out.data();
    const qsizetype whole = pad ? n - 4 : n;
    for (qsizetype i = 0; i < whole; i += 4) {
        const unsigned a = v[s[i]], b = v[s[i + 1]], c = v[s[i + 2]], d = v[s[i + 3]];
        // Or-ing the four values lets one test catch a bad character in any place.
        if ((a | b | c | d) & 0x80) return std::nullopt;
        const uint32_t w = (a << 18) | (b << 12) | (c << 6) | d;
        *o++ = char(w >> 16);
        *o++ = char(w >> 8);
        *o++ = char(w);
    }
    if (pad) {
        const unsigned a = v[s[n - 4]], b = v[s[n - 3]];
        const unsigned c = pad == 1 ? v[s[n - 2]] : 0;
        if ((a | b | c) & 0x80) return std::nullopt;
        // The bits that carry no data must be zero. "TQ==" passes because Q is 16, with its low
        // four bits clear, while "TR==" has 17 and is refused; with one '=', the low two bits of
        // the third character are checked.
        if (pad == 2 ? (b & 0x0F) != 0 : (c & 0x03) != 0) return std::nullopt;
        const uint32_t w = (a << 18) | (b << 12) | (c << 6);
        *o++ = char(w >> 16);
        if (pad == 1) *o++ = char(w >> 8);
    }
    return out;
}

QString uuidV4() {
    QByteArray b = secureRandomBytes(16);
    // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
    // the variant: 0xFF turns into 0x4F and 0xBF. The other 122 bits stay random.
    b[6] = char((uchar(b[6]) & 0x0F) | 0x40);
    b[8] = char((uchar(b[8]) & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(b.toHex());
    return hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' + hex.mid(20, 12);
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    // CRYPTO_memcmp takes one length for both sides, so the sizes must agree first. Its time
    // depends on that length and not on where the bytes differ.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace qn::crypto
