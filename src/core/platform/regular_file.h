#pragma once
// Opening files the application reads. The open never blocks (a FIFO or a device put where a
// file belongs would otherwise stall the event loop) and anything but a regular file is refused.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <optional>

namespace qn::files {

// Opens `file` (its name already set) read-only. False when it cannot be opened or is not a
// regular file; errno then tells why (ENOENT missing, EINVAL not a regular file).
bool openRegularForRead(QFile& file);

// Opens `path` read-only as above and answers the descriptor (owned by the caller), or -1 with errno set.
int openRegularFd(const QString& path);

// Reads `fd` to its end (at most `maxBytes`) and closes it; `error` is 0, errno of the failed read,
// or EFBIG when the content is longer.
QByteArray readAndClose(int fd, qint64 maxBytes, int& error);

// The whole content of a regular file of at most `maxBytes`; nullopt with errno set otherwise
// (ENOENT missing, EINVAL not a regular file, EFBIG too large).
std::optional<QByteArray> readRegular(const QString& path, qint64 maxBytes);

// Whether `path` is missing or a regular file (symbolic links followed).
bool missingOrRegular(const QString& path);

} // namespace qn::files
