#include "models/whmcs/whmcs_account.h"

#include "exceptions/storage_errors.h"
#include "models/whmcs/whmcs_json.h"

namespace qn {

WHMCSResponse WHMCSResponse::fromJson(const Json& json) {
    whmcs_json::requireObject(json, "the response");
    WHMCSResponse r;
    r.result = whmcs_json::requiredText(json, "result");
    r.message = whmcs_json::optionalText(json, "message");
    if (auto a = json.find("announcements"); a != json.end() && !a->is_null()) {
        if (!a->is_array()) throw FormatError(QStringLiteral("'announcements' is not a list"));
        QList<WHMCSAnnouncement> list;
        for (const Json& e : *a) list.append(WHMCSAnnouncement::fromJson(e));
        r.announcements = list;
    }
    if (auto c = json.find("clientDetails"); c != json.end() && !c->is_null()) {
        if (!c->is_object()) throw FormatError(QStringLiteral("'clientDetails' is not an object"));
        r.clientDetails = *c;
    }
    return r;
}

Json WHMCSResponse::toJson() const {
    Json announcementsJson = nullptr;
    if (announcements) {
        announcementsJson = Json::array();
        for (const auto& a : *announcements) announcementsJson.push_back(a.toJson());
    }
    return Json{{"result", toStd(result)},
                {"message", whmcs_json::textOrNull(message)},
                {"announcements", announcementsJson},
                {"clientDetails", clientDetails.value_or(Json(nullptr))}};
}

} // namespace qn
