#include "native/linux/core_access.h"

#include "native/linux/root_owned_path.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qn::native::linux_host {

namespace {
constexpr const char* kAclName = "system.posix_acl_access";
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclMask = 0x10, kAclOther = 0x20;

uint32_t readLe32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void putLe(std::vector<unsigned char>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
} // namespace

std::vector<uint32_t> usersOf(int fd) {
    std::vector<uint32_t> users;
    unsigned char buf[8 * 256 + 4];
    const ssize_t n = ::fgetxattr(fd, kAclName, buf, sizeof buf);
    if (n < 4 || readLe32(buf) != kAclVersion) return users;
    for (ssize_t at = 4; at + 8 <= n; at += 8) {
        const uint16_t tag = uint16_t(buf[at] | buf[at + 1] << 8);
        if (tag == kAclUser) users.push_back(readLe32(buf + at + 4));
    }
    return users;
}

std::vector<uint32_t> authorisedUsers(const char* path) {
    const TrustedFile current = openRootOwned(path, O_RDONLY);
    if (current.fd < 0) return {};
    std::vector<uint32_t> users;
    if (current.verdict == PathVerdict::trusted) users = usersOf(current.fd);
    ::close(current.fd);
    return users;
}

namespace {

// The user's primary group when nobody else is in it: no other member listed, and no other account
// with it as its own primary group (as "users" is on many systems).
std::optional<gid_t> privateGroupOf(uint32_t uid) {
    const struct passwd* pw = ::getpwuid(uid);
    if (!pw || pw->pw_gid == 0) return std::nullopt;
    const gid_t gid = pw->pw_gid;
    const std::string name = pw->pw_name ? pw->pw_name : "";
    const struct group* gr = ::getgrgid(gid);
    if (!gr) return std::nullopt;
    for (char** member = gr->gr_mem; member && *member; ++member)
        if (name != *member) return std::nullopt;
    bool shared = false;
    ::setpwent();
    while (const struct passwd* other = ::getpwent())
        if (other->pw_gid == gid && other->pw_uid != uid) shared = true;
    ::endpwent();
    if (shared) return std::nullopt;
    return gid;
}

} // namespace

AccessGrant restrictToUsers(int fd, std::vector<uint32_t> users) {
    users.erase(std::remove_if(users.begin(), users.end(), [](uint32_t u) { return u == 0 || u == kNoUser; }), users.end());
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
    // Root's alone until the list (or the private group) is in place.
    if (::fchmod(fd, 0700) != 0) return AccessGrant::failed;
    std::vector<unsigned char> acl;
    putLe(acl, kAclVersion, 4);
    auto entry = [&acl](uint16_t tag, uint16_t perm, uint32_t id) {
        putLe(acl, tag, 2);
        putLe(acl, perm, 2);
        putLe(acl, id, 4);
    };
    entry(kAclUserObj, 7, kNoUser);
    for (uint32_t uid : users) entry(kAclUser, 5, uid);
    entry(kAclGroupObj, 0, kNoUser);
    entry(kAclMask, 5, kNoUser);
    entry(kAclOther, 0, kNoUser);
    if (::fsetxattr(fd, kAclName, acl.data(), acl.size(), 0) == 0)
        return ::fchmod(fd, 0750) == 0 ? AccessGrant::granted : AccessGrant::failed;
    if (errno != ENOTSUP && errno != EOPNOTSUPP) return AccessGrant::failed;
    // No access lists on this file system: a single user's own private group stands in for the
    // list. A group others are in would let each of them run the capable copy: refused.
    const std::optional<gid_t> gid = users.size() == 1 ? privateGroupOf(users.front()) : std::nullopt;
    if (!gid) return AccessGrant::noPrivateAccess;
    return ::fchown(fd, 0, *gid) == 0 && ::fchmod(fd, 0750) == 0 ? AccessGrant::granted : AccessGrant::failed;
}

} // namespace qn::native::linux_host
