#pragma once
// Documents keep member order and integer/real kind through a round trip; large objects find their
// members through a hash index (see ordered_object.h), so reading is linear in the size of the text.
#include "core/json/ordered_object.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace qn {

using Json = nlohmann::basic_json<json_detail::OrderedObject>;

inline QString toQString(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
// ASCII, by far the common text here, is copied straight across (no intermediate byte array).
inline std::string toStd(const QString& s) {
    const qsizetype n = s.size();
    const QChar* from = s.constData();
    std::string out(size_t(n), '\0');
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = from[i].unicode();
        if (c >= 0x80) return s.toStdString();
        out[size_t(i)] = char(c);
    }
    return out;
}

// Every document read from a file or the network is bounded before it is parsed: a text longer than
// its limit, or nested deeper than kMaxJsonDepth, is refused unparsed like any invalid text.
inline constexpr qsizetype kMaxJsonBytes = 16 * 1024 * 1024;  // when the caller names no smaller limit
inline constexpr int kMaxJsonDepth = 256;

// Parses text; nullopt on any syntax error or a refused input (never throws).
std::optional<Json> parseJson(const QByteArray& text, qsizetype maxBytes = kMaxJsonBytes);
std::optional<Json> parseJson(const std::string& text, qsizetype maxBytes = kMaxJsonBytes);
std::optional<Json> parseJson(const char* text, qsizetype size, qsizetype maxBytes = kMaxJsonBytes);

// Reads the device to its end when that is at most maxBytes; nullopt when it holds more (nothing
// beyond maxBytes + 1 bytes is read) or the read fails.
std::optional<QByteArray> readAllCapped(QIODevice& device, qint64 maxBytes);
// Compact form as the service's peers write it.
std::string dumpJson(const Json& value);
QByteArray dumpJsonBytes(const Json& value);

// Numbers from settings and remote documents never wrap around: an integer beyond qint64 is
// clamped to it, a real counts only when finite and inside qint64 (truncated toward zero; else
// absent), and narrowing to int clamps too.
std::optional<qint64> jsonInteger(const Json& value, bool acceptReals = false);
std::optional<qint64> realToInteger(double value);
int clampToInt(qint64 value);

// Tolerant readers: a missing member or a value of another type yields the fallback / nullopt.
std::optional<QString> readString(const Json& obj, const char* key);
std::optional<bool> readBool(const Json& obj, const char* key);
std::optional<qint64> readInt(const Json& obj, const char* key);   // integers only, clamped
std::optional<double> readDouble(const Json& obj, const char* key);  // any number
std::optional<QStringList> readStringList(const Json& obj, const char* key);  // every element a string
const Json* readObject(const Json& obj, const char* key);
const Json* readArray(const Json& obj, const char* key);

QString stringOr(const Json& obj, const char* key, const QString& fallback = {});
bool boolOr(const Json& obj, const char* key, bool fallback);
qint64 intOr(const Json& obj, const char* key, qint64 fallback);
double doubleOr(const Json& obj, const char* key, double fallback);

// Plain text form of a value whatever its JSON type (the number 42 gives "42"); nullopt for null
// and for a missing member.
std::optional<QString> jsonText(const Json& value);
std::optional<QString> memberText(const Json& obj, const char* key);

Json toJson(const QString& s);
Json toJson(const QStringList& list);

} // namespace qn
