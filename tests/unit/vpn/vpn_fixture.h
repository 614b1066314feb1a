#pragma once
// Two ways to stand behind the VPN service: the real Linux native side running the stand-in core,
// and a scripted native side on a fake clock for time-outs and unanswered calls.
#include "core/native/vpn_channel.h"
#include "native/linux/linux_native_host.h"
#include "native/native_channels.h"
#include "native/vpn_protocol.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "services/vpn/vpn_connection_service.h"
#include "services/vpn/vpn_debounce_config.h"
#include "services/vpn/vpn_native_api.h"
#include "services/vpn/vpn_service.h"
#include "support/free_port.h"
#include "support/run_task.h"
#include "srs.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qn::test {

inline const QString kControllerSecret = "0123456789abcdef0123456789abcdef-controller";

inline int freePort() { return freeTcpPort(); }

struct ScopedEnv {
    QByteArray name;
    ScopedEnv(const char* n, const QByteArray& value) : name(n) { qputenv(n, value); }
    ~ScopedEnv() { qunsetenv(name.constData()); }
};

// The real Linux native side over the stand-in core (QUORBIXNET_CORE), its files under dir, on the
// real clock: it runs real processes. The desktop's proxy is left alone; test sandboxes may run as root.
inline native::linux_host::LinuxNativeHost::Options fakeCoreHostOptions(const QString& dir) {
    native::linux_host::LinuxNativeHost::Options o;
    o.clock = &Clock::system();
    o.runtimeDir = dir + "/run";
    o.stateDir = dir + "/state";
    o.termGraceMs = 3000;
    o.readyTimeoutMs = 10000;
    o.proxy.notifyKde = []() {};
    o.allowRoot = true;
    return o;
}

// The service's ends of the VPN channels on a messenger.
inline void bindChannels(VPNService::Deps& d, native::NativeMessenger* messenger) {
    d.setMethodCallHandler = [messenger](VPNService::Deps::CallHandler handler) {
        native::MethodChannel channel(native::kVpnChannel, messenger);
        if (!handler) return channel.setMethodCallHandler({});
        channel.setMethodCallHandler([handler](native::MethodCall call) { return handler(call.method, call.arguments); });
    };
    d.listenEvents = [messenger](std::function<void(const Json&)> onEvent, std::function<void(const QString&)> onError) {
        return std::shared_ptr<void>(std::make_shared<native::EventSubscription>(
            native::EventChannel(native::kVpnEventsChannel, messenger)
                .receiveBroadcastStream(std::move(onEvent), [onError](const native::PlatformException& e) {
                    onError(QString::fromUtf8(e.what()));
                })));
    };
}

// Everything that crosses to the native side and back, in order: "native:<method>", "state:<name>",
// "info:<text>", "error:<text>".
struct Journal {
    QStringList lines;
    std::vector<native::MethodCall> calls;
    int count(const QString& line) const { return int(lines.count(line)); }
    int indexOf(const QString& line, int from = 0) const { return int(lines.indexOf(line, from)); }
    std::vector<Json> documents() const {
        std::vector<Json> docs;
        for (const auto& c : calls)
            if (c.method == native::vpn_methods::loadVPNPreference) docs.push_back(Json::parse(c.arguments["config"].get<std::string>()));
        return docs;
    }
};

class RecordingInvoker final : public native::MethodInvoker {
public:
    RecordingInvoker(const native::MethodInvoker& inner, Journal* journal) : _inner(inner), _journal(journal) {}
    Task<Json> invokeMethod(QString method, Json arguments) const override {
        _journal->lines << "native:" + method;
        _journal->calls.push_back({method, arguments});
        co_return co_await _inner.invokeMethod(method, std::move(arguments));
    }

private:
    const native::MethodInvoker& _inner;
    Journal* _journal;
};

// The home screen as a test drives it.
class TestScreen : public ConnectScreen {
public:
    bool connecting = false;
    bool userCancelled = false;
    int serverListOpened = 0;
    void setConnectingState(bool c) override { connecting = c; }
    bool connectCancelledByUser() const override { return userCancelled; }
    void openServerList(const QList<UserProductsResponse>&) override { ++serverListOpened; }
};

inline UserProductsResponse testPackage(const QString& uuid = "pkg-0001-uuid") {
    UserProductsResponse p;
    p.uuid = uuid;
    p.name = "Test package";
    NewSystemProduct node;
    node.name = "Tokyo 1";
    node.address = "198.51.100.7";
    node.port = 443;
    node.protocolType = NewProtocolType::vless;
    node.uuid = "11111111-2222-3333-4444-555555555555";
    p.newSystem = QList<NewSystemProduct>{node};
    return p;
}

inline VpnNode testNode() { return testPackage().newSystem->first(); }

// A signed-in user's tap on the home screen's button with the test package and its node selected.
inline ConnectTap testTap(VpnConnectionState state, std::weak_ptr<ConnectScreen> screen, std::function<void(const QString&)> showError,
                          std::function<void(const QString&)> showLoading = {}) {
    ConnectTap t;
    t.products = {testPackage()};
    t.selectedNode = testNode();
    t.selectedProduct = testPackage();
    t.userState = UserState::loginNormal;
    t.vpnState = state;
    t.screen = std::move(screen);
    t.showError = std::move(showError);
    t.showLoading = std::move(showLoading);
    return t;
}

// A document the stand-in core runs: the local proxy on the settings' sharing port, a remote rule
// set on a closed loopback port (its download fails as a real one would) or the shipped copy.
class TestGenerator {
public:
    explicit TestGenerator(QString dir, bool withController) : _dir(std::move(dir)), _withController(withController) {
        std::vector<srs::Rule> rules(1);
        rules[0].domainSuffix = {"example.cn"};
        std::string error;
        const auto bytes = srs::encode(rules, 2, error);
        QFile f(_dir + "/geosite-cn.srs");
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
    int generated = 0;
    int closedPort = freePort();

    Json document(const SavedSettings& s) const {
        Json c = Json::parse(R"({"log":{"level":"info"},"inbounds":[{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1"}],
            "outbounds":[{"type":"selector","tag":"proxy","outbounds":["node_1"]},{"type":"direct","tag":"node_1"},
                         {"type":"direct","tag":"direct"}],
            "route":{"rules":[{"rule_set":"geosite-cn","outbound":"direct"}],"final":"proxy"}})");
        c["inbounds"][0]["listen_port"] = s.networkSharingPort;
        Json rs = Json::object();
        rs["tag"] = "geosite-cn";
        rs["format"] = "binary";
        if (s.useRemoteRuleSets) {
            rs["type"] = "remote";
            rs["url"] = "http://127.0.0.1:" + std::to_string(closedPort) + "/geosite/cn.srs";
            rs["download_detour"] = toStd(s.ruleSetDownloadDetour);
        } else {
            rs["type"] = "local";
            rs["path"] = toStd(_dir + "/geosite-cn.srs");
        }
        c["route"]["rule_set"] = Json::array({rs});
        if (_withController) {
            c["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:9090";
            c["experimental"]["clash_api"]["secret"] = toStd(kControllerSecret);
        }
        return c;
    }
    ConfigGenerator generator() {
        return [this](ConfigGenerationRequest r) { return generate(std::move(r)); };
    }

private:
    Task<GeneratedConfigWithContext> generate(ConfigGenerationRequest r) {
        ++generated;
        GeneratedConfigWithContext g;
        g.config = QString::fromStdString(dumpJson(document(r.settings)));
        co_return g;
    }
    QString _dir;
    bool _withController;
};

} // namespace qn::test
