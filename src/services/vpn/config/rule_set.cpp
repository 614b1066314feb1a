/*
 * Turns the saved settings into rule-set definitions, writes each as a JSON entry for the core,
 * and predicts which tags and which source mode those settings should lead to. Custom rule URLs,
 * when in force, replace the default sets instead of adding to them. The builder, the tag
 * prediction and the list of custom actions all take their custom tags from customRuleSetTags,
 * which keeps them in agreement for the same URL list. Each build also stores the download detour
 * it used, which lastRuleSetDownloadDetour returns later.
 */
#include "services/vpn/config/rule_set.h"

#include "core/log/log.h"
#include "services/vpn/config/groups.h"

#include <QSet>
#include <QUrl>

namespace qn {

namespace {

// Empty until the first buildRuleSetConfigs call. It is returned by reference so that the builder
// can write to it.
std::optional<QString>& lastDetourSlot() {
    static std::optional<QString> slot;
    return slot;
}

void appendUnique(QStringList& list, const QString& tag) {
    if (!list.contains(tag)) list << tag;
}

// A rule set served as ".json" is the core's source format: read as binary it ends the core at start.
bool isSourceRuleSetUrl(const QString& url) {
    // A cheap test that saves parsing most URLs. The path then decides, not the query:
    // "a.json?v=1" is source format, while "a.srs?next=b.json" is binary.
    if (!url.contains(QLatin1String(".json"), Qt::CaseInsensitive)) return false;
    return QUrl(url).path().endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
}

} // namespace

// The order matters: resolveDefaultRuleSets takes the first five entries as the default set, so
// the two block lists, which have their own switches, must stay behind them.
const std::array<KnownRuleSet, 7>& knownRuleSets() {
    static const std::array<KnownRuleSet, 7> table = {{
        {"geoip-cn", "/geoip/cn.srs", CustomRuleAction::direct},
        {"geosite-cn", "/geosite/cn.srs", CustomRuleAction::direct},
        {"geosite-geolocation-cn", "/geosite/geolocation-cn.srs", CustomRuleAction::direct},
        {"geosite-geolocation-!cn", "/geosite/geolocation-!cn.srs", CustomRuleAction::proxy},
        {"geosite-apple-cn", "/geosite/apple-cn.srs", CustomRuleAction::proxy},
        {"geosite-category-ads-all", "/geosite/category-ads-all.srs", CustomRuleAction::block},
        {"geosite-category-porn", "/geosite/category-porn.srs", CustomRuleAction::block},
    }};
    return table;
}

// A tag outside the table goes direct.
CustomRuleAction defaultRuleSetAction(const QString& tag) {
    for (const auto& k : knownRuleSets())
        if (tag == QLatin1String(k.tag)) return k.defaultAction;
    return CustomRuleAction::direct;
}

QString builtInRuleSetPath(const QString& tag) {
    for (const auto& k : knownRuleSets())
        if (tag == QLatin1String(k.tag)) return QString::fromLatin1(k.path);
    return {};
}

QString ruleSetModeName(RuleSetMode mode) {
    switch (mode) {
    case RuleSetMode::none: return QStringLiteral("none");
    case RuleSetMode::remote: return QStringLiteral("remote");
    case RuleSetMode::bundled: return QStringLiteral("bundled");
    case RuleSetMode::mixed: return QStringLiteral("mixed");
    }
    return {};
}

QString RuleSetExpectation::toString() const {
    return QStringLiteral("RuleSetExpectation(requested=%1 expected=%2 tags=%3)")
        .arg(ruleSetModeName(requestedMode), ruleSetModeName(expectedEffectiveMode))
        .arg(expectedTags.size());
}

// A local entry needs both the flag and a path; with only one of them the remote form is written.
// The local form is declared binary whatever the file is called.
Json RuleSetConfig::toSingBoxRuleSet() const {
    Json entry = Json::object();
    if (isLocal && localPath) {
        entry["type"] = "local";
        entry["tag"] = toStd(tag);
        entry["format"] = "binary";
        entry["path"] = toStd(*localPath);
        return entry;
    }
    entry["type"] = "remote";
    entry["tag"] = toStd(tag);
    entry["format"] = isSourceRuleSetUrl(url) ? "source" : "binary";
    entry["url"] = toStd(url);
    // Without a detour the key is left out, and the choice falls to the core.
    if (downloadDetour) entry["download_detour"] = toStd(*downloadDetour);
    entry["update_interval"] = "24h";
    return entry;
}

// The directory has to take part because file names repeat: "/geoip/cn.srs" and "/geosite/cn.srs"
// both reduce to "cn". The directory is matched in any letter case, the file name exactly.
QString deriveRuleSetTag(const QString& url) {
    // Without a slash lastIndexOf gives -1, so the whole text is taken; a URL ending in a slash
    // gives an empty name, which customRuleSetTags replaces.
    QString name = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    name.remove(QStringLiteral(".srs"));
    const QString lower = url.toLower();
    if (lower.contains(QLatin1String("/geoip/")) && name == QLatin1String("cn")) return rule_set_tag::geoipCn;
    if (!lower.contains(QLatin1String("/geosite/"))) return name;
    static const QStringList known = {QStringLiteral("cn"), QStringLiteral("geolocation-!cn"),
                                      QStringLiteral("geolocation-cn"), QStringLiteral("category-ads-all"),
                                      QStringLiteral("category-porn"), QStringLiteral("apple-cn")};
    // Only the listed names get the prefix: "/geosite/apple-cn.srs" becomes "geosite-apple-cn",
    // but "/geosite/games.srs" stays "games".
    if (known.contains(name)) return QStringLiteral("geosite-") + name;
    return name;
}

// Gives one tag per URL in the same order, so callers may index both lists together, and no tag
// occurs twice.
QStringList customRuleSetTags(const QStringList& urls) {
    QStringList tags;
    QSet<QString> taken;
    for (qsizetype i = 0; i < urls.size(); ++i) {
        QString tag = deriveRuleSetTag(urls[i]);
        const QString position = QString::number(i + 1);
        if (tag.isEmpty()) tag = QStringLiteral("custom-") + position;
        QString candidate = tag;
        // A repeated tag first gets its 1-based position, then a counter as well if that is also
        // taken. Names "x-3", "x", "x" become "x-3", "x" and "x-3-3", because the third tries
        // "x-3" first.
        for (int n = 2; taken.contains(candidate); ++n)
            candidate = tag + QLatin1Char('-') + position + (n > 2 ? QLatin1Char('-') + QString::number(n) : QString());
        taken.insert(candidate);
        tags << candidate;
    }
    return tags;
}

// The saved action list may be shorter than the URL list; positions beyond its end use the default
// for the tag.
CustomRuleAction resolveCustomRuleAction(qsizetype index, const SavedSettings& settings, const QString& tag) {
    if (index >= 0 && index < settings.customRuleActions.size()) return settings.customRuleActions[index];
    return defaultRuleSetAction(tag);
}

QList<QPair<QString, CustomRuleAction>> customRuleTagActions(const SavedSettings& settings) {
    QList<QPair<QString, CustomRuleAction>> out;
    const QStringList tags = customRuleSetTags(settings.customRuleUrls);
    // The default action is looked up by the derived tag, not the unique one. A second ads list at
    // position 2 is tagged "geosite-category-ads-all-2", which the table doesn't hold, so that
    // name would yield direct instead of block.
    for (qsizetype i = 0; i < tags.size(); ++i)
        out.append({tags[i], resolveCustomRuleAction(i, settings, deriveRuleSetTag(settings.customRuleUrls[i]))});
    return out;
}

// Switching custom rules on without giving a URL leaves the default sets in use.
bool customRulesInForce(const SavedSettings& settings) {
    return settings.useCustomRules && !settings.customRuleUrls.isEmpty();
}

// An absent and an empty remote list mean the same: use the built-in five.
QList<QPair<QString, QString>> resolveDefaultRuleSets(const std::optional<QList<QPair<QString, QString>>>& remote) {
    QList<QPair<QString, QString>> out;
    if (!remote || remote->isEmpty()) {
        for (size_t i = 0; i < 5; ++i) {
            const auto& k = knownRuleSets()[i];
            out.append({QString::fromLatin1(k.tag), QString::fromLatin1(k.path)});
        }
        return out;
    }
    out = *remote;
    const bool hasApple = std::any_of(out.begin(), out.end(), [](const auto& p) { return p.first == rule_set_tag::appleCn; });
    // A remote list can't leave this set out, just as the disabled list can't remove it in
    // buildRuleSetConfigs.
    if (!hasApple) out.append({rule_set_tag::appleCn, QStringLiteral("/geosite/apple-cn.srs")});
    return out;
}

// A source mode other than "direct" or "custom" uses the remote base if there is one. A custom
// prefix that fails the checks falls back to the built-in base, not to the remote one.
QString resolveRuleSetBaseUrl(const SavedSettings& settings, const std::optional<QString>& remoteBaseUrl,
                              const QString& builtInBase, const QString& rawRepository) {
    if (settings.githubSourceMode == QLatin1String("direct")) return builtInBase;
    if (settings.githubSourceMode == QLatin1String("custom")) {
        QString prefix = settings.githubSourceCustomUrl.trimmed();
        const QUrl url(prefix, QUrl::StrictMode);
        const QString scheme = url.scheme();
        if (prefix.isEmpty() || !url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            url.host().isEmpty())
            return builtInBase;
        // Removes one trailing slash so that the join below doesn't double it.
        if (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
        return prefix + QLatin1Char('/') + rawRepository;
    }
    return remoteBaseUrl ? *remoteBaseUrl : builtInBase;
}

QList<RuleSetConfig> buildRuleSetConfigs(const SavedSettings& s, const RuleSetSources& sources,
                                         const std::optional<QString>& downloadDetourOverride,
                                         const BundledRuleSetPaths& bundledPaths) {
    // The override wins over the saved setting. One of the two is used in either case, so each
    // definition built here carries a detour.
    const std::optional<QString> detour =
        downloadDetourOverride ? downloadDetourOverride : std::optional<QString>(s.ruleSetDownloadDetour);
    // Stored before the custom branch returns, so both kinds of build record it.
    lastDetourSlot() = detour;

    QList<RuleSetConfig> out;
    if (customRulesInForce(s)) {
        const QStringList tags = customRuleSetTags(s.customRuleUrls);
        for (qsizetype i = 0; i < s.customRuleUrls.size(); ++i) {
            RuleSetConfig c;
            c.tag = tags[i];
            c.url = s.customRuleUrls[i];
            c.action = resolveCustomRuleAction(i, s, deriveRuleSetTag(s.customRuleUrls[i]));
            c.downloadDetour = detour;
            out << c;
        }
        return out;
    }

    // Stays empty when remote sets are requested, no extractor is given or extraction fails; each
    // default entry is then remote.
    std::optional<QMap<QString, QString>> local;
    if (!s.useRemoteRuleSets && bundledPaths) {
        local = bundledPaths(s.blockAds, s.blockPorn);
        if (!local) log::warn(QStringLiteral("[ConfigAdapterService] Local rule set extraction failed, falling back to remote"));
    }
    auto make = [&](const QString& tag, const QString& path, CustomRuleAction action) {
        RuleSetConfig c;
        c.tag = tag;
        // Joined without a separator, as the paths in the built-in table start with a slash.
        c.url = sources.baseUrl + path;
        // Decided per tag: a set missing from the extracted files becomes remote while the others
        // stay local.
        if (local && local->contains(tag)) c.localPath = local->value(tag);
        c.isLocal = c.localPath.has_value();
        c.action = action;
        c.downloadDetour = detour;
        return c;
    };
    for (const auto& [tag, path] : sources.defaultSet) out << make(tag, path, defaultRuleSetAction(tag));
    if (s.blockAds) out << make(rule_set_tag::adsAll, sources.adsPath, CustomRuleAction::block);
    if (s.blockPorn) out << make(rule_set_tag::porn, sources.pornPath, CustomRuleAction::block);
    if (!s.disabledDefaultRuleSets.isEmpty()) {
        out.removeIf([&](const RuleSetConfig& c) {
            return c.tag != rule_set_tag::appleCn && s.disabledDefaultRuleSets.contains(c.tag);
        });
    }
    return out;
}

std::optional<QString> lastRuleSetDownloadDetour() { return lastDetourSlot(); }

// Yields a node tag only if the default is an auto group, the saved detour is "proxy", pinning is
// enabled and no proxy chain is active. An empty result, passed to buildRuleSetConfigs as the
// override, leaves the saved detour in force.
std::optional<QString> resolveRuleSetDownloadDetour(bool defaultIsAutoGroup, const QList<Json>& nodeOutbounds,
                                                    bool proxyChainActive, const SavedSettings& settings,
                                                    const std::optional<QString>& lastGoodAutoNodeKey,
                                                    const QStringList& canonicalKeys) {
    if (!defaultIsAutoGroup || settings.ruleSetDownloadDetour != QLatin1String("proxy") ||
        !settings.rulesetDetourPinEnabled || proxyChainActive)
        return std::nullopt;
    return outbound_groups::seedTagForKey(lastGoodAutoNodeKey, nodeOutbounds, canonicalKeys);
}

// Tags keep the order in which they were first added, without duplicates. Global mode expects
// none, and custom rules return before the default sets are looked at.
QStringList resolveExpectedRuleSetTags(const SavedSettings& s, RoutingMode mode, const QStringList& defaultSetTags) {
    QStringList tags;
    if (mode == RoutingMode::global) return tags;
    if (customRulesInForce(s)) {
        for (const auto& t : customRuleSetTags(s.customRuleUrls)) appendUnique(tags, t);
        return tags;
    }
    for (const auto& t : defaultSetTags)
        if (t == rule_set_tag::appleCn || !s.disabledDefaultRuleSets.contains(t)) appendUnique(tags, t);
    if (s.blockAds) appendUnique(tags, rule_set_tag::adsAll);
    if (s.blockPorn) appendUnique(tags, rule_set_tag::porn);
    if (mode == RoutingMode::directPriority) {
        // The trigger is expected even if the user disabled it or the default set lacks it, while
        // geoipCn isn't expected in this mode.
        appendUnique(tags, rule_set_tag::geolocationNotCn);
        tags.removeAll(rule_set_tag::geoipCn);
    } else if (tags.contains(rule_set_tag::geoipCn) != tags.contains(rule_set_tag::geolocationNotCn)) {
        // Outside the Direct Priority mode these two tags count only as a pair: disabling geoipCn
        // alone also removes geolocationNotCn from the expectation, and the reverse.
        tags.removeAll(rule_set_tag::geoipCn);
        tags.removeAll(rule_set_tag::geolocationNotCn);
    }
    return tags;
}

RuleSetExpectation resolveRuleSetModeExpectation(const SavedSettings& s, RoutingMode mode,
                                                 const QStringList& defaultSetTags) {
    RuleSetExpectation e;
    // Records only what the switch asks for. It can differ from the expected mode: with custom
    // rules in force and the switch off, the request is bundled but remote is expected.
    e.requestedMode = s.useRemoteRuleSets ? RuleSetMode::remote : RuleSetMode::bundled;
    // The order of these tests matters. Global mode uses no sets, so it comes first; custom sets
    // are downloaded whatever the switch says, so they precede it. Mixed arises only with remote
    // sets in the Direct Priority mode, where the trigger comes from the shipped copy.
    if (mode == RoutingMode::global) e.expectedEffectiveMode = RuleSetMode::none;
    else if (customRulesInForce(s)) e.expectedEffectiveMode = RuleSetMode::remote;
    else if (!s.useRemoteRuleSets) e.expectedEffectiveMode = RuleSetMode::bundled;
    else if (mode == RoutingMode::directPriority) e.expectedEffectiveMode = RuleSetMode::mixed;
    else e.expectedEffectiveMode = RuleSetMode::remote;
    e.expectedTags = resolveExpectedRuleSetTags(s, mode, defaultSetTags);
    return e;
}

} // namespace qn
