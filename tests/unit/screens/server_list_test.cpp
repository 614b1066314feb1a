// The server list: its grouping and ordering rules, the packages it offers, the wording of a
// tile's latency line, the entry from the home screen (single-flight loading, failures, the renewal
// gate) and the page's view switch, remembered groups, package choice and restored selection over
// the application's own services.
#include "app/l10n_qml.h"
#include "core/config/build_config.h"
#include "core/async/shared_future.h"
#include "core/http/http_client.h"
#include "fake_account_server.h"
#include "screens/servers/node_tile_controller.h"
#include "screens/servers/selected_server_tile_controller.h"
#include "screens/servers/server_grouping.h"
#include "screens/servers/server_list_controller.h"
#include "utils/server_html.h"
#include "screens/servers/server_list_entry.h"
#include "screens/servers/server_list_views.h"
#include "services/account/app_state_service.h"
#include "services/account/auth_service.h"
#include "services/products/node_selection_service.h"
#include "services/products/product_service.h"
#include "fake_billing.h"
#include "settings_screen_fixture.h"
#include "services/products/selected_node_store.h"
#include "services/ui/snackbar_service.h"
#include "services/platform/connectivity_check.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_blob_service.h"
#include "storage/secure_storage_service.h"

#include <QHostAddress>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include "support/fake_clock.h"
#include "support/fake_keyring.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/test_services.h"
#include "support/temp_dir.h"

#include <deque>
#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

namespace {

// Hand-built packages and nodes drive the server list code at three depths. The rule tests call
// the grouping, latency and tile functions directly and compare what they return. The entry tests
// start a tap as a shared task and move a fake clock until it ends, first against a scripted host,
// later against a signed-in fake account server. The page tests publish packages through the app
// state's notifiers, open a controller and read its row and package models. The key-value store,
// the build configuration and the sign-in state are shared by the whole process, so the fixtures
// reset them around each test.
NewSystemProduct newNode(const QString& name, const QString& country, NewProtocolType protocol = NewProtocolType::vless,
                         const QString& address = {}) {
    NewSystemProduct n;
    n.name = name;
    // Without an address the host is made from the name: lower case, spaces to dashes, so "Tokyo
    // 1" becomes tokyo-1 under the test domain. Tests further down compare a row's address and
    // node key with this form, so changing the rule breaks them.
    n.address = address.isEmpty() ? name.toLower().replace(' ', '-') + ".example.test" : address;
    n.port = 443;
    n.protocolType = protocol;
    n.country = country;
    // The uuid follows the name, so two nodes with different names differ by uuid even when a test
    // gives them the same address.
    n.uuid = "node-" + name;
    return n;
}

// The new-system list is set even when no nodes are passed: such a package holds an empty list,
// not a missing one, and tests can dereference it. The classic list stays unset; the test that
// needs classic nodes fills it in itself.
UserProductsResponse listPackage(const QString& name, const QString& uuid, QList<NewSystemProduct> nodes = {}) {
    UserProductsResponse p;
    p.name = name;
    p.uuid = uuid;
    // The LL suffix matters: 100 * 2^30 is 107374182400, which does not fit a 32-bit int, so the
    // shift has to be done in 64 bits.
    p.transferEnable = 100LL << 30;
    p.u = 1;
    p.newSystem = nodes;
    return p;
}

// Keeps the order of its input, since the callers use it to compare sort results.
QStringList names(const QList<ProductNode>& nodes) {
    QStringList out;
    for (const auto& n : nodes) out << ServerGrouping::nodeName(n);
    return out;
}

} // namespace

// ---- rules

TEST(ServerGroupingTest, NodesLandInTheirGroupsByNameThenProtocol) {
    // A classic node is another alternative of the ProductNode variant than the ones newNode
    // makes. Its name holds none of the group words used below, and it still has to land in the
    // vmess group.
    ProductNode classic = UserClassicVmessProduct{};
    std::get<UserClassicVmessProduct>(classic).name = "Osaka classic";
    std::get<UserClassicVmessProduct>(classic).network = UserProductNetworkType::tcp;
    struct Case {
        ProductNode node;
        const char* group;
    };
    // Several names match more than one group, which pins the precedence. "HK IPLC Relay" is
    // premium, not relay; "JP Fast IPv6" is relay, not ipv6; "US Global IPv6" is ipv6, not global.
    // An unknown protocol beats the name: "Tokyo IPLC" is unsupported although "Tokyo IEPL" is
    // premium. Names without a group word fall through to their protocol.
    const Case cases[] = {
        {newNode("HK IPLC Relay", "hk"), "premium"},
        {newNode("JP Fast IPv6", "jp"), "relay"},
        {newNode("US Global IPv6", "us"), "ipv6"},
        {newNode("Global Anycast", "us"), "global"},
        {newNode("Tokyo IEPL", "jp"), "premium"},
        {newNode("Tokyo 1", "jp", NewProtocolType::unknown), "unsupported"},
        {newNode("Tokyo IPLC", "jp", NewProtocolType::unknown), "unsupported"},
        {newNode("Tokyo 2", "jp", NewProtocolType::trojan), "trojan"},
        {newNode("Tokyo 3", "jp", NewProtocolType::vmess), "vmess"},
        {classic, "vmess"},
    };
    // The node's name is streamed into the failure text, because the two group keys alone would
    // not tell which case broke.
    for (const Case& c : cases) EXPECT_EQ(ServerGrouping::groupKeyFor(c.node), c.group) << ServerGrouping::nodeName(c.node).toStdString();

    // Groups appear in their fixed order, protocol groups by protocol; the automatic group is always first.
    UserProductsResponse p = listPackage("Pro", "b", {newNode("HK IPLC Relay", "hk"), newNode("Tokyo 2", "jp", NewProtocolType::trojan),
                                                  newNode("Paris", "fr"), newNode("Tokyo 1", "jp", NewProtocolType::unknown)});
    // The four nodes give four groups: Paris is vless by newNode's default, the others are
    // premium, trojan and unsupported. Groups without nodes, such as relay or vmess here, are left
    // out, while the automatic group is put in front.
    const auto groups = ServerGrouping::buildGroups(p, {}, {});
    QStringList order;
    for (const auto& g : groups) order << serverGroupTypeName(g.type);
    EXPECT_EQ(order, (QStringList{"countryAuto", "premium", "vless", "trojan", "unsupported"}));
    EXPECT_TRUE(groups.front().expanded);
    // With no stored choice the automatic group starts open and the group of nodes this app cannot
    // run starts closed.
    EXPECT_FALSE(groups.back().expanded);
    EXPECT_EQ(groups.back().title, "Requires App Update");
}

TEST(ServerGroupingTest, CountriesOrderNearAsiaFirstWithOptimizedAhead) {
    // The expected order is neither alphabetical nor that of the input: DE is passed before FR and
    // GB and comes out after both. In the next check "UN" ranks ahead of CA, so a node without a
    // known country does not simply go to the end.
    EXPECT_EQ(ServerGrouping::sortCountriesByProximityToAsia({"JP", "US", "DE", "SG", "FR", "GB"}),
              (QStringList{"JP", "SG", "US", "FR", "GB", "DE"}));
    EXPECT_EQ(ServerGrouping::sortCountriesByProximityToAsia({"CA", "UN", "UK", "AU"}), (QStringList{"AU", "UK", "UN", "CA"}));

    QList<ProductNode> nodes;
    for (const auto& [name, cc] : {std::pair{"Tokyo", "jp"}, std::pair{"Dallas optimized", "us"}, std::pair{"Berlin", "de"}})
        nodes << ProductNode(newNode(name, cc));
    // Country codes go in lower case and come out in upper case. By proximity alone JP would lead,
    // but one node with "optimized" in its name lifts its whole country, so the headers read US,
    // JP, DE.
    const auto entries = ServerGrouping::buildGroupEntries({}, nodes);
    QStringList headers;
    for (const auto& e : entries)
        if (e.kind == ServerGrouping::GroupEntry::Kind::countryHeader) headers << e.countryCode;
    EXPECT_EQ(headers, (QStringList{"US", "JP", "DE"}));

    // One country: no header. Within a country "optimized" first, then lower-case name order.
    const QList<ProductNode> one{ProductNode(newNode("b node", "jp")), ProductNode(newNode("A node", "jp")),
                                 ProductNode(newNode("Z optimized", "jp"))};
    // The "optimized" mark outranks the alphabet: "Z optimized" comes before "A node".
    EXPECT_EQ(names(ServerGrouping::sortServersWithinGroup(one)), (QStringList{"Z optimized", "A node", "b node"}));
    for (const auto& e : ServerGrouping::buildGroupEntries({}, one)) EXPECT_NE(e.kind, ServerGrouping::GroupEntry::Kind::countryHeader);
}

TEST(ServerGroupingTest, SelectorOffersNamedPackagesWithARealUuidSortedByNameThenUuid) {
    // The input is out of order on purpose. Two packages are both named Basic, so their uuids a
    // and c decide between them, and the package with the zero uuid has to vanish although it has
    // a name.
    const QList<UserProductsResponse> published{listPackage("Pro", "b"), listPackage("Basic", "a"), listPackage("Basic", "c"),
                                                listPackage("Zero", ServerGrouping::kZeroUuid)};
    QStringList shown;
    for (const auto& p : ServerGrouping::validProducts(published)) shown << *p.name + "/" + *p.uuid;
    EXPECT_EQ(shown, (QStringList{"Basic/a", "Basic/c", "Pro/b"}));
    // When the zero-uuid package is the only one, the result is empty; it is not offered as a last
    // resort.
    EXPECT_TRUE(ServerGrouping::validProducts({listPackage("Zero", ServerGrouping::kZeroUuid)}).isEmpty());
}

TEST(LatencyLineTest, ValuesAreWordedAsTheTileShowsThem) {
    struct Case {
        LatencyLineInput in;
        const char* text;
    };
    // Fills an input for a plain node that has a service; the defaults mean a fresh measurement on
    // a node not in use. Negative values are not latencies: with a service, -2 reads "N/A" and -3
    // reads "--". On the current node both give way to the status text.
    auto in = [](double v, std::optional<PingMeasurementKind> kind, bool cache = false, bool current = false) {
        LatencyLineInput i;
        i.value = v;
        i.kind = kind;
        i.fromCache = cache;
        i.isCurrent = current;
        i.statusText = "Status: Connected";
        i.autoSelectText = "Auto Select";
        return i;
    };
    // An automatic tile has no measured value of its own (-2, no service), so a number can come
    // only from the URL test latency. That number is shown just while the tile is current: 95
    // gives "URL test: 95 ms" when current and "Auto Select" when not.
    auto autoTile = [&](bool current, std::optional<qint64> url) {
        LatencyLineInput i = in(-2, std::nullopt, false, current);
        i.isAutoNode = true;
        i.hasService = false;
        i.urlTestLatency = url;
        return i;
    };
    // The same -2 that reads "N/A" with a service reads "--" without one.
    LatencyLineInput noService = in(-2, std::nullopt);
    noService.hasService = false;
    // The edges of the wording: 0.4 and 0 are both raised to 1 ms, 10000 is still written out, and
    // 10001 turns into ">10s". The kind of measurement picks the label, and a cached value gets
    // its mark between the label and the colon.
    const Case cases[] = {
        {in(12, PingMeasurementKind::tcp), "TCP ping: 12 ms"},
        {in(0.4, PingMeasurementKind::tcp), "TCP ping: 1 ms"},  // a loopback answer is not a time-out
        {in(0, PingMeasurementKind::icmp), "Ping: 1 ms"},
        {in(10000, PingMeasurementKind::tcp), "TCP ping: 10000 ms"},
        {in(10001, PingMeasurementKind::urlTest), "URL test: >10s"},
        {in(95, PingMeasurementKind::urlTest), "URL test: 95 ms"},
        {in(33, PingMeasurementKind::tcp, true), "TCP ping©: 33 ms"},
        {in(-2, std::nullopt), "Ping: N/A"},
        {in(-3, std::nullopt), "Ping: --"},
        {in(-2, std::nullopt, false, true), "Status: Connected"},
        {in(-3, std::nullopt, false, true), "Status: Connected"},
        {noService, "Ping: --"},
        {autoTile(true, 95), "URL test: 95 ms"},  // automatic and plain nodes write it alike
        {autoTile(true, std::nullopt), "Status: Connected"},
        {autoTile(false, 95), "Auto Select"},
    };
    for (const Case& c : cases) EXPECT_EQ(latencyLineText(c.in), c.text);
}

TEST(SelectedServerTileTest, EachSelectionKindShowsItsTile) {
    // The texts pointer is null in the first checks, and the automatic name is then the English
    // "Auto Select". The language loop at the end passes real texts to check the translated name.
    const UserProductsResponse p = listPackage("Pro", "b", {newNode("Tokyo 1", "jp")});
    // Nothing selected: the package's automatic node; no packages: the placeholder.
    const auto none = selectedTileView(std::nullopt, std::nullopt, {p}, nullptr);
    EXPECT_EQ(none.countryCode, "AUTO");
    EXPECT_TRUE(none.defaultAutoNode.has_value());
    // Its members are all the package's nodes, one of a protocol the core cannot run included.
    const UserProductsResponse mixed =
        listPackage("Mix", "m", {newNode("Tokyo 1", "jp"), newNode("Odd 2", "us", NewProtocolType::unknown)});
    const auto all = selectedTileView(std::nullopt, std::nullopt, {mixed}, nullptr);
    ASSERT_TRUE(all.defaultAutoNode.has_value());
    EXPECT_EQ(all.defaultAutoNode->nodeCount(), 2);
    ASSERT_EQ(all.defaultAutoNode->nodes().size(), 2);
    // The second member is looked up by index, so this also checks that the automatic node keeps
    // the package's node order.
    EXPECT_EQ(std::get<NewSystemProduct>(all.defaultAutoNode->nodes()[1]).name, "Odd 2");
    EXPECT_EQ(all.name, all.defaultAutoNode->displayName());
    EXPECT_EQ(selectedTileView(std::nullopt, std::nullopt, {}, nullptr).countryCode, "NONE");
    // A stored map without any country: "UN"; a port written as text reads as that number.
    const auto map = selectedTileView(NodeService::SelectedNode(Json{{"name", "Node 7"}, {"address", "a.test"}, {"port", "8443"}}),
                                      std::nullopt, {p}, nullptr);
    EXPECT_EQ(map.countryCode, "UN");
    EXPECT_EQ(map.port, 8443);
    // Port text that is not a number yields no port at all, rather than zero.
    EXPECT_EQ(extractNodePort(Json{{"clientPort", "x1"}}), std::nullopt);
    // A stored country automatic node map.
    const auto autoMap = selectedTileView(NodeService::SelectedNode(Json{{"isAutoNode", true}, {"countryCode", "jp"}}), std::nullopt,
                                          {p}, nullptr);
    EXPECT_TRUE(autoMap.isAutoNode);
    // The id is built from the stored country in upper case: "jp" becomes "auto_country_JP".
    EXPECT_EQ(autoMap.autoNodeId, "auto_country_JP");
    EXPECT_EQ(autoMap.name, "Auto Select");
    // Stored with its default English name, it is named in the user's language; a name of its own stays.
    for (const char* language : {"ar", "ja"}) {
        // The string view looks into a temporary that lives until the end of this statement, so
        // the language has to be resolved within the call. The returned texts stay owned by this
        // variable while the tile view reads them through a plain pointer.
        const auto texts = lookupAppLocalizations(QStringView(QString::fromLatin1(language)));
        const auto stored = selectedTileView(NodeService::SelectedNode(Json{{"isAutoNode", true}, {"name", "Auto Select"}}),
                                             std::nullopt, {p}, texts.get());
        EXPECT_EQ(stored.name, texts->autoSelectNode()) << language;
        // Without this check the comparison above would also pass for a language whose text is
        // still the English one.
        EXPECT_NE(stored.name, "Auto Select") << language;
        const auto named = selectedTileView(NodeService::SelectedNode(Json{{"isAutoNode", true}, {"name", "Tokyo pool"}}),
                                            std::nullopt, {p}, texts.get());
        EXPECT_EQ(named.name, "Tokyo pool") << language;
    }
}

// Connected on a server node with the selector confirmed, the tile shows the node the tunnel runs
// on; an automatic selection, a pending calibration or an unknown live node keep the selection.
TEST(SelectedServerTileTest, TheLiveNodeTakesTheSelectionsPlaceOnlyWhenConfirmed) {
    const UserProductsResponse p = listPackage("Pro", "b", {newNode("Tokyo 1", "jp"), newNode("Osaka 2", "jp")});
    // A selection is a variant with three forms that appear here: a product node, an automatic
    // node object and a stored JSON map. The cases need all three, because an automatic selection
    // has to be recognised in either of its forms.
    const NodeService::SelectedNode tokyo = ProductNode(p.newSystem->at(0));
    const ProductNode osaka = ProductNode(p.newSystem->at(1));
    const NodeService::SelectedNode automatic = *NodeService::buildDefaultAutoNode(p);
    const NodeService::SelectedNode autoMap = Json{{"isAutoNode", true}, {"id", "auto_selector_node"}};
    struct Case {
        const char* name;
        std::optional<NodeService::SelectedNode> selected;
        bool connected, pending;
        std::optional<ProductNode> running;
        QString shown;
    };
    // The running node is shown when the tunnel is connected, no calibration is pending, the
    // running node is known and the selection is not automatic. Each of the later rows breaks one
    // of these conditions and expects the selection's own name. Having no selection does not count
    // as a refusal, so "Osaka 2" shows there too.
    const Case cases[] = {
        {"connected and confirmed", tokyo, true, false, osaka, "Osaka 2"},
        {"nothing selected, connected and confirmed", std::nullopt, true, false, osaka, "Osaka 2"},
        {"calibration pending", tokyo, true, true, osaka, "Tokyo 1"},
        {"not connected", tokyo, false, false, osaka, "Tokyo 1"},
        {"the live node unknown", tokyo, true, false, std::nullopt, "Tokyo 1"},
        {"an automatic node", automatic, true, false, osaka, std::get<AutoNode>(automatic).displayName()},
        {"an automatic node stored as a map", autoMap, true, false, osaka, "Auto Select"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two steps as on the tile: the first picks which node to show, the second turns it into a
        // name. Checking the name covers both.
        const auto shown = shownTileNode(c.selected, c.connected, c.pending, c.running);
        EXPECT_EQ(selectedTileView(shown, std::nullopt, {p}, nullptr).name, c.shown);
    }
}

// ---- the entry

namespace {

// Stands in for the application around the entry. It counts calls, records the texts it is asked
// to show and answers from scripted values. Its waits run on the test's fake clock, so a fetch or
// network check stays pending until the test moves time.
class ScriptedHost final : public ServerListEntryHost {
public:
    // Holds a reference to the clock, so the clock has to outlive the host.
    explicit ScriptedHost(FakeClock& clock) : _clock(clock) {}
    // Answers are used up front to back, one per fetch. Once the queue is empty a fetch returns a
    // default-made result, so a test has to queue one answer for each fetch it expects to matter.
    std::deque<ProductsFetchResult> answers;
    int fetches = 0, listOpens = 0, renewalOpens = 0, networkChecks = 0;
    bool network = true;
    QStringList dialogs, infos, toasts;

    Task<ProductsFetchResult> fetchProducts() override {
        ++fetches;
        // The 100 ms wait keeps the fetch in flight long enough for a second tap to meet it. The
        // count goes up before the wait, so a duplicate fetch is seen as soon as it starts, and
        // the answer is taken from the queue after it.
        co_await _clock.delay(100);
        ProductsFetchResult r = answers.empty() ? ProductsFetchResult{} : answers.front();
        if (!answers.empty()) answers.pop_front();
        co_return r;
    }
    ConnectivityCheck* connectivity = nullptr;  // set: the real check answers instead of `network`
    Task<bool> isNetworkAvailable() override {
        ++networkChecks;
        if (connectivity) {
            const bool up = co_await connectivity->isNetworkAvailable();
            co_return up;
        }
        co_await _clock.delay(100);
        co_return network;
    }
    Task<std::optional<NodeService::SelectedNode>> openServerList() override {
        // Returns at once without a node, as a list closed without a choice does, so the tap that
        // opened it can finish.
        ++listOpens;
        co_return std::nullopt;
    }
    Task<> openRenewal() override {
        // Finishes at once as well, which stands for a renewal page opened and closed again. That
        // is why the tests can check right after the tap that the entry has dropped its renewal
        // state.
        ++renewalOpens;
        co_return;
    }
    Task<std::pair<QString, QString>> storedCredentials() override {
        co_return std::make_pair(QStringLiteral("user@example.test"), QStringLiteral("secret"));
    }
    bool settingsLoaded() const override { return true; }
    void showInfo(const QString& text, qint64, bool) override { infos << text; }
    void showErrorToast(const QString& text) override { toasts << text; }
    Task<> showErrorDialog(QString, QString text) override {
        dialogs << text;
        co_return;
    }
    const AppLocalizations& texts() const override { return appLocalizationsQml()->catalogue(); }

private:
    FakeClock& _clock;
};

struct EntryFixture {
    TestServices ts;
    // The host takes its clock from the services above, so the services have to be declared first:
    // members are built in this order and destroyed in reverse.
    ScriptedHost host{ts.clock};
    AppStateService& appState = ts.services.appState();

    EntryFixture() {
        // Starts from a settled account: nothing loading, signed in normally. Tests that need
        // another state overwrite it before they make the entry.
        appState.isLoadingNotifier.setValue(false);
        appState.userStateNotifier.setValue(UserState::loginNormal);
    }
    // The account's only package suspended.
    void publishSuspendedAccount() {
        // Suspension is told in two places, the status of the package and the user state. Both are
        // published so that they agree.
        UserProductsResponse suspended = listPackage("Pro", "b", {newNode("Tokyo 1", "jp")});
        PackageInfo info;
        info.status = "Suspended";
        suspended.package = QList<PackageInfo>{info};
        appState.productsNotifier().setValue({suspended});
        appState.userStateNotifier.setValue(UserState::loginSuspended);
    }
    // Moves the fake clock until each tap has finished, giving each up to 10000 ms of fake time.
    // An ASSERT that fails here leaves this helper only; the calling test goes on with its own
    // checks. The futures are shared so that the test can keep its copies.
    void run(ServerListEntry& entry, std::vector<SharedFuture<void>> taps) {
        for (auto& t : taps) ASSERT_TRUE(advanceUntilDone(ts.clock, t, 10000));
        drainEvents();
        Q_UNUSED(entry);
    }
};

// Builds the result of a fetch that worked: packages together with the fetched outcome.
ProductsFetchResult fetched(QList<UserProductsResponse> products) {
    ProductsFetchResult r;
    r.products = std::move(products);
    r.outcome = ProductsFetchOutcome::fetched;
    return r;
}
// Builds a result without packages, for the outcomes where the fetch brought none.
ProductsFetchResult outcome(ProductsFetchOutcome o) {
    ProductsFetchResult r;
    r.outcome = o;
    return r;
}

} // namespace

TEST(ServerListEntryTest, TwoQuickTapsFetchOnceAndOpenTheListOnce) {
    EntryFixture f;
    ServerListEntry entry(f.appState, f.ts.clock, f.host);
    // One answer is queued on purpose: the two taps have to share it.
    f.host.answers = {fetched({listPackage("Pro", "b", {newNode("Tokyo 1", "jp")}), listPackage("Basic", "a", {newNode("Paris", "fr")})})};
    auto first = share(entry.onServerListButtonTap());
    // No time has passed since the first tap, so its fetch is still in its 100 ms wait. This tap
    // has to join that work instead of starting its own, and both still have to finish.
    auto second = share(entry.onServerListButtonTap());
    f.run(entry, {first, second});
    EXPECT_EQ(f.host.fetches, 1);
    EXPECT_EQ(f.host.listOpens, 1);
    EXPECT_EQ(f.appState.productsNotifier().value().size(), 2);
    EXPECT_EQ(entry.status(), ProductDataStatus::succeededWithData);
    EXPECT_FALSE(entry.isLoadingServerList());
}

TEST(ServerListEntryTest, AFailedFetchShowsTheDialogAndTheNextEntryFetchesAgain) {
    EntryFixture f;
    ServerListEntry entry(f.appState, f.ts.clock, f.host);
    // The preload's fetch and the entry's own fetch both fail.
    f.host.answers = {outcome(ProductsFetchOutcome::unavailable), outcome(ProductsFetchOutcome::unavailable)};
    f.run(entry, {share(entry.onServerListButtonTap())});
    EXPECT_EQ(f.host.dialogs, QStringList{appLocalizationsQml()->catalogue().unableFetchProducts()});
    EXPECT_EQ(entry.status(), ProductDataStatus::networkError);
    EXPECT_EQ(f.host.listOpens, 0);
    // The number of fetches one entry makes is not pinned. The check below asks only that the next
    // entry fetched at all instead of reusing the failure.
    const int before = f.host.fetches;
    f.host.answers = {fetched({listPackage("Pro", "b", {newNode("Tokyo 1", "jp")})})};
    f.run(entry, {share(entry.onServerListButtonTap())});
    EXPECT_GT(f.host.fetches, before);
    EXPECT_EQ(f.host.listOpens, 1);
}

TEST(ServerListEntryTest, RejectedCredentialsGiveNoDialogAndNoRenewalPage) {
    EntryFixture f;
    ServerListEntry entry(f.appState, f.ts.clock, f.host);
    f.host.answers = {outcome(ProductsFetchOutcome::credentialsRejected), outcome(ProductsFetchOutcome::credentialsRejected)};
    f.run(entry, {share(entry.onServerListButtonTap())});
    EXPECT_TRUE(f.host.dialogs.isEmpty());
    EXPECT_EQ(f.host.renewalOpens, 0);
    EXPECT_EQ(entry.status(), ProductDataStatus::credentialError);
    // Unlike the network failure above, which keeps the list closed, rejected credentials still
    // lead to the list. What has to stay away is the dialog and the renewal page.
    EXPECT_EQ(f.host.listOpens, 1);
}

TEST(ServerListEntryTest, AnAccountWithoutALivePackageRenewsOnlyWhenTheNetworkIsUp) {
    for (const bool up : {true, false}) {
        // A new fixture for each pass, so the counters start at zero and the first pass leaves no
        // state to the second.
        EntryFixture f;
        f.publishSuspendedAccount();
        ServerListEntry entry(f.appState, f.ts.clock, f.host);
        f.host.network = up;
        f.run(entry, {share(entry.onServerListButtonTap())});
        // One network check decides where the tap leads: up opens the renewal page and not the
        // list, down opens the list and not the renewal page.
        EXPECT_EQ(f.host.networkChecks, 1);
        EXPECT_EQ(f.host.renewalOpens, up ? 1 : 0) << up;
        EXPECT_EQ(f.host.listOpens, up ? 0 : 1) << up;
        EXPECT_FALSE(entry.isRenewalFlowActive());
        EXPECT_FALSE(entry.takeRenewalCredentials().has_value());  // held only while the page shows
    }
}

// ---- the connectivity check over HTTPS fakes

class ConnectivityCheckTest : public ::testing::Test {
protected:
    // The overlay replaces the build configuration for the whole process so that HTTPS to the fake
    // server is accepted. It has to be in place before a test builds its client.
    void SetUp() override { BuildConfig::overrideForTests(fake::FakeAccountServer::trustOverlay()); }
    void TearDown() override {
        // Pending events are run before the configuration is reset, so that work left over from
        // the test still sees the overlay.
        drainEvents();
        BuildConfig::reset();
    }
    // Gives each of the five probes its own path on the fake server, so a test can script every
    // probe separately. The last value is the status a probe accepts: 204 for three of them, 200
    // for the other two.
    QList<ConnectivityProbe> probes(const fake::FakeAccountServer& server) {
        QList<ConnectivityProbe> list;
        for (const auto& [name, path, status] : {std::tuple{"MIUI", "/generate_204", 204}, std::tuple{"Huawei", "/h/generate_204", 204},
                                                  std::tuple{"Baidu", "/favicon.ico", 200}, std::tuple{"Google", "/g/generate_204", 204},
                                                  std::tuple{"Apple", "/hotspot-detect.html", 200}})
            list << ConnectivityProbe{name, QUrl(server.origin() + path), {status}};
        return list;
    }
};

TEST_F(ConnectivityCheckTest, OneAnsweringProbeIsEnoughRedirectsAndHangsAreNot) {
    FakeClock clock;
    fake::FakeAccountServer server;
    ASSERT_TRUE(server.start());
    HttpClientOptions options;
    // Client and check run on the same fake clock, so their time-outs move only when the test
    // advances it, however long the real loopback traffic takes.
    options.clock = &clock;
    auto http = std::make_shared<HttpClient>(options);
    ConnectivityCheck check(http, clock, probes(server));

    fake::FakeResponse hang;
    hang.hang = true;
    fake::FakeResponse redirect;
    // A 302 is in no probe's list of accepted statuses. It is what a sign-in portal sends, and an
    // answer of that kind must not count as being online.
    redirect.status = 302;
    redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("https://portal.example.test/login")));
    for (const char* path : {"/generate_204", "/h/generate_204", "/favicon.ico", "/g/generate_204"}) server.respond(path, redirect);
    fake::FakeResponse ok;
    ok.status = 200;
    server.respond("/hotspot-detect.html", ok);
    // Four probes are redirected and the fifth gets its 200, which is enough for true. Once that
    // fifth path is redirected as well, the same check has to return false.
    EXPECT_TRUE(runLong(check.isNetworkAvailable()));

    server.respond("/hotspot-detect.html", redirect);
    EXPECT_FALSE(runLong(check.isNetworkAvailable()));

    // Every probe hanging: false by the deadline.
    for (const char* path : {"/generate_204", "/h/generate_204", "/favicon.ico", "/g/generate_204", "/hotspot-detect.html"})
        server.respond(path, hang);
    auto hanging = share(check.isNetworkAvailable());
    // Waits in real time until all five probes have reached the server. This shows that they run
    // side by side, and it keeps the fake clock from passing the deadline before any request is on
    // its way.
    ASSERT_TRUE(pumpUntil([&] { return server.openConnections() >= 5; }, 20000));
    const qint64 start = clock.monotonicMs();
    // Time moves in steps of 50 ms and stops when the check is done. The check below therefore
    // allows the deadline plus one step.
    ASSERT_TRUE(advanceUntilDone(clock, hanging, ConnectivityCheck::kDeadlineMs + 100, 50));
    EXPECT_FALSE(waitFor(hanging));
    EXPECT_LE(clock.monotonicMs() - start, ConnectivityCheck::kDeadlineMs + 50);
}

// Every package suspended: a probe that answers opens the renewal page; with all five hanging the
// list opens once the check's deadline has passed.
TEST_F(ConnectivityCheckTest, ASuspendedAccountRenewsWhenAProbeAnswersAndOpensTheListByTheDeadlineWhenAllHang) {
    for (const bool answering : {true, false}) {
        fake::FakeAccountServer server;
        ASSERT_TRUE(server.start());
        EntryFixture f;
        HttpClientOptions options;
        // The client, the check and the entry share the fixture's clock, so one advance moves them
        // all.
        options.clock = &f.ts.clock;
        ConnectivityCheck check(std::make_shared<HttpClient>(options), f.ts.clock, probes(server));
        f.host.connectivity = &check;
        fake::FakeResponse hang;
        hang.hang = true;
        // All five paths hang first, then one is replaced when this pass is to be answered. That
        // pass shows that a single answer decides while the other four are still hanging.
        for (const char* path : {"/generate_204", "/h/generate_204", "/favicon.ico", "/g/generate_204", "/hotspot-detect.html"})
            server.respond(path, hang);
        if (answering) {
            fake::FakeResponse ok;
            ok.status = 200;
            server.respond("/hotspot-detect.html", ok);
        }
        f.publishSuspendedAccount();
        ServerListEntry entry(f.appState, f.ts.clock, f.host);

        auto tap = share(entry.onServerListButtonTap());
        // Needed in the hanging pass alone: the requests have to be open before time is moved, or
        // the measured span would not start with the check.
        if (!answering) ASSERT_TRUE(pumpUntil([&] { return server.openConnections() >= 5; }, 20000));
        const qint64 start = f.ts.clock.monotonicMs();
        ASSERT_TRUE(advanceUntilDone(f.ts.clock, tap, ConnectivityCheck::kDeadlineMs + 1000, 50)) << answering;
        EXPECT_EQ(f.host.renewalOpens, answering ? 1 : 0) << answering;
        EXPECT_EQ(f.host.listOpens, answering ? 0 : 1) << answering;
        if (!answering) EXPECT_LE(f.ts.clock.monotonicMs() - start, ConnectivityCheck::kDeadlineMs + 100);
        // Lets closing connections and queued events run while the server, the check and the entry
        // still exist.
        drainEvents();
    }
}

// ---- the page over the application's services

namespace {
// The key-value store on disk holds the page's remembered choices.
struct SharedStore {
    // Declared as a member so that the directory lasts longer than the destructor's body, which
    // lets go of the store kept in it.
    qn::test::TempDir dir;
    SharedStore() {
        // The store is shared by the process. Without the reset this test could go on with the
        // store, and the remembered choices, of an earlier one.
        KeyValueStore::resetSharedForTests();
        // Initialization is run to its end here, so the pages find the store ready when they load.
        // It uses the system clock, not the fake one.
        runTask(KeyValueStore::createShared(dir.path(), Clock::system()).initialize());
    }
    ~SharedStore() { KeyValueStore::resetSharedForTests(); }
};

struct PageFixture {
    // Declared before the services, so the store is open when they are built and is closed after
    // they are gone.
    SharedStore store;
    TestServices ts;
    AppStateService& appState = ts.services.appState();
    std::unique_ptr<ServerListController> page;

    ~PageFixture() {
        // The page goes first, while the services it was given are still alive; the events it
        // leaves behind are then run before the remaining members are destroyed.
        page.reset();
        drainEvents();
    }
    PageFixture() {
        appState.isLoadingNotifier.setValue(false);
        appState.userStateNotifier.setValue(UserState::loginNormal);
        // The default package has one node the app can dial and one of an unknown protocol, both
        // in one country. Tests that open the default page count on this pair.
        UserProductsResponse p = listPackage("Pro", "b", {newNode("Tokyo 1", "jp"), newNode("Osaka", "jp", NewProtocolType::unknown)});
        appState.productsNotifier().setValue({p});
        appState.selectedProductNotifier.setValue(p);
    }
    // Stands for one visit to the page. Calling it again replaces the controller, so a reference
    // from an earlier call must not be used afterwards. What the page remembers between visits has
    // to come from the store.
    ServerListController& open() {
        page = std::make_unique<ServerListController>();
        page->setContext(&ts.views);
        page->load();
        drainEvents();
        // Events are run on both sides of a short step of the clock, so that work queued by the
        // load and timers due within 10 ms are done before the test looks.
        ts.clock.advance(10);
        drainEvents();
        return *page;
    }
    // Finds the first row whose name or title matches, or -1. The index holds until the rows
    // change, so after opening a group or switching the view it has to be looked up again.
    int rowNamed(const QString& name) const {
        // As the view reads them: a node's row names its node only when asked.
        const ServerRowModel& rows = *page->rows();
        for (int i = 0; i < rows.rowCount(); ++i)
            if (rows.value(i, ServerRowModel::NameRole).toString() == name || rows.value(i, ServerRowModel::TitleRole).toString() == name)
                return i;
        return -1;
    }
};
} // namespace

TEST(ServerListPageTest, TwoViewTogglesWithin300msFlipOnceAndTheChoiceIsKept) {
    PageFixture f;
    ServerListController& page = f.open();
    EXPECT_TRUE(page.grouped());  // nothing stored: grouped
    // The switch is due 300 ms after this first tap. The second tap comes at 100 ms, while the
    // switch is pending, and is ignored; at 300 ms the view goes flat.
    page.toggleView();
    f.ts.clock.advance(100);
    page.toggleView();
    EXPECT_TRUE(page.switchingView());
    f.ts.clock.advance(200);
    EXPECT_FALSE(page.grouped());
    EXPECT_FALSE(page.switchingView());
    // A longer wait shows that the ignored tap was not merely put off: it would have switched the
    // view back by now.
    f.ts.clock.advance(1000);
    EXPECT_FALSE(page.grouped());
    const auto stored = SafeStorageService::instance().read("useGroupedServerView", "test");
    ASSERT_TRUE(stored && stored->is_boolean());
    EXPECT_FALSE(stored->get<bool>());
    // A new visit reads the stored choice and starts flat. The earlier page reference is gone from
    // here on.
    EXPECT_FALSE(f.open().grouped());
}

TEST(ServerListPageTest, AnOpenedGroupStaysOpenOnTheNextVisitAndUndialableNodesSelectNothing) {
    PageFixture f;
    ServerListController& page = f.open();
    ASSERT_EQ(page.state(), ServerListController::PageState::Ready);
    const int vless = f.rowNamed("VLESS");
    ASSERT_GE(vless, 0);
    EXPECT_LT(f.rowNamed("Tokyo 1"), 0);  // closed at first
    page.toggleGroup(vless);
    EXPECT_GE(f.rowNamed("Tokyo 1"), 0);
    // Each group keeps its state under a key of its own, made from the group's name. A group the
    // user never touched has nothing stored and uses its default.
    const auto stored = SafeStorageService::instance().read("group_expanded_vless", "test");
    ASSERT_TRUE(stored && stored->is_boolean());
    EXPECT_TRUE(stored->get<bool>());

    ServerListController& again = f.open();
    EXPECT_GE(f.rowNamed("Tokyo 1"), 0);
    // The unsupported group starts closed, so its node has no row until the group is opened.
    again.toggleGroup(f.rowNamed(appLocalizationsQml()->catalogue().unsupportedProtocolGroupTitle()));
    const int osaka = f.rowNamed("Osaka");
    ASSERT_GE(osaka, 0);
    EXPECT_FALSE(again.rows()->value(osaka, ServerRowModel::DialableRole).toBool());
    QSignalSpy updateNotice(&again, &ServerListController::unsupportedNodeTapped);
    // Tapping such a node still runs to its end, but the result is a notice: the signal once and
    // the snackbar text. The selection stays empty and the page stays open.
    runLong(again.activateTask(osaka));
    EXPECT_EQ(updateNotice.count(), 1);
    EXPECT_EQ(f.ts.services.snackbar().text(), appLocalizationsQml()->catalogue().unsupportedProtocolNodeMessage());
    EXPECT_FALSE(f.appState.selectedNodeNotifier.value().has_value());
    EXPECT_EQ(f.page.get(), &again);  // still open
    EXPECT_EQ(again.state(), ServerListController::PageState::Ready);
}

// The menu offers only packages with a real id, by name then id; a selected package it cannot offer
// gives way to the first it offers (the mismatch said once, however often the page is drawn), and
// once none is left the page says so (no endless spinner) and the selection is cleared.
TEST(ServerListPageTest, TheMenuOffersValidPackagesOnlyAndWithoutAnyThePageSaysSoAndClearsTheSelection) {
    PageFixture f;
    // The capture has to exist before the page opens, since the mismatch is logged while the page
    // works out what to show.
    test::LogCapture logs;
    const UserProductsResponse zero = listPackage("Zero", ServerGrouping::kZeroUuid, {newNode("Lisbon", "pt")});
    f.appState.productsNotifier().setValue({listPackage("Pro", "b", {newNode("Tokyo 1", "jp")}), listPackage("Basic", "a", {newNode("Paris", "fr")}),
                                            listPackage("Basic", "c", {newNode("Rome", "it")}), zero});
    // This package is published and selected, yet the menu cannot offer it. That forces the page
    // to fall back.
    f.appState.selectedProductNotifier.setValue(zero);
    ServerListController& page = f.open();
    QStringList menu;
    for (const auto& row : page.packages()->rows()) menu << row.name + "/" + row.uuid;
    EXPECT_EQ(menu, (QStringList{"Basic/a", "Basic/c", "Pro/b"}));
    EXPECT_EQ(page.packageName(), "Basic");
    EXPECT_GE(f.rowNamed(appLocalizationsQml()->catalogue().autoSelectGroupTitle()), 0);
    // The page shows the replacement at once, but the app-wide selection follows later, so it is
    // waited for.
    ASSERT_TRUE(pumpUntil([&] { return f.appState.selectedProductNotifier.value()->uuid == "a"; }));
    EXPECT_EQ(logs.count(QStringLiteral("Product UUID mismatch (QUORBIXNET-1W)")), 1);

    // Neither of these can be offered. The open page has to empty its menu and rows and drop the
    // selection, not just stop loading.
    f.appState.productsNotifier().setValue({zero, listPackage("Nameless", "", {newNode("Oslo", "no")})});
    ASSERT_TRUE(pumpUntil([&] { return !f.appState.selectedProductNotifier.value().has_value(); }));
    EXPECT_EQ(page.state(), ServerListController::PageState::NoPackages);
    EXPECT_FALSE(page.hasValidPackages());
    EXPECT_EQ(page.packages()->rowCount(), 0);
    EXPECT_EQ(page.rows()->rowCount(), 0);

    // Opened over such packages: the same at once, once the background fetch has given up.
    ServerListController& again = f.open();
    settleWork(f.ts.clock);
    EXPECT_EQ(again.state(), ServerListController::PageState::NoPackages);
}

// Nothing selected and the first package without nodes: the list shows, and selects, the first
// package that has some.
TEST(ServerListPageTest, WithNothingSelectedThePackageWithNodesIsShownAndSelected) {
    PageFixture f;
    // "Empty" is a package the menu can offer, and by name it comes first. What rules it out as
    // the starting choice is its lack of nodes.
    f.appState.productsNotifier().setValue({listPackage("Empty", "a"), listPackage("Pro", "b", {newNode("Tokyo 1", "jp")})});
    f.appState.selectedProductNotifier.setValue(std::nullopt);
    ServerListController& page = f.open();
    EXPECT_EQ(page.packageName(), "Pro");
    EXPECT_EQ(page.state(), ServerListController::PageState::Ready);
    ASSERT_TRUE(pumpUntil([&] { return f.appState.selectedProductNotifier.value().has_value(); }));
    EXPECT_EQ(f.appState.selectedProductNotifier.value()->uuid, "b");
}

namespace {
// The country codes of the automatic rows the flat list shows (the global one has none).
QStringList autoCountries(ServerListController& page) {
    QStringList out;
    // The row for the whole package carries the code "auto" in place of a country, and the
    // comparison ignores case. The codes are returned in lower case so that tests can compare them
    // with "jp".
    for (const auto& r : page.rows()->rows())
        if (r.kind == ServerRowModel::Kind::AutoNode && r.countryCode.compare(QLatin1String("auto"), Qt::CaseInsensitive) != 0)
            out << r.countryCode.toLower();
    return out;
}
} // namespace

// A refresh drops the shown package: the list falls back to the first of the menu and, in the frame
// before the selection follows, shows no country rows of the package that was selected.
TEST(ServerListPageTest, APackageGoneFromTheListGivesWayToTheFirstWithoutTheSelectedPackagesCountryRows) {
    for (const bool stillSelected : {true, false}) {
        SCOPED_TRACE(stillSelected ? "the gone package is still selected" : "nothing selected");
        PageFixture f;
        // Written before the page opens so that it starts in the flat view, where the automatic
        // country rows stand in the list itself.
        SafeStorageService::instance().write(QStringLiteral("useGroupedServerView"), false, QStringLiteral("test"));
        const UserProductsResponse pro = listPackage("Pro", "b", {newNode("Tokyo 1", "jp")});
        const UserProductsResponse zulu = listPackage("Zulu", "z", {newNode("Rome", "it")});
        const UserProductsResponse basic = listPackage("Basic", "a", {newNode("Paris", "fr")});
        f.appState.productsNotifier().setValue({pro, zulu, basic});
        f.appState.selectedProductNotifier.setValue(pro);
        // The country nodes are kept in the app state apart from the packages. After the refresh
        // below they still belong to Pro, and the page has to notice that they do not fit Basic.
        f.appState.updateCountryAutoNodes(generateCountryAutoNodes(pro, appLocalizationsQml()->catalogue()));
        ServerListController& page = f.open();
        ASSERT_EQ(page.packageName(), "Pro");
        ASSERT_EQ(autoCountries(page), QStringList{"jp"});
        if (!stillSelected) f.appState.selectedProductNotifier.setValue(std::nullopt);

        // Checked straight after publishing, with no events run in between: this is the moment
        // when the page has moved on and the selection has not. Zulu is published first, yet Basic
        // is shown, because the menu's order counts and not the published one.
        f.appState.productsNotifier().setValue({zulu, basic});
        EXPECT_EQ(page.packageName(), "Basic");
        EXPECT_EQ(page.rows()->rowCount() > 0, true);
        EXPECT_TRUE(autoCountries(page).isEmpty()) << autoCountries(page).join(',').toStdString();
        ASSERT_TRUE(pumpUntil([&] { return f.appState.selectedProductNotifier.value() && f.appState.selectedProductNotifier.value()->uuid == "a"; }));
        EXPECT_EQ(page.packageName(), "Basic");
    }
}

namespace {
// The index is the place in the menu, which is sorted, not in the published list: with Pro and
// Basic published in that order, Basic is 0. Returns -1 when the menu does not offer the name.
int packageIndex(ServerListController& page, const QString& name) {
    const auto& rows = page.packages()->rows();
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows[i].name == name) return int(i);
    return -1;
}
} // namespace

TEST(ServerListPageTest, APackageChoiceUnderARunningTunnelIsRefusedWithTheNoticeAndGoesThroughOnceDisconnected) {
    PageFixture f;
    const UserProductsResponse pro = *f.appState.selectedProductNotifier.value();
    f.appState.productsNotifier().setValue({pro, listPackage("Basic", "a", {newNode("Paris", "fr")})});
    f.appState.vpnStateNotifier.setValue(VpnConnectionState::connected);
    ServerListController& page = f.open();
    const int basic = packageIndex(page, "Basic");
    ASSERT_GE(basic, 0);

    // The task ends normally even when the choice is refused, so the refusal has to be read from
    // the snackbar and from the unchanged package.
    runLong(page.selectPackageTask(basic));
    EXPECT_EQ(f.ts.services.snackbar().text(), "Disconnect the VPN before switching to a different package.");
    EXPECT_EQ(page.packageName(), "Pro");
    EXPECT_EQ(f.appState.selectedProductNotifier.value()->uuid, "b");

    f.appState.vpnStateNotifier.setValue(VpnConnectionState::disconnected);
    // The same index is used again: the packages have not changed, so the menu has not either.
    runLong(page.selectPackageTask(basic));
    EXPECT_EQ(page.packageName(), "Basic");
    EXPECT_EQ(f.appState.selectedProductNotifier.value()->uuid, "a");
}

// Connected with nothing selected (a selection lost with its decryption): the list finds the node
// the tunnel runs on from the stored record, whichever writer stored it. Two classic nodes share
// their address and port and differ only by their uuid, which the record names.
TEST(ServerListPageTest, OpenedConnectedWithNothingSelectedTheStoredNodeIsSelectedAgain) {
    // The stored selection is encrypted with a key in the test root's keyring of memory.
    PageFixture f;
    const UserProductsResponse pro = *f.appState.selectedProductNotifier.value();
    UserProductsResponse classic;
    classic.name = QStringLiteral("Classic");
    classic.uuid = QStringLiteral("c");
    classic.transferEnable = 100LL << 30;
    classic.u = 1;
    UserClassicVmessProduct hk1;
    hk1.name = QStringLiteral("HK 1");
    hk1.address = QStringLiteral("198.51.100.31");
    hk1.port = 443;
    hk1.uuid = QStringLiteral("0b6c2a51-9f0e-4c1d-8a3b-5e7f9d2c4a6b");
    // A copy, so the two nodes have the same address and port. A lookup by address alone would
    // find HK 1 first, while the cases store HK 2.
    UserClassicVmessProduct hk2 = hk1;
    hk2.name = QStringLiteral("HK 2");
    hk2.uuid = QStringLiteral("7a1b9c2d-3e4f-4a5b-8c6d-0e1f2a3b4c5d");
    classic.classic = QList<UserClassicVmessProduct>{hk1, hk2};
    classic.newSystem = QList<NewSystemProduct>{};
    f.appState.productsNotifier().setValue({pro, classic});
    struct Case {
        const char* name;
        NodeService::SelectedNode node;
        UserProductsResponse product;
        bool tapRecord;  // the record a tap commits, or the one written beside it
    };
    // Each kind of node is stored in both record forms, so the page has to read either one.
    const Case cases[] = {
        {"new system, tap record", ProductNode(pro.newSystem->first()), pro, true},
        {"new system, stored beside", ProductNode(pro.newSystem->first()), pro, false},
        {"classic, tap record", ProductNode(hk2), classic, true},
        {"classic, stored beside", ProductNode(hk2), classic, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record a tap commits comes as an optional, as not every selection need have one; for
        // these nodes it has to exist.
        const Json record = c.tapRecord ? *NodeSelectionService::selectionRecordFor(c.node, c.product)
                                        : SelectedNodeStore::selectionRecord(c.node, c.product);
        runLong(SelectedNodeStore::write(record, AccountWriteGuard::unbound("test"), "test"));
        // Pro is selected in every case. In the two classic cases the page therefore has to bring
        // back the package along with the node.
        f.appState.selectedProductNotifier.setValue(pro);
        f.appState.selectedNodeNotifier.setValue(std::nullopt);
        // Set before the page opens, since the stored node is looked up on opening while the
        // tunnel is up.
        f.appState.vpnStateNotifier.setValue(VpnConnectionState::connected);
        f.open();
        const auto selected = f.appState.selectedNodeNotifier.value();
        ASSERT_TRUE(selected.has_value());
        EXPECT_TRUE(NodeSelectionService::doNodesMatch(*selected, c.node));
        // Works for either kind of product node. It expects the selection to hold a product node,
        // which the assertion after it checks before the lambda is called.
        const auto nameOf = [](const NodeService::SelectedNode& n) {
            return std::visit([](const auto& x) { return x.name; }, std::get<ProductNode>(n));
        };
        ASSERT_TRUE(std::holds_alternative<ProductNode>(*selected));
        EXPECT_EQ(nameOf(*selected), nameOf(c.node));
        EXPECT_EQ(f.appState.selectedProductNotifier.value()->uuid, c.product.uuid);
        // The page is closed before the state is changed for the next case, so the old page does
        // not react to it.
        f.page.reset();
        f.appState.vpnStateNotifier.setValue(VpnConnectionState::disconnected);
    }
}

TEST(ServerDecorationCacheTest, KeepsTheHundredMostRecentlyUsedAndBuildsEachMissOnce) {
    ServerDecorationCache cache;
    int built = 0;
    auto builder = [&built] {
        ++built;
        GroupDecoration d;
        // The build number is stored in the decoration as a stamp, so a test can tell a kept entry
        // from one that was built again.
        d.radius = built;
        return d;
    };
    // Fills the cache to its limit: keys 0 to 99 with stamps 1 to 100.
    for (int i = 0; i < 100; ++i) cache.get(QString::number(i), builder);
    EXPECT_EQ(cache.get("0", builder).radius, 1);  // a hit: the first build, no new one
    EXPECT_EQ(built, 100);
    cache.get("100", builder);  // "0" was just used: "1" is the least recently used now
    EXPECT_EQ(built, 101);
    EXPECT_EQ(cache.size(), 100);
    EXPECT_TRUE(cache.contains("0"));
    EXPECT_FALSE(cache.contains("1"));
    // "1" was dropped, so it is built again as number 102. The cache is full, so its return pushes
    // out the next oldest, "2".
    cache.get("1", builder);
    EXPECT_EQ(built, 102);
    EXPECT_FALSE(cache.contains("2"));
}

TEST(ServerListPageTest, GroupCardsFollowTheThemeAndTheirPlatesAreSharedUntilTheListGoesFlat) {
    PageFixture f;
    ServerListController& page = f.open();
    ASSERT_TRUE(page.grouped());
    // Returns a copy of the row, so the light values stay as they were after the theme changes.
    auto header = [&](const QString& title) { return page.rows()->rows()[size_t(f.rowNamed(title))]; };
    const QString unsupported = appLocalizationsQml()->catalogue().unsupportedProtocolGroupTitle();
    const auto light = header("VLESS");
    EXPECT_EQ(light.card, header(unsupported).card);
    EXPECT_NE(light.plate.fill, header(unsupported).plate.fill);
    // Compared with a tolerance, because a colour stores its alpha in whole steps and 0.3 does not
    // come back exactly.
    EXPECT_NEAR(light.plate.shadow.alphaF(), 0.3, 0.01);
    const QModelIndex index = page.rows()->index(f.rowNamed("VLESS"));
    EXPECT_EQ(page.rows()->data(index, ServerRowModel::CardFillRole).value<QColor>(), light.card.fill);

    page.setDarkTheme(true);
    const auto dark = header("VLESS");
    EXPECT_NE(dark.card.fill, light.card.fill);
    EXPECT_NE(dark.card.border, light.card.border);
    // The plate is the same in both themes, which is why the second theme adds a card to the cache
    // but no plates.
    EXPECT_EQ(dark.plate, light.plate);
    // the light and the dark card, one plate each for the automatic, VLESS and update-needed groups
    EXPECT_EQ(page.decorations().size(), 5);

    page.toggleView();
    f.ts.clock.advance(ServerListController::kViewSwitchMs);
    ASSERT_FALSE(page.grouped());
    // The flat view draws no group cards, so the cache is emptied when the switch happens.
    EXPECT_EQ(page.decorations().size(), 0);
}

// Another screen changes the selection while the list is open: the list shows the package of the new
// selection, and a node of another package brings its package along.
// The latency test tells its progress node by node over the real probe (two loopback listeners),
// then how many answered; each row shows its node's result from that one batch. While connected it
// probes nothing and says why.
TEST(ServerListPageTest, TheLatencyTestShowsItsProgressThenItsResultsOnTheRows) {
    PageFixture f;
    QTcpServer listeners[2];
    int connects[2] = {0, 0};
    QList<NewSystemProduct> nodes;
    for (int i = 0; i < 2; ++i) {
        // Port 0 lets the system pick a free port. Each listener has its own loopback address, so
        // the two nodes are told apart by address as well.
        ASSERT_TRUE(listeners[i].listen(QHostAddress(QStringLiteral("127.0.0.%1").arg(i + 1)), 0));
        QObject::connect(&listeners[i], &QTcpServer::newConnection, [&, i] {
            // Connections are accepted and counted, then dropped. Opening the connection is all
            // the TCP probe needs, so the count is the number of probes.
            while (QTcpSocket* s = listeners[i].nextPendingConnection()) {
                ++connects[i];
                s->deleteLater();
            }
        });
        NewSystemProduct n = newNode(QStringLiteral("Tokyo %1").arg(i + 1), "jp", NewProtocolType::trojan, QStringLiteral("127.0.0.%1").arg(i + 1));
        n.port = listeners[i].serverPort();
        nodes << n;
    }
    nodes << newNode("Nowhere", "jp", NewProtocolType::trojan, "--");  // no address: not tested, not counted
    const UserProductsResponse p = listPackage("Pro", "b", nodes);
    f.appState.productsNotifier().setValue({p});
    f.appState.selectedProductNotifier.setValue(p);
    ServerListController& page = f.open();
    EXPECT_EQ(page.latencyStatus(), QString());
    EXPECT_EQ(page.latencyProgress(), -1);

    std::vector<std::unique_ptr<NodeTileController>> tiles;
    for (const NewSystemProduct& n : nodes.mid(0, 2)) {
        // The tiles are built the way the QML engine does it: begin, set the properties, complete.
        // Address, port and protocol have to be in place before completion, since they name the
        // node whose result the tile shows.
        auto t = std::make_unique<NodeTileController>();
        t->classBegin();
        t->setContext(&f.ts.views);
        t->setAddress(n.address);
        t->setPort(int(n.port));
        t->setProtocol(QStringLiteral("trojan"));
        t->componentComplete();
        tiles.push_back(std::move(t));
    }
    QStringList seen;
    QList<double> progress;
    // Repeated texts are recorded once, so the list shows the steps of the line. The progress is
    // recorded on every signal, which lets the check below see any step backwards.
    QObject::connect(&page, &ServerListController::latencyChanged, [&] {
        if (seen.isEmpty() || seen.last() != page.latencyStatus()) seen << page.latencyStatus();
        progress << page.latencyProgress();
    });
    runLong(page.testLatencyTask());
    EXPECT_EQ(seen, (QStringList{"Testing latency: 0 of 2", "Testing latency: 1 of 2", "Testing latency: 2 of 2", "2 of 2 nodes answered"}));
    EXPECT_EQ(progress.first(), 0);
    // The last value is left out because it is the -1 that hides the bar; with it the sequence
    // could not be in order.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1)) << "the bar only moves forward";
    EXPECT_EQ(progress.last(), -1);  // done: no bar
    EXPECT_FALSE(page.testingLatency());
    EXPECT_EQ(connects[0], 1);
    EXPECT_EQ(connects[1], 1);
    // The tiles hold back updates for this long, so their text is read only after the time has
    // passed.
    f.ts.clock.advance(NodeTileController::kThrottleMs);
    drainEvents();
    // The batch's value (marked as the shared result once the rows ask again).
    const QRegularExpression measured(QStringLiteral("^TCP ping©?: 1 ms$"));
    for (const auto& t : tiles) EXPECT_TRUE(measured.match(t->latencyText()).hasMatch()) << t->latencyText().toStdString();
    EXPECT_EQ(connects[0], 1);  // the rows took the batch's results, no probe of their own
    EXPECT_EQ(connects[1], 1);

    // The line follows the language.
    AppLocalizationsQml* l10n = appLocalizationsQml();
    const QString before = l10n->localeName();
    // The line is worded anew in the other language without another test run. The language is
    // shared by the process, so it is put back right after.
    l10n->setLocale(QStringLiteral("ja"));
    EXPECT_EQ(page.latencyStatus(), "2/2 件のノードが応答しました");
    l10n->setLocale(before);

    // With the tunnel up a second run ends with an explanation, and the counts below stay at one
    // each.
    f.appState.vpnStateNotifier.setValue(VpnConnectionState::connected);
    runLong(page.testLatencyTask());
    EXPECT_EQ(page.latencyStatus(), "While connected, only the node in use is measured.");
    drainEvents();
    EXPECT_EQ(connects[0], 1);
    EXPECT_EQ(connects[1], 1);
}

namespace {
// A listener whose one-place accept queue is taken: the kernel drops every further connect, which
// then hangs until the probe's own time-out.
struct SilentListener {
    int fd = -1;
    QTcpSocket filler;
    // Stays 0 when binding or listening fails, since the constructor then returns early. The test
    // checks for that before it uses the listener.
    quint16 port = 0;
    explicit SilentListener(const QString& host) {
        // A plain socket is used because a Qt server would accept connections by itself and so
        // empty the queue this type has to keep full.
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, host.toLatin1().constData(), &a.sin_addr);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 0) != 0) return;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        // The address was bound with port 0, so the real port is known only after asking the
        // socket; it comes in network byte order.
        port = ntohs(a.sin_port);
        // This connection is never accepted, so it holds its place in the queue for as long as the
        // object lives.
        filler.connectToHost(QHostAddress(host), port);
        filler.waitForConnected(2000);
    }
    ~SilentListener() {
        filler.abort();
        if (fd >= 0) ::close(fd);
    }
};
} // namespace

// A batch whose nodes take longer than the test's 10 s wait goes on measuring after it: the line
// keeps telling its progress until the last node is done, then how many answered of all of them.
TEST(ServerListPageTest, TheLatencyLineFollowsABatchThatOutlastsTheTenSecondWait) {
    PageFixture f;
    std::vector<std::unique_ptr<SilentListener>> silent;
    QList<NewSystemProduct> nodes;
    // Three times the pool size means the nodes cannot all be probed at once: later ones wait
    // until earlier ones have timed out, which pushes the batch beyond the 10 s wait. The index
    // also forms the last part of the address, so the count has to stay below 256.
    for (int i = 0; i < 3 * PingManager::kBatchPool; ++i) {
        const QString host = QStringLiteral("127.0.1.%1").arg(i + 1);
        // Held by pointer because the object owns a Qt socket, which can be neither copied nor
        // moved.
        silent.push_back(std::make_unique<SilentListener>(host));
        ASSERT_NE(silent.back()->port, 0) << host.toStdString();
        NewSystemProduct n = newNode(QStringLiteral("Slow %1").arg(i + 1), "jp", NewProtocolType::trojan, host);
        n.port = silent.back()->port;
        nodes << n;
    }
    const UserProductsResponse p = listPackage("Pro", "b", nodes);
    f.appState.productsNotifier().setValue({p});
    f.appState.selectedProductNotifier.setValue(p);
    ServerListController& page = f.open();
    const int total = int(nodes.size());

    auto test = share(page.testLatencyTask());
    // The task gives up waiting after 10 s, so 12 s of fake time is enough for it to end. The
    // batch behind it goes on, and the checks below find the progress at some point from 0 up to
    // but not including 1.
    ASSERT_TRUE(advanceUntilDone(f.ts.clock, test, 12000, 50));
    EXPECT_FALSE(page.testingLatency());
    EXPECT_TRUE(page.latencyStatus().startsWith(QStringLiteral("Testing latency: "))) << page.latencyStatus().toStdString();
    EXPECT_NE(page.latencyStatus(), QStringLiteral("Testing latency: %1 of %1").arg(total));
    EXPECT_GE(page.latencyProgress(), 0);
    EXPECT_LT(page.latencyProgress(), 1);

    // Events run before each step, so that finished probes are counted before time moves on. The
    // loop stops when the progress turns to -1, or after 60 s of fake time if it never does.
    for (int t = 0; t < 60000 && page.latencyProgress() >= 0; t += 50) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        f.ts.clock.advance(50);
    }
    drainEvents();
    // The number that answered is left open; only the total has to cover all the nodes.
    EXPECT_TRUE(page.latencyStatus().endsWith(QStringLiteral(" of %1 nodes answered").arg(total))) << page.latencyStatus().toStdString();
    EXPECT_EQ(page.latencyProgress(), -1);
}

TEST(ServerListPageTest, TheShownPackageFollowsASelectionMadeElsewhereWhileTheListIsOpen) {
    PageFixture f;
    const UserProductsResponse pro = *f.appState.selectedProductNotifier.value();
    const UserProductsResponse basic = listPackage("Basic", "a", {newNode("Paris", "fr")});
    f.appState.productsNotifier().setValue({pro, basic});
    ServerListController& page = f.open();
    ASSERT_EQ(page.packageName(), "Pro");

    // First way: the package itself is changed from outside, and the open page follows.
    runLong(f.appState.updateSelectedProduct(basic, SelectionChangeReason::userSwitch));
    drainEvents();
    EXPECT_EQ(page.packageName(), "Basic");

    runLong(f.appState.updateSelectedProduct(pro, SelectionChangeReason::userSwitch));
    drainEvents();
    ASSERT_EQ(page.packageName(), "Pro");
    // Second way: only the node changes. It belongs to Basic while Pro is selected, so the page
    // has to find the package that holds it, show it and make it the selected one.
    f.appState.selectedNodeNotifier.setValue(NodeService::SelectedNode(ProductNode(basic.newSystem->first())));
    ASSERT_TRUE(pumpUntil([&] { return page.packageName() == "Basic"; }));
    ASSERT_TRUE(pumpUntil([&] { return f.appState.selectedProductNotifier.value()->uuid == "a"; }));
    // In the flat view the node has a row without its group having to be opened.
    page.toggleView();
    f.ts.clock.advance(ServerListController::kViewSwitchMs);
    const int paris = f.rowNamed("Paris");
    ASSERT_GE(paris, 0);
    EXPECT_TRUE(page.rows()->value(paris, ServerRowModel::SelectedRole).toBool());
}

// The rows read the shown package's nodes where the package holds them: a refresh that renames,
// adds or drops a node shows at once, each row keeps its automation name, and a tap picks the node
// the row shows, in the flat and the grouped view alike.
TEST(ServerListPageTest, RowsShowTheNodesOfThePackageAsLastPublishedAndATapPicksTheRowsNode) {
    PageFixture f;
    ServerListController& page = f.open();
    ASSERT_TRUE(page.grouped());
    page.toggleGroup(f.rowNamed("VLESS"));
    ASSERT_GE(f.rowNamed("Tokyo 1"), 0);

    // The same package by uuid with other contents: Tokyo 1 has become Tokyo 9, Kyoto is new, and
    // Osaka has moved from second to third place. Rows that remembered old positions would show or
    // pick the wrong node.
    const UserProductsResponse refreshed =
        listPackage("Pro", "b", {newNode("Tokyo 9", "jp"), newNode("Kyoto", "jp"), newNode("Osaka", "jp", NewProtocolType::unknown)});
    f.appState.productsNotifier().setValue({refreshed});
    f.appState.selectedProductNotifier.setValue(refreshed);
    drainEvents();
    for (const bool grouped : {true, false}) {
        SCOPED_TRACE(grouped ? "grouped" : "flat");
        if (page.grouped() != grouped) {
            page.toggleView();
            f.ts.clock.advance(ServerListController::kViewSwitchMs);
        }
        EXPECT_LT(f.rowNamed("Tokyo 1"), 0);
        const int kyoto = f.rowNamed("Kyoto");
        ASSERT_GE(kyoto, 0);
        const ServerRowModel& rows = *page.rows();
        EXPECT_EQ(rows.value(kyoto, ServerRowModel::ObjectNameRole).toString(), "node:Kyoto");
        EXPECT_EQ(rows.value(kyoto, ServerRowModel::AddressRole).toString(), "kyoto.example.test");
        // The key is made from address, port and protocol and leaves out the position, so it stays
        // the same when the nodes are reordered.
        EXPECT_EQ(rows.value(kyoto, ServerRowModel::NodeKeyRole).toString(), "server_new_kyoto.example.test_443_vless");
        EXPECT_EQ(rows.value(kyoto, ServerRowModel::CountryCodeRole).toString(), "JP");
        EXPECT_FALSE(rows.value(kyoto, ServerRowModel::SelectedRole).toBool());

        runLong(page.activateTask(kyoto));
        const auto selected = f.appState.selectedNodeNotifier.value();
        ASSERT_TRUE(selected.has_value());
        // Kyoto is the second node of the refreshed package; an index taken from the old package
        // would have picked Osaka.
        EXPECT_TRUE(NodeSelectionService::doNodesMatch(*selected, NodeService::SelectedNode(ProductNode(refreshed.newSystem->at(1)))));
        // Cleared so that the second pass starts without a selected row, as its first checks
        // expect.
        f.appState.selectedNodeNotifier.setValue(std::nullopt);
        drainEvents();
    }
}

// ---- the entry over the application's services, signed in at the fake account server

namespace {

const QString kListEmail = QStringLiteral("user@example.test");
const QString kListPassword = QStringLiteral("correct horse");

// Writes a package as the fake panel returns it. The port is sent as text, so parsing it is part
// of what these tests cover.
Json panelPackage(int id, const char* name, const char* uuid, const char* node) {
    return Json{{"id", id}, {"name", name}, {"status", "Active"}, {"uuid", uuid},
                {"node", Json::array({Json{{"type", "trojan"}, {"name", node}, {"address", "198.51.100.7"}, {"client_port", "443"},
                                           {"snidomain", "jp.example.test"}, {"tls", "tls"}, {"country", "jp"}}})}};
}
Json twoPackages() {
    return Json::array({panelPackage(1, "Gold", "5d2c8e3a-0f1b-4c7d-9a6e-2b4f8c1d3e5a", "Tokyo 1"),
                        panelPackage(2, "Silver", "7a1e9c44-2d3b-4e8f-8c1a-5b6d7e8f9a0b", "Paris 1")});
}

class ServerListEntryAtTheServerTest : public SettingsScreenFixture {
protected:
    // Registers its endpoints on the fixture's server, which belongs to the base class and
    // therefore exists by the time this member is built.
    std::unique_ptr<fake::FakeBilling> billing = std::make_unique<fake::FakeBilling>(server);

    bool withKeyValueStore() const override { return true; }
    bool opensScreen() const override { return false; }
    void SetUp() override {
        AuthService::resetStateForTests();
        // The account has to be known to the server before the login further down; the base set-up
        // then creates the services that log in.
        billing->addAccount(kListEmail, kListPassword, twoPackages());
        SettingsScreenFixture::SetUp();
        const AuthResult signedIn = runLong(services->auth().login(kListEmail, kListPassword));
        ASSERT_TRUE(signedIn.success) << signedIn.message.value_or(QString()).toStdString();
        settleWork(clock);  // what the sign-in publishes lands before the cache is emptied
        clock.advance(AuthService::kLoginCacheLifeMs);  // the entry's fetch signs in afresh
        AppStateService& app = services->appState();
        app.isLoadingNotifier.setValue(false);
        app.userStateNotifier.setValue(UserState::loginNormal);
        app.savedSettingsNotifier.setValue(SavedSettings::defaults());
        // Nothing cached: the entry has to ask.
        runLong(ProductService::clearProductState());
        app.productsNotifier().setValue({});
        app.selectedProductNotifier.setValue(std::nullopt);
        // Clears what the entry took from the sign-in, so the first tap of a test starts from
        // nothing.
        entry().reset();
        // Last, so that the requests of the set-up itself are not counted against the test.
        server.clearRequests();
    }
    void TearDown() override {
        // The views can be missing when the set-up failed early. Going home closes a list that is
        // still open, so a tap waiting for it can end before the fixture is taken down.
        if (views) views->navigator()->resetTo(Navigator::Route::Home);
        SettingsScreenFixture::TearDown();
        AuthService::resetStateForTests();
    }
    ServerListEntry& entry() { return views->serverList()->entry(); }
    int packageRequests() const { return server.countTo(fake::FakeBilling::panelPath()); }
    // Steps the fake clock while the real HTTPS exchanges run.
    bool until(const std::function<bool()>& done) {
        // Each look at the condition moves the fake clock by 50 ms, so time-outs and delays
        // advance while the real network traffic is handled.
        return pumpUntil([&] {
            clock.advance(50);
            return done();
        });
    }
};

} // namespace

TEST_F(ServerListEntryAtTheServerTest, TwoQuickTapsSendOnePackageRequestAndOpenTheListOnce) {
    auto first = share(entry().onServerListButtonTap());
    auto second = share(entry().onServerListButtonTap());
    // Only the second tap is expected to be done here. The first one waits for the list it opened
    // and ends after the page is closed below.
    ASSERT_TRUE(until([&] { return views->navigator()->current() == Navigator::Route::ServerList && second.isDone(); }));
    // Runs on for a while before counting, so that a late second request or page would still be
    // seen.
    settleWork(clock, 2000);
    EXPECT_EQ(packageRequests(), 1);
    EXPECT_EQ(views->navigator()->depth(), 2);  // home, then the list once
    EXPECT_EQ(services->appState().productsNotifier().value().size(), 2);
    EXPECT_TRUE(dialogs.shown.isEmpty());
    views->navigator()->goBack();
    ASSERT_TRUE(until([&] { return first.isDone(); }));
}

TEST_F(ServerListEntryAtTheServerTest, AServerErrorShowsTheDialogAndTheNextEntryAsksAgain) {
    fake::FakeResponse broken;
    broken.status = 503;
    server.respond(fake::FakeBilling::panelPath(), broken);
    auto tap = share(entry().onServerListButtonTap());
    ASSERT_TRUE(until([&] { return tap.isDone(); }));
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_TRUE(dialogs.shown.first().message.startsWith("Unable to get your product subscription, ")) << dialogs.shown.first().message.toStdString();
    EXPECT_NE(views->navigator()->current(), Navigator::Route::ServerList);
    // The exact number of requests for a failing entry is left open; it is kept only to show later
    // that the next entry asked again.
    const int asked = packageRequests();
    EXPECT_GE(asked, 1);

    // The server answers again (its endpoints registered anew): the next entry asks and opens the list.
    billing = std::make_unique<fake::FakeBilling>(server);
    // The new billing object starts without accounts, so the account has to be added again before
    // the next tap.
    billing->addAccount(kListEmail, kListPassword, twoPackages());
    auto again = share(entry().onServerListButtonTap());
    ASSERT_TRUE(until([&] { return views->navigator()->current() == Navigator::Route::ServerList; }));
    EXPECT_GT(packageRequests(), asked);
    EXPECT_EQ(dialogs.shown.size(), 1);
    views->navigator()->goBack();
    ASSERT_TRUE(until([&] { return again.isDone(); }));
}

TEST_F(ServerListEntryAtTheServerTest, RejectedCredentialsGiveNoDialogAndNoRenewalPage) {
    // Changed on the server only. The app still holds the old password, and its cached login was
    // made to expire in the set-up, so the next fetch signs in with it and is refused.
    billing->account(kListEmail)->password = QStringLiteral("changed elsewhere");
    auto tap = share(entry().onServerListButtonTap());
    bool renewal = false;
    ASSERT_TRUE(until([&] {
        // Remembered across looks, so a renewal page that opens and closes again before the end is
        // still noticed.
        renewal = renewal || views->navigator()->current() == Navigator::Route::Renewal;
        return tap.isDone() || views->navigator()->current() == Navigator::Route::ServerList;
    }));
    settleWork(clock, 2000);
    EXPECT_GE(packageRequests(), 1);
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_FALSE(renewal);
    EXPECT_NE(views->navigator()->current(), Navigator::Route::Renewal);
}

// A package or node name of any length reaches the list cut to a line before layout, in the flat
// and the grouped view, in the package menu and in the list's title.
TEST(ServerListPageTest, LongPackageAndNodeNamesReachTheListCut) {
    PageFixture f;
    // Far longer than a line can show. The row limit has to be applied to the text before it
    // reaches the view, or laying it out would take very long.
    const QString huge(200'000, QChar('N'));
    const UserProductsResponse p = listPackage(huge, "b", {newNode(huge, "jp"), newNode("Osaka", "jp")});
    f.appState.productsNotifier().setValue({p});
    f.appState.selectedProductNotifier.setValue(p);
    ServerListController& page = f.open();
    EXPECT_EQ(page.packageName().size(), kServerLineMax);
    const ServerPackageModel& menu = *page.packages();
    ASSERT_EQ(menu.rowCount(), 1);
    EXPECT_EQ(menu.data(menu.index(0), ServerPackageModel::NameRole).toString().size(), kServerLineMax);
    for (const bool grouped : {true, false}) {
        if (page.grouped() != grouped) {
            page.toggleView();
            f.ts.clock.advance(ServerListController::kViewSwitchMs);
        }
        // In the grouped view the nodes have rows only once their group is open; without this step
        // the long node name would not be in the list.
        if (grouped) page.toggleGroup(f.rowNamed("VLESS"));
        const ServerRowModel& rows = *page.rows();
        // The length check also passes on rows that never held the long name. This flag shows that
        // a cut version of it was really among them.
        bool sawLong = false;
        for (int i = 0; i < rows.rowCount(); ++i) {
            for (const ServerRowModel::Role role : {ServerRowModel::NameRole, ServerRowModel::TitleRole}) {
                const QString shown = rows.value(i, role).toString();
                EXPECT_LE(shown.size(), kServerLineMax) << (grouped ? "grouped " : "flat ") << i;
                sawLong = sawLong || shown.startsWith("NNN");
            }
        }
        EXPECT_TRUE(sawLong) << (grouped ? "grouped" : "flat");
    }
}
