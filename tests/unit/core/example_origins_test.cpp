// A build whose origins are only the example configuration's placeholders is told apart from one
// that reaches a real or a local service.
#include "core/config/example_origins.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace qn;

TEST(ExampleOrigins, OnlyPlaceholderHostsCountAsTheExample) {
    struct Case {
        QStringList origins;
        bool example;
    };
    const Case cases[] = {
        {{"https://fn1.example.test", "https://quorbixvpn.example.test"}, true},
        {{"https://127.0.0.1", "https://api.example.com:8443", "https://a.invalid/"}, true},
        {{"https://EXAMPLE.ORG", "https://[::1]"}, true},
        // A real host among the placeholders: the build can reach an account.
        {{"https://fn1.example.test", "https://api.quorbix.net"}, false},
        {{"https://203.0.113.7", "https://x.example.test"}, false},
        // Only a local service (the fake account server of the demo and the journeys).
        {{"https://127.0.0.1:40123"}, false},
        {{"https://localhost:8443"}, false},
        {{}, false},
        // Look-alikes are real hosts.
        {{"https://example.test.quorbix.net"}, false},
        {{"https://myexample.com"}, false},
        {{"not an origin"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(holdsOnlyExampleOrigins(c.origins), c.example) << c.origins.join(' ').toStdString();
}

TEST(ExampleOrigins, TheShippedExampleConfigurationIsTheExample) {
    QFile file(qEnvironmentVariable("QN_SOURCE_DIR") + QStringLiteral("/config/build-config.example.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList origins;
    for (const auto& v : QJsonDocument::fromJson(file.readAll()).object().value("builtInApiOrigins").toArray()) origins << v.toString();
    ASSERT_FALSE(origins.isEmpty());
    EXPECT_TRUE(holdsOnlyExampleOrigins(origins));
}
