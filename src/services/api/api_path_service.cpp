#include "services/api/api_path_service.h"
#include "core/time/required_clock.h"
#include "services/api/api_path_service_detail.h"

#include "core/async/spawn.h"
#include "core/async/with_timeout.h"
#include "core/config/build_config.h"
#include "core/http/user_agent.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "core/telemetry/telemetry.h"
#include "services/api/clock_skew_service.h"

#include <QUrl>

namespace qn {

// --- store -------------------------------------------------------------------------------------

std::optional<Json> MemoryApiPathStore::read(const QString& key) {
    auto it = _values.find(key);
    if (it == _values.end()) return std::nullopt;
    return *it;
}
bool MemoryApiPathStore::write(const QString& key, const Json& value) {
    _values.insert(key, value);
    return true;
}
bool MemoryApiPathStore::remove(const QString& key) {
    _values.remove(key);
    return true;
}

// --- construction ------------------------------------------------------------------------------

namespace {
// The discovery client: 7 s time-outs, the build's trust anchors and IPv4-first connections.
std::shared_ptr<HttpTransport> discoveryClient(const ApiPathServiceOptions& options) {
    BootstrapHttpClientOptions http;
    http.connectTimeoutMs = ApiPathService::kDiscoveryTimeoutMs;
    http.sendTimeoutMs = ApiPathService::kDiscoveryTimeoutMs;
    http.receiveTimeoutMs = ApiPathService::kDiscoveryTimeoutMs;
    http.remoteFlags = options.remoteFlags;
    if (options.resolver) http.resolver = options.resolver;
    http.bundledRootsPem = options.bundledRootsPem;
    http.clock = options.clock;
    http.onRequest = [](HttpRequest& r) {
        if (auto ua = UserAgentProvider::cachedUserAgent()) r.setHeader("User-Agent", ua->toUtf8());
    };
    return std::make_shared<BootstrapHttpClient>(std::move(http));
}
} // namespace

ApiPathService::ApiPathService(ApiPathServiceOptions options)
    : _options(std::move(options)), _requestSlots(kMaxRequestSlots, _options.clock) {
    _storage = _options.store ? _options.store : std::make_shared<MemoryApiPathStore>();
    _builtInOrigins = _options.builtInOrigins.value_or(BuildConfig::instance().stringList("builtInApiOrigins"));
    _probeToken = _options.probeToken.value_or(BuildConfig::instance().string("healthProbeToken"));
    // An empty token would take any origin that answers an empty one for the service's own.
    if (_probeToken.trimmed().isEmpty())
        log::warn(QStringLiteral("[ApiPathService] no health-probe token is configured: no API origin can be "
                                 "confirmed healthy"));
    _httpClient = _options.discoveryTransport ? _options.discoveryTransport : discoveryClient(_options);
}

ApiPathService::~ApiPathService() = default;

ApiPathService& ApiPathService::instance() {
    return RootInstance<ApiPathService>::get("ApiPathService");
}

Clock& ApiPathService::clock() const { return requiredClock(_options.clock, "ApiPathService"); }
ClockSkewService& ApiPathService::clockSkew() const {
    return _options.clockSkew ? *_options.clockSkew : ClockSkewService::instance();
}
qint64 ApiPathService::_now() const { return clock().monotonicMs(); }
bool ApiPathService::_passed(const std::optional<qint64>& deadline) const { return deadline && _now() >= *deadline; }
bool ApiPathService::_isBuiltIn(const QString& origin) const { return _builtInOrigins.contains(origin); }

bool ApiPathService::deepFailoverEnabled() const {
    if (!_options.remoteFlags) return true;
    try {
        return _options.remoteFlags->getBool(QString::fromLatin1(kDeepFailoverSwitch)).value_or(true);
    } catch (...) {
        return true;  // an unreadable switch counts as absent
    }
}

// --- request slots -----------------------------------------------------------------------------

Task<TimedSemaphore::Permit> ApiPathService::_acquireRequestSlot(CancellationToken token) {
    const Liveness alive = _scope.watch();
    try {
        TimedSemaphore::Permit slot = co_await _requestSlots.acquire(kSlotWaitMs, token);
        // Granted, but the service may have ended before this resumed.
        if (alive) co_return slot;
    } catch (const SemaphoreTimeout&) {
        throw HttpFailure(HttpFailureKind::connectionTimeout, QStringLiteral("API request queue timeout after 30s"));
    } catch (const OperationCancelled&) {
        // The token, or the end of the service while the request waited.
    }
    throw HttpFailure(HttpFailureKind::cancelled, QStringLiteral("Request cancelled"));
}

Task<HttpResponse> ApiPathService::discoveryGet(QString url, CancellationToken token, std::optional<qint64> transferTimeoutMs,
                                                qint64 maxBodyBytes) {
    // Held until the answer or the failure; it frees its slot even when the service is gone by then.
    TimedSemaphore::Permit slot = co_await _acquireRequestSlot(token);
    const Liveness alive = _scope.watch();
    ClockSkewService& skew = clockSkew();
    // Timed from here: the wait for a slot is not part of the request's way to the server.
    const qint64 start = clock().epochMs();
    HttpRequest request;
    request.url = QUrl(url);
    request.cancelToken = token;
    request.validateStatus = [](int) { return true; };
    request.maxBodyBytes = maxBodyBytes;
    if (transferTimeoutMs) {
        request.sendTimeoutMs = *transferTimeoutMs;
        request.receiveTimeoutMs = *transferTimeoutMs;
    }
    HttpResponse response = co_await _httpClient->send(std::move(request));
    if (alive) skew.recordFromResponse(start, response);
    co_return response;
}

// --- failure reasons ---------------------------------------------------------------------------

QString api_path_detail::hostFromPath(const QString& origin) {
    QString rest = origin;
    const qsizetype scheme = rest.indexOf(QStringLiteral("://"));
    if (scheme >= 0) rest = rest.mid(scheme + 3);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash >= 0) rest = rest.left(slash);
    const qsizetype at = rest.indexOf(QLatin1Char('@'));
    if (at >= 0) rest = rest.mid(at + 1);
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon >= 0) rest = rest.left(colon);
    return rest;
}

QString api_path_detail::classifyMessage(const QString& message) {
    const QString m = message.toLower();
    if (m.contains(QLatin1String("failed host lookup"))) return QStringLiteral("dns");
    if (m.contains(QLatin1String("dns"))) return QStringLiteral("dns");
    if (m.contains(QLatin1String("handshake"))) return QStringLiteral("tls");
    if (m.contains(QLatin1String("certificate"))) return QStringLiteral("tls");
    if (m.contains(QLatin1String("connection refused"))) return QStringLiteral("refused");
    if (m.contains(QLatin1String("cancel"))) return QStringLiteral("cancelled");
    if (m.contains(QLatin1String("timed out"))) return QStringLiteral("timeout");
    if (m.contains(QLatin1String("timeout"))) return QStringLiteral("timeout");
    for (const char* u : {"network is unreachable", "no route to host", "host is unreachable", "unreachable network",
                          "unreachable host"}) {
        if (m.contains(QLatin1String(u))) return QStringLiteral("unreachable");
    }
    if (m.contains(QLatin1String("socketexception"))) return QStringLiteral("refused");
    return QStringLiteral("unclassified");
}

namespace {

std::optional<QString> reasonOfSocketError(const SocketError& e) {
    switch (e.kind) {
    case SocketErrorKind::dnsLookup:
    case SocketErrorKind::dnsTimeout: return QStringLiteral("dns");
    case SocketErrorKind::refused: return QStringLiteral("refused");
    case SocketErrorKind::unreachable: return QStringLiteral("unreachable");
    case SocketErrorKind::tls: return QStringLiteral("tls");
    case SocketErrorKind::connectTimeout: return QStringLiteral("timeout");
    case SocketErrorKind::aborted: return QStringLiteral("cancelled");
    case SocketErrorKind::other: return std::nullopt;
    }
    return std::nullopt;
}

bool isHttpFailureOf(std::exception_ptr e, HttpFailureKind kind) {
    try {
        std::rethrow_exception(e);
    } catch (const HttpFailure& f) {
        return f.kind() == kind;
    } catch (...) {
        return false;
    }
}

bool isCancelledHttp(std::exception_ptr e) { return isHttpFailureOf(e, HttpFailureKind::cancelled); }

} // namespace

QString api_path_detail::classifyFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpFailure& f) {
        switch (f.kind()) {
        case HttpFailureKind::connectionTimeout:
            if (f.inner() && (f.inner()->kind == SocketErrorKind::dnsLookup || f.inner()->kind == SocketErrorKind::dnsTimeout))
                return QStringLiteral("dns");
            if (f.inner()) {
                const QString m = f.inner()->message.toLower();
                if (m.startsWith(QLatin1String("prefer-ipv4: dns lookup ")) || m.startsWith(QLatin1String("failed host lookup")))
                    return QStringLiteral("dns");
            }
            return QStringLiteral("timeout-connect");
        case HttpFailureKind::sendTimeout:
        case HttpFailureKind::receiveTimeout: return QStringLiteral("timeout-recv");
        case HttpFailureKind::badCertificate: return QStringLiteral("tls");
        case HttpFailureKind::badResponse:
            if (f.status()) return QStringLiteral("http %1").arg(*f.status());
            return QStringLiteral("unclassified");
        case HttpFailureKind::cancelled: return QStringLiteral("cancelled");
        case HttpFailureKind::bodyTooLarge: return QStringLiteral("invalid-payload");
        case HttpFailureKind::connectionError:
        case HttpFailureKind::other:
            // The typed socket error decides before the text, which may carry a host name that
            // happens to contain "dns", "cancel" or "timeout".
            if (f.inner()) {
                if (auto r = reasonOfSocketError(*f.inner())) return *r;
            }
            return api_path_detail::classifyMessage(f.message().isEmpty() ? QString::fromUtf8(f.what()) : f.message());
        }
        return QStringLiteral("unclassified");
    } catch (const HandshakeException&) {
        return QStringLiteral("tls");
    } catch (const SocketException& e) {
        if (auto r = reasonOfSocketError(e.error())) return *r;
        return api_path_detail::classifyMessage(e.error().message);
    } catch (const TimeoutException&) {
        return QStringLiteral("timeout");
    } catch (const std::exception& e) {
        return api_path_detail::classifyMessage(QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("unclassified");
    }
}

void ApiPathService::_recordFailureReason(const QString& origin, const QString& reason) {
    api_path_detail::recordFailureReason(_failureReasons, origin, reason);
}

void api_path_detail::recordFailureReason(FailureReasons& record, const QString& origin, const QString& reason) {
    const QString host = hostFromPath(origin);
    if (host.isEmpty()) return;
    for (qsizetype i = 0; i < record.last.size(); ++i) {
        if (record.last[i].first == host) {
            record.last.removeAt(i);
            break;
        }
    }
    if (reason == QLatin1String("ok")) {
        record.seq.remove(host);
        return;
    }
    record.last.append({host, reason});
    record.seq.insert(host, ++record.counter);
    while (record.last.size() > 16) {
        record.seq.remove(record.last.first().first);
        record.last.removeFirst();
    }
}

QString api_path_detail::maskHost(const QString& host) {
    if (host.isEmpty()) return host;
    const QStringList labels = host.split(QLatin1Char('.'));
    if (labels.size() >= 3) return labels.first() + QStringLiteral(".***.") + labels.last();
    QString first = labels.first();
    if (first.size() > 3) first = first.left(3);
    if (labels.size() == 2) return first + QStringLiteral("***.") + labels.last();
    return first + QStringLiteral("***");
}

QList<QPair<QString, QString>> ApiPathService::lastPathFailureReasons() const {
    QList<QPair<QString, QString>> out;
    for (const auto& [host, reason] : _failureReasons.last) {
        const QString masked = api_path_detail::maskHost(host);
        for (qsizetype i = 0; i < out.size(); ++i) {
            if (out[i].first == masked) {
                out.removeAt(i);
                break;
            }
        }
        out.append({masked, reason});
    }
    return out;
}

// --- origin list and cache ----------------------------------------------------------------------

QList<ApiPath> ApiPathService::fallbackPaths() const {
    QList<ApiPath> out;
    for (int i = 0; i < _builtInOrigins.size(); ++i) {
        ApiPath p;
        p.id = -(i + 1);
        p.path = _builtInOrigins[i];
        p.enabled = true;
        p.priority = 100LL * (i + 1);
        out.append(p);
    }
    return out;
}

namespace {

void sortByPriority(QList<ApiPath>& list) {
    std::stable_sort(list.begin(), list.end(), [](const ApiPath& a, const ApiPath& b) {
        if (a.priority != b.priority) return a.priority < b.priority;
        return a.responseTime < b.responseTime;
    });
}

// Entries the client may send requests to; others are dropped with a console line.
QList<ApiPath> usableOnly(const QList<ApiPath>& list) {
    QList<ApiPath> out;
    for (const auto& p : list) {
        if (isUsableApiOrigin(p.path)) out.append(p);
        else log::warn(QStringLiteral("[ApiPathService] ignoring an origin that is not a bare https origin (host %1)")
                           .arg(api_path_detail::maskHost(api_path_detail::hostFromPath(p.path))));
    }
    return out;
}

} // namespace

std::optional<QList<ApiPath>> ApiPathService::_getCachedPaths(bool allowStale) {
    try {
        auto stored = _storage->read(QString::fromLatin1(kCacheKey));
        if (!stored) return std::nullopt;
        auto storedTime = _storage->read(QString::fromLatin1(kCacheTimeKey));
        std::optional<qint64> time;
        if (storedTime && storedTime->is_number_integer()) time = *jsonInteger(*storedTime);
        if (!allowStale) {
            // A time in the future (a clock set back, a tampered store) is not fresh either.
            const qint64 age = time ? clock().epochMs() - *time : -1;
            if (age < 0 || age >= kCacheFreshMs) return std::nullopt;
        }
        Json list = *stored;
        if (list.is_string()) {
            auto parsed = parseJson(list.get<std::string>());
            if (!parsed) return std::nullopt;
            list = *parsed;
        }
        if (!list.is_array()) return std::nullopt;
        QList<ApiPath> out;
        for (const Json& e : list) {
            ApiPath p = ApiPath::fromJson(e);
            if (p.enabled) out.append(p);
        }
        return usableOnly(out);
    } catch (...) {
        return std::nullopt;
    }
}

void ApiPathService::_cachePaths(const QList<ApiPath>& paths) {
    try {
        Json list = Json::array();
        for (const auto& p : paths) list.push_back(p.toJson());
        _storage->write(QString::fromLatin1(kCacheKey), list);
        _storage->write(QString::fromLatin1(kCacheTimeKey), clock().epochMs());
    } catch (...) {
    }
}

qint64 ApiPathService::backoffCapMs(int failures) {
    const int e = std::clamp(failures - 1, 0, 20);
    return std::min<qint64>(2000LL << e, 1'800'000LL);
}

void ApiPathService::_registerPathsFetchFailure() {
    ++_pathsFetchFailures;
    RandomSource& random = _options.random ? *_options.random : RandomSource::instance();
    const qint64 cap = backoffCapMs(_pathsFetchFailures);
    _pathsFetchBackoffUntil = _now() + qint64(random.nextUInt(uint32_t(cap + 1)));
}

Task<QList<ApiPath>> ApiPathService::getPaths(bool forceRefresh, bool useFallbackOnFailure, GetPathsOptions options) {
    if (!forceRefresh) {
        if (auto cached = _getCachedPaths(false)) co_return *cached;
    }
    const Liveness alive = _scope.watch();
    std::optional<QList<ApiPath>> paths;
    try {
        paths = co_await _fetchPathsThrottled(options.bypassThrottle, options.deadline, options.shouldContinue);
    } catch (...) {
        if (!alive) throw OperationCancelled();  // nothing of the service may be touched any more
        paths.reset();
    }
    if (paths && !paths->isEmpty()) {
        _cachePaths(*paths);
        co_return *paths;
    }
    if (options.allowStaleOnFetchFailure) {
        auto stale = _getCachedPaths(true);
        if (stale && !stale->isEmpty()) co_return *stale;
    }
    if (useFallbackOnFailure) co_return fallbackPaths();
    throw ApiPathsFetchException();
}

std::shared_ptr<ApiPathService::PathsFetchWaiter> ApiPathService::PathsFetchWaiters::add(ShouldContinue s) {
    auto w = std::make_shared<PathsFetchWaiter>(PathsFetchWaiter{std::move(s)});
    waiters.push_back(w);
    return w;
}

bool ApiPathService::PathsFetchWaiters::anyLive() const {
    for (const auto& w : waiters) {
        if (w->live()) return true;
    }
    return false;
}

Task<std::optional<QList<ApiPath>>> ApiPathService::_fetchPathsThrottled(bool bypassThrottle, std::optional<qint64> deadline,
                                                                         ShouldContinue shouldContinue) {
    const Liveness alive = _scope.watch();
    while (_pathsFetchInFlight && _pathsFetchWaiters) {
        auto flight = *_pathsFetchInFlight;
        auto waiters = _pathsFetchWaiters;
        auto me = waiters->add(shouldContinue);
        FetchResult result;
        try {
            result = co_await flight;
        } catch (...) {
            waiters->remove(me);
            throw;
        }
        waiters->remove(me);
        if (!result.cancelled) co_return result.paths;
        if (!alive) throw OperationCancelled();
        if (_pathsFetchWaiters == waiters) {
            _pathsFetchInFlight.reset();
            _pathsFetchWaiters.reset();
        }
        if (shouldContinue && !shouldContinue()) co_return std::nullopt;
    }
    if (!bypassThrottle) {
        if (_pathsFetchBackoffUntil && _now() < *_pathsFetchBackoffUntil) co_return std::nullopt;
        if (_pathsFetchFailures == 0 && _lastPathsFetchAttempt && _now() - *_lastPathsFetchAttempt < 600000)
            co_return std::nullopt;
    }
    auto waiters = std::make_shared<PathsFetchWaiters>();
    auto me = waiters->add(shouldContinue);
    auto flight = share(_runTrackedPathsFetch(deadline, waiters));
    if (!flight.isDone()) {
        _pathsFetchInFlight = flight;
        _pathsFetchWaiters = waiters;
    }
    FetchResult result;
    try {
        result = co_await flight;
    } catch (...) {
        waiters->remove(me);
        if (alive && _pathsFetchWaiters == waiters) {
            _pathsFetchInFlight.reset();
            _pathsFetchWaiters.reset();
        }
        throw;
    }
    waiters->remove(me);
    if (!alive) throw OperationCancelled();
    if (_pathsFetchWaiters == waiters) {
        _pathsFetchInFlight.reset();
        _pathsFetchWaiters.reset();
    }
    if (result.cancelled) co_return std::nullopt;
    co_return result.paths;
}

Task<ApiPathService::FetchResult> ApiPathService::_runTrackedPathsFetch(std::optional<qint64> deadline,
                                                                      std::shared_ptr<PathsFetchWaiters> waiters) {
    const Liveness alive = _scope.watch();
    const auto previous = _lastPathsFetchAttempt;
    _lastPathsFetchAttempt = _now();
    FetchResult result;
    try {
        // Named first: GCC 12 destroys temporaries of a co_await operand twice.
        std::function<bool()> live = [waiters] { return waiters->anyLive(); };
        auto fetch = _fetchPathsFromFallbacks(deadline, live);
        result = co_await std::move(fetch);
    } catch (...) {
        if (alive) _registerPathsFetchFailure();
        throw;
    }
    if (!alive) throw OperationCancelled();
    if (result.cancelled) {
        _lastPathsFetchAttempt = previous;
        co_return result;
    }
    if (result.paths && !result.paths->isEmpty()) {
        _pathsFetchFailures = 0;
        _pathsFetchBackoffUntil.reset();
        co_return result;
    }
    _registerPathsFetchFailure();
    co_return result;
}

FirstSuccessOptions ApiPathService::_raceOptions(const QString& label) {
    FirstSuccessOptions options;
    options.clock = &clock();
    options.scope = &_scope;
    options.label = label;
    return options;
}

Task<ApiPathService::FetchResult> ApiPathService::_fetchPathsFromFallbacks(std::optional<qint64> deadline,
                                                                         std::function<bool()> live) {
    // Once no caller wants the list any more no further origin is tried, and that is remembered.
    auto unwanted = std::make_shared<bool>(false);
    std::function<bool()> shouldContinue = [live, unwanted] {
        if (!*unwanted && live && !live()) *unwanted = true;
        return !*unwanted;
    };
    std::function<Task<std::optional<QList<ApiPath>>>(QString, CancellationToken)> fetch =
        [this](QString origin, CancellationToken token) { return _fetchPathsFromFallback(origin, token); };
    auto race = firstSuccess<QString, QList<ApiPath>>(_builtInOrigins, kProbesAtOnce, deadline, shouldContinue, fetch,
                                                      _raceOptions(QStringLiteral("ApiPathService._fetchPathsFromFallback")));
    std::optional<QList<ApiPath>> found = co_await std::move(race);
    co_return FetchResult{!found && *unwanted, found};
}

Task<std::optional<QList<ApiPath>>> ApiPathService::_fetchPathsFromFallback(QString origin, CancellationToken token) {
    const Liveness alive = _scope.watch();
    try {
        const QString url = origin + QStringLiteral("/modules/addons/quorbixvpn_iap/endpoints/api_paths.php?action=get_paths");
        HttpResponse response = co_await discoveryGet(url, token, std::nullopt, kPathsMaxBytes);
        if (!alive) co_return std::nullopt;
        if (response.status == 200) {
            auto [reason, list] = api_path_detail::parsePathResponse(response.body);
            if (list && !list->isEmpty()) {
                _recordFailureReason(origin, QStringLiteral("ok"));
                co_return list;
            }
            _recordFailureReason(origin, reason.value_or(QStringLiteral("invalid-payload")));
            co_return std::nullopt;
        }
        _recordFailureReason(origin, QStringLiteral("http %1").arg(response.status));
        co_return std::nullopt;
    } catch (...) {
        auto e = std::current_exception();
        if (alive && !isCancelledHttp(e)) _recordFailureReason(origin, api_path_detail::classifyFailure(e));
        co_return std::nullopt;
    }
}

QPair<std::optional<QString>, std::optional<QList<ApiPath>>> api_path_detail::parsePathResponse(const QByteArray& body) {
    const auto invalid = qMakePair(std::optional<QString>(QStringLiteral("invalid-payload")), std::optional<QList<ApiPath>>());
    const auto unescape = [](QString text) {
        text.replace(QStringLiteral("\\\""), QStringLiteral("\""));
        text.replace(QStringLiteral("\\\\/"), QStringLiteral("/"));
        return text;
    };
    try {
        // Some gateways deliver the document with its quotes escaped; undo that before decoding.
        auto value = parseJson(unescape(QString::fromUtf8(body)).toUtf8());
        // A well-formed document whose texts hold escaped quotes is broken by the unescaping:
        // read it as sent.
        if (!value) value = parseJson(body);
        if (!value) return invalid;
        if (value->is_string()) {
            // Or as an escaped JSON text.
            value = parseJson(unescape(toQString(value->get<std::string>())).toUtf8());
            if (!value) return invalid;
        }
        if (!value->is_object()) return invalid;
        const ApiPathResponse response = ApiPathResponse::fromJson(*value);
        if (!response.success) return {QStringLiteral("paths-rejected"), std::nullopt};
        if (response.paths.isEmpty()) return {QStringLiteral("path-list-empty"), std::nullopt};
        QList<ApiPath> kept;
        for (const auto& p : response.paths) {
            if (p.enabled) kept.append(p);
        }
        kept = usableOnly(kept);
        sortByPriority(kept);
        if (kept.isEmpty()) return {QStringLiteral("no-enabled-paths"), std::nullopt};
        return {std::nullopt, kept};
    } catch (...) {
        return invalid;
    }
}

QStringList ApiPathService::knownApiOrigins() { return instance().knownOrigins(); }

QStringList ApiPathService::knownOrigins() {
    QStringList out;
    auto add = [&out](const QString& o) {
        if (!out.contains(o)) out.append(o);
    };
    if (auto cached = _getCachedPaths(true)) {
        for (const auto& p : *cached) add(p.path);
    }
    for (const auto& o : _builtInOrigins) add(o);
    if (_cachedBaseUrl) add(*_cachedBaseUrl);
    return out;
}

Task<> ApiPathService::clearCache(bool clearFailureReasons) {
    try {
        _storage->remove(QString::fromLatin1(kCacheKey));
        _storage->remove(QString::fromLatin1(kCacheTimeKey));
    } catch (...) {
    }
    _clearCachedPath();
    _lastPathsFetchAttempt.reset();
    _pathsFetchBackoffUntil.reset();
    _pathsFetchFailures = 0;
    if (clearFailureReasons) {
        _failureReasons.last.clear();
        _failureReasons.seq.clear();
        _lastDitchRefreshAt.reset();
    }
    _requestSlots.reset();
    co_return;
}

// --- health probes and selection ----------------------------------------------------------------

void ApiPathService::_setCachedPath(const QString& origin) {
    _cachedBaseUrl = origin;
    _cachedBaseUrlAt = _now();
}

void ApiPathService::_clearCachedPath() {
    _cachedBaseUrl.reset();
    _cachedBaseUrlAt.reset();
}

std::optional<QString> ApiPathService::cachedHealthyBaseUrlOrNull() const {
    if (_cachedBaseUrl && _cachedBaseUrlAt && _now() - *_cachedBaseUrlAt < kCachedPathLifeMs) return _cachedBaseUrl;
    return std::nullopt;
}

Task<std::optional<QString>> ApiPathService::getCachedPath() { co_return cachedHealthyBaseUrlOrNull(); }

namespace {
class QuickProbeTimeout : public std::runtime_error {
public:
    QuickProbeTimeout() : std::runtime_error("Quick health check timed out") {}
};
} // namespace

Task<bool> ApiPathService::_probe(QString origin, CancellationToken token, std::optional<qint64> transferTimeoutMs, bool quick) {
    const Liveness alive = _scope.watch();
    Clock& c = clock();  // outlives the service
    auto timedOut = std::make_shared<bool>(false);
    Clock::TimerId timer = 0;
    if (quick) {
        timer = c.startTimer(kQuickProbeMs, [timedOut, token] {
            *timedOut = true;
            if (!token.isCancelled()) token.cancel();
        });
    }
    std::exception_ptr failure;
    std::optional<HttpResponse> response;
    try {
        const QString url = origin + QStringLiteral("/quorbixvpn-verify.json");
        response = co_await discoveryGet(url, token, transferTimeoutMs, kProbeMaxBytes);
    } catch (...) {
        failure = std::current_exception();
    }
    if (quick) c.cancelTimer(timer);
    if (!alive) co_return false;
    if (failure) {
        if (*timedOut) {
            _recordFailureReason(origin, QStringLiteral("timeout-quick"));
        } else if (isHttpFailureOf(failure, HttpFailureKind::bodyTooLarge)) {
            _recordFailureReason(origin, QStringLiteral("verify-shape"));
        } else if (!isCancelledHttp(failure)) {
            _recordFailureReason(origin, api_path_detail::classifyFailure(failure));
        }
        co_return false;
    }
    if (response->status != 200) {
        _recordFailureReason(origin, QStringLiteral("http %1").arg(response->status));
        co_return false;
    }
    const auto json = parseJson(response->body);
    if (!json || !json->is_object() || !json->contains("token") || !(*json)["token"].is_string()) {
        _recordFailureReason(origin, QStringLiteral("verify-shape"));
        co_return false;
    }
    if (!_probeToken.trimmed().isEmpty() && toQString((*json)["token"].get<std::string>()) == _probeToken) {
        _recordFailureReason(origin, QStringLiteral("ok"));
        co_return true;
    }
    _recordFailureReason(origin, QStringLiteral("token-mismatch"));
    co_return false;
}

Task<bool> ApiPathService::_checkPathHealth(ApiPath origin, CancellationToken token, qint64 timeoutMs) {
    co_return co_await _probe(origin.path, token, timeoutMs, false);
}

Task<bool> ApiPathService::_quickHealthCheck(QString origin) {
    CancellationToken token;
    co_return co_await _probe(origin, token, std::nullopt, true);
}

Task<std::optional<QString>> ApiPathService::_findHealthyPathConcurrently(QList<ApiPath> candidates, QStringList exclude,
                                                                          std::optional<qint64> deadline,
                                                                          ShouldContinue shouldContinue) {
    QList<ApiPath> queue;
    for (const auto& c : candidates) {
        if (c.enabled && !exclude.contains(c.path)) queue.append(c);
    }
    if (queue.isEmpty()) co_return std::nullopt;
    const Liveness alive = _scope.watch();
    std::function<Task<std::optional<QString>>(ApiPath, CancellationToken)> probe =
        [this](ApiPath candidate, CancellationToken token) { return _healthyOrigin(candidate, token); };
    auto race = firstSuccess<ApiPath, QString>(queue, kProbesAtOnce, deadline, shouldContinue, probe,
                                               _raceOptions(QStringLiteral("ApiPathService._checkPathHealth")));
    std::optional<QString> found = co_await std::move(race);
    if (!alive) throw OperationCancelled();
    co_return found;
}

Task<std::optional<QString>> ApiPathService::_healthyOrigin(ApiPath candidate, CancellationToken token) {
    const bool healthy = co_await _checkPathHealth(candidate, token);
    co_return healthy ? std::optional<QString>(candidate.path) : std::nullopt;
}

Task<std::optional<QString>> ApiPathService::getRescuePath(std::optional<qint64> deadline, QStringList exclude,
                                                           ShouldContinue shouldContinue) {
    QList<ApiPath> origins = fallbackPaths();
    sortByPriority(origins);
    for (const auto& origin : origins) {
        if (shouldContinue && !shouldContinue()) co_return std::nullopt;
        if (!origin.enabled || exclude.contains(origin.path)) continue;
        qint64 budget = 10000;
        if (deadline) {
            const qint64 left = *deadline - _now();
            if (left <= 0) co_return std::nullopt;
            budget = std::min<qint64>(left, 10000);
        }
        CancellationToken token;
        const auto timer = clock().startTimer(budget, [token] {
            if (!token.isCancelled()) token.cancel();  // rescue per-door deadline reached
        });
        const bool healthy = co_await _checkPathHealth(origin, token, budget);
        clock().cancelTimer(timer);
        if (healthy) co_return origin.path;
    }
    co_return std::nullopt;
}

Task<QList<ApiPath>> ApiPathService::_getRemotePathsForFailover(std::optional<qint64> deadline, bool forceRefresh,
                                                                ShouldContinue shouldContinue) {
    try {
        GetPathsOptions o;
        o.deadline = deadline;
        o.shouldContinue = shouldContinue;
        co_return co_await getPaths(forceRefresh, false, o);
    } catch (const OperationCancelled&) {
        throw;  // the service ended
    } catch (...) {
        co_return QList<ApiPath>{};
    }
}

Task<std::optional<QString>> ApiPathService::getPathWithFailover(bool forceRefresh, FailoverOptions options) {
    const auto& sc = options.shouldContinue;
    auto stopped = [&sc] { return sc && !sc(); };
    if (stopped()) co_return std::nullopt;
    if (_passed(options.deadline)) co_return std::nullopt;
    const QStringList exclude = options.exclude;

    if (!forceRefresh) {
        const auto cached = co_await getCachedPath();
        if (stopped()) co_return std::nullopt;
        if (cached && !exclude.contains(*cached)) {
            if (co_await _quickHealthCheck(*cached)) co_return cached;
            _clearCachedPath();
        }
    }
    if (stopped()) co_return std::nullopt;
    auto remote = share(_getRemotePathsForFailover(options.deadline, forceRefresh, sc));

    QList<ApiPath> builtIn = fallbackPaths();
    sortByPriority(builtIn);
    auto found = co_await _findHealthyPathConcurrently(builtIn, exclude, options.deadline, sc);
    if (found) {
        if (_passed(options.deadline)) co_return std::nullopt;
        _setCachedPath(*found);
        co_return found;
    }
    if (_passed(options.deadline) || stopped()) co_return std::nullopt;
    QList<ApiPath> list = co_await remote;
    if (stopped()) co_return std::nullopt;
    if (!list.isEmpty()) {
        sortByPriority(list);
        QList<ApiPath> published;
        for (const auto& p : list) {
            if (!_isBuiltIn(p.path)) published.append(p);
        }
        found = co_await _findHealthyPathConcurrently(published, exclude, options.deadline, sc);
        if (found) {
            if (_passed(options.deadline)) co_return std::nullopt;
            _setCachedPath(*found);
            co_return found;
        }
    }
    if (options.allowLastDitchRefresh && !_passed(options.deadline) && !stopped()) {
        if (_lastDitchRefreshAt && _now() - *_lastDitchRefreshAt < 30000) co_return std::nullopt;
        _lastDitchRefreshAt = _now();
        try {
            GetPathsOptions o;
            o.allowStaleOnFetchFailure = false;
            o.bypassThrottle = true;
            o.deadline = options.deadline;
            o.shouldContinue = sc;
            QList<ApiPath> fresh = co_await getPaths(true, false, o);
            QList<ApiPath> candidates;
            for (const auto& p : fresh) {
                if (!_isBuiltIn(p.path) && !exclude.contains(p.path)) candidates.append(p);
            }
            sortByPriority(candidates);
            if (stopped()) co_return std::nullopt;
            if (!candidates.isEmpty()) {
                found = co_await _findHealthyPathConcurrently(candidates, exclude, options.deadline, sc);
                if (found) {
                    if (_passed(options.deadline)) co_return std::nullopt;
                    _setCachedPath(*found);
                    co_return found;
                }
            }
        } catch (...) {
        }
    }
    co_return std::nullopt;
}

// --- running requests ---------------------------------------------------------------------------

bool api_path_detail::isNetworkError(std::exception_ptr error) {
    auto textHas = [](const QString& text, bool wide) {
        const QString t = text.toLower();
        for (const char* k : {"socketexception", "handshakeexception", "failed host lookup", "network is unreachable",
                              "connection refused"}) {
            if (t.contains(QLatin1String(k))) return true;
        }
        return wide && (t.contains(QLatin1String("dns")) || t.contains(QLatin1String("timed out")));
    };
    try {
        std::rethrow_exception(error);
    } catch (const ApiPathRetryableException&) {
        return true;
    } catch (const HttpFailure& f) {
        switch (f.kind()) {
        case HttpFailureKind::connectionTimeout:
        case HttpFailureKind::sendTimeout:
        case HttpFailureKind::receiveTimeout:
        case HttpFailureKind::badCertificate:
        case HttpFailureKind::connectionError: return true;
        case HttpFailureKind::badResponse:
            if (f.status() && *f.status() >= 500 && *f.status() <= 599) return true;
            return textHas(QString::fromUtf8(f.what()), true);
        case HttpFailureKind::other: return textHas(f.message(), false);
        case HttpFailureKind::cancelled: return textHas(QString::fromUtf8(f.what()), true);
        case HttpFailureKind::bodyTooLarge: return false;  // another origin would not shrink the answer
        }
        return false;
    } catch (const SocketException&) {
        return true;
    } catch (const TimeoutException&) {
        return true;
    } catch (const std::exception& e) {
        return textHas(QString::fromUtf8(e.what()), true);
    } catch (...) {
        return false;
    }
}

QString api_path_detail::terminalClassOf(const QString& reason) {
    static const QStringList same = {"tls", "verify-shape", "invalid-payload", "paths-rejected", "path-list-empty",
                                     "no-enabled-paths", "dns", "refused", "unreachable", "timeout-connect",
                                     "timeout-quick", "timeout-recv", "timeout", "unclassified"};
    if (same.contains(reason)) return reason;
    if (reason == QLatin1String("token-mismatch") || reason.startsWith(QLatin1String("http "))) return QStringLiteral("verify-failed");
    return QStringLiteral("unknown");
}

std::optional<QString> ApiPathService::_dominantTouchedClass(const QHash<QString, qint64>& snapshot) const {
    static const QStringList order = {"tls", "verify-shape", "invalid-payload", "paths-rejected", "path-list-empty",
                                      "no-enabled-paths", "verify-failed", "dns", "refused", "unreachable",
                                      "timeout-connect", "timeout-quick", "timeout-recv", "timeout", "unclassified",
                                      "unknown"};
    QHash<QString, int> counts;
    for (const auto& [host, reason] : _failureReasons.last) {
        const qint64 seq = _failureReasons.seq.value(host, -1);
        if (!snapshot.contains(host) || snapshot.value(host) != seq) counts[api_path_detail::terminalClassOf(reason)] += 1;
    }
    if (counts.isEmpty()) return std::nullopt;
    QString best;
    int bestCount = -1;
    for (const QString& c : order) {
        if (counts.value(c, 0) > bestCount && counts.contains(c)) {
            best = c;
            bestCount = counts.value(c);
        }
    }
    return best;
}

void ApiPathService::addNoApiPathBreadcrumb(const QString& source, int triedCount, bool deepFailover,
                                            const std::optional<QString>& dominantClass,
                                            const QList<QPair<QString, QString>>& hostFailures) {
    try {
        Json data = Json::object();
        data["source"] = toStd(source);
        data["deep_failover"] = deepFailover;
        data["tried_path_count"] = triedCount;
        if (dominantClass) data["dominant_class"] = toStd(*dominantClass);
        Json failures = Json::object();
        for (const auto& [host, reason] : hostFailures) failures[toStd(host)] = toStd(reason);
        data["host_failures"] = failures;
        const QString category = QStringLiteral("api_path");
        const QString message = QStringLiteral("no_working_api_path");
        if (_options.telemetry) _options.telemetry->addBreadcrumb(category, message, data);
        else log::info(QStringLiteral("[Breadcrumb] ") + category + QStringLiteral(": ") + message);
    } catch (...) {
    }
}

Task<> ApiPathService::_runWithApiPath(std::function<Task<>(QString)> attempt, ApiPathRunOptions options) {
    const ShouldContinue sc = options.shouldContinue;
    auto stopped = [&sc] { return sc && !sc(); };
    if (stopped()) throw ApiPathOperationCancelled(QStringLiteral("before path selection"));
    QStringList tried;
    const bool deep = options.maxPathAttempts >= 3 && deepFailoverEnabled();
    const int limit = deep ? options.maxPathAttempts : 2;
    std::optional<qint64> deadline;
    QHash<QString, qint64> snapshot;
    if (deep) {
        deadline = _now() + kDeepBudgetMs;
        snapshot = _failureReasons.seq;
    }
    // Deep mode bounds the whole run; otherwise each selection has its own bound, so that origins
    // that answer slowly or never cannot hold a request forever.
    auto selectionDeadline = [&] { return deep ? deadline : std::optional<qint64>(_now() + kLegacySelectionBudgetMs); };

    std::optional<QString> origin;
    if (options.preferredPath && !options.preferredPath->isEmpty()) {
        if (isUsableApiOrigin(*options.preferredPath)) origin = options.preferredPath;
        else log::warn(QStringLiteral("[ApiPathService.runWithApiPath] preferred origin is not a bare https origin; selecting one"));
    }
    if (!origin) {
        FailoverOptions f;
        f.exclude = tried;
        f.deadline = selectionDeadline();
        f.shouldContinue = sc;
        origin = co_await getPathWithFailover(false, f);
    }
    if (deep && !origin && !_passed(deadline)) origin = co_await getRescuePath(deadline, tried, sc);
    if (!origin || (deep && _passed(deadline))) {
        if (stopped()) throw ApiPathOperationCancelled(QStringLiteral("after path selection"));
        if (deep) {
            const auto cls = _dominantTouchedClass(snapshot);
            addNoApiPathBreadcrumb(QStringLiteral("run_with_api_path.deep"), int(tried.size()), true, cls,
                                   _failureReasons.last);
            throw ApiPathUnavailableException(cls ? QStringLiteral("No working API path available (%1)").arg(*cls)
                                                  : QStringLiteral("No working API path available"));
        }
        addNoApiPathBreadcrumb(QStringLiteral("run_with_api_path.legacy"), int(tried.size()), false, std::nullopt,
                               _failureReasons.last);
        throw ApiPathUnavailableException(QStringLiteral("No working API path available"));
    }

    while (true) {
        if (stopped()) throw ApiPathOperationCancelled(QStringLiteral("before attempt"));
        tried.append(*origin);
        std::exception_ptr failure;
        try {
            co_await attempt(*origin);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            if (deep) _setCachedPath(*origin);
            co_return;
        }
        const bool net = api_path_detail::isNetworkError(failure);
        if (deep && net) _recordFailureReason(*origin, api_path_detail::classifyFailure(failure));
        if (options.retryOnNetworkError && net && tried.size() < limit && !_passed(deadline)) {
            if (stopped()) throw ApiPathOperationCancelled(QStringLiteral("before retry selection"));
            _clearCachedPath();
            FailoverOptions f;
            f.exclude = tried;
            f.deadline = selectionDeadline();
            f.shouldContinue = sc;
            std::optional<QString> next = co_await getPathWithFailover(true, f);
            const bool isNew = next && !tried.contains(*next);
            if (deep && !_passed(deadline) && !isNew) next = co_await getRescuePath(deadline, tried, sc);
            if (stopped()) throw ApiPathOperationCancelled(QStringLiteral("after retry selection"));
            if (deep && _passed(deadline)) std::rethrow_exception(failure);
            if (next && !tried.contains(*next)) {
                origin = next;
                continue;
            }
            std::rethrow_exception(failure);
        }
        if (net) {
            _clearCachedPath();
            if (!deep && !stopped()) {
                try {
                    FailoverOptions f;
                    f.exclude = tried;
                    f.deadline = selectionDeadline();
                    f.shouldContinue = sc;
                    co_await getPathWithFailover(true, f);
                } catch (...) {
                }
            }
        }
        std::rethrow_exception(failure);
    }
}

} // namespace qn
