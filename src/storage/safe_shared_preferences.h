#pragma once
// The only way to the preferences store. No operation throws at its caller except a write queued
// from inside a queued write (ReentrantWriteError), which is a programming error.
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/telemetry/telemetry.h"
#include "core/time/clock.h"
#include "storage/preferences_store.h"
#include "storage/shared_preferences_repair_utils.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace qn {

// One per process, owned by the composition root: the backup and the deferred preflight reports
// belong to the one preferences file.
class SafeSharedPreferences {
public:
    static constexpr qint64 debugTimeout = 2000;
    static constexpr qint64 debugWedgedReportDelay = 30000;

    // Answers the application-support directory; throws when there is none.
    using DirectoryProvider = std::function<Task<QString>()>;
    // Answers the loaded store; throws what loading threw.
    using StoreProvider = std::function<Task<PreferencesStore*>()>;

    // Unset providers: the application-support directory and the process's preferences file.
    explicit SafeSharedPreferences(Clock& clock, DirectoryProvider directory = {}, StoreProvider store = {});
    ~SafeSharedPreferences();
    SafeSharedPreferences(const SafeSharedPreferences&) = delete;
    SafeSharedPreferences& operator=(const SafeSharedPreferences&) = delete;

    // The root's; fails loudly when no root is bound.
    static SafeSharedPreferences& instance();

    Task<PreferencesStore*> getInstance(QString label);
    Task<bool> setString(PreferencesStore* store, QString key, QString value, QString label);
    Task<bool> setInt(PreferencesStore* store, QString key, qint64 value, QString label);
    Task<bool> setBool(PreferencesStore* store, QString key, bool value, QString label);
    Task<bool> setStringList(PreferencesStore* store, QString key, QStringList value, QString label);
    Task<bool> remove(PreferencesStore* store, QString key, QString label);
    Task<bool> clear(PreferencesStore* store);

    static void recordFailure(const QString& label, std::exception_ptr error, const QString& stack = {},
                              const QString& component = QStringLiteral("SafeSharedPreferences"));

    // The guarded writer: awaits the write however long it takes, reporting slow and wedged writes.
    Task<bool> _writeBool(std::function<Task<bool>()> write, QString label);

    // Validates the preferences file and repairs it before anything opens the store.
    Task<std::optional<SharedPreferencesRepairOutcome>> preflightRepair();
    // Once, after the key-value store is up.
    SharedFuture<void> captureSettingsBackup();
    Task<void> invalidateSettingsBackup();
    void flushPendingPreflightReports();
    size_t pendingPreflightReportCount() const { return _pending.size(); }

private:
    struct PendingReport {
        QString label;
        std::exception_ptr error;
        QString stack;
    };

    Task<QString> resolveDirectory();
    Task<void> _observeLoadFailure(std::exception_ptr loadError, QString label);
    static void _recordStillRunning(const QString& name, const QString& state, std::exception_ptr timeoutError);
    static void _recordStorageEvent(const QString& label, std::exception_ptr error, const QString& stack,
                                    const QString& component, const QString& text, const QString& result);
    void _recordPreflight(const QString& label, std::exception_ptr error, const QString& stack);
    Task<void> runBackupCapture();
    void removeStaleTemps(const QString& dir);

    Clock& _clock;
    DirectoryProvider _directoryProvider;
    StoreProvider _storeProvider;
    std::vector<PendingReport> _pending;
    DiagnosticGateListener _gateListener;
    std::optional<SharedFuture<void>> _capture;
    bool _backupDone = false;
    bool _backupInvalidated = false;
};

// Stands in for an exception in preflight reports that have none.
class PreflightSignal : public std::runtime_error {
public:
    PreflightSignal() : std::runtime_error("preflight repair (no exception \u2014 the corrupt store never threw)") {}
};

} // namespace qn
