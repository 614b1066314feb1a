/*
 * Serves a loopback TCP socket on which a client sends one JSON request per line and gets one JSON
 * line back. start() opens the port and publishes it with a random token in a private file;
 * onNewConnection then gives each accepted socket a Connection record. Bytes flow from onReadable
 * into the record's buffer, processNext cuts lines from it and checks the token, Commands runs the
 * request, and reply writes the answer. A connection has one request in progress at a time, so
 * answers leave in request order. The closed flag, once set, stops further reads, requests and
 * replies.
 */
#include "app/automation/automation_server.h"

#include "app/automation/automation_commands.h"
#include "core/crypto/crypto.h"
#include "core/log/log.h"
#include "core/platform/paths.h"
#include "native/linux/private_file.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <openssl/crypto.h>

namespace qn::automation {

struct AutomationServer::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    QTimer* idle = nullptr;
    bool busy = false;        // a request is being answered; later lines wait
    bool processing = false;  // inside processNext (answers may come synchronously)
    bool closed = false;
};

AutomationServer::AutomationServer(QQmlApplicationEngine& engine, Clock& clock, Limits limits, QObject* parent)
    : QObject(parent), _limits(limits), _commands(std::make_unique<Commands>(engine, clock)) {}

// Signals are cut before the sockets are deleted with the server, since a socket closing then
// would call drop on a half-destroyed object. Marking the records closed makes an answer that
// still arrives a no-op.
AutomationServer::~AutomationServer() {
    for (const ConnectionPtr& c : std::as_const(_connections)) {
        c->closed = true;
        if (c->socket) c->socket->disconnect(this);
    }
    _connections.clear();
    delete _server;  // and the sockets with it
    // _tokenFile is set only after start() has written the file, so an instance that failed to
    // start does not remove a file it never wrote.
    if (!_tokenFile.isEmpty()) native::linux_host::removeFile(_tokenFile);
}

QString AutomationServer::tokenFilePath() {
    const QString dir = paths::privateRuntimeDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/automation.json");
}

bool AutomationServer::start() {
    const QString file = tokenFilePath();
    if (file.isEmpty()) {
        log::warn("[automation] no private runtime directory; automation is off");
        return false;
    }
    _server = new QTcpServer(this);
    _server->setMaxPendingConnections(_limits.maxConnections);
    // Port 0 lets the system pick a free port; the client learns it from the token file.
    if (!_server->listen(QHostAddress::LocalHost, 0)) {
        log::warn("[automation] cannot listen on loopback: " + _server->errorString());
        return false;
    }
    connect(_server, &QTcpServer::newConnection, this, &AutomationServer::onNewConnection);
    // 32 random bytes become 64 hex characters, the length processNext expects of each request's
    // token.
    _token = crypto::secureRandomBytes(32).toHex();
    const QJsonObject content{{"port", int(_server->serverPort())},
                              {"token", QString::fromLatin1(_token)},
                              {"pid", double(QCoreApplication::applicationPid())}};
    QString error;
    if (!native::linux_host::writePrivateFile(file, QJsonDocument(content).toJson(QJsonDocument::Compact), &error)) {
        log::warn("[automation] cannot write the token file: " + error);
        _server->close();
        return false;
    }
    _tokenFile = file;
    log::info(QStringLiteral("[automation] listening on 127.0.0.1:%1").arg(_server->serverPort()));
    return true;
}

void AutomationServer::onNewConnection() {
    // One signal may stand for several waiting sockets, so the queue is emptied each time. Sockets
    // over the limit are taken out and aborted too; with the default of 4, a fifth is cut off at
    // once.
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        if (_connections.size() >= _limits.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        // The timer is a child of the socket and goes away with it, which is why the record can
        // hold a plain pointer.
        c->idle = new QTimer(socket);
        c->idle->setSingleShot(true);
        c->idle->setInterval(int(_limits.idleCloseMs));
        // The callbacks hold weak references, so the entry in _connections stays the lasting
        // owner. One that fires after drop has removed the record finds nothing and returns.
        std::weak_ptr<Connection> weak = c;
        connect(c->idle, &QTimer::timeout, this, [this, weak] {
            // A busy connection is spared: a wait command may run up to 120 seconds, longer than
            // the default 60 second idle limit. The timer is single-shot, and reply starts it
            // again.
            if (auto c = weak.lock(); c && !c->busy) drop(c);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
            if (auto c = weak.lock()) onReadable(c);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, weak] {
            if (auto c = weak.lock()) drop(c);
        });
        _connections.insert(socket, c);
        c->idle->start();
        // Data that came in before readyRead was connected raises no signal here, so it is read
        // now.
        if (socket->bytesAvailable() > 0) onReadable(c);
    }
}

void AutomationServer::onReadable(const ConnectionPtr& c) {
    if (c->closed || !c->socket) return;
    // Reads at most one byte past the limit, enough to tell a full buffer from an overlong one.
    // With the default 65536 and 65000 bytes already held, up to 537 more are taken.
    c->buffer += c->socket->read(_limits.maxRequestBytes + 1 - c->buffer.size());
    // A buffer over the limit is still accepted when it holds a newline, because it then contains
    // at least one complete line to process.
    if (c->buffer.size() > _limits.maxRequestBytes && !c->buffer.contains('\n')) {
        reply(c, {{"ok", false}, {"error", QStringLiteral("request over %1 bytes").arg(_limits.maxRequestBytes)}}, true);
        return;
    }
    processNext(c);
    // Whatever did not fit waits in the socket until the buffer drains.
    if (!c->closed && c->socket && c->socket->bytesAvailable() > 0 && c->buffer.size() < _limits.maxRequestBytes) {
        // The next read goes through the event loop rather than a loop here, so one busy sender
        // does not hold up other events.
        QTimer::singleShot(0, this, [this, weak = std::weak_ptr<Connection>(c)] {
            if (auto c = weak.lock()) onReadable(c);
        });
    }
}

// Works through complete lines until one is left unanswered. If run answers synchronously, its
// callback calls back in here, the processing flag turns that call away, and this loop takes the
// next line. If the answer comes later, the loop has ended on busy and the callback's call resumes
// it.
void AutomationServer::processNext(const ConnectionPtr& c) {
    if (c->processing) return;
    c->processing = true;
    while (!c->busy && !c->closed) {
        const qsizetype end = c->buffer.indexOf('\n');
        if (end < 0) break;
        const QByteArray line = c->buffer.left(end);
        // The line and its newline leave the buffer before the request runs, so no later pass can
        // see it again. For "{}\n{" end is 2, three bytes go and "{" stays for more data.
        c->buffer.remove(0, end + 1);
        c->idle->start();
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        const QJsonObject request = doc.object();
        // A missing or non-string token becomes an empty string and fails the length test. That
        // test must come before the comparison, which reads as many bytes from both sides as
        // _token has.
        const QByteArray given = request.value("token").toString().toLatin1();
        // Compared in constant time; a refused request also ends the connection.
        if (!doc.isObject() || given.size() != _token.size() ||
            CRYPTO_memcmp(given.constData(), _token.constData(), size_t(_token.size())) != 0) {
            reply(c, {{"id", request.value("id")}, {"ok", false}, {"error", QStringLiteral("unauthorized")}}, true);
            break;
        }
        c->busy = true;
        // The client's id is kept aside and added to the answer unchanged, so it can match the
        // two.
        const QJsonValue id = request.value("id");
        std::weak_ptr<Connection> weak = c;
        _commands->run(request, c->socket, [this, weak, id](const QJsonObject& response) {
            auto c = weak.lock();
            if (!c || c->closed) return;
            QJsonObject out = response;
            out.insert("id", id);
            // Cleared before processNext is called, whose loop does not start while busy is set.
            c->busy = false;
            reply(c, out, false);
            processNext(c);
        });
    }
    c->processing = false;
}

void AutomationServer::reply(const ConnectionPtr& c, const QJsonObject& response, bool close) {
    if (c->closed || !c->socket) return;
    c->socket->write(QJsonDocument(response).toJson(QJsonDocument::Compact) + '\n');
    c->socket->flush();  // the answer to "quit" must leave before the event loop ends
    if (close) {
        // Set before disconnecting, because the disconnected signal may reach drop during that
        // call. disconnectFromHost sends what is still queued first, whereas the abort in drop
        // discards it.
        c->closed = true;
        c->socket->disconnectFromHost();
        return;
    }
    c->idle->start();
}

// Callers hold their own shared pointer, so the record outlives its removal from _connections.
void AutomationServer::drop(const ConnectionPtr& c) {
    c->closed = true;
    if (!c->socket) return;
    QTcpSocket* socket = c->socket;
    // Removal from the map, not the closed flag, decides who cleans up: reply has already set
    // closed by the time the disconnect arrives here. A second call finds no entry and stops.
    if (!_connections.remove(socket)) return;
    // Cut first, so that abort does not signal back into drop.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

} // namespace qn::automation
