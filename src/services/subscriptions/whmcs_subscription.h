#pragma once
// One service of the signed-in account as the billing add-on's subscription list gives it.
// Amounts keep the add-on's wording through formatting; dates stay text as received.
#include "core/json/json.h"
#include "services/subscriptions/renewal_notice.h"

#include <QString>
#include <optional>

namespace qn {

struct WhmcsSubscription {
    qint64 id = 0;
    qint64 clientid = 0;
    qint64 orderid = 0;
    qint64 pid = 0;
    QString regdate;
    QString name;
    QString status;
    QString billingcycle;
    QString nextduedate;
    QString paymentmethod;
    std::optional<QString> paymentmethodname;
    double firstpaymentamount = 0;
    double recurringamount = 0;
    QString currencyCode;
    QString currencyPrefix;
    QString currencySuffix;
    QString domain;
    std::optional<QString> username;
    std::optional<QString> dedicatedip;
    std::optional<qint64> diskusage;
    std::optional<qint64> disklimit;
    std::optional<qint64> bwusage;
    std::optional<qint64> bwlimit;
    std::optional<QString> suspensionreason;
    std::optional<qint64> promoid;
    std::optional<qint64> overideautosuspend;
    std::optional<QString> overidesuspenduntil;
    std::optional<QString> subscriptionid;
    std::optional<Json> customfields;
    std::optional<Json> configoptions;
    std::optional<bool> isIap;  // none: the billing route is unknown
    std::optional<RenewalNotice> renewalExperiment;

    // Throws FormatError when a required text is missing or a typed member holds another kind.
    static WhmcsSubscription fromJson(const Json& json, qint64 todayEpochDay);
    Json toJson() const;

    bool isActive() const { return status.toLower() == QLatin1String("active"); }
    bool isPending() const { return status.toLower() == QLatin1String("pending"); }
    bool canBeCancelled() const { return isActive() || isPending(); }
    QString formattedFirstPaymentAmount() const;
    QString formattedRecurringAmount() const;
    QString formattedBillingCycle() const;
};

} // namespace qn
