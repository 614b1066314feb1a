// Remote-derived defaults, the values an absent or raw stored key commits to, and the per-key map
// of what the store holds.
#include "core/log/log.h"
#include "storage/preferences_backend.h"
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"

#include <algorithm>

namespace qn {

namespace {

// A native list wins even when it is empty, because only a missing one falls through to the value
// held as JSON text.
std::optional<QStringList> remoteStringList(const RemoteConfigService& rc, const QString& key) {
    if (auto l = rc.getStringList(key)) return l;
    return decodeJsonTextList(rc.getString(key));
}

// Tries the rules text first, then a plain list of domains. Text that is not a JSON array falls
// through to that list, but "[]" parses and returns an engaged empty list, meaning no rules at
// all.
std::optional<QList<DomainRule>> remoteDomainRules(const RemoteConfigService& rc) {
    if (auto text = rc.getString(QStringLiteral("domain_rules.domain_rules_default")); text && !text->isEmpty()) {
        if (auto decoded = parseJson(text->toStdString()); decoded && decoded->is_array()) {
            QList<DomainRule> out;
            // Entries that cannot be read as a rule are dropped one by one, so a single bad entry
            // does not discard the rest.
            for (const auto& e : *decoded)
                if (auto r = DomainRule::tryFromJson(e)) out << *r;
            return out;
        }
    }
    // An empty list counts as absent here, unlike "[]" above, so the caller keeps its built-in
    // rules. Two listed domains become two rules with the direct action.
    if (auto list = rc.getStringList(QStringLiteral("bypass.bypass_domains_default")); list && !list->isEmpty()) {
        QList<DomainRule> out;
        for (const auto& d : *list) out << DomainRule(d, DomainRuleAction::direct);
        return out;
    }
    return std::nullopt;
}

// Accepts a native array or JSON text. An empty native array does not settle the matter; the text
// form is still tried.
std::optional<ParsedCustomRuleActions> remoteCustomRuleActions(const RemoteConfigService& rc, const QString& key) {
    ParsedCustomRuleActions out;
    if (auto v = rc.getValue(key); v && v->is_array() && !v->empty()) {
        for (const auto& e : *v) out << parseCustomRuleAction(jsonTextForm(e));
        return out;
    }
    if (auto text = rc.getString(key); text && !text->isEmpty()) {
        auto decoded = parseJson(text->toStdString());
        if (!decoded || !decoded->is_array()) return std::nullopt;
        for (const auto& e : *decoded) out << parseCustomRuleAction(jsonTextForm(e));
        return out;
    }
    return std::nullopt;
}

Json rulesJson(const QList<DomainRule>& rules) {
    Json a = Json::array();
    for (const auto& r : rules) a.push_back(r.toJson());
    return a;
}

} // namespace

// Layers the remote values over the built-in ones. The loop handles plain texts, switches and
// numbers; the steps after it cover fields with fallbacks or dependencies and may overwrite what
// the loop set, so they must stay behind it.
SavedSettings SettingsService::effectiveDefaultSettings() const {
    SavedSettings s = SavedSettings::defaults();
    const RemoteConfigService& rc = remote();
    // The synced settings take their remote defaults, present texts only when non-empty.
    for (const auto& f : settingsFields()) {
        if (!f.syncSlot || !f.remoteKey) continue;
        const QString rk = QString::fromLatin1(f.remoteKey);
        std::visit(
            [&](auto&& p) {
                using T = std::decay_t<decltype(p)>;
                // The member pointer's type picks the remote getter at compile time. A field of
                // another type matches no branch and keeps its current value.
                if constexpr (std::is_same_v<T, QString SavedSettings::*>) {
                    if (auto v = rc.getString(rk); v && !v->isEmpty()) s.*p = *v;
                } else if constexpr (std::is_same_v<T, bool SavedSettings::*>) {
                    if (auto v = rc.getBool(rk)) s.*p = *v;
                } else if constexpr (std::is_same_v<T, int SavedSettings::*>) {
                    if (auto v = rc.getInt(rk)) s.*p = settingsInt(*v);
                }
                // Lists and the fields below have rules of their own.
            },
            f.member);
    }
    // A fresh copy is needed because the loop may already have put an unchecked remote index into
    // s. A remote 1 is kept, while a remote 2 gives way to the built-in index.
    const SavedSettings d = SavedSettings::defaults();
    // Only a valid routing index counts.
    const auto index = rc.getInt(QString::fromLatin1(settingsRemoteKey("proxyTypeIndex")));
    s.proxyTypeIndex = index && (*index == 0 || *index == 1) ? settingsInt(*index) : d.proxyTypeIndex;
    // Tests whether the main switch is present, not whether it is on: a remote false is a present
    // value and stops the bypass switch from being consulted.
    if (!rc.getBool(QString::fromLatin1(settingsRemoteKey("enableDomainRules"))))
        if (auto v = rc.getBool(QStringLiteral("features.enable_bypass_domains_default"))) s.enableDomainRules = *v;
    if (auto rules = remoteDomainRules(rc)) s.domainRules = *rules;
    // The URLs, actions and inverses are replaced together, since the actions are normalized
    // against the URLs and the inverses derived from the actions. Remote actions without remote
    // URLs are ignored; missing or unreadable actions become an empty list before normalizing.
    if (auto urls = remoteStringList(rc, QString::fromLatin1(settingsRemoteKey("customRuleUrls")))) {
        s.customRuleUrls = *urls;
        s.customRuleActions = normalizeCustomRuleActions(
            s.customRuleUrls, remoteCustomRuleActions(rc, QString::fromLatin1(settingsRemoteKey("customRuleActions")))
                                  .value_or(ParsedCustomRuleActions{}));
        s.customRuleInverses = deriveInversesFromActions(s.customRuleActions);
    }
    if (auto l = remoteStringList(rc, QString::fromLatin1(settingsRemoteKey("disabledDefaultRuleSets"))))
        s.disabledDefaultRuleSets = *l;
    // Runs after all the overrides, so that the rules and the normalization see the final
    // combination of built-in and remote values.
    s.applyConstructorRules();
    normalizeSettingsForPersistence(s);
    return s;
}

// Turns a raw stored value into the shape the settings JSON uses. Three keys may hold JSON text;
// text that does not parse gives no value, while a value that is not a string passes through
// unchanged.
std::optional<Json> SettingsService::decodeCommittedValue(const QString& jsonKey, const Json& raw) {
    if (jsonKey == QLatin1String("customRuleActions") || jsonKey == QLatin1String("disabledDefaultRuleSets") ||
        jsonKey == QLatin1String("domainRules")) {
        if (raw.is_string()) return parseJson(raw.get_ref<const std::string&>());
        return raw;
    }
    // Stored lists may have been turned into texts, as loadLegacySettingsMap does, so the flags
    // are rebuilt here. Only the exact text form "true" counts; "TRUE" and "1" become false.
    if (jsonKey == QLatin1String("customRuleInverses") && raw.is_array()) {
        Json out = Json::array();
        for (const auto& e : raw) out.push_back(jsonTextForm(e) == QLatin1String("true"));
        return out;
    }
    return raw;
}

// Finds the value of a key the store lacks. jsonKey names the member of the settings JSON and
// storeKey leads to the remote key; they can differ, as with domainRules, stored as
// domainRulesJson. Keys with special rules come first, then the built-in value's JSON type selects
// the remote getter.
Json SettingsService::resolveAbsentCommitted(const QString& jsonKey, const QString& storeKey) const {
    const auto defaults = SavedSettings::defaults();
    const Json defaultsJson = defaults.toJson();
    const std::string member = jsonKey.toStdString();
    // A member without a built-in value becomes null, which matches none of the type tests below
    // and so reaches the last block.
    Json committed = defaultsJson.contains(member) ? defaultsJson[member] : Json(nullptr);
    const auto rk = remoteKeyForBinding(storeKey);
    const RemoteConfigService& rc = remote();

    if (jsonKey == QLatin1String("disabledDefaultRuleSets")) {
        if (rk) {
            if (auto text = rc.getString(*rk); text && !text->isEmpty()) {
                auto decoded = parseJson(text->toStdString());
                if (decoded && decoded->is_array()) {
                    Json out = Json::array();
                    for (const auto& e : *decoded) out.push_back(jsonTextForm(e).toStdString());
                    return out;
                }
            }
        }
        return committed;
    }
    if (jsonKey == QLatin1String("domainRules")) {
        if (auto rules = remoteDomainRules(rc)) return rulesJson(*rules);
        return committed;
    }
    if (jsonKey == QLatin1String("enableDomainRules")) {
        // Uses the same precedence as effectiveDefaultSettings; change both together, or an absent
        // key will resolve differently from the defaults.
        if (auto v = rc.getBool(QStringLiteral("features.enable_domain_rules_default"))) return *v;
        if (auto v = rc.getBool(QStringLiteral("features.enable_bypass_domains_default"))) return *v;
        return committed;
    }
    if (jsonKey == QLatin1String("dns2")) {
        QString v = defaults.dns2;
        if (rk)
            if (auto r = rc.getString(*rk); r && !r->isEmpty()) v = *r;
        // Both the remote text and the built-in one pass through the sanitizer, with the built-in
        // value as its fallback argument.
        return sanitizeDns2(v, defaults.dns2).toStdString();
    }
    if (committed.is_boolean()) {
        if (rk)
            if (auto v = rc.getBool(*rk)) return *v;
        return committed;
    }
    if (committed.is_number_integer()) {
        if (rk)
            if (auto v = rc.getInt(*rk)) return *v;
        return committed;
    }
    if (committed.is_string()) {
        if (rk)
            if (auto v = rc.getString(*rk); v && !v->isEmpty()) return v->toStdString();
        return committed;
    }
    if (committed.is_array()) {
        // An empty remote list replaces the built-in one, whereas an empty remote text above does
        // not.
        if (rk)
            if (auto v = rc.getStringList(*rk)) return toJson(*v);
        return committed;
    }
    // No built-in value.
    if (!rk) return nullptr;
    // With a null default there is no type to go by, so these keys are named one by one. Another
    // setting without a built-in value needs a branch here, or its remote value is never read.
    if (jsonKey == QLatin1String("linuxUseTunMode")) {
        if (auto v = rc.getBool(*rk)) return *v;
    } else if (jsonKey == QLatin1String("proxyChainPort")) {
        if (auto v = rc.getInt(*rk)) return *v;
    } else if (jsonKey == QLatin1String("proxyChainProtocol") || jsonKey == QLatin1String("proxyChainServer") ||
               jsonKey == QLatin1String("proxyChainRemark")) {
        // Presence alone is enough here: an empty remote text is returned as it is, not as null.
        if (auto v = rc.getString(*rk)) return v->toStdString();
    }
    return nullptr;
}

// The order matters: legacySettingsKeys takes the first entry as the field's current key, and the
// later ones are older shapes. The list can be empty, so check before calling first().
QStringList SettingsService::storedKeysOf(const SettingsField& field) {
    if (field.persist == SettingsPersist::RemoteOnly) return {};
    const QString key = field.keyText();
    // The rules are kept as JSON text; earlier versions kept a plain list under their own key.
    if (key == QLatin1String("domainRules")) return {QStringLiteral("domainRulesJson"), key};
    // The switch's older object shape.
    if (key == QLatin1String("enableLanBypass")) return {key, QStringLiteral("lanBypassConfig")};
    return {key};
}

// Built once on first use and shared by reference. Only first keys are listed, so lanBypassConfig
// and the plain domainRules list are not among them.
const QStringList& SettingsService::legacySettingsKeys() {
    static const QStringList keys = [] {
        QStringList out;
        for (const auto& f : settingsFields()) {
            // The automatic-sync choice has never been part of this map.
            if (f.key == std::string_view("enableAutoSettingsSync")) continue;
            if (const auto stored = storedKeysOf(f); !stored.isEmpty()) out << stored.first();
        }
        return out;
    }();
    return keys;
}

// Absent and null keys are left out, so a missing entry stays distinct from a stored false, 0 or
// empty text.
Json SettingsService::loadLegacySettingsMap(const PreferencesHandle& store) {
    Json map = Json::object();
    for (const auto& key : legacySettingsKeys()) {
        auto v = store.get(key);
        if (!v || v->is_null()) continue;
        // List elements are reduced to their text forms, so a stored true becomes the string
        // "true"; decodeCommittedValue restores the flags of customRuleInverses.
        if (v->is_array()) {
            Json list = Json::array();
            for (const auto& e : *v) list.push_back(jsonTextForm(e).toStdString());
            map[key.toStdString()] = std::move(list);
        } else {
            map[key.toStdString()] = *v;
        }
    }
    // The older object is consulted only if the switch itself has no value. A stored false is
    // present in the map and therefore wins.
    if (!map.contains("enableLanBypass")) {
        auto legacy = store.get(QStringLiteral("lanBypassConfig"));
        if (legacy && legacy->is_string() && !legacy->get_ref<const std::string&>().empty()) {
            // Json::parse throws on malformed text. Catching it here costs only this one entry,
            // and the rest of the map is still returned.
            try {
                auto decoded = Json::parse(legacy->get_ref<const std::string&>());
                // The object is kept under its own key rather than converted to the switch, so
                // readers of the map have to handle both shapes. Valid JSON that is not an object
                // is skipped without a log entry.
                if (decoded.is_object()) map["lanBypassConfig"] = decoded;
            } catch (const std::exception& e) {
                log::warn(QStringLiteral("Error parsing legacy lanBypassConfig for migration: %1").arg(e.what()));
            }
        }
    }
    return map;
}

} // namespace qn
