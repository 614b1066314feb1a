/*
 * Turns the stored pair (proxyTypeIndex, directPriority) into the mode that takes effect, and
 * turns a mode choice back into stored fields. Reading runs through decode, then the remote force,
 * then the feature switch; the resolution keeps the raw input and gives a reason when the
 * requested mode could not stand. Writing runs through RoutingIntent: the settings are read into
 * an intent, the intent computes its successor, and applyIntent stores the result. The settings
 * and the remote lookup are passed in by the caller, so no routing state is held here.
 */
#include "models/routing_mode.h"

#include "core/log/log.h"
#include "models/remote_config.h"
#include "models/saved_settings.h"

#include <functional>

namespace qn {

QString routingModeName(RoutingMode mode) {
    switch (mode) {
    case RoutingMode::rule: return QStringLiteral("rule");
    case RoutingMode::global: return QStringLiteral("global");
    case RoutingMode::directPriority: return QStringLiteral("directPriority");
    }
    // Reached for a value outside the enumerators, such as one made by a cast; it is named like
    // rule, which is also what decode falls back to.
    return QStringLiteral("rule");
}

QString routingModeCoercionReasonName(RoutingModeCoercionReason reason) {
    switch (reason) {
    case RoutingModeCoercionReason::invalidRequestedIndex: return QStringLiteral("invalidRequestedIndex");
    case RoutingModeCoercionReason::contradictoryWirePair: return QStringLiteral("contradictoryWirePair");
    case RoutingModeCoercionReason::suppressedByForcedBaseMode: return QStringLiteral("suppressedByForcedBaseMode");
    case RoutingModeCoercionReason::killSwitchOff: return QStringLiteral("killSwitchOff");
    }
    return {};
}

QString toString(RoutingMode mode) { return QStringLiteral("RoutingMode.") + routingModeName(mode); }
QString toString(RoutingModeCoercionReason reason) {
    return QStringLiteral("RoutingModeCoercionReason.") + routingModeCoercionReasonName(reason);
}

namespace {
// The seed is shifted into the mix, so the order of the parts counts: keep the sequence of calls
// fixed in both hash() methods.
std::size_t combine(std::size_t seed, std::size_t v) { return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }
} // namespace

QString RoutingModeResolution::describeForLog() const {
    // decode(true, 1) prints as "RoutingMode(raw=(1,true) requested=invalid effective=global
    // coerced=contradictoryWirePair)".
    QString s = QStringLiteral("RoutingMode(raw=(%1,%2) requested=%3 effective=%4")
                    .arg(_rawRequestedIndex)
                    .arg(_rawRequestedSubOption ? QStringLiteral("true") : QStringLiteral("false"))
                    .arg(_requestedMode ? routingModeName(*_requestedMode) : QStringLiteral("invalid"))
                    .arg(routingModeName(_effectiveMode));
    if (_coercionReason) s += QStringLiteral(" coerced=") + routingModeCoercionReasonName(*_coercionReason);
    return s + QLatin1Char(')');
}

Json RoutingModeResolution::toDiagnosticsMap() const {
    Json m = Json::object();
    m["rawRequestedIndex"] = _rawRequestedIndex;
    m["rawRequestedSubOption"] = _rawRequestedSubOption;
    m["requestedMode"] = _requestedMode ? Json(routingModeName(*_requestedMode).toStdString()) : Json(nullptr);
    m["effectiveMode"] = routingModeName(_effectiveMode).toStdString();
    m["coercionReason"] =
        _coercionReason ? Json(routingModeCoercionReasonName(*_coercionReason).toStdString()) : Json(nullptr);
    return m;
}

std::size_t RoutingModeResolution::hash() const {
    std::size_t h = std::hash<int>()(_rawRequestedIndex);
    h = combine(h, std::hash<bool>()(_rawRequestedSubOption));
    // Absent hashes as 0 and present as the value plus 1, which keeps "no mode" apart from rule,
    // whose value is 0. The reason below follows the same scheme.
    h = combine(h, _requestedMode ? std::size_t(*_requestedMode) + 1 : 0);
    h = combine(h, std::size_t(_effectiveMode));
    h = combine(h, _coercionReason ? std::size_t(*_coercionReason) + 1 : 0);
    return h;
}

namespace RoutingModeCodec {

RoutingModeResolution decode(bool directPriority, int proxyTypeIndex) {
    if (proxyTypeIndex == 0) {
        auto mode = directPriority ? RoutingMode::directPriority : RoutingMode::rule;
        return {proxyTypeIndex, directPriority, mode, mode, std::nullopt};
    }
    if (proxyTypeIndex == 1) {
        if (!directPriority) return {1, false, RoutingMode::global, RoutingMode::global, std::nullopt};
        // The flag has a meaning only beside index 0. Beside index 1 the index wins and global
        // takes effect, but requestedMode stays empty to mark the pair as unreadable.
        return {1, true, std::nullopt, RoutingMode::global, RoutingModeCoercionReason::contradictoryWirePair};
    }
    // Other indexes end in rule and the flag is ignored: (true, 7) gives rule, with 7 and true
    // kept for diagnostics.
    return {proxyTypeIndex, directPriority, std::nullopt, RoutingMode::rule,
            RoutingModeCoercionReason::invalidRequestedIndex};
}

RoutingModeResolution resolve(bool directPriority, bool directPriorityFeatureEnabled,
                              std::optional<RoutingMode> forcedBaseMode, int proxyTypeIndex) {
    const auto d = decode(directPriority, proxyTypeIndex);
    if (d.requestedMode()) {
        // The force is compared with the full mode, so a forced rule also suppresses a stored
        // directPriority. It comes before the switch: with both in play the reason is
        // suppressedByForcedBaseMode. A force equal to the decoded mode changes nothing and leaves
        // no reason.
        if (forcedBaseMode && *forcedBaseMode != d.effectiveMode())
            return {d.rawRequestedIndex(), d.rawRequestedSubOption(), d.requestedMode(), *forcedBaseMode,
                    RoutingModeCoercionReason::suppressedByForcedBaseMode};
        if (!directPriorityFeatureEnabled && d.effectiveMode() == RoutingMode::directPriority)
            return {d.rawRequestedIndex(), d.rawRequestedSubOption(), d.requestedMode(), RoutingMode::rule,
                    RoutingModeCoercionReason::killSwitchOff};
        return d;
    }
    // An unreadable pair still obeys the force but keeps decode's reason: index 7 with global
    // forced gives global and invalidRequestedIndex. The feature switch needs no check here, since
    // decode's fallbacks are rule and global.
    if (forcedBaseMode && *forcedBaseMode != d.effectiveMode())
        return {d.rawRequestedIndex(), d.rawRequestedSubOption(), std::nullopt, *forcedBaseMode, d.coercionReason()};
    return d;
}

int encodeProxyTypeIndex(RoutingMode mode) { return mode == RoutingMode::global ? 1 : 0; }

std::optional<RoutingModeCoercionReason> wirePairProblem(bool directPriority, int proxyTypeIndex) {
    const auto d = decode(directPriority, proxyTypeIndex);
    if (d.requestedMode()) return std::nullopt;
    return d.coercionReason();
}

} // namespace RoutingModeCodec

RoutingIntent RoutingIntent::fromWire(bool directPriority, bool directPriorityDormant, int proxyTypeIndex) {
    const auto active = RoutingModeCodec::decode(directPriority, proxyTypeIndex).effectiveMode();
    // The dormant flag survives only beside global; a stored true beside another mode is dropped.
    return {active, directPriorityDormant && active == RoutingMode::global};
}

// Leaving directPriority for global remembers it, and choosing rule afterwards brings it back:
// directPriority, select(global) gives global with dormant set, select(rule) gives directPriority
// again. A second select(rule) then gives plain rule, because the flag was used up.
RoutingIntent RoutingIntent::select(RoutingMode mode) const {
    switch (mode) {
    case RoutingMode::directPriority: return {RoutingMode::directPriority, false};
    case RoutingMode::global:
        return {RoutingMode::global, _active == RoutingMode::directPriority ? true : _dormant};
    case RoutingMode::rule:
        return _dormant ? RoutingIntent{RoutingMode::directPriority, false} : RoutingIntent{RoutingMode::rule, false};
    }
    return *this;
}

// Forgets the sub-option in both places, active and dormant, so a later select(rule) gives plain
// rule.
RoutingIntent RoutingIntent::clearSubOption() const {
    return {_active == RoutingMode::global ? RoutingMode::global : RoutingMode::rule, false};
}

QString RoutingIntent::toString() const {
    return QStringLiteral("RoutingIntent(active=%1, dormant=%2)")
        .arg(routingModeName(_active), _dormant ? QStringLiteral("true") : QStringLiteral("false"));
}

std::size_t RoutingIntent::hash() const { return combine(std::size_t(_active), std::hash<bool>()(_dormant)); }

namespace RoutingModeResolver {

std::optional<RoutingMode> forcedBaseModeFromRemoteConfig(const RemoteConfigLookup& rc) {
    static const QString key = QStringLiteral("mode.proxy_type_default");
    if (!rc.isForceOverrideActive(key)) return std::nullopt;
    const auto n = rc.getInt(key);
    if (!n) {
        log::warn(QStringLiteral("RoutingModeResolver: mode.proxy_type_default is force-overriding but serves no "
                                 "integer — the force is REJECTED and the stored routing pair stands"));
        return std::nullopt;
    }
    // Compared at 64 bits, before any narrowing, so 4294967296 is rejected instead of wrapping to
    // 0.
    if (*n == 0) return RoutingMode::rule;
    if (*n == 1) return RoutingMode::global;
    log::warn(QStringLiteral("RoutingModeResolver: mode.proxy_type_default is forcing %1, which is not a wire index — "
                             "the force is REJECTED and the stored routing pair stands")
                  .arg(*n));
    return std::nullopt;
}

// A rejected force does not lock: an active force serving 5 gives false here, after the same
// warning.
bool baseModeLockedByRemoteConfig(const RemoteConfigLookup& remote) {
    return forcedBaseModeFromRemoteConfig(remote).has_value();
}

bool directPriorityFeatureEnabled(bool settingsValue, const RemoteConfigLookup& remote) {
    const auto v = remote.getBool(QStringLiteral("features.direct_priority_mode_enabled_default"));
    return v ? *v : settingsValue;
}

// The settings are const, so a force or a disabled feature changes the outcome but not the stored
// choice, which applies again once they are gone.
RoutingModeResolution resolve(const SavedSettings& settings, const RemoteConfigLookup& remote) {
    return RoutingModeCodec::resolve(settings.directPriority,
                                     directPriorityFeatureEnabled(settings.directPriorityModeEnabled, remote),
                                     forcedBaseModeFromRemoteConfig(remote), settings.proxyTypeIndex);
}

RoutingIntent intentOf(const SavedSettings& settings) {
    return RoutingIntent::fromWire(settings.directPriority, settings.directPriorityDormant, settings.proxyTypeIndex);
}

// The three fields belong together. Taken from one intent, index 1 and directPriority cannot both
// be set.
void applyIntent(SavedSettings& settings, const RoutingIntent& intent) {
    settings.proxyTypeIndex = intent.proxyTypeIndex();
    settings.directPriority = intent.directPriority();
    settings.directPriorityDormant = intent.dormant();
}

// Starting from intentOf also repairs a contradictory pair: stored (1, true) with global selected
// is written back as (1, false). The remote force is not consulted here.
RoutingIntent selectMode(SavedSettings& settings, RoutingMode mode) {
    auto next = intentOf(settings).select(mode);
    applyIntent(settings, next);
    return next;
}

RoutingIntent clearSubOption(SavedSettings& settings) {
    auto next = intentOf(settings).clearSubOption();
    applyIntent(settings, next);
    return next;
}

} // namespace RoutingModeResolver

} // namespace qn
