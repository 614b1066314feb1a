#include "native/linux/private_file.h"

#include "core/crypto/crypto.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qn::native::linux_host {

bool writePrivateFile(const QString& path, const QByteArray& content, QString* error) {
    auto fail = [&](const QString& what) {
        if (error) *error = what + ": " + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    };
    const QString tmp = path + ".tmp-" + crypto::toHexLower(crypto::secureRandomBytes(6));
    const QByteArray tmpName = QFile::encodeName(tmp);
    const int fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("create " + tmp);
    qsizetype written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + written, size_t(content.size() - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(tmpName.constData());
            return fail("write " + tmp);
        }
        written += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(tmpName.constData());
        return fail("sync " + tmp);
    }
    if (::rename(tmpName.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(tmpName.constData());
        return fail("rename " + path);
    }
    return true;
}

bool removeFile(const QString& path) {
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return true;
    return QFile::remove(path);
}

} // namespace qn::native::linux_host
