#include "native/linux/root_owned_path.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qn::native::linux_host {

namespace {
PathVerdict ownership(const struct stat& st, uid_t owner) {
    if (st.st_uid != owner) return PathVerdict::wrongOwner;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return PathVerdict::writableByOthers;
    return PathVerdict::trusted;
}

TrustedFile refused(PathVerdict verdict, std::string component) {
    TrustedFile out;
    out.verdict = verdict;
    out.component = std::move(component);
    return out;
}
} // namespace

TrustedFile openOwnedBelow(int anchorDirFd, const std::string& relativePath, int flags, uid_t owner) {
    if (relativePath.size() > PATH_MAX) return refused(PathVerdict::invalidPath, relativePath);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= relativePath.size()) {
        size_t end = relativePath.find('/', start);
        if (end == std::string::npos) end = relativePath.size();
        std::string part = relativePath.substr(start, end - start);
        if (part == "..") return refused(PathVerdict::invalidPath, relativePath);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    if (parts.empty()) return refused(PathVerdict::invalidPath, relativePath);

    struct stat st {};
    if (::fstat(anchorDirFd, &st) != 0 || !S_ISDIR(st.st_mode)) return refused(PathVerdict::notDirectory, ".");
    if (const auto v = ownership(st, owner); v != PathVerdict::trusted) return refused(v, ".");

    const bool wantDirectory = (flags & O_DIRECTORY) != 0;
    int dir = ::fcntl(anchorDirFd, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) return refused(PathVerdict::missing, ".");
    std::string walked;
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        walked += "/" + parts[i];
        // Never follows a link; O_NONBLOCK keeps a FIFO from blocking the open.
        const int openFlags = last ? (flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)
                                   : (O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const int fd = ::openat(dir, parts[i].c_str(), openFlags);
        ::close(dir);
        if (fd < 0) {
            const PathVerdict why = errno == ELOOP     ? PathVerdict::symlink
                                    : errno == ENOTDIR ? PathVerdict::notDirectory
                                                       : PathVerdict::missing;
            return refused(why, walked);
        }
        PathVerdict verdict = PathVerdict::trusted;
        if (::fstat(fd, &st) != 0) verdict = PathVerdict::missing;
        else if (S_ISLNK(st.st_mode)) verdict = PathVerdict::symlink;
        else if (!last && !S_ISDIR(st.st_mode)) verdict = PathVerdict::notDirectory;
        else if (last && wantDirectory && !S_ISDIR(st.st_mode)) verdict = PathVerdict::notDirectory;
        else if (last && !wantDirectory && !S_ISREG(st.st_mode)) verdict = PathVerdict::notRegular;
        else verdict = ownership(st, owner);
        if (verdict != PathVerdict::trusted) {
            ::close(fd);
            return refused(verdict, walked);
        }
        dir = fd;
    }
    TrustedFile out;
    out.fd = dir;
    out.verdict = PathVerdict::trusted;
    return out;
}

TrustedFile openRootOwned(const std::string& path, int flags, uid_t owner) {
    if (path.empty() || path[0] != '/') return refused(PathVerdict::invalidPath, path);
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return refused(PathVerdict::missing, "/");
    TrustedFile out = openOwnedBelow(root, path.substr(1), flags, owner);
    ::close(root);
    if (out.component == ".") out.component = "/";
    return out;
}

const char* describe(PathVerdict verdict) {
    switch (verdict) {
    case PathVerdict::trusted: return "trusted";
    case PathVerdict::invalidPath: return "not an absolute path without '..'";
    case PathVerdict::missing: return "missing or unreadable";
    case PathVerdict::symlink: return "a symbolic link";
    case PathVerdict::notDirectory: return "not a directory";
    case PathVerdict::notRegular: return "not a regular file";
    case PathVerdict::wrongOwner: return "not owned by root";
    case PathVerdict::writableByOthers: return "writable by group or others";
    }
    return "refused";
}

} // namespace qn::native::linux_host
