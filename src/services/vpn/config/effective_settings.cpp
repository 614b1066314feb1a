/*
 * Builds a separate settings copy in which remote values replace stored ones under two different
 * rules. The text fields and the Clash API switch change only while a force override is active for
 * their key. The fleet switches are overwritten on each call, from the remote value or the
 * built-in default. Normalisation comes last, so it also covers text that the remote configuration
 * has just supplied.
 */
#include "services/vpn/config/effective_settings.h"

#include "models/remote_config.h"
#include "services/vpn/config/core_values.h"

namespace qn {

namespace {

// Pairs a remote key with a pointer to the member it sets, so one loop serves all the rows and a
// new setting needs only a new row.
struct ForcedText {
    const char* key;
    QString SavedSettings::*field;
};

struct FleetSwitch {
    const char* key;
    bool SavedSettings::*field;
};

} // namespace

SavedSettings applyRemoteOverrides(const SavedSettings& settings, const RemoteConfigLookup* remote) {
    // Through the JSON form, as every other copy of the settings is made.
    SavedSettings copy = SavedSettings::fromJson(settings.toJson());
    const SavedSettings defaults = SavedSettings::defaults();

    static const ForcedText texts[] = {
        {"dns.dns1_default", &SavedSettings::dns1},
        {"dns.dns2_default", &SavedSettings::dns2},
        {"tun.stack_type_default", &SavedSettings::stackType},
        {"strategy.default_domain_strategy", &SavedSettings::domainStrategy},
    };
    // Fleet switches: the remote value whenever there is one, else the built-in default; the stored
    // value never counts.
    static const FleetSwitch switches[] = {
        {"features.quic_cn_exempt_default", &SavedSettings::quicCnExemptEnabled},
        {"features.cn_ipv6_global_carveout_default", &SavedSettings::cnIpv6GlobalCarveoutEnabled},
        {"features.ruleset_detour_pin_default", &SavedSettings::rulesetDetourPinEnabled},
        {"features.auto_group_seed_default", &SavedSettings::autoGroupSeedEnabled},
        {"features.windows_ipv4_only_v4_only_tun_default", &SavedSettings::windowsIpv4OnlyV4OnlyTun},
        {"features.apple_store_suffix_carveout_default", &SavedSettings::appleStoreSuffixCarveout},
        {"features.direct_priority_mode_enabled_default", &SavedSettings::directPriorityModeEnabled},
    };

    if (remote) {
        for (const auto& t : texts) {
            const QString key = QString::fromLatin1(t.key);
            if (!remote->isForceOverrideActive(key)) continue;
            const auto value = remote->getString(key);
            // An absent or empty remote text leaves the user's value in place, even under an
            // active override.
            if (value && !value->isEmpty()) copy.*(t.field) = *value;
        }
        const QString clashKey = QStringLiteral("features.enable_clash_api_default");
        if (remote->isForceOverrideActive(clashKey)) {
            if (const auto v = remote->getBool(clashKey)) copy.enableClashApi = *v;
        }
    }
    for (const auto& s : switches) {
        // No force override is asked for here: a plain remote value is enough. With a stored true,
        // no remote value and a default of false, the copy gets false.
        const auto v = remote ? remote->getBool(QString::fromLatin1(s.key)) : std::nullopt;
        copy.*(s.field) = v.value_or(defaults.*(s.field));
    }
    // Imported settings and remote defaults can hold values the core refuses outright.
    core_values::normaliseCoreSettings(copy);
    return copy;
}

} // namespace qn
