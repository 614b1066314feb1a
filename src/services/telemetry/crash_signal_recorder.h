#pragma once
// Records a fatal signal of this process for the next start, without allocating: the file is opened
// and the alternate signal stack reserved when the handler is installed; the handler itself only
// formats into a static buffer and writes with async-signal-safe calls, then lets the signal end
// the process as it would have.
#include <QString>
#include <optional>

namespace qn::crash_signal {

struct Record {
    int signal = 0;
    qint64 atMs = 0;  // wall clock, ms since the Unix epoch
};

// Reads what the last run left at path and removes it. Call before install(), which empties it.
std::optional<Record> takeRecord(const QString& path);
// Handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT; false when the file cannot be opened.
bool install(const QString& path);
// Restores the previous handlers and closes the file (tests).
void uninstall();

} // namespace qn::crash_signal
