// The diagnostics document as the running application composes it from its own services.
#include "app/diagnostics_sources.h"
#include "models/products/auto_node.h"
#include "models/products/product_models.h"
#include "models/saved_settings.h"
#include "services/account/app_state_service.h"
#include "services/ip/origin_ip_service.h"
#include "services/vpn/config/config_adapter_service.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "services/vpn/vpn_service.h"
#include "storage/key_value_store.h"
#include "support/run_task.h"
#include "support/test_services.h"
#include "support/temp_dir.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;

// Nothing has been published to these services, so this test fixes what the document holds at
// rest. Each section has to be present with its resting value even though nobody signed in and
// nothing connected.
TEST(DiagnosticsSources, ComposeFromTheLiveServicesWithoutAnAccount) {
    test::TestServices root;
    // Declared after root, so it is destroyed before root and the clock it was given still exists
    // when the guard ends.
    ScopedClock scoped(root.clock);
    const Json document = test::runTask(DiagnosticsService::compose(diagnosticsSources(root.services)));
    // Comparing the whole object means an extra account key fails the test as much as a wrong
    // userState. The outer parentheses keep the preprocessor from splitting the braced list at its
    // comma.
    EXPECT_EQ(document["account"], (Json{{"userState", "notLogin"}}));
    EXPECT_EQ(document["vpn"]["state"], "disconnected");
    // Without a known address this field holds the text "--", unlike originIp, which is null while
    // unknown.
    EXPECT_EQ(document["network"]["currentIp"], "--");
    // No native side answers here: the capability reads as unavailable rather than failing the document.
    EXPECT_EQ(document["platform"]["hasCapNetAdmin"], "unavailable");
    EXPECT_TRUE(document["settings"].is_object());
}

// Publishes one product with one package and checks which figures reach the account section. The
// used bytes are the sum of both directions: u 100 plus d 300 gives 400, out of a transferEnable
// of 1000.
TEST(DiagnosticsSources, TheSelectedPackagesUsageWithoutItsAddresses) {
    test::TestServices root;
    ScopedClock scoped(root.clock);
    UserProductsResponse product;
    product.name = QStringLiteral("Premium");
    product.u = 100;
    product.d = 300;
    product.transferEnable = 1000;
    // Set only so that the last expectation has something to look for; it must not come out in the
    // account section.
    product.uuid = QStringLiteral("0b7a6c1e-1111-4222-8333-944455556666");
    PackageInfo package;
    package.status = QStringLiteral("Active");
    package.nextDueDate = QStringLiteral("2027-01-01");
    package.percentage = 40;
    // The package's own 40 percent agrees with 400 of 1000 bytes, so the fixture is consistent
    // whichever of the two is read.
    product.package = QList<PackageInfo>{package};
    // Publishing through the notifier is the only link between the product and the document:
    // compose is given nothing but the services.
    root.services.appState().selectedProductNotifier.setValue(product);

    // Held by value, because the composed document is a temporary that ends with this statement.
    const Json account = test::runTask(DiagnosticsService::compose(diagnosticsSources(root.services)))["account"];
    EXPECT_EQ(account["selectedProduct"], "Premium");
    EXPECT_EQ(account["packageStatus"], "Active");
    EXPECT_EQ(account["nextDueDate"], "2027-01-01");
    EXPECT_EQ(account["trafficUsedPercent"], 40.0);
    EXPECT_EQ(account["trafficUsedBytes"], 400);
    EXPECT_EQ(account["trafficTotalBytes"], 1000);
    // Searching the serialized section for the first group of the uuid finds it under whatever key
    // it might appear, and also when only the beginning of it is written.
    EXPECT_FALSE(account.dump().find("0b7a6c1e") != std::string::npos);
}

namespace {
// Builds the sources anew on each call and runs the composition to its end, so a change made to
// the services between two calls shows in the second document.
Json composeLive(test::TestServices& root) {
    return test::runTask(DiagnosticsService::compose(diagnosticsSources(root.services)));
}

// A node whose fields fall into two groups: name, country and protocol are expected in the
// document, while address, port and uuid must stay out of it. The address is from a range reserved
// for documentation.
NewSystemProduct tokyoNode() {
    NewSystemProduct node;
    node.name = QStringLiteral("Tokyo 01");
    node.address = QStringLiteral("198.51.100.23");
    node.port = 443;
    node.protocolType = NewProtocolType::vless;
    node.uuid = QStringLiteral("0b7a6c1e-1111-4222-8333-944455556666");
    node.country = QStringLiteral("JP");
    return node;
}
} // namespace

// Takes the selected node through the forms that AppStateService can hold: none, a single node, an
// automatic node, a stored JSON object, and JSON that is no object. Each step replaces the
// previous selection.
TEST(DiagnosticsSources, TheSelectedNodeByKindWithoutItsAddress) {
    test::TestServices root;
    ScopedClock scoped(root.clock);
    AppStateService& appState = root.services.appState();

    // With nothing selected the key is missing altogether, not null or empty.
    EXPECT_FALSE(composeLive(root)["vpn"].contains("selectedNode"));

    appState.selectedNodeNotifier.setValue(AppStateService::SelectedNode(ProductNode(tokyoNode())));
    Json vpn = composeLive(root)["vpn"];
    EXPECT_EQ(vpn["selectedNode"], "Tokyo 01");
    EXPECT_EQ(vpn["nodeCountry"], "JP");
    EXPECT_EQ(vpn["nodeProtocol"], "vless");
    EXPECT_EQ(vpn["isAutoNode"], false);
    // The search runs over the serialized vpn section, keys and values alike, so "443" would be
    // found as a number as well as inside a string. The streamed value tells which one turned up.
    for (const char* secret : {"198.51.100.23", "0b7a6c1e", "443"}) EXPECT_EQ(vpn.dump().find(secret), std::string::npos) << secret;

    UserProductsResponse product;
    product.name = QStringLiteral("Premium");
    // The same node is listed twice on purpose: the count below is 2, so it counts list entries
    // and does not merge duplicates.
    const AutoNode automatic(QList<ProductNode>{ProductNode(tokyoNode()), ProductNode(tokyoNode())}, product);
    appState.selectedNodeNotifier.setValue(AppStateService::SelectedNode(automatic));
    vpn = composeLive(root)["vpn"];
    EXPECT_EQ(vpn["selectedNode"], toStd(automatic.displayName()));
    EXPECT_EQ(vpn["isAutoNode"], true);
    EXPECT_EQ(vpn["isCountrySpecific"], false);
    // Both candidates are in JP, yet an automatic node that is not bound to a country reports
    // none. A leftover nodeCountry from the single node before would also fail here.
    EXPECT_FALSE(vpn.contains("nodeCountry"));
    EXPECT_EQ(vpn["availableNodeCount"], 2);

    // The plain JSON form of a selection, without the typed classes. Its name and country are
    // taken over and it still counts as automatic, but the address it carries must be dropped.
    const Json stored{{"id", "auto_country_DE"}, {"name", "Auto - Germany"}, {"country", "DE"}, {"address", "203.0.113.4"}};
    appState.selectedNodeNotifier.setValue(AppStateService::SelectedNode(stored));
    vpn = composeLive(root)["vpn"];
    EXPECT_EQ(vpn["selectedNode"], "Auto - Germany");
    EXPECT_EQ(vpn["nodeCountry"], "DE");
    EXPECT_EQ(vpn["isAutoNode"], true);
    EXPECT_EQ(vpn.dump().find("203.0.113.4"), std::string::npos);

    // JSON of an unexpected type is described by that type, so the document says "unknown
    // (string)" and does not repeat the content "JP-1".
    appState.selectedNodeNotifier.setValue(AppStateService::SelectedNode(Json("JP-1")));
    EXPECT_EQ(composeLive(root)["vpn"]["selectedNode"], "unknown (string)");
}

// Follows the order of precedence for the routing mode: unavailable while nothing is known, then
// the published settings, then a promoted connection, and back to the settings once that
// connection's snapshot is cleared.
TEST(DiagnosticsSources, RoutingFromThePublishedSettingsThenFromTheProvenConnection) {
    test::TestServices root;
    ScopedClock scoped(root.clock);
    EXPECT_EQ(composeLive(root)["vpn"]["routingModeSource"], "unavailable");

    SavedSettings settings = SavedSettings::defaults();
    // Index 0 is reported as "pac", which differs from the "global" used further down, so the two
    // sources can be told apart by the mode alone.
    settings.proxyTypeIndex = 0;
    root.services.appState().savedSettingsNotifier.setValue(settings);
    Json vpn = composeLive(root)["vpn"];
    EXPECT_EQ(vpn["routingMode"], "pac");
    EXPECT_EQ(vpn["routingModeSource"], "currentSettings");

    // A connect whose echo proved global mode at the service's current epoch wins over the settings.
    RuleSetStatePublisher& ruleSets = root.services.ruleSets();
    // Taken from the VPN service itself, because the promoted state has to carry the service's
    // current epoch to count as describing the present connection.
    const qint64 epoch = root.services.vpn().connectionModeEpoch();
    // The operation's id ties the next two calls together: the dispatch is staged under it with a
    // fingerprint, and the promotion has to name the same id and the same fingerprint. The routing
    // mode given here is what later reads as "global".
    const qint64 op = ruleSets.beginOperation(RuleSetExpectation{}, RoutingModeCodec::decode(false, 1));
    ruleSets.stageDispatch(op, epoch, QStringLiteral("fp-1"), RuleSetGenerationSnapshot{});
    // An assertion, because without a promotion the expectations below would only be looking at
    // the settings again.
    ASSERT_TRUE(ruleSets.promoteOnConnected(op, QStringLiteral("fp-1")));
    vpn = composeLive(root)["vpn"];
    EXPECT_EQ(vpn["routingMode"], "global");
    EXPECT_EQ(vpn["routingModeSource"], "promotedConnection");
    EXPECT_EQ(vpn["routingModeResolution"]["effectiveMode"], "global");
    // The correlation part names the operation and the epoch behind the reported mode, so a reader
    // can trace where "global" came from.
    EXPECT_EQ(vpn["routingModeCorrelation"]["operationId"], op);
    EXPECT_EQ(vpn["routingModeCorrelation"]["currentConnectionModeEpoch"], epoch);

    // Only the live snapshot goes. The settings published earlier are still there, so the source
    // falls back to them and not to "unavailable".
    ruleSets.clearLiveSnapshot();
    EXPECT_EQ(composeLive(root)["vpn"]["routingModeSource"], "currentSettings");
}

// Keeps two operations apart: the first is promoted and becomes the live generation, the second is
// staged but never promoted. The settings section has to show the live values and the open
// operation's values side by side.
TEST(DiagnosticsSources, RuleSetStateOfTheLiveGenerationAndTheOpenOperation) {
    test::TestServices root;
    ScopedClock scoped(root.clock);
    Json settings = composeLive(root)["settings"];
    for (const char* key : {"requestedRuleSetMode", "appliedRuleSetSources", "stagedRuleSetMode", "ruleSetFallbackStages",
                            "ruleSetOperationId", "ruleSetDownloadDetourResolved"})
        EXPECT_TRUE(settings[key].is_null()) << key;

    RuleSetStatePublisher& ruleSets = root.services.ruleSets();
    // Requested and expected modes are remote while the applied mode is mixed, since one rule set
    // comes from remote and the other from a local path. Different values keep the fields from
    // being confused with one another.
    RuleSetGenerationSnapshot live;
    live.requestedMode = RuleSetMode::remote;
    live.expectedEffectiveMode = RuleSetMode::remote;
    live.appliedMode = RuleSetMode::mixed;
    live.sources = {{QStringLiteral("geosite-cn"), RuleSetSource::remote}, {QStringLiteral("geoip-cn"), RuleSetSource::localPath}};
    // No routing mode is passed, as only the rule-set fields matter in this test.
    const qint64 first = ruleSets.beginOperation(RuleSetExpectation{}, std::nullopt);
    ruleSets.stageDispatch(first, root.services.vpn().connectionModeEpoch(), QStringLiteral("fp-live"), live);
    ASSERT_TRUE(ruleSets.promoteOnConnected(first, QStringLiteral("fp-live")));

    // Opened after the promotion and left without one, so it must not replace the live generation.
    const qint64 open = ruleSets.beginOperation(RuleSetExpectation{}, std::nullopt);
    // The reason is optional and becomes a third part of the stage's text: this attempt reads
    // "initialAttempt:remote:downloadTimeout", while the next one, without a reason, ends after
    // the mode.
    ruleSets.stageAttempt(open, RuleSetMode::remote, RuleSetFallbackStage::initialAttempt, QStringLiteral("downloadTimeout"));
    ruleSets.stageAttempt(open, RuleSetMode::bundled, RuleSetFallbackStage::bundledFallback);
    RuleSetGenerationSnapshot staged;
    staged.appliedMode = RuleSetMode::bundled;
    ruleSets.stageDispatch(open, root.services.vpn().connectionModeEpoch(), QStringLiteral("fp-open"), staged);

    settings = composeLive(root)["settings"];
    // Still the first operation's request. The open operation has fallen back to bundled, which
    // may show only in the staged mode.
    EXPECT_EQ(settings["requestedRuleSetMode"], "remote");
    EXPECT_EQ(settings["expectedEffectiveRuleSetMode"], "remote");
    EXPECT_EQ(settings["appliedRuleSetSources"], (Json{{"geosite-cn", "remote"}, {"geoip-cn", "localPath"}}));
    EXPECT_EQ(settings["stagedRuleSetMode"], "bundled");
    // An array, so the order of the attempts is checked too.
    EXPECT_EQ(settings["ruleSetFallbackStages"],
              (Json{"initialAttempt:remote:downloadTimeout", "bundledFallback:bundled"}));
    // The id is that of the latest operation, not of the one that produced the live generation.
    EXPECT_EQ(settings["ruleSetOperationId"], open);

    // The last rule-set build's detour: its override, else the setting.
    test::runTask(root.services.configAdapter().getRuleSetConfigs(SavedSettings::defaults(), QStringLiteral("auto_JP")));
    EXPECT_EQ(composeLive(root)["settings"]["ruleSetDownloadDetourResolved"], "auto_JP");
    // Building again without an override gives the default settings' value, which also shows that
    // "auto_JP" from the previous build does not stick.
    test::runTask(root.services.configAdapter().getRuleSetConfigs(SavedSettings::defaults(), std::nullopt));
    EXPECT_EQ(composeLive(root)["settings"]["ruleSetDownloadDetourResolved"], "proxy");
}

// Composes once over an empty store and once after the origin address, the ports and a setting
// have been filled in, then passes the second document through the export redaction. The raw
// document may hold the origin address; the exported one may only say that it is known.
TEST(DiagnosticsSources, LocalPortsOriginCarveOutAndSyncInTheExportForm) {
    qn::test::TempDir dir;
    // The store is shared by the whole process, so one left by another test has to go before this
    // test creates its own in the temporary directory. It is initialized before the services are
    // built.
    KeyValueStore::resetSharedForTests();
    KeyValueStore& kv = KeyValueStore::createShared(dir.path(), Clock::system());
    test::runTask(kv.initialize());
    test::TestServices root;
    ScopedClock scoped(root.clock);

    Json doc = composeLive(root);
    // Null stands for a value nobody has reported yet; the availability flag beside the port is a
    // plain false.
    EXPECT_TRUE(doc["network"]["originIp"].is_null());
    EXPECT_TRUE(doc["network"]["clashApiPort"].is_null());
    EXPECT_EQ(doc["network"]["clashApiAvailable"], false);
    EXPECT_TRUE(doc["network"]["networkSharingPort"].is_null());
    // Defaults: no custom rules and Apple traffic not proxied.
    EXPECT_EQ(doc["settings"]["appStoreCarveoutActionConfigured"], "direct");
    EXPECT_EQ(doc["settingsSync"]["baseState"], "unknown");
    EXPECT_EQ(doc["settingsSync"]["accountStamped"], false);
    EXPECT_FALSE(doc["settingsSync"].contains("error"));

    // The address and its marker are separate keys, and both writes are waited for so that the
    // next composition can read them.
    test::waitFor(kv.write(QString::fromLatin1(OriginIPService::kOriginKey), Json("203.0.113.77")));
    test::waitFor(kv.write(QString::fromLatin1(OriginIPService::kMarkerKey), Json(1)));
    VPNService& vpn = root.services.vpn();
    // Stands in for the status the native side reports. Port, availability and fallback come back
    // unchanged in the export below.
    vpn.handleClashApiStatus(Json{{"available", true}, {"fallback", true}, {"port", 9093}});
    // The configured sharing port is taken, so the tunnel runs on a fallback port.
    QTcpServer holder;
    // Port 0 lets the system choose a free port, which holder then occupies for as long as it
    // lives. That makes the configured port unusable without relying on a fixed number.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const int configured = holder.serverPort();
    // Asks for the occupied port, so the result carries a different one. Its value cannot be known
    // in advance, which is why the expectations compare with sharing.port.
    const SharingPortResult sharing = vpn.portPreparation().applyNetworkSharingPortFallback(QStringLiteral("{}"), configured, false);
    SavedSettings settings = SavedSettings::defaults();
    settings.proxyAllAppleTraffic = true;
    test::runTask(root.services.settings().saveSettings(settings));

    doc = composeLive(root);
    EXPECT_EQ(doc["network"]["originIp"], "203.0.113.77");
    EXPECT_EQ(doc["settings"]["appStoreCarveoutActionConfigured"], "proxy");

    // Works on the complete document, whose originIp was just confirmed, so its absence from the
    // result comes from the redaction and not from a missing value.
    const Json out = DiagnosticsService::redactForExport(doc);
    const Json& network = out["network"];
    EXPECT_EQ(network["originIpKnown"], true);
    EXPECT_FALSE(network.contains("originIp"));
    EXPECT_EQ(network["clashApiPort"], 9093);
    EXPECT_EQ(network["clashApiAvailable"], true);
    EXPECT_EQ(network["clashApiInFallback"], true);
    EXPECT_EQ(network["networkSharingPort"], sharing.port);
    // Together with the line before, this shows that a real fallback took place and that the
    // document reports the port in use rather than the one asked for.
    EXPECT_NE(network["networkSharingPort"], configured);
    EXPECT_EQ(network["networkSharingInFallback"], true);
    EXPECT_EQ(out.dump().find("203.0.113.77"), std::string::npos);
    // Drops the shared store, which would otherwise still point into the temporary directory after
    // the test has removed it.
    KeyValueStore::resetSharedForTests();
}
