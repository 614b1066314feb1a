#include "models/whmcs/whmcs_account.h"

#include "exceptions/storage_errors.h"

namespace qn {

WHMCSResponse WHMCSResponse::fromJson(const Json& json) {
    if (!json.is_object()) throw FormatError(QStringLiteral("response is not a JSON object"));
    WHMCSResponse r;
    auto result = json.find("result");
    if (result == json.end() || !result->is_string()) throw FormatError(QStringLiteral("'result' is missing or not a text"));
    r.result = toQString(result->get_ref<const std::string&>());
    if (auto m = json.find("message"); m != json.end() && !m->is_null()) {
        if (!m->is_string()) throw FormatError(QStringLiteral("'message' is not a text"));
        r.message = toQString(m->get_ref<const std::string&>());
    }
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
                {"message", message ? Json(toStd(*message)) : Json(nullptr)},
                {"announcements", announcementsJson},
                {"clientDetails", clientDetails.value_or(Json(nullptr))}};
}

} // namespace qn
