#include "native/linux/capabilities.h"

#include "native/linux/managed_core.h"

#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qn::native::linux_host {

namespace {
constexpr uint32_t kVfsCapRevisionMask = 0xFF000000;
constexpr uint32_t kVfsCapFlagsEffective = 0x000001;
constexpr uint32_t kVfsCapRevision1 = 0x01000000;

uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool ownedByRootNotShared(const struct stat& st) {
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
} // namespace

bool hasCapNetAdmin(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    unsigned char buf[64];
    const ssize_t n = ::getxattr(name.constData(), "security.capability", buf, sizeof buf);
    if (n < 12) return false;  // magic + one (permitted, inheritable) pair at least
    const uint32_t magic = le32(buf);
    if ((magic & kVfsCapFlagsEffective) == 0) return false;
    const uint32_t revision = magic & kVfsCapRevisionMask;
    if (revision != kVfsCapRevision1 && n < 20) return false;
    const uint32_t permittedLow = le32(buf + 4);
    return (permittedLow & (1u << kCapNetAdmin)) != 0;
}

bool managedCoreReady(const QString& managedPath) {
    struct stat st {};
    const QByteArray file = QFile::encodeName(managedPath);
    if (::lstat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode) || !ownedByRootNotShared(st)) return false;
    struct stat dir {};
    const QByteArray parent = QFile::encodeName(QFileInfo(managedPath).absolutePath());
    if (::lstat(parent.constData(), &dir) != 0 || !S_ISDIR(dir.st_mode) || !ownedByRootNotShared(dir)) return false;
    return hasCapNetAdmin(managedPath);
}

bool runningAsRoot() { return ::geteuid() == 0; }

} // namespace qn::native::linux_host
