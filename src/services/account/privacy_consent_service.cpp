/*
 * Keeps the privacy answer in memory and reconciles it with two stores, the preferences record and
 * a fallback file. An answer from the user first changes the session value and the generation
 * number, then goes to both stores under one stamp. A storage read opens the preferences store,
 * with one repair attempt if that fails, reads both copies, picks the newer one and may start a
 * background write to the other store. The generation number joins the two paths: a read that
 * finds it changed drops what it read and returns the session value. Storage failures become log
 * lines and telemetry events, and the events go out only while consent is in force.
 */
#include "services/account/privacy_consent_service.h"
#include "core/time/required_clock.h"

#include "core/async/spawn.h"
#include "core/async/with_timeout.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "core/platform/paths.h"
#include "core/service_root.h"
#include "services/telemetry/sentry_client.h"
#include "services/telemetry/sentry_service.h"
#include "storage/atomic_preferences_writer.h"
#include "storage/preferences_store.h"
#include "storage/safe_shared_preferences.h"

#include <stdexcept>

namespace qn {

namespace {
const QString kPrivacyConsentServiceTag = QStringLiteral("[PrivacyConsentService] ");

void console(const QString& line) { qn::log::warn(kPrivacyConsentServiceTag + line); }

// Both keys are always written, though the readers insist only on a boolean "granted" and accept a
// record without an integer stamp.
QString encodeRecord(bool granted, qint64 stamp) {
    Json record = Json::object();
    record["granted"] = granted;
    record["updatedAtMs"] = stamp;
    return toQString(dumpJson(record));
}

// The error must not be null, because rethrowing a null exception_ptr is undefined;
// forwardFatalFromUnobservedWrite tests for that first.
bool isReentrant(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ReentrantWriteError&) {
        return true;
    } catch (...) {
        return false;
    }
}

Task<PreferencesStore*> openGuardedStore(QString label) { return SafeSharedPreferences::instance().getInstance(std::move(label)); }

SharedPreferencesRepairOutcome repairSupportDirectory(Clock& clock) {
    return SharedPreferencesRepairUtils::repairIfNeeded(paths::appSupportDir(), clock);
}

// Wraps the shared result in a task of its own, the form withTimeout is given. The future is taken
// by value, so the coroutine keeps its own handle while it waits.
Task<bool> awaitShared(SharedFuture<bool> future) {
    const bool value = co_await future;
    co_return value;
}

// The type name reports use for an error described only by text.
const QString kStateError = QStringLiteral("StateError");
} // namespace

PrivacyConsentService& PrivacyConsentService::instance() {
    return RootInstance<PrivacyConsentService>::get("PrivacyConsentService");
}

// The initialisers depend on the declaration order in the class: _clock is built from _options,
// the own fallback store needs _clock, and _fallback may refer to _ownFallback. Reordering those
// members would read them before they are set.
PrivacyConsentService::PrivacyConsentService(Options options)
    : _options(std::move(options)),
      _sentry(_options.sentry),
      _clock(requiredClock(_options.clock, "PrivacyConsentService")),
      _ownFallback(_options.fallback ? nullptr : std::make_unique<PrivacyConsentFallbackStore>(
                                                    PrivacyConsentFallbackStore::DirectoryProvider{}, _clock)),
      _fallback(_options.fallback ? *_options.fallback : *_ownFallback) {
    // After these two lines both functions are set, so _loadPreferencesWithRepair calls them
    // without testing for empty.
    if (!_options.openPrimary) _options.openPrimary = openGuardedStore;
    if (!_options.repairPrimary) _options.repairPrimary = [&clock = _clock] { return repairSupportDirectory(clock); };
}

PrivacyConsentService::~PrivacyConsentService() {
    _scope.close();
    // Timer and gate callbacks hold a raw this and test this guard first, so revoking it turns
    // late calls into no-ops.
    _alive.revoke();
    if (_refusalListener && _sentry) _sentry->removeDiagnosticGateListener(_refusalListener);
}

// ---------------------------------------------------------------- state

qint64 PrivacyConsentService::_nextConsentUpdatedAtMs() {
    const qint64 now = _clock.epochMs();
    // Stamps strictly increase even if the clock stands still or steps back. With 1000 issued
    // last, a clock at 1000 or 990 gives 1001, and a clock at 1500 gives 1500.
    _lastIssuedUpdatedAtMs = now > _lastIssuedUpdatedAtMs ? now : _lastIssuedUpdatedAtMs + 1;
    return _lastIssuedUpdatedAtMs;
}

// Changes the session value and the telemetry gate together, so the two cannot drift apart.
void PrivacyConsentService::_setSessionConsent(bool granted, bool authoritative) {
    _sessionConsent = granted;
    // The flag is only ever raised here. Passing false leaves an earlier true in place.
    if (authoritative) _sessionConsentAuthoritative = true;
    if (_sentry) _sentry->setDiagnosticConsentGranted(granted);
}

// Called for the user's own answer, not for one read from storage. A denial keeps the pending
// cause, so a later grant in the same run can still send it.
void PrivacyConsentService::_reportRefusedGrantIfConsented(bool granted) {
    _lastExplicitChoice = granted;
    if (granted) _flushRefusedGrantReport();
}

void PrivacyConsentService::_flushRefusedGrantReport() {
    // The report needs a remembered refusal, an explicit grant by the user and consent in force,
    // and it goes out at most once per service object.
    if (!_pendingRefusalCause || _refusalReported || !_lastExplicitChoice || !_consentInForce()) return;
    const QString cause = *_pendingRefusalCause;
    // The cause is cleared only when the event was accepted. If telemetry is not up yet, it stays
    // pending and the gate listener tries again.
    if (_captureStorageEvent(cause, cause, kStateError, false,
                             QStringLiteral("Privacy consent tentative grant was refused earlier this launch: ") + cause,
                             QStringLiteral("unresolved"))) {
        _pendingRefusalCause.reset();
        _refusalReported = true;
    }
}

void PrivacyConsentService::_ensureRefusalFlushListener() {
    if (_refusalListenerRegistered || !_sentry) return;
    _refusalListenerRegistered = true;
    const Liveness alive = _alive.watch();
    // The listener is kept in a member because the destructor needs the same pointer to remove it.
    _refusalListener = makeDiagnosticGateListener([this, alive] {
        if (alive) _flushRefusedGrantReport();
    });
    _sentry->addDiagnosticGateListener(_refusalListener);
}

// ---------------------------------------------------------------- reports

bool PrivacyConsentService::_captureStorageEvent(const QString& operation, const QString& errorText,
                                                 const QString& errorType, bool hadStack, const QString& message,
                                                 const QString& result) {
    // The single gate for all reports in this class: without consent in force, or without a
    // running telemetry client, nothing is recorded and the caller gets false.
    if (!_consentInForce() || !_sentry || !SentryService::isEnabled() || !_sentry->isInitialized()) return false;
    // The breadcrumb and the context carry this sanitised summary rather than the raw error text.
    // The message argument is sent as given, so callers should not put raw error text in it.
    const QString summary = SentryService::sanitizeDiagnosticSummary(errorText);
    DiagnosticBreadcrumbOptions crumb;
    crumb.level = TelemetryLevel::warning;
    crumb.state = operation;
    crumb.result = result;
    crumb.errorType = errorType;
    crumb.safeSummary = summary;
    crumb.bypassThrottle = true;
    _sentry->addDiagnosticBreadcrumb(QStringLiteral("privacy_consent"), QStringLiteral("PrivacyConsentService"),
                                     QStringLiteral("privacy_consent_storage_") + operation, crumb);
    Json context{{"operation", toStd(operation)},
                 {"result", toStd(result)},
                 {"error_type", toStd(errorType)},
                 {"summary", toStd(summary)},
                 {"had_stack", hadStack}};
    // Captures copies, since operation is a reference and the callback may run after this method
    // has returned.
    ScopeCallback scope = [operation, context](TelemetryScope& s) {
        s.setTag(QStringLiteral("issue_id"), QStringLiteral("QUORBIXNET-WIN10-CONSENT"));
        s.setTag(QStringLiteral("privacy_consent_op"), operation);
        s.setContext(QStringLiteral("privacy_consent"), context);
    };
    // The send runs in the background, so the true below means the event was handed over, not that
    // it was delivered.
    _scope.spawn(QStringLiteral("PrivacyConsentService.report"),
                 _sentry->captureMessage(message, TelemetryLevel::warning, scope));
    return true;
}

// Ignores whether the event was accepted: a failure that occurs while consent is not in force is
// not kept for later.
void PrivacyConsentService::_captureStorageFailure(const QString& operation, const QString& errorText,
                                                   const QString& errorType) {
    _captureStorageEvent(operation, errorText, errorType, false,
                         QStringLiteral("Privacy consent storage ") + operation + QStringLiteral(" failed"),
                         QStringLiteral("failed"));
}

// Starts two timers that only report; they neither stop the operation nor change its result. An
// operation that takes 5 s gives one "slow" event at 2 s and no "wedged" one, while one of 40 s
// gives both. The caller must hand the timers to _stopDeadlineReport when the operation ends.
PrivacyConsentService::DeadlineTimers PrivacyConsentService::_startDeadlineReport(const QString& operation) {
    const Liveness alive = _alive.watch();
    // Captures the operation name by value because the timers fire after this method has returned.
    // The suffix is appended to it, so "read_primary" is reported as "read_primary_slow".
    auto stillRunning = [this, alive, operation](const char* suffix, qint64 ms, const QString& text) {
        if (!alive) return;
        const QString op = operation + QLatin1Char('_') + QLatin1String(suffix);
        _captureStorageEvent(op, QStringLiteral("TimeoutException after %1ms: ").arg(ms) + text,
                             QStringLiteral("TimeoutException"), true,
                             QStringLiteral("Privacy consent storage ") + op + QStringLiteral(" is still running (") +
                                 QLatin1String(suffix) + QStringLiteral("); no result yet"),
                             QLatin1String(suffix));
    };
    DeadlineTimers timers;
    timers.slow = _clock.startTimer(kSlowReportMs, [stillRunning] {
        stillRunning("slow", kSlowReportMs,
                     QStringLiteral("Privacy consent storage operation is still running past the reporting deadline; "
                                    "the real result is still awaited"));
    });
    timers.wedged = _clock.startTimer(kWedgedReportMs, [stillRunning] {
        stillRunning("wedged", kWedgedReportMs,
                     QStringLiteral("Privacy consent storage operation is still running past the escalation mark; "
                                    "this reports a wedge, it does not decide the operation"));
    });
    return timers;
}

void PrivacyConsentService::_stopDeadlineReport(const DeadlineTimers& timers) {
    // Both ids are passed even if a timer has already fired, so cancelTimer has to accept a spent
    // id.
    _clock.cancelTimer(timers.slow);
    _clock.cancelTimer(timers.wedged);
}

// Accepts null, since the test short-circuits. Errors other than a re-entrant write are dropped
// here, and the result is false in every case.
bool PrivacyConsentService::forwardFatalFromUnobservedWrite(std::exception_ptr error) {
    if (error && isReentrant(error)) reportZoneError(error, QStringLiteral("PrivacyConsentService.unobservedWrite"));
    return false;
}

// ---------------------------------------------------------------- writes

Task<bool> PrivacyConsentService::setConsentGranted(bool granted) {
    // Raised before the first suspension, so that a storage read already under way notices the new
    // answer and does not put the old one back.
    ++_mutationGeneration;
    // The answer takes effect before it is stored, and stays in effect for this session even if
    // both writes fail.
    _setSessionConsent(granted, true);
    _reportRefusedGrantIfConsented(granted);
    // One stamp serves both stores, so after two good writes the copies compare as equally new.
    const qint64 stamp = _nextConsentUpdatedAtMs();
    // Both queues start now and run independently.
    auto fallbackWrite = share(_queuedFallbackWrite(granted, stamp, QStringLiteral("write_fallback")));
    auto primaryWrite = share(_queuedPrimaryWrite(granted, stamp));
    // Both results are awaited, as one success is enough for true. A ReentrantWriteError from the
    // primary write leaves this method as an exception, even when the fallback file took the
    // answer.
    const bool fallbackOk = co_await fallbackWrite;
    const bool primaryOk = co_await primaryWrite;
    if (!primaryOk && !fallbackOk)
        _captureStorageFailure(QStringLiteral("write_all_failed"),
                               QStringLiteral("Primary and fallback consent stores failed"), kStateError);
    co_return primaryOk || fallbackOk;
}

Task<bool> PrivacyConsentService::_queuedFallbackWrite(bool granted, qint64 stamp, QString reportOperation) {
    // Counted before the wait for the lock, so isConsentGranted answers from the session for the
    // whole time a write is queued or running.
    ++_fallbackPending;
    bool ok = false;
    try {
        auto lock = co_await _fallbackMutex.lock();
        // Started only once the lock is held, so time spent behind another write is not reported
        // as slowness of this one.
        const DeadlineTimers timers = _startDeadlineReport(reportOperation);
        ok = co_await _writeFallbackConsent(granted, stamp);
        _stopDeadlineReport(timers);
    } catch (...) {
        --_fallbackPending;
        throw;
    }
    --_fallbackPending;
    co_return ok;
}

Task<bool> PrivacyConsentService::_queuedPrimaryWrite(bool granted, qint64 stamp) {
    // Captures by value because the function is called only when the queue reaches it, after this
    // method has returned.
    std::function<Task<bool>()> write = [this, granted, stamp] { return _writePrimaryConsent(granted, stamp); };
    return _inPrimaryQueue(QStringLiteral("write_primary"), std::move(write));
}

Task<bool> PrivacyConsentService::_queuedPrimaryMirror(PreferencesStore* store, bool granted, QString label,
                                                       std::optional<qint64> stamp, QString reportOperation) {
    // Two names travel with a mirror: label goes into the failure reports, reportOperation into
    // the deadline reports. A restore uses "restore_primary" for the first and
    // "mirror_fallback_to_primary" for the second.
    std::function<Task<bool>()> write = [this, store, granted, label, stamp] {
        return _mirrorPrimaryConsent(store, granted, label, stamp);
    };
    return _inPrimaryQueue(std::move(reportOperation), std::move(write));
}

// One primary-store write at a time, counted as pending until it ends; the deadline report covers
// the write itself, not the wait for the queue.
Task<bool> PrivacyConsentService::_inPrimaryQueue(QString reportOperation, std::function<Task<bool>()> write) {
    // Must be balanced on every way out, because a count left above zero would make
    // isConsentGranted skip storage for good.
    ++_primaryPending;
    bool ok = false;
    try {
        auto lock = co_await _primaryMutex.lock();
        const DeadlineTimers timers = _startDeadlineReport(reportOperation);
        // The error is held back until the timers are stopped; rethrowing at once would leave them
        // running and report a finished write as stuck.
        std::exception_ptr failure;
        try {
            ok = co_await write();
        } catch (...) {
            failure = std::current_exception();
        }
        _stopDeadlineReport(timers);
        if (failure) std::rethrow_exception(failure);
    } catch (...) {
        --_primaryPending;
        throw;
    }
    --_primaryPending;
    co_return ok;
}

// Turns both an exception and a false from the store into a reported false, so callers need only
// look at the result.
Task<bool> PrivacyConsentService::_writeFallbackConsent(bool granted, qint64 stamp) {
    bool ok = false;
    try {
        ok = co_await _fallback.writeConsent(granted, stamp);
    } catch (...) {
        const QString error = describeException(std::current_exception());
        console(QStringLiteral("fallback write failed: ") + error);
        _captureStorageFailure(QStringLiteral("fallback_write"), error, exceptionTypeName(std::current_exception()));
        co_return false;
    }
    if (!ok)
        _captureStorageFailure(QStringLiteral("fallback_write_false"), QStringLiteral("Fallback consent store returned false"),
                               kStateError);
    co_return ok;
}

Task<bool> PrivacyConsentService::_writePrimaryConsent(bool granted, qint64 stamp) {
    // The store is opened inside the queued write, so opening and any repair also count towards
    // the deadline timers. A null store has already been reported by the loader.
    PreferencesStore* store = co_await _loadPreferencesWithRepair(QStringLiteral("write"));
    if (!store) co_return false;
    std::exception_ptr failure;
    bool ok = false;
    try {
        ok = co_await _writeLoadedPrimaryConsent(store, granted, QStringLiteral("write"), stamp);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // _writeLoadedPrimaryConsent has already reported this one, so it goes up without a second
        // report and is not reduced to false.
        if (isReentrant(failure)) std::rethrow_exception(failure);
        const QString error = describeException(failure);
        console(QStringLiteral("write failed: ") + error);
        _captureStorageFailure(QStringLiteral("write"), error, exceptionTypeName(failure));
        co_return false;
    }
    co_return ok;
}

Task<bool> PrivacyConsentService::_writeLoadedPrimaryConsent(PreferencesStore* store, bool granted, QString label,
                                                             std::optional<qint64> stamp) {
    // An answer that has no stamp gets a fresh one here, which makes it newer than anything this
    // object has issued before.
    const qint64 issued = stamp ? *stamp : _nextConsentUpdatedAtMs();
    bool ok = false;
    try {
        // The new record is written before the legacy keys are removed. In the other order, a
        // failed write could leave the preferences store with no answer at all.
        ok = co_await store->setString(QLatin1String(kRecordKey), encodeRecord(granted, issued));
    } catch (const ReentrantWriteError&) {
        // Only the re-entrant case is reported here; other exceptions pass to the caller, which
        // reports them under its own operation name.
        _captureStorageFailure(label + QStringLiteral("_reentrant_write"), QStringLiteral("re-entrant write"),
                               QStringLiteral("ReentrantWriteError"));
        throw;
    }
    if (!ok) {
        _captureStorageFailure(label + QStringLiteral("_false"),
                               QStringLiteral("The preferences store's string write returned false"), kStateError);
        co_return false;
    }
    std::exception_ptr failure;
    try {
        // Removal is a clean-up step. A false result is ignored and an ordinary exception is only
        // reported, because leftover legacy keys are read only when the new record is absent,
        // empty or unusable.
        const bool grantedRemoved = co_await store->remove(QLatin1String(kLegacyGrantedKey));
        const bool stampRemoved = co_await store->remove(QLatin1String(kLegacyUpdatedAtKey));
        Q_UNUSED(grantedRemoved);
        Q_UNUSED(stampRemoved);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The record is already stored at this point, yet a re-entrant error still ends the call
        // with an exception instead of true.
        if (isReentrant(failure)) {
            _captureStorageFailure(label + QStringLiteral("_legacy_clear_reentrant_write"),
                                   QStringLiteral("re-entrant write"), QStringLiteral("ReentrantWriteError"));
            std::rethrow_exception(failure);
        }
        const QString error = describeException(failure);
        console(label + QStringLiteral(" legacy clear failed: ") + error);
        _captureStorageFailure(label + QStringLiteral("_legacy_clear"), error, exceptionTypeName(failure));
    }
    co_return true;
}

Task<bool> PrivacyConsentService::_mirrorPrimaryConsent(PreferencesStore* store, bool granted, QString label,
                                                        std::optional<qint64> stamp) {
    // Version fence: never overwrite a newer stored record with an older one.
    bool readable = false;
    // The check and the write below run under the primary queue's lock, so no other queued write
    // can slip in between them.
    std::optional<qint64> storedStamp;
    try {
        const auto text = store->getString(QLatin1String(kRecordKey));
        const auto json = text ? parseJson(text->toUtf8()) : std::nullopt;
        // A record that is missing, not JSON or without a boolean "granted" does not count as
        // readable, and the mirror then overwrites it.
        if (json && json->is_object() && json->contains("granted") && (*json)["granted"].is_boolean()) {
            readable = true;
            if (json->contains("updatedAtMs") && (*json)["updatedAtMs"].is_number_integer())
                storedStamp = (*json)["updatedAtMs"].get<qint64>();
        }
    } catch (...) {
        console(QStringLiteral("version fence could not read the stored record: ") +
                describeException(std::current_exception()));
    }
    // With 200 stored, an incoming 100 or an incoming answer without a stamp is skipped, while 200
    // or 300 is written. A stored record without a stamp never blocks the write.
    if (readable && storedStamp && (!stamp || *stamp < *storedStamp)) {
        console(label + QStringLiteral(" skipped: stored consent record is newer"));
        // Reports success although nothing was written, since the store already holds a newer
        // answer.
        co_return true;
    }
    std::exception_ptr failure;
    bool ok = false;
    try {
        ok = co_await _writeLoadedPrimaryConsent(store, granted, label, stamp);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isReentrant(failure)) std::rethrow_exception(failure);
        const QString error = describeException(failure);
        console(label + QStringLiteral(" failed: ") + error);
        _captureStorageFailure(label, error, exceptionTypeName(failure));
        co_return false;
    }
    co_return ok;
}

// ---------------------------------------------------------------- reads

Task<PreferencesStore*> PrivacyConsentService::_loadPreferencesWithRepair(QString label) {
    // Failure comes back as null, not as an exception: both attempts to open and the repair are
    // caught. The preset texts below cover an opener that returns null without throwing.
    PreferencesStore* store = nullptr;
    QString error = QStringLiteral("preferences store unavailable");
    QString errorType = kStateError;
    try {
        store = co_await _options.openPrimary(label);
    } catch (...) {
        error = describeException(std::current_exception());
        errorType = exceptionTypeName(std::current_exception());
    }
    if (store) co_return store;
    console(label + QStringLiteral(" load failed: ") + error);
    _captureStorageFailure(label + QStringLiteral("_load"), error, errorType);

    bool reopen = false;
    try {
        // Only the two outcomes that replaced the file's content lead to a second attempt;
        // otherwise opening again would meet the same file.
        switch (_options.repairPrimary()) {
        case SharedPreferencesRepairOutcome::restoredFromBackup:
            _captureStorageFailure(label + QStringLiteral("_load_restored_from_backup"), error, errorType);
            reopen = true;
            break;
        case SharedPreferencesRepairOutcome::resetToEmpty:
            _captureStorageFailure(label + QStringLiteral("_load_reset_settings_lost"), error, errorType);
            reopen = true;
            break;
        case SharedPreferencesRepairOutcome::unavailable:
            _captureStorageFailure(label + QStringLiteral("_repair_unavailable"), error, errorType);
            break;
        case SharedPreferencesRepairOutcome::noAction: break;
        }
    } catch (...) {
        console(QStringLiteral("preferences repair failed: ") + describeException(std::current_exception()));
        // The event carries the load error that made the repair necessary; the repair's own error
        // appears only in the log line.
        _captureStorageFailure(label + QStringLiteral("_repair_failed"), error, errorType);
    }
    // There is one retry at most, so a store that cannot be opened does not cause a loop.
    if (!reopen) co_return nullptr;
    QString retryError = QStringLiteral("preferences store unavailable");
    try {
        store = co_await _options.openPrimary(label);
    } catch (...) {
        retryError = describeException(std::current_exception());
    }
    if (store) co_return store;
    console(label + QStringLiteral(" load retry failed: ") + retryError);
    _captureStorageFailure(label + QStringLiteral("_load_retry"), retryError, errorType);
    co_return nullptr;
}

// Looks for the current record first and then for the legacy keys. In the result, resolved means
// that the store could give a definite answer, so resolved without a record stands for "nothing
// stored". gen is the mutation generation at the start of the read.
Task<PrivacyConsentService::StoreRead> PrivacyConsentService::_readPrimaryConsent(PreferencesStore* store, quint64 gen) {
    StoreRead out;
    try {
        const auto text = store->getString(QLatin1String(kRecordKey));
        // Set as soon as the lookup has returned, so a missing or empty string counts as a
        // definite "no record".
        out.resolved = true;
        if (text && !text->isEmpty()) {
            const auto json = parseJson(text->toUtf8());
            // Thrown to reach the handler below, which reports it and marks the store as
            // unresolved.
            if (!json) throw std::runtime_error("FormatException: consent record is not JSON");
            if (json->is_object() && json->contains("granted") && (*json)["granted"].is_boolean()) {
                Record r;
                r.granted = (*json)["granted"].get<bool>();
                if (json->contains("updatedAtMs") && (*json)["updatedAtMs"].is_number_integer())
                    r.updatedAtMs = (*json)["updatedAtMs"].get<qint64>();
                out.record = r;
                co_return out;
            }
            // Valid JSON without a boolean "granted" is reported, but the store still counts as
            // resolved, unlike text that cannot be parsed.
            _captureStorageFailure(QStringLiteral("read_primary_record_invalid"),
                                   QStringLiteral("Primary consent record missing granted bool"), kStateError);
        }
    } catch (...) {
        const QString error = describeException(std::current_exception());
        console(QStringLiteral("primary record read failed: ") + error);
        _captureStorageFailure(QStringLiteral("read_primary_record"), error, exceptionTypeName(std::current_exception()));
        out.resolved = false;
    }
    // Keeps the verdict on the record for the case where no legacy key exists. Broken JSON and no
    // legacy key, for example, end as unresolved without a record.
    const bool resolvedSoFar = out.resolved;

    // The answer as older versions kept it.
    std::exception_ptr failure;
    try {
        if (store->containsKey(QLatin1String(kLegacyGrantedKey))) {
            Record r;
            // A legacy key that is present but yields no bool is taken as a denial.
            r.granted = store->getBool(QLatin1String(kLegacyGrantedKey)).value_or(false);
            r.updatedAtMs = store->getInt(QLatin1String(kLegacyUpdatedAtKey));
            // Migration is skipped if the user has answered since the read began, because the
            // legacy value is then out of date.
            if (_mutationGeneration == gen) {
                // The read waits for this write and for those queued ahead of it. A false result
                // does not matter, as the legacy answer is returned either way.
                const bool migrated = co_await _queuedPrimaryMirror(store, r.granted, QStringLiteral("migrate_primary_legacy"),
                                                                    r.updatedAtMs, QStringLiteral("migrate_primary_legacy"));
                Q_UNUSED(migrated);
            }
            out.record = r;
            // A legacy answer makes the primary store resolved even if the record before it could
            // not be read.
            out.resolved = true;
            co_return out;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A re-entrant error from the migration goes up through the whole read; _sharedReadTask
        // and readWithBound deal with it.
        if (isReentrant(failure)) std::rethrow_exception(failure);
        const QString error = describeException(failure);
        console(QStringLiteral("legacy read value failed: ") + error);
        _captureStorageFailure(QStringLiteral("read_legacy_value"), error, exceptionTypeName(failure));
        out.resolved = false;
        out.record.reset();
        co_return out;
    }
    out.resolved = resolvedSoFar;
    co_return out;
}

Task<PrivacyConsentService::StoreRead> PrivacyConsentService::_readFallbackConsent() {
    StoreRead out;
    try {
        // Lets file operations queued earlier finish, so the read does not return the state before
        // them. An error here is ignored because the read below gives its own verdict.
        co_await _fallback.flushPendingIo();
    } catch (...) {
    }
    try {
        const auto record = co_await _fallback.readConsent();
        // The flags describe the store's latest read, so they are taken right after it.
        out.resolved = _fallback.lastReadResolved();
        if (!out.resolved)
            out.unresolvedCause = _fallback.supportPathUnresolved() ? QStringLiteral("fallback_support_path_unresolved")
                                                                    : QStringLiteral("fallback_candidate_unreadable");
        // The mark fromFallback later decides which store is brought up to date.
        if (record) out.record = Record{record->granted, record->updatedAtMs, true};
    } catch (...) {
        const QString error = describeException(std::current_exception());
        console(QStringLiteral("fallback read failed: ") + error);
        _captureStorageFailure(QStringLiteral("fallback_read"), error, exceptionTypeName(std::current_exception()));
        // Replaces the whole result, so nothing half-filled survives the exception.
        out = StoreRead{std::nullopt, false, QStringLiteral("fallback_read_failed")};
    }
    co_return out;
}

Task<bool> PrivacyConsentService::isConsentGranted() {
    // While a write is pending, the stores may still hold the previous answer, so storage is not
    // consulted.
    if (_hasPendingMutations()) co_return _consentInForce();
    const bool granted = co_await _isConsentGrantedImpl();
    co_return granted;
}

Task<bool> PrivacyConsentService::_isConsentGrantedImpl() {
    // Compared again after the reads, which suspend and so leave room for the user to answer in
    // the meantime.
    const quint64 gen = _mutationGeneration;

    const DeadlineTimers primaryTimers = _startDeadlineReport(QStringLiteral("read_primary"));
    PreferencesStore* store = co_await _loadPreferencesWithRepair(QStringLiteral("read"));
    StoreRead primary;
    // Without a store, primary keeps its defaults: no record and not resolved.
    if (store) primary = co_await _readPrimaryConsent(store, gen);
    _stopDeadlineReport(primaryTimers);

    const DeadlineTimers fallbackTimers = _startDeadlineReport(QStringLiteral("read_fallback"));
    const StoreRead fallback = co_await _readFallbackConsent();
    _stopDeadlineReport(fallbackTimers);

    const bool bothResolved = primary.resolved && fallback.resolved;
    std::optional<Record> chosen;
    if (primary.record && fallback.record) {
        const auto& p = *primary.record;
        const auto& f = *fallback.record;
        // With stamps 100 in primary and 200 in fallback, the fallback wins; on equal stamps
        // primary wins. A stamped fallback beats an unstamped primary, and with no stamp in the
        // fallback primary wins.
        const bool fallbackNewer =
            (p.updatedAtMs && f.updatedAtMs && *f.updatedAtMs > *p.updatedAtMs) || (!p.updatedAtMs && f.updatedAtMs);
        chosen = fallbackNewer ? f : p;
    } else {
        chosen = primary.record ? primary.record : fallback.record;
    }

    // Must come before any change to the session, or the old stored answer would overwrite the one
    // just given.
    if (_mutationGeneration != gen) co_return _consentInForce();

    if (!chosen) {
        // With nothing stored, the value in force is kept, or false if there was none. It becomes
        // authoritative only if both stores were resolved, and from then on readWithBound no
        // longer goes to storage.
        _setSessionConsent(_consentInForce(), bothResolved);
        co_return _consentInForce();
    }
    if (chosen->granted && !bothResolved) {
        // A grant is trusted only when both stores could be read.
        if (!_refusalReported && !_pendingRefusalCause) {
            // Only the first cause is kept. If primary was readable and the fallback's directory
            // was not found, it becomes
            // "tentative_grant_refused_fallback_support_path_unresolved".
            if (primary.resolved) _pendingRefusalCause = QStringLiteral("tentative_grant_refused_") + fallback.unresolvedCause;
            else if (fallback.resolved) _pendingRefusalCause = QStringLiteral("tentative_grant_refused_primary_unresolved");
            else _pendingRefusalCause = QStringLiteral("tentative_grant_refused_both_unresolved");
        }
        if (!_refusalReported) _ensureRefusalFlushListener();
        // The session value is left alone, so the refused grant does not open the telemetry gate,
        // and a later read can still accept it.
        co_return _consentInForce();
    }

    // A denial gets here even with one store unresolved. It applies at once but does not raise the
    // authoritative flag, so readWithBound may consult storage again.
    _setSessionConsent(chosen->granted, bothResolved);
    // An unresolved fallback is not written to. Otherwise the copy is written even when both
    // records already agree.
    if (!chosen->fromFallback && fallback.resolved) {
        _scope.spawn(QStringLiteral("PrivacyConsentService.mirrorToFallback"),
              _mirrorToFallbackUnawaited(chosen->granted, chosen->updatedAtMs));
    } else if (chosen->fromFallback && store) {
        // Runs in the background, so the answer does not wait for the restore; the version fence
        // in _mirrorPrimaryConsent protects a newer record written meanwhile.
        _scope.spawn(QStringLiteral("PrivacyConsentService.mirrorToPrimary"),
              _mirrorToPrimaryUnawaited(store, chosen->granted, chosen->updatedAtMs));
    }
    // Checked once more, because setting the consent and spawning the mirror call other code that
    // could lead to a new answer.
    co_return _mutationGeneration == gen ? chosen->granted : _consentInForce();
}

Task<> PrivacyConsentService::_mirrorToFallbackUnawaited(bool granted, std::optional<qint64> stamp) {
    const DeadlineTimers timers = _startDeadlineReport(QStringLiteral("mirror_primary_to_fallback"));
    // A record without a stamp gets a fresh one in the file.
    const qint64 issued = stamp ? *stamp : _nextConsentUpdatedAtMs();
    // The service may be gone when the write returns. Stopping the timers uses its clock, so that
    // is done only if the scope is still alive.
    const Liveness alive = _scope.watch();
    const bool ok = co_await _writeFallbackConsent(granted, issued);
    Q_UNUSED(ok);
    if (alive) _stopDeadlineReport(timers);
}

Task<> PrivacyConsentService::_mirrorToPrimaryUnawaited(PreferencesStore* store, bool granted,
                                                        std::optional<qint64> stamp) {
    try {
        const bool ok = co_await _queuedPrimaryMirror(store, granted, QStringLiteral("restore_primary"), stamp,
                                                      QStringLiteral("mirror_fallback_to_primary"));
        Q_UNUSED(ok);
    } catch (...) {
        // Nobody awaits this task, so a re-entrant error is handed to the zone handler here; other
        // errors end here.
        forwardFatalFromUnobservedWrite(std::current_exception());
    }
}

Task<bool> PrivacyConsentService::_sharedReadTask() {
    std::exception_ptr failure;
    bool granted = false;
    try {
        granted = co_await isConsentGranted();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared on success and on failure alike, so the next bounded read starts afresh instead of
    // getting an old result or an old error.
    _sharedRead.reset();
    if (failure) {
        // Forwarded before the rethrow, because the callers may already have stopped waiting and
        // would never see the error.
        forwardFatalFromUnobservedWrite(failure);
        std::rethrow_exception(failure);
    }
    co_return granted;
}

Task<bool> PrivacyConsentService::readWithBound(qint64 boundMs) {
    // Only an authoritative answer avoids storage; a tentative one, such as a denial read while
    // one store was unresolved, does not.
    if (_sessionConsent && _sessionConsentAuthoritative) co_return *_sessionConsent;
    // Callers that overlap share one read, so the stores are not opened and mirrored once for each
    // of them.
    if (!_sharedRead) _sharedRead = share(_sharedReadTask());
    // A copy is needed because _sharedReadTask clears the member when it ends, possibly while this
    // caller is still waiting.
    SharedFuture<bool> read = *_sharedRead;
    std::optional<bool> answer;
    try {
        answer = co_await withTimeout<bool>(awaitShared(read), boundMs, _clock,
                                            QStringLiteral("PrivacyConsentService.readWithBound"));
    } catch (...) {
        // _sharedReadTask has already forwarded this error, so the caller simply gets the consent
        // in force. Other errors are passed on.
        if (isReentrant(std::current_exception())) co_return _consentInForce();
        throw;
    }
    // An empty answer means that the bound ran out first.
    co_return answer ? *answer : _consentInForce();
}

Task<bool> PrivacyConsentService::awaitWriteWithUiBound(SharedFuture<bool> write) {
    const auto answer = co_await withTimeout<bool>(awaitShared(write), kUiWriteBoundMs, _clock,
                                                   QStringLiteral("PrivacyConsentService.unobservedWrite"));
    // A time-out and a failed write both give false here, so the result must not be read as the
    // user's answer.
    co_return answer.value_or(false);
}

} // namespace qn
