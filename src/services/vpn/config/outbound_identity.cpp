#include "services/vpn/config/outbound_identity.h"

#include "core/crypto/crypto.h"

#include <algorithm>
#include <string>
#include <vector>

namespace qn {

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

QString jsonSha256Hex(const Json& value) { return crypto::toHexLower(crypto::sha256(dumpJsonBytes(value))); }

QString canonicalOutboundKey(const Json& outbound) {
    Json copy = outbound;
    if (copy.is_object()) copy.erase("tag");
    return jsonSha256Hex(sortedDeep(copy));
}

} // namespace qn
