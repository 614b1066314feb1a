#pragma once
// Invoice records as the billing add-on sends them: camel-case key first, the billing system's
// lower-case key second; amounts through the money parser; empty billing dates are absent. A
// record never fails to build.
#include "core/json/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace qn {

struct WhmcsInvoiceSummary {
    qint64 id = 0;
    std::optional<qint64> internalId;
    std::optional<QString> invoiceId;
    QString number;
    QString status = QStringLiteral("Unpaid");
    double total = 0;
    double balance = 0;
    double credit = 0;
    QString currencyCode = QStringLiteral("USD");
    QString currencyPrefix;
    QString currencySuffix;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> dueDate;
    std::optional<QDateTime> datePaid;
    std::optional<QString> paymentMethod;
    std::optional<QString> transactionId;

    static WhmcsInvoiceSummary fromJson(const Json& json);
    Json toJson() const;
    // Prefix + the amount with two decimals + suffix.
    QString formatAmount(double amount) const;
    QString formattedTotal() const { return formatAmount(total); }
    QString formattedBalance() const { return formatAmount(balance); }
};

struct WhmcsInvoiceLineItem {
    QString description;
    double amount = 0;
    bool taxed = false;

    static WhmcsInvoiceLineItem fromJson(const Json& json);
};

struct WhmcsInvoiceTransaction {
    double amountIn = 0;
    std::optional<QString> paymentMethod;
    std::optional<QString> transactionId;
    std::optional<QDateTime> date;

    static WhmcsInvoiceTransaction fromJson(const Json& json);
};

struct WhmcsInvoiceDetail : WhmcsInvoiceSummary {
    double subTotal = 0;
    double tax = 0;
    double tax2 = 0;
    std::optional<QString> notes;
    QList<WhmcsInvoiceLineItem> lineItems;
    QList<WhmcsInvoiceTransaction> transactions;

    static WhmcsInvoiceDetail fromJson(const Json& json);
    QString formattedSubTotal() const { return formatAmount(subTotal); }
    QString formattedTax() const { return formatAmount(tax); }
    QString formattedTax2() const { return formatAmount(tax2); }
};

struct WhmcsInvoiceListResult {
    QList<WhmcsInvoiceSummary> invoices;
    std::optional<QString> projectionDigest;

    static WhmcsInvoiceListResult fromJson(const Json& data);
};

namespace whmcs_invoice {
std::optional<QDateTime> parseDate(const Json& value);
} // namespace whmcs_invoice

} // namespace qn
