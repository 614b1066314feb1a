/*
 * Writes levelled log lines for the whole process through one shared logger. Configuration sets
 * the threshold, timestamp style and destination for ordinary messages, while console messages go
 * to stderr regardless of those settings. Both paths share one formatter and flush after each
 * line, so a reader of the stream sees a line as soon as it is logged.
 */
#include "core_log.h"

#include <QDateTime>

#include <chrono>

namespace fakecore {

namespace {
long long nowNs() {
    // The steady clock keeps elapsed times correct when the system time is changed.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
const char* levelName(Level l) {
    switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Fatal: return "FATAL";
    case Level::Panic: return "PANIC";
    }
    return "INFO";
}
const char* levelColor(Level l) {
    switch (l) {
    case Level::Trace:
    case Level::Debug: return "\x1b[37m";
    case Level::Info: return "\x1b[36m";
    case Level::Warn: return "\x1b[33m";
    default: return "\x1b[31m";
    }
}
} // namespace

CoreLog& CoreLog::instance() {
    // Built on the first call, which is therefore the zero point of the elapsed times; call it
    // early.
    static CoreLog log;
    return log;
}

CoreLog::CoreLog() : startNs_(nowNs()) {}

// Integer division drops the fraction, so 1.9 seconds counts as 1.
long long CoreLog::elapsedSeconds() const { return (nowNs() - startNs_) / 1000000000LL; }
double CoreLog::elapsedExact() const { return double(nowNs() - startNs_) / 1e9; }

bool CoreLog::configure(const nlohmann::ordered_json& o, std::string* error) {
    disabled_ = o.value("disabled", false);
    timestamp_ = o.value("timestamp", false);
    const std::string level = o.value("level", "");
    // No level means everything is logged; a name not listed here falls through to Panic, the
    // strictest threshold.
    if (level.empty() || level == "trace") min_ = Level::Trace;
    else if (level == "debug") min_ = Level::Debug;
    else if (level == "info") min_ = Level::Info;
    else if (level == "warn" || level == "warning") min_ = Level::Warn;
    else if (level == "error") min_ = Level::Error;
    else if (level == "fatal") min_ = Level::Fatal;
    else min_ = Level::Panic;
    const std::string output = o.value("output", "");
    if (output.empty() || output == "stderr") {
        out_ = stderr;
    } else if (output == "stdout") {
        out_ = stdout;
    } else {
        // Append mode keeps the lines of earlier runs.
        std::FILE* f = std::fopen(output.c_str(), "a");
        if (!f) {
            if (error) *error = "start logger: open " + output + ": no such file or directory";
            return false;
        }
        out_ = f;
        // Marks the output as a file, which makes log leave out colour codes.
        ownsOut_ = true;
    }
    return true;
}

std::string CoreLog::format(Level level, const std::string& message, bool color, bool timestamp) const {
    std::string name = levelName(level);
    if (color) name = std::string(levelColor(level)) + name + "\x1b[0m";
    if (timestamp) {
        QDateTime now = QDateTime::currentDateTime();
        int offset = now.offsetFromUtc() / 60;
        char zone[16];
        // The sign is printed separately so that offsets under an hour keep it. An offset of 330
        // minutes gives "+0530", and -210 gives "-0330".
        std::snprintf(zone, sizeof zone, "%c%02d%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60, std::abs(offset) % 60);
        return std::string(zone) + " " + now.toString("yyyy-MM-dd HH:mm:ss").toStdString() + " " + name + " " + message;
    }
    char secs[16];
    // Pads to four digits: an Info message after 7 seconds starts with "INFO[0007] ", and longer
    // runs simply widen the number.
    std::snprintf(secs, sizeof secs, "[%04lld]", elapsedSeconds());
    return name + secs + " " + message;
}

void CoreLog::log(Level level, const std::string& message) {
    // The comparison relies on Level being declared in rising order of severity.
    if (disabled_ || level < min_) return;
    const bool color = color_ && !ownsOut_;
    std::string line = format(level, message, color, timestamp_) + "\n";
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

// Ignores the disabled flag, threshold and configured output, and uses elapsed seconds even when
// timestamps are on.
void CoreLog::console(Level level, const std::string& message) {
    std::string line = format(level, message, color_, false) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace fakecore
