#pragma once
// The desktop window: its first size and place, showing and hiding it, and what a close request
// does. With a tray shown, closing hides the window and the application keeps running behind the
// tray icon; without one (no status notifier watcher on the bus) a hidden window could never be
// brought back or quit, so closing ends the application through the tray's quit path.
#include "core/async/task.h"

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <functional>

namespace qn {

class WindowManagerService : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 700;
    static constexpr int kMinWidth = 600;
    static constexpr int kMinHeight = 500;

    static WindowManagerService& instance();
    void setWindow(QWindow* window) { _window = window; }
    QWindow* window() const { return _window; }
    // Whether a tray icon is shown (closing then hides), and the orderly quit used otherwise.
    void setClosePolicy(std::function<bool()> trayShown, std::function<void()> quit) {
        _trayShown = std::move(trayShown);
        _quit = std::move(quit);
    }

    // Sizes, centres, shows and focuses the window and intercepts close requests; once.
    // Throws when there is no window to manage.
    Task<> initialize();
    bool isInitialized() const { return _initialized; }
    // Shows the window (also when hidden to the tray or minimised) above the others with the focus.
    void showWindow();
    void bringToFront() { showWindow(); }
    void hideWindow();
    // A request to close the window.
    void onWindowClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWindow> _window;
    bool _initialized = false;
    bool _appQuitting = false;
    std::function<bool()> _trayShown;
    std::function<void()> _quit;
};

} // namespace qn
