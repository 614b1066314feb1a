/*
 * Follows a native crash report from the platform's answer to the telemetry it becomes. A fake
 * host answers the method channel, the recovery service turns the answer into a CrashLogResult,
 * and reporting that result writes masked breadcrumbs and one warning log. Reports wait in a
 * bounded queue until telemetry is initialised and consent is known, and draining events lets them
 * go out. SetUp grants consent but does not mark the service as initialised, so tests that expect
 * a report to be sent do that themselves.
 */
#include "fake_native_host.h"
#include "native/native_channels.h"
#include "services/telemetry/crash_recovery_service.h"
#include "services/telemetry/sentry_service.h"
#include "services/vpn/vpn_native_api.h"
#include "support/run_task.h"
#include "support/sentry_harness.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

// The native side answers "checkForCrashLogs" as scripted; unscripted, it does not implement it.
class CrashRecoveryTest : public ::testing::Test, protected test::SentryHarness {
protected:
    void SetUp() override {
        // Reports are sent as structured logs, which Sentry leaves off unless enabled, and the
        // tests read them from sink->logs().
        client.init([](SentryOptions& o) { o.enableLogs = true; });
        service.setDiagnosticConsentGranted(true);
    }
    std::optional<CrashLogResult> check(std::optional<native::FakeNativeHost::Reply> reply) {
        // Cleared first so that no reply from an earlier call in the same test remains. Without a
        // new reply the method then counts as not implemented.
        host.clearScript("checkForCrashLogs");
        if (reply) host.script("checkForCrashLogs", *reply);
        return test::runTask(recovery.checkForCrashLogs());
    }
    static native::FakeNativeHost::Reply answer(Json value) { return native::FakeNativeHost::Reply::of(std::move(value)); }

    // Declaration order is construction order: the host and channels need the messenger, the api
    // needs both channels, and the recovery service needs the api.
    native::NativeMessenger messenger;
    native::FakeNativeHost host{messenger};
    native::MethodChannel vpn{native::kVpnChannel, &messenger};
    native::MethodChannel core{native::kCoreChannel, &messenger};
    VpnNativeApi api{vpn, core};
    CrashRecoveryService recovery{service, api};
};

} // namespace

TEST_F(CrashRecoveryTest, ReadsTheNativeAnswer) {
    // Entries that are not text, here 5 and null, are dropped and the rest keep their order.
    // logCount is taken from the answer, so it stays 7 although three lines remain.
    auto result = check(answer(Json::parse(R"({"summary":"core panicked","logCount":7,
        "lastLogs":["first",5,"second",null,"third"]})")));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->summary, "core panicked");
    EXPECT_EQ(result->logCount, 7);
    EXPECT_EQ(result->lastLogs, (QStringList{"first", "second", "third"}));

    // Missing fields get defaults, and a lastLogs of the wrong type gives an empty list without
    // failing the answer. A summary of the wrong type does fail it, as the next test shows.
    result = check(answer(Json::parse(R"({"lastLogs":"not a list"})")));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->summary, "Unknown crash");
    EXPECT_EQ(result->logCount, 0);
    EXPECT_TRUE(result->lastLogs.isEmpty());
    EXPECT_EQ(result->toString(), "CrashLogResult(summary: Unknown crash, logCount: 0, lastLogs: [])");
}

TEST_F(CrashRecoveryTest, AbsentOrBrokenAnswersYieldNothing) {
    // A null answer means no crash was found, so it is the one empty result that prints nothing.
    EXPECT_FALSE(check(answer(Json())));
    EXPECT_TRUE(console.lines.isEmpty());

    EXPECT_FALSE(check(std::nullopt));
    EXPECT_TRUE(console.printed("[CrashRecoveryService] checkForCrashLogs not implemented on desktop"));

    EXPECT_FALSE(check(native::FakeNativeHost::Reply::fail("CRASH_LOGS", "boom")));
    EXPECT_TRUE(console.printed("[CrashRecoveryService] Platform error checking crash logs: boom"));

    EXPECT_FALSE(check(answer(Json::parse(R"({"summary":42})"))));
    EXPECT_TRUE(console.printed("[CrashRecoveryService] Error checking crash logs: "));
    // The next case prints the same message, so the line already there would satisfy its check.
    console.lines.clear();
    EXPECT_FALSE(check(answer(Json::parse(R"(["not","a","map"])"))));
    EXPECT_TRUE(console.printed("[CrashRecoveryService] Error checking crash logs: "));
}

// Case does not matter, and error words win over warning words: "WARN: panic in router" contains
// both kinds and is an error. A line with neither is info.
TEST(CrashRecoveryLevels, LevelFollowsTheRawWording) {
    struct {
        const char* line;
        const char* level;
    } cases[] = {{"WARN: panic in router", "error"},
                 {"warning: slow start", "warning"},
                 {"FATAL signal", "error"},
                 {"an Error occurred", "error"},
                 {"started inbound", "info"}};
    for (const auto& c : cases) EXPECT_EQ(CrashRecoveryService::levelNameForLine(c.line), c.level) << c.line;
}

TEST_F(CrashRecoveryTest, ReportsFoundBeforeInitialisationAreHeldBoundedAndSentOnceReady) {
    // Two more reports than the queue holds, numbered from 0 to kMaxHeldReports + 1. The oldest
    // two, 0 and 1, are pushed out, so "crash 2" is the first one sent.
    for (int i = 0; i < CrashRecoveryService::kMaxHeldReports + 2; ++i)
        test::runTask(recovery.reportCrashToSentry({QStringLiteral("crash %1").arg(i), 1, {"line"}}));
    EXPECT_TRUE(console.printed("[CrashRecoveryService] Sentry not initialized, holding the report until it is"));
    EXPECT_TRUE(client.breadcrumbs().empty());
    EXPECT_TRUE(sink->logs().empty());
    EXPECT_EQ(recovery.heldReports(), CrashRecoveryService::kMaxHeldReports);

    // Initialisation alone releases the queue, with no new report needed. The sending happens
    // while events are drained.
    service.markAsInitialized(*client.options());
    test::drainEvents();
    EXPECT_EQ(recovery.heldReports(), 0);
    ASSERT_EQ(sink->logs().size(), size_t(CrashRecoveryService::kMaxHeldReports));
    // The newest were kept.
    EXPECT_EQ(sink->logs().back()["attributes"]["summary"]["value"],
              toStd(QStringLiteral("crash %1").arg(CrashRecoveryService::kMaxHeldReports + 1)));
    EXPECT_EQ(sink->logs().front()["attributes"]["summary"]["value"], "crash 2");
}

// Each log line becomes a breadcrumb with its own level, followed by one for the recovery itself,
// so three lines give four. An address is masked but its port stays, while a URL is replaced
// whole, including its query.
TEST_F(CrashRecoveryTest, ReportWritesMaskedBreadcrumbsAndOneWarningLog) {
    service.markAsInitialized(*client.options());
    CrashLogResult result{"crash near 10.1.2.3", 3,
                          {"dial 198.51.100.4:443 error", "warn: fetch https://rules.test/x.srs?token=t slow",
                           "router ready"}};
    test::runTask(recovery.reportCrashToSentry(result));

    const auto& crumbs = client.breadcrumbs();
    // Stops the test here on a wrong count, since the checks below index up to the fourth entry.
    ASSERT_EQ(crumbs.size(), 4u);
    EXPECT_EQ(crumbs[0]["category"], "libbox.crash_log");
    EXPECT_EQ(crumbs[0]["message"], "dial [ipv4]:443 error");
    EXPECT_EQ(crumbs[0]["level"], "error");
    EXPECT_EQ(crumbs[1]["message"], "warn: fetch [url] slow");
    EXPECT_EQ(crumbs[1]["level"], "warning");
    EXPECT_EQ(crumbs[2]["level"], "info");
    EXPECT_EQ(crumbs[3]["category"], "libbox.crash_recovery");
    EXPECT_EQ(crumbs[3]["message"], "VPN native crash recovered");
    EXPECT_EQ(crumbs[3]["level"], "warning");
    EXPECT_EQ(crumbs[3]["data"], Json::parse(R"({"summary":"crash near [ipv4]","log_count":3})"));

    ASSERT_EQ(sink->logs().size(), 1u);
    const Json& log = sink->logs().front();
    EXPECT_EQ(log["body"], "VPN native crash recovered");
    // Logs name this level "warn", whereas breadcrumbs name it "warning".
    EXPECT_EQ(log["level"], "warn");
    EXPECT_EQ(log["attributes"]["crash_type"]["value"], "libbox_native");
    EXPECT_EQ(log["attributes"]["platform"]["value"], "linux");
    EXPECT_EQ(log["attributes"]["log_count"], Json::parse(R"({"type":"integer","value":3})"));
    // The lines travel as one string holding a JSON array, already masked.
    EXPECT_EQ(log["attributes"]["last_logs"]["value"],
              R"(["dial [ipv4]:443 error","warn: fetch [url] slow","router ready"])");
    // The recovery is reported as a log and breadcrumbs, and no separate event is raised.
    EXPECT_TRUE(sink->events().empty());
    EXPECT_TRUE(console.printed("[CrashRecoveryService] Crash recovery telemetry recorded: crash near [ipv4]"));
}

// A report found while the consent is still unknown waits for the user's answer: sent on a grant,
// dropped on a denial.
TEST_F(CrashRecoveryTest, ReportsWaitForConfirmedConsent) {
    // Takes back the consent granted in SetUp. As the service is initialised on the next line, the
    // unknown consent is all that holds the report.
    service.setDiagnosticConsentState(DiagnosticConsentState::unknown);
    service.markAsInitialized(*client.options());
    test::runTask(recovery.reportCrashToSentry({QStringLiteral("crash while unknown"), 1, {"line"}}));
    test::drainEvents();
    EXPECT_TRUE(sink->logs().empty());
    EXPECT_EQ(recovery.heldReports(), 1);
    service.setDiagnosticConsentGranted(true);
    test::drainEvents();
    EXPECT_EQ(recovery.heldReports(), 0);
    ASSERT_EQ(sink->logs().size(), 1u);

    // Removes the first report's log so that the final check concerns the second report alone.
    sink->clear();
    service.setDiagnosticConsentState(DiagnosticConsentState::unknown);
    test::runTask(recovery.reportCrashToSentry({QStringLiteral("another"), 1, {"line"}}));
    service.setDiagnosticConsentGranted(false);
    test::drainEvents();
    EXPECT_EQ(recovery.heldReports(), 0);
    // A later grant must not bring back what the denial dropped.
    service.setDiagnosticConsentGranted(true);
    test::drainEvents();
    EXPECT_TRUE(sink->logs().empty());
}
