/*
 * Checks when two selections count as the same node, and how the chosen node is stored and read
 * back. A selection is a variant of a product node, an automatic node or stored JSON. The first
 * two tests pass such values straight to NodeSelectionService. The fixture tests put a record into
 * the account storage, mostly through SelectedNodeStore, and read it back or let
 * NodeSelectionService use it to find the owning package. Their steps depend on order, since a
 * record written earlier changes what later lookups return.
 */
#include "services/products/node_selection_service.h"
#include "services/products/selected_node_store.h"
#include "support/account_storage_env.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

namespace {

using Sel = NodeService::SelectedNode;

// Nodes share one address unless told otherwise, so tests vary just the protocol and the port. The
// fixed password gives the storage test a text to search for in the stored value.
NewSystemProduct newNode(NewProtocolType type, qint64 port, QString address = "node1") {
    NewSystemProduct n;
    n.name = "N";
    n.address = address;
    n.port = port;
    n.protocolType = type;
    n.password = "secret-pass";
    return n;
}

// Two wrappings are needed: ProductNode covers the kinds of server node, and the selection covers
// server nodes, automatic nodes and JSON.
Sel sel(NewSystemProduct n) { return Sel{ProductNode{n}}; }

UserProductsResponse productWith(QString uuid, QList<NewSystemProduct> nodes) {
    UserProductsResponse p;
    p.name = "Pkg " + uuid;
    p.uuid = uuid;
    p.newSystem = nodes;
    return p;
}

} // namespace

TEST(NodeIdentity, MatchingRules) {
    // Both packages hold an equal node, so the automatic nodes made from them differ by package
    // alone.
    const auto p1 = productWith("p1", {newNode(NewProtocolType::vless, 443)});
    const auto p2 = productWith("p2", {newNode(NewProtocolType::vless, 443)});
    const Sel auto1{AutoNode(NodeService::collectProductNodes(p1), p1)};
    const Sel auto2{AutoNode(NodeService::collectProductNodes(p2), p2)};
    // Both sides are optional because "nothing selected" is valid input and matches nothing. For
    // hysteria2 the port is ignored, so 443 matches 8443; for vless the same pair does not match.
    // Stored JSON is read leniently: port "443" as text and protocol "VLESS" still match a vless
    // node on port 443.
    struct Case {
        const char* name;
        std::optional<Sel> a, b;
        bool match;
    } cases[] = {
        {"hysteria2 across a changed port", sel(newNode(NewProtocolType::hysteria2, 443)), sel(newNode(NewProtocolType::hysteria2, 8443)), true},
        {"vless with another port", sel(newNode(NewProtocolType::vless, 443)), sel(newNode(NewProtocolType::vless, 8443)), false},
        {"stored hysteria2 map, other port", Sel{Json{{"address", "node1"}, {"port", 1}, {"protocolType", "hysteria2"}}},
         sel(newNode(NewProtocolType::hysteria2, 443)), true},
        {"stored hy2 map: port ignored, names differ", Sel{Json{{"address", "node1"}, {"port", 1}, {"protocolType", "hy2"}}},
         sel(newNode(NewProtocolType::hysteria2, 443)), false},
        {"xboard map never matches, not even itself", Sel{Json{{"type", "xboard"}, {"address", "a"}}},
         Sel{Json{{"type", "xboard"}, {"address", "a"}}}, false},
        {"map without type matches a product node", Sel{Json{{"address", "node1"}, {"port", "443"}, {"protocol", "VLESS"}}},
         sel(newNode(NewProtocolType::vless, 443)), true},
        {"global auto nodes of two products", auto1, auto2, false},
        {"auto node and server node", auto1, sel(newNode(NewProtocolType::vless, 443)), false},
        {"global auto node of the same product", auto1, Sel{std::get<AutoNode>(auto1).toJson()}, true},
        {"none", std::nullopt, sel(newNode(NewProtocolType::vless, 443)), false},
    };
    for (const auto& c : cases) EXPECT_EQ(NodeSelectionService::doNodesMatch(c.a, c.b), c.match) << c.name;

    // A product check without the second product's id ignores the product test.
    NodeSelectionService::MatchOptions opts;
    opts.checkProductUuid = true;
    opts.node1ProductUuid = "p1";
    EXPECT_TRUE(NodeSelectionService::doNodesMatch(sel(newNode(NewProtocolType::vless, 443)), sel(newNode(NewProtocolType::vless, 443)), opts));
    // With both ids known they have to agree, so p1 against p2 rejects a pair of nodes that is
    // otherwise equal.
    opts.node2ProductUuid = "p2";
    EXPECT_FALSE(NodeSelectionService::doNodesMatch(sel(newNode(NewProtocolType::vless, 443)), sel(newNode(NewProtocolType::vless, 443)), opts));
}

TEST(NodeIdentity, KeysAndLiveNodes) {
    EXPECT_EQ(NodeSelectionService::nodeKeyFor(sel(newNode(NewProtocolType::hysteria2, 443))), "server_new_node1_443_hysteria2");
    // The key contains the port even for hysteria2, so two nodes that doNodesMatch treats as one
    // can have different keys. Comparing keys is no substitute for matching.
    EXPECT_NE(NodeSelectionService::nodeKeyFor(sel(newNode(NewProtocolType::hysteria2, 8443))),
              NodeSelectionService::nodeKeyFor(sel(newNode(NewProtocolType::hysteria2, 443))));
    // The flag alone, without an id, is enough to get the key of the global automatic node.
    EXPECT_EQ(NodeSelectionService::nodeKeyFor(Sel{Json{{"isAutoNode", true}}}), "auto_selector_node");
    // The enum-style prefix and the letter case are both ignored in the comparison.
    EXPECT_TRUE(NodeSelectionService::compareProtocolTypes("NewProtocolType.vless", "VLESS"));

    UserClassicVmessProduct stored;
    stored.address = "c.example";
    stored.port = 443;
    stored.uuid = "old";
    UserProductsResponse p;
    UserClassicVmessProduct live = stored;
    // The uuid changes while address and port stay, and the node is still found, so a new uuid
    // does not lose the selection.
    live.uuid = "new";
    live.name = "Live";
    p.classic = QList<UserClassicVmessProduct>{live};
    const auto found = NodeSelectionService::findMatchingNodeInProduct(Sel{ProductNode{stored}}, p);
    ASSERT_TRUE(found);
    // The stored copy has no such name, which proves that the node returned is the one from the
    // package.
    EXPECT_EQ(std::get<UserClassicVmessProduct>(*found).name, "Live");
}

// GoogleTest makes a new object of this class for each test, so every test gets its own env and
// guard.
class SelectedNodeRecord : public ::testing::Test {
protected:
    // Declared before the guard, so it is constructed first and destroyed last.
    AccountStorageEnv env;
    const AccountWriteGuard guard = AccountWriteGuard::unbound("test");
    // The switch is static and would outlive the test. Resetting it here covers a test that stops
    // between turning it on and off.
    void TearDown() override { SelectedNodeStore::failEncryptionForTests(false); }
};

TEST_F(SelectedNodeRecord, IsStoredEncryptedAndReadBack) {
    const auto product = productWith("p1", {newNode(NewProtocolType::trojan, 443)});
    const Json record = SelectedNodeStore::selectionRecord(sel(newNode(NewProtocolType::trojan, 443)), product);
    EXPECT_EQ(runTask(SelectedNodeStore::write(record, guard, "test")), StorageMutationOutcome::written);

    const auto raw = env.stored("selectedNode");
    ASSERT_TRUE(raw && raw->is_string());
    // Read from the storage directly, past the store, to see the text as it lies there. The "v1:"
    // prefix marks an encrypted record, and the password must not appear in it.
    const QString text = toQString(raw->get<std::string>());
    EXPECT_TRUE(text.startsWith("v1:"));
    EXPECT_FALSE(text.contains("secret-pass"));
    const auto back = runTask(SelectedNodeStore::read("test"));
    ASSERT_TRUE(back);
    // value() returns its default for a missing key, so a lost field fails the comparison instead
    // of throwing. Besides the fields of the node, the record holds the package id, the node kind
    // and a schema version.
    EXPECT_EQ(back->value("password", ""), "secret-pass");
    EXPECT_EQ(back->value("productUuid", ""), "p1");
    EXPECT_EQ(back->value("nodeType", ""), "newSystem");
    EXPECT_EQ(back->value("protocolType", ""), "trojan");
    EXPECT_EQ(back->value("schemaVersion", 0), 2);
}

TEST_F(SelectedNodeRecord, WritesLandInCallOrderAndNeverInTheClear) {
    // The package has no nodes: the record takes the node from the selection and the id from the
    // package, and does not need to find one in the other.
    const auto product = productWith("p1", {});
    auto first = share(SelectedNodeStore::write(SelectedNodeStore::selectionRecord(sel(newNode(NewProtocolType::vless, 1)), product), guard, "a"));
    // Requested before the first write is waited for, so the order of the calls has to decide. The
    // last one wins, and port 2 is read back.
    auto second = share(SelectedNodeStore::write(SelectedNodeStore::selectionRecord(sel(newNode(NewProtocolType::vless, 2)), product), guard, "b"));
    waitFor(first);
    waitFor(second);
    EXPECT_EQ(runTask(SelectedNodeStore::read("t"))->value("port", 0), 2);

    // Without encryption nothing is written: the older encrypted record stays.
    SelectedNodeStore::failEncryptionForTests(true);
    const Json third = SelectedNodeStore::selectionRecord(sel(newNode(NewProtocolType::vless, 3)), product);
    EXPECT_EQ(runTask(SelectedNodeStore::write(third, guard, "c")), StorageMutationOutcome::failed);
    // The extra argument turns the failed outcome of the previous line into an exception.
    EXPECT_THROW(runTask(SelectedNodeStore::write(third, guard, "c", true)), std::exception);
    SelectedNodeStore::failEncryptionForTests(false);
    EXPECT_EQ(runTask(SelectedNodeStore::read("t"))->value("port", 0), 2);
    EXPECT_TRUE(toQString(env.stored("selectedNode")->get<std::string>()).startsWith("v1:"));
}

TEST_F(SelectedNodeRecord, PlainRecordOfAnOlderVersionIsStillRead) {
    // Written past the store, so the text is plain JSON without the prefix.
    env.safe->write("selectedNode", dumpJson(Json{{"address", "old"}, {"port", 1}}), "test");
    EXPECT_EQ(runTask(SelectedNodeStore::read("t"))->value("address", ""), "old");
    // Text that is neither encrypted nor JSON reads as no selection and does not throw.
    env.safe->write("selectedNode", "not json", "test");
    EXPECT_FALSE(runTask(SelectedNodeStore::read("t")));
}

TEST_F(SelectedNodeRecord, EndedSessionWritesNothing) {
    // The guard has to be taken before the session changes. It then belongs to the earlier
    // session, and the write is refused with its own outcome, not reported as a failure.
    const auto sessionGuard = AccountWriteGuard::session("ended");
    AuthSessionGeneration::begin(AuthSessionChange::credentialsCleared);
    const Json record = SelectedNodeStore::selectionRecord(sel(newNode(NewProtocolType::vless, 1)), productWith("p", {}));
    EXPECT_EQ(runTask(SelectedNodeStore::write(record, sessionGuard, "t")), StorageMutationOutcome::supersededBySuccessor);
    EXPECT_FALSE(env.stored("selectedNode"));
}

// The package that holds a node, read against the stored selection on disk: the node's own package
// first, a Hysteria2 node across a changed port, never a VLESS node whose port changed.
TEST_F(SelectedNodeRecord, TheOwnerOfANodeIsFoundByIdentityWithItsStoredPackageFirst) {
    // Port 20000 occurs in neither package. As hysteria2 ignores the port, the node matches both,
    // and list order or the stored record has to settle the owner.
    const auto hy2 = newNode(NewProtocolType::hysteria2, 20000);
    const auto pA = productWith("pA", {newNode(NewProtocolType::hysteria2, 30000)});
    const auto pB = productWith("pB", {newNode(NewProtocolType::hysteria2, 40000)});
    const QList<UserProductsResponse> products{pA, pB};

    // Nothing stored: the first package in list order.
    auto found = runTask(NodeSelectionService::findProductForNode(sel(hy2), products));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uuid, "pA");

    // Stored as chosen in pB: pB, although pA holds an equal node.
    ASSERT_EQ(runTask(SelectedNodeStore::write(SelectedNodeStore::selectionRecord(sel(hy2), pB), guard, "test")),
              StorageMutationOutcome::written);
    found = runTask(NodeSelectionService::findProductForNode(sel(hy2), products));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uuid, "pB");
    EXPECT_TRUE(runTask(NodeSelectionService::hasMatchingNode(pB, sel(hy2))));
    EXPECT_FALSE(runTask(NodeSelectionService::hasMatchingNode(pA, sel(hy2)))) << "the stored selection names pB";
    // The last argument switches the stored selection off, so the match of the nodes alone decides
    // and pA qualifies again.
    EXPECT_TRUE(runTask(NodeSelectionService::hasMatchingNode(pA, sel(hy2), false)));

    // A VLESS node on another port is another node; automatic nodes have no owner here.
    EXPECT_FALSE(runTask(NodeSelectionService::findProductForNode(sel(newNode(NewProtocolType::vless, 20000)),
                                                                  {productWith("pV", {newNode(NewProtocolType::vless, 443)})})));
    // Built from pA itself, and still no owner is returned, just as for an empty selection.
    const Sel automatic{AutoNode(NodeService::collectProductNodes(pA), pA)};
    EXPECT_FALSE(runTask(NodeSelectionService::findProductForNode(automatic, products)));
    EXPECT_FALSE(runTask(NodeSelectionService::findProductForNode(std::nullopt, products)));

    // Ports 20000 and 1 are the same hysteria2 node, so equal package ids make it selected. The
    // next line shows that an identical node under another package id is not.
    EXPECT_TRUE(NodeSelectionService::isNodeSelectedInProduct(sel(hy2), sel(newNode(NewProtocolType::hysteria2, 1)), "pA", "pA"));
    EXPECT_FALSE(NodeSelectionService::isNodeSelectedInProduct(sel(hy2), sel(hy2), "pA", "pB"));
    EXPECT_FALSE(NodeSelectionService::isNodeSelectedInProduct(std::nullopt, sel(hy2), "pA", "pA"));
}
