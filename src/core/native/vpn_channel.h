/*
 * Holds the text that crosses the boundary between the two sides, as constants grouped into
 * channels, method names, state texts and stop results. Nothing here ties a method to its channel
 * or direction except the group comments in vpn_methods, so the compiler accepts a name sent on
 * the wrong channel. The constants are plain C strings: comparing two of them with == compares
 * addresses, so a received name has to be compared by its content.
 */
#pragma once
// The names of the native channels: channels, methods in both directions, state texts and stop
// results. The application and the native side both read them from here.
namespace qn::native {

inline constexpr const char* kVpnChannel = "com.zelquist.quorbixnet/vpn";
// The whole text of kVpnChannel is a prefix of this name, so channels must be matched by full
// equality; a prefix test for the first would also accept this one.
inline constexpr const char* kVpnEventsChannel = "com.zelquist.quorbixnet/vpn_events";
inline constexpr const char* kCoreChannel = "com.zelquist.quorbixnet/core";

namespace vpn_methods {
// Application -> native, on kVpnChannel.
inline constexpr const char* isRunning = "isRunning";
inline constexpr const char* loadVPNPreference = "loadVPNPreference";
inline constexpr const char* doConnectVpn = "doConnectVpn";
inline constexpr const char* connectForNodeSwitching = "connectForNodeSwitching";
inline constexpr const char* disconnectForNodeSwitching = "disconnectForNodeSwitching";
inline constexpr const char* stopVPN = "stopVPN";
inline constexpr const char* refreshVPNStatus = "refreshVPNStatus";
inline constexpr const char* getAutoSelectorInfo = "getAutoSelectorInfo";
// The lower-case "o" after "is" is part of the text that is sent. Correcting the spelling in the
// string changes the method name for whoever matches it by literal.
inline constexpr const char* isobtainedNecessaryPermissions = "isobtainedNecessaryPermissions";
inline constexpr const char* restoreUserAutoReconnectPreference = "restoreUserAutoReconnectPreference";
inline constexpr const char* clearSystemProxy = "clearSystemProxy";
inline constexpr const char* checkAdminPrivileges = "checkAdminPrivileges";
inline constexpr const char* requestAdminPrivileges = "requestAdminPrivileges";
inline constexpr const char* setCapabilityOnPath = "setCapabilityOnPath";
inline constexpr const char* getExecutableCapabilities = "getExecutableCapabilities";
inline constexpr const char* restartApp = "restartApp";
inline constexpr const char* restartFromInstallDir = "restartFromInstallDir";
inline constexpr const char* getWindowsDiagnosticsEnabled = "getWindowsDiagnosticsEnabled";
inline constexpr const char* performUrlTest = "performUrlTest";
inline constexpr const char* checkForCrashLogs = "checkForCrashLogs";
// Application -> native, on kCoreChannel.
inline constexpr const char* getCoreVersion = "getCoreVersion";
// Native -> application, on kVpnChannel.
inline constexpr const char* onVPNStateChanged = "onVPNStateChanged";
inline constexpr const char* onStopSettlement = "onStopSettlement";
inline constexpr const char* onStartAccepted = "onStartAccepted";
// onVPNError and onError are two separate methods; a handler for one does not receive the other.
inline constexpr const char* onVPNError = "onVPNError";
inline constexpr const char* onError = "onError";
inline constexpr const char* onClashApiStatus = "onClashApiStatus";
inline constexpr const char* onIpDetectionPortStatus = "onIpDetectionPortStatus";
inline constexpr const char* onLibboxCrashRecovered = "onLibboxCrashRecovered";
inline constexpr const char* onSplitTunnelError = "onSplitTunnelError";
inline constexpr const char* onVPNDiagnostic = "onVPNDiagnostic";
// Unlike its neighbours this name has no "on" prefix, so native calls cannot be recognised by that
// prefix.
inline constexpr const char* vpnStageChanged = "vpnStageChanged";
} // namespace vpn_methods

namespace vpn_status {
// State texts carry the "vpn_" prefix and lower case, stop results are upper case without it, so a
// value from one group never equals one from the other. Match the full text: a search for just
// "connected" would also hit "vpn_disconnected".
inline constexpr const char* connected = "vpn_connected";
inline constexpr const char* disconnected = "vpn_disconnected";
inline constexpr const char* connecting = "vpn_connecting";
inline constexpr const char* disconnecting = "vpn_disconnecting";
inline constexpr const char* error = "vpn_error";
inline constexpr const char* elevationRequired = "vpn_elevation_required";
inline constexpr const char* operationWindow = "vpn_operation_window";
} // namespace vpn_status

// Stop result wire names the native side answers with.
namespace stop_codes {
inline constexpr const char* success = "SUCCESS";
inline constexpr const char* vpnNotRunning = "VPN_NOT_RUNNING";
inline constexpr const char* disconnectionFailed = "DISCONNECTION_FAILED";
} // namespace stop_codes

} // namespace qn::native
