#include "services/vpn/linux_appimage_runtime_service.h"

#include "core/json/json.h"
#include "core/log/log.h"
#include "core/time/clock.h"
#include "services/vpn/linux_admin_service.h"
#include "services/vpn/linux_program_runner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace qn {

namespace {
constexpr const char* kExecutable = "quorbixnet";
constexpr const char* kLauncher = "quorbixnet-launch.sh";
constexpr const char* kManifest = "manifest.json";
constexpr QFileDevice::Permissions kMode755 = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther;
constexpr QFileDevice::Permissions kMode700 = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr int kPatchelfTimeoutMs = 30000;

[[noreturn]] void fail(const QString& what) { throw LinuxRuntimeError(what.toStdString()); }

// By the entry's own type, links never followed: a link is removed, never what it points at.
void deleteIfExists(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        if (!QFile::remove(path)) fail("Cannot delete " + path);
        return;
    }
    if (!info.exists()) return;
    QDir dir(path);
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) deleteIfExists(e.filePath());
    if (!dir.rmdir(path)) fail("Cannot delete " + path);
}

void copyFile(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) deleteIfExists(to);
    if (!QFile::copy(from, to)) fail("Cannot copy " + from + " to " + to);
}

// One level at a time, links not followed while walking; a link becomes a real copy of its target.
void copyDirectory(const QString& source, const QString& target, int depth = 0) {
    if (!QFileInfo(source).isDir()) fail("Missing source directory: " + source);
    if (depth > 64) fail("Folder nesting too deep: " + source);
    if (!QDir().mkpath(target)) fail("Cannot create " + target);
    const QFileInfoList entries =
        QDir(source).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        const QString dest = target + QLatin1Char('/') + e.fileName();
        if (e.isSymLink()) {
            const QFileInfo resolved(e.canonicalFilePath());
            if (e.canonicalFilePath().isEmpty()) continue;  // a dangling link copies nothing
            if (resolved.isDir())
                copyDirectory(resolved.filePath(), dest, depth + 1);
            else if (resolved.isFile())
                copyFile(resolved.filePath(), dest);
        } else if (e.isDir()) {
            copyDirectory(e.filePath(), dest, depth + 1);
        } else if (e.isFile()) {
            copyFile(e.filePath(), dest);
        }
    }
}

void setMode(const QString& path, QFileDevice::Permissions mode) {
    if (!QFile::setPermissions(path, mode)) fail("Cannot set the permissions of " + path);
}

QString sha256Hex(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) fail("Cannot read " + path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f)) fail("Cannot read " + path);
    return QString::fromLatin1(hash.result().toHex());
}

void writeText(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) fail("Cannot write " + path);
}

Json nullable(const std::optional<QString>& v) { return v ? Json(toStd(*v)) : Json(nullptr); }
} // namespace

LinuxAppImageRuntimeService::LinuxAppImageRuntimeService(Options options, LinuxAdminService& admin, ProgramRunner& runner,
                                                         Clock& clock)
    : _options(std::move(options)), _admin(admin), _runner(runner), _clock(clock) {}

std::optional<QString> LinuxAppImageRuntimeService::env(const char* name) const {
    if (_options.env) return _options.env(name);
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qEnvironmentVariable(name);
}

bool LinuxAppImageRuntimeService::isRunningFromAppImage() const { return env("APPIMAGE") || env("APPDIR"); }

QString LinuxAppImageRuntimeService::dataHome() const {
    const std::optional<QString> xdg = env("XDG_DATA_HOME");
    if (xdg && !xdg->isEmpty()) return *xdg;
    const std::optional<QString> home = env("HOME");
    if (!home || home->isEmpty()) throw LinuxRuntimeError("HOME is not set");
    return *home + QStringLiteral("/.local/share");
}

QString LinuxAppImageRuntimeService::runtimeRoot() const { return dataHome() + QStringLiteral("/QuorbixNet/appimage-runtime"); }

QString LinuxAppImageRuntimeService::versionDir() const {
    return runtimeRoot() + QLatin1Char('/') + _options.version + QLatin1Char('+') + _options.buildNumber;
}

bool LinuxAppImageRuntimeService::isInstallLayoutValid(const QString& dir) {
    auto file = [&dir](const char* name) {
        const QFileInfo i(dir + QLatin1Char('/') + QLatin1String(name));
        return i.isFile() && !i.isSymLink();
    };
    return file(kExecutable) && file(kLauncher) && file(kManifest) && QFileInfo(dir + QStringLiteral("/lib")).isDir() &&
           QFileInfo(dir + QStringLiteral("/data")).isDir();
}

std::optional<LinuxAppImageRuntimeService::MountedLayout> LinuxAppImageRuntimeService::resolveMountedLayout() const {
    const std::optional<QString> appDir = env("APPDIR");
    if (!appDir || appDir->isEmpty()) return std::nullopt;
    const QString a = *appDir;
    const MountedLayout candidates[] = {
        {a + "/quorbixnet", a + "/lib", a + "/data"},
        {a + "/usr/bin/quorbixnet", a + "/usr/bin/lib", a + "/usr/bin/data"},
        {a + "/usr/bin/quorbixnet", a + "/usr/lib", a + "/usr/share/data"},
    };
    for (const MountedLayout& c : candidates)
        if (QFileInfo(c.executable).isFile() && QFileInfo(c.libDir).isDir() && QFileInfo(c.dataDir).isDir()) return c;
    return std::nullopt;
}

Task<std::optional<LinuxAppImageInstallResult>> LinuxAppImageRuntimeService::installFromCurrentAppImage() {
    if (!isRunningFromAppImage()) co_return std::nullopt;
    const std::optional<MountedLayout> layout = resolveMountedLayout();
    if (!layout) {
        log::error(QStringLiteral("❌ LinuxAppImageRuntimeService: could not resolve APPDIR layout"));
        co_return std::nullopt;
    }
    const QString target = versionDir();
    const LinuxAppImageInstallResult result{target, target + QLatin1Char('/') + QLatin1String(kExecutable)};
    if (isInstallLayoutValid(target)) {
        co_await ensureManagedAssets(target);
        co_return result;
    }
    const QString root = runtimeRoot();
    if (!QDir().mkpath(root)) throw LinuxRuntimeError(("Cannot create " + root).toStdString());
    // Private to the user: the runtime's executable is what the desktop entry starts.
    QFile::setPermissions(dataHome() + QStringLiteral("/QuorbixNet"), kMode700);
    setMode(root, kMode700);
    const QString staging = root + QStringLiteral("/.staging-") + QString::number(_clock.epochMs());
    try {
        deleteIfExists(staging);
        if (!QDir().mkpath(staging)) fail("Cannot create " + staging);
        setMode(staging, kMode700);
        copyFile(layout->executable, staging + QLatin1Char('/') + QLatin1String(kExecutable));
        copyDirectory(layout->libDir, staging + QStringLiteral("/lib"));
        copyDirectory(layout->dataDir, staging + QStringLiteral("/data"));
        setMode(staging + QLatin1Char('/') + QLatin1String(kExecutable), kMode755);
        deleteIfExists(target);
        if (!QDir().rename(staging, target)) fail("Cannot rename " + staging + " to " + target);
    } catch (const std::exception& e) {
        log::error(QStringLiteral("❌ LinuxAppImageRuntimeService install failed: ") + QString::fromUtf8(e.what()));
        try {
            deleteIfExists(staging);
        } catch (const std::exception&) {
        }
        throw;
    }
    co_await ensureManagedAssets(target);
    co_return result;
}

Task<> LinuxAppImageRuntimeService::ensureManagedAssets(QString dir) {
    const QString executable = dir + QLatin1Char('/') + QLatin1String(kExecutable);
    // Looked up, never required: without it the copy still starts through the launcher's library path.
    const QString patchelf = QStandardPaths::findExecutable(QStringLiteral("patchelf"));
    if (patchelf.isEmpty()) {
        log::warn(QStringLiteral("⚠️ patchelf is not available — TUN binary may fail to load libraries. Install patchelf: sudo apt install patchelf"));
    } else {
        const QStringList args{QStringLiteral("--force-rpath"), QStringLiteral("--set-rpath"), dir + QStringLiteral("/lib"), executable};
        const ProgramExit result = co_await _runner.run(patchelf, args, kPatchelfTimeoutMs);
        if (!result.started) throw LinuxRuntimeError("patchelf could not be started");
        if (result.ok())
            log::info(QStringLiteral("✅ Set capability-safe absolute RPATH via patchelf"));
        else
            log::warn(QStringLiteral("⚠️ patchelf is not available — TUN binary may fail to load libraries. Install patchelf: sudo apt install patchelf"));
    }
    writeManifest(dir);
    const QString launcher = dir + QLatin1Char('/') + QLatin1String(kLauncher);
    writeText(launcher, launcherScript().toUtf8());
    setMode(executable, kMode755);
    setMode(launcher, kMode755);
    createDesktopEntry(dir);
}

void LinuxAppImageRuntimeService::writeManifest(const QString& dir) {
    Json m = Json::object();
    m["schemaVersion"] = 1;
    m["version"] = toStd(_options.version);
    m["buildNumber"] = toStd(_options.buildNumber);
    m["binarySha256"] = toStd(sha256Hex(dir + QLatin1Char('/') + QLatin1String(kExecutable)));
    m["sourceAppImage"] = nullable(env("APPIMAGE"));
    m["sourceAppDir"] = nullable(env("APPDIR"));
    m["installedAt"] = toStd(_clock.nowUtc().toString(Qt::ISODateWithMs));
    writeText(dir + QLatin1Char('/') + QLatin1String(kManifest), QByteArray::fromStdString(m.dump(2)));
}

QString LinuxAppImageRuntimeService::desktopQuote(const QString& text) {
    // Two levels: the quoting of an argument (\\, ", `, $ take a backslash), then the escaping of
    // the string value (every backslash doubled); % is the field-code sign.
    QString arg;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')) arg += QLatin1Char('\\');
        arg += c;
    }
    arg.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + arg + QLatin1Char('"');
}

void LinuxAppImageRuntimeService::createDesktopEntry(const QString& installDir) {
    const QString folder = dataHome() + QStringLiteral("/applications");
    if (!QDir().mkpath(folder)) fail("Cannot create " + folder);
    QString text = QStringLiteral("[Desktop Entry]\nName=QuorbixNet\nComment=Cross-platform VPN client\n");
    text += QStringLiteral("Exec=") + desktopQuote(installDir + QLatin1Char('/') + QLatin1String(kLauncher)) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\nType=Application\nCategories=Network;Security;\n");
    for (const char* icon : {"/data/assets/icon.jpg", "/data/assets/app_icon.png", "/quorbixnet.png"}) {
        const QString path = installDir + QLatin1String(icon);
        if (QFileInfo(path).isFile()) {
            text += QStringLiteral("Icon=") + path + QLatin1Char('\n');
            break;
        }
    }
    writeText(folder + QStringLiteral("/quorbixnet.desktop"), text.toUtf8());
}

Task<LinuxAppImageRuntimeStatus> LinuxAppImageRuntimeService::getRuntimeStatus() {
    const QString dir = versionDir();
    LinuxAppImageRuntimeStatus status;
    status.isInstalled = isInstallLayoutValid(dir);
    if (!status.isInstalled) co_return status;
    status.installDir = dir;
    // TUN rights live on the managed core copy, never on the application's executable.
    const bool rights = co_await _admin.checkAdminPrivileges();
    status.hasNetAdminCapability = rights;
    co_return status;
}

Task<> LinuxAppImageRuntimeService::restartFromInstallDir(QString installDir) { co_await _admin.restartFromInstallDir(installDir); }

QString LinuxAppImageRuntimeService::launcherScript() {
    return QStringLiteral(R"SH(#!/bin/bash
set -u
DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# QUORBIXNET_RUNTIME_PREFLIGHT_BEGIN
ARCH="$(uname -m)"
case "$ARCH" in
  x86_64) SUPPORTED_LINUX_FLOOR="Ubuntu 22.04+ / glibc >= 2.35" ;;
  aarch64|arm64) SUPPORTED_LINUX_FLOOR="Ubuntu 24.04+ / glibc >= 2.39" ;;
  *) echo "ERROR: Unsupported Linux architecture: $ARCH" >&2; exit 1 ;;
esac
if command -v ldd >/dev/null 2>&1; then
  LDD_OUTPUT="$(ldd "$DIR/quorbixnet" 2>&1)"
  LDD_STATUS=$?
  PATTERN='version .(GLIBC|GLIBCXX|CXXABI)_[0-9.]+. not found|=> not found|Error loading shared library|Error relocating'
  if [ "$LDD_STATUS" -ne 0 ] || printf '%s\n' "$LDD_OUTPUT" | grep -Eq "$PATTERN"; then
    LDD_VERSION="$(ldd --version 2>&1 | head -n 1)"
    echo "ERROR: QuorbixNet cannot start because required runtime symbols or libraries are unavailable." >&2
    echo "C library: $LDD_VERSION" >&2
    echo "Supported Linux floor: $SUPPORTED_LINUX_FLOOR" >&2
    echo "Missing/incompatible entries:" >&2
    printf '%s\n' "$LDD_OUTPUT" | grep -E "$PATTERN" >&2
    if printf '%s\n' "$LDD_OUTPUT" | grep -Eq 'libayatana-appindicator3.*not found'; then
      echo "Missing tray dependency: libayatana-appindicator3-1" >&2
      echo "  Ubuntu/Debian: sudo apt install libayatana-appindicator3-1" >&2
      echo "  Fedora/RHEL:   sudo dnf install libayatana-appindicator3" >&2
      echo "  Arch:          sudo pacman -S libayatana-appindicator" >&2
    fi
    exit 1
  fi
else
  echo "ldd not found; skipping ABI preflight" >&2
fi
# QUORBIXNET_RUNTIME_PREFLIGHT_END
unset APPIMAGE APPDIR
export LD_LIBRARY_PATH="$DIR/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec "$DIR/quorbixnet" "$@"
)SH");
}

} // namespace qn
