#pragma once
// A JSON reader that keeps what the proxy core's decoder sees: number literals as written (so
// 53.0 is not an integer), duplicate keys in order, and the core's own syntax error texts.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fakecore {

struct JValue {
    enum class Kind { Null, Bool, Number, String, Object, Array };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // string contents, or the number literal as written
    struct Member;  // a key and its value; a pair would need JValue complete here
    std::vector<Member> members;
    std::vector<JValue> items;

    bool isObject() const { return kind == Kind::Object; }
    bool isArray() const { return kind == Kind::Array; }
    bool isString() const { return kind == Kind::String; }
    bool isNull() const { return kind == Kind::Null; }
    bool isIntegerLiteral() const;
    // Last occurrence wins, as in the core.
    const JValue* find(const std::string& key) const;
    // Value the core would hold after decoding (duplicates collapsed, numbers typed).
    nlohmann::ordered_json toJson() const;
    // Short kind name as the decoder's type errors print it ("number", "string", ...).
    std::string valueName() const;
};

struct JValue::Member {
    std::string first;
    JValue second;
};

// Blanks out //, # and /* */ comments outside strings, keeping line and column positions.
std::string stripComments(const std::string& text);

// Parses one document. On failure returns nullopt and sets *error to
// "<reason>: row R, column C" (or "unexpected end of JSON input ...").
std::optional<JValue> parseDocument(const std::string& text, std::string* error);

} // namespace fakecore
