#pragma once
// TUN rights on Linux, asked of the native side: whether the TUN-capable core copy is in place,
// obtaining it (one administrator prompt for the privileged helper), the capability of an
// executable, restarts, and whether nftables works on this machine (probed once per process).
// The application never holds the capability itself: a grant is asked for the managed core copy
// only.
#include "core/async/task.h"

#include <QString>
#include <optional>

namespace qn {

class ProgramRunner;
class VpnNativeApi;

// How a request for the TUN rights ended. `coreAccessNotPrivate`: the helper refused because the
// capable core could not be limited to this user (no access lists, a shared primary group).
// Why the managed core copy was not installed, so the card can say what to do.
enum class ElevationOutcome {
    granted,
    refused,               // no reason given
    coreAccessNotPrivate,  // the copy could not be limited to the user
    cancelled,             // the authentication was cancelled or not allowed
    coreNotFound,
    coreNotTrusted,        // not a root-owned release at a fixed place, nor a pinned one
    noPolkit,              // pkexec missing or unsafe
    helperUnsafe,          // the privileged helper missing or unsafe
    coreChanged,           // the core changed during the install
    helperFailed,
};

class LinuxAdminService {
public:
    // `managedCorePath`: the one executable that may be given the network capability.
    LinuxAdminService(VpnNativeApi& native, ProgramRunner& runner, QString managedCorePath);

    // The managed core copy is in place with the capability; no answer or an error gives false.
    Task<bool> checkAdminPrivileges();
    // Runs the privileged helper (one password prompt).
    Task<ElevationOutcome> requestAdminPrivileges();
    // Refused (false, logged) for any path but the managed core copy.
    Task<bool> setCapabilityOnPath(QString path);
    Task<bool> hasNetAdminCapabilityOnPath(QString path);
    // Whether an nft command answers "--version"; asked once, then remembered.
    Task<bool> hasNftablesSupport();
    // Errors reach the caller.
    Task<> restartApp();
    Task<> restartFromInstallDir(QString installDir);

    const QString& managedCorePath() const { return _managedCorePath; }

private:
    VpnNativeApi& _native;
    ProgramRunner& _runner;
    QString _managedCorePath;
    std::optional<bool> _nftables;
};

} // namespace qn
