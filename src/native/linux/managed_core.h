#pragma once
// The one place the TUN-capable copy of the core lives. It is owned by root and holds
// CAP_NET_ADMIN; the application itself never gets the capability and never runs as root.
// Shared by the host and the privileged install helper (no Qt here).
namespace qn::native::linux_host {

inline constexpr const char* kManagedCoreDir = "/usr/local/lib/quorbixnet";
inline constexpr const char* kManagedCorePath = "/usr/local/lib/quorbixnet/sing-box";
inline constexpr int kCapNetAdmin = 12;

// Exit codes of the helper.
inline constexpr int kHelperOk = 0;
inline constexpr int kHelperUsage = 2;
inline constexpr int kHelperHashMismatch = 3;
inline constexpr int kHelperIoError = 4;
inline constexpr int kHelperSetcapFailed = 5;
inline constexpr int kHelperNotRoot = 6;
inline constexpr int kHelperUntrustedSource = 7;
// The file system keeps no access lists and the user has no group of their own.
inline constexpr int kHelperNoPrivateAccess = 8;

} // namespace qn::native::linux_host
