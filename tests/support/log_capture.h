#pragma once
// Collects every line logged while it lives, then puts the previous sink back.
#include "core/log/log.h"

#include <QStringList>
#include <algorithm>

namespace qn::test {

struct LogCapture {
    QStringList lines;
    log::Sink previous;

    LogCapture() { previous = log::setSink([this](const QString& l) { lines << l; }); }
    ~LogCapture() { log::setSink(previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Number of lines that contain needle.
    int count(const QString& needle) const {
        return int(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(needle); }));
    }
    bool printed(const QString& prefix) const {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); });
    }
};

} // namespace qn::test
