/*
 * Turns a line-based rule list into a compact binary rule-set file and checks such files. A file
 * is the bytes "SRS", a version byte and a zlib stream holding a rule count and the rules.
 * parseSourceList fills Rule objects and encode serialises them, while read inflates a file and
 * walks it with a Cursor, reporting the version and rule count or an error text. Writing helpers
 * signal failure by returning false with `error` set; reading helpers throw ReadError, which read
 * turns into its result. The item codes and field order must agree between the two halves.
 */
#include "srs.h"

#include <arpa/inet.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <regex>
#include <set>
#include <sstream>

namespace srs {

namespace {

// ---- writing --------------------------------------------------------------------------------

void putUvarint(std::vector<uint8_t>& out, uint64_t v) {
    // Seven bits per byte, lowest first, with the top bit set while more follow. 300 gives AC 02:
    // the low seven bits 2C with the flag, then 300 >> 7 = 2. Zero skips the loop and still writes
    // one byte.
    while (v >= 0x80) {
        out.push_back(uint8_t(v) | 0x80);
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

// Fixed eight bytes, highest first, the order in which Cursor::u64 puts them together again.
void putU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// The prefix counts bytes, not characters, because the reader takes exactly that many bytes.
void putString(std::vector<uint8_t>& out, const std::string& s) {
    putUvarint(out, s.size());
    out.insert(out.end(), s.begin(), s.end());
}

void putStringList(std::vector<uint8_t>& out, const std::vector<std::string>& list) {
    putUvarint(out, list.size());
    for (const auto& s : list) putString(out, s);
}

// Reverses by code point, so a multi-byte character keeps its byte order.
std::string reverseRunes(const std::string& s) {
    std::vector<std::string> runes;
    for (size_t i = 0; i < s.size();) {
        // The lead byte gives the length of the character. A stray continuation byte counts as one
        // byte, and substr stops at the end of the string, so a cut-off character does not read
        // past it.
        size_t len = 1;
        const auto c = uint8_t(s[i]);
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        runes.push_back(s.substr(i, len));
        i += len;
    }
    std::string out;
    for (auto it = runes.rbegin(); it != runes.rend(); ++it) out += *it;
    return out;
}

// Lower-cases and drops one trailing dot, so "Example.COM." and "example.com" become the same
// name. The uint8_t cast is needed because tolower is undefined for negative char values.
std::string normaliseName(std::string s) {
    for (auto& c : s) c = char(std::tolower(uint8_t(c)));
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Writes all domains and suffixes of a rule as one succinct trie over reversed names, so names
// with a common ending share a path from the root. It fails before touching `out`, and needs at
// least one name, which encode ensures.
bool encodeMatcher(std::vector<uint8_t>& out, const Rule& rule, std::string& error) {
    std::vector<std::string> keys;
    std::set<std::string> seen;
    // Suffixes go first and share `seen` with the exact domains, so a domain that is also listed
    // as a suffix gets no key of its own.
    for (auto s : rule.domainSuffix) {
        s = normaliseName(s);
        if (s.empty() || s == ".") {
            error = "empty domain_suffix";
            return false;
        }
        if (!seen.insert(s).second) continue;
        // The marker is put in front and so ends up last after the reversal: ".cn" becomes "nc."
        // plus \r, and "cn" becomes "nc" plus \n. It keeps a suffix apart from an exact name,
        // which has no marker, and a dotted suffix apart from a bare one.
        if (s.front() == '.') keys.push_back(reverseRunes("\r" + s));
        else keys.push_back(reverseRunes("\n" + s));
    }
    for (auto d : rule.domain) {
        d = normaliseName(d);
        if (d.empty()) {
            error = "empty domain";
            return false;
        }
        if (!seen.insert(d).second) continue;
        keys.push_back(reverseRunes(d));
    }
    // The trie loop relies on this order. Keys with the same next byte must be neighbours to form
    // one child, and a key that ends at a node must come first in its slice. Removing duplicates
    // leaves at most one such key.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    // Level-order trie: a 0 bit per child label, then a 1 bit ending each node.
    std::vector<bool> bitmap;
    std::vector<size_t> leafNodes;
    std::string labels;
    // A trie node still to be written: keys[begin, end) agree in their first `depth` bytes. Depth
    // and labels count bytes, not characters.
    struct Slice {
        size_t begin, end, depth;
    };
    // First in, first out gives the level order. A stack would number the nodes differently from
    // the order of the bits.
    std::deque<Slice> queue{{0, keys.size(), 0}};
    size_t nodeId = 0;
    while (!queue.empty()) {
        Slice s = queue.front();
        queue.pop_front();
        // The key ends here, so the node is a leaf. It may also have children when longer keys
        // continue, so the key is stepped over and the rest still handled.
        if (s.begin < s.end && keys[s.begin].size() == s.depth) {
            leafNodes.push_back(nodeId);
            ++s.begin;
        }
        for (size_t i = s.begin; i < s.end;) {
            const char label = keys[i][s.depth];
            size_t j = i;
            while (j < s.end && keys[j][s.depth] == label) ++j;
            // One label and one 0 bit are written together for each child. The single key "nc\n"
            // gives three labels, the bits 0 1 0 1 0 1 1 and leaf node 3, that is 4 nodes and 7
            // bits.
            labels.push_back(label);
            bitmap.push_back(false);
            queue.push_back({i, j, s.depth + 1});
            i = j;
        }
        bitmap.push_back(true);
        ++nodeId;
    }
    // Packs bit positions into 64-bit words, lowest bit first; `count` must be large enough for
    // the highest position. The seven bits of the example have ones at 1, 3, 5 and 6, which gives
    // 0x6A.
    auto words = [](const std::vector<size_t>& bits, size_t count) {
        std::vector<uint64_t> w(count, 0);
        for (size_t b : bits) w[b / 64] |= uint64_t(1) << (b % 64);
        return w;
    };
    std::vector<size_t> bitmapOnes;
    for (size_t i = 0; i < bitmap.size(); ++i)
        if (bitmap[i]) bitmapOnes.push_back(i);
    // Node ids are collected in rising order, so back() is the highest leaf. The last node in
    // level order has no children and must be a leaf, so this equals the (nodes + 63) / 64 words
    // that readMatcher demands.
    const size_t leafWords = leafNodes.empty() ? 0 : leafNodes.back() / 64 + 1;
    const auto leaves = words(leafNodes, leafWords);
    const auto bitmapWords = words(bitmapOnes, (bitmap.size() + 63) / 64);

    // A reserved byte, then leaves, bitmap and labels, in the order readMatcher takes them.
    out.push_back(0x00);
    putUvarint(out, leaves.size());
    for (auto w : leaves) putU64(out, w);
    putUvarint(out, bitmapWords.size());
    for (auto w : bitmapWords) putU64(out, w);
    putString(out, labels);
    return true;
}

// An inclusive address range in network byte order. IPv4 uses the first four bytes and leaves the
// rest zero, so comparing whole arrays with != still works.
struct Range {
    int family;  // 4 or 6
    std::array<uint8_t, 16> first{}, last{};
};

// The bytes are stored highest first, so memcmp gives the numeric order of the addresses.
bool lessBytes(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, size_t n) {
    return std::memcmp(a.data(), b.data(), n) < 0;
}

bool parseCidr(const std::string& text, Range& r) {
    const auto slash = text.find('/');
    const std::string ip = text.substr(0, slash);
    uint8_t addr[16] = {};
    size_t len;
    if (inet_pton(AF_INET, ip.c_str(), addr) == 1) {
        r.family = 4;
        len = 4;
    } else if (inet_pton(AF_INET6, ip.c_str(), addr) == 1) {
        r.family = 6;
        len = 16;
    } else {
        return false;
    }
    // Without a slash the full width stays, so a plain address becomes a range of one.
    size_t bits = len * 8;
    if (slash != std::string::npos) {
        const std::string b = text.substr(slash + 1);
        // Checking for one to three digits first means that stoul cannot throw; "/", "/-1" and
        // "/1000" are refused here.
        if (b.empty() || b.size() > 3 || !std::all_of(b.begin(), b.end(), ::isdigit)) return false;
        bits = std::stoul(b);
        if (bits > len * 8) return false;
    }
    for (size_t i = 0; i < len; ++i) {
        // The comparison comes before the subtraction because the values are unsigned and would
        // wrap for the bytes behind the prefix.
        const size_t keep = bits > i * 8 ? std::min<size_t>(8, bits - i * 8) : 0;
        const uint8_t mask = keep == 0 ? 0 : uint8_t(0xFF << (8 - keep));
        r.first[i] = addr[i] & mask;
        r.last[i] = addr[i] | uint8_t(~mask);
    }
    return true;
}

// a + 1 == b, in n bytes.
bool adjacent(std::array<uint8_t, 16> a, const std::array<uint8_t, 16>& b, size_t n) {
    for (size_t i = n; i-- > 0;) {
        if (++a[i] != 0) break;
        if (i == 0) return false;  // wrapped past the top
    }
    return std::memcmp(a.data(), b.data(), n) == 0;
}

bool encodeIpSet(std::vector<uint8_t>& out, const std::vector<std::string>& cidrs, std::string& error) {
    std::vector<Range> ranges;
    for (const auto& c : cidrs) {
        Range r;
        if (!parseCidr(c, r)) {
            error = "bad ip_cidr: " + c;
            return false;
        }
        ranges.push_back(r);
    }
    // Sorted by family, then start, so the merge needs to look at just the last range it produced.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
        if (a.family != b.family) return a.family < b.family;
        const size_t n = a.family == 4 ? 4 : 16;
        if (a.first != b.first) return lessBytes(a.first, b.first, n);
        return lessBytes(a.last, b.last, n);
    });
    std::vector<Range> merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && merged.back().family == r.family) {
            Range& m = merged.back();
            const size_t n = r.family == 4 ? 4 : 16;
            if (!lessBytes(m.last, r.first, n) || adjacent(m.last, r.first, n)) {
                if (lessBytes(m.last, r.last, n)) m.last = r.last;
                continue;
            }
        }
        merged.push_back(r);
    }
    out.push_back(0x01);
    // This count is eight fixed bytes, unlike the varint counts elsewhere, and readIpSet expects
    // it so.
    putU64(out, merged.size());
    for (const auto& r : merged) {
        const size_t n = r.family == 4 ? 4 : 16;
        // The length before each address, 4 or 16, is what tells the family; no separate field is
        // written.
        putUvarint(out, n);
        out.insert(out.end(), r.first.begin(), r.first.begin() + long(n));
        putUvarint(out, n);
        out.insert(out.end(), r.last.begin(), r.last.begin() + long(n));
    }
    return true;
}

// ---- reading --------------------------------------------------------------------------------

struct ReadError {
    std::string text;
};

// A forward reader over memory it does not own, so the buffer must outlive it unchanged. pos_
// never passes n_, which keeps remaining() from wrapping.
class Cursor {
public:
    Cursor(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    size_t remaining() const { return n_ - pos_; }

    uint8_t byte() {
        // "EOF" means nothing was left where a value should begin, "unexpected EOF" that a value
        // was cut short. read compares with the exact text "EOF", so the wording matters.
        if (pos_ >= n_) throw ReadError{"EOF"};
        return p_[pos_++];
    }
    uint64_t uvarint() {
        uint64_t v = 0;
        for (int i = 0; i < 10; ++i) {
            if (pos_ >= n_) throw ReadError{i == 0 ? "EOF" : "unexpected EOF"};
            const uint8_t b = p_[pos_++];
            // Nine bytes carry 63 bits, so the tenth has room for one more; anything above 1 would
            // not fit into 64 bits.
            if (i == 9 && b > 1) throw ReadError{"binary: varint overflows a 64-bit integer"};
            v |= uint64_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) return v;
        }
        throw ReadError{"binary: varint overflows a 64-bit integer"};
    }
    uint64_t u64() {
        if (remaining() < 8) throw ReadError{"unexpected EOF"};
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | p_[pos_++];
        return v;
    }
    std::string bytes(uint64_t n) {
        // Compared as a 64-bit value before the cast to size_t, so a huge length is refused rather
        // than cut down to a small one.
        if (n > remaining()) throw ReadError{"unexpected EOF"};
        std::string s(reinterpret_cast<const char*>(p_ + pos_), size_t(n));
        pos_ += size_t(n);
        return s;
    }
    // A count of elements at least minSize bytes each: more than the bytes left is a truncation,
    // and refusing it up front keeps a forged count from allocating.
    uint64_t count(size_t minSize) {
        const uint64_t c = uvarint();
        // Divides instead of multiplying, so a huge count cannot overflow the test. With 100 bytes
        // left and a size of 8, 12 elements pass and 13 are refused.
        if (c > remaining() / std::max<size_t>(minSize, 1)) throw ReadError{"unexpected EOF"};
        return c;
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

std::vector<std::string> readStringList(Cursor& c) {
    std::vector<std::string> out;
    // A string takes at least its length byte, hence a minimum size of 1.
    const uint64_t n = c.count(1);
    for (uint64_t i = 0; i < n; ++i) out.push_back(c.bytes(c.uvarint()));
    return out;
}

void readWords(Cursor& c, std::vector<uint64_t>& out) {
    const uint64_t n = c.count(8);
    for (uint64_t i = 0; i < n; ++i) out.push_back(c.u64());
}

// Reads the trie that encodeMatcher writes and checks that its three parts fit together, without
// looking up a name.
void readMatcher(Cursor& c) {
    c.byte();  // reserved
    std::vector<uint64_t> leaves, bitmap;
    readWords(c, leaves);
    readWords(c, bitmap);
    const std::string labels = c.bytes(c.uvarint());
    // The core only checks these at match time, where a broken trie panics.
    const size_t nodes = labels.size() + 1;
    // Every node but the root is reached by one label, so there is one node more than labels. With
    // one 1 bit per node and one 0 bit per label, three labels need four ones in seven bits.
    size_t ones = 0;
    for (auto w : bitmap) ones += size_t(__builtin_popcountll(w));
    const size_t bitmapBits = labels.size() + nodes;
    bool ok = !labels.empty() && ones == nodes && bitmap.size() == (bitmapBits + 63) / 64 &&
              leaves.size() == (nodes + 63) / 64;
    // Bits above the used ones must be zero. When the last word is full there are none, and a
    // shift by 0 would test the valid bits themselves, hence the guard.
    if (ok && bitmapBits % 64 != 0) ok = (bitmap.back() >> (bitmapBits % 64)) == 0;
    if (ok && nodes % 64 != 0) ok = (leaves.back() >> (nodes % 64)) == 0;
    // The last used bit must be a 1, the one that closes the last node.
    if (ok) ok = ((bitmap[(bitmapBits - 1) / 64] >> ((bitmapBits - 1) % 64)) & 1) == 1;
    if (!ok) throw ReadError{"invalid domain matcher"};
}

void readIpSet(Cursor& c) {
    if (c.byte() != 1) throw ReadError{"invalid argument"};
    const uint64_t n = c.u64();
    // The smallest range takes 10 bytes: two addresses, each a length byte and four address bytes.
    if (n == 0 || n > c.remaining() / 10) throw ReadError{n == 0 ? "invalid argument" : "unexpected EOF"};
    for (uint64_t i = 0; i < n; ++i) {
        for (int k = 0; k < 2; ++k) {
            const uint64_t len = c.uvarint();
            if (len != 4 && len != 16) throw ReadError{"invalid argument"};
            c.bytes(len);
        }
    }
}

void readU16List(Cursor& c) {
    const uint64_t n = c.count(2);
    // The doubling cannot overflow, because count(2) has already limited n to half of the bytes
    // left.
    c.bytes(n * 2);
}

// Problems that leave the byte layout readable. They are collected while a rule is walked and
// reported once it has been read to its end, so a layout error in the same rule is reported first.
// Nested rules share the object of their top-level rule.
struct Checks {
    bool missingConditions = false;
    std::string semantic;  // first semantic error
};

// Either side of the colon may be empty, so "80:90", ":1024" and "1000:" all pass. A second colon
// lands in the right-hand part and fails the digit test, and the five-digit limit comes before
// stoul, which therefore cannot throw.
bool validPortRange(const std::string& r) {
    const auto colon = r.find(':');
    if (colon == std::string::npos) return false;
    for (const std::string& part : {r.substr(0, colon), r.substr(colon + 1)}) {
        if (part.empty()) continue;
        if (part.size() > 5 || !std::all_of(part.begin(), part.end(), ::isdigit) || std::stoul(part) > 65535)
            return false;
    }
    return true;
}

// Declared ahead because readLogical and readRule call each other.
void readRule(Cursor& c, Checks& checks, int depth);

// Reads items until the 0xFF end mark, then the invert byte. Items carry no overall length, so an
// unknown type cannot be skipped and has to be an error.
void readDefault(Cursor& c, Checks& checks) {
    std::set<int> seen;
    int lastType = 0;
    bool any = false;
    for (;;) {
        const int type = c.byte();
        if (type == 0xFF) break;
        if (!seen.insert(type).second)
            throw ReadError{"duplicate rule item type: " + std::to_string(type)};
        switch (type) {
        // Grouped by the layout of the data, not by meaning. The codes encode writes, 0x02, 0x03,
        // 0x04, 0x06, 0x09 and 0x0A, must stay with the reader that matches their writer.
        case 0x00: case 0x07: case 0x09: readU16List(c); break;
        case 0x02: case 0x10: readMatcher(c); break;
        case 0x05: case 0x06: readIpSet(c); break;
        case 0x12: {
            const uint64_t n = c.count(1);
            c.bytes(n);
            break;
        }
        // No data follows; the presence of the type alone counts as a condition.
        case 0x13: case 0x14: break;
        case 0x01: case 0x03: case 0x04: case 0x08: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E:
        case 0x0F: case 0x11: {
            const auto list = readStringList(c);
            if (list.empty()) break;
            // The test for an empty `semantic` keeps the first problem found, also across nested
            // rules.
            if ((type == 0x04 || type == 0x11) && checks.semantic.empty()) {
                for (size_t i = 0; i < list.size(); ++i) {
                    try {
                        // Compiled only to see whether it throws; the result is discarded.
                        std::regex re(list[i]);
                    } catch (const std::regex_error&) {
                        checks.semantic = std::string(type == 0x04 ? "domain_regex" : "process_path_regex") +
                                          ": parse expression " + std::to_string(i) +
                                          ": error parsing regexp: invalid expression: `" + list[i] + "`";
                        break;
                    }
                }
            }
            if ((type == 0x08 || type == 0x0A) && checks.semantic.empty()) {
                for (const auto& r : list)
                    if (!validPortRange(r)) {
                        checks.semantic = std::string(type == 0x0A ? "port_range" : "source_port_range") +
                                          ": bad port range: " + r;
                        break;
                    }
            }
            break;
        }
        default:
            throw ReadError{"unknown rule item type: " + std::to_string(type) + ", last type: " + std::to_string(lastType)};
        }
        any = true;
        lastType = type;
    }
    // Has to be consumed even though its value is not used, or the next rule would start one byte
    // too early.
    c.byte();  // invert
    if (!any) checks.missingConditions = true;
}

// Reads a group of rules. Every rule in it is handled by readRule, so groups can be nested.
void readLogical(Cursor& c, Checks& checks, int depth) {
    const int mode = c.byte();
    if (mode != 0 && mode != 1) throw ReadError{"unknown logical mode: " + std::to_string(mode)};
    const uint64_t n = c.uvarint();  // rules are read one by one: a large count allocates nothing
    // A group without rules is treated like a rule without items.
    if (n == 0) checks.missingConditions = true;
    for (uint64_t j = 0; j < n; ++j) {
        try {
            readRule(c, checks, depth + 1);
        } catch (const ReadError& e) {
            // Each level adds its own position, so the text reads as a path: "read logical rule
            // [1]: read logical rule [0]: EOF".
            throw ReadError{"read logical rule [" + std::to_string(j) + "]: " + e.text};
        }
    }
    c.byte();  // invert
}

void readRule(Cursor& c, Checks& checks, int depth) {
    // Bounds the recursion, since a few bytes per level could otherwise exhaust the stack. The top
    // level is 0, so depth 32 is still accepted.
    if (depth > 32) throw ReadError{"rule nesting too deep"};
    const int type = c.byte();
    if (type == 0) readDefault(c, checks);
    else if (type == 1) readLogical(c, checks, depth);
    else throw ReadError{"unknown rule type: " + std::to_string(type)};
}

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    // Needed for blank input: with nothing to keep, substr would be given npos as its start and
    // throw.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

} // namespace

bool parseSourceList(const std::string& text, std::vector<Rule>& rules, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    // Any earlier content is dropped and a first rule stands ready. A "rule" line is thus a
    // separator, not a heading: text that begins with one leaves an empty first rule, which encode
    // refuses.
    rules.assign(1, Rule{});
    while (std::getline(in, line)) {
        ++lineNo;
        // Everything from the first '#' on is a comment, so no value can contain that character.
        // The trim also removes the \r of Windows line ends.
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        if (line == "rule") {
            rules.emplace_back();
            continue;
        }
        // Splits at the first space, so later spaces stay in the value. A tab does not separate:
        // an item followed by a tab and a value counts as having no value.
        const auto space = line.find(' ');
        const std::string item = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : trimmed(line.substr(space + 1));
        Rule& r = rules.back();
        if (value.empty()) {
            error = "line " + std::to_string(lineNo) + ": no value";
            return false;
        }
        if (item == "domain") r.domain.push_back(value);
        else if (item == "domain_suffix") r.domainSuffix.push_back(value);
        else if (item == "domain_keyword") r.domainKeyword.push_back(value);
        else if (item == "domain_regex") r.domainRegex.push_back(value);
        else if (item == "ip_cidr") r.ipCidr.push_back(value);
        else if (item == "port_range") r.portRange.push_back(value);
        else if (item == "port") {
            // The length and digit tests run before stoul, and the limit of 65535 makes the cast
            // to uint16_t lossless.
            if (value.size() > 5 || !std::all_of(value.begin(), value.end(), ::isdigit) || std::stoul(value) > 65535) {
                error = "line " + std::to_string(lineNo) + ": bad port " + value;
                return false;
            }
            r.port.push_back(uint16_t(std::stoul(value)));
        } else {
            error = "line " + std::to_string(lineNo) + ": unknown item " + item;
            return false;
        }
    }
    return true;
}

// Builds the whole payload in memory, then compresses it. On failure it returns an empty vector
// with `error` set, so a half-written payload does not get out; a successful result has at least
// the four header bytes.
std::vector<uint8_t> encode(const std::vector<Rule>& rules, int version, std::string& error) {
    if (version != 2 && version != 3) {
        error = "only versions 2 and 3 are written";
        return {};
    }
    std::vector<uint8_t> payload;
    putUvarint(payload, rules.size());
    for (const auto& r : rules) {
        payload.push_back(0x00);
        const bool any = !r.domain.empty() || !r.domainSuffix.empty() || !r.domainKeyword.empty() ||
                         !r.domainRegex.empty() || !r.ipCidr.empty() || !r.port.empty() || !r.portRange.empty();
        if (!any) {
            error = "a rule without conditions";
            return {};
        }
        // Domains and suffixes share one item, because the reader rejects an item type that occurs
        // twice in a rule.
        if (!r.domain.empty() || !r.domainSuffix.empty()) {
            payload.push_back(0x02);
            if (!encodeMatcher(payload, r, error)) return {};
        }
        if (!r.domainKeyword.empty()) {
            payload.push_back(0x03);
            putStringList(payload, r.domainKeyword);
        }
        if (!r.domainRegex.empty()) {
            payload.push_back(0x04);
            putStringList(payload, r.domainRegex);
        }
        if (!r.ipCidr.empty()) {
            payload.push_back(0x06);
            if (!encodeIpSet(payload, r.ipCidr, error)) return {};
        }
        if (!r.port.empty()) {
            payload.push_back(0x09);
            putUvarint(payload, r.port.size());
            for (auto p : r.port) {
                // Two bytes, high one first: port 443 is written as 01 BB.
                payload.push_back(uint8_t(p >> 8));
                payload.push_back(uint8_t(p));
            }
        }
        if (!r.portRange.empty()) {
            for (const auto& pr : r.portRange)
                if (!validPortRange(pr)) {
                    error = "bad port range: " + pr;
                    return {};
                }
            payload.push_back(0x0A);
            putStringList(payload, r.portRange);
        }
        // The end mark comes before the invert byte, as readDefault expects.
        payload.push_back(0xFF);
        payload.push_back(r.invert ? 1 : 0);
    }
    // The worst-case size for this input, so the output buffer is large enough. compress2 replaces
    // it with the real length, and the second resize cuts the file to that.
    uLongf size = compressBound(uLong(payload.size()));
    std::vector<uint8_t> file = {'S', 'R', 'S', uint8_t(version)};
    file.resize(4 + size);
    if (compress2(file.data() + 4, &size, payload.data(), uLong(payload.size()), 9) != Z_OK) {
        error = "zlib compression failed";
        return {};
    }
    file.resize(4 + size);
    return file;
}

// Checks a file from the outside in: header, compression, then each rule. It stops at the first
// error, and `ok` is set only at the very end.
ReadResult read(const std::vector<uint8_t>& file, size_t maxPayload) {
    ReadResult result;
    if (file.size() < 3) {
        result.error = file.empty() ? "EOF" : "unexpected EOF";
        return result;
    }
    if (file[0] != 'S' || file[1] != 'R' || file[2] != 'S') {
        result.error = "invalid sing-box rule-set file";
        return result;
    }
    if (file.size() < 4) {
        result.error = "EOF";
        return result;
    }
    result.version = file[3];
    // Versions above 3 stop here, but version 0 goes on and is refused after the rules, so an
    // error in a rule is reported before it.
    if (result.version > 3) {
        result.error = "unsupported version: " + std::to_string(result.version);
        return result;
    }

    // Inflate; a stream cut short is noticed only if the rules need the missing bytes, and the
    // checksum is not consulted (the core reads only what it needs).
    z_stream zs{};
    // From here until the stream is closed after the loop, every early return has to call
    // inflateEnd, or the zlib state would leak.
    if (inflateInit(&zs) != Z_OK) {
        result.error = "zlib: invalid header";
        return result;
    }
    std::vector<uint8_t> payload;
    zs.next_in = const_cast<Bytef*>(file.data() + 4);
    zs.avail_in = uInt(file.size() - 4);
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
        zs.next_out = chunk.data();
        zs.avail_out = uInt(chunk.size());
        const int rc = inflate(&zs, Z_NO_FLUSH);
        payload.insert(payload.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
        // Tested after each chunk, so the buffer grows at most one 64 KiB chunk past the limit
        // before a highly compressed file is refused.
        if (payload.size() > maxPayload) {
            inflateEnd(&zs);
            result.error = "rule-set too large";
            return result;
        }
        if (rc == Z_STREAM_END) break;
        if (rc == Z_NEED_DICT) {
            inflateEnd(&zs);
            result.error = "zlib: invalid dictionary";
            return result;
        }
        if (rc == Z_DATA_ERROR) {
            const std::string msg = zs.msg ? zs.msg : "";
            // zlib raises this for a wrong checksum, after all the data has been produced, so the
            // payload is complete and is used.
            if (msg == "incorrect data check") break;
            inflateEnd(&zs);
            // Errors in the two-byte zlib header get their own text. Other offsets are counted
            // from the end of that header: 50 bytes consumed gives offset 48.
            const bool header = zs.total_in < 2 || msg == "incorrect header check" ||
                                msg == "unknown compression method" || msg == "invalid window size";
            result.error = header ? "zlib: invalid header"
                                  : "flate: corrupt input before offset " + std::to_string(zs.total_in - 2);
            return result;
        }
        // Free output space with no input left means that inflate has run dry. If the chunk came
        // back full, more output may be waiting, so the loop goes on.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)) {
            if (zs.total_in < 2) {
                inflateEnd(&zs);
                result.error = zs.total_in == 0 ? "EOF" : "unexpected EOF";
                return result;
            }
            break;  // truncated: the payload read below reports what is missing
        }
        if (rc != Z_OK) {
            inflateEnd(&zs);
            result.error = "zlib: invalid header";
            return result;
        }
    }
    inflateEnd(&zs);

    Cursor c(payload.data(), payload.size());
    uint64_t count = 0;
    try {
        count = c.uvarint();
    } catch (const ReadError& e) {
        result.error = e.text;
        return result;
    }
    // The count needs no limit of its own, because nothing is allocated from it and a count that
    // is too high ends in a read error.
    for (uint64_t i = 0; i < count; ++i) {
        Checks checks;
        try {
            readRule(c, checks, 0);
        } catch (const ReadError& e) {
            // At this point a rule was promised, so a bare "EOF" becomes "unexpected EOF": a count
            // of 3 with data for two rules gives "read rule[2]: unexpected EOF". An "EOF" inside a
            // nested rule already has a prefix and stays as it is.
            result.error = "read rule[" + std::to_string(i) + "]: " + (e.text == "EOF" ? "unexpected EOF" : e.text);
            return result;
        }
        if (checks.missingConditions) {
            result.error = "parse rule_set.rules.[" + std::to_string(i) + "]: missing conditions";
            return result;
        }
        if (!checks.semantic.empty()) {
            result.error = "parse rule_set.rules.[" + std::to_string(i) + "]: " + checks.semantic;
            return result;
        }
    }
    if (result.version == 0) {
        result.error = "unknown rule-set version: 0";
        return result;
    }
    result.ok = true;
    result.ruleCount = size_t(count);
    return result;
}

} // namespace srs
