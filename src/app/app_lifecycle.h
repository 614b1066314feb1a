#pragma once
// Forwards the application's activation and its window's state to crash-loop detection: while the
// window is shown and the application active the session marker says "resumed" and its heartbeat
// runs; hidden (to the tray), minimised or in the background it says "paused".
#include "core/async/task_scope.h"

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <optional>

namespace qn {

class AppCrashDetectionService;

class AppLifecycleForwarder final : public QObject {
    Q_OBJECT
public:
    enum class Lifecycle { resumed, paused };

    explicit AppLifecycleForwarder(AppCrashDetectionService& detection, QObject* parent = nullptr);
    ~AppLifecycleForwarder() override;

    // Follows the application's state changes (QGuiApplication::applicationStateChanged).
    void watchApplication();
    // Follows the window's visibility; the window may go away first.
    void watchWindow(QWindow* window);

    static Lifecycle lifecycleFor(Qt::ApplicationState state, QWindow::Visibility visibility);
    // Forwards the lifecycle of these states when it differs from the last one forwarded.
    void update(Qt::ApplicationState state, QWindow::Visibility visibility);
    std::optional<Lifecycle> lastForwarded() const { return _last; }

private:
    AppCrashDetectionService& _detection;
    Qt::ApplicationState _state = Qt::ApplicationActive;
    QWindow::Visibility _visibility = QWindow::Windowed;
    // The start's evaluation wrote "resumed" and started the heartbeat.
    std::optional<Lifecycle> _last = Lifecycle::resumed;
    TaskScope _scope{QStringLiteral("AppLifecycleForwarder")};
};

} // namespace qn
