/*
 * Finds the current IP address by asking the configured endpoints in turn, with a local interface
 * address as the fallback. A call either joins the pending lookup, gets the stored address, or
 * starts a new run. Each run carries a generation and an id, and a forced call or a tunnel change
 * takes ownership away from it, so a late answer is marked superseded and not stored. Failed runs
 * slow down later attempts, and failures of the proxy are counted separately for a notice.
 */
#include "services/ip/ip_service.h"

#include "core/config/build_config.h"
#include "core/http/http_transport.h"
#include "core/http/user_agent.h"
#include "core/log/log.h"
#include "core/time/clock.h"
#include "services/ip/ip_detection_http_client.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QUrl>
#include <algorithm>

namespace qn {

namespace {

// While this text is the current address, the age check in resolveCurrentIp does not force a
// refresh.
constexpr const char* kUnknown = "--";

} // namespace

QList<IPService::Endpoint> IPService::configuredEndpoints() {
    QList<Endpoint> out;
    const Json& list = BuildConfig::instance().value("publicIpEndpoints");
    if (!list.is_array()) return out;
    for (const Json& e : list) {
        // A malformed entry is skipped without affecting the others. An entry with a url but no
        // text field is kept, and its answer is read as plain text.
        if (!e.is_object() || !e.contains("url") || !e["url"].is_string()) continue;
        Endpoint endpoint{toQString(e["url"].get<std::string>()), std::nullopt};
        if (e.contains("field") && e["field"].is_string()) endpoint.field = toQString(e["field"].get<std::string>());
        out.append(endpoint);
    }
    return out;
}

IPService::IPService(std::shared_ptr<HttpTransport> http, Clock& clock, std::optional<QList<Endpoint>> endpoints,
                     LocalAddress localAddress)
    : _http(std::move(http)),
      _clock(&clock),
      _endpoints(endpoints ? *endpoints : configuredEndpoints()),
      _localAddress(localAddress ? std::move(localAddress) : LocalAddress(&IPService::firstLocalIpv4)) {}

// Without a field the whole body must be an address; with one, the body must be a JSON object
// holding an address as a string under that key. Anything else, or a body over the size limit,
// gives no result.
std::optional<QString> IPService::extractIp(const QByteArray& body, const Endpoint& endpoint) {
    if (body.size() > kMaxAnswerBytes) return std::nullopt;
    if (!endpoint.field) {
        const QString text = QString::fromUtf8(body).trimmed();
        QHostAddress address;
        if (text.isEmpty() || !address.setAddress(text)) return std::nullopt;
        return text;
    }
    const auto parsed = parseJson(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto it = parsed->find(endpoint.field->toStdString());
    if (it == parsed->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    // Whatever a service answers, only an address is taken as one.
    const QString text = toQString(it->get<std::string>()).trimmed();
    QHostAddress address;
    if (text.isEmpty() || !address.setAddress(text)) return std::nullopt;
    return text;
}

// A lookup started before a transition could report the address of the old route, so both
// transitional states cancel it. Being disconnected ends the proxy failure streak, and the
// connected state needs no action here.
void IPService::onTunnelStateChanged(VpnConnectionState state) {
    if (state == VpnConnectionState::connecting || state == VpnConnectionState::disconnecting)
        invalidateInFlight(QStringLiteral("vpn_state_") + vpnStateName(state));
    else if (state == VpnConnectionState::disconnected)
        resetProxyFailureCount();
}

quint64 IPService::invalidateInFlight(const QString& reason, bool completePending) {
    log::info(QStringLiteral("IPService: invalidating the lookup in flight (") + reason + QStringLiteral(")"));
    // With the active id cleared, the cancelled run fails the comparison at the end of
    // resolveCurrentIp and leaves the shared state alone.
    _activeRequestId = 0;
    _isUpdating = false;
    if (completePending) _answerPending(IpResolution{_currentIp, true}, std::nullopt);
    return ++_requestGeneration;
}

void IPService::resetProxyFailureCount() {
    _proxySweepFailures = 0;
    _proxyFailureStreakStart.reset();
    log::info(QStringLiteral("IPService: Reset proxy failure counter"));
}

// Needs three failed sweeps and ten seconds since the first. Failures at 0, 4000 and 9000 ms are
// enough in number but too close together; a fourth at 12000 ms returns true.
bool IPService::shouldNotifyProxyFailure(int count, qint64 nowMs, std::optional<qint64> streakStartMs) {
    return count >= 3 && streakStartMs && nowMs - *streakStartMs >= 10000;
}

void IPService::_registerFailedProxySweep() {
    const qint64 now = _clock->monotonicMs();
    // The streak starts at its first failure and keeps that time until a reset.
    if (!_proxyFailureStreakStart) _proxyFailureStreakStart = now;
    ++_proxySweepFailures;
    log::info(QStringLiteral("IPService: Failed proxy sweep #%1 (streak %2s)").arg(_proxySweepFailures).arg((now - *_proxyFailureStreakStart) / 1000));
    if (shouldNotifyProxyFailure(_proxySweepFailures, now, _proxyFailureStreakStart) && _proxyFailureNotice) _proxyFailureNotice();
}

std::optional<QString> IPService::firstLocalIpv4() {
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // Takes the first match in interface order, which may well be a private network
            // address.
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal()) return ip.toString();
        }
    return std::nullopt;
}

bool IPService::_canRetry(qint64 now) const {
    if (!_lastRequestStart) return true;
    const qint64 since = now - *_lastRequestStart;
    if (_consecutiveFailures >= 5) {
        // Five failures wait 30 seconds, six 60, seven 120 and eight 240. From nine on the shift
        // stops at 4, giving 480 seconds, which the limit cuts to 300.
        const qint64 backoff = std::min<qint64>(300000, 30000LL << std::min(_consecutiveFailures - 5, 4));
        if (since >= backoff) return true;
        log::info(QStringLiteral("Too many consecutive failures (%1), backoff %2s before retry").arg(_consecutiveFailures).arg(backoff / 1000));
        return false;
    }
    return since >= 5000;
}

void IPService::_updateIp(const QString& ip) {
    if (ip == _currentIp) return;
    _currentIp = ip;
    _consecutiveFailures = 0;
    _lastIpUpdate = _clock->monotonicMs();
    log::info(QStringLiteral("IP updated"));
}

// Waiters of the lookup's own state get its answer; any other waiter must not publish it.
void IPService::_answerPending(const IpResolution& result, std::optional<VpnConnectionState> ownState) {
    if (!_pending) return;
    // Taken out of the member before completion, so code that runs on completion finds no pending
    // entry and can set a new one.
    Pending pending = std::move(*_pending);
    _pending.reset();
    pending.done.complete(ownState && pending.state == *ownState ? result : IpResolution{result.ip, true});
}

Task<IPService::LookupOutcome> IPService::_lookup(Endpoint endpoint) {
    // Decided before the first wait, because the proxy state can change while the request is under
    // way.
    const bool throughProxy = IpDetectionHttpClient::proxyFor(QUrl(endpoint.url)).has_value();
    try {
        const SharedFuture<QString> agentFuture = UserAgentProvider::getUserAgent();
        const QString agent = co_await agentFuture;
        HttpRequest request;
        request.url = QUrl(endpoint.url);
        request.setHeader("User-Agent", agent.toUtf8());
        request.totalTimeoutMs = kRequestTimeoutMs;
        request.maxBodyBytes = kMaxAnswerBytes;
        if (!_http) throw std::runtime_error("no HTTP client");
        const HttpResponse response = co_await _http->send(std::move(request));
        // Any other status counts as no answer, but not as a proxy failure, since a response did
        // arrive.
        if (response.status != 200) co_return LookupOutcome{};
        co_return LookupOutcome{extractIp(response.body, endpoint)};
    } catch (const HttpFailure& e) {
        log::warn(QStringLiteral("Error with IP API ") + QUrl(endpoint.url).host() + QStringLiteral(": ") + httpFailureKindName(e.kind()));
        const QString text = e.message();
        // Only a request meant for the proxy can blame it. The message is searched too, as a
        // refused connection may be reported under another failure kind.
        if (throughProxy && (e.kind() == HttpFailureKind::connectionError || text.contains(QLatin1String("Connection refused")) ||
                             text.contains(QLatin1String("Failed to connect")))) {
            log::warn(QStringLiteral("PublicIpMeasurer: Proxy-class failure during sweep (") + QUrl(endpoint.url).host() + QStringLiteral(")"));
            co_return LookupOutcome{std::nullopt, true};
        }
    } catch (const std::exception& e) {
        // The lookup hosts are public: their names may be logged, never an answer.
        log::warn(QStringLiteral("Error with IP API ") + QUrl(endpoint.url).host() + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    co_return LookupOutcome{};
}

Task<IpResolution> IPService::resolveCurrentIp(bool forceUpdate, VpnConnectionState state) {
    const qint64 now = _clock->monotonicMs();
    bool force = forceUpdate;
    // An expired address turns a normal call into a forced one, which then skips the throttle and
    // the retry limits below.
    if (!force && _lastIpUpdate && _currentIp != QLatin1String(kUnknown) && now - *_lastIpUpdate >= kCacheLifeMs) {
        log::info(QStringLiteral("IPService: Cache expired (age: %1m), forcing refresh").arg((now - *_lastIpUpdate) / 60000));
        force = true;
    }
    if (force) {
        // The lookup in flight no longer owns the answer.
        ++_requestGeneration;
        _activeRequestId = 0;
        _isUpdating = false;
        // Waiters of the old lookup are released now with the stored address, marked superseded,
        // before a new entry replaces theirs.
        _answerPending(IpResolution{_currentIp, true}, std::nullopt);
    } else {
        // Only a caller with the same tunnel state may share the answer; one with another state
        // gets the stored address as superseded while the lookup runs.
        if (_pending && _pending->state == state) {
            const SharedFuture<IpResolution> shared = _pending->done.future();
            IpResolution joined = co_await shared;
            co_return joined;
        }
        if (_isUpdating) co_return IpResolution{_currentIp, true};
        if (_lastRequestStart && now - *_lastRequestStart < kThrottleMs) co_return IpResolution{_currentIp, false};
        if (!_canRetry(now)) co_return IpResolution{_currentIp, false};
    }
    // Read after a forced call has raised it, so the new run belongs to the new generation.
    const quint64 generation = _requestGeneration;
    const quint64 id = ++_requestCounter;
    _activeRequestId = id;
    _isUpdating = true;
    _lastRequestStart = now;
    _pending = Pending{state, Completer<IpResolution>()};
    IpResolution result = co_await _run(generation, id);
    // If a newer request took over during the wait, the flags and the pending entry are its own
    // and must not be cleared or answered here.
    if (_activeRequestId == id) {
        _isUpdating = false;
        _activeRequestId = 0;
        _answerPending(result, state);
    }
    co_return result;
}

Task<IpResolution> IPService::_run(quint64 generation, quint64 id) {
    co_await _clock->delay(kSettleMs);
    std::optional<QString> found;
    bool proxyFailure = false;
    for (const Endpoint& endpoint : _endpoints) {
        // Checked before each endpoint, so a superseded run contacts no further hosts.
        if (!_owns(generation, id)) break;
        const LookupOutcome outcome = co_await _lookup(endpoint);
        found = outcome.ip;
        proxyFailure = proxyFailure || outcome.proxyFailure;
        if (found) break;
    }
    // The last lookup was also a wait, so ownership is checked again before any counter or address
    // is changed.
    if (!_owns(generation, id)) co_return IpResolution{_currentIp, true};
    if (found) {
        _proxySweepFailures = 0;
        _proxyFailureStreakStart.reset();
    } else if (proxyFailure) {
        _registerFailedProxySweep();
    }
    if (!found) {
        // If a local address is found, this run does not add to the consecutive failures that
        // _canRetry looks at.
        found = _localAddress ? _localAddress() : std::nullopt;
        if (!found) {
            if (++_consecutiveFailures >= 5) log::warn(QStringLiteral("Max consecutive failures reached, will wait before retrying"));
            // The stored address is returned unchanged and not marked superseded, since this run
            // still owned the answer.
            co_return IpResolution{_currentIp, false};
        }
    }
    _updateIp(*found);
    co_return IpResolution{*found, false};
}

} // namespace qn
