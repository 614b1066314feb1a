#pragma once
// A local HTTPS stand-in for the crash-report ingest: takes envelopes on "/api/<project>/envelope/",
// splits them into their items and keeps them for assertions.
#include "fake_account_server.h"

#include <QList>
#include <QObject>
#include <optional>

namespace qn::fake {

struct EnvelopeItem {
    Json header;
    QByteArray payload;
    QString type() const;
    std::optional<Json> json() const { return parseJson(payload); }
};

struct RecordedEnvelope {
    Json header;
    QList<EnvelopeItem> items;
    QByteArray raw;
    QByteArray auth;  // the X-Sentry-Auth header

    // Splits the wire form; nullopt when it is not an envelope.
    static std::optional<RecordedEnvelope> parse(const QByteArray& body);
};

class FakeSentry : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPublicKey = "0123456789abcdef0123456789abcdef";

    explicit FakeSentry(QObject* parent = nullptr);
    bool start(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    void stop() { _server.stop(); }
    // "https://<key>@127.0.0.1:<port>/<project>".
    QString dsn(int projectId = 1) const;
    QString envelopePath(int projectId = 1) const;

    // The answer to every envelope (default: 200 with an id).
    void respondWith(FakeResponse response);

    const QList<RecordedEnvelope>& envelopes() const { return _envelopes; }
    // Every item of the given type ("event", "log") over all envelopes, as JSON.
    QList<Json> items(const QString& type) const;
    int malformed() const { return _malformed; }
    FakeAccountServer& server() { return _server; }

signals:
    void envelopeReceived();

private:
    FakeAccountServer _server;
    QList<RecordedEnvelope> _envelopes;
    std::optional<FakeResponse> _response;
    int _malformed = 0;
};

} // namespace qn::fake
