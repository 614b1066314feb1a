/*
 * Runs method and event channels against a scripted fake host that shares one messenger with them,
 * so no real platform code is needed. A call goes from a channel through the messenger to the
 * host, which answers with the reply scripted for that method. Events and calls to the application
 * travel the other way. Replies have to be scripted before the call that uses them, and events
 * drained before they are checked.
 */
#include "fake_native_host.h"
#include "native/native_channels.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::native;

namespace {

// Takes the call by value so the coroutine owns its copy; the sink is a raw pointer and must
// outlive the task. The call is recorded before the throw, so failed calls count too.
Task<Json> echoCall(std::vector<MethodCall>* sink, MethodCall call) {
    sink->push_back(call);
    if (call.method == "fail") throw PlatformException("BAD", "no");
    co_return call.arguments;
}

struct Fixture {
    NativeMessenger messenger;
    FakeNativeHost host{messenger};
    MethodChannel vpn{kVpnChannel, &messenger};
};

TEST(NativeChannels, RepliesErrorsAndNotImplementedAreKeptApart) {
    Fixture f;
    Json running = Json::object();
    running["confirmed"] = true;
    // Replies for one method form a queue: the first call gets the bare true, the second the
    // object.
    f.host.script("isRunning", FakeNativeHost::Reply::of(true));
    f.host.script("isRunning", FakeNativeHost::Reply::of(running));
    f.host.script("loadVPNPreference", FakeNativeHost::Reply::fail("storage_error", "disk full", Json::object({{"k", 1}})));
    f.host.script("doConnectVpn", FakeNativeHost::Reply::notImplemented());

    EXPECT_EQ(test::runTask(f.vpn.invokeMethod("isRunning")), true);
    EXPECT_EQ(test::runTask(f.vpn.invokeMethod("isRunning")), running);
    EXPECT_EQ(test::runTask(f.vpn.invokeMethod("isRunning")), running);  // the last reply keeps answering
    try {
        Json args = Json::object();
        args["config"] = "{}";
        test::runTask(f.vpn.invokeMethod("loadVPNPreference", args));
        FAIL();
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code, "storage_error");
        EXPECT_EQ(e.message, "disk full");
        EXPECT_EQ(e.details["k"], 1);
    }
    EXPECT_THROW(test::runTask(f.vpn.invokeMethod("doConnectVpn")), MissingPluginException);
    // A method with no script ends in the same exception as one scripted as not implemented, and
    // so does a call on a different channel below.
    EXPECT_THROW(test::runTask(f.vpn.invokeMethod("neverScripted")), MissingPluginException);
    EXPECT_THROW(test::runTask(MethodChannel("com.zelquist.quorbixnet/attribution", &f.messenger).invokeMethod("x")),
                 MissingPluginException);
    ASSERT_TRUE(f.host.lastCall("loadVPNPreference"));
    EXPECT_EQ(f.host.lastCall("loadVPNPreference")->arguments["config"], "{}");
    EXPECT_EQ(f.host.callCount("isRunning"), 3);
}

TEST(NativeChannels, EventsArriveInOrderStampedAndStopAfterCancel) {
    Fixture f;
    std::vector<Json> seen;
    std::vector<QString> errors;
    auto sub = EventChannel(kVpnEventsChannel, &f.messenger)
                   .receiveBroadcastStream([&](const Json& e) { seen.push_back(e); },
                                           [&](const PlatformException& e) { errors.push_back(e.code); });
    // The scripted reply also emits two events, which carry no sequence or session of their own;
    // the stamps checked below are added on the way.
    f.host.script("stopVPN", FakeNativeHost::Reply::of(Json::object({{"opId", "a"}, {"stopped", true}}))
                                 .emitting({Json::object({{"status", "vpn_disconnecting"}}), Json::object({{"status", "vpn_disconnected"}})}));
    test::runTask(f.vpn.invokeMethod("stopVPN", Json::object({{"opId", "a"}})));
    f.host.emitEventError(PlatformException("format", "bad utf-8"));
    f.host.emitEvent(Json::array());
    test::drainEvents();
    // Three means the two scripted events plus the empty array; the error went to the other
    // callback. Stopping here on failure protects the indexing below.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0]["status"], "vpn_disconnecting");
    EXPECT_EQ(seen[1]["status"], "vpn_disconnected");
    EXPECT_LT(seen[0]["stateSeq"].get<int>(), seen[1]["stateSeq"].get<int>());
    EXPECT_EQ(seen[0]["stateSession"], seen[1]["stateSession"]);
    EXPECT_EQ(errors, std::vector<QString>{"format"});

    sub.cancel();
    f.host.emitState("vpn_connected");
    test::drainEvents();
    EXPECT_EQ(seen.size(), 3u);
}

TEST(NativeChannels, NativeCallsReachTheApplicationHandler) {
    Fixture f;
    std::vector<MethodCall> received;
    // With no handler set, the call fails on the host's side and is never recorded.
    EXPECT_THROW(test::runTask(f.host.callApp("onVPNStateChanged", "vpn_connected")), MissingPluginException);
    f.vpn.setMethodCallHandler([&](MethodCall c) { return echoCall(&received, std::move(c)); });
    EXPECT_EQ(test::runTask(f.host.callApp("onLibboxCrashRecovered", Json::object({{"summary", "x"}}))),
              Json::object({{"summary", "x"}}));
    EXPECT_THROW(test::runTask(f.host.callApp("fail")), PlatformException);
    // Two, because the call before the handler was set is missing and the throwing one is
    // included.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].method, "onLibboxCrashRecovered");
}

TEST(NativeChannels, DelayedReplyFollowsTheClock) {
    FakeClock clock;
    NativeMessenger messenger;
    FakeNativeHost host(messenger, &clock);
    host.script("stopVPN", FakeNativeHost::Reply::of(true).after(20000));
    auto future = share(MethodChannel(kVpnChannel, &messenger).invokeMethod("stopVPN"));
    // The reply is due at 20000: 18000 in steps of 1000 falls short, and the next 3000 carries the
    // clock past it.
    EXPECT_FALSE(test::advanceUntilDone(clock, future, 18000, 1000));
    EXPECT_TRUE(test::advanceUntilDone(clock, future, 3000, 1000));
    EXPECT_EQ(test::waitFor(future), true);
}

} // namespace
