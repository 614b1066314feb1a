// Runs the crash-report ingest stand-in: prints its address, then one line per envelope item.
#include "fake_sentry.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const quint16 port = argc > 1 ? quint16(QString::fromLocal8Bit(argv[1]).toUShort()) : 0;
    qn::fake::FakeSentry sentry;
    if (!sentry.start(QHostAddress::LocalHost, port)) {
        QTextStream(stderr) << "fake-sentry: cannot listen\n";
        return 1;
    }
    QTextStream out(stdout);
    out << "dsn " << sentry.dsn() << Qt::endl;
    QObject::connect(&sentry, &qn::fake::FakeSentry::envelopeReceived, [&] {
        for (const auto& item : sentry.envelopes().last().items)
            out << item.type() << ' ' << item.payload << Qt::endl;
    });
    return app.exec();
}
