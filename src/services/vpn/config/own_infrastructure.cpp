#include "services/vpn/config/own_infrastructure.h"

#include "core/config/build_config.h"

#include <QHostAddress>
#include <QUrl>
#include <algorithm>

namespace qn {

namespace {

struct SnapshotState {
    QSet<QString> classified;
    std::optional<bool> lastDirectPriority;
};

SnapshotState& snapshot() {
    static SnapshotState state;
    return state;
}

bool isIpLiteral(const QString& host) {
    QHostAddress a;
    return a.setAddress(host);
}

} // namespace

QString toString(OwnInfraPlane plane) {
    return plane == OwnInfraPlane::controlPlane ? QStringLiteral("OwnInfraPlane.controlPlane")
                                                : QStringLiteral("OwnInfraPlane.telemetry");
}

QString OwnInfraHost::toString() const {
    const QString planeName = plane == OwnInfraPlane::controlPlane ? QStringLiteral("controlPlane") : QStringLiteral("telemetry");
    return host + QStringLiteral(" (") + planeName + QStringLiteral(", ") + source + QLatin1Char(')');
}

QStringList OwnInfraInventory::controlPlaneHostNames() const {
    QStringList out;
    for (const auto& h : controlPlaneHosts) out << h.host;
    return out;
}

QStringList OwnInfraInventory::telemetryHostNames() const {
    QStringList out;
    for (const auto& h : telemetryHosts) out << h.host;
    return out;
}

OwnInfraBuiltIns OwnInfraBuiltIns::fromBuildConfig() {
    const auto& config = BuildConfig::instance();
    OwnInfraBuiltIns b;
    b.controlPlaneOrigins = config.stringList("controlPlaneOrigins");
    b.telemetryOrigins = config.stringList("telemetryEndpoints");
    for (const auto& ip : config.stringList("pinnedHostAddresses")) b.pins.insert(ip, ip + QStringLiteral("/32"));
    return b;
}

std::optional<QString> OwnInfrastructureHosts::hostOf(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid()) return std::nullopt;
    const QString host = parsed.host().trimmed().toLower();
    if (host.isEmpty()) return std::nullopt;
    return host;
}

OwnInfraInventory OwnInfrastructureHosts::resolve(const OwnInfraBuiltIns& builtIns, const QStringList& knownApiOrigins,
                                                  const QStringList& ruleSetBaseUrls) {
    QMap<QString, OwnInfraHost> control, telemetry;
    QStringList pinned, unpinned;
    auto ingest = [&](const QString& url, OwnInfraPlane plane, const QString& source) {
        const auto host = hostOf(url);
        if (!host) return;
        if (isIpLiteral(*host)) {
            if (builtIns.pins.contains(*host)) {
                const QString cidr = builtIns.pins.value(*host);
                if (!pinned.contains(cidr)) pinned << cidr;
            } else if (!unpinned.contains(*host)) {
                unpinned << *host;
            }
            return;
        }
        auto& map = plane == OwnInfraPlane::controlPlane ? control : telemetry;
        if (!map.contains(*host)) map.insert(*host, OwnInfraHost{*host, plane, source});
    };
    const QString consts = QStringLiteral("consts");
    for (const auto& o : builtIns.controlPlaneOrigins) ingest(o, OwnInfraPlane::controlPlane, consts);
    for (const auto& o : builtIns.telemetryOrigins) ingest(o, OwnInfraPlane::telemetry, consts);
    for (const auto& o : knownApiOrigins) ingest(o, OwnInfraPlane::controlPlane, QStringLiteral("api_path_service"));
    for (const auto& o : ruleSetBaseUrls) ingest(o, OwnInfraPlane::controlPlane, QStringLiteral("rule_set_base_url"));

    OwnInfraInventory inv;
    inv.controlPlaneHosts = control.values();  // QMap iterates in key order
    inv.telemetryHosts = telemetry.values();
    std::sort(pinned.begin(), pinned.end());
    std::sort(unpinned.begin(), unpinned.end());
    inv.pinnedIpCidrs = pinned;
    inv.unpinnedIps = unpinned;
    return inv;
}

QStringList ruleSetBaseUrlsForOwnInfraClassification(const QString& defaultBaseUrl,
                                                     const std::optional<QString>& remoteBaseUrl) {
    QStringList out{defaultBaseUrl};
    if (remoteBaseUrl && !remoteBaseUrl->trimmed().isEmpty()) out << *remoteBaseUrl;
    return out;
}

void OwnInfraRoutingSnapshot::recordGeneration(const QStringList& hosts, bool directPriority) {
    QSet<QString> set;
    for (const auto& h : hosts) {
        const QString n = h.trimmed().toLower();
        if (!n.isEmpty()) set.insert(n);
    }
    snapshot().classified = set;
    snapshot().lastDirectPriority = directPriority;
}

QSet<QString> OwnInfraRoutingSnapshot::classifiedHosts() { return snapshot().classified; }

std::optional<bool> OwnInfraRoutingSnapshot::lastGenerationWasDirectPriority() { return snapshot().lastDirectPriority; }

void OwnInfraRoutingSnapshot::noteObservedApiOrigins(const QStringList& origins) {
    if (snapshot().lastDirectPriority != true || snapshot().classified.isEmpty()) return;
    for (const auto& o : origins) {
        const auto host = OwnInfrastructureHosts::hostOf(o);
        if (host && !snapshot().classified.contains(*host) && !isIpLiteral(*host)) return;  // reported nowhere
    }
}

} // namespace qn
