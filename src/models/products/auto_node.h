#pragma once
// A node choice that stands for a group of one product's nodes (all of them, or one country's)
// and lets the connection pick the fastest.
#include "models/products/product_models.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace qn {

class AppLocalizations;

class AutoNode {
public:
    // The global automatic node over the given nodes.
    AutoNode(QList<ProductNode> nodes, const UserProductsResponse& product);
    static AutoNode forCountry(const QList<ProductNode>& nodes, const QString& countryCode, const QString& countryName,
                               const UserProductsResponse& product);
    // The same node over members already known to be of the country (grouped in one pass).
    static AutoNode forCountryMembers(QList<ProductNode> members, const QString& countryCode, const QString& countryName,
                                      const UserProductsResponse& product);

    QString id;
    QString name;
    QString description;
    QList<ProductNode> nodes;
    QString productUuid;
    QString productName;
    std::optional<QString> countryName;

    QString countryCode() const { return _countryCode.value_or(QStringLiteral("AUTO")); }
    bool isGlobal() const { return !_countryCode.has_value(); }
    bool isCountrySpecific() const { return _countryCode.has_value(); }
    QString displayName() const;
    QString getDisplayName(const AppLocalizations& l10n) const;
    QString _getLocalizedCountryName(const AppLocalizations& l10n) const;

    Json toJson(qint64 timestampMs = QDateTime::currentMSecsSinceEpoch()) const;

    // Same id, product, country and member count; members themselves are not compared.
    bool operator==(const AutoNode& other) const { return _equalitySignature() == other._equalitySignature(); }
    size_t hashCode() const;
    QString _equalitySignature() const;

    // Whether a stored value (a map or anything else) stands for an automatic node.
    static bool isAutoNode(const Json& value);
    static QList<ProductNode> _filterNodesByCountry(const QList<ProductNode>& nodes, const QString& countryCode);

private:
    AutoNode() = default;
    std::optional<QString> _countryCode;
};

} // namespace qn
