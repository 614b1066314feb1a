/*
 * Parses JSON text, writes it and reads typed members from it. parseJson checks size and nesting,
 * runs JsonTextReader, and hands the text to the library's parser when that reader refuses it, so
 * the library decides what is invalid. Writing walks the value into a Sink, which encodes plain
 * strings and integers directly and leaves other strings and reals to the library. The member
 * readers answer nullopt or null for an absent key or a wrong type, and the Or variants put a
 * fallback there. keyedHash stands apart, with a key drawn once per process.
 */
#include "core/json/json.h"
#include "core/json/json_reader.h"
#include "core/json/json_text.h"

#include <QFileDevice>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

namespace qn {

namespace json_detail {

namespace {
struct SipKey {
    uint64_t k0, k1;
};

const SipKey& sipKey() {
    // Drawn on first use and kept until the process ends. Hashes therefore differ from run to run
    // and must not be stored or compared across processes.
    static const SipKey key = [] {
        std::random_device device;
        // random_device yields 32 bits a call, so a 64-bit word takes two.
        auto word = [&] { return (uint64_t(device()) << 32) ^ uint64_t(device()); };
        return SipKey{word(), word()};
    }();
    return key;
}

// b has to stay within 1 to 63, since shifting a 64-bit value by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The state of SipHash. absorb runs one round per input word and keyedHash three at the end, which
// makes it SipHash-1-3.
struct SipState {
    uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    void absorb(uint64_t m) {
        // The word goes in on both sides of the round, into v3 before it and into v0 after it; the
        // order is part of the algorithm.
        v3 ^= m;
        round();
        v0 ^= m;
    }
};
} // namespace

std::size_t keyedHash(std::string_view text) noexcept {
    const SipKey& key = sipKey();
    SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
               key.k1 ^ 0x7465646279746573ULL};
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // Rounds down to a multiple of eight: 13 bytes give 8 here and leave 5 for the last word.
    const std::size_t whole = n & ~std::size_t(7);
    for (std::size_t i = 0; i < whole; i += 8) {
        uint64_t m;
        std::memcpy(&m, p + i, 8);  // little-endian hosts only, as everything we build for
        s.absorb(m);
    }
    // The top byte holds the length modulo 256 and the up to seven left-over bytes fill the rest
    // from below. Texts that differ only by trailing zero bytes thus get different last words.
    uint64_t last = uint64_t(n) << 56;
    for (std::size_t i = whole; i < n; ++i) last |= uint64_t(p[i]) << (8 * (i - whole));
    s.absorb(last);
    // Separates the input from the final rounds, so the end of the text cannot be confused with
    // one more word.
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return std::size_t(s.v0 ^ s.v1 ^ s.v2 ^ s.v3);
}

} // namespace json_detail

// Deeper nesting than any of our documents has would only serve to exhaust the stack of the
// recursive walkers (dump, redaction); one pass over the text finds it before parsing.
bool jsonNestingWithin(const char* text, qsizetype size, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = text[i];
        // Brackets inside a string do not nest: the text ["[["] has depth 1.
        if (inString) {
            // Steps over the escaped character, so an escaped quote does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if (c == ']' || c == '}') {
            // Unbalanced brackets are not judged here and may take depth below zero; the parser
            // refuses such text.
            --depth;
        }
    }
    return true;
}

// Counts the commas directly inside the next array without moving the reader: [1,[2,3],{"a":4}]
// has two and gives 3. An empty array gives 1, and so does text with no array ahead, so the result
// suits reserving space but not counting.
qsizetype JsonTextReader::elementCountHint() const {
    const char* p = _p;
    while (p < _end && *p != '[') ++p;
    int depth = 0;
    qsizetype commas = 0;
    for (; p < _end; ++p) {
        const char c = *p;
        if (c == '"') {
            // Commas and brackets inside strings are passed over. The loop stops on the closing
            // quote, which the outer loop then steps past.
            for (++p; p < _end && *p != '"'; ++p)
                if (*p == '\\') ++p;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) break;
        } else if (depth == 1 && c == ',') {
            ++commas;
        }
    }
    return commas + 1;
}

// On false, out may hold the part read before the failure, so the caller has to drop it, as
// parseJson does.
bool JsonTextReader::document(Json& out) {
    skipSpace();
    if (!value(out)) return false;
    return finished();
}

bool JsonTextReader::literal(std::string_view word) {
    // The length is compared first, so memcmp does not read past the end of the text.
    if (std::size_t(_end - _p) < word.size() || std::memcmp(_p, word.data(), word.size()) != 0) return false;
    _p += word.size();
    return true;
}

// next leaves the position on the n, which literal then matches as part of the word.
bool JsonTextReader::null() { return next('n') && literal("null"); }

// Calls itself once per nesting level. parseJson bounds the depth beforehand, which keeps the
// stack use bounded.
bool JsonTextReader::value(Json& out) {
    skipSpace();
    if (_p >= _end) return false;
    switch (*_p) {
    case '{': {
        out = Json::object();
        // string() may hand out a view into _scratch, which the next escaped string overwrites.
        // The key is therefore copied into the map before its value is read.
        auto& members = out.get_ref<Json::object_t&>();
        // A repeated key keeps its first place and takes the later value, as with the library.
        return object([&](std::string_view key) { return value(members[std::string(key)]); });
    }
    case '[': {
        out = Json::array();
        auto& elements = out.get_ref<Json::array_t&>();
        // The element is built in its place in the array. Reading it does not touch this array, so
        // the reference stays valid meanwhile.
        return array([&] { return value(elements.emplace_back()); });
    }
    case '"': {
        std::string text;
        if (!stringInto(text)) return false;
        out = std::move(text);
        return true;
    }
    case 't':
        if (!literal("true")) return false;
        out = true;
        return true;
    case 'f':
        if (!literal("false")) return false;
        out = false;
        return true;
    case 'n':
        if (!literal("null")) return false;
        out = nullptr;
        return true;
    // Whatever starts no other value goes to number, which refuses it unless it begins with a
    // digit or a minus sign.
    default: return number(&out);
    }
}

// Checks the text as value does but builds nothing. Numbers are still converted, so one out of
// range fails here too.
bool JsonTextReader::skipValue() {
    skipSpace();
    if (_p >= _end) return false;
    switch (*_p) {
    case '{': return object([&](std::string_view) { return skipValue(); });
    case '[': return array([&] { return skipValue(); });
    case '"': {
        std::string_view text;
        return string(text);
    }
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default: return number(nullptr);
    }
}

namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }
} // namespace

// Walks the JSON grammar first and converts the marked range afterwards, since from_chars alone
// would accept forms that JSON forbids. out may be null when just the check is wanted.
bool JsonTextReader::number(Json* out) {
    const char* start = _p;
    const char* p = _p;
    const bool negative = p < _end && *p == '-';
    if (negative) ++p;
    if (p >= _end || !digit(*p)) return false;
    // A leading zero ends the integer part: of 012 only the 0 is taken, and the 12 is left for
    // whatever reads next.
    if (*p == '0') ++p;
    else
        while (p < _end && digit(*p)) ++p;
    bool real = false;
    if (p < _end && *p == '.') {
        real = true;
        ++p;
        // A digit must follow the point, so "1." is refused.
        if (p >= _end || !digit(*p)) return false;
        while (p < _end && digit(*p)) ++p;
    }
    if (p < _end && (*p == 'e' || *p == 'E')) {
        real = true;
        ++p;
        if (p < _end && (*p == '+' || *p == '-')) ++p;
        if (p >= _end || !digit(*p)) return false;
        while (p < _end && digit(*p)) ++p;
    }
    // The library's kinds: a negative integer signed, any other unsigned, the rest real.
    if (!real && negative) {
        // A value below -9223372036854775808 does not fit and fails here; parseJson then leaves
        // the text to the library.
        std::int64_t v = 0;
        const auto r = std::from_chars(start, p, v);
        if (r.ec != std::errc() || r.ptr != p) return false;
        if (out) *out = v;
    } else if (!real) {
        // The largest value taken is 18446744073709551615; one more is out of range and fails.
        std::uint64_t v = 0;
        const auto r = std::from_chars(start, p, v);
        if (r.ec != std::errc() || r.ptr != p) return false;
        if (out) *out = v;
    } else {
        double v = 0;
        const auto r = std::from_chars(start, p, v);
        // A real beyond the range of double, such as 1e999, is refused rather than turned into
        // infinity.
        if (r.ec != std::errc() || r.ptr != p || !std::isfinite(v)) return false;
        if (out) *out = v;
    }
    // The position moves on success only, so a refused number leaves the reader at its first
    // character.
    _p = p;
    return true;
}

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

// Reads four hex digits as one UTF-16 unit, "00e9" giving 0xE9. The position is left to the
// caller.
bool JsonTextReader::hex4(const char* p, char32_t& unit) const {
    if (_end - p < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hexDigit(p[i]);
        if (d < 0) return false;
        unit = (unit << 4) | char32_t(d);
    }
    return true;
}

namespace {
// Length of the well-formed UTF-8 sequence at p (RFC 3629, as the library checks it); 0 if none.
std::size_t utf8SequenceLength(const unsigned char* p, const char* end) {
    const auto left = std::size_t(reinterpret_cast<const unsigned char*>(end) - p);
    // Whether byte i exists and lies in the given range. The test against left makes a sequence
    // cut off by the end of the text ill-formed.
    const auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < left && p[i] >= lo && p[i] <= hi;
    };
    const unsigned char c = p[0];
    // C0 and C1 could only start overlong forms of ASCII, so two-byte sequences begin at C2.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    // A second byte below A0 would be an overlong form of a shorter sequence.
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    // Stopping at 9F keeps out the surrogates D800 to DFFF, which UTF-8 may not encode.
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    // A second byte below 90 would again be overlong.
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    // Stopping at 8F ends the range at U+10FFFF, the last code point.
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// The end of the run of plain, well-formed text from p: a quote, a backslash, a control character
// or the end of the text; null at ill-formed UTF-8.
const char* plainRun(const char* p, const char* end) {
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) return p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = utf8SequenceLength(reinterpret_cast<const unsigned char*>(p), end);
        if (!n) return nullptr;
        p += n;
    }
    return p;
}
} // namespace

// The position must be on the opening quote. The view points into the text itself or, after an
// escape, into _scratch, where it holds until the next escaped string; _escaped tells which.
bool JsonTextReader::string(std::string_view& out) {
    // A string without escapes is viewed where it stands.
    const char* run = _p + 1;
    const char* q = plainRun(run, _end);
    if (!q) return false;
    if (q < _end && *q == '"') {
        out = std::string_view(run, std::size_t(q - run));
        _p = q + 1;
        _escaped = false;
        return true;
    }
    // The position has not moved yet, so the string is read again from its opening quote, this
    // time decoding escapes.
    _scratch.clear();
    if (!stringInto(_scratch)) return false;
    out = _scratch;
    _escaped = true;
    return true;
}

// With sharing on, short texts go through a table of recent ones. A repeated text then shares the
// data of an earlier QString instead of being converted again.
bool JsonTextReader::string(QString& out) {
    std::string_view bytes;
    if (!next('"') || !string(bytes)) return false;
    constexpr std::size_t kShortText = 40;
    constexpr std::size_t kSlots = 256;
    // Longer texts are converted afresh, which keeps the table small and its comparisons short.
    if (!_share || bytes.size() > kShortText) {
        out = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
        return true;
    }
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    if (!_recent) _recent = std::make_unique<Recent[]>(kSlots);
    // One slot per hash value modulo 256: a different text landing on the same slot replaces the
    // one before.
    Recent& slot = _recent[hash % kSlots];
    // An unused slot has empty bytes just like an empty string; the null text tells the two apart.
    // The bytes are compared in full because different texts can share a slot.
    if (slot.bytes.size() != bytes.size() || slot.text.isNull() || slot.bytes != bytes) {
        slot.bytes.assign(bytes);
        slot.text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    }
    out = slot.text;
    return true;
}

// Appends to out without clearing it, so string() empties _scratch first. It starts on the opening
// quote and ends behind the closing one.
bool JsonTextReader::stringInto(std::string& out) {
    ++_p;
    for (;;) {
        const char* run = _p;
        const char* stop = plainRun(run, _end);
        if (!stop) return false;
        _p = stop;
        out.append(run, std::size_t(_p - run));
        // The text ended before a closing quote.
        if (_p >= _end) return false;
        const char c = *_p++;
        if (c == '"') return true;
        if (c != '\\' || _p >= _end) return false;  // a raw control character
        switch (*_p++) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            char32_t unit = 0;
            if (!hex4(_p, unit)) return false;
            _p += 4;
            // A low surrogate may come only as the second half of a pair.
            if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                char32_t low = 0;
                // A high surrogate needs a second escape of six characters right behind it,
                // holding a low one.
                if (_end - _p < 6 || _p[0] != '\\' || _p[1] != 'u' || !hex4(_p + 2, low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                _p += 6;
                // Each half brings ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is
                // U+1F600.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            const QByteArray utf8 = QString::fromUcs4(&unit, 1).toUtf8();
            // The explicit length keeps an escaped U+0000, which a copy up to the terminator would
            // lose.
            out.append(utf8.constData(), std::size_t(utf8.size()));
            break;
        }
        default: return false;
        }
    }
}

std::optional<Json> parseJson(const char* text, qsizetype size, qsizetype maxBytes) {
    // Both bounds are checked before any parsing, so they hold for the library's parser as well.
    if (size < 0 || size > maxBytes || !jsonNestingWithin(text, size, kMaxJsonDepth)) return std::nullopt;
    try {
        Json fast;
        // A refusal is not final: a number too large for 64 bits, for one, is refused by the fast
        // reader, yet the library takes it as a real.
        if (JsonTextReader(text, size).document(fast)) return fast;
        return Json::parse(text, text + size);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Json> parseJson(const std::string& text, qsizetype maxBytes) {
    return parseJson(text.data(), qsizetype(text.size()), maxBytes);
}

std::optional<Json> parseJson(const QByteArray& text, qsizetype maxBytes) {
    return parseJson(text.constData(), text.size(), maxBytes);
}

std::optional<QByteArray> readAllCapped(QIODevice& device, qint64 maxBytes) {
    if (!device.isReadable()) return std::nullopt;
    // One byte above the cap tells a device that holds exactly maxBytes from one that holds more.
    // With a cap of 100, getting 101 bytes means too long.
    qint64 want = maxBytes + 1;
    // Sequential devices have no usable size, so they keep asking for the cap plus one.
    if (auto* file = qobject_cast<QFileDevice*>(&device); file && !file->isSequential()) {
        if (file->size() > maxBytes) return std::nullopt;
        // read() allocates what it is asked for up front: a file of known size asks for its size
        // (and one byte more, which tells a file that grew meanwhile).
        want = std::max<qint64>(0, file->size() - file->pos()) + 1;
    }
    QByteArray bytes = device.read(want);
    // A file that grew while it was read is read on to the cap.
    if (bytes.size() == want && want <= maxBytes) bytes += device.read(maxBytes + 1 - want);
    if (bytes.size() > maxBytes) return std::nullopt;
    return bytes;
}

namespace {

// Text the encoder writes as it stands between quotes: no control character, quote, backslash or
// byte above ASCII. Eight bytes are checked at a time (documents are mostly such text).
bool plainText(std::string_view s) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    // Subtracting one sets the high bit of a byte that was zero, and ~v discards bytes whose high
    // bit was already set. Borrows can disturb higher bytes only when a lower one is zero, so the
    // answer for the whole word is exact.
    auto hasZeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const char* p = s.data();
    size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        // A byte below 0x20 (with the high bit clear) borrows through the subtraction; a byte with the
        // high bit set is caught by the last term.
        const uint64_t special = ((w - kOnes * 0x20) & ~w & kHighs) | hasZeroByte(w ^ (kOnes * '"')) |
                                 hasZeroByte(w ^ (kOnes * '\\')) | (w & kHighs);
        if (special) return false;
    }
    // The up to seven bytes left over get the same test one by one.
    for (; n; ++p, --n) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

// The library's own encoding, for everything the fast path below does not write itself. Invalid
// UTF-8 is replaced rather than thrown on.
std::string libraryDump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The output text, grown in large steps and written through a pointer: a token costs a bounds
// check and a copy, not a call into the string for every character.
class Sink {
public:
    // While the sink lives, the string is longer than its text: what lies behind _at is room not
    // yet written.
    explicit Sink(std::string& out) : _out(out), _start(out.size()), _at(out.size()) {}
    // Cuts off the unused room. The string must not be read or appended to by others before this
    // has run.
    ~Sink() { _out.resize(_at); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    char* room(std::size_t n) {
        // Doubling what this sink wrote keeps the steps few; a caller appending many small texts to
        // one string pays for its own text only.
        if (_out.size() - _at < n) _out.resize(_at + std::max(n + 256, _at - _start));
        // Valid until the next call of room, since growing may move the text. A first request for
        // 24 bytes grows the string by 280; after 1000 bytes written, the next step is 1000.
        return _out.data() + _at;
    }
    // n must not exceed the room asked for before.
    void advance(std::size_t n) { _at += n; }
    std::size_t position() const { return _at; }
    void put(char c) { *room(1) = c; ++_at; }
    void put(std::string_view s) {
        std::memcpy(room(s.size()), s.data(), s.size());
        _at += s.size();
    }

private:
    std::string& _out;
    std::size_t _start;
    std::size_t _at;
};

void appendText(Sink& out, std::string_view s) {
    if (plainText(s)) {
        // Two bytes more for the quotes.
        char* p = out.room(s.size() + 2);
        *p++ = '"';
        std::memcpy(p, s.data(), s.size());
        p[s.size()] = '"';
        out.advance(s.size() + 2);
        return;
    }
    // One special character sends the whole string to the library, whose result already has its
    // quotes.
    out.put(libraryDump(Json(std::string(s))));
}

template <class Int>
void appendInteger(Sink& out, Int value) {
    // The longest 64-bit integers, -9223372036854775808 and 18446744073709551615, take 20
    // characters, so to_chars cannot run out of room.
    char* p = out.room(24);
    out.advance(std::size_t(std::to_chars(p, p + 24, value).ptr - p));
}

// The first (up to) eight bytes of a name as a big-endian number: names differ there almost always,
// so most comparisons of a sort take one integer comparison.
uint64_t leadingBytes(std::string_view s) {
    // A shorter name is filled up with zero bytes: "ab" gives 0x6162000000000000. After the byte
    // swap, integer order is the byte order of the names.
    uint64_t w = 0;
    std::memcpy(&w, s.data(), std::min<std::size_t>(s.size(), 8));
    return __builtin_bswap64(w);
}

void appendValue(Sink& out, const Json& value, bool sortKeys, const char* skipKey);

void appendMember(Sink& out, bool& first, std::string_view key, const Json& member, bool sortKeys) {
    if (!first) out.put(',');
    first = false;
    appendText(out, key);
    out.put(':');
    // The key to skip is not passed on, so a nested member of the same name is still written.
    appendValue(out, member, sortKeys, nullptr);
}

// `mark`, for the top level only: where the member named markKey is, with one comma beside it.
struct Mark {
    const char* key;
    // Offsets into the whole output string, including text that was there before; npos means that
    // the member was not found.
    std::size_t from = std::string::npos, to = std::string::npos;
    const Json* replacement = nullptr;  // written in place of that member's value
};

void appendObject(Sink& out, const Json& value, bool sortKeys, const char* skipKey, Mark* mark = nullptr) {
    out.put('{');
    bool first = true;
    // The order of the map is kept here and mark is not looked at, so marking and replacing need
    // sortKeys.
    if (!sortKeys) {
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>())
            if (!skipKey || key != skipKey) appendMember(out, first, key, member, false);
        out.put('}');
        return;
    }
    // Our maps are small: sort their members on the stack, on the heap only beyond that.
    struct Member {
        uint64_t lead;
        // Views the key inside value, which must not change while the members are sorted and
        // written.
        std::string_view name;
        const Json* value;
    };
    constexpr std::size_t kInline = 16;
    Member inlineMembers[kInline];
    std::vector<Member> heapMembers;
    Member* members = inlineMembers;
    // The size includes a member that is skipped, so the array can be larger than needed but not
    // too small.
    if (value.size() > kInline) {
        heapMembers.resize(value.size());
        members = heapMembers.data();
    }
    std::size_t count = 0;
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>())
        if (!skipKey || key != skipKey) members[count++] = {leadingBytes(key), key, &member};
    // Insertion sort: a handful of members, often nearly in order.
    for (std::size_t i = 1; i < count; ++i) {
        const Member m = members[i];
        std::size_t j = i;
        for (; j > 0; --j) {
            const Member& p = members[j - 1];
            // Equal leads do not mean equal names: "accountId" and "accountIp" share their first
            // eight bytes, and the full comparison decides.
            const bool less = m.lead != p.lead ? m.lead < p.lead : m.name < p.name;
            if (!less) break;
            members[j] = p;
        }
        members[j] = m;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Taken before appendMember writes its comma, so the comma of a later member falls within
        // the range.
        const std::size_t start = out.position();
        const bool marked = mark && members[i].name == mark->key;
        appendMember(out, first, members[i].name, marked && mark->replacement ? *mark->replacement : *members[i].value, true);
        if (marked) {
            // After a member its leading comma goes with it; as the first one, the comma after it.
            mark->from = start;
            // In {"a":1,"b":2} the range of a is 1 to 7 and that of b is 6 to 12. Cutting out
            // either one leaves a valid object.
            mark->to = out.position() + (i == 0 && count > 1 ? 1 : 0);
        }
    }
    out.put('}');
}

void appendValue(Sink& out, const Json& value, bool sortKeys, const char* skipKey) {
    switch (value.type()) {
    case Json::value_t::object: appendObject(out, value, sortKeys, skipKey); return;
    case Json::value_t::array: {
        out.put('[');
        bool first = true;
        for (const auto& e : value.get_ref<const Json::array_t&>()) {
            if (!first) out.put(',');
            first = false;
            // Objects inside an array are not at the top level, so nothing is skipped in them.
            appendValue(out, e, sortKeys, nullptr);
        }
        out.put(']');
        return;
    }
    case Json::value_t::string: appendText(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out.put(value.get<bool>() ? std::string_view("true") : std::string_view("false")); return;
    case Json::value_t::null: out.put(std::string_view("null")); return;
    case Json::value_t::number_integer: appendInteger(out, value.get<std::int64_t>()); return;
    // Separate from the signed case, as values above 9223372036854775807 do not fit a signed
    // integer.
    case Json::value_t::number_unsigned: appendInteger(out, value.get<std::uint64_t>()); return;
    // Reals come here, so their digits are the library's own.
    default: out.put(libraryDump(value)); return;
    }
}

} // namespace

void appendJsonString(std::string& out, std::string_view text) {
    if (!plainText(text)) {
        out += libraryDump(Json(std::string(text)));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

void appendJsonString(std::string& out, QStringView text) {
    const std::size_t at = out.size();
    const auto n = std::size_t(text.size());
    // Assumes one byte per UTF-16 unit plus two quotes, which holds for plain ASCII; the loop
    // below checks this while it copies.
    out.resize(at + n + 2);
    char* p = out.data() + at;
    *p++ = '"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\') {
            // Escapes and UTF-8: the library's encoder, as for any other text.
            out.resize(at);
            // The string is back at its old length by now, so the part already copied does not
            // appear twice.
            const QByteArray utf8 = text.toUtf8();
            appendJsonString(out, std::string_view(utf8.constData(), std::size_t(utf8.size())));
            return;
        }
        *p++ = char(u);
    }
    *p = '"';
}

void appendJsonInteger(std::string& out, std::int64_t value) {
    // Room for the 20 characters of the longest 64-bit integer.
    char buffer[24];
    out.append(buffer, std::size_t(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer));
}

void appendJsonText(std::string& out, const Json& value, bool sortKeys, const char* skipTopLevelKey) {
    Sink sink(out);
    appendValue(sink, value, sortKeys, value.is_object() ? skipTopLevelKey : nullptr);
}

// Writes replacement where the value of key would stand, sparing a changed copy of the whole
// object. A key the object does not have is not added, and a value that is no object is written as
// it is.
void appendSortedJsonTextReplacing(std::string& out, const Json& value, const char* key, const Json& replacement) {
    if (!value.is_object()) {
        appendJsonText(out, value, true);
        return;
    }
    Mark mark{key};
    mark.replacement = &replacement;
    Sink sink(out);
    appendObject(sink, value, true, nullptr, &mark);
}

// The returned pair is the start and the end of the member in out, with the end not included. It
// stays right only as long as the text before it keeps its length.
std::optional<std::pair<std::size_t, std::size_t>> appendSortedJsonTextMarking(std::string& out, const Json& value,
                                                                               const char* key) {
    if (!value.is_object()) {
        appendJsonText(out, value, true);
        return std::nullopt;
    }
    Mark mark{key};
    {
        // The sink ends with this block, so out has its final length before the function returns.
        Sink sink(out);
        appendObject(sink, value, true, nullptr, &mark);
    }
    // The object has no such member; its text has been appended all the same.
    if (mark.from == std::string::npos) return std::nullopt;
    return std::make_pair(mark.from, mark.to);
}

std::string dumpJson(const Json& value) {
    // Byte for byte the library's compact form; plain texts and integers are written directly.
    std::string out;
    appendJsonText(out, value);
    return out;
}

QByteArray dumpJsonBytes(const Json& value) {
    auto s = dumpJson(value);
    return QByteArray(s.data(), qsizetype(s.size()));
}

namespace {
// Null for a value that is not an object, so the readers below may be called on whatever a
// document holds. The pointer leads into obj.
const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}
} // namespace

std::optional<QString> readString(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    // Other types are not converted; memberText does that.
    if (!v || !v->is_string()) return std::nullopt;
    return toQString(v->get_ref<const std::string&>());
}

std::optional<bool> readBool(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<qint64> realToInteger(double value) {
    // 2^63 is exact as a double; every finite double below it in magnitude fits after truncation.
    constexpr double kLimit = 9223372036854775808.0;
    // The bounds are not symmetric: -2^63 fits a qint64 and 2^63 does not. NaN and the infinities
    // are turned away first. Inside the range, 2.9 becomes 2 and -2.9 becomes -2.
    if (!std::isfinite(value) || value >= kLimit || value < -kLimit) return std::nullopt;
    return qint64(std::trunc(value));
}

std::optional<qint64> jsonInteger(const Json& value, bool acceptReals) {
    // Has to come before the next test, which the library answers with true for unsigned numbers
    // as well.
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        // Clamped instead of wrapped: 18446744073709551615 becomes 9223372036854775807, not -1.
        return u > uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    if (value.is_number_integer()) return value.get<qint64>();
    if (acceptReals && value.is_number_float()) return realToInteger(value.get<double>());
    return std::nullopt;
}

int clampToInt(qint64 value) {
    // 3000000000 becomes 2147483647, where a plain cast would give a negative number.
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::optional<qint64> readInt(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    return v ? jsonInteger(*v) : std::nullopt;
}

std::optional<double> readDouble(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    if (!v || !v->is_number()) return std::nullopt;
    // Integers are taken too; beyond 2^53 they may be rounded.
    return v->get<double>();
}

std::optional<QStringList> readStringList(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    if (!v || !v->is_array()) return std::nullopt;
    QStringList out;
    for (const auto& e : *v) {
        // One element of another type rejects the whole list, so no entry is dropped silently.
        if (!e.is_string()) return std::nullopt;
        out << toQString(e.get_ref<const std::string&>());
    }
    return out;
}

// A string comes back without quotes, other values as compact JSON: true gives "true" and [1,2]
// gives "[1,2]". Null counts as no text.
std::optional<QString> jsonText(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return toQString(value.get_ref<const std::string&>());
    return toQString(dumpJson(value));
}

std::optional<QString> memberText(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    return v ? jsonText(*v) : std::nullopt;
}

// The result points into obj and lasts only as long as that object is neither changed nor
// destroyed. The same holds for readArray.
const Json* readObject(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    return v && v->is_object() ? v : nullptr;
}

const Json* readArray(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    return v && v->is_array() ? v : nullptr;
}

QString stringOr(const Json& obj, const char* key, const QString& fallback) {
    // The fallback also stands in for a member of the wrong type, not just for an absent one.
    return readString(obj, key).value_or(fallback);
}
bool boolOr(const Json& obj, const char* key, bool fallback) { return readBool(obj, key).value_or(fallback); }
qint64 intOr(const Json& obj, const char* key, qint64 fallback) { return readInt(obj, key).value_or(fallback); }
double doubleOr(const Json& obj, const char* key, double fallback) {
    return readDouble(obj, key).value_or(fallback);
}

Json toJson(const QString& s) { return Json(toStd(s)); }
Json toJson(const QStringList& list) {
    Json arr = Json::array();
    arr.get_ref<Json::array_t&>().reserve(size_t(list.size()));
    for (const auto& s : list) arr.push_back(toStd(s));
    return arr;
}

} // namespace qn
