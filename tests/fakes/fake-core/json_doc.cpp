/*
 * Reads JSON text into a JValue tree while keeping number spelling and duplicate keys, and
 * converts that tree to ordinary JSON on demand. Comments must be blanked by stripComments first,
 * because the parser treats '#' and '/' as invalid characters. The parser is a recursive descent
 * over one shared position: each production starts on its first byte and leaves the position just
 * past its last. A syntax error is thrown from any depth and caught in parseDocument, which turns
 * its byte offset into a row and column.
 */
#include "json_doc.h"

#include <cstdio>

namespace fakecore {

// Decides by spelling and not by value: "53" passes, while "53.0" and "5e1" do not.
bool JValue::isIntegerLiteral() const {
    if (kind != Kind::Number) return false;
    return text.find_first_of(".eE") == std::string::npos;
}

// Runs through to the end on purpose, so a later duplicate replaces an earlier one. The pointer
// refers into members and is valid until they change. A value that is not an object has no members
// and gives null.
const JValue* JValue::find(const std::string& key) const {
    const JValue* found = nullptr;
    for (const auto& [k, v] : members)
        if (k == key) found = &v;
    return found;
}

std::string JValue::valueName() const {
    switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Object: return "object";
    case Kind::Array: return "array";
    }
    return "value";
}

nlohmann::ordered_json JValue::toJson() const {
    using J = nlohmann::ordered_json;
    switch (kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return boolean;
    case Kind::String: return text;
    case Kind::Number: {
        if (isIntegerLiteral()) {
            try {
                // Negative literals go through the signed type and the rest through the unsigned
                // one, so 18446744073709551615 stays exact. A literal too large for either throws
                // and falls through to the floating-point attempt below.
                if (!text.empty() && text[0] == '-') return J(std::stoll(text));
                return J(std::stoull(text));
            } catch (...) {
            }
        }
        try {
            return J(std::stod(text));
        } catch (...) {
            // Reached when the literal is outside the range of a double, such as 1e999.
            return J(0.0);
        }
    }
    case Kind::Array: {
        J arr = J::array();
        for (const auto& item : items) arr.push_back(item.toJson());
        return arr;
    }
    case Kind::Object: {
        J obj = J::object();
        // Assigning to an existing key keeps its first position: {"a":1,"b":2,"a":3} becomes
        // {"a":3,"b":2}. The earlier value is replaced, not merged.
        for (const auto& [k, v] : members) obj[k] = v.toJson();  // last duplicate wins
        return obj;
    }
    }
    return nullptr;
}

// Scans the input and overwrites the copy with spaces, so both have the same length and an error
// position found later also fits the source text.
std::string stripComments(const std::string& in) {
    std::string out = in;
    size_t i = 0;
    const size_t n = in.size();
    bool inString = false;
    while (i < n) {
        char c = in[i];
        if (inString) {
            // Steps over the escaped character too, so \" does not end the string. After a final
            // backslash the index may pass the end, which the loop condition handles.
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '"') inString = false;
            ++i;
            continue;
        }
        if (c == '"') {
            inString = true;
            ++i;
        } else if (c == '#' || (c == '/' && i + 1 < n && in[i + 1] == '/')) {
            while (i < n && in[i] != '\n') out[i++] = ' ';
        } else if (c == '/' && i + 1 < n && in[i + 1] == '*') {
            out[i] = out[i + 1] = ' ';
            i += 2;
            while (i < n && !(in[i] == '*' && i + 1 < n && in[i + 1] == '/')) {
                // Newlines survive inside block comments; otherwise the rows after the comment
                // would shift.
                if (in[i] != '\n') out[i] = ' ';
                ++i;
            }
            // A block comment that is never closed is blanked to the end of the text without an
            // error.
            if (i < n) {
                out[i] = out[i + 1] = ' ';
                i += 2;
            }
        } else {
            ++i;
        }
    }
    return out;
}

namespace {

// Quotes a byte the way Go prints a character, since the syntax errors imitate that decoder. The
// named escapes must come before the hexadecimal form, which would otherwise take the newline and
// its like.
std::string quoteChar(unsigned char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    switch (c) {
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\v': return "'\\v'";
    case '\\': return "'\\\\'";
    default: break;
    }
    if (c < 0x20 || c == 0x7f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
        return buf;
    }
    if (c < 0x80) return std::string("'") + char(c) + "'";
    // A lone byte read as a rune U+0080..U+00FF.
    std::string s = "'";
    // Encodes the byte as two UTF-8 bytes so the message stays valid text: 0xE9 becomes 0xC3 0xA9.
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
    return s + "'";
}

// Carries the bare reason; the position is added to the text only when the error is caught.
struct SyntaxError {
    std::string message;
    size_t offset;  // bytes read when the error was found
};

// Holds a reference to the text, which must outlive the parser. An instance serves one document,
// as the position is not reset.
class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    JValue document() {
        skipSpace();
        JValue v = value();
        skipSpace();
        if (pos_ < s_.size()) fail("invalid character " + quoteChar(s_[pos_]) + " after top-level value");
        return v;
    }

private:
    const std::string& s_;
    size_t pos_ = 0;

    // Counts the offending byte as read, so callers must leave the position on that byte and not
    // behind it.
    [[noreturn]] void fail(const std::string& msg) { throw SyntaxError{msg, pos_ + 1}; }
    [[noreturn]] void eof() { throw SyntaxError{"unexpected end of JSON input", s_.size()}; }

    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            ++pos_;
    }
    // Throws at the end of input, so a caller always gets a real byte and needs no bounds check of
    // its own.
    unsigned char peek() {
        if (pos_ >= s_.size()) eof();
        return static_cast<unsigned char>(s_[pos_]);
    }

    JValue value() {
        unsigned char c = peek();
        if (c == '{') return object();
        if (c == '[') return array();
        if (c == '"') {
            JValue v;
            v.kind = JValue::Kind::String;
            v.text = string();
            return v;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        fail("invalid character " + quoteChar(c) + " looking for beginning of value");
    }

    // Compares byte by byte in order to name the first wrong one: "trie" complains about 'i' and
    // expects 'u'. Input ending halfway is reported as an unexpected end.
    JValue literal(const char* word) {
        const std::string w = word;
        for (size_t i = 0; i < w.size(); ++i) {
            unsigned char c = peek();
            if (c != static_cast<unsigned char>(w[i])) {
                fail("invalid character " + quoteChar(c) + " in literal " + w + " (expecting " + quoteChar(w[i]) + ")");
            }
            ++pos_;
        }
        JValue v;
        // A new JValue is already of kind Null, so nothing needs to be set.
        if (w == "null") return v;
        v.kind = JValue::Kind::Bool;
        v.boolean = w == "true";
        return v;
    }

    static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
    // Like peek() but end of input ends a number instead of failing.
    int peekOrEnd() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }

    // Checks the grammar but does no conversion; the literal is kept as written for
    // isIntegerLiteral and toJson.
    JValue number() {
        size_t start = pos_;
        if (peek() == '-') {
            ++pos_;
            unsigned char c = peek();
            if (!digit(c)) fail("invalid character " + quoteChar(c) + " in numeric literal");
        }
        // A leading zero stands alone. For "012" the number is "0" and the '1' is left over, which
        // the caller then rejects as an invalid character after the value.
        if (peek() == '0') {
            ++pos_;
        } else {
            while (peekOrEnd() >= 0 && digit(static_cast<unsigned char>(peekOrEnd()))) ++pos_;
        }
        if (peekOrEnd() == '.') {
            ++pos_;
            // A digit is required here, so peek is used on purpose: "1." at the end of input is an
            // error, while "1" is complete.
            unsigned char c = peek();
            if (!digit(c)) fail("invalid character " + quoteChar(c) + " after decimal point in numeric literal");
            while (peekOrEnd() >= 0 && digit(static_cast<unsigned char>(peekOrEnd()))) ++pos_;
        }
        if (peekOrEnd() == 'e' || peekOrEnd() == 'E') {
            ++pos_;
            unsigned char c = peek();
            if (c == '+' || c == '-') {
                ++pos_;
                c = peek();
            }
            if (!digit(c)) fail("invalid character " + quoteChar(c) + " in exponent of numeric literal");
            while (peekOrEnd() >= 0 && digit(static_cast<unsigned char>(peekOrEnd()))) ++pos_;
        }
        JValue v;
        v.kind = JValue::Kind::Number;
        v.text = s_.substr(start, pos_ - start);
        return v;
    }

    // Expects a code point without surrogates, which string() has replaced beforehand. For
    // example, 0x20AC takes the three-byte branch and gives E2 82 AC.
    static void appendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    unsigned hex4() {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            unsigned char c = peek();
            unsigned d;
            if (digit(c)) d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else fail("invalid character " + quoteChar(c) + " in \\u hexadecimal character escape");
            v = v * 16 + d;
            ++pos_;
        }
        return v;
    }

    std::string string() {
        ++pos_;  // opening quote
        std::string out;
        for (;;) {
            unsigned char c = peek();
            if (c == '"') {
                ++pos_;
                return out;
            }
            // Raw control characters, including a line break, must be written as escapes. Bytes
            // from 0x80 up are copied unchanged, with no check that they form valid UTF-8.
            if (c < 0x20) fail("invalid character " + quoteChar(c) + " in string literal");
            if (c == '\\') {
                ++pos_;
                unsigned char e = peek();
                ++pos_;
                switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                        size_t save = pos_;
                        pos_ += 2;
                        unsigned lo = hex4();
                        if (lo >= 0xDC00 && lo < 0xE000) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        } else {
                            pos_ = save;
                            cp = 0xFFFD;
                        }
                    } else if (cp >= 0xD800 && cp < 0xE000) {
                        cp = 0xFFFD;
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default:
                    // The position already moved past the letter, so it goes back by one for the
                    // error to point at it.
                    --pos_;
                    fail("invalid character " + quoteChar(e) + " in string escape code");
                }
                continue;
            }
            out += char(c);
            ++pos_;
        }
    }

    JValue object() {
        ++pos_;
        JValue v;
        v.kind = JValue::Kind::Object;
        skipSpace();
        if (peek() == '}') {
            ++pos_;
            return v;
        }
        for (;;) {
            skipSpace();
            unsigned char c = peek();
            // This check also rejects a trailing comma: in {"a":1,} the loop comes back here and
            // meets '}'.
            if (c != '"') fail("invalid character " + quoteChar(c) + " looking for beginning of object key string");
            std::string key = string();
            skipSpace();
            c = peek();
            if (c != ':') fail("invalid character " + quoteChar(c) + " after object key");
            ++pos_;
            skipSpace();
            JValue member = value();
            // Duplicates are appended as they come; which one counts is decided later by find and
            // toJson.
            v.members.push_back({std::move(key), std::move(member)});
            skipSpace();
            c = peek();
            if (c == ',') {
                ++pos_;
                continue;
            }
            if (c == '}') {
                ++pos_;
                return v;
            }
            fail("invalid character " + quoteChar(c) + " after object key:value pair");
        }
    }

    JValue array() {
        ++pos_;
        JValue v;
        v.kind = JValue::Kind::Array;
        skipSpace();
        if (peek() == ']') {
            ++pos_;
            return v;
        }
        for (;;) {
            skipSpace();
            // After a comma a value is required, so [1,] fails inside value() on the ']'.
            v.items.push_back(value());
            skipSpace();
            unsigned char c = peek();
            if (c == ',') {
                ++pos_;
                continue;
            }
            if (c == ']') {
                ++pos_;
                return v;
            }
            fail("invalid character " + quoteChar(c) + " after array element");
        }
    }
};

} // namespace

// The error pointer may be null if the caller does not need the text. Only syntax errors are
// turned into an empty result; other exceptions pass through.
std::optional<JValue> parseDocument(const std::string& text, std::string* error) {
    Parser parser(text);
    try {
        return parser.document();
    } catch (const SyntaxError& e) {
        // Row and column of the byte that stopped the decoder, both counted from 1.
        size_t offset = e.offset > text.size() ? text.size() : e.offset;
        size_t row = 1, lineStart = 0;
        for (size_t i = 0; i < offset && i < text.size(); ++i) {
            // A newline starts a new row only if more bytes were read after it. In "{\n  x" the
            // 'x' is byte 5 and the second row starts at index 2, giving row 2, column 3. A raw
            // newline that is itself the error still belongs to the row it ends.
            if (text[i] == '\n' && i + 1 < offset) {
                ++row;
                lineStart = i + 1;
            }
        }
        size_t column = offset - lineStart;
        if (error) *error = e.message + ": row " + std::to_string(row) + ", column " + std::to_string(column);
        return std::nullopt;
    }
}

} // namespace fakecore
