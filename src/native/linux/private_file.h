#pragma once
#include <QByteArray>
#include <QString>

namespace qn::native::linux_host {

// Writes the file atomically (temporary file, fsync, rename) with mode 0600 from creation on,
// so its content is never readable by others, not even for a moment.
bool writePrivateFile(const QString& path, const QByteArray& content, QString* error = nullptr);
// Removes the file; true when it is gone afterwards.
bool removeFile(const QString& path);

} // namespace qn::native::linux_host
