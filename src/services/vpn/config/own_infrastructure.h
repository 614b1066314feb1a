#pragma once
// The service's own endpoints, which in the Direct Priority mode need explicit route rules: the
// control plane and the telemetry endpoints go through the tunnel, except IP origins whose direct
// path has been measured and pinned.
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace qn {

enum class OwnInfraPlane { controlPlane, telemetry };
QString toString(OwnInfraPlane plane);  // "OwnInfraPlane.controlPlane"

struct OwnInfraHost {
    QString host;    // lower case
    OwnInfraPlane plane = OwnInfraPlane::controlPlane;
    QString source;  // "consts", "api_path_service" or "rule_set_base_url"
    QString toString() const;
    bool operator==(const OwnInfraHost&) const = default;
};

struct OwnInfraInventory {
    QList<OwnInfraHost> controlPlaneHosts;  // sorted by host
    QList<OwnInfraHost> telemetryHosts;     // sorted by host
    QStringList pinnedIpCidrs;              // sorted
    QStringList unpinnedIps;                // sorted

    QStringList controlPlaneHostNames() const;
    QStringList telemetryHostNames() const;
};

// Values supplied with the build.
struct OwnInfraBuiltIns {
    QStringList controlPlaneOrigins;
    QStringList telemetryOrigins;
    QMap<QString, QString> pins;  // IP literal -> CIDR

    static OwnInfraBuiltIns fromBuildConfig();
};

class OwnInfrastructureHosts {
public:
    static std::optional<QString> hostOf(const QString& url);
    static OwnInfraInventory resolve(const OwnInfraBuiltIns& builtIns, const QStringList& knownApiOrigins,
                                     const QStringList& ruleSetBaseUrls);
};

// The default base address and the remote "rules.base_url" when present and not blank.
QStringList ruleSetBaseUrlsForOwnInfraClassification(const QString& defaultBaseUrl,
                                                     const std::optional<QString>& remoteBaseUrl);

// What the last generation classified; read only by the API origin hook.
class OwnInfraRoutingSnapshot {
public:
    static void recordGeneration(const QStringList& hosts, bool directPriority);
    static QSet<QString> classifiedHosts();
    static std::optional<bool> lastGenerationWasDirectPriority();
    static void noteObservedApiOrigins(const QStringList& origins);
};

} // namespace qn
