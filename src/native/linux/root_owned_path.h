#pragma once
// Opens files that only root can have placed or changed: every directory from the anchor down and
// the file itself are owned by the expected user and writable by nobody else, and no component is
// a symbolic link. Shared by the host and the privileged helper (no Qt here).
#include <string>
#include <sys/types.h>

namespace qn::native::linux_host {

enum class PathVerdict { trusted, invalidPath, missing, symlink, notDirectory, notRegular, wrongOwner, writableByOthers };

struct TrustedFile {
    int fd = -1;  // open with the requested flags when trusted; the caller closes it
    PathVerdict verdict = PathVerdict::missing;
    std::string component;  // the path that failed the check
};

// `path` is absolute ("/usr/libexec/x"); it is walked from "/" by file descriptor. The last
// component must be a regular file, or a directory when `flags` holds O_DIRECTORY. Production
// callers keep `owner` at root; the parameterised form checks a tree below an already trusted
// directory descriptor.
TrustedFile openRootOwned(const std::string& path, int flags, uid_t owner = 0);
TrustedFile openOwnedBelow(int anchorDirFd, const std::string& relativePath, int flags, uid_t owner);

const char* describe(PathVerdict verdict);

} // namespace qn::native::linux_host
