#include "services/vpn/node_switch_restore_marker.h"
#include "core/time/required_clock.h"

#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/telemetry/telemetry.h"
#include "core/time/clock.h"
#include "storage/key_value_store.h"
#include "storage/storage_init_service.h"
#include "storage/storage_retry_utils.h"

namespace qn {

namespace {
constexpr const char* kNodeSwitchRestoreMarkerTag = "[VPNService.restoreMarker]";

} // namespace

NodeSwitchRestoreMarker::NodeSwitchRestoreMarker(KeyValueStore* store, StorageInitService* storageInit, Clock* clock,
                                                 Telemetry* telemetry)
    : _store(store), _storageInit(storageInit), _clock(&requiredClock(clock, "NodeSwitchRestoreMarker")), _telemetry(telemetry) {}

NodeSwitchRestoreMarker::~NodeSwitchRestoreMarker() { _scope.close(); }

KeyValueStore* NodeSwitchRestoreMarker::store() const { return _store ? _store : KeyValueStore::shared(); }

void NodeSwitchRestoreMarker::breadcrumb(const QString& phase, const QString& level, const QString& result, const QString& error) {
    if (!_telemetry) return;
    DiagnosticBreadcrumbOptions o;
    o.level = level == QLatin1String("error") ? TelemetryLevel::error : TelemetryLevel::warning;
    o.platform = QStringLiteral("linux");
    o.result = result;
    o.bypassThrottle = true;
    if (!error.isEmpty()) o.data["error"] = toStd(error);
    _telemetry->addDiagnosticBreadcrumb(QStringLiteral("native_bridge"), QStringLiteral("vpn_service"), phase, std::move(o));
}

Task<> NodeSwitchRestoreMarker::ensureStorageReady(QString label) {
    if (!_storageInit) throw std::logic_error(("StorageInitService not registered (caller=" + label + ")").toStdString());
    const SharedFuture<void> ready = _storageInit->ready();
    try {
        co_await ready;
    } catch (const std::exception& e) {
        log::warn(QString(kNodeSwitchRestoreMarkerTag) + " ⚠️ Storage initialization failed before " + label + ": " + QString::fromUtf8(e.what()));
        throw;
    }
}

Task<> NodeSwitchRestoreMarker::writeStored(bool value) {
    KeyValueStore* kv = store();
    if (!kv) throw std::runtime_error("no key-value store");
    const StorageMutationOutcome outcome =
        co_await SafeStoreMutation::writeSafelyAwaited(kv, kKey, Json(value), QStringLiteral("VPNService"), true);
    if (outcome != StorageMutationOutcome::written) throw std::runtime_error(("marker write " + toString(outcome)).toStdString());
}

Task<bool> NodeSwitchRestoreMarker::setLocked(bool value) {
    const Liveness alive = _scope.watch();
    const qint64 version = ++_version;
    _value = value;
    _loaded = true;
    if (!_storageInit) {
        _dirtyVersion = version;
        log::info(QString(kNodeSwitchRestoreMarkerTag) + QString(" ⚠️ Node-switch restore-pending marker (%1) set before storage is up; armed in memory "
                                          "and queued for flush (v%2)")
                                      .arg(value ? "true" : "false")
                                      .arg(version));
        co_return true;
    }
    std::exception_ptr failure;
    try {
        co_await ensureStorageReady(QStringLiteral("nodeSwitchRestorePending.write"));
        co_await writeStored(value);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return false;
    if (!failure) {
        if (_dirtyVersion == version) _dirtyVersion.reset();
        co_return false;
    }
    const QString error = describeException(failure);
    log::warn(QString(kNodeSwitchRestoreMarkerTag) + " ⚠️ Could not persist node-switch restore-pending marker: " + error);
    _dirtyVersion = version;
    if (value && _version == version) {
        _value = true;
        _loaded = false;
    }
    breadcrumb(QStringLiteral("vpn_stop.node_switch_marker_write_failed"), QStringLiteral("error"),
               value ? QStringLiteral("set_pending") : QStringLiteral("clear"), error);
    co_return true;
}

Task<> NodeSwitchRestoreMarker::arm() {
    const Liveness alive = _scope.watch();
    bool needsFlush = false;
    {
        auto lock = co_await _lock.lock();
        if (!alive) co_return;
        needsFlush = co_await setLocked(true);
    }
    if (alive && needsFlush) scheduleFlush();
}

Task<> NodeSwitchRestoreMarker::clearIfUnchanged(qint64 seenVersion, QString reason) {
    const Liveness alive = _scope.watch();
    bool needsFlush = false;
    {
        auto lock = co_await _lock.lock();
        if (!alive) co_return;
        if (_version != seenVersion) {
            log::info(QString(kNodeSwitchRestoreMarkerTag) + QString(" ↩️ NOT redeeming the node-switch marker (%1): a newer abort armed v%2 while this "
                                              "restore was in flight (saw v%3)")
                                          .arg(reason)
                                          .arg(_version)
                                          .arg(seenVersion));
            if (_telemetry) {
                DiagnosticBreadcrumbOptions o;
                o.level = TelemetryLevel::warning;
                o.platform = QStringLiteral("linux");
                o.result = reason;
                o.bypassThrottle = true;
                o.data["seen_version"] = seenVersion;
                o.data["current_version"] = _version;
                _telemetry->addDiagnosticBreadcrumb(QStringLiteral("native_bridge"), QStringLiteral("vpn_service"),
                                                    QStringLiteral("vpn_stop.node_switch_restore_superseded"), std::move(o));
            }
            co_return;
        }
        if (_value || !_loaded) {
            log::info(QString(kNodeSwitchRestoreMarkerTag) + " ✅ Node-switch native restore-pending cleared (" + reason + ")");
            needsFlush = co_await setLocked(false);
        }
    }
    if (alive && needsFlush) scheduleFlush();
}

void NodeSwitchRestoreMarker::retryDirtyWrite(const QString& label) {
    if (!_dirtyVersion || !_storageInit) return;
    log::info(QString(kNodeSwitchRestoreMarkerTag) + " 🔁 Retrying the owed node-switch marker write (" + label + ")");
    scheduleFlush();
}

Task<bool> NodeSwitchRestoreMarker::read() {
    const Liveness alive = _scope.watch();
    retryDirtyWrite(QStringLiteral("durable_read"));
    if (_loaded) co_return _value;
    if (_version > 0) {
        _loaded = true;
        co_return _value;
    }
    std::optional<bool> stored;
    std::exception_ptr failure;
    try {
        co_await ensureStorageReady(QStringLiteral("nodeSwitchRestorePending"));
        KeyValueStore* kv = store();
        if (!kv) throw std::runtime_error("no key-value store");
        const auto value = kv->read(kKey);
        stored = value && value->is_boolean() && value->get<bool>();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return false;
    if (failure) {
        log::warn(QString(kNodeSwitchRestoreMarkerTag) + " ⚠️ Could not read node-switch restore-pending marker: " + describeException(failure));
        co_return _value;
    }
    auto lock = co_await _lock.lock();
    if (!alive) co_return false;
    // A set or clear that raced this read wins.
    if (!_loaded && _version == 0) _value = *stored;
    _loaded = true;
    co_return _value;
}

SharedFuture<void> NodeSwitchRestoreMarker::flushDone() const {
    if (_flush) return *_flush;
    Completer<void> done;
    done.complete();
    return done.future();
}

void NodeSwitchRestoreMarker::scheduleFlush() {
    if (_flush && !_flush->isDone()) return;
    Completer<void> done;
    _flush = done.future();
    _scope.spawn(QStringLiteral("NodeSwitchRestoreMarker.flush"), [](NodeSwitchRestoreMarker* self, Completer<void> done) -> Task<> {
        const Liveness alive = self->_scope.watch();
        std::exception_ptr failure;
        try {
            co_await self->flush();
        } catch (...) {
            failure = std::current_exception();
        }
        done.complete();
        if (failure) std::rethrow_exception(failure);
        Q_UNUSED(alive);
    }(this, done));
}

Task<> NodeSwitchRestoreMarker::flush() {
    const Liveness alive = _scope.watch();
    std::exception_ptr notReady;
    try {
        co_await ensureStorageReady(QStringLiteral("nodeSwitchRestorePending.flush"));
    } catch (...) {
        notReady = std::current_exception();
    }
    if (notReady) {
        log::warn(QString(kNodeSwitchRestoreMarkerTag) + " ⚠️ Node-switch marker flush gave up waiting for storage: " + describeException(notReady));
        co_return;
    }
    static constexpr qint64 kPauses[] = {200, 1000};
    for (int attempt = 0; attempt < 3 && alive; ++attempt) {
        const QString label = QStringLiteral("flush.%1").arg(attempt);
        bool ok = true;
        {
            auto lock = co_await _lock.lock();
            if (!alive) co_return;
            if (!_dirtyVersion || *_dirtyVersion < _version) {
                // Nothing owed, or a newer set or clear wrote its own value.
                if (_dirtyVersion && *_dirtyVersion < _version) _dirtyVersion.reset();
                co_return;
            }
            const qint64 dirty = *_dirtyVersion;
            const bool value = _value;
            std::exception_ptr failure;
            try {
                co_await writeStored(value);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!alive) co_return;
            if (!failure) {
                _dirtyVersion.reset();
                _loaded = true;
                log::info(QString(kNodeSwitchRestoreMarkerTag) + QString(" 💾 Flushed node-switch restore-pending marker to disk (%1, v%2=%3)")
                                              .arg(label)
                                              .arg(dirty)
                                              .arg(value ? "true" : "false"));
                co_return;
            }
            ok = false;
            log::warn(QString(kNodeSwitchRestoreMarkerTag) + " ⚠️ Node-switch marker flush failed (" + label + "): " + describeException(failure));
        }
        if (!ok && attempt < 2) co_await _clock->delay(kPauses[attempt]);
    }
}

} // namespace qn
