// The rule-set fallback event through the real crash-report facade: eligibility, the cooldown
// with its aggregate, the one held-back event while consent is unknown, and a denial.
#include "services/telemetry/sentry_service.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "support/run_task.h"
#include "support/sentry_harness.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

// Message, context and tags are taken by value so that they live in the coroutine's own frame;
// references could dangle once the caller returns while the task is suspended. The service pointer
// is not owned and must outlive the task.
Task<> sendThrough(SentryService* sentry, QString message, TelemetryLevel level, Json context,
                   std::map<QString, QString> tags) {
    const QString id = co_await sentry->captureDiagnosticEvent("ruleset_fallback", std::move(context), level,
                                                               std::move(message), std::move(tags));
    Q_UNUSED(id);
}

// Wires the telemetry object to the harness's clock, service and event sink. Being a member of the
// derived class, telemetry is destroyed before the harness objects it points to.
class RuleSetTelemetryTest : public ::testing::Test, protected test::SentryHarness {
protected:
    std::unique_ptr<RuleSetFallbackTelemetry> telemetry;
    // Ids count up from 1 in each test, so an operationId tells which record of that test was
    // sent.
    qint64 nextId = 1;

    void SetUp() override {
        // The part after the @ is what the test below expects as the version tag, 4.2.0+17.
        client.init([](SentryOptions& o) { o.release = "com.zelquist.quorbixnet@4.2.0+17"; });
        SentryService* s = &service;
        telemetry = std::make_unique<RuleSetFallbackTelemetry>(
            &clock, &service, [s](const QString& m, TelemetryLevel l, Json c, std::map<QString, QString> t) {
                // The task is started and not awaited, so an event may reach the sink only after
                // the event loop has run.
                spawn("ruleset_fallback", sendThrough(s, m, l, std::move(c), std::move(t)));
            });
    }
    void TearDown() override {
        // Telemetry goes first, then the remaining tasks run out while the service they use still
        // exists.
        telemetry.reset();
        test::drainEvents();
    }
    // Initialises the reporter before setting consent; HeldUntilTheReporterIsInitialised covers
    // the opposite order.
    void ready(DiagnosticConsentState consent) {
        service.markAsInitialized(*client.options());
        service.setDiagnosticConsentState(consent);
    }
    OperationRecord record(TerminalOutcome outcome, std::vector<RuleSetFallbackStage> stages) {
        OperationRecord r;
        r.operationId = nextId++;
        // Starting 1500 ms before the current clock is what gives durationMs 1500 when the record
        // is reported without advancing the clock.
        r.startedAtMs = clock.epochMs() - 1500;
        for (auto stage : stages) r.attempts.push_back({stage, RuleSetMode::remote, std::nullopt, clock.epochMs()});
        r.outcome = outcome;
        return r;
    }
    // The detourFlip attempt after the initial one is what makes this operation count as a
    // fallback.
    OperationRecord fallback(TerminalOutcome outcome = TerminalOutcome::connected) {
        return record(outcome, {RuleSetFallbackStage::initialAttempt, RuleSetFallbackStage::detourFlip});
    }
    // Drains pending tasks before reading, otherwise an empty result would prove nothing. It
    // returns a copy and does not clear the sink, so a later call also contains the earlier
    // events.
    std::vector<Json> sent() {
        test::drainEvents();
        return {sink->events().begin(), sink->events().end()};
    }
    static Json context(const Json& event) { return event["contexts"]["ruleset_fallback"]; }
};

} // namespace

TEST_F(RuleSetTelemetryTest, OnlyClosedFallbackOperationsAreEligible) {
    ready(DiagnosticConsentState::granted);
    // Connecting on the initial attempt involved no fallback, so there is nothing to report.
    telemetry->recordTerminal(record(TerminalOutcome::connected, {RuleSetFallbackStage::initialAttempt}));
    // Superseded and cancelled operations are left out even though they did reach a fallback
    // stage.
    telemetry->recordTerminal(record(TerminalOutcome::superseded, {RuleSetFallbackStage::detourFlip}));
    telemetry->recordTerminal(record(TerminalOutcome::cancelled, {RuleSetFallbackStage::bundledFallback}));
    EXPECT_TRUE(sent().empty());

    OperationRecord exhausted = record(TerminalOutcome::exhausted, {});
    // Fifteen attempts exceed what the stage list holds. The second is the bundled fallback, and
    // the first alone carries a failure code, which shows up as the third part of its stage text.
    for (int i = 0; i < 15; ++i)
        exhausted.attempts.push_back({i == 1 ? RuleSetFallbackStage::bundledFallback : RuleSetFallbackStage::retryAttempt,
                                      RuleSetMode::bundled, i == 0 ? std::optional<QString>("ruleSetDownload") : std::nullopt, 0});
    exhausted.terminalFailureCode = "ruleSetDownload";
    telemetry->recordTerminal(exhausted);
    const auto events = sent();
    ASSERT_EQ(events.size(), 1u);
    const Json& e = events[0];
    EXPECT_EQ(e["message"]["formatted"], "ruleset_fallback_attempted");
    // An exhausted operation is reported as an error; the connected one in the cooldown test is a
    // warning.
    EXPECT_EQ(e["level"], "error");
    EXPECT_EQ(e["tags"]["version"], "4.2.0+17");
    EXPECT_EQ(e["tags"]["platform"], "linux");
    EXPECT_EQ(e["tags"]["finalStage"], "retryAttempt");
    EXPECT_EQ(e["tags"]["finalCandidateMode"], "bundled");
    // No attempt here is a detourFlip and the tag reads direct; the record with one in the
    // cooldown test reads proxy.
    EXPECT_EQ(e["tags"]["detour"], "direct");
    const Json c = context(e);
    EXPECT_EQ(c["attemptCount"], 15);
    // Twelve attempts are listed and one closing entry counts the rest: 15 - 12 = 3, hence "+3
    // truncated". attemptCount still gives the full 15.
    ASSERT_EQ(c["stages"].size(), 13u);
    EXPECT_EQ(c["stages"][0], "1 retryAttempt/bundled/ruleSetDownload");
    EXPECT_EQ(c["stages"][12], "+3 truncated");
    EXPECT_EQ(c["terminalFailureCode"], "ruleSetDownload");
    // The attempts above carry time 0, so the duration comes from the start of the operation and
    // the clock, not from them.
    EXPECT_EQ(c["durationMs"], 1500);
    EXPECT_EQ(c["snapshotAvailable"], false);
    // Without a snapshot the field is left out altogether rather than written as null.
    EXPECT_FALSE(c.contains("appliedMode"));
    EXPECT_EQ(c["aggregateCount"], 1);
}

TEST_F(RuleSetTelemetryTest, CooldownCountsWhatItHoldsBack) {
    ready(DiagnosticConsentState::granted);
    OperationRecord first = fallback();
    RuleSetGenerationSnapshot snap;
    // Remote was expected and bundled applied, which is what turns appliedMatchesExpectation false
    // below.
    snap.requestedMode = RuleSetMode::remote;
    snap.expectedEffectiveMode = RuleSetMode::remote;
    snap.appliedMode = RuleSetMode::bundled;
    snap.sources = {{"geosite-cn", RuleSetSource::embedded}};
    // Given out of order on purpose, since the event must list them sorted.
    snap.absentTags = {"zeta", "alpha"};
    first.snapshot = snap;
    telemetry->recordTerminal(first);
    // Five minutes after the first event the second is held back and only counted. At eleven
    // minutes the third goes out with aggregateCount 2: itself plus the one held back.
    clock.advance(5 * 60'000);
    telemetry->recordTerminal(fallback());
    clock.advance(6 * 60'000);
    telemetry->recordTerminal(fallback(TerminalOutcome::exhausted));
    const auto events = sent();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["level"], "warning");
    EXPECT_EQ(events[0]["tags"]["detour"], "proxy");
    const Json c = context(events[0]);
    EXPECT_EQ(c["aggregateCount"], 1);
    EXPECT_EQ(c["appliedMode"], "bundled");
    EXPECT_EQ(c["appliedMatchesExpectation"], false);
    EXPECT_EQ(c["ruleSetSources"]["geosite-cn"], "embedded");
    EXPECT_EQ(c["absentTags"], Json::parse(R"(["alpha","zeta"])"));
    EXPECT_FALSE(c.contains("unexpectedTags"));
    EXPECT_EQ(context(events[1])["aggregateCount"], 2);
}

TEST_F(RuleSetTelemetryTest, UnknownConsentHoldsTheNewestAndTheGrantSendsIt) {
    ready(DiagnosticConsentState::unknown);
    // Each newer record replaces the held one, so operation 3 stays and the two before it are only
    // counted.
    for (int i = 0; i < 3; ++i) telemetry->recordTerminal(fallback());
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(telemetry->pending().size(), 1u);
    EXPECT_EQ(telemetry->pending()[0].context["operationId"], 3);
    EXPECT_EQ(telemetry->suppressedCount(), 2);

    service.setDiagnosticConsentGranted(true);  // the gate listener flushes
    const auto events = sent();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(context(events[0])["operationId"], 3);
    // One event sent plus two suppressed.
    EXPECT_EQ(context(events[0])["aggregateCount"], 3);
    EXPECT_TRUE(telemetry->pending().empty());
}

TEST_F(RuleSetTelemetryTest, HeldUntilTheReporterIsInitialised) {
    // Consent alone is not enough: the event stays pending until markAsInitialized, which then
    // releases it without a new record.
    service.setDiagnosticConsentGranted(true);
    telemetry->recordTerminal(fallback());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(telemetry->pending().size(), 1u);
    service.markAsInitialized(*client.options());
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(RuleSetTelemetryTest, ADenialDropsTheHeldEventAndEveryLaterOne) {
    ready(DiagnosticConsentState::unknown);
    telemetry->recordTerminal(fallback());
    telemetry->recordTerminal(fallback());
    service.setDiagnosticConsentGranted(false);
    EXPECT_TRUE(telemetry->pending().empty());
    // The denial clears the count too, so dropped events cannot reappear in a later aggregate.
    EXPECT_EQ(telemetry->suppressedCount(), 0);
    telemetry->recordTerminal(fallback());
    EXPECT_TRUE(telemetry->pending().empty());
    // A grant after the denial finds nothing held, so events recorded before it stay unsent.
    service.setDiagnosticConsentGranted(true);
    EXPECT_TRUE(sent().empty());
}
