#pragma once
// The compact text of a document written into a caller's buffer, optionally with every map's
// members sorted: the one encoder behind dumpJson, canonical keys and shape hashes.
#include "core/json/json.h"

#include <QStringView>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

namespace qn {

// dumpJson(value) appended to `out`; with sortKeys every map's members in ascending byte order of
// their names, and a top-level map's member `skipTopLevelKey` left out.
void appendJsonText(std::string& out, const Json& value, bool sortKeys = false, const char* skipTopLevelKey = nullptr);
// appendJsonText with sorted maps, telling where in `out` the top-level member `key` was written
// together with one comma beside it (the one before it, or after it when it comes first): cutting
// that span gives the text without the member. Nothing when the value has no such member.
std::optional<std::pair<std::size_t, std::size_t>> appendSortedJsonTextMarking(std::string& out, const Json& value,
                                                                               const char* key);
// appendJsonText with sorted maps, the top-level member `key` (when there is one) written with
// `replacement` as its value, as if a copy had been changed first.
void appendSortedJsonTextReplacing(std::string& out, const Json& value, const char* key, const Json& replacement);
// A text as a JSON string, as appendJsonText writes it.
void appendJsonString(std::string& out, std::string_view text);
// The same for a text held as UTF-16, written without an intermediate UTF-8 copy when it is plain.
void appendJsonString(std::string& out, QStringView text);
// An integer or a truth value as appendJsonText writes it.
void appendJsonInteger(std::string& out, std::int64_t value);
inline void appendJsonBool(std::string& out, bool value) { out += value ? "true" : "false"; }

} // namespace qn
