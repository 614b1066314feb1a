#include "models/whmcs/whmcs_invoice.h"

#include "models/whmcs/whmcs_json.h"

#include "utils/common_utils.h"

#include <QTimeZone>

namespace qn {

namespace whmcs_invoice {

std::optional<QDateTime> parseDate(const Json& value) {
    if (value.is_null()) return std::nullopt;
    const QString trimmed = jsonText(value).value_or(QString()).trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("0000-00-00") || trimmed == QLatin1String("0000-00-00 00:00:00") ||
        trimmed == QLatin1String("0000-00-00T00:00:00Z"))
        return std::nullopt;
    QString text = trimmed;
    if (!text.contains(QLatin1Char('T'))) {
        const qsizetype blank = text.indexOf(QLatin1Char(' '));
        if (blank >= 0) text[blank] = QLatin1Char('T');
    }
    // A date-time without a zone is the billing system's UTC.
    if (text.contains(QLatin1Char('T')) && !text.endsWith(QLatin1Char('Z'))) text += QLatin1Char('Z');
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (parsed.isValid()) return parsed.toLocalTime();
    for (const char* pattern : {"yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss"}) {
        parsed = QDateTime::fromString(trimmed, QString::fromLatin1(pattern));
        if (parsed.isValid()) {
            parsed.setTimeZone(QTimeZone::utc());
            return parsed.toLocalTime();
        }
    }
    return std::nullopt;
}

} // namespace whmcs_invoice

namespace {

using whmcs_invoice::parseDate;

using whmcs_json::member;

// The first of the keys whose value is present (not null).
const Json& firstOf(const Json& obj, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        const Json& v = member(obj, k);
        if (!v.is_null()) return v;
    }
    return member(obj, "");
}

std::optional<QString> textOf(const Json& obj, std::initializer_list<const char*> keys) {
    return jsonText(firstOf(obj, keys));
}

std::optional<qint64> intOfText(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    bool ok = false;
    const qint64 v = text->trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

template <typename T>
QList<T> listOf(const Json& value) {
    QList<T> out;
    if (!value.is_array()) return out;
    for (const Json& e : value) {
        if (e.is_object()) out.append(T::fromJson(e));
    }
    return out;
}

void readSummary(WhmcsInvoiceSummary& s, const Json& json) {
    s.internalId = intOfText(textOf(json, {"internalId", "internal_id"}));
    s.invoiceId = textOf(json, {"invoiceId"});
    if (s.invoiceId && s.invoiceId->isEmpty()) s.invoiceId.reset();
    const std::optional<QString> rawInvoiceId = textOf(json, {"invoiceId"});

    std::optional<QString> idText = textOf(json, {"id", "invoiceid"});
    if (!idText && s.internalId) idText = QString::number(*s.internalId);
    if (!idText) idText = rawInvoiceId;
    if (auto v = intOfText(idText)) s.id = *v;
    else if (s.internalId) s.id = *s.internalId;
    else s.id = intOfText(rawInvoiceId).value_or(0);

    s.number = textOf(json, {"number", "invoicenum"}).value_or(QString::number(s.id));
    if (auto status = textOf(json, {"status"})) s.status = status->trimmed();
    s.total = parseMoney(member(json, "total"));
    s.balance = parseMoney(member(json, "balance"));
    s.credit = parseMoney(member(json, "credit"));
    // A row without its balance still owes its total until it is paid.
    if (member(json, "balance").is_null()) {
        const QString status = s.status.toLower();
        const bool open = status == QLatin1String("unpaid") || status == QLatin1String("overdue") || status == QLatin1String("draft");
        s.balance = open ? std::max(0.0, s.total - s.credit) : 0.0;
    }
    s.currencyCode = textOf(json, {"currencyCode"}).value_or(QStringLiteral("USD"));
    s.currencyPrefix = textOf(json, {"currencyPrefix"}).value_or(QString());
    s.currencySuffix = textOf(json, {"currencySuffix"}).value_or(QString());
    s.createdAt = parseDate(firstOf(json, {"createdAt", "date"}));
    s.dueDate = parseDate(firstOf(json, {"dueDate", "duedate"}));
    s.datePaid = parseDate(firstOf(json, {"datePaid", "datepaid"}));
    s.paymentMethod = textOf(json, {"paymentMethod"});
    s.transactionId = textOf(json, {"transactionId"});
}


Json optionalDate(const std::optional<QDateTime>& v) {
    return v ? Json(toStd(v->toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")))) : Json(nullptr);
}

} // namespace

WhmcsInvoiceSummary WhmcsInvoiceSummary::fromJson(const Json& json) {
    WhmcsInvoiceSummary s;
    readSummary(s, json);
    return s;
}

Json WhmcsInvoiceSummary::toJson() const {
    return Json{{"id", id},
                {"internalId", internalId ? Json(*internalId) : Json(nullptr)},
                {"invoiceId", whmcs_json::textOrNull(invoiceId)},
                {"number", toStd(number)},
                {"status", toStd(status)},
                {"total", total},
                {"balance", balance},
                {"credit", credit},
                {"currencyCode", toStd(currencyCode)},
                {"currencyPrefix", toStd(currencyPrefix)},
                {"currencySuffix", toStd(currencySuffix)},
                {"createdAt", optionalDate(createdAt)},
                {"dueDate", optionalDate(dueDate)},
                {"datePaid", optionalDate(datePaid)},
                {"paymentMethod", whmcs_json::textOrNull(paymentMethod)},
                {"transactionId", whmcs_json::textOrNull(transactionId)}};
}

// An amount always names its currency: by the billing system's prefix and suffix, else by its code.
QString WhmcsInvoiceSummary::formatAmount(double amount) const {
    // The currency's marks are the server's: a few characters each, whatever it sends.
    const QString number = QString::number(amount, 'f', 2);
    if (currencyPrefix.isEmpty() && currencySuffix.isEmpty() && !currencyCode.trimmed().isEmpty())
        return number + QLatin1Char(' ') + currencyCode.trimmed().left(16);
    return currencyPrefix.left(16) + number + currencySuffix.left(16);
}

WhmcsInvoiceLineItem WhmcsInvoiceLineItem::fromJson(const Json& json) {
    WhmcsInvoiceLineItem item;
    item.description = textOf(json, {"description"}).value_or(QString());
    item.amount = parseMoney(member(json, "amount"));
    const Json& taxed = member(json, "taxed");
    if (taxed.is_boolean()) {
        item.taxed = taxed.get<bool>();
    } else {
        item.taxed = intOfText(jsonText(taxed).value_or(QStringLiteral("0"))) == 1;
    }
    return item;
}

WhmcsInvoiceTransaction WhmcsInvoiceTransaction::fromJson(const Json& json) {
    WhmcsInvoiceTransaction t;
    t.amountIn = parseMoney(firstOf(json, {"amountIn", "amountin"}));
    t.paymentMethod = textOf(json, {"paymentMethod", "paymentmethod"});
    t.transactionId = textOf(json, {"transactionId", "transid"});
    t.date = parseDate(member(json, "date"));
    return t;
}

WhmcsInvoiceDetail WhmcsInvoiceDetail::fromJson(const Json& json) {
    WhmcsInvoiceDetail d;
    readSummary(d, json);
    d.subTotal = parseMoney(firstOf(json, {"subTotal", "subtotal"}));
    d.tax = parseMoney(member(json, "tax"));
    d.tax2 = parseMoney(member(json, "tax2"));
    // Without a subtotal, the total before its taxes.
    if (firstOf(json, {"subTotal", "subtotal"}).is_null()) d.subTotal = d.total - d.tax - d.tax2;
    d.notes = textOf(json, {"notes"});
    d.lineItems = listOf<WhmcsInvoiceLineItem>(firstOf(json, {"lineItems", "lineitems"}));
    d.transactions = listOf<WhmcsInvoiceTransaction>(member(json, "transactions"));
    return d;
}

WhmcsInvoiceListResult WhmcsInvoiceListResult::fromJson(const Json& data) {
    WhmcsInvoiceListResult r;
    r.invoices = listOf<WhmcsInvoiceSummary>(member(data, "invoices"));
    if (auto digest = readString(data, "projectionDigest"); digest && !digest->trimmed().isEmpty())
        r.projectionDigest = digest->trimmed();
    return r;
}

} // namespace qn
