/*
 * Turns typed calls into channel messages: each method builds its JSON argument, invokes one
 * native method and either passes the reply through unread or narrows it to a bool, a number or a
 * text. No state is kept beyond the two channel references, so both channels must outlive this
 * object and the calls still waiting. Yes-or-no questions read a malformed reply as false, while
 * the URL test and the core version throw on one.
 */
#include "services/vpn/vpn_native_api.h"

#include "core/native/vpn_channel.h"

#include <stdexcept>
#include <utility>

namespace qn {

namespace m = native::vpn_methods;

namespace {
// Both parts present and a fingerprint that says something; otherwise the call carries none.
bool carries(const std::optional<RuleSetDispatch>& dispatch) { return dispatch && !dispatch->fingerprint.isEmpty(); }

// Adds two flat keys beside whatever the caller's map already holds. Nothing is checked here: the
// caller decides whether a dispatch goes along.
void addDispatch(Json& arguments, const RuleSetDispatch& dispatch) {
    arguments["ruleSetOperationId"] = dispatch.operationId;
    arguments["ruleSetDispatchFingerprint"] = toStd(dispatch.fingerprint);
}

Json pathArgument(const QString& path) {
    Json arguments = Json::object();
    arguments["path"] = toStd(path);
    return arguments;
}
} // namespace

// A reply that is not a boolean (none included) counts as false.
Task<bool> VpnNativeApi::askBool(const char* method, Json arguments) {
    // A text "true" or the number 1 is no boolean either and gives false; a channel exception
    // passes through to the caller.
    const Json reply = co_await _vpn.invokeMethod(QString::fromLatin1(method), std::move(arguments));
    co_return reply.is_boolean() && reply.get<bool>();
}

Task<Json> VpnNativeApi::isRunning() { return _vpn.invokeMethod(m::isRunning); }

Task<> VpnNativeApi::loadVPNPreference(VpnPreference preference) {
    Json arguments = Json::object();
    // This frame waits for the whole start: it keeps no copy of the document meanwhile.
    arguments["config"] = toStd(std::exchange(preference.config, QString()));
    arguments["autoConfigureProxy"] = preference.autoConfigureProxy;
    if (preference.dispatch) addDispatch(arguments, *preference.dispatch);
    co_await _vpn.invokeMethod(m::loadVPNPreference, std::move(arguments));
}

Task<Json> VpnNativeApi::doConnectVpn(std::optional<RuleSetDispatch> dispatch) {
    // The argument stays null, not an empty map, when there is nothing to carry: operation 7 with
    // an empty fingerprint sends null, with a filled one a map of two keys.
    Json arguments = nullptr;
    if (carries(dispatch)) {
        arguments = Json::object();
        addDispatch(arguments, *dispatch);
    }
    // Not a coroutine: the channel's own task goes to the caller, who has to tell the possible
    // reply shapes apart.
    return _vpn.invokeMethod(m::doConnectVpn, std::move(arguments));
}

Task<> VpnNativeApi::connectForNodeSwitching(QString config) {
    // The document is the whole argument, a bare JSON string and not a map with a "config" key as
    // loadVPNPreference sends it.
    co_await _vpn.invokeMethod(m::connectForNodeSwitching, Json(toStd(config)));
}

Task<> VpnNativeApi::disconnectForNodeSwitching(QString config) {
    co_await _vpn.invokeMethod(m::disconnectForNodeSwitching, Json(toStd(config)));
}

Task<Json> VpnNativeApi::stopVPN(QString opId, bool nativeStopAck) {
    Json arguments = Json::object();
    arguments["opId"] = toStd(opId);
    arguments["nativeStopAck"] = nativeStopAck;
    return _vpn.invokeMethod(m::stopVPN, std::move(arguments));
}

Task<> VpnNativeApi::refreshVPNStatus() { co_await _vpn.invokeMethod(m::refreshVPNStatus); }

Task<Json> VpnNativeApi::getAutoSelectorInfo(QString selectorTag) {
    Json arguments = Json::object();
    arguments["selectorTag"] = toStd(selectorTag);
    return _vpn.invokeMethod(m::getAutoSelectorInfo, std::move(arguments));
}

Task<bool> VpnNativeApi::isobtainedNecessaryPermissions() { return askBool(m::isobtainedNecessaryPermissions); }

Task<> VpnNativeApi::restoreUserAutoReconnectPreference(bool enabled) {
    // Here too the value travels bare, as a JSON boolean without a map around it.
    co_await _vpn.invokeMethod(m::restoreUserAutoReconnectPreference, Json(enabled));
}

Task<bool> VpnNativeApi::clearSystemProxy() { return askBool(m::clearSystemProxy); }
Task<bool> VpnNativeApi::checkAdminPrivileges() { return askBool(m::checkAdminPrivileges); }
Task<bool> VpnNativeApi::requestAdminPrivileges() { return askBool(m::requestAdminPrivileges); }
Task<bool> VpnNativeApi::setCapabilityOnPath(QString path) { return askBool(m::setCapabilityOnPath, pathArgument(path)); }

Task<bool> VpnNativeApi::hasCapNetAdmin(QString path) {
    // askBool does not fit, since the answer is a map: no map, no such key or a value that is not
    // a boolean all mean the capability is not held.
    const Json reply = co_await _vpn.invokeMethod(m::getExecutableCapabilities, pathArgument(path));
    if (!reply.is_object()) co_return false;
    const auto it = reply.find("hasCapNetAdmin");
    co_return it != reply.end() && it->is_boolean() && it->get<bool>();
}

Task<> VpnNativeApi::restartApp() { co_await _vpn.invokeMethod(m::restartApp); }

Task<> VpnNativeApi::restartFromInstallDir(QString installDir) {
    Json arguments = Json::object();
    arguments["installDir"] = toStd(installDir);
    co_await _vpn.invokeMethod(m::restartFromInstallDir, std::move(arguments));
}

Task<bool> VpnNativeApi::getWindowsDiagnosticsEnabled() { return askBool(m::getWindowsDiagnosticsEnabled); }

Task<qint64> VpnNativeApi::performUrlTest(UrlTestRequest request) {
    Json arguments = Json::object();
    arguments["nodeConfig"] = toStd(request.nodeConfig);
    arguments["testUrl"] = toStd(request.testUrl);
    arguments["timeout"] = request.timeoutMs;
    arguments["selectorTag"] = toStd(request.selectorTag);
    const Json reply = co_await _vpn.invokeMethod(m::performUrlTest, std::move(arguments));
    // 120 passes, but 120.0 is a floating-point number in JSON and throws, as does a null reply;
    // no delay is ever made up for a failed test.
    if (!reply.is_number_integer()) throw std::runtime_error("performUrlTest answered something other than an integer");
    co_return reply.get<qint64>();
}

Task<Json> VpnNativeApi::checkForCrashLogs() { return _vpn.invokeMethod(m::checkForCrashLogs); }

Task<QString> VpnNativeApi::getCoreVersion() {
    // The one call on the core channel. Null and a wrong type are kept apart: null gives an empty
    // text, a number throws.
    const Json reply = co_await _core.invokeMethod(m::getCoreVersion);
    // Nothing: no core is installed (empty text).
    if (reply.is_null()) co_return QString();
    if (!reply.is_string()) throw std::runtime_error("getCoreVersion answered something other than a text");
    co_return toQString(reply.get<std::string>());
}

} // namespace qn
