#pragma once
// The add-on's "renewal.php": options, quote, create (with idempotency keys), status and quota
// links for the services of the accounts in FakeBilling. Refusals and broken replies go through
// the server's respondOnce on endpointPath().
#include "fake_billing.h"

#include <QHash>
#include <QList>
#include <QString>
#include <deque>

namespace qn::fake {

struct FakeRenewable {
    qint64 serviceId = 0;
    Json options;                      // the "options" data as the add-on sends it
    QString unitPrice = QStringLiteral("9.50");
    QString currency = QStringLiteral("USD");
    QString promoCode;                 // a code that takes promoDiscount off one period
    QString promoDiscount = QStringLiteral("2.00");
    // Paid from the account's credit at once: "create" answers paid and applied, due moved to this.
    bool paidOnCreate = false;
    QString appliedDue;
};

struct FakeRenewalRecord {
    qint64 renewalId = 0;
    qint64 invoiceId = 0;
    QString quoteId;
    QString idempotencyKey;
    QString total;
};

class FakeRenewal {
public:
    static QString endpointPath();

    FakeRenewal(FakeAccountServer& server, FakeBilling& billing);

    // Options of an eligible web-billed service: periods 1 to 12, promo codes accepted.
    static Json eligibleOptions(qint64 serviceId, Json extra = Json::object());
    FakeRenewable& addRenewable(const QString& email, qint64 serviceId, Json options);

    // What "create" answers: an unpaid invoice with this payment address (empty: none).
    QString paymentUrl = QStringLiteral("https://billing.quorbix.test/viewinvoice.php?id=%1");
    // Each "status" takes the next data object; the last one repeats. Empty: unpaid.
    std::deque<Json> statuses;
    const QList<FakeRenewalRecord>& renewals() const { return _renewals; }
    QString quotaUrl = QStringLiteral("https://billing.quorbix.test/quota?token=abc");

private:
    FakeResponse handle(const RecordedRequest& request);
    FakeRenewable* renewable(const QString& email, qint64 serviceId);

    FakeBilling& _billing;
    QHash<QString, QList<FakeRenewable>> _renewables;  // by e-mail in lower case
    QHash<QString, std::pair<qint64, QString>> _quotes;  // quote id -> service id, total
    QList<FakeRenewalRecord> _renewals;
    int _nextQuote = 1;
};

} // namespace qn::fake
