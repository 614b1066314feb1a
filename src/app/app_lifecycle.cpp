/*
 * Reduces application state and window visibility to one resumed-or-paused value and reports its
 * changes to crash detection. Each signal handler passes its new value, with the stored other one,
 * to update(), which drops repeats.
 */
#include "app/app_lifecycle.h"

#include "services/telemetry/app_crash_detection_service.h"

#include <QGuiApplication>

namespace qn {

AppLifecycleForwarder::AppLifecycleForwarder(AppCrashDetectionService& detection, QObject* parent)
    : QObject(parent), _detection(detection) {}

AppLifecycleForwarder::~AppLifecycleForwarder() { _scope.close(); }

void AppLifecycleForwarder::watchApplication() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    // Only stored, not forwarded: the first report waits for a signal.
    _state = QGuiApplication::applicationState();
    connect(app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { update(state, _visibility); });
}

void AppLifecycleForwarder::watchWindow(QWindow* window) {
    if (!window) return;
    _visibility = window->visibility();
    connect(window, &QWindow::visibilityChanged, this,
            [this](QWindow::Visibility visibility) { update(_state, visibility); });
}

AppLifecycleForwarder::Lifecycle AppLifecycleForwarder::lifecycleFor(Qt::ApplicationState state,
                                                                    QWindow::Visibility visibility) {
    // Both conditions must hold: an active application with a minimised window is paused, and so
    // is an inactive one with a visible window.
    const bool shown = visibility != QWindow::Hidden && visibility != QWindow::Minimized;
    return state == Qt::ApplicationActive && shown ? Lifecycle::resumed : Lifecycle::paused;
}

void AppLifecycleForwarder::update(Qt::ApplicationState state, QWindow::Visibility visibility) {
    _state = state;
    _visibility = visibility;
    const Lifecycle now = lifecycleFor(state, visibility);
    // Losing focus and then minimising gives paused twice, but onPaused() is started once. As
    // _last begins as resumed, an initial resumed is not forwarded either.
    if (_last == now) return;
    _last = now;
    if (now == Lifecycle::resumed) _detection.onResumed();
    else _scope.spawn(QStringLiteral("AppCrashDetection.onPaused"), _detection.onPaused());
}

} // namespace qn
