#pragma once
// The user's answer to the privacy-consent question, and the one source of the telemetry facade's
// diagnostic consent gate. Stored twice (a record in the preferences store and a small file of its
// own); every read consults both, takes the newer record, brings the other store up to date and
// trusts a stored grant only when both stores could be read. A stored denial is always trusted.
// Writes run through one serial queue per store and carry strictly increasing stamps.
#include "core/async/async_mutex.h"
#include "core/async/liveness.h"
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "core/time/clock.h"
#include "services/account/privacy_consent_fallback_store.h"
#include "storage/shared_preferences_repair_utils.h"

#include <QString>
#include <exception>
#include <functional>
#include <optional>

namespace qn {

class PreferencesStore;
class SentryService;

class PrivacyConsentService {
public:
    static constexpr const char* kRecordKey = "privacy_consent_record_v1";
    static constexpr const char* kLegacyGrantedKey = "privacy_consent_granted";
    static constexpr const char* kLegacyUpdatedAtKey = "privacy_consent_updated_at_ms";
    static constexpr qint64 kUiWriteBoundMs = 5000;
    static constexpr qint64 kSlowReportMs = 2000;
    static constexpr qint64 kWedgedReportMs = 30000;

    struct Options {
        SentryService* sentry = nullptr;  // default: the root's facade
        Clock* clock = nullptr;
        PrivacyConsentFallbackStore* fallback = nullptr;  // default: one of its own
        // Opens the preferences store; throws when it cannot be opened. Default: the guarded store.
        std::function<Task<PreferencesStore*>(QString label)> openPrimary;
        // Repairs the preferences file after a failed open. Default: repair in the support directory.
        std::function<SharedPreferencesRepairOutcome()> repairPrimary;
    };

    static PrivacyConsentService& instance();
    explicit PrivacyConsentService(Options options);
    ~PrivacyConsentService();
    PrivacyConsentService(const PrivacyConsentService&) = delete;
    PrivacyConsentService& operator=(const PrivacyConsentService&) = delete;

    // Records the user's choice in both stores; true when at least one took it.
    Task<bool> setConsentGranted(bool granted);
    // The consent from storage; while a write is queued, the consent in force (absent as false).
    Task<bool> isConsentGranted();
    // For callers that must not wait long: the consent in force when it is authoritative, else the
    // shared storage read, given up after the bound (the read goes on).
    Task<bool> readWithBound(qint64 boundMs);
    // Waits at most 5 s for a consent write on behalf of the user interface; false on time-out.
    Task<bool> awaitWriteWithUiBound(SharedFuture<bool> write);
    // A re-entrant preferences write nobody observes goes to the zone handler; false.
    static bool forwardFatalFromUnobservedWrite(std::exception_ptr error);

    std::optional<bool> sessionConsent() const { return _sessionConsent; }
    // No write or reconciliation of this service is under way.
    bool idle() const { return !_hasPendingMutations() && _scope.activeCount() == 0; }
    bool sessionConsentAuthoritative() const { return _sessionConsentAuthoritative; }

private:
    struct Record {
        bool granted = false;
        std::optional<qint64> updatedAtMs;
        bool fromFallback = false;
    };
    struct StoreRead {
        std::optional<Record> record;
        bool resolved = false;
        QString unresolvedCause;
    };

    qint64 _nextConsentUpdatedAtMs();
    void _setSessionConsent(bool granted, bool authoritative);
    void _reportRefusedGrantIfConsented(bool granted);
    void _flushRefusedGrantReport();
    void _ensureRefusalFlushListener();
    bool _hasPendingMutations() const { return _primaryPending > 0 || _fallbackPending > 0; }
    bool _consentInForce() const { return _sessionConsent.value_or(false); }

    Task<bool> _isConsentGrantedImpl();
    Task<PreferencesStore*> _loadPreferencesWithRepair(QString label);
    Task<StoreRead> _readPrimaryConsent(PreferencesStore* store, quint64 gen);
    Task<StoreRead> _readFallbackConsent();

    Task<bool> _queuedFallbackWrite(bool granted, qint64 stamp, QString reportOperation);
    Task<bool> _queuedPrimaryWrite(bool granted, qint64 stamp);
    Task<bool> _inPrimaryQueue(QString reportOperation, std::function<Task<bool>()> write);
    Task<bool> _queuedPrimaryMirror(PreferencesStore* store, bool granted, QString label, std::optional<qint64> stamp,
                                    QString reportOperation);
    Task<bool> _writeFallbackConsent(bool granted, qint64 stamp);
    Task<bool> _writePrimaryConsent(bool granted, qint64 stamp);
    Task<bool> _writeLoadedPrimaryConsent(PreferencesStore* store, bool granted, QString label,
                                          std::optional<qint64> stamp);
    Task<bool> _mirrorPrimaryConsent(PreferencesStore* store, bool granted, QString label,
                                     std::optional<qint64> stamp);
    Task<bool> _sharedReadTask();
    Task<> _mirrorToFallbackUnawaited(bool granted, std::optional<qint64> stamp);
    Task<> _mirrorToPrimaryUnawaited(PreferencesStore* store, bool granted, std::optional<qint64> stamp);

    // Reports (only while consent is granted and the facade is up).
    struct DeadlineTimers {
        Clock::TimerId slow = 0;
        Clock::TimerId wedged = 0;
    };
    DeadlineTimers _startDeadlineReport(const QString& operation);
    void _stopDeadlineReport(const DeadlineTimers& timers);
    bool _captureStorageEvent(const QString& operation, const QString& errorText, const QString& errorType,
                              bool hadStack, const QString& message, const QString& result);
    void _captureStorageFailure(const QString& operation, const QString& errorText, const QString& errorType);

    Options _options;
    SentryService* _sentry;
    Clock& _clock;
    std::unique_ptr<PrivacyConsentFallbackStore> _ownFallback;
    PrivacyConsentFallbackStore& _fallback;

    std::optional<bool> _sessionConsent;
    bool _sessionConsentAuthoritative = false;
    quint64 _mutationGeneration = 0;
    qint64 _lastIssuedUpdatedAtMs = 0;
    std::optional<SharedFuture<bool>> _sharedRead;
    std::optional<QString> _pendingRefusalCause;
    bool _refusalReported = false;
    bool _lastExplicitChoice = false;
    bool _refusalListenerRegistered = false;
    std::shared_ptr<std::function<void()>> _refusalListener;

    AsyncMutex _primaryMutex;
    AsyncMutex _fallbackMutex;
    int _primaryPending = 0;
    int _fallbackPending = 0;
    LivenessGuard _alive;
    TaskScope _scope{QStringLiteral("PrivacyConsentService")};  // last: closed first
};

} // namespace qn
