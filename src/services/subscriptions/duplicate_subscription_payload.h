#pragma once
// The registration endpoint's refusal of a second plan ("HAS_ACTIVE_SERVICE"): the account's
// services with their days left and traffic, an unpaid order, the step it recommends and the
// nonce that acknowledges buying anyway. Read tolerantly: nothing here ever fails.
#include "core/json/json.h"

#include <QList>
#include <QString>
#include <optional>

namespace qn {

enum class DuplicateSubscriptionLead { payUnpaid, reset, changePlan, renew, unknown };
enum class DuplicateSubscriptionRecommendation { reset, changePlan, renew, none, unknown };

struct DuplicateSubscriptionOffer {
    QString kind;  // "B": a priced traffic reset; anything else: start the next cycle now
    bool eligible = false;
    std::optional<QString> price;
    std::optional<QString> currencyCode;

    static std::optional<DuplicateSubscriptionOffer> fromJson(const Json& value);
};

struct DuplicateSubscriptionUnpaidOrder {
    std::optional<QString> invoiceUrl;

    static std::optional<DuplicateSubscriptionUnpaidOrder> fromJson(const Json& value);
};

struct DuplicateSubscriptionService {
    qint64 serviceId = 0;
    QString productName;
    qint64 daysLeft = 0;
    std::optional<double> quotaUsedPct;
    std::optional<double> quotaUsedGb;
    std::optional<double> quotaTotalGb;
    bool usageKnown = true;
    std::optional<DuplicateSubscriptionRecommendation> recommendation;
    bool changePlanEligible = false;
    bool exhausted = false;
    bool isIap = false;
    QList<DuplicateSubscriptionOffer> offers;
    std::optional<QString> offerUrl;

    static std::optional<DuplicateSubscriptionService> fromJson(const Json& value);
};

struct DuplicateSubscriptionPayload {
    QList<DuplicateSubscriptionService> services;
    std::optional<DuplicateSubscriptionUnpaidOrder> unpaidOrder;
    std::optional<DuplicateSubscriptionLead> lead;
    std::optional<qint64> leadServiceId;
    std::optional<QString> renewUrl;  // https with a host only
    QString nonce;

    static std::optional<DuplicateSubscriptionPayload> fromJson(const Json& value);
    bool canAcknowledge() const { return !nonce.isEmpty(); }
};

} // namespace qn
