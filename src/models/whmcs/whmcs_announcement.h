#pragma once
// Announcement records of the billing add-on. Reading is strict: a missing required key or a value
// of another JSON type fails the whole answer (FormatError).
#include "core/json/json.h"

#include <QList>
#include <QStringList>
#include <QString>
#include <utility>
#include <vector>
#include <optional>

namespace qn {

struct WHMCSAnnouncement {
    qint64 id = 0;
    QString title;
    QString announcement;  // HTML
    std::optional<QString> dateCreated;
    bool published = false;
    QString language = QStringLiteral("default");
    qint64 parentId = 0;

    static WHMCSAnnouncement fromJson(const Json& json);
    Json toJson() const;
};

struct AnnouncementsList {
    bool success = false;
    std::optional<QString> message;
    std::optional<QList<WHMCSAnnouncement>> announcements;
    std::optional<QString> projectionDigest;  // set only through withProjectionDigest
    // Why each version that could not be read was left out (one unreadable version does not cost
    // the whole answer); the caller records them.
    QStringList skippedVersions;

    static AnnouncementsList fromJson(const Json& json);
    Json toJson() const;
    AnnouncementsList withProjectionDigest(std::optional<QString> digest) const;
    // One version per group: the requested language, else the group's "default" version (groups
    // with neither are left out), in the order the groups first appear; an unset date is taken
    // from the group's default version.
    QList<WHMCSAnnouncement> getAnnouncementsForLanguage(const QString& language) const;
    // The same, newest first by the date text; versions without a date last.
    QList<WHMCSAnnouncement> getSortedAnnouncements(const QString& language) const;
};

// The group id: the translated announcement's id, or the version's own when it heads its group.
inline qint64 announcementGroupId(const WHMCSAnnouncement& a) { return a.parentId != 0 ? a.parentId : a.id; }

struct MultilingualAnnouncement {
    bool success = false;
    std::optional<QString> message;
    // Language name to announcement, in the server's order.
    std::optional<std::vector<std::pair<QString, WHMCSAnnouncement>>> data;

    static MultilingualAnnouncement fromJson(const Json& json);
    Json toJson() const;
    // The entry of the language, else the "default" entry, else none.
    std::optional<WHMCSAnnouncement> getAnnouncementForLanguage(const QString& language) const;
};

} // namespace qn
