/*
 * Reads a remote configuration from an API reply or from a saved copy, and writes that copy. A
 * reply's nested sections become a flat list of entries with an index by key. The exact text its
 * signature covers is built first and kept beside them, because flattening drops parts that this
 * text holds. The saved copy carries the text along, so a signature can still be checked after a
 * reload. A wrongly typed version, timestamp or config throws std::invalid_argument, whereas a
 * date that cannot be read counts as absent.
 */
#include "models/remote_config.h"

#include "core/crypto/crypto.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace qn {

namespace remote_config_wire {

std::optional<QDateTime> parseDate(const Json& value) {
    // Whole numbers are seconds since the epoch, held as local time; a number such as 12.5 is not
    // an integer and gives nothing.
    if (value.is_number_integer()) {
        return QDateTime::fromSecsSinceEpoch(*jsonInteger(value), Qt::LocalTime);
    }
    if (value.is_string()) {
        const auto text = toQString(value.get_ref<const std::string&>()).trimmed();
        auto dt = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!dt.isValid()) dt = QDateTime::fromString(text, Qt::ISODate);
        if (!dt.isValid()) return std::nullopt;
        return dt;
    }
    return std::nullopt;
}

// Local times are written without an offset and UTC ones with a Z, so parseDate reads each back in
// the same time spec.
QString formatDate(const QDateTime& date) {
    if (date.timeSpec() == Qt::UTC) return date.toString(Qt::ISODateWithMs);
    if (date.timeSpec() == Qt::LocalTime) return date.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    return date.toString(Qt::ISODateWithMs);
}

std::string formatReal(double value) {
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest round-trip digits in scientific form, then laid out as the signer writes numbers:
    // plain decimals between 1e-7 and 1e21, exponent form outside.
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double:
    // 0.00015 becomes 1.5e-04.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string sign;
    if (!sci.empty() && sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto ePos = sci.find('e');
    std::string mantissa = sci.substr(0, ePos);
    const int exp10 = std::stoi(sci.substr(ePos + 1));
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);
    const int k = int(digits.size());
    const int n = exp10 + 1;  // position of the decimal point relative to the digits
    std::string out;
    // 100.0 has the digit 1 and n = 3, so two zeros follow it. The ending .0 keeps a real distinct
    // from the integer 100 in the signed text.
    if (k <= n && n <= 21) {
        out = digits + std::string(size_t(n - k), '0') + ".0";
    } else if (0 < n && n <= 21) {
        // 1.5 has digits 15 and n = 1, so the point falls after the first digit.
        out = digits.substr(0, size_t(n)) + "." + digits.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        // 0.00015 has digits 15 and n = -3, so three zeros follow the point. 1e-6 (n = -5) still
        // lands here, while 1e-7 (n = -6) takes the exponent form.
        out = "0." + std::string(size_t(-n), '0') + digits;
    } else {
        out = digits.substr(0, 1);
        if (k > 1) out += "." + digits.substr(1);
        const int e = n - 1;
        // The exponent has an explicit sign and no zero padding: 1e+21, 1e-7.
        out += e >= 0 ? "e+" : "e-";
        out += std::to_string(std::abs(e));
    }
    return sign + out;
}

namespace {
void writeString(std::string& out, const std::string& s) {
    out.push_back('"');
    // The bytes must be unsigned: as negative chars, UTF-8 bytes from 0x80 up would pass the c <
    // 0x20 test and be escaped instead of copied through.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
                out += esc;
            } else {
                out.push_back(char(c));
            }
        }
    }
    out.push_back('"');
}

// Adds no whitespace and does no sorting: members appear in the order the object iterates them.
// Any change to this output changes the signed text, and with it every signature computed from it.
void writeValue(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            writeString(out, it.key());
            out.push_back(':');
            writeValue(out, it.value());
        }
        out.push_back('}');
        break;
    }
    case Json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first) out.push_back(',');
            first = false;
            writeValue(out, e);
        }
        out.push_back(']');
        break;
    }
    case Json::value_t::string: writeString(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: out += formatReal(v.get<double>()); break;
    default: out += "null"; break;
    }
}
} // namespace

std::string canonicalJson(const Json& value) {
    std::string out;
    writeValue(out, value);
    return out;
}

// Timestamp 100, version 3 and an empty config give 100|3|{}. A config that is not an object is
// signed as {} too.
QByteArray signedText(qint64 timestamp, qint64 version, const Json& config) {
    std::string text = std::to_string(timestamp) + "|" + std::to_string(version) + "|" +
                       (config.is_object() ? canonicalJson(config) : std::string("{}"));
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString signatureOf(const QByteArray& text, const QByteArray& key) {
    return crypto::toHexLower(crypto::hmacSha256(key, text));
}

// An empty signature is refused before any hashing. The given one is compared as it stands,
// without trimming or case folding, and in constant time so that timing does not reveal how much
// of it matched.
bool signatureMatches(const QByteArray& text, const QString& signature, const QByteArray& key) {
    if (signature.isEmpty()) return false;
    return crypto::constantTimeEquals(signatureOf(text, key).toLatin1(), signature.toUtf8());
}

} // namespace remote_config_wire

using namespace remote_config_wire;

RemoteConfigEntry RemoteConfigEntry::fromJson(const Json& obj) {
    RemoteConfigEntry e;
    if (auto it = obj.find("value"); it != obj.end()) e.value = *it;
    // Only a JSON true turns the override on; 1 or the string "true" leaves it off.
    if (auto it = obj.find("force_override"); it != obj.end()) e.forceOverride = it->is_boolean() && it->get<bool>();
    if (auto t = readString(obj, "type")) e.type = *t;
    // A reason that is not a string is kept as its JSON text rather than lost.
    if (auto r = obj.find("force_reason"); r != obj.end() && !r->is_null())
        e.forceReason = r->is_string() ? toQString(r->get_ref<const std::string&>()) : toQString(r->dump());
    if (auto x = obj.find("force_expiry"); x != obj.end()) e.forceExpiry = parseDate(*x);
    return e;
}

Json RemoteConfigEntry::toJson() const {
    Json o = Json::object();
    o["value"] = value;
    o["force_override"] = forceOverride;
    o["type"] = type.toStdString();
    // Absent optionals are left out, which fromJson reads back as absent.
    if (forceReason) o["force_reason"] = forceReason->toStdString();
    if (forceExpiry) o["force_expiry"] = formatDate(*forceExpiry).toStdString();
    return o;
}

// The pointer leads into _entries, so it must not be kept past the next setEntries or the life of
// this object. An unknown key gives nullptr.
const RemoteConfigEntry* RemoteConfig::entry(const QString& key) const {
    auto it = _index.constFind(key);
    return it == _index.constEnd() ? nullptr : &_entries[size_t(*it)].second;
}

// Replaces list and index together, since the index holds positions in the list. For a repeated
// key the last position wins in lookups, though both entries stay in the list.
void RemoteConfig::setEntries(std::vector<std::pair<QString, RemoteConfigEntry>> entries) {
    _entries = std::move(entries);
    _index.clear();
    for (int i = 0; i < int(_entries.size()); ++i) _index.insert(_entries[size_t(i)].first, i);
}

// {"ui":{"theme":{"value":1}}} gives one entry named ui.theme. Sections and settings that are not
// objects are skipped. Names containing dots can collide: a.b with c and a with b.c both give
// a.b.c.
std::vector<std::pair<QString, RemoteConfigEntry>> RemoteConfig::flattenConfig(const Json& config) {
    std::vector<std::pair<QString, RemoteConfigEntry>> out;
    if (!config.is_object()) return out;
    for (auto s = config.begin(); s != config.end(); ++s) {
        if (!s.value().is_object()) continue;
        for (auto k = s.value().begin(); k != s.value().end(); ++k) {
            if (!k.value().is_object()) continue;
            out.emplace_back(toQString(s.key()) + QLatin1Char('.') + toQString(k.key()),
                             RemoteConfigEntry::fromJson(k.value()));
        }
    }
    return out;
}

namespace {
// Absent and null both count as 0, but any other non-integer throws, even 3.0.
qint64 intMember(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return 0;
    if (!it->is_number_integer()) throw std::invalid_argument(std::string(key) + " is not an integer");
    return *jsonInteger(*it);
}

// Like intMember, except that absence stays distinguishable from a real 0.
std::optional<qint64> optionalIntMember(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_integer()) throw std::invalid_argument(std::string(key) + " is not an integer");
    return jsonInteger(*it);
}
} // namespace

RemoteConfig RemoteConfig::fromApiData(const Json& data, const QDateTime& now) {
    RemoteConfig c;
    c.version = intMember(data, "version");
    c.timestamp = intMember(data, "timestamp");
    if (auto s = data.find("signature"); s != data.end() && !s->is_null())
        c.signature = s->is_string() ? toQString(s->get_ref<const std::string&>()) : toQString(s->dump());
    Json config = Json::object();
    if (auto it = data.find("config"); it != data.end() && !it->is_null()) {
        if (!it->is_object()) throw std::invalid_argument("config is not an object");
        config = *it;
    }
    // Built from the config as received; the flattened entries could not reproduce it, as skipped
    // members are gone from them.
    c.signedText = remote_config_wire::signedText(c.timestamp, c.version, config);
    if (auto it = data.find("expires_at"); it != data.end()) c.expiresAt = parseDate(*it);
    c.cacheTtlSeconds = optionalIntMember(data, "cache_ttl_seconds");
    c.cachedAt = now;
    c.setEntries(flattenConfig(config));
    return c;
}

Json RemoteConfig::toJson() const {
    Json o = Json::object();
    o["version"] = version;
    o["timestamp"] = timestamp;
    o["signature"] = signature.toStdString();
    o["expires_at"] = expiresAt ? Json(formatDate(*expiresAt).toStdString()) : Json(nullptr);
    o["cache_ttl_seconds"] = cacheTtlSeconds ? Json(*cacheTtlSeconds) : Json(nullptr);
    o["cached_at"] = formatDate(cachedAt).toStdString();
    Json entries = Json::object();
    // Entries are saved under their flat names, so fromJson takes them directly without
    // flattenConfig.
    for (const auto& [k, e] : _entries) entries[k.toStdString()] = e.toJson();
    o["entries"] = std::move(entries);
    o["signed_text"] = signedText.toStdString();
    return o;
}

// Stricter than fromApiData about the signature: one that is not a string throws instead of being
// kept as JSON text.
RemoteConfig RemoteConfig::fromJson(const Json& obj, const QDateTime& now) {
    if (!obj.is_object()) throw std::invalid_argument("cache is not an object");
    RemoteConfig c;
    c.version = intMember(obj, "version");
    c.timestamp = intMember(obj, "timestamp");
    if (auto s = obj.find("signature"); s != obj.end() && !s->is_null()) {
        if (!s->is_string()) throw std::invalid_argument("signature is not a text");
        c.signature = toQString(s->get_ref<const std::string&>());
    }
    if (auto it = obj.find("expires_at"); it != obj.end()) c.expiresAt = parseDate(*it);
    c.cacheTtlSeconds = optionalIntMember(obj, "cache_ttl_seconds");
    std::optional<QDateTime> cached;
    if (auto it = obj.find("cached_at"); it != obj.end()) cached = parseDate(*it);
    // The saved time is kept so that a reload does not make the copy look newer; now stands in
    // only when that time is missing or unreadable.
    c.cachedAt = cached ? *cached : now;
    // Restored byte for byte, never rebuilt from the entries; without a saved string it stays as
    // constructed.
    if (auto st = obj.find("signed_text"); st != obj.end() && st->is_string()) {
        const auto& text = st->get_ref<const std::string&>();
        c.signedText = QByteArray(text.data(), qsizetype(text.size()));
    }
    std::vector<std::pair<QString, RemoteConfigEntry>> entries;
    if (auto it = obj.find("entries"); it != obj.end() && !it->is_null()) {
        if (!it->is_object()) throw std::invalid_argument("entries is not an object");
        for (auto e = it->begin(); e != it->end(); ++e) {
            if (!e.value().is_object()) continue;
            entries.emplace_back(toQString(e.key()), RemoteConfigEntry::fromJson(e.value()));
        }
    }
    c.setEntries(std::move(entries));
    return c;
}

// Gives no value whatever the key, as do the two lookups below.
std::optional<QStringList> RemoteConfigLookup::getStringList(const QString&) const { return std::nullopt; }
std::optional<QList<qint64>> RemoteConfigLookup::getIntList(const QString&) const { return std::nullopt; }
std::optional<QList<QPair<QString, QString>>> RemoteConfigLookup::getStringMap(const QString&) const { return std::nullopt; }

} // namespace qn
