// Gives freed heap pages back to the system. The C library keeps what a large piece of work freed
// (a parse, a package conversion, a core document) in its arenas for the life of the process, and
// each thread that allocated has its own arena, so the process would go on holding the high-water
// mark of every such piece of work.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qn {

inline void releaseFreedHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Once the event loop is back, after the frames of the work that asked for it have ended; several
// requests before then release once.
inline void releaseFreedHeapSoon() {
    static bool queued = false;
    QCoreApplication* app = QCoreApplication::instance();
    if (queued || !app) return;
    queued = true;
    QMetaObject::invokeMethod(
        app,
        [] {
            queued = false;
            releaseFreedHeap();
        },
        Qt::QueuedConnection);
}

} // namespace qn
