#pragma once
// Stateless checks of the preferences file's shape: a UTF-8 JSON object whose values are booleans,
// numbers, texts or lists of texts.
#include <QByteArray>
#include <QString>

namespace qn::prefs_repair_detail {

bool areValidPrefsBytes(const QByteArray& bytes);
// The file's shape; false when it cannot be read.
bool isValidUtf8JsonMap(const QString& file);
// The same; throws FileSystemError when the file cannot be read.
bool isValidUtf8JsonMapOrThrow(const QString& file);

} // namespace qn::prefs_repair_detail
