#pragma once
// The account's packages as products, and the server nodes each grants. Plain values: built once,
// read, written to JSON and read back; a refresh builds new ones.
#include "core/json/json.h"

#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace qn {

// Declared order is fixed (indexes are stored elsewhere).
enum class NewProtocolType { vless, hysteria2, shadowsocks, trojan, anytls, vmess, unknown };
enum class UserProductNetworkType { tcp, websocket, unknown };
enum class UserProductCrypto { none, automatic, unknown };
// Declared order is fixed.
enum class Country { jp, us, uk, cn, hk, sg, tw, au, de, ca, india, global, kr, unknown };
enum class AuthProvider { whmcs, xboard };

QString wireName(NewProtocolType v);
QString wireName(UserProductNetworkType v);
QString wireName(UserProductCrypto v);
QString wireName(Country v);
QString wireName(AuthProvider v);
// "NewProtocolType.vless"
QString enumText(NewProtocolType v);

// Panel words: trimmed and case-folded; unknown words are logged and give `unknown`.
NewProtocolType newProtocolTypeFromWire(const QString& word);
UserProductNetworkType networkTypeFromWire(const QString& word);

struct NodeInfo {
    QString type;
    QString name;
    QString address;
    QString clientPort;
    qint64 backendPort = 0;
    std::optional<QString> tls;
    QString network;
    std::optional<QString> snidomain;
    Json networkSettingsJson;
    std::optional<QString> encryption;
    qint64 rate = 0;
    qint64 trafficRate = 0;
    QString country;
    qint64 limit = 0;
    qint64 speedLimit = 0;
    QString tag;
    qint64 online = 0;
    std::optional<QString> serverKey;

    static NodeInfo fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const NodeInfo&) const = default;

    static qint64 _intFromJson(const Json& v);
    static QString _stringFromJson(const Json& v);
};

struct PackageInfo {
    QString status;
    QString uuid;
    qint64 upload = 0;
    qint64 download = 0;
    qint64 transferEnable = 0;
    double remainingTraffic = 0;
    double allTraffic = 0;
    double percentage = 0;
    QString enableSubscription;
    QString githubResource;
    qint64 lastUseTime = 0;
    QString packageName;
    QString nextDueDate;
    Json usageLog = Json::array();
    Json usageDay = Json::array();
    QList<NodeInfo> node;
    Json app;

    static PackageInfo fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const PackageInfo&) const = default;

    static double _doubleFromJson(const Json& v);
};

struct NewSystemProduct {
    QString name;
    QString address;
    qint64 port = 0;
    NewProtocolType protocolType = NewProtocolType::unknown;
    std::optional<QString> serverKey;
    std::optional<QString> method;
    std::optional<QString> password;
    std::optional<QString> obfsPassword;
    std::optional<QString> serverName;
    std::optional<QString> publicKey;
    std::optional<QString> shortId;
    bool tls = false;
    std::optional<QString> wsPath;
    std::optional<QString> sni;
    std::optional<QString> uuid;
    std::optional<QString> flow;
    std::optional<QString> fingerprint;
    std::optional<QString> country;
    bool allowInsecure = false;
    Json networkSettingsJson;  // an object or null
    std::optional<QString> clientPortRange;
    qint64 speedLimit = 0;

    static NewSystemProduct fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const NewSystemProduct&) const = default;
};

struct UserClassicVmessProduct {
    QString name = QStringLiteral("Unknown");
    QString address = QStringLiteral("localhost");
    qint64 port = 0;
    UserProductCrypto crypto = UserProductCrypto::none;
    bool tls = false;
    std::optional<QString> host;
    std::optional<QString> path;
    UserProductNetworkType network = UserProductNetworkType::tcp;
    QString uuid = QStringLiteral("00000000-0000-0000-0000-000000000000");
    std::optional<QString> connectionType;
    std::optional<QString> wsPath;
    std::optional<qint64> tag1;
    std::optional<qint64> tag2;
    Country region = Country::global;

    static UserClassicVmessProduct fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const UserClassicVmessProduct&) const = default;
};

// A node a product carries; told apart by type.
using ProductNode = std::variant<UserClassicVmessProduct, NewSystemProduct>;
const QString& nodeName(const ProductNode& node);
// Whether the node's protocol is one a connection can dial.
bool isProtocolSupported(const UserClassicVmessProduct& node);
bool isProtocolSupported(const NewSystemProduct& node);

struct UserProductsResponse {
    std::optional<QString> result;
    std::optional<QString> name;
    std::optional<QString> email;
    std::optional<QString> message;
    std::optional<QList<UserClassicVmessProduct>> classic;
    std::optional<QList<NewSystemProduct>> newSystem;
    qint64 u = 0;
    qint64 d = 0;
    qint64 transferEnable = 0;
    std::optional<QString> uuid;
    std::optional<QList<PackageInfo>> package;
    std::optional<QString> dueDate;

    static UserProductsResponse fromJson(const Json& json);
    Json toJson() const;
    // Member-wise; node lists that share their data compare at once, without a look at the nodes.
    bool operator==(const UserProductsResponse&) const = default;

    // Throws std::logic_error("No UUID available").
    QString getUuid() const;
    std::optional<QString> tryGetUuid() const;
};

// The one rule for a package's status text everywhere: trimmed, compared without regard to case.
inline bool isActivePackageStatus(const QString& status) {
    return status.trimmed().compare(QLatin1String("active"), Qt::CaseInsensitive) == 0;
}
inline bool isSuspendedPackageStatus(const QString& status) {
    return status.trimmed().compare(QLatin1String("suspended"), Qt::CaseInsensitive) == 0;
}

// A short, stable, non-reversible tag for a credential or address in logs: a keyed hash, so that
// a small space (IPv4 addresses) cannot be searched for a tag without the installation's key.
QString redactedTag(const QString& secret);
// Takes the installation's tag key from <directory>/log_tag_key (made, mode 0600, when missing);
// false when it cannot be read or written, and this run's random key stays in use.
bool useInstallationTagKey(const QString& directory);

} // namespace qn
