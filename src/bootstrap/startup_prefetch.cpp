#include "bootstrap/startup_prefetch.h"

#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <cstdlib>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <malloc.h>
#include <unistd.h>

namespace qn {

namespace {
// The first frame's back buffer (1280x800, 4 bytes a pixel) plus the root view's objects.
constexpr size_t kHeapReserveBytes = size_t(8) << 20;
// While the reserve is held, blocks of its size come from the heap (not from a mapping of their
// own) and a freed reserve is not handed back to the system.
constexpr int kReserveMmapThreshold = 16 << 20;
constexpr int kReserveTrimThreshold = 32 << 20;
// glibc's starting values.
constexpr int kDefaultMmapThreshold = 128 * 1024;
constexpr int kDefaultTrimThreshold = 2 * kDefaultMmapThreshold;
} // namespace

QStringList StartupPrefetch::rootViewModules() {
    return {QStringLiteral("QtQml/WorkerScript"), QStringLiteral("QtQuick/Templates"),
            QStringLiteral("QtQuick/Controls/impl"), QStringLiteral("QtQuick/Controls/Basic"),
            QStringLiteral("QtQuick/Shapes")};
}

QString StartupPrefetch::pluginLibrary(const QString& moduleDir) {
    QFile qmldir(moduleDir + QStringLiteral("/qmldir"));
    if (!qmldir.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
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
    // FcInit is thread-safe and idempotent: whichever of this thread and Qt's font database comes
    // first loads the configuration, the other one reuses it.
    _fonts = std::thread([] { FcInit(); });

    mallopt(M_MMAP_THRESHOLD, kReserveMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kReserveTrimThreshold);
    _heapReserve = std::malloc(kHeapReserveBytes);
    if (_heapReserve) {
        _heapToucher = std::thread([this] {
            const size_t page = size_t(sysconf(_SC_PAGESIZE));
            auto* bytes = static_cast<volatile char*>(_heapReserve);
            for (size_t at = 0; at < kHeapReserveBytes && !_stopTouching.load(std::memory_order_relaxed); at += page)
                bytes[at] = 0;
        });
    }
}

StartupPrefetch::~StartupPrefetch() {
    releaseHeapReserve();
    if (_fonts.joinable()) _fonts.join();
    if (_plugins.joinable()) _plugins.join();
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

void StartupPrefetch::releaseHeapReserve() {
    // What is not touched yet is left to the allocator as it is.
    _stopTouching = true;
    if (_heapToucher.joinable()) _heapToucher.join();
    std::free(_heapReserve);
    _heapReserve = nullptr;
}

void StartupPrefetch::restoreAllocator() {
    mallopt(M_MMAP_THRESHOLD, kDefaultMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
}

} // namespace qn
