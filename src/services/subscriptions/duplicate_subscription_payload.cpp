/*
 * Turns the JSON of a duplicate-subscription refusal into typed structs.
 * DuplicateSubscriptionPayload::fromJson is the entry point and descends into the services, their
 * offers and the unpaid order, looking members up with member() and converting them with the
 * renewAs readers. Input of the wrong shape costs just the item or member it belongs to: lists
 * drop it, optionals stay empty and plain fields fall back to a default. No state is kept between
 * calls.
 */
#include "services/subscriptions/duplicate_subscription_payload.h"

#include "core/log/log.h"
#include "services/subscriptions/renewal_records.h"
#include "utils/url_policies.h"

namespace qn {

namespace {

// Gives missing members the same shared null that an explicit JSON null has, so callers treat both
// alike. The reference otherwise points into obj and is valid no longer than obj is.
const Json& member(const Json& obj, const char* key) {
    static const Json none;
    const auto it = obj.find(key);
    return it == obj.end() ? none : *it;
}

// Used for log text: a value that cannot be read as text is shown by its JSON type name instead.
QString describe(const Json& value) {
    const std::optional<QString> text = renewAsString(value);
    return text ? *text : QString::fromLatin1(value.type_name());
}

// An empty optional means the server sent no lead; unknown means it sent one that is not in this
// list. A value without readable text becomes an empty string, matches nothing and also ends as
// unknown.
std::optional<DuplicateSubscriptionLead> leadFromWire(const Json& value) {
    if (value.is_null()) return std::nullopt;
    const QString text = renewAsString(value).value_or(QString());
    if (text == QLatin1String("pay_unpaid")) return DuplicateSubscriptionLead::payUnpaid;
    if (text == QLatin1String("reset")) return DuplicateSubscriptionLead::reset;
    if (text == QLatin1String("change_plan")) return DuplicateSubscriptionLead::changePlan;
    if (text == QLatin1String("renew")) return DuplicateSubscriptionLead::renew;
    log::info(QStringLiteral("DuplicateSubscriptionPayload: unrecognized lead \"%1\" - rendering the default layout").arg(describe(value)));
    return DuplicateSubscriptionLead::unknown;
}

// Here none is a word the server sent, distinct from the empty optional that stands for a missing
// or null member.
std::optional<DuplicateSubscriptionRecommendation> recommendationFromWire(const Json& value) {
    if (value.is_null()) return std::nullopt;
    const QString text = renewAsString(value).value_or(QString());
    if (text == QLatin1String("reset")) return DuplicateSubscriptionRecommendation::reset;
    if (text == QLatin1String("change_plan")) return DuplicateSubscriptionRecommendation::changePlan;
    if (text == QLatin1String("renew")) return DuplicateSubscriptionRecommendation::renew;
    if (text == QLatin1String("none")) return DuplicateSubscriptionRecommendation::none;
    log::info(QStringLiteral("DuplicateSubscriptionPayload: unrecognized recommendation \"%1\" - no quota action for this service").arg(describe(value)));
    return DuplicateSubscriptionRecommendation::unknown;
}

// T must offer a static fromJson that returns an optional. Rejected elements are skipped and the
// rest keep their order: three offers whose second has no "kind" give a list of two.
template <typename T>
QList<T> listOf(const Json& value) {
    QList<T> out;
    if (!value.is_array()) return out;
    for (const Json& element : value)
        if (std::optional<T> item = T::fromJson(element)) out << *item;
    return out;
}

} // namespace

// An offer without a kind is dropped, since the kind decides what the offer means; the other
// members may be missing.
std::optional<DuplicateSubscriptionOffer> DuplicateSubscriptionOffer::fromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const std::optional<QString> kind = renewAsString(member(value, "kind"));
    if (!kind || kind->isEmpty()) return std::nullopt;
    DuplicateSubscriptionOffer o;
    o.kind = *kind;
    o.eligible = renewAsBool(member(value, "eligible"));
    o.price = renewAsString(member(value, "price"));
    o.currencyCode = renewAsString(member(value, "currency_code"));
    return o;
}

// The invoice id decides whether there is an order at all but is not kept: 0 or a negative id
// means no order. A valid id without a URL still yields an order, with invoiceUrl empty.
std::optional<DuplicateSubscriptionUnpaidOrder> DuplicateSubscriptionUnpaidOrder::fromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const std::optional<qint64> invoice = renewAsInt(member(value, "invoice_id"));
    if (!invoice || *invoice <= 0) return std::nullopt;
    return DuplicateSubscriptionUnpaidOrder{renewAsString(member(value, "invoice_url"))};
}

// Any object makes a service, so a missing "service_id" leaves an entry with serviceId 0 in the
// list.
std::optional<DuplicateSubscriptionService> DuplicateSubscriptionService::fromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    DuplicateSubscriptionService s;
    s.serviceId = renewAsInt(member(value, "service_id")).value_or(0);
    s.productName = renewAsString(member(value, "product_name")).value_or(QString());
    s.daysLeft = renewAsInt(member(value, "days_left")).value_or(0);
    // The quota figures stay optional so that a missing figure is not mistaken for a real 0.
    s.quotaUsedPct = renewAsDouble(member(value, "quota_used_pct"));
    s.quotaUsedGb = renewAsDouble(member(value, "quota_used_gb"));
    s.quotaTotalGb = renewAsDouble(member(value, "quota_total_gb"));
    // Usage counts as known unless the member is present and reads as false, matching the field's
    // default of true.
    const Json& known = member(value, "usage_known");
    s.usageKnown = known.is_null() || renewAsBool(known);
    s.recommendation = recommendationFromWire(member(value, "recommendation"));
    s.changePlanEligible = renewAsBool(member(value, "change_plan_eligible"));
    s.exhausted = renewAsBool(member(value, "exhausted"));
    s.isIap = renewAsBool(member(value, "is_iap"));
    s.offers = listOf<DuplicateSubscriptionOffer>(member(value, "offers"));
    s.offerUrl = renewAsString(member(value, "offer_url"));
    return s;
}

std::optional<DuplicateSubscriptionPayload> DuplicateSubscriptionPayload::fromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    DuplicateSubscriptionPayload p;
    p.services = listOf<DuplicateSubscriptionService>(member(value, "services"));
    // A missing order arrives as null, which the callee rejects because it is not an object.
    p.unpaidOrder = DuplicateSubscriptionUnpaidOrder::fromJson(member(value, "unpaid_order"));
    p.lead = leadFromWire(member(value, "lead"));
    p.leadServiceId = renewAsInt(member(value, "lead_service_id"));
    // The URL is stored only after the launch policy has accepted it; otherwise renewUrl stays
    // empty.
    if (const std::optional<QUrl> url = SsoLaunchUrlPolicy::launchableUri(renewAsString(member(value, "renew_url")))) p.renewUrl = url->toString();
    // An empty nonce makes canAcknowledge() false.
    p.nonce = renewAsString(member(value, "nonce")).value_or(QString());
    return p;
}

} // namespace qn
