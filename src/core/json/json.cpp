#include "core/json/json.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qn {

std::optional<Json> parseJson(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Json> parseJson(const QByteArray& text) { return parseJson(text.toStdString()); }

std::string dumpJson(const Json& value) {
    // Invalid UTF-8 is replaced rather than thrown on.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

QByteArray dumpJsonBytes(const Json& value) {
    auto s = dumpJson(value);
    return QByteArray(s.data(), qsizetype(s.size()));
}

namespace {
const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}
} // namespace

std::optional<QString> readString(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    if (!v || !v->is_string()) return std::nullopt;
    return toQString(v->get_ref<const std::string&>());
}

std::optional<bool> readBool(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<qint64> realToInteger(double value) {
    // 2^63 is exact as a double; every finite double below it in magnitude fits after truncation.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(value) || value >= kLimit || value < -kLimit) return std::nullopt;
    return qint64(std::trunc(value));
}

std::optional<qint64> jsonInteger(const Json& value, bool acceptReals) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        return u > uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    if (value.is_number_integer()) return value.get<qint64>();
    if (acceptReals && value.is_number_float()) return realToInteger(value.get<double>());
    return std::nullopt;
}

int clampToInt(qint64 value) {
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::optional<qint64> readInt(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    return v ? jsonInteger(*v) : std::nullopt;
}

std::optional<double> readDouble(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<QStringList> readStringList(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    if (!v || !v->is_array()) return std::nullopt;
    QStringList out;
    for (const auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out << toQString(e.get_ref<const std::string&>());
    }
    return out;
}

std::optional<QString> jsonText(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return toQString(value.get_ref<const std::string&>());
    return toQString(dumpJson(value));
}

std::optional<QString> memberText(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    return v ? jsonText(*v) : std::nullopt;
}

const Json* readObject(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    return v && v->is_object() ? v : nullptr;
}

const Json* readArray(const Json& obj, const char* key) {
    auto* v = member(obj, key);
    return v && v->is_array() ? v : nullptr;
}

QString stringOr(const Json& obj, const char* key, const QString& fallback) {
    return readString(obj, key).value_or(fallback);
}
bool boolOr(const Json& obj, const char* key, bool fallback) { return readBool(obj, key).value_or(fallback); }
qint64 intOr(const Json& obj, const char* key, qint64 fallback) { return readInt(obj, key).value_or(fallback); }
double doubleOr(const Json& obj, const char* key, double fallback) {
    return readDouble(obj, key).value_or(fallback);
}

Json toJson(const QString& s) { return Json(s.toStdString()); }
Json toJson(const QStringList& list) {
    Json arr = Json::array();
    for (const auto& s : list) arr.push_back(s.toStdString());
    return arr;
}

} // namespace qn
