#pragma once
// The public IP address as outside lookup services see it. One sweep asks three endpoints in order
// (each bounded: 10 s, 1000 bytes) and takes the first address; without one the device's first
// non-loopback IPv4 address stands in. Requests for the same tunnel state share one lookup, calls
// are throttled (2 s) and backed off after five failures, an answer older than 5 minutes is
// refreshed, and a forced call supersedes the lookup in flight so its late answer is not published.
#include "core/async/shared_future.h"
#include "services/ip/ip_lookup.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace qn {

class Clock;
class HttpTransport;

class IPService final : public IpLookup {
public:
    static constexpr qint64 kRequestTimeoutMs = 10000;
    static constexpr qint64 kMaxAnswerBytes = 1000;
    static constexpr qint64 kCacheLifeMs = 300000;
    static constexpr qint64 kThrottleMs = 2000;
    static constexpr qint64 kSettleMs = 300;

    using LocalAddress = std::function<std::optional<QString>()>;
    // One lookup service: its address and the JSON member naming the address (none: the whole
    // answer is the address).
    struct Endpoint {
        QString url;
        std::optional<QString> field;
    };
    // The build configuration's three services ("publicIpEndpoints"), in order.
    static QList<Endpoint> configuredEndpoints();

    IPService(std::shared_ptr<HttpTransport> http, Clock& clock, std::optional<QList<Endpoint>> endpoints = std::nullopt,
              LocalAddress localAddress = {});

    Task<IpResolution> resolveCurrentIp(bool forceUpdate, VpnConnectionState state) override;
    // Entering connecting or disconnecting takes the slot from the lookup in flight (its waiters
    // get the current IP marked superseded); entering disconnected ends a proxy-failure streak.
    void onTunnelStateChanged(VpnConnectionState state) override;
    quint64 invalidateInFlight(const QString& reason, bool completePending = true);
    void resetProxyFailureCount();
    // A streak of at least three failed sweeps through the local proxy, begun 10 s ago or more.
    static bool shouldNotifyProxyFailure(int count, qint64 nowMs, std::optional<qint64> streakStartMs);
    // Called when lookups through the local proxy keep failing; the application words it.
    void setProxyFailureNotice(std::function<void()> notice) { _proxyFailureNotice = std::move(notice); }
    int proxySweepFailures() const { return _proxySweepFailures; }

    // The address in one answer body of an endpoint; none when it holds none.
    static std::optional<QString> extractIp(const QByteArray& body, const Endpoint& endpoint);
    // The first non-loopback IPv4 address of the device.
    static std::optional<QString> firstLocalIpv4();
    const QString& currentIp() const { return _currentIp; }

private:
    struct Pending {
        VpnConnectionState state;
        Completer<IpResolution> done;
    };
    struct LookupOutcome {
        std::optional<QString> ip;
        bool proxyFailure = false;  // failed through the local proxy, on the proxy itself
    };
    Task<LookupOutcome> _lookup(Endpoint endpoint);
    void _registerFailedProxySweep();
    Task<IpResolution> _run(quint64 generation, quint64 id);
    bool _owns(quint64 generation, quint64 id) const { return generation == _requestGeneration && id == _activeRequestId; }
    bool _canRetry(qint64 now) const;
    void _updateIp(const QString& ip);
    void _answerPending(const IpResolution& result, std::optional<VpnConnectionState> ownState);

    std::shared_ptr<HttpTransport> _http;
    Clock* _clock;
    QList<Endpoint> _endpoints;
    LocalAddress _localAddress;
    QString _currentIp = QStringLiteral("--");
    std::optional<qint64> _lastRequestStart;
    std::optional<qint64> _lastIpUpdate;
    bool _isUpdating = false;
    quint64 _activeRequestId = 0;
    quint64 _requestCounter = 0;
    quint64 _requestGeneration = 0;
    int _consecutiveFailures = 0;
    std::optional<Pending> _pending;
    int _proxySweepFailures = 0;
    std::optional<qint64> _proxyFailureStreakStart;
    std::function<void()> _proxyFailureNotice;
};

} // namespace qn
