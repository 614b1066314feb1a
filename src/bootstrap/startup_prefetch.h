#pragma once
// Work the root view's first frame waits for that needs neither the GUI thread nor any start-up
// step, done on worker threads while start-up runs:
// - reading the system font configuration;
// - mapping the QML plugins the root view imports;
// - faulting in heap memory for the root view's objects and the window's first back buffer (fresh
//   pages are costly to fault in, and the first frame otherwise faults in several megabytes).
// Changes nothing Qt does, only when the files are read and the memory is touched.
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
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

    // Starts reading the font configuration and reserving heap memory.
    StartupPrefetch();
    ~StartupPrefetch();
    StartupPrefetch(const StartupPrefetch&) = delete;
    StartupPrefetch& operator=(const StartupPrefetch&) = delete;

    // Starts mapping the plugins. Call once the application object exists: loading a library holds
    // the dynamic loader's lock, which the application's own plugin loading needs.
    void prefetchPlugins();
    // Hands the reserved memory back to the allocator; call right before the root view is created.
    void releaseHeapReserve();
    // Returns the allocator to its usual thresholds once the first frame is shown.
    static void restoreAllocator();

private:
    std::thread _fonts;
    std::thread _plugins;
    std::thread _heapToucher;
    void* _heapReserve = nullptr;
    std::atomic<bool> _stopTouching{false};
};

} // namespace qn
