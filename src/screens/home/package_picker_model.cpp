#include "screens/home/package_picker_model.h"

#include "screens/home/package_names.h"
#include "app_localizations.h"
#include "services/products/package_usage.h"
#include "utils/server_html.h"

#include <algorithm>

namespace qn {

QVariant PackagePickerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size()) return {};
    const Row& row = _rows[index.row()];
    switch (role) {
    case NameRole: return boundedServerText(row.name);
    case CurrentRole: return row.current;
    case SelectableRole: return row.selectable;
    case NoDataLeftRole: return row.noDataLeft;
    case DetailRole: return row.detail;
    case ExpiryRole: return row.expiry;
    default: return {};
    }
}

QHash<int, QByteArray> PackagePickerModel::roleNames() const {
    return {{NameRole, "name"},           {CurrentRole, "current"}, {SelectableRole, "selectable"},
            {NoDataLeftRole, "noDataLeft"}, {DetailRole, "detail"},   {ExpiryRole, "expiry"}};
}

bool PackagePickerModel::isSameProduct(const UserProductsResponse& a, const UserProductsResponse& b) {
    if (&a == &b) return true;
    const auto x = a.tryGetUuid();
    const auto y = b.tryGetUuid();
    return x && y && !x->isEmpty() && *x == *y;
}

QList<PackagePickerModel::Row> PackagePickerModel::rowsFor(const QList<UserProductsResponse>& products,
                                                           const std::optional<UserProductsResponse>& selected,
                                                           const AppLocalizations& texts) {
    QList<Row> rows;
    for (const UserProductsResponse& p : products) {
        Row row;
        row.name = shownPackageName(p.name, texts);
        row.current = selected && isSameProduct(*selected, p);
        const qint64 remaining = std::max<qint64>(0, p.transferEnable - p.u - p.d);
        row.noDataLeft = remaining == 0;
        const auto id = p.tryGetUuid();
        row.selectable = products.size() > 1 && !row.current && id && !id->isEmpty() && hasRemainingTraffic(p) && isPackageActive(p);
        row.detail = row.noDataLeft ? texts.text(u"packageNoDataLeft") : texts.text(u"packageRemainingData", {formatBytes(remaining)});
        row.expiry = packageExpiry(p).value_or(QString());
        rows << row;
    }
    return rows;
}

void PackagePickerModel::setPackages(const QList<UserProductsResponse>& products, const std::optional<UserProductsResponse>& selected,
                                     const AppLocalizations& texts) {
    beginResetModel();
    _products = products;
    _rows = rowsFor(products, selected, texts);
    endResetModel();
}

std::optional<UserProductsResponse> PackagePickerModel::choice(int row) const {
    if (row < 0 || row >= _rows.size() || !_rows[row].selectable) return std::nullopt;
    return _products[row];
}

} // namespace qn
