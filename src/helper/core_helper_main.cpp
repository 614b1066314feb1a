// Privileged helper, run through pkexec with a fixed argv:
//   quorbixnet-core-helper install <source core> <sha256 of the source>
// Installs a root-owned copy of the core at the one managed path and gives that copy (and only
// that copy) CAP_NET_ADMIN, executable only by root and the users who authorised it. The source must be a root-owned release at a fixed location or carry a
// release hash pinned in the build; the caller's hash only confirms it is the file the user chose.
// The bytes written are the bytes checked, and the installed file is hashed again before setcap.
#include "native/linux/core_access.h"
#include "native/linux/core_source.h"
#include "native/linux/managed_core.h"
#include "native/linux/root_owned_path.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qn::native::linux_host;

namespace {

// Where the helper installs and whose setcap it runs: below "/" in the product. A test build may
// move the whole tree below a directory the test made (QN_TEST_HELPER_ROOT, read before the
// environment is cleared) and name a file that replaces the installed copy right after its rename
// (QN_TEST_HELPER_SWAP_IN), the race the second hash is there for.
struct Places {
    std::string root;  // prefix of every absolute path; empty: "/"
    std::string swapIn;
    std::string at(const char* path) const { return root + path; }
    TrustedFile open(const char* path, int flags) const {
        if (root.empty()) return openRootOwned(path, flags);
        const int anchor = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (anchor < 0) return TrustedFile{};
        TrustedFile out = openOwnedBelow(anchor, path + 1, flags, 0);
        ::close(anchor);
        return out;
    }
};

Places placesFromEnvironment() {
    Places places;
#ifdef QN_TEST_BUILD
    if (const char* root = std::getenv("QN_TEST_HELPER_ROOT"); root && root[0] == '/') places.root = root;
    if (const char* swap = std::getenv("QN_TEST_HELPER_SWAP_IN"); swap && swap[0] == '/') places.swapIn = swap;
#endif
    return places;
}

int fail(int code, const char* what) {
    std::fprintf(stderr, "quorbixnet-core-helper: %s%s%s\n", what, errno ? ": " : "", errno ? std::strerror(errno) : "");
    return code;
}

int refuse(int code, const char* what) {
    errno = 0;
    return fail(code, what);
}

bool ensureManagedDir(const Places& places) {
    if (::mkdir(places.at(kManagedCoreDir).c_str(), 0755) != 0 && errno != EEXIST) return false;
    const TrustedFile dir = places.open(kManagedCoreDir, O_PATH | O_DIRECTORY);
    if (dir.verdict != PathVerdict::trusted) {
        errno = EPERM;
        return false;
    }
    ::close(dir.fd);
    return true;
}

int runSetcap(const Places& places) {
    std::string setcap;
    for (const char* c : {"/usr/sbin/setcap", "/sbin/setcap"})
        if (::access(places.at(c).c_str(), X_OK) == 0) {
            setcap = places.at(c);
            break;
        }
    if (setcap.empty()) return refuse(kHelperSetcapFailed, "setcap not found");
    const std::string core = places.at(kManagedCorePath);
    const pid_t pid = ::fork();
    if (pid < 0) return fail(kHelperSetcapFailed, "fork");
    if (pid == 0) {
        char* const argv[] = {const_cast<char*>("setcap"), const_cast<char*>("cap_net_admin+ep"),
                              const_cast<char*>(core.c_str()), nullptr};
        char* const envp[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
        ::execve(setcap.c_str(), argv, envp);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return refuse(kHelperSetcapFailed, "setcap failed");
    return kHelperOk;
}

int install(const Places& places, const std::vector<unsigned char>& bytes, const std::string& sha256, uint32_t invokingUid) {
    if (!ensureManagedDir(places)) return fail(kHelperIoError, "cannot prepare the managed directory");
    const std::string core = places.at(kManagedCorePath);
    std::string tmp = places.at(kManagedCoreDir) + "/.core-XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return fail(kHelperIoError, "cannot create a temporary file");
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(kHelperIoError, "cannot write the managed core");
        }
        written += size_t(n);
    }
    std::vector<uint32_t> users = authorisedUsers(core.c_str());
    if (invokingUid != kNoUser) users.push_back(invokingUid);
    const AccessGrant grant = ::fchown(fd, 0, 0) == 0 ? restrictToUsers(fd, users) : AccessGrant::failed;
    if (grant == AccessGrant::noPrivateAccess) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return refuse(kHelperNoPrivateAccess, "the file system keeps no access lists and the user's primary group is not "
                                              "theirs alone: the capable core would be open to every member");
    }
    if (grant != AccessGrant::granted || ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), core.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return fail(kHelperIoError, "cannot install the managed core");
    }
    if (!places.swapIn.empty()) ::rename(places.swapIn.c_str(), core.c_str());
    const TrustedFile installed = places.open(kManagedCorePath, O_RDONLY);
    std::string installedSha;
    const bool read = installed.verdict == PathVerdict::trusted && hashFile(installed.fd, &installedSha, nullptr);
    if (installed.fd >= 0) ::close(installed.fd);
    if (!read || installedSha != sha256) {
        ::unlink(core.c_str());
        return refuse(kHelperHashMismatch, "the installed core does not match the expected hash");
    }
    return runSetcap(places);
}

} // namespace

int main(int argc, char** argv) {
    // pkexec names the user who authenticated; that user may run the copy.
    uint32_t invokingUid = kNoUser;
    if (const char* uid = std::getenv("PKEXEC_UID")) {
        char* end = nullptr;
        errno = 0;
        const unsigned long v = std::strtoul(uid, &end, 10);
        if (errno == 0 && end != uid && *end == '\0' && v < kNoUser) invokingUid = uint32_t(v);
    }
    const Places places = placesFromEnvironment();
    ::clearenv();
    ::umask(022);
    if (argc != 4 || std::strcmp(argv[1], "install") != 0 || !isSha256Hex(argv[3]) || argv[2][0] != '/' ||
        std::strlen(argv[2]) >= PATH_MAX) {
        std::fprintf(stderr, "usage: quorbixnet-core-helper install <absolute source path> <sha256>\n");
        return kHelperUsage;
    }
    // Checked before anything else, so a refusal never depends on who runs the helper.
    const CoreSource source = readCoreSource(argv[2], pinnedCoreHashes(), true, argv[3]);
    switch (source.verdict) {
    case SourceVerdict::ok: break;
    case SourceVerdict::notRegular: return refuse(kHelperUntrustedSource, "the source core is not a regular file");
    case SourceVerdict::untrusted:
        return refuse(kHelperUntrustedSource,
                      "the source core is neither a root-owned release at a fixed location nor a pinned release");
    case SourceVerdict::hashMismatch: return refuse(kHelperHashMismatch, "the source core does not match the expected hash");
    case SourceVerdict::tooLarge: return refuse(kHelperIoError, "the source core is too large");
    case SourceVerdict::unreadable: return fail(kHelperIoError, "cannot read the source core");
    }
    if (::geteuid() != 0) return refuse(kHelperNotRoot, "must run as root (through pkexec)");
    return install(places, source.bytes, source.sha256, invokingUid);
}
