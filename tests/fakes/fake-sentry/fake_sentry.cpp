/*
 * Records crash-report envelopes posted to a local HTTPS server and answers each one. The route
 * set up in start() has parse() split the body, then stores the result, signals it and picks the
 * response. dsn() and items() are for the test: one tells the client where to send, the other
 * reads back what came.
 */
#include "fake_sentry.h"

namespace qn::fake {

QString EnvelopeItem::type() const {
    return header.is_object() && header.contains("type") && header["type"].is_string()
               ? toQString(header["type"].get<std::string>())
               : QString();
}

std::optional<RecordedEnvelope> RecordedEnvelope::parse(const QByteArray& body) {
    RecordedEnvelope out;
    out.raw = body;
    qsizetype at = body.indexOf('\n');
    // The envelope header must end in a newline, even when no items follow.
    if (at < 0) return std::nullopt;
    auto header = parseJson(body.left(at));
    if (!header || !header->is_object()) return std::nullopt;
    out.header = *header;
    ++at;
    while (at < body.size()) {
        const qsizetype end = body.indexOf('\n', at);
        if (end < 0) return std::nullopt;
        auto itemHeader = parseJson(body.mid(at, end - at));
        if (!itemHeader || !itemHeader->is_object()) return std::nullopt;
        EnvelopeItem item;
        item.header = *itemHeader;
        at = end + 1;
        // With a length, the payload is cut by byte count and may contain newlines; the newline
        // after it is optional. Without one, the payload ends at the next newline or at the end of
        // the body.
        if (itemHeader->contains("length") && (*itemHeader)["length"].is_number_integer()) {
            const qint64 length = (*itemHeader)["length"].get<qint64>();
            if (length < 0 || at + length > body.size()) return std::nullopt;
            item.payload = body.mid(at, length);
            at += length;
            if (at < body.size() && body[at] == '\n') ++at;
        } else {
            qsizetype stop = body.indexOf('\n', at);
            if (stop < 0) stop = body.size();
            item.payload = body.mid(at, stop - at);
            at = stop + 1;
        }
        out.items << item;
    }
    return out;
}

FakeSentry::FakeSentry(QObject* parent) : QObject(parent) {}

bool FakeSentry::start(const QHostAddress& address, quint16 port) {
    if (!_server.start(address, port)) return false;
    _server.on(envelopePath(), [this](const RecordedRequest& request) {
        auto envelope = RecordedEnvelope::parse(request.body);
        if (!envelope) {
            ++_malformed;
            return FakeResponse::text("bad envelope", 400);
        }
        envelope->auth = request.header("x-sentry-auth").value_or(QByteArray());
        // Stored before the signal, so a slot can read the new envelope as envelopes().last(). A
        // malformed body only raises the counter and emits nothing.
        _envelopes << *envelope;
        emit envelopeReceived();
        if (_response) return *_response;
        Json id = Json::object();
        if (envelope->header.contains("event_id")) id["id"] = envelope->header["event_id"];
        return FakeResponse::json(id);
    });
    return true;
}

QString FakeSentry::dsn(int projectId) const {
    const QString origin = _server.origin();  // https://127.0.0.1:<port>
    return QStringLiteral("https://%1@%2/%3").arg(QLatin1String(kPublicKey), origin.mid(8)).arg(projectId);
}

QString FakeSentry::envelopePath(int projectId) const { return QStringLiteral("/api/%1/envelope/").arg(projectId); }

void FakeSentry::respondWith(FakeResponse response) { _response = std::move(response); }

QList<Json> FakeSentry::items(const QString& type) const {
    QList<Json> out;
    for (const auto& e : _envelopes)
        for (const auto& i : e.items)
            if (i.type() == type)
                if (auto j = i.json()) out << *j;
    return out;
}

} // namespace qn::fake
