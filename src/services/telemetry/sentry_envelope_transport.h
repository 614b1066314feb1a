#pragma once
// Sends the crash-report client's events and structured logs to the ingest as envelopes over the
// project's HTTP client. Bounded everywhere: a short queue, a size cap per envelope, a small answer
// and a total time per request. Its own failures go to the console only, never back into the
// crash-report client, so a broken ingest cannot feed itself.
#include "core/async/task_scope.h"
#include "core/http/http_transport.h"
#include "core/json/json.h"
#include "core/time/clock.h"
#include "services/telemetry/sentry_client.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>
#include <deque>
#include <memory>
#include <optional>

namespace qn {

// "https://<public key>@<host>[:port]/<path>/<project id>".
struct SentryDsn {
    QString scheme;
    QString publicKey;
    QString host;
    int port = -1;
    QString pathPrefix;  // "" or "/prefix" before the project id
    QString projectId;

    // nullopt for anything that is not an http(s) address with a key, a host and a numeric project id.
    static std::optional<SentryDsn> parse(const QString& dsn);
    QUrl envelopeUrl() const;  // .../api/<project id>/envelope/
    QByteArray authHeader(const QString& sdkName, const QString& sdkVersion) const;
};

// One entry of the ingest's X-Sentry-Rate-Limits answer header.
struct SentryRateLimit {
    qint64 ms = 0;
    QStringList categories;  // empty: every category
};
std::vector<SentryRateLimit> parseSentryRateLimits(const QByteArray& header);

class SentryEnvelopeTransport final : public EventSink {
public:
    static constexpr size_t kMaxQueued = 30;
    static constexpr qsizetype kMaxEnvelopeBytes = 1024 * 1024;
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;
    static constexpr qint64 kRequestTimeoutMs = 15000;
    static constexpr qint64 kDefaultBackoffMs = 60'000;
    static constexpr qint64 kMaxBackoffMs = 3'600'000;

    SentryEnvelopeTransport(SentryDsn dsn, std::shared_ptr<HttpTransport> http, QString sdkName, QString sdkVersion,
                            Clock& clock);
    ~SentryEnvelopeTransport() override;

    void sendEvent(const Json& event) override;
    void sendLog(const Json& log) override;
    void discardPending() override;

    size_t queued() const { return _queue.size(); }
    quint64 delivered() const { return _delivered; }
    quint64 dropped() const { return _dropped; }
    // Resolves once the queue is empty (or at once when nothing is under way).
    Task<> idle();

    // Epoch ms until which the ingest asked not to send a category ("" = all); 0 when never.
    qint64 limitedUntilMs(const QString& category) const;

    // The envelope text of one event or log (for tests and the size check).
    QByteArray eventEnvelope(const Json& event) const;
    QByteArray logEnvelope(const Json& log) const;

private:
    struct Queued {
        QByteArray body;
        const char* what;  // "event" or "log"
    };
    void enqueue(QByteArray envelope, const char* what);
    bool isLimited(const QString& what) const;
    void applyLimits(const HttpResponse& answer);
    Task<> drain();
    void drop(const QString& why);

    SentryDsn _dsn;
    std::shared_ptr<HttpTransport> _http;
    QString _sdkName;
    QString _sdkVersion;
    Clock& _clock;
    std::deque<Queued> _queue;
    bool _draining = false;
    std::map<QString, qint64> _limitedUntil;
    quint64 _delivered = 0;
    quint64 _dropped = 0;
    std::optional<Completer<void>> _idle;
    TaskScope _scope{QStringLiteral("SentryEnvelopeTransport")};
};

// The transport for the client's options on a fresh HTTPS client; nullptr when the address does not parse.
std::shared_ptr<EventSink> makeSentryEnvelopeTransport(const SentryOptions& options, Clock& clock);

} // namespace qn
