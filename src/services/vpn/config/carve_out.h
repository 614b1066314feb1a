#pragma once
// Route rules that let traffic which the tunnel must not break take a fixed path: the Apple push
// service, the App Store hosts, and the media and voice ports and hosts of games. Each list has a
// built-in value that the remote configuration may replace after validation.
#include "core/json/json.h"
#include "models/saved_settings.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace qn {

class RemoteConfigLookup;

struct CarveOutLists {
    QStringList apnsDomainSuffixes;
    QList<qint64> apnsDomainPorts;
    QStringList apnsIpCidrs;
    QList<qint64> apnsIpPorts;
    QStringList appStoreSuffixes;        // carve-out form: three suffixes ...
    QString appStoreHost;                // ... and one exact host
    QStringList appStoreHosts;           // full form: five download hosts ...
    QString appStorePurchaseHostRegex;   // ... and the numbered purchase hosts
    QList<qint64> gamingPorts;
    QStringList gamingDomains;           // "*." patterns

    static CarveOutLists builtIn();
    // Remote lists validated; a list with nothing valid left keeps its built-in value.
    static CarveOutLists resolve(const std::optional<QStringList>& apnsSuffixes,
                                 const std::optional<QList<qint64>>& apnsDomainPorts,
                                 const std::optional<QStringList>& apnsCidrs,
                                 const std::optional<QList<qint64>>& apnsIpPorts,
                                 const std::optional<QList<qint64>>& gamingPorts,
                                 const std::optional<QStringList>& gamingDomains);
    static CarveOutLists fromRemote(const RemoteConfigLookup& remote);
};

std::optional<QStringList> validApnsDomainSuffixes(const std::optional<QStringList>& list);
std::optional<QList<qint64>> validApnsPorts(const std::optional<QList<qint64>>& list);
std::optional<QStringList> validApnsCidrs(const std::optional<QStringList>& list);
QStringList effectiveApnsPushDomainSuffixes(const std::optional<QStringList>& remote);

// With custom rules in force: the action paired with "geosite-geolocation-!cn", or none; otherwise
// proxy when all Apple traffic is proxied, else direct.
std::optional<CustomRuleAction> resolveAppStoreCarveoutAction(const SavedSettings& settings,
                                                              const QList<QPair<QString, CustomRuleAction>>& pairs);

// The two push-service rules.
Json apnsRouteRules(const CarveOutLists& lists, bool proxyApplePush);
// The App Store rules for an action; definedTags are the tags of the current rule-set definitions.
Json appStoreRouteRules(const CarveOutLists& lists, CustomRuleAction action, bool suffixCarveout,
                        const QStringList& definedTags);
Json gamingPortRule(const CarveOutLists& lists);

} // namespace qn
