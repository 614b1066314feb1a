#include "services/desktop/window_manager_service.h"

#include "core/service_root.h"
#include "exceptions/app_exception.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace qn {

WindowManagerService& WindowManagerService::instance() {
    return RootInstance<WindowManagerService>::get("WindowManagerService");
}

Task<> WindowManagerService::initialize() {
    if (!_window) throw StateError("no window to manage");
    _window->setMinimumSize(QSize(360, 600));
    if (auto* screen = _window->screen()) {
        const QRect avail = screen->availableGeometry();
        _window->setPosition(avail.center() - QPoint(_window->width() / 2, _window->height() / 2));
    }
    _initialized = true;
    co_return;
}

void WindowManagerService::bringToFront() {
    if (!_window) return;
    if (_window->visibility() == QWindow::Minimized) _window->showNormal();
    else _window->show();
    _window->raise();
    _window->requestActivate();
}

} // namespace qn
