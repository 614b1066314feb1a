#include "models/products/auto_node.h"

#include "app_localizations.h"
#include "models/products/country.h"
#include "utils/common_utils.h"

#include <QHash>
#include <vector>

namespace qn {

AutoNode::AutoNode(QList<ProductNode> members, const UserProductsResponse& product)
    : id(QStringLiteral("auto_selector_node")),
      name(QStringLiteral("Auto Select")),
      description(QStringLiteral("Automatically selects the fastest server")),
      nodes(std::move(members)),
      productUuid(product.tryGetUuid().value_or(QString())),
      productName(product.name.value_or(QString())) {}

AutoNode AutoNode::forCountry(const QList<ProductNode>& members, const QString& countryCode,
                              const QString& countryName, const UserProductsResponse& product) {
    return forCountryMembers(_filterNodesByCountry(members, countryCode), countryCode, countryName, product);
}

AutoNode AutoNode::forCountryMembers(QList<ProductNode> members, const QString& countryCode, const QString& countryName,
                                     const UserProductsResponse& product) {
    AutoNode n;
    const QString code = countryCode.toUpper();
    n.id = QStringLiteral("auto_country_") + code;
    n.name = QStringLiteral("Auto - ") + countryName;
    n.description = QStringLiteral("Automatically selects the fastest server in ") + countryName;
    n.nodes = std::move(members);
    n.productUuid = product.tryGetUuid().value_or(QString());
    n.productName = product.name.value_or(QString());
    n._countryCode = code;
    n.countryName = countryName;
    return n;
}

QList<ProductNode> AutoNode::_filterNodesByCountry(const QList<ProductNode>& members, const QString& countryCode) {
    const QString code = countryCode.toUpper();
    // The matches are counted first so the list is allocated once at its size.
    std::vector<qsizetype> matches;
    for (qsizetype i = 0; i < members.size(); ++i)
        if (getCountryCodeFromNode(members[i]).toUpper() == code) matches.push_back(i);
    QList<ProductNode> out;
    out.reserve(qsizetype(matches.size()));
    for (const qsizetype i : matches) out.push_back(members[i]);
    return out;
}

QString AutoNode::displayName() const {
    const QString count = toCircledNumber(nodes.size());
    if (isGlobal()) return name + QLatin1Char(' ') + count;
    return QStringLiteral("Auto - ") + countryName.value_or(QString()) + QLatin1Char(' ') + count;
}

QString AutoNode::getDisplayName(const AppLocalizations& l10n) const {
    const QString count = toCircledNumber(nodes.size());
    if (isGlobal()) return l10n.fastest() + QLatin1Char(' ') + count;
    return _getLocalizedCountryName(l10n) + QLatin1Char(' ') + count;
}

QString AutoNode::_getLocalizedCountryName(const AppLocalizations& l10n) const {
    if (isGlobal()) return {};
    // Narrower than the country-name catalogue on purpose: other codes show the name given.
    static const QStringList localized = QStringLiteral("US GB JP DE FR CA AU SG NL SE CH HK KR IT ES IN BR MX AR ZA AE "
                                                        "TR RU PL TH ID MY VN PH TW NZ FI NO DK AT BE IE PT GR CZ RO IL "
                                                        "EG SA CL CO PE UA CN")
                                             .split(QLatin1Char(' '));
    const QString code = _countryCode->toUpper();
    if (localized.contains(code)) return l10n.text(QString(QStringLiteral("countryName") + code));
    return countryName.value_or(code);
}

Json AutoNode::toJson(qint64 timestampMs) const {
    Json o = Json::object();
    o["id"] = id.toStdString();
    o["name"] = name.toStdString();
    o["description"] = description.toStdString();
    o["isAutoNode"] = true;
    o["productUuid"] = productUuid.toStdString();
    o["productName"] = productName.toStdString();
    o["nodeCount"] = nodes.size();
    o["timestamp"] = timestampMs;
    o["availableNodes"] = nodes.size();
    if (_countryCode) {
        o["countryCode"] = _countryCode->toStdString();
        o["countryName"] = countryName.value_or(QString()).toStdString();
        o["isCountryAutoNode"] = true;
    }
    return o;
}

QString AutoNode::_equalitySignature() const {
    return QStringList{id, productUuid.isEmpty() ? QStringLiteral("unknown") : productUuid,
                       _countryCode.value_or(QStringLiteral("GLOBAL")), QString::number(nodes.size())}
        .join(QStringLiteral("::"));
}

size_t AutoNode::hashCode() const { return qHash(_equalitySignature()); }

bool AutoNode::isAutoNode(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_object()) {
        const auto text = [&](const char* k) -> QString {
            const auto it = value.find(k);
            if (it == value.end() || it->is_null()) return {};
            return it->is_string() ? toQString(it->get_ref<const std::string&>()) : toQString(dumpJson(*it));
        };
        const QString idText = text("id");
        if (idText.startsWith(QLatin1String("auto_country_")) || idText == QLatin1String("auto_selector_node"))
            return true;
        const auto flag = value.find("isAutoNode");
        if (flag != value.end() && flag->is_boolean() && flag->get<bool>()) return true;
        const auto nm = value.find("name");
        return nm != value.end() && nm->is_string() && nm->get_ref<const std::string&>() == "Auto Select" &&
               (value.contains("availableNodes") || value.contains("nodeCount"));
    }
    const QString t = value.is_string() ? toQString(value.get_ref<const std::string&>()) : toQString(dumpJson(value));
    return t.contains(QLatin1String("auto_selector_node")) || t.contains(QLatin1String("auto_country_")) ||
           t.contains(QLatin1String("isAutoNode")) ||
           (t.contains(QLatin1String("Auto Select")) && t.contains(QLatin1String("availableNodes")));
}

} // namespace qn
