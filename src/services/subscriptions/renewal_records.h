#pragma once
// What the renewal endpoint's answers become. Numbers and money arrive as JSON numbers or texts;
// the readers take both and never throw. Money and due dates stay text, shown and compared as sent.
#include "core/json/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace qn {

std::optional<QString> renewAsString(const Json& value);
std::optional<qint64> renewAsInt(const Json& value);
bool renewAsBool(const Json& value);
std::optional<QString> renewAsMoney(const Json& value);
// A number, or a text read as one; none when unreadable, NaN or infinite.
std::optional<double> renewAsDouble(const Json& value);
std::optional<QDateTime> renewAsUtcDateTime(const Json& value);
// True when a money text names anything but zero ("0.00", "0" and "" do not).
bool renewIsNonZeroMoney(const QString& money);

enum class RenewPaymentState { unpaid, paid, cancelled, nonPayable };
enum class RenewApplicationState { none, pending, applied, unknown };
enum class RenewBillingSource { web, paypalRecurring, iap, unknown };

RenewPaymentState renewPaymentStateFromWire(const Json& value);
RenewApplicationState renewApplicationStateFromWire(const Json& value);
RenewBillingSource renewBillingSourceFromWire(const Json& value);

// An unpaid renewal invoice that already exists for the subscription.
struct RenewOpenRenewal {
    qint64 invoiceId = 0;
    std::optional<QString> total;
    std::optional<qint64> times;
    std::optional<QString> createdAt;
    std::optional<QString> paymentUrl;

    static std::optional<RenewOpenRenewal> fromJson(const Json& value);
};

struct RenewOptions {
    std::optional<qint64> sid;
    bool eligible = false;
    std::optional<QString> reasonCode;
    RenewBillingSource billingSource = RenewBillingSource::unknown;
    QString currentCycle;
    std::optional<qint64> cycleMonths;
    QStringList allowedCycles;
    qint64 timesMin = 1;
    qint64 timesMax = 36;
    bool promoSupported = false;
    bool promoWithMulti = false;
    std::optional<QString> currentDue;
    std::optional<QString> amount;
    std::optional<QString> currency;
    std::optional<RenewOpenRenewal> openRenewal;
    std::optional<QString> webFlowUrl;

    static RenewOptions fromData(const Json& data);
    // The billing cycle a renewal keeps.
    QString fixedCycle() const { return allowedCycles.isEmpty() ? currentCycle : allowedCycles.first(); }
};

struct RenewQuote {
    QString quoteId;
    std::optional<QDateTime> expiresAt;
    std::optional<qint64> sid;
    std::optional<qint64> times;
    std::optional<QString> promo;
    QString currency;
    std::optional<QString> unitAmount;
    QString subtotal;
    QString discount;
    QString total;
    QString projectedDue;
    std::optional<QString> termsHash;

    static std::optional<RenewQuote> fromData(const Json& data);
    bool promoApplied() const { return renewIsNonZeroMoney(discount); }
};

struct RenewCreateResult {
    qint64 renewalId = 0;
    qint64 invoiceId = 0;
    bool reused = false;
    std::optional<QString> total;
    std::optional<QString> currency;
    RenewPaymentState paymentState = RenewPaymentState::nonPayable;
    RenewApplicationState applicationState = RenewApplicationState::unknown;
    std::optional<QString> appliedDue;
    std::optional<QString> rawStatus;
    std::optional<QString> paymentUrl;
    // The link is a page on the website where the user may have to sign in.
    bool paymentUrlFallback = false;

    static std::optional<RenewCreateResult> fromData(const Json& data);
};

struct RenewStatus {
    qint64 renewalId = 0;
    std::optional<qint64> sid;
    qint64 invoiceId = 0;
    RenewPaymentState paymentState = RenewPaymentState::nonPayable;
    RenewApplicationState applicationState = RenewApplicationState::unknown;
    std::optional<QString> rawStatus;
    std::optional<QString> oldDue;
    std::optional<QString> appliedDue;
    std::optional<QString> total;
    std::optional<QString> paymentUrl;

    static std::optional<RenewStatus> fromData(const Json& data);
};

} // namespace qn
