#pragma once
// Work the root view and its first pages wait for that needs neither the GUI thread nor any
// start-up step, done on worker threads while start-up runs:
// - reading the system font configuration;
// - mapping the QML plugins the root view and the sign-in and home pages import.
// Changes nothing Qt does, only when the files are read.
#include <QString>
#include <QStringList>
#include <thread>

namespace qn {

class StartupPrefetch {
public:
    // Modules (by directory under the QML imports path) the root view's first screens import,
    // directly or through the style they use.
    static QStringList rootViewModules();
    // The plugin library a module's qmldir names, or an empty string when it names none or the
    // file is missing.
    static QString pluginLibrary(const QString& moduleDir);

    // Starts reading the font configuration.
    StartupPrefetch();
    ~StartupPrefetch();
    StartupPrefetch(const StartupPrefetch&) = delete;
    StartupPrefetch& operator=(const StartupPrefetch&) = delete;

    // Waits until the font configuration is read. Call before the GUI thread first needs a font:
    // the library does not wait for a read in progress, it reads the whole configuration again.
    void awaitFonts();

    // Starts mapping the plugins. Call once the application object exists: loading a library holds
    // the dynamic loader's lock, which the application's own plugin loading needs.
    void prefetchPlugins();

private:
    std::thread _fonts;
    std::thread _plugins;
};

} // namespace qn
