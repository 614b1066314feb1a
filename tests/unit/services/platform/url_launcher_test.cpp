// Which addresses may leave the client, and how a launch falls back and reports.
#include "services/platform/url_launcher.h"
#include "services/platform/url_opener.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/url_policies.h"

#include <deque>
#include <gtest/gtest.h>

using namespace qn;

namespace {

TEST(UrlPolicies, SingleSignOnLinksOnlyOverHttpsWithAHost) {
    // Schemes are compared without regard to case, so the upper-case form passes and the parsed
    // host can be read.
    EXPECT_EQ(SsoLaunchUrlPolicy::launchableUri(QStringLiteral("HTTPS://billing.example.test/pay?id=1"))->host(), "billing.example.test");
    // Each entry fails for its own reason: empty, plain http, no host, a malformed address, a
    // script, a local file, and a host written without a scheme.
    for (const char* refused : {"", "http://billing.example.test/pay", "https:///nohost", "https://exa mple.test/%zz", "javascript:alert(1)",
                                "file:///etc/passwd", "billing.example.test/pay"})
        EXPECT_FALSE(SsoLaunchUrlPolicy::launchableUri(QString::fromUtf8(refused)).has_value()) << refused;
    EXPECT_FALSE(SsoLaunchUrlPolicy::launchableUri(std::nullopt).has_value());
}

// Wider than the sign-on policy in that plain http is accepted too. "https:/x" has the right
// scheme but a single slash, so "x" is a path and the host is empty.
TEST(UrlPolicies, ServerHtmlLinksOnlyOverWebSchemesWithAHost) {
    EXPECT_TRUE(ServerHtmlUrlPolicy::isAllowed(QUrl(QStringLiteral("HTTP://news.example.test/a"))));
    EXPECT_TRUE(ServerHtmlUrlPolicy::isAllowed(QUrl(QStringLiteral("https://news.example.test"))));
    for (const char* refused : {"mailto:support@example.test", "javascript:alert(1)", "file:///home/u/.ssh/id_rsa", "https:/x",
                                "quorbixnet://settings", "data:text/html,<b>x</b>"})
        EXPECT_FALSE(ServerHtmlUrlPolicy::isAllowed(QUrl(QString::fromUtf8(refused)))) << refused;
}

TEST(UrlPolicies, TheDesktopLauncherOpensNothingButWebAddresses) {
    DesktopUrlLauncher desktop;
    // The launcher checks the scheme itself, both when asked and when launching, so it does not
    // rely on callers having applied a policy first.
    EXPECT_FALSE(test::runTask(desktop.canLaunch(QUrl(QStringLiteral("file:///etc/passwd")))));
    EXPECT_FALSE(test::runTask(desktop.launchExternal(QUrl(QStringLiteral("javascript:alert(1)")))));
    EXPECT_TRUE(test::runTask(desktop.canLaunch(QUrl(QStringLiteral("https://billing.example.test/")))));
}

// The browser is handed exactly the address (one argument, never through a shell); a refused one
// never reaches it.
TEST(UrlPolicies, TheDesktopLauncherHandsTheAddressToTheBrowser) {
    QStringList browser;
    // The replacement is shared by the whole process and refers to the local list above, hence the
    // reset at the end. Left in place, a later test would write to a list that no longer exists.
    UrlOpener::setLauncher([&](const QUrl& u) {
        browser << u.toString(QUrl::FullyEncoded);
        return true;
    });
    DesktopUrlLauncher desktop;
    // The encoded space has to arrive still encoded; comparing the fully encoded form would reveal
    // a decoded or altered query.
    const QUrl address(QStringLiteral("https://legal.example.test/terms?lang=en&x=a%20b"));
    EXPECT_EQ(test::runTask(launchUrlWithFallback(desktop, address)), LaunchUrlOutcome::success);
    // A refused scheme gives the same outcome as a missing browser, so the caller needs no
    // separate case for it.
    EXPECT_EQ(test::runTask(launchUrlWithFallback(desktop, QUrl(QStringLiteral("file:///etc/passwd")))),
              LaunchUrlOutcome::browserUnavailable);
    EXPECT_EQ(browser, QStringList{address.toString(QUrl::FullyEncoded)});
    UrlOpener::setLauncher({});
}

// Answers each platform operation from a script: true, false, or a platform failure.
class ScriptedLauncher final : public UrlLauncher {
public:
    enum class Answer { yes, no, platformFailure };
    bool can = true;
    // One script for each launch operation, consumed from the front. An empty script answers no,
    // so a case lists just the answers that matter to it.
    std::deque<Answer> external, fallback;
    // Records the operations in the order they were asked for, which lets a test see where the
    // fallback stopped.
    QStringList calls;
    Task<bool> canLaunch(QUrl) override {
        calls << "can";
        co_return can;
    }
    Task<bool> launchExternal(QUrl) override {
        calls << "external";
        co_return answer(external);
    }
    Task<bool> launchPlatformDefault(QUrl) override {
        calls << "default";
        co_return answer(fallback);
    }

private:
    static bool answer(std::deque<Answer>& script) {
        const Answer a = script.empty() ? Answer::no : script.front();
        if (!script.empty()) script.pop_front();
        // The message repeats the token from the test's URL, as a real platform error might, so
        // the log check below covers error text as well as the address.
        if (a == Answer::platformFailure) throw PlatformFailure(QStringLiteral("no handler for https://pay.example.test/?token=abc123"));
        return a == Answer::yes;
    }
};

TEST(LaunchUrlWithFallback, OutcomesAndTheirLogLines) {
    using A = ScriptedLauncher::Answer;
    const QUrl url(QStringLiteral("https://pay.example.test/?token=abc123"));
    struct Case {
        bool can;
        std::deque<A> external, fallback;
        LaunchUrlOutcome outcome;
        QStringList calls;
        int logLines;
    };
    // The counts follow from two rules: a thrown external attempt logs one line, and a failed
    // default attempt logs one whether it threw or said no. Failure then no gives 1 + 1 = 2, and
    // no then no gives 1. A plain no from the external attempt is silent, as is a refusal by
    // canLaunch.
    const Case cases[] = {
        {false, {}, {}, LaunchUrlOutcome::browserUnavailable, {"can"}, 0},
        {true, {A::yes}, {}, LaunchUrlOutcome::success, {"can", "external"}, 0},
        {true, {A::no}, {A::yes}, LaunchUrlOutcome::success, {"can", "external", "default"}, 0},
        {true, {A::no}, {A::no}, LaunchUrlOutcome::launchFailed, {"can", "external", "default"}, 1},
        {true, {A::platformFailure}, {A::no}, LaunchUrlOutcome::launchFailed, {"can", "external", "default"}, 2},
        {true, {A::platformFailure}, {A::platformFailure}, LaunchUrlOutcome::launchFailed, {"can", "external", "default"}, 2},
    };
    for (const auto& c : cases) {
        // The scripts are used up as they are answered, so each case needs a launcher of its own.
        ScriptedLauncher launcher;
        launcher.can = c.can;
        launcher.external = c.external;
        launcher.fallback = c.fallback;
        // The capture has to exist before the launch and ends with the round, so lines from one
        // case are not counted in the next.
        test::LogCapture logs;
        EXPECT_EQ(test::runTask(launchUrlWithFallback(launcher, url)), c.outcome);
        EXPECT_EQ(launcher.calls, c.calls);
        EXPECT_EQ(logs.lines.size(), c.logLines) << logs.lines.join('\n').toStdString();
        for (const QString& line : logs.lines) {
            EXPECT_TRUE(line.startsWith("[launchUrlWithFallback] "));
            EXPECT_FALSE(line.contains("abc123")) << line.toStdString();
        }
    }
}

TEST(LaunchUrlWithFallback, AClosedPageCancelsBeforeTheNextAttempt) {
    ScriptedLauncher launcher;
    launcher.external = {ScriptedLauncher::Answer::no};
    int asked = 0;
    // The first question gives 1 < 2 and allows the external attempt; the second gives 2 < 2,
    // which is false, and stops before the platform default.
    auto stillOpen = [&asked] { return ++asked < 2; };  // closed after the first attempt
    EXPECT_EQ(test::runTask(launchUrlWithFallback(launcher, QUrl(QStringLiteral("https://x.example.test")), stillOpen)),
              LaunchUrlOutcome::cancelled);
    EXPECT_EQ(launcher.calls, QStringList({"can", "external"}));
    // Exactly two questions, one before each attempt, show that the page is asked again after the
    // first launch fails.
    EXPECT_EQ(asked, 2);
}

} // namespace
