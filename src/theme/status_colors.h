#pragma once
// Status badge and priority chip colours of the account pages (tickets, invoices, subscriptions),
// and the colours of the notification bell and the notification centre's categories.
#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qn {

// What a billing or support status word is shown as; pages choose the label themselves.
enum class StatusBadgeVariant {
    active, pending, suspended, terminated, cancelled, paid, unpaid, overdue, draft, refunded,
    open, answered, customerReply, closed, onHold, inProgress, resolved, unknown,
};

// The word trimmed and lower-cased, compared with the known words; anything else is `unknown`.
StatusBadgeVariant statusBadgeVariantFromStatus(const QString& status);
// Every variant has a colour, so a badge is never without one.
QColor statusBadgeBaseColor(StatusBadgeVariant variant);

namespace StatusColors {
// A status word's base colour; anything unknown is blue-grey.
QColor base(const QString& status);
// High deep orange, medium purple, anything else green.
QColor priority(const QString& priority);
// The unread badge of the bell and of an unread feed entry.
QColor unreadDot();
// A notification category (ticket replies, invoices, announcements, app updates, by index).
QColor notificationCategory(int index);
} // namespace StatusColors

// The badge rules for the views: StatusBadges.variantFromStatus(word), StatusBadges.baseColorFor(v).
class StatusBadges : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum class Variant {
        Active, Pending, Suspended, Terminated, Cancelled, Paid, Unpaid, Overdue, Draft, Refunded,
        Open, Answered, CustomerReply, Closed, OnHold, InProgress, Resolved, Unknown,
    };
    Q_ENUM(Variant)
    using QObject::QObject;

    Q_INVOKABLE static qn::StatusBadges::Variant variantFromStatus(const QString& status) {
        return Variant(int(statusBadgeVariantFromStatus(status)));
    }
    Q_INVOKABLE static QColor baseColorFor(qn::StatusBadges::Variant variant) { return statusBadgeBaseColor(StatusBadgeVariant(int(variant))); }
};

} // namespace qn
