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

QString canonicalOutboundKeyOfSortedText(std::string_view sortedText, std::optional<std::pair<size_t, size_t>> tagSpan,
                                         char* hex64) {
    const crypto::Sha256Digest digest =
        tagSpan ? crypto::sha256Pieces({sortedText.substr(0, tagSpan->first), sortedText.substr(tagSpan->second)})
                : crypto::sha256Pieces({sortedText});
    if (hex64) crypto::writeHexLower(digest, hex64);
    return crypto::toHexLower(digest);
}

} // namespace qn
