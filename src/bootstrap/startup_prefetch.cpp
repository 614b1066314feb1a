#include "bootstrap/startup_prefetch.h"
#include "core/platform/regular_file.h"

#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

namespace qn {

QStringList StartupPrefetch::rootViewModules() {
    return {QStringLiteral("QtQml/WorkerScript"), QStringLiteral("QtQuick/Shapes")};
}

QString StartupPrefetch::pluginLibrary(const QString& moduleDir) {
    QFile qmldir(moduleDir + QStringLiteral("/qmldir"));
    if (!files::openRegularForRead(qmldir)) return {};
    while (!qmldir.atEnd()) {
        // "[optional] plugin <name> [<path>]"
        QStringList words = QString::fromUtf8(qmldir.readLine()).simplified().split(QLatin1Char(' '));
        if (!words.isEmpty() && words.first() == QLatin1String("optional")) words.removeFirst();
        if (words.size() < 2 || words.first() != QLatin1String("plugin")) continue;
        const QString dir = words.size() > 2 ? moduleDir + QLatin1Char('/') + words[2] : moduleDir;
        const QString file = dir + QStringLiteral("/lib") + words[1] + QStringLiteral(".so");
        return QFileInfo::exists(file) ? QFileInfo(file).absoluteFilePath() : QString();
    }
    return {};
}

StartupPrefetch::StartupPrefetch() {
    // FcInit is thread-safe, but a second caller while the first one reads does not wait: it reads
    // the configuration as well and drops its copy. The GUI thread waits (awaitFonts) instead.
    _fonts = std::thread([] { FcInit(); });

}

StartupPrefetch::~StartupPrefetch() {
    if (_fonts.joinable()) _fonts.join();
    if (_plugins.joinable()) _plugins.join();
}

void StartupPrefetch::awaitFonts() {
    if (_fonts.joinable()) _fonts.join();
}

void StartupPrefetch::prefetchPlugins() {
    if (_plugins.joinable()) return;
    const QString imports = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
    _plugins = std::thread([imports] {
        for (const QString& module : rootViewModules()) {
            const QString library = pluginLibrary(imports + QLatin1Char('/') + module);
            // The handle stays open: Qt's own load of the same file then only takes a reference.
            if (!library.isEmpty()) dlopen(QFile::encodeName(library).constData(), RTLD_LAZY);
        }
    });
}

} // namespace qn
