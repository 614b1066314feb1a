#include "theme/status_colors.h"

namespace qn::StatusColors {

QColor base(const QString& status) {
    const QString s = status.trimmed().toLower();
    if (s == QLatin1String("paid")) return QColor::fromRgba(0xFF2E7D32u);
    if (s == QLatin1String("draft")) return QColor::fromRgba(0xFF3949ABu);
    if (s == QLatin1String("unpaid")) return QColor::fromRgba(0xFFB7791Fu);
    if (s == QLatin1String("overdue")) return QColor::fromRgba(0xFFC62828u);
    if (s == QLatin1String("refunded")) return QColor::fromRgba(0xFF00796Bu);
    if (s == QLatin1String("open") || s == QLatin1String("in progress")) return QColor::fromRgba(0xFF1976D2u);
    if (s == QLatin1String("answered")) return QColor::fromRgba(0xFF00897Bu);
    if (s == QLatin1String("customer-reply") || s == QLatin1String("customer reply")) return QColor::fromRgba(0xFF8E24AAu);
    if (s == QLatin1String("on hold")) return QColor::fromRgba(0xFFF9A825u);
    if (s == QLatin1String("resolved")) return QColor::fromRgba(0xFF2E7D32u);
    if (s == QLatin1String("pending")) return QColor::fromRgba(0xFF3949ABu);
    return QColor::fromRgba(0xFF546E7Au);
}

QColor priority(const QString& priority) {
    const QString p = priority.trimmed().toLower();
    if (p == QLatin1String("high")) return QColor::fromRgba(0xFFD84315u);
    if (p == QLatin1String("medium")) return QColor::fromRgba(0xFF6A1B9Au);
    return QColor::fromRgba(0xFF2E7D32u);
}

} // namespace qn::StatusColors
