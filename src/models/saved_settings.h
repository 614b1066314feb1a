#pragma once
// The user's settings as one value: one field per stored preference key, each described once by
// the field table below.
#include "core/json/json.h"
#include "core/json/json_fields.h"
#include "utils/domain_rule_guards.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>
#include <vector>

namespace qn {

enum class CustomRuleAction { direct = 0, proxy = 1, block = 2 };
enum class ProxyChainMode { disabled = 0, single = 1 };

QString customRuleActionName(CustomRuleAction action);
QString proxyChainModeName(ProxyChainMode mode);

// fromJson meets a present key whose value has another type than the field's.
using SettingsTypeError = JsonFieldTypeError;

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

    // Set when a load fell back to the built-in defaults because the store could not be read.
    // Saving such a record would replace the user's stored settings with defaults, so the save
    // refuses it. The JSON form carries it (kStoreFailureFallbackKey, only when set) so that no
    // copy made through it loses the mark.
    bool isStoreFailureFallback = false;
    static constexpr const char* kStoreFailureFallbackKey = "_storeFailureFallback";

    static SavedSettings defaults();
    // The constructor's rules: clamp the poll interval, normalise the refresh interval.
    void applyConstructorRules();

    Json toJson() const;  // exactly 100 keys, plus the fallback mark when set
    static SavedSettings fromJson(const Json& map);  // throws SettingsTypeError

    Json vpnConfigSnapshot(const QString& platform) const;
    static bool vpnConfigChanged(const std::optional<Json>& previous, const Json& current);

    void resetNetworkSettingsToDefaults();

    bool operator==(const SavedSettings& other) const;
};

// ---- field table ----
//
// One row per JSON key, in the order of the JSON form. Everything per-key derives from it: the JSON
// form, the load, the remote-derived defaults, the save and the clear, the forced-persistence
// rules, the network reset, and the sets that export and sync use. Adding a plain setting means a
// member above and a row; fields with their own rules are named in the code that handles them.

// How the load resolves a field: one of the generic resolvers S, OS, B, OB, I, OI, L (forced remote
// value, else stored value, else remote default, else built-in default), or code of its own.
enum class SettingsResolver { S, OS, B, OB, I, OI, L, Special };

// The stored form that a save gives the field's JSON value.
enum class SettingsPersist {
    Bool,
    Int,
    String,
    TextList,          // a list of the elements' text forms
    JsonText,          // the compact JSON text of the value
    NonEmptyOrRemove,  // a text written when non-empty, removed otherwise
    WhenSet,           // written only when set, never removed
    SetOrRemove,       // written when set, removed otherwise
    Remove,            // an older shape: removed by every save
    Routing,           // the routing wire pair and its retention slot, written by their own step
    RemoteOnly,        // comes from the remote configuration only; never stored
    Special,           // written by code of its own
};

// What an active force of the field's remote key locks against a save.
enum class SettingsForceLock {
    none,
    own,      // the field's stored key
    special,  // a rule of its own, spanning older keys
};

// Further parts a field takes (SettingsField::flags).
enum SettingsFlag : unsigned {
    kSettingNetworkReset = 1u << 0,    // the network reset restores its built-in default
    kSettingExported = 1u << 1,        // in a full settings export
    kSettingRulesExported = 1u << 2,   // in a rules-only settings export as well
    kSettingDeviceLocal = 1u << 3,     // bound to this device: stripped from exports and synced copies
    kSettingSyncForceLocked = 1u << 4, // an active force of its remote key keeps it out of settings sync
};

using SettingsFieldRef =
    std::variant<std::monostate, bool SavedSettings::*, std::optional<bool> SavedSettings::*, int SavedSettings::*,
                 std::optional<int> SavedSettings::*, QString SavedSettings::*, std::optional<QString> SavedSettings::*,
                 QStringList SavedSettings::*, QList<bool> SavedSettings::*, QList<CustomRuleAction> SavedSettings::*,
                 QList<DomainRule> SavedSettings::*, ProxyChainMode SavedSettings::*,
                 std::optional<QDateTime> SavedSettings::*>;

struct SettingsField {
    const char* key;          // JSON key, also the stored key (domainRules is stored as domainRulesJson)
    const char* name;         // the member's name (the key in camel case)
    SettingsFieldRef member;  // none for the written-only mirrors of older shapes
    JsonField<SavedSettings> json;  // no reader where fromJson reads older shapes by hand
    SettingsResolver kind;
    const char* remoteKey;  // the remote default's key; nullptr when there is none
    SettingsPersist persist;
    SettingsForceLock forceLock;
    unsigned flags;  // SettingsFlag
    int syncSlot;    // 1-based position in the settings-sync payload; 0 when not synced

    bool has(SettingsFlag flag) const { return (flags & flag) != 0; }
    QString keyText() const { return QString::fromLatin1(key); }
};

// Every JSON key in the order of the JSON form (100 rows).
const std::vector<SettingsField>& settingsFields();
const SettingsField* settingsField(const QString& key);
// The remote default's key of the field with this JSON key; nullptr when it has none.
const char* settingsRemoteKey(const char* key);

// An integer read for an int field, narrowed to the field.
int settingsInt(qint64 value);

// Free helpers of the record.
CustomRuleAction defaultActionForCustomRuleUrl(const QString& url);
// Actions as read from a stored or remote list: none where the text named no action.
using ParsedCustomRuleActions = QList<std::optional<CustomRuleAction>>;
QList<CustomRuleAction> normalizeCustomRuleActions(const QStringList& urls, const QList<CustomRuleAction>& actions);
// An action that could not be read takes its URL's default, like a missing one.
QList<CustomRuleAction> normalizeCustomRuleActions(const QStringList& urls, const ParsedCustomRuleActions& actions);
QList<bool> deriveInversesFromActions(const QList<CustomRuleAction>& actions);
// Null text is direct; text that names no action (after trimming and lower-casing) is none.
std::optional<CustomRuleAction> parseCustomRuleAction(const std::optional<QString>& text);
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
