#pragma once
// Small stateless helpers shared by several services: tolerant readers for loosely typed panel
// JSON, number formatting, and the safe cancel of a platform stream.
#include "core/async/task.h"
#include "core/json/json.h"

#include <QString>
#include <functional>
#include <optional>

namespace qn {

qint64 parseIntTolerant(const Json& value);
std::optional<qint64> parseIntTolerantNullable(const Json& value);
qint64 parseIntTolerantFirst(const Json& list);
bool parseBoolTolerant(const Json& value);
double parseMoney(const Json& value);

QString toCircledNumber(qint64 n);
QString toOrdinal(qint64 n);
QString stripEmojiIfNeeded(const QString& text);

// Awaits the cancel; an error saying that no stream was active is swallowed (and left as a
// breadcrumb), every other error propagates. An empty cancel does nothing.
Task<void> safeCancelStream(std::function<Task<void>()> cancel, QString tag);

namespace PlatformInfo {
inline QString getPlatformArch() { return QStringLiteral("linux-amd64"); }
} // namespace PlatformInfo

} // namespace qn
