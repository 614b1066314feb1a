#include "services/ip/origin_ip_service.h"
#include "core/time/required_clock.h"

#include "core/async/resume.h"
#include "core/async/spawn.h"
#include "core/async/with_timeout.h"
#include "core/config/build_config.h"
#include "core/crypto/crypto.h"
#include "core/http/http_client.h"
#include "core/log/log.h"
#include "core/telemetry/telemetry.h"
#include "core/time/clock.h"
#include "storage/key_value_store.h"
#include "storage/storage_retry_utils.h"
#include "utils/public_address.h"

namespace qn {

namespace {
constexpr const char* kOriginIpServiceTag = "[OriginIPService]";

// Lets queued work run before the value write, as a write that follows a removal should.
struct YieldOnce {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const { resumeLater(h); }
    void await_resume() const noexcept {}
};

Task<OriginCaptureOutcome> awaitShared(SharedFuture<OriginCaptureOutcome> future) {
    const OriginCaptureOutcome outcome = co_await future;
    co_return outcome;
}

} // namespace

QString originCaptureOutcomeName(OriginCaptureOutcome outcome) {
    switch (outcome) {
    case OriginCaptureOutcome::stored: return QStringLiteral("stored");
    case OriginCaptureOutcome::skippedState: return QStringLiteral("skippedState");
    case OriginCaptureOutcome::alreadyInFlight: return QStringLiteral("alreadyInFlight");
    case OriginCaptureOutcome::budgetExceeded: return QStringLiteral("budgetExceeded");
    case OriginCaptureOutcome::transportFailure: return QStringLiteral("transportFailure");
    case OriginCaptureOutcome::noRemoteResult: return QStringLiteral("noRemoteResult");
    case OriginCaptureOutcome::invalidatedTransition: return QStringLiteral("invalidatedTransition");
    case OriginCaptureOutcome::persistenceFailure: return QStringLiteral("persistenceFailure");
    }
    return QStringLiteral("unknown");
}

QString OriginCaptureEpoch::toString() const {
    return QStringLiteral("epoch(state: %1, origin: %2)").arg(stateRevision).arg(originGeneration);
}

OriginIPService::OriginIPService(OriginIPServiceOptions options)
    : _options(std::move(options)), _clock(&requiredClock(_options.clock, "OriginIPService")),
      _key(_options.signingKey ? *_options.signingKey : BuildConfig::instance().string("originIpSigningKey").toUtf8()) {}

OriginIPService::~OriginIPService() { _scope.close(); }

KeyValueStore* OriginIPService::store() const { return _options.store ? _options.store : KeyValueStore::shared(); }

bool OriginIPService::tunnelDefinitelyDown() const {
    return _options.vpn && _options.vpn->currentState() == VpnConnectionState::disconnected;
}

bool OriginIPService::isVpnConnected() const {
    return _options.vpn && _options.vpn->currentState() == VpnConnectionState::connected;
}

OriginCaptureEpoch OriginIPService::currentEpoch() const {
    return {_options.vpn ? _options.vpn->stateRevision() : 0, _originGeneration};
}

bool OriginIPService::stillValid(const OriginCaptureEpoch& epoch) const { return epoch == currentEpoch() && tunnelDefinitelyDown(); }

// ---------------------------------------------------------------------------------------------
// Trust

std::optional<QString> OriginIPService::originIp() {
    if (_clearUnconfirmed) {
        log::warn(QString(kOriginIpServiceTag) + " OriginIPService: refusing stored origin — a clear() could not be confirmed, so the "
                                  "durable value is no longer authorized");
        return std::nullopt;
    }
    if (_cachedOrigin) return _cachedOrigin;
    KeyValueStore* kv = store();
    if (!kv) return std::nullopt;
    const auto value = kv->read(kOriginKey);
    if (!value || !value->is_string() || value->get<std::string>().empty()) return std::nullopt;
    const auto marker = kv->read(kMarkerKey);
    if (marker && marker->is_number_integer() && marker->get<qint64>() == 1) {
        _cachedOrigin = toQString(value->get<std::string>());
        return _cachedOrigin;
    }
    log::warn(QString(kOriginIpServiceTag) + " OriginIPService: stored origin has no capture-version marker (found: " +
              (marker ? QString::fromStdString(dumpJson(*marker)) : QStringLiteral("null")) + "); treating as legacy-untrusted");
    return std::nullopt;
}

std::optional<QString> OriginIPService::_signableOrigin() {
    if (!_confirmedOrigin || _confirmedOrigin->isEmpty()) return std::nullopt;
    const auto stored = originIp();
    if (!stored || stored->isEmpty()) return std::nullopt;
    if (*stored != *_confirmedOrigin) {
        log::warn(QString(kOriginIpServiceTag) + " OriginIPService: stored origin does not match the value confirmed in this process; not signing");
        return std::nullopt;
    }
    return stored;
}

QString OriginIPService::signatureFor(const QByteArray& key, const QString& origin, const QString& connected, qint64 seconds) {
    const QString message = origin + QLatin1Char(':') + connected + QLatin1Char(':') + QString::number(seconds);
    return crypto::toHexLower(crypto::hmacSha256(key, message.toUtf8()));
}

HttpHeaders OriginIPService::getApiHeaders() {
    const QString connected = isVpnConnected() ? QStringLiteral("1") : QStringLiteral("0");
    HttpHeaders headers;
    headers.append({"X-VPN-Connected", connected.toLatin1()});
    const auto origin = _signableOrigin();
    if (!origin) return headers;
    const qint64 seconds = _clock->epochMs() / 1000;
    headers.append({"X-Origin-IP", origin->toUtf8()});
    headers.append({"X-Origin-Timestamp", QByteArray::number(seconds)});
    headers.append({"X-Origin-Signature", signatureFor(_key, *origin, connected, seconds).toLatin1()});
    return headers;
}

// ---------------------------------------------------------------------------------------------
// Capture

Task<OriginCaptureOutcome> OriginIPService::captureOriginIpIfDisconnected() {
    const OriginCaptureEpoch epoch = currentEpoch();
    if (!tunnelDefinitelyDown()) {
        const auto state = _options.vpn ? _options.vpn->currentState() : std::nullopt;
        log::info(QString(kOriginIpServiceTag) + " OriginIPService: tunnel not authoritatively down (" + vpnStateName(state) +
                  "), skipping origin IP capture");
        co_return OriginCaptureOutcome::skippedState;
    }
    if (_inFlightCapture && _inFlightEpoch == epoch) {
        log::info(QString(kOriginIpServiceTag) + " OriginIPService: capture already in flight for epoch " + epoch.toString());
        const SharedFuture<OriginCaptureOutcome> running = *_inFlightCapture;
        try {
            co_await running;
        } catch (...) {
        }
        co_return OriginCaptureOutcome::alreadyInFlight;
    }
    const quint64 id = _nextCaptureId++;
    _inFlightEpoch = epoch;
    _inFlightId = id;
    const SharedFuture<OriginCaptureOutcome> capture = share(captureAndRelease(epoch, id));
    if (_inFlightId == id && !capture.isDone()) _inFlightCapture = capture;
    const OriginCaptureOutcome outcome = co_await capture;
    co_return outcome;
}

Task<OriginCaptureOutcome> OriginIPService::captureAndRelease(OriginCaptureEpoch epoch, quint64 id) {
    const Liveness alive = _scope.watch();
    OriginCaptureOutcome outcome = OriginCaptureOutcome::transportFailure;
    std::exception_ptr fault;
    try {
        outcome = co_await runCapture(epoch);
    } catch (...) {
        fault = std::current_exception();
    }
    if (alive && _inFlightId == id) {
        _inFlightCapture.reset();
        _inFlightEpoch.reset();
    }
    if (fault) std::rethrow_exception(fault);
    co_return outcome;
}

std::optional<QString> OriginIPService::canonicalStorableOrigin(const QString& ip) const {
    if (ip.isEmpty() || ip == QLatin1String("--")) return std::nullopt;
    const QString normalized = normalizePublicIp(ip.trimmed());
    if (isGloballyRoutableIp(normalized)) return normalized;
    // The address itself stays out of the log.
    log::info(QString(kOriginIpServiceTag) + " OriginIPService: not a globally-routable address, not storing");
    return std::nullopt;
}

Task<OriginCaptureOutcome> OriginIPService::runCapture(OriginCaptureEpoch epoch) {
    const Liveness alive = _scope.watch();
    std::shared_ptr<HttpTransport> client = _options.directClient;
    if (!client) {
        HttpClientOptions o;
        o.connectTimeoutMs = 10000;
        o.receiveTimeoutMs = 10000;
        o.keepConnections = false;
        o.findProxy = [](const QUrl&) { return std::optional<QUrl>(); };
        o.clock = _clock;
        client = std::make_shared<HttpClient>(o);
    }
    const QList<IpApiEndpoint> endpoints = _options.endpoints ? *_options.endpoints : PublicIpMeasurer::endpoints();
    PublicIpSweepResult sweep;
    try {
        const std::function<bool()> untilDone;
        sweep = co_await PublicIpMeasurer::measureOnce(*client, endpoints, untilDone, _scope.token());
    } catch (const std::exception& e) {
        log::warn(QString(kOriginIpServiceTag) + " OriginIPService: transport failure during capture: " + QString::fromUtf8(e.what()));
        co_return OriginCaptureOutcome::transportFailure;
    }
    if (!alive) co_return OriginCaptureOutcome::invalidatedTransition;
    if (!stillValid(epoch)) {
        log::info(QString(kOriginIpServiceTag) + " OriginIPService: context moved during capture (entry " + epoch.toString() + ", now " +
                  currentEpoch().toString() + "), discarding measurement");
        co_return OriginCaptureOutcome::invalidatedTransition;
    }
    if (sweep.transportFailure && sweep.source != PublicIpSweepSource::remotePublic) {
        log::warn(QString(kOriginIpServiceTag) + " OriginIPService: transport failure during sweep");
        co_return OriginCaptureOutcome::transportFailure;
    }
    const auto candidate = sweep.ip ? canonicalStorableOrigin(*sweep.ip) : std::nullopt;
    if (sweep.source == PublicIpSweepSource::remotePublic && candidate) {
        try {
            const OriginCaptureOutcome committed = co_await commitOrigin(*candidate, epoch);
            co_return committed;
        } catch (const std::exception& e) {
            log::error(QString(kOriginIpServiceTag) + " OriginIPService: persistence failure during commit: " + QString::fromUtf8(e.what()));
            co_return OriginCaptureOutcome::persistenceFailure;
        }
    }
    PublicIpSweepResult shown = sweep;
    if (shown.ip) shown.ip = QStringLiteral("<redacted>");
    log::info(QString(kOriginIpServiceTag) + " OriginIPService: no usable public measurement (" + shown.toString() + ")");
    co_return OriginCaptureOutcome::noRemoteResult;
}

Task<OriginCaptureOutcome> OriginIPService::commitOrigin(QString ip, OriginCaptureEpoch epoch) {
    const Liveness alive = _scope.watch();
    auto lock = co_await _storageLock.lock();
    if (!alive) co_return OriginCaptureOutcome::invalidatedTransition;
    if (!stillValid(epoch)) {
        log::info(QString(kOriginIpServiceTag) + " OriginIPService: context moved while awaiting the storage lock (entry " + epoch.toString() +
                  ", now " + currentEpoch().toString() + "), refusing to store");
        co_return OriginCaptureOutcome::invalidatedTransition;
    }
    const std::optional<bool> written = co_await writeLocked(ip, epoch);
    if (!written) co_return OriginCaptureOutcome::invalidatedTransition;
    co_return *written ? OriginCaptureOutcome::stored : OriginCaptureOutcome::persistenceFailure;
}

Task<> OriginIPService::writeValue(QString key, Json value) {
    KeyValueStore* kv = store();
    if (!kv) throw std::runtime_error("no key-value store");
    StorageWriteOptions o;
    o.rethrowOnFailure = true;
    co_await StorageRetryUtils::safeWrite(kv, key, std::move(value), QStringLiteral("OriginIPService"), o);
}

Task<> OriginIPService::removeValue(QString key) {
    KeyValueStore* kv = store();
    if (!kv) throw std::runtime_error("no key-value store");
    StorageRemoveOptions o;
    o.rethrowOnFailure = true;
    co_await StorageRetryUtils::safeRemove(kv, key, QStringLiteral("OriginIPService"), o);
}

// The marker is removed before the value changes and written after it, so a value that an
// interrupted write leaves behind is never trusted.
Task<std::optional<bool>> OriginIPService::writeLocked(QString ip, OriginCaptureEpoch epoch) {
    const Liveness alive = _scope.watch();
    _confirmedOrigin.reset();
    std::exception_ptr failure;
    try {
        co_await removeValue(kMarkerKey);
        if (!alive) co_return std::nullopt;
        _cachedOrigin.reset();
        const YieldOnce yieldOnce;
        co_await yieldOnce;
        co_await writeValue(kOriginKey, Json(toStd(ip)));
        if (!alive) co_return std::nullopt;
        if (!stillValid(epoch)) {
            log::warn(QString(kOriginIpServiceTag) + " OriginIPService: context moved mid-write; leaving the store unmarked rather than "
                                      "blessing an obsolete measurement");
            co_return std::nullopt;
        }
        co_await writeValue(kMarkerKey, Json(1));
        if (!alive) co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log::error(QString(kOriginIpServiceTag) + " OriginIPService: failed to persist origin IP: " + describeException(failure));
        co_return false;
    }
    if (!stillValid(epoch)) {
        log::warn(QString(kOriginIpServiceTag) + " OriginIPService: context moved during the marker write; poisoning the marker instead of publishing");
        if (KeyValueStore* kv = store())
            co_await StorageRetryUtils::safeWrite(kv, kMarkerKey, Json(-1), QStringLiteral("OriginIPService"));
        co_return std::nullopt;
    }
    _cachedOrigin = ip;
    _clearUnconfirmed = false;
    _confirmedOrigin = ip;
    log::info(QString(kOriginIpServiceTag) + " OriginIPService: Origin IP stored");
    co_return true;
}

// ---------------------------------------------------------------------------------------------
// Barrier, clear, purge

Task<OriginCaptureOutcome> OriginIPService::ensureOriginReady() {
    const Liveness alive = _scope.watch();
    const OriginCaptureEpoch epoch = currentEpoch();
    if (hasTrustedOrigin()) co_return OriginCaptureOutcome::stored;
    if (!tunnelDefinitelyDown()) co_return OriginCaptureOutcome::skippedState;
    std::optional<SharedFuture<OriginCaptureOutcome>> pending;
    if (_inFlightCapture && _inFlightEpoch == epoch) pending = _inFlightCapture;
    if (_lastBarrierOutcome && _lastBarrierEpoch == epoch) co_return *_lastBarrierOutcome;
    Task<OriginCaptureOutcome> wait = pending ? awaitShared(*pending) : captureOriginIpIfDisconnected();
    OriginCaptureOutcome outcome = OriginCaptureOutcome::transportFailure;
    try {
        const std::optional<OriginCaptureOutcome> done =
            co_await withTimeout(std::move(wait), kBarrierBudgetMs, *_clock, QStringLiteral("OriginIPService.capture"));
        if (!alive) co_return OriginCaptureOutcome::budgetExceeded;
        if (!done) {
            log::warn(QString(kOriginIpServiceTag) + " OriginIPService: origin not ready within 1500ms; proceeding without X-Origin-IP");
            _lastBarrierEpoch = epoch;
            _lastBarrierOutcome = OriginCaptureOutcome::budgetExceeded;
            co_return OriginCaptureOutcome::budgetExceeded;
        }
        outcome = *done;
    } catch (const std::exception& e) {
        log::warn(QString(kOriginIpServiceTag) + " OriginIPService: readiness barrier failed: " + QString::fromUtf8(e.what()));
        outcome = OriginCaptureOutcome::transportFailure;
    }
    if (!alive) co_return outcome;
    _lastBarrierEpoch = epoch;
    _lastBarrierOutcome = outcome;
    co_return outcome;
}

Task<bool> OriginIPService::clear() {
    const Liveness alive = _scope.watch();
    // Before any wait: every running capture and commit is now of an older epoch.
    _lastBarrierEpoch.reset();
    _lastBarrierOutcome.reset();
    ++_originGeneration;
    _cachedOrigin.reset();
    _confirmedOrigin.reset();
    _clearUnconfirmed = true;

    auto lock = co_await _storageLock.lock();
    if (!alive) co_return false;
    std::exception_ptr failure;
    try {
        _cachedOrigin.reset();
        co_await removeValue(kMarkerKey);
        co_await removeValue(kOriginKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return false;
    if (!failure) {
        _clearUnconfirmed = false;
        log::info(QString(kOriginIpServiceTag) + " OriginIPService: Origin IP cleared");
        co_return true;
    }
    const QString error = describeException(failure);
    log::error(QString(kOriginIpServiceTag) + " OriginIPService: FAILED to clear origin IP: " + error);
    bool poisoned = false;
    std::exception_ptr poisonFailure;
    try {
        co_await writeValue(kMarkerKey, Json(-1));
        poisoned = true;
    } catch (...) {
        poisonFailure = std::current_exception();
    }
    if (poisonFailure) log::error(QString(kOriginIpServiceTag) + " OriginIPService: poison-marker write also failed: " + describeException(poisonFailure));
    if (alive && _options.telemetry) {
        Json attrs = Json::object();
        attrs["service"] = "OriginIPService";
        attrs["failure"] = toStd(error);
        attrs["poison_marker_written"] = poisoned;
        attrs["durable_value_neutralised"] = poisoned;
        _scope.spawn(QStringLiteral("OriginIPService.wipeFailed"),
                     _options.telemetry->log(QStringLiteral("Origin IP wipe failed at teardown"), TelemetryLevel::error, attrs));
    }
    co_return false;
}

Task<> OriginIPService::purgeLegacyStoredOrigin() {
    KeyValueStore* kv = store();
    if (!kv) co_return;
    const auto value = kv->read(kOriginKey);
    if (!value) co_return;
    const auto marker = kv->read(kMarkerKey);
    if (marker && marker->is_number_integer() && marker->get<qint64>() == 1) co_return;
    log::info(QString(kOriginIpServiceTag) + " OriginIPService: purging legacy unmarked origin");
    co_await clear();
}

} // namespace qn
