/*
 * Declares the types and functions that give the stored routing fields their meaning, in three
 * layers. RoutingModeCodec works on plain values, RoutingIntent models what a user's choice does
 * to the stored fields, and RoutingModeResolver joins both to SavedSettings and the remote
 * configuration. A reader that needs the mode in force takes a RoutingModeResolution from the
 * resolver, while a change of mode goes through selectMode or clearSubOption, which write the
 * settings.
 */
#pragma once
// The one meaning of the stored routing pair (proxyTypeIndex, directPriority) and its retention
// slot (directPriorityDormant). Everything that decides a routing mode takes it from here.
#include "core/json/json.h"

#include <QString>
#include <cstddef>
#include <optional>

namespace qn {

// Forward declarations are enough, because both classes appear here only as references.
class SavedSettings;
class RemoteConfigLookup;

// These numbers are not wire indexes: directPriority is 2 here but is stored as index 0 with the
// flag set. Writing the enum value as proxyTypeIndex would decode as an invalid index, so go
// through encodeProxyTypeIndex.
enum class RoutingMode { rule = 0, global = 1, directPriority = 2 };

enum class RoutingModeCoercionReason {
    invalidRequestedIndex,
    contradictoryWirePair,
    suppressedByForcedBaseMode,
    killSwitchOff,
};

QString routingModeName(RoutingMode mode);
QString routingModeCoercionReasonName(RoutingModeCoercionReason reason);
QString toString(RoutingMode mode);                 // "RoutingMode.rule"
QString toString(RoutingModeCoercionReason reason); // "RoutingModeCoercionReason.killSwitchOff"

// Three states matter. No reason means the request stands; a requested mode with a reason means it
// was readable but overruled; an empty requested mode with a reason means the pair itself was
// unreadable. effectiveMode is set in all three.
class RoutingModeResolution {
public:
    RoutingModeResolution(int rawRequestedIndex, bool rawRequestedSubOption, std::optional<RoutingMode> requestedMode,
                          RoutingMode effectiveMode, std::optional<RoutingModeCoercionReason> coercionReason)
        : _rawRequestedIndex(rawRequestedIndex),
          _rawRequestedSubOption(rawRequestedSubOption),
          _requestedMode(requestedMode),
          _effectiveMode(effectiveMode),
          _coercionReason(coercionReason) {}

    int rawRequestedIndex() const { return _rawRequestedIndex; }
    bool rawRequestedSubOption() const { return _rawRequestedSubOption; }
    std::optional<RoutingMode> requestedMode() const { return _requestedMode; }
    RoutingMode effectiveMode() const { return _effectiveMode; }
    std::optional<RoutingModeCoercionReason> coercionReason() const { return _coercionReason; }

    bool isGlobal() const { return _effectiveMode == RoutingMode::global; }
    bool defaultsToDirect() const { return _effectiveMode == RoutingMode::directPriority; }
    bool emitsPolicyRules() const { return _effectiveMode != RoutingMode::global; }

    QString describeForLog() const;
    QString toString() const { return describeForLog(); }
    Json toDiagnosticsMap() const;

    // The raw input takes part, so two resolutions with the same effective mode but different
    // stored pairs are unequal.
    bool operator==(const RoutingModeResolution&) const = default;
    std::size_t hash() const;

private:
    int _rawRequestedIndex;
    bool _rawRequestedSubOption;
    std::optional<RoutingMode> _requestedMode;
    RoutingMode _effectiveMode;
    std::optional<RoutingModeCoercionReason> _coercionReason;
};

namespace RoutingModeCodec {
RoutingModeResolution decode(bool directPriority, int proxyTypeIndex);
RoutingModeResolution resolve(bool directPriority, bool directPriorityFeatureEnabled,
                              std::optional<RoutingMode> forcedBaseMode, int proxyTypeIndex);
int encodeProxyTypeIndex(RoutingMode mode);
std::optional<RoutingModeCoercionReason> wirePairProblem(bool directPriority, int proxyTypeIndex);
} // namespace RoutingModeCodec

class RoutingIntent {
public:
    // Takes the combination as given; it is fromWire, select and clearSubOption that pair a set
    // dormant flag with global alone.
    RoutingIntent(RoutingMode active, bool dormant) : _active(active), _dormant(dormant) {}

    static RoutingIntent fromWire(bool directPriority, bool directPriorityDormant, int proxyTypeIndex);

    RoutingMode active() const { return _active; }
    bool dormant() const { return _dormant; }
    int proxyTypeIndex() const { return _active == RoutingMode::global ? 1 : 0; }
    bool directPriority() const { return _active == RoutingMode::directPriority; }
    // Folds directPriority into rule, since it is a sub-option of that base mode.
    RoutingMode baseMode() const { return _active == RoutingMode::global ? RoutingMode::global : RoutingMode::rule; }

    RoutingIntent select(RoutingMode mode) const;
    RoutingIntent clearSubOption() const;

    QString toString() const;
    bool operator==(const RoutingIntent&) const = default;
    std::size_t hash() const;

private:
    RoutingMode _active;
    // Says that directPriority was active before global was chosen and should return when rule is
    // selected.
    bool _dormant;
};

// The remote rules applied to the stored pair.
namespace RoutingModeResolver {
RoutingModeResolution resolve(const SavedSettings& settings, const RemoteConfigLookup& remote);
std::optional<RoutingMode> forcedBaseModeFromRemoteConfig(const RemoteConfigLookup& remote);
// Tells whether an accepted force decides the base mode, not merely whether one is served.
bool baseModeLockedByRemoteConfig(const RemoteConfigLookup& remote);
bool directPriorityFeatureEnabled(bool settingsValue, const RemoteConfigLookup& remote);
RoutingIntent intentOf(const SavedSettings& settings);
void applyIntent(SavedSettings& settings, const RoutingIntent& intent);
// Changes the settings in place and returns the intent that was written.
RoutingIntent selectMode(SavedSettings& settings, RoutingMode mode);
RoutingIntent clearSubOption(SavedSettings& settings);
} // namespace RoutingModeResolver

} // namespace qn
