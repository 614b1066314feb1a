#pragma once
// One usage row per package of the account: traffic used of total with its share and level,
// expiry and the monthly reset day, and the row's whole reading as one text.
#include "models/products/product_models.h"

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {

class AppLocalizations;

class PackageUsageModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("reached through the home controller")

public:
    enum Role { NameRole = Qt::UserRole + 1, ReadingRole, ShareRole, LevelRole, SizesRole, ExpiryRole, ResetRole, SelectedRole };
    enum class Level { Normal, Warning, Critical };
    Q_ENUM(Level)

    struct Row {
        QString name;
        QString sizes;    // "1.50GB / 100.00GB"
        double share = 0;
        Level level = Level::Normal;
        QString expiry;   // "Expires: ..." or empty
        QString reset;    // "Resets on 21st" or empty
        bool selected = false;
        QString reading;  // the whole row in one line
        bool operator==(const Row&) const = default;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setProducts(const QList<UserProductsResponse>& products, const std::optional<UserProductsResponse>& selected,
                     const AppLocalizations& texts, bool english);
    const QList<Row>& rows() const { return _rows; }

    static Row rowFor(const UserProductsResponse& product, bool selected, const AppLocalizations& texts, bool english);
    // The due date a package shows: its own when not empty, else its first package record's.
    static std::optional<QString> dueDate(const UserProductsResponse& product);
    // The day of the month a date text names, by the first rule that reads one.
    static std::optional<int> dayOfMonth(const QString& text);
    static QString ordinal(int day);

private:
    QList<Row> _rows;
};

} // namespace qn
