#pragma once
// File-level care of the preferences file: validation, repair from the backup, the backup itself.
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace qn {

class Clock;
class PreferencesFileOps;

enum class SharedPreferencesRepairOutcome { noAction, restoredFromBackup, resetToEmpty, unavailable };
QString toString(SharedPreferencesRepairOutcome o);

inline constexpr const char* kPreferencesFileName = "preferences.json";

class SharedPreferencesRepairUtils {
public:
    // A store file that exists but cannot be read is `unavailable` and nothing is touched: the
    // settings in it may well be intact. `ops` reads the files (the system's when none); `clock`
    // stamps the names of the copies set aside.
    static SharedPreferencesRepairOutcome repairIfNeeded(const QString& dir, Clock& clock,
                                                         const QString& fileName = kPreferencesFileName,
                                                         PreferencesFileOps* ops = nullptr);
    // True when the backup was written. `abort` is asked right before the backup is replaced; a
    // true answer leaves the backup untouched.
    static bool captureBackup(const QString& dir, const std::function<bool()>& abort = {},
                              const QString& fileName = kPreferencesFileName);
    // True when no backup exists afterwards.
    static bool invalidateBackup(const QString& dir, const QString& fileName = kPreferencesFileName);

    static QString storeFile(const QString& dir, const QString& fileName = kPreferencesFileName);

private:
    enum class ReadState { unavailable, valid, invalid };
    struct ReadResult {
        ReadState state = ReadState::unavailable;
        QByteArray bytes;
    };

    static ReadResult _readPrefs(const QString& file, PreferencesFileOps* ops = nullptr);
    // Throws FileSystemError; the temporary file is removed on failure.
    static void _atomicReplace(const QString& path, const QByteArray& bytes);
    static void _copyAsideForForensics(const QString& file, Clock& clock);
    static void _renameCorruptFileIfPossible(const QString& file, Clock& clock);
};

} // namespace qn
