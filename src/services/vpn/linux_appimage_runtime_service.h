#pragma once
// The managed, writable runtime of an AppImage: the running image's executable, libraries and
// data copied into a version folder under the user's data home (staged, then one rename), with a
// manifest, a launcher script that checks the machine before it starts, and a desktop entry. TUN
// mode then runs from that copy.
#include "core/async/task.h"

#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace qn {

class Clock;
class LinuxAdminService;
class ProgramRunner;

struct LinuxAppImageInstallResult {
    QString installDir;
    QString executablePath;
};

struct LinuxAppImageRuntimeStatus {
    bool isInstalled = false;
    bool hasNetAdminCapability = false;
    std::optional<QString> installDir;
};

// Thrown when neither XDG_DATA_HOME nor HOME names the data home, and by failed copies.
class LinuxRuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LinuxAppImageRuntimeService {
public:
    struct Options {
        QString version;
        QString buildNumber;
        // The process environment; unset: the real one. Answers nullopt for an absent variable.
        std::function<std::optional<QString>(const char*)> env;
    };
    LinuxAppImageRuntimeService(Options options, LinuxAdminService& admin, ProgramRunner& runner, Clock& clock);

    bool isRunningFromAppImage() const;
    // Null when not an AppImage or its mounted layout is not found; copy failures are thrown.
    Task<std::optional<LinuxAppImageInstallResult>> installFromCurrentAppImage();
    Task<LinuxAppImageRuntimeStatus> getRuntimeStatus();
    Task<> restartFromInstallDir(QString installDir);
    void createDesktopEntry(const QString& installDir);

    // <data home>/QuorbixNet/appimage-runtime; throws LinuxRuntimeError without a data home.
    QString runtimeRoot() const;
    QString versionDir() const;
    static bool isInstallLayoutValid(const QString& versionDir);
    static QString desktopQuote(const QString& text);
    static QString launcherScript();

private:
    struct MountedLayout {
        QString executable, libDir, dataDir;
    };
    std::optional<QString> env(const char* name) const;
    QString dataHome() const;
    std::optional<MountedLayout> resolveMountedLayout() const;
    Task<> ensureManagedAssets(QString versionDir);
    void writeManifest(const QString& versionDir);

    Options _options;
    LinuxAdminService& _admin;
    ProgramRunner& _runner;
    Clock& _clock;
};

} // namespace qn
