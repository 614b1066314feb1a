/*
 * Decides at start whether the previous run crashed early, and after repeated short crashes turns
 * off enableClashApi in the caller's settings. All of it rests on one stored marker: evaluate
 * judges the old one and replaces it, the heartbeat renews its time stamp, and the pause, resume
 * and clean-exit calls change its state. The distance between session start and last stamp then
 * tells the next start how long the run lasted. A second record notes what was switched off, or is
 * inferred to have been, until it is cleared. Storage errors are logged or treated as no data, so
 * they don't stop the start.
 */
#include "services/telemetry/app_crash_detection_service.h"

#include "services/settings/remote_config_service.h"
#include "core/time/required_clock.h"

#include "core/async/spawn.h"
#include "core/config/build_config.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "models/saved_settings.h"
#include "services/settings/settings_service.h"
#include "services/telemetry/sentry_service.h"
#include "storage/key_value_store.h"
#include "storage/storage_retry_utils.h"

#include <QCoreApplication>
#include <stdexcept>

namespace qn {

namespace {
const QString kAppCrashDetectionServiceTag = QStringLiteral("[AppCrashDetection] ");
const QString kWriteLabel = QStringLiteral("AppCrashDetection");

// A marker left in one of these states doesn't raise the count, even if it is still active. The
// match is exact, so these spellings must agree with those passed to _writeMarker.
bool neverCounts(const QString& lifecycle) {
    return lifecycle == u"paused" || lifecycle == u"inactive" || lifecycle == u"clean_exit";
}

// Reads one field; a value of another type makes the whole marker unreadable.
template <typename T>
T field(const Json& j, const char* key, T fallback) {
    auto it = j.find(key);
    // Absent and null both give the fallback, so a marker that holds only "active" still reads,
    // with exitCount 0 and an empty lifecycle.
    if (it == j.end() || it->is_null()) return fallback;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) throw std::runtime_error(std::string("marker field ") + key + " is not a bool");
        return it->get<bool>();
    } else if constexpr (std::is_same_v<T, qint64>) {
        if (!it->is_number_integer()) throw std::runtime_error(std::string("marker field ") + key + " is not an integer");
        return it->get<qint64>();
    } else {
        if (!it->is_string()) throw std::runtime_error(std::string("marker field ") + key + " is not a text");
        return toQString(it->get<std::string>());
    }
}
} // namespace

AppCrashDetectionService& AppCrashDetectionService::instance() {
    return RootInstance<AppCrashDetectionService>::get("AppCrashDetectionService");
}

AppCrashDetectionService::AppCrashDetectionService() : AppCrashDetectionService(Options{}) {}

// _clock is initialised from _options, which works because _options is declared before it in the
// class. Swapping the two members would read an option that isn't constructed yet.
AppCrashDetectionService::AppCrashDetectionService(Options options)
    : _options(std::move(options)), _clock(requiredClock(_options.clock, "AppCrashDetectionService")) {}

// The timer callback holds this, so it must be cancelled before the object goes.
AppCrashDetectionService::~AppCrashDetectionService() { _stopHeartbeat(); }

// Asked for anew on each use rather than kept, and it may be null, which readMarker and _write
// test for.
KeyValueStore* AppCrashDetectionService::store() const {
    return _options.store ? _options.store() : KeyValueStore::shared();
}

// No store, no value, a value that isn't an object and a mistyped field all give none. evaluate
// treats each of these as a first start, so a damaged marker is replaced and its count starts
// again at 0.
std::optional<AppCrashDetectionService::Marker> AppCrashDetectionService::readMarker() const {
    KeyValueStore* kv = store();
    if (!kv) return std::nullopt;
    try {
        const auto value = kv->read(QLatin1String(kMarkerKey));
        if (!value || !value->is_object()) return std::nullopt;
        const Json& j = *value;
        // Only the kind is checked; the number itself is neither compared nor kept.
        if (j.contains("schemaVersion") && !j["schemaVersion"].is_null() && !j["schemaVersion"].is_number_integer())
            throw std::runtime_error("marker field schemaVersion is not an integer");
        Marker m;
        m.active = field<bool>(j, "active", false);
        m.lifecycle = field<QString>(j, "lifecycle", QString());
        m.exitCount = field<qint64>(j, "exitCount", 0);
        m.updatedAtMs = field<qint64>(j, "updatedAtMs", 0);
        m.sessionStartMs = field<qint64>(j, "sessionStartMs", 0);
        m.buildIdentifier = field<QString>(j, "buildIdentifier", QString());
        return m;
    } catch (...) {
        qn::log::warn(kAppCrashDetectionServiceTag + QStringLiteral("Marker parse failed: ") + describeException(std::current_exception()));
        return std::nullopt;
    }
}

// True only for the outcome written; no store and every other outcome give false. Key and value
// are taken by value because the coroutine may outlive the caller's own copies.
Task<bool> AppCrashDetectionService::_write(QString key, Json value) {
    if (!store()) co_return false;
    StorageWriteOptions options;
    options.maxRetries = 2;
    options.baseMilliseconds = 50;
    options.maxMilliseconds = 250;
    const StorageMutationOutcome outcome =
        co_await StorageRetryUtils::safeWrite(store(), std::move(key), std::move(value), kWriteLabel, options);
    co_return outcome == StorageMutationOutcome::written;
}

// Builds the whole marker anew and stamps it with the current time. Whatever should survive, above
// all exitCount and sessionStartMs, has to be passed in again by the caller. A failed write is
// logged and not reported back.
Task<> AppCrashDetectionService::_writeMarker(bool active, QString build, qint64 exitCount, QString lifecycle,
                                              qint64 sessionStartMs, QString cleanExitReason) {
    Json marker = Json::object();
    marker["schemaVersion"] = 2;
    marker["active"] = active;
    marker["lifecycle"] = toStd(lifecycle);
    marker["exitCount"] = exitCount;
    marker["updatedAtMs"] = _clock.epochMs();
    marker["sessionStartMs"] = sessionStartMs;
    marker["buildIdentifier"] = toStd(build);
    // Left out when empty, so the next ordinary write drops an earlier reason. readMarker doesn't
    // read it.
    if (!cleanExitReason.isEmpty()) marker["cleanExitReason"] = toStd(cleanExitReason);
    bool ok = false;
    try {
        ok = co_await _write(QLatin1String(kMarkerKey), marker);
    } catch (...) {
        qn::log::warn(kAppCrashDetectionServiceTag + QStringLiteral("Marker write failed: ") + describeException(std::current_exception()));
        co_return;
    }
    if (!ok) qn::log::warn(kAppCrashDetectionServiceTag + QStringLiteral("Marker write failed: not written"));
}

// An injected answer wins. Otherwise the remote value counts only while an override is active: an
// override to false, or one without a readable value, means not forced.
bool AppCrashDetectionService::controllerForcedOn() const {
    if (_options.controllerForcedOn) return _options.controllerForcedOn();
    const RemoteConfigService* remote = RootInstance<RemoteConfigService>::find();
    if (!remote || !remote->overrideFor(QStringLiteral("features.enable_clash_api_default")).active) return false;
    return remote->getBool(QStringLiteral("features.enable_clash_api_default")).value_or(false);
}

// On by default: no flags, no value and an exception all leave the gate on, and then only short
// sessions count as crashes.
bool AppCrashDetectionService::_isSessionGateEnabled() const {
    try {
        if (_options.remoteFlags) return _options.remoteFlags->getBool(QLatin1String(kSessionGateKey)).value_or(true);
    } catch (...) {
    }
    return true;
}

// Three steps: judge whether the last exit was unclean and short, turn that into a count, and act
// at the second one. Every path writes a fresh active marker for the session now starting. For
// example, exitCount 1, the same build, a last stamp 61,000 ms after the session start and one
// hour ago give count 2, and the setting is switched off.
CrashEvaluationResult AppCrashDetectionService::evaluate(SavedSettings& settings, const QString& build,
                                                         const QString& lastExitFault) {
    const qint64 now = _clock.epochMs();
    _startHeartbeat();
    // Must come before any of the marker writes below, which replace the record of the previous
    // run under the same key.
    const auto marker = readMarker();
    if (!marker) {
        // backfillRestorePendingIfNeeded relies on this later in the run, so evaluate has to go
        // first.
        _firstStart = true;
        spawn(QStringLiteral("AppCrashDetection.writeMarker"), _writeMarker(true, build, 0, QStringLiteral("resumed"), now));
        return {};
    }
    const bool osShutdown = false;  // no record of an operating-system shutdown on this platform
    const bool external = lastExitFault == u"external";
    if (external)
        qn::log::info(kAppCrashDetectionServiceTag + QStringLiteral("previous death was external (") + lastExitFault +
                      QStringLiteral(") — not counting it as a crash"));
    // active stays true until markCleanExit clears it, so an active marker means the run had no
    // orderly end. A marker of another build is not suspicious, which resets the count after an
    // update.
    const bool suspicious = !osShutdown && !external && marker->active && !neverCounts(marker->lifecycle) &&
                            marker->buildIdentifier == build;
    const bool gate = _isSessionGateEnabled();
    const bool durationKnown = marker->sessionStartMs >= 1 && marker->updatedAtMs >= marker->sessionStartMs;
    // Measured to the last stamp, not to the real end, so it can fall short by about one
    // heartbeat. -1 stands for unknown and doesn't count while the gate is on.
    const qint64 duration = durationKnown ? marker->updatedAtMs - marker->sessionStartMs : -1;
    // With the gate on, a last stamp at 61,000 ms counts and one at 180,000 ms doesn't. With it
    // off, the length is ignored.
    bool counts = gate ? (durationKnown && duration <= kSessionGateMs) : true;
    // Tests counts while it still speaks of the length alone; the merge with suspicious below must
    // stay after this block.
    if (suspicious && gate && durationKnown && !counts) {
        // A failure to report must not keep the start's check from finishing.
        try {
            if (SentryService* sentry = _options.sentry ? _options.sentry : RootInstance<SentryService>::find())
                sentry->addBreadcrumb(QStringLiteral("crash_detection"),
                                      QStringLiteral("App unclean exit skipped — long session (not a launch loop)"),
                                      Json{{"session_duration_ms", duration},
                                           {"exit_count", marker->exitCount},
                                           {"build_identifier", toStd(build)},
                                           {"lifecycle", toStd(marker->lifecycle)}});
        } catch (...) {
        }
    }
    counts = counts && suspicious;
    // The absolute value covers a clock that was set back: a stamp one hour ahead is taken as one
    // hour old.
    const qint64 age = std::llabs(now - marker->updatedAtMs);
    // An exit that doesn't count breaks the series and gives 0. So does one whose marker is older
    // than the window: exitCount 1 and an age of 25 hours give 0, not 2.
    const qint64 count = counts && age <= kWindowMs ? marker->exitCount + 1 : 0;

    // The limit is written out here; kCrashThreshold only feeds the log and the report. If the
    // threshold changes, both have to change.
    if (count <= 1) {
        spawn(QStringLiteral("AppCrashDetection.writeMarker"),
              _writeMarker(true, build, count, QStringLiteral("resumed"), now));
        if (counts)
            qn::log::info(kAppCrashDetectionServiceTag + QStringLiteral("Suspicious exit detected (count: %1/%2)").arg(count).arg(kCrashThreshold));
        return {};
    }
    if (!settings.enableClashApi) {
        // Nothing left to switch off; the count keeps growing.
        spawn(QStringLiteral("AppCrashDetection.writeMarker"),
              _writeMarker(true, build, count, QStringLiteral("resumed"), now));
        return {};
    }
    if (controllerForcedOn()) {
        // The remote configuration keeps it on: switching it off would change nothing but the words.
        qn::log::warn(kAppCrashDetectionServiceTag +
                      QStringLiteral("Crash loop detected (count: %1); the controller interface stays on: the remote configuration forces it")
                          .arg(count));
        spawn(QStringLiteral("AppCrashDetection.writeMarker"),
              _writeMarker(true, build, count, QStringLiteral("resumed"), now));
        return {};
    }
    // Changes only the caller's object; the returned settingsChanged tells the caller to save it.
    settings.enableClashApi = false;
    // The count goes back to 0, so it again takes two short crashes to reach this point.
    spawn(QStringLiteral("AppCrashDetection.writeMarker"), _writeMarker(true, build, 0, QStringLiteral("resumed"), now));
    // inferred is false because this run did the switching itself; the backfill below writes true.
    spawn(QStringLiteral("AppCrashDetection.writeRestorePending"),
          _write(QLatin1String(kRestorePendingKey), Json{{"clashApi", true}, {"ipDetection", false}, {"inferred", false}}));
    qn::log::warn(kAppCrashDetectionServiceTag + QStringLiteral("Crash loop detected (count: %1). Disabled: ClashAPI ").arg(count));
    if (SentryService* sentry = _options.sentry ? _options.sentry : RootInstance<SentryService>::find()) {
        const Json context{{"unclean_exit_count", count},
                           {"crash_threshold", kCrashThreshold},
                           {"last_exit_fault", toStd(lastExitFault)},
                           {"session_duration_ms", duration},
                           {"build_identifier", toStd(build)},
                           {"lifecycle", toStd(marker->lifecycle)},
                           {"clash_api_disabled", true},
                           {"ip_detection_disabled", false}};
        // Captures copies, since build and lastExitFault are references that may be gone when the
        // callback runs.
        ScopeCallback scope = [build, lastExitFault, context](TelemetryScope& s) {
            s.setTag(QStringLiteral("platform"), QStringLiteral("linux"));
            s.setTag(QStringLiteral("build"), build);
            s.setTag(QStringLiteral("clash_api_disabled"), QStringLiteral("true"));
            s.setTag(QStringLiteral("ip_detection_disabled"), QStringLiteral("false"));
            s.setTag(QStringLiteral("crash_threshold"), QString::number(kCrashThreshold));
            s.setTag(QStringLiteral("last_exit_fault"), lastExitFault);
            s.setContext(QStringLiteral("crash_marker"), context);
        };
        // Spawned, so the start doesn't wait for the report.
        spawn(QStringLiteral("AppCrashDetection.loopEvent"),
              sentry->captureMessage(QStringLiteral("App crash loop detected — disabled port features"),
                                     TelemetryLevel::warning, scope));
    }
    return {true, true};
}

// Takes the first text that isn't empty: build number, application version, then the version
// compiled in. An exception gives "unknown" instead of stopping the start. The result must stay
// the same between runs of one build, because evaluate compares it with the marker's.
QString AppCrashDetectionService::resolveBuildIdentifier() const {
    try {
        QString build = _options.buildNumber ? _options.buildNumber() : BuildConfig::instance().string("buildNumber");
        if (build.isEmpty()) build = QCoreApplication::applicationVersion();
        if (build.isEmpty()) build = QStringLiteral(QN_APP_VERSION);
        return build;
    } catch (...) {
        qn::log::warn(kAppCrashDetectionServiceTag + QStringLiteral("Failed to resolve build identifier: ") +
                      describeException(std::current_exception()));
        return QStringLiteral("unknown");
    }
}

// Until setLastExitFault is called this is "unknown", which doesn't exempt an exit from counting;
// only "external" does.
QString AppCrashDetectionService::resolveLastExitFault() const { return _lastExitFault; }

// Stops a running timer first, so repeated calls from evaluate and onResumed leave one heartbeat
// and not several.
void AppCrashDetectionService::_startHeartbeat() {
    _stopHeartbeat();
    _heartbeat = _clock.startTimer(kHeartbeatMs, [this] { _heartbeatTick(); });
}

void AppCrashDetectionService::_stopHeartbeat() {
    if (_heartbeat) _clock.cancelTimer(_heartbeat);
    // 0 means no timer, which is what heartbeatRunning tests.
    _heartbeat = 0;
}

void AppCrashDetectionService::_heartbeatTick() {
    // Set again before the checks below, so a tick that finds the storage not ready or the marker
    // paused doesn't end the heartbeat.
    _heartbeat = _clock.startTimer(kHeartbeatMs, [this] { _heartbeatTick(); });
    if (!_storageReady) return;
    const auto m = readMarker();
    // Writing over a paused or cleanly closed marker would make it look like a running session,
    // and its end like a crash.
    if (!m || !m->active || m->lifecycle != u"resumed") return;
    // Everything read is passed back unchanged; only the time stamp moves.
    spawn(QStringLiteral("AppCrashDetection.heartbeat"),
          _writeMarker(true, m->buildIdentifier, m->exitCount, m->lifecycle, m->sessionStartMs));
}

// Keeps the session start, so time spent paused adds to the session's length. Without a marker
// nothing is written and the heartbeat isn't touched.
void AppCrashDetectionService::onResumed() {
    if (!_storageReady) return;
    const auto m = readMarker();
    if (!m) return;
    spawn(QStringLiteral("AppCrashDetection.writeMarker"),
          _writeMarker(true, m->buildIdentifier, m->exitCount, QStringLiteral("resumed"), m->sessionStartMs));
    _startHeartbeat();
}

Task<> AppCrashDetectionService::onPaused() {
    if (!_storageReady) co_return;
    // Stopped before the write is awaited: a tick in between could still read "resumed" and write
    // it over the pause.
    _stopHeartbeat();
    const auto m = readMarker();
    if (!m) co_return;
    co_await _writeMarker(m->active, m->buildIdentifier, m->exitCount, QStringLiteral("paused"), m->sessionStartMs);
}

// Unlike onPaused it writes even when no marker can be read, with "unknown" as build and the
// present time as start. An inactive marker with count 0 ends any series of crashes. The caller
// should await it, or the process may end before the marker is stored.
Task<> AppCrashDetectionService::markCleanExit(QString reason) {
    if (!_storageReady) co_return;
    _stopHeartbeat();
    const auto m = readMarker();
    const QString build = m ? m->buildIdentifier : QStringLiteral("unknown");
    const qint64 start = m ? m->sessionStartMs : _clock.epochMs();
    co_await _writeMarker(false, build, 0, QStringLiteral("clean_exit"), start, reason);
}

std::optional<RestorePendingRecord> AppCrashDetectionService::readRestorePending() const {
    try {
        KeyValueStore* kv = store();
        const auto value = kv ? kv->read(QLatin1String(kRestorePendingKey)) : std::nullopt;
        if (!value || !value->is_object()) return std::nullopt;
        // Only a JSON true passes; 1 or "true" counts as false.
        auto exactlyTrue = [&](const char* key) { return value->contains(key) && (*value)[key] == true; };
        RestorePendingRecord r{exactlyTrue("clashApi"), exactlyTrue("ipDetection"), exactlyTrue("inferred")};
        // A record that names nothing to restore is treated as none, even if inferred is set.
        if (!r.clashApi && !r.ipDetection) return std::nullopt;
        return r;
    } catch (...) {
        return std::nullopt;
    }
}

Task<> AppCrashDetectionService::backfillRestorePendingIfNeeded(const SavedSettings& settings) {
    // Read before the first suspension, so the settings reference isn't needed after the coroutine
    // resumes.
    const bool clashOn = settings.enableClashApi;
    try {
        KeyValueStore* kv = store();
        const auto done = kv ? kv->read(QLatin1String(kBackfilledKey)) : std::nullopt;
        if (done && *done == true) co_return;
        const Json backfilled(true);
        // The flag goes before the record: once it is stored, later starts return above and the
        // question isn't raised a second time.
        const bool written = co_await _write(QLatin1String(kBackfilledKey), backfilled);
        Q_UNUSED(written);
        // A first start's controller is off by a default, not by an earlier crash mitigation.
        if (readRestorePending() || clashOn || _firstStart) co_return;
        qn::log::info(kAppCrashDetectionServiceTag + QStringLiteral("port features are off with no record of who did it — asking the user once "
                                            "whether to restore them"));
        const Json record{{"clashApi", true}, {"ipDetection", false}, {"inferred", true}};
        const bool ok = co_await _write(QLatin1String(kRestorePendingKey), record);
        if (!ok) qn::log::warn(kAppCrashDetectionServiceTag + QStringLiteral("restore-pending write failed: not written"));
    } catch (...) {
        qn::log::warn(kAppCrashDetectionServiceTag + QStringLiteral("restore-pending backfill failed: ") +
                      describeException(std::current_exception()));
    }
}

// Removes the record but leaves the backfill flag, so a user who has answered doesn't get a new
// inferred record at the next start.
Task<> AppCrashDetectionService::clearRestorePending() {
    try {
        const StorageMutationOutcome outcome =
            co_await StorageRetryUtils::safeRemove(store(), QLatin1String(kRestorePendingKey), kWriteLabel);
        if (outcome == StorageMutationOutcome::failed)
            qn::log::warn(kAppCrashDetectionServiceTag + QStringLiteral("restore-pending clear failed: not removed"));
    } catch (...) {
        qn::log::warn(kAppCrashDetectionServiceTag + QStringLiteral("restore-pending clear failed: ") + describeException(std::current_exception()));
    }
}

} // namespace qn
