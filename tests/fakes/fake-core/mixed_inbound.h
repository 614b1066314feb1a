#pragma once
// The mixed inbound: SOCKS4/4a/5 and HTTP proxy (CONNECT and absolute-form requests) on one port.
// Every destination is dialled directly; the fake core has no real outbound protocols.
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace fakecore {

struct TrackedConnection {
    QString id;
    QString network = "tcp";
    QString host;
    quint16 port = 0;
    QHostAddress source;
    quint16 sourcePort = 0;
    qint64 upload = 0;
    qint64 download = 0;
    qint64 startedMs = 0;
};

class ProxySession;

class MixedInbound : public QObject {
    Q_OBJECT
public:
    MixedInbound(std::string type, std::string tag, const nlohmann::ordered_json& options, QObject* parent = nullptr);
    ~MixedInbound() override;

    // Binds the listener; on failure returns the core's error text ("listen tcp ...: bind: ...").
    std::string start();
    std::string name() const { return "inbound/" + type_ + "[" + tag_ + "]"; }
    QString listenText() const;

    QList<TrackedConnection> connections() const;
    bool closeConnection(const QString& id);
    void closeAll();
    qint64 uploadTotal() const { return uploadTotal_; }
    qint64 downloadTotal() const { return downloadTotal_; }

    // Used by sessions.
    bool checkUser(const QByteArray& user, const QByteArray& pass) const;
    bool requiresAuth() const { return !users_.empty(); }
    void addTraffic(qint64 up, qint64 down) {
        uploadTotal_ += up;
        downloadTotal_ += down;
    }
    void sessionFinished(ProxySession* s);

private:
    void onNewConnection();

    std::string type_, tag_;
    QHostAddress listen_;
    quint16 port_ = 0;
    std::map<QByteArray, QByteArray> users_;
    QTcpServer server_;
    QList<QPointer<ProxySession>> sessions_;
    qint64 uploadTotal_ = 0, downloadTotal_ = 0;
};

// One client connection: handshake, then a byte pipe to the destination.
class ProxySession : public QObject {
    Q_OBJECT
public:
    ProxySession(MixedInbound* inbound, QTcpSocket* client);
    TrackedConnection info;
    bool established() const { return piping_; }
    void close();

private:
    void onClientData();
    void handshake();
    bool socks5();
    bool socks4();
    bool http();
    void dial(const QString& host, quint16 port);
    void onUpstreamConnected();
    void onUpstreamError();
    void pipe(QTcpSocket* from, QTcpSocket* to, bool up);
    void finish();

    enum class Proto { Unknown, Socks5, Socks4, Http } proto_ = Proto::Unknown;
    int socksStage_ = 0;
    MixedInbound* inbound_;
    QTcpSocket* client_;
    QTcpSocket* upstream_ = nullptr;
    QByteArray buffer_;
    QByteArray forwardFirst_;  // bytes for the destination once it answers
    bool piping_ = false;
    bool httpConnect_ = false;
    bool finished_ = false;
};

} // namespace fakecore
