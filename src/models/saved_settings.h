#pragma once
// The user's settings as one value: one field per stored preference key. The field table below
// is the single description of every field's JSON key, remote key, load resolver and stored form.
#include "core/json/json.h"
#include "utils/domain_rule_guards.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

namespace qn {

enum class CustomRuleAction { direct = 0, proxy = 1, block = 2 };
enum class ProxyChainMode { disabled = 0, single = 1 };

QString customRuleActionName(CustomRuleAction action);
QString proxyChainModeName(ProxyChainMode mode);

// fromJson meets a present key whose value has another type than the field's.
class SettingsTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SavedSettings {
public:
    int proxyTypeIndex = 1;
    bool directPriority = false;
    bool directPriorityDormant = false;
    bool directPriorityModeEnabled = true;
    QString dns1;
    QString dns2;
    int themeMode = 2;
    bool useCustomRules = false;
    bool useRemoteRuleSets = false;
    QStringList customRuleUrls;
    QList<bool> customRuleInverses;
    QList<CustomRuleAction> customRuleActions;
    bool blockAds = false;
    bool blockPorn = false;
    bool proxyAllAppleTraffic = false;
    bool proxyApplePush = true;
    bool captureAllTrafficForPush = false;
    bool rejectIpv6InIpv4Only = true;
    bool quicCnExemptEnabled = true;
    bool cnIpv6GlobalCarveoutEnabled = true;
    bool rulesetDetourPinEnabled = true;
    bool autoGroupSeedEnabled = false;
    bool windowsIpv4OnlyV4OnlyTun = true;
    bool appleStoreSuffixCarveout = true;
    bool enableAutoSettingsSync = true;
    QStringList disabledDefaultRuleSets;
    QString hopInterval = QStringLiteral("5s");
    bool enablePeriodicRefresh = true;
    QString refreshInterval = QStringLiteral("6h");
    bool showNotificationsOnRefresh = true;
    QString notificationFrequency = QStringLiteral("daily");
    bool enableNetworkSharing = false;
    int networkSharingPort = 10081;
    bool enableIpDetectionProxy = false;
    bool enableAutoReconnect = false;
    QString hy2SpeedMode = QStringLiteral("off");
    int hy2CustomSpeedMbps = 100;
    bool hy2SectionExpanded = false;
    bool hopIntervalSectionExpanded = false;
    bool dnsSectionExpanded = false;
    bool ipDetectionProxySectionExpanded = false;
    bool fakeIpSectionExpanded = false;
    bool leakPreventionSectionExpanded = false;
    QString stackType = QStringLiteral("gvisor");
    bool stackSectionExpanded = false;
    QString domainStrategy = QStringLiteral("ipv4_only");
    bool domainStrategySectionExpanded = false;
    bool windowsUseTunMode = true;
    std::optional<bool> windowsIsAdmin;
    bool windowsAutoConfigureProxy = true;
    bool windowsAutoStartElevated = false;
    bool windowsPendingElevatedConnect = false;
    std::optional<bool> windowsPendingElevatedAutostart;
    std::optional<bool> windowsPendingNormalAutostart;
    std::optional<bool> linuxUseTunMode;
    std::optional<bool> linuxIsAdmin;
    bool linuxAutoConfigureProxy = true;
    bool linuxPendingElevatedReconnect = false;
    bool macosUseTunMode = true;
    bool macosAutoConfigureProxy = true;
    bool enableExperimentalCache = true;
    QString languagePreference = QStringLiteral("follow_the_system");
    bool enableDomainRules = false;
    QList<DomainRule> domainRules;
    bool enableGamingBypass = false;
    bool enableLanBypass = false;
    bool enableClashApi = true;
    bool unifiedOutboundSwitching = true;
    bool enableAndroidAutoDetectInterface = true;
    bool enableAppBypass = false;
    QString appBypassMode = QStringLiteral("bypass");
    QStringList appBypassPackages;
    QString ruleSetDownloadDetour = QStringLiteral("proxy");
    bool enableProxyChain = false;
    std::optional<QString> customProxyConfigId;
    ProxyChainMode proxyChainMode = ProxyChainMode::disabled;
    std::optional<QString> proxyChainProtocol;
    std::optional<QString> proxyChainServer;
    std::optional<int> proxyChainPort;
    std::optional<QString> proxyChainRemark;
    int proxyChainFailureCount = 0;
    std::optional<QDateTime> proxyChainLastFailure;
    std::optional<QString> proxyChainLastError;
    bool enableFakeIp = true;
    bool preventDnsLeak = true;
    bool blockDnsLeakProtocols = true;
    bool blockDnsLeakExpanded = false;
    bool blockDot = true;
    bool blockQuic = true;
    bool blockStun = false;
    bool osNotificationsEnabled = true;
    bool notifyTicketReplies = true;
    bool notifyInvoices = true;
    bool notifyAnnouncements = false;
    bool notifyAppUpdates = true;
    int pollIntervalSeconds = 300;
    QString githubSourceMode = QStringLiteral("auto");
    QString githubSourceCustomUrl;

    // Not part of the JSON form: set when a load fell back to the built-in defaults because the
    // store could not be read. Saving such a record would replace the user's stored settings with
    // defaults, so the save refuses it.
    bool isStoreFailureFallback = false;

    static SavedSettings defaults();
    // The constructor's rules: clamp the poll interval, normalise the refresh interval.
    void applyConstructorRules();

    Json toJson() const;  // exactly 100 keys
    static SavedSettings fromJson(const Json& map);  // throws SettingsTypeError

    Json vpnConfigSnapshot(const QString& platform) const;
    static bool vpnConfigChanged(const std::optional<Json>& previous, const Json& current);

    void resetNetworkSettingsToDefaults();

    bool operator==(const SavedSettings& other) const;
};

// ---- field table ----

// Load resolvers: S, OS, B, OB, I, OI, L as the settings load names them; special fields are
// resolved by name in the load.
enum class SettingsResolver { S, OS, B, OB, I, OI, L, Special };
// Stored forms written by a save.
enum class SettingsPersist {
    Bool,
    Int,
    String,
    StringList,
    OptString,       // written when non-empty, removed otherwise
    BoolWhenSet,     // written only when set, never removed
    BoolOrRemove,    // removed when unset
    IntOrRemove,     // removed when unset
    StringOrRemove,  // removed when unset
    Remove,          // older shape: removed by every save
    Never,           // remote-configuration-only or routing (written elsewhere)
    Special,
};

using SettingsFieldRef =
    std::variant<std::monostate, bool SavedSettings::*, std::optional<bool> SavedSettings::*, int SavedSettings::*,
                 std::optional<int> SavedSettings::*, QString SavedSettings::*, std::optional<QString> SavedSettings::*,
                 QStringList SavedSettings::*>;

struct SettingsField {
    const char* key;  // JSON key, also the stored key
    SettingsFieldRef ref;
    SettingsResolver resolver;
    const char* remoteKey;  // nullptr when the field has none
    SettingsPersist persist;
};

// Every JSON key in the order of the JSON form (100 entries).
const std::vector<SettingsField>& settingsFields();
const SettingsField* settingsField(const QString& key);

// Free helpers of the record.
CustomRuleAction defaultActionForCustomRuleUrl(const QString& url);
QList<CustomRuleAction> normalizeCustomRuleActions(const QStringList& urls, const QList<CustomRuleAction>& actions);
QList<bool> deriveInversesFromActions(const QList<CustomRuleAction>& actions);
CustomRuleAction parseCustomRuleAction(const std::optional<QString>& text);
ProxyChainMode parseProxyChainMode(const std::optional<QString>& text);
std::optional<QDateTime> parseSettingsDate(const std::optional<QString>& text);
QString formatSettingsDate(const QDateTime& date);
QString normalizeRefreshInterval(const QString& text);
QString migrateDomainStrategy(const QString& text);
// Text form of a JSON value as the settings code compares it (texts without quotes).
QString jsonTextForm(const Json& value);
// A list stored as JSON text; nothing for an empty text, bad JSON or a value that is not a list.
std::optional<QStringList> decodeJsonTextList(const std::optional<QString>& text);
// The trimmed value when it is an IPv4 address, else the fallback.
QString sanitizeDns2(const QString& value, const QString& fallback);

} // namespace qn
