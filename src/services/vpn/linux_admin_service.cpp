/*
 * Asks the native side for administrator rights and the network capability, and probes for
 * nftables by running its program. Failures of the privilege and capability calls are logged and
 * become a plain answer, so their callers need no handler for them. The methods are coroutines
 * that use members after a wait, so the service has to outlive every call in progress.
 */
#include "services/vpn/linux_admin_service.h"

#include "core/log/log.h"
#include "core/native/method_channel.h"
#include "services/vpn/linux_program_runner.h"
#include "services/vpn/vpn_native_api.h"

#include <QDir>
#include <map>

namespace qn {

namespace {
constexpr const char* kLinuxAdminServiceTag = "[LinuxAdminService]";
constexpr int kNftTimeoutMs = 5000;

QString platformText(const native::PlatformException& e) { return e.code + QStringLiteral(" - ") + e.message; }

// Reduces native error codes to the outcomes a caller tells apart. Several codes may share one: a
// missing and an untrusted pkexec both give noPolkit. Case is ignored, and an unknown code counts
// as refused, never as granted.
ElevationOutcome elevationOutcomeOf(const QString& code) {
    static const std::map<QString, ElevationOutcome> outcomes{
        {QStringLiteral("CORE_ACCESS_NOT_PRIVATE"), ElevationOutcome::coreAccessNotPrivate},
        {QStringLiteral("USER_CANCELLED"), ElevationOutcome::cancelled},
        {QStringLiteral("NOT_AUTHORIZED"), ElevationOutcome::cancelled},
        {QStringLiteral("CORE_NOT_FOUND"), ElevationOutcome::coreNotFound},
        {QStringLiteral("CORE_NOT_TRUSTED"), ElevationOutcome::coreNotTrusted},
        {QStringLiteral("PKEXEC_NOT_FOUND"), ElevationOutcome::noPolkit},
        {QStringLiteral("PKEXEC_NOT_TRUSTED"), ElevationOutcome::noPolkit},
        {QStringLiteral("HELPER_NOT_TRUSTED"), ElevationOutcome::helperUnsafe},
        {QStringLiteral("HASH_MISMATCH"), ElevationOutcome::coreChanged},
        {QStringLiteral("ELEVATION_FAILED"), ElevationOutcome::helperFailed},
    };
    const auto it = outcomes.find(code.toUpper());
    return it == outcomes.end() ? ElevationOutcome::refused : it->second;
}
} // namespace

LinuxAdminService::LinuxAdminService(VpnNativeApi& native, ProgramRunner& runner, QString managedCorePath)
    : _native(native), _runner(runner), _managedCorePath(std::move(managedCorePath)) {}

// False means either "no rights" or "could not be asked"; only the log tells the two apart.
Task<bool> LinuxAdminService::checkAdminPrivileges() {
    try {
        const bool answer = co_await _native.checkAdminPrivileges();
        co_return answer;
    } catch (const std::exception& e) {
        log::warn(QString(kLinuxAdminServiceTag) + " checkAdminPrivileges failed: " + QString::fromUtf8(e.what()));
        co_return false;
    }
}

// Granted comes only from a true answer. A false one carries no reason and becomes refused, while
// a platform exception keeps its reason through its code.
Task<ElevationOutcome> LinuxAdminService::requestAdminPrivileges() {
    try {
        const bool answer = co_await _native.requestAdminPrivileges();
        co_return answer ? ElevationOutcome::granted : ElevationOutcome::refused;
    } catch (const native::PlatformException& e) {
        // Cancelling is an ordinary choice, so it is logged as information and not as a warning.
        if (e.code == QLatin1String("USER_CANCELLED"))
            log::info(QString(kLinuxAdminServiceTag) + " User cancelled elevation request");
        else
            log::warn(QString(kLinuxAdminServiceTag) + " Platform exception during elevation: " + platformText(e));
        co_return elevationOutcomeOf(e.code);
    } catch (const std::exception& e) {
        log::warn(QString(kLinuxAdminServiceTag) + " Unexpected error during elevation request: " + QString::fromUtf8(e.what()));
        co_return ElevationOutcome::refused;
    }
}

// Paths are compared after cleaning, so "/a/./core" matches "/a/core". An empty managed path
// refuses everything; without that check an empty argument would equal it and pass.
Task<bool> LinuxAdminService::setCapabilityOnPath(QString path) {
    // A capability on a file the user can write would give network administration to whatever
    // writes it next: only the root-owned core copy may hold it.
    if (_managedCorePath.isEmpty() || QDir::cleanPath(path) != QDir::cleanPath(_managedCorePath)) {
        log::warn(QString(kLinuxAdminServiceTag) + " 🛑 setCapabilityOnPath refused for " + path + ": only " + _managedCorePath +
                  " may hold the network capability");
        co_return false;
    }
    try {
        const bool answer = co_await _native.setCapabilityOnPath(path);
        co_return answer;
    } catch (const native::PlatformException& e) {
        log::warn(QString(kLinuxAdminServiceTag) + " Platform exception during setCapabilityOnPath: " + platformText(e));
        co_return false;
    } catch (const std::exception& e) {
        log::warn(QString(kLinuxAdminServiceTag) + " Unexpected error during setCapabilityOnPath: " + QString::fromUtf8(e.what()));
        co_return false;
    }
}

// Takes any path, unlike setCapabilityOnPath, because it only asks. A failed query also gives
// false, so false does not prove that the capability is missing.
Task<bool> LinuxAdminService::hasNetAdminCapabilityOnPath(QString path) {
    try {
        const bool answer = co_await _native.hasCapNetAdmin(path);
        co_return answer;
    } catch (const native::PlatformException& e) {
        log::warn(QString(kLinuxAdminServiceTag) + " Platform exception during hasNetAdminCapabilityOnPath: " + platformText(e));
        co_return false;
    } catch (const std::exception& e) {
        log::warn(QString(kLinuxAdminServiceTag) + " Unexpected error during hasNetAdminCapabilityOnPath: " + QString::fromUtf8(e.what()));
        co_return false;
    }
}

// The first finished probe is remembered, a negative one included, and later calls return it
// without starting a program.
Task<bool> LinuxAdminService::hasNftablesSupport() {
    if (_nftables) {
        const bool known = *_nftables;
        co_return known;
    }
    bool found = false;
    // The bare name is tried first, then the usual system directories, for when it does not run by
    // name alone. The first success ends the search. Each try has its own limit, so three that
    // time out take about 3 × 5000 ms = 15 seconds.
    for (const char* candidate : {"nft", "/usr/sbin/nft", "/sbin/nft"}) {
        const QStringList args{QStringLiteral("--version")};
        const ProgramExit result = co_await _runner.run(QString::fromLatin1(candidate), args, kNftTimeoutMs);
        if (result.ok()) {
            found = true;
            break;
        }
    }
    // Another caller may have answered while this one waited; the first answer stands.
    if (!_nftables) _nftables = found;
    const bool answer = *_nftables;
    co_return answer;
}

// Neither restart catches anything: a native exception reaches the awaiting caller, which has to
// handle it.
Task<> LinuxAdminService::restartApp() { co_await _native.restartApp(); }

Task<> LinuxAdminService::restartFromInstallDir(QString installDir) { co_await _native.restartFromInstallDir(installDir); }

} // namespace qn
