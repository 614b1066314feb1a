#pragma once
// Log lines in the proxy core's own format: "LEVEL[ssss] message" (seconds since start), or
// "-0700 2006-01-02 15:04:05 LEVEL message" with timestamps on.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace fakecore {

enum class Level { Trace, Debug, Info, Warn, Error, Fatal, Panic };

class CoreLog {
public:
    static CoreLog& instance();

    void setColor(bool color) { color_ = color; }
    // Applies the document's "log" section; false with *error set when the output cannot be opened.
    bool configure(const nlohmann::ordered_json& logOptions, std::string* error);

    void log(Level level, const std::string& message);
    void trace(const std::string& m) { log(Level::Trace, m); }
    void info(const std::string& m) { log(Level::Info, m); }
    void warn(const std::string& m) { log(Level::Warn, m); }
    void error(const std::string& m) { log(Level::Error, m); }

    // The command line's own lines (deprecations, the final FATAL): always on stderr.
    void console(Level level, const std::string& message);

    // Whole seconds since the process started, as printed in "[ssss]".
    long long elapsedSeconds() const;
    double elapsedExact() const;

private:
    CoreLog();
    std::string format(Level level, const std::string& message, bool color, bool timestamp) const;

    bool color_ = true;
    bool disabled_ = false;
    bool timestamp_ = false;
    Level min_ = Level::Trace;
    std::FILE* out_ = stderr;
    bool ownsOut_ = false;
    long long startNs_ = 0;
};

} // namespace fakecore
