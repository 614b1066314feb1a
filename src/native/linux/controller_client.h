#pragma once
// Minimal client of the core's Clash-compatible controller on the loopback address, on the
// project's HTTP client. Carries the controller secret as a Bearer token when the configuration
// has one; never uses a proxy (the system proxy may point at the core itself).
#include "core/async/task.h"
#include "core/http/http_client.h"
#include "core/json/json.h"

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

namespace qn::native::linux_host {

struct ControllerReply {
    int status = 0;       // 0 when no HTTP answer arrived
    QString error;        // transport error text when status is 0
    QByteArray body;
    std::optional<Json> json() const;
};

class ControllerClient {
public:
    ControllerClient(int port, QString secret);
    int port() const { return _port; }

    // Never throws: a transport failure is status 0 with its text. Every status is an answer.
    // timeoutMs bounds the connection and each wait for the answer.
    Task<ControllerReply> get(QString path, QUrlQuery query = {}, int timeoutMs = 5000, CancellationToken cancel = {});
    // GET /version answered 200; a cancelled token ends the wait at once with false.
    Task<bool> answers(int timeoutMs = 1000, CancellationToken cancel = {});
    static QString segment(const QString& name);  // one percent-encoded path segment

private:
    int _port;
    QString _secret;
    HttpClient _http;
};

} // namespace qn::native::linux_host
