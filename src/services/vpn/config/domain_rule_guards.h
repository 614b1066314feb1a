#pragma once
// Questions asked about a user domain-rule pattern before it is saved: does a non-proxy rule shadow
// the Apple push service while that service should go through the tunnel, and does a direct rule
// point at a platform that is blocked at the network level in mainland China (a dead end direct).
// And the one pending "add a domain rule" request from the Direct Priority help sheet.
#include "core/time/clock.h"
#include "utils/domain_rule_guards.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace qn {

class DomainRuleGuards {
public:
    struct Split {
        bool wildcard = false;
        QString name;  // trimmed, lower case
    };
    // "*." is tested before trimming.
    static Split split(const QString& pattern);
    static bool patternShadowsApns(const QString& pattern, const QStringList& suffixes);
    static QList<DomainRule> apnsShadowingRules(const QList<DomainRule>& rules, const QStringList& suffixes);
    static bool patternHitsGfwBlockedFamily(const QString& pattern, const QStringList& family);
    // The built-in family: sixteen domains supplied with the build.
    static QStringList blockedFamily();
    static bool patternHitsGfwBlockedFamily(const QString& pattern) {
        return patternHitsGfwBlockedFamily(pattern, blockedFamily());
    }
};

class DomainRuleAddIntent {
public:
    static constexpr qint64 kMaxAgeMs = 180'000;
    static DomainRuleAddIntent& instance();

    explicit DomainRuleAddIntent(Clock& clock) : _clock(clock) {}
    void stake(DomainRuleAction action);
    // The staked action when it is at most 180 s old; the stake is cleared in every case.
    std::optional<DomainRuleAction> consume();

private:
    Clock& clock() const { return _clock; }
    Clock& _clock;
    std::optional<DomainRuleAction> _action;
    std::optional<qint64> _stakedAtMs;
};

} // namespace qn
