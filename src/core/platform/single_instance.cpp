#include "core/platform/single_instance.h"

#include "core/log/log.h"

#include <QDir>
#include <algorithm>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qn {

namespace {
constexpr char kRequest[] = "raise\n";
constexpr qsizetype kRequestSize = sizeof(kRequest) - 1;
constexpr int kReadLimitMs = 1000;
} // namespace

SingleInstance::SingleInstance(QString directory, QObject* parent) : QObject(parent), _directory(std::move(directory)) {}

SingleInstance::~SingleInstance() {
    if (_server) _server->close();
    if (_lockFd >= 0) ::close(_lockFd);
}

SingleInstance::Claim SingleInstance::claim(int handOverTimeoutMs) {
    if (_directory.isEmpty() || !QDir(_directory).exists()) return Claim::unguarded;
    const QByteArray lockPath = QDir(_directory).filePath(QString::fromLatin1(kLockFile)).toLocal8Bit();
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log::warn(QStringLiteral("[SingleInstance] cannot open the instance lock; running without a guard"));
        return Claim::unguarded;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        if (askToComeForward(handOverTimeoutMs)) return Claim::handedOver;
        // The holder does not answer (still starting, or stuck): it owns the user's files all the
        // same, so this start leaves anyway.
        log::warn(QStringLiteral("[SingleInstance] another instance holds the lock but did not answer"));
        return Claim::handedOver;
    }
    _lockFd = fd;
    const QString socketPath = QDir(_directory).filePath(QString::fromLatin1(kSocketFile));
    // Holding the lock, any socket file left is from a killed instance.
    QLocalServer::removeServer(socketPath);
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    _server->setMaxPendingConnections(4);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    if (!_server->listen(socketPath))
        log::warn(QStringLiteral("[SingleInstance] cannot listen for later starts: ") + _server->errorString());
    return Claim::primary;
}

bool SingleInstance::askToComeForward(int timeoutMs) const {
    const QString socketPath = QDir(_directory).filePath(QString::fromLatin1(kSocketFile));
    QElapsedTimer elapsed;
    elapsed.start();
    // The holder may have taken the lock a moment ago and not be listening yet.
    while (elapsed.elapsed() < timeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(socketPath, QIODevice::WriteOnly);
        if (socket.waitForConnected(int(std::max<qint64>(1, timeoutMs - elapsed.elapsed())))) {
            socket.write(kRequest, kRequestSize);
            const bool sent = socket.waitForBytesWritten(int(std::max<qint64>(1, timeoutMs - elapsed.elapsed())));
            socket.disconnectFromServer();
            return sent;
        }
        QThread::msleep(50);
    }
    return false;
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        // Each peer gets one short read of at most the request's length, then the connection ends.
        auto finish = [socket] {
            socket->abort();
            socket->deleteLater();
        };
        auto handle = [this, socket, finish] {
            if (socket->bytesAvailable() < kRequestSize) return;
            const QByteArray request = socket->read(kRequestSize);
            finish();
            if (request == kRequest) emit activationRequested();
        };
        QTimer::singleShot(kReadLimitMs, socket, finish);
        connect(socket, &QLocalSocket::readyRead, this, handle);
        handle();
    }
}

} // namespace qn
