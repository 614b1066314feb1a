#pragma once
// Field descriptors for a record's fromJson/toJson: one row per member names its JSON key and the
// codec that writes the member and reads it back. A record lists its rows once, in the order of
// its JSON form, and both directions follow that list.
//
//     static constexpr JsonField<Invoice> kFields[] = {
//         jsonField<&Invoice::id>("id"),
//         jsonField<&Invoice::total, MoneyCodec>("total"),
//     };
//     Json Invoice::toJson() const { return writeJsonFields(*this, kFields); }
#include "core/json/json.h"
#include "core/json/json_reader.h"
#include "core/json/json_text.h"

#include <QStringList>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace qn {

// A present member whose value has another type than its field's.
class JsonFieldTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The record and key a read is for; names both in the error for a value of the wrong type.
struct JsonReadSite {
    const char* record;
    const char* key;
    [[noreturn]] void fail(const Json& offending) const {
        const std::string type = offending.type_name();
        const char* article = type == "array" || type == "object" ? " holds an " : " holds a ";
        throw JsonFieldTypeError(std::string(record) + ": " + key + article + type);
    }
};

// How a value of T is written, and read back strictly: a value of another kind goes to site.fail.
// Specialise it (or pass a codec of your own to jsonField) for other types and tolerant readers.
// A codec may also have `append(out, v)`: the text of write(v) written without building the value.
template <typename T>
struct JsonCodec;

// A codec may also have `readText(v, in, site)`: the member read straight from a text when the
// next token is of the one kind it takes (a string, a list), answering notTaken, before consuming
// anything, for any other; that value is then read as a Json and handed to read().

// dumpJson(Codec::write(v)) appended to out.
template <typename Codec, typename T>
void appendCodecText(std::string& out, const T& v) {
    if constexpr (requires { Codec::append(out, v); }) Codec::append(out, v);
    else appendJsonText(out, Codec::write(v));
}

template <>
struct JsonCodec<bool> {
    static Json write(bool v) { return v; }
    static void append(std::string& out, bool v) { appendJsonBool(out, v); }
    static bool read(const Json& v, const JsonReadSite& site) {
        if (!v.is_boolean()) site.fail(v);
        return v.get<bool>();
    }
};

template <>
struct JsonCodec<qint64> {
    static Json write(qint64 v) { return v; }
    static void append(std::string& out, qint64 v) { appendJsonInteger(out, v); }
    static qint64 read(const Json& v, const JsonReadSite& site) {
        if (!v.is_number_integer()) site.fail(v);
        // An unsigned value past the signed range would wrap.
        if (v.is_number_unsigned() && v.get<quint64>() > quint64(std::numeric_limits<qint64>::max())) site.fail(v);
        return v.get<qint64>();
    }
};

template <>
struct JsonCodec<int> {
    static Json write(int v) { return v; }
    static void append(std::string& out, int v) { appendJsonInteger(out, v); }
    static int read(const Json& v, const JsonReadSite& site) {
        const qint64 n = JsonCodec<qint64>::read(v, site);
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) site.fail(v);
        return int(n);
    }
};

// A string token straight into a QString.
inline TextRead readTextToken(QString& v, JsonTextReader& in) {
    if (!in.next('"')) return TextRead::notTaken;
    return in.string(v) ? TextRead::taken : TextRead::failed;
}

template <>
struct JsonCodec<QString> {
    static Json write(const QString& v) { return v.toStdString(); }
    static void append(std::string& out, const QString& v) { appendJsonString(out, QStringView(v)); }
    static TextRead readText(QString& v, JsonTextReader& in, const JsonReadSite&) { return readTextToken(v, in); }
    static QString read(const Json& v, const JsonReadSite& site) {
        if (!v.is_string()) site.fail(v);
        return toQString(v.get_ref<const std::string&>());
    }
};

template <>
struct JsonCodec<QStringList> {
    static Json write(const QStringList& v) { return toJson(v); }
    static QStringList read(const Json& v, const JsonReadSite& site) {
        if (!v.is_array()) site.fail(v);
        QStringList out;
        out.reserve(qsizetype(v.size()));
        for (const auto& e : v) {
            if (!e.is_string()) site.fail(e);
            out << toQString(e.get_ref<const std::string&>());
        }
        return out;
    }
};

// Nothing is written as null. Reads see present, non-null values only.
template <typename T>
struct JsonCodec<std::optional<T>> {
    static Json write(const std::optional<T>& v) { return v ? JsonCodec<T>::write(*v) : Json(nullptr); }
    static void append(std::string& out, const std::optional<T>& v) {
        if (v) appendCodecText<JsonCodec<T>>(out, *v);
        else out += "null";
    }
    static std::optional<T> read(const Json& v, const JsonReadSite& site) { return JsonCodec<T>::read(v, site); }
    static TextRead readText(std::optional<T>& v, JsonTextReader& in, const JsonReadSite& site)
        requires requires(T& t) { JsonCodec<T>::readText(t, in, site); }
    {
        T t;
        const TextRead r = JsonCodec<T>::readText(t, in, site);
        if (r == TextRead::taken) v = std::move(t);
        return r;
    }
};

template <typename Record>
struct JsonField {
    const char* key;
    Json (*write)(const Record&);
    // Null for a member that the record reads by hand (older shapes, values spread over keys).
    void (*read)(Record&, const Json&, const JsonReadSite&);
    // The text of write(r), written straight from the member; null: through write.
    void (*append)(std::string&, const Record&) = nullptr;
    // The member read straight from a text (see JsonCodec); null: through read.
    TextRead (*readText)(Record&, JsonTextReader&, const JsonReadSite&) = nullptr;
};

namespace json_fields_detail {
template <typename M>
struct MemberOf;
template <typename C, typename T>
struct MemberOf<T C::*> {
    using Class = C;
    using Type = T;
};
} // namespace json_fields_detail

template <auto Member, typename Codec = JsonCodec<typename json_fields_detail::MemberOf<decltype(Member)>::Type>>
constexpr JsonField<typename json_fields_detail::MemberOf<decltype(Member)>::Class> jsonField(const char* key) {
    using Record = typename json_fields_detail::MemberOf<decltype(Member)>::Class;
    using Type = typename json_fields_detail::MemberOf<decltype(Member)>::Type;
    JsonField<Record> f{key, [](const Record& r) -> Json { return Codec::write(r.*Member); }, nullptr,
                        [](std::string& out, const Record& r) { appendCodecText<Codec>(out, r.*Member); }};
    if constexpr (requires(const Json& v, const JsonReadSite& s) { Type(Codec::read(v, s)); })
        f.read = [](Record& r, const Json& v, const JsonReadSite& site) { r.*Member = Codec::read(v, site); };
    if constexpr (requires(Type& t, JsonTextReader& in, const JsonReadSite& s) { Codec::readText(t, in, s); })
        f.readText = [](Record& r, JsonTextReader& in, const JsonReadSite& site) { return Codec::readText(r.*Member, in, site); };
    return f;
}

// Every field, in order; every key is present.
template <typename Record>
Json writeJsonFields(const Record& r, std::type_identity_t<std::span<const JsonField<Record>>> fields) {
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(fields.size());
    for (const auto& f : fields) out[f.key] = f.write(r);
    return out;
}

// A member's name and colon in a map being written: `first` tells whether a comma goes before it.
inline void appendJsonKey(std::string& out, bool& first, const char* key) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, std::string_view(key));
    out += ':';
}

// dumpJson(writeJsonFields(r, fields)) appended to out, without building the map (the keys are distinct).
template <typename Record>
void appendJsonFields(std::string& out, const Record& r, std::type_identity_t<std::span<const JsonField<Record>>> fields) {
    out += '{';
    bool first = true;
    for (const auto& f : fields) {
        appendJsonKey(out, first, f.key);
        if (f.append) f.append(out, r);
        else appendJsonText(out, f.write(r));
    }
    out += '}';
}

// Reads the present, non-null members over the record's values (absence and null keep them).
// Throws JsonFieldTypeError for a value of the wrong type, or when obj is not an object.
template <typename Record>
void readJsonFields(Record& r, const Json& obj, std::type_identity_t<std::span<const JsonField<Record>>> fields,
                    const char* record) {
    if (!obj.is_object()) throw JsonFieldTypeError(std::string(record) + ": not an object");
    // Written maps hold their members in field order: the member after the last one found is
    // tried first, before a search (a map has each key once).
    const auto& members = obj.get_ref<const Json::object_t&>();
    const auto end = members.end();
    auto next = members.begin();
    for (const auto& f : fields) {
        auto at = next != end && next->first == f.key ? next : members.find(f.key);
        if (at == end) continue;
        next = at + 1;
        if (!f.read || at->second.is_null()) continue;
        f.read(r, at->second, JsonReadSite{record, f.key});
    }
}

// readJsonFields over the record's text, member by member, without a tree of it: true when the
// text is an object read as readJsonFields would read its tree. False (the record then partly
// read) for anything left to the tree's reader: not an object, a repeated name, a syntax error.
// `present`, when given, gets one bit per field (at most 64) that had a non-null value.
template <typename Record>
bool readJsonFieldsText(Record& r, JsonTextReader& in, std::type_identity_t<std::span<const JsonField<Record>>> fields,
                        const char* record, std::uint64_t* present = nullptr) {
    if (fields.size() > 64) return false;
    std::uint64_t seen = 0, nonNull = 0;
    std::size_t expected = 0;  // written maps hold their members in field order
    const bool ok = in.object([&](std::string_view key) {
        std::size_t i = expected < fields.size() && key == fields[expected].key ? expected : fields.size();
        for (std::size_t k = 0; i == fields.size() && k < fields.size(); ++k)
            if (key == fields[k].key) i = k;
        if (i == fields.size()) return in.skipValue();
        const std::uint64_t bit = std::uint64_t(1) << i;
        if (seen & bit) return false;
        seen |= bit;
        expected = i + 1;
        const auto& f = fields[i];
        if (in.null()) return true;
        nonNull |= bit;
        if (!f.read) return in.skipValue();
        const JsonReadSite site{record, f.key};
        if (f.readText) {
            const TextRead taken = f.readText(r, in, site);
            if (taken != TextRead::notTaken) return taken == TextRead::taken;
        }
        Json v;
        if (!in.value(v)) return false;
        f.read(r, v, site);
        return true;
    });
    if (present) *present = nonNull;
    return ok;
}

} // namespace qn
