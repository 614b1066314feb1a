/*
 * Serves a small HTTP/1.1 control API over the core's shared state. Bytes from a client are cut
 * into requests by its connection object and passed to the controller, which records them,
 * optionally delays them, checks the secret and routes on the first path segment. Replies travel
 * back through a callback, either at once or from a timer, since delay tests take their outcome
 * from the state up front and then only wait for the simulated time. Everything runs on the Qt
 * event loop, so state may change between starting a timer and its firing. The listener must be
 * opened with listen before clients can connect.
 */
#include "controller.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cctype>

#include "core_log.h"

#include <QDateTime>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <set>

namespace fakecore {

using Json = nlohmann::ordered_json;

namespace {

// Covers the statuses sent by this controller; another status still gets a valid status line with
// the neutral word "Status".
const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Compact JSON with HTML characters escaped and a trailing newline, as the controller renders it.
QByteArray renderJson(const Json& value) {
    // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw, and
    // names or hosts in the value may come from outside.
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else out += c;
    }
    return QByteArray::fromStdString(out + "\n");
}

HttpResponse json(int status, const Json& value) { return {status, "application/json", renderJson(value)}; }
HttpResponse message(int status, const char* text) { return json(status, Json{{"message", text}}); }
// With no content type and no body, send leaves out the Content-Type header; a 405 still carries
// "Content-Length: 0", a 204 does not.
HttpResponse empty(int status) { return {status, {}, {}}; }

// The proxies replies: outer members separated by ", " and ": ", no trailing newline.
QByteArray looseObject(const Json& object) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : object.items()) {
        if (!first) out += ", ";
        first = false;
        // Only this outer level is spaced; nested values are dumped compactly. An object with a =
        // {"b":1} and c = 2 becomes {"a": {"b":1}, "c": 2}.
        out += Json(k).dump() + ": " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return QByteArray::fromStdString(out + "}");
}

} // namespace

// One client connection of the controller: HTTP/1.1 with keep-alive, one request at a time.
class HttpConnection : public QObject {
public:
    HttpConnection(Controller* controller, QTcpSocket* socket) : QObject(controller), controller_(controller), socket_(socket) {
        // The server is the parent of a pending socket. Taking it over ties its life to this
        // object, so deleting the connection also deletes the socket.
        socket_->setParent(this);
        // A read may bring part of a request or several at once, so bytes are only appended here
        // and next decides whether a whole request is ready.
        connect(socket_, &QTcpSocket::readyRead, this, [this] {
            buffer_ += socket_->readAll();
            next();
        });
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

private:
    // Takes at most one complete request off the front of the buffer and hands it to the
    // controller. It can be called at any time: while a reply is pending or the request is
    // incomplete it returns and leaves the buffer untouched.
    void next() {
        // Keeps replies in request order: a pipelined request stays buffered until send clears the
        // flag, even when the current answer is delayed.
        if (busy_) return;
        int end = buffer_.indexOf("\r\n\r\n");
        if (end < 0) return;
        QList<QByteArray> lines = buffer_.left(end).split('\n');
        HttpRequest req;
        QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        // A request line needs method, target and version. The stream cannot be resynchronised
        // after a malformed one, so the connection is closed after the 400.
        if (first.size() < 3) {
            socket_->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket_->disconnectFromHost();
            return;
        }
        req.method = first[0];
        req.target = first[1];
        const bool http10 = first[2].trimmed() == "HTTP/1.0";
        for (int i = 1; i < lines.size(); ++i) {
            // Lines were split on the line feed alone, so trimming also removes the carriage
            // return left at the end.
            QByteArray l = lines[i].trimmed();
            int colon = l.indexOf(':');
            // Drops lines with no colon or with an empty name. Names are stored in lower case to
            // match the lookup in HttpRequest, and a repeated header keeps its last value.
            if (colon <= 0) continue;
            req.headers[l.left(colon).trimmed().toLower()] = l.mid(colon + 1).trimmed();
        }
        // A missing or non-numeric length converts to 0, which means a request without a body.
        const int length = req.header("content-length").toInt();
        // Nothing has been removed from the buffer yet, so the next readyRead parses the same
        // headers again. With a 100-byte header block and length 20, processing waits for 124
        // bytes: headers, the four-byte separator and the body.
        if (buffer_.size() < end + 4 + length) return;
        req.body = buffer_.mid(end + 4, length);
        buffer_.remove(0, end + 4 + length);
        const QByteArray connection = req.header("connection").toLower();
        // HTTP/1.1 stays open unless the client asks to close; HTTP/1.0 closes unless it asks for
        // keep-alive.
        closeAfter_ = connection == "close" || (http10 && connection != "keep-alive");
        // Must be set before handle is called: the reply may run inside that call, and send resets
        // the flag.
        busy_ = true;
        const QByteArray origin = req.header("origin");
        // The client can disconnect while an answer is waiting on a timer. The guarded pointer is
        // null by then and the reply is dropped instead of reaching a deleted object.
        QPointer<HttpConnection> self(this);
        controller_->handle(req, [self, origin](HttpResponse r) {
            if (self) self->send(r, origin);
        });
    }

    // Writes the reply and frees the connection for its next request. The origin is passed in
    // because the request itself is gone once next returns.
    void send(const HttpResponse& r, const QByteArray& origin) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " " + reasonPhrase(r.status) + "\r\n";
        if (!origin.isEmpty()) out += "Access-Control-Allow-Origin: *\r\nVary: Origin\r\n";
        if (!r.contentType.isEmpty()) out += "Content-Type: " + r.contentType + "\r\n";
        out += "Date: " + QDateTime::currentDateTimeUtc().toString("ddd, dd MMM yyyy HH:mm:ss 'GMT'").toLatin1() + "\r\n";
        // HTTP does not allow a Content-Length header on a 204 reply.
        if (r.status != 204) out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        if (closeAfter_) out += "Connection: close\r\n";
        out += "\r\n" + r.body;
        socket_->write(out);
        busy_ = false;
        if (closeAfter_) {
            socket_->disconnectFromHost();
            return;
        }
        // Bytes already buffered raise no new readyRead, so a pipelined request has to be started
        // from here. Going through the event loop avoids next and send calling each other ever
        // deeper on immediate replies.
        if (!buffer_.isEmpty()) QTimer::singleShot(0, this, [this] { next(); });
    }

    Controller* controller_;
    QTcpSocket* socket_;
    QByteArray buffer_;
    bool busy_ = false;
    bool closeAfter_ = false;
};

// The state is kept by reference and the inbounds as raw pointers, so both must outlive the
// controller. A recorder may be empty, and a delay of 0 or less means immediate answers.
Controller::Controller(CoreState& state, std::vector<MixedInbound*> inbounds, std::string secret, int answerDelayMs,
                       Recorder recorder, QObject* parent)
    : QObject(parent), state_(state), inbounds_(std::move(inbounds)), secret_(std::move(secret)),
      answerDelayMs_(answerDelayMs), recorder_(std::move(recorder)) {
    // One signal may stand for several waiting sockets, hence the loop. Each connection is a child
    // of the controller and deletes itself on disconnect.
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) new HttpConnection(this, s);
    });
}

std::string Controller::listen(const std::string& address) {
    // Go's net.Listen: the port is a decimal number or a service name; anything else is refused.
    auto colon = address.rfind(':');
    // The last colon separates the port, so "[::1]:9090" gives host "[::1]" and service "9090".
    if (colon == std::string::npos) return "listen tcp: address " + address + ": missing port in address";
    std::string host = address.substr(0, colon);
    const std::string service = address.substr(colon + 1);
    quint16 port = 0;
    const bool numeric = !service.empty() && std::all_of(service.begin(), service.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
    if (numeric) {
        // The length test comes first so that std::stoul cannot overflow on a long digit string;
        // the second test catches five-digit values such as 70000.
        if (service.size() > 5 || std::stoul(service) > 65535) return "listen tcp: address " + service + ": invalid port";
        port = quint16(std::stoul(service));
    } else if (const servent* known = service.empty() ? nullptr : getservbyname(service.c_str(), "tcp")) {
        // getservbyname returns the port in network byte order, while QTcpServer expects host
        // order.
        port = ntohs(quint16(known->s_port));
    } else {
        return "listen tcp: lookup tcp/" + service + ": unknown port";
    }
    // QHostAddress parses an IPv6 address without the brackets needed in the host and port
    // notation: "[::1]" becomes "::1".
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    // An empty host, as in ":9090", listens on all interfaces. QHostAddress does not resolve
    // names, so "localhost" is mapped by hand below.
    QHostAddress addr = host.empty() ? QHostAddress(QHostAddress::Any) : QHostAddress(QString::fromStdString(host));
    if (addr.isNull() && host == "localhost") addr = QHostAddress::LocalHost;
    // Stored before binding, so the text is also available when the bind fails; the earlier
    // returns for a bad port leave it unchanged.
    listenText_ = address;
    if (server_.listen(addr, port)) return {};
    std::string reason = server_.serverError() == QAbstractSocket::AddressInUseError ? "address already in use"
                         : server_.serverError() == QAbstractSocket::SocketAccessError ? "permission denied"
                                                                                         : "cannot assign requested address";
    return "listen tcp " + address + ": bind: " + reason;
}

// Entry point for a parsed request. Recording happens before the delay and before the secret
// check, so refused requests appear in the record too, at the time they arrived.
void Controller::handle(const HttpRequest& request, std::function<void(HttpResponse)> reply) {
    if (recorder_) {
        Json event = {{"event", "request"},
                      {"method", request.method.toStdString()},
                      {"path", request.target.toStdString()},
                      {"body", request.body.toStdString()},
                      {"authorization", request.header("authorization").toStdString()}};
        recorder_(event);
    }
    if (answerDelayMs_ > 0) {
        // Request and reply are captured by value because the caller's request is gone when the
        // timer fires.
        QTimer::singleShot(answerDelayMs_, this, [this, request, reply] { dispatch(request, reply); });
        return;
    }
    dispatch(request, reply);
}

// Answers preflights, checks the secret, then routes by path. Within a route the method is tested
// before the entry is looked up, so a wrong method on an unknown tag gives 405 and not 404.
void Controller::dispatch(const HttpRequest& req, const std::function<void(HttpResponse)>& reply) {
    const QByteArray target = req.target;
    const int q = target.indexOf('?');
    const QByteArray rawPath = q < 0 ? target : target.left(q);
    const QUrlQuery query(QString::fromUtf8(q < 0 ? QByteArray() : target.mid(q + 1)));
    const QByteArray method = req.method;

    // CORS preflight is answered before the secret is checked.
    if (method == "OPTIONS" && req.hasHeader("origin") && req.hasHeader("access-control-request-method")) {
        HttpResponse r = empty(204);
        return reply(r);
    }

    if (!secret_.empty()) {
        bool ok;
        // Browsers cannot set an Authorization header on a WebSocket, so an upgrade request may
        // carry the secret in the query. A plain request with a token still needs the header.
        if (req.header("upgrade").toLower() == "websocket" && !query.queryItemValue("token").isEmpty()) {
            ok = query.queryItemValue("token", QUrl::FullyDecoded).toStdString() == secret_;
        } else {
            const QByteArray auth = req.header("authorization");
            const int space = auth.indexOf(' ');
            // The scheme is compared with exact case and everything after the first space must
            // equal the secret: "Bearer abc" matches "abc", "bearer abc" does not.
            ok = space > 0 && auth.left(space) == "Bearer" && auth.mid(space + 1).toStdString() == secret_;
        }
        if (!ok) return reply(message(401, "Unauthorized"));
    }

    QList<QByteArray> segments = rawPath.split('/');
    if (!segments.isEmpty() && segments.first().isEmpty()) segments.removeFirst();
    std::vector<std::string> seg;
    // Decoding after the split keeps an escaped slash inside its segment: "/proxies/a%2Fb" gives
    // "proxies" and "a/b", so tags containing slashes can be addressed.
    for (const auto& s : segments) seg.push_back(QByteArray::fromPercentEncoding(s).toStdString());
    const size_t n = seg.size();
    // Unknown paths get this plain text body, while an unknown tag on a known path gets the JSON
    // "Resource not found".
    const HttpResponse notFound{404, "text/plain; charset=utf-8", "404 page not found\n"};
    const HttpResponse notAllowed = empty(405);
    auto is = [&](std::initializer_list<const char*> methods) {
        return std::any_of(methods.begin(), methods.end(), [&](const char* m) { return method == m; });
    };

    // The path "/" splits into two empty parts; the first was removed, leaving one empty segment.
    if (n == 0 || (n == 1 && seg[0].empty())) {
        if (!is({"GET"})) return reply(notAllowed);
        return reply(json(200, Json{{"hello", "clash"}}));
    }
    const std::string& root = seg[0];
    if (root == "version" && n == 1) {
        if (!is({"GET"})) return reply(notAllowed);
        std::string version = qEnvironmentVariable("QN_FAKE_CORE_VERSION", "1.12.24").toStdString();
        return reply(json(200, Json{{"meta", true}, {"premium", true}, {"version", "sing-box " + version}}));
    }
    if (root == "proxies") {
        if (n == 1) {
            if (!is({"GET"})) return reply(notAllowed);
            Json proxies = Json::object();
            proxies["GLOBAL"] = state_.globalJson();
            for (const auto& e : state_.entries()) proxies[e.tag] = state_.proxyJson(e.tag);
            return reply({200, "text/plain; charset=utf-8", looseObject(Json{{"proxies", proxies}})});
        }
        // May be null for an unknown tag; the branches below test it only after the method check.
        ProxyEntry* entry = state_.find(seg[1]);
        if (n == 2) {
            if (!is({"GET", "PUT"})) return reply(notAllowed);
            if (!entry) return reply(message(404, "Resource not found"));
            if (method == "GET") return reply({200, "text/plain; charset=utf-8", looseObject(state_.proxyJson(seg[1]))});
            // Parsing without exceptions yields a discarded value on bad input, which is not an
            // object and so ends in the 400 below.
            Json body = Json::parse(req.body.toStdString(), nullptr, false);
            if (!body.is_object() || (body.contains("name") && !body["name"].is_string()))
                return reply(message(400, "Body invalid"));
            // The type was checked above because value throws when "name" exists with another
            // type. A missing name reaches select as an empty string.
            const std::string member = body.value("name", "");
            std::string error = state_.select(seg[1], member);
            if (!error.empty()) return reply(message(400, error.c_str()));
            CoreLog::instance().info("outbound/selector[" + seg[1] + "]: selected " + member);
            return reply(empty(204));
        }
        if (n == 3 && seg[2] == "delay") {
            if (!is({"GET"})) return reply(notAllowed);
            if (!entry) return reply(message(404, "Resource not found"));
            return proxyDelay(seg[1], query, reply);
        }
        return reply(notFound);
    }
    if (root == "group") {
        if (n == 1) {
            if (!is({"GET"})) return reply(notAllowed);
            Json list = Json::array();
            for (const auto& e : state_.entries())
                if (e.isGroup()) list.push_back(state_.proxyJson(e.tag));
            return reply(json(200, Json{{"proxies", list}}));
        }
        ProxyEntry* entry = state_.find(seg[1]);
        if (n == 2) {
            if (!is({"GET"})) return reply(notAllowed);
            if (!entry || !entry->isGroup()) return reply(message(404, "Resource not found"));
            return reply(json(200, state_.proxyJson(seg[1])));
        }
        if (n == 3 && seg[2] == "delay") {
            if (!is({"GET"})) return reply(notAllowed);
            if (!entry || !entry->isGroup()) return reply(message(404, "Resource not found"));
            return groupDelay(seg[1], query, reply);
        }
        return reply(notFound);
    }
    if (root == "connections") {
        if (n == 1) {
            if (!is({"GET", "DELETE"})) return reply(notAllowed);
            if (method == "GET") return reply(json(200, connectionsJson()));
            for (auto* in : inbounds_) in->closeAll();
            return reply(empty(204));
        }
        if (n == 2) {
            if (!is({"DELETE"})) return reply(notAllowed);
            for (auto* in : inbounds_) in->closeConnection(QString::fromStdString(seg[1]));
            // The reply is 204 whatever the inbounds do with the id; an unknown one is not
            // reported as 404.
            return reply(empty(204));
        }
        return reply(notFound);
    }
    if (root == "configs" && n == 1) {
        if (!is({"GET", "PATCH", "PUT"})) return reply(notAllowed);
        // Accepted without reading the body, so a PUT leaves the state as it was.
        if (method == "PUT") return reply(empty(204));
        if (method == "PATCH") {
            Json body = Json::parse(req.body.toStdString(), nullptr, false);
            if (!body.is_object() || (body.contains("mode") && !body["mode"].is_string()))
                return reply(message(400, "Body invalid"));
            const std::string mode = body.value("mode", "");
            // An absent or empty mode also gets 204 and changes nothing. The log shows the mode as
            // stored, not as the client wrote it.
            if (!mode.empty() && state_.setMode(mode)) CoreLog::instance().info("clash-api: updated mode: " + state_.mode());
            return reply(empty(204));
        }
        Json c = Json::object();
        c["port"] = 0;
        c["socks-port"] = 0;
        c["redir-port"] = 0;
        c["tproxy-port"] = 0;
        c["mixed-port"] = 0;
        c["allow-lan"] = false;
        c["bind-address"] = "*";
        c["mode"] = state_.mode();
        c["mode-list"] = state_.modes();
        c["log-level"] = state_.logLevelName();
        c["ipv6"] = false;
        c["tun"] = nullptr;
        return reply(json(200, c));
    }
    return reply(notFound);
}

// Builds a snapshot over all inbounds. The totals come from the inbounds' own counters and not
// from adding up the listed connections.
Json Controller::connectionsJson() const {
    Json list = Json::array();
    qint64 up = 0, down = 0;
    for (auto* in : inbounds_) {
        up += in->uploadTotal();
        down += in->downloadTotal();
        for (const auto& c : in->connections()) {
            Json meta = {{"network", "tcp"},
                         {"type", in->name()},
                         {"sourceIP", c.source.toString().toStdString()},
                         {"destinationIP", ""},
                         {"sourcePort", std::to_string(c.sourcePort)},
                         {"destinationPort", std::to_string(c.port)},
                         {"host", c.host.toStdString()},
                         {"dnsMode", "normal"},
                         {"processPath", ""}};
            std::string chain = state_.defaultTag();
            list.push_back(Json{{"id", c.id.toStdString()},
                                {"metadata", meta},
                                {"upload", c.upload},
                                {"download", c.download},
                                {"start", QDateTime::fromMSecsSinceEpoch(c.startedMs).toString(Qt::ISODateWithMs).toStdString()},
                                {"chains", Json::array({chain})},
                                {"rule", "final"},
                                {"rulePayload", ""}});
        }
    }
    return Json{{"connections", list}, {"downloadTotal", down}, {"memory", 0}, {"uploadTotal", up}};
}

namespace {
std::string testUrl(const QUrlQuery& query) {
    std::string url = query.queryItemValue("url", QUrl::FullyDecoded).toStdString();
    if (url.empty() || url.rfind("http://", 0) == 0) url = "https://www.gstatic.com/generate_204";
    return url;
}
// Accepts a decimal integer within the inclusive range. Empty text, trailing characters and values
// out of range give nullopt, so a request without the parameter is refused by the callers.
std::optional<long long> parseInteger(const QString& text, long long min, long long max) {
    bool ok = false;
    long long v = text.toLongLong(&ok);
    if (!ok || v < min || v > max) return std::nullopt;
    return v;
}
} // namespace

// Tests one proxy. The outcome is known at once; the timer then makes the client wait as long as
// the test would take, and the result is recorded when that time is over.
void Controller::proxyDelay(const std::string& name, const QUrlQuery& query, const std::function<void(HttpResponse)>& reply) {
    // The range is that of a signed 16-bit integer, so timeout=40000 is answered with 400.
    auto timeout = parseInteger(query.queryItemValue("timeout"), -32768, 32767);
    if (!timeout) return reply(message(400, "Body invalid"));
    testUrl(query);
    // Results are recorded under the resolved tag, so testing a group updates the entry it
    // resolves to.
    const std::string real = state_.realTag(name);
    DelayOutcome outcome = state_.simulate(real);
    // Negative values pass the range check and count as 0, which makes any positive delay late.
    const int limit = int(std::max<long long>(0, *timeout));
    if (outcome.kind == DelayOutcome::Kind::Error) {
        state_.record(real, std::nullopt);
        return reply(message(503, "An error occurred in the delay test"));
    }
    const bool late = outcome.kind == DelayOutcome::Kind::Timeout || outcome.delay > limit;
    // With timeout=200, a delay of 350 is late and gives 504 after 200 ms; a delay of 120 gives
    // 200 after 120 ms.
    const int wait = late ? limit : outcome.delay;
    QPointer<Controller> self(this);
    // The callback is copied into the timer because the reference refers to an object that no
    // longer exists once this call chain has returned.
    QTimer::singleShot(wait, this, [self, real, late, outcome, reply] {
        if (!self) return;
        if (late) {
            self->state_.record(real, std::nullopt);
            return reply(message(504, "Timeout"));
        }
        self->state_.record(real, outcome.delay);
        reply(json(200, Json{{"delay", outcome.delay}}));
    });
}

// Tests the members of a group. The name must belong to an existing group, which dispatch has
// checked, as the entry is used without a null test.
void Controller::groupDelay(const std::string& name, const QUrlQuery& query, const std::function<void(HttpResponse)>& reply) {
    auto timeout = parseInteger(query.queryItemValue("timeout"), -2147483648LL, 2147483647LL);
    if (!timeout) return reply(message(400, "Body invalid"));
    testUrl(query);
    ProxyEntry* group = state_.find(name);
    if (group->type == "urltest") {
        // A round is already running, so an empty result is returned at once instead of starting a
        // second one over the same members.
        if (group->testing) return reply(json(200, Json::object()));
        // For this group type the request's time-out is only validated; runUrlTest applies its own
        // fixed limit.
        runUrlTest(*group, [reply](Json results) { reply(json(200, results)); });
        return;
    }
    // Selector: every distinct member once, within the request's time-out.
    std::vector<std::string> members;
    for (const auto& m : group->members)
        if (std::find(members.begin(), members.end(), m) == members.end()) members.push_back(m);
    Json results = Json::object();
    // Members count as tested in parallel, so the reply waits for the slowest and not for the sum.
    // With limit 1000, delays of 120 and 300 wait 300 ms; one more member that times out raises
    // this to 1000.
    int longest = 0;
    const int limit = int(std::max<long long>(0, *timeout));
    for (const auto& m : members) {
        const std::string real = state_.realTag(m);
        DelayOutcome o = state_.simulate(real);
        if (o.kind == DelayOutcome::Kind::Ok && o.delay <= limit) {
            results[m] = o.delay;
            state_.record(real, o.delay);
            longest = std::max(longest, o.delay);
        } else {
            state_.record(real, std::nullopt);
            // A member over the limit uses up the whole time-out, while one that fails outright
            // adds no waiting. Neither appears in the results.
            if (o.kind != DelayOutcome::Kind::Error) longest = limit;
        }
    }
    QTimer::singleShot(longest, this, [results, reply] { reply(json(200, results)); });
}

// Runs one round for a urltest group: member results are recorded at once, but the group's choice
// changes only when the timer fires. The testing flag marks the time between.
void Controller::runUrlTest(ProxyEntry& group, std::function<void(Json)> done) {
    group.testing = true;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Json results = Json::object();
    int longest = 0;
    std::vector<std::string> tested;
    for (const auto& m : group.members) {
        auto last = group.lastTestMs.find(m);
        // A member tested less than one interval ago is left out of the results but still competes
        // below with its earlier history.
        if (last != group.lastTestMs.end() && now - last->second < group.intervalMs) continue;
        // Needed for an interval of 0, where the age test above would not stop a member listed
        // twice from being tested twice.
        if (std::find(tested.begin(), tested.end(), m) != tested.end()) continue;
        tested.push_back(m);
        const std::string real = state_.realTag(m);
        DelayOutcome o = state_.simulate(real);
        // Set for failures as well, so a failed member also waits out the interval before its next
        // test.
        group.lastTestMs[m] = now;
        if (o.kind == DelayOutcome::Kind::Ok && o.delay <= 15000) {
            results[m] = o.delay;
            state_.record(real, o.delay);
            longest = std::max(longest, o.delay);
        } else {
            state_.record(real, std::nullopt);
        }
    }
    // The timer keeps the tag and looks the entry up again, instead of holding a reference across
    // the event loop.
    const std::string tag = group.tag;
    QPointer<Controller> self(this);
    QTimer::singleShot(longest, this, [self, tag, results, done] {
        if (!self) return;
        ProxyEntry* g = self->state_.find(tag);
        if (!g) return;
        g->testing = false;
        // The fastest member with a result becomes the group's choice.
        std::string best;
        int bestDelay = 0;
        for (const auto& m : g->members) {
            ProxyEntry* e = self->state_.find(self->state_.realTag(m));
            if (!e || !e->history) continue;
            // The strict comparison lets the earlier member win a tie: delays of 180, 120 and 120
            // select the second. If no member has history, the current choice stays.
            if (best.empty() || e->history->delay < bestDelay) {
                best = m;
                bestDelay = e->history->delay;
            }
        }
        if (!best.empty()) g->now = best;
        if (done) done(results);
    });
}

void Controller::startUrlTests() {
    // No callback is passed, so these rounds only update history and the groups' choices.
    for (auto& e : state_.entries())
        if (e.type == "urltest") runUrlTest(e, nullptr);
}

} // namespace fakecore
