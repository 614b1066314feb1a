#pragma once
// Thin wrappers over OpenSSL libcrypto. Digests answer raw bytes; hex helpers format them.
#include <QByteArray>
#include <QString>
#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace qn::crypto {

QByteArray sha1(const QByteArray& data);
QByteArray sha256(const QByteArray& data);
QByteArray md5(const QByteArray& data);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);
QString toHexLower(const QByteArray& bytes);

// SHA-256 of the pieces one after another, as of their joined text (which is never made).
using Sha256Digest = std::array<unsigned char, 32>;
Sha256Digest sha256Pieces(std::span<const std::string_view> pieces);
inline Sha256Digest sha256Pieces(std::initializer_list<std::string_view> pieces) {
    return sha256Pieces(std::span<const std::string_view>(pieces.begin(), pieces.size()));
}
// The 64 lower-case hex digits of a digest, as text and into a caller's buffer.
QString toHexLower(const Sha256Digest& digest);
void writeHexLower(const Sha256Digest& digest, char* out64);

// Cryptographically secure random bytes; throws std::runtime_error if the source fails.
QByteArray secureRandomBytes(int count);

// AES-256-GCM: answers ciphertext with the 16-byte tag appended. Key 32 bytes, nonce 12 bytes.
QByteArray aes256GcmEncrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext);
// nullopt when the key or nonce size is wrong, or the tag does not authenticate.
std::optional<QByteArray> aes256GcmDecrypt(const QByteArray& key, const QByteArray& nonce,
                                           const QByteArray& ciphertextAndTag);
// The same, decrypting in the given bytes' own buffer (a blob of megabytes is not held twice);
// they are consumed either way.
std::optional<QByteArray> aes256GcmDecrypt(const QByteArray& key, const QByteArray& nonce, QByteArray&& ciphertextAndTag);

QByteArray base64Encode(const QByteArray& data);
// Strict standard alphabet with padding; nullopt on any other character or a bad length.
std::optional<QByteArray> base64Decode(const QByteArray& text);

// Random (version 4) UUID in lower-case 8-4-4-4-12 form.
QString uuidV4();

// Constant-time comparison for signatures and tokens.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace qn::crypto
