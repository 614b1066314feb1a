// Settings downloaded by the settings sync, merged and stored as one task of the settings save
// chain, under the VPN service's settings-apply lease.
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "storage/preferences_backend.h"

#include <QSet>
#include <algorithm>

namespace qn {

// Applies one merged settings set in stages, each of which can end the run with its own outcome.
// applySyncSettings queues a job, and _applySyncSettingsInChain does the work: take a lease, read
// a snapshot, merge into it, repeat the checks that may have gone stale, begin the commit, run
// migrations, save, then publish. Deferrals name a reason and are also handed to a callback, while
// failures carry a write result. Two raw reads of the preference store bracket the writes, and
// their difference travels with the committed outcome.
QString downloadDeferralReasonName(DownloadDeferralReason reason) {
    switch (reason) {
    case DownloadDeferralReason::vpnActive: return QStringLiteral("vpnActive");
    case DownloadDeferralReason::operationInFlight: return QStringLiteral("operationInFlight");
    case DownloadDeferralReason::stateUnknown: return QStringLiteral("stateUnknown");
    case DownloadDeferralReason::stateError: return QStringLiteral("stateError");
    case DownloadDeferralReason::settingsFormDirty: return QStringLiteral("settingsFormDirty");
    }
    // Reached for a value that no case above handles; the result is then a null string.
    return {};
}

namespace {

using SettingsWriteResultX::landed;

// Released on every way out; releasing twice gives the first answer.
struct LeaseHold {
    // May be null, in which case the destructor does nothing.
    std::shared_ptr<SettingsApplyLease> lease;
    ~LeaseHold() {
        if (lease) lease->release();
    }
};

QString quoted(const QString& label) { return QLatin1Char('"') + label + QLatin1Char('"'); }

} // namespace

Task<SyncApplyOutcome> AppStateService::applySyncSettings(quint64 saveGeneration, std::function<bool()> formDirty, QString label,
                                                          SyncMaterializer materializer, SyncPreflight preflight, SyncSessionToken token,
                                                          std::function<void(DownloadDeferralReason)> onDeferredInChain,
                                                          std::function<Task<>(SyncApplyCommitted)> settleCommittedInChain) {
    // Captures by value, so the job owns its copies however long it waits in the chain. The lambda
    // is not itself a coroutine: it passes the captures on as by-value parameters, which then live
    // in the frame of the inner task.
    auto job = [this, saveGeneration, formDirty, label, materializer, preflight, token, onDeferredInChain, settleCommittedInChain]() {
        return _applySyncSettingsInChain(saveGeneration, formDirty, label, materializer, preflight, token, onDeferredInChain,
                                         settleCommittedInChain);
    };
    SyncApplyOutcome outcome = co_await _settingsSaveChain.run(job);
    co_return outcome;
}

Task<SyncApplyOutcome> AppStateService::_applySyncSettingsInChain(quint64 saveGeneration, std::function<bool()> formDirty, QString label,
                                                                  SyncMaterializer materializer, SyncPreflight preflight,
                                                                  SyncSessionToken token,
                                                                  std::function<void(DownloadDeferralReason)> onDeferredInChain,
                                                                  std::function<Task<>(SyncApplyCommitted)> settleCommittedInChain) {
    // Logs, tells the caller, then builds the outcome. The callback runs before the co_return
    // unwinds, so a lease that was already obtained is still held while it executes.
    auto defer = [&](DownloadDeferralReason reason, const QString& detail) -> SyncApplyOutcome {
        log::info(QStringLiteral("[AppState] sync apply ") + quoted(label) + QStringLiteral(" deferred — ") +
                  downloadDeferralReasonName(reason) + QStringLiteral(": ") + detail);
        if (onDeferredInChain) onDeferredInChain(reason);
        return SyncApplyDeferred{reason, detail};
    };
    // An empty formDirty counts as clean. The answer can change at every suspension, so it is
    // asked again after admission and once more just before the commit.
    auto dirty = [&] { return formDirty && formDirty(); };
    if (!_settings) throw std::runtime_error("settings service not available");
    if (dirty()) co_return defer(DownloadDeferralReason::settingsFormDirty, QStringLiteral("a settings form holds unsaved edits"));
    if (!_vpn) co_return defer(DownloadDeferralReason::stateUnknown, QStringLiteral("the tunnel's state is not known"));

    // A refusal carries no lease, so that exit has nothing to release.
    SettingsApplyAdmission admission = co_await _vpn->admitSettingsApply(label);
    if (const auto* refused = std::get_if<SettingsApplyRefusal>(&admission)) co_return defer(refused->reason, refused->text);
    // From here on each exit, thrown errors included, releases the lease through this holder. It
    // also keeps the lease object alive for the reference below.
    LeaseHold hold{std::get<std::shared_ptr<SettingsApplyLease>>(admission)};
    SettingsApplyLease& lease = *hold.lease;
    if (dirty()) co_return defer(DownloadDeferralReason::settingsFormDirty, QStringLiteral("a settings form went dirty during admission"));

    SettingsSnapshotResult snapshot = co_await _settings->loadSettingsSnapshot();
    if (const auto* failed = std::get_if<SnapshotReadFailed>(&snapshot)) {
        log::warn(QStringLiteral("[AppState] sync apply ") + quoted(label) +
                  QStringLiteral(" abandoned — the in-chain settings snapshot could not be read (") + failed->toString() +
                  QStringLiteral(")"));
        // An unreadable snapshot is a failure and not a deferral, so onDeferredInChain is not
        // called.
        co_return SyncApplyFailed{SettingsWriteResult::snapshotReadFailed};
    }
    const SnapshotLoaded loaded = std::get<SnapshotLoaded>(snapshot);
    // Catches a tunnel claim that came in while the snapshot was being read, before any merging is
    // done.
    if (const auto refusal = lease.pendingRefusal()) co_return defer(refusal->reason, refusal->text);
    // Optional. It judges the settings as loaded, before the download is merged in, and its result
    // is returned unchanged as the outcome.
    if (preflight) {
        if (const auto blocked = preflight(loaded.settings)) {
            log::info(QStringLiteral("[AppState] sync apply ") + quoted(label) + QStringLiteral(" blocked — ") + blocked->cause +
                      QStringLiteral(": ") + blocked->message);
            co_return *blocked;
        }
    }
    // A throwing materializer ends the apply with its error; the lease is released on the way out.
    SyncMaterialization merged = materializer(loaded.settings, SyncMaterializerContext{loaded.forcedKeys});
    // The last wait before beginCommit. The dirty, session and generation checks below follow it
    // without another suspension, so their answers are still fresh when the commit begins; adding
    // a co_await between them would lose that.
    const std::optional<SettingsApplyRefusal> refusal = co_await _vpn->refuseBeforeCommitOnNativeOperation(label);
    if (refusal) co_return defer(refusal->reason, refusal->text);
    if (dirty()) co_return defer(DownloadDeferralReason::settingsFormDirty, QStringLiteral("a settings form went dirty during the re-merge"));
    if (!_sync->isSessionTokenValid(token)) co_return SyncApplyFailed{SettingsWriteResult::refusedStaleSession};
    // The number was taken by the caller before queueing. If it was 7 and the counter now stands
    // at 8, the apply gives way and stores nothing.
    if (saveGeneration != _settingsSaveGeneration) co_return SyncApplyFailed{SettingsWriteResult::supersededByNewerEdit};
    // Everything above leaves through a return without having written settings here; the migration
    // effects and the save come only after this succeeds.
    if (auto refusal = lease.beginCommit()) co_return defer(refusal->reason, refusal->text);

    SettingsSavePreflight prepared = co_await _settings->prepareSettingsSave(loaded.forcePolicyAtLoad);
    if (const auto* failed = std::get_if<SettingsSavePreflightFailed>(&prepared)) co_return SyncApplyFailed{toWriteResult(failed->outcome)};
    const SettingsSaveReady ready = std::get<SettingsSaveReady>(prepared);
    // Read before the migration effects, so the later difference covers their writes as well as
    // those of the save.
    const auto before = co_await _readRawPreferenceSnapshot(QStringLiteral("sync_apply_provenance_before"));
    const SettingsMigrationApplyResult migrations = co_await _settings->applyPendingMigrationEffects(loaded.deferredEffects, ready);
    if (migrations.abortsApply()) {
        // A set has no defined order; sorting keeps the log text stable for the same refusals.
        QStringList refused = migrations.refused.values();
        std::sort(refused.begin(), refused.end());
        log::warn(QStringLiteral("[AppState] sync apply ") + quoted(label) + QStringLiteral(" ABANDONED — the load-migration chain(s) ") +
                  refused.join(QLatin1Char(',')) + QStringLiteral(" did not complete, and the snapshot resolved through their values"));
        co_return SyncApplyFailed{SettingsWriteResult::migrationChainRefused};
    }
    if (migrations.pending > 0)
        log::warn(QStringLiteral("[AppState] sync apply ") + quoted(label) + QStringLiteral(": %1 independent load-migration write(s) refused — "
                                                                                          "the save below carries their values, and the next "
                                                                                          "load re-attempts the writes")
                                                                                .arg(migrations.pending));
    UserSettingsSyncService* sync = _sync;
    // Lets the save ask about the session again while it runs, since the earlier check may be
    // outdated by then. It captures the service pointer and a copy of the token.
    SettingsService::SessionAlive alive = [sync, token]() -> std::optional<bool> { return sync->isSessionTokenValid(token); };
    SavedSettings toStore = merged.merged;
    std::optional<SettingsSaveReady> readyForSave = ready;
    const SettingsSaveOutcome outcome =
        co_await _settings->saveSettingsWithOutcome(toStore, alive, loaded.forcePolicyAtLoad, readyForSave);
    // Taken before the result is examined, so it directly follows the save. On a failed save it is
    // simply dropped.
    const auto after = co_await _readRawPreferenceSnapshot(QStringLiteral("sync_apply_provenance_after"));
    const SettingsWriteResult result = toWriteResult(outcome);
    if (!landed(result)) co_return SyncApplyFailed{result};

    const SavedSettings stored = ready.materializeCommitted(toStore);
    // Publishes only after the write has landed, so listeners do not see settings that failed to
    // store.
    savedSettingsNotifier.setValue(stored);
    // Released explicitly because the answer belongs in the outcome. The holder's later release is
    // harmless, and the lease object remains readable for its revision.
    const bool reapplyOwed = lease.release();
    SyncApplyCommitted committed{stored, SyncMaterializationMetadata{merged.needsReupload, merged.refusedModePair, reapplyOwed,
                                                                    lease.revisionAtAdmission(), _diffRawPreferences(before, after)}};
    if (!settleCommittedInChain) co_return committed;
    // By now the settings are stored and published, so an error from the callback must not look
    // like a failed apply. It becomes a separate outcome that still carries the committed data.
    std::exception_ptr failure;
    try {
        co_await settleCommittedInChain(committed);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return committed;
    const QString error = describeException(failure);
    log::error(QStringLiteral("⛔ [AppState] sync apply ") + quoted(label) + QStringLiteral(": the caller's in-chain settlement threw — ") + error);
    co_return SyncApplyCommittedSettlementFailed{committed, error, QString()};
}

// Maps each stored key to its value as JSON text and leaves absent keys out. A missing service, a
// null store or a standard exception yields nullopt, so trouble with this record does not stop the
// apply.
Task<std::optional<QMap<QString, QString>>> AppStateService::_readRawPreferenceSnapshot(QString label) {
    try {
        if (!_settings) co_return std::nullopt;
        std::shared_ptr<PreferencesHandle> store = co_await _settings->prefs().open(label);
        if (!store) co_return std::nullopt;
        QMap<QString, QString> out;
        for (const SettingsField& field : settingsFields())
            for (const QString& key : SettingsService::storedKeysOf(field))
                if (const auto value = store->get(key)) out.insert(key, toQString(dumpJson(*value)));
        co_return out;
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("[AppState] raw provenance snapshot failed (") + label + QStringLiteral("): ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

// Without both sides there is no list, only a text saying which read was missing. An empty list,
// by contrast, means both reads worked and nothing changed.
SyncApplyRawDiff AppStateService::_diffRawPreferences(const std::optional<QMap<QString, QString>>& before,
                                                      const std::optional<QMap<QString, QString>>& after) {
    if (!before && !after) return {std::nullopt, QStringLiteral("the preference store was unreadable on both sides of the write")};
    if (!before) return {std::nullopt, QStringLiteral("the preference store was unreadable before the write")};
    if (!after) return {std::nullopt, QStringLiteral("the preference store was unreadable after the write")};
    QSet<QString> keys;
    for (auto it = before->cbegin(); it != before->cend(); ++it) keys.insert(it.key());
    for (auto it = after->cbegin(); it != after->cend(); ++it) keys.insert(it.key());
    QStringList changed;
    // A key missing on one side compares as a marker text, so additions and removals count as
    // changes. With a=1, b=2 before and a=1, c=3 after, the result is b and c.
    for (const QString& key : keys)
        if (before->value(key, QStringLiteral("\x01absent")) != after->value(key, QStringLiteral("\x01absent"))) changed << key;
    std::sort(changed.begin(), changed.end());
    return {changed, QString()};
}

} // namespace qn
