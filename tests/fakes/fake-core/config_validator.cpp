/*
 * Checks a parsed sing-box configuration against a table of option types and reports the failure
 * the core would stop on, worded like the Go libraries behind it. validateConfig walks the
 * document with a Walker: a decode problem throws and ends the walk, while a construction problem
 * is recorded with a rank and the walk goes on. After a walk without a decode failure,
 * crossCreateChecks adds the issues that need several sections at once, and the lowest rank, then
 * the earliest entry, becomes the result. startPhaseCheck is a separate pass over the JSON form
 * that follows references between tags and returns an empty string when it finds no problem. The
 * option tables are built once and then only read.
 */
#include "config_validator.h"

#include "singbox_options_schema.h"

#include "srs.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

namespace fakecore {

using Json = nlohmann::ordered_json;

namespace {

// ---------------------------------------------------------------------------------------------
// Option tables

struct TypeDef {
    std::vector<std::pair<std::string, std::string>> fields;  // name -> type text, placeholders expanded
    // Cleared for tables whose unknownFields text begins with "ignored"; fieldsOf then skips a key
    // it can't place and doesn't fail on it.
    bool rejectUnknown = true;
    // Allowed values by field name. A field without an entry here accepts every value, see
    // enumContains.
    std::map<std::string, std::vector<Json>> enums;
};

// The option tables, parsed once from kOptionsSchema. The map isn't changed after construction, so
// the pointers handed out by type() may be kept for as long as the singleton lives.
class Schema {
public:
    static const Schema& instance() {
        static const Schema schema;
        return schema;
    }
    // Returns null for a name without a table. Callers differ in what they make of it: typed()
    // takes the value as it comes, while rule(), ruleSet() and the transport branch turn it into a
    // decode failure.
    const TypeDef* type(const std::string& name) const {
        auto it = types_.find(name);
        return it == types_.end() ? nullptr : &it->second;
    }
    const Json& raw() const { return raw_; }

private:
    Json raw_;
    std::map<std::string, TypeDef> types_;

    Schema() {
        raw_ = Json::parse(kOptionsSchema);
        const Json& types = raw_["types"];
        // Copies a shared field table into a type's own list, so later lookups see one flat table.
        // skip leaves out a single key: with "detour" the dial fields arrive without it, and an
        // empty skip keeps them all.
        auto expand = [&](const std::string& typeName, std::vector<std::pair<std::string, std::string>>& out,
                          const std::string& skip) {
            for (const auto& [k, v] : types[typeName]["fields"].items())
                if (k != skip) out.emplace_back(k, v.get<std::string>());
        };
        for (const auto& [name, def] : types.items()) {
            TypeDef t;
            // The copy needs a name: items() refers to the object it is called on, and iterating
            // over the temporary returned by value() would read destroyed memory. The enum table
            // below is held the same way.
            const Json fieldTable = def.value("fields", Json::object());
            // Placeholders expand in place and ordered_json keeps the order of the table. The
            // position matters, because fieldsOf lets the last field of a given name win.
            for (const auto& [k, v] : fieldTable.items()) {
                if (k == "<dial fields>") expand("DialFields", t.fields, "");
                else if (k == "<dial fields except detour>") expand("DialFields", t.fields, "detour");
                else if (k == "<listen fields>") expand("ListenFields", t.fields, "");
                else if (k == "<body>" || k == "<action body>") continue;  // resolved by discriminator
                else t.fields.emplace_back(k, v.get<std::string>());
            }
            std::string unknown = def.value("unknownFields", "rejected");
            // A prefix test, so the text may carry an explanation after the word. A type without
            // the key defaults to "rejected" and keeps the strict behaviour.
            t.rejectUnknown = unknown.rfind("ignored", 0) != 0;
            const Json enumTable = def.value("enums", Json::object());
            // An entry whose key has a space in it, or whose value isn't an array, is left out.
            // Such a field then has no enum and enumContains lets any value through.
            for (const auto& [k, v] : enumTable.items())
                if (k.find(' ') == std::string::npos && v.is_array()) t.enums[k] = v.get<std::vector<Json>>();
            types_[name] = std::move(t);
        }
    }
};

// Permissive by design of its callers' checks: a null type or a field without an enum counts as
// containing the value, so a failure needs an explicit list. The comparison is case-sensitive, and
// entries that aren't strings never match.
bool enumContains(const TypeDef* t, const std::string& field, const std::string& value) {
    if (!t) return true;
    auto it = t->enums.find(field);
    if (it == t->enums.end()) return true;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const Json& j) { return j.is_string() && j.get<std::string>() == value; });
}

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for a negative char, which a UTF-8 byte can be.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Go-style struct name for type errors: "outbound:vless" -> "VlessOutboundOptions".
std::string goStructName(const std::string& typeName) {
    // Drops each character that isn't a letter or digit and raises the one after it, leaving other
    // letters alone: "udp_over_tcp" becomes "UdpOverTcp".
    auto camel = [](const std::string& s) {
        std::string out;
        bool up = true;
        for (char c : s) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                up = true;
                continue;
            }
            out += up ? char(std::toupper(static_cast<unsigned char>(c))) : c;
            up = false;
        }
        return out;
    };
    // The variant comes before the base. "dns.server:udp" splits into "dns.server" and "udp" and
    // yields "UdpDNSServerOptions"; a name without a colon, such as "route.rule", yields
    // "RouteRuleOptions".
    auto colon = typeName.find(':');
    if (colon != std::string::npos) {
        std::string base = typeName.substr(0, colon), variant = typeName.substr(colon + 1);
        // Replaced before camel() runs, which would otherwise produce "DnsServer".
        if (base == "dns.server") base = "DNSServer";
        return camel(variant) + camel(base) + "Options";
    }
    return camel(typeName) + "Options";
}

// ---------------------------------------------------------------------------------------------
// Walking state

struct DecodeError {
    // Carried by the exception that unwinds the whole recursive walk; validateConfig catches it
    // and copies the failure into its result.
    Failure failure;
};

// A construction problem noted while the walk continues. The rank stands for how early the core
// builds that part and order for when the issue was found, so the smallest (rank, order) pair is
// the one reported.
struct CreateIssue {
    int rank;
    size_t order;
    std::string message;
    // When set, message holds the bare panic value, without the createPrefix that create() puts in
    // front.
    bool panic = false;
};

// ---------------------------------------------------------------------------------------------
// Values the core parses while constructing objects, with the texts of the Go libraries it uses.

std::vector<std::string> listableStrings(const JValue* v) {
    // Accepts a lone string or an array and flattens both to a list. A null pointer or another
    // kind gives an empty list, so callers can pass the result of find() straight in.
    std::vector<std::string> out;
    if (!v) return out;
    if (v->isString()) out.push_back(v->text);
    if (v->isArray())
        for (const auto& item : v->items)
            if (item.isString()) out.push_back(item.text);
    return out;
}

std::string quoteGo(const std::string& s) { return "\"" + s + "\""; }

// netip.ParsePrefix, with netip.ParseAddr accepted for a bare address; empty when it parses.
std::string prefixError(const std::string& text) {
    QHostAddress a;
    const auto slash = text.find('/');
    if (slash == std::string::npos) {
        // The character search stands beside setAddress because QHostAddress also accepts an IPv6
        // zone such as fe80::1%eth0, which is refused here.
        if (a.setAddress(QString::fromStdString(text)) && text.find_first_of("[]%") == std::string::npos) return {};
        return "netip.ParsePrefix(" + quoteGo(text) + "): no '/'";
    }
    const std::string ip = text.substr(0, slash), bits = text.substr(slash + 1);
    if (!a.setAddress(QString::fromStdString(ip)) || ip.find_first_of("[]%") != std::string::npos)
        return "netip.ParsePrefix(" + quoteGo(text) + "): ParseAddr(" + quoteGo(ip) + "): unable to parse IP";
    // One to three digits and no leading zero unless the zero stands alone: "0" and "24" pass,
    // "024" fails. The length limit also keeps the stoi below within range.
    const bool digits = !bits.empty() && bits.size() <= 3 && (bits.size() == 1 || bits[0] != '0') &&
                        std::all_of(bits.begin(), bits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (!digits) return "netip.ParsePrefix(" + quoteGo(text) + "): bad bits after slash: " + quoteGo(bits);
    const int max = a.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    if (std::stoi(bits) > max) return "netip.ParsePrefix(" + quoteGo(text) + "): prefix length out of range";
    return {};
}

// Go's regexp (RE2) refusal of an expression; empty when it compiles.
std::string regexError(const std::string& expr) {
    // Lookaround has to be caught by hand, since QRegularExpression supports it and RE2 doesn't.
    // Three characters are quoted, so both lookbehind forms are reported as `(?<`.
    for (const char* perl : {"(?=", "(?!", "(?<=", "(?<!"}) {
        auto at = expr.find(perl);
        if (at != std::string::npos) return "invalid or unsupported Perl syntax: `" + expr.substr(at, 3) + "`";
    }
    // Looks for back-references, which RE2 lacks but QRegularExpression accepts. Each escape is
    // consumed as a pair, so in `\\1` the first backslash escapes the second and the 1 is plain
    // text, whereas `(a)\1` is refused. `\0` is let through.
    for (size_t i = 0; i + 1 < expr.size(); ++i) {
        if (expr[i] == '\\') {
            if (std::isdigit(static_cast<unsigned char>(expr[i + 1])) && expr[i + 1] != '0')
                return "invalid escape sequence: `" + expr.substr(i, 2) + "`";
            ++i;
        }
    }
    QRegularExpression re(QString::fromStdString(expr));
    if (re.isValid()) return {};
    // From here the PCRE2 error text is mapped to RE2's wording by phrases it contains. A message
    // that matches none of them ends at the last return, so the expression is still refused, only
    // with a general text.
    const QString why = re.errorString();
    // patternErrorOffset can be -1, which would become a huge index after the cast.
    const auto at = size_t(std::max<qsizetype>(0, re.patternErrorOffset()));
    // Quotes from the last opening bracket on: "a[bc" is reported with `[bc`. The error itself
    // implies that a bracket is present, so rfind has something to find.
    if (why.contains("missing terminating ]")) return "missing closing ]: `" + expr.substr(expr.rfind('[')) + "`";
    if (why.contains("missing closing parenthesis")) return "missing closing ): `" + expr + "`";
    if (why.contains("unmatched closing parenthesis")) return "unexpected ): `" + expr + "`";
    // Steps back one byte from the reported offset, but not below 0, where the unsigned
    // subtraction would wrap round.
    if (why.contains("quantifier does not follow a repeatable item"))
        return "missing argument to repetition operator: `" + expr.substr(at > 0 ? at - 1 : 0, 1) + "`";
    if (why.contains("\\ at end of pattern")) return "trailing backslash at end of expression: ``";
    return "invalid character class range: `" + expr + "`";
}

// Port ranges "a:b", ":b", "a:" with decimal ports; empty when the range parses.
std::string portRangeError(const std::string& r) {
    // A range needs a colon, so a plain "443" is refused. The split is at the first one: "1:2:3"
    // gives the parts "1" and "2:3", and the second fails the digit test.
    const auto colon = r.find(':');
    if (colon == std::string::npos) return "bad port range: " + r;
    for (const std::string& part : {r.substr(0, colon), r.substr(colon + 1)}) {
        // An empty side is an open end: "1000:" checks nothing but "1000".
        if (part.empty()) continue;
        const bool digits = std::all_of(part.begin(), part.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        if (!digits) return "bad port range: " + r + ": strconv.ParseUint: parsing " + quoteGo(part) + ": invalid syntax";
        // The length is tested first so that stoul sees at most five digits and can't throw.
        // "65535" passes and "65536" is out of range.
        if (part.size() > 5 || std::stoul(part) > 65535)
            return "bad port range: " + r + ": strconv.ParseUint: parsing " + quoteGo(part) + ": value out of range";
    }
    return {};
}

// Go's encoding/hex refusal of the first byte that is no hex digit, in its wording; empty for none.
std::string hexInvalidByte(const std::string& s) {
    // Stops at the first offending byte and names it by code and character: "0g" gives U+0067 'g'.
    // tlsChecks also calls it on part of a string, where the length plays no role.
    for (char c : s) {
        if (std::isxdigit(static_cast<unsigned char>(c))) continue;
        char buf[64];
        std::snprintf(buf, sizeof buf, "encoding/hex: invalid byte: U+%04X '%c'", unsigned(static_cast<unsigned char>(c)), c);
        return buf;
    }
    return {};
}

// hex.Decode: an invalid byte first, then an odd length; empty when it decodes.
std::string hexError(const std::string& s) {
    // The order decides the message: "xyz" is reported for its x and not for its three characters.
    if (auto e = hexInvalidByte(s); !e.empty()) return e;
    if (s.size() % 2 == 1) return "encoding/hex: odd length hex string";
    return {};
}

// The REALITY client's public key: base64.RawURLEncoding of exactly 32 bytes.
std::string realityPublicKeyError(const std::string& key) {
    // Counts alphabet characters apart from line breaks, while errors give the position in the raw
    // text, line breaks included.
    size_t chars = 0;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (c == '\r' || c == '\n') continue;  // the decoder skips line breaks
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'))
            return "decode public_key: illegal base64 data at input byte " + std::to_string(i);
        ++chars;
    }
    // Each character carries 6 bits, so one left over after groups of four can't fill a byte and
    // the text can't decode.
    if (chars % 4 == 1) return "decode public_key: illegal base64 data at input byte " + std::to_string(key.size() - 1);
    // 43 characters give 43 * 6 / 8 = 32 bytes and pass; 42 give 31 and 44 give 33. An empty key
    // has 0 characters and fails here too.
    if (chars * 6 / 8 != 32) return "invalid public_key";
    return {};
}

// Go's base64.StdEncoding: the offset of the first byte it refuses, or -1 when it decodes.
long base64ErrorOffset(const std::string& s, size_t* decodedLength) {
    // Scans once and stops at the first refused byte. decodedLength is written on success alone,
    // so callers must look at the return value first.
    auto alphabet = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; };
    size_t padding = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '=') {
            // Padding is accepted just at the end: in the last two places, in the third or fourth
            // position of its group, with a total length divisible by four. "QQ==" passes, "Q==="
            // fails at offset 1.
            const bool tail = i + 2 >= s.size() && s.size() % 4 == 0 && (i % 4 >= 2);
            if (!tail || (i + 1 < s.size() && s[i + 1] != '=')) return long(i);
            ++padding;
            continue;
        }
        // Once padding has begun, no further data character may follow.
        if (padding > 0 || !alphabet(s[i])) return long(i);
    }
    // The offset of the incomplete last group is reported: "QUJDQ" has 5 characters, so 5 - 5 % 4
    // = 4. For a complete text the length is groups times three less padding; "QUI=" gives 3 - 1 =
    // 2.
    if (s.size() % 4 != 0) return long(s.size() - s.size() % 4);
    *decodedLength = s.size() / 4 * 3 - padding;
    return -1;
}

// The Shadowsocks 2022 keys: base64 of the method's key length, several joined by ':' for AES.
std::string shadowsocks2022KeyError(const std::string& method, const std::string& password) {
    // Stays 0 just until a 2022 method is recognised. Other methods return at once, since their
    // password is free text without a key format.
    size_t keyLength = 0;
    if (method == "2022-blake3-aes-128-gcm") keyLength = 16;
    else if (method == "2022-blake3-aes-256-gcm" || method == "2022-blake3-chacha20-poly1305") keyLength = 32;
    else return {};
    std::vector<std::string> keys;
    if (method == "2022-blake3-chacha20-poly1305") {
        // Taken whole, without splitting. A ':' in it is then refused as a byte outside the base64
        // alphabet.
        keys.push_back(password);
    } else {
        // Cuts at each colon and adds the rest after the last one, so there is at least one key.
        // An empty piece decodes to 0 bytes and fails the length check below.
        size_t start = 0;
        for (size_t colon; (colon = password.find(':', start)) != std::string::npos; start = colon + 1)
            keys.push_back(password.substr(start, colon - start));
        keys.push_back(password.substr(start));
    }
    for (const auto& key : keys) {
        size_t length = 0;
        const long bad = base64ErrorOffset(key, &length);
        if (bad >= 0) return "decode key: illegal base64 data at input byte " + std::to_string(bad);
        // A 16-byte key is 24 characters with two '=' (24 / 4 * 3 - 2 = 16), a 32-byte key 44
        // characters with one '=' (33 - 1 = 32).
        if (length != keyLength)
            return "bad key length, required " + std::to_string(keyLength) + ", got " + std::to_string(length);
    }
    return {};
}

// github.com/gofrs/uuid text forms: canonical, bare hex, braced, URN; empty when it parses.
std::string uuidError(const std::string& u) {
    auto hex = [](const std::string& s) -> std::string {
        for (char c : s)
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "encoding/hex: invalid byte: U+%04X %s", unsigned(static_cast<unsigned char>(c)),
                              ("'" + std::string(1, c) + "'").c_str());
                return buf;
            }
        return {};
    };
    const std::string quoted = quoteGo(u);
    // Reads fixed positions up to 23, so the caller must pass 36 characters; the switch below
    // ensures that by length.
    auto canonical = [&](const std::string& body) -> std::string {
        if (body[8] != '-' || body[13] != '-' || body[18] != '-' || body[23] != '-')
            return "uuid: incorrect UUID format in string " + quoted;
        std::string digits;
        for (char c : body)
            if (c != '-') digits += c;
        return hex(digits);
    };
    // The length alone selects the form: 32 bare digits, 36 with hyphens, 38 with braces round
    // those 36, and 41 or 45 for the nine characters of "urn:uuid:" before the bare or the
    // hyphenated form. An empty text lands in the default branch as length 0.
    switch (u.size()) {
    case 32: return hex(u);
    case 36: return canonical(u);
    case 38:
        if (u.front() != '{' || u.back() != '}') return "uuid: incorrect UUID format in string " + quoted;
        return canonical(u.substr(1, 36));
    case 41:
    case 45:
        if (u.rfind("urn:uuid:", 0) != 0) return "uuid: incorrect UUID format in string " + quoted;
        return u.size() == 45 ? canonical(u.substr(9)) : hex(u.substr(9));
    default: return "uuid: incorrect UUID length " + std::to_string(u.size()) + " in string " + quoted;
    }
}

// Position and wording carried down the walk. It is passed by value or copied before a change, so
// what one branch sets, such as a prefix, reaches its children but not its siblings.
struct Ctx {
    std::string path;       // JSON path as the core prints it
    std::string goStruct;   // innermost struct for type errors
    std::string goField;    // field path inside the current decoding root
    // Inherited by nested objects: a TLS issue inside the third outbound still begins with
    // "initialize outbound[2]: ". Empty where no section has set it.
    std::string createPrefix;
    // Larger than every rank the walk assigns, so an issue outside a ranked section loses to one
    // inside.
    int createRank = 100;

    // Extends both paths and omits the dot at the top: key("route") and then key("rules") give
    // "route" and "route.rules".
    Ctx key(const std::string& k) const {
        Ctx c = *this;
        c.path = path.empty() ? k : path + "." + k;
        c.goField = goField.empty() ? k : goField + "." + k;
        return c;
    }
    // Only the printed path gets the index. goField is left alone, as a Go type error names the
    // field without element numbers.
    Ctx index(size_t i) const {
        Ctx c = *this;
        c.path = path + "[" + std::to_string(i) + "]";
        return c;
    }
};

// A recursive walk steered by type texts: typed() picks an object's field table, fieldsOf()
// matches the members against it, and checkType() interprets each field's text and leads back to
// typed() for nested objects. Issues and warnings pile up in the instance and aren't reset, so use
// a new Walker for each document.
class Walker {
public:
    Walker(std::function<std::string(const std::string&)> env, std::string workDir)
        : env_(std::move(env)), workDir_(std::move(workDir)) {}

    std::vector<CreateIssue> createIssues;
    std::vector<std::string> warnings;

    void root(const JValue& doc) {
        Ctx ctx;
        ctx.goStruct = "_Options";
        typed(doc, "root", ctx);
    }

    // Ends the walk by throwing, so the first decode problem met is the one reported and nothing
    // after it is looked at. At the top level the path is empty and the message stands without a
    // prefix.
    [[noreturn]] void decodeFail(const Ctx& ctx, const std::string& msg) {
        Failure f;
        f.phase = Failure::Phase::Decode;
        f.message = ctx.path.empty() ? msg : ctx.path + ": " + msg;
        throw DecodeError{f};
    }

    // Records and returns, unlike decodeFail. Callers may add several issues in a row; the list
    // size before the push serves as the order, which makes the earliest win within one rank.
    void create(const Ctx& ctx, const std::string& msg) {
        createIssues.push_back({ctx.createRank, createIssues.size(), ctx.createPrefix + msg});
    }
    // The core panics while constructing this object.
    void panic(const Ctx& ctx, const std::string& value) {
        createIssues.push_back({ctx.createRank, createIssues.size(), value, true});
    }

private:
    std::function<std::string(const std::string&)> env_;
    std::string workDir_;

    // These are the spellings Go's strconv.ParseBool takes for true; "yes" or "on" leaves the
    // switch unset.
    bool envTrue(const std::string& name) const {
        const std::string v = env_(name);
        return v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True";
    }

    // An impending deprecation stops the core unless its ENABLE_DEPRECATED_* switch is set.
    void deprecated(const std::string& description, const std::string& since, const std::string& removal,
                    const std::string& link, const std::string& envName) {
        std::string text = description + " is deprecated in sing-box " + since + " and will be removed in sing-box " +
                           removal + ", checkout documentation for migration: " + link;
        // With the switch set, the text becomes a warning and the caller goes on with its
        // remaining checks.
        if (envTrue("ENABLE_DEPRECATED_" + envName)) {
            warnings.push_back(text);
            return;
        }
        Failure f;
        // Raised as a decode failure, so it takes precedence over every recorded construction
        // issue. The notice goes to errorLines and the hint about the switch to message; neither
        // gets a path prefix.
        f.phase = Failure::Phase::Decode;
        f.deprecation = true;
        f.errorLines.push_back(text);
        f.message = "to continuing using this feature, set environment variable ENABLE_DEPRECATED_" + envName + "=true";
        throw DecodeError{f};
    }

    // withLiteral adds the number as written, which integer() asks for when the kind is right but
    // the value doesn't fit. The Go field path is relative to the innermost list element, while
    // decodeFail puts the full path in front.
    [[noreturn]] void typeError(const Ctx& ctx, const JValue& v, const std::string& goType, bool withLiteral = false) {
        std::string value = v.valueName();
        if (withLiteral && v.kind == JValue::Kind::Number) value += " " + v.text;
        std::string field = ctx.goField.empty() ? "" : ctx.goField;
        decodeFail(ctx, "json: cannot unmarshal " + value + " into Go struct field " + ctx.goStruct + "." + field +
                            " of type " + goType);
    }

    // ---- scalar kinds ----------------------------------------------------------------------

    void integer(const JValue& v, const Ctx& ctx, const std::string& goType, long double min, long double max) {
        // A null counts as absent and leaves the field at its default. Most of the scalar checks
        // share this rule; duration() is an exception.
        if (v.isNull()) return;
        if (v.kind != JValue::Kind::Number) typeError(ctx, v, goType);
        if (!v.isIntegerLiteral()) typeError(ctx, v, goType, true);
        long double n = 0;
        // stold throws when the literal is beyond what long double can hold; that is reported in
        // the same way as a value outside the range. Both bounds are inclusive.
        try {
            n = std::stold(v.text);
        } catch (...) {
            typeError(ctx, v, goType, true);
        }
        if (n < min || n > max) typeError(ctx, v, goType, true);
    }

    void stringValue(const JValue& v, const Ctx& ctx) {
        if (v.isNull() || v.isString()) return;
        typeError(ctx, v, "string");
    }

    void boolValue(const JValue& v, const Ctx& ctx) {
        if (v.isNull() || v.kind == JValue::Kind::Bool) return;
        typeError(ctx, v, "bool");
    }

    void duration(const JValue& v, const Ctx& ctx) {
        if (!v.isString()) {
            // Null isn't skipped here: it fails with the text of an empty duration.
            if (v.isNull()) decodeFail(ctx, "time: invalid duration \"\"");
            decodeFail(ctx, "json: cannot unmarshal " + v.valueName() + " into Go value of type string");
        }
        // parseDurationMs alone decides whether the text is valid; durationError merely finds the
        // wording for a refusal.
        if (!parseDurationMs(v.text)) decodeFail(ctx, durationError(v.text));
    }

    static std::string durationError(const std::string& s) {
        // Same wording as Go's time package for the common mistakes.
        if (s.empty()) return "time: invalid duration \"\"";
        // Looks at the first number and the unit after it: "abc" has no number and is invalid, "5"
        // lacks a unit, and "5x" has the unknown unit "x".
        size_t i = 0;
        if (s[i] == '+' || s[i] == '-') ++i;
        size_t digitsStart = i;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
        if (i == digitsStart) return "time: invalid duration \"" + s + "\"";
        if (i == s.size()) return "time: missing unit in duration \"" + s + "\"";
        size_t unitStart = i;
        while (i < s.size() && !std::isdigit(static_cast<unsigned char>(s[i])) && s[i] != '.') ++i;
        return "time: unknown unit \"" + s.substr(unitStart, i - unitStart) + "\" in duration \"" + s + "\"";
    }

    void addr(const JValue& v, const Ctx& ctx) {
        if (v.isNull()) return;
        if (!v.isString()) typeError(ctx, v, "badoption.Addr");
        QHostAddress a;
        // The characters are checked before the parse because QHostAddress understands more than a
        // plain address, such as a zone after '%'.
        if (v.text.find_first_of("[]/%") != std::string::npos || !a.setAddress(QString::fromStdString(v.text)))
            decodeFail(ctx, "ParseAddr(\"" + v.text + "\"): unable to parse IP");
    }

    void prefix(const JValue& v, const Ctx& ctx, bool bareAllowed) {
        if (v.isNull()) return;
        if (!v.isString()) typeError(ctx, v, "badoption.Prefix");
        auto slash = v.text.find('/');
        if (slash == std::string::npos) {
            // The "prefixable" kind also takes an address without a length and hands it to addr(),
            // with that method's rules and messages. For "prefix" the slash is required.
            if (bareAllowed) return addr(v, ctx);
            decodeFail(ctx, "netip.ParsePrefix(\"" + v.text + "\"): no '/'");
        }
        QHostAddress a;
        std::string ip = v.text.substr(0, slash), bits = v.text.substr(slash + 1);
        if (!a.setAddress(QString::fromStdString(ip)))
            decodeFail(ctx, "netip.ParsePrefix(\"" + v.text + "\"): ParseAddr(\"" + ip + "\"): unable to parse IP");
        int maxBits = a.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
        // At most three digits reach stoi, which then can't throw; the test below relies on ok
        // being evaluated first.
        bool ok = !bits.empty() && bits.size() <= 3 &&
                  std::all_of(bits.begin(), bits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        if (!ok || std::stoi(bits) > maxBits)
            decodeFail(ctx, "netip.ParsePrefix(\"" + v.text + "\"): bad bits after slash: \"" + bits + "\"");
    }

    // The match is exact and case-sensitive, and the refused text is appended to error, which
    // therefore has to end with its own separator.
    void oneOf(const JValue& v, const Ctx& ctx, std::initializer_list<const char*> allowed, const std::string& error) {
        if (v.isNull()) return;
        if (!v.isString()) typeError(ctx, v, "string");
        for (const char* a : allowed)
            if (v.text == a) return;
        decodeFail(ctx, error + v.text);
    }

    // ---- type texts -------------------------------------------------------------------------

    void checkType(const JValue& v, const std::string& s, const Ctx& ctx) {
        // A listable field takes a single value or an array of them. For "listable uint16", 80 is
        // checked under the field's own path, while [80, 443] is checked as two values under [0]
        // and [1].
        if (s.rfind("listable ", 0) == 0) {
            const std::string inner = s.substr(9);
            if (v.isArray()) {
                for (size_t i = 0; i < v.items.size(); ++i) checkType(v.items[i], inner, ctx.index(i));
            } else {
                checkType(v, inner, ctx);
            }
            return;
        }
        if (s.rfind("array:", 0) == 0) return array(v, s.substr(6), ctx);
        if (s.rfind("object:", 0) == 0) return typed(v, s.substr(7), ctx);
        // Cuts away the seven characters of "object{" and the closing brace: for "object{a,b}"
        // that is 11 - 8 = 3 characters, "a,b".
        if (s.rfind("object{", 0) == 0) return inlineObject(v, s.substr(7, s.size() - 8), ctx);
        // Must stay behind the two longer forms above, which it would match as well. A bare object
        // has its kind checked and its members left unread.
        if (s.rfind("object", 0) == 0) {
            if (!v.isNull() && !v.isObject()) typeError(ctx, v, "map[string]any");
            return;
        }
        if (s.rfind("map:", 0) == 0) {
            if (v.isNull()) return;
            if (!v.isObject()) typeError(ctx, v, "map[string]any");
            // The value type follows the arrow, as in "map:string->listable string"; without an
            // arrow the values are strings. Each value is checked under its key, so the message
            // names the entry.
            auto arrow = s.find("->");
            const std::string valueSpec = arrow == std::string::npos ? "string" : s.substr(arrow + 2);
            for (const auto& [k, mv] : v.members) checkType(mv, valueSpec, ctx.key(k));
            return;
        }
        if (s == "string" || s.rfind("byte size", 0) == 0 || s == "dns_record") return stringValue(v, ctx);
        if (s == "bool") return boolValue(v, ctx);
        if (s == "int") return integer(v, ctx, "int", -9.2233720368547758e18L, 9.2233720368547758e18L);
        if (s == "int32") return integer(v, ctx, "int32", -2147483648.0L, 2147483647.0L);
        if (s == "uint8") return integer(v, ctx, "uint8", 0, 255);
        if (s == "uint16") return integer(v, ctx, "uint16", 0, 65535);
        if (s == "uint32") return integer(v, ctx, "uint32", 0, 4294967295.0L);
        if (s == "duration") return duration(v, ctx);
        // Takes a non-negative whole number or a duration text; the kind of the value decides
        // which set of rules applies.
        if (s == "udp_timeout") {
            if (v.kind == JValue::Kind::Number) return integer(v, ctx, "int64", 0, 9.2233720368547758e18L);
            return duration(v, ctx);
        }
        if (s == "addr") return addr(v, ctx);
        if (s == "prefix") return prefix(v, ctx, false);
        if (s == "prefixable") return prefix(v, ctx, true);
        if (s == "fwmark") {
            if (v.kind == JValue::Kind::Number) return integer(v, ctx, "uint32", 0, 4294967295.0L);
            if (v.isString()) {
                // stoull throws on text without a number and on one too large. The empty catch
                // lets both fall through to the same failure as trailing characters.
                try {
                    size_t used = 0;
                    // Base 0 reads the prefix: "0x10" is 16 and "010" is 8. used must reach the
                    // end of the text, so "12ab" stops at 2 of 4 characters and is refused.
                    unsigned long long n = std::stoull(v.text, &used, 0);
                    if (used == v.text.size() && n <= 0xFFFFFFFFull) return;
                } catch (...) {
                }
                decodeFail(ctx, "strconv.ParseUint: parsing \"" + v.text + "\": invalid syntax");
            }
            if (v.isNull()) return;
            typeError(ctx, v, "uint32");
        }
        if (s == "domain_strategy")
            return oneOf(v, ctx, {"", "as_is", "prefer_ipv4", "prefer_ipv6", "ipv4_only", "ipv6_only"},
                         "unknown domain strategy: ");
        if (s == "network_list") {
            if (v.isArray()) {
                for (size_t i = 0; i < v.items.size(); ++i)
                    oneOf(v.items[i], ctx, {"tcp", "udp"}, "unknown network: ");
                return;
            }
            return oneOf(v, ctx, {"tcp", "udp"}, "unknown network: ");
        }
        if (s == "interface_type")
            return oneOf(v, ctx, {"wifi", "cellular", "ethernet", "other"}, "unknown interface type: ");
        if (s == "network_strategy")
            return oneOf(v, ctx, {"default", "fallback", "hybrid"}, "unknown network strategy: ");
        if (s == "http_headers") return checkType(v, "map:string->listable string", ctx);
        // A string names the DNS server by tag; the object form has to name one as well. The
        // members are checked first, so a wrong kind or unknown key is reported before an empty
        // server.
        if (s == "domain_resolver") {
            if (v.isNull() || v.isString()) return;
            if (!v.isObject()) typeError(ctx, v, "string");
            typed(v, "DomainResolveOptions", ctx);
            const JValue* server = v.find("server");
            if (!server || !server->isString() || server->text.empty()) decodeFail(ctx, "empty domain_resolver.server");
            return;
        }
        // A bool switches the feature and an object gives details. Any other kind is left to
        // typed(), which raises the type error.
        if (s == "udp_over_tcp") {
            if (v.isNull() || v.kind == JValue::Kind::Bool) return;
            return typed(v, "UDPOverTCP", ctx);
        }
        if (s == "dns_query_type") {
            if (v.kind == JValue::Kind::Number) return integer(v, ctx, "uint16", 0, 65535);
            // Record names match in upper case only. A type missing from the list can still be
            // given as a number.
            static const std::set<std::string> names = {
                "A", "NS", "CNAME", "SOA", "PTR", "MX", "TXT", "AAAA", "SRV", "NAPTR", "DS", "RRSIG", "NSEC",
                "DNSKEY", "TLSA", "SVCB", "HTTPS", "SPF", "ANY", "CAA", "OPT", "HINFO", "LOC", "CERT", "DNAME"};
            if (v.isString() && names.count(v.text)) return;
            if (v.isNull()) return;
            decodeFail(ctx, "unknown DNS query type: " + (v.isString() ? v.text : v.valueName()));
        }
        if (s == "dns_rcode") {
            if (v.kind == JValue::Kind::Number) return integer(v, ctx, "int", 0, 4095);
            static const std::set<std::string> names = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP",
                                                        "REFUSED", "YXDOMAIN", "YXRRSET", "NXRRSET", "NOTAUTH",
                                                        "NOTZONE"};
            if (v.isString() && names.count(v.text)) return;
            if (v.isNull()) return;
            decodeFail(ctx, "unknown rcode: " + (v.isString() ? v.text : v.valueName()));
        }
        // Any other kind the tables name without a rule of its own is taken as it comes.
    }

    // A null list passes as an empty one. Besides checking the elements, this is where
    // construction prefixes and ranks are set, because the element's index is known here.
    void array(const JValue& v, const std::string& inner, const Ctx& ctx) {
        if (v.isNull()) return;
        if (!v.isArray()) typeError(ctx, v, "[]" + (inner.rfind("object", 0) == 0 ? std::string("option.Options") : inner));
        for (size_t i = 0; i < v.items.size(); ++i) {
            Ctx c = ctx.index(i);
            const std::string idx = "[" + std::to_string(i) + "]";
            // A lower rank is reported first whatever the order in the document: an issue in an
            // inbound (20) is chosen over one in an outbound (30), even if the outbound was walked
            // earlier.
            if (inner == "inbound") {
                c.createPrefix = "initialize inbound" + idx + ": ";
                c.createRank = 20;
            } else if (inner == "outbound") {
                c.createPrefix = "initialize outbound" + idx + ": ";
                c.createRank = 30;
            } else if (inner == "endpoint") {
                c.createPrefix = "initialize endpoint" + idx + ": ";
                c.createRank = 15;
            } else if (inner == "dns.server") {
                c.createPrefix = "initialize DNS server" + idx + ": ";
                c.createRank = 40;
            } else if (inner == "route.rule") {
                // A rule inside a logical rule extends its parent's prefix and keeps the parent's
                // rank: "initialize router: parse rule[2]: sub rule[0]: ". rule() recognises
                // nested DNS rules by the words "sub rule" in this prefix, so keep the two in
                // step.
                c.createPrefix = ctx.path == "route.rules" ? "initialize router: parse rule" + idx + ": "
                                                           : ctx.createPrefix + "sub rule" + idx + ": ";
                if (ctx.path == "route.rules") c.createRank = 60;
            } else if (inner == "route.rule_set") {
                c.createPrefix = "initialize router: parse rule-set" + idx + ": ";
                c.createRank = 50;
            } else if (inner == "dns.rule") {
                c.createPrefix = ctx.path == "dns.rules" ? "initialize dns router: parse dns rule" + idx + ": "
                                                         : ctx.createPrefix + "sub rule" + idx + ": ";
                if (ctx.path == "dns.rules") c.createRank = 70;
            }
            // Each typed element is decoded as a struct of its own, so the field path in its type
            // errors starts afresh.
            if (Schema::instance().type(inner) || inner.rfind("object", 0) == 0) c.goField.clear();
            // An inner name with a table of its own needs the "object:" mark to reach typed();
            // other texts are passed on as they are. Endpoints and services are named explicitly
            // so that they get there even without a table.
            checkType(v.items[i], Schema::instance().type(inner) || inner == "endpoint" || inner == "service" ? "object:" + inner : inner, c);
        }
    }

    void inlineObject(const JValue& v, const std::string& body, const Ctx& ctx) {
        if (v.isNull()) return;
        if (!v.isObject()) typeError(ctx, v, "struct");
        // "a:string,b:array:string" or bare names meaning strings.
        std::vector<std::pair<std::string, std::string>> fields;
        // Counts open braces and parentheses, so a comma inside a nested type doesn't split:
        // "a,b:object{c,d}" gives the two fields a and b.
        int depth = 0;
        std::string cur;
        auto flush = [&] {
            if (cur.empty()) return;
            // The first colon ends the name and the rest is the type, which may contain colons
            // itself: "b:array:string" is the field b of type "array:string".
            auto colon = cur.find(':');
            if (colon == std::string::npos) fields.emplace_back(cur, "string");
            else fields.emplace_back(cur.substr(0, colon), cur.substr(colon + 1));
            cur.clear();
        };
        for (char c : body) {
            if (c == '{' || c == '(') ++depth;
            if (c == '}' || c == ')') --depth;
            if (c == ',' && depth == 0) flush();
            else cur += c;
        }
        flush();
        // Made on the spot with the default rejectUnknown, so a key outside the inline list is a
        // decode failure.
        TypeDef t;
        t.fields = fields;
        Ctx c = ctx;
        fieldsOf(v, t, c, {});
    }

    // Members of an object against a field table; discriminator keys match exactly only.
    void fieldsOf(const JValue& v, const TypeDef& t, const Ctx& ctx, const std::set<std::string>& discriminators,
                  bool rejectUnknown = true) {
        for (const auto& [k, mv] : v.members) {
            const std::string* fieldSpec = nullptr;
            // The loop runs on after a hit, so the last field of that name wins. rule() relies on
            // this: its action fields are appended and take precedence over match fields of the
            // same name.
            for (const auto& [name, fs] : t.fields)
                if (name == k) fieldSpec = &fs;
            if (!fieldSpec) {
                // Falls back to a comparison without regard to case, as Go's JSON decoder does.
                // Discriminators are left out, so "Type" doesn't stand in for "type" and counts as
                // an unknown key.
                for (const auto& [name, fs] : t.fields)
                    if (!discriminators.count(name) && lower(name) == lower(k)) fieldSpec = &fs;
            }
            Ctx c = ctx.key(k);
            if (!fieldSpec) {
                // Both the caller's flag and the table's must ask for strictness; otherwise the
                // member is skipped and its value isn't checked.
                if (rejectUnknown && t.rejectUnknown) decodeFail(c, "json: unknown field \"" + k + "\"");
                continue;
            }
            checkType(mv, *fieldSpec, c);
        }
    }

    // An absent key, a null and a value of another kind all come back as an empty string. Where
    // the difference matters, as in envelope(), has() is asked too.
    static std::string str(const JValue& obj, const char* key) {
        const JValue* v = obj.find(key);
        return v && v->isString() ? v->text : std::string();
    }
    static bool has(const JValue& obj, const char* key) {
        const JValue* v = obj.find(key);
        return v && !v->isNull();
    }
    // Tells whether an option is switched on or filled in: false, an empty string, the literal 0,
    // null and an absent key don't count, while an array or object does even when empty.
    static bool truthy(const JValue& obj, const char* key) {
        const JValue* v = obj.find(key);
        if (!v || v->isNull()) return false;
        if (v->kind == JValue::Kind::Bool) return v->boolean;
        if (v->isString()) return !v->text.empty();
        if (v->kind == JValue::Kind::Number) return v->text != "0";
        return true;
    }

    // Enum-valued members whose wrong value the core refuses while constructing.
    void createEnum(const JValue& v, const std::string& typeName, const TypeDef* t, const char* field,
                    const std::string& message, const Ctx& ctx) {
        // Adds an issue just for a string that the field's enum doesn't list. An absent field or
        // one without an enum passes, and message must end with its own separator.
        const JValue* f = v.find(field);
        if (f && f->isString() && !enumContains(t, field, f->text)) create(ctx, message + f->text);
    }

    // ---- typed objects ----------------------------------------------------------------------

    void typed(const JValue& v, const std::string& typeName, Ctx ctx) {
        // A null object passes for any type. Below, the kinds chosen by a discriminator go to
        // their own methods first; what remains is looked up in the tables by its name.
        if (v.isNull()) return;
        ctx.goStruct = goStructName(typeName);
        if (!v.isObject()) typeError(ctx, v, "option." + ctx.goStruct);
        const Schema& schema = Schema::instance();

        if (typeName == "inbound" || typeName == "outbound") return envelope(v, typeName, ctx);
        if (typeName == "endpoint" || typeName == "service") return;  // not used by this client; taken as is
        if (typeName == "dns.server") return dnsServer(v, ctx);
        if (typeName == "route.rule" || typeName == "dns.rule") return rule(v, typeName, ctx);
        if (typeName == "route.rule_set") return ruleSet(v, ctx);
        if (typeName == "V2RayTransport") {
            // The variant's table is found under a joined name such as "V2RayTransport:ws". It
            // replaces the general type, both for the allowed members and for the struct named in
            // type errors.
            std::string type = str(v, "type");
            const TypeDef* t = schema.type("V2RayTransport:" + type);
            if (!t) decodeFail(ctx, "unknown transport type: " + type);
            ctx.goStruct = goStructName("V2RayTransport:" + type);
            fieldsOf(v, *t, ctx, {"type"});
            return;
        }
        // A logical headless rule has its own members, so its table is built here. Its rules are
        // of the same type again, which allows nesting; other headless rules use the table lookup
        // below.
        if (typeName == "HeadlessRule" && str(v, "type") == "logical") {
            TypeDef t;
            t.fields = {{"type", "string"}, {"mode", "string"}, {"rules", "array:HeadlessRule"}, {"invert", "bool"}};
            fieldsOf(v, t, ctx, {"type"});
            logicalChecks(v, ctx);
            return;
        }

        const TypeDef* t = schema.type(typeName);
        // A type without a table is accepted unchecked.
        if (!t) return;
        if (typeName == "log") {
            Ctx c = ctx;
            c.createPrefix = "create log factory: ";
            // Rank 0 places a bad log level before every other construction issue.
            c.createRank = 0;
            fieldsOf(v, *t, c, {});
            createEnum(v, typeName, t, "level", "parse log level: unknown log level: ", c);
            return;
        }
        if (typeName == "experimental.clash_api") {
            Ctx c = ctx;
            c.createPrefix = "create clash-server: ";
            c.createRank = 90;
            fieldsOf(v, *t, c, {});
            // All these keys lead to the same message, so the loop stops at the first one that is
            // set.
            for (const char* k : {"cache_file", "cache_id", "store_mode", "store_selected", "store_fakeip"}) {
                if (truthy(v, k)) {
                    create(c, "cache_file and related fields in Clash API is deprecated in sing-box 1.8.0, use "
                              "experimental.cache_file instead.");
                    break;
                }
            }
            return;
        }
        if (typeName == "experimental.v2ray_api") {
            Ctx c = ctx;
            c.createPrefix = "create v2ray-server: ";
            c.createRank = 95;
            fieldsOf(v, *t, c, {});
            if (!str(v, "listen").empty())
                create(c, "v2ray api is not included in this build, rebuild with -tags with_v2ray_api");
            return;
        }
        // Members are checked before the rules below, so a decode failure inside the object comes
        // first and the rules can work with values whose kinds have been checked.
        fieldsOf(v, *t, ctx, {});

        if (typeName == "root") rootChecks(v);
        else if (typeName == "OutboundTLS") tlsChecks(v, t, ctx);
        else if (typeName == "OutboundTLS.utls") createEnum(v, typeName, t, "fingerprint", "unknown uTLS fingerprint: ", ctx);
        else if (typeName == "OutboundTLS.ech") {
            if (truthy(v, "enabled") && (truthy(v, "pq_signature_schemes_enabled") || truthy(v, "dynamic_record_sizing_disabled")))
                deprecated("legacy ECH options", "1.12.0", "1.13.0", "https://sing-box.sagernet.org/migration/",
                           "LEGACY_ECH_OPTIONS");
        } else if (typeName == "OutboundMultiplex") {
            // The protocol is examined only while multiplexing is enabled; in a disabled block a
            // wrong name passes.
            if (truthy(v, "enabled")) createEnum(v, typeName, t, "protocol", "unknown protocol: ", ctx);
        } else if (typeName == "certificate") {
            createEnum(v, typeName, t, "store", "unknown certificate store: ", ctx);
        } else if (typeName == "dns") {
            // Gives a plain warning: unlike deprecated(), it needs no environment switch and
            // doesn't stop the walk.
            if (const JValue* fakeip = v.find("fakeip"); fakeip && fakeip->isObject() && truthy(*fakeip, "enabled"))
                warnings.push_back("legacy fakeip options is deprecated in sing-box 1.12.0 and will be removed in "
                                   "sing-box 1.14.0, checkout documentation for migration: "
                                   "https://sing-box.sagernet.org/migration/");
        }
    }

    void rootChecks(const JValue& v) {
        std::set<std::string> tags;
        // An item without a tag goes by its index, so an untagged second outbound collides with
        // another one tagged "1". crossCreateChecks and startPhaseCheck use the same fallback for
        // their tags.
        auto tagOf = [](const JValue& item, size_t i) {
            const JValue* t = item.find("tag");
            return t && t->isString() && !t->text.empty() ? t->text : std::to_string(i);
        };
        if (const JValue* inbounds = v.find("inbounds"); inbounds && inbounds->isArray()) {
            for (size_t i = 0; i < inbounds->items.size(); ++i) {
                std::string tag = tagOf(inbounds->items[i], i);
                if (!tags.insert(tag).second) decodeFail(Ctx{}, "duplicate inbound tag: " + tag);
            }
        }
        // Inbounds have a name space of their own, while outbounds and endpoints share the one
        // collected below. Without the clear, an inbound and an outbound couldn't have the same
        // tag.
        tags.clear();
        for (const char* list : {"outbounds", "endpoints"}) {
            const JValue* arr = v.find(list);
            if (!arr || !arr->isArray()) continue;
            for (size_t i = 0; i < arr->items.size(); ++i) {
                std::string tag = tagOf(arr->items[i], i);
                if (!tags.insert(tag).second) decodeFail(Ctx{}, "duplicate outbound/endpoint tag: " + tag);
            }
        }
    }

    void tlsChecks(const JValue& v, const TypeDef* t, const Ctx& ctx) {
        // A disabled TLS block raises no construction issue, whatever it contains.
        if (!truthy(v, "enabled")) return;
        for (const char* k : {"min_version", "max_version"}) {
            const JValue* f = v.find(k);
            if (f && f->isString() && !f->text.empty() && !enumContains(t, k, f->text))
                create(ctx, std::string("parse ") + k + ": unknown tls version:" + f->text);
        }
        const JValue* utls = v.find("utls");
        const JValue* reality = v.find("reality");
        if (reality && reality->isObject() && truthy(*reality, "enabled")) {
            // The issues in this block have the same rank, so the order of the checks is the order
            // of precedence: a missing uTLS hides a bad key, and a bad key hides a bad short_id.
            if (!(utls && utls->isObject() && truthy(*utls, "enabled"))) create(ctx, "uTLS is required by reality client");
            if (auto e = realityPublicKeyError(str(*reality, "public_key")); !e.empty()) create(ctx, e);
            // 16 hex digits fill the 8 bytes and pass, 17 fail for their odd length, and 18 or
            // more panic. If one of the first 18 characters isn't a hex digit, decoding stops
            // there and the usual error applies.
            const std::string shortId = str(*reality, "short_id");
            // The id is decoded into 8 bytes: a ninth whole pair is written past their end.
            if (shortId.size() >= 18 && hexInvalidByte(shortId.substr(0, 18)).empty())
                panic(ctx, "runtime error: index out of range [8] with length 8");
            else if (auto e = hexError(shortId); !e.empty()) create(ctx, "decode short_id: " + e);
        }
    }

    void logicalChecks(const JValue& v, const Ctx& ctx) {
        const JValue* rules = v.find("rules");
        // Both checks are recorded, so a rule without conditions and with a bad mode is reported
        // for its conditions.
        if (!rules || !rules->isArray() || rules->items.empty()) create(ctx, "missing conditions");
        std::string mode = str(v, "mode");
        if (mode != "and" && mode != "or") create(ctx, "unknown logical mode: " + mode);
    }

    void envelope(const JValue& v, const std::string& kind, Ctx ctx) {
        const Schema& schema = Schema::instance();
        const TypeDef* env = schema.type(kind);
        std::string type = str(v, "type");
        // enumContains lets any value through when there is no list, so the presence of the type
        // is tested separately.
        if (!enumContains(env, "type", type) || !has(v, "type"))
            decodeFail(ctx, "unknown " + kind + " type: " + type);
        // Returns before the fields are looked at, so an unknown or malformed member of this
        // outbound isn't reported.
        if (type == "shadowsocksr") {
            create(ctx, "ShadowsocksR is deprecated and removed in sing-box 1.6.0");
            return;
        }
        // Placed before fieldsOf, so the deprecation is raised ahead of any fault in the object's
        // members.
        if (kind == "outbound" && type == "dns")
            deprecated("legacy special outbounds", "1.11.0", "1.13.0",
                       "https://sing-box.sagernet.org/migration/#migrate-legacy-special-outbounds-to-rule-actions",
                       "SPECIAL_OUTBOUNDS");
        if (kind == "outbound" && type == "wireguard")
            deprecated("WireGuard outbound", "1.11.0", "1.13.0",
                       "https://sing-box.sagernet.org/migration/#migrate-wireguard-outbound-to-endpoint",
                       "WIREGUARD_OUTBOUND");
        const std::string typeName = kind + ":" + type;
        const TypeDef* t = schema.type(typeName);
        if (!t) return;  // registered kinds this client never writes are taken as they come
        ctx.goStruct = goStructName(typeName);
        // type and tag are passed as discriminators and so have to be spelled exactly; other keys
        // may differ in case.
        fieldsOf(v, *t, ctx, {"type", "tag"});

        // Create-phase rules of the kinds this client writes.
        if (typeName == "outbound:direct") {
            if (truthy(v, "override_address") || truthy(v, "override_port"))
                deprecated("destination override fields in direct outbound", "1.11.0", "1.13.0",
                           "https://sing-box.sagernet.org/migration/#migrate-destination-override-fields-to-route-options",
                           "DESTINATION_OVERRIDE_FIELDS");
            if (has(v, "detour")) create(ctx, "`detour` is not supported in direct context");
            if (truthy(v, "proxy_protocol")) create(ctx, "Proxy Protocol is deprecated and removed in sing-box 1.6.0");
        } else if (typeName == "outbound:selector" || typeName == "outbound:urltest") {
            const JValue* members = v.find("outbounds");
            if (!members || !members->isArray() || members->items.empty()) create(ctx, "missing tags");
        } else if (typeName == "outbound:vless") {
            createEnum(v, typeName, t, "flow", "unsupported flow: ", ctx);
            createEnum(v, typeName, t, "packet_encoding", "unknown packet encoding: ", ctx);
        } else if (typeName == "outbound:vmess") {
            createEnum(v, typeName, t, "security", "vmess: unsupported security type: ", ctx);
            createEnum(v, typeName, t, "packet_encoding", "unknown packet encoding: ", ctx);
        } else if (typeName == "outbound:shadowsocks") {
            createEnum(v, typeName, t, "method", "unknown method: ", ctx);
            // The method "none" needs no password. For the rest an empty password is reported as
            // such, and the key format is checked only when there is a text to check.
            if (str(v, "method") != "none" && str(v, "password").empty()) create(ctx, "missing password");
            else if (auto keyError = shadowsocks2022KeyError(str(v, "method"), str(v, "password")); !keyError.empty())
                create(ctx, keyError);
            createEnum(v, typeName, t, "plugin", "plugin not found: ", ctx);
        } else if (typeName == "outbound:socks") {
            createEnum(v, typeName, t, "version", "unknown socks version: ", ctx);
        } else if (typeName == "outbound:hysteria2" || typeName == "outbound:anytls" || typeName == "outbound:tuic") {
            // The three protocols here have no form without TLS, so a missing block and a disabled
            // one are refused alike.
            const JValue* tls = v.find("tls");
            if (!tls || !tls->isObject() || !truthy(*tls, "enabled")) create(ctx, "TLS required");
            if (typeName == "outbound:hysteria2") {
                for (const auto& r : listableStrings(v.find("server_ports"))) {
                    if (auto e = portRangeError(r); !e.empty()) {
                        create(ctx, e);
                        break;
                    }
                }
                if (const JValue* obfs = v.find("obfs"); obfs && obfs->isObject()) {
                    // An obfs object must name its type: an empty one is reported as unknown. The
                    // password is looked at just when the type is right.
                    if (str(*obfs, "type") != "salamander") create(ctx, "unknown obfs type: " + str(*obfs, "type"));
                    else if (str(*obfs, "password").empty()) create(ctx, "missing obfs password");
                }
            }
            if (typeName == "outbound:anytls" && truthy(v, "tcp_fast_open"))
                create(ctx, "tcp_fast_open is not supported with anytls outbound");
            if (typeName == "outbound:tuic") {
                // A missing uuid is read as an empty text and refused for its length of 0.
                if (auto e = uuidError(str(v, "uuid")); !e.empty()) create(ctx, "invalid uuid: " + e);
                if (truthy(v, "udp_over_stream") && !str(v, "udp_relay_mode").empty())
                    create(ctx, "udp_over_stream is conflict with udp_relay_mode");
            }
        } else if (typeName == "inbound:tun") {
            if (truthy(v, "gso"))
                deprecated("GSO option in tun", "1.11.0", "1.12.0", "https://sing-box.sagernet.org/migration/",
                           "TUN_GSO");
            // One notice covers all these fields, so the loop stops at the first one present; with
            // the switch set, several old fields still give a single warning.
            for (const char* k : {"inet4_address", "inet6_address", "inet4_route_address", "inet6_route_address",
                                  "inet4_route_exclude_address", "inet6_route_exclude_address"}) {
                if (has(v, k)) {
                    deprecated("legacy tun address fields", "1.10.0", "1.12.0",
                               "https://sing-box.sagernet.org/migration/#tun-address-fields-are-merged", "TUN_ADDRESS_X");
                    break;
                }
            }
            if (truthy(v, "auto_redirect") && !truthy(v, "auto_route"))
                create(ctx, "`auto_route` is required by `auto_redirect`");
        }
    }

    void dnsServer(const JValue& v, Ctx ctx) {
        const Schema& schema = Schema::instance();
        std::string type = str(v, "type");
        if (!enumContains(schema.type("dns.server"), "type", type))
            decodeFail(ctx, "unknown transport type: " + type);
        // An old-style server is only warned about. Its fields are then checked against the
        // "legacy" table, whether the type was left out or spelled out.
        if (type.empty() || type == "legacy") {
            warnings.push_back("legacy DNS servers is deprecated in sing-box 1.12.0 and will be removed in sing-box "
                               "1.14.0, checkout documentation for migration: "
                               "https://sing-box.sagernet.org/migration/#migrate-to-new-dns-server-formats");
            type = "legacy";
        }
        const std::string typeName = "dns.server:" + type;
        const TypeDef* t = schema.type(typeName);
        if (!t) return;
        ctx.goStruct = goStructName(typeName);
        fieldsOf(v, *t, ctx, {"type", "tag"});
    }

    void rule(const JValue& v, const std::string& kind, Ctx ctx) {
        const Schema& schema = Schema::instance();
        const bool dns = kind == "dns.rule";
        std::string type = str(v, "type");
        if (type != "" && type != "default" && type != "logical") decodeFail(ctx, "unknown rule type: " + type);
        // A rule without an action is a route rule. A null or empty action, or one that isn't a
        // string, is also read as "route".
        std::string action = has(v, "action") ? str(v, "action") : "route";
        if (action.empty()) action = "route";
        const TypeDef* actionDef = schema.type(kind + ".action:" + action);
        if (!actionDef) decodeFail(ctx, std::string(dns ? "unknown DNS rule action: " : "unknown rule action: ") + action);

        TypeDef merged;
        // The option tables must define both names, the plain kind and the one with "(logical)",
        // since base is used directly.
        const TypeDef* base = schema.type(type == "logical" ? kind + "(logical)" : kind);
        merged.fields = base->fields;
        // The match part and the action share one JSON object, so their fields are merged.
        // Appending the action's fields gives them precedence in fieldsOf.
        for (const auto& f : actionDef->fields) merged.fields.push_back(f);
        ctx.goStruct = goStructName(type == "logical" ? kind + "(logical)" : kind);
        fieldsOf(v, merged, ctx, {"type", "action"}, actionDef->rejectUnknown);

        // Action-body rules checked while decoding.
        Ctx actionCtx = ctx;
        if (action == "route-options") {
            // Options that are present but false, 0 or empty don't count, so {"action":
            // "route-options", "udp_connect": false} is still an empty action.
            bool any = false;
            for (const auto& [name, _] : actionDef->fields)
                if (truthy(v, name.c_str())) any = true;
            if (!any) decodeFail(ctx, dns ? "empty DNS route option action" : "empty route option action");
            if (!dns && truthy(v, "tls_fragment") && truthy(v, "tls_record_fragment"))
                decodeFail(ctx, "`tls_fragment` and `tls_record_fragment` are mutually exclusive");
        } else if (action == "reject") {
            std::string method = str(v, "method");
            if (method != "" && method != "default" && method != "drop") decodeFail(ctx, "unknown reject method: " + method);
            if (method == "drop" && truthy(v, "no_drop")) decodeFail(ctx, "no_drop is not available in current context");
        } else if (action == "direct" && has(v, "detour")) {
            decodeFail(ctx, "detour is not available in the current context");
        } else if (action == "sniff") {
            // Changes a copy, so the word "action" appears in sniffer issues such as "parse
            // rule[1]: action: unknown sniffer: x" and not in those of the match part below.
            actionCtx.createPrefix += "action: ";
            const JValue* sniffers = v.find("sniffer");
            auto checkOne = [&](const JValue& s) {
                if (s.isString() && !enumContains(actionDef, "sniffer", s.text)) create(actionCtx, "unknown sniffer: " + s.text);
            };
            if (sniffers && sniffers->isArray())
                for (const auto& s : sniffers->items) checkOne(s);
            else if (sniffers)
                checkOne(*sniffers);
        }

        // Create-phase rules of the match part, in the order the core builds the items.
        if (type == "logical") {
            logicalChecks(v, ctx);
        } else {
            // 0 is let through like an absent version. The comparison is on the literal, and a
            // value of another kind has already been dealt with by the field check.
            if (const JValue* ipv = v.find("ip_version"); ipv && ipv->kind == JValue::Kind::Number &&
                                                          ipv->text != "4" && ipv->text != "6" && ipv->text != "0")
                create(ctx, "invalid ip version: " + ipv->text);
            const auto regexes = listableStrings(v.find("domain_regex"));
            for (size_t i = 0; i < regexes.size(); ++i) {
                // Only the first expression that fails is recorded, with its position in the list;
                // the address and port lists below follow the same pattern.
                if (auto e = regexError(regexes[i]); !e.empty()) {
                    create(ctx, "domain_regex: parse expression " + std::to_string(i) + ": error parsing regexp: " + e);
                    break;
                }
            }
            for (const char* geo : {"geosite", "geoip", "source_geoip"}) {
                if (has(v, geo)) {
                    // source_geoip is reported under the name of the geoip database, which it
                    // shares.
                    std::string db = std::string(geo) == "geosite" ? "geosite" : "geoip";
                    create(ctx, db + " database is deprecated in sing-box 1.8.0 and removed in sing-box 1.12.0");
                    break;
                }
            }
            const auto cidrs = listableStrings(v.find("ip_cidr"));
            for (size_t i = 0; i < cidrs.size(); ++i) {
                if (auto e = prefixError(cidrs[i]); !e.empty()) {
                    create(ctx, "ipcidr: parse [" + std::to_string(i) + "]: " + e);
                    break;
                }
            }
            for (const auto& r : listableStrings(v.find("port_range"))) {
                if (auto e = portRangeError(r); !e.empty()) {
                    create(ctx, "port_range: " + e);
                    break;
                }
            }
        }
        // The old spelling's deprecation note is past its removal version: reporting it panics.
        if (truthy(v, "rule_set_ipcidr_match_source") && has(v, "rule_set") && !truthy(v, "rule_set_ip_cidr_match_source"))
            panic(ctx, "invalid deprecated note: bad-match-source");
        // Only top-level DNS rules must name a server. A condition nested in a logical rule has
        // none of its own, and it is recognised by the "sub rule" that array() puts into the
        // prefix.
        if (dns && action == "route" && str(v, "server").empty() && ctx.createPrefix.find("sub rule") == std::string::npos)
            create(ctx, "missing server field");
    }

    // 32 MiB. One byte more is requested when reading, so a larger file arrives as 33,554,433
    // bytes and is cut off there, which bounds the memory used.
    static constexpr qint64 kMaxRuleSetBytes = 32 * 1024 * 1024;

    static bool isBinary(const JValue& v, const std::string& where) {
        // An explicit format decides. Otherwise the name does, without its query part: "a.srs?v=2"
        // is cut to "a.srs" and counts as binary.
        const std::string format = str(v, "format");
        if (!format.empty()) return format == "binary";
        const std::string path = where.substr(0, where.find('?'));
        return path.size() >= 4 && path.compare(path.size() - 4, 4, ".srs") == 0;
    }

    void ruleSet(const JValue& v, Ctx ctx) {
        const Schema& schema = Schema::instance();
        if (str(v, "tag").empty()) decodeFail(ctx, "missing tag");
        std::string type = str(v, "type");
        // A set without a type is an inline one, which in turn needs no format.
        if (type.empty()) type = "inline";
        const TypeDef* t = schema.type("route.rule_set:" + type);
        if (!t) decodeFail(ctx, "unknown rule-set type: " + type);
        if (type != "inline") {
            std::string format = str(v, "format");
            if (format.empty()) {
                // The format may be left out when the path or URL ends in a known suffix. The
                // query part is cut off first, so "a.json?v=2" is accepted.
                std::string where = type == "local" ? str(v, "path") : str(v, "url");
                std::string pathPart = where.substr(0, where.find('?'));
                auto ends = [&](const std::string& suffix) {
                    return pathPart.size() >= suffix.size() &&
                           pathPart.compare(pathPart.size() - suffix.size(), suffix.size(), suffix) == 0;
                };
                if (!ends(".json") && !ends(".srs")) decodeFail(ctx, "missing format");
            } else if (format != "source" && format != "binary") {
                decodeFail(ctx, "unknown rule-set format: " + format);
            }
        }
        // Works on a copy, because the table in the schema is shared by all rule sets and must not
        // gain a field with each call.
        TypeDef merged = *t;
        merged.fields.emplace_back("format", "string");  // accepted and ignored for inline sets
        ctx.goStruct = goStructName("route.rule_set:" + type);
        fieldsOf(v, merged, ctx, {"type", "tag"});

        if (type == "inline") {
            const JValue* rules = v.find("rules");
            if (!rules || !rules->isArray() || rules->items.empty()) create(ctx, "empty inline rule-set");
        } else if (type == "local") {
            QString path = QString::fromStdString(str(v, "path"));
            QFileInfo info(path);
            // Relative paths are taken from workDir and not from the process's current directory,
            // while messages keep the path as the configuration gives it.
            if (info.isRelative()) info = QFileInfo(QString::fromStdString(workDir_) + "/" + path);
            if (!info.exists()) {
                create(ctx, "open " + path.toStdString() + ": no such file or directory");
            } else if (isBinary(v, path.toStdString())) {
                QFile f(info.filePath());
                // Any failure to open an existing file is worded as a refused permission. The
                // content is parsed for binary sets; for a source set the check ends with the
                // file's existence.
                if (!f.open(QIODevice::ReadOnly)) create(ctx, "open " + path.toStdString() + ": permission denied");
                else if (auto e = checkBinaryRuleSet(f.read(kMaxRuleSetBytes + 1)); !e.empty()) create(ctx, e);
            }
        }
    }
};

// Create-phase rules that look across sections: resolvers, fakeip, rule-set tags.
void crossCreateChecks(const Json& cfg, Walker& w) {
    // Expects a document the walk has accepted, because Json::value throws when a value has the
    // wrong kind. The issues added here come after those of the walk, so within the same rank the
    // walk's own are chosen first.
    auto servers = cfg.contains("dns") && cfg["dns"].is_object() ? cfg["dns"].value("servers", Json::array()) : Json::array();
    std::set<std::string> serverTags;
    for (size_t i = 0; i < servers.size(); ++i)
        serverTags.insert(servers[i].value("tag", std::to_string(i)));

    // A name is any non-empty host that doesn't parse as an IP address; an empty host has nothing
    // to resolve.
    auto isDomain = [](const std::string& host) {
        if (host.empty()) return false;
        QHostAddress a;
        return !a.setAddress(QString::fromStdString(host));
    };
    auto resolverTag = [](const Json& r) -> std::string {
        if (r.is_string()) return r.get<std::string>();
        if (r.is_object()) return r.value("server", "");
        return {};
    };
    const Json route = cfg.value("route", Json::object());
    const std::string defaultResolver = route.contains("default_domain_resolver") ? resolverTag(route["default_domain_resolver"]) : "";

    Ctx ctx;
    auto outbounds = cfg.value("outbounds", Json::array());
    for (size_t i = 0; i < outbounds.size(); ++i) {
        const Json& o = outbounds[i];
        if (!o.is_object()) continue;
        // Uses the same prefix and rank as Walker::array, so these issues compete on equal terms
        // with those of the same outbound. Keep both places in step.
        ctx.createPrefix = "initialize outbound[" + std::to_string(i) + "]: ";
        ctx.createRank = 30;
        std::string type = o.value("type", "");
        // A direct outbound dials whatever destination it is given, so it may always need a
        // resolver. Others need one just when their own server is a name.
        bool resolves = type == "direct" || isDomain(o.value("server", ""));
        if (!resolves) continue;
        // An outbound's own resolver replaces the default, even if its tag is empty. With neither
        // of them set there is nothing to look up and no issue.
        if (o.contains("domain_resolver")) {
            std::string tag = resolverTag(o["domain_resolver"]);
            if (!tag.empty() && !serverTags.count(tag)) w.create(ctx, "domain resolver not found: " + tag);
        } else if (!defaultResolver.empty()) {
            if (!serverTags.count(defaultResolver)) w.create(ctx, "default domain resolver not found: " + defaultResolver);
        }
    }

    size_t fakeips = 0;
    std::string finalTag = cfg.contains("dns") && cfg["dns"].is_object() ? cfg["dns"].value("final", "") : "";
    for (size_t i = 0; i < servers.size(); ++i) {
        const Json& s = servers[i];
        if (!s.is_object()) continue;
        ctx.createPrefix = "initialize DNS server[" + std::to_string(i) + "]: ";
        ctx.createRank = 40;
        std::string type = s.value("type", "");
        static const std::set<std::string> remote = {"udp", "tcp", "tls", "quic", "https", "h3"};
        // The address of such a server has to be resolved before the server can answer, so it must
        // name a resolver itself; route.default_domain_resolver isn't considered here.
        if (remote.count(type) && isDomain(s.value("server", "")) && !s.contains("domain_resolver"))
            w.create(ctx, "missing domain resolver for domain server address");
        if (type == "fakeip") {
            // The first fakeip server is accepted and each further one reported.
            if (++fakeips > 1) w.create(ctx, "multiple fakeip server are not supported");
            // Without a final tag the first server is the default. Otherwise the tag is compared,
            // with the index standing in for a missing one.
            bool isDefault = finalTag.empty() ? i == 0 : s.value("tag", std::to_string(i)) == finalTag;
            if (isDefault) w.create(ctx, "default server cannot be fakeip");
        }
    }

    auto ruleSets = route.value("rule_set", Json::array());
    std::set<std::string> ruleSetTags;
    for (size_t i = 0; i < ruleSets.size(); ++i) {
        ctx.createPrefix = "initialize router: parse rule-set[" + std::to_string(i) + "]: ";
        ctx.createRank = 50;
        std::string tag = ruleSets[i].value("tag", "");
        if (!ruleSetTags.insert(tag).second) w.create(ctx, "duplicate rule-set tag: " + tag);
    }
}

} // namespace

std::string checkBinaryRuleSet(const QByteArray& bytes) {
    // Copies the bytes into the vector srs::read takes. An empty result means the set could be
    // read; otherwise it is the reader's message.
    const auto result = srs::read(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return result.ok ? std::string() : result.error;
}

// Returns milliseconds, or nothing for a text that isn't a duration. Number and unit pairs are
// added up: "1h30m" is 3600000 + 30 * 60000 = 5400000.
std::optional<double> parseDurationMs(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // Zero is the one number that may stand without a unit.
    if (text == "0" || text == "+0" || text == "-0") return 0.0;
    size_t i = 0;
    double sign = 1;
    // The sign stands once, at the front, and applies to the sum: "-1m30s" is -90000.
    if (text[i] == '+' || text[i] == '-') sign = text[i++] == '-' ? -1 : 1;
    if (i >= text.size()) return std::nullopt;
    double total = 0;
    while (i < text.size()) {
        size_t start = i;
        while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
        if (i == start) return std::nullopt;
        double value;
        // The scan above takes any run of digits and dots, so a lone "." gets here and makes stod
        // throw.
        try {
            value = std::stod(text.substr(start, i - start));
        } catch (...) {
            return std::nullopt;
        }
        size_t unitStart = i;
        while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i])) && text[i] != '.') ++i;
        // The unit runs up to the next digit or dot, which is how "ms" is told from "m". The micro
        // sign is accepted as both U+00B5 and U+03BC, and days are accepted in addition to the
        // units of Go's time package.
        std::string unit = text.substr(unitStart, i - unitStart);
        double ms;
        if (unit == "ns") ms = 1e-6;
        else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") ms = 1e-3;
        else if (unit == "ms") ms = 1;
        else if (unit == "s") ms = 1000;
        else if (unit == "m") ms = 60000;
        else if (unit == "h") ms = 3600000;
        else if (unit == "d") ms = 86400000;
        else return std::nullopt;
        total += value * ms;
    }
    return sign * total;
}

ValidationResult validateConfig(const JValue& doc, const std::string& workDir,
                                const std::function<std::string(const std::string&)>& env) {
    ValidationResult result;
    Walker walker(env, workDir);
    try {
        // Handled ahead of the walk because the message for a wrong document root has no path and
        // no field name.
        if (!doc.isObject()) {
            Failure f;
            f.message = "json: cannot unmarshal " + doc.valueName() + " into Go value of type option._Options";
            result.failure = f;
            return result;
        }
        walker.root(doc);
    } catch (const DecodeError& e) {
        result.failure = e.failure;
        // Warnings collected before the failure are kept, while config stays unset, as the
        // document didn't decode.
        result.warnings = walker.warnings;
        return result;
    }
    result.warnings = walker.warnings;
    result.config = doc.toJson();
    // Runs after the walk and before the choice below, so its issues are ranked together with the
    // others. config is already filled in, and stays so even if a construction failure follows.
    crossCreateChecks(result.config, walker);
    if (!walker.createIssues.empty()) {
        // The list is in the order of discovery, not of construction. Of an outbound issue (30)
        // found first and an inbound issue (20) found later, the inbound one is reported.
        auto best = std::min_element(walker.createIssues.begin(), walker.createIssues.end(),
                                     [](const CreateIssue& a, const CreateIssue& b) {
                                         return a.rank != b.rank ? a.rank < b.rank : a.order < b.order;
                                     });
        Failure f;
        f.phase = Failure::Phase::Create;
        f.message = best->message;
        f.panic = best->panic;
        result.failure = f;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Start phase

std::string startPhaseCheck(const Json& cfg) {
    auto outbounds = cfg.value("outbounds", Json::array());
    auto endpoints = cfg.value("endpoints", Json::array());
    std::map<std::string, const Json*> byTag;
    std::vector<std::string> order;
    // byTag holds pointers into the two local arrays, so these must not be changed or moved while
    // start() is in use. order keeps the document's sequence, which the map would lose.
    for (const auto* list : {&outbounds, &endpoints}) {
        for (size_t i = 0; i < list->size(); ++i) {
            std::string tag = (*list)[i].value("tag", std::to_string(i));
            byTag[tag] = &(*list)[i];
            order.push_back(tag);
        }
    }
    const Json route = cfg.value("route", Json::object());
    const Json dns = cfg.value("dns", Json::object());

    // Outbound manager: default outbound first, then every outbound with its dependencies.
    std::string finalTag = route.value("final", "");
    if (!finalTag.empty() && !byTag.count(finalTag)) return "default outbound not found: " + finalTag;
    // The members of a group come first and the detour last, which decides which missing tag is
    // reported when there are several.
    auto dependencies = [](const Json& o) {
        std::vector<std::string> deps;
        std::string type = o.value("type", "");
        if ((type == "selector" || type == "urltest") && o.contains("outbounds") && o["outbounds"].is_array())
            for (const auto& m : o["outbounds"])
                if (m.is_string()) deps.push_back(m.get<std::string>());
        if (o.contains("detour") && o["detour"].is_string() && !o["detour"].get<std::string>().empty())
            deps.push_back(o["detour"].get<std::string>());
        return deps;
    };
    std::map<std::string, int> state;  // 0 unvisited, 1 on stack, 2 started
    std::vector<std::string> stack;
    std::string error;
    // A depth-first start: each outbound is started after everything it depends on. On failure it
    // sets error and returns false, and the callers up the chain stop at once, leaving stack and
    // state as they are.
    std::function<bool(const std::string&)> start = [&](const std::string& tag) -> bool {
        if (state[tag] == 2) return true;
        if (state[tag] == 1) {
            std::string cycle;
            // The chain is printed from the first occurrence of the tag, without what led to it:
            // with a, b, c on the stack and c pointing back to b, the text is "b -> c -> b".
            auto it = std::find(stack.begin(), stack.end(), tag);
            for (; it != stack.end(); ++it) cycle += *it + " -> ";
            error = "circular outbound dependency: " + cycle + tag;
            return false;
        }
        state[tag] = 1;
        stack.push_back(tag);
        const Json& o = *byTag[tag];
        for (const auto& dep : dependencies(o)) {
            // Checked before the recursion, because start() dereferences the entry of the tag it
            // is given.
            if (!byTag.count(dep)) {
                error = "dependency[" + dep + "] not found for outbound[" + tag + "]";
                return false;
            }
            if (!start(dep)) return false;
        }
        std::string type = o.value("type", "");
        if (type == "selector") {
            std::string def = o.value("default", "");
            auto members = o.value("outbounds", Json::array());
            // The default must be one of the selector's own members; it isn't enough that an
            // outbound with that tag exists.
            if (!def.empty() && std::find(members.begin(), members.end(), Json(def)) == members.end()) {
                error = "start outbound/selector[" + tag + "]: default outbound not found: " + def;
                return false;
            }
        } else if (type == "urltest") {
            // Missing values default to 3m (180000 ms) and 30m (1800000 ms). An interval of "1h"
            // alone therefore fails, since 3600000 exceeds the default idle timeout, while equal
            // values pass.
            double interval = parseDurationMs(o.value("interval", "3m")).value_or(180000);
            double idle = parseDurationMs(o.value("idle_timeout", "30m")).value_or(1800000);
            if (interval > idle) {
                error = "start outbound/urltest[" + tag + "]: interval must be less or equal than idle_timeout";
                return false;
            }
        }
        stack.pop_back();
        // Marked as started, so an outbound shared by several groups is walked once and isn't
        // taken for a cycle when met again.
        state[tag] = 2;
        return true;
    };
    for (const auto& tag : order)
        if (!start(tag)) return error;

    // DNS transports.
    auto servers = dns.value("servers", Json::array());
    std::set<std::string> serverTags;
    for (size_t i = 0; i < servers.size(); ++i) serverTags.insert(servers[i].value("tag", std::to_string(i)));
    std::string dnsFinal = dns.value("final", "");
    if (!dnsFinal.empty() && !serverTags.count(dnsFinal)) return "default DNS server not found: " + dnsFinal;
    for (size_t i = 0; i < servers.size(); ++i) {
        const Json& s = servers[i];
        std::string type = s.value("type", "");
        std::string detour = s.value("detour", "");
        // These kinds are passed over together with servers that have no detour, so a missing
        // detour tag isn't reported for them.
        if (detour.empty() || type.empty() || type == "legacy" || type == "fakeip" || type == "hosts") continue;
        std::string name = "start dns/" + type + "[" + s.value("tag", std::to_string(i)) + "]: ";
        if (!byTag.count(detour)) return name + "outbound detour not found: " + detour;
        static const std::set<std::string> checked = {"udp", "tcp", "tls", "https"};
        const Json& target = *byTag[detour];
        // Empty means that the target has nothing beyond its type and tag. A third member, such as
        // a bind option, gives the detour a purpose and is accepted.
        if (checked.count(type) && target.value("type", "") == "direct" && target.size() <= 2 &&
            (target.size() == 1 || target.contains("tag")))
            return name + "detour to an empty direct outbound makes no sense";
    }

    // Rule-set references of DNS rules, then route rule-sets and rules.
    std::set<std::string> ruleSetTags;
    auto ruleSets = route.value("rule_set", Json::array());
    for (const auto& rs : ruleSets) ruleSetTags.insert(rs.value("tag", ""));
    // Returns the first unknown rule-set tag, or an empty string. It looks at the rule's own
    // references, given as a string or an array, and then descends into the rules nested in a
    // logical one.
    std::function<std::string(const Json&)> missingRuleSet = [&](const Json& rule) -> std::string {
        if (rule.contains("rule_set")) {
            const Json& refs = rule["rule_set"];
            std::vector<std::string> names;
            if (refs.is_string()) names.push_back(refs.get<std::string>());
            else if (refs.is_array())
                for (const auto& r : refs)
                    if (r.is_string()) names.push_back(r.get<std::string>());
            for (const auto& n : names)
                if (!ruleSetTags.count(n)) return n;
        }
        if (rule.contains("rules") && rule["rules"].is_array())
            for (const auto& sub : rule["rules"])
                if (auto m = missingRuleSet(sub); !m.empty()) return m;
        return {};
    };
    auto dnsRules = dns.value("rules", Json::array());
    // The index in the message is that of the top-level rule, even when the missing reference sits
    // in a nested one.
    for (size_t i = 0; i < dnsRules.size(); ++i)
        if (auto m = missingRuleSet(dnsRules[i]); !m.empty())
            return "initialize DNS rule[" + std::to_string(i) + "]: rule-set not found: " + m;
    for (size_t i = 0; i < ruleSets.size(); ++i) {
        const Json& rs = ruleSets[i];
        // Only remote sets are downloaded, so a download_detour on another type isn't followed.
        if (rs.value("type", "") != "remote") continue;
        std::string detour = rs.value("download_detour", "");
        if (!detour.empty() && !byTag.count(detour))
            return "initialize rule-set[" + std::to_string(i) + "]: download detour not found: " + detour;
    }
    auto rules = route.value("rules", Json::array());
    for (size_t i = 0; i < rules.size(); ++i)
        if (auto m = missingRuleSet(rules[i]); !m.empty())
            return "initialize rule[" + std::to_string(i) + "]: rule-set not found: " + m;
    return {};
}

} // namespace fakecore
