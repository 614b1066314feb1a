#pragma once
// The proxy core's local controller on 127.0.0.1, the one client both the application and the
// native side speak it through: selector switch, connection flush, selector read-back, version,
// group and proxy delay tests. One client per operation; it is closed with its owner on every path
// and nothing is retried here. Every request carries the running document's controller secret as
// "Authorization: Bearer" when the document has one, and never goes through a proxy.
#include "core/async/cancellation.h"
#include "core/async/task.h"
#include "core/json/json.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qn {

class Clock;
class HttpClient;

class ClashApiException : public std::runtime_error {
public:
    ClashApiException(QString message, std::optional<int> status = std::nullopt, QString cause = {});
    QString message;
    std::optional<int> status;
    QString cause;
};

// A reply taken whatever its status (the native side reads 404 and 503 as answers).
struct ClashApiReply {
    int status = 0;
    QByteArray body;
    std::optional<Json> object() const;  // the body as a JSON object, or nothing
};

class ClashApiClient {
public:
    static constexpr qint64 kDefaultTimeoutMs = 5000;
    // The address the generated urltest groups measure with.
    static constexpr const char* kLatencyTestUrl = "https://www.gstatic.com/generate_204";

    // Cancelling `cancel` ends a request in flight, so no transfer outlives its owner.
    ClashApiClient(int port, std::optional<QString> secret, Clock* clock = nullptr, qint64 timeoutMs = kDefaultTimeoutMs,
                   CancellationToken cancel = {});
    ~ClashApiClient();
    ClashApiClient(const ClashApiClient&) = delete;
    ClashApiClient& operator=(const ClashApiClient&) = delete;

    int port() const { return _port; }

    Task<> switchSelector(QString selector, QString member);  // PUT /proxies/<selector>, 204 only
    Task<> flushConnections();                                // DELETE /connections, 200 or 204
    Task<QString> readSelectorNow(QString selector);          // GET /proxies/<selector>, 200 only
    Task<QString> version();                                  // GET /version, 200 only
    // GET /group/<group>/delay?url=<latency test>&timeout=5000, 200 only: member tag -> delay.
    Task<Json> groupDelay(QString group, QString testUrl = QString::fromLatin1(kLatencyTestUrl));
    // GET /proxies/<tag>/delay and GET /proxies/<tag>, every status an answer; a transport failure
    // throws ClashApiException. `timeoutMs` bounds the core's own test.
    Task<ClashApiReply> proxyDelay(QString tag, QString testUrl, int timeoutMs);
    Task<ClashApiReply> proxy(QString tag);

    // Ends every request of this client now; later calls fail at once.
    void close();

    static QString segment(const QString& name);  // one percent-encoded path segment

private:
    Task<Json> getObject(QString path, QString label);
    Task<ClashApiReply> send(QByteArray method, QString path, std::optional<Json> body);

    int _port;
    std::optional<QString> _secret;
    CancellationToken _owner;   // the owner's token
    CancellationToken _closed;  // this client's own
    int _ownerCallback = -1;
    std::unique_ptr<HttpClient> _http;
};

} // namespace qn
