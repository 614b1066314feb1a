// The rule-set writer produces what the core's own writer produces, and the reader refuses what
// the core refuses, with its texts.
#include "srs.h"

#include <gtest/gtest.h>

namespace {

// Takes plain ints so the tables below need no casts; a value above 255 would be cut to its low
// byte.
std::vector<uint8_t> bytes(std::initializer_list<int> list) { return std::vector<uint8_t>(list.begin(), list.end()); }

// The comparison covers the complete file, compressed stream included, so a change of compression
// settings can fail it even if the rules inside stay the same.
TEST(Srs, WritesTheCoresBytes) {
    // One suffix rule and one address rule, version 3, as the format description gives them.
    std::vector<srs::Rule> rules(2);
    rules[0].domainSuffix = {"Example.COM."};
    rules[1].ipCidr = {"10.1.2.3/8"};
    std::string error;
    const auto file = srs::encode(rules, 3, error);
    EXPECT_EQ(file, bytes({0x53, 0x52, 0x53, 0x03, 0x78, 0xDA, 0x63, 0x62, 0x60, 0x62, 0x60, 0x64, 0x00, 0x03, 0x01,
                           0x08, 0x83, 0x71, 0xD5, 0xAA, 0x55, 0x3C, 0xB9, 0xF9, 0xC9, 0x7A, 0xA9, 0x39, 0x05, 0xB9,
                           0x89, 0x15, 0xA9, 0x5C, 0xFF, 0x19, 0x18, 0xD8, 0xA0, 0x4A, 0x18, 0x18, 0x59, 0xB8, 0x80,
                           0x24, 0x0B, 0xD7, 0x7F, 0x20, 0x60, 0x00, 0x00, 0x0A, 0x6A, 0x0B, 0xA4}))
        << error;

    // Branching trie and merged ranges read back.
    std::vector<srs::Rule> more(1);
    more[0].domain = {"a.com"};
    more[0].domainSuffix = {"b.com", ".c.org", "b.com"};
    more[0].ipCidr = {"10.0.0.0/9", "10.128.0.0/9", "2001:db8::/32"};
    more[0].portRange = {"1000:2000"};
    const auto r = srs::read(srs::encode(more, 2, error));
    EXPECT_TRUE(r.ok) << r.error;
    // Counts rules, not their items: all the conditions above belong to one rule.
    EXPECT_EQ(r.ruleCount, 1u);

    // A rule without conditions cannot be written, and the writer reports this by returning no
    // bytes.
    std::vector<srs::Rule> empty(1);
    EXPECT_TRUE(srs::encode(empty, 2, error).empty());
    std::vector<srs::Rule> list;
    EXPECT_FALSE(srs::parseSourceList("domain_suffix a.test\nbogus x\n", list, error));
    // Line numbers in the message start at one, and the valid first line does not hide the failure
    // of the second.
    EXPECT_EQ(error, "line 2: unknown item bogus");
}

// Damage comes in two forms: with() alters one part of a valid file, while stored() wraps a
// hand-written payload, so that errors behind the compression layer can be reached.
TEST(Srs, RefusesBrokenFilesWithTheCoresTexts) {
    std::vector<srs::Rule> rules(1);
    rules[0].domainSuffix = {"example.com"};
    std::string error;
    const auto good = srs::encode(rules, 2, error);
    ASSERT_TRUE(srs::read(good).ok);

    // Works on a fresh copy each time, so the changes do not add up from one check to the next.
    auto with = [&](auto change) {
        auto b = good;
        change(b);
        return srs::read(b).error;
    };
    // Payload of one default rule holding the given item bytes, stored uncompressed.
    auto stored = [](std::vector<uint8_t> payload) {
        std::vector<uint8_t> f = {'S', 'R', 'S', 2, 0x78, 0x01, 0x01};
        const uint16_t n = uint16_t(payload.size());
        // A stored deflate block gives its length and then the complement of it, low byte first. A
        // payload of 5 bytes gives 05 00 FA FF. The length has 16 bits, so a payload must stay
        // below 65536 bytes.
        f.insert(f.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        f.insert(f.end(), payload.begin(), payload.end());
        f.insert(f.end(), {0, 0, 0, 0});  // checksum: not consulted
        return srs::read(f).error;
    };
    EXPECT_EQ(with([](auto& b) { b[1] = 'X'; }), "invalid sing-box rule-set file");
    // Versions above the supported range and version 0 are refused with different texts.
    EXPECT_EQ(with([](auto& b) { b[3] = 4; }), "unsupported version: 4");
    EXPECT_EQ(with([](auto& b) { b[3] = 0; }), "unknown rule-set version: 0");
    EXPECT_EQ(with([](auto& b) { b[4] = 0x11; }), "zlib: invalid header");
    // Three bytes end exactly after the signature, which gives EOF; the next check stops inside
    // the signature and gives unexpected EOF.
    EXPECT_EQ(with([](auto& b) { b.resize(3); }), "EOF");
    EXPECT_EQ(srs::read(bytes({0x53, 0x52})).error, "unexpected EOF");
    EXPECT_EQ(stored({1, 0, 0x42, 0xFF, 0}), "read rule[0]: unknown rule item type: 66, last type: 0");
    EXPECT_EQ(stored({1, 7}), "read rule[0]: unknown rule type: 7");
    // The default rule here and the logical rule in the next check are both well formed but empty,
    // so the error comes from the parse step, not the read step.
    EXPECT_EQ(stored({1, 0, 0xFF, 0}), "parse rule_set.rules.[0]: missing conditions");
    EXPECT_EQ(stored({1, 1, 0, 0, 0}), "parse rule_set.rules.[0]: missing conditions");
    EXPECT_EQ(stored({1, 1, 5, 1, 0}), "read rule[0]: unknown logical mode: 5");
    // The string 8080 reads correctly and fails only when parsed, because a range needs a colon as
    // in 1000:2000.
    EXPECT_EQ(stored({1, 0, 0x0A, 1, 4, '8', '0', '8', '0', 0xFF, 0}),
              "parse rule_set.rules.[0]: port_range: bad port range: 8080");
    EXPECT_EQ(stored({1, 0, 0x06, 2, 0xFF, 0}), "read rule[0]: invalid argument");
    EXPECT_EQ(stored({1, 0, 0x03, 0x7F}), "read rule[0]: unexpected EOF");  // a count past the end allocates nothing
    // All the bytes the matcher announces are present, so the refusal concerns its content and not
    // an early end.
    EXPECT_EQ(stored({1, 0, 0x02, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'x', 0xFF, 0}),
              "read rule[0]: invalid domain matcher");
}

} // namespace
