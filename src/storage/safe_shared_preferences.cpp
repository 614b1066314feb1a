/*
 * Guards the preferences store: it opens the store under a time limit, awaits writes while
 * reporting slow or failed ones, checks and repairs the file at start, and manages a backup of it.
 * Failures pass through recordFailure() into the log and a diagnostic breadcrumb, while preflight
 * findings wait in _pending until the reporter is ready. Opening and directory lookups are bounded
 * by debugTimeout, but a write is awaited until its real result is known. preflightRepair()
 * belongs before the first load, because the store reads its file once and would not see a later
 * repair.
 */
#include "storage/safe_shared_preferences.h"

#include "core/async/spawn.h"
#include "core/async/with_timeout.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "core/platform/paths.h"
#include "exceptions/app_exception.h"
#include "exceptions/storage_errors.h"
#include "storage/shared_preferences_repair_utils_detail.h"
#include "storage/storage_failure_notice.h"
#include "storage/storage_files.h"
#include "storage/storage_reporter.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <vector>

namespace qn {

namespace {

Task<QString> defaultDirectory() {
    const QString dir = paths::appSupportDir();
    if (dir.isEmpty()) throw MissingPlatformDirectoryError(QStringLiteral("Unable to get application support directory"));
    co_return dir;
}

Task<PreferencesStore*> defaultStore() {
    auto& store = PreferencesStore::instance();
    store.ensureLoaded();
    co_return &store;
}

// The exception is rethrown to sort it by type, so the pointer must not be null. The answer
// becomes the end of a report label: the label "settings" with a file error of EACCES gives
// "settings_load_path_access".
QString loadErrorKind(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const FormatError&) {
        return QStringLiteral("format");
    } catch (const MissingPlatformDirectoryError&) {
        return QStringLiteral("missing_plugin");
    } catch (const FileSystemError& fs) {
        if (fs.osErrorCode() == EACCES || fs.osErrorCode() == EPERM) return QStringLiteral("path_access");
        if (fs.osErrorCode() == ENOENT) return QStringLiteral("path_not_found");
        return QStringLiteral("filesystem");
    } catch (const StateError&) {
        return QStringLiteral("state");
    } catch (...) {
        return QStringLiteral("other");
    }
}

} // namespace

// Writes killed half-way leave full copies of the settings behind; nothing else removes them.
void SafeSharedPreferences::removeStaleTemps(const QString& dir) {
    // Cleaning up is optional work. A failure is logged and goes no further, so the repair that
    // follows in preflightRepair() still runs.
    try {
        const int removed = storage_files::removeStaleWriterTemps(dir, QLatin1String(kPreferencesFileName), _clock.epochMs());
        if (removed > 0)
            log::info(QStringLiteral("[SafeSharedPreferences] removed %1 temporary file(s) of interrupted writes").arg(removed));
    } catch (...) {
        log::warn(QStringLiteral("[SafeSharedPreferences] could not remove temporary files of interrupted writes: ") +
                  describeException(std::current_exception()));
    }
}

// An empty provider is allowed: resolveDirectory() and getInstance() then use the default
// directory and the process-wide store.
SafeSharedPreferences::SafeSharedPreferences(Clock& clock, DirectoryProvider directory, StoreProvider store)
    : _clock(clock), _directoryProvider(std::move(directory)), _storeProvider(std::move(store)) {}

SafeSharedPreferences::~SafeSharedPreferences() {
    // The listener's callback holds this, so it must be taken off the reporter before the object
    // is gone.
    if (_gateListener) StorageReporter::removeDiagnosticGateListener(_gateListener);
}

SafeSharedPreferences& SafeSharedPreferences::instance() {
    return RootInstance<SafeSharedPreferences>::get("SafeSharedPreferences");
}

Task<QString> SafeSharedPreferences::resolveDirectory() {
    if (_directoryProvider) co_return co_await _directoryProvider();
    co_return co_await defaultDirectory();
}

// ---- reporting -------------------------------------------------------------------------------

void SafeSharedPreferences::_recordStorageEvent(const QString& label, std::exception_ptr error, const QString& stack,
                                                const QString& component, const QString& text, const QString& result) {
    log::warn(QLatin1Char('[') + component + QStringLiteral("] ") + text);
    DiagnosticBreadcrumbOptions crumb;
    crumb.level = TelemetryLevel::warning;
    crumb.platform = QStringLiteral("linux");
    crumb.state = label;
    crumb.result = result;
    crumb.errorType = storageErrorTypeName(error);
    // The breadcrumb gets the description after sanitizing, and of the stack only whether there
    // was one.
    crumb.safeSummary = StorageReporter::sanitizeDiagnosticSummary(describeException(error));
    crumb.data = Json{{"had_stack", !stack.isEmpty()}};
    crumb.bypassThrottle = true;
    StorageReporter::addDiagnosticBreadcrumb(QStringLiteral("storage"), component, QStringLiteral("prefs.") + label, crumb);
}

void SafeSharedPreferences::recordFailure(const QString& label, std::exception_ptr error, const QString& stack,
                                          const QString& component) {
    _recordStorageEvent(label, error, stack, component,
                        label + QStringLiteral(" failed: ") + describeException(error), QStringLiteral("failed"));
}

void SafeSharedPreferences::_recordStillRunning(const QString& name, const QString& st, std::exception_ptr timeoutError) {
    // The result field carries "slow" or "wedged" instead of "failed", since the write may still
    // succeed.
    _recordStorageEvent(name, timeoutError, QString(), QStringLiteral("SafeSharedPreferences"),
                        name + QStringLiteral(" is still running (") + st + QStringLiteral("); no result yet: ") +
                            describeException(timeoutError),
                        st);
}

// ---- open ------------------------------------------------------------------------------------

Task<PreferencesStore*> SafeSharedPreferences::getInstance(QString label) {
    // The exception is kept here and handled after the try block, because co_await is not allowed
    // inside a catch handler.
    std::exception_ptr loadError;
    try {
        auto task = _storeProvider ? _storeProvider() : defaultStore();
        auto store = co_await withTimeout<PreferencesStore*>(std::move(task), debugTimeout, _clock);
        // This tests the optional, not the pointer in it: an empty optional means the time limit
        // passed. A null pointer from a provider is returned as it is, without a report.
        if (store) co_return *store;
        recordFailure(label + QStringLiteral("_load_timeout"),
                      std::make_exception_ptr(StorageTimeoutError(QStringLiteral("preferences store did not open in time"), debugTimeout)));
        co_return nullptr;
    } catch (...) {
        loadError = std::current_exception();
    }
    recordFailure(label + QStringLiteral("_load_") + loadErrorKind(loadError), loadError);
    // Without the store nothing the user changes can be saved; say so once, not only in the log.
    StorageFailureNotice::instance().report(StorageFailureKind::preferences, _clock);
    // This only adds a second report on the state of the file; the caller gets nullptr whatever it
    // finds.
    co_await _observeLoadFailure(loadError, label);
    co_return nullptr;
}

Task<void> SafeSharedPreferences::_observeLoadFailure(std::exception_ptr loadError, QString label) {
    try {
        auto dir = co_await withTimeout<QString>(resolveDirectory(), debugTimeout, _clock);
        if (!dir) {
            recordFailure(label + QStringLiteral("_observe_timeout"),
                          std::make_exception_ptr(StorageTimeoutError(QStringLiteral("directory resolution"), debugTimeout)));
            co_return;
        }
        const QString file = SharedPreferencesRepairUtils::storeFile(*dir);
        QFileInfo info(file);
        QString suffix;
        // The tests go from cheap to costly, and the first match decides: a file of 0 bytes is
        // "empty" and is not parsed. "Loadable" means that the file reads as a JSON map now,
        // although the load itself failed. The original load error is recorded again under the
        // longer label.
        if (!info.exists()) suffix = QStringLiteral("_load_store_absent");
        else if (info.size() == 0) suffix = QStringLiteral("_load_store_empty");
        else if (prefs_repair_detail::isValidUtf8JsonMap(file)) suffix = QStringLiteral("_load_store_loadable");
        else suffix = QStringLiteral("_load_store_unusable");
        recordFailure(label + suffix, loadError);
    } catch (...) {
        recordFailure(label + QStringLiteral("_observe_failed"), std::current_exception());
    }
}

// ---- guarded writes --------------------------------------------------------------------------

Task<bool> SafeSharedPreferences::_writeBool(std::function<Task<bool>()> write, QString label) {
    // Runs one write and answers with its real result. No time limit ends the wait: a guess of
    // false could be followed by the change reaching the disk after all. The two timers only
    // report that the write is taking long.
    Clock& c = _clock;
    std::optional<SharedFuture<bool>> running;
    std::exception_ptr startError;
    try {
        // Starting the write can itself throw before there is anything to await. That error is
        // kept and takes the same path below as one thrown by the running write.
        running = share(write());
    } catch (...) {
        startError = std::current_exception();
    }
    Clock::TimerId slow = 0, wedged = 0;
    if (running) {
        // The timer callbacks capture the label alone and call static functions, so they do not
        // depend on this object.
        slow = c.startTimer(debugTimeout, [label] {
            _recordStillRunning(label + QStringLiteral("_slow"), QStringLiteral("slow"),
                                std::make_exception_ptr(StorageTimeoutError(
                                    QStringLiteral("still writing after the reporting deadline; awaiting the real result rather than guessing"),
                                    debugTimeout)));
        });
        // The later mark also sends an error message, besides the breadcrumb. The delay is in
        // milliseconds and is shown in seconds, so 30000 would read as "30s".
        wedged = c.startTimer(debugWedgedReportDelay, [label] {
            _recordStillRunning(label + QStringLiteral("_wedged"), QStringLiteral("wedged"),
                                std::make_exception_ptr(StorageTimeoutError(
                                    QStringLiteral("still writing after the escalation mark; STILL awaiting \u2014 this reports a wedge, it does not decide the write"),
                                    debugWedgedReportDelay)));
            StorageReporter::captureMessage(
                QStringLiteral("Settings write still in flight after %1s (%2) \u2014 no verdict returned; the caller is still waiting")
                    .arg(debugWedgedReportDelay / 1000)
                    .arg(label),
                TelemetryLevel::error);
        });
    }
    // The ids are captured by value, so this must stay below the startTimer() calls; placed
    // earlier it would hold zeros. Each way out below calls it, since a timer left running would
    // report a finished write as still in flight.
    auto cancelTimers = [&c, slow, wedged] {
        c.cancelTimer(slow);
        c.cancelTimer(wedged);
    };
    std::exception_ptr failure = startError;
    bool answer = false;
    if (running) {
        try {
            answer = co_await *running;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        cancelTimers();
        try {
            // Rethrown to tell the types apart. A reentrant write is recorded and passed on to the
            // caller, without a notice to the user; any other exception raises the notice and
            // becomes false.
            std::rethrow_exception(failure);
        } catch (const ReentrantWriteError&) {
            recordFailure(label + QStringLiteral("_reentrant_write"), failure);
            throw;
        } catch (...) {
            recordFailure(label, failure);
            StorageFailureNotice::instance().report(StorageFailureKind::preferences, _clock);
            co_return false;
        }
    }
    // The store answers false after a failed write that did not throw, for instance when no path
    // could be resolved. It is recorded under its own "_false" label to set it apart from an
    // exception.
    if (!answer) {
        recordFailure(label + QStringLiteral("_false"),
                      std::make_exception_ptr(StateError(QStringLiteral("preferences store operation returned false"))));
        // The change did not reach the disk (full, read-only, I/O error): said once, not only logged.
        StorageFailureNotice::instance().report(StorageFailureKind::preferences, _clock);
    }
    cancelTimers();
    co_return answer;
}

namespace {
// The co_return is not reached, but it makes this function a coroutine. With a null store the
// setters below therefore report through _writeBool() like any other failed write, instead of
// using the pointer.
Task<bool> noStore() {
    throw StateError(QStringLiteral("preferences store is not available"));
    co_return false;
}
} // namespace

Task<bool> SafeSharedPreferences::setString(PreferencesStore* store, QString key, QString value, QString label) {
    // The lambda is a plain function that returns the store's task. The store's setter takes its
    // arguments by value, so the task does not refer to the strings captured here.
    std::function<Task<bool>()> write = [store, key, value]() -> Task<bool> { return store ? store->setString(key, value) : noStore(); };
    co_return co_await _writeBool(std::move(write), label);
}
Task<bool> SafeSharedPreferences::setInt(PreferencesStore* store, QString key, qint64 value, QString label) {
    std::function<Task<bool>()> write = [store, key, value]() -> Task<bool> { return store ? store->setInt(key, value) : noStore(); };
    co_return co_await _writeBool(std::move(write), label);
}
Task<bool> SafeSharedPreferences::setBool(PreferencesStore* store, QString key, bool value, QString label) {
    std::function<Task<bool>()> write = [store, key, value]() -> Task<bool> { return store ? store->setBool(key, value) : noStore(); };
    co_return co_await _writeBool(std::move(write), label);
}
Task<bool> SafeSharedPreferences::setStringList(PreferencesStore* store, QString key, QStringList value, QString label) {
    std::function<Task<bool>()> write = [store, key, value]() -> Task<bool> { return store ? store->setStringList(key, value) : noStore(); };
    co_return co_await _writeBool(std::move(write), label);
}
Task<bool> SafeSharedPreferences::remove(PreferencesStore* store, QString key, QString label) {
    std::function<Task<bool>()> write = [store, key]() -> Task<bool> { return store ? store->remove(key) : noStore(); };
    co_return co_await _writeBool(std::move(write), label);
}

Task<bool> SafeSharedPreferences::clear(PreferencesStore* store) {
    const bool ok = co_await _writeBool([store]() -> Task<bool> { return store ? store->clear() : noStore(); },
                                        QStringLiteral("account_deletion_legacy_prefs_clear"));
    // The backup goes only after the store has really been cleared; if it stayed, a later repair
    // could bring the cleared settings back. The answer is that of the clear, and trouble with the
    // backup is only recorded.
    if (ok) co_await invalidateSettingsBackup();
    co_return ok;
}

// ---- preflight -------------------------------------------------------------------------------

void SafeSharedPreferences::_recordPreflight(const QString& label, std::exception_ptr error, const QString& stack) {
    // Once the reporter is initialized a finding is recorded directly. Before that it is logged
    // and queued, and the first queued one registers a single listener that flushes the queue when
    // the gate changes.
    if (StorageReporter::isInitialized()) {
        recordFailure(label, error, stack);
        return;
    }
    log::warn(QStringLiteral("[SafeSharedPreferences] ") + label + QStringLiteral(" (deferred \u2014 upload gate not open)"));
    _pending.push_back({label, error, stack});
    if (!_gateListener) {
        _gateListener = makeDiagnosticGateListener([this] { flushPendingPreflightReports(); });
        StorageReporter::addDiagnosticGateListener(_gateListener);
    }
}

// Denied consent drops the queue and logs only the count. Granted consent with an initialized
// reporter sends the reports in the order they were made. In any other state the queue stays as it
// is for a later call.
void SafeSharedPreferences::flushPendingPreflightReports() {
    if (_pending.empty()) return;
    const auto consent = StorageReporter::consent();
    if (consent == DiagnosticConsentState::denied) {
        const auto count = _pending.size();
        _pending.clear();
        log::info(QStringLiteral("[SafeSharedPreferences] settings_preflight_reports_dropped_no_consent (count=%1) \u2014 "
                                 "diagnostics consent denied, so these are deliberately not sent")
                      .arg(count));
        return;
    }
    if (StorageReporter::isInitialized() && consent == DiagnosticConsentState::granted) {
        // The list is moved out first, so a finding queued while these are being recorded cannot
        // disturb the loop.
        auto reports = std::move(_pending);
        _pending.clear();
        for (const auto& r : reports) recordFailure(r.label, r.error, r.stack);
    }
}

Task<std::optional<SharedPreferencesRepairOutcome>> SafeSharedPreferences::preflightRepair() {
    static const QString here = QStringLiteral("SafeSharedPreferences.preflightRepair");
    // Stands for a finding where no exception was caught, because the reporting needs an
    // exception. The text in here is passed as the stack with it.
    auto signal = [] { return std::make_exception_ptr(PreflightSignal()); };
    QString dir;
    try {
        auto resolved = co_await withTimeout<QString>(resolveDirectory(), debugTimeout, _clock);
        if (!resolved) {
            _recordPreflight(QStringLiteral("settings_preflight_resolve_timeout"),
                             std::make_exception_ptr(StorageTimeoutError(QStringLiteral("directory resolution"), debugTimeout)), QString());
            // An empty optional tells the caller that the check could not be completed, which is
            // different from noAction.
            co_return std::nullopt;
        }
        dir = *resolved;
    } catch (...) {
        _recordPreflight(QStringLiteral("settings_preflight_resolve_failed"), std::current_exception(), QString());
        co_return std::nullopt;
    }

    try {
        const QString file = SharedPreferencesRepairUtils::storeFile(dir);
        removeStaleTemps(dir);
        // The file is examined before the repair, which may replace it and so remove the evidence.
        // This block has its own try, so a failed look at the file is recorded and the repair is
        // still attempted.
        try {
            QFileInfo info(file);
            if (info.exists()) {
                if (info.size() == 0) _recordPreflight(QStringLiteral("settings_preflight_store_empty"), signal(), here);
                else if (!prefs_repair_detail::isValidUtf8JsonMapOrThrow(file))
                    _recordPreflight(QStringLiteral("settings_preflight_store_unusable"), signal(), here);
            }
        } catch (...) {
            _recordPreflight(QStringLiteral("settings_preflight_shape_probe"), std::current_exception(), QString());
        }

        const auto outcome = SharedPreferencesRepairUtils::repairIfNeeded(dir, _clock);
        switch (outcome) {
        case SharedPreferencesRepairOutcome::restoredFromBackup:
            _recordPreflight(QStringLiteral("settings_preflight_restored_from_backup"), signal(), here);
            break;
        case SharedPreferencesRepairOutcome::resetToEmpty:
            // Lost settings are recorded at once through recordFailure() and also sent as a
            // message, while the other outcomes go through the preflight queue.
            recordFailure(QStringLiteral("settings_preflight_reset_settings_lost"), signal(), here);
            StorageReporter::captureMessage(
                QStringLiteral("Settings store reset to empty at preflight \u2014 user settings lost (no usable backup)"),
                TelemetryLevel::error);
            break;
        case SharedPreferencesRepairOutcome::unavailable:
            _recordPreflight(QStringLiteral("settings_preflight_repair_unavailable"), signal(), here);
            break;
        case SharedPreferencesRepairOutcome::noAction: break;
        }
        co_return outcome;
    } catch (const StorageTimeoutError&) {
        // A timeout gets its own label; every other error is recorded as a failed repair. Both end
        // in the empty answer below.
        _recordPreflight(QStringLiteral("settings_preflight_repair_timeout"), std::current_exception(), QString());
    } catch (...) {
        _recordPreflight(QStringLiteral("settings_preflight_repair_failed"), std::current_exception(), QString());
    }
    co_return std::nullopt;
}

// ---- backup ----------------------------------------------------------------------------------

Task<void> SafeSharedPreferences::runBackupCapture() {
    if (_backupDone) co_return;
    // Set before the first co_await, so a second call during the directory lookup returns at once.
    // It is not reset after a failure: there is one attempt per object.
    _backupDone = true;
    try {
        auto dir = co_await withTimeout<QString>(resolveDirectory(), debugTimeout, _clock);
        // The timeout is thrown so that it is reported by the same handler as any other capture
        // error.
        if (!dir) throw StorageTimeoutError(QStringLiteral("directory resolution"), debugTimeout);
        // Re-checked right before the backup is replaced: a clear during the resolution wins.
        SharedPreferencesRepairUtils::captureBackup(*dir, [this] { return _backupInvalidated; });
    } catch (...) {
        recordFailure(QStringLiteral("settings_backup_capture"), std::current_exception());
    }
}

SharedFuture<void> SafeSharedPreferences::captureSettingsBackup() {
    // The future is kept after it has finished, so later callers share the one capture and its
    // result instead of starting another.
    if (!_capture) _capture = share(runBackupCapture());
    return *_capture;
}

namespace {
// Gives withTimeout() a task to wait on and drops any error of the capture, since the caller only
// needs to know that it has ended.
Task<void> waitIgnoring(SharedFuture<void> f) {
    try {
        co_await f;
    } catch (...) {
    }
}

// Both parameters are taken by value, because this task goes on running after the function that
// spawned it has returned. It waits for the capture without a time limit and then deletes whatever
// backup was written.
Task<void> deleteAgainAfter(SharedFuture<void> capture, QString dir) {
    try {
        co_await capture;
    } catch (...) {
    }
    SharedPreferencesRepairUtils::invalidateBackup(dir);
}
} // namespace

Task<void> SafeSharedPreferences::invalidateSettingsBackup() {
    // The flag comes before any wait, so a running capture sees it in its last check before
    // replacing the backup. If that capture is stuck in its directory lookup, the wait below
    // expires, the present backup is deleted, and a spawned task deletes once more when the
    // capture ends.
    _backupInvalidated = true;
    if (_capture && !_capture->isDone()) co_await withTimeout<void>(waitIgnoring(*_capture), debugTimeout, _clock);
    // Keeps a capture that has not started yet from writing a new backup after this point.
    _backupDone = true;
    try {
        auto dir = co_await withTimeout<QString>(resolveDirectory(), debugTimeout, _clock);
        if (!dir) throw StorageTimeoutError(QStringLiteral("directory resolution"), debugTimeout);
        // False means that the backup is still there. It is recorded as incomplete, and the check
        // for a running capture below is still made.
        if (!SharedPreferencesRepairUtils::invalidateBackup(*dir)) {
            recordFailure(QStringLiteral("settings_backup_invalidate_incomplete"),
                          std::make_exception_ptr(StateError(QStringLiteral("backup still present after clear"))));
        }
        // A capture still in flight after the bounded wait must not leave a backup behind.
        if (_capture && !_capture->isDone()) spawn(QStringLiteral("settings_backup_invalidate"), deleteAgainAfter(*_capture, *dir));
    } catch (...) {
        recordFailure(QStringLiteral("settings_backup_invalidate"), std::current_exception());
    }
}

} // namespace qn
