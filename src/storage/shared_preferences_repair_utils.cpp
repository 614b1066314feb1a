/*
 * Sorts the preferences file into valid, invalid or unavailable and acts on the result. Repair
 * leaves valid and unavailable files as they are; an invalid one is replaced by a valid .bak copy
 * beside it, or else by an empty object, after an attempt to keep the damaged content aside.
 * Capturing a backup goes through the same read and the same write-then-rename step, so an invalid
 * store does not become the backup.
 */
#include "storage/shared_preferences_repair_utils.h"

#include "core/log/log.h"
#include "storage/shared_preferences_repair_utils_detail.h"

#include "core/json/json.h"
#include "core/time/clock.h"
#include "exceptions/storage_errors.h"
#include "storage/atomic_preferences_writer.h"
#include "storage/storage_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qn {

QString toString(SharedPreferencesRepairOutcome o) {
    switch (o) {
    case SharedPreferencesRepairOutcome::noAction: return QStringLiteral("noAction");
    case SharedPreferencesRepairOutcome::restoredFromBackup: return QStringLiteral("restoredFromBackup");
    case SharedPreferencesRepairOutcome::resetToEmpty: return QStringLiteral("resetToEmpty");
    case SharedPreferencesRepairOutcome::unavailable: return QStringLiteral("unavailable");
    }
    return {};
}

namespace {

// Part of the temporary name in _atomicReplace, so two calls of this process within the same
// microsecond still use different files.
std::atomic<quint64> g_replaceCounter{0};

bool fileExists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString backupOf(const QString& file) { return file + QStringLiteral(".bak"); }

qint64 epochMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void makeDirs(const QString& dir) { storage_files::resolvePrivateDataDir(dir, true); }

PreferencesFileOps& opsOr(PreferencesFileOps* ops) { return ops ? *ops : PreferencesFileOps::system(); }

} // namespace

QString SharedPreferencesRepairUtils::storeFile(const QString& dir, const QString& fileName) {
    return dir + QLatin1Char('/') + fileName;
}

// The first failed check decides. An empty object passes, which matters because the reset in
// repairIfNeeded writes one: the next run finds it valid and leaves it alone.
bool prefs_repair_detail::areValidPrefsBytes(const QByteArray& bytes) {
    if (bytes.isEmpty()) return false;
    // Stateless turns a multi-byte character cut off at the end into an error instead of a state
    // to be continued. Decoding happens in the conversion to QString, so hasError must be asked
    // after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return false;
    if (text.trimmed().isEmpty()) return false;
    const auto doc = parseJson(bytes);
    if (!doc || !doc->is_object()) return false;
    // {"a":1,"b":["x"]} passes, while {"a":null}, {"a":[1]} and {"a":{}} fail; an empty list
    // passes, having no element to object to.
    for (const auto& [key, value] : doc->items()) {
        if (value.is_boolean() || value.is_number() || value.is_string()) continue;
        if (value.is_array()) {
            for (const auto& e : value)
                if (!e.is_string()) return false;
            continue;
        }
        return false;  // null, nested object
    }
    return true;
}

bool prefs_repair_detail::isValidUtf8JsonMap(const QString& file) {
    try {
        return prefs_repair_detail::isValidUtf8JsonMapOrThrow(file);
    } catch (const FileSystemError&) {
        return false;
    }
}

bool prefs_repair_detail::isValidUtf8JsonMapOrThrow(const QString& file) {
    const auto bytes = PreferencesFileOps::system().read(file);
    return bytes && prefs_repair_detail::areValidPrefsBytes(*bytes);
}

// Separates proven damage from a read that failed or brought no bytes; only the former lets repair
// replace the file. Bytes are filled in for the valid state alone, so check the state first.
SharedPreferencesRepairUtils::ReadResult SharedPreferencesRepairUtils::_readPrefs(const QString& file, PreferencesFileOps* ops) {
    std::optional<QByteArray> bytes;
    try {
        bytes = opsOr(ops).read(file);
    } catch (const FileSystemError& e) {
        // Larger than any file we write: damaged like unparsable text, not a passing failure.
        if (e.osErrorCode() == EFBIG) {
            log::warn(QStringLiteral("[Preferences] the preferences file is larger than the read cap; setting it aside: ") + file);
            return {ReadState::invalid, {}};
        }
        return {};
    }
    if (!bytes) return {};
    if (prefs_repair_detail::areValidPrefsBytes(*bytes)) return {ReadState::valid, *bytes};
    return {ReadState::invalid, {}};
}

// The temporary file lies beside the target, hence normally on the same file system, where rename
// swaps the name in one step: a reader sees the old or the new content, not half of it. The first
// error is kept in failure and skips the later steps.
void SharedPreferencesRepairUtils::_atomicReplace(const QString& path, const QByteArray& bytes) {
    const quint64 counter = ++g_replaceCounter;
    const QString temp = QStringLiteral("%1.tmp.%2.%3.%4").arg(path).arg(::getpid()).arg(counter).arg(epochMicros());
    const QByteArray tempName = QFile::encodeName(temp);
    std::exception_ptr failure;
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        failure = std::make_exception_ptr(FileSystemError::fromErrno(QStringLiteral("Cannot open file"), temp, errno));
    } else {
        qsizetype done = 0;
        // write may take less than it is offered: with 10 bytes and a first result of 6, the next
        // call offers the last 4. EINTR repeats the call.
        while (!failure && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failure = std::make_exception_ptr(FileSystemError::fromErrno(QStringLiteral("Cannot write to file"), temp, errno));
            else done += n;
        }
        // Must come before the rename; otherwise a power loss could leave the final name on a file
        // whose data never reached the disk.
        if (!failure && ::fsync(fd) != 0)
            failure = std::make_exception_ptr(FileSystemError::fromErrno(QStringLiteral("Cannot flush file"), temp, errno));
        // close stands first in the condition so that it runs even after an earlier failure. Linux
        // releases the descriptor on EINTR too, so that is no error.
        if (::close(fd) != 0 && !failure && errno != EINTR)
            failure = std::make_exception_ptr(FileSystemError::fromErrno(QStringLiteral("Cannot close file"), temp, errno));
    }
    if (!failure && ::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0)
        failure = std::make_exception_ptr(FileSystemError::fromErrno(QStringLiteral("Cannot rename file"), temp, errno));
    if (failure) {
        ::unlink(tempName.constData());
        std::rethrow_exception(failure);
    }
    // Flushing the directory makes the rename itself durable. Errors are ignored, as the new
    // content is already in place.
    const int dfd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// Copies rather than moves, so the store's path keeps a file until the backup is swapped in. The
// name is fixed, so a later copy replaces an earlier one.
void SharedPreferencesRepairUtils::_copyAsideForForensics(const QString& file, Clock& clock) {
    try {
        const auto bytes = PreferencesFileOps::system().read(file);
        if (bytes) _atomicReplace(file + QStringLiteral(".corrupt"), *bytes);
    } catch (...) {
        // Too large (or unreadable) to copy: moved aside whole instead of being overwritten.
        _renameCorruptFileIfPossible(file, clock);
    }
}

void SharedPreferencesRepairUtils::_renameCorruptFileIfPossible(const QString& file, Clock& clock) {
    try {
        storage_files::setAsideCorrupt(file, clock.epochMs());
    } catch (...) {
    }
}

SharedPreferencesRepairOutcome SharedPreferencesRepairUtils::repairIfNeeded(const QString& dir, Clock& clock, const QString& fileName,
                                                                            PreferencesFileOps* ops) {
    try {
        const QString file = storeFile(dir, fileName);
        if (!fileExists(file)) return SharedPreferencesRepairOutcome::noAction;
        const auto current = _readPrefs(file, ops);
        if (current.state == ReadState::valid) return SharedPreferencesRepairOutcome::noAction;
        if (current.state == ReadState::unavailable) return SharedPreferencesRepairOutcome::unavailable;
        makeDirs(dir);
        const QString backup = backupOf(file);
        if (fileExists(backup)) {
            const auto b = _readPrefs(backup, ops);
            // Stops before the reset: a backup that cannot be read now may still be good, and with
            // the damaged store left in place a later call can restore it.
            if (b.state == ReadState::unavailable) return SharedPreferencesRepairOutcome::unavailable;
            if (b.state == ReadState::valid) {
                _copyAsideForForensics(file, clock);
                try {
                    _atomicReplace(file, b.bytes);
                } catch (...) {
                    return SharedPreferencesRepairOutcome::unavailable;
                }
                return SharedPreferencesRepairOutcome::restoredFromBackup;
            }
            _renameCorruptFileIfPossible(backup, clock);
        }
        _renameCorruptFileIfPossible(file, clock);
        _atomicReplace(file, QByteArrayLiteral("{}"));
        return SharedPreferencesRepairOutcome::resetToEmpty;
    } catch (...) {
        return SharedPreferencesRepairOutcome::unavailable;
    }
}

// Writes the very bytes that passed validation, not a second read of the store, so a change made
// to the file in between does not reach the backup unchecked.
bool SharedPreferencesRepairUtils::captureBackup(const QString& dir, const std::function<bool()>& abort,
                                                 const QString& fileName) {
    try {
        const QString file = storeFile(dir, fileName);
        const auto current = _readPrefs(file);
        if (current.state != ReadState::valid) return false;
        makeDirs(dir);
        if (abort && abort()) return false;
        _atomicReplace(backupOf(file), current.bytes);
        return true;
    } catch (...) {
        return false;
    }
}

bool SharedPreferencesRepairUtils::invalidateBackup(const QString& dir, const QString& fileName) {
    try {
        const QString backup = backupOf(storeFile(dir, fileName));
        if (fileExists(backup)) ::unlink(QFile::encodeName(backup).constData());
        // Looks again instead of using the result of unlink, so a backup that was absent from the
        // start also gives true.
        return !fileExists(backup);
    } catch (...) {
        return false;
    }
}

} // namespace qn
