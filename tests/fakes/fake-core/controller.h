#pragma once
// The Clash-compatible controller on experimental.clash_api.external_controller.
#include "core_state.h"
#include "mixed_inbound.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fakecore {

struct HttpRequest {
    QByteArray method;
    QByteArray target;  // path and query as sent
    std::map<QByteArray, QByteArray> headers;  // names lower-cased
    QByteArray body;
    QByteArray header(const char* name) const {
        auto it = headers.find(QByteArray(name).toLower());
        return it == headers.end() ? QByteArray() : it->second;
    }
    bool hasHeader(const char* name) const { return headers.count(QByteArray(name).toLower()) > 0; }
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
};

class HttpConnection;

class Controller : public QObject {
    Q_OBJECT
public:
    using Recorder = std::function<void(const nlohmann::ordered_json&)>;

    Controller(CoreState& state, std::vector<MixedInbound*> inbounds, std::string secret, int answerDelayMs,
               Recorder recorder, QObject* parent = nullptr);

    // Opens the listener on "host:port"; "" on success, else the error after "external controller listen error: ".
    std::string listen(const std::string& address);
    std::string listenText() const { return listenText_; }

    // Handles one request; `reply` may run later (delay tests, answer delay).
    void handle(const HttpRequest& request, std::function<void(HttpResponse)> reply);

private:
    void dispatch(const HttpRequest& request, const std::function<void(HttpResponse)>& reply);
    void proxyDelay(const std::string& name, const QUrlQuery& query, const std::function<void(HttpResponse)>& reply);
    void groupDelay(const std::string& name, const QUrlQuery& query, const std::function<void(HttpResponse)>& reply);
    void runUrlTest(ProxyEntry& group, std::function<void(nlohmann::ordered_json)> done);
    nlohmann::ordered_json connectionsJson() const;

    CoreState& state_;
    std::vector<MixedInbound*> inbounds_;
    std::string secret_;
    int answerDelayMs_;
    Recorder recorder_;
    QTcpServer server_;
    std::string listenText_;

public:
    // Starts the urltest groups' first round, as the core does right after start.
    void startUrlTests();
};

} // namespace fakecore
