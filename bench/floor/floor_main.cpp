// A bare Qt Quick window: one rectangle and one text, and the same first-frame line the
// application writes, so that both are timed by the same signal.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
Window {
    width: 1280; height: 800; visible: true
    Rectangle { anchors.fill: parent; color: "white"
        Text { anchors.centerIn: parent; text: "floor" } }
}
)");
    if (engine.rootObjects().isEmpty()) return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) return 1;
    bool seen = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&seen] {
        if (seen) return;
        seen = true;
        std::fprintf(stderr, "[bootstrap] first frame presented\n");
        std::fflush(stderr);
    });
    return app.exec();
}
