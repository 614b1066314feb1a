/*
 * Reads one entry of the add-on's subscription list into a WhmcsSubscription, writes it back as
 * JSON, and words its amounts and billing cycle for display. Reading is strict or lenient by kind:
 * a bad number becomes 0 or none, while a missing required text or a mistyped object or boolean
 * throws and no record is returned. Reading and writing use the same keys, so a key changed in one
 * has to change in the other.
 */
#include "services/subscriptions/whmcs_subscription.h"

#include "exceptions/storage_errors.h"
#include "models/whmcs/whmcs_json.h"

#include <cmath>

namespace qn {

namespace {

using whmcs_json::member;

// Takes an integer, a real or a numeric text. The text is trimmed and must be a whole number from
// end to end: " 42 " gives 42, while "12 GB", "12.5" and an empty text give none.
std::optional<qint64> intNullable(const Json& json, const char* key) {
    const Json& v = member(json, key);
    if (v.is_null()) return std::nullopt;
    if (v.is_number_integer()) return jsonInteger(v);
    if (v.is_number()) return realToInteger(v.get<double>());
    const std::optional<QString> text = jsonText(v);
    if (!text) return std::nullopt;
    bool ok = false;
    const qint64 n = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// For fields that have no empty state: a null or unreadable value becomes 0 and can't be told from
// a real 0 afterwards.
qint64 intTolerant(const Json& json, const char* key) { return intNullable(json, key).value_or(0); }

double money(const Json& json, const char* key) {
    const Json& v = member(json, key);
    if (v.is_number()) {
        const double d = v.get<double>();
        return std::isfinite(d) ? d : 0;
    }
    const QString text = jsonText(v).value_or(QString()).trimmed();
    bool ok = false;
    const double d = text.toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0;
}

// Null means none, but a value of another kind, a list included, throws instead of being dropped.
std::optional<Json> objectWhenPresent(const Json& json, const char* key) {
    const Json& v = member(json, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_object()) throw FormatError(QStringLiteral("'%1' is not an object").arg(QLatin1String(key)));
    return v;
}

// No conversion is tried: 1 or "true" throws, so a billing route is never guessed from a similar
// value.
std::optional<bool> boolWhenPresent(const Json& json, const char* key) {
    const Json& v = member(json, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_boolean()) throw FormatError(QStringLiteral("'%1' is not a boolean").arg(QLatin1String(key)));
    return v.get<bool>();
}

template <typename T>
Json orNull(const std::optional<T>& v) {
    // A default Json is null, so the key stays in the output and reads back as none.
    return v ? Json(*v) : Json();
}

// Two decimals with a point in every locale, and no space of its own: prefix "$", value 5 and
// suffix " USD" give "$5.00 USD".
QString amount(const WhmcsSubscription& s, double value) {
    return s.currencyPrefix + QString::number(value, 'f', 2) + s.currencySuffix;
}

} // namespace

// The first strict field that fails ends the read by exception, so a caller never gets a
// half-filled record. todayEpochDay serves the renewal notice alone.
WhmcsSubscription WhmcsSubscription::fromJson(const Json& json, qint64 todayEpochDay) {
    using namespace whmcs_json;
    requireObject(json, "subscription");
    WhmcsSubscription s;
    s.id = intTolerant(json, "id");
    s.clientid = intTolerant(json, "clientid");
    s.orderid = intTolerant(json, "orderid");
    s.pid = intTolerant(json, "pid");
    s.regdate = requiredText(json, "regdate");
    s.name = requiredText(json, "name");
    s.status = requiredText(json, "status");
    s.billingcycle = requiredText(json, "billingcycle");
    s.nextduedate = requiredText(json, "nextduedate");
    s.paymentmethod = requiredText(json, "paymentmethod");
    s.paymentmethodname = optionalText(json, "paymentmethodname");
    s.firstpaymentamount = money(json, "firstpaymentamount");
    s.recurringamount = money(json, "recurringamount");
    s.currencyCode = requiredText(json, "currencyCode");
    s.currencyPrefix = requiredText(json, "currencyPrefix");
    s.currencySuffix = requiredText(json, "currencySuffix");
    s.domain = requiredText(json, "domain");
    s.username = optionalText(json, "username");
    s.dedicatedip = optionalText(json, "dedicatedip");
    // The usage and limit fields keep none apart from 0, unlike the identifiers above.
    s.diskusage = intNullable(json, "diskusage");
    s.disklimit = intNullable(json, "disklimit");
    s.bwusage = intNullable(json, "bwusage");
    s.bwlimit = intNullable(json, "bwlimit");
    s.suspensionreason = optionalText(json, "suspensionreason");
    s.promoid = intNullable(json, "promoid");
    s.overideautosuspend = intNullable(json, "overideautosuspend");
    s.overidesuspenduntil = optionalText(json, "overidesuspenduntil");
    s.subscriptionid = optionalText(json, "subscriptionid");
    s.customfields = objectWhenPresent(json, "customfields");
    s.configoptions = objectWhenPresent(json, "configoptions");
    s.isIap = boolWhenPresent(json, "is_iap");
    s.renewalExperiment = RenewalNotice::fromJsonTolerant(member(json, "renewal_experiment"), todayEpochDay);
    return s;
}

// Optional fields without a value are written as null, which fromJson turns back into none. The
// renewal notice is the exception: its key is left out when there is nothing to write.
Json WhmcsSubscription::toJson() const {
    using whmcs_json::textOrNull;
    Json j = Json::object();
    j["id"] = id;
    j["clientid"] = clientid;
    j["orderid"] = orderid;
    j["pid"] = pid;
    j["regdate"] = toStd(regdate);
    j["name"] = toStd(name);
    j["status"] = toStd(status);
    j["billingcycle"] = toStd(billingcycle);
    j["nextduedate"] = toStd(nextduedate);
    j["paymentmethod"] = toStd(paymentmethod);
    j["paymentmethodname"] = textOrNull(paymentmethodname);
    j["firstpaymentamount"] = firstpaymentamount;
    j["recurringamount"] = recurringamount;
    j["currencyCode"] = toStd(currencyCode);
    j["currencyPrefix"] = toStd(currencyPrefix);
    j["currencySuffix"] = toStd(currencySuffix);
    j["domain"] = toStd(domain);
    j["username"] = textOrNull(username);
    j["dedicatedip"] = textOrNull(dedicatedip);
    j["diskusage"] = orNull(diskusage);
    j["disklimit"] = orNull(disklimit);
    j["bwusage"] = orNull(bwusage);
    j["bwlimit"] = orNull(bwlimit);
    j["suspensionreason"] = textOrNull(suspensionreason);
    j["promoid"] = orNull(promoid);
    j["overideautosuspend"] = orNull(overideautosuspend);
    j["overidesuspenduntil"] = textOrNull(overidesuspenduntil);
    j["subscriptionid"] = textOrNull(subscriptionid);
    j["customfields"] = customfields.value_or(Json());
    j["configoptions"] = configoptions.value_or(Json());
    j["is_iap"] = orNull(isIap);
    if (const std::optional<Json> notice = RenewalNotice::toJsonTolerant(renewalExperiment)) j["renewal_experiment"] = *notice;
    return j;
}

QString WhmcsSubscription::formattedFirstPaymentAmount() const { return amount(*this, firstpaymentamount); }
QString WhmcsSubscription::formattedRecurringAmount() const { return amount(*this, recurringamount); }

// Matching ignores case, so "SEMIANNUALLY" gives "Semi-Annually". A cycle not in the table, such
// as "One Time" already spelled with a space, is returned as received.
QString WhmcsSubscription::formattedBillingCycle() const {
    static const QList<QPair<QLatin1String, QLatin1String>> words{
        {QLatin1String("monthly"), QLatin1String("Monthly")},           {QLatin1String("quarterly"), QLatin1String("Quarterly")},
        {QLatin1String("semiannually"), QLatin1String("Semi-Annually")}, {QLatin1String("annually"), QLatin1String("Annually")},
        {QLatin1String("biennially"), QLatin1String("Biennially")},     {QLatin1String("triennially"), QLatin1String("Triennially")},
        {QLatin1String("onetime"), QLatin1String("One Time")},          {QLatin1String("free"), QLatin1String("Free")}};
    const QString lowered = billingcycle.toLower();
    for (const auto& [key, word] : words)
        if (lowered == key) return word;
    return billingcycle;
}

} // namespace qn
