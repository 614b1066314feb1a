#pragma once
// The record of the core we started, kept in the private runtime directory so that a later start
// can end a core left behind when we were killed. A process counts as that core only when its pid,
// its start time, its owner and its executable all match the record; never by name.
#include <QString>
#include <optional>

namespace qn::native::linux_host {

struct CoreRecord {
    qint64 pid = 0;
    quint64 startTime = 0;  // clock ticks after boot, from /proc/<pid>/stat
    QString executable;     // canonical path
};

// The record of a running child, or nothing when the process is already gone.
std::optional<CoreRecord> recordOf(qint64 pid, const QString& program);
bool writeCoreRecord(const QString& path, const CoreRecord& record);
std::optional<CoreRecord> readCoreRecord(const QString& path);
// The process still runs (a zombie counts as ended) with the recorded start time.
bool processAlive(const CoreRecord& record);
// Alive, ours and running the recorded executable.
bool isRecordedCore(const CoreRecord& record);

} // namespace qn::native::linux_host
