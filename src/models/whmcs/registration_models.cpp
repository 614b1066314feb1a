#include "models/whmcs/registration_models.h"

#include "models/whmcs/whmcs_json.h"

namespace qn {

namespace registration_json {

bool successOf(const Json& json) {
    const Json& v = whmcs_json::member(json, "success");
    if (v.is_null()) return false;
    return whmcs_json::requiredBool(json, "success");
}

std::optional<QString> msgOf(const Json& json) { return whmcs_json::optionalText(json, "msg"); }

} // namespace registration_json

using namespace whmcs_json;


AddClientAndOrderBean AddClientAndOrderBean::fromJson(const Json& json) {
    requireKeys(json, {"productId", "pid", "clientId", "email", "orderId", "serviceIds"});
    AddClientAndOrderBean b;
    b.productId = requiredText(json, "productId");
    b.pid = requiredInteger(json, "pid");
    b.clientId = requiredText(json, "clientId");
    b.email = requiredText(json, "email");
    b.orderId = requiredText(json, "orderId");
    b.serviceIds = requiredText(json, "serviceIds");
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
    requireKeys(json, {"id", "platform", "nameEn", "nameZh", "priceDollar", "orgPriceDollar", "pid", "billingCycle"});
    IAPPresent p;
    p.id = requiredText(json, "id");
    p.platform = requiredText(json, "platform");
    p.nameEn = requiredText(json, "nameEn");
    p.nameZh = requiredText(json, "nameZh");
    p.priceDollar = requiredText(json, "priceDollar");
    p.orgPriceDollar = requiredText(json, "orgPriceDollar");
    p.pid = requiredInteger(json, "pid");
    p.billingCycle = requiredText(json, "billingCycle");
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
