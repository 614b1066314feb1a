#pragma once
// Crash-loop detection. A session marker in the key-value store says whether the last run ended
// cleanly; two short unclean exits of one build within 24 hours switch the core's control
// interface off and leave a restore-pending record for the recovery dialog. The marker operations
// do nothing until start-up has initialised the key-value store and set storageReady.
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/remote_flags.h"
#include "core/time/clock.h"

#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace qn {

class KeyValueStore;
class SentryService;
class SettingsService;
class SavedSettings;

struct CrashEvaluationResult {
    bool crashLoopDetected = false;
    bool settingsChanged = false;
};

struct RestorePendingRecord {
    bool clashApi = false;
    bool ipDetection = false;
    bool inferred = false;
};

class AppCrashDetectionService {
public:
    static constexpr const char* kMarkerKey = "app_session_marker";
    static constexpr const char* kRestorePendingKey = "crash_mitigation_restore_pending";
    static constexpr const char* kBackfilledKey = "crash_mitigation_restore_backfilled";
    static constexpr const char* kSessionGateKey = "features.crash_loop_session_gate_default";
    static constexpr qint64 kHeartbeatMs = 60'000;
    static constexpr qint64 kSessionGateMs = 120'000;
    static constexpr qint64 kWindowMs = 24LL * 3600 * 1000;
    static constexpr int kCrashThreshold = 2;

    struct Options {
        std::function<KeyValueStore*()> store;  // default: the process's shared store
        Clock* clock = nullptr;
        SentryService* sentry = nullptr;  // default: the root's facade
        const RemoteFlags* remoteFlags = nullptr;  // unset: every switch at its default
        // The build number of this build (the version when empty); throws when unknown.
        std::function<QString()> buildNumber;
        // Whether the remote configuration forces the controller interface on (unset: asks the
        // remote configuration service, when there is one).
        std::function<bool()> controllerForcedOn;
    };

    static AppCrashDetectionService& instance();
    AppCrashDetectionService();
    explicit AppCrashDetectionService(Options options);
    ~AppCrashDetectionService();

    bool storageReady() const { return _storageReady; }
    // A forced controller stays on whatever a crash loop does, so nothing may say it was turned off.
    bool controllerForcedOn() const;
    void setStorageReady(bool ready) { _storageReady = ready; }

    // True for the first caller of this run only: the start's check counts launches.
    bool claimStartEvaluation() { return !std::exchange(_startEvaluationClaimed, true); }
    // Once per start, with the loaded settings; the caller saves them when settingsChanged.
    CrashEvaluationResult evaluate(SavedSettings& settings, const QString& buildIdentifier,
                                   const QString& lastExitFault);
    QString resolveBuildIdentifier() const;
    // The platform reports no exit cause on Linux; a fatal signal recorded by the crash handler
    // counts as an application fault.
    QString resolveLastExitFault() const;
    void setLastExitFault(QString fault) { _lastExitFault = std::move(fault); }

    void onResumed();
    Task<> onPaused();
    Task<> markCleanExit(QString reason);

    std::optional<RestorePendingRecord> readRestorePending() const;
    Task<> backfillRestorePendingIfNeeded(const SavedSettings& settings);
    Task<> clearRestorePending();

    bool heartbeatRunning() const { return _heartbeat != 0; }

private:
    struct Marker {
        bool active = false;
        QString lifecycle;
        qint64 exitCount = 0;
        qint64 updatedAtMs = 0;
        qint64 sessionStartMs = 0;
        QString buildIdentifier;
    };

    KeyValueStore* store() const;
    std::optional<Marker> readMarker() const;
    Task<> _writeMarker(bool active, QString build, qint64 exitCount, QString lifecycle, qint64 sessionStartMs,
                        QString cleanExitReason = {});
    Task<bool> _write(QString key, Json value);
    void _startHeartbeat();
    void _stopHeartbeat();
    void _heartbeatTick();
    bool _isSessionGateEnabled() const;

    Options _options;
    Clock& _clock;
    bool _storageReady = false;
    Clock::TimerId _heartbeat = 0;
    QString _lastExitFault = QStringLiteral("unknown");
    bool _startEvaluationClaimed = false;
    // This run's check found no marker of an earlier run: nothing was switched off before.
    bool _firstStart = false;
};

} // namespace qn
