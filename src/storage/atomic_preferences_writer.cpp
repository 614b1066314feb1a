/*
 * Replaces the preferences file in one step through a temporary file and reports how far the write
 * got. writePreferencesAtomically() encodes the map and hands a closure to PreferencesWriteQueue;
 * drain() runs the closures in order, and performAtomicPreferencesWrite() does the disk work
 * through a PreferencesFileOps. The file operations signal failure by throwing, and the layer
 * above turns that into a WriteOutcome naming the failed step. The queue's deque and flags have no
 * lock, so run() and drain() have to stay on one thread.
 */
#include "storage/atomic_preferences_writer.h"
#include "core/platform/regular_file.h"

#include "core/async/shared_future.h"
#include "core/async/spawn.h"
#include "core/crypto/crypto.h"
#include "exceptions/storage_errors.h"
#include "storage/storage_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qn {

QString toString(WriteDecision d) {
    switch (d) {
    case WriteDecision::committed: return QStringLiteral("committed");
    case WriteDecision::serializeFailed: return QStringLiteral("serializeFailed");
    case WriteDecision::queueOverflow: return QStringLiteral("queueOverflow");
    case WriteDecision::tempCreate: return QStringLiteral("tempCreate");
    case WriteDecision::tempWrite: return QStringLiteral("tempWrite");
    case WriteDecision::tempFlush: return QStringLiteral("tempFlush");
    case WriteDecision::tempClose: return QStringLiteral("tempClose");
    case WriteDecision::replaceFailed: return QStringLiteral("replaceFailed");
    }
    return {};
}

QString toString(TargetObservation t) {
    switch (t) {
    case TargetObservation::notProbed: return QStringLiteral("notProbed");
    case TargetObservation::desiredBytesPresent: return QStringLiteral("desiredBytesPresent");
    case TargetObservation::preBytesStillPresent: return QStringLiteral("preBytesStillPresent");
    case TargetObservation::otherValidPresent: return QStringLiteral("otherValidPresent");
    case TargetObservation::targetUnusable: return QStringLiteral("targetUnusable");
    case TargetObservation::targetAbsent: return QStringLiteral("targetAbsent");
    case TargetObservation::targetUnreadable: return QStringLiteral("targetUnreadable");
    }
    return {};
}

QString toString(TempObservation t) {
    switch (t) {
    case TempObservation::notProbed: return QStringLiteral("notProbed");
    case TempObservation::present: return QStringLiteral("present");
    case TempObservation::absent: return QStringLiteral("absent");
    case TempObservation::unreadable: return QStringLiteral("unreadable");
    }
    return {};
}

// Adds only what was set: a plain success reads "committed", a failed rename something like
// "replaceFailed target=preBytesStillPresent temp=present error=...".
QString WriteOutcome::describe() const {
    QString s = toString(decision);
    if (target != TargetObservation::notProbed) s += QStringLiteral(" target=") + toString(target);
    if (temp != TempObservation::notProbed) s += QStringLiteral(" temp=") + toString(temp);
    if (tempCleanupFailed) s += QStringLiteral(" tempCleanup=failed");
    if (error) s += QStringLiteral(" error=") + describeException(error);
    return s;
}

ReentrantWriteError::ReentrantWriteError()
    : std::logic_error(
          "AtomicPreferencesWriter: a preferences write was enqueued from inside a queued write; it would "
          "wait forever for the write slot that its own caller is holding") {}

// ---- file operations -------------------------------------------------------------------------

PreferencesFileOps& PreferencesFileOps::system() {
    static PreferencesFileOps ops;
    return ops;
}

bool PreferencesFileOps::exists(const QString& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link with no target still counts as existing
    // and its name is not picked for a temporary file.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw FileSystemError::fromErrno(QStringLiteral("Cannot check file"), path, errno);
}

std::optional<QByteArray> PreferencesFileOps::read(const QString& path) {
    // Non-blocking, regular files only: a FIFO in place of the file must not stall the reader.
    const int fd = files::openRegularFd(path);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw FileSystemError::fromErrno(QStringLiteral("Cannot open file"), path, errno);
    }
    int error = 0;
    QByteArray bytes = files::readAndClose(fd, kMaxFileBytes, error);
    if (error) throw FileSystemError::fromErrno(QStringLiteral("Cannot read file"), path, error);
    return bytes;
}

// Drops the reason for a failure, so a caller that must tell absent from unreadable asks exists()
// first, as observeTarget() does.
std::optional<QByteArray> PreferencesFileOps::readAll(const QString& path) {
    try {
        return read(path);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

void PreferencesFileOps::makeDirs(const QString& dir) { storage_files::resolvePrivateDataDir(dir, true); }

int PreferencesFileOps::openForWrite(const QString& path) {
    // O_EXCL covers the gap between the exists() check on the name and this call: if an entry has
    // appeared since, open fails with EEXIST instead of writing into it. The rename keeps the
    // file's mode, so the preferences file ends up private as well.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw FileSystemError::fromErrno(QStringLiteral("Cannot open file"), path, errno);
    return fd;
}

void PreferencesFileOps::writeAll(int fd, const QByteArray& bytes, const QString& path) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered: of 10 bytes it may accept 4, and the next round
        // offers the remaining 6 from offset 4.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileSystemError::fromErrno(QStringLiteral("Cannot write to file"), path, errno);
        }
        done += n;
    }
}

void PreferencesFileOps::flush(int fd, const QString& path) {
    // Has to come before the rename; otherwise a power cut could leave the final name on a file
    // whose contents never reached the disk.
    if (::fsync(fd) != 0) throw FileSystemError::fromErrno(QStringLiteral("Cannot flush file"), path, errno);
}

void PreferencesFileOps::close(int fd, const QString& path) {
    // On Linux the descriptor is already released when close reports EINTR, so this counts as
    // closed; a second close could hit a descriptor opened since by another thread.
    if (::close(fd) != 0 && errno != EINTR) throw FileSystemError::fromErrno(QStringLiteral("Cannot close file"), path, errno);
}

void PreferencesFileOps::rename(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("Cannot rename file to '%1'").arg(to), from, errno);
    // Make the rename itself durable: sync the directory entry.
    const QByteArray dir = QFile::encodeName(QFileInfo(to).absolutePath());
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the target has been replaced by now, and throwing here would make the caller
    // report replaceFailed for a file that already holds the new bytes.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void PreferencesFileOps::remove(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw FileSystemError::fromErrno(QStringLiteral("Cannot delete file"), path, errno);
}

std::array<uint32_t, 4> PreferencesFileOps::randomWords() {
    const QByteArray b = crypto::secureRandomBytes(16);
    std::array<uint32_t, 4> w{};
    std::memcpy(w.data(), b.constData(), 16);
    return w;
}

// ---- queue -----------------------------------------------------------------------------------

struct PreferencesWriteQueue::Pending {
    std::function<WriteOutcome()> body;
    Completer<WriteOutcome> completer;
};

PreferencesWriteQueue& PreferencesWriteQueue::instance() {
    static PreferencesWriteQueue queue;
    return queue;
}

Task<WriteOutcome> PreferencesWriteQueue::run(std::function<WriteOutcome()> body) {
    if (_inside) throw ReentrantWriteError();
    // A full queue answers with an outcome, not an exception, and the body is dropped without
    // running: with 64 entries waiting, the next one is refused.
    if (_waiting.size() >= kMaxWaiting) {
        WriteOutcome overflow;
        overflow.decision = WriteDecision::queueOverflow;
        co_return overflow;
    }
    auto pending = std::make_shared<Pending>();
    pending->body = std::move(body);
    // Taken before scheduleDrain(): without an application object the drain runs inside that call,
    // and the result is complete before the co_await below.
    auto future = pending->completer.future();
    _waiting.push_back(pending);
    scheduleDrain();
    co_return co_await future;
}

void PreferencesWriteQueue::scheduleDrain() {
    // _draining stays set from the moment a drain is posted until the deque is empty, so at most
    // one is under way and its loop picks up later entries.
    if (_draining) return;
    _draining = true;
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, [this] { drain(); }, Qt::QueuedConnection);
    } else {
        drain();
    }
}

void PreferencesWriteQueue::drain() {
    while (!_waiting.empty()) {
        auto pending = _waiting.front();
        _waiting.pop_front();
        WriteOutcome outcome;
        std::exception_ptr reentrant;
        _inside = true;
        try {
            outcome = pending->body();
        } catch (const ReentrantWriteError&) {
            // Calling run() from inside a body is a programming error, so it reaches the waiter as
            // an exception; whatever else the body throws becomes a replaceFailed outcome with
            // nothing probed.
            reentrant = std::current_exception();
        } catch (...) {
            outcome = WriteOutcome{};
            outcome.decision = WriteDecision::replaceFailed;
            outcome.error = std::current_exception();
        }
        // Cleared before completing: code resumed by the completer may queue its next write, which
        // run() would refuse while the flag is set.
        _inside = false;
        if (reentrant) pending->completer.completeError(reentrant);
        else pending->completer.complete(outcome);
    }
    _draining = false;
}

// ---- one write -------------------------------------------------------------------------------

namespace {

bool isJsonObjectUtf8(const QByteArray& bytes) {
    auto parsed = parseJson(bytes);
    return parsed && parsed->is_object();
}

// The order of the comparisons matters. The desired bytes come first, so a rewrite with unchanged
// contents reports desiredBytesPresent although the previous bytes match too. An empty file that
// was empty before is preBytesStillPresent, not targetUnusable.
TargetObservation observeTarget(PreferencesFileOps& ops, const QString& file, const QByteArray& desired,
                                const std::optional<QByteArray>& previous) {
    try {
        if (!ops.exists(file)) return TargetObservation::targetAbsent;
    } catch (...) {
        return TargetObservation::targetUnreadable;
    }
    auto now = ops.readAll(file);
    if (!now) return TargetObservation::targetUnreadable;
    if (*now == desired) return TargetObservation::desiredBytesPresent;
    if (previous && *now == *previous) return TargetObservation::preBytesStillPresent;
    if (now->isEmpty()) return TargetObservation::targetUnusable;
    // Decoding replaces invalid UTF-8 with U+FFFD, so such bytes do not survive the round trip: a
    // lone FF comes back as EF BF BD. The file then counts as unusable, as does valid JSON that is
    // not an object, such as [1].
    if (QString::fromUtf8(*now).toUtf8() == *now && isJsonObjectUtf8(*now)) return TargetObservation::otherValidPresent;
    return TargetObservation::targetUnusable;
}

TempObservation observeTemp(PreferencesFileOps& ops, const QString& temp) {
    try {
        return ops.exists(temp) ? TempObservation::present : TempObservation::absent;
    } catch (...) {
        return TempObservation::unreadable;
    }
}

} // namespace

WriteOutcome performAtomicPreferencesWrite(PreferencesFileOps& ops, const QString& file, const QByteArray& bytes) {
    WriteOutcome out;
    std::optional<QByteArray> previous;
    try {
        // Kept only for the comparison in observeTarget(); when the old contents cannot be read,
        // the write goes on without them.
        if (ops.exists(file)) previous = ops.readAll(file);
    } catch (...) {
        previous.reset();
    }

    QString temp;
    try {
        ops.makeDirs(QFileInfo(file).absolutePath());
        for (int attempt = 0; attempt < 8 && temp.isEmpty(); ++attempt) {
            const auto w = ops.randomWords();
            QString candidate = file + QLatin1Char('.');
            // Padding each word to 8 hex digits gives a fixed 32-digit part: 0x1f becomes
            // 0000001f.
            for (uint32_t word : w) candidate += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
            candidate += QStringLiteral(".tmp");
            if (!ops.exists(candidate)) temp = candidate;
        }
        if (temp.isEmpty())
            throw FileSystemError(QStringLiteral("could not reserve a unique temp name after 8 attempts"), file);
    } catch (...) {
        out.decision = WriteDecision::tempCreate;
        out.error = std::current_exception();
        return out;
    }

    std::optional<WriteDecision> failed;
    std::exception_ptr failure;
    int fd = -1;
    try {
        fd = ops.openForWrite(temp);
    } catch (...) {
        failed = WriteDecision::tempWrite;
        failure = std::current_exception();
    }
    if (fd >= 0) {
        try {
            ops.writeAll(fd, bytes, temp);
        } catch (...) {
            failed = WriteDecision::tempWrite;
            failure = std::current_exception();
        }
        if (!failed) {
            try {
                ops.flush(fd, temp);
            } catch (...) {
                failed = WriteDecision::tempFlush;
                failure = std::current_exception();
            }
        }
        // Runs after a failed write or flush as well, or the descriptor would leak. The first
        // failure stays the reported one: a full disk in writeAll() is still tempWrite if close
        // fails too.
        try {
            ops.close(fd, temp);
        } catch (...) {
            if (!failed) {
                failed = WriteDecision::tempClose;
                failure = std::current_exception();
            }
        }
    }
    // The target has not been touched on this path. A failed clean-up only sets a flag, so error
    // keeps the cause of the failed write.
    if (failed) {
        out.decision = *failed;
        out.error = failure;
        try {
            if (ops.exists(temp)) ops.remove(temp);
        } catch (...) {
            out.tempCleanupFailed = true;
        }
        return out;
    }

    try {
        ops.rename(temp, file);
    } catch (const FileSystemError&) {
        out.decision = WriteDecision::replaceFailed;
        out.error = std::current_exception();
        // A failed rename alone does not tell which bytes are now under the target name, so the
        // disk is asked. The temporary file is not removed here, only reported.
        out.target = observeTarget(ops, file, bytes, previous);
        out.temp = observeTemp(ops, temp);
        return out;
    }
    out.decision = WriteDecision::committed;
    return out;
}

Task<WriteOutcome> writePreferencesAtomically(QString file, Json map, PreferencesFileOps* ops) {
    QByteArray bytes;
    try {
        bytes = dumpJsonBytes(map);
    } catch (...) {
        WriteOutcome out;
        out.decision = WriteDecision::serializeFailed;
        out.error = std::current_exception();
        co_return out;
    }
    // A caller's own ops object is held by plain pointer and has to live until the write has run,
    // which may be in a later turn of the event loop.
    PreferencesFileOps* fileOps = ops ? ops : &PreferencesFileOps::system();
    std::function<WriteOutcome()> body = [fileOps, file, bytes] { return performAtomicPreferencesWrite(*fileOps, file, bytes); };
    co_return co_await PreferencesWriteQueue::instance().run(std::move(body));
}

} // namespace qn
