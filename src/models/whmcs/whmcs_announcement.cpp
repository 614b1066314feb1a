#include "models/whmcs/whmcs_announcement.h"

#include "exceptions/storage_errors.h"
#include "models/whmcs/whmcs_json.h"

namespace qn {

using namespace whmcs_json;


WHMCSAnnouncement WHMCSAnnouncement::fromJson(const Json& json) {
    requireObject(json, "announcement");
    WHMCSAnnouncement a;
    a.id = requiredInteger(json, "id");
    a.title = requiredText(json, "title");
    a.announcement = requiredText(json, "announcement");
    a.dateCreated = optionalText(json, "dateCreated");
    a.published = requiredBool(json, "published");
    a.language = optionalText(json, "language").value_or(QStringLiteral("default"));
    a.parentId = requiredInteger(json, "parentId");
    return a;
}

Json WHMCSAnnouncement::toJson() const {
    return Json{{"id", id},
                {"title", toStd(title)},
                {"announcement", toStd(announcement)},
                {"dateCreated", textOrNull(dateCreated)},
                {"published", published},
                {"language", toStd(language)},
                {"parentId", parentId}};
}

AnnouncementsList AnnouncementsList::fromJson(const Json& json) {
    requireObject(json, "announcements answer");
    AnnouncementsList list;
    list.success = requiredBool(json, "success");
    list.message = optionalText(json, "message");
    if (const Json& items = member(json, "announcements"); !items.is_null()) {
        if (!items.is_array()) throw FormatError(QStringLiteral("'announcements' is not a list"));
        QList<WHMCSAnnouncement> out;
        for (const Json& e : items) out.append(WHMCSAnnouncement::fromJson(e));
        list.announcements = out;
    }
    return list;
}

Json AnnouncementsList::toJson() const {
    Json items = nullptr;
    if (announcements) {
        items = Json::array();
        for (const auto& a : *announcements) items.push_back(a.toJson());
    }
    return Json{{"success", success}, {"message", textOrNull(message)}, {"announcements", items}};
}

AnnouncementsList AnnouncementsList::withProjectionDigest(std::optional<QString> digest) const {
    AnnouncementsList copy = *this;
    copy.projectionDigest = std::move(digest);
    return copy;
}

MultilingualAnnouncement MultilingualAnnouncement::fromJson(const Json& json) {
    requireObject(json, "announcement answer");
    MultilingualAnnouncement m;
    m.success = requiredBool(json, "success");
    m.message = optionalText(json, "message");
    if (const Json& data = member(json, "data"); !data.is_null()) {
        if (!data.is_object()) throw FormatError(QStringLiteral("'data' is not an object"));
        std::vector<std::pair<QString, WHMCSAnnouncement>> byLanguage;
        for (auto it = data.begin(); it != data.end(); ++it)
            byLanguage.emplace_back(toQString(it.key()), WHMCSAnnouncement::fromJson(it.value()));
        m.data = byLanguage;
    }
    return m;
}

Json MultilingualAnnouncement::toJson() const {
    Json out = nullptr;
    if (data) {
        out = Json::object();
        for (const auto& [language, a] : *data) out[toStd(language)] = a.toJson();
    }
    return Json{{"success", success}, {"message", textOrNull(message)}, {"data", out}};
}

std::optional<WHMCSAnnouncement> MultilingualAnnouncement::getAnnouncementForLanguage(const QString& language) const {
    if (!data) return std::nullopt;
    for (const QString& wanted : {language, QStringLiteral("default")}) {
        for (const auto& [name, a] : *data) {
            if (name == wanted) return a;
        }
    }
    return std::nullopt;
}

} // namespace qn
