#include "screens/home/package_usage_model.h"

#include "screens/home/package_names.h"
#include "app_localizations.h"
#include "services/products/package_usage.h"
#include "utils/server_html.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>

namespace qn {

QVariant PackageUsageModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size()) return {};
    const Row& row = _rows[index.row()];
    switch (role) {
    case NameRole: return boundedServerText(row.name);
    case ReadingRole: return row.reading;
    case ShareRole: return row.share;
    case LevelRole: return int(row.level);
    case SizesRole: return row.sizes;
    case ExpiryRole: return row.expiry;
    case ResetRole: return row.reset;
    case SelectedRole: return row.selected;
    default: return {};
    }
}

QHash<int, QByteArray> PackageUsageModel::roleNames() const {
    return {{NameRole, "name"},       {ReadingRole, "reading"}, {ShareRole, "share"},   {LevelRole, "level"},
            {SizesRole, "sizes"},     {ExpiryRole, "expiry"},   {ResetRole, "reset"},   {SelectedRole, "selected"}};
}

std::optional<QString> PackageUsageModel::dueDate(const UserProductsResponse& product) {
    if (product.dueDate && !product.dueDate->isEmpty()) return *product.dueDate;
    if (product.package && !product.package->isEmpty()) return product.package->first().nextDueDate;
    return std::nullopt;
}

std::optional<int> PackageUsageModel::dayOfMonth(const QString& text) {
    const QString t = text.trimmed();
    if (const QDateTime dt = QDateTime::fromString(t, Qt::ISODate); dt.isValid()) return dt.date().day();
    if (const QDate d = QDate::fromString(t, Qt::ISODate); d.isValid()) return d.day();
    static const QRegularExpression ymd(QStringLiteral("^(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})"));
    static const QRegularExpression dmy(QStringLiteral("^(\\d{1,2})[-/](\\d{1,2})[-/](\\d{4})"));
    static const QRegularExpression any(QStringLiteral("(?:^|[^\\d])(\\d{1,2})(?:$|[^\\d])"));
    if (const auto m = ymd.match(t); m.hasMatch()) return m.captured(3).toInt();
    if (const auto m = dmy.match(t); m.hasMatch()) return m.captured(1).toInt();
    for (auto it = any.globalMatch(t); it.hasNext();) {
        const int day = it.next().captured(1).toInt();
        if (day >= 1 && day <= 31) return day;
    }
    return std::nullopt;
}

QString PackageUsageModel::ordinal(int day) {
    if (day < 1) return QString::number(day);
    const int tens = day % 100;
    const char* suffix = "th";
    if (tens < 11 || tens > 13) {
        switch (day % 10) {
        case 1: suffix = "st"; break;
        case 2: suffix = "nd"; break;
        case 3: suffix = "rd"; break;
        default: break;
        }
    }
    return QString::number(day) + QLatin1String(suffix);
}

PackageUsageModel::Row PackageUsageModel::rowFor(const UserProductsResponse& product, bool selected, const AppLocalizations& texts,
                                                 bool english) {
    Row row;
    row.name = shownPackageName(product.name, texts);
    const qint64 used = product.u + product.d;
    row.sizes = formatBytes(used) + QStringLiteral(" / ") + formatBytes(product.transferEnable);
    row.share = product.transferEnable > 0 ? std::clamp(double(used) / double(product.transferEnable), 0.0, 1.0) : 0.0;
    row.level = row.share >= 0.9 ? Level::Critical : row.share >= 0.7 ? Level::Warning : Level::Normal;
    row.selected = selected;
    if (const auto due = dueDate(product)) {
        row.expiry = texts.text(u"expires") + QStringLiteral(": ") + *due;
        if (const auto day = dayOfMonth(*due))
            row.reset = texts.text(u"dataResetDay", {english ? ordinal(*day) : QString::number(*day)});
    }
    QStringList parts{row.name, row.sizes};
    if (!row.expiry.isEmpty()) parts << row.expiry;
    if (!row.reset.isEmpty()) parts << row.reset;
    row.reading = parts.join(QStringLiteral(" · "));
    return row;
}

void PackageUsageModel::setProducts(const QList<UserProductsResponse>& products, const std::optional<UserProductsResponse>& selected,
                                    const AppLocalizations& texts, bool english) {
    QList<Row> rows;
    const auto selectedId = selected ? selected->tryGetUuid() : std::nullopt;
    for (const UserProductsResponse& p : products) {
        const auto id = p.tryGetUuid();
        rows << rowFor(p, products.size() > 1 && selectedId && id && *id == *selectedId, texts, english);
    }
    if (rows == _rows) return;
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

} // namespace qn
