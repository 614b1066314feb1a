// The rules behind the road: the stop reply contract, corroboration, claims and the settings-apply
// lease, the rule-set failure vocabulary, the mode rule and the user texts.
#include "support/fake_clock.h"
#include "support/worded_notices.h"
#include "vpn_fixture.h"

#include "app_localizations.h"
#include "exceptions/whmcs_exception.h"
#include "models/saved_settings.h"
#include "services/ip/desktop_proxy_state.h"
#include "services/ip/ip_detection_http_client.h"
#include "services/vpn/current_connected_node.h"
#include "services/vpn/error_translation_service.h"
#include "services/vpn/ruleset_fallback.h"
#include "services/vpn/vpn_mode_utils.h"

using namespace qn;
using namespace qn::test;

namespace {

// Feeds stop replies, written as JSON text, to parseSuccessPayload with the expected id op-1. A
// reply that arrives as a success is still turned into an error outcome when it names another
// operation, an unknown code, or no observed teardown.
TEST(VpnStopContract, RepliesBecomeOutcomes) {
    const QString op = "op-1";
    struct Row {
        const char* reply;
        VpnStopCode code;
        bool stopped;
        const char* message;  // nullptr: no message
    };
    // Each row gives the reply, then the code, stopped flag and message it must become. The flag
    // is not copied blindly: already_disconnected with stopped=false yields stopped=true, since
    // there is nothing left to tear down, while STOP_ERROR with stopped=true yields stopped=false.
    const Row rows[] = {
        {"true", VpnStopCode::success, true, nullptr},
        {"null", VpnStopCode::success, true, nullptr},
        {R"({"opId":"op-1","stopped":true})", VpnStopCode::success, true, nullptr},
        {R"({"opId":"op-1","stopped":false})", VpnStopCode::stopProtocolError, false,
         "stopVPN success payload asserts no observed teardown (stopped=false, code=null)"},
        {R"({"opId":"op-1","code":"already_disconnected","stopped":false})", VpnStopCode::alreadyDisconnected, true, nullptr},
        {R"({"opId":"op-2","stopped":true})", VpnStopCode::stopProtocolError, false, "stopVPN success did not echo opId (got: op-2)"},
        {R"({"opId":"op-1","code":"STOP_ERROR","cleanupErrors":["a","b"],"stopped":true})", VpnStopCode::stopError, false,
         "STOP_ERROR (cleanup: a,b)"},
        {R"({"opId":"op-1","code":"MAYBE"})", VpnStopCode::stopProtocolError, false, "stopVPN success payload declared an unknown code (MAYBE)"},
        {R"("done")", VpnStopCode::stopProtocolError, false, "stopVPN returned an unexpected payload type (String)"},
    };
    for (const auto& r : rows) {
        const VpnStopOutcome o = VpnStopOutcome::parseSuccessPayload(Json::parse(r.reply), op);
        EXPECT_EQ(o.code, r.code) << r.reply;
        EXPECT_EQ(o.stopped, r.stopped) << r.reply;
        // A null message in the row must match an absent message, not an empty one, so it is
        // mapped to nullopt before comparing.
        EXPECT_EQ(o.message, r.message ? std::optional<QString>(r.message) : std::nullopt) << r.reply;
        // Only a success may carry cleanup errors in the list. For STOP_ERROR the entries a and b
        // are folded into the message as "(cleanup: a,b)" and the list stays empty.
        EXPECT_TRUE(o.cleanupErrors.isEmpty() || o.code == VpnStopCode::success) << r.reply;
    }
    // A bare true has no opId to check, so it is accepted as success but flagged, which lets
    // callers tell it from a reply that echoed the operation.
    EXPECT_TRUE(VpnStopOutcome::parseSuccessPayload(Json(true), op).legacyBareSuccess);
}

// Drives the wait for a held disconnected state through its three endings: held long enough, timed
// out, and ended by an error state. The reader gives the current state and the stream gives the
// changes, and the wait takes account of both.
TEST(VpnStopContract, CorroborationWantsDisconnectedHeldForThreeHundredMs) {
    FakeClock clock;
    VpnStateStream stream;
    VpnConnectionState state = VpnConnectionState::disconnected;
    // Captures state by reference, so the later assignment changes what the following waits read.
    auto reader = [&]() { return state; };
    auto held = share(awaitCorroboratedDisconnectedState(reader, 10000, "op", &stream, &clock));
    clock.advance(200);
    // The reader still says disconnected here, so only the stream event can break the hold. It
    // comes at 200 ms, before the 300 ms are complete.
    stream.add(VpnConnectionState::connecting);
    clock.advance(50);
    stream.add(VpnConnectionState::disconnected);  // at 250 ms
    ASSERT_TRUE(advanceUntilDone(clock, held, 1000, 25));
    // The hold restarts with the event at 250 ms, so the earliest end is 250 + 300 = 550 ms. Had
    // the connecting event been ignored, the wait would have ended around 300 ms.
    EXPECT_GE(clock.monotonicMs(), 550);
    EXPECT_FALSE(held.hasError());

    state = VpnConnectionState::disconnecting;
    auto stuck = share(awaitCorroboratedDisconnectedState(reader, 10000, "op", &stream, &clock));
    // The budget of 11000 ms must exceed the 10000 ms limit of the wait, or the helper would give
    // up before the timeout can be observed.
    ASSERT_TRUE(advanceUntilDone(clock, stuck, 11000, 25));
    try {
        waitFor(stuck);
        // Reached only if the wait ended without throwing; the exception is the expected result.
        FAIL();
    } catch (const VpnStopCorroborationException& e) {
        EXPECT_EQ(e.failure, VpnStopCorroborationFailure::timeout);
        EXPECT_EQ(e.lastState, VpnConnectionState::disconnecting);
    }
    // An error state followed by disconnected does not count as a clean stop. The wait ends as
    // unknownTerminal within 1000 ms instead of running to its 10000 ms limit.
    auto doubtful = share(awaitCorroboratedDisconnectedState(reader, 10000, "op", &stream, &clock));
    stream.add(VpnConnectionState::genericError);
    stream.add(VpnConnectionState::disconnected);
    ASSERT_TRUE(advanceUntilDone(clock, doubtful, 1000, 25));
    try {
        waitFor(doubtful);
        FAIL();
    } catch (const VpnStopCorroborationException& e) {
        EXPECT_EQ(e.failure, VpnStopCorroborationFailure::unknownTerminal);
    }
}

// Fixture with a real VPNService on a fake clock, so the age and staleness limits can be tested to
// the millisecond. Tests change state through set() and count quiescence through the hook.
class VpnStateRules : public ::testing::Test {
protected:
    FakeClock clock;
    // Takes the clock on construction, so it must be declared after it. The service is declared
    // after both because it is given pointers to them, and members are destroyed in reverse order.
    RuleSetStatePublisher ruleSets{clock};
    std::unique_ptr<VPNService> vpn;
    int quiescent = 0;
    void SetUp() override {
        VPNService::Deps d;
        d.clock = &clock;
        d.ruleSets = &ruleSets;
        vpn = std::make_unique<VPNService>(d);
        // The lambda only forwards to a member coroutine. A lambda that was itself a coroutine
        // would reach its captures through the closure object, which would then have to outlive
        // the task.
        vpn->setQuiescenceHook([this]() { return countQuiescence(); });
    }
    // The co_return makes this a coroutine; without it the function would have to build and return
    // a Task itself.
    Task<> countQuiescence() {
        ++quiescent;
        co_return;
    }
    // Applies a state change and lets its follow-up work run, including work due 1 ms later. The
    // change happens before the clock moves, so it sees the time the test set up, and each call
    // then costs 1 ms, which the timing tests must count.
    void set(VpnConnectionState s, VpnStateOrigin o = VpnStateOrigin::velm) {
        runLong(vpn->updateState(s, o));
        drainEvents();
        clock.advance(1);
        drainEvents();
    }
};

// Within a session a sequence number must rise, and a new session starts its own order. Session A
// reaches 5, yet session B may begin at 1.
TEST_F(VpnStateRules, EnvelopeAdmissionOrdersBySessionAndSequence) {
    EXPECT_TRUE(vpn->admitEnvelopeSequence("vpn_connected", 5, QString("A")));
    EXPECT_FALSE(vpn->admitEnvelopeSequence("vpn_connected", 5, QString("A")));
    // The counter is shared by the event names: 3 is refused for onVPNError because vpn_connected
    // already took 5 in the same session.
    EXPECT_FALSE(vpn->admitEnvelopeSequence("onVPNError", 3, QString("A")));
    EXPECT_TRUE(vpn->admitEnvelopeSequence("vpn_connected", 1, QString("B")));
    EXPECT_TRUE(vpn->admitEnvelopeSequence("vpn_connected", std::nullopt, QString("B")));  // unordered: always admitted
    EXPECT_FALSE(vpn->admitEnvelopeSequence("vpn_connected", 1, QString("B")));           // and the counters stayed
    Json loose = Json::object();
    loose["stateSession"] = "A";
    loose["stateSeq"] = "7";
    // The sequence may arrive as text; "7" is read as the number 7.
    EXPECT_EQ(VPNService::readStateSequence(loose).second, 7);
    loose["stateSession"] = "";
    EXPECT_FALSE(VPNService::readStateSequence(loose).first.has_value());
}

TEST_F(VpnStateRules, StaleNativeDisconnectingAndWentDownEffects) {
    set(VpnConnectionState::connected);
    set(VpnConnectionState::disconnected);  // set by us
    // Our disconnected was set 1 ms before set() returned, so the native event below arrives 4991
    // ms after it and is dropped. The dropped call adds 1 ms and the next advance 10, so the
    // second event arrives at 5002 ms and is taken.
    clock.advance(4990);
    set(VpnConnectionState::disconnecting, VpnStateOrigin::native);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnected) << "a native disconnecting right after our terminal is stale";
    clock.advance(10);
    set(VpnConnectionState::disconnecting, VpnStateOrigin::native);
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::disconnecting);

    // genericError to disconnected takes a live tunnel's state down like any other change.
    set(VpnConnectionState::connected);
    // Turns on the proxy and, below, a proxy-chain snapshot, so that there is something for the
    // later fall to disconnected to clear. Without them the final checks would hold from the
    // start.
    DesktopProxyState::activate(10081);
    ProxyChainRuntimeSnapshot chain;
    chain.disposition = ProxyChainDisposition::applied;
    vpn->stageProxyChainSnapshot(chain);
    // Staging alone only parks the snapshot; promotion makes it the runtime one that the last
    // check reads.
    vpn->promotePendingProxyChainSnapshot();
    set(VpnConnectionState::genericError);
    set(VpnConnectionState::disconnected);
    EXPECT_FALSE(DesktopProxyState::shouldUseProxy());
    EXPECT_EQ(vpn->proxyChainRuntime(), ProxyChainRuntimeSnapshot::none());
}

// Follows the lease taken by a settings apply against the claims taken by connection work. A claim
// made before the commit defeats the apply, and one made after the commit has to wait for it.
TEST_F(VpnStateRules, ClaimsKeepSettingsAppliesApart) {
    auto refused = runLong(vpn->admitSettingsApply("sync"));
    ASSERT_TRUE(std::holds_alternative<VpnApplyRefusal>(refused));
    EXPECT_EQ(std::get<VpnApplyRefusal>(refused).toString(), "stateUnknown/stateNeverConfirmed: no VPN state has been confirmed yet");
    set(VpnConnectionState::disconnected);
    EXPECT_EQ(quiescent, 1) << "the first confirmed disconnected with no claim is quiescent";

    auto admitted = runLong(vpn->admitSettingsApply("sync"));
    ASSERT_TRUE(std::holds_alternative<VpnLeaseHandle>(admitted));
    auto lease = std::get<VpnLeaseHandle>(admitted);
    auto connect = vpn->claim("connect");
    // The second release must do nothing, otherwise the count of open claims would go wrong and
    // quiescence would be reported twice.
    connect->release();
    connect->release();
    drainEvents();
    // The quiescence hook runs from deferred work, so the clock is moved and the events drained
    // before the count is read.
    clock.advance(1);
    drainEvents();
    EXPECT_EQ(quiescent, 2) << "released twice, counted once";
    // The claim is already released, but its arrival alone spoils the lease: the state may have
    // changed since the apply was admitted. A returned value is the refusal, and an empty one
    // means the commit may go on.
    const auto pending = lease->beginCommit();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->toString(), "operationInFlight/claimArrivedBeforeCommit: claim \"connect\" registered before commit");
    EXPECT_FALSE(lease->release().committed);

    // If the apply were refused, std::get would throw here and fail the test, so no separate check
    // is needed.
    auto second = std::get<VpnLeaseHandle>(runLong(vpn->admitSettingsApply("sync2")));
    EXPECT_FALSE(second->beginCommit().has_value());
    auto parked = vpn->claim("node_switch");
    EXPECT_FALSE(parked->ready.isDone()) << "a claim after the commit waits for the apply";
    // Ending the lease reports that a claim came in during the commit and lets that claim proceed.
    // Its ready future completes once the events have been drained.
    const auto outcome = second->release();
    EXPECT_TRUE(outcome.claimedDuringCommit);
    EXPECT_TRUE(outcome.quiescenceLostDuringCommit());
    drainEvents();
    EXPECT_TRUE(parked->ready.isDone());
    // A lease is used up by its release; committing on it afterwards is a programming error and
    // throws instead of returning a refusal.
    EXPECT_THROW(second->beginCommit(), std::logic_error);
    // Released so that no claim is open when the next apply is asked for, leaving the connected
    // state as the cause of the refusal.
    parked->release();

    set(VpnConnectionState::connected);
    auto whileUp = runLong(vpn->admitSettingsApply("sync3"));
    EXPECT_EQ(std::get<VpnApplyRefusal>(whileUp).toString(), "vpnActive/stateConnected: tunnel is connected");
}

// A staged context belongs to the connection that follows it only for 300000 ms, with the limit
// itself included. At 300000 ms it becomes live and awaits calibration; at 300001 ms it does not.
TEST_F(VpnStateRules, StagedContextIsPromotedOnConnectedOnlyWhileFresh) {
    UnifiedConnectionContext ctx;
    ctx.epoch = 1;
    vpn->stageUnifiedContext(ctx);
    // The state change runs before set() adds its own 1 ms, so the context is exactly 300000 ms
    // old when it is judged.
    clock.advance(300000);
    set(VpnConnectionState::connected);
    ASSERT_TRUE(vpn->liveUnifiedContext().has_value());
    EXPECT_TRUE(vpn->unifiedCalibrationPending());
    set(VpnConnectionState::genericError);
    // Leaving connected for an error drops the live context and its pending calibration, so
    // neither can leak into the second half of the test.
    EXPECT_FALSE(vpn->liveUnifiedContext().has_value());
    EXPECT_FALSE(vpn->unifiedCalibrationPending());

    ctx.epoch = 2;
    vpn->stageUnifiedContext(ctx);
    clock.advance(300001);
    set(VpnConnectionState::connected);
    EXPECT_FALSE(vpn->liveUnifiedContext().has_value()) << "too old to be this connection's";
    // An expired context is discarded, not left staged, so a later connection cannot pick it up
    // either.
    EXPECT_FALSE(vpn->pendingUnifiedContext().has_value());
}

// Each native error code, together with its recoverable flag, decides the state that follows a
// connected tunnel.
TEST_F(VpnStateRules, NativeErrorsChooseTheState) {
    struct Row {
        const char* payload;
        VpnConnectionState expected;
    };
    // Unrecoverable errors end in disconnected, except the two failed-disconnect codes, which end
    // in genericError because the tunnel cannot be taken as down.
    // START_REFUSED_STOP_PENDING_SETTLEMENT gives genericError even without the flag, and a
    // recoverable error leaves the state alone.
    const Row rows[] = {
        {R"({"code":"DISCONNECT_TIMEOUT","recoverable":false})", VpnConnectionState::genericError},
        {R"({"code":"VPN_NOT_RUNNING","recoverable":false})", VpnConnectionState::disconnected},
        {R"({"code":"DISCONNECTION_FAILED","recoverable":false})", VpnConnectionState::genericError},
        {R"({"code":"SOMETHING_ELSE","recoverable":false})", VpnConnectionState::disconnected},
        {R"({"code":"START_REFUSED_STOP_PENDING_SETTLEMENT"})", VpnConnectionState::genericError},
        {R"({"code":"WARN","recoverable":true})", VpnConnectionState::connected},
    };
    for (const auto& r : rows) {
        set(VpnConnectionState::connected);
        clock.advance(3100);  // past any quarantine a time-out opened
        runLong(vpn->handleNativeVpnError(Json::parse(r.payload)));
        drainEvents();
        EXPECT_EQ(vpn->currentState(), r.expected) << r.payload;
    }
    set(VpnConnectionState::connecting);
    // With no localizations passed, the payload falls back to English text. It is marked as not
    // recoverable.
    const Json built = vpn->buildNativeEventErrorPayload(nullptr);
    EXPECT_EQ(built["code"], "native_event_error");
    EXPECT_EQ(built["message"], "VPN operation failed. Please try again.");
    EXPECT_EQ(built["recoverable"], false);
    // A code that is not text is rejected by an exception, not treated as an unknown code.
    EXPECT_THROW(runLong(vpn->handleNativeVpnError(Json::parse(R"({"code":7})"))), std::invalid_argument);
}

// Checks that raw core messages are recognised as rule-set download failures and reduced to a
// fixed set of codes.
TEST(VpnRuleSetFallback, FailureVocabulary) {
    struct Row {
        const char* text;
        bool download;
        const char* code;
    };
    // Where a text matches several causes, the more telling one wins: "i/o timeout: x509" is tls,
    // not a timeout, and "cancelled, status 404" is cancelled, not downloadHttp4xx. The last row
    // mentions a time-out but no rule set, so it is not a download failure.
    const Row rows[] = {
        {"initialize rule-set[0]: initial rule-set: geosite-cn: context deadline exceeded", true, "downloadTimeout"},
        {"initialize rule-set[0]: initial rule-set: geosite-cn: unexpected status: 404 Not Found", true, "downloadHttp4xx"},
        {"rule-set geoip-cn: Get \"https://x/cn.srs\": http 503", true, "downloadHttp5xx"},
        {"rule set geoip-cn: i/o timeout: x509: certificate signed by unknown authority", true, "tls"},
        {"initial rule-set: lookup cdn.example: no such host", true, "dns"},
        {"initial rule-set cancelled, status 404", true, "cancelled"},
        {"VPN startup timed out", false, "unknownSanitized"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(RuleSetFallback::looksLikeRuleSetDownloadFailure(r.text), r.download) << r.text;
        EXPECT_EQ(RuleSetFallback::ruleSetFailureCodeFor(r.text), r.code) << r.text;
    }
    // Only codes from the vocabulary pass through; "timeout" is not one of them, the code being
    // downloadTimeout.
    EXPECT_EQ(RuleSetFallback::sanitize(QString("timeout")), "unknownSanitized");
    // The detour is trimmed and compared without regard to case, so " DIRECT " counts as direct
    // and its alternate is proxy. There is no alternate the other way.
    EXPECT_EQ(RuleSetFallback::alternateRuleSetDownloadDetour(" DIRECT "), "proxy");
    EXPECT_FALSE(RuleSetFallback::alternateRuleSetDownloadDetour("proxy"));
    SavedSettings s;
    s.useCustomRules = true;
    s.customRuleUrls = {"https://example.org/mine.srs"};
    EXPECT_FALSE(RuleSetFallback::canFallBackToBundledRuleSets(s));
    // The custom URL is still in the list; switching the use of custom rules off is enough to
    // allow the fallback.
    s.useCustomRules = false;
    EXPECT_TRUE(RuleSetFallback::canFallBackToBundledRuleSets(s));
    // The same settings are refused once a list of tags is given that the fallback does not fully
    // cover.
    EXPECT_FALSE(RuleSetFallback::canFallBackToBundledRuleSets(s, {"geoip-cn", "geosite-private"}));
    // Only the source of the rule sets changes in the copy; the download detour is carried over.
    const SavedSettings copy = RuleSetFallback::copySettingsForBundledFallback(s);
    EXPECT_FALSE(copy.useRemoteRuleSets);
    EXPECT_EQ(copy.ruleSetDownloadDetour, s.ruleSetDownloadDetour);
}

// An operation is begun, staged with its document's hash, and promoted when the core echoes that
// hash. The publisher keeps the order of operations, so a late echo cannot displace a newer
// connection.
TEST(VpnRuleSetPublisher, OnlyACurrentEchoOfTheDispatchedDocumentPromotes) {
    FakeClock clock;
    RuleSetStatePublisher p(clock);
    RuleSetExpectation e;
    const qint64 older = p.beginOperation(e, std::nullopt);
    const qint64 newer = p.beginOperation(e, std::nullopt);
    p.stageDispatch(older, 5, "aaaa", deriveRuleSetGenerationSnapshot("{}", e));
    p.stageDispatch(newer, 6, "bbbb", deriveRuleSetGenerationSnapshot("{}", e));
    // A wrong echo returns nothing and leaves the operation open, which is why the next line can
    // still promote it.
    EXPECT_FALSE(p.promoteOnConnected(newer, QString("other")).has_value()) << "another document's echo";
    EXPECT_EQ(p.promoteOnConnected(newer, QString("bbbb"))->outcome, TerminalOutcome::connected);
    // The hash is right, but the newer operation already holds the slot, so the older one is
    // closed as superseded with the reason recorded.
    const auto stale = p.promoteOnConnected(older, QString("aaaa"));
    EXPECT_EQ(stale->outcome, TerminalOutcome::superseded);
    EXPECT_EQ(stale->suppressionReason, PromotionSuppressionReason::newerConnectionOwnsSlot);
    // Both earlier operations are closed, so these nine are the only live ones. The limit is
    // eight: the ninth pushes one out, and it is recorded as abandonedTimeout.
    for (int i = 0; i < 9; ++i) p.beginOperation(e, std::nullopt);
    EXPECT_EQ(p.liveOperations().size(), 8u);
    EXPECT_EQ(p.closedRecords().back().outcome, TerminalOutcome::abandonedTimeout);
    EXPECT_FALSE(p.finish(newer, TerminalOutcome::cancelled).has_value()) << "closed once";
}

// TUN mode needs both the setting and the admin rights; with either missing the mode is proxy.
TEST(VpnModeRules, OneRuleDecidesTunOrProxy) {
    SavedSettings s;
    s.linuxUseTunMode = true;
    EXPECT_TRUE(VpnModeUtils::isProxyMode(s)) << "TUN needs the rights too";
    s.linuxIsAdmin = true;
    EXPECT_FALSE(VpnModeUtils::isProxyMode(s));
    // An APPDIR in the environment rules TUN out even though the setting and the rights are both
    // there. Comparing with false also proves that an answer was given, as an empty optional is
    // not equal to false.
    EXPECT_EQ(VpnModeUtils::isTunModeForPlatform({{"APPDIR", "/tmp/.mount"}}, &s), false);
    EXPECT_EQ(VpnModeUtils::isTunModeForPlatform({}, &s), true);
    // Without settings the answer is unknown, not false.
    EXPECT_FALSE(VpnModeUtils::isTunModeForPlatform({}, nullptr).has_value());
    EXPECT_FALSE(VpnModeUtils::isProxyModeForPlatform("plan9", s));
}

TEST(VpnErrorTexts, ExceptionsAndStagesReadAsTheUserShouldSeeThem) {
    Json details = Json::object();
    details["port"] = 7890;
    // Takes the exception by value with its exact type, because make_exception_ptr stores the
    // static type and a base-class parameter would slice off the key and details. The null
    // localizations select the built-in English texts.
    auto text = [](auto e) { return ErrorTranslationService::translateException(std::make_exception_ptr(e), nullptr); };
    EXPECT_EQ(text(VPNConnectionException("x", std::nullopt, QString("vpnErrorNetworkSharePortConflict"), details)),
              "Port 7890 is in use. Pick another port in Network Sharing settings.");
    // Without details the text is still produced, with nothing where the port number goes.
    EXPECT_EQ(text(VPNConnectionException("x", std::nullopt, QString("vpnErrorNetworkSharePortConflict"))),
              "Port  is in use. Pick another port in Network Sharing settings.");
    // With no localization key, the exception's own message is shown as it is.
    EXPECT_EQ(text(VPNConnectionException("raw text")), "raw text");
    EXPECT_EQ(text(WHMCSException("errorAccessDeniedWithMessage", "m", false)), "Access denied: ");
    // Leading "... error:" prefixes are removed repeatedly, and a closing "error 42." is cut off.
    EXPECT_EQ(VPNErrorService::formatError("start error: inner error: the tunnel failed error 42."), "the tunnel failed");
    // Here the text ends in a bracket, so the closing code is not cut; only the brackets go and
    // "error 42." stays.
    EXPECT_EQ(VPNErrorService::formatError("error: broken (error 42.)"), "broken error 42.");

    QStringList shown;
    test::WordedNotices show([&](bool, const QString& t) { shown << t; });
    // The reason "none" shows no notice, so the list below holds the text of the second stage
    // alone.
    VPNErrorService::handleStage(Json("disconnected:error:none"), nullptr, &show);
    VPNErrorService::handleStage(Json("disconnected:error:VPN permission denied by user"), nullptr, &show);
    EXPECT_EQ(shown, QStringList{"VPN permission denied by user"});
    EXPECT_THROW(VPNErrorService::handleStage(Json(3), nullptr, &show), std::invalid_argument);
}

// Port choice is tested with injected probes, so no real socket is involved. The probe returns
// true for a free port.
TEST(VpnPorts, SharingPortSkipsTheControllerRangeAndConflictsWhenShared) {
    VpnPortState state;
    QList<int> probed;
    VpnPortPreparation prep(&state, [&](int port) {
        probed << port;
        return port == 9089 || port == 9098;
    });
    const QString doc = R"({"inbounds":[{"type":"mixed","tag":"mixed-ip-detection","listen_port":9200},{"type":"mixed","tag":"mixed-in","listen_port":9088}]})";
    const auto moved = prep.applyNetworkSharingPortFallback(doc, 9088, false);
    // Read before the next call, which probes again and would add to the list. The wanted port is
    // tried first, then its neighbour 9089, which is free.
    EXPECT_EQ(probed, QList<int>({9088, 9089}));
    EXPECT_EQ(moved.port, 9089);
    // Compares raw text, so the rewritten document must stay compact and keep tag ahead of
    // listen_port.
    EXPECT_TRUE(moved.config.contains(R"("tag":"mixed-in","listen_port":9089)"));
    EXPECT_TRUE(moved.config.contains(R"("listen_port":9200)")) << "the IP-detection listener stays";
    try {
        // With the last argument true the port may not be moved: a busy 9088 raises an exception
        // that carries the port for the user's message.
        prep.applyNetworkSharingPortFallback(doc, 9088, true);
        FAIL();
    } catch (const VPNConnectionException& e) {
        EXPECT_EQ(e.localizationKey, "vpnErrorNetworkSharePortConflict");
        EXPECT_EQ(e.details["port"], 9088);
    }
    // The whole controller range busy: a system-given port that is not an inbound's.
    std::vector<int> offered{9200, 40001};
    // The probe calls every port busy, so the port supplier is asked. Its first offer, 9200, is
    // already an inbound's port and is passed over; the second, 40001, is taken. The list needs
    // one entry for each request.
    VpnPortPreparation busy(&state, [](int) { return false; }, [&]() {
        const int p = offered.front();
        offered.erase(offered.begin());
        return std::optional<int>(p);
    });
    const QString withController = R"({"inbounds":[{"tag":"x","listen_port":9200}],"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090"}}})";
    EXPECT_TRUE(busy.applyDesktopPortFallback(withController).contains("127.0.0.1:40001"));
    // The chosen port is also written to the shared state, so it agrees with the address in the
    // document.
    EXPECT_EQ(state.clashApiPort, 40001);
}

} // namespace

namespace {

// A start the core refused names its cause after the generic text; a missing core names only the
// remedies, never after a failure to load preferences.
TEST(VpnErrorTexts, ACoreFailureIsFollowedByItsCause) {
    Json notFound = Json::object();
    notFound["causeCode"] = "CORE_NOT_FOUND";
    notFound["cause"] = "The sing-box core was not found. Install sing-box or set QUORBIXNET_CORE.";
    const auto missing = std::make_exception_ptr(VPNConnectionException("Failed to load preferences: x", std::nullopt,
                                                                        QStringLiteral("vpnErrorLoadPreferencesFailed"), notFound));
    // The cause replaces the generic text altogether, as shown by the missing "Failed to load" in
    // front.
    EXPECT_EQ(ErrorTranslationService::translateException(missing, nullptr),
              "The sing-box core was not found. Install sing-box or set QUORBIXNET_CORE.");
    // In the user's language the remedies are the catalogue's, not the native side's English.
    const auto arabic = lookupAppLocalizations(QStringView(u"ar"));
    EXPECT_EQ(ErrorTranslationService::translateException(missing, arabic.get()), arabic->vpnErrorCoreNotFound());
    const auto english = lookupAppLocalizations(QStringView(u"en"));
    EXPECT_EQ(ErrorTranslationService::translateException(missing, english.get()), english->vpnErrorCoreNotFound());
    EXPECT_TRUE(arabic->vpnErrorCoreNotFound().contains(QStringLiteral("QUORBIXNET_CORE")));
    // The Arabic text keeps the variable name, which must be typed exactly, but holds none of the
    // English sentence.
    EXPECT_FALSE(arabic->vpnErrorCoreNotFound().contains(QStringLiteral("Install")));
    Json failed = Json::object();
    failed["causeCode"] = "CORE_START_FAILED";
    failed["cause"] = "sing-box exited with code 1: start service: bad key";
    const auto refused = std::make_exception_ptr(VPNConnectionException("Failed to load preferences: y", std::nullopt,
                                                                        QStringLiteral("vpnErrorLoadPreferencesFailed"), failed));
    // Any other cause is appended to the generic text after a colon. That text comes from the key,
    // so the "y" in the exception's own message does not appear.
    EXPECT_EQ(ErrorTranslationService::translateException(refused, nullptr),
              "Failed to load VPN preferences: sing-box exited with code 1: start service: bad key");
    // With no details there is no cause, and the generic text stands alone without a trailing
    // colon.
    const auto bare = std::make_exception_ptr(VPNConnectionException("m", std::nullopt, QStringLiteral("vpnErrorLoadPreferencesFailed")));
    EXPECT_EQ(ErrorTranslationService::translateException(bare, nullptr), "Failed to load VPN preferences");
}

// While the tunnel runs in proxy mode the public-IP lookups go through the local proxy; local hosts
// and a tunnel without the desktop proxy go direct.
TEST(IpDetectionClient, LookupsUseTheLocalProxyOnlyWhileItIsActive) {
    const QUrl lookup("https://ip.example.test/json");
    // The proxy state is static and outlives a single test, so it is reset before the first check
    // and again at the end.
    DesktopProxyState::deactivate();
    EXPECT_FALSE(IpDetectionHttpClient::proxyFor(lookup));
    DesktopProxyState::activate(18081);
    EXPECT_EQ(IpDetectionHttpClient::proxyFor(lookup), QUrl("http://127.0.0.1:18081"));
    // Local addresses bypass the proxy even while it is active, so requests to a local service are
    // not sent through the tunnel.
    EXPECT_FALSE(IpDetectionHttpClient::proxyFor(QUrl("http://127.0.0.1:9090/version")));
    EXPECT_FALSE(IpDetectionHttpClient::proxyFor(QUrl("http://localhost/x")));
    DesktopProxyState::deactivate();
    EXPECT_FALSE(IpDetectionHttpClient::proxyFor(lookup));
}

// The display name is chosen in order: displayName first, then name, then the id as text, and the
// caller's fallback last.
TEST(ConnectedNode, DisplayNameFallsBackForEmptyOrMissingNames) {
    NewSystemProduct n;
    n.name = "Tokyo 1";
    EXPECT_EQ(connectedNodeDisplayName(DisplayableNode(n), "fb"), "Tokyo 1");
    EXPECT_EQ(connectedNodeDisplayName(std::nullopt, "fb"), "fb");
    EXPECT_EQ(connectedNodeDisplayName(DisplayableNode(Json::parse(R"({"name":"","id":7})")), "fb"), "fb");
    // A node with no name at all is still identified by its id, so "7" is used ahead of the
    // fallback.
    EXPECT_EQ(connectedNodeDisplayName(DisplayableNode(Json::parse(R"({"id":7})")), "fb"), "7");
    EXPECT_EQ(connectedNodeDisplayName(DisplayableNode(Json::parse(R"({"displayName":"Auto JP","name":"x"})")), "fb"), "Auto JP");
}

// Being promoted is not enough for a context to name the connected node; it must be calibrated
// too.
TEST(ConnectedNode, OnlyACalibratedContextNamesANodeAndAnAutomaticGroupIsLeftToItsService) {
    FakeClock clock;
    VPNService::Deps d;
    d.clock = &clock;
    VPNService vpn(d);
    EXPECT_FALSE(currentConnectedNode(vpn));
    UnifiedConnectionContext c;
    c.initialDefaultTag = "node_1";
    c.selectorTargetTags = {"node_1", "auto_JP"};
    NewSystemProduct n;
    n.name = "Tokyo 1";
    // The selected tag does map to a node, so the empty answer at the end does not come from a
    // missing entry.
    c.tagToNode = {{"node_1", ProductNode(n)}};
    c.currentSelectedTag = "node_1";
    vpn.stageUnifiedContext(c);
    vpn.promotePendingContext();
    EXPECT_FALSE(currentConnectedNode(vpn)) << "not calibrated yet";
}

} // namespace
