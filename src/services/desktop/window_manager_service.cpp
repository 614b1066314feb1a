/*
 * Places the managed window, shows and hides it, and turns a close request into hiding or
 * quitting. Initialisation installs event filters on the window and on the application; from then
 * on a close event is swallowed and handed to the close policy, unless the application is already
 * quitting.
 */
#include "services/desktop/window_manager_service.h"

#include "core/log/log.h"
#include "core/service_root.h"
#include "exceptions/app_exception.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace qn {

WindowManagerService& WindowManagerService::instance() {
    return RootInstance<WindowManagerService>::get("WindowManagerService");
}

Task<> WindowManagerService::initialize() {
    if (_initialized) co_return;
    // Thrown before anything is changed, so initialisation can be tried again once a window is
    // set.
    if (!_window) throw StateError("no window to manage");
    _window->setMinimumSize(QSize(kMinWidth, kMinHeight));
    _window->resize(kWidth, kHeight);
    if (QScreen* screen = _window->screen()) {
        const QRect avail = screen->availableGeometry();
        // Centres by the intended size: in an available area of 1920 by 1080 at the origin, the
        // centre is (959, 539) and the window goes to (447, 189).
        _window->setPosition(avail.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    _window->show();
    _window->requestActivate();
    _window->installEventFilter(this);
    // The application's own quit closes its windows first; that close is not the user's request.
    QCoreApplication::instance()->installEventFilter(this);
    _initialized = true;
    log::info("WindowManagerService initialized successfully");
}

void WindowManagerService::showWindow() {
    if (!_window) return;
    // A minimised window needs showNormal, which clears that state.
    if (_window->windowStates() & Qt::WindowMinimized) _window->showNormal();
    else _window->show();
    _window->raise();
    _window->requestActivate();
    if (_initialized) log::info("Window shown from background");
}

void WindowManagerService::hideWindow() {
    if (!_initialized || !_window) return;
    _window->hide();
    log::info("Window hidden to background");
}

void WindowManagerService::onWindowClose() {
    if (_trayShown && _trayShown()) {
        log::info("Window close requested - hiding to tray");
        hideWindow();
        return;
    }
    log::info("Window close requested and no system tray is shown (no status notifier watcher on the session bus): "
              "quitting through the tray's quit path");
    if (_quit) _quit();
    else QCoreApplication::quit();
}

bool WindowManagerService::eventFilter(QObject* watched, QEvent* event) {
    // Must be noted before the windows get their close events; otherwise the filter would ignore
    // those and hold up the quit.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) _appQuitting = true;
    if (watched == _window && event->type() == QEvent::Close && _initialized && !_appQuitting) {
        // The window stays; what happens instead is decided above.
        event->ignore();
        onWindowClose();
        // Returning true keeps the event from reaching the window itself.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qn
