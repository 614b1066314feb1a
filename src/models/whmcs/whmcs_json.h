#pragma once
// Readers the billing records share: lenient member access, and the strict readers of the records
// that refuse a missing required key or a value of another type (FormatError).
#include "core/json/json.h"

#include <QString>
#include <initializer_list>
#include <optional>

namespace qn::whmcs_json {

// The member, or null when it is absent or json is no object.
const Json& member(const Json& json, const char* key);

void requireObject(const Json& json, const char* what);
// Every key present; a null value counts as present. The error lists the missing ones.
void requireKeys(const Json& json, std::initializer_list<const char*> keys);
QString requiredText(const Json& json, const char* key);
// Absent or null: none.
std::optional<QString> optionalText(const Json& json, const char* key);
// Any JSON number, cut toward zero.
qint64 requiredInteger(const Json& json, const char* key);
bool requiredBool(const Json& json, const char* key);

Json textOrNull(const std::optional<QString>& value);

} // namespace qn::whmcs_json
