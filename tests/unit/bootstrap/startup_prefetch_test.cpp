/*
 * Checks how StartupPrefetch finds a QML module's plugin library from the plugin line of its
 * qmldir file, first against the installed Qt and then against small modules written to a
 * temporary directory.
 */
#include "bootstrap/startup_prefetch.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;

namespace {
// Creates the parent directories first, since QFile does not. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}
} // namespace

// A name that no longer matches the installed Qt would silently leave the work on the GUI thread.
TEST(StartupPrefetch, EveryRootViewModuleNamesAnInstalledPlugin) {
    const QString imports = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
    for (const QString& module : StartupPrefetch::rootViewModules()) {
        const QString library = StartupPrefetch::pluginLibrary(imports + QLatin1Char('/') + module);
        EXPECT_TRUE(QFile::exists(library)) << module.toStdString() << " -> " << library.toStdString();
    }
}

TEST(StartupPrefetch, ReadsThePluginLineOfAQmldir) {
    qn::test::TempDir dir;
    const QString root = dir.path();
    writeFile(root + "/A/qmldir", "module A\ntypeinfo a.qmltypes\nplugin aplugin\n");
    writeFile(root + "/A/libaplugin.so", "");
    // The "optional" prefix, the double space and the directory after the name must all be
    // understood: "bplugin  lib" leads to lib/libbplugin.so.
    writeFile(root + "/B/qmldir", "module B\noptional plugin bplugin  lib\n");
    writeFile(root + "/B/lib/libbplugin.so", "");
    // C has no plugin line and D names a library that is not there; like a missing directory, both
    // give an empty path instead of an error.
    writeFile(root + "/C/qmldir", "module C\nCType 1.0 CType.qml\n");
    writeFile(root + "/D/qmldir", "module D\nplugin missingplugin\n");
    EXPECT_EQ(StartupPrefetch::pluginLibrary(root + "/A"), root + "/A/libaplugin.so");
    EXPECT_EQ(StartupPrefetch::pluginLibrary(root + "/B"), root + "/B/lib/libbplugin.so");
    EXPECT_EQ(StartupPrefetch::pluginLibrary(root + "/C"), "");
    EXPECT_EQ(StartupPrefetch::pluginLibrary(root + "/D"), "");
    EXPECT_EQ(StartupPrefetch::pluginLibrary(root + "/none"), "");
}
