// native-host-driver <runtime dir> <state dir> <desktop> <configuration file>
// Runs the real LinuxNativeHost: cleans up after a killed run, starts the core with the
// configuration (setting the system proxy) and prints "connected" once connected, or
// "failed <code>: <message>". Then runs until it is killed.
#include "core/async/spawn.h"
#include "native/linux/linux_native_host.h"
#include "native/native_channels.h"
#include "native/vpn_protocol.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

using namespace qn;
using namespace qn::native;

namespace {
void say(const QString& line) {
    std::fputs((line + "\n").toUtf8().constData(), stdout);
    std::fflush(stdout);
}

Task<> connect(NativeMessenger* messenger, linux_host::LinuxNativeHost* host, QByteArray config) {
    co_await host->reconcileAfterCrash();
    Json args = Json::object();
    args["config"] = config.toStdString();
    args["autoConfigureProxy"] = true;
    try {
        co_await MethodChannel(kVpnChannel, messenger).invokeMethod(vpn_methods::loadVPNPreference, std::move(args));
        say("connected");
    } catch (const PlatformException& e) {
        say("failed " + e.code + ": " + e.message);
        QCoreApplication::exit(1);
    }
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fputs("usage: native-host-driver <runtime dir> <state dir> <desktop> <configuration file>\n", stderr);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[4]));
    if (!file.open(QIODevice::ReadOnly)) return 2;
    linux_host::LinuxNativeHost::Options o;
    o.clock = &Clock::system();  // the host runs real processes
    o.runtimeDir = QString::fromLocal8Bit(argv[1]);
    o.stateDir = QString::fromLocal8Bit(argv[2]);
    o.proxy.currentDesktop = QString::fromLocal8Bit(argv[3]);
    o.proxy.notifyKde = []() {};
    o.allowRoot = true;  // test sandboxes run as root
    NativeMessenger messenger;
    linux_host::LinuxNativeHost host(messenger, o);
    spawn("native-host-driver", connect(&messenger, &host, file.readAll()));
    return app.exec();
}
