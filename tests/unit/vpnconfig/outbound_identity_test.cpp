// A node keeps its identity across documents: the tag and key order do not count, everything else does.
#include "services/vpn/config/outbound_identity.h"

#include "core/json/json_text.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(CanonicalOutboundKey, EqualUnderTagAndMemberOrderDifferentUnderAnyOtherChange) {
    const Json base = Json::parse(
        R"({"type":"vless","tag":"node_0","server":"a","server_port":443,
            "tls":{"enabled":true,"reality":{"enabled":true,"public_key":"k","short_id":"ab"},"alpn":["h2","http/1.1"]}})");
    const QString key = canonicalOutboundKey(base);
    ASSERT_EQ(key.size(), 64);
    EXPECT_EQ(key, key.toLower());

    struct Case {
        const char* name;
        const char* json;
        bool same;
    };
    const Case cases[] = {
        {"other tag and member order at every depth",
         R"({"tls":{"alpn":["h2","http/1.1"],"reality":{"short_id":"ab","public_key":"k","enabled":true},"enabled":true},
             "server_port":443,"server":"a","tag":"node_5","type":"vless"})",
         true},
        {"no tag at all",
         R"({"type":"vless","server":"a","server_port":443,
             "tls":{"enabled":true,"reality":{"enabled":true,"public_key":"k","short_id":"ab"},"alpn":["h2","http/1.1"]}})",
         true},
        {"list order",
         R"({"type":"vless","tag":"node_0","server":"a","server_port":443,
             "tls":{"enabled":true,"reality":{"enabled":true,"public_key":"k","short_id":"ab"},"alpn":["http/1.1","h2"]}})",
         false},
        {"port",
         R"({"type":"vless","tag":"node_0","server":"a","server_port":8443,
             "tls":{"enabled":true,"reality":{"enabled":true,"public_key":"k","short_id":"ab"},"alpn":["h2","http/1.1"]}})",
         false},
        {"nested value",
         R"({"type":"vless","tag":"node_0","server":"a","server_port":443,
             "tls":{"enabled":true,"reality":{"enabled":true,"public_key":"k","short_id":"cd"},"alpn":["h2","http/1.1"]}})",
         false},
        {"integer turned text",
         R"({"type":"vless","tag":"node_0","server":"a","server_port":"443",
             "tls":{"enabled":true,"reality":{"enabled":true,"public_key":"k","short_id":"ab"},"alpn":["h2","http/1.1"]}})",
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(canonicalOutboundKey(Json::parse(c.json)) == key, c.same) << c.name;
}

TEST(CanonicalOutboundKey, IsTheDigestOfTheSortedCompactText) {
    // Keys are stored across restarts: the rule is pinned to its bytes.
    const Json o = Json::parse(R"({"tag":"x","type":"direct","b":[2,1],"a":{"d":1,"c":"é"}})");
    EXPECT_EQ(toStd(canonicalOutboundKey(o)),
              toStd(jsonSha256Hex(Json::parse(R"({"a":{"c":"é","d":1},"b":[2,1],"type":"direct"})"))));
    EXPECT_EQ(dumpJson(sortedDeep(o)), R"({"a":{"c":"é","d":1},"b":[2,1],"tag":"x","type":"direct"})");
}

TEST(CanonicalOutboundKey, FromTheSortedTextWithTheTagCut) {
    // Whatever place the tag takes among the sorted members, and whatever its value holds.
    const char* const outbounds[] = {
        R"({"tag":"node_1","type":"direct"})",
        R"({"a":1,"tag":"node_2"})",
        R"({"tag":"only"})",
        R"({"type":"direct"})",
        R"({"b":{"tag":"inner","x":[1,{"tag":"deep"}]},"tag":"node_3","z":"}"})",
        R"({"a":"\"tag\":","tag":"with \"quotes\", commas, {braces} and é","u":[]})",
        R"({"tag":"node_4","tags":["x"],"tab":"t"})",
        R"({"server_port":443,"tag":7,"type":"vless"})",
    };
    for (const char* text : outbounds) {
        const Json o = Json::parse(text);
        // The writer's mark of the tag, in text written after other text.
        std::string written = "[1,";
        const auto span = appendSortedJsonTextMarking(written, o, "tag");
        const std::string_view mine = std::string_view(written).substr(3);
        EXPECT_EQ(mine, sortedCompactJson(o)) << text;
        std::optional<std::pair<size_t, size_t>> relative;
        if (span) relative = std::make_pair(span->first - 3, span->second - 3);
        EXPECT_EQ(span.has_value(), o.contains("tag")) << text;
        char hex[64];
        const QString key = canonicalOutboundKeyOfSortedText(mine, relative, hex);
        EXPECT_EQ(key, canonicalOutboundKey(o)) << text;
        EXPECT_EQ(QLatin1String(hex, 64), key) << text;
    }
}

} // namespace
} // namespace qn
