#include "utils/console_redaction.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

// What the toolkit prints about an address keeps where it leads, never what signs the account in.
TEST(ConsoleRedaction, AddressesKeepTheirPlaceAndLoseTheirSecrets) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Unable to detect a web browser to launch 'https://billing.example.test/viewinvoice.php?id=1003&sso=0123456789abcdef0123456789abcdef'",
         "Unable to detect a web browser to launch 'https://billing.example.test/viewinvoice.php?id=***&sso=***'"},
        {"launch 'https://billing.example.test/dologin.php?token=abc.def-ghi'", "launch 'https://billing.example.test/dologin.php?token=***'"},
        {"open https://user:hunter2@proxy.example.test:8443/path#access_token=xyz now",
         "open https://***@proxy.example.test:8443/path#*** now"},
        {"two: http://a.example.test/?k and \"https://b.example.test/x?q=1\"", "two: http://a.example.test/?*** and \"https://b.example.test/x?q=***\""},
        {"no address here", "no address here"},
        {"a bare :// is no address", "a bare :// is no address"},
        {"https://plain.example.test/path stays", "https://plain.example.test/path stays"},
    };
    for (const auto& c : cases) EXPECT_EQ(redactConsoleText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(ConsoleRedaction, CredentialsOutsideAnAddressAreMaskedToo) {
    const QString out = redactConsoleText(QStringLiteral("request failed: password=hunter2 token: abc123secret"));
    EXPECT_FALSE(out.contains(QStringLiteral("hunter2")));
    EXPECT_FALSE(out.contains(QStringLiteral("abc123secret")));
}

// The installed handler hands each message on redacted: what the previous handler (the console)
// receives carries no token.
QString consoleRedactionReceived;
void consoleRedactionRecorder(QtMsgType, const QMessageLogContext&, const QString& message) { consoleRedactionReceived = message; }

TEST(ConsoleRedaction, TheInstalledHandlerRedactsWhatReachesTheConsole) {
    const QtMessageHandler original = qInstallMessageHandler(consoleRedactionRecorder);
    installRedactingMessageHandler();
    qWarning("Unable to detect a web browser to launch '%s'", "https://billing.example.test/dologin.php?token=s3cr3t");
    qInstallMessageHandler(original);
    EXPECT_EQ(consoleRedactionReceived, QStringLiteral("Unable to detect a web browser to launch 'https://billing.example.test/dologin.php?token=***'"));
}

} // namespace
