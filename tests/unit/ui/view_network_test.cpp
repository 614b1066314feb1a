// The views load only what is compiled in: the engine's own network access manager, as the
// application sets the engine up, refuses a request for a network address without sending it,
// answers it with an error and logs the refusal.
#include "app/engine_setup.h"
#include "support/log_capture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace qn;

TEST(ViewNetwork, ARequestForANetworkAddressIsAnsweredWithAnErrorWithoutAConnectionAndLogged) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = listener.nextPendingConnection()) {
            ++connections;
            socket->deleteLater();
        }
    });
    QQmlEngine engine;
    configureEngine(engine);
    QNetworkAccessManager* network = engine.networkAccessManager();
    ASSERT_NE(network, nullptr);

    for (const char* scheme : {"http", "https"}) {
        SCOPED_TRACE(scheme);
        test::LogCapture log;
        const QUrl url(QStringLiteral("%1://127.0.0.1:%2/image.png").arg(QLatin1String(scheme)).arg(listener.serverPort()));
        std::unique_ptr<QNetworkReply> reply(network->get(QNetworkRequest(url)));
        ASSERT_NE(reply, nullptr);
        bool finished = false;
        QObject::connect(reply.get(), &QNetworkReply::finished, [&] { finished = true; });
        // A request let through connects at once and is never answered by this listener.
        (void)QTest::qWaitFor([&] { return finished || connections > 0; }, 10000);
        EXPECT_EQ(connections, 0);
        EXPECT_TRUE(finished);
        EXPECT_EQ(reply->error(), QNetworkReply::ContentAccessDenied);
        EXPECT_TRUE(reply->readAll().isEmpty());
        EXPECT_EQ(log.count(QStringLiteral("[ViewNetwork.createRequest] Refused a request of the views for a %1 address").arg(QLatin1String(scheme))), 1)
            << log.lines.join(QLatin1Char('\n')).toStdString();
    }

    // What the views are made of still loads.
    std::unique_ptr<QNetworkReply> own(network->get(QNetworkRequest(QUrl(QString::fromLatin1(kRootViewUrl)))));
    bool finished = false;
    QObject::connect(own.get(), &QNetworkReply::finished, [&] { finished = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 10000));
    EXPECT_EQ(own->error(), QNetworkReply::NoError);
    EXPECT_FALSE(own->readAll().isEmpty());
}
