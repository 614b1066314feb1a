/*
 * Presents a single subscription held as a copy, together with a flag for a cancellation under
 * way. servicesReady() takes both from the page arguments and hands them to show(), whose changed
 * signal makes the view read the texts and rows again. These are built afresh at each read.
 * cancel() and undo() change nothing here: they pass the copy to the callbacks stored in the
 * arguments.
 */
#include "screens/subscriptions/subscription_detail_controller.h"

#include "app_localizations.h"
#include "screens/subscriptions/subscriptions_controller.h"
#include "screens/tickets/ticket_support.h"

namespace qn {

namespace {

// Only the recurring amount passes a key; the other rows leave it empty.
QVariantMap row(const QString& title, const QString& value, const QString& key = {}) {
    return {{QStringLiteral("title"), title}, {QStringLiteral("value"), value}, {QStringLiteral("key"), key}};
}

} // namespace

SubscriptionDetailController::SubscriptionDetailController(QObject* parent) : AccountPageController(parent) {}

// Without arguments the default-constructed subscription stays and no signal is sent.
void SubscriptionDetailController::servicesReady() {
    if (pages().arguments && pages().arguments->subscriptionDetail)
        show(pages().arguments->subscriptionDetail->subscription, pages().arguments->subscriptionDetail->pending);
}

void SubscriptionDetailController::show(const WhmcsSubscription& subscription, bool pending) {
    _subscription = subscription;
    _pending = pending;
    emit changed();
}

QString SubscriptionDetailController::statusText() const { return subscriptionStatusLabel(_subscription.status); }
QColor SubscriptionDetailController::statusColor() const { return tickets::statusBaseColor(_subscription.status); }

QString SubscriptionDetailController::pendingText() const {
    return _pending ? l10n().subscriptionPendingCancellation(subscriptionDateText(_subscription.nextduedate)) : QString();
}

QVariantList SubscriptionDetailController::billingRows() const {
    const AppLocalizations& l = l10n();
    // Only an absent name falls back to paymentmethod; a name that is present but empty is kept.
    // The last row carries this text as its title and has no value.
    const QString method = _subscription.paymentmethodname.value_or(_subscription.paymentmethod);
    return {row(l.subscriptionBillingCycle(), subscriptionCycleText(_subscription)),
            row(l.subscriptionAmount(), _subscription.formattedRecurringAmount(), QStringLiteral("subscription_detail_recurring_amount")),
            row(l.subscriptionFirstPayment(), _subscription.formattedFirstPaymentAmount()), row(method, QString())};
}

QVariantList SubscriptionDetailController::detailRows() const {
    const AppLocalizations& l = l10n();
    QVariantList rows;
    // An empty field gives no row: a subscription with just a name and a next due date yields two.
    if (!_subscription.name.isEmpty()) rows << row(l.subscriptionName(), _subscription.name);
    if (!_subscription.regdate.isEmpty()) rows << row(l.subscriptionRegistered(), subscriptionDateText(_subscription.regdate));
    if (!_subscription.nextduedate.isEmpty()) rows << row(l.nextDueDate(), subscriptionDateText(_subscription.nextduedate));
    if (!_subscription.domain.isEmpty()) rows << row(l.subscriptionDomain(), _subscription.domain);
    return rows;
}

void SubscriptionDetailController::cancel() {
    // The arguments are looked up at the tap, not remembered from servicesReady(), and an empty
    // callback makes the tap do nothing.
    if (!pages().arguments || !pages().arguments->subscriptionDetail) return;
    if (const auto& onCancel = pages().arguments->subscriptionDetail->onCancel) onCancel(_subscription);
}

void SubscriptionDetailController::undo() {
    if (!pages().arguments || !pages().arguments->subscriptionDetail) return;
    if (const auto& onUndo = pages().arguments->subscriptionDetail->onUndo) onUndo(_subscription);
}

} // namespace qn
