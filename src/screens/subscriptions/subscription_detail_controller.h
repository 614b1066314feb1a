#pragma once
// One subscription in full, as the list knew it when the card was tapped: status, billing, dates
// and the cancel or undo action, which run on the list page's own flows. It fetches nothing.
#include "app/account_page_controller.h"
#include "services/subscriptions/whmcs_subscription.h"

#include <QColor>
#include <QVariantList>

namespace qn {

class SubscriptionDetailController : public AccountPageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QString pendingText READ pendingText NOTIFY changed)
    Q_PROPERTY(QVariantList billingRows READ billingRows NOTIFY changed)
    Q_PROPERTY(QVariantList detailRows READ detailRows NOTIFY changed)
    Q_PROPERTY(bool canCancel READ canCancel NOTIFY changed)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY changed)

public:
    explicit SubscriptionDetailController(QObject* parent = nullptr);

    QString name() const { return _subscription.name; }
    QString statusText() const;
    QColor statusColor() const;
    // Empty unless a cancellation was pending when the page opened.
    QString pendingText() const;
    // Rows of {title, value, key}: the billing card and the details card (non-empty values only).
    QVariantList billingRows() const;
    QVariantList detailRows() const;
    bool canCancel() const { return _subscription.canBeCancelled() && !_pending; }
    bool canUndo() const { return _pending; }

    Q_INVOKABLE void cancel();
    Q_INVOKABLE void undo();

    void show(const WhmcsSubscription& subscription, bool pending);

signals:
    void changed();

protected:
    void servicesReady() override;

private:
    WhmcsSubscription _subscription;
    bool _pending = false;
};

} // namespace qn
