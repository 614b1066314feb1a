/*
 * Builds a VPNService over a LinuxNativeHost whose core is a separate executable: calls on the vpn
 * channel pass through a recorder that is handed the journal, while the core writes its events to
 * a file in the temporary directory. SetUp makes the host, then the document generator, then the
 * service, and connectCalibrated brings the tunnel up. requests() reads the core's file afresh at
 * each call, so a test notes its size before an action and looks at what was added.
 */
#pragma once
// A running tunnel on the real Linux native side with the stand-in core, its controller requests
// recorded: what the node-switch tests move from one node to another.
#include "models/saved_settings.h"
#include "support/worded_notices.h"
#include "vpn_fixture.h"
#include "support/temp_dir.h"

namespace qn::test {

class VpnNodeSwitchTest : public ::testing::Test {
protected:
    // Declared first because record and the host options take their paths from it; members are
    // built in this order and destroyed in reverse, so the directory outlasts them.
    qn::test::TempDir tmp;
    ScopedEnv core{"QUORBIXNET_CORE", qgetenv("QN_BIN_DIR") + "/fake-core"};
    QString record = tmp.path() + "/core-record.jsonl";
    ScopedEnv recording{"QN_FAKE_CORE_RECORD", record.toUtf8()};
    native::NativeMessenger messenger;
    std::unique_ptr<native::linux_host::LinuxNativeHost> host;
    native::MethodChannel vpnChannel{native::kVpnChannel, &messenger};
    native::MethodChannel coreChannel{native::kCoreChannel, &messenger};
    Journal journal;
    RecordingInvoker recorder{vpnChannel, &journal};
    VpnNativeApi api{recorder, coreChannel};
    SavedSettings settings;
    std::unique_ptr<TestGenerator> gen;
    WordedNotices notices{[this](bool, const QString& text) { journal.lines << "error:" + text; }};
    std::unique_ptr<VPNService> vpn;

    void SetUp() override {
        VPNDebounceConfig::reset();
        host = std::make_unique<native::linux_host::LinuxNativeHost>(messenger, fakeCoreHostOptions(tmp.path()));
        settings.linuxAutoConfigureProxy = false;
        settings.networkSharingPort = freePort();
        settings.useRemoteRuleSets = false;
        gen = std::make_unique<TestGenerator>(tmp.path(), true);
        VPNService::Deps d;
        d.clock = &Clock::system();  // a real core runs under the service
        bindChannels(d, &messenger);
        d.native = &api;
        // Read at each call, so a test may change settings after SetUp and the next load sees the
        // change.
        d.loadSettings = [this]() { return currentSettings(); };
        d.notices = &notices;
        vpn = std::make_unique<VPNService>(d);
        runLong(vpn->initialize());
    }
    void TearDown() override {
        // The service holds pointers to api and notices and reaches the host over the channels, so
        // it goes while all of them still exist.
        vpn.reset();
        host.reset();
    }
    Task<SavedSettings> currentSettings() {
        SavedSettings copy = settings;
        co_return copy;
    }
    // The unified shape: a selector over two nodes, the default one first.
    QString document(const char* defaultMember = "node_1") const {
        Json c = gen->document(settings);
        const std::string other = std::string(defaultMember) == "node_1" ? "node_2" : "node_1";
        // The default member goes first: "node_2" gives [node_2, node_1]. outbounds[0] of the
        // generated document has to be the selector.
        c["outbounds"][0]["outbounds"] = Json::array({defaultMember, other});
        c["outbounds"].push_back(Json{{"type", "direct"}, {"tag", "node_2"}});
        return QString::fromStdString(dumpJson(c));
    }
    static UnifiedConnectionContext context() {
        UnifiedConnectionContext c;
        c.epoch = 7;
        c.selectorTag = "proxy";
        c.initialDefaultTag = "node_1";
        c.selectorTargetTags = {"node_1", "node_2"};
        return c;
    }
    void connectCalibrated() {
        // Staged before connect, with the same default, node_1, that document() puts first.
        vpn->stageUnifiedContext(context());
        runLong(vpn->connect(document(), RoutingModeCodec::decode(false, 0), 0, testNode(), testPackage()));
        ASSERT_EQ(vpn->currentState(), VpnConnectionState::connected);
        // Being connected is not enough: a switch needs the live context confirmed, which comes
        // later.
        ASSERT_TRUE(pumpUntil([&] { return vpn->liveUnifiedContext() && vpn->liveUnifiedContext()->calibrationConfirmed; }, 20000));
    }
    // The controller requests the core received: "METHOD path body auth".
    struct Request {
        QString line;
        QString body;
        QString authorization;
    };
    std::vector<Request> requests() const {
        std::vector<Request> out;
        QFile f(record);
        // No file yet counts as no requests. Below, pieces that do not parse, such as the empty
        // one after the last newline, and other events are skipped.
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const auto e = parseJson(line);
            if (!e || !e->is_object() || e->value("event", "") != "request") continue;
            out.push_back({QString::fromStdString(e->value("method", "") + " " + e->value("path", "")),
                           QString::fromStdString(e->value("body", "")), QString::fromStdString(e->value("authorization", ""))});
        }
        return out;
    }
};

} // namespace qn::test
