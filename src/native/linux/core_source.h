#pragma once
// Which file may become the TUN-capable core copy: a root-owned release at one of the fixed
// locations, or a file whose SHA-256 the build pinned. The privileged helper decides with this;
// the host asks the same question first, so the user is not asked for a password in vain.
// Shared by the host and the helper (no Qt here).
#include <cstddef>
#include <string>
#include <vector>

namespace qn::native::linux_host {

inline constexpr const char* kTrustedCoreSources[] = {"/usr/bin/sing-box", "/usr/local/bin/sing-box"};
inline constexpr size_t kMaxCoreSize = 512u * 1024 * 1024;

enum class SourceVerdict { ok, unreadable, notRegular, tooLarge, untrusted, hashMismatch };

struct CoreSource {
    SourceVerdict verdict = SourceVerdict::unreadable;
    std::string sha256;                // of the bytes read, lower-case hex
    std::vector<unsigned char> bytes;  // kept only when asked for
};

// Reads the file once (O_NOFOLLOW, O_NONBLOCK, regular files only, at most kMaxCoreSize bytes).
// `expectedSha256`, when given, must match what was read.
CoreSource readCoreSource(const std::string& path, const std::vector<std::string>& pinnedSha256, bool keepBytes,
                          const std::string& expectedSha256 = {});
// Hashes an open regular file from its start; false when unreadable or larger than the bound.
bool hashFile(int fd, std::string* sha256, std::vector<unsigned char>* keep, bool* tooLarge = nullptr);
bool isSha256Hex(const std::string& text);
// The release hashes compiled into this build (never overlaid at run time).
std::vector<std::string> pinnedCoreHashes();

} // namespace qn::native::linux_host
