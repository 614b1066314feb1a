#include "fake_renewal.h"

namespace qn::fake {

namespace {

FakeResponse refusal(const char* code, const char* message, int status = 200) {
    return FakeResponse::json(Json{{"success", false}, {"code", code}, {"message", message}}, status);
}

FakeResponse ok(Json data) { return FakeResponse::json(Json{{"success", true}, {"data", std::move(data)}}); }

// Two decimals, as the billing system writes money.
QString money(double value) { return QString::number(value, 'f', 2); }

} // namespace

QString FakeRenewal::endpointPath() { return FakeAccountServer::addonEndpoint(QStringLiteral("renewal.php")); }

FakeRenewal::FakeRenewal(FakeAccountServer& server, FakeBilling& billing) : _billing(billing) {
    server.on(endpointPath(), [this](const RecordedRequest& r) { return handle(r); });
}

Json FakeRenewal::eligibleOptions(qint64 serviceId, Json extra) {
    Json o{{"sid", serviceId},          {"eligible", true},      {"billing_source", "web"},  {"current_cycle", "Monthly"},
           {"cycle_months", 1},         {"allowed_cycles", Json::array({"Monthly"})},        {"times_min", 1},
           {"times_max", 12},           {"promo_supported", true}, {"promo_with_multi", false}, {"current_due", "2026-02-10"},
           {"amount", "9.50"},          {"currency", "USD"}};
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) o[it.key()] = it.value();
    return o;
}

FakeRenewable& FakeRenewal::addRenewable(const QString& email, qint64 serviceId, Json options) {
    QList<FakeRenewable>& list = _renewables[email.trimmed().toLower()];
    FakeRenewable r;
    r.serviceId = serviceId;
    r.options = std::move(options);
    list.append(r);
    return list.last();
}

FakeRenewable* FakeRenewal::renewable(const QString& email, qint64 serviceId) {
    auto it = _renewables.find(email.trimmed().toLower());
    if (it == _renewables.end()) return nullptr;
    for (FakeRenewable& r : *it)
        if (r.serviceId == serviceId) return &r;
    return nullptr;
}

FakeResponse FakeRenewal::handle(const RecordedRequest& request) {
    const auto body = request.json();
    if (!body || !body->is_object()) return refusal("INVALID_RENEWAL_INPUT", "Bad request", 400);
    const QString email = toQString(body->value("email", std::string()));
    FakeAccount* account = _billing.account(email);
    if (!account || account->password != toQString(body->value("password", std::string())))
        return refusal("AUTH_INVALID_CREDENTIALS", "Invalid credentials", 401);
    const std::string action = body->value("action", std::string());
    if (action == "options" || action == "quote") {
        FakeRenewable* r = renewable(email, body->value("sid", qint64(0)));
        if (!r) return refusal("SERVICE_NOT_FOUND", "Service not found");
        if (action == "options") return ok(r->options);
        const qint64 times = body->value("times", qint64(0));
        if (times < 1 || times > 36) return refusal("INVALID_RENEWAL_INPUT", "Bad number of periods");
        const QString promo = toQString(body->value("promo", std::string()));
        if (!promo.isEmpty() && promo != r->promoCode) return refusal("PROMO_INVALID", "Unknown promo code");
        const double subtotal = r->unitPrice.toDouble() * double(times);
        const double discount = promo.isEmpty() ? 0.0 : r->promoDiscount.toDouble();
        const QString id = QStringLiteral("q%1").arg(_nextQuote++);
        const QString total = money(subtotal - discount);
        _quotes.insert(id, {r->serviceId, total});
        return ok(Json{{"quote_id", toStd(id)},
                       {"sid", r->serviceId},
                       {"times", times},
                       {"currency", toStd(r->currency)},
                       {"unit_amount", toStd(r->unitPrice)},
                       {"subtotal", toStd(money(subtotal))},
                       {"discount", toStd(money(discount))},
                       {"total", toStd(total)},
                       {"projected_due", r->appliedDue.isEmpty() ? std::string("2026-03-10") : toStd(r->appliedDue)}});
    }
    if (action == "create") {
        const QString quoteId = toQString(body->value("quote_id", std::string()));
        const QString key = toQString(body->value("idempotency_key", std::string()));
        if (!_quotes.contains(quoteId)) return refusal("QUOTE_STALE", "The quote is no longer valid");
        bool reused = false;
        FakeRenewalRecord record;
        for (const FakeRenewalRecord& r : _renewals)
            if (r.idempotencyKey == key) {
                record = r;
                reused = true;
            }
        if (!reused) {
            record.renewalId = 500 + _renewals.size();
            record.invoiceId = 9000 + _renewals.size();
            record.quoteId = quoteId;
            record.idempotencyKey = key;
            record.total = _quotes.value(quoteId).second;
            _renewals.append(record);
        }
        Json data{{"renewal_id", record.renewalId}, {"invoice_id", record.invoiceId}, {"reused", reused},
                  {"total", toStd(record.total)},   {"currency", "USD"},                {"payment_state", "unpaid"},
                  {"application_state", "none"}};
        const FakeRenewable* paid = renewable(email, _quotes.value(quoteId).first);
        if (paid && paid->paidOnCreate) {
            data["payment_state"] = "paid";
            data["application_state"] = "applied";
            if (!paid->appliedDue.isEmpty()) data["applied_due"] = toStd(paid->appliedDue);
        } else if (!paymentUrl.isEmpty()) {
            data["payment_url"] = toStd(paymentUrl.arg(record.invoiceId));
        }
        return ok(std::move(data));
    }
    if (action == "status") {
        const qint64 renewalId = body->value("renewal_id", qint64(0));
        Json data{{"renewal_id", renewalId}, {"payment_state", "unpaid"}, {"application_state", "none"}};
        if (!statuses.empty()) {
            for (auto it = statuses.front().begin(); it != statuses.front().end(); ++it) data[it.key()] = it.value();
            if (statuses.size() > 1) statuses.pop_front();
        }
        return ok(std::move(data));
    }
    if (action == "quota_link") {
        if (!renewable(email, body->value("service_id", qint64(0)))) return refusal("QUOTA_SERVICE_OUT_OF_SCOPE", "Not in scope");
        return ok(Json{{"url", toStd(quotaUrl)}});
    }
    return refusal("INVALID_RENEWAL_INPUT", "Unknown action", 400);
}

} // namespace qn::fake
