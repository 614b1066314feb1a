#pragma once
// Persistence of the preferences file: every write goes to a fresh temporary file beside the
// target, is flushed to disk and renamed over the target, one write at a time.
#include "core/async/task.h"
#include "core/json/json.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace qn {

enum class WriteDecision { committed, serializeFailed, queueOverflow, tempCreate, tempWrite, tempFlush, tempClose, replaceFailed };
enum class TargetObservation { notProbed, desiredBytesPresent, preBytesStillPresent, otherValidPresent, targetUnusable, targetAbsent, targetUnreadable };
enum class TempObservation { notProbed, present, absent, unreadable };

QString toString(WriteDecision d);
QString toString(TargetObservation t);
QString toString(TempObservation t);

struct WriteOutcome {
    WriteDecision decision = WriteDecision::committed;
    TargetObservation target = TargetObservation::notProbed;
    TempObservation temp = TempObservation::notProbed;
    std::exception_ptr error;
    bool tempCleanupFailed = false;

    bool committed() const { return decision == WriteDecision::committed; }
    QString describe() const;
};

class ReentrantWriteError : public std::logic_error {
public:
    ReentrantWriteError();
};

// File operations of one write; tests replace single steps to simulate a failing disk.
// Every failing operation throws FileSystemError.
class PreferencesFileOps {
public:
    virtual ~PreferencesFileOps() = default;
    static PreferencesFileOps& system();

    // A preferences file larger than this is refused rather than read into memory.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

    virtual bool exists(const QString& path);                 // throws when the check itself fails
    // nullopt when the file does not exist; throws FileSystemError with the real errno when it
    // cannot be read (a directory in its place included).
    virtual std::optional<QByteArray> read(const QString& path);
    std::optional<QByteArray> readAll(const QString& path);  // nullopt: absent or unreadable
    // Creates the directory under the private-directory policy of storage_files.
    virtual void makeDirs(const QString& dir);
    virtual int openForWrite(const QString& path);             // exclusive create, mode 0600
    virtual void writeAll(int fd, const QByteArray& bytes, const QString& path);
    virtual void flush(int fd, const QString& path);
    virtual void close(int fd, const QString& path);
    virtual void rename(const QString& from, const QString& to);
    virtual void remove(const QString& path);
    virtual std::array<uint32_t, 4> randomWords();
};

// The one process-wide queue of preferences file writes.
class PreferencesWriteQueue {
public:
    static PreferencesWriteQueue& instance();
    static constexpr size_t kMaxWaiting = 64;

    // Throws ReentrantWriteError when called from inside a running queued write.
    Task<WriteOutcome> run(std::function<WriteOutcome()> body);

    bool insideQueuedWrite() const { return _inside; }
    size_t waiting() const { return _waiting.size(); }
    bool isDraining() const { return _draining; }

private:
    struct Pending;
    void scheduleDrain();
    void drain();

    std::deque<std::shared_ptr<Pending>> _waiting;
    bool _draining = false;
    bool _inside = false;
};

// Encodes the map and queues one write of it.
Task<WriteOutcome> writePreferencesAtomically(QString file, Json map, PreferencesFileOps* ops = nullptr);

// One write: temp file, flush, close, rename; probes the disk when the rename fails.
WriteOutcome performAtomicPreferencesWrite(PreferencesFileOps& ops, const QString& file, const QByteArray& bytes);

} // namespace qn
