/*
 * Opens files without blocking and checks the type on the open descriptor, so the check applies to
 * the very object that is then read. openRegularFd does this work for both openRegularForRead,
 * which passes the descriptor to a QFile, and readRegular, which reads it whole. Failures travel
 * in errno, so it is saved or set again wherever a close could overwrite it.
 */
#include "core/platform/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qn::files {

int openRegularFd(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    const bool statFailed = ::fstat(fd, &st) != 0;
    if (statFailed || !S_ISREG(st.st_mode)) {
        const int error = statFailed ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    // Regular files ignore the flag; clearing it keeps later reads ordinary.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool openRegularForRead(QFile& file) {
    // Resources compiled into the program are no file-system objects.
    if (file.fileName().startsWith(QLatin1Char(':'))) return file.open(QIODevice::ReadOnly);
    const int fd = openRegularFd(file.fileName());
    if (fd < 0) return false;
    // With AutoCloseHandle the QFile owns the descriptor once open succeeds; on failure it is
    // still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        errno = EIO;
        return false;
    }
    return true;
}

QByteArray readAndClose(int fd, qint64 maxBytes, int& error) {
    QByteArray bytes;
    error = 0;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;
        // Content of exactly maxBytes passes. With a limit of 20000, a first read of 16384 is kept
        // and a second of 5000 makes 21384, so EFBIG is set.
        if (bytes.size() + n > maxBytes) {
            error = EFBIG;
            break;
        }
        bytes.append(buffer, qsizetype(n));
    }
    ::close(fd);
    // After an error this holds only the part read before it, so callers must check error first.
    return bytes;
}

std::optional<QByteArray> readRegular(const QString& path, qint64 maxBytes) {
    const int fd = openRegularFd(path);
    if (fd < 0) return std::nullopt;
    int error = 0;
    QByteArray bytes = readAndClose(fd, maxBytes, error);
    if (error) {
        errno = error;
        return std::nullopt;
    }
    return bytes;
}

bool missingOrRegular(const QString& path) {
    struct stat st {};
    // Only ENOENT counts as missing; a path that cannot be examined, for example for lack of
    // permission, answers false.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

} // namespace qn::files
