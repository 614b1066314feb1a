#include "core/log/log.h"

namespace qn::log {
namespace {
Sink& sinkSlot() {
    static Sink sink;
    return sink;
}
void emitLine(QtMsgType type, const QString& line) {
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
    auto prev = std::move(sinkSlot());
    sinkSlot() = std::move(sink);
    return prev;
}

} // namespace qn::log
