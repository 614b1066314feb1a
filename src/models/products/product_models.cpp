/*
 * Moves products and their nodes between records, JSON trees and JSON text, and makes the short
 * tags that replace secrets in logs. Packages, their nodes and new-system nodes are each described
 * by one field table, which drives reading and writing in both forms. Classic nodes and the
 * product itself are written by hand twice, as a tree and as text, and the two versions must keep
 * the same keys in the same order. Text is read through readProductJson, which builds the large
 * lists directly and passes the rest through a small tree to the code that fromJson uses. The log
 * tags share one key for the whole process, which useInstallationTagKey can replace with a stored
 * one.
 */
#include "models/products/product_models.h"
#include "models/products/product_json_text.h"

#include "core/crypto/crypto.h"
#include "core/json/json_fields.h"
#include "core/log/log.h"
#include "core/platform/paths.h"
#include "core/platform/regular_file.h"
#include "utils/common_utils.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace qn {

namespace {

// A string gives its content without quotes; other values give their compact JSON, so 443 becomes
// "443" and true becomes "true".
QString textOf(const Json& v) {
    if (v.is_string()) return toQString(v.get_ref<const std::string&>());
    return toQString(dumpJson(v));
}

// Treats an explicit null like an absent key, and the readers below rely on that. The pointer
// leads into obj and holds only while obj lives unchanged.
const Json* member(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

// Absent and null give no value, but a value of another type is refused rather than converted. The
// record name and key go into the error.
std::optional<QString> optText(const Json& obj, const char* key, const char* record) {
    const Json* v = member(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) JsonReadSite{record, key}.fail(*v);
    return toQString(v->get_ref<const std::string&>());
}

QString reqText(const Json& obj, const char* key, const char* record) {
    const Json* v = member(obj, key);
    if (!v) throw JsonFieldTypeError(std::string(record) + ": " + key + " is missing");
    if (!v->is_string()) JsonReadSite{record, key}.fail(*v);
    return toQString(v->get_ref<const std::string&>());
}

// Cuts toward zero: 3.9 gives 3 and -3.9 gives -3. Text and booleans are refused, as are numbers
// that do not fit, so a caller gets either a faithful integer or an exception.
qint64 truncated(const Json& v, const char* key, const char* record) {
    if (v.is_number_integer()) {
        // An unsigned value above the signed maximum would turn negative in the conversion below.
        if (v.is_number_unsigned() && v.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            JsonReadSite{record, key}.fail(v);
        return v.get<qint64>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Converting a double outside the integer's range is undefined behaviour in C++. The bound
        // lies a little under 2^63, about 9.223e18, and NaN and the infinities are caught by the
        // first test.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) JsonReadSite{record, key}.fail(v);
        return qint64(std::trunc(d));
    }
    JsonReadSite{record, key}.fail(v);
}

qint64 reqNumber(const Json& obj, const char* key, const char* record) {
    const Json* v = member(obj, key);
    if (!v) throw JsonFieldTypeError(std::string(record) + ": " + key + " is missing");
    return truncated(*v, key, record);
}

// Keeps absent apart from zero, which matters for fields written back as null when they hold no
// value.
std::optional<qint64> optNumber(const Json& obj, const char* key, const char* record) {
    const Json* v = member(obj, key);
    if (!v) return std::nullopt;
    return truncated(*v, key, record);
}

// A missing value is written as null, so the key stays in the object and the set of keys does not
// depend on the data.
Json optJson(const std::optional<QString>& s) { return s ? Json(s->toStdString()) : Json(nullptr); }
Json optJson(const std::optional<qint64>& n) { return n ? Json(*n) : Json(nullptr); }

// Compares exactly, case included, with the words that wireName writes, so reading and writing
// share one list of spellings. The caller decides what a word outside the list means: an unknown
// value for crypto, an exception for a region.
template <typename E, size_t N>
std::optional<E> fromWireExact(const QString& word, const E (&values)[N]) {
    for (E e : values)
        if (wireName(e) == word) return e;
    return std::nullopt;
}

// A value left out of these lists can still be written but is not recognised when read back. The
// unknown entries are included so that a stored "unknown" is itself a known word.
constexpr NewProtocolType kProtocols[] = {NewProtocolType::vless,   NewProtocolType::hysteria2,
                                          NewProtocolType::shadowsocks, NewProtocolType::trojan,
                                          NewProtocolType::anytls,  NewProtocolType::vmess,
                                          NewProtocolType::unknown};
constexpr UserProductNetworkType kNetworks[] = {UserProductNetworkType::tcp, UserProductNetworkType::websocket,
                                                UserProductNetworkType::unknown};
constexpr UserProductCrypto kCryptos[] = {UserProductCrypto::none, UserProductCrypto::automatic,
                                          UserProductCrypto::unknown};
constexpr Country kCountries[] = {Country::jp, Country::us, Country::uk,    Country::cn,    Country::hk,
                                  Country::sg, Country::tw, Country::au,    Country::de,    Country::ca,
                                  Country::india, Country::global, Country::kr, Country::unknown};

// The records read straight from their texts (defined with their field tables below).
bool readRecordText(NodeInfo& r, JsonTextReader& in);
bool readRecordText(PackageInfo& r, JsonTextReader& in);
bool readRecordText(NewSystemProduct& r, JsonTextReader& in);

// A list of records straight from its text; `reserve` counts its elements first (lists of
// thousands of nodes are then allocated once, at their size).
template <typename T>
TextRead readRecordListText(QList<T>& v, JsonTextReader& in, bool reserve) {
    // The test leaves the bracket unread: readProductJson asks the same question just before it
    // calls here, and array() still needs the bracket. Another kind of value is reported as not
    // taken, with nothing consumed.
    if (!in.next('[')) return TextRead::notTaken;
    // The list is built aside and moved into v at the end, so a record that fails halfway leaves v
    // as it was.
    QList<T> out;
    if (reserve) out.reserve(in.elementCountHint());
    const bool ok = in.array([&] {
        // A fresh record for each element keeps members that are absent from one element from
        // inheriting the previous one's values.
        T t;
        if (!readRecordText(t, in)) return false;
        out.push_back(std::move(t));
        return true;
    });
    if (!ok) return TextRead::failed;
    v = std::move(out);
    return TextRead::taken;
}

// The records' texts (defined with their field tables below).
void appendRecordText(std::string& out, const NodeInfo& r);
void appendRecordText(std::string& out, const PackageInfo& r);
void appendRecordText(std::string& out, const NewSystemProduct& r);
void appendRecordText(std::string& out, const UserClassicVmessProduct& r);

// Must give the same text as dumping listJson of the same list. The comma goes before every
// element but the first, and an empty list gives [].
template <typename T>
void appendListText(std::string& out, const QList<T>& list) {
    out += '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        appendRecordText(out, list[i]);
    }
    out += ']';
}

// Starts from an explicit array, so that an empty list is written as [] and not as null; readers
// tell the two apart.
template <typename T>
Json listJson(const QList<T>& list) {
    Json out = Json::array();
    for (const auto& e : list) out.push_back(e.toJson());
    return out;
}

// No value means the key was absent or null, while an empty array gives an empty list. One element
// that fromJson refuses ends the whole read with its exception.
template <typename T>
std::optional<QList<T>> readList(const Json& obj, const char* key, const char* record) {
    const Json* v = member(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_array()) JsonReadSite{record, key}.fail(*v);
    QList<T> out;
    out.reserve(qsizetype(v->size()));
    for (const auto& e : *v) out.push_back(T::fromJson(e));
    return out;
}

// Codecs for the panel's loose shapes: texts that may arrive as numbers, numbers as texts or reals.
struct LenientText {
    // Reading accepts whatever textOf can render, with null as empty text. Writing gives a string
    // in each case, so a value that arrived as the number 443 is stored as "443".
    static Json write(const QString& v) { return v.toStdString(); }
    static void append(std::string& out, const QString& v) { appendJsonString(out, QStringView(v)); }
    static TextRead readText(QString& v, JsonTextReader& in, const JsonReadSite&) { return readTextToken(v, in); }
    static QString read(const Json& v, const JsonReadSite&) { return NodeInfo::_stringFromJson(v); }
};
// Reads numbers and numeric text, but writes a plain number. A number that does not fit becomes 0
// instead of stopping the whole record.
struct LenientInteger {
    static Json write(qint64 v) { return v; }
    static void append(std::string& out, qint64 v) { appendJsonInteger(out, v); }
    static qint64 read(const Json& v, const JsonReadSite&) { return NodeInfo::_intFromJson(v); }
};
// Reads through _doubleFromJson, where text that is no finite number counts as 0.
struct LenientReal {
    static Json write(double v) { return v; }
    static double read(const Json& v, const JsonReadSite&) { return PackageInfo::_doubleFromJson(v); }
};
// A number, real ones cut toward zero; anything else is refused.
struct TruncatedInteger {
    static Json write(qint64 v) { return v; }
    static void append(std::string& out, qint64 v) { appendJsonInteger(out, v); }
    // The site is passed on so that a refusal names the record and key at fault.
    static qint64 read(const Json& v, const JsonReadSite& site) { return truncated(v, site.key, site.record); }
};
// Kept as it came (absent is null).
struct RawJson {
    static Json write(const Json& v) { return v; }
    static void append(std::string& out, const Json& v) { appendJsonText(out, v); }
    static Json read(const Json& v, const JsonReadSite&) { return v; }
};
// Checks the outer shape alone: the elements are kept as they came, and whoever uses them has to
// check their types.
struct JsonArray {
    static Json write(const Json& v) { return v; }
    static void append(std::string& out, const Json& v) { appendJsonText(out, v); }
    static Json read(const Json& v, const JsonReadSite& site) {
        if (!v.is_array()) site.fail(v);
        return v;
    }
};
// Carries nested records through both forms. The tree reader throws on a bad element, while the
// text reader reports failure, and the product is then left to the tree's reader.
template <typename T>
struct RecordList {
    static Json write(const QList<T>& v) { return listJson(v); }
    static void append(std::string& out, const QList<T>& v) { appendListText(out, v); }
    static QList<T> read(const Json& v, const JsonReadSite& site) {
        if (!v.is_array()) site.fail(v);
        QList<T> out;
        out.reserve(qsizetype(v.size()));
        for (const auto& e : v) out.push_back(T::fromJson(e));
        return out;
    }
    static TextRead readText(QList<T>& v, JsonTextReader& in, const JsonReadSite&) {
        return readRecordListText(v, in, true);
    }
};
// Stricter in spelling than newProtocolTypeFromWire: nothing is trimmed or lower-cased, so "VLESS"
// reads as unknown, and no warning is logged. A value that is not a string is refused.
struct ProtocolWord {
    static Json write(NewProtocolType v) { return wireName(v).toStdString(); }
    static void append(std::string& out, NewProtocolType v) { appendJsonString(out, QStringView(wireName(v))); }
    static NewProtocolType read(const Json& v, const JsonReadSite& site) {
        if (!v.is_string()) site.fail(v);
        return fromWireExact(toQString(v.get_ref<const std::string&>()), kProtocols).value_or(NewProtocolType::unknown);
    }
};

} // namespace

// These words are both written to stored products and matched on reading, so changing one makes
// older stored nodes read as unknown.
QString wireName(NewProtocolType v) {
    switch (v) {
    case NewProtocolType::vless: return QStringLiteral("vless");
    case NewProtocolType::hysteria2: return QStringLiteral("hysteria2");
    case NewProtocolType::shadowsocks: return QStringLiteral("shadowsocks");
    case NewProtocolType::trojan: return QStringLiteral("trojan");
    case NewProtocolType::anytls: return QStringLiteral("anytls");
    case NewProtocolType::vmess: return QStringLiteral("vmess");
    case NewProtocolType::unknown: break;
    }
    return QStringLiteral("unknown");
}

// The word for websocket is "ws". The exact readers know that spelling alone; the longer one is
// accepted in networkTypeFromWire.
QString wireName(UserProductNetworkType v) {
    switch (v) {
    case UserProductNetworkType::tcp: return QStringLiteral("tcp");
    case UserProductNetworkType::websocket: return QStringLiteral("ws");
    case UserProductNetworkType::unknown: break;
    }
    return QStringLiteral("unknown");
}

QString wireName(UserProductCrypto v) {
    switch (v) {
    case UserProductCrypto::none: return QStringLiteral("none");
    case UserProductCrypto::automatic: return QStringLiteral("auto");
    case UserProductCrypto::unknown: break;
    }
    return QStringLiteral("unknown");
}

// The enum's number is the index, so this array must follow the order in which Country is
// declared. A country added without a name here would read past the end or shift the names after
// it.
QString wireName(Country v) {
    static const char* const names[] = {"jp", "us", "uk", "cn", "hk", "sg", "tw",
                                        "au", "de", "ca", "in", "global", "kr", "unknown"};
    return QString::fromLatin1(names[int(v)]);
}

QString wireName(AuthProvider v) {
    return v == AuthProvider::whmcs ? QStringLiteral("whmcs") : QStringLiteral("xboard");
}

QString enumText(NewProtocolType v) { return QStringLiteral("NewProtocolType.") + wireName(v); }

// Takes a word in any case and with outer spaces. An empty word is read as vless, while an
// unrecognised one becomes unknown, which isProtocolSupported then rejects.
NewProtocolType newProtocolTypeFromWire(const QString& word) {
    const QString w = word.trimmed().toLower();
    if (w.isEmpty()) {
        log::warn(QStringLiteral("⚠️ Node arrived with no protocol type — assuming vless (legacy shape)"));
        return NewProtocolType::vless;
    }
    // The word "unknown" is itself in the list, so it is set aside here and ends in the warning
    // below like any other unusable word. The warning quotes at most 64 characters, which bounds
    // the log line.
    if (auto p = fromWireExact(w, kProtocols); p && *p != NewProtocolType::unknown) return *p;
    log::warn(QStringLiteral("⚠️ Unknown protocol \"%1\" from the panel — marking the node as needing an app "
                             "update instead of guessing a protocol")
                  .arg(w.left(64)));
    return NewProtocolType::unknown;
}

// An empty word means tcp and passes without a warning, unlike an empty protocol. " WebSocket "
// and "ws" both give websocket after the trimming and lower-casing.
UserProductNetworkType networkTypeFromWire(const QString& word) {
    const QString w = word.trimmed().toLower();
    if (w == QLatin1String("ws") || w == QLatin1String("websocket")) return UserProductNetworkType::websocket;
    if (w == QLatin1String("tcp") || w.isEmpty()) return UserProductNetworkType::tcp;
    log::warn(QStringLiteral("⚠️ Unknown transport \"%1\" from the panel — marking the node as needing an app "
                             "update instead of dialing it as tcp")
                  .arg(w.left(64)));
    return UserProductNetworkType::unknown;
}

// ---- NodeInfo

qint64 NodeInfo::_intFromJson(const Json& v) {
    if (v.is_null()) return 0;
    // truncated throws for a number that does not fit, and here that becomes 0. The names passed
    // to it are empty because its message is discarded.
    if (v.is_number_integer() || v.is_number_float()) {
        try {
            return truncated(v, "", "");
        } catch (const std::exception&) {
            return 0;
        }
    }
    // Other values go on as text: a string with its content, a boolean as the word "true" or
    // "false".
    return parseIntTolerant(Json(textOf(v).toStdString()));
}

QString NodeInfo::_stringFromJson(const Json& v) { return v.is_null() ? QString() : textOf(v); }

namespace {
// This one table serves fromJson, toJson and both text functions, so a field added here reaches
// all four. Renaming a key cuts off the values stored under the old one.
constexpr JsonField<NodeInfo> kNodeInfoFields[] = {
    jsonField<&NodeInfo::type, LenientText>("type"),
    jsonField<&NodeInfo::name, LenientText>("name"),
    jsonField<&NodeInfo::address, LenientText>("address"),
    jsonField<&NodeInfo::clientPort, LenientText>("client_port"),
    jsonField<&NodeInfo::backendPort, LenientInteger>("backend_port"),
    jsonField<&NodeInfo::tls>("tls"),
    jsonField<&NodeInfo::network, LenientText>("network"),
    jsonField<&NodeInfo::snidomain>("snidomain"),
    jsonField<&NodeInfo::networkSettingsJson, RawJson>("network_settings_json"),
    jsonField<&NodeInfo::encryption>("encryption"),
    jsonField<&NodeInfo::rate, LenientInteger>("rate"),
    jsonField<&NodeInfo::trafficRate, LenientInteger>("traffic_rate"),
    jsonField<&NodeInfo::country, LenientText>("country"),
    jsonField<&NodeInfo::limit, LenientInteger>("limit"),
    jsonField<&NodeInfo::speedLimit, LenientInteger>("speed_limit"),
    jsonField<&NodeInfo::tag, LenientText>("tag"),
    jsonField<&NodeInfo::online, LenientInteger>("online"),
    jsonField<&NodeInfo::serverKey>("server_key"),
};
} // namespace

NodeInfo NodeInfo::fromJson(const Json& j) {
    NodeInfo n;
    readJsonFields(n, j, kNodeInfoFields, "NodeInfo");
    return n;
}

Json NodeInfo::toJson() const { return writeJsonFields(*this, kNodeInfoFields); }

namespace {
// Defined here because it needs the table, but declared before the list templates: they call it,
// and a function in an unnamed namespace must be visible where the template is written.
void appendRecordText(std::string& out, const NodeInfo& r) { appendJsonFields(out, r, kNodeInfoFields); }
bool readRecordText(NodeInfo& r, JsonTextReader& in) { return readJsonFieldsText(r, in, kNodeInfoFields, "NodeInfo"); }
} // namespace

// ---- PackageInfo

double PackageInfo::_doubleFromJson(const Json& v) {
    // A number passes unchanged. Text is trimmed first, so " 12.5 " gives 12.5, and text that does
    // not parse gives 0.
    if (v.is_null()) return 0;
    if (v.is_number()) return v.get<double>();
    bool ok = false;
    const double d = textOf(v).trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0;
}

namespace {
// The counters and texts here are lenient, but usage_log, usage_day and node must be arrays when
// present, or the package is refused.
constexpr JsonField<PackageInfo> kPackageInfoFields[] = {
    jsonField<&PackageInfo::status, LenientText>("status"),
    jsonField<&PackageInfo::uuid, LenientText>("uuid"),
    jsonField<&PackageInfo::upload, LenientInteger>("upload"),
    jsonField<&PackageInfo::download, LenientInteger>("download"),
    jsonField<&PackageInfo::transferEnable, LenientInteger>("transfer_enable"),
    jsonField<&PackageInfo::remainingTraffic, LenientReal>("remaining_traffic"),
    jsonField<&PackageInfo::allTraffic, LenientReal>("all_traffic"),
    jsonField<&PackageInfo::percentage, LenientReal>("percentage"),
    jsonField<&PackageInfo::enableSubscription, LenientText>("enable_subscription"),
    jsonField<&PackageInfo::githubResource, LenientText>("github_resource"),
    jsonField<&PackageInfo::lastUseTime, LenientInteger>("last_use_time"),
    jsonField<&PackageInfo::packageName, LenientText>("package_name"),
    jsonField<&PackageInfo::nextDueDate, LenientText>("next_due_date"),
    jsonField<&PackageInfo::usageLog, JsonArray>("usage_log"),
    jsonField<&PackageInfo::usageDay, JsonArray>("usage_day"),
    jsonField<&PackageInfo::node, RecordList<NodeInfo>>("node"),
    jsonField<&PackageInfo::app, RawJson>("app"),
};
} // namespace

PackageInfo PackageInfo::fromJson(const Json& j) {
    PackageInfo p;
    readJsonFields(p, j, kPackageInfoFields, "PackageInfo");
    return p;
}

Json PackageInfo::toJson() const { return writeJsonFields(*this, kPackageInfoFields); }

namespace {
void appendRecordText(std::string& out, const PackageInfo& r) { appendJsonFields(out, r, kPackageInfoFields); }
bool readRecordText(PackageInfo& r, JsonTextReader& in) {
    return readJsonFieldsText(r, in, kPackageInfoFields, "PackageInfo");
}
} // namespace

// ---- NewSystemProduct

namespace {
// The first four rows must stay first and in these places: readRecordText below tests their
// presence by position. New rows belong after them.
constexpr JsonField<NewSystemProduct> kNewSystemProductFields[] = {
    jsonField<&NewSystemProduct::name>("name"),
    jsonField<&NewSystemProduct::address>("address"),
    jsonField<&NewSystemProduct::port, TruncatedInteger>("port"),
    jsonField<&NewSystemProduct::protocolType, ProtocolWord>("protocolType"),
    jsonField<&NewSystemProduct::serverKey>("serverKey"),
    jsonField<&NewSystemProduct::method>("method"),
    jsonField<&NewSystemProduct::password>("password"),
    jsonField<&NewSystemProduct::obfsPassword>("obfsPassword"),
    jsonField<&NewSystemProduct::serverName>("serverName"),
    jsonField<&NewSystemProduct::publicKey>("publicKey"),
    jsonField<&NewSystemProduct::shortId>("shortId"),
    jsonField<&NewSystemProduct::tls>("tls"),
    jsonField<&NewSystemProduct::wsPath>("wsPath"),
    jsonField<&NewSystemProduct::sni>("sni"),
    jsonField<&NewSystemProduct::uuid>("uuid"),
    jsonField<&NewSystemProduct::flow>("flow"),
    jsonField<&NewSystemProduct::fingerprint>("fingerprint"),
    jsonField<&NewSystemProduct::country>("country"),
    jsonField<&NewSystemProduct::allowInsecure>("allow_insecure"),
    jsonField<&NewSystemProduct::networkSettingsJson, RawJson>("network_settings_json"),
    jsonField<&NewSystemProduct::clientPortRange>("clientPortRange"),
    jsonField<&NewSystemProduct::speedLimit, TruncatedInteger>("speed_limit"),
};
} // namespace

// The required keys are checked before the table is read, so a missing or null one is reported by
// name and not silently left at its default.
NewSystemProduct NewSystemProduct::fromJson(const Json& j) {
    static constexpr const char* R = "NewSystemProduct";
    if (!j.is_object()) throw JsonFieldTypeError("NewSystemProduct: not an object");
    for (const char* key : {"name", "address", "port"})
        if (!member(j, key)) throw JsonFieldTypeError(std::string(R) + ": " + key + " is missing");
    // A missing protocol raises a different exception type from the other missing keys, which
    // matters to callers that catch by type.
    if (!member(j, "protocolType")) throw std::invalid_argument("NewSystemProduct: protocolType is missing");
    NewSystemProduct n;
    readJsonFields(n, j, kNewSystemProductFields, R);
    return n;
}

Json NewSystemProduct::toJson() const { return writeJsonFields(*this, kNewSystemProductFields); }

namespace {
void appendRecordText(std::string& out, const NewSystemProduct& r) { appendJsonFields(out, r, kNewSystemProductFields); }
bool readRecordText(NewSystemProduct& r, JsonTextReader& in) {
    // Bit n stands for row n of the table. A node without a port lacks bit 2, so its low bits are
    // at most 0xB and the test against 0xF fails; the text then goes to the tree's reader, which
    // throws the proper error.
    std::uint64_t present = 0;
    if (!readJsonFieldsText(r, in, kNewSystemProductFields, "NewSystemProduct", &present)) return false;
    // name, address, port and protocolType, which fromJson requires, lead the table.
    return (present & 0xF) == 0xF;
}
} // namespace

// ---- UserClassicVmessProduct

UserClassicVmessProduct UserClassicVmessProduct::fromJson(const Json& source) {
    static constexpr const char* R = "UserClassicVmessProduct";
    if (!source.is_object()) throw JsonFieldTypeError("UserClassicVmessProduct: not an object");
    // A copy, because the lower-cased words are written into it while the caller's tree stays
    // untouched.
    Json j = source;
    // The words are matched exactly further down, so "AUTO" has to become "auto" here to be
    // recognised. Absent ones are passed over and reported later as missing.
    for (const char* k : {"crypto", "network"}) {
        if (const Json* v = member(source, k)) {
            if (!v->is_string()) JsonReadSite{R, k}.fail(*v);
            j[k] = toQString(v->get_ref<const std::string&>()).toLower().toStdString();
        }
    }
    // Missing name, address or uuid costs a single warning and leaves the record's defaults in
    // place. The port, crypto, tls and network keys get no such leniency: without one of them the
    // node is refused.
    QStringList missing;
    for (const char* k : {"name", "address", "uuid"})
        if (!member(j, k)) missing << QString::fromLatin1(k);
    if (!missing.isEmpty())
        log::warn(QStringLiteral("⚠️ Classic node missing %1 — substituting placeholders (lenient legacy lane, node kept)")
                      .arg(missing.join(QStringLiteral(", "))));

    UserClassicVmessProduct n;
    if (member(j, "name")) n.name = reqText(j, "name", R);
    if (member(j, "address")) n.address = reqText(j, "address", R);
    if (member(j, "uuid")) n.uuid = reqText(j, "uuid", R);
    n.port = reqNumber(j, "port", R);
    const QString crypto = reqText(j, "crypto", R);
    // An unlisted word keeps the node but marks it unknown, and isProtocolSupported then reports
    // the node as not usable.
    n.crypto = fromWireExact(crypto, kCryptos).value_or(UserProductCrypto::unknown);
    const Json* tls = member(j, "tls");
    if (!tls) throw JsonFieldTypeError("UserClassicVmessProduct: tls is missing");
    // Just true and false are accepted; the number 1 or the text "true" is refused.
    if (!tls->is_boolean()) JsonReadSite{R, "tls"}.fail(*tls);
    n.tls = tls->get<bool>();
    n.host = optText(j, "host", R);
    n.path = optText(j, "path", R);
    const QString network = reqText(j, "network", R);
    n.network = fromWireExact(network, kNetworks).value_or(UserProductNetworkType::unknown);
    n.connectionType = optText(j, "connectionType", R);
    n.wsPath = optText(j, "wsPath", R);
    n.tag1 = optNumber(j, "tag1", R);
    n.tag2 = optNumber(j, "tag2", R);
    // An absent region keeps the record's default. A word that names no country is refused, unlike
    // an unlisted crypto or network word, and its case matters because it is not lower-cased
    // above.
    if (auto region = optText(j, "region", R)) {
        const auto c = fromWireExact(*region, kCountries);
        if (!c) throw std::invalid_argument("UserClassicVmessProduct: region is no known country");
        n.region = *c;
    }
    return n;
}

// Keys and their order must match the text writer for classic nodes below, or the two forms of the
// same node would differ.
Json UserClassicVmessProduct::toJson() const {
    Json o = Json::object();
    o["name"] = name.toStdString();
    o["address"] = address.toStdString();
    o["port"] = port;
    o["crypto"] = wireName(crypto).toStdString();
    o["tls"] = tls;
    o["host"] = optJson(host);
    o["path"] = optJson(path);
    o["network"] = wireName(network).toStdString();
    o["uuid"] = uuid.toStdString();
    o["connectionType"] = optJson(connectionType);
    o["wsPath"] = optJson(wsPath);
    o["tag1"] = optJson(tag1);
    o["tag2"] = optJson(tag2);
    o["region"] = wireName(region).toStdString();
    return o;
}

namespace {
// These overloads depend on the exact member type. A string literal would be taken as a bool,
// since that conversion is preferred to building a QString, so texts have to arrive as QString.
void appendMemberText(std::string& out, const QString& v) { appendJsonString(out, QStringView(v)); }
void appendMemberText(std::string& out, qint64 v) { appendJsonInteger(out, v); }
void appendMemberText(std::string& out, bool v) { appendJsonBool(out, v); }
template <typename T>
void appendMemberText(std::string& out, const QList<T>& list) {
    appendListText(out, list);
}
// Has to stand after the other overloads: for plain numbers and texts, the call inside finds only
// what is declared above it.
template <typename T>
void appendMemberText(std::string& out, const std::optional<T>& v) {
    if (v) appendMemberText(out, *v);
    else out += "null";
}

// A map written member by member, in the order its toJson inserts them.
class ObjectText {
public:
    // The opening brace is written at construction, but the closing one needs close(). Without
    // that last call in the chain the text stays unfinished.
    explicit ObjectText(std::string& out) : _out(out) { _out += '{'; }
    template <typename T>
    ObjectText& operator()(const char* key, const T& value) {
        appendJsonKey(_out, _first, key);
        appendMemberText(_out, value);
        return *this;
    }
    void close() { _out += '}'; }

private:
    // Belongs to the caller and must outlive this object; what it already holds stays in front of
    // the new text.
    std::string& _out;
    bool _first = true;
};

// wireName supplies the enum words here as it does in toJson, so a changed spelling reaches both.
// Empty optionals come out as null and keep their keys.
void appendRecordText(std::string& out, const UserClassicVmessProduct& r) {
    ObjectText(out)("name", r.name)("address", r.address)("port", r.port)("crypto", wireName(r.crypto))("tls", r.tls)(
        "host", r.host)("path", r.path)("network", wireName(r.network))("uuid", r.uuid)("connectionType", r.connectionType)(
        "wsPath", r.wsPath)("tag1", r.tag1)("tag2", r.tag2)("region", wireName(r.region))
        .close();
}
} // namespace

// Follows UserProductsResponse::toJson key by key, so a member added to one must be added to the
// other at the same place.
void appendProductJson(std::string& out, const UserProductsResponse& p) {
    ObjectText(out)("result", p.result)("name", p.name)("email", p.email)("message", p.message)("classic", p.classic)(
        "newSystem", p.newSystem)("u", p.u)("d", p.d)("transferEnable", p.transferEnable)("uuid", p.uuid)(
        "package", p.package)("dueDate", p.dueDate)
        .close();
}

// Returns a reference into the node, which therefore must outlive it. The lambda's return type is
// spelled out because a deduced one would copy the name and leave a reference to a temporary.
const QString& nodeName(const ProductNode& node) {
    return std::visit([](const auto& n) -> const QString& { return n.name; }, node);
}

// ---- UserProductsResponse

namespace {
// fromJson, with the lists of packages and new-system nodes read beforehand when given.
UserProductsResponse productFromJson(const Json& j, std::optional<QList<PackageInfo>> package,
                                     std::optional<QList<NewSystemProduct>> newSystem) {
    static constexpr const char* R = "UserProductsResponse";
    if (!j.is_object()) throw JsonFieldTypeError("UserProductsResponse: not an object");
    UserProductsResponse p;
    // toJson writes the package key even when it has no list to put there, so the key's presence
    // marks the stored shape. contains() is used and not member(), as a null package must count
    // too.
    const bool stored = j.contains("package");
    if (stored) {
        // In the stored shape a null package becomes an empty list. A list already read from the
        // text is moved in, and the tree's value is then not looked at.
        p.package = package ? std::move(package) : readList<PackageInfo>(j, "package", R).value_or(QList<PackageInfo>{});
        p.result = optText(j, "result", R);
    } else {
        // In the other shape a missing result counts as success. The message is taken from this
        // shape alone.
        p.result = optText(j, "result", R).value_or(QStringLiteral("success"));
        p.message = optText(j, "message", R);
    }
    p.name = optText(j, "name", R);
    p.email = optText(j, "email", R);
    p.uuid = optText(j, "uuid", R);
    p.dueDate = optText(j, "dueDate", R);
    p.classic = readList<UserClassicVmessProduct>(j, "classic", R);
    p.newSystem = newSystem ? std::move(newSystem) : readList<NewSystemProduct>(j, "newSystem", R);
    // The three counters differ by shape: stored ones go through parseIntTolerant, whereas the
    // others must be real numbers, with absent or null as 0 and text refused.
    for (auto [key, field] : {std::pair{"u", &p.u}, std::pair{"d", &p.d}, std::pair{"transferEnable", &p.transferEnable}}) {
        if (stored) {
            *field = parseIntTolerant(j.value(key, Json()));
        } else {
            *field = optNumber(j, key, R).value_or(0);
        }
    }
    return p;
}
} // namespace

UserProductsResponse UserProductsResponse::fromJson(const Json& j) { return productFromJson(j, std::nullopt, std::nullopt); }

bool readProductJson(UserProductsResponse& out, JsonTextReader& in) {
    // The members as the tree holds them, but for the two large lists, which are read straight
    // into records and stand in the tree as empty lists.
    Json members = Json::object();
    // Having a value here means the list was read directly, which is how productFromJson tells it
    // from a key that was absent, null or of another type.
    std::optional<QList<PackageInfo>> package;
    std::optional<QList<NewSystemProduct>> newSystem;
    const bool ok = in.object([&](std::string_view key) {
        const std::string name(key);
        // A name seen before stops this reader, since the direct lists could not follow what the
        // tree's reader makes of a repeated key.
        if (members.contains(name)) return false;
        Json& slot = members[name];
        // Only an array is read directly. A null or a wrong type goes to the tree below, so that
        // productFromJson handles it with its usual rules and errors.
        if (key == "package" && in.next('[')) {
            // The empty array keeps the key present, which both the repeat test above and the
            // choice of shape in productFromJson depend on.
            slot = Json::array();
            package.emplace();
            return readRecordListText(*package, in, false) == TextRead::taken;
        }
        if (key == "newSystem" && in.next('[')) {
            slot = Json::array();
            newSystem.emplace();
            return readRecordListText(*newSystem, in, true) == TextRead::taken;
        }
        // The remaining members, the classic list included, are read as trees; classic nodes have
        // no direct text reader.
        return in.value(slot);
    });
    // A refusal leaves out untouched. So does an exception from the next line, because the
    // assignment happens after the product is complete.
    if (!ok) return false;
    out = productFromJson(members, std::move(package), std::move(newSystem));
    return true;
}

// Each member is written, empty ones as null. The package key in particular must not be dropped
// when empty, as productFromJson chooses its reading rules by it.
Json UserProductsResponse::toJson() const {
    Json o = Json::object();
    o["result"] = optJson(result);
    o["name"] = optJson(name);
    o["email"] = optJson(email);
    o["message"] = optJson(message);
    o["classic"] = classic ? listJson(*classic) : Json(nullptr);
    o["newSystem"] = newSystem ? listJson(*newSystem) : Json(nullptr);
    o["u"] = u;
    o["d"] = d;
    o["transferEnable"] = transferEnable;
    o["uuid"] = optJson(uuid);
    o["package"] = package ? listJson(*package) : Json(nullptr);
    o["dueDate"] = optJson(dueDate);
    return o;
}

// Looks at the product's own uuid, then the first package, then the first classic node. Later
// packages and nodes are not searched, and new-system nodes are not consulted.
std::optional<QString> UserProductsResponse::tryGetUuid() const {
    if (uuid && !uuid->isEmpty()) return uuid;
    if (package && !package->isEmpty() && !package->first().uuid.isEmpty()) return package->first().uuid;
    if (classic && !classic->isEmpty()) return classic->first().uuid;
    return std::nullopt;
}

// For callers that cannot go on without an id: it throws where tryGetUuid gives no value, as for a
// product that has new-system nodes alone and no uuid.
QString UserProductsResponse::getUuid() const {
    if (auto id = tryGetUuid()) return *id;
    throw std::logic_error("No UUID available");
}

// Both parts must have been recognised: a node with a known transport but an unlisted crypto word
// is still unsupported.
bool isProtocolSupported(const UserClassicVmessProduct& node) {
    return node.network != UserProductNetworkType::unknown && node.crypto != UserProductCrypto::unknown;
}
// Judged by the protocol alone; what the node's other settings hold plays no part.
bool isProtocolSupported(const NewSystemProduct& node) { return node.protocolType != NewProtocolType::unknown; }

namespace {

// The key of the log tags: the installation's once it is read, a random one of this run until then.
QByteArray& redactedTagKey() {
    // Created on first use and returned by reference, so that useInstallationTagKey can replace
    // it. Tags made before and after a replacement do not match, so that call belongs before the
    // first tag is logged.
    static QByteArray key = crypto::secureRandomBytes(32);
    return key;
}

} // namespace

QString redactedTag(const QString& secret) {
    // An empty value gets a marker of its own, so a log shows that the secret was absent and not
    // merely hidden.
    if (secret.isEmpty()) return QStringLiteral("<empty>");
    // Keyed: a tag of an address (the whole IPv4 space is small) cannot be matched by hashing
    // every candidate without the key, which never leaves the device.
    const QByteArray h = crypto::toHexLower(crypto::hmacSha256(redactedTagKey(), secret.toUtf8())).toLatin1();
    // Eight hex digits, four bytes of the result, keep log lines short. Equal secrets give equal
    // tags under one key, but so short a tag can repeat for different secrets and is no
    // identifier.
    return QStringLiteral("#") + QString::fromLatin1(h.left(8));
}

// Returns true once the tags use the key kept in the directory, read or newly written. On false
// the key in use so far stays, so tags still work but will not match those of other runs.
bool useInstallationTagKey(const QString& directory) {
    if (!paths::ensurePrivateDir(directory)) return false;
    const QString path = directory + QStringLiteral("/log_tag_key");
    const QByteArray native = QFile::encodeName(path);
    // Kept only when it is a regular file of ours that nobody else can read: a link (which could
    // point at anything), a key others could read or one another user planted is replaced.
    const int stored = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A link fails to open because of O_NOFOLLOW and so leads to the replacement below, as a
    // missing file does. O_NONBLOCK keeps the call from hanging should the name belong to a FIFO.
    if (stored >= 0) {
        struct stat st {};
        // The open descriptor is examined, not the path, so the file checked is the one that is
        // read. The mask takes in the special bits, so 0640 and 04600 both fail, and a size other
        // than the key's 32 bytes marks a damaged key.
        const bool ours = ::fstat(stored, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                          (st.st_mode & 07777) == 0600 && st.st_size == 32;
        if (ours) {
            int error = 0;
            // This call also closes the descriptor, which is why close() stands in the other
            // branch alone. The limit of 64 lies above the key's size, so a file that has grown
            // since the check shows up as too long.
            QByteArray bytes = files::readAndClose(stored, 64, error);
            if (error == 0 && bytes.size() == 32) {
                redactedTagKey() = bytes;
                return true;
            }
        } else {
            ::close(stored);
        }
    }
    // A new key, written once, readable by the user alone; a broken one is replaced.
    const QByteArray key = crypto::secureRandomBytes(32);
    ::unlink(native.constData());
    // O_EXCL demands that the name be free, which the unlink before it provides. Its result needs
    // no check: if something is still there, this open fails and the function returns false.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as a failure. The incomplete file it leaves has the wrong size, so the
    // next call replaces it.
    const bool written = ::write(fd, key.constData(), size_t(key.size())) == key.size();
    // close() comes first in the condition so that it runs even after a failed write. Its own
    // result counts as well, since a write error may be reported only then.
    if (::close(fd) != 0 || !written) return false;
    // The key is adopted once it is in the file; taken earlier, a failed write would leave this
    // run with tags that no later run could reproduce.
    redactedTagKey() = key;
    return true;
}

} // namespace qn
