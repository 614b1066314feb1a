#pragma once
// Right before a start the document's two local listeners get ports that are free here: the core's
// controller (9090, else 9091..9099, else one the system assigns) and, in proxy mode, the mixed
// inbound that serves as the local and shared proxy.
#include "core/async/task.h"

#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace qn {

struct VpnPortState {
    std::optional<int> clashApiPort;
    bool clashApiAvailable = false;
    bool clashApiInFallback = false;
    std::optional<int> networkSharingPort;
    bool networkSharingInFallback = false;
};

struct SharingPortResult {
    QString config;
    int port = 0;
};

class VpnPortPreparation {
public:
    static constexpr int kPrimaryClashApiPort = 9090;
    static constexpr int kClashApiRangeEnd = 9099;
    static constexpr const char* kIpDetectionTag = "mixed-ip-detection";

    // Probes bind the IPv4 loopback address and close at once; tests may replace them.
    using PortProbe = std::function<bool(int port)>;
    using OsPortProbe = std::function<std::optional<int>()>;
    explicit VpnPortPreparation(VpnPortState* state, PortProbe probe = {}, OsPortProbe osPort = {});

    QString applyDesktopPortFallback(const QString& config);
    // Throws VPNConnectionException on a conflict while sharing is on.
    SharingPortResult applyNetworkSharingPortFallback(const QString& config, int configuredPort, bool sharingEnabled);

    std::optional<int> findAvailableClashApiPort();
    std::optional<int> findOsAssignedClashApiPortAvoiding(const QSet<int>& avoid);
    std::optional<int> findAvailableNetworkSharingPort(int configuredPort);

    static bool isPortAvailable(int port);
    static std::optional<int> osAssignedPort();
    static bool hasClashApiConfig(const QString& config);
    static QString modifyClashApiPort(const QString& config, int port);
    static QString removeClashApiConfig(const QString& config);
    static QString modifyNetworkSharingPort(const QString& config, int port);
    static QSet<int> listenPortsInConfig(const QString& config);

private:
    VpnPortState* _state;
    PortProbe _probe;
    OsPortProbe _osPort;
};

} // namespace qn
