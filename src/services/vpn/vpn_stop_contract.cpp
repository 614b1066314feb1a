#include "services/vpn/vpn_stop_contract.h"
#include "core/time/required_clock.h"

#include <array>
#include <memory>

namespace qn {

namespace {
struct CodeRow {
    VpnStopCode code;
    const char* wire;
    const char* name;
};
constexpr std::array<CodeRow, 14> kCodes{{
    {VpnStopCode::success, "SUCCESS", "success"},
    {VpnStopCode::vpnNotRunning, "VPN_NOT_RUNNING", "vpnNotRunning"},
    {VpnStopCode::alreadyDisconnected, "ALREADY_DISCONNECTED", "alreadyDisconnected"},
    {VpnStopCode::disconnectTimeout, "DISCONNECT_TIMEOUT", "disconnectTimeout"},
    {VpnStopCode::stopError, "STOP_ERROR", "stopError"},
    {VpnStopCode::disconnectionFailed, "DISCONNECTION_FAILED", "disconnectionFailed"},
    {VpnStopCode::exception, "EXCEPTION", "exception"},
    {VpnStopCode::onDemandPersistFailed, "ON_DEMAND_PERSIST_FAILED", "onDemandPersistFailed"},
    {VpnStopCode::nodeSwitchConfigPersistFailed, "NODE_SWITCH_CONFIG_PERSIST_FAILED", "nodeSwitchConfigPersistFailed"},
    {VpnStopCode::proxyScriptTimeout, "PROXY_SCRIPT_TIMEOUT", "proxyScriptTimeout"},
    {VpnStopCode::proxyScriptError, "PROXY_SCRIPT_ERROR", "proxyScriptError"},
    {VpnStopCode::stopPendingSettlement, "STOP_PENDING_SETTLEMENT", "stopPendingSettlement"},
    {VpnStopCode::stopProtocolError, "STOP_PROTOCOL_ERROR", "stopProtocolError"},
    {VpnStopCode::stopSupersededByStart, "STOP_SUPERSEDED_BY_START", "stopSupersededByStart"},
}};

QString typeName(const Json& j) {
    if (j.is_null()) return "Null";
    if (j.is_boolean()) return "bool";
    if (j.is_number_integer()) return "int";
    if (j.is_number()) return "double";
    if (j.is_string()) return "String";
    if (j.is_array()) return "List";
    return "Map";
}

QString jsonText(const Json& j) {
    if (j.is_null()) return "null";
    if (j.is_string()) return toQString(j.get<std::string>());
    return QString::fromStdString(dumpJson(j));
}

VpnStopOutcome protocolError(const QString& opId, const QString& message) {
    return VpnStopOutcome::failure(VpnStopCode::stopProtocolError, message, opId);
}

VpnStopOutcome parse(const Json& reply, const QString& opId) {
    if (reply.is_null() || (reply.is_boolean() && reply.get<bool>())) return VpnStopOutcome::success(opId, {}, true);
    if (!reply.is_object()) return protocolError(opId, "stopVPN returned an unexpected payload type (" + typeName(reply) + ")");
    const auto echo = reply.find("opId");
    if (echo == reply.end() || !echo->is_string() || toQString(echo->get<std::string>()) != opId)
        return protocolError(opId, "stopVPN success did not echo opId (got: " + (echo == reply.end() ? QString("null") : jsonText(*echo)) + ")");
    QStringList cleanup;
    if (const auto c = reply.find("cleanupErrors"); c != reply.end() && !c->is_null()) {
        if (!c->is_array()) return protocolError(opId, "stopVPN success payload `cleanupErrors` is not a list (" + typeName(*c) + ")");
        for (const Json& item : *c) cleanup << jsonText(item);
    }
    std::optional<VpnStopCode> code;
    QString rawCode = "null";
    if (const auto c = reply.find("code"); c != reply.end() && !c->is_null()) {
        if (!c->is_string()) return protocolError(opId, "stopVPN success payload `code` is not a string (" + typeName(*c) + ")");
        rawCode = toQString(c->get<std::string>());
        code = vpnStopCodeFromWireName(rawCode);
        if (!code) return protocolError(opId, "stopVPN success payload declared an unknown code (" + rawCode + ")");
    }
    std::optional<QString> message;
    if (const auto m = reply.find("message"); m != reply.end() && m->is_string()) message = toQString(m->get<std::string>());
    if (code && !isStopSuccessClass(*code)) {
        QString text = message.value_or(vpnStopWireName(*code));
        if (!cleanup.isEmpty()) text += " (cleanup: " + cleanup.join(",") + ")";
        return VpnStopOutcome::failure(*code, (message || !cleanup.isEmpty()) ? std::optional<QString>(text) : message, opId);
    }
    if (code && *code != VpnStopCode::success) return VpnStopOutcome::successEquivalent(*code, message, opId);
    const auto stopped = reply.find("stopped");
    if (stopped != reply.end() && stopped->is_boolean() && stopped->get<bool>()) return VpnStopOutcome::success(opId, cleanup);
    return protocolError(opId, "stopVPN success payload asserts no observed teardown (stopped=" +
                                   (stopped == reply.end() ? QString("null") : jsonText(*stopped)) + ", code=" + rawCode + ")");
}
} // namespace

QString vpnStopWireName(VpnStopCode code) { return QString::fromLatin1(kCodes[size_t(code)].wire); }
QString vpnStopCodeName(VpnStopCode code) { return QString::fromLatin1(kCodes[size_t(code)].name); }

std::optional<VpnStopCode> vpnStopCodeFromWireName(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString upper = text->toUpper();
    for (const auto& row : kCodes)
        if (upper == QLatin1String(row.wire)) return row.code;
    return std::nullopt;
}

QString VpnStopOutcome::toString() const {
    QString s = "VpnStopOutcome(" + vpnStopWireName(code) + ", stopped=" + (stopped ? "true" : "false") + ", opId=" + opId;
    if (!cleanupErrors.isEmpty()) s += ", cleanupErrors=[" + cleanupErrors.join(", ") + "]";
    if (nativeCode) s += ", nativeCode=" + *nativeCode;
    if (message) s += ", message=" + *message;
    return s + ")";
}

VpnStopOutcome VpnStopOutcome::success(QString opId, QStringList cleanupErrors, bool legacyBareSuccess) {
    VpnStopOutcome o;
    o.code = VpnStopCode::success;
    o.stopped = true;
    o.opId = std::move(opId);
    o.cleanupErrors = std::move(cleanupErrors);
    o.legacyBareSuccess = legacyBareSuccess;
    return o;
}

VpnStopOutcome VpnStopOutcome::failure(VpnStopCode code, std::optional<QString> message, QString opId,
                                       std::optional<QString> nativeCode) {
    VpnStopOutcome o;
    o.code = code;
    o.stopped = false;
    o.opId = std::move(opId);
    o.message = std::move(message);
    o.nativeCode = std::move(nativeCode);
    return o;
}

VpnStopOutcome VpnStopOutcome::successEquivalent(VpnStopCode code, std::optional<QString> message, QString opId,
                                                 std::optional<QString> nativeCode) {
    VpnStopOutcome o = failure(code, std::move(message), std::move(opId), std::move(nativeCode));
    o.stopped = true;
    return o;
}

VpnStopOutcome VpnStopOutcome::parseSuccessPayload(const Json& reply, const QString& opId) {
    try {
        return parse(reply, opId);
    } catch (const std::exception& e) {
        return protocolError(opId, "stopVPN success payload could not be parsed: " + QString::fromUtf8(e.what()));
    }
}

namespace {
QString failureName(VpnStopCorroborationFailure f) {
    switch (f) {
    case VpnStopCorroborationFailure::timeout: return "timeout";
    case VpnStopCorroborationFailure::unknownTerminal: return "unknownTerminal";
    case VpnStopCorroborationFailure::operationRevoked: return "operationRevoked";
    }
    return {};
}
} // namespace

VpnStopCorroborationException::VpnStopCorroborationException(VpnStopCorroborationFailure f, QString id,
                                                             VpnConnectionState last, qint64 waited)
    : failure(f), opId(std::move(id)), lastState(last), waitedMs(waited) {
    _what = QString("VpnStopCorroborationException(%1, opId=%2, lastState=%3, waited=%4ms)")
                .arg(failureName(f), opId, vpnStateName(last))
                .arg(waited)
                .toStdString();
}

Task<> awaitCorroboratedDisconnectedState(std::function<VpnConnectionState()> reader, qint64 deadlineMs, QString opId,
                                          VpnStateStream* stream, Clock* clock) {
    constexpr qint64 kHoldMs = 300;
    struct Watch {
        VpnConnectionState last;
        std::optional<qint64> disconnectedSince;
        std::optional<VpnConnectionState> terminal;
    };
    Clock& c = requiredClock(clock, "awaitCorroboratedDisconnectedState");
    Stopwatch watch(c);
    auto w = std::make_shared<Watch>();
    w->last = reader();
    if (w->last == VpnConnectionState::disconnected) w->disconnectedSince = 0;
    if (w->last == VpnConnectionState::genericError) w->terminal = w->last;
    VpnStateStream::Subscription sub;
    if (stream)
        sub = stream->listen([w, &watch](VpnConnectionState s) {
            w->last = s;
            if (s != VpnConnectionState::disconnected) w->disconnectedSince.reset();
            if (s == VpnConnectionState::genericError) w->terminal = s;
            if (s == VpnConnectionState::disconnected && !w->disconnectedSince) w->disconnectedSince = watch.elapsedMs();
        });
    while (true) {
        if (w->terminal)
            throw VpnStopCorroborationException(VpnStopCorroborationFailure::unknownTerminal, opId, *w->terminal, watch.elapsedMs());
        if (w->disconnectedSince && watch.elapsedMs() - *w->disconnectedSince >= kHoldMs) co_return;
        if (watch.elapsedMs() >= deadlineMs)
            throw VpnStopCorroborationException(VpnStopCorroborationFailure::timeout, opId, w->last, watch.elapsedMs());
        co_await c.delay(25);
    }
}

} // namespace qn
