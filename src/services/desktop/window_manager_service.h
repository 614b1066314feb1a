#pragma once
// The desktop window: size, minimum size, centring; closing hides it to the tray.
#include "core/async/task.h"

class QWindow;

namespace qn {

class WindowManagerService {
public:
    static WindowManagerService& instance();
    void setWindow(QWindow* window) { _window = window; }
    QWindow* window() const { return _window; }
    // Sets up the window; throws when there is no window to manage.
    Task<> initialize();
    bool isInitialized() const { return _initialized; }
    // Shows the window (also when hidden to the tray) above the others and asks for the focus.
    void bringToFront();

private:
    QWindow* _window = nullptr;
    bool _initialized = false;
};

} // namespace qn
