#pragma once
// The rule-set vocabulary of the core's configuration: the seven known tags with their paths and
// default actions, the definitions that the route and DNS sections write, and what one connect
// expects of its rule sets. Everything here is a pure function of its arguments.
#include "core/json/json.h"
#include "models/routing_mode.h"
#include "models/saved_settings.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

namespace qn {

namespace rule_set_tag {
inline const QString geoipCn = QStringLiteral("geoip-cn");
inline const QString geositeCn = QStringLiteral("geosite-cn");
inline const QString geolocationCn = QStringLiteral("geosite-geolocation-cn");
inline const QString geolocationNotCn = QStringLiteral("geosite-geolocation-!cn");
inline const QString appleCn = QStringLiteral("geosite-apple-cn");
inline const QString adsAll = QStringLiteral("geosite-category-ads-all");
inline const QString porn = QStringLiteral("geosite-category-porn");
} // namespace rule_set_tag

struct KnownRuleSet {
    const char* tag;
    const char* path;  // relative to the rule-set base address
    CustomRuleAction defaultAction;
};

// The seven tags in their fixed order; the first five form the built-in default set.
const std::array<KnownRuleSet, 7>& knownRuleSets();
// The default-action table; any other tag is direct.
CustomRuleAction defaultRuleSetAction(const QString& tag);
QString builtInRuleSetPath(const QString& tag);  // empty for an unknown tag

enum class RuleSetMode { none, remote, bundled, mixed };
QString ruleSetModeName(RuleSetMode mode);

struct RuleSetExpectation {
    RuleSetMode requestedMode = RuleSetMode::remote;
    RuleSetMode expectedEffectiveMode = RuleSetMode::remote;
    QStringList expectedTags;  // ordered, without duplicates

    QString toString() const;
    bool operator==(const RuleSetExpectation&) const = default;
};

// One rule-set definition.
struct RuleSetConfig {
    QString tag;
    QString url;
    std::optional<QString> localPath;
    std::optional<QString> downloadDetour;
    CustomRuleAction action = CustomRuleAction::direct;
    bool isLocal = false;

    // {"type": "local", ...} for a local definition with a path, else the remote entry (in the source
    // format when the address names a ".json" file, else binary).
    Json toSingBoxRuleSet() const;
    bool operator==(const RuleSetConfig&) const = default;
};

// Tag of one custom URL, as the rule-set folder and file name give it (may be empty).
QString deriveRuleSetTag(const QString& url);
// Tags of the custom URLs in URL order, each non-empty and distinct: a URL whose name gives no tag
// becomes "custom-<position>", a later URL whose tag is taken gets "-<position>" appended. The core
// refuses an empty or repeated rule-set tag, which would end every connect.
QStringList customRuleSetTags(const QStringList& urls);
CustomRuleAction resolveCustomRuleAction(qsizetype index, const SavedSettings& settings, const QString& tag);
// (tag, action) per custom URL, in order.
QList<QPair<QString, CustomRuleAction>> customRuleTagActions(const SavedSettings& settings);
bool customRulesInForce(const SavedSettings& settings);

// What the remote configuration and the build supply to the definition list.
struct RuleSetSources {
    QList<QPair<QString, QString>> defaultSet;  // tag -> path, already resolved
    QString adsPath = QStringLiteral("/geosite/category-ads-all.srs");
    QString pornPath = QStringLiteral("/geosite/category-porn.srs");
    QString baseUrl;  // resolveRuleSetBaseUrl of the settings
};

// The remote "rules.default_rule_sets" map (nullopt or empty: the built-in five); the Apple set is
// appended when the map lacks it.
QList<QPair<QString, QString>> resolveDefaultRuleSets(const std::optional<QList<QPair<QString, QString>>>& remote);
// builtInBase: the CDN mirror; rawRepository: the raw-file address used behind a custom prefix.
QString resolveRuleSetBaseUrl(const SavedSettings& settings, const std::optional<QString>& remoteBaseUrl,
                              const QString& builtInBase, const QString& rawRepository);

// The definition list. bundledPaths is asked only when remote rule sets are off (tag -> extracted
// file, nullopt when none is available).
using BundledRuleSetPaths = std::function<std::optional<QMap<QString, QString>>(bool blockAds, bool blockPorn)>;
QList<RuleSetConfig> buildRuleSetConfigs(const SavedSettings& effective, const RuleSetSources& sources,
                                         const std::optional<QString>& downloadDetourOverride,
                                         const BundledRuleSetPaths& bundledPaths);
// The detour of the most recently built list (diagnostics).
std::optional<QString> lastRuleSetDownloadDetour();

// The node tag through which remote rule sets download when the default outbound is an automatic
// group and the last good automatic node is among the node outbounds; nullopt otherwise.
// `canonicalKeys`: as for outbound_groups::seedTagForKey.
std::optional<QString> resolveRuleSetDownloadDetour(bool defaultIsAutoGroup, const QList<Json>& nodeOutbounds,
                                                    bool proxyChainActive, const SavedSettings& settings,
                                                    const std::optional<QString>& lastGoodAutoNodeKey,
                                                    const QStringList& canonicalKeys = {});

QStringList resolveExpectedRuleSetTags(const SavedSettings& settings, RoutingMode mode,
                                       const QStringList& defaultSetTags);
RuleSetExpectation resolveRuleSetModeExpectation(const SavedSettings& settings, RoutingMode mode,
                                                 const QStringList& defaultSetTags);

} // namespace qn
