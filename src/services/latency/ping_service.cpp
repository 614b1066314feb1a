/*
 * Measures the latency of one address and keeps the value, its source and a status per method,
 * reporting changes through a callback. measurePing leads to measureInternal, where
 * shouldPerformPing either settles the request from state and cache or lets performSinglePing
 * probe TCP, then ICMP. A success goes to the manager's cache; a failure arms a timer that
 * re-enters measureInternal. With the tunnel connected, measureConnectedLatency takes over and
 * asks the manager for a URL test. Coroutines can resume after a reset, a newer run or disposal,
 * so they check liveness first, then the generation or node tag, before publishing a result.
 */
#include "services/latency/ping_service.h"

#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/latency/latency_probe.h"
#include "services/latency/ping_manager.h"
#include "models/products/product_models.h"

#include <algorithm>

namespace qn {

namespace {
// Indexed by the number of retries already armed. The length has to match kMaxRetries and the
// clamp in retryDelayFor.
constexpr qint64 kRetryBaseMs[] = {10000, 30000, 60000, 120000};

// Turns a bracketed IPv6 literal such as "[::1]" into "::1" for the TCP connect; a host with only
// one bracket comes back unchanged.
QString stripBrackets(const QString& host) {
    if (host.startsWith('[') && host.endsWith(']') && host.size() >= 2) return host.mid(1, host.size() - 2);
    return host;
}
} // namespace

QString pingMeasurementKindName(PingMeasurementKind kind) {
    switch (kind) {
    case PingMeasurementKind::tcp: return QStringLiteral("tcp");
    case PingMeasurementKind::icmp: return QStringLiteral("icmp");
    case PingMeasurementKind::urlTest: return QStringLiteral("urlTest");
    }
    // The switch has no default label, so a compiler can warn when a new kind lacks a case; a
    // value outside the enum reads as tcp.
    return QStringLiteral("tcp");
}

// The manager, its clock and its probe are held by reference, so they have to outlive the service.
PingService::PingService(PingManager& manager, bool homePageMode, QString address, std::function<void()> onUpdate,
                         VpnConnectionState vpnState)
    : _manager(manager), _clock(manager.clock()), _probe(manager.probe()), _address(std::move(address)),
      _homePageMode(homePageMode), _onUpdate(std::move(onUpdate)), _vpnState(vpnState) {
    // Has to run before applyCached, which marks one kind as success; the other way round would
    // wipe the cached kind again.
    clearMeasurementState();
    if (_address.isEmpty()) return;
    // A stale entry is shown too, but only a fresh one outside home page mode counts as tested, so
    // otherwise the first measurePing still probes. The callback does not run during construction.
    if (const auto entry = _manager.cachedResult(_address))
        applyCached(entry->pingMs, entry->kind, !_homePageMode && _manager.isFresh(*entry), false);
}

PingService::~PingService() { dispose(); }

// FNV-1a over the UTF-16 text: stable for an address, whatever the process.
qint64 PingService::retryJitterMs(const QString& address) {
    quint32 hash = 2166136261u;
    for (const QChar c : address) {
        // The product wraps modulo 2^32, which is well defined for an unsigned type.
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    // The mask drops the top bit and the remainder lies in 0 to 1499. An empty address keeps the
    // starting hash: 18652613 after the mask, which gives 113 ms.
    return qint64(hash & 0x7fffffffu) % 1500;
}

// With n = 0 the delay is 10000 to 11499 ms, with n = 3 it is 120000 to 121499 ms; an n outside 0
// to 3 uses the nearest end of the table.
qint64 PingService::retryDelayFor(const QString& address, int n) {
    const qint64 base = kRetryBaseMs[std::clamp(n, 0, 3)];
    return base + retryJitterMs(address);
}

// The protocol is tested before the port: "Hysteria2" with port 8443 gives 443, since that
// protocol runs over UDP and its own port need not accept a TCP connect. A missing, zero or
// negative port also gives 443.
int PingService::tcpPingPort(std::optional<qint64> port, const std::optional<QString>& protocol) {
    if (protocol && protocol->toLower().contains(QStringLiteral("hysteria"))) return 443;
    if (!port || *port <= 0) return 443;
    return int(*port);
}

void PingService::notify() {
    if (_onUpdate) _onUpdate();
}

// Gives each kind an entry in the map but leaves _currentPing and _hasBeenTested alone; callers
// set those themselves.
void PingService::clearMeasurementState() {
    _lastMeasurementKind.reset();
    _isFromCache = false;
    for (auto kind : {PingMeasurementKind::tcp, PingMeasurementKind::icmp, PingMeasurementKind::urlTest})
        _methodStatus[kind] = PingMethodStatus::notAttempted;
}

// With markTested false the value is shown while shouldPerformPing can still let a real
// measurement through.
void PingService::applyCached(double ms, PingMeasurementKind kind, bool markTested, bool doNotify) {
    _currentPing = ms;
    _lastMeasurementKind = kind;
    _isFromCache = true;
    _methodStatus[kind] = PingMethodStatus::success;
    if (markTested) _hasBeenTested = true;
    if (doNotify) notify();
}

// Emptying _retryTimer matters as much as cancelling it, because shouldPerformPing reads a set id
// as a retry still to come. Without zeroCount the retry series keeps its place.
void PingService::cancelRetry(bool zeroCount) {
    if (_retryTimer) _clock.cancelTimer(*_retryTimer);
    _retryTimer.reset();
    if (zeroCount) _retryCount = 0;
}

Task<> PingService::measurePing(QString address, std::optional<qint64> port, std::optional<QString> protocol, bool forceUpdate) {
    Q_UNUSED(address);  // a service measures its own address; the tiles pass it for symmetry
    if (_isDisposed) co_return;
    // Kept as members because a retry runs without these arguments; an absent argument leaves the
    // earlier value in force.
    if (port) _port = port;
    if (protocol) _protocol = protocol;
    co_await measureInternal(forceUpdate, false);
}

Task<> PingService::measureInternal(bool forced, bool retry) {
    if (_isDisposed) co_return;
    // A forced request starts a new retry series. A retry must not zero the count, or the
    // kMaxRetries limit would never be reached.
    if (forced && !retry) cancelRetry(true);
    if (!shouldPerformPing(forced)) co_return;
    // The count survives an unforced run: with all four retries used, another failure arms no
    // timer until something zeroes the count, such as a success or a forced request.
    if (!forced && !retry) cancelRetry(false);
    // Taken before the first suspension. Whatever raises _generation later, such as a reset or a
    // newer run, makes this run's result void.
    const quint64 generation = ++_generation;
    _isActive = true;
    const Liveness alive = _alive.watch();
    std::optional<qint64> result;
    bool threw = false;
    try {
        result = co_await performSinglePing();
    } catch (const std::exception& e) {
        // Runs before the liveness test below, so it must not touch a member. An exception then
        // follows the same path as a failed ping.
        log::warn(QStringLiteral("Error during ping: %1").arg(QString::fromUtf8(e.what())));
        threw = true;
    }
    // The order counts: alive lives in the coroutine frame, while the other terms read members
    // that may be gone once it turns false.
    if (!alive || _isDisposed || !_isActive || generation != _generation) co_return;
    // Zero milliseconds is a valid result here. Large ones are capped, so 12345 becomes 10000.
    if (!threw && result && *result >= 0) {
        _currentPing = std::min<double>(double(*result), kCapMs);
        _isFromCache = false;
        _hasBeenTested = true;
        cancelRetry(true);
        if (!_address.isEmpty() && _lastMeasurementKind) {
            _manager.storeResult(_address, *_lastMeasurementKind, _currentPing);
            log::info(QStringLiteral("PingService: Stored ping result for %1: %2 ms via %3")
                          .arg(redactedTag(_address)).arg(_currentPing).arg(pingMeasurementKindName(*_lastMeasurementKind)));
        }
        notify();
        co_return;
    }
    if (!threw) log::info(QStringLiteral("PingService: Ping failed for %1").arg(redactedTag(_address)));
    onPingFailure(generation);
}

// Returns true only when the caller is to probe directly. On false the request is already dealt
// with: a value or marker stands, a URL test was spawned, or a retry is pending.
bool PingService::shouldPerformPing(bool forced) {
    if (_address.isEmpty() || _address == QLatin1String("--")) {
        _currentPing = kNotAvailable;
        _hasBeenTested = true;
        clearMeasurementState();
        notify();
        return false;
    }
    if (_vpnState == VpnConnectionState::connected) {
        if (_connectedNode && _connectedNode->address == _address) {
            // Keeps repeated unforced calls from starting a test each time. The negative markers
            // do not count as a value, so they let a new test start.
            if (!forced && _hasBeenTested && _currentPing >= 0) return false;
            log::info(QStringLiteral("PingService: Connected node %1, measuring via URLTest (force=%2)").arg(redactedTag(_address)).arg(forced));
            // Spawned on the manager's scope and not awaited, so measurePing returns before the
            // URL test has an answer.
            _manager.scope().spawn(QStringLiteral("PingService.measureConnectedLatency"), measureConnectedLatency());
            return false;
        }
        // Applies to forced requests as well, and at whatever age the entry has: while connected,
        // another address is not probed.
        if (const auto entry = _manager.cachedResult(_address)) {
            applyCached(entry->pingMs, entry->kind, true);
            return false;
        }
        _currentPing = kConnectedNoValue;
        _hasBeenTested = true;
        clearMeasurementState();
        notify();
        return false;
    }
    // Placed ahead of the timer and cache checks, so neither a pending retry nor a fresh entry
    // holds up a forced run.
    if (forced) return true;
    // The pending retry makes the next measurement; an unforced call only refreshes the display.
    if (_retryTimer) {
        notify();
        return false;
    }
    if (!_homePageMode) {
        if (const auto entry = _manager.cachedResult(_address)) {
            if (_manager.isFresh(*entry)) {
                applyCached(entry->pingMs, entry->kind, true);
                return false;
            }
            // A stale value is shown while the new probe runs. It is not marked as tested, so the
            // test below still returns true.
            if (!_hasBeenTested) applyCached(entry->pingMs, entry->kind, false);
        }
    }
    // In home page mode an unforced call probes again each time; otherwise only until a first
    // result, good or bad, has been recorded.
    if (_homePageMode || !_hasBeenTested) return true;
    notify();
    return false;
}

// Tries ICMP only when the TCP connect yields nothing. It records the kind and method status but
// leaves _currentPing to measureInternal; an empty result stands both for a failure and for a
// service that died while waiting.
Task<std::optional<qint64>> PingService::performSinglePing() {
    _isFromCache = false;
    const QString host = stripBrackets(_address);
    _methodStatus[PingMeasurementKind::tcp] = PingMethodStatus::notAttempted;
    const int port = tcpPingPort(_port, _protocol);
    const Liveness alive = _alive.watch();
    const auto tcp = co_await _probe.tcpConnect(host, port, kTcpTimeoutMs);
    if (!alive) co_return std::nullopt;
    if (tcp) {
        _methodStatus[PingMeasurementKind::tcp] = PingMethodStatus::success;
        _lastMeasurementKind = PingMeasurementKind::tcp;
        co_return tcp;
    }
    _methodStatus[PingMeasurementKind::tcp] = PingMethodStatus::failed;
    // Clears what an earlier run left, so the exits for an unavailable or skipped echo report
    // notAttempted and not failed.
    _methodStatus[PingMeasurementKind::icmp] = PingMethodStatus::notAttempted;
    if (!_manager.icmpAvailable()) co_return std::nullopt;
    const IcmpOutcome echo = co_await _probe.icmpEcho(_address);
    if (!alive) co_return std::nullopt;
    switch (echo.kind) {
    case IcmpOutcome::Kind::reply:
        _methodStatus[PingMeasurementKind::icmp] = PingMethodStatus::success;
        _lastMeasurementKind = PingMeasurementKind::icmp;
        co_return echo.ms;
    case IcmpOutcome::Kind::missingProgram:
        _manager.markIcmpUnavailable();
        log::info(QStringLiteral("PingService: ICMP fallback unavailable (missing ping binary), returning TCP-only result"));
        co_return std::nullopt;
    case IcmpOutcome::Kind::skipped:
        log::info(QStringLiteral("PingService: ICMP skipped for %1: %2").arg(redactedTag(_address), echo.error));
        co_return std::nullopt;
    case IcmpOutcome::Kind::failed:
        break;
    }
    log::info(QStringLiteral("PingService: ICMP ping failed after TCP attempt: %1").arg(echo.error));
    _methodStatus[PingMeasurementKind::icmp] = PingMethodStatus::failed;
    co_return std::nullopt;
}

void PingService::onPingFailure(quint64 generation) {
    if (_isDisposed || !_isActive || generation != _generation) return;
    _currentPing = kNotAvailable;
    _hasBeenTested = true;
    _isFromCache = false;
    // The kind may stem from an earlier run. If that was tcp and TCP has just failed, it no longer
    // describes the state and is dropped.
    if (_lastMeasurementKind && _methodStatus[*_lastMeasurementKind] != PingMethodStatus::success) _lastMeasurementKind.reset();
    if (_retryCount < kMaxRetries) {
        // The delay is taken before the count goes up. The first failure sees 0 and waits 10 s
        // plus jitter, the fourth sees 3 and waits 120 s plus jitter, and the fifth sees 4 and
        // arms nothing.
        const qint64 delay = retryDelayFor(_address, _retryCount);
        ++_retryCount;
        if (_retryTimer) _clock.cancelTimer(*_retryTimer);
        // The callback holds a bare this; dispose cancels the timer, so it does not fire on a
        // destroyed service.
        _retryTimer = _clock.startTimer(delay, [this, generation] {
            // The timer has fired, so its id goes first; otherwise later unforced calls would wait
            // for a retry that is not coming.
            _retryTimer.reset();
            if (_isDisposed || !_isActive || generation != _generation) return;
            if (_vpnState == VpnConnectionState::connected) return;
            // forced skips the cache and tested checks, retry keeps the count.
            _manager.scope().spawn(QStringLiteral("PingService.retry"), measureInternal(true, true));
        });
        log::info(QStringLiteral("PingService: %1 failed (%2/%3), retrying in %4ms").arg(redactedTag(_address)).arg(_retryCount).arg(kMaxRetries).arg(delay));
    } else {
        log::info(QStringLiteral("PingService: %1 permanently N/A after %2 retries").arg(redactedTag(_address)).arg(_retryCount));
    }
    notify();
}

// Stops the retries and voids a running probe even when the home tile then keeps its value.
void PingService::resetToUnknown(bool respectHomePageCache) {
    _isActive = false;
    ++_generation;
    cancelRetry(true);
    // The home tile keeps a value it measured straight to the node; one the core measured through
    // the tunnel says nothing once the tunnel is going.
    if (_homePageMode && respectHomePageCache && _currentPing >= 0 && _lastMeasurementKind != PingMeasurementKind::urlTest) return;
    _hasBeenTested = false;
    _currentPing = kNotAvailable;
    clearMeasurementState();
    notify();
}

// Unlike a disconnect, this also drops the value a home tile would keep.
void PingService::reset() { resetToUnknown(false); }

void PingService::updateVpnState(VpnConnectionState state, bool syncConnectedLatencyState) {
    if (state == _vpnState) return;
    _vpnState = state;
    // Comes before the switch because the connected branch may start a URL test through the
    // manager, which has then been told the new state.
    if (syncConnectedLatencyState) _manager.updateConnectedLatencyVpnState(state);
    switch (state) {
    case VpnConnectionState::disconnected:
    case VpnConnectionState::disconnecting: resetToUnknown(); break;
    case VpnConnectionState::connected: handleConnectedState(); break;
    case VpnConnectionState::connecting:
    case VpnConnectionState::genericError:
        // Work stops, but the value on display stays and no callback runs.
        _isActive = false;
        ++_generation;
        cancelRetry(true);
        break;
    }
}

void PingService::setConnectedNode(std::optional<ConnectedPingNode> node) {
    // Has to be computed before _connectedNode is overwritten. Two empty nodes count as equal; a
    // change of name, type or port alone is no change.
    const bool changed = !(node.has_value() == _connectedNode.has_value() &&
                           (!node || (node->address == _connectedNode->address && node->tag == _connectedNode->tag)));
    _connectedNode = node;
    // Port and protocol describe this service's own address, so those of another node must not
    // linger for a later probe.
    if (node && node->address == _address) {
        _port = node->port;
        _protocol = node->type;
    } else {
        _port.reset();
        _protocol.reset();
    }
    if (changed && _vpnState == VpnConnectionState::connected) handleConnectedState();
}

void PingService::handleConnectedState() {
    // Voids a direct probe still under way, whose result would otherwise replace the connected
    // value.
    ++_generation;
    cancelRetry(true);
    _hasBeenTested = true;
    if (_connectedNode && !_address.isEmpty() && _address == _connectedNode->address) {
        // _currentPing is left as it is until the URL test reports.
        _methodStatus[PingMeasurementKind::urlTest] = PingMethodStatus::notAttempted;
        _lastMeasurementKind.reset();
        _isFromCache = false;
        _manager.scope().spawn(QStringLiteral("PingService.measureConnectedLatency"), measureConnectedLatency());
    } else if (const auto entry = _address.isEmpty() ? std::nullopt : _manager.cachedResult(_address)) {
        applyCached(entry->pingMs, entry->kind, true);
    } else {
        _currentPing = kConnectedNoValue;
        clearMeasurementState();
        notify();
    }
    _isActive = false;
}

// Bypasses shouldPerformPing, so a value already on display does not prevent a new test.
void PingService::refreshConnectedLatency() {
    if (_vpnState != VpnConnectionState::connected || !_connectedNode || _address.isEmpty() ||
        _address != _connectedNode->address)
        return;
    _manager.scope().spawn(QStringLiteral("PingService.measureConnectedLatency"), measureConnectedLatency());
}

Task<> PingService::measureConnectedLatency() {
    if (_isDisposed) co_return;
    if (!_connectedNode) {
        _currentPing = kConnectedNoValue;
        _methodStatus[PingMeasurementKind::urlTest] = PingMethodStatus::failed;
        _lastMeasurementKind.reset();
        _isFromCache = false;
        notify();
        co_return;
    }
    // A copy, because setConnectedNode may replace the member while the test is awaited.
    const ConnectedPingNode node = *_connectedNode;
    const Liveness alive = _alive.watch();
    // Reads members through this, so after the await it may be called only once alive has been
    // checked.
    auto tagChanged = [this, &node] { return !_connectedNode || _connectedNode->tag != node.tag; };
    bool showedCached = false;
    // A stored latency is shown at once and the test still runs, so the tile has a number in the
    // meantime.
    if (const auto stored = _manager.getConnectedNodeLatencyResult(node.tag); stored && *stored > 0) {
        _currentPing = double(*stored);
        _lastMeasurementKind = PingMeasurementKind::urlTest;
        _isFromCache = true;
        _methodStatus[PingMeasurementKind::urlTest] = PingMethodStatus::success;
        _manager.storeResult(node.address, PingMeasurementKind::urlTest, _currentPing);
        if (!_address.isEmpty()) _manager.storeResult(_address, PingMeasurementKind::urlTest, _currentPing);
        showedCached = true;
        notify();
    }
    std::optional<qint64> result;
    try {
        result = co_await _manager.testConnectedNodeLatency(node);
    } catch (const std::exception& e) {
        if (!alive || _isDisposed) co_return;
        log::warn(QStringLiteral("Error measuring connected latency for %1: %2").arg(redactedTag(node.address), QString::fromUtf8(e.what())));
        if (tagChanged()) co_return;
        // An earlier value of zero or more survives the exception; only a negative marker is
        // replaced.
        if (_currentPing < 0) {
            _currentPing = kConnectedNoValue;
            if (_methodStatus[PingMeasurementKind::urlTest] != PingMethodStatus::success) {
                _methodStatus[PingMeasurementKind::urlTest] = PingMethodStatus::failed;
                _lastMeasurementKind.reset();
                _isFromCache = false;
            }
        }
        notify();
        co_return;
    }
    if (!alive || _isDisposed) co_return;
    if (tagChanged()) {
        log::info(QStringLiteral("PingService[%1]: Connected node changed during URLTest, ignoring result").arg(redactedTag(_address)));
        co_return;
    }
    // Zero counts as a failure here, unlike in the direct probe, and kCapMs is not applied.
    if (result && *result >= 1) {
        _currentPing = double(*result);
        _hasBeenTested = true;
        _lastMeasurementKind = PingMeasurementKind::urlTest;
        _isFromCache = false;
        _methodStatus[PingMeasurementKind::urlTest] = PingMethodStatus::success;
        _manager.storeResult(node.address, PingMeasurementKind::urlTest, _currentPing);
        if (!_address.isEmpty()) _manager.storeResult(_address, PingMeasurementKind::urlTest, _currentPing);
        notify();
        co_return;
    }
    log::info(QStringLiteral("PingService[%1]: Failed to measure latency, will retry on next attempt").arg(redactedTag(_address)));
    // A stored value shown above stays on display after a failed test; without one the connected
    // marker replaces whatever was there.
    if (!showedCached) {
        _currentPing = kConnectedNoValue;
        if (_methodStatus[PingMeasurementKind::urlTest] != PingMethodStatus::success) {
            _methodStatus[PingMeasurementKind::urlTest] = PingMethodStatus::failed;
            _lastMeasurementKind.reset();
            _isFromCache = false;
        }
    }
    notify();
}

// Can be called repeatedly, as the destructor does after an explicit call. Cancelling the timer
// stops its callback, and revoking _alive makes suspended coroutines leave without touching
// members.
void PingService::dispose() {
    if (_isDisposed) return;
    _isDisposed = true;
    ++_generation;
    _isActive = false;
    cancelRetry(true);
    _alive.revoke();
}

} // namespace qn
