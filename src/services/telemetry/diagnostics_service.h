#pragma once
// The support diagnostics document: which build runs where, the VPN and network state, the
// settings with sensitive values masked, sync and clock state, and the account's standing. Two
// redaction passes give the display form and the export form; only the export form leaves the
// service (the diagnostics dialog and support tickets show and send it).
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/time/clock.h"
#include "models/routing_mode.h"

#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

namespace qn {

class SavedSettings;
struct PromotedRoutingMode;

// What the document reads from the rest of the client. Each source is optional: an unset one
// gives the value the document has without that state (nothing selected, no sample yet, ...).
struct DiagnosticsSources {
    std::function<Task<SavedSettings>()> loadSettings;  // required
    // Version and build number; throws when the package information cannot be read.
    std::function<QPair<QString, QString>()> packageInfo;
    std::function<QString()> osVersion;
    std::function<QString()> vpnState;      // name of the connection state; unset: "disconnected"
    std::function<Json()> selectedNode;     // the selected-node keys, already without addresses
    std::function<Json()> routingKeys;      // routingMode, routingModeSource, ...
    std::function<QString()> currentIp;     // "--" while unknown
    std::function<std::optional<QString>()> originIp;
    std::function<Json()> localPorts;       // clashApiPort, clashApiAvailable, ... (network section)
    std::function<std::optional<QString>()> cachedApiOrigin;
    std::function<QList<QPair<QString, QString>>()> apiPathFailures;
    std::function<Task<std::optional<bool>>()> hasCapNetAdmin;  // throws: "unavailable"
    std::function<Task<Json>()> syncDiagnostics;                // throws: {"error": type}
    std::function<std::optional<QPair<qint64, QDateTime>>()> clockSkew;  // skew ms, checked at
    std::function<Json()> account;  // userState and the selected package's usage
    std::function<Json()> ruleSetState;  // requestedRuleSetMode ... ruleSetOperationId
    // The carve-out action's name for the composed settings; throws: "error".
    std::function<std::optional<QString>(const SavedSettings&)> appStoreCarveoutAction;
    std::function<QString()> appImage;  // the APPIMAGE environment variable
    Clock* clock = nullptr;
};

class DiagnosticsService {
public:
    static Task<Json> compose(DiagnosticsSources sources);
    static Json redactForDisplay(const Json& document);
    static Json redactForExport(const Json& document);
    static Json buildStartupSection(const Json& value);
    // routingMode, routingModeSource, routingModeResolution (and routingModeCorrelation when a
    // connection proved a mode); the fallback is read only when no mode is promoted.
    static Json routingModeDiagnostics(qint64 currentConnectionModeEpoch, const PromotedRoutingMode* promoted,
                                       const std::optional<RoutingModeResolution>& fallback);

    // "abc************" for anything longer than three characters; nullopt for nothing.
    static std::optional<QString> maskDomain(const QString& value);
    static QString redactFreeformLabel(const QString& text);
    static QString redactKnownValue(const QString& text, const QString& sensitive);
    // The settings section of the document for these settings.
    static Json settingsSection(const SavedSettings& settings, const Json& ruleSetState,
                                const QString& appStoreCarveoutAction);
};

} // namespace qn
