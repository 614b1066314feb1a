#include "models/products/auto_node.h"

#include "app_localizations.h"
#include "models/products/country.h"
#include "utils/common_utils.h"

#include <QHash>
#include <QMap>

namespace qn {

AutoNode::AutoNode(QList<ProductNode> members, const UserProductsResponse& product)
    : id(QStringLiteral("auto_selector_node")),
      name(QStringLiteral("Auto Select")),
      description(QStringLiteral("Automatically selects the fastest server")),
      productUuid(product.tryGetUuid().value_or(QString())),
      productName(product.name.value_or(QString())),
      _listed(std::move(members)) {
    _count = _listed.size();
}

AutoNode AutoNode::overProduct(const UserProductsResponse& product) {
    AutoNode n({}, product);
    n._takeProductLists(product);
    n._count = 0;
    for (qsizetype i = 0, end = n._candidateCount(); i < end; ++i)
        if (n._isCandidate(i)) ++n._count;
    return n;
}

AutoNode AutoNode::overAllOfProduct(const UserProductsResponse& product) {
    AutoNode n({}, product);
    n._takeProductLists(product);
    n._supportedOnly = false;
    n._count = n._candidateCount();
    return n;
}

void AutoNode::_takeProductLists(const UserProductsResponse& product) {
    _fromProduct = true;
    _listed.clear();
    _classic = product.classic.value_or(QList<UserClassicVmessProduct>());
    _newSystem = product.newSystem.value_or(QList<NewSystemProduct>());
}

void AutoNode::_nameForCountry(const QString& code, const QString& countryName, const UserProductsResponse& product) {
    id = QStringLiteral("auto_country_") + code;
    name = QStringLiteral("Auto - ") + countryName;
    description = QStringLiteral("Automatically selects the fastest server in ") + countryName;
    productUuid = product.tryGetUuid().value_or(QString());
    productName = product.name.value_or(QString());
    _countryCode = code;
    this->countryName = countryName;
}

qsizetype AutoNode::_candidateCount() const {
    return _fromProduct ? _classic.size() + _newSystem.size() : _listed.size();
}

bool AutoNode::_isCandidate(qsizetype i) const {
    if (!_fromProduct || !_supportedOnly) return true;
    return i < _classic.size() ? isProtocolSupported(_classic[i]) : isProtocolSupported(_newSystem[i - _classic.size()]);
}

ProductNode AutoNode::_candidate(qsizetype i) const {
    if (!_fromProduct) return _listed[i];
    if (i < _classic.size()) return ProductNode(_classic[i]);
    return ProductNode(_newSystem[i - _classic.size()]);
}

QString AutoNode::_candidateCountry(qsizetype i) const {
    if (!_fromProduct) return getCountryCodeFromNode(_listed[i]).toUpper();
    if (i < _classic.size()) return getCountryCodeFromNode(_classic[i]).toUpper();
    return getCountryCodeFromNode(_newSystem[i - _classic.size()]).toUpper();
}

QList<ProductNode> AutoNode::nodes() const {
    if (!_fromProduct && !_picked) return _listed;
    QList<ProductNode> out;
    out.reserve(_count);
    if (_picked) {
        for (const qint32 i : *_picked) out.push_back(_candidate(i));
    } else {
        for (qsizetype i = 0, end = _candidateCount(); i < end; ++i)
            if (_isCandidate(i)) out.push_back(_candidate(i));
    }
    return out;
}

AutoNode AutoNode::forCountry(const QList<ProductNode>& members, const QString& countryCode, const QString& countryName,
                              const UserProductsResponse& product) {
    AutoNode n({}, product);
    n._listed = members;
    n._nameForCountry(countryCode.toUpper(), countryName, product);
    QList<qint32> picked;
    for (qsizetype i = 0; i < members.size(); ++i)
        if (n._candidateCountry(i) == *n._countryCode) picked.push_back(qint32(i));
    n._count = picked.size();
    n._picked = std::move(picked);
    return n;
}

AutoNode AutoNode::forProductCountry(const UserProductsResponse& product, const QString& countryCode, const QString& countryName) {
    AutoNode n({}, product);
    n._takeProductLists(product);
    n._nameForCountry(countryCode.toUpper(), countryName, product);
    QList<qint32> picked;
    for (qsizetype i = 0, end = n._candidateCount(); i < end; ++i)
        if (n._isCandidate(i) && n._candidateCountry(i) == *n._countryCode) picked.push_back(qint32(i));
    n._count = picked.size();
    n._picked = std::move(picked);
    return n;
}

AutoNode AutoNode::forCountryMembers(QList<ProductNode> members, const QString& countryCode, const QString& countryName,
                                     const UserProductsResponse& product) {
    AutoNode n(std::move(members), product);
    n._nameForCountry(countryCode.toUpper(), countryName, product);
    return n;
}

QList<AutoNode> AutoNode::forEveryCountry(const UserProductsResponse& product,
                                          const std::function<QString(const QString& code)>& countryName) {
    AutoNode all = overProduct(product);
    QMap<QString, QList<qint32>> byCode;
    for (qsizetype i = 0, end = all._candidateCount(); i < end; ++i) {
        if (!all._isCandidate(i)) continue;
        const QString code = all._candidateCountry(i);
        if (code.isEmpty() || code == QLatin1String("UN") || code == QLatin1String("AUTO")) continue;
        byCode[code].push_back(qint32(i));
    }
    QList<AutoNode> out;
    out.reserve(byCode.size());
    for (auto it = byCode.begin(); it != byCode.end(); ++it) {
        AutoNode n = all;
        n._nameForCountry(it.key(), countryName(it.key()), product);
        n._count = it.value().size();
        n._picked = std::move(it.value());
        out.push_back(std::move(n));
    }
    return out;
}

QList<ProductNode> AutoNode::_filterNodesByCountry(const QList<ProductNode>& members, const QString& countryCode) {
    return forCountry(members, countryCode, {}, UserProductsResponse()).nodes();
}

QString AutoNode::displayName() const {
    const QString count = toCircledNumber(_count);
    if (isGlobal()) return name + QLatin1Char(' ') + count;
    return QStringLiteral("Auto - ") + countryName.value_or(QString()) + QLatin1Char(' ') + count;
}

QString AutoNode::getDisplayName(const AppLocalizations& l10n) const {
    const QString count = toCircledNumber(_count);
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
    o["nodeCount"] = _count;
    o["timestamp"] = timestampMs;
    o["availableNodes"] = _count;
    if (_countryCode) {
        o["countryCode"] = _countryCode->toStdString();
        o["countryName"] = countryName.value_or(QString()).toStdString();
        o["isCountryAutoNode"] = true;
    }
    return o;
}

QString AutoNode::_equalitySignature() const {
    return QStringList{id, productUuid.isEmpty() ? QStringLiteral("unknown") : productUuid,
                       _countryCode.value_or(QStringLiteral("GLOBAL")), QString::number(_count)}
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
