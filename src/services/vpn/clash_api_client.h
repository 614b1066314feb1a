#pragma once
// The proxy core's local controller on 127.0.0.1: selector switch, connection flush, selector
// read-back and version. One client per operation; nothing is retried here.
#include "core/async/cancellation.h"
#include "core/async/task.h"
#include "core/json/json.h"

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

class ClashApiClient {
public:
    static constexpr qint64 kDefaultTimeoutMs = 5000;

    // The secret is the one the running document gave the controller; it travels as a bearer token.
    // Cancelling `cancel` ends a request in flight, so no transfer outlives its owner's clock.
    ClashApiClient(int port, std::optional<QString> secret, Clock* clock = nullptr, qint64 timeoutMs = kDefaultTimeoutMs,
                   CancellationToken cancel = {});
    ~ClashApiClient();

    Task<> switchSelector(QString selector, QString member);  // PUT /proxies/<selector>, 204 only
    Task<> flushConnections();                                // DELETE /connections, 200 or 204
    Task<QString> readSelectorNow(QString selector);          // GET /proxies/<selector>, 200 only
    Task<QString> version();                                  // GET /version, 200 only

private:
    Task<Json> getObject(QString path, QString label);
    Task<int> send(QByteArray method, QString path, std::optional<Json> body);

    int _port;
    std::optional<QString> _secret;
    CancellationToken _cancel;
    std::unique_ptr<HttpClient> _http;
};

} // namespace qn
