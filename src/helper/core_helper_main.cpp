// Privileged helper, run through pkexec with a fixed argv:
//   quorbixnet-core-helper install <source core> <sha256 of the source>
// Installs a root-owned copy of the core at the one managed path and gives that copy (and only
// that copy) CAP_NET_ADMIN. The bytes written are the bytes whose hash the caller vouched for,
// and the installed file is hashed again before setcap runs.
#include "native/linux/managed_core.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qn::native::linux_host;

namespace {
constexpr size_t kMaxCoreSize = 512u * 1024 * 1024;

int fail(int code, const char* what) {
    std::fprintf(stderr, "quorbixnet-core-helper: %s%s%s\n", what, errno ? ": " : "", errno ? std::strerror(errno) : "");
    return code;
}

std::string sha256Hex(const std::vector<unsigned char>& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

bool readAll(const char* path, std::vector<unsigned char>& out) {
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxCoreSize) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    out.clear();
    unsigned char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
        if (out.size() > kMaxCoreSize) {
            ::close(fd);
            errno = EFBIG;
            return false;
        }
    }
    ::close(fd);
    return true;
}

bool isSha256Hex(const char* s) {
    if (std::strlen(s) != 64) return false;
    for (const char* p = s; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
    return true;
}

bool ensureManagedDir() {
    if (::mkdir(kManagedCoreDir, 0755) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(kManagedCoreDir, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        errno = EPERM;
        return false;
    }
    return true;
}

int runSetcap() {
    const char* candidates[] = {"/usr/sbin/setcap", "/sbin/setcap"};
    const char* setcap = nullptr;
    for (const char* c : candidates)
        if (::access(c, X_OK) == 0) {
            setcap = c;
            break;
        }
    if (!setcap) return fail(kHelperSetcapFailed, "setcap not found");
    const pid_t pid = ::fork();
    if (pid < 0) return fail(kHelperSetcapFailed, "fork");
    if (pid == 0) {
        char* const argv[] = {const_cast<char*>("setcap"), const_cast<char*>("cap_net_admin+ep"),
                              const_cast<char*>(kManagedCorePath), nullptr};
        char* const envp[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
        ::execve(setcap, argv, envp);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        errno = 0;
        return fail(kHelperSetcapFailed, "setcap failed");
    }
    return kHelperOk;
}
} // namespace

int main(int argc, char** argv) {
    ::clearenv();
    ::umask(022);
    if (argc != 4 || std::strcmp(argv[1], "install") != 0 || !isSha256Hex(argv[3]) || argv[2][0] != '/') {
        std::fprintf(stderr, "usage: quorbixnet-core-helper install <absolute source path> <sha256>\n");
        return kHelperUsage;
    }
    if (::geteuid() != 0) return fail(kHelperNotRoot, "must run as root (through pkexec)");

    std::vector<unsigned char> bytes;
    if (!readAll(argv[2], bytes)) return fail(kHelperIoError, "cannot read the source core");
    if (sha256Hex(bytes) != argv[3]) {
        errno = 0;
        return fail(kHelperHashMismatch, "the source core does not match the expected hash");
    }
    if (!ensureManagedDir()) return fail(kHelperIoError, "cannot prepare the managed directory");

    std::string tmp = std::string(kManagedCoreDir) + "/.core-XXXXXX";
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
    if (::fchown(fd, 0, 0) != 0 || ::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0 ||
        ::rename(tmp.c_str(), kManagedCorePath) != 0) {
        ::unlink(tmp.c_str());
        return fail(kHelperIoError, "cannot install the managed core");
    }
    std::vector<unsigned char> installed;
    if (!readAll(kManagedCorePath, installed) || sha256Hex(installed) != argv[3]) {
        ::unlink(kManagedCorePath);
        errno = 0;
        return fail(kHelperHashMismatch, "the installed core does not match the expected hash");
    }
    return runSetcap();
}
