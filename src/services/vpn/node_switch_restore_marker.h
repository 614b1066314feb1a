#pragma once
// The durable note that a restore of the user's auto-reconnect preference is owed after a node
// switch aborted with the preference suppressed. Memory is authoritative once loaded or written in
// this process; the disk follows with bounded retries and survives a restart.
#include "core/async/async_mutex.h"
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"

#include <QString>
#include <optional>

namespace qn {

class Clock;
class KeyValueStore;
class StorageInitService;
class Telemetry;

class NodeSwitchRestoreMarker {
public:
    static constexpr const char* kKey = "vpn_node_switch_native_restore_pending";

    // Unset store: the process's shared store. Unset readiness: storage is not up yet, so writes
    // stay owed in memory.
    NodeSwitchRestoreMarker(KeyValueStore* store, StorageInitService* storageInit, Clock* clock, Telemetry* telemetry);
    ~NodeSwitchRestoreMarker();

    qint64 version() const { return _version; }
    bool valueInMemory() const { return _value; }
    bool isLoaded() const { return _loaded; }
    bool writeOwed() const { return _dirtyVersion.has_value(); }
    // Set in memory, or not read from disk yet: a connected tunnel must look at it.
    bool mayBePending() const { return _value || !_loaded; }

    // Arms the marker (a node-switch abort).
    Task<> arm();
    // Clears it unless a newer set or clear came after `seenVersion`; not awaited by its callers.
    Task<> clearIfUnchanged(qint64 seenVersion, QString reason);
    Task<bool> read();
    // Schedules the flush of an owed write once storage is up.
    void retryDirtyWrite(const QString& label);
    // Ends when the running flush (if any) has ended.
    SharedFuture<void> flushDone() const;

private:
    Task<bool> setLocked(bool value);  // true: a flush is needed
    Task<> ensureStorageReady(QString label);
    Task<> writeStored(bool value);
    void scheduleFlush();
    Task<> flush();
    void breadcrumb(const QString& phase, const QString& level, const QString& result, const QString& error = {});

    KeyValueStore* store() const;

    KeyValueStore* _store;
    StorageInitService* _storageInit;
    Clock* _clock;
    Telemetry* _telemetry;
    bool _value = false;
    bool _loaded = false;
    qint64 _version = 0;
    std::optional<qint64> _dirtyVersion;
    std::optional<SharedFuture<void>> _flush;
    AsyncMutex _lock;
    TaskScope _scope{QStringLiteral("NodeSwitchRestoreMarker")};
};

} // namespace qn
