#pragma once
// The only way to the preferences store. No operation throws at its caller except a write queued
// from inside a queued write (ReentrantWriteError), which is a programming error.
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "storage/preferences_store.h"
#include "storage/shared_preferences_repair_utils.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

namespace qn {

class SafeSharedPreferences {
public:
    static constexpr qint64 debugTimeout = 2000;
    static constexpr qint64 debugWedgedReportDelay = 30000;

    // Answers the application-support directory; throws when there is none.
    using DirectoryProvider = std::function<Task<QString>()>;
    // Answers the loaded store; throws what loading threw.
    using StoreProvider = std::function<Task<PreferencesStore*>()>;

    static void setApplicationSupportDirectoryProvider(DirectoryProvider provider);
    static void setStoreProvider(StoreProvider provider);
    static void setClock(Clock* clock);
    // Restores the production providers and forgets backup and preflight state.
#ifdef QN_TEST_BUILD
    static void resetForTests();
#endif

    static Task<PreferencesStore*> getInstance(QString label);
    static Task<bool> setString(PreferencesStore* store, QString key, QString value, QString label);
    static Task<bool> setInt(PreferencesStore* store, QString key, qint64 value, QString label);
    static Task<bool> setBool(PreferencesStore* store, QString key, bool value, QString label);
    static Task<bool> setStringList(PreferencesStore* store, QString key, QStringList value, QString label);
    static Task<bool> remove(PreferencesStore* store, QString key, QString label);
    static Task<bool> clear(PreferencesStore* store);

    static void recordFailure(const QString& label, std::exception_ptr error, const QString& stack = {},
                              const QString& component = QStringLiteral("SafeSharedPreferences"));

    // The guarded writer: awaits the write however long it takes, reporting slow and wedged writes.
    static Task<bool> _writeBool(std::function<Task<bool>()> write, QString label);

    // Validates the preferences file and repairs it before anything opens the store.
    static Task<std::optional<SharedPreferencesRepairOutcome>> preflightRepair();
    // Once per process, after the key-value store is up.
    static SharedFuture<void> captureSettingsBackup();
    static Task<void> invalidateSettingsBackup();
    static void flushPendingPreflightReports();
    static size_t pendingPreflightReportCount();

private:
    static Task<QString> resolveDirectory();
    static Task<void> _observeLoadFailure(std::exception_ptr loadError, QString label);
    static void _recordStillRunning(const QString& name, const QString& state, std::exception_ptr timeoutError);
    static void _recordStorageEvent(const QString& label, std::exception_ptr error, const QString& stack,
                                    const QString& component, const QString& text, const QString& result);
    static void _recordPreflight(const QString& label, std::exception_ptr error, const QString& stack);
    static Task<void> runBackupCapture();
};

// Stands in for an exception in preflight reports that have none.
class PreflightSignal : public std::runtime_error {
public:
    PreflightSignal() : std::runtime_error("preflight repair (no exception \u2014 the corrupt store never threw)") {}
};

} // namespace qn
