/*
 * Checks how automatic nodes are built from a package, shown, stored as JSON and resolved again,
 * and how a country is read from a node. Two small helpers make most of the input: a node with
 * little more than a name, and a package around a list of nodes. Members gathered from a package
 * go into an AutoNode, and the tests read them back as display names, JSON or lists of names.
 * Stored JSON goes the other way, through resolveLiveAutoNode to a live node of the package at
 * hand. Each test builds its own input, so their order does not matter.
 */
#include "app_localizations.h"
#include "models/products/auto_node.h"
#include "models/products/country.h"
#include "services/account/app_state_service.h"
#include "services/products/node_service.h"
#include "services/products/product_service.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

// The protocol has to be a known one, because nodes of an unknown protocol are left out when
// members are collected. An empty country leaves the field at its default, so the country then has
// to come from the name.
NewSystemProduct node(const QString& name, const QString& country = {}) {
    NewSystemProduct n;
    n.name = name;
    n.protocolType = NewProtocolType::vless;
    if (!country.isEmpty()) n.country = country;
    return n;
}

// Fills the new-system list and leaves the classic one alone. The uuid is optional so that a test
// can pass std::nullopt for a package without an id.
UserProductsResponse product(QList<NewSystemProduct> nodes, std::optional<QString> uuid = QString("pid")) {
    UserProductsResponse p;
    p.name = "Pro";
    p.uuid = uuid;
    p.newSystem = std::move(nodes);
    return p;
}

} // namespace

TEST(AutoNodes, GlobalNodeOfThree) {
    const auto p = product({node("DE-1"), node("DE-2"), node("JP-1")});
    const auto autoNode = NodeService::buildDefaultAutoNode(p);
    ASSERT_TRUE(autoNode.has_value());
    EXPECT_EQ(autoNode->id, "auto_selector_node");
    EXPECT_EQ(autoNode->countryCode(), "AUTO");
    EXPECT_TRUE(autoNode->isGlobal());
    // The shown name carries the member count as a circled number, here 3, while the stored name
    // in the JSON below stays without it.
    EXPECT_EQ(autoNode->displayName(), QString::fromUtf8("Auto Select ③"));
    // The timestamp is passed in and comes back as given, so the whole object can be compared. An
    // extra key, such as a country field on a global node, would fail the test as well.
    const Json j = autoNode->toJson(1234);
    EXPECT_EQ(j, (Json{{"id", "auto_selector_node"}, {"name", "Auto Select"},
                       {"description", "Automatically selects the fastest server"}, {"isAutoNode", true},
                       {"productUuid", "pid"}, {"productName", "Pro"}, {"nodeCount", 3}, {"timestamp", 1234},
                       {"availableNodes", 3}}));
    EXPECT_TRUE(AutoNode::isAutoNode(j));
}

TEST(AutoNodes, CountryNodeAndEquality) {
    // The name "x" says nothing about a country, so that node counts as German through its country
    // field, and "DE-1" through its name. That makes two members out of three nodes.
    const auto p = product({node("DE-1"), node("x", "Germany"), node("JP-1")});
    const auto members = NodeService::collectProductNodes(p);
    // The code is passed in lower case and comes back as DE in both the id and countryCode.
    const auto de = AutoNode::forCountry(members, "de", "Germany", p);
    EXPECT_EQ(de.id, "auto_country_DE");
    EXPECT_EQ(de.countryCode(), "DE");
    EXPECT_EQ(de.name, "Auto - Germany");
    EXPECT_EQ(de.nodeCount(), 2);
    EXPECT_EQ(de.toJson(0)["isCountryAutoNode"], true);
    // A country without members gives an automatic node with an empty list, not an error, so
    // callers have to look at the members themselves.
    EXPECT_TRUE(AutoNode::forCountry(members, "fr", "France", p).nodes().isEmpty());

    const AutoNode a(members, p);
    // The members differ from those of a, yet the two are equal with equal hashes: both are global
    // nodes of package "pid" with three members. Equality therefore does not show that the members
    // are the same.
    const AutoNode b(QList<ProductNode>{ProductNode{node("a")}, ProductNode{node("b")}, ProductNode{node("c")}}, p);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.hashCode(), b.hashCode());
    EXPECT_FALSE(a == de);
    // The signature joins id, package id, country code and count with "::". A package without an
    // id is written as "unknown", and a global node has GLOBAL in the country place.
    EXPECT_EQ(AutoNode(members, product({}, std::nullopt))._equalitySignature(), "auto_selector_node::unknown::GLOBAL::3");

    EXPECT_EQ(AutoNode(QList<ProductNode>{}, p).displayName(), "Auto Select (0)");
    QList<ProductNode> many;
    // The 51 nodes are identical and still count separately. Circled numbers end at 50 in Unicode,
    // so 21 members show as a circled number, while 51, like 0, falls back to brackets.
    for (int i = 0; i < 51; ++i) many.push_back(node("n"));
    EXPECT_EQ(AutoNode(many.mid(0, 21), p).displayName(), QString::fromUtf8("Auto Select ㉑"));
    EXPECT_EQ(AutoNode(many, p).displayName(), "Auto Select (51)");
    const auto hu = AutoNode::forCountry(QList<ProductNode>{ProductNode{node("HU-1")}}, "HU", "Hungary", p);
    EXPECT_EQ(hu.displayName(), QString::fromUtf8("Auto - Hungary ①"));
}

TEST(AutoNodes, StoredValueClassification) {
    struct Case {
        Json value;
        bool expected;
    };
    // A country id, a flag that is really true, or the default name together with a nodeCount is
    // enough by itself. The text "true" is not a flag, and the name without a count does not
    // suffice. A bare string is compared as an id, and null is no automatic node.
    const Case cases[] = {
        {Json{{"id", "auto_country_JP"}}, true},
        {Json{{"isAutoNode", true}}, true},
        {Json{{"name", "Auto Select"}, {"nodeCount", 1}}, true},
        {Json{{"isAutoNode", "true"}}, false},
        {Json{{"name", "Auto Select"}}, false},
        {Json(), false},
        {Json("auto_selector_node"), true},
        {Json{{"name", "HK-01"}, {"address", "a"}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(AutoNode::isAutoNode(c.value), c.expected) << c.value.dump();
}

TEST(AutoNodes, ResolveStoredSelection) {
    const auto p = product({node("JP-1"), node("JP-2")});
    // The package has two Japanese nodes and no German one, so the stored German choice cannot be
    // kept and resolves to the global node with both members.
    const Json storedDe{{"id", "auto_country_DE"}, {"countryCode", "DE"}, {"countryName", "Germany"}};
    auto live = NodeService::resolveLiveAutoNode(NodeService::SelectedNode{storedDe}, p);
    // Checked with ASSERT because std::get below would throw on a missing or different
    // alternative.
    ASSERT_TRUE(live && std::holds_alternative<AutoNode>(*live));
    EXPECT_TRUE(std::get<AutoNode>(*live).isGlobal());
    EXPECT_EQ(std::get<AutoNode>(*live).nodes().size(), 2);

    const Json storedJp{{"id", "auto_country_JP"}, {"countryCode", "JP"}, {"countryName", "Japan"}};
    live = NodeService::resolveLiveAutoNode(NodeService::SelectedNode{storedJp}, p);
    EXPECT_EQ(std::get<AutoNode>(*live).countryCode(), "JP");

    // With no nodes at all there is nothing to fall back on either, so the result has no value
    // instead of an empty global node.
    EXPECT_FALSE(NodeService::resolveLiveAutoNode(NodeService::SelectedNode{storedJp}, product({})).has_value());
    const NodeService::SelectedNode plain{ProductNode{node("JP-1")}};
    // A plain server node still resolves to a product node although the package is empty: the
    // fallback rules concern automatic nodes.
    live = NodeService::resolveLiveAutoNode(plain, product({}));
    ASSERT_TRUE(live && std::holds_alternative<ProductNode>(*live));
}

TEST(Countries, CodesFromWordsAndNames) {
    struct Case {
        const char* input;
        const char* code;
    };
    // UN is the answer when no country is recognised, as for "x" and "Turkey". Case and
    // surrounding spaces do not matter, and "uk" is turned into the ISO code GB.
    const Case words[] = {{"united states", "US"}, {"uk", "GB"}, {"de", "DE"}, {"Ukraine", "UK"},
                          {"Turkey", "UN"},        {"x", "UN"},  {" japan ", "JP"}, {"Holland", "NL"}};
    for (const auto& c : words) EXPECT_EQ(getCountryCodeFromString(c.input), c.code) << c.input;

    // A code is found beside brackets, dashes, underscores, spaces or digits: "jp01" gives JP and
    // "node_sg" gives SG. The longer tag IEPL is not taken for a country, and "PREMIUM USA" stays
    // UN.
    const Case names[] = {{"[IEPL]JP-Tokyo", "JP"}, {"IEPL-HK-01", "HK"}, {"PREMIUM USA", "UN"},
                          {"Tokyo JP", "JP"},       {"UK London", "GB"},  {"jp01", "JP"},
                          {"node_sg", "SG"},        {"HK-01 Fast", "HK"}};
    for (const auto& c : names) EXPECT_EQ(getCountryCodeFromNodeName(c.input), c.code) << c.input;
}

TEST(Countries, CodeOfNodeAndClassicRegion) {
    UserClassicVmessProduct classic;
    classic.name = "JP-01";
    // The region is set against the name on purpose: HK wins over "JP-01", and once the region is
    // global the name decides.
    classic.region = Country::hk;
    EXPECT_EQ(getCountryCodeFromNode(classic), "HK");
    classic.region = Country::global;
    EXPECT_EQ(getCountryCodeFromNode(classic), "JP");

    EXPECT_EQ(getCountryCodeFromNode(node("x", "JaPaN")), "JP");
    // The value "global" in the country field names no country, so the result is the same as with
    // the field left out on the next line.
    EXPECT_EQ(getCountryCodeFromNode(node("HK-01 Central", "global")), "HK");
    EXPECT_EQ(getCountryCodeFromNode(node("HK-01 Central")), "HK");

    struct Case {
        const char* name;
        Country region;
    };
    const Case regions[] = {{"us-west", Country::us}, {"Russia 1", Country::us}, {"Mumbai", Country::global},
                            {"Korea 1", Country::global}, {"in-1", Country::india}, {"Hong Kong", Country::hk}};
    for (const auto& c : regions) EXPECT_EQ(ProductService::getCountryFromName(c.name), c.region) << c.name;
}

TEST(Countries, LocalizedNames) {
    const auto en = lookupAppLocalizations(QStringView(u"en"));
    const auto ja = lookupAppLocalizations(QStringView(u"ja"));
    // Codes are accepted in lower case, "uk" is understood as the United Kingdom, and a code
    // without a name is returned unchanged.
    EXPECT_EQ(getLocalizedCountryName("uk", *en), "United Kingdom");
    EXPECT_EQ(getLocalizedCountryName("un", *en), "Global");
    EXPECT_EQ(getLocalizedCountryName("ZZ", *en), "ZZ");

    // This package stays empty because forCountry takes its members from the list passed in, not
    // from the package.
    UserProductsResponse p;
    const QList<ProductNode> nodes{ProductNode{node("HU-1")}, ProductNode{node("DE-1")}};
    const auto hu = AutoNode::forCountry(nodes, "HU", "Hungary", p);
    EXPECT_EQ(hu.getDisplayName(*ja), QString::fromUtf8("Hungary ①"));
    const auto de = AutoNode::forCountry(nodes, "de", "Germany", p);
    EXPECT_EQ(de.getDisplayName(*en), QString::fromUtf8("Germany ①"));
    // The name follows the localization passed in, not the "Germany" given to forCountry. Hungary
    // above keeps its English name under ja.
    EXPECT_EQ(de.getDisplayName(*ja), ja->countryNameDE() + QString::fromUtf8(" ①"));
    EXPECT_EQ(AutoNode(nodes, p).getDisplayName(*en), en->fastest() + QString::fromUtf8(" ②"));
}

// One automatic node per country found by words or names, members in package order, nodes of no
// country left out.
TEST(AutoNodes, CountryNodesOfAPackage) {
    // Holland, Netherlands and the NL prefix meet under NL, and "united kingdom" and UK-2 under
    // GB. "Relay 7" names no country and "d" is global, so neither gets an entry.
    const auto p = product({node("a", "Holland"), node("DE-1"), node("b", "united kingdom"), node("Relay 7"),
                            node("c", "Netherlands"), node("d", "global"), node("UK-2"), node("NL-3")});
    const auto l10n = lookupAppLocalizations(QStringView(u"en"));
    const QMap<QString, AutoNode> nodes = generateCountryAutoNodes(p, *l10n);
    // QMap keeps its keys sorted, hence DE, GB, NL whatever the package order. The ASSERT must
    // come before the lookups below, which dereference find() without a check.
    ASSERT_EQ(nodes.keys(), (QStringList{"DE", "GB", "NL"}));
    const auto names = [&](const char* code) {
        QStringList out;
        // std::get throws on a classic node, so this lambda fits packages made of new-system nodes
        // alone.
        for (const auto& m : nodes.find(code)->nodes()) out << std::get<NewSystemProduct>(m).name;
        return out;
    };
    EXPECT_EQ(names("NL"), (QStringList{"a", "c", "NL-3"}));
    EXPECT_EQ(names("GB"), (QStringList{"b", "UK-2"}));
    EXPECT_EQ(names("DE"), (QStringList{"DE-1"}));
    EXPECT_EQ(nodes.find("NL")->id, "auto_country_NL");
    EXPECT_EQ(nodes.find("GB")->getDisplayName(*l10n), QString::fromUtf8("United Kingdom ②"));
    EXPECT_EQ(nodes.find("NL")->productUuid, "pid");
}

namespace {

QStringList namesOf(const QList<ProductNode>& nodes) {
    QStringList out;
    for (const auto& n : nodes) out << nodeName(n);
    return out;
}

// Classic nodes first, an undialable one of each kind among them.
UserProductsResponse mixedPackage() {
    UserClassicVmessProduct tokyo;
    tokyo.name = "c-Tokyo";
    tokyo.region = Country::jp;
    // Copied from tokyo with just the name and network changed, so its absence from the members
    // can be put down to the unknown network.
    UserClassicVmessProduct broken = tokyo;
    broken.name = "c-broken";
    broken.network = UserProductNetworkType::unknown;
    UserClassicVmessProduct berlin;
    berlin.name = "c-Berlin";
    berlin.region = Country::de;
    // Its name would place it in Japan, so it would show up in the JP members if nodes of unknown
    // protocol were not dropped.
    NewSystemProduct unknown = node("JP-unknown");
    unknown.protocolType = NewProtocolType::unknown;
    UserProductsResponse p = product({node("JP-1"), unknown, node("DE-1"), node("x", "Japan")});
    p.classic = QList<UserClassicVmessProduct>{tokyo, broken, berlin};
    return p;
}

} // namespace

// The automatic nodes made over a package's own lists see exactly the nodes a connection can
// dial, in the package's order, and keep them after the package value itself is gone.
TEST(AutoNodes, MembersOfAPackageInOrder) {
    // Held in an optional so that the package can be destroyed halfway through the test while the
    // automatic nodes live on.
    std::optional<UserProductsResponse> p = mixedPackage();
    // Seven nodes go in and five remain, without "c-broken" and "JP-unknown". Classic nodes come
    // before new-system ones.
    const QStringList dialable{"c-Tokyo", "c-Berlin", "JP-1", "DE-1", "x"};
    ASSERT_EQ(namesOf(NodeService::collectProductNodes(*p)), dialable);

    const AutoNode all = *NodeService::buildDefaultAutoNode(*p);
    const AutoNode jp = AutoNode::forProductCountry(*p, "jp", "Japan");
    const QMap<QString, AutoNode> countries = generateCountryAutoNodes(*p, *lookupAppLocalizations(QStringView(u"en")));
    const auto live = NodeService::resolveLiveAutoNode(
        NodeService::SelectedNode{Json{{"id", "auto_country_DE"}, {"countryCode", "de"}, {"countryName", "Germany"}}}, *p);
    // From here on the package is gone, so whatever is read below has to be kept alive by the
    // automatic nodes themselves.
    p.reset();

    EXPECT_EQ(namesOf(all.nodes()), dialable);
    EXPECT_EQ(all.nodeCount(), 5);
    EXPECT_EQ(all.toJson(0)["availableNodes"], 5);
    // Three sources lead to Japan: the region of the classic node, the prefix of "JP-1" and the
    // country field of "x".
    EXPECT_EQ(namesOf(jp.nodes()), (QStringList{"c-Tokyo", "JP-1", "x"}));
    EXPECT_EQ(jp.nodeCount(), 3);
    EXPECT_EQ(jp._equalitySignature(), "auto_country_JP::pid::JP::3");
    ASSERT_EQ(countries.keys(), (QStringList{"DE", "JP"}));
    EXPECT_EQ(namesOf(countries.find("DE")->nodes()), (QStringList{"c-Berlin", "DE-1"}));
    EXPECT_TRUE(*countries.find("JP") == jp);
    // Compared by name as well, because the equality above also holds for different members of the
    // same count.
    EXPECT_EQ(namesOf(countries.find("JP")->nodes()), namesOf(jp.nodes()));
    ASSERT_TRUE(live && std::holds_alternative<AutoNode>(*live));
    EXPECT_EQ(std::get<AutoNode>(*live).countryCode(), "DE");
    EXPECT_EQ(namesOf(std::get<AutoNode>(*live).nodes()), (QStringList{"c-Berlin", "DE-1"}));

    // A country with no dialable node: none of its own, the global node instead.
    EXPECT_EQ(AutoNode::forProductCountry(mixedPackage(), "FR", "France").nodeCount(), 0);
    // The package here is a temporary that ends with this statement, so the members are once more
    // read after it is gone.
    const auto fr = NodeService::resolveLiveAutoNode(
        NodeService::SelectedNode{Json{{"id", "auto_country_FR"}, {"countryCode", "FR"}, {"countryName", "France"}}}, mixedPackage());
    EXPECT_TRUE(std::get<AutoNode>(*fr).isGlobal());
    EXPECT_EQ(namesOf(std::get<AutoNode>(*fr).nodes()), dialable);
}
