#pragma once
// A node choice that stands for a group of one product's nodes (all of them, or one country's)
// and lets the connection pick the fastest.
#include "models/products/product_models.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace qn {

class AppLocalizations;

// Members are not copied: the node shares the list it was made from (or the product's own lists)
// and keeps only the positions of a country's members, so a package of thousands of nodes is held
// once however many automatic nodes stand over it.
class AutoNode {
public:
    // The global automatic node over the given nodes.
    AutoNode(QList<ProductNode> nodes, const UserProductsResponse& product);
    // The global automatic node over the product's supported nodes, classic ones first.
    static AutoNode overProduct(const UserProductsResponse& product);
    // The same over all the product's nodes, supported or not: what the home tile offers.
    static AutoNode overAllOfProduct(const UserProductsResponse& product);
    static AutoNode forCountry(const QList<ProductNode>& nodes, const QString& countryCode, const QString& countryName,
                               const UserProductsResponse& product);
    // The country's node over the product's supported nodes.
    static AutoNode forProductCountry(const UserProductsResponse& product, const QString& countryCode, const QString& countryName);
    // The same node over members already known to be of the country.
    static AutoNode forCountryMembers(QList<ProductNode> members, const QString& countryCode, const QString& countryName,
                                      const UserProductsResponse& product);
    // One node per country of the product's supported nodes (each node's country taken once), in
    // order of the codes; nodes without a country stand in none.
    static QList<AutoNode> forEveryCountry(const UserProductsResponse& product,
                                           const std::function<QString(const QString& code)>& countryName);

    QString id;
    QString name;
    QString description;
    // The members in order, built on each call: read it where they are needed, count with nodeCount().
    QList<ProductNode> nodes() const;
    qsizetype nodeCount() const { return _count; }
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
    void _nameForCountry(const QString& code, const QString& countryName, const UserProductsResponse& product);
    void _takeProductLists(const UserProductsResponse& product);
    qsizetype _candidateCount() const;
    bool _isCandidate(qsizetype position) const;
    ProductNode _candidate(qsizetype position) const;
    QString _candidateCountry(qsizetype position) const;

    std::optional<QString> _countryCode;
    // The candidates: `_listed`, or the product's classic then new-system nodes (supported ones
    // count as candidates). Implicitly shared with whoever made the node.
    bool _fromProduct = false;
    bool _supportedOnly = true;
    QList<ProductNode> _listed;
    QList<UserClassicVmessProduct> _classic;
    QList<NewSystemProduct> _newSystem;
    // Positions of the members among the candidates; none: every candidate.
    std::optional<QList<qint32>> _picked;
    qsizetype _count = 0;
};

} // namespace qn
