#pragma once
// Support ticket records as the billing add-on sends them: read leniently (numbers as numbers or
// text, dates with a blank or a "T", nested list shapes); a record never fails to build.
#include "core/json/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace qn {

struct WhmcsTicketAttachmentMeta {
    QString filename = QStringLiteral("attachment");
    qint64 index = 0;
    QString relatedType;  // "ticket" or "reply"
    qint64 relatedId = 0;

    static WhmcsTicketAttachmentMeta fromJson(const Json& json, qint64 relatedId, const QString& relatedType);
};

struct WhmcsTicketSummary {
    qint64 id = 0;
    QString subject;
    QString status;
    QDateTime date;
    std::optional<QDateTime> lastReply;

    static WhmcsTicketSummary fromJson(const Json& json);
};

struct WhmcsTicketListResult {
    QList<WhmcsTicketSummary> tickets;
    std::optional<QString> projectionDigest;

    // From the list answer's data object: the rows of its "tickets" value in any of the server's
    // shapes, and its digest.
    static WhmcsTicketListResult fromData(const Json& data);
};

struct WhmcsTicketReply {
    qint64 id = 0;
    QString name = QStringLiteral("Unknown");
    QDateTime date;
    QString message;
    bool isAdmin = false;
    QList<WhmcsTicketAttachmentMeta> attachments;

    static WhmcsTicketReply fromJson(const Json& json);
};

struct WhmcsTicketDetail {
    qint64 id = 0;
    QString subject;
    QString status;
    QString priority;
    QString deptName;
    QDateTime date;
    std::optional<QDateTime> lastReply;
    QString message;
    QString name;
    QList<WhmcsTicketAttachmentMeta> attachments;
    QList<WhmcsTicketReply> replies;

    static WhmcsTicketDetail fromJson(const Json& json);
    // A first reply with id 0 under a blank opening message stands in for the opening post.
    bool firstReplyIsOpeningPost() const;
    QList<WhmcsTicketReply> actualReplies() const;
};

struct WhmcsSupportDepartment {
    qint64 id = 0;
    QString name;

    static WhmcsSupportDepartment fromJson(const Json& json);
};

struct WhmcsTicketCreateResult {
    std::optional<qint64> ticketId;
    std::optional<QString> ticketNumber;

    static WhmcsTicketCreateResult fromJson(const Json& data);
};

// A file to send with a ticket or a reply.
struct TicketAttachmentUpload {
    QString fileName;
    QByteArray content;
};

// A downloaded ticket attachment.
struct TicketAttachmentData {
    QString fileName;
    QByteArray content;
};

namespace whmcs_ticket {
qint64 tryParseInt(const Json& value);
QDateTime parseDate(const Json& value);
std::optional<QDateTime> maybeParseDate(const Json& value);
} // namespace whmcs_ticket

} // namespace qn
