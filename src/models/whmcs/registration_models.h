#pragma once
// Answers of the registration and plan endpoints: an envelope of success, msg and data (both keys
// required), the order a registration creates and the plans on sale. Reading is strict: a missing
// required key or a value of the wrong type throws FormatError.
#include "core/json/json.h"
#include "models/whmcs/whmcs_json.h"

#include <QList>
#include <QString>
#include <optional>

namespace qn {

struct AddClientAndOrderBean {
    QString productId;
    qint64 pid = 0;
    QString clientId;
    QString email;
    QString orderId;
    QString serviceIds;
    std::optional<QString> invoiceId;
    std::optional<QString> invoiceUrl;
    std::optional<QString> autoLoginUrl;
    std::optional<QString> workflow;

    static AddClientAndOrderBean fromJson(const Json& json);
    Json toJson() const;
};

struct IAPPresent {
    QString id;
    QString platform;
    QString nameEn;
    QString nameZh;
    QString priceDollar;
    QString orgPriceDollar;
    qint64 pid = 0;
    QString billingCycle;

    static IAPPresent fromJson(const Json& json);
    Json toJson() const;
};

template <typename T>
struct WhmcsAddonResponse {
    bool success = false;
    std::optional<QString> msg;
    std::optional<T> data;
};

namespace registration_json {
// success (absent or null: false) and msg; the caller reads data.
bool successOf(const Json& json);
std::optional<QString> msgOf(const Json& json);
} // namespace registration_json

// The envelope with its payload read by the given reader (called for a non-null data).
template <typename T, typename Reader>
WhmcsAddonResponse<T> parseAddonResponse(const Json& json, Reader readPayload) {
    whmcs_json::requireKeys(json, {"msg", "data"});
    WhmcsAddonResponse<T> r;
    r.success = registration_json::successOf(json);
    r.msg = registration_json::msgOf(json);
    if (!json["data"].is_null()) r.data = readPayload(json["data"]);
    return r;
}

} // namespace qn
