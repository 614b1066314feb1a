#include "models/whmcs/whmcs_announcement.h"

#include "exceptions/storage_errors.h"

#include <cmath>

namespace qn {

namespace {

[[noreturn]] void fail(const char* key, const char* expected) {
    throw FormatError(QStringLiteral("Announcement field '%1' is missing or not %2").arg(key, expected));
}

const Json* present(const Json& json, const char* key) {
    auto it = json.find(key);
    return it == json.end() || it->is_null() ? nullptr : &*it;
}

qint64 requiredInt(const Json& json, const char* key) {
    const Json* v = present(json, key);
    if (!v || !v->is_number()) fail(key, "a number");
    if (v->is_number_integer()) return v->get<qint64>();
    const double d = v->get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) fail(key, "a number");
    return qint64(std::trunc(d));
}

QString requiredText(const Json& json, const char* key) {
    const Json* v = present(json, key);
    if (!v || !v->is_string()) fail(key, "a text");
    return toQString(v->get_ref<const std::string&>());
}

bool requiredBool(const Json& json, const char* key) {
    const Json* v = present(json, key);
    if (!v || !v->is_boolean()) fail(key, "a boolean");
    return v->get<bool>();
}

std::optional<QString> optionalText(const Json& json, const char* key) {
    const Json* v = present(json, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) fail(key, "a text");
    return toQString(v->get_ref<const std::string&>());
}

Json textOrNull(const std::optional<QString>& v) { return v ? Json(toStd(*v)) : Json(nullptr); }

void requireObject(const Json& json, const char* what) {
    if (!json.is_object()) throw FormatError(QStringLiteral("%1 is not a JSON object").arg(QLatin1String(what)));
}

} // namespace

WHMCSAnnouncement WHMCSAnnouncement::fromJson(const Json& json) {
    requireObject(json, "announcement");
    WHMCSAnnouncement a;
    a.id = requiredInt(json, "id");
    a.title = requiredText(json, "title");
    a.announcement = requiredText(json, "announcement");
    a.dateCreated = optionalText(json, "dateCreated");
    a.published = requiredBool(json, "published");
    a.language = optionalText(json, "language").value_or(QStringLiteral("default"));
    a.parentId = requiredInt(json, "parentId");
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
    if (const Json* items = present(json, "announcements")) {
        if (!items->is_array()) fail("announcements", "a list");
        QList<WHMCSAnnouncement> out;
        for (const Json& e : *items) out.append(WHMCSAnnouncement::fromJson(e));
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
    if (const Json* data = present(json, "data")) {
        if (!data->is_object()) fail("data", "an object");
        std::vector<std::pair<QString, WHMCSAnnouncement>> byLanguage;
        for (auto it = data->begin(); it != data->end(); ++it)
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
