/*
 * Reads the stored preferences into one SavedSettings value, choosing for each field between a
 * stored value, a remote value and the built-in default. Loads run through loadSettingsGuarded,
 * which opens the store, builds a LoadContext and turns exceptions into a failure result, while
 * loadSettingsImpl fills in the fields. As a rule a forced remote value comes first, then the
 * stored one, then an unforced remote one, then the default; fields that need more are settled one
 * by one after the generic pass. Normalised values are written back at once by a plain load, but
 * collected for the caller by a snapshot load.
 */
#include "services/settings/settings_service.h"
#include "services/settings/settings_format_fingerprint.h"

#include "core/log/log.h"
#include "core/service_root.h"
#include "core/time/clock.h"
#include "models/routing_mode.h"
#include "storage/preferences_backend.h"
#include "services/settings/remote_config_service.h"


namespace qn {

namespace {
// Names a boolean in the store. While it is true, loadSettingsImpl ignores the stored
// enableAutoSettingsSync and uses the default.
const QString kOptOutNote = QStringLiteral("auto_sync_optout_clear_pending");
const QString kEnvelopeKey = QStringLiteral("routingModeEnvelopeV1");

// None and an empty list mean different things to the caller. Missing text, broken JSON or a
// non-array gives none, and the next source gets its turn; an array gives a list even when each of
// its entries was rejected, and that ends the search.
std::optional<QList<DomainRule>> decodeRules(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    auto decoded = parseJson(text->toStdString());
    if (!decoded || !decoded->is_array()) return std::nullopt;
    QList<DomainRule> out;
    for (const auto& e : *decoded)
        if (auto r = DomainRule::tryFromJson(e)) out << *r;
    return out;
}

// The older bypass lists hold bare domains with no action, so each one becomes a direct rule.
QList<DomainRule> directRules(const QStringList& domains) {
    QList<DomainRule> out;
    for (const auto& d : domains) out << DomainRule(d, DomainRuleAction::direct);
    return out;
}

} // namespace

QString settingsSnapshotFailureName(SettingsSnapshotFailure failure) {
    switch (failure) {
    case SettingsSnapshotFailure::preferencesUnavailable: return QStringLiteral("preferencesUnavailable");
    case SettingsSnapshotFailure::malformedStoredJson: return QStringLiteral("malformedStoredJson");
    case SettingsSnapshotFailure::readError: return QStringLiteral("readError");
    }
    return {};
}

QString SnapshotReadFailed::toString() const {
    return QStringLiteral("SnapshotReadFailed(%1: %2)").arg(settingsSnapshotFailureName(failure), message);
}

// Searched from newest to oldest, so the later value answers when a key was queued twice.
// LoadContext::stored asks here first, which lets a deferred load see its own repairs although the
// store is unchanged.
std::optional<Json> SettingsMigrationEffects::pendingValueFor(const QString& key) const {
    for (auto it = _effects.crbegin(); it != _effects.crend(); ++it)
        if (it->key == key) return Json(it->value.toStdString());
    return std::nullopt;
}

SettingsService& SettingsService::instance() {
    return RootInstance<SettingsService>::get("SettingsService");
}

// The pointers are not owned. A null prefs or remote stands for the shared instance, looked up at
// each use and not here; a null telemetry turns the breadcrumbs off.
SettingsService::SettingsService(PreferencesBackend* prefs, RemoteConfigService* remote, Clock* clock,
                                 Telemetry* telemetry)
    : _prefs(prefs), _remote(remote), _clock(clock), _telemetry(telemetry) {}

void SettingsService::addDiagnosticBreadcrumb(const QString& category, const QString& phase, TelemetryLevel level,
                                              const QString& result, const Json& data) const {
    if (!_telemetry) return;
    DiagnosticBreadcrumbOptions options;
    options.level = level;
    options.platform = QStringLiteral("linux");
    options.result = result;
    options.data = data;
    _telemetry->addDiagnosticBreadcrumb(category, QStringLiteral("settings_service"), phase, std::move(options));
}

RemoteConfigService& SettingsService::remote() const { return _remote ? *_remote : RemoteConfigService::instance(); }
PreferencesBackend& SettingsService::prefs() const { return _prefs ? *_prefs : PreferencesBackend::instance(); }

// ---- load context ----

struct SettingsService::LoadContext {
    // The handle opened for this load; the field reads below go through it.
    std::shared_ptr<PreferencesHandle> store;
    std::shared_ptr<SettingsMigrationEffects> deferred;  // null: write-backs go to the store at once
    // When set, its two values take the place of the stored proxyTypeIndex and directPriority, so
    // both come from the same record.
    std::optional<RoutingModeEnvelope> envelope;
    SavedSettings defaults;
    RemoteConfigService* remote = nullptr;

    // Asks the queued repairs, then the envelope, then the store. A stored JSON null counts as
    // absent, so the resolvers move on to the remote value for it. directPriorityDormant has no
    // envelope entry and comes from the store.
    std::optional<Json> stored(const QString& key) const {
        if (deferred)
            if (auto v = deferred->pendingValueFor(key)) return v;
        if (envelope) {
            if (key == QLatin1String("proxyTypeIndex")) return Json(envelope->proxyTypeIndex);
            if (key == QLatin1String("directPriority")) return Json(envelope->directPriority);
        }
        auto v = store->get(key);
        if (v && v->is_null()) return std::nullopt;
        return v;
    }
    // Tests presence, not type. A key holding a value of the wrong type is still contained, so
    // resolveString answers with the default and does not try the remote value.
    bool contains(const QString& key) const { return stored(key).has_value(); }

    std::optional<bool> storedBool(const QString& key) const { return SettingsService::storedBoolOrNull(stored(key)); }
    std::optional<QString> storedString(const QString& key) const {
        auto v = stored(key);
        if (!v || !v->is_string()) return std::nullopt;
        return toQString(v->get_ref<const std::string&>());
    }
    std::optional<qint64> intSafely(const QString& key) const {
        auto v = SettingsService::storedIntOrNull(stored(key));
        if (!v) return std::nullopt;
        return *v;
    }
    std::optional<QStringList> storedStringList(const QString& key) const {
        auto v = stored(key);
        if (!v || !v->is_array()) return std::nullopt;
        QStringList out;
        // Entries of other types are turned into text, not dropped, so the list keeps its length
        // and positions.
        for (const auto& e : *v) out << jsonTextForm(e);
        return out;
    }
    std::optional<QList<bool>> storedBoolList(const QString& key) const {
        auto v = stored(key);
        if (!v || !v->is_array()) return std::nullopt;
        QList<bool> out;
        // Adds one flag per entry, which keeps the list aligned with the rule URLs. An entry that
        // is no boolean is true only if its text, trimmed and lower-cased, reads "true"; one
        // reading "1" is false.
        for (const auto& e : *v)
            out << (e.is_boolean() ? e.get<bool>() : jsonTextForm(e).trimmed().toLower() == QLatin1String("true"));
        return out;
    }
    bool forced(const char* remoteKey) const {
        // A null key is never forced, which lets fields without a remote counterpart use the same
        // resolvers.
        return remoteKey && remote->isForceOverrideActive(QString::fromLatin1(remoteKey));
    }
    // Remote values; a field without a remote key has none.
    std::optional<QString> rString(const char* k) const {
        if (!k) return std::nullopt;
        auto v = remote->getString(QString::fromLatin1(k));
        // An empty remote text counts as not set, so the remote side cannot blank a field, only
        // leave it to the default.
        if (v && v->isEmpty()) return std::nullopt;
        return v;
    }
    std::optional<bool> rBool(const char* k) const { return k ? remote->getBool(QString::fromLatin1(k)) : std::nullopt; }
    std::optional<qint64> rInt(const char* k) const { return k ? remote->getInt(QString::fromLatin1(k)) : std::nullopt; }
    std::optional<QStringList> rList(const char* k) const {
        return k ? remote->getStringList(QString::fromLatin1(k)) : std::nullopt;
    }

    // The generic resolvers.
    QString resolveString(const QString& key, const QString& def, const char* rk) const {
        // Forcing shuts out the stored value even when the remote one is missing or empty: the
        // default follows then. The other resolvers keep the same rule.
        if (forced(rk)) return rString(rk).value_or(def);
        if (contains(key)) return storedString(key).value_or(def);
        return rString(rk).value_or(def);
    }
    std::optional<QString> resolveOptString(const QString& key, const std::optional<QString>& def, const char* rk) const {
        if (forced(rk)) {
            if (auto r = rString(rk)) return r;
            return def;
        }
        // Unlike resolveString, a stored empty text also gives the default. The remote value is
        // not tried, because the key is present.
        if (contains(key)) {
            auto s = storedString(key);
            if (s && !s->isEmpty()) return s;
            return def;
        }
        if (auto r = rString(rk)) return r;
        return def;
    }
    std::optional<bool> resolveBool(const QString& key, std::optional<bool> def, const char* rk) const {
        if (forced(rk)) {
            if (auto r = rBool(rk)) return r;
            return def;
        }
        if (contains(key)) {
            if (auto s = storedBool(key)) return s;
            return def;
        }
        if (auto r = rBool(rk)) return r;
        return def;
    }
    std::optional<qint64> resolveInt(const QString& key, std::optional<qint64> def, const char* rk, bool optional) const {
        auto remoteInt = [&]() -> std::optional<qint64> {
            auto r = rInt(rk);
            // For an optional number without a default, a remote 0 means no value; with a default
            // of 5, the 0 is kept. A stored 0 is not touched by this rule.
            if (optional && !def && r && *r == 0) return std::nullopt;
            return r;
        };
        if (forced(rk)) {
            if (auto r = remoteInt()) return r;
            return def;
        }
        if (contains(key)) {
            if (auto s = intSafely(key)) return s;
            return def;
        }
        if (auto r = optional ? remoteInt() : rInt(rk)) return r;
        return def;
    }
    QStringList resolveList(const QString& key, const QStringList& def, const char* rk) const {
        if (forced(rk)) return rList(rk).value_or(def);
        // A stored empty list is a value of its own and wins over an unforced remote list.
        if (contains(key)) return storedStringList(key).value_or(def);
        return rList(rk).value_or(def);
    }

    // Takes either a real array or a text that holds a list, and adds one action per entry so that
    // positions still match the URLs. An empty array is no answer and falls through to the text
    // form.
    std::optional<ParsedCustomRuleActions> remoteCustomRuleActions(const char* rk) const {
        ParsedCustomRuleActions out;
        if (auto v = remote->getValue(QString::fromLatin1(rk)); v && v->is_array() && !v->empty()) {
            for (const auto& e : *v) out << parseCustomRuleAction(jsonTextForm(e));
            return out;
        }
        if (auto list = decodeJsonTextList(rString(rk))) {
            for (const auto& s : *list) out << parseCustomRuleAction(s);
            return out;
        }
        return std::nullopt;
    }
};

// ---- generic field resolution ----

namespace {

// Chooses the resolver by the type of the member that the field points to: the variant picks the
// branch at run time, and the type tests settle at compile time what that branch does. A member
// type without a branch here is left untouched, so the field keeps the default it started with.
template <typename Ctx>
void resolveGenericField(const Ctx& ctx, SavedSettings& s, const SettingsField& f) {
    const QString key = f.keyText();
    const char* rk = f.remoteKey;
    std::visit(
        [&](auto&& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (!std::is_same_v<T, std::monostate>) {
                auto& target = s.*p;
                const auto& def = ctx.defaults.*p;
                using V = std::decay_t<decltype(target)>;
                if constexpr (std::is_same_v<V, QString>) {
                    target = ctx.resolveString(key, def, rk);
                } else if constexpr (std::is_same_v<V, std::optional<QString>>) {
                    target = ctx.resolveOptString(key, def, rk);
                } else if constexpr (std::is_same_v<V, bool>) {
                    // The result holds a value on each path, because def comes from a plain bool
                    // and is the last resort of resolveBool. The plain int branch below relies on
                    // the same.
                    target = *ctx.resolveBool(key, def, rk);
                } else if constexpr (std::is_same_v<V, std::optional<bool>>) {
                    target = ctx.resolveBool(key, def, rk);
                } else if constexpr (std::is_same_v<V, int>) {
                    target = settingsInt(*ctx.resolveInt(key, def, rk, false));
                } else if constexpr (std::is_same_v<V, std::optional<int>>) {
                    // Passing true turns on the rule for a remote 0, so the field can end up with
                    // no value at all.
                    auto v = ctx.resolveInt(key, def ? std::optional<qint64>(*def) : std::nullopt, rk, true);
                    target = v ? std::optional<int>(settingsInt(*v)) : std::nullopt;
                } else if constexpr (std::is_same_v<V, QStringList>) {
                    target = ctx.resolveList(key, def, rk);
                }
                // Other member types belong to fields with a resolution of their own.
            }
        },
        f.member);
}

} // namespace

// ---- load ----

Task<> SettingsService::writeNormalizedString(std::shared_ptr<LoadContext> ctx, QString key, QString text,
                                              QString operation) {
    // A deferred repair is only queued, and later reads of the key in this load find it through
    // stored(). The key and texts are taken by value because setString may suspend.
    if (ctx->deferred) {
        ctx->deferred->append({SettingsMigrationEffect::Kind::safeString, key, text, operation, std::nullopt});
        co_return;
    }
    co_await ctx->store->setString(key, text, operation);
}


// Does not tell the caller why a load failed: a failure comes back as defaults with
// isStoreFailureFallback set. Whoever saves what was loaded must test that flag first, as
// importBytes does, or defaults would replace the stored settings.
Task<SavedSettings> SettingsService::loadSettings() {
    auto result = co_await loadSettingsGuarded(QStringLiteral("settings_load"), nullptr);
    if (auto* loaded = std::get_if<SnapshotLoaded>(&result)) co_return std::move(loaded->settings);
    auto fallback = SavedSettings::defaults();
    fallback.isStoreFailureFallback = true;
    co_return fallback;
}

// Passing an effects object is what switches the load to deferral; the queued repairs come back
// inside SnapshotLoaded for the caller to apply.
Task<SettingsSnapshotResult> SettingsService::loadSettingsSnapshot() {
    return loadSettingsGuarded(QStringLiteral("settings_load_snapshot"), std::make_shared<SettingsMigrationEffects>());
}

// Runs a complete load, repairs included, for this one field, and answers with the default theme
// when the load fails.
Task<int> SettingsService::themeMode() {
    auto s = co_await loadSettings();
    co_return s.themeMode;
}

Task<QString> SettingsService::languagePreference() {
    auto s = co_await loadSettings();
    co_return s.languagePreference;
}

QString settingsFormatExceptionFingerprint(const QString& message, const QString& source) {
    // The JSON reader names a NUL it met inside a text as "U+0000" in its message.
    if (source.contains(QChar(u'\0')) || message.contains(QLatin1String("U+0000"))) return QStringLiteral("nul_bytes");
    // Lower-casing makes the phrases match however the reader capitalises them. The result is one
    // of a few fixed names, so text that the message may quote from the stored settings does not
    // get into the fingerprint.
    const QString lower = message.toLower();
    if (lower.contains(QLatin1String("unexpected character"))) return QStringLiteral("unexpected_character");
    if (lower.contains(QLatin1String("unexpected end"))) return QStringLiteral("unexpected_end");
    return QStringLiteral("format_exception");
}

// Standard exceptions thrown while opening or reading end here as a SnapshotReadFailed. The JSON
// handler has to stay ahead of the general one, because nlohmann's exceptions derive from
// std::exception.
Task<SettingsSnapshotResult> SettingsService::loadSettingsGuarded(QString label,
                                                                  std::shared_ptr<SettingsMigrationEffects> deferred) {
    try {
        auto store = co_await prefs().open(label);
        if (!store)
            co_return SnapshotReadFailed{SettingsSnapshotFailure::preferencesUnavailable,
                                         QStringLiteral("no preferences store instance is available")};
        auto ctx = std::make_shared<LoadContext>();
        ctx->store = store;
        ctx->deferred = deferred;
        // Set before loadSettingsImpl runs, since the context's remote helpers use this pointer
        // without a test.
        ctx->remote = &remote();
        ctx->defaults = SavedSettings::defaults();
        // Has to finish before the effects are moved out below, because the repairs are queued
        // into that same object through ctx.
        auto settings = co_await loadSettingsImpl(ctx);
        co_return SnapshotLoaded{std::move(settings),
                                 deferred ? std::move(*deferred) : SettingsMigrationEffects{},
                                 _forcePolicyAtLastLoad, forcedSyncKeys(&remote())};
    } catch (const nlohmann::json::exception& e) {
        // Only the fingerprint goes on to the log, the breadcrumb and the result; the reader's
        // message is left out.
        const QString fingerprint = settingsFormatExceptionFingerprint(QString::fromUtf8(e.what()));
        log::warn(QStringLiteral("SettingsService: Settings JSON corrupted (%1, %2)").arg(label, fingerprint));
        Json data = Json::object();
        data["error_type"] = "format_exception";
        data["fingerprint"] = fingerprint.toStdString();
        data["platform"] = "linux";
        if (_telemetry)
            _telemetry->addBreadcrumb(QStringLiteral("settings"), QStringLiteral("Settings JSON corrupted, returning defaults"),
                                      data);
        co_return SnapshotReadFailed{SettingsSnapshotFailure::malformedStoredJson, fingerprint};
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("SettingsService: Failed to load settings (%1): %2").arg(label, e.what()));
        // Read errors alone are entered in the backend's failure record; malformed JSON is
        // reported through the log and telemetry.
        prefs().recordFailure(QStringLiteral("settings_load"), QString::fromUtf8(e.what()), QStringLiteral("SettingsService"));
        co_return SnapshotReadFailed{SettingsSnapshotFailure::readError, QString::fromUtf8(e.what())};
    }
}

Task<SavedSettings> SettingsService::loadSettingsImpl(std::shared_ptr<LoadContext> ctx) {
    // Comes first because the force policy, the forced checks and the remote values below all
    // depend on the remote config.
    co_await remote().loadCachedConfig();
    // Captured anew in each load, so that a later save can be given the policy the fields were
    // resolved under.
    _forcePolicyAtLastLoad = ForcedPersistencePolicy::capture(&remote());

    {
        // Goes to the store directly: stored() consults the envelope, and that is only being
        // worked out here. The raw proxyTypeIndex is passed along for the same reason.
        const auto text = ctx->store->get(kEnvelopeKey);
        // A value of another type than text is no envelope.
        std::optional<QString> envelopeText;
        if (text && text->is_string()) envelopeText = toQString(text->get_ref<const std::string&>());
        ctx->envelope =
            resolveRoutingModeEnvelope(QStringLiteral("load"), envelopeText, ctx->store->get(QStringLiteral("proxyTypeIndex")));
    }

    const LoadContext& c = *ctx;
    const SavedSettings& d = c.defaults;
    // Starts as a copy of the defaults, so a field that no step below sets still has a defined
    // value.
    SavedSettings s = d;

    // This pass must precede the blocks below, because the actions are aligned to
    // s.customRuleUrls. Special fields are skipped here and need a step of their own.
    for (const auto& f : settingsFields())
        if (f.kind != SettingsResolver::Special) resolveGenericField(c, s, f);

    // Custom rule actions, aligned to the resolved URLs.
    {
        const char* rk = settingsRemoteKey("customRuleActions");
        std::optional<ParsedCustomRuleActions> actions;
        if (c.forced(rk)) {
            actions = c.remoteCustomRuleActions(rk).value_or(ParsedCustomRuleActions{});
        } else {
            // The sources are tried in order: a text holding a list, a real array, the older
            // inverse flags, then the remote value. An empty stored action list does not end the
            // search, unlike an empty list in resolveList.
            if (c.contains(QStringLiteral("customRuleActions"))) {
                if (auto text = c.storedString(QStringLiteral("customRuleActions")); text && !text->isEmpty()) {
                    if (auto list = decodeJsonTextList(text); list && !list->isEmpty()) {
                        ParsedCustomRuleActions parsed;
                        for (const auto& a : *list) parsed << parseCustomRuleAction(a);
                        actions = parsed;
                    }
                }
                if (!actions) {
                    if (auto list = c.storedStringList(QStringLiteral("customRuleActions")); list && !list->isEmpty()) {
                        ParsedCustomRuleActions parsed;
                        for (const auto& a : *list) parsed << parseCustomRuleAction(a);
                        actions = parsed;
                    }
                }
            }
            if (!actions) {
                if (auto inv = c.storedBoolList(QStringLiteral("customRuleInverses"))) {
                    ParsedCustomRuleActions parsed;
                    // The older flags know two outcomes only: true, false becomes proxy, direct in
                    // the same positions, so the actions still line up with the URLs.
                    for (bool b : *inv) parsed << (b ? CustomRuleAction::proxy : CustomRuleAction::direct);
                    actions = parsed;
                }
            }
            if (!actions) actions = c.remoteCustomRuleActions(rk).value_or(ParsedCustomRuleActions{});
        }
        // Receives an empty list when no source had actions, so the URLs decide the final length.
        // The inverses are then derived from these actions and not read again, which keeps both
        // lists in agreement.
        s.customRuleActions = normalizeCustomRuleActions(s.customRuleUrls, *actions);
        s.customRuleInverses = deriveInversesFromActions(s.customRuleActions);
    }

    // Refresh interval: normalised, and the repair written back unless forced.
    {
        const char* rk = settingsRemoteKey("refreshInterval");
        const auto resolved = c.resolveString(QStringLiteral("refreshInterval"), d.refreshInterval, rk);
        s.refreshInterval = normalizeRefreshInterval(resolved);
        // Written back only if the key is stored, is not forced, and normalising changed the
        // value. Storing a forced or purely remote value would make it look like the person's own
        // choice once the remote side changes.
        if (c.contains(QStringLiteral("refreshInterval")) && !c.forced(rk) && s.refreshInterval != resolved)
            co_await writeNormalizedString(ctx, QStringLiteral("refreshInterval"), s.refreshInterval,
                                           QStringLiteral("settings_refresh_interval_migrate"));
    }
    // Second DNS server: only a dotted IPv4 address.
    {
        const char* rk = settingsRemoteKey("dns2");
        const auto resolved = c.resolveString(QStringLiteral("dns2"), d.dns2, rk);
        // A rejected address is replaced by the default. Under the same conditions as for the
        // refresh interval the replacement is stored, so the next load finds a value that needs no
        // repair.
        s.dns2 = sanitizeDns2(resolved, d.dns2);
        if (c.contains(QStringLiteral("dns2")) && !c.forced(rk) && s.dns2 != resolved)
            co_await writeNormalizedString(ctx, QStringLiteral("dns2"), s.dns2, QStringLiteral("settings_dns2_migrate"));
    }
    // LAN bypass: the store's own key only (a value of another type reads as absent).
    {
        const char* rk = settingsRemoteKey("enableLanBypass");
        // Avoids contains() on purpose of type: resolveBool would answer a stored value of the
        // wrong type with the default, whereas here the remote value still gets its turn.
        const auto own = c.store->get(QStringLiteral("enableLanBypass"));
        if (c.forced(rk)) s.enableLanBypass = c.rBool(rk).value_or(d.enableLanBypass);
        else if (own && own->is_boolean()) s.enableLanBypass = own->get<bool>();
        else s.enableLanBypass = c.rBool(rk).value_or(d.enableLanBypass);
    }
    // Routing base index; a forced remote mode is applied by the routing resolution, not here.
    {
        const char* rk = settingsRemoteKey("proxyTypeIndex");
        // A stored index, which may come from the envelope, is used even while the remote key is
        // forced. Without one, a forced key leads to the default and an unforced remote value is
        // considered.
        if (c.contains(QStringLiteral("proxyTypeIndex"))) {
            s.proxyTypeIndex = settingsInt(c.intSafely(QStringLiteral("proxyTypeIndex")).value_or(d.proxyTypeIndex));
        } else if (auto r = c.rInt(rk); r && !c.forced(rk)) {
            // A remote index is range-checked before use: 0 and 1 pass, while 2 is logged and
            // replaced by the default.
            if (*r == 0 || *r == 1) {
                s.proxyTypeIndex = settingsInt(*r);
            } else {
                log::warn(QStringLiteral("SettingsService: routing_rc_default_invalid_index (%1) — using compiled default")
                              .arg(*r));
                s.proxyTypeIndex = d.proxyTypeIndex;
            }
        } else {
            s.proxyTypeIndex = d.proxyTypeIndex;
        }
        s.directPriority = c.storedBool(QStringLiteral("directPriority")).value_or(false);
        const bool dormant = c.storedBool(QStringLiteral("directPriorityDormant")).value_or(false);
        // Needs the final index, so it follows the block above. Only the dormant state is taken
        // from the result; directPriority and the index stay as they were read.
        s.directPriorityDormant = RoutingIntent::fromWire(s.directPriority, dormant, s.proxyTypeIndex).dormant();
    }
    // Auto-sync: a pending opt-out clear forces the default until the stale value is gone.
    bool optOutNote = false;
    {
        const auto note = c.store->get(kOptOutNote);
        optOutNote = note && note->is_boolean() && note->get<bool>();
        s.enableAutoSettingsSync =
            optOutNote ? d.enableAutoSettingsSync
                       : c.storedBool(QStringLiteral("enableAutoSettingsSync")).value_or(d.enableAutoSettingsSync);
    }
    // Disabled default rule sets.
    {
        const char* rk = settingsRemoteKey("disabledDefaultRuleSets");
        auto remoteList = [&]() { return decodeJsonTextList(c.rString(rk)); };
        std::optional<QStringList> v;
        if (c.forced(rk)) {
            v = remoteList().value_or(d.disabledDefaultRuleSets);
        } else {
            if (c.contains(QStringLiteral("disabledDefaultRuleSets"))) {
                // An array is tried first, then a text that holds a list. An empty stored array
                // counts as an answer, nothing disabled, and keeps the remote list out; a value
                // that is neither form falls through to it.
                v = c.storedStringList(QStringLiteral("disabledDefaultRuleSets"));
                if (!v) v = decodeJsonTextList(c.storedString(QStringLiteral("disabledDefaultRuleSets")));
            }
            if (!v) v = remoteList();
        }
        s.disabledDefaultRuleSets = v.value_or(d.disabledDefaultRuleSets);
    }
    // Converted in memory at each load; the stored text is left as it is.
    s.domainStrategy =
        migrateDomainStrategy(c.resolveString(QStringLiteral("domainStrategy"), d.domainStrategy,
                                       settingsRemoteKey("domainStrategy")));
    // Domain-rule switch with its older keys.
    {
        const char* rk = settingsRemoteKey("enableDomainRules");
        const char* older = "features.enable_bypass_domains_default";
        // A forced older key counts only while the current key is not forced itself.
        if (c.forced(older) && !c.forced(rk)) {
            s.enableDomainRules = c.rBool(older).value_or(d.enableDomainRules);
        } else if (!c.contains(QStringLiteral("enableDomainRules")) && !c.forced(rk) &&
                   c.stored(QStringLiteral("enableBypassDomains")).value_or(Json()).is_boolean()) {
            // The older stored switch speaks only when the current key is absent, so a choice
            // saved under the current key is not undone by a leftover.
            s.enableDomainRules = c.stored(QStringLiteral("enableBypassDomains"))->get<bool>();
        } else {
            // The older remote value serves as the default of the current key. With nothing
            // stored, no remote value for the current key and the older one saying false, the
            // result is false whatever the built-in default is.
            const bool def = c.rBool(older).value_or(d.enableDomainRules);
            s.enableDomainRules = *c.resolveBool(QStringLiteral("enableDomainRules"), def, rk);
        }
    }
    // Domain rules, newest source first.
    {
        const char* rk = settingsRemoteKey("domainRules");
        const char* older = "bypass.bypass_domains_default";
        std::optional<QList<DomainRule>> rules;
        if (c.forced(rk)) {
            // Under forcing only the forced source is read. If it cannot be decoded, the default
            // rules follow and not the stored ones.
            rules = decodeRules(c.rString(rk));
        } else if (c.forced(older)) {
            if (auto l = c.rList(older); l && !l->isEmpty()) rules = directRules(*l);
        } else {
            // The first source that yields a list ends the search, even an empty one:
            // domainRulesJson holding [] keeps the rules empty although bypassDomains has entries.
            // Only the older remote list must have entries to count.
            if (auto r = decodeRules(c.storedString(QStringLiteral("domainRulesJson")))) rules = r;
            if (!rules) {
                if (auto v = c.stored(QStringLiteral("domainRules")); v && v->is_array()) {
                    QList<DomainRule> out;
                    for (const auto& e : *v)
                        if (auto r = DomainRule::tryFromJson(e)) out << *r;
                    rules = out;
                }
            }
            if (!rules)
                if (auto l = c.storedStringList(QStringLiteral("bypassDomains"))) rules = directRules(*l);
            if (!rules) rules = decodeRules(c.rString(rk));
            if (!rules)
                if (auto l = c.rList(older); l && !l->isEmpty()) rules = directRules(*l);
        }
        s.domainRules = rules.value_or(d.domainRules);
    }
    // Proxy chain records.
    s.customProxyConfigId = c.storedString(QStringLiteral("customProxyConfigId"));
    // The mode is resolved as text, so the default is turned into its name first and the outcome
    // is parsed back.
    s.proxyChainMode = parseProxyChainMode(c.resolveString(QStringLiteral("proxyChainMode"), proxyChainModeName(d.proxyChainMode),
                                                           settingsRemoteKey("proxyChainMode")));
    // The failure count, time and error are read from the stored values alone, with no remote
    // source.
    s.proxyChainFailureCount =
        settingsInt(c.intSafely(QStringLiteral("proxyChainFailureCount")).value_or(d.proxyChainFailureCount));
    s.proxyChainLastFailure = parseSettingsDate(c.storedString(QStringLiteral("proxyChainLastFailure")));
    s.proxyChainLastError = c.storedString(QStringLiteral("proxyChainLastError"));

    // Called once the fields are resolved; a value assigned after this line would not pass through
    // these rules.
    s.applyConstructorRules();
    // Runs only if the note was seen above. s already holds the default for auto-sync, so the
    // returned settings do not wait for the stale value to disappear.
    if (optOutNote) co_await retryPendingAutoSyncOptoutClear();
    co_return s;
}

} // namespace qn
