/*
 * Runs a TLS server on a loopback address that speaks enough HTTP/1.1 for tests to script its
 * answers. onConnection buffers the incoming bytes, process cuts complete requests out of them,
 * serve records each one, dispatch chooses the response and answer writes it, leaving paced bodies
 * to feed. The busy flag keeps the requests of one connection in turn: process sets it, answer
 * clears it and calls process again for what arrived meanwhile. A Connection is freed on
 * disconnect or by stop, so work that runs later holds the guarded socket instead.
 */
#include "fake_account_server.h"

#include "core/config/build_config.h"
#include "remote_config_handler.h"

#include <QDateTime>
#include <QLocale>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

namespace qn::fake {

// When a header is repeated, the first one received is returned.
std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    }
    return std::nullopt;
}

FakeResponse FakeResponse::json(const Json& value, int status) {
    FakeResponse r;
    r.status = status;
    r.body = dumpJsonBytes(value);
    r.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json; charset=utf-8")));
    return r;
}

// answer writes nothing for this and leaves the connection busy, so later requests on the same
// connection are not processed either.
FakeResponse FakeResponse::hanging() {
    FakeResponse r;
    r.hang = true;
    return r;
}

FakeResponse FakeResponse::dropped() {
    FakeResponse r;
    r.dropConnection = true;
    return r;
}

// The full length is announced but half the body is sent before the connection closes: a body of
// 10 bytes declares 10 and delivers 5.
FakeResponse FakeResponse::truncated(const QByteArray& body) {
    FakeResponse r;
    r.body = body;
    r.truncateBody = true;
    return r;
}

// Takes a finished response, so a delay can be laid over any of the other kinds.
FakeResponse FakeResponse::delayed(FakeResponse response, qint64 ms) {
    response.delayMs = ms;
    return response;
}

// The body is generated by feed. Without an announced length the client learns where it ends from
// the closing connection.
FakeResponse FakeResponse::streamed(qint64 bytes, bool announceLength) {
    FakeResponse r;
    r.streamedBytes = bytes;
    r.announceLength = announceLength;
    r.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
    return r;
}

FakeResponse FakeResponse::trickled(const QByteArray& body, qint64 intervalMs) {
    FakeResponse r;
    r.body = body;
    r.trickleMs = intervalMs;
    r.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
    return r;
}

FakeResponse FakeResponse::text(const QByteArray& body, int status, const QByteArray& contentType) {
    FakeResponse r;
    r.status = status;
    r.body = body;
    r.headers.append(qMakePair(QByteArray("content-type"), contentType));
    return r;
}

void FakeGate::open() {
    // A second call emits nothing, so answers waiting on the gate are released once.
    if (_open) return;
    _open = true;
    emit opened();
}

struct FakeAccountServer::Connection {
    // Becomes null when the socket is destroyed, so it is tested before use.
    QPointer<QSslSocket> socket;
    QByteArray buffer;
    // True from the moment a request is taken out of the buffer until its answer has been written.
    bool busy = false;
};

FakeAccountServer::FakeAccountServer(QObject* parent) : QObject(parent) {
    _pathsDocument = Json{{"success", true}, {"message", nullptr}, {"paths", Json::array()}};
    _probeToken = BuildConfig::instance().string("healthProbeToken");
    // The default handlers read the members at each request, so setPublishedOrigins and
    // setProbeToken take effect without registering again.
    on(pathsEndpoint(), [this](const RecordedRequest&) { return FakeResponse::json(_pathsDocument); });
    on(probeEndpoint(), [this](const RecordedRequest&) { return FakeResponse::json(Json{{"token", toStd(_probeToken)}}); });
}

FakeAccountServer::~FakeAccountServer() { stop(); }

QString FakeAccountServer::pathsEndpoint() {
    return QStringLiteral("/modules/addons/quorbixvpn_iap/endpoints/api_paths.php");
}
QString FakeAccountServer::probeEndpoint() { return QStringLiteral("/quorbixvpn-verify.json"); }
QString FakeAccountServer::addonEndpoint(const QString& name) {
    return QStringLiteral("/modules/addons/quorbixvpn_iap/endpoints/") + name;
}

Json FakeAccountServer::trustOverlay(const TestCertificates& certificates) {
    return Json{{"testTrustAnchorsPem", Json::array({certificates.caPem.toStdString()})}};
}

bool FakeAccountServer::start(const QHostAddress& address, quint16 port, const TestCertificates& certificates) {
    // Runs before the address check, so even a refused start leaves an earlier server stopped.
    stop();
    // A loopback address keeps the fake out of reach of other machines.
    if (!address.isLoopback()) return false;
    _server = new QSslServer(this);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certificates.serverCertificatePem, QSsl::Pem));
    config.setPrivateKey(QSslKey(certificates.serverKeyPem, QSsl::Ec, QSsl::Pem));
    // The server asks its clients for no certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server->setSslConfiguration(config);
    // QSslServer announces a connection once its handshake is done.
    connect(_server, &QTcpServer::pendingConnectionAvailable, this, &FakeAccountServer::onConnection);
    _address = address;
    if (!_server->listen(address, port)) {
        delete _server;
        _server = nullptr;
        return false;
    }
    return true;
}

void FakeAccountServer::stop() {
    for (Connection* c : _connections) {
        if (c->socket) {
            // abort emits disconnected, whose handler would remove and delete this same Connection
            // while the loop walks the list. Cutting the signals first leaves the deletion to this
            // loop.
            c->socket->disconnect(this);
            c->socket->abort();
            c->socket->deleteLater();
        }
        delete c;
    }
    _connections.clear();
    if (_server) {
        _server->close();
        delete _server;
        _server = nullptr;
    }
}

quint16 FakeAccountServer::port() const { return _server ? _server->serverPort() : 0; }

QString FakeAccountServer::origin() const {
    if (_address.protocol() == QAbstractSocket::IPv6Protocol) {
        return QStringLiteral("https://[%1]:%2").arg(_address.toString()).arg(port());
    }
    return QStringLiteral("https://%1:%2").arg(_address.toString()).arg(port());
}

QString FakeAccountServer::originFor(const QString& host) const {
    return QStringLiteral("https://%1:%2").arg(host).arg(port());
}

// The newest handler goes to the front and dispatch takes the first match, so a test can override
// a default by registering the same path again.
void FakeAccountServer::on(const QString& path, Handler handler) { _handlers.prepend({path, std::move(handler)}); }

void FakeAccountServer::respond(const QString& path, FakeResponse response) {
    on(path, [response](const RecordedRequest&) { return response; });
}

std::shared_ptr<RemoteConfigHandler> FakeAccountServer::serveRemoteConfig(QByteArray signingKey) {
    // The caller and the registered handler share this object, so what a test changes on it later
    // shows in the following answers.
    auto handler = std::make_shared<RemoteConfigHandler>(std::move(signingKey));
    on(RemoteConfigHandler::endpoint(), [handler](const RecordedRequest& request) { return (*handler)(request); });
    return handler;
}

// Answers for one path queue up and are used in the order they were added, ahead of the handlers.
void FakeAccountServer::respondOnce(const QString& path, FakeResponse response) { _once[path].append(response); }

void FakeAccountServer::holdAnswers(const QString& path, std::shared_ptr<FakeGate> gate) { _holds.insert(path, std::move(gate)); }

void FakeAccountServer::setPublishedOrigins(const QStringList& origins) {
    Json paths = Json::array();
    int i = 1;
    for (const QString& o : origins) {
        // Ids count from 1 and priorities go up in tens, so the second origin gets id 2 and
        // priority 20.
        paths.push_back(Json{{"id", i},
                             {"path", toStd(o)},
                             {"enabled", true},
                             {"priority", i * 10},
                             {"failure_count", 0},
                             {"response_time", 0},
                             {"status", "active"}});
        ++i;
    }
    _pathsDocument = Json{{"success", true}, {"message", nullptr}, {"paths", paths}};
}

void FakeAccountServer::setPublishedPathsDocument(const Json& document) { _pathsDocument = document; }
void FakeAccountServer::setProbeToken(const QString& token) { _probeToken = token; }

QList<RecordedRequest> FakeAccountServer::requestsTo(const QString& path) const {
    QList<RecordedRequest> out;
    for (const auto& r : _requests) {
        if (r.path == path) out.append(r);
    }
    return out;
}

int FakeAccountServer::openConnections() const {
    int n = 0;
    for (Connection* c : _connections) n += (c->socket && c->socket->state() == QAbstractSocket::ConnectedState) ? 1 : 0;
    return n;
}

void FakeAccountServer::onConnection() {
    // Several connections may be waiting when the signal arrives, so the queue is emptied.
    while (_server && _server->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(_server->nextPendingConnection());
        if (!socket) continue;
        auto* c = new Connection{socket, {}, false};
        _connections.append(c);
        connect(socket, &QSslSocket::readyRead, this, [this, c] {
            if (!c->socket) return;
            c->buffer += c->socket->readAll();
            process(c);
        });
        connect(socket, &QSslSocket::disconnected, this, [this, c] {
            // Removed from the list before it is deleted, because process uses the list to tell
            // whether a Connection still exists.
            _connections.removeAll(c);
            if (c->socket) c->socket->deleteLater();
            delete c;
        });
        // Data may have arrived before readyRead was connected; without this read such a request
        // would wait for a signal that may not come again.
        if (socket->bytesAvailable() > 0) {
            c->buffer += socket->readAll();
            process(c);
        }
    }
}

void FakeAccountServer::process(Connection* c) {
    // One read can hold several requests, so the loop goes on until the buffer has no complete one
    // or an answer is still pending.
    while (!c->busy) {
        const qsizetype end = c->buffer.indexOf("\r\n\r\n");
        // The header block has not fully arrived; the next readyRead tries again.
        if (end < 0) return;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed() takes
        // off.
        const QList<QByteArray> lines = c->buffer.left(end).split('\n');
        if (lines.isEmpty()) return;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() < 3) {
            // Aborting can free the Connection through the disconnected handler, so nothing may
            // touch it afterwards.
            c->socket->abort();
            return;
        }
        RecordedRequest request;
        request.method = requestLine[0];
        request.target = requestLine[1];
        const qsizetype q = request.target.indexOf('?');
        request.path = QString::fromUtf8(q < 0 ? request.target : request.target.left(q));
        request.query = q < 0 ? QString() : QString::fromUtf8(request.target.mid(q + 1));
        request.peer = c->socket->peerAddress();
        qsizetype contentLength = 0;
        bool keepAlive = true;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name == "content-length") contentLength = value.toLongLong();
            if (name == "connection" && value.toLower() == "close") keepAlive = false;
        }
        // Nothing is consumed until the body is complete: with the header block ending at 100 and
        // a length of 20, 124 bytes are needed. Until then the headers are parsed afresh on each
        // read and the request is not recorded.
        if (c->buffer.size() < end + 4 + contentLength) return;
        request.body = c->buffer.mid(end + 4, contentLength);
        c->buffer.remove(0, end + 4 + contentLength);
        // Set before serve, which runs slots and handlers, so that a nested call to process takes
        // no further request from this connection.
        c->busy = true;
        FakeResponse response = serve(request);
        const auto gate = _holds.value(request.path);
        if (gate && !gate->isOpen()) {
            // The connection stays busy, so later requests on it wait behind this one.
            connect(gate.get(), &FakeGate::opened, this,
                    [this, socket = c->socket, response, keepAlive] { answer(socket, response, keepAlive); },
                    Qt::SingleShotConnection);
            return;
        }
        answer(c->socket, response, keepAlive);
        // answer may have closed the socket and freed the Connection. The pointer is first looked
        // up in the list, which does not dereference it.
        if (!_connections.contains(c) || !c->socket) return;
    }
}

FakeResponse FakeAccountServer::serve(const RecordedRequest& request) {
    // Recorded before an answer is chosen, so requests that end up hanging or dropped are counted
    // too. Slots connected directly to requestReceived run before dispatch and can still change
    // the answer.
    _requests.append(request);
    emit requestReceived(request);
    return dispatch(request);
}

FakeResponse FakeAccountServer::dispatch(const RecordedRequest& request) {
    auto once = _once.find(request.path);
    // Once the queue for the path is empty, the handlers answer again.
    if (once != _once.end() && !once->isEmpty()) {
        FakeResponse r = once->takeFirst();
        return r;
    }
    for (const auto& [path, handler] : _handlers) {
        if (path == request.path) return handler(request);
    }
    return FakeResponse::json(Json{{"success", false}, {"message", "Not found"}}, 404);
}

static QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QByteArray FakeResponse::dateHeader() const {
    // An unset date gives the current time, with English names from the C locale as HTTP requires.
    // A date set to empty makes answer leave the header out.
    return date.value_or(
        QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1());
}

void FakeAccountServer::answer(QPointer<QSslSocket> socket, const FakeResponse& response, bool keepAlive) {
    if (response.hang) return;
    // Everything is captured by value because a delayed write runs after the caller's response and
    // perhaps the connection are gone.
    auto write = [this, socket, response, keepAlive] {
        if (!socket) return;
        Connection* c = nullptr;
        // The Connection is looked up again from the socket, as it may have been freed during a
        // delay or a hold.
        for (Connection* x : _connections) {
            if (x->socket == socket) c = x;
        }
        if (response.dropConnection) {
            socket->abort();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " " + reasonPhrase(response.status) + "\r\n";
        bool hasType = false;
        for (const auto& h : response.headers) {
            out += h.first + ": " + h.second + "\r\n";
            hasType = hasType || h.first.toLower() == "content-type";
        }
        if (!hasType) out += "content-type: application/octet-stream\r\n";
        const QByteArray date = response.dateHeader();
        if (!date.isEmpty()) out += "date: " + date + "\r\n";
        const bool paced = response.streamedBytes > 0 || response.trickleMs > 0;
        const qint64 length = response.streamedBytes > 0 ? response.streamedBytes : response.body.size();
        // The length is left out just for a streamed answer that asked for that; a trickled one
        // announces its body size.
        if (response.streamedBytes == 0 || response.announceLength)
            out += "content-length: " + QByteArray::number(length) + "\r\n";
        if (paced) {
            // Paced answers own their connection to the end.
            out += "connection: close\r\n\r\n";
            socket->write(out);
            feed(socket, response);
            return;
        }
        const bool close = !keepAlive || response.truncateBody;
        out += close ? "connection: close\r\n\r\n" : "connection: keep-alive\r\n\r\n";
        if (response.truncateBody) {
            out += response.body.left(response.body.size() / 2);
            _bodyBytesWritten += response.body.size() / 2;
            socket->write(out);
            socket->flush();
            socket->disconnectFromHost();
            return;
        }
        out += response.body;
        _bodyBytesWritten += response.body.size();
        socket->write(out);
        if (close) {
            socket->disconnectFromHost();
            return;
        }
        // Frees the connection for its next request and takes up one that was buffered while this
        // answer was pending.
        if (c) {
            c->busy = false;
            if (!c->buffer.isEmpty()) process(c);
        }
    };
    if (response.delayMs > 0) QTimer::singleShot(int(response.delayMs), this, write);
    else write();
}

// Writes the body of a paced answer: streamed bytes whenever the socket has drained below a small
// backlog, or one byte per trickle interval; ends the connection after the last byte.
void FakeAccountServer::feed(QPointer<QSslSocket> socket, const FakeResponse& response) {
    struct Pace {
        qint64 left = 0;
        qint64 offset = 0;
    };
    // Shared by the callbacks, which go on counting after feed has returned.
    auto pace = std::make_shared<Pace>();
    pace->left = response.streamedBytes > 0 ? response.streamedBytes : response.body.size();
    const QByteArray body = response.body;
    auto byteAt = [body](qint64 i) { return body.isEmpty() ? 'x' : body.at(i % body.size()); };
    if (response.trickleMs > 0) {
        // The socket owns the timer, so it is deleted along with it.
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, pace, byteAt, timer] {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState) return timer->stop();
            // The end comes one tick after the last byte: 3 bytes at 100 ms go out at about 100,
            // 200 and 300 ms, and the connection closes at about 400.
            if (pace->left == 0) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(QByteArray(1, byteAt(pace->offset++)));
            --pace->left;
            ++_bodyBytesWritten;
        });
        timer->start(int(response.trickleMs));
        return;
    }
    constexpr qint64 kChunk = 64 * 1024;
    auto pump = std::make_shared<std::function<void()>>();
    *pump = [this, socket, pace, kChunk] {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
        // Writes 64 KiB at a time with a shorter last piece: 150000 bytes go as 65536, 65536 and
        // 18928. With 256 KiB waiting it returns, and a later encryptedBytesWritten resumes it.
        while (pace->left > 0 && socket->bytesToWrite() < 4 * kChunk) {
            const qint64 n = std::min(kChunk, pace->left);
            socket->write(QByteArray(qsizetype(n), 'x'));
            pace->left -= n;
            _bodyBytesWritten += n;
        }
        // disconnectFromHost lets pending data go out before it closes, so the last piece is not
        // cut off.
        if (pace->left == 0) socket->disconnectFromHost();
    };
    // The connected lambda keeps the shared function alive after feed returns. The direct call
    // that follows writes the first bytes, and their progress triggers the next rounds.
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, [pump](qint64) { (*pump)(); });
    (*pump)();
}

} // namespace qn::fake
