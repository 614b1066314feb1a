#pragma once
// The identity of an outbound across documents: its tag removed, every map's keys sorted, the
// compact JSON digested. Keys are stored across restarts, so the rule never changes.
#include "core/json/json.h"

#include <QString>
#include <string>

namespace qn {

// Every map's keys in ascending order, at every depth; lists keep their order.
Json sortedDeep(const Json& value);
// SHA-256 of the compact JSON (the one encoder of every key and hash), 64 lower-case hex digits.
QString jsonSha256Hex(const Json& value);
// The compact JSON of sortedDeep(value), written without building the sorted copy.
std::string sortedCompactJson(const Json& value);
void appendSortedCompactJson(std::string& out, const Json& value);
// jsonSha256Hex(sortedDeep(value)).
QString sortedJsonSha256Hex(const Json& value);
QString canonicalOutboundKey(const Json& outbound);

} // namespace qn
