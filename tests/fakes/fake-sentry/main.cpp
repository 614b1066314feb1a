// Runs the crash-report ingest stand-in: prints its address, then one line per envelope item.
#include "fake_sentry.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // fake-sentry [port] [--ca-out <file>]: the file receives the test CA its certificate chains to.
    quint16 port = 0;
    QString caOut;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--ca-out") && i + 1 < args.size()) caOut = args[++i];
        else port = args[i].toUShort();
    }
    if (!caOut.isEmpty()) {
        QFile ca(caOut);
        if (!ca.open(QIODevice::WriteOnly | QIODevice::Truncate) || ca.write(qn::fake::defaultTestCertificates().caPem) < 0) {
            QTextStream(stderr) << "fake-sentry: cannot write " << caOut << "\n";
            return 1;
        }
    }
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
