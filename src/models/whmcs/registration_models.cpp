#include "models/whmcs/registration_models.h"

#include "exceptions/storage_errors.h"

#include <QStringList>
#include <cmath>

namespace qn {

namespace registration_json {

void requireKeys(const Json& json, std::initializer_list<const char*> keys) {
    if (!json.is_object()) throw FormatError(QStringLiteral("Expected a JSON object"));
    QStringList missing;
    for (const char* k : keys) {
        if (!json.contains(k)) missing << QString::fromLatin1(k);
    }
    if (!missing.isEmpty()) throw FormatError(QStringLiteral("Required keys are missing: %1.").arg(missing.join(QStringLiteral(", "))));
}

bool successOf(const Json& json) {
    auto it = json.find("success");
    if (it == json.end() || it->is_null()) return false;
    if (!it->is_boolean()) throw FormatError(QStringLiteral("'success' is not a boolean"));
    return it->get<bool>();
}

std::optional<QString> msgOf(const Json& json) {
    auto it = json.find("msg");
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw FormatError(QStringLiteral("'msg' is not a text"));
    return toQString(it->get<std::string>());
}

} // namespace registration_json

namespace {

QString text(const Json& json, const char* key) {
    const Json& v = json[key];
    if (!v.is_string()) throw FormatError(QStringLiteral("'%1' is not a text").arg(QLatin1String(key)));
    return toQString(v.get<std::string>());
}

std::optional<QString> optionalText(const Json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw FormatError(QStringLiteral("'%1' is not a text").arg(QLatin1String(key)));
    return toQString(it->get<std::string>());
}

qint64 integer(const Json& json, const char* key) {
    const Json& v = json[key];
    if (!v.is_number()) throw FormatError(QStringLiteral("'%1' is not a number").arg(QLatin1String(key)));
    if (v.is_number_integer()) return v.get<qint64>();
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw FormatError(QStringLiteral("'%1' is out of range").arg(QLatin1String(key)));
    return qint64(std::trunc(d));
}

Json textOrNull(const std::optional<QString>& v) { return v ? Json(toStd(*v)) : Json(nullptr); }

} // namespace

AddClientAndOrderBean AddClientAndOrderBean::fromJson(const Json& json) {
    registration_json::requireKeys(json, {"productId", "pid", "clientId", "email", "orderId", "serviceIds"});
    AddClientAndOrderBean b;
    b.productId = text(json, "productId");
    b.pid = integer(json, "pid");
    b.clientId = text(json, "clientId");
    b.email = text(json, "email");
    b.orderId = text(json, "orderId");
    b.serviceIds = text(json, "serviceIds");
    b.invoiceId = optionalText(json, "invoiceId");
    b.invoiceUrl = optionalText(json, "invoiceUrl");
    b.autoLoginUrl = optionalText(json, "autoLoginUrl");
    b.workflow = optionalText(json, "workflow");
    return b;
}

Json AddClientAndOrderBean::toJson() const {
    return Json{{"productId", toStd(productId)}, {"pid", pid},
                {"clientId", toStd(clientId)},   {"email", toStd(email)},
                {"orderId", toStd(orderId)},     {"serviceIds", toStd(serviceIds)},
                {"invoiceId", textOrNull(invoiceId)}, {"invoiceUrl", textOrNull(invoiceUrl)},
                {"autoLoginUrl", textOrNull(autoLoginUrl)}, {"workflow", textOrNull(workflow)}};
}

IAPPresent IAPPresent::fromJson(const Json& json) {
    registration_json::requireKeys(json, {"id", "platform", "nameEn", "nameZh", "priceDollar", "orgPriceDollar", "pid", "billingCycle"});
    IAPPresent p;
    p.id = text(json, "id");
    p.platform = text(json, "platform");
    p.nameEn = text(json, "nameEn");
    p.nameZh = text(json, "nameZh");
    p.priceDollar = text(json, "priceDollar");
    p.orgPriceDollar = text(json, "orgPriceDollar");
    p.pid = integer(json, "pid");
    p.billingCycle = text(json, "billingCycle");
    return p;
}

Json IAPPresent::toJson() const {
    return Json{{"id", toStd(id)},
                {"platform", toStd(platform)},
                {"nameEn", toStd(nameEn)},
                {"nameZh", toStd(nameZh)},
                {"priceDollar", toStd(priceDollar)},
                {"orgPriceDollar", toStd(orgPriceDollar)},
                {"pid", pid},
                {"billingCycle", toStd(billingCycle)}};
}

} // namespace qn
