#pragma once
// A local HTTPS stand-in for the account API: serves the origin list, the health probe and any
// endpoint a test registers; misbehaves on command; records every request.
#include "core/json/json.h"
#include "test_certificates.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslServer>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <optional>

namespace qn::fake {

using Headers = QList<QPair<QByteArray, QByteArray>>;

class RemoteConfigHandler;

// Holds answers back until the test opens it, so that a test orders two servers' answers itself
// instead of racing them.
class FakeGate : public QObject {
    Q_OBJECT
public:
    void open();
    bool isOpen() const { return _open; }
signals:
    void opened();

private:
    bool _open = false;
};

struct RecordedRequest {
    QByteArray method;
    QString path;   // without the query
    QString query;  // without "?"
    QByteArray target;
    Headers headers;  // names lower-cased
    QByteArray body;
    QHostAddress peer;

    std::optional<QByteArray> header(const QByteArray& name) const;
    QUrlQuery queryItems() const { return QUrlQuery(query); }
    std::optional<Json> json() const { return parseJson(body); }
};

struct FakeResponse {
    int status = 200;
    Headers headers;
    QByteArray body;
    qint64 delayMs = 0;           // real time before the answer is written
    bool hang = false;            // never answer (the connection stays open)
    bool dropConnection = false;  // close without answering
    bool truncateBody = false;    // announce the whole body, send half of it, close
    std::optional<QByteArray> date;  // "date" header; unset: now; empty: no header
    // A body of this many bytes made up as the socket drains (none of it held at once).
    qint64 streamedBytes = 0;
    // With streamedBytes: announce the length (else the end of the connection ends the body).
    bool announceLength = true;
    // Writes the body (or the streamed bytes) one byte per interval of real time.
    qint64 trickleMs = 0;

    QByteArray dateHeader() const;  // empty: none
    static FakeResponse json(const Json& value, int status = 200);
    static FakeResponse hanging();
    static FakeResponse dropped();
    static FakeResponse truncated(const QByteArray& body);
    static FakeResponse delayed(FakeResponse response, qint64 ms);
    static FakeResponse streamed(qint64 bytes, bool announceLength);
    static FakeResponse trickled(const QByteArray& body, qint64 intervalMs);
    static FakeResponse text(const QByteArray& body, int status = 200,
                             const QByteArray& contentType = "text/plain; charset=utf-8");
};

class FakeAccountServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const RecordedRequest&)>;

    explicit FakeAccountServer(QObject* parent = nullptr);
    ~FakeAccountServer() override;

    // Listens on the address (loopback only); port 0 picks a free one.
    bool start(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0,
               const TestCertificates& certificates = defaultTestCertificates());
    void stop();
    quint16 port() const;
    // "https://127.0.0.1:<port>" or "https://[::1]:<port>".
    QString origin() const;
    // The same origin under another name (resolved to this server by the test's resolver).
    QString originFor(const QString& host) const;

    // Handlers match the request path exactly, any method. Later registrations win.
    void on(const QString& path, Handler handler);
    void respond(const QString& path, FakeResponse response);
    // Answers the next request to the path once, then the handler takes over again.
    void respondOnce(const QString& path, FakeResponse response);
    // Requests to the path are recorded at once but answered only when the gate is open.
    void holdAnswers(const QString& path, std::shared_ptr<FakeGate> gate);

    // Published origin list of "api_paths.php"; each origin becomes an enabled entry.
    void setPublishedOrigins(const QStringList& origins);
    void setPublishedPathsDocument(const Json& document);
    // Token of the health probe document; default: the build configuration's probe token.
    void setProbeToken(const QString& token);
    // Serves "remote_config.php" from a handler the test steers (document, tampering).
    std::shared_ptr<RemoteConfigHandler> serveRemoteConfig(QByteArray signingKey = {});

    // Records the request and answers it as the server would, without a socket (in-process use).
    FakeResponse serve(const RecordedRequest& request);

    const QList<RecordedRequest>& requests() const { return _requests; }
    QList<RecordedRequest> requestsTo(const QString& path) const;
    int countTo(const QString& path) const { return int(requestsTo(path).size()); }
    void clearRequests() { _requests.clear(); }
    int openConnections() const;
    // Body bytes handed to the sockets so far (streamed and trickled answers included).
    qint64 bodyBytesWritten() const { return _bodyBytesWritten; }

    static QString pathsEndpoint();  // "/modules/addons/quorbixvpn_iap/endpoints/api_paths.php"
    static QString probeEndpoint();  // "/quorbixvpn-verify.json"
    static QString addonEndpoint(const QString& name);  // add-on endpoint by its file name

    // A build-configuration overlay that trusts the test CA.
    static Json trustOverlay(const TestCertificates& certificates = defaultTestCertificates());

signals:
    void requestReceived(const qn::fake::RecordedRequest& request);

private:
    struct Connection;
    void onConnection();
    void process(Connection* c);
    void answer(QPointer<QSslSocket> socket, const FakeResponse& response, bool keepAlive);
    void feed(QPointer<QSslSocket> socket, const FakeResponse& response);
    FakeResponse dispatch(const RecordedRequest& request);

    QSslServer* _server = nullptr;
    QHostAddress _address;
    QList<QPair<QString, Handler>> _handlers;
    QHash<QString, QList<FakeResponse>> _once;
    QHash<QString, std::shared_ptr<FakeGate>> _holds;
    QList<RecordedRequest> _requests;
    QList<Connection*> _connections;
    Json _pathsDocument;
    QString _probeToken;
    qint64 _bodyBytesWritten = 0;
};

} // namespace qn::fake
