/*
 * Decides whether a file may serve as the core, hashing it on the way. readCoreSource opens the
 * path, lets hashFile read that one descriptor to its end, and settles the verdict from where the
 * file lies and what its bytes hash to. Since the hash and the kept bytes come from the same read,
 * a caller that keeps the bytes holds exactly what was judged, whatever happens to the path
 * afterwards.
 */
#include "native/linux/core_source.h"

#include "native/linux/core_release_hashes.h"
#include "native/linux/root_owned_path.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qn::native::linux_host {

// Upper-case digits are refused, because hashFile writes lower case and readCoreSource compares
// the texts exactly.
bool isSha256Hex(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::string> pinnedCoreHashes() {
    std::vector<std::string> out;
    // A null pointer ends the table, so an empty table yields no hashes and readCoreSource then
    // accepts only the fixed locations.
    for (const char* const* h = kCoreReleaseSha256; *h; ++h) out.emplace_back(*h);
    return out;
}

bool hashFile(int fd, std::string* sha256, std::vector<unsigned char>* keep, bool* tooLarge) {
    if (tooLarge) *tooLarge = false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A file of exactly kMaxCoreSize bytes passes; one byte more is refused before anything is
    // read.
    if (size_t(st.st_size) > kMaxCoreSize) {
        if (tooLarge) *tooLarge = true;
        return false;
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return false;
    }
    if (keep) keep->clear();
    size_t total = 0;
    bool ok = true;
    unsigned char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        total += size_t(n);
        if (total > kMaxCoreSize) {  // it grew while we read
            if (tooLarge) *tooLarge = true;
            ok = false;
            break;
        }
        EVP_DigestUpdate(ctx, buf, size_t(n));
        if (keep) keep->insert(keep->end(), buf, buf + n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (ok) ok = EVP_DigestFinal_ex(ctx, digest, &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return false;
    static const char* hex = "0123456789abcdef";
    sha256->clear();
    // Two digits per byte, high half first: 0xa7 becomes "a7", and the 32 digest bytes give 64
    // characters.
    for (unsigned int i = 0; i < len; ++i) {
        *sha256 += hex[digest[i] >> 4];
        *sha256 += hex[digest[i] & 15];
    }
    return true;
}

CoreSource readCoreSource(const std::string& path, const std::vector<std::string>& pinnedSha256, bool keepBytes,
                          const std::string& expectedSha256) {
    CoreSource out;
    bool fixedLocation = false;
    int fd = -1;
    if (std::find(std::begin(kTrustedCoreSources), std::end(kTrustedCoreSources), path) != std::end(kTrustedCoreSources)) {
        const TrustedFile trusted = openRootOwned(path, O_RDONLY);
        if (trusted.verdict == PathVerdict::trusted) {
            fd = trusted.fd;
            fixedLocation = true;
        }
    }
    if (fd < 0) {
        // Also reached when a fixed location did not pass openRootOwned, so such a file can still
        // be accepted by its hash. O_NONBLOCK keeps a FIFO at the path from blocking the open.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            out.verdict = errno == ELOOP ? SourceVerdict::notRegular : SourceVerdict::unreadable;
            return out;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            out.verdict = SourceVerdict::notRegular;
            return out;
        }
    }
    bool tooLarge = false;
    const bool read = hashFile(fd, &out.sha256, keepBytes ? &out.bytes : nullptr, &tooLarge);
    ::close(fd);
    if (!read) {
        out.verdict = tooLarge ? SourceVerdict::tooLarge : SourceVerdict::unreadable;
        return out;
    }
    const bool pinned = std::find(pinnedSha256.begin(), pinnedSha256.end(), out.sha256) != pinnedSha256.end();
    // The origin is judged before the expected hash: an unpinned file elsewhere is untrusted even
    // when expectedSha256 matches it.
    if (!fixedLocation && !pinned) out.verdict = SourceVerdict::untrusted;
    else if (!expectedSha256.empty() && expectedSha256 != out.sha256) out.verdict = SourceVerdict::hashMismatch;
    else out.verdict = SourceVerdict::ok;
    if (out.verdict != SourceVerdict::ok) out.bytes.clear();
    return out;
}

} // namespace qn::native::linux_host
