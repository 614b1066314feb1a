// The typed native facade over the real channels, answered by the scripted native side: what
// reaches the native side for each call, and how each reply is read.
#include "fake_native_host.h"
#include "native/native_channels.h"
#include "services/vpn/vpn_native_api.h"
#include "support/run_task.h"

#include <functional>
#include <gtest/gtest.h>

using namespace qn;
using native::FakeNativeHost;

namespace {

// Sends each facade call through real method channels to a scripted host, then checks the channel,
// method and arguments that arrived and the value the caller got back. Members are declared in the
// order they depend on each other: the host and both channels use the messenger, and the facade
// uses the channels. A reply has to be scripted before the call that needs it. One test walks a
// table of successful calls with a new set of objects for each row; the other keeps one set for
// platform errors, an unscripted method and a reply of the wrong type.
struct NativeSide {
    native::NativeMessenger messenger;
    FakeNativeHost host{messenger};
    native::MethodChannel vpn{native::kVpnChannel, &messenger};
    native::MethodChannel core{native::kCoreChannel, &messenger};
    VpnNativeApi api{vpn, core};
};

Json parsed(const char* text) { return Json::parse(text); }

} // namespace

TEST(VpnNativeApi, EachCallSendsItsMethodAndArgumentShapeAndReadsItsReply) {
    // One row per call. A null `expectedArguments` means the call carries no argument at all; a
    // null `expectedReading` goes with calls that return nothing, whose lambdas end in `co_return
    // Json()`, or with a null reply passed on as it is.
    struct Case {
        const char* method;
        const char* channel;
        Json reply;
        std::function<Task<Json>(VpnNativeApi&)> call;  // the reading as JSON
        Json expectedArguments;
        Json expectedReading;
    };
    // Gives every lambda the same function type, so that they fit in one array. A facade method
    // that already yields JSON is returned directly; one with another result type is awaited
    // inside the lambda and its value converted.
    auto asJson = [](auto task) -> std::function<Task<Json>(VpnNativeApi&)> { return task; };
    // Method names are those on the wire and may differ from the facade's: `hasCapNetAdmin` sends
    // `getExecutableCapabilities` and reads one flag out of the returned map. A method may have
    // several rows, one for each shape of argument or reply.
    const Case cases[] = {
        {"isRunning", native::kVpnChannel, parsed(R"({"confirmed":true,"running":false})"),
         asJson([](VpnNativeApi& a) { return a.isRunning(); }), nullptr, parsed(R"({"confirmed":true,"running":false})")},
        {"loadVPNPreference", native::kVpnChannel, nullptr,
         asJson([](VpnNativeApi& a) -> Task<Json> {
             // The configuration crosses as text, not as a nested object, so its quotes arrive
             // escaped inside a string. The dispatch adds its id and fingerprint as two more keys
             // at the same level.
             VpnPreference p{QStringLiteral("{\"log\":{}}"), true, RuleSetDispatch{42, QStringLiteral("fp")}};
             co_await a.loadVPNPreference(p);
             co_return Json();
         }),
         parsed(R"({"config":"{\"log\":{}}","autoConfigureProxy":true,"ruleSetOperationId":42,"ruleSetDispatchFingerprint":"fp"})"),
         nullptr},
        {"loadVPNPreference", native::kVpnChannel, nullptr,
         asJson([](VpnNativeApi& a) -> Task<Json> {
             // Without a dispatch both of its keys are absent, not null; the comparison of
             // arguments would fail on a null member.
             const VpnPreference preference{QStringLiteral("{}"), false, std::nullopt};
             co_await a.loadVPNPreference(preference);
             co_return Json();
         }),
         parsed(R"({"config":"{}","autoConfigureProxy":false})"), nullptr},
        // An empty fingerprint is no dispatch: the call carries no argument.
        {"doConnectVpn", native::kVpnChannel, true,
         asJson([](VpnNativeApi& a) { return a.doConnectVpn(RuleSetDispatch{7, QString()}); }), nullptr, true},
        {"doConnectVpn", native::kVpnChannel, parsed(R"({"dispatched":true})"),
         asJson([](VpnNativeApi& a) { return a.doConnectVpn(RuleSetDispatch{7, QStringLiteral("f")}); }),
         parsed(R"({"ruleSetOperationId":7,"ruleSetDispatchFingerprint":"f"})"), parsed(R"({"dispatched":true})")},
        {"connectForNodeSwitching", native::kVpnChannel, nullptr,
         asJson([](VpnNativeApi& a) -> Task<Json> {
             // The argument is the configuration text itself, not a map around it. The expected
             // value is therefore a JSON string that happens to contain JSON.
             co_await a.connectForNodeSwitching(QStringLiteral("{\"a\":1}"));
             co_return Json();
         }),
         "{\"a\":1}", nullptr},
        {"stopVPN", native::kVpnChannel, "SUCCESS",
         asJson([](VpnNativeApi& a) { return a.stopVPN(QStringLiteral("op-1"), false); }),
         parsed(R"({"opId":"op-1","nativeStopAck":false})"), "SUCCESS"},
        {"getAutoSelectorInfo", native::kVpnChannel, nullptr,
         asJson([](VpnNativeApi& a) { return a.getAutoSelectorInfo(QStringLiteral("proxy")); }),
         parsed(R"({"selectorTag":"proxy"})"), nullptr},
        // None, or anything but a boolean, counts as false.
        {"checkAdminPrivileges", native::kVpnChannel, nullptr,
         asJson([](VpnNativeApi& a) -> Task<Json> { co_return co_await a.checkAdminPrivileges(); }), nullptr, false},
        {"isobtainedNecessaryPermissions", native::kVpnChannel, "yes",
         asJson([](VpnNativeApi& a) -> Task<Json> { co_return co_await a.isobtainedNecessaryPermissions(); }), nullptr,
         false},
        {"setCapabilityOnPath", native::kVpnChannel, true,
         asJson([](VpnNativeApi& a) -> Task<Json> { co_return co_await a.setCapabilityOnPath(QStringLiteral("/opt/core")); }),
         parsed(R"({"path":"/opt/core"})"), true},
        {"getExecutableCapabilities", native::kVpnChannel, parsed(R"({"hasCapNetAdmin":true})"),
         asJson([](VpnNativeApi& a) -> Task<Json> { co_return co_await a.hasCapNetAdmin(QStringLiteral("/opt/core")); }),
         parsed(R"({"path":"/opt/core"})"), true},
        {"restoreUserAutoReconnectPreference", native::kVpnChannel, nullptr,
         asJson([](VpnNativeApi& a) -> Task<Json> {
             // A bare boolean as argument, again with no map around it.
             co_await a.restoreUserAutoReconnectPreference(true);
             co_return Json();
         }),
         true, nullptr},
        {"restartFromInstallDir", native::kVpnChannel, nullptr,
         asJson([](VpnNativeApi& a) -> Task<Json> {
             co_await a.restartFromInstallDir(QStringLiteral("/opt/app"));
             co_return Json();
         }),
         parsed(R"({"installDir":"/opt/app"})"), nullptr},
        {"performUrlTest", native::kVpnChannel, 123,
         asJson([](VpnNativeApi& a) -> Task<Json> {
             // The row sets just the configuration and the address; the expected timeout of 8000
             // and the selector "proxy" are defaults filled in on the way.
             UrlTestRequest r{QStringLiteral("{}"), QStringLiteral("https://cp.test/generate_204")};
             co_return co_await a.performUrlTest(r);
         }),
         parsed(R"({"nodeConfig":"{}","testUrl":"https://cp.test/generate_204","timeout":8000,"selectorTag":"proxy"})"), 123},
        {"getCoreVersion", native::kCoreChannel, "1.12.3",
         asJson([](VpnNativeApi& a) -> Task<Json> { co_return toStd(co_await a.getCoreVersion()); }), nullptr, "1.12.3"},
        // No core installed: the native side answers nothing, which reads as no version, not an error.
        {"getCoreVersion", native::kCoreChannel, nullptr,
         asJson([](VpnNativeApi& a) -> Task<Json> { co_return toStd(co_await a.getCoreVersion()); }), nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // New objects for each row, so the host's record holds this row's call alone and no
        // scripted reply is left over from the row before.
        NativeSide side;
        // The reply is scripted for the row's channel as well as its method.
        side.host.script(c.method, FakeNativeHost::Reply::of(c.reply), c.channel);
        const Json reading = test::runTask(c.call(side.api));
        // Must be an ASSERT: with no recorded call, `front()` below would read from an empty list.
        // It also catches a facade method that calls the native side twice.
        ASSERT_EQ(side.host.calls().size(), 1u);
        const auto& call = side.host.calls().front();
        EXPECT_EQ(call.channel, c.channel);
        EXPECT_EQ(call.method, c.method);
        // Compares the whole value, so an extra key fails just as a missing one does.
        EXPECT_EQ(call.arguments, c.expectedArguments);
        EXPECT_EQ(reading, c.expectedReading);
    }
}

TEST(VpnNativeApi, FailuresOfTheChannelAndUnreadableRepliesReachTheCaller) {
    NativeSide side;
    side.host.script("stopVPN", FakeNativeHost::Reply::fail("DISCONNECTION_FAILED", "core did not stop"));
    // Caught by hand because the code and message are checked too: both have to pass through the
    // facade unchanged.
    try {
        test::runTask(side.api.stopVPN(QStringLiteral("op"), false));
        ADD_FAILURE() << "no platform error";
    } catch (const native::PlatformException& e) {
        EXPECT_EQ(e.code, "DISCONNECTION_FAILED");
        EXPECT_EQ(e.message, "core did not stop");
    }
    // Nothing is scripted for this method, and a call nobody answers surfaces as its own exception
    // type, not as false.
    EXPECT_THROW(test::runTask(side.api.getWindowsDiagnosticsEnabled()), native::MissingPluginException);
    // Text where a delay in numbers is needed throws. This is stricter than the permission checks
    // in the table, where "yes" simply reads as false.
    side.host.script("performUrlTest", FakeNativeHost::Reply::of("fast"));
    EXPECT_THROW(test::runTask(side.api.performUrlTest(UrlTestRequest{})), std::runtime_error);
}
