#pragma once
// The package picker: one row per package of the account, marking the current one and the ones a
// tap may switch to (active, with traffic left and an identity).
#include "models/products/product_models.h"

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {

class AppLocalizations;

class PackagePickerModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("reached through the home controller")

public:
    enum Role { NameRole = Qt::UserRole + 1, CurrentRole, SelectableRole, NoDataLeftRole, DetailRole, ExpiryRole };

    struct Row {
        QString name;
        bool current = false;
        bool selectable = false;
        bool noDataLeft = false;
        QString detail;  // "1.50GB left" or "No data left"
        QString expiry;  // empty without one
        bool operator==(const Row&) const = default;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setPackages(const QList<UserProductsResponse>& products, const std::optional<UserProductsResponse>& selected,
                     const AppLocalizations& texts);
    const QList<Row>& rows() const { return _rows; }
    // The package of a selectable row; none for any other row.
    std::optional<UserProductsResponse> choice(int row) const;

    static QList<Row> rowsFor(const QList<UserProductsResponse>& products, const std::optional<UserProductsResponse>& selected,
                              const AppLocalizations& texts);
    // Same object or the same non-empty product identity.
    static bool isSameProduct(const UserProductsResponse& a, const UserProductsResponse& b);

private:
    QList<Row> _rows;
    QList<UserProductsResponse> _products;
};

} // namespace qn
