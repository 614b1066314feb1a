#include "models/whmcs/whmcs_announcement.h"

#include "exceptions/storage_errors.h"
#include "models/whmcs/whmcs_json.h"

#include <QHash>
#include <algorithm>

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
        for (const Json& e : items) {
            try {
                out.append(WHMCSAnnouncement::fromJson(e));
            } catch (const FormatError& error) {
                const Json& id = member(e, "id");
                list.skippedVersions << QStringLiteral("id %1: %2").arg(jsonText(id).value_or(QStringLiteral("?")), QString::fromUtf8(error.what()));
            }
        }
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

namespace {
bool hasUsableDate(const WHMCSAnnouncement& a) {
    if (!a.dateCreated) return false;
    const QString t = a.dateCreated->trimmed();
    return !t.isEmpty() && t != QLatin1String("0000-00-00 00:00:00");
}
} // namespace

QList<WHMCSAnnouncement> AnnouncementsList::getAnnouncementsForLanguage(const QString& language) const {
    QList<WHMCSAnnouncement> out;
    if (!announcements) return out;
    QHash<qint64, WHMCSAnnouncement> defaults;
    QHash<qint64, qsizetype> chosenAt;  // group id -> index in out
    for (const WHMCSAnnouncement& a : *announcements) {
        const qint64 group = announcementGroupId(a);
        const bool isDefault = a.language == QLatin1String("default");
        if (isDefault) defaults.insert(group, a);
        if (a.language == language) {
            if (auto it = chosenAt.constFind(group); it != chosenAt.constEnd()) out[*it] = a;
            else {
                chosenAt.insert(group, out.size());
                out.append(a);
            }
        } else if (isDefault && !chosenAt.contains(group)) {
            chosenAt.insert(group, out.size());
            out.append(a);
        }
    }
    for (WHMCSAnnouncement& a : out) {
        if (hasUsableDate(a)) continue;
        const auto fallback = defaults.constFind(announcementGroupId(a));
        if (fallback != defaults.constEnd() && hasUsableDate(*fallback)) a.dateCreated = fallback->dateCreated;
    }
    return out;
}

QList<WHMCSAnnouncement> AnnouncementsList::getSortedAnnouncements(const QString& language) const {
    QList<WHMCSAnnouncement> list = getAnnouncementsForLanguage(language);
    std::stable_sort(list.begin(), list.end(), [](const WHMCSAnnouncement& a, const WHMCSAnnouncement& b) {
        if (!a.dateCreated || !b.dateCreated) return a.dateCreated.has_value() && !b.dateCreated.has_value();
        return *a.dateCreated > *b.dateCreated;
    });
    return list;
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
