#pragma once
// The identity of an outbound across documents: its tag removed, every map's keys sorted, the
// compact JSON digested. Keys are stored across restarts, so the rule never changes.
#include "core/json/json.h"

#include <QString>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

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
// canonicalOutboundKey of the outbound whose sorted compact text (tag included) is `sortedText`,
// `tagSpan` being where appendSortedJsonTextMarking wrote the tag member (relative to the start of
// `sortedText`; nothing when the outbound has none): the span is cut, so a caller that writes that
// text anyway writes it once. The 64 digits also go to `hex64` when it is given.
QString canonicalOutboundKeyOfSortedText(std::string_view sortedText, std::optional<std::pair<size_t, size_t>> tagSpan,
                                         char* hex64 = nullptr);

} // namespace qn
