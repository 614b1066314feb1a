#include "core/log/log.h"

#include <mutex>

namespace qn::log {
namespace {
Sink& sinkSlot() {
    static Sink sink;
    return sink;
}
// Lines may come from helper threads (large documents are built on several); one at a time
// reaches the sink.
std::recursive_mutex& lineLock() {
    static std::recursive_mutex lock;
    return lock;
}
void emitLine(QtMsgType type, const QString& line) {
    const std::lock_guard<std::recursive_mutex> held(lineLock());
    if (auto& s = sinkSlot()) s(line);
    switch (type) {
    case QtWarningMsg: qWarning().noquote() << line; break;
    case QtCriticalMsg: qCritical().noquote() << line; break;
    default: qInfo().noquote() << line; break;
    }
}
} // namespace

void info(const QString& line) { emitLine(QtInfoMsg, line); }
void warn(const QString& line) { emitLine(QtWarningMsg, line); }
void error(const QString& line) { emitLine(QtCriticalMsg, line); }

Sink setSink(Sink sink) {
    const std::lock_guard<std::recursive_mutex> held(lineLock());
    auto prev = std::move(sinkSlot());
    sinkSlot() = std::move(sink);
    return prev;
}

} // namespace qn::log
