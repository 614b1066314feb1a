#include "bootstrap/app_main.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>

Q_IMPORT_QML_PLUGIN(QuorbixNetPlugin)

namespace qn {

namespace {
int g_signalFd[2] = {-1, -1};
void onSignal(int) {
    char c = 1;
    [[maybe_unused]] auto r = ::write(g_signalFd[0], &c, 1);
}
void installQuitOnSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFd) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalFd[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char c;
        [[maybe_unused]] auto r = ::read(g_signalFd[1], &c, 1);
        app.quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}
} // namespace

int appMain(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    app.setApplicationName("quorbixnet");
    app.setOrganizationDomain("zelquist.com");
    installQuitOnSignals(app);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/QuorbixNet/app/Main.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    return app.exec();
}

} // namespace qn
