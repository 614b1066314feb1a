#include "services/vpn/config/outbound_identity.h"

#include "core/crypto/crypto.h"
#include "core/json/json_text.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

namespace {

QString sha256Hex(std::string_view text) { return crypto::toHexLower(crypto::sha256Pieces({text})); }

// The byte after the JSON value that starts at `at` (compact text, as our encoder writes it).
std::size_t valueEnd(std::string_view text, std::size_t at) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') {
                inString = false;
                if (depth == 0) return i + 1;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return i;  // the end of the enclosing map
            if (--depth == 0) return i + 1;
        } else if (depth == 0 && c == ',') {
            return i;
        }
    }
    return text.size();
}

} // namespace

Json sortedDeep(const Json& value) {
    if (value.is_object()) {
        std::vector<std::string> keys;
        keys.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
        std::sort(keys.begin(), keys.end());
        Json out = Json::object();
        for (const auto& k : keys) out[k] = sortedDeep(value.at(k));
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& e : value) out.push_back(sortedDeep(e));
        return out;
    }
    return value;
}

std::string sortedCompactJson(const Json& value) {
    std::string out;
    appendJsonText(out, value, true);
    return out;
}

void appendSortedCompactJson(std::string& out, const Json& value) { appendJsonText(out, value, true); }

QString jsonSha256Hex(const Json& value) { return crypto::toHexLower(crypto::sha256(dumpJsonBytes(value))); }

QString sortedJsonSha256Hex(const Json& value) { return sha256Hex(sortedCompactJson(value)); }

QString canonicalOutboundKey(const Json& outbound) {
    std::string text;
    text.reserve(256);
    appendJsonText(text, outbound, true, "tag");
    return sha256Hex(text);
}

QString canonicalOutboundKeyOfSortedText(std::string_view sortedText, char* hex64) {
    // Walk the top-level members; names are written plain by our encoder when they are plain, and
    // "tag" is, so the member reads `"tag":` exactly. The text around the cut is digested in two
    // pieces rather than joined.
    constexpr std::string_view kTag = "\"tag\":";
    std::string_view before = sortedText, after;
    std::size_t at = 1;
    while (sortedText.size() > 1 && at < sortedText.size() && sortedText[at] == '"') {
        const std::size_t nameEnd = valueEnd(sortedText, at);
        const std::size_t end = valueEnd(sortedText, nameEnd + 1);
        if (sortedText.substr(at, kTag.size()) == kTag) {
            // Cut the member and one comma beside it.
            std::size_t from = at, to = end;
            if (sortedText[from - 1] == ',') --from;
            else if (to < sortedText.size() && sortedText[to] == ',') ++to;
            before = sortedText.substr(0, from);
            after = sortedText.substr(to);
            break;
        }
        at = end + 1;
    }
    const crypto::Sha256Digest digest = crypto::sha256Pieces({before, after});
    if (hex64) crypto::writeHexLower(digest, hex64);
    return crypto::toHexLower(digest);
}

QString canonicalOutboundKeyOfSortedText(std::string_view sortedText, std::optional<std::pair<size_t, size_t>> tagSpan,
                                         char* hex64) {
    const crypto::Sha256Digest digest =
        tagSpan ? crypto::sha256Pieces({sortedText.substr(0, tagSpan->first), sortedText.substr(tagSpan->second)})
                : crypto::sha256Pieces({sortedText});
    if (hex64) crypto::writeHexLower(digest, hex64);
    return crypto::toHexLower(digest);
}

} // namespace qn
