#pragma once
// Waits for a shown window to draw: the first frame shows the change, the next ones whatever the
// change set off (a loader's page, a popup opening).
#include <QEventLoop>
#include <QObject>
#include <QQuickWindow>
#include <QTimer>

namespace qn::test {

// True when the window drew `frames` frames after the call within `timeoutMs`.
inline bool waitForFrames(QQuickWindow* window, int frames, int timeoutMs) {
    int swapped = 0;
    QEventLoop loop;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (++swapped >= frames) loop.quit();
        else window->update();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    window->update();
    loop.exec();
    QObject::disconnect(connection);
    return swapped >= frames;
}

} // namespace qn::test
