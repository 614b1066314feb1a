/*
 * Builds product records, writes them with toJson and reads them back with fromJson to pin down
 * what survives and what is refused. The readers differ in strictness: which one handles a product
 * depends on its package key, and the panel's usage records forgive number forms that other
 * records reject. Where a reader substitutes a value or meets an unknown word, the tests also
 * count the lines it logs.
 */
#include "models/products/product_models.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

namespace {

// Every list holds exactly one record, so the tests can index [0] safely. The message is set on
// purpose, since its loss on reading could not be seen otherwise.
Json fullProductJson() {
    UserClassicVmessProduct c;
    c.name = "HK-01";
    c.address = "hk.example";
    c.port = 443;
    c.crypto = UserProductCrypto::automatic;
    c.tls = true;
    c.host = "h";
    c.network = UserProductNetworkType::websocket;
    c.uuid = "pkg-uuid";
    c.tag1 = 7;
    c.region = Country::hk;
    NewSystemProduct n;
    n.name = "JP-02";
    n.address = "jp.example";
    n.port = 20000;
    n.protocolType = NewProtocolType::hysteria2;
    n.obfsPassword = "obfs";
    n.clientPortRange = "20000-30000";
    n.allowInsecure = true;
    n.networkSettingsJson = Json{{"security", "tls"}};
    n.speedLimit = 100;
    PackageInfo pi;
    pi.uuid = "pkg-uuid";
    pi.remainingTraffic = 12.5;
    pi.usageLog = Json::array({1, 2});
    NodeInfo ni;
    ni.clientPort = "20000-30000";
    ni.tls = "tls";
    pi.node = {ni};
    pi.app = Json{{"k", "v"}};
    UserProductsResponse p;
    p.result = "success";
    p.name = "Pro";
    p.email = "";
    p.message = "hello";
    p.classic = QList<UserClassicVmessProduct>{c};
    p.newSystem = QList<NewSystemProduct>{n};
    p.u = 1;
    p.d = 2;
    p.transferEnable = 3;
    p.uuid = "pkg-uuid";
    p.package = QList<PackageInfo>{pi};
    p.dueDate = "2027-01-01";
    return p.toJson();
}

} // namespace

TEST(ProductRecords, RoundTripKeepsEveryMemberButMessage) {
    const Json written = fullProductJson();
    // The keys are collected in iteration order, so the comparison covers the order of the members
    // in the text as well as their presence.
    const auto keys = [](const Json& o) {
        std::vector<std::string> k;
        for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
        return k;
    };
    EXPECT_EQ(keys(written), (std::vector<std::string>{"result", "name", "email", "message", "classic", "newSystem",
                                                        "u", "d", "transferEnable", "uuid", "package", "dueDate"}));
    // Only nine members of this node were set above, yet 22 are written, so unset members appear
    // in the record instead of being left out. A new member changes these counts.
    EXPECT_EQ(written["newSystem"][0].size(), 22u);
    EXPECT_EQ(written["classic"][0].size(), 14u);
    EXPECT_EQ(written["package"][0].size(), 17u);
    EXPECT_EQ(written["package"][0]["node"][0].size(), 18u);

    const UserProductsResponse back = UserProductsResponse::fromJson(written);
    EXPECT_FALSE(back.message.has_value());
    Json expected = written;
    // The message goes out as hello and comes back unset, which is written as null. All else must
    // return as it was.
    expected["message"] = nullptr;
    EXPECT_EQ(back.toJson(), expected);
}

// A product without a package cannot be told from one with an empty package after a round trip,
// while an absent classic list stays absent.
TEST(ProductRecords, AbsentPackageBecomesEmptyListAfterRoundTrip) {
    UserProductsResponse p;
    p.name = "x";
    const auto back = UserProductsResponse::fromJson(p.toJson());
    ASSERT_TRUE(back.package.has_value());
    EXPECT_TRUE(back.package->isEmpty());
    EXPECT_FALSE(back.classic.has_value());
}

// The presence of the key picks the reader, even when its value is null. Without it, result
// defaults to success and a number given as text throws; with it, result stays unset and such a
// text is trimmed and converted, so " 1024 " gives 1024. That leniency stops at the name, where a
// number still throws.
TEST(ProductRecords, ReaderChosenByPackageKey) {
    EXPECT_EQ(UserProductsResponse::fromJson(Json{{"name", "a"}}).result, QString("success"));
    EXPECT_FALSE(UserProductsResponse::fromJson(Json{{"name", "a"}, {"package", nullptr}}).result.has_value());

    EXPECT_EQ(UserProductsResponse::fromJson(Json{{"u", " 1024 "}, {"package", nullptr}}).u, 1024);
    EXPECT_ANY_THROW(UserProductsResponse::fromJson(Json{{"u", " 1024 "}}));
    EXPECT_EQ(UserProductsResponse::fromJson(Json{{"u", 10.9}}).u, 10);
    EXPECT_ANY_THROW(UserProductsResponse::fromJson(Json{{"name", 5}, {"package", nullptr}}));
}

// The product's own uuid is empty and the package's is unset, so the search moves on to the
// classic node and finds abc.
TEST(ProductRecords, IdentityRules) {
    UserProductsResponse p;
    p.uuid = "";
    PackageInfo pi;
    p.package = QList<PackageInfo>{pi};
    UserClassicVmessProduct c;
    c.uuid = "abc";
    p.classic = QList<UserClassicVmessProduct>{c};
    EXPECT_EQ(p.getUuid(), "abc");

    // With the classic list gone only a new-system node has a uuid, and that is not consulted:
    // tryGetUuid gives nothing and getUuid throws.
    p.classic.reset();
    NewSystemProduct n;
    n.uuid = "never-used";
    p.newSystem = QList<NewSystemProduct>{n};
    EXPECT_FALSE(p.tryGetUuid().has_value());
    // The exception is caught by hand because its text is checked too; FAIL() covers the case
    // where nothing is thrown.
    try {
        p.getUuid();
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "No UUID available");
    }
    p.uuid = "own";
    EXPECT_EQ(p.getUuid(), "own");
}

// The base record lacks name, uuid and region. The first two get placeholders under a single log
// line that names both, and the region falls back to global. The port 443.7 is cut to 443, not
// rounded, and the words match in any case.
TEST(ProductRecords, ClassicNodeReaderPlaceholdersAndWords) {
    LogCapture log;
    const Json base{{"address", "a"}, {"port", 443.7}, {"crypto", "NONE"}, {"tls", true}, {"network", "WS"}};
    const auto n = UserClassicVmessProduct::fromJson(base);
    EXPECT_EQ(n.name, "Unknown");
    EXPECT_EQ(n.uuid, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(n.port, 443);
    EXPECT_EQ(n.network, UserProductNetworkType::websocket);
    EXPECT_EQ(n.crypto, UserProductCrypto::none);
    EXPECT_EQ(n.region, Country::global);
    EXPECT_EQ(log.count("Classic node missing name, uuid — substituting placeholders"), 1);

    // The wire word is ws, so the enumerator's own name is not accepted and gives unknown. An
    // unknown region, by contrast, throws, and so does a missing tls.
    Json ws = base;
    ws["network"] = "websocket";
    EXPECT_EQ(UserClassicVmessProduct::fromJson(ws).network, UserProductNetworkType::unknown);
    Json fr = base;
    fr["region"] = "fr";
    EXPECT_ANY_THROW(UserClassicVmessProduct::fromJson(fr));
    Json noTls = base;
    noTls.erase("tls");
    EXPECT_ANY_THROW(UserClassicVmessProduct::fromJson(noTls));
}

// Blanks and case are ignored, and an empty word means vless with a log line. The count of one
// after both calls shows that the padded word logged nothing.
TEST(ProductRecords, WireWords) {
    LogCapture log;
    EXPECT_EQ(newProtocolTypeFromWire("  VLESS "), NewProtocolType::vless);
    EXPECT_EQ(newProtocolTypeFromWire(""), NewProtocolType::vless);
    EXPECT_EQ(log.count("Node arrived with no protocol type — assuming vless"), 1);
    EXPECT_EQ(newProtocolTypeFromWire("tuic"), NewProtocolType::unknown);
    EXPECT_EQ(log.count("Unknown protocol \"tuic\" from the panel"), 1);
    EXPECT_EQ(networkTypeFromWire("grpc"), UserProductNetworkType::unknown);
    EXPECT_EQ(networkTypeFromWire(""), UserProductNetworkType::tcp);
    EXPECT_EQ(enumText(NewProtocolType::hysteria2), "NewProtocolType.hysteria2");

    // The record reader is stricter than the wire function: the same upper-case word that gives
    // vless above reads as unknown here, and a missing word throws instead of defaulting.
    const Json node{{"name", "n"}, {"address", "a"}, {"port", 1}, {"protocolType", "VLESS"}};
    EXPECT_EQ(NewSystemProduct::fromJson(node).protocolType, NewProtocolType::unknown);
    Json noProto = node;
    noProto.erase("protocolType");
    EXPECT_THROW(NewSystemProduct::fromJson(noProto), std::invalid_argument);
    Json badTls = node;
    badTls["tls"] = "true";
    EXPECT_ANY_THROW(NewSystemProduct::fromJson(badTls));
}

// Numbers may come as text, with 0 for one that cannot be read, and a port given as a number
// becomes text. Wrong kinds of container, a node that is no object and a numeric tls still throw.
TEST(ProductRecords, PanelUsageRecordsAreLenient) {
    EXPECT_DOUBLE_EQ(PackageInfo::fromJson(Json{{"remaining_traffic", "12.5"}}).remainingTraffic, 12.5);
    EXPECT_DOUBLE_EQ(PackageInfo::fromJson(Json{{"remaining_traffic", "abc"}}).remainingTraffic, 0);
    EXPECT_EQ(NodeInfo::fromJson(Json{{"backend_port", 443.9}}).backendPort, 443);
    EXPECT_EQ(NodeInfo::fromJson(Json{{"client_port", 20000}}).clientPort, "20000");
    EXPECT_ANY_THROW(PackageInfo::fromJson(Json{{"usage_log", "x"}}));
    EXPECT_ANY_THROW(PackageInfo::fromJson(Json{{"node", Json::array({1})}}));
    EXPECT_ANY_THROW(NodeInfo::fromJson(Json{{"tls", 1}}));
}
