#include "app/font_faces_release.h"

#include <QFont>
#include <QMetaObject>
#include <QQuickWindow>

#include <memory>
#include <utility>

namespace qn {

void releaseUndrawnFontFaces(QQuickWindow* window, std::function<void()> released) {
    if (!window) {
        if (released) released();
        return;
    }
    // The cache of this thread, where the views lay their texts out; the window's own handling below
    // drops the cache of the thread that renders.
    QFont::cleanup();
    // Not public API: the window's reaction to a changed font database, which lays every text of the
    // window out again at the next frame.
    QMetaObject::invokeMethod(window, "handleFontDatabaseChanged", Qt::DirectConnection);
    // Once: a frame queued before the disconnect may still arrive.
    auto pending = std::make_shared<std::function<void()>>(std::move(released));
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [pending, connection] {
        QObject::disconnect(*connection);
        const std::function<void()> run = std::exchange(*pending, nullptr);
        if (run) run();
    });
    window->update();
}

} // namespace qn
