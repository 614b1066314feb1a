#pragma once
// The user's per-domain routing rule.
#include "core/json/json.h"

#include <QString>
#include <cstddef>
#include <optional>

namespace qn {

enum class DomainRuleAction { direct = 0, proxy = 1, block = 2 };

QString domainRuleActionName(DomainRuleAction action);
// Case-insensitive, blanks ignored; nullopt when no action has that name.
std::optional<DomainRuleAction> parseDomainRuleAction(const QString& text);

class DomainRule {
public:
    DomainRule(QString domain, DomainRuleAction action) : _domain(std::move(domain)), _action(action) {}

    const QString& domain() const { return _domain; }
    DomainRuleAction action() const { return _action; }

    // nullopt for an empty domain, and for an action that names none of the known actions (such a
    // rule is dropped rather than silently routed direct). A missing action means direct.
    static std::optional<DomainRule> tryFromJson(const Json& obj);
    Json toJson() const;

    bool operator==(const DomainRule&) const = default;
    std::size_t hash() const;

private:
    QString _domain;
    DomainRuleAction _action;
};

} // namespace qn
