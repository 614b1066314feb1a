#pragma once
// The "route" section of the core's configuration: its ordered rules, fixed options, final outbound
// and the rule-set entries that the rules name. In the Direct Priority mode everything unmatched
// leaves directly, so the section is refused unless a verified shipped copy of the foreign-sites
// rule set is in it and proxied.
#include "core/json/json.h"
#include "models/routing_mode.h"
#include "models/saved_settings.h"
#include "services/vpn/config/carve_out.h"
#include "services/vpn/config/own_infrastructure.h"
#include "services/vpn/config/rule_set.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace qn {

// The order is an index other parts switch on.
enum class DirectPriorityConfigFailureReason {
    triggerMissing,
    customRulesConflict,
    triggerBundledAssetUnavailable,
    triggerIntegrityMismatch,
    fakeIpCacheUnavailable,
    fakeIpCacheRemotelyDisabled,
};
QString directPriorityConfigFailureReasonName(DirectPriorityConfigFailureReason reason);
QString toString(DirectPriorityConfigFailureReason reason);  // "DirectPriorityConfigFailureReason.triggerMissing"

class DirectPriorityConfigException : public std::runtime_error {
public:
    DirectPriorityConfigException(DirectPriorityConfigFailureReason reason, QString detail);
    DirectPriorityConfigFailureReason reason() const { return _reason; }
    const QString& detail() const { return _detail; }
    QString code() const { return directPriorityConfigFailureReasonName(_reason); }
    QString toString() const;  // "DirectPriorityConfigException(<code>: <detail>)"

private:
    DirectPriorityConfigFailureReason _reason;
    QString _detail;
};

// Length and SHA-256 (lower-case hex) of the shipped foreign-sites rule set.
struct RuleSetPin {
    qint64 length = 0;
    QString sha256;
};
// The pin of the asset built into this application.
RuleSetPin pinnedDirectPriorityTrigger();

struct RouteSectionInputs {
    RoutingMode mode = RoutingMode::rule;
    QList<RuleSetConfig> ruleSets;

    // Effective settings (remote overrides applied).
    bool enableLanBypass = false;
    bool blockDnsLeakProtocols = true;
    bool blockDot = true;
    bool blockQuic = true;
    bool blockStun = false;
    bool quicCnExemptEnabled = true;
    bool useCustomRules = false;
    QStringList customRuleUrls;
    bool proxyAllAppleTraffic = false;
    bool enableFakeIp = true;
    bool enableGamingBypass = false;
    bool enableDomainRules = false;
    QList<DomainRule> domainRules;
    bool proxyApplePush = true;
    bool appleStoreSuffixCarveout = true;
    bool blockAds = false;
    bool blockPorn = false;

    CarveOutLists carveOuts = CarveOutLists::builtIn();
    // Read in the Direct Priority mode only.
    OwnInfraInventory ownInfrastructure;
    QStringList serviceWebDomains;
    // The forced trigger's remote address: base address + the default set's path for the tag.
    QString ruleSetBaseUrl;
    QList<QPair<QString, QString>> defaultRuleSets;
    // Extracted shipped rule sets (tag -> file); asked only in the Direct Priority mode, after the
    // custom-rules check.
    BundledRuleSetPaths bundledPaths;
    RuleSetPin triggerPin = pinnedDirectPriorityTrigger();

    // Copies the settings values above; the rest keeps its defaults.
    static RouteSectionInputs fromSettings(const SavedSettings& effective, RoutingMode mode,
                                           QList<RuleSetConfig> ruleSets);
    bool customRulesInForce() const { return useCustomRules && !customRuleUrls.isEmpty(); }
};

// Throws DirectPriorityConfigException or UnsupportedRouteRuleTermException in the Direct Priority
// mode only. Records the classified own-infrastructure hosts on every call.
Json buildRouteSection(const RouteSectionInputs& inputs);

// Every "rule_set" name in the rules, nested logical rules included.
QStringList collectReferencedRuleSetTags(const Json& rules);

// The definitions with the verified shipped trigger appended last (and any other definition of
// that tag removed).
QList<RuleSetConfig> withForcedDirectPriorityTrigger(const QList<RuleSetConfig>& ruleSets,
                                                     const RouteSectionInputs& inputs);
void verifyPinnedDirectPriorityTrigger(const QByteArray& bytes, const QString& path, const RuleSetPin& pin);
void assertDirectPriorityTriggerInvariant(const Json* ruleSetList, const Json& rules);

// Patterns split into exact names and suffixes ("*." removed), order kept.
struct SplitDomains {
    QStringList domains;
    QStringList suffixes;
};
SplitDomains splitDomains(const QStringList& patterns);

} // namespace qn
