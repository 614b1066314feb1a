// The settings save: preflight of remotely locked keys, the routing wire pair behind its
// envelope, and the key-by-key writes that never put a forced value over the user's own.
#include "core/log/log.h"
#include "exceptions/app_exception.h"
#include "models/routing_mode.h"
#include "storage/preferences_backend.h"
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"
#include "models/dns_server_value.h"

namespace qn {

namespace {
// While this key holds true, retryPendingAutoSyncOptoutClear deletes the stored auto-sync
// preference, so a save has to take the note away before it stores a new one.
const QString kOptOutNote = QStringLiteral("auto_sync_optout_clear_pending");
// One text value that carries both halves of the routing pair, so a write that fails between the
// halves can't tear them apart. The per-key values stay beside it as mirrors and serve when the
// envelope is rejected.
const QString kEnvelopeKey = QStringLiteral("routingModeEnvelopeV1");

QString envelopeText(int index, bool flag) {
    Json o = Json::object();
    o["proxyTypeIndex"] = index;
    o["directPriority"] = flag;
    return toQString(dumpJson(o));
}

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

QStringList textForms(const Json& list) {
    QStringList out;
    for (const auto& e : list) out << jsonTextForm(e);
    return out;
}

// The shapes rewriteLocked knows how to put back: boolean, integer, text, or a list holding
// nothing but text. An empty list passes. A number such as 1.5, an object or a mixed list doesn't,
// and the preflight then refuses the save.
bool isWritableRaw(const Json& v) {
    if (v.is_boolean() || v.is_number_integer() || v.is_string()) return true;
    if (!v.is_array()) return false;
    for (const auto& e : v)
        if (!e.is_string()) return false;
    return true;
}

// One save's typed writes under the forced-persistence overlay.
class KeyWriter {
public:
    // The overlay and the refused list are held by reference, so both must outlive the writer. In
    // saveLegacySettings they belong to the prepared save and to the result that is returned.
    KeyWriter(std::shared_ptr<PreferencesHandle> store, const ForcedPersistenceOverlay& overlay, QStringList& refused)
        : _store(std::move(store)), _overlay(overlay), _refused(refused) {}

    // The typed setters share one pattern: a locked key goes to rewriteLocked and the caller's
    // value is dropped, otherwise the write is tried and a refusal is noted. Arguments are taken
    // by value because a coroutine may be suspended while its caller's temporaries disappear.
    Task<> setBool(QString key, bool v) {
        if (_overlay.locks(key)) co_return co_await rewriteLocked(key);
        count(key, co_await _store->setBool(key, v, QStringLiteral("settings_save_") + key));
    }
    Task<> setInt(QString key, qint64 v) {
        if (_overlay.locks(key)) co_return co_await rewriteLocked(key);
        count(key, co_await _store->setInt(key, v, QStringLiteral("settings_save_") + key));
    }
    Task<> setString(QString key, QString v) {
        if (_overlay.locks(key)) co_return co_await rewriteLocked(key);
        count(key, co_await _store->setString(key, v, QStringLiteral("settings_save_") + key));
    }
    Task<> setStringList(QString key, QStringList v) {
        if (_overlay.locks(key)) co_return co_await rewriteLocked(key);
        count(key, co_await _store->setStringList(key, v, QStringLiteral("settings_save_") + key));
    }
    // An empty text and no value mean the same here: the key is removed, so the store doesn't hold
    // an empty string for an unset option.
    Task<> setOptionalString(QString key, std::optional<QString> v) {
        if (_overlay.locks(key)) co_return co_await rewriteLocked(key);
        if (v && !v->isEmpty())
            count(key, co_await _store->setString(key, *v, QStringLiteral("settings_optional_string_save")));
        else
            count(key, co_await _store->remove(key, QStringLiteral("settings_optional_remove")));
    }
    // A boolean, integer or text value, by its kind.
    Task<> setRaw(QString key, Json v) {
        // The value must not be null, a list or a fraction: whatever isn't a boolean or an integer
        // is read as a string, and get_ref throws on other kinds. saveLegacySettings filters out
        // null before calling.
        if (v.is_boolean()) co_return co_await setBool(std::move(key), v.get<bool>());
        if (v.is_number_integer()) co_return co_await setInt(std::move(key), *jsonInteger(v));
        co_return co_await setString(std::move(key), toQString(v.get_ref<const std::string&>()));
    }
    // Suppression is asked before the lock, and a suppressed removal leaves the key untouched
    // without counting it as refused.
    Task<> remove(QString key) {
        if (_overlay.suppressesRemoval(key)) co_return;
        if (_overlay.locks(key)) co_return co_await rewriteLocked(key);
        count(key, co_await _store->remove(key, QStringLiteral("settings_save_remove_") + key));
    }

private:
    void count(const QString& key, bool ok) {
        if (!ok) _refused << key;
    }
    // The user's stored value goes back as it was; the caller's (forced) value is not written.
    Task<> rewriteLocked(QString key) {
        // Without a raw value the user had nothing stored, or a null, when the preflight looked.
        // Writing the forced value would make it look like the user's own choice, so the key is
        // left alone.
        const auto raw = _overlay.rawFor(key);
        if (!raw) co_return;
        const QString label = QStringLiteral("settings_save_forced_") + key;
        if (raw->is_boolean()) co_await _store->setBool(key, raw->get<bool>(), label);
        else if (raw->is_number_integer()) co_await _store->setInt(key, *jsonInteger(*raw), label);
        else if (raw->is_string()) co_await _store->setString(key, toQString(raw->get_ref<const std::string&>()), label);
        else if (isWritableRaw(*raw)) {
            QStringList list;
            for (const auto& e : *raw) list << toQString(e.get_ref<const std::string&>());
            co_await _store->setStringList(key, list, label);
        } else {
            // The preflight tests the same shapes, so reaching this means the two have drifted
            // apart. Throwing keeps an unknown shape from being passed over in silence.
            throw StateError(QStringLiteral("SettingsService: forced key %1 holds an unwritable raw shape %2 that the save "
                                            "preflight should have rejected")
                                 .arg(key, QString::fromLatin1(raw->type_name())));
        }
    }

    std::shared_ptr<PreferencesHandle> _store;
    const ForcedPersistenceOverlay& _overlay;
    QStringList& _refused;
};

} // namespace

// Not the opposite of landed: supersededByNewerEdit is in neither group, so a caller that tests
// just one of the two must decide what to do with it. A new result has to be placed by hand, since
// an unlisted value gives false from both.
bool SettingsWriteResultX::abortsSideEffects(SettingsWriteResult r) {
    return r == SettingsWriteResult::refusedStaleSession || r == SettingsWriteResult::storageWriteFailed ||
           r == SettingsWriteResult::forceOverlayReadFailed || r == SettingsWriteResult::snapshotReadFailed ||
           r == SettingsWriteResult::migrationChainRefused;
}

bool SettingsWriteResultX::landed(SettingsWriteResult r) {
    return r == SettingsWriteResult::applied || r == SettingsWriteResult::appliedWithDormantCleanupPending ||
           r == SettingsWriteResult::appliedButSyncMarkerFailed;
}

QString settingsWriteResultName(SettingsWriteResult r) {
    switch (r) {
    case SettingsWriteResult::applied: return QStringLiteral("applied");
    case SettingsWriteResult::appliedButSyncMarkerFailed: return QStringLiteral("appliedButSyncMarkerFailed");
    case SettingsWriteResult::appliedWithDormantCleanupPending: return QStringLiteral("appliedWithDormantCleanupPending");
    case SettingsWriteResult::supersededByNewerEdit: return QStringLiteral("supersededByNewerEdit");
    case SettingsWriteResult::refusedStaleSession: return QStringLiteral("refusedStaleSession");
    case SettingsWriteResult::storageWriteFailed: return QStringLiteral("storageWriteFailed");
    case SettingsWriteResult::forceOverlayReadFailed: return QStringLiteral("forceOverlayReadFailed");
    case SettingsWriteResult::snapshotReadFailed: return QStringLiteral("snapshotReadFailed");
    case SettingsWriteResult::migrationChainRefused: return QStringLiteral("migrationChainRefused");
    }
    return QStringLiteral("unknown");
}

QString settingsSaveOutcomeName(SettingsSaveOutcome outcome) {
    switch (outcome) {
    case SettingsSaveOutcome::applied: return QStringLiteral("applied");
    case SettingsSaveOutcome::appliedWithDormantCleanupPending: return QStringLiteral("appliedWithDormantCleanupPending");
    case SettingsSaveOutcome::refusedStaleSession: return QStringLiteral("refusedStaleSession");
    case SettingsSaveOutcome::storageWriteFailed: return QStringLiteral("storageWriteFailed");
    case SettingsSaveOutcome::forceOverlayReadFailed: return QStringLiteral("forceOverlayReadFailed");
    }
    return {};
}

// The two enums match by name for the five save outcomes. A value outside them is taken as a
// failed write, so an unknown outcome can't pass for a stored save.
SettingsWriteResult toWriteResult(SettingsSaveOutcome outcome) {
    switch (outcome) {
    case SettingsSaveOutcome::applied: return SettingsWriteResult::applied;
    case SettingsSaveOutcome::appliedWithDormantCleanupPending: return SettingsWriteResult::appliedWithDormantCleanupPending;
    case SettingsSaveOutcome::refusedStaleSession: return SettingsWriteResult::refusedStaleSession;
    case SettingsSaveOutcome::storageWriteFailed: return SettingsWriteResult::storageWriteFailed;
    case SettingsSaveOutcome::forceOverlayReadFailed: return SettingsWriteResult::forceOverlayReadFailed;
    }
    return SettingsWriteResult::storageWriteFailed;
}

// Changes the caller's object, so after a save the caller holds the normalised values. The
// inverses are derived from the actions after those have been normalised; with the two lines
// swapped they would follow the old list.
void SettingsService::normalizeSettingsForPersistence(SavedSettings& s) {
    s.customRuleActions = normalizeCustomRuleActions(s.customRuleUrls, s.customRuleActions);
    s.customRuleInverses = deriveInversesFromActions(s.customRuleActions);
    s.refreshInterval = normalizeRefreshInterval(s.refreshInterval);
    s.domainStrategy = migrateDomainStrategy(s.domainStrategy);
}

// ---- preparation ----

std::optional<ForcedPersistenceOverlay> SettingsService::preflightForcedPersistence(
    const PreferencesHandle& store, const ForcedPersistencePolicy& policy) const {
    if (policy.isEmpty()) return ForcedPersistenceOverlay{};
    QHash<QString, Json> raw;
    // Takes a copy of the user's stored value for each locked key before the settings are written.
    // One unwritable shape ends the whole preflight with nullopt, because rewriteLocked would have
    // no way to put it back later.
    for (const auto& key : policy.lockedPreferenceKeys().keys()) {
        auto v = store.get(key);
        // An absent or null value isn't an error. It gets no entry, and rewriteLocked then writes
        // nothing for that key.
        if (!v || v->is_null()) continue;
        if (!isWritableRaw(*v)) {
            const QString type = QString::fromLatin1(v->type_name());
            log::warn(QStringLiteral("SettingsService: force overlay read FAILED for %1 (%2) — aborting the whole save "
                                     "before its first write; writing the forced value over an unreadable stored one is "
                                     "the laundering this guards")
                          .arg(key, type));
            Json data = Json::object();
            data["storage_key"] = key.toStdString();
            addDiagnosticBreadcrumb(QStringLiteral("settings_force_overlay"), QStringLiteral("settings.force_overlay_read_failed"),
                                    TelemetryLevel::warning, type, data);
            return std::nullopt;
        }
        raw.insert(key, *v);
    }
    return ForcedPersistenceOverlay(policy, std::move(raw));
}

// Gathers the open store, the overlay with the user's own values, and the policy in force now. A
// caller may run it early and hand the result to saveSettingsWithOutcome, which then skips this
// step.
Task<SettingsSavePreflight> SettingsService::prepareSettingsSave(std::optional<ForcedPersistencePolicy> policyAtEditStart) {
    const auto current = ForcedPersistencePolicy::capture(&remote());
    // The settings object may carry a value that was forced when it was loaded even though the
    // force has ended since. If key K was locked at load and isn't now, the current policy alone
    // would let the forced value of K be stored as the user's; the union still locks it.
    const auto unionPolicy = current.unionWith(policyAtEditStart ? *policyAtEditStart : _forcePolicyAtLastLoad);
    auto store = co_await prefs().open(QStringLiteral("settings_save"));
    if (!store) co_return SettingsSavePreflightFailed{SettingsSaveOutcome::storageWriteFailed};
    std::optional<ForcedPersistenceOverlay> overlay;
    try {
        overlay = preflightForcedPersistence(*store, unionPolicy);
    } catch (const std::exception& e) {
        prefs().recordFailure(QStringLiteral("settings_save_force_overlay_read"), QString::fromUtf8(e.what()),
                              QStringLiteral("SettingsService"));
    }
    if (!overlay) co_return SettingsSavePreflightFailed{SettingsSaveOutcome::forceOverlayReadFailed};
    co_return SettingsSaveReady{store, std::move(*overlay), current, this};
}

// Builds the settings as a save leaves them in the store. Where a force ended between load and
// save, the overlay puts the user's stored value back while the object still shows the forced one;
// such members are replaced here. Keys that are still forced keep the value in the object.
SavedSettings SettingsSaveReady::materializeCommitted(const SavedSettings& saved) const {
    Json map = saved.toJson();
    auto memberOf = [](const QString& key) {
        return key == QLatin1String("domainRulesJson") ? QStringLiteral("domainRules") : key;
    };
    QStringList ended;
    // The overlay's policy is the union of load time and now, and policy is the current one. A key
    // in the first but not in the second is a force that has ended: a union of {A, B} against a
    // current {A} gives B.
    for (const auto& k : overlay.policy().lockedPreferenceKeys().keys())
        if (!policy.lockedPreferenceKeys().contains(k)) ended << k;
    if (ended.isEmpty()) return saved;
    // Members for which at least one ended key has a stored value. Say domainRulesJson has one and
    // domainRules has none: both lead to the same member, and without this set the absent key
    // could replace the real value with a fallback.
    QSet<QString> collected;
    for (const auto& k : ended)
        if (overlay.rawFor(k)) collected.insert(memberOf(k));
    bool changed = false;
    for (const auto& k : ended) {
        const auto member = memberOf(k).toStdString();
        if (!map.contains(member)) continue;
        const auto raw = overlay.rawFor(k);
        if (!raw && collected.contains(memberOf(k))) continue;
        // A stored value that can't be decoded becomes null, which is left to fromJson. With
        // nothing stored, the service works out the value for an absent key, and without a service
        // the member stays as it is.
        Json value = raw ? SettingsService::decodeCommittedValue(memberOf(k), *raw).value_or(Json(nullptr))
                         : (service ? service->resolveAbsentCommitted(memberOf(k), k) : map[member]);
        if (value != map[member]) {
            map[member] = std::move(value);
            changed = true;
        }
    }
    if (!changed) return saved;
    try {
        return SavedSettings::fromJson(map);
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("SettingsService: committed settings could not be rebuilt: %1").arg(e.what()));
        return saved;
    }
}

// ---- save ----

// A resolver text that can make no DNS server is refused as it is typed. A value the store already
// holds, or one the remote configuration forces, never blocks a save of other edits: generation
// falls back to the built-in resolver for it.
std::optional<std::pair<QString, QString>> SettingsService::unusableDnsEdit(const SavedSettings& settings,
                                                                            PreferencesHandle* store) const {
    const std::pair<const char*, const QString*> fields[] = {{"dns1", &settings.dns1}, {"dns2", &settings.dns2}};
    for (const auto& [key, value] : fields) {
        const auto problem = dns_section::dnsServerValueProblem(*value);
        if (!problem) continue;
        const QString k = QString::fromLatin1(key);
        if (_remote && _remote->isForceOverrideActive(QString::fromLatin1(settingsRemoteKey(key)))) continue;
        const auto stored = store ? store->get(k) : std::nullopt;
        // The comparison is with the exact stored text. If the store holds an unusable dns1 and
        // the user edits something else, the value is unchanged and passes; typing a different
        // unusable one is refused. Without an open store nothing counts as stored.
        if (stored && stored->is_string() && toQString(stored->get<std::string>()) == *value) continue;
        return std::pair<QString, QString>{k, *problem};
    }
    return std::nullopt;
}

Task<bool> SettingsService::saveSettings(SavedSettings& settings, std::optional<ForcedPersistencePolicy> forcePolicyAtLoad) {
    const auto outcome = co_await saveSettingsWithOutcome(settings, {}, std::move(forcePolicyAtLoad));
    co_return outcome == SettingsSaveOutcome::applied || outcome == SettingsSaveOutcome::appliedWithDormantCleanupPending;
}

// The outer shell of a save. It turns away fallback settings and new unusable DNS texts, claims
// the auto-sync note, runs the inner save and puts the note back if the preference didn't land.
// The settings are held by reference, so the object must live until the task has finished.
Task<SettingsSaveOutcome> SettingsService::saveSettingsWithOutcome(SavedSettings& settings, SessionAlive sessionAlive,
                                                                   std::optional<ForcedPersistencePolicy> forcePolicyAtLoad,
                                                                   std::optional<SettingsSaveReady> prepared) {
    if (settings.isStoreFailureFallback) {
        log::error(QStringLiteral("⛔ SettingsService: refusing to save settings that are the built-in fallback of a failed "
                                  "load — they would overwrite the user's stored settings"));
        co_return SettingsSaveOutcome::storageWriteFailed;
    }
    auto store = co_await prefs().open(QStringLiteral("settings_save"));
    if (const auto refused = unusableDnsEdit(settings, store.get())) {
        log::error(QStringLiteral("⛔ SettingsService: refusing to save %1 — %2; the stored settings stay as they are")
                       .arg(refused->first, refused->second));
        co_return SettingsSaveOutcome::storageWriteFailed;
    }
    // The guard is made before the save's writes and asked after them, because the account session
    // may change in between. With no factory it answers yes.
    const WriteGuard guard = _writeGuardFactory ? _writeGuardFactory(QStringLiteral("auto-sync opt-out note claim"))
                                                : WriteGuard([](const QString&) { return true; });
    bool noteRemoved = false;
    if (store) {
        const auto note = store->get(kOptOutNote);
        // The save's own preference takes over from the owed clear, so the note goes first. If it
        // stayed at true, the next retry would delete the preference this save is about to write.
        // A refused removal ends the save before any setting is written.
        if (note && note->is_boolean() && note->get<bool>()) {
            if (!co_await store->remove(kOptOutNote, QStringLiteral("settings_auto_sync_optout_note_superseded")))
                co_return SettingsSaveOutcome::storageWriteFailed;
            noteRemoved = true;
        }
    }
    const auto inner = co_await saveSettingsWithOutcomeInner(settings, std::move(sessionAlive), std::move(forcePolicyAtLoad),
                                                             std::move(prepared));
    // The preference didn't land, so the reminder about the older stored value is needed again.
    // The test rests on what was written, not on the outcome: a save can fail on a later key after
    // the preference has landed, and the note then stays away.
    if (noteRemoved && !inner.optOutWriteLanded) {
        if (guard(QStringLiteral("auto-sync opt-out note re-arm"))) {
            if (!co_await store->setBool(kOptOutNote, true, QStringLiteral("settings_auto_sync_optout_note_rearm")))
                log::error(QStringLiteral("⛔ SettingsService: a refused save could not re-arm the auto-sync opt-out "
                                          "pending-clear note — the stored value is ownerless with no note to say so"));
        } else {
            log::info(QStringLiteral("⏭️ SettingsService: standing down from the auto-sync opt-out note re-arm — the auth "
                                     "session changed while this save ran, so this save no longer speaks for the account "
                                     "the note describes"));
        }
    }
    co_return inner.outcome;
}

Task<SettingsService::InnerSaveResult> SettingsService::saveSettingsWithOutcomeInner(
    SavedSettings& settings, SessionAlive sessionAlive, std::optional<ForcedPersistencePolicy> forcePolicyAtLoad,
    std::optional<SettingsSaveReady> prepared) {
    bool optOutWriteLanded = false;
    // No callback, or one that gives no answer, counts as alive; a save is called stale only on an
    // explicit false.
    auto alive = [&]() {
        if (!sessionAlive) return true;
        const auto v = sessionAlive();
        return !v || *v;
    };
    try {
        if (!prepared) {
            auto preflight = co_await prepareSettingsSave(std::move(forcePolicyAtLoad));
            if (auto* failed = std::get_if<SettingsSavePreflightFailed>(&preflight))
                co_return InnerSaveResult{false, failed->outcome};
            prepared = std::get<SettingsSaveReady>(std::move(preflight));
        }
        if (!alive()) co_return InnerSaveResult{false, SettingsSaveOutcome::refusedStaleSession};
        normalizeSettingsForPersistence(settings);
        const auto written = co_await saveLegacySettings(*prepared, settings);
        // saveLegacySettings clears autoSyncPreferenceWritten when that key is refused, but it
        // returns earlier when the routing intent fails and leaves the flag untouched. Both have
        // to be checked to know that the preference was reached and accepted.
        optOutWriteLanded = written.autoSyncPreferenceWritten && written.routing != RoutingIntentPersistOutcome::notApplied;
        // The session may have ended during the writes. What was stored stays, but the outcome
        // tells the caller that the save is stale, and optOutWriteLanded still says whether the
        // note is settled.
        if (!alive()) co_return InnerSaveResult{optOutWriteLanded, SettingsSaveOutcome::refusedStaleSession};
        if (!written.autoSyncPreferenceWritten) {
            log::error(QStringLiteral("⛔ SettingsService: the automatic-sync opt-out write was refused — reporting the save "
                                      "as not applied rather than publishing a value that is not on disk"));
            co_return InnerSaveResult{optOutWriteLanded, SettingsSaveOutcome::storageWriteFailed};
        }
        if (!written.refusedKeys.isEmpty()) {
            log::error(QStringLiteral("⛔ SettingsService: %1 settings key(s) were refused by the store (%2) — reporting the "
                                      "save as not applied rather than publishing values that are not on disk")
                           .arg(written.refusedKeys.size())
                           .arg(written.refusedKeys.join(QStringLiteral(", "))));
            co_return InnerSaveResult{optOutWriteLanded, SettingsSaveOutcome::storageWriteFailed};
        }
        switch (written.routing) {
        case RoutingIntentPersistOutcome::applied: co_return InnerSaveResult{optOutWriteLanded, SettingsSaveOutcome::applied};
        case RoutingIntentPersistOutcome::appliedWithDormantResidue:
            co_return InnerSaveResult{optOutWriteLanded, SettingsSaveOutcome::appliedWithDormantCleanupPending};
        case RoutingIntentPersistOutcome::notApplied:
            co_return InnerSaveResult{optOutWriteLanded, SettingsSaveOutcome::storageWriteFailed};
        }
    } catch (const std::exception& e) {
        prefs().recordFailure(QStringLiteral("settings_save"), QString::fromUtf8(e.what()), QStringLiteral("SettingsService"));
    }
    co_return InnerSaveResult{optOutWriteLanded, SettingsSaveOutcome::storageWriteFailed};
}

// Writes the routing intent, then the auto-sync preference, then the other fields. A failure of
// either of the first two ends the save before the bulk of the object is committed. Later refusals
// are collected in refusedKeys and the loop goes on.
Task<SettingsService::KeyWriteResult> SettingsService::saveLegacySettings(const SettingsSaveReady& prepared,
                                                                          const SavedSettings& s) {
    KeyWriteResult result;
    auto store = prepared.preferences;
    result.routing = co_await persistRoutingIntent(store, s.directPriority, s.directPriorityDormant, s.proxyTypeIndex);
    if (result.routing == RoutingIntentPersistOutcome::notApplied) {
        log::error(QStringLiteral("SettingsService: settings save ABORTED before the remaining keys — the routing intent did "
                                  "not land, and a save reported as not applied must not leave the rest of the object "
                                  "committed"));
        co_return result;
    }
    KeyWriter w(store, prepared.overlay, result.refusedKeys);
    co_await w.setBool(QStringLiteral("enableAutoSettingsSync"), s.enableAutoSettingsSync);
    // The writer has handled one key so far, so an entry in refusedKeys can only be the auto-sync
    // preference. A locked preference adds no entry and the save goes on.
    if (!result.refusedKeys.isEmpty()) {
        log::error(QStringLiteral("SettingsService: settings save ABORTED before the remaining keys — the automatic-sync "
                                  "opt-out did not land, and a save reported as not applied must not leave the rest of the "
                                  "object committed"));
        result.autoSyncPreferenceWritten = false;
        co_return result;
    }
    for (const auto& f : settingsFields()) {
        if (f.persist == SettingsPersist::Routing || f.persist == SettingsPersist::RemoteOnly) continue;
        const QString key = f.keyText();
        // Texts and text lists go as they are; other values through their JSON form.
        if (const auto* text = std::get_if<QString SavedSettings::*>(&f.member); text && f.persist == SettingsPersist::String) {
            co_await w.setString(key, s.**text);
            continue;
        }
        if (const auto* list = std::get_if<QStringList SavedSettings::*>(&f.member); list && f.persist == SettingsPersist::TextList) {
            co_await w.setStringList(key, s.**list);
            continue;
        }
        const Json v = f.json.write(s);
        switch (f.persist) {
        case SettingsPersist::Bool: co_await w.setBool(key, v.get<bool>()); break;
        case SettingsPersist::Int: co_await w.setInt(key, v.get<qint64>()); break;
        case SettingsPersist::String: co_await w.setString(key, toQString(v.get_ref<const std::string&>())); break;
        case SettingsPersist::TextList: co_await w.setStringList(key, textForms(v)); break;
        case SettingsPersist::JsonText: co_await w.setString(key, toQString(dumpJson(v))); break;
        case SettingsPersist::NonEmptyOrRemove:
            co_await w.setOptionalString(key, v.is_null() ? std::nullopt
                                                          : std::optional(toQString(v.get_ref<const std::string&>())));
            break;
        // WhenSet leaves the stored value in place when the field is null, while SetOrRemove below
        // deletes it. Picking the wrong one for a field either keeps an old value or loses one
        // that should stay.
        case SettingsPersist::WhenSet:
            if (!v.is_null()) co_await w.setRaw(key, v);
            break;
        case SettingsPersist::SetOrRemove:
            if (v.is_null()) co_await w.remove(key);
            else co_await w.setRaw(key, v);
            break;
        case SettingsPersist::Remove: co_await w.remove(key); break;
        case SettingsPersist::Special:
            if (key == QLatin1String("domainRules")) {
                // The rules are stored as JSON text under a key other than the field's own name,
                // which is why materializeCommitted maps that key back to the member.
                co_await w.setString(QStringLiteral("domainRulesJson"), toQString(dumpJson(v)));
            } else if (key == QLatin1String("enableLanBypass")) {
                co_await w.setBool(key, v.get<bool>());
                co_await w.remove(QStringLiteral("lanBypassConfig"));
            }
            // enableAutoSettingsSync was written first.
            break;
        case SettingsPersist::Routing:
        case SettingsPersist::RemoteOnly: break;
        }
    }
    co_return result;
}

// ---- routing wire pair ----

Task<RoutingIntentPersistOutcome> SettingsService::persistRoutingIntent(std::shared_ptr<PreferencesHandle> store,
                                                                        bool directPriority, bool dormant, int proxyTypeIndex) {
    const auto intent = RoutingIntent::fromWire(directPriority, dormant, proxyTypeIndex);
    auto refused = [](const char* half) {
        log::error(QStringLiteral("SettingsService: routing intent NOT persisted during \"settings_save\" — the %1 write "
                                  "was refused, so the other half was left ALONE. The pre-gesture intent is still on disk "
                                  "whole")
                       .arg(QLatin1String(half)));
        return RoutingIntentPersistOutcome::notApplied;
    };
    // The two writes swap places by mode. In global mode the dormant flag holds a retained choice,
    // so it is stored first and the pair isn't touched unless it landed. In the other modes the
    // flag has no effect, so the pair goes first and a failed clean-up of the flag is reported as
    // residue, not as a failed save.
    if (intent.active() == RoutingMode::global) {
        if (!co_await persistDirectPriorityDormant(store, intent.dormant())) co_return refused("retention slot");
        if (!co_await persistRoutingModePair(store, directPriority, proxyTypeIndex)) co_return refused("pair");
        co_return RoutingIntentPersistOutcome::applied;
    }
    if (!co_await persistRoutingModePair(store, directPriority, proxyTypeIndex)) co_return refused("pair");
    if (!co_await persistDirectPriorityDormant(store, intent.dormant())) {
        log::warn(QStringLiteral("SettingsService: routing intent IS persisted during \"settings_save\" — the pair landed "
                                 "and an INERT retention-slot cleanup did not. Disk normalises to %1, the intended intent, so "
                                 "this is reported as APPLIED with cleanup pending; the next save clears the flag")
                      .arg(intent.toString()));
        co_return RoutingIntentPersistOutcome::appliedWithDormantResidue;
    }
    co_return RoutingIntentPersistOutcome::applied;
}

// Makes sure an envelope that the resolver accepts exists before the mirrors change, and returns
// its text. With none, or a rejected one, it seals the pair now in the per-key values; nullopt
// means that write was refused and the caller must not go on.
Task<std::optional<QString>> SettingsService::ensureAuthoritativeEnvelope(std::shared_ptr<PreferencesHandle> store,
                                                                          QString operation) {
    const auto raw = store->get(kEnvelopeKey);
    std::optional<QString> text;
    if (raw && raw->is_string()) text = toQString(raw->get_ref<const std::string&>());
    if (resolveRoutingModeEnvelope(QStringLiteral("write_seal"), text, store->get(QStringLiteral("proxyTypeIndex"))))
        co_return text;
    // The fallbacks are the default index and false. With a stored index of 2 and no
    // directPriority, the sealed envelope holds 2 and false.
    const int index =
        storedIntOrNull(store->get(QStringLiteral("proxyTypeIndex"))).value_or(SavedSettings{}.proxyTypeIndex);
    const bool flag = storedBoolOrNull(store->get(QStringLiteral("directPriority"))).value_or(false);
    const auto sealed = envelopeText(index, flag);
    if (!co_await store->setString(kEnvelopeKey, sealed, operation + QStringLiteral("_routingModeEnvelopeV1_bootstrap")))
        co_return std::nullopt;
    co_return sealed;
}

// The old pair is sealed first, then come directPriority, proxyTypeIndex and the new envelope.
// Until the index changes, the old envelope agrees with it and wins. Going from (0, true) to (1,
// false) with the index write refused leaves index 0, flag false and envelope (0, true), which
// still resolves to the old pair. With the index written first, a refused flag would make the
// envelope stale and expose (1, true).
Task<bool> SettingsService::persistRoutingModePair(std::shared_ptr<PreferencesHandle> store, bool directPriority,
                                                   int proxyTypeIndex) {
    const QString op = QStringLiteral("settings_save");
    const auto sealed = co_await ensureAuthoritativeEnvelope(store, op);
    if (!sealed) {
        log::error(QStringLiteral("SettingsService: routing wire pair NOT persisted — the bootstrap envelope write failed "
                                  "during \"settings_save\". No mirror was touched, so the previous pair is still on disk "
                                  "WHOLE and is what loads"));
        co_return false;
    }
    if (!co_await store->setBool(QStringLiteral("directPriority"), directPriority, QStringLiteral("settings_save_directPriority"))) {
        log::error(QStringLiteral("SettingsService: routing wire pair NOT persisted — the directPriority write failed during "
                                  "\"settings_save\". Nothing behind it was attempted, so the previous pair is still on disk "
                                  "WHOLE and is what loads"));
        co_return false;
    }
    if (!co_await store->setInt(QStringLiteral("proxyTypeIndex"), proxyTypeIndex, QStringLiteral("settings_save_proxyTypeIndex"))) {
        log::error(QStringLiteral("SettingsService: routing wire pair NOT persisted — the proxyTypeIndex write failed during "
                                  "\"settings_save\". Nothing behind it was attempted, so the previous pair is still on disk "
                                  "WHOLE and is what loads"));
        co_return false;
    }
    if (co_await store->setString(kEnvelopeKey, envelopeText(proxyTypeIndex, directPriority),
                                  QStringLiteral("settings_save_routingModeEnvelopeV1")))
        co_return true;
    // The mirrors are new and the envelope is old, so the outcome depends on which one the
    // resolver believes. From (0, true) to (1, false) the indexes differ, the envelope is stale
    // and the new mirrors count. From (0, true) to (0, false) the indexes agree, the envelope
    // hides the new flag, and the save is reported as failed.
    const auto surviving = resolveRoutingModeEnvelope(QStringLiteral("write_durability"), sealed, Json(proxyTypeIndex));
    if (surviving && surviving->directPriority != directPriority) {
        log::error(QStringLiteral("SettingsService: routing wire pair NOT persisted — the routingModeEnvelopeV1 write failed "
                                  "during \"%1\" while the surviving envelope still AGREES with the per-key index, so it "
                                  "stays authority and MASKS the new sub-option: (%2, %3) is what loads, not (%4, %5)")
                       .arg(op)
                       .arg(surviving->proxyTypeIndex)
                       .arg(boolText(surviving->directPriority))
                       .arg(proxyTypeIndex)
                       .arg(boolText(directPriority)));
        co_return false;
    }
    log::warn(QStringLiteral("SettingsService: routing wire pair IS durable via its per-key mirrors — only the "
                             "routingModeEnvelopeV1 write failed during \"%1\", and the surviving envelope does not out-rank "
                             "them, so (%2, %3) is what loads. The envelope repairs itself on the next save; reported as SAVED")
                  .arg(op)
                  .arg(proxyTypeIndex)
                  .arg(boolText(directPriority)));
    co_return true;
}

Task<bool> SettingsService::persistDirectPriorityDormant(std::shared_ptr<PreferencesHandle> store, bool value) {
    if (co_await store->setBool(QStringLiteral("directPriorityDormant"), value,
                                QStringLiteral("settings_save_directPriorityDormant")))
        co_return true;
    log::error(QStringLiteral("SettingsService: Direct Priority retention slot NOT persisted — the directPriorityDormant "
                              "write failed during \"settings_save\" (asked for %1). The previous value is still on disk")
                   .arg(boolText(value)));
    co_return false;
}

// The envelope is removed last, after making sure there is one. While it is there and the per-key
// index is unchanged or gone, the resolver still gives the old pair whole, so a removal that fails
// on the way can't leave half a pair in effect. With proxyTypeIndex gone and the envelope's
// removal refused, an envelope of (1, false) still gives (1, false).
Task<bool> SettingsService::clearRoutingModePair(std::shared_ptr<PreferencesHandle> store) {
    if (!co_await ensureAuthoritativeEnvelope(store, QStringLiteral("settings_clear"))) {
        log::error(QStringLiteral("SettingsService: routing wire pair NOT cleared — the bootstrap envelope write failed during "
                                  "\"settings_clear\". Nothing was removed, so the previous pair survives WHOLE and will load "
                                  "again"));
        co_return false;
    }
    for (const auto& key : {QStringLiteral("directPriorityDormant"), QStringLiteral("directPriority"),
                            QStringLiteral("proxyTypeIndex"), kEnvelopeKey}) {
        if (!co_await store->remove(key, QStringLiteral("settings_clear_remove_") + key)) {
            log::error(QStringLiteral("SettingsService: routing wire pair NOT cleared — removing %1 failed during "
                                      "\"settings_clear\". Nothing behind it was attempted, so the previous pair survives "
                                      "WHOLE and will load again")
                           .arg(key));
            co_return false;
        }
    }
    co_return true;
}

} // namespace qn
