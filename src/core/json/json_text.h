#pragma once
// The compact text of a document written into a caller's buffer, optionally with every map's
// members sorted: the one encoder behind dumpJson, canonical keys and shape hashes.
#include "core/json/json.h"

#include <string>
#include <string_view>

namespace qn {

// dumpJson(value) appended to `out`; with sortKeys every map's members in ascending byte order of
// their names, and a top-level map's member `skipTopLevelKey` left out.
void appendJsonText(std::string& out, const Json& value, bool sortKeys = false, const char* skipTopLevelKey = nullptr);
// A text as a JSON string, as appendJsonText writes it.
void appendJsonString(std::string& out, std::string_view text);

} // namespace qn
