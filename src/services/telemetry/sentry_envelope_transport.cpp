/*
 * Delivers finished events and logs to the Sentry ingest, one HTTP request at a time. sendEvent
 * and sendLog frame the JSON as an envelope and pass it to enqueue, which refuses what is
 * oversized or rate limited and starts drain if none is running. drain posts the queue in order
 * and feeds every answer to applyLimits, whose deadlines in _limitedUntil then govern both the
 * queue and later calls. Delivery is best effort: an envelope that fails is counted as dropped and
 * not tried again.
 */
#include "services/telemetry/sentry_envelope_transport.h"

#include "core/http/http_client.h"
#include "core/log/log.h"
#include "services/api/clock_skew_service.h"

#include <QUrl>

#include <algorithm>

namespace qn {

namespace {
void console(const QString& line) { qn::log::warn(QStringLiteral("[SentryTransport] ") + line); }

// One envelope item: a header line, the payload, a closing newline. The "length" callers put in
// the header counts the payload's bytes without that newline.
QByteArray item(const Json& header, const QByteArray& payload) {
    return dumpJsonBytes(header) + '\n' + payload + '\n';
}

// Keeps a wait between one second and kMaxBackoffMs, so a limit of 0 still pauses for 1000 ms and
// a huge one cannot silence reports for longer than the cap.
qint64 clampBackoff(qint64 ms) { return std::clamp<qint64>(ms, 1000, SentryEnvelopeTransport::kMaxBackoffMs); }

// Retry-After: delay-seconds or an HTTP-date; nullopt when absent or unreadable.
std::optional<qint64> retryAfterMs(const HttpResponse& answer, qint64 nowMs) {
    const auto retry = answer.header("retry-after");
    if (!retry) return std::nullopt;
    const QString text = QString::fromLatin1(*retry).trimmed();
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // "120" gives 120000 ms. Text that is no number, or a negative one, goes on to the date form.
    if (ok && seconds >= 0) return qint64(seconds * 1000);
    // A date 30 s ahead of nowMs gives 30000; one already past gives 0, which clampBackoff later
    // raises to a second.
    if (const auto at = ClockSkewService::parseHttpDate(text)) return std::max<qint64>(0, at->toMSecsSinceEpoch() - nowMs);
    return std::nullopt;
}

// ASCII digits, with one final newline allowed as it always was. Plain string code: a pattern
// would load the regular expression engine at every start.
bool isProjectIdText(QStringView id) {
    // "42" and "42\n" pass; a lone newline is empty after the chop and fails.
    if (id.endsWith(u'\n')) id.chop(1);
    return !id.isEmpty() && std::all_of(id.begin(), id.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}
} // namespace

// "retry_after:categories:scope[:reason[:namespaces]]", entries separated by commas; an empty
// category list limits every category.
std::vector<SentryRateLimit> parseSentryRateLimits(const QByteArray& header) {
    // "60:error;default:org, 10::org" gives two limits: 60000 ms for error and default, and 10000
    // ms with no categories, which covers everything. Scope, reason and namespaces are not read.
    std::vector<SentryRateLimit> out;
    for (const QByteArray& entry : header.split(',')) {
        const QList<QByteArray> fields = entry.trimmed().split(':');
        if (fields.isEmpty() || fields[0].trimmed().isEmpty()) continue;
        bool ok = false;
        const double seconds = fields[0].trimmed().toDouble(&ok);
        // An entry whose delay cannot be read is skipped by itself; the others in the header still
        // count.
        if (!ok || seconds < 0) continue;
        SentryRateLimit limit;
        limit.ms = qint64(seconds * 1000);
        if (fields.size() > 1)
            for (const QByteArray& category : fields[1].split(';'))
                if (!category.trimmed().isEmpty()) limit.categories << QString::fromLatin1(category.trimmed());
        out.push_back(std::move(limit));
    }
    return out;
}


// Takes the address apart into key, host, port and project id, or gives nullopt if a required
// piece is missing. The port may be absent: QUrl reports -1, and envelopeUrl then leaves it out.
std::optional<SentryDsn> SentryDsn::parse(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    SentryDsn dsn;
    dsn.scheme = url.scheme().toLower();
    if (dsn.scheme != u"https" && dsn.scheme != u"http") return std::nullopt;
    dsn.publicKey = url.userName();
    dsn.host = url.host();
    dsn.port = url.port();
    if (dsn.publicKey.isEmpty() || dsn.host.isEmpty()) return std::nullopt;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    // The last path segment is the project id and the rest is a prefix. "/a/b/42/" loses its
    // trailing slash and splits into "/a/b" and "42", which envelopeUrl turns into
    // "/a/b/api/42/envelope/"; "/42" has an empty prefix.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return std::nullopt;
    dsn.projectId = path.mid(slash + 1);
    dsn.pathPrefix = path.left(slash);
    if (!isProjectIdText(dsn.projectId)) return std::nullopt;
    return dsn;
}

QUrl SentryDsn::envelopeUrl() const {
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    if (port >= 0) url.setPort(port);
    url.setPath(pathPrefix + QStringLiteral("/api/") + projectId + QStringLiteral("/envelope/"));
    return url;
}

QByteArray SentryDsn::authHeader(const QString& sdkName, const QString& sdkVersion) const {
    // The three-argument arg() fills all places in one pass, so a percent sign in a name or
    // version is not taken for another place marker.
    return QStringLiteral("Sentry sentry_version=7, sentry_client=%1/%2, sentry_key=%3")
        .arg(sdkName, sdkVersion, publicKey)
        .toUtf8();
}

SentryEnvelopeTransport::SentryEnvelopeTransport(SentryDsn dsn, std::shared_ptr<HttpTransport> http, QString sdkName,
                                                 QString sdkVersion, Clock& clock)
    : _dsn(std::move(dsn)), _http(std::move(http)), _sdkName(std::move(sdkName)), _sdkVersion(std::move(sdkVersion)),
      _clock(clock) {}

SentryEnvelopeTransport::~SentryEnvelopeTransport() {
    // The scope is closed before waiters are released. Without the completion below, a caller
    // suspended in idle() would never resume.
    _scope.close();
    if (_idle) {
        auto done = std::move(*_idle);
        _idle.reset();
        done.complete();
    }
}

QByteArray SentryEnvelopeTransport::eventEnvelope(const Json& event) const {
    // Serialized once, so that the length in the item header and the bytes sent are the same data.
    const QByteArray payload = dumpJsonBytes(event);
    Json header = Json::object();
    if (event.contains("event_id")) header["event_id"] = event["event_id"];
    header["sent_at"] = toStd(_clock.nowUtc().toString(Qt::ISODateWithMs));
    header["sdk"] = Json{{"name", toStd(_sdkName)}, {"version", toStd(_sdkVersion)}};
    Json itemHeader{{"type", "event"}, {"content_type", "application/json"}, {"length", payload.size()}};
    return dumpJsonBytes(header) + '\n' + item(itemHeader, payload);
}

QByteArray SentryEnvelopeTransport::logEnvelope(const Json& log) const {
    Json items = Json::object();
    // The log item type carries a list even for a single log; item_count below has to match its
    // size.
    items["items"] = Json::array({log});
    const QByteArray payload = dumpJsonBytes(items);
    Json header = Json::object();
    header["sent_at"] = toStd(_clock.nowUtc().toString(Qt::ISODateWithMs));
    header["sdk"] = Json{{"name", toStd(_sdkName)}, {"version", toStd(_sdkVersion)}};
    Json itemHeader{{"type", "log"},
                    {"item_count", 1},
                    {"content_type", "application/vnd.sentry.items.log+json"},
                    {"length", payload.size()}};
    return dumpJsonBytes(header) + '\n' + item(itemHeader, payload);
}

// Counts one lost envelope and logs the reason locally. Bulk losses in discardPending and
// applyLimits add to _dropped directly.
void SentryEnvelopeTransport::drop(const QString& why) {
    ++_dropped;
    console(why);
}

void SentryEnvelopeTransport::sendEvent(const Json& event) {
    QByteArray envelope = eventEnvelope(event);
    // Only an event over the limit gives up its breadcrumbs. If it is still too large without
    // them, enqueue drops it.
    if (envelope.size() > kMaxEnvelopeBytes && event.is_object() && event.contains("breadcrumbs")) {
        // The trail is what grows; the event itself is what matters.
        Json trimmed = event;
        trimmed.erase("breadcrumbs");
        envelope = eventEnvelope(trimmed);
    }
    enqueue(std::move(envelope), "event");
}

void SentryEnvelopeTransport::sendLog(const Json& log) { enqueue(logEnvelope(log), "log"); }

void SentryEnvelopeTransport::discardPending() {
    // Covers waiting envelopes only: drain has already taken the one in flight off the queue, so
    // that request is not touched here.
    _dropped += _queue.size();
    _queue.clear();
}

// Events count as "error" (and "default") to the ingest's limits, logs as "log_item".
bool SentryEnvelopeTransport::isLimited(const QString& what) const {
    const qint64 now = _clock.epochMs();
    for (const auto& [category, until] : _limitedUntil) {
        // Expired entries stay in the map and are simply passed over.
        if (until <= now) continue;
        // The empty category stands for a limit on everything, events and logs alike.
        if (category.isEmpty()) return true;
        if (what == u"log" ? category == u"log_item" : (category == u"error" || category == u"default")) return true;
    }
    return false;
}

void SentryEnvelopeTransport::applyLimits(const HttpResponse& answer) {
    const qint64 now = _clock.epochMs();
    auto limitFor = [&](const QString& category, qint64 ms) {
        qint64& until = _limitedUntil[category];
        // A later answer can extend a limit but not shorten it: with a deadline at 50000 and now
        // at 20000, a new 10 s limit would end at 30000, so 50000 stays. A category not seen
        // before starts at 0.
        until = std::max(until, now + clampBackoff(ms));
    };
    // The ingest may limit categories on any answer, a success included.
    if (const auto header = answer.header("x-sentry-rate-limits")) {
        for (const SentryRateLimit& limit : parseSentryRateLimits(*header)) {
            if (limit.categories.isEmpty()) limitFor(QString(), limit.ms);
            for (const QString& category : limit.categories) limitFor(category, limit.ms);
        }
    } else if (answer.status == 429) {
        // Retry-After is read only when the more specific header is absent, and the resulting
        // pause applies to all categories.
        limitFor(QString(), retryAfterMs(answer, now).value_or(kDefaultBackoffMs));
    }
    // Whatever waits and is now limited does not go out either.
    const auto before = _queue.size();
    std::erase_if(_queue, [this](const Queued& q) { return isLimited(QLatin1String(q.what)); });
    _dropped += before - _queue.size();
}

// 0 means the category was never limited; a deadline already past is returned as it is. A limit on
// everything is stored under the empty string and does not show under other names.
qint64 SentryEnvelopeTransport::limitedUntilMs(const QString& category) const {
    const auto it = _limitedUntil.find(category);
    return it == _limitedUntil.end() ? 0 : it->second;
}

void SentryEnvelopeTransport::enqueue(QByteArray envelope, const char* what) {
    if (envelope.size() > kMaxEnvelopeBytes) {
        drop(QStringLiteral("Dropped an oversized %1 (%2 bytes)").arg(QLatin1String(what)).arg(envelope.size()));
        return;
    }
    if (isLimited(QLatin1String(what))) {
        drop(QStringLiteral("Dropped a %1 while the ingest asks to wait").arg(QLatin1String(what)));
        return;
    }
    // Makes room before the push, so the queue does not grow beyond kMaxQueued.
    if (_queue.size() >= kMaxQueued) {
        // The oldest goes: the newest report says most about the present state.
        _queue.pop_front();
        drop(QStringLiteral("Queue full, dropped the oldest envelope"));
    }
    _queue.push_back(Queued{std::move(envelope), what});
    if (!_draining) {
        // Set before the spawn: this flag is what keeps a second drain from starting, and setting
        // it afterwards could overwrite the false left by a drain that had already finished.
        _draining = true;
        _scope.spawn(QStringLiteral("SentryEnvelopeTransport.drain"), drain());
    }
}

Task<> SentryEnvelopeTransport::idle() {
    // Returns at once when nothing is queued or in flight. Otherwise callers share one promise,
    // which drain completes when the queue runs empty and the destructor completes if that comes
    // first.
    if (!_draining && _queue.empty()) co_return;
    if (!_idle) _idle.emplace();
    // Held in a local because drain moves _idle away and resets it before this coroutine resumes.
    auto future = _idle->future();
    co_await future;
}

Task<> SentryEnvelopeTransport::drain() {
    // The transport may be destroyed while a request is awaited; alive tells this coroutine
    // whether its members still exist.
    const Liveness alive = _scope.watch();
    while (alive && !_queue.empty()) {
        QByteArray body = std::move(_queue.front().body);
        // Taken off before the send, so that enqueue, applyLimits and discardPending can change
        // the queue during the wait without touching this envelope.
        _queue.pop_front();
        HttpRequest request;
        request.method = "POST";
        request.url = _dsn.envelopeUrl();
        request.body = std::move(body);
        request.setHeader("Content-Type", "application/x-sentry-envelope");
        request.setHeader("X-Sentry-Auth", _dsn.authHeader(_sdkName, _sdkVersion));
        request.totalTimeoutMs = kRequestTimeoutMs;
        request.maxBodyBytes = kMaxAnswerBytes;
        // Every status counts as an answer, so that a 429 or another refusal arrives with its
        // headers for applyLimits instead of as an HttpFailure.
        request.validateStatus = [](int) { return true; };
        request.cancelToken = _scope.token();
        std::optional<HttpResponse> answer;
        QString failure;
        try {
            answer = co_await _http->send(std::move(request));
        } catch (const HttpFailure& e) {
            failure = httpFailureKindName(e.kind());
        } catch (...) {
            failure = QStringLiteral("unexpected error");
        }
        // Must come before any member is used again, drop() and its counter included.
        if (!alive) co_return;
        // Every outcome stays here: a report about the report would loop.
        if (!failure.isEmpty()) {
            drop(QStringLiteral("Envelope not delivered: ") + failure);
            continue;
        }
        applyLimits(*answer);
        if (answer->status == 429) {
            drop(QStringLiteral("Ingest rate limit; pausing reports"));
        } else if (answer->status < 200 || answer->status >= 300) {
            drop(QStringLiteral("Envelope refused with status %1").arg(answer->status));
        } else {
            ++_delivered;
        }
    }
    if (!alive) co_return;
    // Cleared before the waiters are released, so that one which enqueues on resuming starts a new
    // drain. _idle is emptied first for the same reason: a new idle() call then gets a fresh
    // promise.
    _draining = false;
    if (_idle) {
        auto done = std::move(*_idle);
        _idle.reset();
        done.complete();
    }
}

// Null when the DSN does not parse, which SentryClient::setSink takes as having no transport. The
// clock is passed on by reference and by pointer, so it must outlive the transport.
std::shared_ptr<EventSink> makeSentryEnvelopeTransport(const SentryOptions& options, Clock& clock) {
    auto dsn = SentryDsn::parse(options.dsn);
    if (!dsn) {
        console(QStringLiteral("Crash-report address does not parse; reports stay on the device"));
        return nullptr;
    }
    HttpClientOptions http;
    http.clock = &clock;
    http.connectTimeoutMs = 10000;
    http.totalTimeoutMs = SentryEnvelopeTransport::kRequestTimeoutMs;
    http.maxBodyBytes = SentryEnvelopeTransport::kMaxAnswerBytes;
    return std::make_shared<SentryEnvelopeTransport>(*dsn, std::make_shared<HttpClient>(std::move(http)),
                                                     options.sdkName, options.sdkVersion, clock);
}

} // namespace qn
