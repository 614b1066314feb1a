#include "utils/domain_rule_guards.h"

#include <QHash>

namespace qn {

QString domainRuleActionName(DomainRuleAction action) {
    switch (action) {
    case DomainRuleAction::direct: return QStringLiteral("direct");
    case DomainRuleAction::proxy: return QStringLiteral("proxy");
    case DomainRuleAction::block: return QStringLiteral("block");
    }
    return QStringLiteral("direct");
}

std::optional<DomainRuleAction> parseDomainRuleAction(const QString& text) {
    const auto t = text.trimmed().toLower();
    if (t == QLatin1String("direct")) return DomainRuleAction::direct;
    if (t == QLatin1String("proxy")) return DomainRuleAction::proxy;
    if (t == QLatin1String("block")) return DomainRuleAction::block;
    return std::nullopt;
}

std::optional<DomainRule> DomainRule::tryFromJson(const Json& obj) {
    if (!obj.is_object()) return std::nullopt;
    const auto domain = readString(obj, "domain");
    if (!domain || domain->isEmpty()) return std::nullopt;
    auto it = obj.find("action");
    if (it == obj.end() || it->is_null()) return DomainRule(*domain, DomainRuleAction::direct);
    if (!it->is_string()) return std::nullopt;
    const auto action = parseDomainRuleAction(toQString(it->get_ref<const std::string&>()));
    if (!action) return std::nullopt;
    return DomainRule(*domain, *action);
}

Json DomainRule::toJson() const {
    Json o = Json::object();
    o["domain"] = _domain.toStdString();
    o["action"] = domainRuleActionName(_action).toStdString();
    return o;
}

std::size_t DomainRule::hash() const { return std::size_t(qHash(_domain)) ^ std::size_t(_action); }

} // namespace qn
