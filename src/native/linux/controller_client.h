#pragma once
// Minimal client of the core's Clash-compatible controller on the loopback address. Carries the
// controller secret as a Bearer token when the configuration has one; never uses a proxy (the
// system proxy may point at the core itself).
#include "core/async/task.h"
#include "core/json/json.h"

#include <QByteArray>
#include <QNetworkAccessManager>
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

    // Path segments are percent-encoded by the caller's choice of helpers below.
    Task<ControllerReply> get(QString path, QUrlQuery query = {}, int timeoutMs = 5000);
    Task<bool> answers(int timeoutMs = 1000);  // GET /version answered 200
    static QString segment(const QString& name);  // one percent-encoded path segment

private:
    int _port;
    QString _secret;
    QNetworkAccessManager _nam;
};

} // namespace qn::native::linux_host
