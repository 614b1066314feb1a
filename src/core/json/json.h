#pragma once
// Documents use nlohmann ordered_json: member order and integer/real kind survive a round trip.
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace qn {

using Json = nlohmann::ordered_json;

inline QString toQString(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string toStd(const QString& s) { return s.toStdString(); }

// Parses text; nullopt on any syntax error (never throws).
std::optional<Json> parseJson(const QByteArray& text);
std::optional<Json> parseJson(const std::string& text);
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
