/*
 * Builds ticket records from JSON whose members may be absent, differently typed or nested in
 * several ways. The fromJson methods fetch values through member() and text() and convert them
 * with tryParseInt, parseDate and maybeParseDate, which answer 0, the epoch or nothing instead of
 * failing. An id of 0 thus stands for "no usable id", and other code here depends on that: to try
 * another key, to leave out a reply's attachments and to recognise the opening post.
 */
#include "models/whmcs/whmcs_ticket.h"

#include "models/whmcs/whmcs_json.h"

namespace qn {

namespace whmcs_ticket {

qint64 tryParseInt(const Json& value) {
    if (value.is_null()) return 0;
    if (value.is_number_integer()) {
        // A larger unsigned value would wrap when read as qint64: 18446744073709551615 would turn
        // into -1. It counts as unreadable instead.
        if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max())) return 0;
        return value.get<qint64>();
    }
    bool ok = false;
    // The whole trimmed text must be a decimal number: " 42 " gives 42, while "12abc" and "0x1F"
    // give 0.
    const qint64 v = jsonText(value).value_or(QString()).trimmed().toLongLong(&ok, 10);
    return ok ? v : 0;
}

namespace {
std::optional<QDateTime> parseIso(QString text) {
    // Only the first blank is replaced, so "2024-03-05 10:20:30" is parsed as
    // "2024-03-05T10:20:30". A text without an offset is taken as local time.
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    if (blank >= 0) text[blank] = QLatin1Char('T');
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}
} // namespace

// Null and unreadable dates both become the epoch, so the result is a valid date even for
// "0000-00-00 00:00:00". Use maybeParseDate where a caller must tell a missing date from a real
// one.
QDateTime parseDate(const Json& value) {
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0).toLocalTime();
    if (value.is_null()) return epoch;
    return parseIso(jsonText(value).value_or(QString())).value_or(epoch);
}

std::optional<QDateTime> maybeParseDate(const Json& value) {
    const QString text = jsonText(value).value_or(QString());
    if (text.isEmpty()) return std::nullopt;
    return parseIso(text);
}

} // namespace whmcs_ticket

namespace {

using whmcs_ticket::maybeParseDate;
using whmcs_ticket::parseDate;
using whmcs_ticket::tryParseInt;

using whmcs_json::member;

QString text(const Json& obj, const char* key, const QString& fallback = {}) {
    return memberText(obj, key).value_or(fallback);
}

QList<WhmcsTicketAttachmentMeta> attachmentsOf(const Json& value, qint64 relatedId, const QString& type) {
    QList<WhmcsTicketAttachmentMeta> out;
    // The value is either the array itself or an object holding it under "attachment". The pointer
    // refers into value, so nothing is copied until the records are built.
    const Json* list = value.is_array() ? &value : readArray(value, "attachment");
    if (!list) return out;
    for (const Json& e : *list) {
        if (e.is_object()) out.append(WhmcsTicketAttachmentMeta::fromJson(e, relatedId, type));
    }
    return out;
}

} // namespace

WhmcsTicketAttachmentMeta WhmcsTicketAttachmentMeta::fromJson(const Json& json, qint64 relatedId,
                                                              const QString& relatedType) {
    WhmcsTicketAttachmentMeta m;
    m.filename = text(json, "filename", QStringLiteral("attachment"));
    m.index = tryParseInt(member(json, "index"));
    // The second key is tried when the first is absent, unreadable or really 0; if both give 0,
    // the index stays 0.
    if (m.index == 0) m.index = tryParseInt(member(json, "attachment_index"));
    m.relatedType = relatedType;
    m.relatedId = relatedId;
    return m;
}

WhmcsTicketSummary WhmcsTicketSummary::fromJson(const Json& json) {
    WhmcsTicketSummary s;
    s.id = tryParseInt(member(json, "id"));
    s.subject = text(json, "subject");
    s.status = text(json, "status");
    s.date = parseDate(member(json, "date"));
    s.lastReply = maybeParseDate(member(json, "lastreply"));
    return s;
}

WhmcsTicketListResult WhmcsTicketListResult::fromData(const Json& data) {
    WhmcsTicketListResult result;
    const Json& tickets = member(data, "tickets");
    auto add = [&result](const Json& row) {
        if (row.is_object()) result.tickets.append(WhmcsTicketSummary::fromJson(row));
    };
    // Accepted shapes are [row, ...], {"ticket": [row, ...]}, {"ticket": row} and a bare row. The
    // "ticket" key must be tested before the bare row, or the wrapper itself would be read as a
    // ticket with id 0.
    if (tickets.is_array()) {
        for (const Json& row : tickets) add(row);
    } else if (tickets.is_object() && tickets.contains("ticket")) {
        const Json& inner = tickets["ticket"];
        if (inner.is_array()) {
            for (const Json& row : inner) add(row);
        } else {
            add(inner);
        }
    } else if (tickets.is_object()) {
        add(tickets);
    }
    // A blank digest is treated like an absent one, so a stored digest has text and no surrounding
    // blanks.
    if (auto digest = readString(data, "projectionDigest"); digest && !digest->trimmed().isEmpty())
        result.projectionDigest = digest->trimmed();
    return result;
}

WhmcsTicketReply WhmcsTicketReply::fromJson(const Json& json) {
    WhmcsTicketReply r;
    r.id = tryParseInt(member(json, "replyid"));
    // Each further key is tried only while the id is still 0: {"replyid": "0", "id": "7"} gives 7.
    if (r.id == 0) r.id = tryParseInt(member(json, "id"));
    if (r.id == 0) r.id = tryParseInt(member(json, "reply_id"));
    r.name = text(json, "name", QStringLiteral("Unknown"));
    r.date = parseDate(member(json, "date"));
    r.message = text(json, "message");
    r.isAdmin = !text(json, "admin").isEmpty();
    // Attachments refer back to their reply through relatedId, so a reply without a positive id
    // gets none.
    if (r.id > 0) r.attachments = attachmentsOf(member(json, "attachments"), r.id, QStringLiteral("reply"));
    return r;
}

WhmcsTicketDetail WhmcsTicketDetail::fromJson(const Json& json) {
    WhmcsTicketDetail d;
    const Json& ticketId = member(json, "ticketid");
    // Here the choice depends on null, not on 0: "id" is read only when "ticketid" is absent or
    // null.
    d.id = tryParseInt(ticketId.is_null() ? member(json, "id") : ticketId);
    d.subject = text(json, "subject");
    d.status = text(json, "status");
    d.priority = text(json, "priority");
    d.deptName = text(json, "deptname");
    d.date = parseDate(member(json, "date"));
    d.lastReply = maybeParseDate(member(json, "lastreply"));
    d.message = text(json, "message");
    d.name = text(json, "name");
    d.attachments = attachmentsOf(member(json, "attachments"), d.id, QStringLiteral("ticket"));
    const Json& replies = member(json, "replies");
    if (replies.is_object()) {
        const Json& reply = member(replies, "reply");
        if (reply.is_array()) {
            for (const Json& e : reply) {
                if (e.is_object()) d.replies.append(WhmcsTicketReply::fromJson(e));
            }
        } else if (reply.is_object()) {
            d.replies.append(WhmcsTicketReply::fromJson(reply));
        }
    }
    return d;
}

bool WhmcsTicketDetail::firstReplyIsOpeningPost() const {
    // The emptiness test must come before first(), which needs a non-empty list.
    return message.trimmed().isEmpty() && !replies.isEmpty() && replies.first().id == 0;
}

QList<WhmcsTicketReply> WhmcsTicketDetail::actualReplies() const {
    // With a blank message and reply ids 0, 12, 13 this returns 12 and 13; with a non-blank
    // message it returns all three.
    return firstReplyIsOpeningPost() ? replies.mid(1) : replies;
}

WhmcsSupportDepartment WhmcsSupportDepartment::fromJson(const Json& json) {
    return {tryParseInt(member(json, "id")), text(json, "name")};
}

WhmcsTicketCreateResult WhmcsTicketCreateResult::fromJson(const Json& data) {
    WhmcsTicketCreateResult r;
    // tryParseInt is not used here because its 0 would look like an id; unreadable text leaves
    // ticketId empty.
    if (auto id = memberText(data, "ticketId")) {
        bool ok = false;
        const qint64 v = id->trimmed().toLongLong(&ok, 10);
        if (ok) r.ticketId = v;
    }
    r.ticketNumber = memberText(data, "tid");
    return r;
}

} // namespace qn
