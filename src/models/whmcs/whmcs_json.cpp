/*
 * Looks up members of a JSON object and converts them to Qt values. Lookups for values go through
 * member(), which answers with one shared null for a miss; present() turns null into a null
 * pointer, and the typed readers then throw through wrongType() or, for optional text, return
 * nothing.
 */
#include "models/whmcs/whmcs_json.h"

#include "exceptions/storage_errors.h"

#include <QStringList>
#include <cmath>

namespace qn::whmcs_json {

namespace {
[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw FormatError(QStringLiteral("'%1' is missing or not %2").arg(QLatin1String(key), QLatin1String(expected)));
}

const Json* present(const Json& json, const char* key) {
    const Json& v = member(json, key);
    return v.is_null() ? nullptr : &v;
}
} // namespace

const Json& member(const Json& json, const char* key) {
    // A miss returns a reference to this static, so it stays valid after the call. A hit refers
    // into json and lives no longer than json does.
    static const Json null;
    if (!json.is_object()) return null;
    auto it = json.find(key);
    return it == json.end() ? null : *it;
}

void requireObject(const Json& json, const char* what) {
    if (!json.is_object()) throw FormatError(QStringLiteral("%1 is not a JSON object").arg(QLatin1String(what)));
}

void requireKeys(const Json& json, std::initializer_list<const char*> keys) {
    requireObject(json, "the record");
    QStringList missing;
    for (const char* k : keys) {
        if (!json.contains(k)) missing << QString::fromLatin1(k);
    }
    if (!missing.isEmpty()) throw FormatError(QStringLiteral("Required keys are missing: %1.").arg(missing.join(QStringLiteral(", "))));
}

QString requiredText(const Json& json, const char* key) {
    const Json* v = present(json, key);
    if (!v || !v->is_string()) wrongType(key, "a text");
    return toQString(v->get_ref<const std::string&>());
}

std::optional<QString> optionalText(const Json& json, const char* key) {
    const Json* v = present(json, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) wrongType(key, "a text");
    return toQString(v->get_ref<const std::string&>());
}

qint64 requiredInteger(const Json& json, const char* key) {
    const Json* v = present(json, key);
    if (!v || !v->is_number()) wrongType(key, "a number");
    // Integers skip the double path, which keeps only 53 bits: 9007199254740993 would come back as
    // 9007199254740992.
    if (v->is_number_integer()) return v->get<qint64>();
    const double d = v->get<double>();
    // Converting a double outside the qint64 range is undefined, so the bound sits just below 2^63
    // (about 9.223e18). Inside it, -3.7 becomes -3.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) wrongType(key, "a number in range");
    return qint64(std::trunc(d));
}

bool requiredBool(const Json& json, const char* key) {
    const Json* v = present(json, key);
    if (!v || !v->is_boolean()) wrongType(key, "a boolean");
    return v->get<bool>();
}

Json textOrNull(const std::optional<QString>& value) { return value ? Json(toStd(*value)) : Json(nullptr); }

} // namespace qn::whmcs_json
