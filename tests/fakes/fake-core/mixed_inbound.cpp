/*
 * Accepts TCP clients on one port and relays each to the destination it names over SOCKS5,
 * SOCKS4/4a or HTTP proxy requests. The inbound owns the listening server, the user table and the
 * session list, and each accepted socket gets its own session. A session buffers client bytes
 * until its handshake parser has a whole request, dials the destination, answers in the client's
 * protocol and then copies bytes both ways. Traffic is counted per session and reported to the
 * inbound. However a session ends, it leaves the list through finish() and sessionFinished().
 */
#include "mixed_inbound.h"

#include "core_log.h"

#include <QDateTime>
#include <QUrl>
#include <QUuid>

namespace fakecore {

namespace {
// Big-endian fields of a handshake; the caller has checked the length.
quint16 be16(const QByteArray& b, int at) {
    return quint16((quint8(b[at]) << 8) | quint8(b[at + 1]));
}
quint32 be32(const QByteArray& b, int at) {
    return (quint32(be16(b, at)) << 16) | be16(b, at + 2);
}
// IPv6 addresses are bracketed so the port stays distinguishable from the address, as in
// [::1]:1080.
std::string hostPort(const QHostAddress& a, quint16 port) {
    QString host = a.toString();
    if (a.protocol() == QAbstractSocket::IPv6Protocol) host = "[" + host + "]";
    return host.toStdString() + ":" + std::to_string(port);
}
} // namespace

MixedInbound::MixedInbound(std::string type, std::string tag, const nlohmann::ordered_json& o, QObject* parent)
    : QObject(parent), type_(std::move(type)), tag_(std::move(tag)) {
    const std::string listen = o.value("listen", "127.0.0.1");
    // QHostAddress::Any accepts both IPv4 and IPv6, so "::" becomes a dual-stack listener rather
    // than an IPv6-only one.
    if (listen == "::") listen_ = QHostAddress::Any;
    else listen_ = QHostAddress(QString::fromStdString(listen));
    port_ = quint16(o.value("listen_port", 0));
    // If a username appears twice, the later entry's password replaces the earlier one.
    if (o.contains("users") && o["users"].is_array())
        for (const auto& u : o["users"])
            users_[QByteArray::fromStdString(u.value("username", ""))] = QByteArray::fromStdString(u.value("password", ""));
    connect(&server_, &QTcpServer::newConnection, this, &MixedInbound::onNewConnection);
}

// Sessions must end while sessions_ still exists, because each one calls back into
// sessionFinished().
MixedInbound::~MixedInbound() { closeAll(); }

std::string MixedInbound::start() {
    if (server_.listen(listen_, port_)) {
        // With a configured port of 0 the system picks one; storing it here lets listenText()
        // report the real port.
        port_ = server_.serverPort();
        return {};
    }
    std::string reason;
    switch (server_.serverError()) {
    case QAbstractSocket::AddressInUseError: reason = "address already in use"; break;
    case QAbstractSocket::SocketAccessError: reason = "permission denied"; break;
    default: reason = "cannot assign requested address"; break;
    }
    // Any is shown as the IPv6 wildcard, so the text reads [::]:port, matching the "::" in the
    // configuration.
    QHostAddress shown = listen_ == QHostAddress::Any ? QHostAddress(QHostAddress::AnyIPv6) : listen_;
    return "listen tcp " + hostPort(shown, port_) + ": bind: " + reason;
}

QString MixedInbound::listenText() const {
    return QString::fromStdString(hostPort(listen_ == QHostAddress::Any ? QHostAddress(QHostAddress::AnyIPv6) : listen_, port_));
}

QList<TrackedConnection> MixedInbound::connections() const {
    QList<TrackedConnection> out;
    for (const auto& s : sessions_)
        if (s && s->established()) out.push_back(s->info);
    return out;
}

// Returns false when no live session has this id. Closing removes the entry from sessions_, so the
// loop has to return at once instead of iterating further.
bool MixedInbound::closeConnection(const QString& id) {
    for (const auto& s : sessions_) {
        if (s && s->info.id == id) {
            s->close();
            return true;
        }
    }
    return false;
}

void MixedInbound::closeAll() {
    // Iterates over a copy because close() ends in sessionFinished(), which removes entries from
    // sessions_ during the loop.
    const auto copy = sessions_;
    for (const auto& s : copy)
        if (s) s->close();
}

bool MixedInbound::checkUser(const QByteArray& user, const QByteArray& pass) const {
    auto it = users_.find(user);
    return it != users_.end() && it->second == pass;
}

// Called from inside the session's own slots, so deletion is deferred to the event loop; deleting
// here would destroy an object whose code is still running.
void MixedInbound::sessionFinished(ProxySession* s) {
    sessions_.removeAll(QPointer<ProxySession>(s));
    s->deleteLater();
}

void MixedInbound::onNewConnection() {
    // One newConnection signal may stand for several waiting clients, so the queue is drained
    // until it returns null.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        CoreLog::instance().info(name() + ": inbound connection from " + hostPort(socket->peerAddress(), socket->peerPort()));
        sessions_.push_back(new ProxySession(this, socket));
    }
}

// ---------------------------------------------------------------------------------------------

ProxySession::ProxySession(MixedInbound* inbound, QTcpSocket* client) : QObject(inbound), inbound_(inbound), client_(client) {
    // The socket arrives as a child of the server; reparenting ties its lifetime to the session.
    client_->setParent(this);
    info.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    info.source = client->peerAddress();
    info.sourcePort = client->peerPort();
    info.startedMs = QDateTime::currentMSecsSinceEpoch();
    connect(client_, &QTcpSocket::readyRead, this, &ProxySession::onClientData);
    connect(client_, &QTcpSocket::disconnected, this, [this] {
        if (upstream_ && piping_) upstream_->disconnectFromHost();
        finish();
    });
}

// abort() can emit disconnected() synchronously and so reach finish() before the call below; the
// finished_ flag makes the second call harmless.
void ProxySession::close() {
    client_->abort();
    if (upstream_) upstream_->abort();
    finish();
}

void ProxySession::finish() {
    if (finished_) return;
    finished_ = true;
    inbound_->sessionFinished(this);
}

// Before the pipe is up, bytes collect in buffer_ because a request may arrive in pieces;
// afterwards they go straight upstream.
void ProxySession::onClientData() {
    if (piping_) return pipe(client_, upstream_, true);
    buffer_ += client_->readAll();
    handshake();
}

void ProxySession::handshake() {
    if (upstream_) return;  // waiting for the destination; more client bytes stay buffered
    if (proto_ == Proto::Unknown) {
        if (buffer_.isEmpty()) return;
        const char first = buffer_[0];
        // The first byte picks the protocol: 5, 4, or anything else as HTTP, such as the 'G' of
        // GET. The choice is kept, since socks5() removes finished messages from buffer_ and the
        // next one may start with another byte, such as 1 for the login.
        proto_ = first == 0x05 ? Proto::Socks5 : first == 0x04 ? Proto::Socks4 : Proto::Http;
    }
    // The parsers return true both when they need more bytes and when they have started dialling;
    // false ends the session.
    bool ok = proto_ == Proto::Socks5 ? socks5() : proto_ == Proto::Socks4 ? socks4() : http();
    if (!ok) {
        client_->disconnectFromHost();
        finish();
    }
}

// Walks through greeting (0), login (1) and request (2), consuming each complete message from
// buffer_. The stages are consecutive ifs, so messages that arrive together are handled in one
// call, and an incomplete one leaves the stage unchanged for the next call.
bool ProxySession::socks5() {
    auto u8 = [&](int i) { return static_cast<unsigned char>(buffer_[i]); };
    if (socksStage_ == 0) {
        // The greeting is version, method count, then the methods: 05 01 00 is complete at 2 + 1 =
        // 3 bytes.
        if (buffer_.size() < 2 || buffer_.size() < 2 + u8(1)) return true;
        const int n = u8(1);
        QByteArray methods = buffer_.mid(2, n);
        buffer_.remove(0, 2 + n);
        // Method 2 is username/password and 0 is no authentication; the client must offer the one
        // this inbound wants, or it gets FF.
        const char wanted = inbound_->requiresAuth() ? 0x02 : 0x00;
        if (!methods.contains(wanted)) {
            client_->write(QByteArray("\x05\xFF", 2));
            return false;
        }
        client_->write(QByteArray("\x05", 1) + wanted);
        socksStage_ = inbound_->requiresAuth() ? 1 : 2;
    }
    if (socksStage_ == 1) {
        if (buffer_.size() < 2) return true;
        // The login is version, name length, name, password length, password. For "bob" and "pw"
        // the second length sits at index 5 and the message takes 3 + 3 + 2 = 8 bytes. Each length
        // is checked before the bytes behind it are read.
        const int ulen = u8(1);
        if (buffer_.size() < 3 + ulen) return true;
        const int plen = u8(2 + ulen);
        if (buffer_.size() < 3 + ulen + plen) return true;
        QByteArray user = buffer_.mid(2, ulen), pass = buffer_.mid(3 + ulen, plen);
        buffer_.remove(0, 3 + ulen + plen);
        if (!inbound_->checkUser(user, pass)) {
            client_->write(QByteArray("\x01\x01", 2));
            return false;
        }
        client_->write(QByteArray("\x01\x00", 2));
        socksStage_ = 2;
    }
    if (socksStage_ == 2) {
        // Five bytes are needed because a host name (type 3) keeps its length at index 4.
        if (buffer_.size() < 5) return true;
        const int atyp = u8(3);
        // For a name, addrLen includes the length byte: a 6-letter name gives 7, so the port is at
        // index 11 and the request is 13 bytes long.
        int addrLen = atyp == 1 ? 4 : atyp == 4 ? 16 : atyp == 3 ? 1 + u8(4) : -1;
        if (addrLen < 0) {
            client_->write(QByteArray("\x05\x08\x00\x01\x00\x00\x00\x00\x00\x00", 10));
            return false;
        }
        if (buffer_.size() < 4 + addrLen + 2) return true;
        QString host;
        if (atyp == 1) {
            host = QHostAddress(be32(buffer_, 4)).toString();
        } else if (atyp == 4) {
            host = QHostAddress(reinterpret_cast<const quint8*>(buffer_.constData() + 4)).toString();
        } else {
            host = QString::fromUtf8(buffer_.mid(5, addrLen - 1));
        }
        quint16 port = be16(buffer_, 4 + addrLen);
        // The command is read before the request is removed, as the index would otherwise point
        // into whatever follows. Only CONNECT (1) is served.
        const int cmd = u8(1);
        buffer_.remove(0, 4 + addrLen + 2);
        if (cmd != 1) {
            client_->write(QByteArray("\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00", 10));
            return false;
        }
        socksStage_ = 3;
        dial(host, port);
    }
    return true;
}

bool ProxySession::socks4() {
    // Eight fixed bytes (version, command, port, address) plus at least the NUL that ends the user
    // id.
    if (buffer_.size() < 9) return true;
    int userEnd = buffer_.indexOf('\0', 8);
    if (userEnd < 0) return true;
    quint16 port = be16(buffer_, 2);
    quint32 ip = be32(buffer_, 4);
    QString host = QHostAddress(ip).toString();
    int consumed = userEnd + 1;
    if (ip > 0 && ip < 256) {  // 4a: the host name follows
        int hostEnd = buffer_.indexOf('\0', consumed);
        if (hostEnd < 0) return true;
        host = QString::fromUtf8(buffer_.mid(consumed, hostEnd - consumed));
        consumed = hostEnd + 1;
    }
    const int cmd = static_cast<unsigned char>(buffer_[1]);
    buffer_.remove(0, consumed);
    if (cmd != 1) {
        client_->write(QByteArray("\x00\x5B\x00\x00\x00\x00\x00\x00", 8));
        return false;
    }
    dial(host, port);
    return true;
}

bool ProxySession::http() {
    int end = buffer_.indexOf("\r\n\r\n");
    // Waits for the blank line that ends the headers, but gives up once 65536 bytes have arrived
    // without one.
    if (end < 0) return buffer_.size() < 65536;
    QByteArray head = buffer_.left(end);
    QByteArray rest = buffer_.mid(end + 4);
    QList<QByteArray> lines = head.split('\n');
    for (auto& l : lines) l = l.trimmed();
    QList<QByteArray> requestLine = lines.value(0).split(' ');
    if (requestLine.size() < 3) {
        client_->write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
        return false;
    }
    if (inbound_->requiresAuth()) {
        bool ok = false;
        for (const auto& l : lines.mid(1)) {
            if (!l.toLower().startsWith("proxy-authorization:")) continue;
            QByteArray value = l.mid(l.indexOf(':') + 1).trimmed();
            if (!value.startsWith("Basic ")) continue;
            QByteArray decoded = QByteArray::fromBase64(value.mid(6));
            // Splits at the first colon, so a password may contain colons: "bob:a:b" is user "bob"
            // with password "a:b".
            int colon = decoded.indexOf(':');
            ok = colon >= 0 && inbound_->checkUser(decoded.left(colon), decoded.mid(colon + 1));
        }
        if (!ok) {
            client_->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                           "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return false;
        }
    }
    const QByteArray method = requestLine[0];
    if (method == "CONNECT") {
        QByteArray target = requestLine[1];
        // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:443"
        // becomes host ::1 and port 443. A missing or non-numeric port gets a 400.
        int colon = target.lastIndexOf(':');
        QString host = QString::fromUtf8(target.left(colon));
        if (host.startsWith('[')) host = host.mid(1, host.size() - 2);
        bool portOk = false;
        quint16 port = colon < 0 ? 0 : target.mid(colon + 1).toUShort(&portOk);
        if (!portOk) {
            client_->write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
            return false;
        }
        httpConnect_ = true;
        buffer_ = rest;
        // Bytes the client sent right behind the CONNECT headers are held until the destination is
        // connected.
        forwardFirst_ = rest;
        buffer_.clear();
        dial(host, port);
        return true;
    }
    QUrl url(QString::fromUtf8(requestLine[1]));
    if (!url.isValid() || url.scheme() != "http" || url.host().isEmpty()) {
        client_->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    // Plain HTTP through the proxy: send the request on in origin form, without proxy headers.
    QByteArray out = method + " " + url.path(QUrl::FullyEncoded).toUtf8();
    if (out.endsWith(' ')) out += "/";
    if (url.hasQuery()) out += "?" + url.query(QUrl::FullyEncoded).toUtf8();
    out += " " + requestLine[2] + "\r\n";
    for (const auto& l : lines.mid(1)) {
        if (l.isEmpty() || l.toLower().startsWith("proxy-")) continue;
        out += l + "\r\n";
    }
    // Whatever already arrived of the request body follows the rebuilt headers unchanged.
    out += "\r\n" + rest;
    forwardFirst_ = out;
    buffer_.clear();
    dial(url.host(), quint16(url.port(80)));
    return true;
}

// Setting upstream_ is also what stops handshake() from parsing further client bytes while the
// connection is pending.
void ProxySession::dial(const QString& host, quint16 port) {
    info.host = host;
    info.port = port;
    CoreLog::instance().info(inbound_->name() + ": inbound connection to " + host.toStdString() + ":" + std::to_string(port));
    upstream_ = new QTcpSocket(this);
    connect(upstream_, &QTcpSocket::connected, this, &ProxySession::onUpstreamConnected);
    connect(upstream_, &QTcpSocket::errorOccurred, this, &ProxySession::onUpstreamError);
    connect(upstream_, &QTcpSocket::readyRead, this, [this] { pipe(upstream_, client_, false); });
    connect(upstream_, &QTcpSocket::disconnected, this, [this] {
        if (piping_) {
            // Data still unread when the destination closes is passed on before the client is
            // disconnected, so the tail of a response isn't lost.
            pipe(upstream_, client_, false);
            client_->disconnectFromHost();
        }
    });
    upstream_->connectToHost(host, port);
}

void ProxySession::onUpstreamConnected() {
    // Success is announced in the client's own protocol, before any relayed data. A plain HTTP
    // request gets no reply here, as the destination's response is the answer.
    if (proto_ == Proto::Socks5) client_->write(QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    else if (proto_ == Proto::Socks4) client_->write(QByteArray("\x00\x5A\x00\x00\x00\x00\x00\x00", 8));
    else if (httpConnect_) client_->write("HTTP/1.1 200 Connection established\r\n\r\n");
    piping_ = true;
    // The order keeps the client's byte stream intact: data saved by the parser, then bytes
    // buffered while dialling, then anything still unread in the socket.
    QByteArray pending = forwardFirst_ + buffer_ + client_->readAll();
    forwardFirst_.clear();
    buffer_.clear();
    if (!pending.isEmpty()) {
        info.upload += pending.size();
        inbound_->addTraffic(pending.size(), 0);
        upstream_->write(pending);
    }
}

// Reports a failed dial to the client in its protocol: SOCKS5 code 5, SOCKS4 code 5B or HTTP 502,
// whatever the socket error was.
void ProxySession::onUpstreamError() {
    if (piping_) return;  // a close after the pipe is up is handled by disconnected()
    CoreLog::instance().error(inbound_->name() + ": open connection to " + info.host.toStdString() + ":" +
                              std::to_string(info.port) + ": " + upstream_->errorString().toStdString());
    if (proto_ == Proto::Socks5) client_->write(QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    else if (proto_ == Proto::Socks4) client_->write(QByteArray("\x00\x5B\x00\x00\x00\x00\x00\x00", 8));
    else client_->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    client_->disconnectFromHost();
    finish();
}

// Moves everything readable from one socket to the other. The up flag selects which counter grows,
// for both the session and the inbound; it doesn't affect the copying.
void ProxySession::pipe(QTcpSocket* from, QTcpSocket* to, bool up) {
    if (!from || !to) return;
    QByteArray data = from->readAll();
    if (data.isEmpty()) return;
    if (up) {
        info.upload += data.size();
        inbound_->addTraffic(data.size(), 0);
    } else {
        info.download += data.size();
        inbound_->addTraffic(0, data.size());
    }
    to->write(data);
}

} // namespace fakecore
