/*
 * Pattern checks compare domain names by whole labels, and one pending request is kept in memory
 * until it is read. Both checks start with split(), which parts a leading "*." from a lower-cased
 * name, and apnsShadowingRules() filters a rule list with the first of them. The intent is
 * independent of the checks: stake() stores an action with the clock's time, and consume() takes
 * both back and returns the action only within the age limit.
 */
#include "services/vpn/config/domain_rule_guards.h"

#include "core/config/build_config.h"
#include "core/service_root.h"
#include "core/log/log.h"

namespace qn {

namespace {

// The added dot keeps the match on label boundaries: "a.example.com" is under "example.com", but
// "badexample.com" and "example.com" itself are not.
bool under(const QString& name, const QString& domain) { return name.endsWith(QLatin1Char('.') + domain); }

// hours:minutes:seconds.microseconds
QString formatAge(qint64 ms) {
    // The sign is split off first so that the divisions and remainders work on a positive number;
    // 200500 ms gives "0:03:20.500000".
    const bool negative = ms < 0;
    const qint64 a = negative ? -ms : ms;
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(a / 3'600'000)
        .arg((a / 60'000) % 60, 2, 10, QLatin1Char('0'))
        .arg((a / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg((a % 1000) * 1000, 6, 10, QLatin1Char('0'));
}

} // namespace

DomainRuleGuards::Split DomainRuleGuards::split(const QString& pattern) {
    if (pattern.startsWith(QLatin1String("*."))) return {true, pattern.mid(2).trimmed().toLower()};
    return {false, pattern.trimmed().toLower()};
}

bool DomainRuleGuards::patternShadowsApns(const QString& pattern, const QStringList& suffixes) {
    const Split p = split(pattern);
    if (p.name.isEmpty()) return false;
    for (const auto& raw : suffixes) {
        const QString suffix = raw.trimmed().toLower();
        if (suffix.isEmpty()) continue;
        // A wildcard reaches down to the suffix: "*.example.com" shadows both "example.com" and
        // "push.example.com".
        if (p.wildcard && (p.name == suffix || under(suffix, p.name))) return true;
        if (!p.wildcard && p.name == suffix) return true;
        // With or without a wildcard, a pattern below the suffix takes over part of it.
        if (under(p.name, suffix)) return true;
    }
    return false;
}

QList<DomainRule> DomainRuleGuards::apnsShadowingRules(const QList<DomainRule>& rules, const QStringList& suffixes) {
    QList<DomainRule> out;
    for (const auto& r : rules)
        if (r.action() != DomainRuleAction::proxy && patternShadowsApns(r.domain(), suffixes)) out << r;
    return out;
}

bool DomainRuleGuards::patternHitsGfwBlockedFamily(const QString& pattern, const QStringList& family) {
    const Split p = split(pattern);
    if (p.name.isEmpty()) return false;
    for (const auto& domain : family) {
        // Family entries are compared as given, so they must already be trimmed and lower case.
        if (p.name == domain || under(p.name, domain)) return true;
        if (p.wildcard && under(domain, p.name)) return true;
    }
    return false;
}

QStringList DomainRuleGuards::blockedFamily() { return BuildConfig::instance().stringList("blockedPlatformDomains"); }

DomainRuleAddIntent& DomainRuleAddIntent::instance() { return RootInstance<DomainRuleAddIntent>::get("DomainRuleAddIntent"); }

void DomainRuleAddIntent::stake(DomainRuleAction action) {
    _action = action;
    _stakedAtMs = clock().epochMs();
}

std::optional<DomainRuleAction> DomainRuleAddIntent::consume() {
    const auto action = _action;
    const auto stakedAt = _stakedAtMs;
    // Cleared before any test, so a second call finds nothing even when this one rejects the
    // stake.
    _action.reset();
    _stakedAtMs.reset();
    if (!action || !stakedAt) return std::nullopt;
    const qint64 age = clock().epochMs() - *stakedAt;
    // A negative age means the clock was set back after the stake and counts as stale; exactly
    // 180000 ms still passes.
    if (age >= 0 && age <= kMaxAgeMs) return action;
    log::info(QStringLiteral("DomainRuleAddIntent: dropping a stale \"DomainRuleAction.%1\" intent (age %2) — the user is "
                             "no longer following the link that staked it")
                  .arg(domainRuleActionName(*action), formatAge(age)));
    return std::nullopt;
}

} // namespace qn
