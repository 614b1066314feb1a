#pragma once
// Test builds only: drives the running application from outside (end-to-end tests). Listens on
// loopback; the port and a random token go to a 0600 file in the private runtime directory, and
// every request without that token is refused. One JSON object per line each way.
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <memory>

class QQmlApplicationEngine;
class QTcpServer;
class QTcpSocket;

namespace qn {
class Clock;
}

namespace qn::automation {

class Commands;

struct Limits {
    qsizetype maxRequestBytes = 64 * 1024;  // one request line; also what a connection may buffer
    int maxConnections = 4;
    qint64 idleCloseMs = 60000;  // a connection without a request for this long is closed
};

class AutomationServer final : public QObject {
    Q_OBJECT
public:
    AutomationServer(QQmlApplicationEngine& engine, Clock& clock, Limits limits = {}, QObject* parent = nullptr);
    ~AutomationServer() override;

    // Listens and writes the token file; false (logged) when either fails: the application then
    // runs without automation.
    bool start();
    // "<private runtime dir>/automation.json"; empty when there is no private runtime directory.
    static QString tokenFilePath();

private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;
    void onNewConnection();
    void onReadable(const ConnectionPtr& c);
    void processNext(const ConnectionPtr& c);
    void reply(const ConnectionPtr& c, const QJsonObject& response, bool close);
    void drop(const ConnectionPtr& c);

    Limits _limits;
    std::unique_ptr<Commands> _commands;
    QTcpServer* _server = nullptr;
    QByteArray _token;
    QString _tokenFile;
    QHash<QTcpSocket*, ConnectionPtr> _connections;
};

} // namespace qn::automation
