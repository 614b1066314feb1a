// What the native reports set off: the went-down effects (also after genericError), the origin
// capture, and the auto-reconnect restore owed after an aborted node switch, kept on disk.
#include "support/fake_clock.h"
#include "support/worded_notices.h"
#include "vpn_fixture.h"

#include "models/saved_settings.h"
#include "services/api/origin_header_source.h"
#include "services/ip/desktop_proxy_state.h"
#include "storage/key_value_store.h"
#include "storage/storage_init_service.h"
#include "support/recording_telemetry.h"
#include "support/temp_dir.h"

using namespace qn;
using namespace qn::test;

namespace {

namespace m = native::vpn_methods;
namespace st = native::vpn_status;

// Stands in for the origin lookup and counts only the captures asked for on a disconnect. The
// other calls give inert answers, so a count of 1 means the service ran that effect exactly once.
class CountingOrigin final : public OriginHeaderSource {
public:
    int captures = 0;
    Task<OriginCaptureOutcome> ensureOriginReady() override { co_return OriginCaptureOutcome::skippedState; }
    Task<OriginCaptureOutcome> captureOriginIpIfDisconnected() override {
        ++captures;
        co_return OriginCaptureOutcome::stored;
    }
    HttpHeaders getApiHeaders() override { return {}; }
    Task<bool> clear() override { co_return true; }
};

// The native side as far as these reports need it: the restore call is recorded and answered as
// the test says.
class RestoreNative {
public:
    explicit RestoreNative(native::NativeMessenger& m) : _m(m) {
        // The handler holds a pointer to this object, so the destructor has to take it out again:
        // the messenger outlives the script in the fixture.
        _m.setNativeHandler(native::kVpnChannel, [this](native::MethodCall c) { return handle(std::move(c)); });
    }
    ~RestoreNative() { _m.setNativeHandler(native::kVpnChannel, {}); }

    QList<bool> restores;
    std::optional<QString> failWith;  // a platform error code
    std::optional<Completer<void>> hold;

private:
    // The call is taken by value because this coroutine may suspend below, and a reference could
    // be gone by the time it resumes.
    Task<Json> handle(native::MethodCall c) {
        if (c.method == m::isRunning) co_return Json(false);
        if (c.method == m::restoreUserAutoReconnectPreference) {
            // Recorded before any waiting or failing, so a test can see that the call has arrived
            // while its answer is still held back.
            restores << c.arguments.get<bool>();
            if (hold) {
                const SharedFuture<void> wait = hold->future();
                co_await wait;
            }
            // Read after the wait, so a held call fails or succeeds by what the test has set at
            // the moment of release.
            if (failWith) throw native::PlatformException(*failWith, "refused");
            co_return Json(true);
        }
        co_return Json();
    }
    native::NativeMessenger& _m;
};

// Runs a real VPNService against a scripted native side and a store in a temporary directory. The
// service gets raw pointers to its neighbours and is therefore declared last and destroyed first.
// Tests feed it native reports and read the results from the script, the telemetry, the origin
// counter and the disk.
class VpnEffects : public ::testing::Test {
protected:
    FakeClock clock;
    native::NativeMessenger messenger;
    RestoreNative script{messenger};
    native::MethodChannel vpnChannel{native::kVpnChannel, &messenger};
    native::MethodChannel coreChannel{native::kCoreChannel, &messenger};
    VpnNativeApi api{vpnChannel, coreChannel};
    CountingOrigin origin;
    RecordingTelemetry telemetry;
    QStringList shown;
    test::WordedNotices notices{[this](bool information, const QString& t) {
        // Only error notices are kept; informational ones are dropped, so an empty list means that
        // no error was shown.
        if (!information) shown << t;
    }};
    SavedSettings settings;
    qn::test::TempDir dir;
    std::unique_ptr<KeyValueStore> kv;
    StorageInitService storageInit;
    std::unique_ptr<VPNService> vpn;

    void SetUp() override {
        // The clock is installed process-wide, so TearDown must take it out before this fixture's
        // member dies.
        Clock::setInstance(&clock);
        openStore();
    }
    void TearDown() override {
        // A test that ended early can leave a restore call suspended. Releasing it and draining
        // lets the coroutine finish while the service it belongs to still exists.
        if (script.hold) script.hold->complete();
        drainEvents();
        vpn.reset();
        kv.reset();
        // The proxy flag is process-wide and would otherwise leak into the next test.
        DesktopProxyState::deactivate();
        Clock::setInstance(nullptr);
    }
    void openStore() {
        // The service keeps a raw pointer to the store, so it has to go before the store is
        // replaced.
        vpn.reset();
        // The directory stays the same, so the new store sees what the previous one wrote, as
        // after a restart of the application.
        kv = std::make_unique<KeyValueStore>(dir.path(), clock);
        runLong(kv->initialize());
    }
    // Each call builds a new service over the current store: memory starts afresh while the disk
    // keeps its state. The init pointer may be null, which gives a service without any signal that
    // storage is ready.
    void start(StorageInitService* init) {
        VPNService::Deps d;
        bindChannels(d, &messenger);
        d.native = &api;
        d.clock = &clock;
        d.origin = &origin;
        d.telemetry = &telemetry;
        d.store = kv.get();
        d.storageInit = init;
        // Settings are fetched through a callback, so a test may change them after start and the
        // service gets the new value at its next load.
        d.loadSettings = [this]() { return currentSettings(); };
        d.notices = &notices;
        vpn = std::make_unique<VPNService>(d);
        runLong(vpn->initialize());
        drainEvents();
    }
    // A copy: co_return of a member would move out of it.
    Task<SavedSettings> currentSettings() {
        SavedSettings copy = settings;
        co_return copy;
    }
    // Sends a status through the entry point the native side uses. The drain afterwards lets
    // effects finish that outlast the handler itself.
    void report(const char* status) {
        Json payload = Json::object();
        payload["status"] = status;
        runLong(vpn->handlePlatformMethodCall(m::onVPNStateChanged, payload));
        drainEvents();
    }
    void nativeError(const char* code, bool recoverable) {
        Json payload = Json::object();
        payload["code"] = code;
        payload["message"] = "core failed";
        payload["recoverable"] = recoverable;
        runLong(vpn->handlePlatformMethodCall(m::onVPNError, payload));
        drainEvents();
    }
    // Reads through a second store over the same directory, so a value held only in the first
    // store's memory does not count. An empty result means the key was never written, which
    // differs from a stored false.
    std::optional<Json> onDisk() {
        KeyValueStore reread(dir.path(), clock);
        runLong(reread.initialize());
        return reread.read(NodeSwitchRestoreMarker::kKey);
    }
};

TEST_F(VpnEffects, EveryWayDownRunsTheWentDownEffectsAndCapturesTheOrigin) {
    struct Case {
        const char* name;
        std::vector<const char*> after;  // after connected (with a live exit proxy and the desktop proxy on)
        bool wentDown;
    };
    // genericError alone does not count as down: the last row keeps the proxy and the chain and
    // captures nothing, while the row before it runs the effects once the disconnected report
    // follows.
    const Case cases[] = {
        {"connected -> disconnected", {st::disconnected}, true},
        {"connected -> disconnecting -> disconnected", {st::disconnecting, st::disconnected}, true},
        {"connected -> genericError -> disconnected", {"generic_error", st::disconnected}, true},
        {"connected -> genericError", {"generic_error"}, false},
    };
    storageInit.markInitialized();
    for (const Case& c : cases) {
        origin.captures = 0;
        start(&storageInit);
        report(st::disconnected);  // the first state: nothing went down
        EXPECT_EQ(origin.captures, 0) << c.name;
        report(st::connecting);
        ProxyChainRuntimeSnapshot chain;
        chain.disposition = ProxyChainDisposition::applied;
        chain.exit = "chain-exit";
        // Staged before the connected report, which is what turns the staged snapshot into the
        // runtime one checked below.
        vpn->stageProxyChainSnapshot(chain);
        report(st::connected);
        ASSERT_EQ(vpn->proxyChainRuntime(), chain) << c.name;
        DesktopProxyState::activate(18080);
        // Counting restarts here, so the final figure covers only the steps after connected.
        origin.captures = 0;
        for (const char* step : c.after) {
            // This word is a marker of the table and is not sent as a status; it is turned into a
            // native error report with a code.
            if (QString(step) == "generic_error") nativeError(native::stop_codes::disconnectionFailed, false);
            else report(step);
        }
        if (QString(c.after.front()) == "generic_error") EXPECT_EQ(vpn->currentState(), c.wentDown ? VpnConnectionState::disconnected : VpnConnectionState::genericError) << c.name;
        EXPECT_EQ(DesktopProxyState::shouldUseProxy(), !c.wentDown) << c.name;
        EXPECT_EQ(vpn->proxyChainRuntime() == ProxyChainRuntimeSnapshot::none(), c.wentDown) << c.name;
        // In the error-then-disconnected row the count must be 1: the error adds no capture of its
        // own.
        EXPECT_EQ(origin.captures, c.wentDown ? 1 : 0) << c.name;
        EXPECT_FALSE(vpn->liveUnifiedContext().has_value()) << c.name;
        DesktopProxyState::deactivate();
    }
}

TEST_F(VpnEffects, AnOwedRestoreSurvivesARestartAndIsRedeemedByTheFirstConnectedTunnel) {
    storageInit.markInitialized();
    start(&storageInit);
    runLong(vpn->setNodeSwitchNativeRestorePending());
    // Arming has reached the disk by the time the call is done, which is what lets the marker
    // outlive the process.
    EXPECT_EQ(onDisk(), Json(true));

    openStore();  // a new process over the same disk
    start(&storageInit);
    // Changed after start on purpose: the restore must carry the user's setting as it is at
    // redemption, so the native side receives false.
    settings.enableAutoReconnect = false;
    report(st::connecting);
    EXPECT_TRUE(script.restores.isEmpty());
    report(st::connected);
    ASSERT_EQ(script.restores, QList<bool>{false});
    EXPECT_FALSE(vpn->restoreMarker().valueInMemory());
    // Redeeming stores false under the key and does not remove it, hence a value and not an empty
    // result.
    EXPECT_EQ(onDisk(), Json(false));
    // Redeemed: a repeated connected owes nothing.
    report(st::connected);
    EXPECT_EQ(script.restores.size(), 1);
}

TEST_F(VpnEffects, OnlyARestoreTheNativeSideTookOrCannotTakeRedeemsTheMarker) {
    storageInit.markInitialized();
    // A platform that lacks the feature will not accept a later try either, so keeping the marker
    // would owe the restore for good. A busy one may accept it next time, so there the marker has
    // to stay.
    const std::pair<std::optional<QString>, bool> cases[] = {
        {QString("NOT_SUPPORTED"), false},  // cleared anyway
        {QString("BUSY"), true},            // stays armed for the next tunnel
        {std::nullopt, false},
    };
    for (const auto& [failure, staysArmed] : cases) {
        // All rounds share one disk. The BUSY round leaves true behind for the next start, and
        // arming again below gives each round the same beginning.
        start(&storageInit);
        runLong(vpn->setNodeSwitchNativeRestorePending());
        script.failWith = failure;
        runLong(vpn->restoreNodeSwitchNativeStateIfPending("test"));
        drainEvents();
        EXPECT_EQ(vpn->restoreMarker().valueInMemory(), staysArmed) << failure.value_or("ok").toStdString();
        EXPECT_EQ(onDisk(), Json(staysArmed)) << failure.value_or("ok").toStdString();
    }
}

TEST_F(VpnEffects, AnAbortDuringARedemptionKeepsTheMarkerArmed) {
    storageInit.markInitialized();
    start(&storageInit);
    runLong(vpn->setNodeSwitchNativeRestorePending());
    script.hold.emplace();
    // Started but not awaited: the native answer is held, so the redemption stays half done while
    // the test goes on.
    const auto redemption = share(vpn->restoreNodeSwitchNativeStateIfPending("tunnel_connected"));
    // The second arming must come after the native side has received the call. Any earlier and the
    // one restore could rightly cover both aborts.
    ASSERT_TRUE(pumpUntil([&] { return script.restores.size() == 1; }));
    runLong(vpn->setNodeSwitchNativeRestorePending());  // a newer abort
    script.hold->complete();
    waitLong(redemption);
    drainEvents();
    // The restore that succeeded answers the older abort. If its completion cleared the marker,
    // the restore owed for the newer abort would be lost.
    EXPECT_TRUE(vpn->restoreMarker().valueInMemory());
    EXPECT_EQ(onDisk(), Json(true));
}

TEST_F(VpnEffects, AMarkerArmedBeforeStorageIsUpIsFlushedOnceItIs) {
    StorageInitService late;
    start(&late);
    // Kept as a future because the write cannot finish until storage is ready; running it to the
    // end here would wait for a signal that is sent only further down.
    const auto armed = share(vpn->setNodeSwitchNativeRestorePending());
    drainEvents();
    EXPECT_TRUE(vpn->restoreMarker().valueInMemory());
    // No value at all, not false: memory is armed at once while the disk is still untouched.
    EXPECT_FALSE(onDisk().has_value());
    late.markInitialized();
    waitLong(armed);
    EXPECT_EQ(onDisk(), Json(true));

    // Without a readiness signal at all the write stays owed in memory.
    openStore();
    start(nullptr);
    runLong(vpn->setNodeSwitchNativeRestorePending());
    // The disk still holds true from the first half, so it would prove nothing here; the owed
    // write and the value in memory are checked instead.
    EXPECT_TRUE(vpn->restoreMarker().writeOwed());
    EXPECT_TRUE(vpn->restoreMarker().valueInMemory());
}

// A node switch that gives up: its marker is armed, and the owed restore runs at once when the
// teardown went out with no start after it or when the tunnel still runs; a stale finaliser is
// ignored.
TEST_F(VpnEffects, AnAbortedSwitchArmsTheMarkerAndRestoresAtOnceWhenItsTeardownLeftNoStart) {
    storageInit.markInitialized();
    struct Case {
        const char* name;
        bool tunnelWentDown;
        bool teardownDispatched;
        const char* phase;  // the diagnostic of the immediate restore; null: only armed
    };
    // The restore runs at once for (down, dispatched) and (still up, not dispatched). With the
    // tunnel down and nothing dispatched, the marker only stays armed for a later tunnel. That row
    // is last because its marker remains true on disk, and the connected report of a following row
    // would redeem it.
    const Case cases[] = {
        {"teardown dispatched, no start", true, true, "vpn_stop.node_switch_abort_stop_without_start"},
        {"tunnel still up", false, false, "vpn_stop.node_switch_abort_immediate_restore"},
        {"down, nothing dispatched", true, false, nullptr},
    };
    settings.enableAutoReconnect = false;
    for (const Case& c : cases) {
        start(&storageInit);
        // Cleared before the reports, so a restore set off by the connected report would be
        // counted too and break the exact count below.
        script.restores.clear();
        report(st::connecting);
        report(st::connected);
        const auto teardown = share(vpn->disconnectForNodeSwitching(QStringLiteral("{}"), {}));
        // The teardown waits on the fake clock, so time is moved on until it is done, within 20000
        // ms.
        ASSERT_TRUE(advanceUntilDone(clock, teardown, 20000)) << c.name;
        const std::optional<QString> opId = waitFor(teardown);
        // The id names the switch that holds the latch. The abort has to present the same one to
        // be heard.
        ASSERT_TRUE(opId.has_value()) << c.name;
        if (c.tunnelWentDown) report(st::disconnected);
        // Leaves only the diagnostics of the abort itself for the phase checks.
        telemetry.diagnostics.clear();

        const auto abort = share(vpn->abortNodeSwitchReconnect(opId, QStringLiteral("node_switch_connect_exhausted"), false,
                                                               c.teardownDispatched));
        ASSERT_TRUE(advanceUntilDone(clock, abort, 5000)) << c.name;
        waitFor(abort);
        drainEvents();
        QStringList phases;
        for (const auto& d : telemetry.diagnostics) phases << d.phase;
        EXPECT_FALSE(vpn->nodeSwitchInFlight()) << c.name;
        EXPECT_TRUE(phases.contains("vpn_stop.node_switch_abort")) << c.name;
        const bool restored = c.phase != nullptr;
        if (restored) EXPECT_TRUE(phases.contains(c.phase)) << c.name << ": " << phases.join(", ").toStdString();
        ASSERT_EQ(script.restores.size(), restored ? 1 : 0) << c.name;
        if (restored) EXPECT_FALSE(script.restores.first()) << c.name;  // the user's choice, off
        // Exactly one of the two holds: either the restore ran and the marker is cleared, or
        // nothing ran and it is still armed, in memory and on disk alike.
        EXPECT_EQ(vpn->restoreMarker().valueInMemory(), !restored) << c.name;
        EXPECT_EQ(onDisk(), Json(!restored)) << c.name;

        // A finaliser of a switch that no longer owns the latch changes nothing.
        telemetry.diagnostics.clear();
        runLong(vpn->abortNodeSwitchReconnect(QStringLiteral("another-switch"), QStringLiteral("late"), true, true));
        EXPECT_TRUE(telemetry.diagnostics.empty()) << c.name;
        EXPECT_EQ(script.restores.size(), restored ? 1 : 0) << c.name;
        // The list is never cleared in this test, so this covers the earlier rows as well: giving
        // up a switch raises no error notice by itself.
        EXPECT_TRUE(shown.isEmpty()) << c.name;
    }
}

// A controller that never answers: each calibration probes for 5 s, three retries follow 4 s
// after each failure, and the fourth failure releases the selector state unverified.
TEST_F(VpnEffects, CalibrationThatNeverReachesTheControllerIsReleasedAfterThreeRetries) {
    storageInit.markInitialized();
    start(&storageInit);
    UnifiedConnectionContext context;
    context.epoch = 9;
    context.initialDefaultTag = "node_1";
    // Staged before connecting; the connected report makes it the live context and opens the
    // calibration.
    vpn->stageUnifiedContext(context);
    report(st::connecting);
    report(st::connected);
    ASSERT_TRUE(vpn->liveUnifiedContext().has_value());
    EXPECT_TRUE(vpn->unifiedCalibrationPending());
    EXPECT_TRUE(vpn->pendingCalibration());  // no controller port known yet

    Json status = Json::object();
    status["available"] = true;
    status["port"] = freePort();  // nothing listens there
    runLong(vpn->handlePlatformMethodCall(m::onClashApiStatus, status));
    auto released = [&] { return vpn->liveUnifiedContext() && vpn->liveUnifiedContext()->calibrationConfirmed; };
    // Four probes of 5 s and three pauses of 4 s make 32 s of fake time. The loop allows 8000
    // steps of 10 ms, or 80 s, and drains after each step so that timers and socket events can
    // take turns.
    for (int i = 0; i < 8000 && !released(); ++i) {
        clock.advance(10);
        drainEvents();
    }
    ASSERT_TRUE(released());
    EXPECT_FALSE(vpn->unifiedCalibrationPending());
    EXPECT_FALSE(vpn->pendingCalibration());
    int exhausted = 0;
    for (const auto& b : telemetry.breadcrumbs)
        if (b.message == "VPN calibration budget exhausted — UI released unverified") {
            ++exhausted;
            // Four attempts are the first calibration and its three retries.
            EXPECT_EQ(b.data["attempts"], 4);
            EXPECT_EQ(b.data["epoch"], 9);
        }
    EXPECT_EQ(exhausted, 1);
    // Released, not verified: the selector's member was never confirmed.
    EXPECT_EQ(vpn->liveUnifiedContext()->currentSelectedTag, "");
}

// A null id leaves the field out altogether. The default log list has a number between two
// strings, so a reader that keeps only text ends up with two lines, which is also the reported
// count.
Json crashReport(std::optional<qint64> id, const char* summary, Json lastLogs = Json::array({"line one", 7, "line two"})) {
    Json p = Json::object();
    if (id) p["recoveryId"] = *id;
    p["summary"] = summary;
    p["logCount"] = 2;
    p["lastLogs"] = std::move(lastLogs);
    return p;
}

TEST_F(VpnEffects, ACoreCrashIsReportedOnceAndItsEventWaitsForConsent) {
    storageInit.markInitialized();
    telemetry.consent = DiagnosticConsentState::unknown;
    start(&storageInit);
    auto crash = [&](const Json& p) { runLong(vpn->handlePlatformMethodCall(m::onLibboxCrashRecovered, p)); };
    crash(crashReport(5, "panic: runtime error"));
    crash(crashReport(5, "another text, same recovery"));  // same id: a repeat
    crash(crashReport(std::nullopt, "panic: runtime error"));  // same content without an id: a repeat
    ASSERT_EQ(shown, QStringList{"VPN connection issue detected. Details: panic: runtime error"});
    int crashCrumbs = 0;
    for (const auto& b : telemetry.breadcrumbs)
        if (b.category == "vpn.crash") {
            ++crashCrumbs;
            EXPECT_EQ(b.data["last_logs"], Json::array({"line one", "line two"}));  // only text lines
        }
    EXPECT_EQ(crashCrumbs, 1);
    // The log entry is recorded while consent is still unknown; only the event is held back.
    ASSERT_EQ(telemetry.logs.size(), 1u);
    EXPECT_EQ(telemetry.logs[0].attributes["crash_type"], "libbox_native");

    // Held until consent is known, then sent once with its tag.
    EXPECT_TRUE(vpn->pendingCrashEvent().has_value());
    EXPECT_TRUE(telemetry.messages.empty());
    telemetry.consent = DiagnosticConsentState::granted;
    telemetry.notifyGateChanged();
    drainEvents();
    ASSERT_EQ(telemetry.messages.size(), 1u);
    EXPECT_EQ(telemetry.messages[0].message, "[LIBBOX] native crash recovered");
    EXPECT_EQ(telemetry.messages[0].tags.at("vpn_crash_kind"), "libbox_fatal_recovery_v1");
    EXPECT_FALSE(vpn->pendingCrashEvent().has_value());
    // The listener is gone once the event is sent, so later consent changes have nothing left to
    // send.
    EXPECT_TRUE(telemetry.gateListeners.empty());

    // Denied consent drops a waiting event.
    telemetry.initialized = false;
    crash(crashReport(6, "second crash"));
    EXPECT_TRUE(vpn->pendingCrashEvent().has_value());
    telemetry.consent = DiagnosticConsentState::denied;
    telemetry.notifyGateChanged();
    EXPECT_FALSE(vpn->pendingCrashEvent().has_value());
    EXPECT_EQ(telemetry.messages.size(), 1u);

    // A field of the wrong type fails the native call and records nothing.
    Json bad = crashReport(7, "third");
    bad["logCount"] = "two";
    EXPECT_ANY_THROW(crash(bad));
    // The two notices belong to recoveries 5 and 6. The malformed report is rejected before
    // anything is shown, though its id is new.
    EXPECT_EQ(shown.size(), 2);
}

TEST_F(VpnEffects, TheLookupPortReportIsRecordedAndDegradedOnlyWhileConnected) {
    storageInit.markInitialized();
    start(&storageInit);
    auto status = [&](Json p) { runLong(vpn->handlePlatformMethodCall(m::onIpDetectionPortStatus, p)); };
    // An unavailable port before any connection is normal, so the last flag, degraded, stays
    // false; the same report while connected sets it.
    status(Json{{"available", false}, {"port", 0}});
    EXPECT_EQ(vpn->ipDetectionPorts().lastState(), (IpDetectionPortState{std::nullopt, false, false}));  // not connected
    report(st::connecting);
    report(st::connected);
    status(Json{{"available", false}});
    EXPECT_EQ(vpn->ipDetectionPorts().lastState(), (IpDetectionPortState{std::nullopt, false, true}));
    status(Json{{"available", true}, {"fallback", true}, {"port", 18081}});
    // The three values are the port, whether it is a fallback and whether lookups are degraded. A
    // fallback port still counts as usable, so it is not degraded.
    EXPECT_EQ(vpn->ipDetectionPorts().lastState(), (IpDetectionPortState{18081, true, false}));
    EXPECT_TRUE(vpn->ipDetectionPorts().proxyAvailable());
    // The text "yes" does not count as true nor "18081" as a port, so this ends in the same state
    // as a plain unavailable report and replaces the working port.
    status(Json{{"available", "yes"}, {"port", "18081"}});  // wrong types read as absent, never thrown
    EXPECT_EQ(vpn->ipDetectionPorts().lastState(), (IpDetectionPortState{std::nullopt, false, true}));
}

} // namespace
