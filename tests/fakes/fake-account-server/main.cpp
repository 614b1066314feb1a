// Stand-alone fake account API for manual runs and end-to-end tests.
//   fake-account-server [--host 127.0.0.1] [--port 0] [--publish ORIGIN]... [--probe-token T]
//                       [--ca-out FILE] [--config-out FILE]
// Prints "listening <origin>" once ready; --config-out writes a build-configuration overlay
// that trusts the test CA and names this server as the only built-in origin.
#include "fake_account_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"host", "Loopback address to listen on.", "address", "127.0.0.1"});
    parser.addOption({"port", "Port (0: any free port).", "port", "0"});
    parser.addOption({"publish", "Origin published by api_paths.php (repeatable).", "origin"});
    parser.addOption({"probe-token", "Token of the health probe document.", "token"});
    parser.addOption({"ca-out", "Write the test CA certificate (PEM) here.", "file"});
    parser.addOption({"config-out", "Write a build-configuration overlay here.", "file"});
    parser.process(app);

    qn::fake::FakeAccountServer server;
    if (!server.start(QHostAddress(parser.value("host")), quint16(parser.value("port").toUInt()))) {
        std::fprintf(stderr, "cannot listen on %s\n", qPrintable(parser.value("host")));
        return 1;
    }
    if (parser.isSet("publish")) server.setPublishedOrigins(parser.values("publish"));
    if (parser.isSet("probe-token")) server.setProbeToken(parser.value("probe-token"));
    const auto& certs = qn::fake::defaultTestCertificates();
    if (parser.isSet("ca-out")) {
        QFile f(parser.value("ca-out"));
        if (!f.open(QIODevice::WriteOnly) || f.write(certs.caPem) != certs.caPem.size()) return 1;
    }
    if (parser.isSet("config-out")) {
        qn::Json overlay = qn::fake::FakeAccountServer::trustOverlay(certs);
        overlay["builtInApiOrigins"] = qn::Json::array({server.origin().toStdString()});
        QFile f(parser.value("config-out"));
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(qn::dumpJsonBytes(overlay));
    }
    std::printf("listening %s\n", qPrintable(server.origin()));
    std::fflush(stdout);
    return app.exec();
}
