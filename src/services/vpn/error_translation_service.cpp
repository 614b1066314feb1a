/*
 * Turns failures into text a person can read and passes the native side's stage reports on to
 * telemetry and notices. An exception is sorted by its type, then its key or code picks a row from
 * that family's table, or a special case where the text needs arguments; an unknown key ends in
 * the exception's own message. Stage reports take a separate path: they are text only, so the
 * error is cut out of the stage string, shortened and shown without translation.
 */
#include "services/vpn/error_translation_service.h"
#include "core/async/spawn.h"

#include "app_localizations.h"
#include "core/log/log.h"
#include "exceptions/service_exception.h"
#include "exceptions/whmcs_exception.h"
#include "services/vpn/vpn_connection_exception.h"

#include <QRegularExpression>
#include <map>

namespace qn {

namespace {
using L = AppLocalizations;
using Text = std::function<QString(const L*)>;

// Accepts the port as a number or as text: 8080 and "8080" both give "8080". Missing or null gives
// an empty text, which the callers insert as it is.
QString portOf(const Json& details) {
    if (!details.is_object()) return {};
    const auto it = details.find("port");
    if (it == details.end() || it->is_null()) return {};
    return it->is_string() ? toQString(it->get<std::string>()) : QString::fromStdString(dumpJson(*it));
}

// Stricter than portOf: a value that is not a string counts as absent, so a structured cause never
// reaches the user as raw JSON.
QString textOf(const Json& details, const char* key) {
    if (!details.is_object()) return {};
    const auto it = details.find(key);
    return it != details.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// The server's message may be of any JSON type; what is no string is shown in its serialized form,
// and null counts as no message.
QString argMessage(const Json& args) {
    if (!args.is_object()) return {};
    const auto it = args.find("message");
    if (it == args.end() || it->is_null()) return {};
    return it->is_string() ? toQString(it->get<std::string>()) : QString::fromStdString(dumpJson(*it));
}

// One identifier serves as both the lookup key and the catalogue method, so a row whose method
// does not exist fails to compile. The rows hold functions, not texts: the catalogue is chosen at
// each call, and a change of language needs no rebuilt table. A null catalogue selects the English
// literal.
#define ROW(key, english) {QString::fromLatin1(#key), [](const L* l) { return l ? l->key() : QStringLiteral(english); }}
// Only texts without arguments fit here, since a row receives nothing but the catalogue. A key
// whose text takes a port is handled in translateException before the lookup.
const std::map<QString, Text>& vpnTable() {
    static const std::map<QString, Text> t{
        ROW(vpnErrorNotSupported, "VPN is not supported on this platform"),
        ROW(vpnErrorConnectionFailed, "VPN connection failed"),
        ROW(vpnErrorDisconnectFailed, "Failed to disconnect VPN"),
        ROW(unableToDisconnectVPN, "Unable to disconnect VPN. Please try again."),
        ROW(vpnErrorConfigInvalid, "VPN configuration error"),
        ROW(vpnErrorConfigSaveFailed, "Failed to save VPN configuration"),
        ROW(vpnErrorLoadPreferencesFailed, "Failed to load VPN preferences"),
        ROW(vpnErrorServiceStartFailed, "Failed to start VPN service"),
        ROW(vpnErrorPermissionDenied, "VPN permission denied by user"),
        ROW(vpnErrorNetworkUnavailable, "Network is unavailable"),
        ROW(vpnErrorNoNetworkInterface, "VPN could not find a usable network interface. Retrying with compatible routing."),
        ROW(vpnErrorTunConfig, "VPN tunnel setup failed. Please try again or restart your device."),
        ROW(vpnErrorPortBusy, "VPN local port is busy. Close the app using the port and try again."),
        ROW(vpnErrorWindowsTunDriverMissing,
            "Restart as Administrator. If the issue persists, reinstall QuorbixNet to repair the WinTun driver."),
        ROW(vpnErrorIpv6OnlyUnderlay,
            "Your network is IPv6-only and cannot connect with the current settings. Open Advanced Settings → Domain Strategy "
            "and switch to Prefer IPv4, or connect over Wi-Fi."),
        ROW(vpnErrorNoServerSelected, "No server selected"),
        ROW(vpnErrorNoProductSelected, "No subscription selected"),
        ROW(vpnErrorServerUnavailable, "Could not use the selected server. Please select a server again."),
        ROW(vpnErrorNodeProductMismatch, "Selected server belongs to a different subscription. Please select a server again."),
        ROW(vpnErrorStoredNodeInvalid, "Stored server data was invalid and has been cleared. Please reselect a server."),
        ROW(vpnErrorProxyChainNotConfigured, "Proxy chain is enabled but no proxy node is configured"),
        ROW(vpnErrorProxyChainNodeNotFound, "Proxy chain node was not found. Please re-add the proxy node."),
        ROW(vpnErrorProxyChainNodeInvalid, "Proxy chain node is invalid. Please re-import it."),
        ROW(vpnErrorSysExtApprovalRequired, "System extension approval required"),
        ROW(vpnErrorSysExtDenied, "System extension approval denied"),
        ROW(vpnErrorSysExtPendingReboot, "System extension requires a reboot"),
        ROW(vpnErrorSysExtNotInstalled, "System extension is not installed"),
        ROW(vpnErrorSysExtNeedsUpgrade, "System extension requires an app update"),
        ROW(vpnErrorSysExtError, "System extension requires attention"),
    };
    return t;
}

// Keys of the ServiceException family. They are kept apart from the VPN keys because similar
// failures carry different names and wording there, such as vpnConfigInvalid here and
// vpnErrorConfigInvalid above.
const std::map<QString, Text>& serviceTable() {
    static const std::map<QString, Text> t{
        ROW(authFailed, "Authentication failed"),
        ROW(authInvalidCredentials, "Invalid credentials"),
        ROW(authSessionExpired, "Session expired"),
        ROW(vpnConnectionFailed, "Failed to connect to VPN"),
        ROW(vpnDisconnectFailed, "Failed to disconnect VPN"),
        ROW(vpnPermissionDenied, "VPN permission denied"),
        ROW(vpnConfigInvalid, "Invalid VPN configuration"),
        ROW(registrationFailed, "Registration failed"),
        ROW(registrationEmailExists, "Email already exists"),
        ROW(registrationInvalidEmail, "Invalid email address"),
    };
    return t;
}

const std::map<QString, Text>& accountTable() {
    static const std::map<QString, Text> t{
        ROW(errorInvalidResponse, "Invalid server response format"),
        ROW(errorAuthRequired, "Authentication required. Please log in again."),
        ROW(loginCredentialsChanged, "Your login credentials have changed. Please log in again."),
        ROW(errorTooManyRequests, "Too many requests. Please try again later."),
        ROW(errorServerError, "Server error. Please try again later."),
        ROW(errorConnectionTimeout, "Connection timeout. Please check your internet connection."),
        ROW(errorRequestTimeout, "Request timeout. The file may be too large or your connection is slow."),
        ROW(errorServerResponseTimeout, "Server response timeout. Please try again."),
        ROW(errorNetworkError, "Network error. Please check your internet connection."),
        ROW(errorAuthFailed, "Authentication failed. Please log in again."),
        ROW(errorAccessDeniedNoPermission, "Access denied. You do not have permission to perform this action."),
        ROW(errorResourceNotFound, "Resource not found."),
        ROW(errorTooManyRequestsWait, "Too many requests. Please wait a moment and try again."),
        ROW(errorRequestCancelled, "Request cancelled."),
        ROW(errorUnexpected, "An unexpected error occurred. Please try again."),
    };
    return t;
}
#undef ROW

// The codes that embed a server message are compared first, as they need the argument; the others
// go through the table, and a code found in neither place yields the exception's own message.
QString translateWhmcs(const WHMCSException& e, const L* l) {
    const QString& code = e.code();
    const QString m = argMessage(e.args());
    if (code == "errorAccessDeniedWithMessage") return l ? l->errorAccessDeniedWithMessage(m) : "Access denied: " + m;
    if (code == "errorResourceNotFoundWithMessage") return l ? l->errorResourceNotFoundWithMessage(m) : "Resource not found: " + m;
    if (code == "errorNetworkWithMessage") return l ? l->errorNetworkWithMessage(m) : "Network error: " + m;
    if (code == "errorServerErrorWithMessage") {
        // When the arguments carry no message, the exception's own one fills the place after
        // "Server error: ".
        const QString detail = m.isEmpty() ? e.message() : m;
        return l ? l->errorServerErrorWithMessage(detail) : "Server error: " + detail;
    }
    const auto it = accountTable().find(code);
    return it != accountTable().end() ? it->second(l) : e.message();
}
} // namespace

// The pointer must hold an exception, which std::rethrow_exception requires. Rethrowing lets the
// handlers sort it by type. They are tried in order, so the three families must stand before
// std::exception, which would otherwise catch any type derived from it and show the bare what()
// text.
QString ErrorTranslationService::translateException(std::exception_ptr error, const AppLocalizations* l) {
    try {
        std::rethrow_exception(error);
    } catch (const VPNConnectionException& e) {
        // Without a key there is nothing to look up, and the message is shown untranslated.
        if (!e.localizationKey) return e.message;
        if (*e.localizationKey == "vpnErrorNetworkSharePortConflict") {
            const QString port = portOf(e.details);
            return l ? l->vpnErrorNetworkSharePortConflict(port)
                     : "Port " + port + " is in use. Pick another port in Network Sharing settings.";
        }
        if (*e.localizationKey == "vpnErrorCorePortBusy") {
            const QString port = portOf(e.details);
            return l ? l->vpnErrorCorePortBusy(port)
                     : "The connection could not start: another program is using local port " + port +
                           ", and the other ports tried were busy too. Close the program that uses it, or choose another port in "
                           "Network Sharing settings, then connect again.";
        }
        const auto it = vpnTable().find(*e.localizationKey);
        // This comes before the cause is examined, so the special text for a missing core applies
        // only to keys that have a row.
        if (it == vpnTable().end()) return e.message;
        // A missing core is no failure to load preferences: the person reads only where to get one.
        if (textOf(e.details, "causeCode") == QLatin1String("CORE_NOT_FOUND")) {
            if (l) return l->vpnErrorCoreNotFound();
            // Without a catalogue the cause alone is the text. If it is empty too, the row's
            // general text below is used, with nothing appended.
            if (const QString cause = textOf(e.details, "cause"); !cause.isEmpty()) return cause;
        }
        QString text = it->second(l);
        // A start the core refused says why: a failing core its first error line (redacted where
        // the error was made).
        const QString cause = textOf(e.details, "cause");
        // With the cause "bind failed", vpnErrorServiceStartFailed reads "Failed to start VPN
        // service: bind failed". The cause itself is not translated.
        if (!cause.isEmpty()) text += QStringLiteral(": ") + cause;
        return text;
    } catch (const WHMCSException& e) {
        return translateWhmcs(e, l);
    } catch (const ServiceException& e) {
        // Handled outside the table because the catalogue text takes arguments; without a
        // catalogue the exception's own message is used.
        if (e.localizationKey() == "networkSharingReservedPortError")
            return l ? l->networkSharingReservedPortError(portOf(e.data()), "9090", "") : e.message();
        const auto it = serviceTable().find(e.localizationKey());
        return it != serviceTable().end() ? it->second(l) : e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Keeps what follows the last "error:" and drops a closing "error <number>." from it. "start
// error: tunnel failed error 5." becomes "tunnel failed". A text without "error:" is returned
// untouched, parentheses included.
QString VPNErrorService::formatError(const QString& raw) {
    if (!raw.contains("error:")) return raw;
    const QStringList parts = raw.split("error:");
    if (parts.size() < 2) return raw;
    QString text = parts.last().trimmed();
    // Anchored at the end, so a number in the middle of the text stays. The text is trimmed
    // beforehand, because trailing blanks would keep the pattern from matching.
    static const QRegularExpression ending("error \\d+\\.$");
    const auto m = ending.match(text);
    if (m.hasMatch()) text = text.left(m.capturedStart()).trimmed();
    text.remove('(');
    text.remove(')');
    return text;
}

// Compares whole texts, ignoring case and outer blanks: " VPN Permission Denied " counts, while
// the same words followed by a reason do not. Either form is enough, since formatError may have
// cut the raw one down.
bool VPNErrorService::isExpectedVpnPermissionDenial(const QString& raw, const QString& display) {
    static const QStringList denials{"vpn permission denied", "vpn permission denied by user",
                                     "vpn permission denied. please grant vpn permission.", "vpn_permission_denied"};
    return denials.contains(raw.toLower().trimmed()) || denials.contains(display.toLower().trimmed());
}

// Both pointers may be null, and each is checked before use. A stage that is neither an error nor
// "connected", such as a plain "disconnected", leaves only a breadcrumb and does not touch the
// notices.
void VPNErrorService::handleStage(const Json& stageArg, Telemetry* telemetry, VpnNotices* notices) {
    // Checked before anything is recorded, so a malformed report leaves no breadcrumb behind.
    if (!stageArg.is_string()) throw std::invalid_argument("vpnStageChanged needs a text");
    const QString stage = toQString(stageArg.get<std::string>());
    if (telemetry) {
        Json data = Json::object();
        data["stage"] = toStd(stage);
        data["platform"] = "linux";
        telemetry->addVpnBreadcrumb("VPN Stage Changed", data);
    }
    static const QString errorPrefix = QStringLiteral("disconnected:error:");
    if (stage.startsWith(errorPrefix)) {
        const QString raw = stage.mid(errorPrefix.size());
        // "disconnected:error:none" reports a disconnect without an error: no warning, telemetry
        // event or notice follows.
        if (raw == "none") return;
        const QString display = formatError(raw);
        log::warn("[VPNErrorService.setError] VPN Error: " + display);
        // A refused permission is the user's own choice and is kept out of the error telemetry.
        // The warning above and the notice below still happen.
        if (!isExpectedVpnPermissionDenial(raw, display) && telemetry) {
            Json data = Json::object();
            data["error"] = toStd(display);
            data["raw_error"] = toStd(raw);
            data["platform"] = "linux";
            telemetry->addVpnBreadcrumb("VPN Error", data);
            // This function is no coroutine and cannot await the upload, so the task is started on
            // its own and the notice does not wait for it.
            spawn(QStringLiteral("VPNErrorService.setError"), telemetry->log("VPN stage error: " + display, TelemetryLevel::warning, data));
        }
        if (notices) notices->vpnNotice({.kind = VpnNotice::Kind::stageError, .durationMs = 5000, .text = display});
    } else if (stage == "connected") {
        // Reaching "connected" makes earlier error notices obsolete, so they are resolved here.
        if (notices) notices->vpnNoticesResolved();
    }
}

} // namespace qn
