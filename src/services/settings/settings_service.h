/*
 * Declares how settings are loaded, migrated and saved, with results as typed values. A load gives
 * either a SnapshotLoaded, holding the settings, the writes put off during the load and the force
 * policy seen then, or a SnapshotReadFailed with its reason. A save is prepared by
 * prepareSettingsSave, whose SettingsSaveReady carries one preferences handle, overlay and policy;
 * applyPendingMigrationEffects takes that bundle, and saveSettingsWithOutcome accepts it as an
 * option. The service also observes remote configuration fetches and responds by resyncing the
 * port features. The policy of the last load and the write guard factory are state shared by its
 * methods.
 */
#pragma once
// Turns the preferences store and the remote configuration into one SavedSettings and writes it
// back key by key. Every value resolves as: forced remote value, stored value, remote default,
// built-in default; a save never writes a forced value over the user's stored one.
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/telemetry/telemetry.h"
#include "services/settings/forced_persistence.h"
#include "services/settings/remote_config_service.h"
#include "models/saved_settings.h"

#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace qn {

// Forward declarations are enough here, since Clock and the two preferences types appear only
// behind pointers, references and shared_ptr.
class Clock;
class PreferencesBackend;
class PreferencesHandle;
class RemoteConfigService;
class SettingsService;

// ---- load results ----

enum class SettingsSnapshotFailure { preferencesUnavailable, malformedStoredJson, readError };
QString settingsSnapshotFailureName(SettingsSnapshotFailure failure);

// One string write noted during a load, to be carried out by applyPendingMigrationEffects. The
// value is held as text, safeString being the single kind; chain stays empty for an effect that
// belongs to no chain.
struct SettingsMigrationEffect {
    enum class Kind { safeString };
    Kind kind = Kind::safeString;
    QString key;
    QString value;
    QString operation;
    std::optional<QString> chain;
};

class SettingsMigrationEffects {
public:
    // Keeps append order and does not look for an earlier effect with the same key, so two writes
    // to one key both stay in the list.
    void append(SettingsMigrationEffect effect) { _effects.append(std::move(effect)); }
    bool isEmpty() const { return _effects.isEmpty(); }
    const QList<SettingsMigrationEffect>& effects() const { return _effects; }
    std::optional<Json> pendingValueFor(const QString& key) const;

private:
    QList<SettingsMigrationEffect> _effects;
};

// Separates a refusal from work still owed. With refused empty and pending at 2, allApplied() is
// false but abortsApply() is false too; a single refused entry makes abortsApply() true whatever
// pending says.
struct SettingsMigrationApplyResult {
    QSet<QString> refused;
    int pending = 0;
    bool allApplied() const { return refused.isEmpty() && pending == 0; }
    bool abortsApply() const { return !refused.isEmpty(); }
};

// Keeps the policy beside the settings it was read with, so an edit can hand forcePolicyAtLoad
// back to saveSettings even if another load has since replaced the service's own copy.
struct SnapshotLoaded {
    SavedSettings settings;
    SettingsMigrationEffects deferredEffects;
    ForcedPersistencePolicy forcePolicyAtLoad;
    OrderedKeySet forcedKeys;
};

// A separate alternative of the result variant, so a caller has to tell a failed read from a load
// whose values merely equal the defaults.
struct SnapshotReadFailed {
    SettingsSnapshotFailure failure;
    QString message;
    QString toString() const;
};

using SettingsSnapshotResult = std::variant<SnapshotLoaded, SnapshotReadFailed>;

enum class RoutingModeEnvelopeRejection {
    notDecodableJson,
    notAJsonObject,
    indexFieldMissing,
    indexFieldUnparseable,
    subOptionFieldMissing,
    subOptionFieldUnparseable,
    staleEnvelope,
};
QString routingModeEnvelopeRejectionName(RoutingModeEnvelopeRejection rejection);

// The proxy type and the direct-priority flag travel as one unit. Neither has an initializer, so
// set both when building one, as in RoutingModeEnvelope{1, true}.
struct RoutingModeEnvelope {
    int proxyTypeIndex;
    bool directPriority;
};

// ---- save results ----

enum class SettingsSaveOutcome {
    applied,
    appliedWithDormantCleanupPending,
    refusedStaleSession,
    storageWriteFailed,
    forceOverlayReadFailed,
};
QString settingsSaveOutcomeName(SettingsSaveOutcome outcome);

// Has a namesake for each SettingsSaveOutcome, plus results that arise around the save itself,
// such as a superseded edit or a failed snapshot read. A new save outcome needs a counterpart here
// for toWriteResult to map to.
enum class SettingsWriteResult {
    applied,
    appliedButSyncMarkerFailed,
    appliedWithDormantCleanupPending,
    supersededByNewerEdit,
    refusedStaleSession,
    storageWriteFailed,
    forceOverlayReadFailed,
    snapshotReadFailed,
    migrationChainRefused,
};
SettingsWriteResult toWriteResult(SettingsSaveOutcome outcome);
QString settingsWriteResultName(SettingsWriteResult result);
namespace SettingsWriteResultX {
// A refused write whose followers stand down: nothing landed and the stored settings are published again.
bool abortsSideEffects(SettingsWriteResult result);
// The write is on disk (with or without its sync marker or a dormant cleanup still owed).
bool landed(SettingsWriteResult result);
} // namespace SettingsWriteResultX

enum class SettingsWriteOrigin { user, localDevice, syncDownload };

enum class RoutingIntentPersistOutcome { applied, appliedWithDormantResidue, notApplied };

// The bundle shares ownership of the preferences handle, so the handle lives as long as any copy
// of the bundle. The service pointer owns nothing and starts as null; it must be set, and the
// service still alive, wherever it is dereferenced.
struct SettingsSaveReady {
    std::shared_ptr<PreferencesHandle> preferences;
    ForcedPersistenceOverlay overlay;
    ForcedPersistencePolicy policy;
    const SettingsService* service = nullptr;

    // The settings as they are on disk after a saved outcome.
    SavedSettings materializeCommitted(const SavedSettings& saved) const;
};

struct SettingsSavePreflightFailed {
    SettingsSaveOutcome outcome;
};

using SettingsSavePreflight = std::variant<SettingsSaveReady, SettingsSavePreflightFailed>;

// Derives from std::runtime_error, so a broad catch of std::exception takes it as well; catch this
// type first where the rejected key() matters.
class RoutingKeyNotWritableBySettingUpdate : public std::runtime_error {
public:
    explicit RoutingKeyNotWritableBySettingUpdate(const QString& key);
    const QString& key() const { return _key; }

private:
    QString _key;
};

// ---- the service ----

class SettingsService final : public RemoteConfigFetchObserver {
public:
    // Whether a write bound to the current sign-in session is still allowed; answers the purpose.
    using WriteGuard = std::function<bool(const QString& purpose)>;
    using WriteGuardFactory = std::function<WriteGuard(const QString& purpose)>;
    using SessionAlive = std::function<std::optional<bool>()>;

    static SettingsService& instance();

    // The class declares no destructor and holds these as raw pointers, so it does not delete
    // them. Whoever passes one in must keep it alive for as long as the service is used.
    explicit SettingsService(PreferencesBackend* prefs = nullptr, RemoteConfigService* remote = nullptr,
                             Clock* clock = nullptr, Telemetry* telemetry = nullptr);

    // Load.
    Task<SavedSettings> loadSettings();
    Task<SettingsSnapshotResult> loadSettingsSnapshot();
    Task<int> themeMode();
    Task<QString> languagePreference();
    // Returns a reference into the service, not a copy. Code that needs the policy of one
    // particular load should use the copy in SnapshotLoaded.
    const ForcedPersistencePolicy& forcePolicyAtLastLoad() const { return _forcePolicyAtLastLoad; }

    // Migrations and the routing-mode envelope.
    Task<SettingsMigrationApplyResult> applyPendingMigrationEffects(SettingsMigrationEffects effects,
                                                                    SettingsSaveReady prepared);
    std::optional<RoutingModeEnvelope> resolveRoutingModeEnvelope(const QString& context,
                                                                  const std::optional<QString>& text,
                                                                  const std::optional<Json>& perKeyIndex) const;
    static std::optional<int> storedIntOrNull(const std::optional<Json>& value);
    static std::optional<bool> storedBoolOrNull(const std::optional<Json>& value);

    // Remote-derived defaults and committed values.
    SavedSettings effectiveDefaultSettings() const;
    static std::optional<Json> decodeCommittedValue(const QString& jsonKey, const Json& raw);
    Json resolveAbsentCommitted(const QString& jsonKey, const QString& storeKey) const;
    static Json loadLegacySettingsMap(const PreferencesHandle& store);
    static const QStringList& legacySettingsKeys();  // 92 keys
    // The preference keys that hold a field, its own first; none for a remote-only one.
    static QStringList storedKeysOf(const SettingsField& field);

    // Save.
    Task<SettingsSavePreflight> prepareSettingsSave(std::optional<ForcedPersistencePolicy> policyAtEditStart);
    // The settings are taken by mutable reference and may be used after the call itself returns,
    // so the object must stay alive, and unshared with other writers, until the Task finishes.
    Task<bool> saveSettings(SavedSettings& settings, std::optional<ForcedPersistencePolicy> forcePolicyAtLoad = {});
    // sessionAlive has three answers: true, false and no value. It is an empty function by
    // default, and calling an empty std::function throws, so test it before use.
    Task<SettingsSaveOutcome> saveSettingsWithOutcome(SavedSettings& settings, SessionAlive sessionAlive = {},
                                                      std::optional<ForcedPersistencePolicy> forcePolicyAtLoad = {},
                                                      std::optional<SettingsSaveReady> prepared = {});
    static void normalizeSettingsForPersistence(SavedSettings& settings);
    void setWriteGuardFactory(WriteGuardFactory factory) { _writeGuardFactory = std::move(factory); }

    // Other operations.
    Task<bool> clearSettings();
    // The alternative held by the variant matters: passing true selects bool, while passing 1
    // selects int.
    Task<bool> updateSetting(QString key, std::variant<bool, int> value);
    Task<> persistAdminStatus(SavedSettings settings);
    Task<bool> clearAutoSettingsSyncPreference();
    Task<> markNotificationsShown();
    Task<bool> shouldShowNotifications();
    Task<bool> verifyNetworkResetPersisted();
    Task<bool> syncPortFeatureSettingsToNative(std::function<std::optional<bool>()> isSessionStillValid = {});
    // Static, so it cannot reach this instance's _prefs or _remote; the override below therefore
    // behaves the same for whichever service object observed the fetch.
    static Task<> resyncPortFeaturesToNativeFromRemote();
    // A new remote configuration may change the remote-derived port features.
    Task<> remoteConfigFetched() override { return resyncPortFeaturesToNativeFromRemote(); }
    static const QStringList& clearedSettingsKeys();

    RemoteConfigService& remote() const;
    PreferencesBackend& prefs() const;

private:
    // The DNS field (key, reason) whose new text can make no resolver, if any.
    std::optional<std::pair<QString, QString>> unusableDnsEdit(const SavedSettings& settings, PreferencesHandle* store) const;
    // Lets SettingsSaveReady use private members through its service pointer.
    friend struct SettingsSaveReady;
    struct LoadContext;
    // Starts out as complete success, so each failed or refused key write has to be recorded
    // explicitly or it will read as applied.
    struct KeyWriteResult {
        bool autoSyncPreferenceWritten = true;
        QStringList refusedKeys;
        RoutingIntentPersistOutcome routing = RoutingIntentPersistOutcome::applied;
    };
    // outcome has no initializer, so every path has to supply it; optOutWriteLanded starts false
    // and is raised only by a write that landed.
    struct InnerSaveResult {
        bool optOutWriteLanded = false;
        SettingsSaveOutcome outcome;
    };

    // The effects list is passed as a shared_ptr so that the caller and the load work on the same
    // list, and it outlives any suspension of the load.
    Task<SettingsSnapshotResult> loadSettingsGuarded(QString label, std::shared_ptr<SettingsMigrationEffects> deferred);
    Task<SavedSettings> loadSettingsImpl(std::shared_ptr<LoadContext> ctx);
    Task<> writeNormalizedString(std::shared_ptr<LoadContext> ctx, QString key, QString text, QString operation);
    Task<> retryPendingAutoSyncOptoutClear();
    Task<bool> removeStoredAutoSyncPreference(std::shared_ptr<PreferencesHandle> store);
    // Diagnostic breadcrumbs of the settings code; dropped without a reporter.
    void addDiagnosticBreadcrumb(const QString& category, const QString& phase, TelemetryLevel level,
                                 const QString& result, const Json& data) const;
    void rejectRoutingModeEnvelope(RoutingModeEnvelopeRejection rejection, const QString& context,
                                   const QString& message) const;

    Task<InnerSaveResult> saveSettingsWithOutcomeInner(SavedSettings& settings, SessionAlive sessionAlive,
                                                       std::optional<ForcedPersistencePolicy> forcePolicyAtLoad,
                                                       std::optional<SettingsSaveReady> prepared);
    Task<KeyWriteResult> saveLegacySettings(const SettingsSaveReady& prepared, const SavedSettings& settings);
    std::optional<ForcedPersistenceOverlay> preflightForcedPersistence(const PreferencesHandle& store,
                                                                      const ForcedPersistencePolicy& policy) const;

    // The routing helpers take the store as a shared_ptr by value, which keeps the handle alive
    // until their Task is done.
    Task<RoutingIntentPersistOutcome> persistRoutingIntent(std::shared_ptr<PreferencesHandle> store, bool directPriority,
                                                           bool dormant, int proxyTypeIndex);
    Task<bool> persistRoutingModePair(std::shared_ptr<PreferencesHandle> store, bool directPriority, int proxyTypeIndex);
    Task<std::optional<QString>> ensureAuthoritativeEnvelope(std::shared_ptr<PreferencesHandle> store, QString operation);
    Task<bool> persistDirectPriorityDormant(std::shared_ptr<PreferencesHandle> store, bool value);
    Task<bool> clearRoutingModePair(std::shared_ptr<PreferencesHandle> store);

    PreferencesBackend* _prefs;
    RemoteConfigService* _remote;
    Clock* _clock;
    Telemetry* _telemetry;
    // Belongs to the service as a whole rather than to one caller, so overlapping loads share this
    // single slot.
    ForcedPersistencePolicy _forcePolicyAtLastLoad;
    WriteGuardFactory _writeGuardFactory;
};

} // namespace qn
