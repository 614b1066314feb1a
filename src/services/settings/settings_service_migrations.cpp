// Stored-value repairs of the settings load, their deferred writes, the auto-sync opt-out
// clean-up, and the reading of the routing-mode envelope.
#include "core/log/log.h"
#include "storage/preferences_backend.h"
#include "services/settings/settings_service.h"

#include <cmath>

namespace qn {

namespace {
// The retry below, the clear in the ops file and the save must all use this same text, or they
// would look at different notes.
const QString kOptOutNote = QStringLiteral("auto_sync_optout_clear_pending");
} // namespace

QString routingModeEnvelopeRejectionName(RoutingModeEnvelopeRejection rejection) {
    switch (rejection) {
    case RoutingModeEnvelopeRejection::notDecodableJson: return QStringLiteral("notDecodableJson");
    case RoutingModeEnvelopeRejection::notAJsonObject: return QStringLiteral("notAJsonObject");
    case RoutingModeEnvelopeRejection::indexFieldMissing: return QStringLiteral("indexFieldMissing");
    case RoutingModeEnvelopeRejection::indexFieldUnparseable: return QStringLiteral("indexFieldUnparseable");
    case RoutingModeEnvelopeRejection::subOptionFieldMissing: return QStringLiteral("subOptionFieldMissing");
    case RoutingModeEnvelopeRejection::subOptionFieldUnparseable: return QStringLiteral("subOptionFieldUnparseable");
    case RoutingModeEnvelopeRejection::staleEnvelope: return QStringLiteral("staleEnvelope");
    }
    return {};
}

// Reads an integer leniently. A number is clamped to the range of int, and other kinds are parsed
// from their text in base 10, so the text "7" gives 7. Absent, null and unparseable values give
// nullopt, which lets a caller tell a missing value from a stored 0.
std::optional<int> SettingsService::storedIntOrNull(const std::optional<Json>& value) {
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_number()) {
        const auto n = jsonInteger(*value, true);
        if (!n) return std::nullopt;
        return clampToInt(*n);
    }
    bool ok = false;
    const int v = jsonTextForm(*value).toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

// Text is trimmed and matched without regard to case, so " TRUE " gives true. Numbers are not read
// as flags: a stored 1 gives nullopt, as do null and other text.
std::optional<bool> SettingsService::storedBoolOrNull(const std::optional<Json>& value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_string()) {
        const auto t = toQString(value->get_ref<const std::string&>()).trimmed().toLower();
        if (t == QLatin1String("true")) return true;
        if (t == QLatin1String("false")) return false;
    }
    return std::nullopt;
}

// Writes the repairs handed over by the load. Effects that share a chain are reported together:
// one locked or refused member puts the chain in refused, and its later members are skipped.
// Effects without a chain are tried one by one, and those that don't land are counted in pending.
Task<SettingsMigrationApplyResult> SettingsService::applyPendingMigrationEffects(SettingsMigrationEffects effects,
                                                                                 SettingsSaveReady prepared) {
    if (effects.isEmpty()) co_return SettingsMigrationApplyResult{};
    // The result when the store didn't open or something threw. After a throw it also covers
    // effects already written, since the loop's own tally is lost.
    auto allRefused = [&]() {
        SettingsMigrationApplyResult r;
        for (const auto& e : effects.effects()) {
            if (e.chain) r.refused.insert(*e.chain);
            else ++r.pending;
        }
        return r;
    };
    const QString label = QStringLiteral("settings_load_migration_apply");
    try {
        auto store = co_await prefs().open(label);
        if (!store) co_return allRefused();
        const auto& list = effects.effects();
        // Locks are collected before the first write. If a chain holds A and then B, and B is
        // locked, a single pass would write A before meeting the lock; here the chain is already
        // refused and neither is written.
        QSet<QString> refusedChains;
        QList<bool> locked;
        for (const auto& e : list) {
            const bool l = prepared.overlay.locks(e.key);
            locked << l;
            if (l && e.chain) refusedChains.insert(*e.chain);
        }
        SettingsMigrationApplyResult result;
        for (qsizetype i = 0; i < list.size(); ++i) {
            const auto& e = list[i];
            if (e.chain && refusedChains.contains(*e.chain)) continue;
            // A chained effect with a lock was skipped just above, so what reaches this branch
            // stands alone and is counted as pending.
            if (locked[i]) {
                log::info(QStringLiteral("SettingsService: migration write to %1 skipped — an active force override "
                                         "locks it for this commit (%2)")
                              .arg(e.key, e.operation));
                if (!e.chain) ++result.pending;
                continue;
            }
            const bool ok = co_await store->setString(e.key, e.value, e.operation);
            if (!ok) {
                if (e.chain) refusedChains.insert(*e.chain);
                else ++result.pending;
            }
        }
        result.refused = refusedChains;
        co_return result;
    } catch (const std::exception& e) {
        prefs().recordFailure(label, QString::fromUtf8(e.what()), QStringLiteral("SettingsService"));
        co_return allRefused();
    }
}

Task<bool> SettingsService::removeStoredAutoSyncPreference(std::shared_ptr<PreferencesHandle> store) {
    co_return co_await store->remove(QStringLiteral("enableAutoSettingsSync"), QStringLiteral("settings_auto_sync_pref_clear"));
}

// Finishes a clear that an earlier attempt could not complete. It acts when the note is a stored
// true, and the preference goes before the note: if that removal is refused, the note stays and
// the next call tries again. The other order could lose the reminder while the old opt-out is
// still stored.
Task<> SettingsService::retryPendingAutoSyncOptoutClear() {
    auto store = co_await prefs().open(QStringLiteral("settings_auto_sync_pref_clear"));
    if (!store) co_return;
    const auto note = store->get(kOptOutNote);
    if (!note || !note->is_boolean() || !note->get<bool>()) co_return;
    if (!co_await removeStoredAutoSyncPreference(store)) co_return;
    if (!co_await store->remove(kOptOutNote, QStringLiteral("settings_auto_sync_pref_clear_note")))
        log::error(QStringLiteral("⛔ SettingsService: the stale auto-sync opt-out was removed but its pending-clear note "
                                  "survived — the guard will keep forcing the default and retrying until the note is gone"));
}

// A rejection is logged and leaves a breadcrumb; the context tells which caller was reading, for
// instance write_seal or write_durability from the save.
void SettingsService::rejectRoutingModeEnvelope(RoutingModeEnvelopeRejection rejection, const QString& context,
                                                const QString& message) const {
    log::warn(message);
    Json data = Json::object();
    data["envelope_context"] = context.toStdString();
    addDiagnosticBreadcrumb(QStringLiteral("routing_mode"),
                            QStringLiteral("settings.routing_mode_envelope_rejected.") + routingModeEnvelopeRejectionName(rejection),
                            TelemetryLevel::warning, routingModeEnvelopeRejectionName(rejection), data);
}

// Gives the envelope's pair when it can be used, and nullopt when the caller has to turn to the
// per-key values. Both fields must be there, because half an envelope would pair a real value with
// a guessed one. The index may be a number or text, but the flag must be a real boolean.
std::optional<RoutingModeEnvelope> SettingsService::resolveRoutingModeEnvelope(
    const QString& context, const std::optional<QString>& text, const std::optional<Json>& perKeyIndex) const {
    // Without text there is no envelope to judge, so this is not reported as a rejection.
    if (!text || text->isEmpty()) return std::nullopt;
    std::optional<Json> decoded;
    QString error;
    try {
        decoded = Json::parse(text->toStdString());
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!decoded) {
        rejectRoutingModeEnvelope(RoutingModeEnvelopeRejection::notDecodableJson, context,
                                  QStringLiteral("SettingsService: routing-mode envelope is not decodable JSON (%1 chars) — "
                                                 "using the per-key pair: %2")
                                      .arg(text->size())
                                      .arg(error));
        return std::nullopt;
    }
    if (!decoded->is_object()) {
        rejectRoutingModeEnvelope(RoutingModeEnvelopeRejection::notAJsonObject, context,
                                  QStringLiteral("SettingsService: routing-mode envelope decoded to %1, not a JSON object — "
                                                 "using the per-key pair")
                                      .arg(QString::fromLatin1(decoded->type_name())));
        return std::nullopt;
    }
    const auto indexIt = decoded->find("proxyTypeIndex");
    const auto index = indexIt == decoded->end() ? std::nullopt : storedIntOrNull(*indexIt);
    if (!index) {
        if (indexIt == decoded->end() || indexIt->is_null())
            rejectRoutingModeEnvelope(RoutingModeEnvelopeRejection::indexFieldMissing, context,
                                      QStringLiteral("SettingsService: routing-mode envelope has no proxyTypeIndex field — "
                                                     "not an envelope; using the per-key pair"));
        else
            rejectRoutingModeEnvelope(RoutingModeEnvelopeRejection::indexFieldUnparseable, context,
                                      QStringLiteral("SettingsService: routing-mode envelope proxyTypeIndex is unparseable "
                                                     "(%1) — using the per-key pair")
                                          .arg(QString::fromLatin1(indexIt->type_name())));
        return std::nullopt;
    }
    const auto flagIt = decoded->find("directPriority");
    if (flagIt == decoded->end() || flagIt->is_null()) {
        rejectRoutingModeEnvelope(RoutingModeEnvelopeRejection::subOptionFieldMissing, context,
                                  QStringLiteral("SettingsService: routing-mode envelope has no directPriority field — half "
                                                 "an envelope, not a default; using the per-key pair"));
        return std::nullopt;
    }
    if (!flagIt->is_boolean()) {
        rejectRoutingModeEnvelope(RoutingModeEnvelopeRejection::subOptionFieldUnparseable, context,
                                  QStringLiteral("SettingsService: routing-mode envelope directPriority is unparseable (%1) — "
                                                 "using the per-key pair")
                                      .arg(QString::fromLatin1(flagIt->type_name())));
        return std::nullopt;
    }
    // The per-key index shows whether the envelope is still current. Envelope 1 against per-key 2
    // means the keys were written without it, so the envelope is dropped. An absent or unreadable
    // per-key index can't contradict it, and the envelope stands; clearRoutingModePair relies on
    // this by removing the envelope last.
    const auto perKey = storedIntOrNull(perKeyIndex);
    if (perKey && *perKey != *index) {
        rejectRoutingModeEnvelope(RoutingModeEnvelopeRejection::staleEnvelope, context,
                                  QStringLiteral("SettingsService: routing-mode envelope is STALE (envelope index %1, per-key "
                                                 "index %2) — something that does not know about the envelope wrote last; "
                                                 "the per-key pair wins")
                                      .arg(*index)
                                      .arg(*perKey));
        return std::nullopt;
    }
    return RoutingModeEnvelope{*index, flagIt->get<bool>()};
}

} // namespace qn
