#pragma once
// The operator's signed remote configuration: sections of keys flattened to dotted keys
// ("dns.dns1_default"), each entry with a value and an optional force.
#include "core/json/json.h"
#include "core/remote_flags.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QString>
#include <optional>
#include <vector>

namespace qn {

struct RemoteConfigEntry {
    Json value;  // null when absent
    bool forceOverride = false;
    QString type = QStringLiteral("string");
    std::optional<QString> forceReason;
    std::optional<QDateTime> forceExpiry;

    bool isForceActive(const QDateTime& now) const { return forceOverride && (!forceExpiry || *forceExpiry > now); }

    static RemoteConfigEntry fromJson(const Json& obj);
    Json toJson() const;
};

class RemoteConfig {
public:
    qint64 version = 0;
    qint64 timestamp = 0;
    QString signature;
    std::optional<QDateTime> expiresAt;
    std::optional<qint64> cacheTtlSeconds;
    QDateTime cachedAt;
    // The exact text the signature covers ("timestamp|version|config"); kept so that a cached
    // document can be verified again when it is read back.
    QByteArray signedText;

    const RemoteConfigEntry* entry(const QString& key) const;
    const std::vector<std::pair<QString, RemoteConfigEntry>>& entries() const { return _entries; }
    void setEntries(std::vector<std::pair<QString, RemoteConfigEntry>> entries);

    // From the "data" object of the answer. Throws std::invalid_argument for members of the wrong type.
    static RemoteConfig fromApiData(const Json& data, const QDateTime& now);
    // From the cache form; throws std::invalid_argument when it is not usable.
    static RemoteConfig fromJson(const Json& obj, const QDateTime& now);
    Json toJson() const;

    RemoteConfig withCachedAt(const QDateTime& at) const {
        RemoteConfig copy = *this;
        copy.cachedAt = at;
        return copy;
    }

    static std::vector<std::pair<QString, RemoteConfigEntry>> flattenConfig(const Json& config);

private:
    std::vector<std::pair<QString, RemoteConfigEntry>> _entries;
    QHash<QString, int> _index;
};

// Typed, force-aware reads of the configuration held now; models apply them to local values
// without knowing where the document came from.
class RemoteConfigLookup : public RemoteFlags {
public:
    virtual std::optional<qint64> getInt(const QString& key) const = 0;
    virtual std::optional<QString> getString(const QString& key) const = 0;
    virtual bool isForceOverrideActive(const QString& key) const = 0;
    // Lists and maps, each element in its text form; nullopt when the value is not of that shape.
    virtual std::optional<QStringList> getStringList(const QString& key) const;
    virtual std::optional<QList<qint64>> getIntList(const QString& key) const;
    virtual std::optional<QList<QPair<QString, QString>>> getStringMap(const QString& key) const;
};

namespace remote_config_wire {
// Integer seconds since the epoch (local time), ISO-8601 text, else nullopt.
std::optional<QDateTime> parseDate(const Json& value);
// ISO-8601 in the zone the date is held in: local without a suffix, UTC with "Z".
QString formatDate(const QDateTime& date);

// Compact JSON as the signer writes it: members in stored order, only '"', '\\' and control
// characters escaped, integers in decimal digits, reals in their shortest round-trip form with a
// whole real keeping ".0".
std::string canonicalJson(const Json& value);
std::string formatReal(double value);

QByteArray signedText(qint64 timestamp, qint64 version, const Json& config);
QString signatureOf(const QByteArray& signedText, const QByteArray& key);
// Exact, case-sensitive comparison of the lower-case hex HMAC.
bool signatureMatches(const QByteArray& signedText, const QString& signature, const QByteArray& key);
} // namespace remote_config_wire

} // namespace qn
