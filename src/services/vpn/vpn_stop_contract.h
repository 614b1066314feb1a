#pragma once
// The vocabulary of stop results, the reading of the native stop reply, and the rule by which a
// caller believes the tunnel is really down (disconnected held for 300 ms).
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/time/clock.h"
#include "models/vpn_connection_state.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace qn {

enum class VpnStopCode {
    success,
    vpnNotRunning,
    alreadyDisconnected,
    disconnectTimeout,
    stopError,
    disconnectionFailed,
    exception,
    onDemandPersistFailed,
    nodeSwitchConfigPersistFailed,
    proxyScriptTimeout,
    proxyScriptError,
    stopPendingSettlement,
    stopProtocolError,
    stopSupersededByStart,
};

QString vpnStopWireName(VpnStopCode code);
QString vpnStopCodeName(VpnStopCode code);  // "success"
// Case-insensitive; nullopt for an unknown text.
std::optional<VpnStopCode> vpnStopCodeFromWireName(const std::optional<QString>& text);
inline bool isStopSuccessClass(VpnStopCode c) {
    return c == VpnStopCode::success || c == VpnStopCode::vpnNotRunning || c == VpnStopCode::alreadyDisconnected;
}

struct VpnStopOutcome {
    VpnStopCode code = VpnStopCode::stopError;
    bool stopped = false;
    QString opId;
    QStringList cleanupErrors;
    std::optional<QString> nativeCode;
    std::optional<QString> message;
    bool legacyBareSuccess = false;

    bool tunnelStateUnknown() const { return code == VpnStopCode::disconnectTimeout; }
    QString toString() const;

    static VpnStopOutcome success(QString opId, QStringList cleanupErrors = {}, bool legacyBareSuccess = false);
    static VpnStopOutcome failure(VpnStopCode code, std::optional<QString> message, QString opId,
                                  std::optional<QString> nativeCode = std::nullopt);
    static VpnStopOutcome successEquivalent(VpnStopCode code, std::optional<QString> message, QString opId,
                                            std::optional<QString> nativeCode = std::nullopt);
    // The "stopVPN" reply that came without a method error; never throws.
    static VpnStopOutcome parseSuccessPayload(const Json& reply, const QString& opId);
};

class VpnStopFailureException : public std::exception {
public:
    explicit VpnStopFailureException(VpnStopOutcome o)
        : outcome(std::move(o)), _what(("VpnStopFailureException(" + outcome.toString() + ")").toStdString()) {}
    VpnStopOutcome outcome;
    const char* what() const noexcept override { return _what.c_str(); }

private:
    std::string _what;
};

// A teardown that was not observed within its bound.
class VpnStopTimeoutException : public std::exception {
public:
    VpnStopTimeoutException(QString message, qint64 durationMs)
        : message(std::move(message)), durationMs(durationMs), _what(this->message.toStdString()) {}
    QString message;
    qint64 durationMs;
    const char* what() const noexcept override { return _what.c_str(); }

private:
    std::string _what;
};

enum class VpnStopCorroborationFailure { timeout, unknownTerminal, operationRevoked };

class VpnStopCorroborationException : public std::exception {
public:
    VpnStopCorroborationException(VpnStopCorroborationFailure f, QString opId, VpnConnectionState last, qint64 waitedMs);
    VpnStopCorroborationFailure failure;
    QString opId;
    VpnConnectionState lastState;
    qint64 waitedMs;
    const char* what() const noexcept override { return _what.c_str(); }

private:
    std::string _what;
};

// Completes once disconnected has held for 300 ms; fails with timeout or unknownTerminal.
Task<> awaitCorroboratedDisconnectedState(std::function<VpnConnectionState()> reader, qint64 deadlineMs, QString opId,
                                          VpnStateStream* stream, Clock* clock);

} // namespace qn
