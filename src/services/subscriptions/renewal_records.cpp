/*
 * Turns decoded JSON answers into typed records in two layers. The readers each take one value of
 * uncertain type and give an optional, a plain false or a fallback state, so an odd value costs
 * one field and not the whole answer. The fromData and fromJson builders fetch values by key
 * through member() and pass them to a reader. A builder gives none only when an identifier or
 * price its record cannot do without is missing; RenewOptions has no such field and is built from
 * anything. No state is carried from one call to the next.
 */
#include "services/subscriptions/renewal_records.h"

#include "core/log/log.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace qn {

namespace {

// A missing key and a value that is no object both come back as one shared null, so the readers
// need no separate check for either. The result can be a reference into obj and must not outlive
// it.
const Json& member(const Json& obj, const char* key) {
    static const Json none;
    if (!obj.is_object()) return none;
    const auto it = obj.find(key);
    return it == obj.end() ? none : *it;
}

// The shortest text that reads back as the same double, always with a decimal point.
QString shortestDecimal(double value) {
    // Seventeen digits are enough to read back any double, so that text is the starting point and
    // the loop looks for a shorter one. For 10.5, precision 1 gives 1e+01, which reads back as 10
    // and is passed over; precision 3 gives 10.5, which is kept.
    QString text = QString::number(value, 'g', std::numeric_limits<double>::max_digits10);
    for (int precision = 1; precision <= std::numeric_limits<double>::max_digits10; ++precision) {
        const QString candidate = QString::number(value, 'g', precision);
        if (candidate.toDouble() == value) {
            text = candidate;
            break;
        }
    }
    // The shortest form of a round number can be an exponent: 100.0 matches at precision 1 as
    // 1e+02. It is rewritten as 100.000000000000000, loses its trailing zeros to become "100.",
    // and gets one zero back below, ending as 100.0. A text such as 25 has no point and gains ".0"
    // instead.
    if (text.contains(QLatin1Char('e'))) text = QString::number(value, 'f', 15).remove(QRegularExpression(QStringLiteral("0+$")));
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    if (text.endsWith(QLatin1Char('.'))) text += QLatin1Char('0');
    return text;
}

std::optional<QString> optString(const Json& obj, const char* key) { return renewAsString(member(obj, key)); }

} // namespace

// Texts pass through untrimmed and may be empty, so a caller that needs content checks isEmpty
// itself, as RenewQuote does for quote_id. Booleans, nulls, arrays and objects give none.
std::optional<QString> renewAsString(const Json& value) {
    if (value.is_string()) return toQString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    if (value.is_number_float()) return shortestDecimal(value.get<double>());
    return std::nullopt;
}

std::optional<qint64> renewAsInt(const Json& value) {
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const quint64 v = value.get<quint64>();
        return v > quint64(std::numeric_limits<qint64>::max()) ? std::nullopt : std::optional<qint64>(qint64(v));
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Casting a double outside the range of qint64 is undefined, and 9.2e18 lies just under
        // the limit of about 9.223e18. Within the bound the fraction is cut towards zero: 12.9
        // gives 12 and -12.9 gives -12.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
        return qint64(std::trunc(d));
    }
    if (value.is_string()) {
        // The sign and then a 0x prefix come off before the digits are parsed: " -0x10 " leaves
        // "10" in base 16 and gives -16. Without the prefix the base is 10, so "010" is 10, while
        // "12.5" gives none.
        QString text = toQString(value.get<std::string>()).trimmed();
        bool negative = false;
        if (text.startsWith(u'-') || text.startsWith(u'+')) {
            negative = text.startsWith(u'-');
            text.remove(0, 1);
        }
        const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
        if (hex) text.remove(0, 2);
        // toLongLong would accept a sign of its own, so without this check "--5" would read as 5.
        if (text.isEmpty() || text.startsWith(u'-') || text.startsWith(u'+')) return std::nullopt;
        bool ok = false;
        const qint64 v = text.toLongLong(&ok, hex ? 16 : 10);
        if (!ok) return std::nullopt;
        return negative ? -v : v;
    }
    return std::nullopt;
}

// Numbers and texts follow different rules: the number 2 is true, but the text "2" is false
// because just three words count. Null, missing and structured values are false, so a flag has to
// be sent to be on.
bool renewAsBool(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) {
        const QString t = toQString(value.get<std::string>()).trimmed().toLower();
        return t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes");
    }
    return false;
}

std::optional<double> renewAsDouble(const Json& value) {
    std::optional<double> d;
    if (value.is_number()) d = value.get<double>();
    else if (value.is_string()) {
        bool ok = false;
        const double parsed = toQString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) d = parsed;
    }
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
}

// A text keeps its own digits, so "12.50" stays "12.50", while the JSON number 12.5 becomes "12.5"
// and the integer 12 becomes "12". Blank texts count as no amount.
std::optional<QString> renewAsMoney(const Json& value) {
    if (value.is_string()) {
        const QString t = toQString(value.get<std::string>()).trimmed();
        return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return shortestDecimal(d);
    }
    if (value.is_number()) return renewAsString(value);
    return std::nullopt;
}

std::optional<QDateTime> renewAsUtcDateTime(const Json& value) {
    const std::optional<QString> text = renewAsString(value);
    if (!text || text->isEmpty()) return std::nullopt;
    // Qt reads a text without an offset as local time, and toUTC then shifts it; 10:00:00+02:00
    // becomes 08:00 UTC on any machine.
    QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(*text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed.toUTC();
}

// Looks for a digit instead of parsing, so currency signs and separators do no harm: "$0.01" is
// non-zero through its 1.
bool renewIsNonZeroMoney(const QString& money) {
    static const QRegularExpression nonZeroDigit(QStringLiteral("[1-9]"));
    return money.contains(nonZeroDigit);
}

// Matching is exact, so "Paid" is not paid. Anything unrecognized ends as nonPayable, which keeps
// an unreadable state from passing for an invoice to pay; the log says "absent" for a value that
// is no text, too.
RenewPaymentState renewPaymentStateFromWire(const Json& value) {
    const std::optional<QString> text = value.is_string() ? std::optional<QString>(toQString(value.get<std::string>())) : std::nullopt;
    if (text == QLatin1String("unpaid")) return RenewPaymentState::unpaid;
    if (text == QLatin1String("paid")) return RenewPaymentState::paid;
    if (text == QLatin1String("cancelled")) return RenewPaymentState::cancelled;
    if (text == QLatin1String("non_payable")) return RenewPaymentState::nonPayable;
    log::info(QStringLiteral("RenewalService: unrecognized payment_state \"%1\" - treated as non_payable").arg(text.value_or(QStringLiteral("absent"))));
    return RenewPaymentState::nonPayable;
}

// A missing or new state becomes unknown, which stays distinct from the "none" the server can
// send.
RenewApplicationState renewApplicationStateFromWire(const Json& value) {
    const QString text = value.is_string() ? toQString(value.get<std::string>()) : QString();
    if (text == QLatin1String("none")) return RenewApplicationState::none;
    if (text == QLatin1String("pending")) return RenewApplicationState::pending;
    if (text == QLatin1String("applied")) return RenewApplicationState::applied;
    return RenewApplicationState::unknown;
}

RenewBillingSource renewBillingSourceFromWire(const Json& value) {
    const QString text = value.is_string() ? toQString(value.get<std::string>()) : QString();
    if (text == QLatin1String("web")) return RenewBillingSource::web;
    if (text == QLatin1String("paypal_recurring")) return RenewBillingSource::paypalRecurring;
    if (text == QLatin1String("iap")) return RenewBillingSource::iap;
    return RenewBillingSource::unknown;
}

// The id must be positive, so an object with invoice_id 0 counts as no open renewal. The other
// members may each be missing.
std::optional<RenewOpenRenewal> RenewOpenRenewal::fromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const std::optional<qint64> id = renewAsInt(member(value, "invoice_id"));
    if (!id || *id <= 0) return std::nullopt;
    RenewOpenRenewal r;
    r.invoiceId = *id;
    r.total = renewAsMoney(member(value, "total"));
    r.times = renewAsInt(member(value, "times"));
    r.createdAt = optString(value, "created_at");
    r.paymentUrl = optString(value, "payment_url");
    return r;
}

// Even an empty answer gives a record: not eligible, billing source unknown, and 1 to 36 times.
RenewOptions RenewOptions::fromData(const Json& data) {
    RenewOptions o;
    o.sid = renewAsInt(member(data, "sid"));
    o.eligible = renewAsBool(member(data, "eligible"));
    o.reasonCode = optString(data, "reason_code");
    o.billingSource = renewBillingSourceFromWire(member(data, "billing_source"));
    o.currentCycle = optString(data, "current_cycle").value_or(QString());
    o.cycleMonths = renewAsInt(member(data, "cycle_months"));
    // The order of the answer is kept because fixedCycle() takes the first entry; with an empty
    // list it falls back to currentCycle.
    const Json& cycles = member(data, "allowed_cycles");
    if (cycles.is_array())
        for (const Json& item : cycles) {
            if (!item.is_string() && !item.is_number()) continue;
            const std::optional<QString> text = renewAsString(item);
            if (text && !text->isEmpty()) o.allowedCycles << *text;
        }
    o.timesMin = renewAsInt(member(data, "times_min")).value_or(1);
    // timesMin has to be set first, since it is the floor here: times_min 40 without times_max
    // gives max(36, 40), so 40 and not an inverted range.
    o.timesMax = std::max(renewAsInt(member(data, "times_max")).value_or(36), o.timesMin);
    o.promoSupported = renewAsBool(member(data, "promo_supported"));
    o.promoWithMulti = renewAsBool(member(data, "promo_with_multi"));
    o.currentDue = optString(data, "current_due");
    o.amount = renewAsMoney(member(data, "amount"));
    o.currency = optString(data, "currency");
    o.openRenewal = RenewOpenRenewal::fromJson(member(data, "open_renewal"));
    o.webFlowUrl = optString(data, "web_flow_url");
    return o;
}

// Without an id the quote cannot be passed to create, and without a total there is no price, so
// either gap rejects it.
std::optional<RenewQuote> RenewQuote::fromData(const Json& data) {
    const std::optional<QString> id = optString(data, "quote_id");
    const std::optional<QString> total = renewAsMoney(member(data, "total"));
    if (!id || id->isEmpty() || !total) return std::nullopt;
    RenewQuote q;
    q.quoteId = *id;
    q.expiresAt = renewAsUtcDateTime(member(data, "expires_at"));
    q.sid = renewAsInt(member(data, "sid"));
    q.times = renewAsInt(member(data, "times"));
    q.promo = optString(data, "promo");
    q.currency = optString(data, "currency").value_or(QString());
    q.unitAmount = renewAsMoney(member(data, "unit_amount"));
    // A quote without a subtotal is read as undiscounted: the total stands in for it, and the
    // discount default "0.00" makes promoApplied() false.
    q.subtotal = renewAsMoney(member(data, "subtotal")).value_or(*total);
    q.discount = renewAsMoney(member(data, "discount")).value_or(QStringLiteral("0.00"));
    q.total = *total;
    q.projectedDue = optString(data, "projected_due").value_or(QString());
    q.termsHash = optString(data, "terms_hash");
    return q;
}

// Both ids must be readable, but unlike RenewOpenRenewal their sign is not checked.
std::optional<RenewCreateResult> RenewCreateResult::fromData(const Json& data) {
    const std::optional<qint64> renewal = renewAsInt(member(data, "renewal_id"));
    const std::optional<qint64> invoice = renewAsInt(member(data, "invoice_id"));
    if (!renewal || !invoice) return std::nullopt;
    RenewCreateResult r;
    r.renewalId = *renewal;
    r.invoiceId = *invoice;
    r.reused = renewAsBool(member(data, "reused"));
    r.total = renewAsMoney(member(data, "total"));
    r.currency = optString(data, "currency");
    r.paymentState = renewPaymentStateFromWire(member(data, "payment_state"));
    r.applicationState = renewApplicationStateFromWire(member(data, "application_state"));
    r.appliedDue = optString(data, "applied_due");
    r.rawStatus = optString(data, "raw_status");
    r.paymentUrl = optString(data, "payment_url");
    r.paymentUrlFallback = renewAsBool(member(data, "payment_url_fallback"));
    return r;
}

std::optional<RenewStatus> RenewStatus::fromData(const Json& data) {
    const std::optional<qint64> renewal = renewAsInt(member(data, "renewal_id"));
    if (!renewal) return std::nullopt;
    RenewStatus s;
    s.renewalId = *renewal;
    s.sid = renewAsInt(member(data, "sid"));
    // Zero stands for an answer that named no invoice.
    s.invoiceId = renewAsInt(member(data, "invoice_id")).value_or(0);
    s.paymentState = renewPaymentStateFromWire(member(data, "payment_state"));
    s.applicationState = renewApplicationStateFromWire(member(data, "application_state"));
    s.rawStatus = optString(data, "raw_status");
    s.oldDue = optString(data, "old_due");
    s.appliedDue = optString(data, "applied_due");
    s.total = renewAsMoney(member(data, "total"));
    s.paymentUrl = optString(data, "payment_url");
    return s;
}

} // namespace qn
