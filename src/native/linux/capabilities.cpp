/*
 * Tells whether a file carries the network administration capability by decoding its
 * "security.capability" attribute, and whether the managed core copy is ready to run. Readiness
 * combines the path verdict of openRootOwned, that capability and execute permission for the
 * calling user.
 */
#include "native/linux/capabilities.h"

#include "native/linux/managed_core.h"
#include "native/linux/root_owned_path.h"

#include <QFile>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qn::native::linux_host {

namespace {
constexpr uint32_t kVfsCapRevisionMask = 0xFF000000;
constexpr uint32_t kVfsCapFlagsEffective = 0x000001;
constexpr uint32_t kVfsCapRevision1 = 0x01000000;

// The attribute is little-endian on every host, so it is assembled byte by byte.
uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
} // namespace

bool hasCapNetAdmin(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    unsigned char buf[64];
    const ssize_t n = ::getxattr(name.constData(), "security.capability", buf, sizeof buf);
    if (n < 12) return false;  // magic + one (permitted, inheritable) pair at least
    const uint32_t magic = le32(buf);
    if ((magic & kVfsCapFlagsEffective) == 0) return false;
    const uint32_t revision = magic & kVfsCapRevisionMask;
    // Later revisions hold two pairs of 32-bit words, 4 + 2 * 8 = 20 bytes, against 4 + 8 = 12 for
    // the first.
    if (revision != kVfsCapRevision1 && n < 20) return false;
    const uint32_t permittedLow = le32(buf + 4);
    return (permittedLow & (1u << kCapNetAdmin)) != 0;
}

bool managedCoreReady(const QString& managedPath) {
    const TrustedFile file = openRootOwned(QFile::encodeName(managedPath).toStdString(), O_PATH);
    // Only the verdict is needed, so the descriptor is closed before any check can return.
    if (file.fd >= 0) ::close(file.fd);
    // The copy runs only for the users who authorised its install.
    return file.verdict == PathVerdict::trusted && hasCapNetAdmin(managedPath) &&
           ::access(QFile::encodeName(managedPath).constData(), X_OK) == 0;
}

bool runningAsRoot() { return ::geteuid() == 0; }

} // namespace qn::native::linux_host
