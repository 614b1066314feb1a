/*
 * Plays the add-on endpoints, the billing system's login check and the panel module on top of a
 * FakeAccountServer, using accounts, plans, announcements and reset codes held in memory. The
 * constructor binds each path to a member function, which reads the recorded request, checks the
 * credentials where the endpoint needs them and builds a JSON answer from that state.
 * Registrations, ticket actions and password changes alter the state, so later requests see their
 * effect. The panel path differs: its credentials arrive encrypted in the query and its answers
 * leave in two layers of encoding. The bound handlers hold a raw pointer to this object, so it
 * must live as long as requests can reach them.
 */
#include "fake_billing.h"

#include <QDate>

#include "core/config/build_config.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace qn::fake {

namespace {

QByteArray md5Hex(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex(); }

qint64 nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

// The code member appears only when one is passed; otherwise the key is absent rather than null.
FakeResponse addonError(int status, const QString& message, const char* code = nullptr) {
    Json body{{"success", false}, {"message", toStd(message)}};
    if (code) body["code"] = code;
    return FakeResponse::json(body, status);
}

FakeResponse addonOk(Json data) { return FakeResponse::json(Json{{"success", true}, {"message", "OK"}, {"data", std::move(data)}}); }

QString lower(const QString& s) { return s.trimmed().toLower(); }

// Gives null for a missing key and also for a body that is no object, so callers can look up
// fields before they know what the body is.
Json field(const Json& body, const char* key) { return body.is_object() && body.contains(key) ? body[key] : Json(); }

// A missing field and an empty one both come out as an empty string, so handlers cannot tell them
// apart through this function.
QString text(const Json& body, const char* key) { return jsonText(field(body, key)).value_or(QString()); }

// The RC4 keystream over the payload with the authcode key schedule.
QByteArray rc4(const QByteArray& cryptKey, const QByteArray& payload) {
    // The cipher is symmetric, so the same call encrypts and decrypts. The key must not be empty,
    // since its size is used as a divisor; both callers pass 64 hex digits.
    int box[256];
    for (int i = 0; i < 256; ++i) box[i] = i;
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + box[i] + uchar(cryptKey[i % cryptKey.size()])) % 256;
        std::swap(box[i], box[j]);
    }
    QByteArray out(payload.size(), '\0');
    for (int n = 0, a = 0, j = 0; n < payload.size(); ++n) {
        a = (a + 1) % 256;
        j = (j + box[a]) % 256;
        std::swap(box[a], box[j]);
        out[n] = char(uchar(payload[n]) ^ box[(box[a] + box[j]) % 256]);
    }
    return out;
}

// keyA goes into the cipher key, keyB into the digest that proves the text was decoded correctly.
struct AuthcodeKeys {
    QByteArray keyA, keyB;
};
AuthcodeKeys keysOf(const QByteArray& panelKey) {
    // The 32 hex digits of the panel key's MD5 are cut into two halves, and each half is hashed
    // again to give one key.
    const QByteArray k = md5Hex(panelKey);
    return {md5Hex(k.left(16)), md5Hex(k.mid(16, 16))};
}

} // namespace

QString FakeBilling::panelPath() { return QStringLiteral("/modules/servers/V2RaySocks/app_api.php"); }
QString FakeBilling::billingApiPath() { return QStringLiteral("/includes/api.php"); }

// --- the panel module's encodings ----------------------------------------------------------------

QString FakeBilling::authcodeEncode(const QString& text, const QByteArray& key, qint64 expiry) {
    // The result is four clear salt characters followed by unpadded Base64 of the encrypted
    // payload. For "hello" the payload is 10 + 16 + 5 = 31 bytes, which makes 44 Base64
    // characters, 42 without the two "=", and 46 with the salt.
    const AuthcodeKeys k = keysOf(key);
    // The random salt is part of the cipher key, so encoding the same text twice normally gives
    // different results. It travels in clear because the decoder needs it to rebuild that key.
    const QByteArray keyC = md5Hex(QByteArray::number(QRandomGenerator::global()->generate64())).right(4);
    const QByteArray cryptKey = k.keyA + md5Hex(k.keyA + keyC);
    const QByteArray plain = text.toUtf8();
    // Expiry and digest have fixed widths, so that the decoder can cut at offsets 10 and 26. An
    // expiry of 0 is written as "0000000000" and means that the text does not expire.
    const QByteArray payload = QByteArray::number(expiry).rightJustified(10, '0') + md5Hex(plain + k.keyB).left(16) + plain;
    QByteArray encoded = rc4(cryptKey, payload).toBase64();
    encoded.replace("=", "");
    return QString::fromLatin1(keyC + encoded);
}

QString FakeBilling::authcodeDecode(const QString& text, const QByteArray& key, qint64 now) {
    // Every failure returns an empty string: too short, bad Base64, expired or a digest mismatch.
    // An encoded empty text therefore looks the same as a failure.
    const QByteArray raw = text.toLatin1();
    if (raw.size() < 4) return {};
    const AuthcodeKeys k = keysOf(key);
    const QByteArray cryptKey = k.keyA + md5Hex(k.keyA + raw.left(4));
    // The encoder strips the "=" padding, so it is put back up to a multiple of four before the
    // strict Base64 decoding. 42 characters get two.
    QByteArray body = raw.mid(4);
    while (body.size() % 4) body += '=';
    const auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return {};
    const QByteArray plain = rc4(cryptKey, *decoded);
    // 26 bytes are the smallest payload: ten digits of expiry, 16 of digest and no text.
    if (plain.size() < 26) return {};
    bool ok = false;
    const qint64 expiry = plain.left(10).toLongLong(&ok);
    // The expiry second itself already counts as expired: with an expiry of 1000 the text decodes
    // at 999 and is refused at 1000. A wrong key usually fails here too, because the first ten
    // bytes are then no number.
    if (!ok || (expiry != 0 && expiry <= now)) return {};
    if (plain.mid(10, 16) != md5Hex(plain.mid(26) + k.keyB).left(16)) return {};
    return QString::fromUtf8(plain.mid(26));
}

QString FakeBilling::pairEncode(const QString& text, const QByteArray& key) {
    // The SHA-1 of the key as 40 hex digits serves as a repeating row of offsets, one per
    // character of the text.
    const QByteArray h = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex();
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Each character becomes two base-36 digits in swapped order. "A" (65) with the hash digit
        // "0" (48) gives 113, which is "35" in base 36 and is written as "53". Two digits hold
        // values up to 1295, ample for the ASCII text that authcodeEncode produces.
        const int v = text.at(i).unicode() + h.at(i % 40);
        const QString digits = QString::number(v, 36).rightJustified(2, QLatin1Char('0'));
        out += digits.at(1);
        out += digits.at(0);
    }
    return out;
}

QList<FakeBilling::FormPart> FakeBilling::parseForm(const RecordedRequest& request) {
    // Returns no parts when the content type names no boundary, so a JSON request simply has no
    // fields or files here. A part with no closing delimiter ends the parsing, and the parts
    // before it are kept.
    QList<FormPart> parts;
    const QByteArray type = request.header("content-type").value_or(QByteArray());
    const qsizetype at = type.indexOf("boundary=");
    if (at < 0) return parts;
    const QByteArray delimiter = "--" + type.mid(at + 9).trimmed();
    qsizetype pos = request.body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two dashes right after the delimiter mark the end of the whole form.
        if (request.body.mid(pos, 2) == "--") break;
        pos += 2;  // CRLF
        const qsizetype headerEnd = request.body.indexOf("\r\n\r\n", pos);
        // The search includes the line break before the delimiter, as that break belongs to the
        // delimiter and not to the value. Line breaks inside a file's bytes are kept.
        const qsizetype next = request.body.indexOf("\r\n" + delimiter, headerEnd);
        if (headerEnd < 0 || next < 0) break;
        FormPart part;
        for (const QByteArray& line : request.body.mid(pos, headerEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-type:")) part.contentType = l.mid(13).trimmed();
            // The word boundary keeps this pattern from matching inside filename="...", which
            // would overwrite the field's name with the file's name.
            static const QRegularExpression name(QStringLiteral("\\bname=\"([^\"]*)\""));
            static const QRegularExpression file(QStringLiteral("filename=\"([^\"]*)\""));
            const QString s = QString::fromUtf8(l);
            if (auto m = name.match(s); m.hasMatch()) part.name = m.captured(1).toUtf8();
            // fileName stays unset for plain fields. The other methods rely on this to tell files
            // from fields, so even an empty file name marks a file.
            if (auto m = file.match(s); m.hasMatch()) part.fileName = m.captured(1).toUtf8();
        }
        part.value = request.body.mid(headerEnd + 4, next - headerEnd - 4);
        parts.append(part);
        // Skips the line break only, which leaves the position on the delimiter, where the loop
        // expects it.
        pos = next + 2;
    }
    return parts;
}

// --- set-up --------------------------------------------------------------------------------------

FakeBilling::FakeBilling(FakeAccountServer& server, QByteArray panelKey) : _server(server), _panelKey(std::move(panelKey)) {
    if (_panelKey.isEmpty()) _panelKey = BuildConfig::instance().string("panelModuleKey").toUtf8();
    // Wraps a member function as a server handler. A new endpoint needs a method of this same
    // signature and one more bind line below.
    auto bind = [this](const QString& path, FakeResponse (FakeBilling::*handler)(const RecordedRequest&)) {
        _server.on(path, [this, handler](const RecordedRequest& r) { return (this->*handler)(r); });
    };
    bind(FakeAccountServer::addonEndpoint("account_status.php"), &FakeBilling::accountStatus);
    bind(FakeAccountServer::addonEndpoint("notif_delta.php"), &FakeBilling::notifDelta);
    bind(FakeAccountServer::addonEndpoint("invoices.php"), &FakeBilling::invoices);
    bind(FakeAccountServer::addonEndpoint("tickets.php"), &FakeBilling::tickets);
    bind(FakeAccountServer::addonEndpoint("announcements.php"), &FakeBilling::announcementList);
    bind(FakeAccountServer::addonEndpoint("announcement.php"), &FakeBilling::latestAnnouncement);
    bind(FakeAccountServer::addonEndpoint("register.php"), &FakeBilling::registration);
    bind(FakeAccountServer::addonEndpoint("products.php"), &FakeBilling::products);
    bind(FakeAccountServer::addonEndpoint("password_reset_request.php"), &FakeBilling::resetRequest);
    bind(FakeAccountServer::addonEndpoint("password_reset_confirm.php"), &FakeBilling::resetConfirm);
    bind(FakeAccountServer::addonEndpoint("password_change.php"), &FakeBilling::passwordChange);
    bind(FakeAccountServer::addonEndpoint("affiliate.php"), &FakeBilling::affiliate);
    bind(billingApiPath(), &FakeBilling::validateLogin);
    bind(panelPath(), &FakeBilling::panel);
}

FakeAccount& FakeBilling::addAccount(const QString& email, const QString& password, Json packages) {
    FakeAccount a;
    a.email = email;
    a.password = password;
    a.packages = std::move(packages);
    _accounts.push_back(a);
    // Refers to the stored account, not to the local copy, so what a test changes through it shows
    // up in later answers.
    return _accounts.back();
}

FakeAccount* FakeBilling::account(const QString& email) {
    // Emails match without regard to case or surrounding spaces. The first match wins, so a second
    // account added with the same email is never found.
    for (auto& a : _accounts) {
        if (lower(a.email) == lower(email)) return &a;
    }
    return nullptr;
}

bool FakeBilling::apiHeadersValid(const RecordedRequest& request) const {
    const BuildConfig& build = BuildConfig::instance();
    // A header that was not sent compares unequal to any value and is refused like a wrong one.
    return request.header("x-api-identifier") == build.string("apiIdentifier").toUtf8() &&
           request.header("x-api-secret") == build.string("apiSecret").toUtf8();
}

FakeBilling::Authenticated FakeBilling::authenticate(const RecordedRequest& request) {
    // Exactly one outcome is set: either refusal, or account together with body. Callers must
    // return the refusal before they touch account, which is null in that case.
    Authenticated out;
    if (!apiHeadersValid(request)) {
        out.refusal = addonError(401, QStringLiteral("Invalid API credentials"));
        return out;
    }
    if (request.header("content-type").value_or("").startsWith("multipart/form-data")) {
        // Starting from an object lets a form without fields pass the object check below and go on
        // to the login check. File parts are left out here; tickets() parses the request again to
        // store them.
        out.body = Json::object();
        for (const FormPart& p : parseForm(request)) {
            if (!p.fileName) out.body[p.name.toStdString()] = p.value.toStdString();
        }
    } else {
        out.body = request.json().value_or(Json());
    }
    if (!out.body.is_object()) {
        out.refusal = addonError(400, QStringLiteral("Invalid request body"));
        return out;
    }
    FakeAccount* a = account(text(out.body, "email"));
    if (!a || a->password != text(out.body, "password")) {
        out.refusal = addonError(401, QStringLiteral("Invalid email or password"));
        return out;
    }
    out.account = a;
    return out;
}

// --- add-on endpoints ----------------------------------------------------------------------------

FakeResponse FakeBilling::accountStatus(const RecordedRequest& request) {
    if (!apiHeadersValid(request)) return addonError(401, QStringLiteral("Invalid API credentials"));
    const Json body = request.json().value_or(Json());
    const FakeAccount* a = account(text(body, "email"));
    // An unknown email is reported as not closed, just like an open account.
    return FakeResponse::json(Json{{"success", true}, {"closed", a ? a->closed : false}});
}

// Replies due by now join their tickets, as if the support team had just answered.
static void revealLaterReplies(FakeAccount& a) {
    for (FakeTicket& t : a.tickets) {
        // With laterAtSeconds at 1000, a request at 999 sees nothing new and one at 1000 sees the
        // replies. Nothing runs on a timer: they appear when notifDelta() or tickets() next
        // handles a request for the account.
        if (t.laterReplies.empty() || nowSeconds() < t.laterAtSeconds) continue;
        const QString now = QDateTime::fromSecsSinceEpoch(nowSeconds(), Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        for (Json reply : t.laterReplies) {
            if (!reply.contains("date")) reply["date"] = toStd(now);
            t.replies.push_back(reply);
        }
        // Emptying the list makes sure that the next request does not add the same replies again.
        t.laterReplies = Json::array();
        t.status = QStringLiteral("Answered");
        t.lastReply = now;
    }
}

// --- notification poller: one ticket row of the list answer (also the delta digest's projection)
static Json ticketListRow(const FakeTicket& t) {
    // The ticket list and notifDelta() both hash arrays of these rows. A field added here changes
    // both digests alike; building the rows in two places would let them drift apart.
    return Json{{"id", t.id}, {"tid", toStd(QStringLiteral("T-%1").arg(t.id))}, {"subject", toStd(t.subject)},
                {"status", toStd(t.status)}, {"date", "2025-03-01 14:05:00"}, {"lastreply", toStd(t.lastReply)}};
}
// --- end notification poller

FakeResponse FakeBilling::notifDelta(const RecordedRequest& request) {
    Authenticated auth = authenticate(request);
    if (auth.refusal) return *auth.refusal;
    if (text(auth.body, "action") != QLatin1String("check")) return addonError(400, QStringLiteral("Unknown action"), "INVALID_ACTION");
    // The comparison includes the JSON type, so the text "1" is refused where the number 1 is
    // accepted.
    if (field(auth.body, "protocol_version") != Json(1))
        return addonError(400, QStringLiteral("Unsupported protocol"), "PROTOCOL_UNSUPPORTED");
    // Must run before the digests are taken, so that replies now due change the tickets digest in
    // this very answer.
    revealLaterReplies(*auth.account);
    auto digest = [](const Json& v) { return md5Hex(dumpJsonBytes(v)).toStdString(); };
    // --- notification poller: each digest is the projection digest its list answer carries
    Json tickets = Json::array();
    for (const auto& t : auth.account->tickets) tickets.push_back(ticketListRow(t));
    // --- end notification poller
    return addonOk(Json{{"protocolVersion", 1},
                        {"digests",
                         {{"tickets", digest(tickets)}, {"invoices", digest(auth.account->invoices)}, {"announcements", digest(announcements)}}}});
}

FakeResponse FakeBilling::invoices(const RecordedRequest& request) {
    Authenticated auth = authenticate(request);
    if (auth.refusal) return *auth.refusal;
    const QString action = text(auth.body, "action");
    const Json& rows = auth.account->invoices;
    if (action == QLatin1String("list")) {
        // A missing, unreadable or negative limit or page becomes 1, so a request without a limit
        // gets one row per page.
        const qint64 limit = std::max<qint64>(1, text(auth.body, "limit").toLongLong());
        const qint64 page = std::max<qint64>(1, text(auth.body, "page").toLongLong());
        const QString status = text(auth.body, "status");
        Json selected = Json::array();
        for (const Json& row : rows) {
            // Without a status every row is selected; otherwise the status is compared without
            // regard to case.
            if (status.isEmpty() || lower(jsonText(row.value("status", Json())).value_or(QString())) == lower(status)) selected.push_back(row);
        }
        Json pageRows = Json::array();
        // Pages count from 1. With 13 selected rows, page 2 at limit 10 covers the indexes 10 to
        // 19 and returns the last three rows; a page past the end is empty.
        for (qint64 i = (page - 1) * limit; i < qint64(selected.size()) && i < page * limit; ++i) pageRows.push_back(selected[size_t(i)]);
        // The total counts the rows left by the status filter, over all pages. The digest covers
        // the account's unfiltered rows, so it equals the invoices digest of notifDelta() whatever
        // page or status was asked for.
        Json data{{"invoices", pageRows}, {"total", selected.size()}, {"page", page}, {"limit", limit},
                  {"projectionDigest", md5Hex(dumpJsonBytes(rows)).toStdString()}};
        if (auth.account->renewalExperiment) data["renewal_experiment"] = *auth.account->renewalExperiment;
        return addonOk(data);
    }
    const QString id = text(auth.body, "invoiceid");
    for (const Json& row : rows) {
        if (jsonText(row.value("id", Json())).value_or(QString()) != id) continue;
        if (action == QLatin1String("detail")) {
            // Works on a copy: a line item added to the stored row would change the invoices
            // digest although no invoice had changed.
            Json detail = row;
            // A row of the scenario may carry its own line items.
            if (!detail.contains("lineitems"))
                detail["lineitems"] = Json::array({Json{{"description", "VPN plan"}, {"amount", row.value("total", Json("0"))}, {"taxed", 0}}});
            return addonOk(detail);
        }
        if (action == QLatin1String("sso_link"))
            return addonOk(Json{{"redirectUrl", toStd(QStringLiteral("https://billing.example.test/viewinvoice.php?id=%1&sso=%2")
                                                           .arg(id, QString::fromLatin1(md5Hex(id.toUtf8()))))}});
    }
    // Reached when no row had the id or the action is unknown, and the action decides between 404
    // and 400.
    if (action == QLatin1String("detail") || action == QLatin1String("sso_link")) return addonError(404, QStringLiteral("Invoice not found"));
    return addonError(400, QStringLiteral("Unknown action"), "INVALID_ACTION");
}

FakeResponse FakeBilling::tickets(const RecordedRequest& request) {
    Authenticated auth = authenticate(request);
    if (auth.refusal) return *auth.refusal;
    FakeAccount& a = *auth.account;
    revealLaterReplies(a);
    const QString action = text(auth.body, "action");
    // The pointer refers to an element of the account's ticket list, so nothing may be added to
    // that list while it is in use. The create action, which does add one, returns before the
    // lookup.
    auto find = [&a](qint64 id) -> FakeTicket* {
        for (auto& t : a.tickets) {
            if (t.id == id) return &t;
        }
        return nullptr;
    };
    // A file is identified by type, relatedId and index. The index counts only file parts and
    // starts at 0 for each message, so two files on reply 701 are stored as 701/0 and 701/1.
    auto storeFiles = [&request](FakeTicket& t, const QString& type, qint64 relatedId) {
        int index = 0;
        for (const FormPart& p : parseForm(request)) {
            if (!p.fileName) continue;
            t.attachments.append(Json{{"type", toStd(type)}, {"relatedId", relatedId}, {"index", index++},
                                      {"filename", p.fileName->toStdString()}, {"data", p.value.toBase64().toStdString()},
                                      {"contentType", p.contentType.toStdString()}});
        }
    };
    auto row = [](const FakeTicket& t) { return ticketListRow(t); };
    if (action == QLatin1String("departments")) return addonOk(departments);
    if (action == QLatin1String("list")) {
        Json rows = Json::array();
        for (const auto& t : a.tickets) rows.push_back(row(t));
        return addonOk(Json{{"tickets", rows}, {"total", rows.size()}, {"projectionDigest", md5Hex(dumpJsonBytes(rows)).toStdString()}});
    }
    if (action == QLatin1String("create")) {
        FakeTicket t;
        t.id = _nextTicketId++;
        t.subject = text(auth.body, "subject");
        t.message = text(auth.body, "message");
        t.departmentId = text(auth.body, "deptid").toLongLong();
        t.priority = text(auth.body, "priority");
        // Files of the opening message carry relatedId 0, while those of a reply carry the reply's
        // id.
        storeFiles(t, QStringLiteral("ticket"), 0);
        a.tickets.append(t);
        return addonOk(Json{{"ticketId", t.id}, {"tid", toStd(QStringLiteral("T-%1").arg(t.id))}});
    }
    // The actions from here on need an existing ticket, so this lookup comes before an unknown
    // action is reported.
    FakeTicket* t = find(text(auth.body, "ticketid").toLongLong());
    if (!t) return addonError(404, QStringLiteral("Ticket not found"));
    if (action == QLatin1String("detail")) {
        Json detail = row(*t);
        detail["ticketid"] = t->id;
        detail["message"] = toStd(t->message);
        detail["priority"] = toStd(t->priority);
        detail["replies"] = Json{{"reply", t->replies}};
        if (!t->name.isEmpty()) detail["name"] = toStd(t->name);
        if (!t->deptName.isEmpty()) detail["deptname"] = toStd(t->deptName);
        return addonOk(detail);
    }
    if (action == QLatin1String("reply")) {
        // Derived from the ticket and the replies it already has, so it must be computed before
        // the new one is added: ticket 7 with two replies gives 7 * 100 + 2 + 1 = 703.
        const qint64 replyId = t->id * 100 + qint64(t->replies.size()) + 1;
        t->replies.push_back(Json{{"replyid", replyId}, {"name", "Client"}, {"message", toStd(text(auth.body, "message"))},
                                  {"date", "2025-03-02 09:00:00"}, {"admin", ""}});
        storeFiles(*t, QStringLiteral("reply"), replyId);
        // Set whatever the status was before, so replying to a closed ticket opens it again.
        t->status = QStringLiteral("Customer-Reply");
        return addonOk(Json{{"replyId", replyId}});
    }
    if (action == QLatin1String("close")) {
        t->status = QStringLiteral("Closed");
        return addonOk(Json::object());
    }
    if (action == QLatin1String("attachment")) {
        for (const Json& file : t->attachments) {
            // The three parts of the key are compared as text. The request spells the second one
            // "relatedid", the stored record "relatedId".
            if (jsonText(file["type"]) == text(auth.body, "type") && jsonText(file["relatedId"]) == text(auth.body, "relatedid") &&
                jsonText(file["index"]) == text(auth.body, "index"))
                return addonOk(Json{{"filename", file["filename"]}, {"data", file["data"]}});
        }
        return addonError(404, QStringLiteral("Attachment not found"));
    }
    return addonError(400, QStringLiteral("Unknown action"), "INVALID_ACTION");
}

FakeResponse FakeBilling::announcementList(const RecordedRequest& request) {
    const QString language = request.queryItems().queryItemValue(QStringLiteral("lang"));
    Json selected = Json::array();
    for (const Json& a : announcements) {
        // An announcement without a language counts as "default", and those are returned whatever
        // language is asked for.
        const QString l = jsonText(a.value("language", Json("default"))).value_or(QStringLiteral("default"));
        if (language.isEmpty() || l == language || l == QLatin1String("default")) selected.push_back(a);
    }
    // The digest is sent with spaces around it, so a client has to trim it before comparing it
    // with one from notifDelta().
    return FakeResponse::json(Json{{"success", true}, {"message", nullptr}, {"announcements", selected},
                                   {"projectionDigest", toStd(QStringLiteral("  %1 ").arg(QString::fromLatin1(md5Hex(dumpJsonBytes(selected)))))}});
}

FakeResponse FakeBilling::latestAnnouncement(const RecordedRequest& request) {
    const QString language = request.queryItems().queryItemValue(QStringLiteral("lang"));
    Json data = Json::object();
    for (const Json& a : announcements) {
        const std::string l = toStd(jsonText(a.value("language", Json("default"))).value_or(QStringLiteral("default")));
        if (!language.isEmpty() && l != toStd(language) && l != "default") continue;
        // Keeps the highest id per language, whatever the order of the list: of the ids 5 and 3 in
        // one language, 5 stays. A request for "de" can get both a "de" and a "default" entry.
        if (!data.contains(l) || data[l]["id"].get<qint64>() < a["id"].get<qint64>()) data[l] = a;
    }
    return FakeResponse::json(Json{{"success", true}, {"message", nullptr}, {"data", data}});
}

FakeResponse FakeBilling::registration(const RecordedRequest& request) {
    const Json body = request.json().value_or(Json());
    auto fail = [](int status, const char* message, const char* code, Json data = nullptr) {
        return FakeResponse::json(Json{{"success", false}, {"msg", message}, {"code", code}, {"data", std::move(data)}}, status);
    };
    if (!body.is_object()) return fail(400, "Invalid request body", "BAD_REQUEST");
    const QString email = text(body, "email"), password = text(body, "password");
    const QString productId = text(body, "productId");
    // The expected signature is the Base64 of these five fields in exactly this order with no
    // separators. Any other order gives a 403.
    const QByteArray sign = (productId + password + email + text(body, "lastName") + text(body, "firstName")).toUtf8().toBase64();
    if (text(body, "sign").toUtf8() != sign) return fail(403, "Invalid signature", "BAD_SIGNATURE");
    FakeAccount* existing = account(email);
    // Only the JSON value true counts; a missing field or the text "true" does not.
    const bool allowExisting = field(body, "allowExistingEmail") == Json(true);
    if (existing && !allowExisting) return fail(409, "Email already registered", "EMAIL_EXISTS");
    if (existing && existing->password != password) return fail(401, "Invalid credentials", "AUTH_INVALID_CREDENTIALS");
    // A non-empty ackDuplicate skips the search for an active package and lets the order through.
    if (existing && text(body, "ackDuplicate").isEmpty()) {
        for (const Json& p : existing->packages) {
            if (lower(jsonText(p.value("status", Json())).value_or(QString())) == QLatin1String("active")) {
                // As the add-on refuses a second plan: the service it found, the step it recommends
                // and the nonce that acknowledges buying anyway.
                // The days to the package's due date, as the add-on counts them.
                const QDate due = QDate::fromString(jsonText(p.value("next_due_date", Json())).value_or(QString()), Qt::ISODate);
                const QDate today = QDateTime::fromSecsSinceEpoch(nowSeconds(), Qt::UTC).date();
                // A due date ten days ahead gives 10 and one in the past gives 0. A missing or
                // unreadable date gives 30.
                const qint64 daysLeft = due.isValid() ? std::max<qint64>(0, today.daysTo(due)) : 30;
                const Json service{{"service_id", p.value("id", Json(0))},
                                   {"product_name", p.value("name", Json(""))},
                                   {"days_left", daysLeft},
                                   {"usage_known", false},
                                   {"recommendation", "renew"}};
                const Json data{{"serviceId", p.value("id", Json(0))},
                                {"services", Json::array({service})},
                                {"lead", "renew"},
                                {"lead_service_id", p.value("id", Json(0))},
                                {"nonce", toStd(QStringLiteral("ack-%1").arg(jsonText(p.value("id", Json(0))).value_or(QString())))}};
                Json r{{"success", false}, {"msg", "You already have an active service"}, {"code", "HAS_ACTIVE_SERVICE"},
                       {"data", data}, {"renew_url", "https://billing.example.test/renew"}};
                return FakeResponse::json(r, 409);
            }
        }
    }
    // An existing account gets here only with allowExistingEmail and the right password. It is
    // reused, and the order adds an invoice but no package.
    FakeAccount& a = existing ? *existing : addAccount(email, password);
    const qint64 clientId = _nextClientId++;
    // All ids of an order follow from the client number, so a test can work them out: client 5
    // gets invoice 10005, order 20005 and service 30005. Each order takes a new client number,
    // even for an existing account.
    const qint64 invoiceId = clientId + 10000;
    qint64 pid = 0;
    QString price = QStringLiteral("9.99");
    for (const Json& plan : plans) {
        // A product id that matches no plan is still accepted and keeps pid 0 and the price 9.99.
        if (jsonText(plan.value("id", Json())) != productId) continue;
        pid = plan.value("pid", Json(0)).get<qint64>();
        price = jsonText(plan.value("priceDollar", Json())).value_or(price);
    }
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    // Stored with the account, so the invoice list and the invoices digest of notifDelta() change
    // with the next request.
    a.invoices.push_back(Json{{"id", invoiceId},      {"invoicenum", toStd(QStringLiteral("INV-%1").arg(invoiceId))},
                              {"status", "Unpaid"},   {"total", toStd(price)},
                              {"subtotal", toStd(price)}, {"balance", toStd(price)},
                              {"currencyCode", "USD"}, {"currencyPrefix", "$"},
                              {"currencySuffix", " USD"}, {"date", toStd(today)},
                              {"dueDate", toStd(QDate::currentDate().addDays(7).toString(Qt::ISODate))}});
    return FakeResponse::json(Json{{"success", true}, {"msg", nullptr},
                                   {"data",
                                    {{"productId", toStd(productId)}, {"pid", pid}, {"clientId", toStd(QString::number(clientId))},
                                     {"email", toStd(email)}, {"orderId", toStd(QString::number(clientId + 20000))},
                                     {"serviceIds", toStd(QString::number(clientId + 30000))}, {"invoiceId", toStd(QString::number(invoiceId))},
                                     {"invoiceUrl", toStd(QStringLiteral("https://billing.example.test/viewinvoice.php?id=%1").arg(invoiceId))},
                                     {"autoLoginUrl", "https://billing.example.test/dologin.php?token=t"}, {"workflow", "invoice"}}}});
}

FakeResponse FakeBilling::products(const RecordedRequest& request) {
    if (request.queryItems().queryItemValue(QStringLiteral("env")) != QLatin1String("production"))
        return FakeResponse::json(Json{{"success", false}, {"msg", "Unknown environment"}, {"data", nullptr}}, 400);
    return FakeResponse::json(Json{{"success", true}, {"msg", nullptr}, {"data", plans}});
}

FakeResponse FakeBilling::resetRequest(const RecordedRequest& request) {
    if (!apiHeadersValid(request)) return addonError(403, QStringLiteral("Forbidden"));
    const QString email = text(request.json().value_or(Json()), "email");
    // The answer is the same whether or not the account exists; only a known email gets a code.
    if (account(email)) {
        // The upper bound is exclusive, so a random code has six digits, from 100000 to 999999. A
        // fixedResetCode replaces it.
        const QString code =
            fixedResetCode.isEmpty() ? QString::number(QRandomGenerator::global()->bounded(100000, 1000000)) : fixedResetCode;
        // Stored under the normalised email, which resetConfirm() looks up in the same form. A new
        // request replaces the earlier code, and each one lasts 900 seconds.
        resetCodes[lower(email)] = {code, nowSeconds() + 900};
    }
    return FakeResponse::json(Json{{"success", true}, {"message", "If the account exists, a reset code has been sent"}});
}

FakeResponse FakeBilling::resetConfirm(const RecordedRequest& request) {
    if (!apiHeadersValid(request)) return addonError(403, QStringLiteral("Forbidden"));
    const Json body = request.json().value_or(Json());
    const QString email = lower(text(body, "email"));
    auto it = resetCodes.find(email);
    if (it == resetCodes.end() || it->code != text(body, "code")) return addonError(400, QStringLiteral("Invalid reset code"));
    // A code requested at 1000 works until 1899 and is refused from 1900 on. It stays stored, so
    // repeated tries keep reporting that it expired.
    if (it->expiresAtSeconds <= nowSeconds()) return addonError(400, QStringLiteral("Reset code expired"));
    if (FakeAccount* a = account(email)) a->password = text(body, "newPassword");
    // A code works once: a second confirmation finds no entry and is answered as an invalid code.
    resetCodes.erase(it);
    return FakeResponse::json(Json{{"success", true}, {"message", "Password has been reset"}});
}

FakeResponse FakeBilling::passwordChange(const RecordedRequest& request) {
    if (!apiHeadersValid(request)) return addonError(403, QStringLiteral("Forbidden"));
    const Json body = request.json().value_or(Json());
    FakeAccount* a = account(text(body, "email"));
    if (!a) return addonError(404, QStringLiteral("User not found"));
    if (a->password != text(body, "currentPassword")) return addonError(401, QStringLiteral("Current password is incorrect"));
    // Takes effect at once, so the next request to any endpoint that checks the password needs the
    // new one.
    a->password = text(body, "newPassword");
    return FakeResponse::json(Json{{"success", true}, {"message", "Password changed"}});
}

// The referral programme: every account is an affiliate with a link of its own.
FakeResponse FakeBilling::affiliate(const RecordedRequest& request) {
    if (!apiHeadersValid(request)) return addonError(401, QStringLiteral("Invalid API credentials"));
    const QUrlQuery query = request.queryItems();
    // Email and password come in the query and not in a body; full decoding turns "%2B" back into
    // "+" before they are compared.
    const FakeAccount* a = account(query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded));
    if (!a || a->password != query.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded))
        return FakeResponse::json(Json{{"success", false}, {"msg", "Invalid email or password"}});
    // Derived from the lower-cased email, so an account keeps the same id and referral link on
    // every call.
    const std::string id = md5Hex(a->email.toLower().toUtf8()).left(8).toStdString();
    const Json stats{{"visitors", 12}, {"balance", "4.50"}, {"minimum_payout_amount", "25.00"}, {"earning_percentage", "20"},
                     {"currency_code", "USD"}, {"currency_prefix", "$"}};
    return FakeResponse::json(Json{{"success", true},
                                   {"data", Json{{"affiliate_id", id}, {"referral_url", "https://quorbixvpn.example.test/r/" + id},
                                                 {"is_new_affiliate", false}, {"stats", stats}}}});
}

// --- the billing system's API --------------------------------------------------------------------

FakeResponse FakeBilling::validateLogin(const RecordedRequest& request) {
    // The API credentials are form fields here, not headers. The access key is the MD5 of
    // timestamp, identifier, nonce and secret joined in that order.
    QHash<QByteArray, QByteArray> f;
    for (const FormPart& p : parseForm(request)) f.insert(p.name, p.value);
    const BuildConfig& build = BuildConfig::instance();
    const QByteArray expectedKey =
        md5Hex(f.value("timestamp") + f.value("identifier") + f.value("nonce") + build.string("apiSecret").toUtf8());
    if (f.value("identifier") != build.string("apiIdentifier").toUtf8() || f.value("accesskey") != expectedKey)
        return FakeResponse::json(Json{{"result", "error"}, {"message", "Authentication Failed"}}, 403);
    // From here on errors are sent with status 200, so a client has to read the result field; only
    // failed API credentials give a 403.
    if (f.value("action") != "ValidateLogin" || f.value("responsetype") != "json")
        return FakeResponse::json(Json{{"result", "error"}, {"message", "Command Not Found"}});
    const FakeAccount* a = account(QString::fromUtf8(f.value("email")));
    // password2 carries the MD5 of the password as lower-case hex, not the password itself.
    if (!a || md5Hex(a->password.toUtf8()) != f.value("password2"))
        return FakeResponse::json(Json{{"result", "error"}, {"message", "Email or Password Invalid"}});
    return FakeResponse::json(Json{{"result", "success"}, {"userid", 1}, {"passwordhash", "x"}});
}

// --- the panel module ----------------------------------------------------------------------------

FakeResponse FakeBilling::panelAnswer(const Json& answer) {
    // The JSON is encrypted by authcodeEncode first and its text is then spread by pairEncode, so
    // a client must undo the two in reverse order. Without panelAnswerExpiry the answer does not
    // expire; a time in the past there produces one that is already expired.
    const QString authcode = authcodeEncode(QString::fromUtf8(dumpJsonBytes(answer)), _panelKey, panelAnswerExpiry.value_or(0));
    // Keeps the exact bytes that are sent.
    lastPanelAnswer = pairEncode(authcode, _panelKey).toLatin1();
    return FakeResponse::text(lastPanelAnswer, 200, "text/html; charset=UTF-8");
}

FakeResponse FakeBilling::panel(const RecordedRequest& request) {
    // The query is form-encoded: "+" and "/" of the Base64 text arrive escaped.
    const QString data = request.queryItems().queryItemValue(QStringLiteral("data"), QUrl::FullyDecoded);
    // The request carries only the authcode layer, while answers add the pair layer on top. Text
    // that is expired, damaged or made with another key decodes to an empty string and gets the
    // same error as text that is not a JSON object.
    const QString decoded = authcodeDecode(data, _panelKey, nowSeconds());
    const auto credentials = decoded.isEmpty() ? std::nullopt : parseJson(decoded.toUtf8());
    if (!credentials || !credentials->is_object())
        return panelAnswer(Json{{"result", "error"}, {"message", "Invalid or expired request data"}});
    const FakeAccount* a = account(text(*credentials, "email"));
    if (!a || a->password != text(*credentials, "password"))
        return panelAnswer(Json{{"result", "error"}, {"message", "Invalid email or password"}});
    // Errors and successes alike go through panelAnswer(), so a client learns the result only
    // after decoding.
    return panelAnswer(Json{{"result", "success"}, {"package", a->packages}});
}

} // namespace qn::fake
