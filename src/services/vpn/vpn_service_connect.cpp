// Connect and start dispatch: a connection-mode token, validation, the origin barrier, port
// preparation, the guarded native start and its confirmation.
#include "core/crypto/crypto.h"
#include "core/log/log.h"
#include "models/saved_settings.h"
#include "services/api/clock_skew_service.h"
#include "services/api/origin_header_source.h"
#include "services/proxy_chain/proxy_chain_readiness_service.h"
#include "services/vpn/config/document_digest.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "services/vpn/vpn_debounce_config.h"
#include "services/vpn/vpn_mode_utils.h"
#include "services/vpn/vpn_native_api.h"
#include "services/vpn/vpn_service.h"
#include "utils/core_text_redaction.h"

#include "models/products/auto_node.h"
#include "models/products/product_models.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace qn {

namespace {
// Takes a connect request from its configuration to a confirmed tunnel or a mapped
// VPNConnectionException. connect claims a token by raising a shared epoch, connectSteps
// validates, waits for the origin barrier and rewrites ports, and startVpnWithLoadedPreferences
// hands the result to the native side and polls the state. Since other operations can run at any
// co_await, the token is compared with the epoch again after the long waits, and stop reservations
// are checked before a start goes out. An attempt that lost its token fails with the superseded
// code and leaves the published state to the newer operation.
constexpr const char* kVpnServiceConnectTag = "[VPNService.connect]";

// Gives a log label only. A missing node becomes "null", and an AutoNode without a country name
// becomes "AutoNode(auto)".
QString nodeDescription(const std::optional<VpnNode>& node) {
    if (!node) return "null";
    if (const auto* a = std::get_if<AutoNode>(&*node)) return "AutoNode(" + a->countryName.value_or("auto") + ")";
    if (std::holds_alternative<UserClassicVmessProduct>(*node)) return "UserClassicVmessProduct";
    return "NewSystemProduct";
}

QString upper(const QString& s) { return s.toUpper(); }

// Shares its code with supersededByStop. connect and startVpnWithLoadedPreferences test that code,
// not the message, to decide whether the attempt may still touch the state or the tunnel.
VPNConnectionException supersededByNewer() {
    return VPNConnectionException("Connection attempt superseded by a newer connect/disconnect", QString(vpn_error_codes::superseded),
                                  QStringLiteral("vpnErrorConnectionFailed"));
}

VPNConnectionException supersededByStop() {
    return VPNConnectionException("Connection attempt superseded by an in-flight stop", QString(vpn_error_codes::superseded),
                                  QStringLiteral("vpnErrorConnectionFailed"));
}

// Turns a native load error into the exception the user sees. Known codes are tested first, then
// the message text for a busy port, and whatever remains becomes a generic load failure with the
// cause attached. The order matters because the text is examined only when no code has matched.
VPNConnectionException mapLoadPreferenceError(const native::PlatformException& e) {
    // Codes are compared in upper case, so the casing used by the native side has no influence on
    // the match.
    const QString code = upper(e.code);
    // The native side dropped this start for a newer start or a stop, which owns the state now.
    if (code == "START_CANCELLED") return supersededByNewer();
    auto key = [](const char* k) { return std::optional<QString>(QString::fromLatin1(k)); };
    // Pairs each native code with a fallback English message and the key of the localized text.
    // The matched code is kept in the exception, so callers can tell these cases apart.
    static const std::map<QString, std::pair<const char*, const char*>> sysExt{
        {"SYSTEM_EXTENSION_APPROVAL_REQUIRED", {"System extension approval required", "vpnErrorSysExtApprovalRequired"}},
        {"SYSTEM_EXTENSION_DENIED", {"System extension approval denied", "vpnErrorSysExtDenied"}},
        {"SYSTEM_EXTENSION_PENDING_REBOOT", {"System extension requires a reboot", "vpnErrorSysExtPendingReboot"}},
        {"SYSTEM_EXTENSION_NOT_INSTALLED", {"System extension is not installed", "vpnErrorSysExtNotInstalled"}},
        {"SYSTEM_EXTENSION_NEEDS_UPGRADE", {"System extension requires an app update", "vpnErrorSysExtNeedsUpgrade"}},
    };
    if (const auto it = sysExt.find(code); it != sysExt.end())
        return VPNConnectionException(it->second.first, code, key(it->second.second));
    // This general code covers several causes, so the native message is preferred and the fixed
    // sentence is used only when that message is empty.
    if (code == "SYSTEM_EXTENSION_ERROR")
        return VPNConnectionException(e.message.isEmpty() ? "System extension requires attention" : e.message, code,
                                      key("vpnErrorSysExtError"));
    if (code == "INVALID_CONFIG") return VPNConnectionException("Invalid VPN configuration format", std::nullopt, key("vpnErrorConfigInvalid"));
    if (code == "STORAGE_ERROR") return VPNConnectionException("Failed to save VPN configuration", std::nullopt, key("vpnErrorConfigSaveFailed"));
    if (code == "INVALID_NODE_SWITCH_PREFERENCES")
        return VPNConnectionException(e.message.isEmpty() ? code : e.message, e.code, key("vpnErrorConnectionFailed"));
    // Another program took a port between its check and the core's bind: the user reads the port,
    // the connect tries again on ports chosen anew.
    static const QRegularExpression bindRefused(QStringLiteral("listen (?:tcp|udp)[46]? \\S*:(\\d{1,5}): bind: address already in use"),
                                                QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = bindRefused.match(e.message); m.hasMatch()) {
        Json details = Json::object();
        details["port"] = m.captured(1).toInt();
        details["causeCode"] = toStd(code);
        return VPNConnectionException("Failed to load preferences: local port " + m.captured(1) + " is in use: " + e.message,
                                      QString(vpn_error_codes::corePortBusy), key("vpnErrorCorePortBusy"), std::move(details));
    }
    // The core's own words travel on, so the retry and rule-set rules can read them; the user reads
    // them redacted after the generic text.
    Json details = Json::object();
    details["causeCode"] = toStd(code);
    // Only the first line is kept, and an empty message falls back to the code, so the cause is
    // not blank merely because the native side sent no text.
    details["cause"] = toStd(redactCoreText(firstLine(e.message.isEmpty() ? e.code : e.message)));
    return VPNConnectionException("Failed to load preferences: " + (e.message.isEmpty() ? e.code : e.message), std::nullopt,
                                  key("vpnErrorLoadPreferencesFailed"), std::move(details));
}
} // namespace

// Keeps the first 16 hex digits of the SHA-256, which is 64 bits. Equal configurations give equal
// fingerprints, and one changed character gives a different one, so it must be computed from the
// exact text that is handed to the native side.
QString VPNService::computeDispatchFingerprint(const QString& config) {
    return QString::fromLatin1(QCryptographicHash::hash(config.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// Empty until a connect has passed validation once, because connectSteps sets the stamp after that
// step. The monotonic clock keeps the difference correct when the wall clock is changed.
std::optional<qint64> VPNService::sinceLastConnectDispatchMs() const {
    if (!_lastConnectDispatchAtMs) return std::nullopt;
    return _clock->monotonicMs() - *_lastConnectDispatchAtMs;
}

// Raising the epoch invalidates every token handed out before. If the epoch was 4, the caller gets
// 5, and an attempt still holding 4 is refused at its next check. The caller must keep the
// returned value, as it is the proof of ownership.
qint64 VPNService::claimConnectionMode(const QString& site, bool clearRoutingMode) {
    ++_connectionModeEpoch;
    if (clearRoutingMode) _activeRoutingMode.reset();
    log::info(QString(kVpnServiceConnectTag) + QString(" 🎛️ Active mode claimed (epoch %1, %2): macosProxyMode=none routingMode=%3")
                                  .arg(_connectionModeEpoch)
                                  .arg(site)
                                  .arg(_activeRoutingMode ? _activeRoutingMode->describeForLog() : "none"));
    return _connectionModeEpoch;
}

// Throws when the token is no longer the current epoch. An empty token means the start is not
// bound to a connect attempt and passes unchecked.
void VPNService::requireConnectionModeOwnership(std::optional<qint64> token, const QString& site) {
    if (!token || *token == _connectionModeEpoch) return;
    log::warn(QString(kVpnServiceConnectTag) + QString(" 🛑 Start REFUSED at %1: attempt token %2 was superseded (current epoch %3)")
                                  .arg(site)
                                  .arg(*token)
                                  .arg(_connectionModeEpoch));
    throw supersededByNewer();
}

// The stricter form of the ownership check: a token is mandatory, and a routing mode can be stored
// along with it. Without a routing mode it checks the token and leaves the stored mode as it was.
void VPNService::requireConnectionModeToken(qint64 token, const QString& site, std::optional<RoutingModeResolution> routing) {
    if (token != _connectionModeEpoch) {
        log::warn(QString(kVpnServiceConnectTag) + QString(" 🎛️ Mode mutation REFUSED (%1): token %2, epoch %3").arg(site).arg(token).arg(_connectionModeEpoch));
        throw supersededByNewer();
    }
    // Written after the epoch comparison, so an outdated attempt cannot overwrite the routing mode
    // of the newer one.
    if (routing) _activeRoutingMode = routing;
    log::info(QString(kVpnServiceConnectTag) + QString(" 🎛️ Active mode set on token %1 (%2): macosProxyMode=none routingMode=%3")
                                  .arg(token)
                                  .arg(site)
                                  .arg(_activeRoutingMode ? _activeRoutingMode->describeForLog() : "none"));
}

// Wraps connectSteps with the token claim, the release of the node-switch latch and the handling
// of failures. A normal return does not prove that the tunnel is up, because an elevation signal
// also ends without an exception.
Task<> VPNService::connect(QString config, RoutingModeResolution routingMode, qint64 ruleSetOperationId,
                           std::optional<VpnNode> node, std::optional<UserProductsResponse> package) {
    const qint64 token = claimConnectionMode("connect.reserve_attempt_token");
    // The exception is stored because C++ forbids co_await inside a catch block, and the latch has
    // to be released with an await on both the success and the failure path.
    std::exception_ptr failure;
    try {
        co_await connectSteps(std::move(config), std::move(routingMode), ruleSetOperationId, std::move(node), std::move(package), token);
    } catch (...) {
        failure = std::current_exception();
    }
    const bool released = co_await releaseNodeSwitchLatchIfOwner(token);
    Q_UNUSED(released);
    if (!failure) co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const VPNConnectionException& e) {
        // An elevation signal ends this attempt quietly: the state goes back to disconnected and
        // the caller gets no exception.
        if (e.isElevationSignal()) {
            _scope.spawn("VPNService.connectAborted", updateState(VpnConnectionState::disconnected));
            co_return;
        }
        log::error(QString(kVpnServiceConnectTag) + " ❌ Failed to connect VPN: " + redactCoreText(e.message));
        // Leaves before disconnected is published. The newer connect or the stop owns the state
        // now, and publishing here would overwrite what it has announced.
        if (e.hasCode(vpn_error_codes::superseded)) throw;
    } catch (const std::exception& e) {
        log::error(QString(kVpnServiceConnectTag) + " ❌ Failed to connect VPN: " + redactCoreText(QString::fromUtf8(e.what())));
    }
    _scope.spawn("VPNService.connectFailed", updateState(VpnConnectionState::disconnected));
    std::rethrow_exception(failure);
}

// Runs the attempt in a fixed order: store the mode, validate, pass the origin barrier, announce
// connecting, rewrite ports, start. Failures are thrown to connect, which decides what state to
// publish.
Task<> VPNService::connectSteps(QString config, RoutingModeResolution routingMode, qint64 ruleSetOperationId,
                                std::optional<VpnNode> node, std::optional<UserProductsResponse> package, qint64 token) {
    {
        // The braces end the lock right after the latch is cleared. Holding it through the
        // validation and the start would make other users of the latch wait for the whole connect.
        auto lock = co_await _nodeSwitchingLock.lock();
        _nodeSwitchInFlight = false;
    }
    // Waiting for the lock may have let a newer claim through, so the token is checked before the
    // routing mode is stored.
    requireConnectionModeToken(token, "connect.store_mode", routingMode);
    QString shortId = "none";
    // Shortens the id for the log: "abcdef12" appears as "abcdef...", while an id of up to six
    // characters is shown whole. A missing or empty id stays "none".
    if (package)
        if (const auto uuid = package->tryGetUuid(); uuid && !uuid->isEmpty()) shortId = uuid->size() > 6 ? uuid->left(6) + "..." : *uuid;
    log::info(QString(kVpnServiceConnectTag) + QString(" connect invoked (nodeSwitching=false) state=%1 node=%2 package=%3 configLength=%4")
                                  .arg(vpnStateName(_currentState), nodeDescription(node), shortId)
                                  .arg(config.size()));
    co_await validateConnection(config, node, package);
    // Stamped after validation, so an attempt rejected for a missing server or an empty
    // configuration does not count as a dispatch or move the debounce time.
    _lastConnectDispatchAtMs = _clock->monotonicMs();
    VPNDebounceConfig::updateConnectionAttemptTime(*_clock);
    if (_deps.origin) {
        // The outcome is not examined, so the connect goes on whatever value comes back. An
        // exception from the barrier would still end the attempt.
        const OriginCaptureOutcome ready = co_await _deps.origin->ensureOriginReady();
        Q_UNUSED(ready);
    }
    requireConnectionModeToken(token, "connect.after_origin_barrier", std::nullopt);
    // A stop owns the tunnel: the start would be refused anyway, and "connecting" must not flash.
    refuseStartWhileStopReserved("connect.announce_connecting");
    _scope.spawn("VPNService.connecting", updateState(VpnConnectionState::connecting));

    const SavedSettings settings = co_await loadSettings();
    // The digest is taken before the ports are rewritten, so it identifies the document as it was
    // generated. Taken later, the same document would give another digest whenever a fallback port
    // was chosen.
    const QByteArray generated = documentDigest(config);
    _ports.clashApiAvailable = settings.enableClashApi;
    log::info(QString(kVpnServiceConnectTag) + QString(" ⚙️ Clash API availability set: %1").arg(settings.enableClashApi ? "true" : "false"));
    if (!VpnModeUtils::isProxyMode(settings)) {
        log::info(QString(kVpnServiceConnectTag) + " TUN mode is on; clearing a stale system proxy");
        // Runs beside the start, which does not wait for it. clearSystemProxy logs its own
        // failures, so a failed cleanup does not end the connect.
        _scope.spawn("VPNService.clearSystemProxy", clearSystemProxy());
    }
    // Must come before the controller secret is read and the start is dispatched, since both have
    // to work on the configuration the core will receive.
    config = applyLocalPortFallbacks(config, settings);
    if (_deps.clockSkew) _deps.clockSkew->maybeWarnUser();
    rememberControllerSecret(config);
    _startedDocumentDigest = generated;
    // Returns once the connected state has been observed, so the manual proxy notice below does
    // not appear for a start that failed.
    co_await startVpnWithLoadedPreferences(config, token, ruleSetOperationId);
    showProxyModeManualConfigNotification(settings);
}

// Applies the sharing port in proxy mode, then the desktop ports in both modes. The second step
// receives the output of the first, so the returned text holds both changes.
QString VPNService::applyLocalPortFallbacks(QString config, const SavedSettings& settings) {
    if (VpnModeUtils::isProxyMode(settings)) {
        log::info(QString(kVpnServiceConnectTag) + QString(" 🔍 Checking network sharing port %1").arg(settings.networkSharingPort));
        const SharingPortResult sharing =
            _portPrep.applyNetworkSharingPortFallback(config, settings.networkSharingPort, settings.enableNetworkSharing);
        config = sharing.config;
        if (_ports.networkSharingInFallback)
            log::warn(QString(kVpnServiceConnectTag) + QString(" ⚠️ Using fallback network sharing port %1 (configured: %2)")
                                          .arg(sharing.port)
                                          .arg(settings.networkSharingPort));
    }
    return _portPrep.applyDesktopPortFallback(config);
}

// Tells the user which port to enter by hand, in proxy mode with automatic setup turned off.
// Errors are logged and not thrown, because the tunnel is already up and a failed notice must not
// turn the connect into a failure.
void VPNService::showProxyModeManualConfigNotification(const SavedSettings& settings) {
    try {
        if (!VpnModeUtils::isProxyMode(settings) || settings.linuxAutoConfigureProxy) return;
        // The port in use wins over the configured one. With 8080 configured and 8081 chosen as
        // the fallback, the dialog shows 8081; with no port recorded it shows 8080.
        const int port = _ports.networkSharingPort.value_or(settings.networkSharingPort);
        log::info(QString(kVpnServiceConnectTag) + QString(" 📋 Proxy mode with auto-configure disabled, showing manual config dialog (port: %1%2)")
                                      .arg(port)
                                      .arg(_ports.networkSharingInFallback ? " [fallback]" : ""));
        _scope.spawn("VPNService.proxyManualConfigDialog", showProxyManualConfigDialog(port));
    } catch (const std::exception& e) {
        log::warn(QString(kVpnServiceConnectTag) + " ⚠️ Error showing proxy mode notification: " + QString::fromUtf8(e.what()));
    }
}

// The local proxy's address for the user to enter by hand, in the application's dialog.
Task<> VPNService::showProxyManualConfigDialog(int port) {
    if (!_deps.notices) {
        log::info(QString(kVpnServiceConnectTag) + " 📋 No window to show the manual proxy configuration in");
        co_return;
    }
    // The caller spawns this task without awaiting it, so the caller's own try cannot catch a
    // failure of the dialog and it is handled here.
    try {
        co_await _deps.notices->proxyNeedsManualConfiguration(port);
    } catch (const std::exception& e) {
        log::warn(QString(kVpnServiceConnectTag) + " ⚠️ Error showing proxy mode notification: " + QString::fromUtf8(e.what()));
    }
}

// Does nothing without the readiness service or with the proxy chain turned off. The returned
// readiness is not examined, so only an exception from the check stops the connect.
Task<> VPNService::validateProxyChainReadiness() {
    if (!_deps.proxyChainReadiness) co_return;
    SavedSettings settings = co_await loadSettings();
    if (!settings.enableProxyChain) co_return;
    log::info(QString(kVpnServiceConnectTag) + " 🔗 Checking the proxy chain's exit proxy before the start");
    const ProxyChainReadiness ready = co_await _deps.proxyChainReadiness->ensureReady(&settings);
    Q_UNUSED(ready);
}

// Clears the latch if this attempt is still the newest. With token 4 and epoch 5 it returns false
// and leaves the latch alone, because it may now belong to attempt 5. The comparison is made after
// the lock is obtained, since a newer claim can arrive during that wait.
Task<bool> VPNService::releaseNodeSwitchLatchIfOwner(qint64 token) {
    auto lock = co_await _nodeSwitchingLock.lock();
    if (token != _connectionModeEpoch) {
        log::info(QString(kVpnServiceConnectTag) + QString(" 🛑 Node-switch latch NOT cleared (connect.finally): token %1, epoch %2")
                                      .arg(token)
                                      .arg(_connectionModeEpoch));
        co_return false;
    }
    _nodeSwitchInFlight = false;
    co_return true;
}

// Asks the native side to connect and maps its error codes to exceptions. The result tells whether
// a start was dispatched; a tunnel that is already connected gives false and no error.
Task<bool> VPNService::doConnectVpn(std::optional<QString> fingerprint, std::optional<qint64> opId) {
    std::optional<RuleSetDispatch> dispatch;
    // The correlation needs both the operation id and a non-empty fingerprint. If either is
    // absent, the start goes out without one.
    if (fingerprint && opId && !fingerprint->isEmpty()) dispatch = RuleSetDispatch{*opId, *fingerprint};
    Json reply;
    try {
        reply = co_await _deps.native->doConnectVpn(dispatch);
    } catch (const native::PlatformException& e) {
        log::error(QString(kVpnServiceConnectTag) + " ❌ Platform error connecting VPN: " + e.code + " - " + redactCoreText(e.message));
        const QString code = upper(e.code);
        auto key = [](const char* k) { return std::optional<QString>(QString::fromLatin1(k)); };
        if (code == "ACTIVITY_DESTROYED" || code == "PERMISSION_REQUEST_SUPERSEDED")
            throw VPNConnectionException("Permission flow interrupted (" + code + ")", e.code);
        // The prefix test catches the whole family of system extension codes under one text key,
        // and the original code stays in the exception for finer distinctions.
        if (code.startsWith("SYSTEM_EXTENSION_"))
            throw VPNConnectionException(e.message.isEmpty() ? QStringLiteral("System extension action required") : e.message, e.code,
                                         key("vpnErrorSysExtError"));
        if (code == "VPN_PERMISSION_DENIED")
            throw VPNConnectionException("VPN permission denied by user", std::nullopt, key("vpnErrorPermissionDenied"));
        // Returns before the stop logic is told of a newer accepted operation, because no new
        // start was accepted.
        if (code == "VPN_ALREADY_CONNECTED") co_return false;
        if (code == "INVALID_CONFIG") throw VPNConnectionException("Invalid VPN configuration", std::nullopt, key("vpnErrorConfigInvalid"));
        if (code == "NETWORK_UNREACHABLE")
            throw VPNConnectionException("Network is unreachable", std::nullopt, key("vpnErrorNetworkUnavailable"));
        throw VPNConnectionException("Failed to connect: " + (e.message.isEmpty() ? e.code : e.message), e.code,
                                     key("vpnErrorConnectionFailed"));
    } catch (const native::MissingPluginException&) {
        throw VPNConnectionException("VPN not supported on this platform", std::nullopt, QStringLiteral("vpnErrorNotSupported"));
    } catch (const VPNConnectionException&) {
        // Passed on unchanged, so the generic handler below cannot replace its code and text key.
        throw;
    } catch (const std::exception& e) {
        log::error(QString(kVpnServiceConnectTag) + " ❌ Unexpected error connecting VPN: " + redactCoreText(QString::fromUtf8(e.what())));
        throw VPNConnectionException("Failed to connect VPN: " + QString::fromUtf8(e.what()), std::nullopt,
                                     QStringLiteral("vpnErrorConnectionFailed"));
    }
    const VpnStartHandoff handoff = parseStartResult(reply);
    // Reached only after the native call returned without an exception, so a rejected start is not
    // recorded as a newer operation.
    _stop.noteNewerAcceptedOperation("start_dispatch.do_connect");
    co_return handoff.dispatched;
}

// Disconnects a live tunnel before the mode flips and returns true only if that disconnect
// succeeded. False covers three cases: no flip, no connected tunnel, or a failed disconnect.
Task<bool> VPNService::handleVpnModeSwitch(bool wasProxyMode, bool willUseTun) {
    // The flags have opposite meanings, so equal values mean a flip. True and true is proxy to
    // TUN, false and false is TUN to proxy, while true and false means proxy mode stays.
    if (wasProxyMode != willUseTun) co_return false;  // the effective mode does not flip
    const QString label = wasProxyMode ? QStringLiteral("Proxy→TUN") : QStringLiteral("TUN→Proxy");
    if (_currentState != VpnConnectionState::connected) co_return false;
    log::info(QString(kVpnServiceConnectTag) + " 🔄 Mode switch (" + label + "): Disconnecting to clean up before mode change");
    std::exception_ptr failure;
    try {
        co_await disconnect();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        log::info(QString(kVpnServiceConnectTag) + " ✅ Mode switch (" + label + "): Disconnect completed");
        co_return true;
    }
    // A failed disconnect is logged and reported to telemetry but not thrown, so the caller learns
    // of it through the false result.
    log::warn(QString(kVpnServiceConnectTag) + " ⚠️ Mode switch: Disconnect failed: " + describeException(failure));
    if (_deps.telemetry) {
        Json data = Json::object();
        data["direction"] = toStd(label);
        _deps.telemetry->addBreadcrumb("vpn.mode_switch", "vpn_mode_switch_disconnect_failed direction=" + label, data,
                                       TelemetryLevel::warning);
    }
    co_return false;
}

// Makes the cheap local checks first, then those that may read storage or wait for the proxy
// chain. With neither node nor configuration, the missing server is the error reported.
Task<> VPNService::validateConnection(QString config, std::optional<VpnNode> node, std::optional<UserProductsResponse> package) {
    if (!node) throw VPNConnectionException("No server selected", std::nullopt, QStringLiteral("vpnErrorNoServerSelected"));
    if (config.isEmpty()) throw VPNConnectionException("Invalid VPN configuration", std::nullopt, QStringLiteral("vpnErrorConfigInvalid"));
    QString uuid;
    if (package) uuid = package->uuid.value_or(QString()).trimmed();
    // A missing or blank product id skips the alignment check, as there is nothing to compare the
    // node with.
    if (!uuid.isEmpty()) co_await ensureNodeProductAlignment(*node, uuid);
    co_await validateProxyChainReadiness();
}

// Checks that the selection belongs to the given product. An AutoNode is compared through its own
// product id; unless that already differs, the stored selection is read and compared too.
Task<> VPNService::ensureNodeProductAlignment(VpnNode node, QString productUuid) {
    bool misaligned = false;
    if (const auto* a = std::get_if<AutoNode>(&node)) misaligned = a->productUuid != productUuid;
    if (!misaligned && _deps.readStoredSelectedNode) {
        const std::optional<QString> stored = co_await _deps.readStoredSelectedNode();
        if (stored && !stored->isEmpty()) {
            const auto doc = parseJson(stored->toUtf8());
            if (!doc) {
                log::warn(QString(kVpnServiceConnectTag) + " ⚠️ Invalid stored node detected, clearing: not JSON");
                if (_deps.removeStoredSelectedNode) co_await _deps.removeStoredSelectedNode();
                throw VPNConnectionException("Stored server data was invalid and has been cleared. Please reselect a server.",
                                             std::nullopt, QStringLiteral("vpnErrorStoredNodeInvalid"));
            }
            // Valid JSON that is not an object, such as [], cannot name an owner and is treated as
            // a mismatch.
            if (!doc->is_object()) {
                misaligned = true;
            } else {
                QString owner = stringOr(*doc, "productUuid");
                // The second key is read when the first is missing or empty. An owner of "p1"
                // against product "p2" is a mismatch, while a stored node that names no owner is
                // accepted.
                if (owner.isEmpty()) owner = stringOr(*doc, "packageUuid");
                misaligned = !owner.isEmpty() && owner != productUuid;
            }
        }
    }
    if (!misaligned) co_return;
    // The stored selection is removed before the exception is thrown, so the next attempt does not
    // fail again on the same entry.
    if (_deps.removeStoredSelectedNode) co_await _deps.removeStoredSelectedNode();
    throw VPNConnectionException("Selected server belongs to a different package. Storage has been cleared. Please select a server again.",
                                 std::nullopt, QStringLiteral("vpnErrorNodeProductMismatch"));
}

// One open stop reservation is enough to refuse a start. It throws the superseded code, so connect
// leaves the state to the stop.
void VPNService::refuseStartWhileStopReserved(const QString& site) const {
    if (_stopReservations.isEmpty()) return;
    log::warn(QString(kVpnServiceConnectTag) + " 🛑 Start REFUSED at " + site + ".reserved: a stop owns the tunnel — handing off without dispatching");
    throw supersededByStop();
}

// Runs a start action between two ownership checks and keeps it registered in _pendingStarts
// meanwhile. The second check catches a start that succeeded but was overtaken while it ran.
Task<> VPNService::dispatchGuardedStart(QString site, std::optional<qint64> token, std::function<Task<>()> action) {
    refuseStartWhileStopReserved(site);
    requireConnectionModeOwnership(token, site + ".pre");
    const quint64 id = _nextStartId++;
    _pendingStarts.emplace(id, Completer<void>());
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    // Completed and erased on success and on failure alike, before anything is thrown, so that
    // whoever awaits this entry is not left waiting. The entry is looked up again because the map
    // may have changed during the await, which could make an earlier iterator invalid.
    if (auto it = _pendingStarts.find(id); it != _pendingStarts.end()) {
        it->second.complete();
        _pendingStarts.erase(it);
    }
    // The action's own error comes before the ownership check, so the caller sees the real cause
    // and decides itself whether the attempt was superseded.
    if (failure) std::rethrow_exception(failure);
    requireConnectionModeOwnership(token, site + ".post");
}

// Dispatches the start, waits for the connected state and cleans up if either fails. The native
// call returning is not taken as success; the published state decides.
Task<> VPNService::startVpnWithLoadedPreferences(QString config, qint64 token, qint64 ruleSetOperationId) {
    const std::optional<QString> fingerprint = noteRuleSetDispatch(ruleSetOperationId, config, token, "start_with_loaded_preferences");
    bool dispatched = false;
    std::exception_ptr failure;
    try {
        // dispatched is captured by reference, which holds because this coroutine awaits the
        // action and so outlives it. The lambda merely returns the task, whose parameters are
        // taken by value.
        std::function<Task<>()> action = [this, config, fingerprint, ruleSetOperationId, token, &dispatched]() {
            // Set after the guards in dispatchGuardedStart have passed. If they refuse the start,
            // the flag stays false and no stop is sent for a start that was not attempted.
            dispatched = true;
            return loadVPNPreference(config, fingerprint, ruleSetOperationId, token);
        };
        co_await dispatchGuardedStart("load_preference_start", token, std::move(action));
        Stopwatch watch(*_clock);
        // Polls every 100 ms while the state is connecting, and any other state ends the wait.
        // With a limit of 1000 ms, the first check at or after 1000 ms throws the timeout.
        while (_currentState == VpnConnectionState::connecting) {
            if (watch.elapsedMs() >= _deps.connectConfirmTimeoutMs)
                throw VPNConnectionException("VPN startup timed out", std::nullopt, QStringLiteral("vpnErrorConnectionFailed"));
            co_await _clock->delay(100);
        }
        if (_currentState != VpnConnectionState::connected) {
            log::warn(QString(kVpnServiceConnectTag) + " ⚠️ Linux: VPN startup ended in state: " + vpnStateName(_currentState));
            throw VPNConnectionException("VPN startup failed (state: " + vpnStateName(_currentState) + ")", std::nullopt,
                                         QStringLiteral("vpnErrorConnectionFailed"));
        }
        // The rule-set record is promoted only now, after the connected state has been seen, so a
        // start that was accepted but did not come up is not recorded as running.
        promoteInProcessStart(ruleSetOperationId, fingerprint, "linux_startup_confirmed");
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A start that reached the native side and then failed is stopped before the state is
    // published, so no core and no system proxy outlive the failed connect. A superseded start
    // belongs to the newer operation (a newer connect, or a disconnect whose stop owns the tunnel),
    // which decides: it sends no stop and leaves the state alone, whatever it failed with.
    bool superseded = false;
    try {
        std::rethrow_exception(failure);
    } catch (const VPNConnectionException& e) {
        superseded = e.hasCode(vpn_error_codes::superseded);
    } catch (...) {
    }
    // Catches a loss of ownership hidden behind another error. If attempt 7 times out while the
    // epoch is already 8, it is reported as superseded, since stopping the tunnel here would hit
    // the newer attempt.
    if (!superseded && (token != _connectionModeEpoch || !_stopReservations.isEmpty())) {
        log::info(QString(kVpnServiceConnectTag) + " ℹ️ Start failed after a newer operation took over (" + redactCoreText(describeException(failure)) +
                  ") — leaving the tunnel to it");
        if (_stopReservations.isEmpty()) throw supersededByNewer();
        throw supersededByStop();
    }
    if (dispatched && !superseded) {
        try {
            // The stop has a time budget, so a native side that does not answer cannot hold up the
            // failure report. A failed stop is only logged, and the original start error is what
            // the caller receives.
            const VpnStopOutcome outcome = co_await _stop.boundedNativeStop(kStopBudgetMs, "connect.failed_start", crypto::uuidV4());
            if (!outcome.stopped) log::warn(QString(kVpnServiceConnectTag) + " ⚠️ Stop after a failed start: " + outcome.toString());
        } catch (const std::exception& e) {
            log::warn(QString(kVpnServiceConnectTag) + " ⚠️ Stop after a failed start failed: " + QString::fromUtf8(e.what()));
        }
    }
    std::rethrow_exception(failure);
}

// Sends the configuration and preferences to the native side, which begins the start. Native
// errors are mapped for the user, and the auto-reconnect preference is restored after the call has
// been accepted.
Task<> VPNService::loadVPNPreference(QString config, std::optional<QString> fingerprint, qint64 ruleSetOperationId,
                                     std::optional<qint64> token) {
    const SavedSettings settings = co_await loadSettings();
    // Re-checked after the settings read, right before the native side sees the start: a stop
    // sent meanwhile must not be overtaken by it.
    refuseStartWhileStopReserved("load_preference_start.dispatch");
    requireConnectionModeOwnership(token, "load_preference_start.dispatch");
    log::info(QString(kVpnServiceConnectTag) + QString(" 📋 Linux autoConfigureProxy setting: %1").arg(settings.linuxAutoConfigureProxy ? "true" : "false"));
    VpnPreference pref;
    pref.config = std::move(config);
    pref.autoConfigureProxy = settings.linuxAutoConfigureProxy;
    // Without a fingerprint the field stays unset, and the start runs without being tied to a
    // rule-set operation.
    if (fingerprint) pref.dispatch = RuleSetDispatch{ruleSetOperationId, *fingerprint};
    try {
        co_await _deps.native->loadVPNPreference(std::move(pref));
    } catch (const native::PlatformException& e) {
        log::error(QString(kVpnServiceConnectTag) + " ❌ Platform error loading VPN preferences: " + e.code + " - " + redactCoreText(e.message));
        throw mapLoadPreferenceError(e);
    } catch (const native::MissingPluginException&) {
        throw VPNConnectionException("VPN not supported on this platform", std::nullopt, QStringLiteral("vpnErrorNotSupported"));
    }
    // Placed after the native call, so a start that threw does not count as a newer operation for
    // the stop logic.
    _stop.noteNewerAcceptedOperation("start_dispatch.load_preference");
    log::info(QString(kVpnServiceConnectTag) + QString(" 📖 Reading auto-reconnect preference from disk: %1").arg(settings.enableAutoReconnect ? "true" : "false"));
    co_await restoreUserAutoReconnectPreference(settings.enableAutoReconnect);
}

// Stages the rule-set snapshot for this start and returns the fingerprint that ties the two
// together. An empty result means no correlation, not a failed start: it occurs without a
// publisher, without a live record or after an error, and the connect continues in all three
// cases.
std::optional<QString> VPNService::noteRuleSetDispatch(qint64 opId, const QString& config, qint64 token, const QString& site) {
    if (!_deps.ruleSets) return std::nullopt;
    try {
        const auto expectation = _deps.ruleSets->expectationFor(opId);
        if (!expectation) {
            log::info(QString(kVpnServiceConnectTag) + QString(" ℹ️ rule-set dispatch [%1] op=%2 has no live record — no correlation sent").arg(site).arg(opId));
            return std::nullopt;
        }
        const QString fingerprint = computeDispatchFingerprint(config);
        const RuleSetGenerationSnapshot snapshot = deriveRuleSetGenerationSnapshot(config, *expectation);
        // Staged before the native side sees the start, so the record already exists when the
        // connected state is confirmed and promoted.
        _deps.ruleSets->stageDispatch(opId, token, fingerprint, snapshot);
        log::info(QString(kVpnServiceConnectTag) + QString(" 🧭 rule-set dispatch [%1] op=%2 fp=%3 %4").arg(site).arg(opId).arg(fingerprint, snapshot.toString()));
        return fingerprint;
    } catch (const std::exception& e) {
        // Drops whatever was staged for the operation, so a partly recorded dispatch cannot be
        // promoted later. The error goes no further, because a missing correlation must not
        // prevent the connect.
        _deps.ruleSets->invalidateDispatch(opId);
        log::warn(QString(kVpnServiceConnectTag) + " ⚠️ Failed to stage rule-set dispatch snapshot [" + site + "]: " + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// Marks the staged rule-set dispatch as running. Nothing happens without a fingerprint, since then
// nothing was staged. A missing record or a suppressed promotion is logged, and the tunnel stays
// up in both cases.
void VPNService::promoteInProcessStart(qint64 opId, const std::optional<QString>& fingerprint, const QString& site) {
    if (!fingerprint || !_deps.ruleSets) return;
    const auto record = _deps.ruleSets->promoteOnConnected(opId, fingerprint);
    if (!record) log::warn(QString(kVpnServiceConnectTag) + QString(" ⚠️ rule-set in-process promotion skipped [%1] op=%2").arg(site).arg(opId));
    else if (!record->suppressionReason) log::info(QString(kVpnServiceConnectTag) + QString(" 🧭 rule-set promoted in-process [%1] op=%2").arg(site).arg(opId));
    else log::warn(QString(kVpnServiceConnectTag) + QString(" 🚫 rule-set in-process promotion SUPPRESSED [%1] op=%2").arg(site).arg(opId));
}

// Handles std::exception itself because the connect path spawns it and does not await the result.
// Without a native interface it does nothing.
Task<> VPNService::clearSystemProxy() {
    try {
        if (_deps.native) co_await _deps.native->clearSystemProxy();
    } catch (const std::exception& e) {
        log::warn(QString(kVpnServiceConnectTag) + " ⚠️ Failed to clear system proxy: " + QString::fromUtf8(e.what()));
    }
}

// Returns the fallback port only while connected, with a fallback in use and its number known.
// With 8080 stored and 8081 as the active fallback, it gives 8081 while connected and 8080 after a
// disconnect.
int VPNService::localProxyPort(int storedPort) const {
    if (stateOrDisconnected() == VpnConnectionState::connected && _ports.networkSharingInFallback && _ports.networkSharingPort)
        return *_ports.networkSharingPort;
    return storedPort;
}

} // namespace qn
