// Narrow settings operations: wipe at sign-out, single-key writes, the auto-sync opt-out clear,
// the refresh-notification marker and the network-reset check.
#include "core/async/with_timeout.h"
#include "core/time/required_clock.h"
#include "core/log/log.h"
#include "core/time/clock.h"
#include "storage/preferences_backend.h"
#include "services/settings/settings_service.h"

namespace qn {

namespace {
// Set to true when the clear below is refused, read by retryPendingAutoSyncOptoutClear, and taken
// away by a save that claims the preference.
const QString kOptOutNote = QStringLiteral("auto_sync_optout_clear_pending");
const QString kLastNotification = QStringLiteral("last_notification_time");
} // namespace

RoutingKeyNotWritableBySettingUpdate::RoutingKeyNotWritableBySettingUpdate(const QString& key)
    : std::runtime_error(QStringLiteral("RoutingKeyNotWritableBySettingUpdate: \"%1\" is part of the routing intent "
                                        "(proxyTypeIndex, directPriority, directPriorityDormant), which has exactly ONE "
                                        "writer. Use RoutingModeResolver.selectMode(settings, mode) or "
                                        ".clearSubOption(settings) and save the settings object — a single-key write "
                                        "cannot express the §5 retention rule and can commit the forbidden (1, true).")
                             .arg(key)
                             .toStdString()),
      _key(key) {}

// The list is built once, on first use, from settingsFields, so the stored keys of a new field are
// wiped without a change here.
const QStringList& SettingsService::clearedSettingsKeys() {
    // Every key a full save writes or removes, and the older keys of the same settings (the
    // routing keys are cleared first, separately), plus two records kept beside the settings.
    static const QStringList keys = [] {
        QStringList out = {QStringLiteral("windowsSettingsBlobV1")};
        for (const auto& f : settingsFields()) {
            if (f.persist == SettingsPersist::Routing) continue;
            out << storedKeysOf(f);
            if (f.key == std::string_view("enableAutoSettingsSync"))
                out << QStringLiteral("proxyAllAppleTrafficResetNeedsSyncV1");
        }
        return out;
    }();
    return keys;
}

// A refusal doesn't stop the wipe: the remaining keys are still tried, the refused ones are named
// in one log line, and the result is false. The routing pair goes first, and its failure is
// carried in ok to the end.
Task<bool> SettingsService::clearSettings() {
    auto store = co_await prefs().open(QStringLiteral("settings_clear"));
    if (!store) co_return false;
    bool ok = co_await clearRoutingModePair(store);
    QStringList refused;
    for (const auto& key : clearedSettingsKeys())
        if (!co_await store->remove(key, QStringLiteral("settings_clear"))) refused << key;
    if (!refused.isEmpty()) {
        log::error(QStringLiteral("SettingsService: settings clear left %1 key(s) in place (%2)")
                       .arg(refused.size())
                       .arg(refused.join(QStringLiteral(", "))));
        ok = false;
    }
    co_return ok;
}

// The routing keys are turned away before the try block, so that exception is not caught here and
// turned into false, as store failures are. One of those keys written alone would leave its
// partner and the envelope behind.
Task<bool> SettingsService::updateSetting(QString key, std::variant<bool, int> value) {
    if (key == QLatin1String("proxyTypeIndex") || key == QLatin1String("directPriority") ||
        key == QLatin1String("directPriorityDormant"))
        throw RoutingKeyNotWritableBySettingUpdate(key);
    try {
        auto store = co_await prefs().open(QStringLiteral("settings_update"));
        if (!store) co_return false;
        const QString label = QStringLiteral("settings_update_") + key;
        if (const bool* b = std::get_if<bool>(&value)) co_return co_await store->setBool(key, *b, label);
        co_return co_await store->setInt(key, std::get<int>(value), label);
    } catch (const std::exception& e) {
        prefs().recordFailure(QStringLiteral("settings_update"), QString::fromUtf8(e.what()), QStringLiteral("SettingsService"));
        co_return false;
    }
}

// An admin flag that isn't set is left as it is in the store, not removed, so a caller that knows
// one platform's status doesn't wipe the other's.
Task<> SettingsService::persistAdminStatus(SavedSettings settings) {
    try {
        auto store = co_await prefs().open(QStringLiteral("settings_admin_status_save"));
        if (!store) co_return;
        if (settings.windowsIsAdmin)
            co_await store->setBool(QStringLiteral("windowsIsAdmin"), *settings.windowsIsAdmin,
                                    QStringLiteral("settings_windows_admin_save"));
        if (settings.linuxIsAdmin)
            co_await store->setBool(QStringLiteral("linuxIsAdmin"), *settings.linuxIsAdmin,
                                    QStringLiteral("settings_linux_admin_save"));
    } catch (const std::exception& e) {
        prefs().recordFailure(QStringLiteral("settings_admin_status_save"), QString::fromUtf8(e.what()),
                              QStringLiteral("SettingsService"));
    }
}

// Returns true when neither the preference nor a true note is left. If the preference can't be
// removed, the note is set to true so that retryPendingAutoSyncOptoutClear can finish the job
// later, and the answer is still false.
Task<bool> SettingsService::clearAutoSettingsSyncPreference() {
    auto store = co_await prefs().open(QStringLiteral("settings_auto_sync_pref_clear"));
    if (!store) co_return false;
    if (co_await removeStoredAutoSyncPreference(store)) {
        const auto note = store->get(kOptOutNote);
        // A note left at true would keep the retry running after the preference is gone, so
        // success needs the note removed too.
        if (note && note->is_boolean() && note->get<bool>()) {
            if (!co_await store->remove(kOptOutNote, QStringLiteral("settings_auto_sync_pref_clear_note"))) {
                log::error(QStringLiteral("⛔ SettingsService: the auto-sync opt-out was removed but its pending-clear note "
                                          "was not — the clear is incomplete, and every load will force the default and "
                                          "retry until the note is gone"));
                co_return false;
            }
        }
        co_return true;
    }
    if (!co_await store->setBool(kOptOutNote, true, QStringLiteral("settings_auto_sync_pref_clear_note")))
        log::error(QStringLiteral("⛔ SettingsService: the auto-sync opt-out could not be cleared AND the pending-clear note "
                                  "could not be written — the next account on this device may load this account's opt-out"));
    co_return false;
}

// Stores the current time as milliseconds since the epoch, the value shouldShowNotifications
// measures from.
Task<> SettingsService::markNotificationsShown() {
    auto store = co_await prefs().open(QStringLiteral("settings_notification_mark"));
    if (!store) co_return;
    const auto& clock = requiredClock(_clock, "SettingsService");
    co_await store->setInt(kLastNotification, clock.epochMs(), QStringLiteral("settings_notification_mark"));
}

// The switch in the settings decides first. Beyond that, doubt falls on the side of showing: an
// unopened store, an unknown frequency or a missing marker gives true.
Task<bool> SettingsService::shouldShowNotifications() {
    const auto settings = co_await loadSettings();
    if (!settings.showNotificationsOnRefresh) co_return false;
    auto store = co_await prefs().open(QStringLiteral("settings_notification_read"));
    if (!store) co_return true;
    qint64 period = 0;
    const auto& f = settings.notificationFrequency;
    if (f == QLatin1String("always")) co_return true;
    // Daily is 24 hours, weekly 7 days and monthly a flat 30 days, all in milliseconds; calendar
    // days and months play no part.
    if (f == QLatin1String("daily")) period = 86'400'000LL;
    else if (f == QLatin1String("weekly")) period = 604'800'000LL;
    else if (f == QLatin1String("monthly")) period = 2'592'000'000LL;
    else co_return true;
    // storedIntOrNull clamps to int, which ends at 2147483647 where int has 32 bits, while
    // present-day epoch milliseconds have 13 digits. A stored integer is therefore read again at
    // full width, and this first reading serves just for other forms. With neither, lastMs stays 0
    // and the period has long passed.
    const auto last = storedIntOrNull(store->get(kLastNotification));
    qint64 lastMs = 0;
    if (auto v = store->get(kLastNotification); v && v->is_number_integer()) lastMs = *jsonInteger(*v);
    else if (last) lastMs = *last;
    const auto& clock = requiredClock(_clock, "SettingsService");
    // The limit is inclusive: with a daily period and a marker at 1000000000, the answer turns
    // true at 1086400000.
    co_return clock.epochMs() - lastMs >= period;
}

namespace {
// True when the stored file shows the three settings at their reset state. A missing or null
// customProxyConfigId counts as reset, but domainStrategy and enableNetworkSharing must be present
// and equal to the defaults, so a file that lost them doesn't pass.
Task<bool> checkNetworkReset(std::shared_ptr<PreferencesHandle> store) {
    // Whatever the writer still holds must reach the file before the file is read again.
    if (!co_await store->reloadFromDisk()) throw std::runtime_error("the preferences file could not be read again");
    const auto map = SettingsService::loadLegacySettingsMap(*store);
    const auto defaults = SavedSettings::defaults();
    const auto id = map.find("customProxyConfigId");
    const bool idCleared = id == map.end() || id->is_null();
    const auto strategy = map.find("domainStrategy");
    const bool strategyOk = strategy == map.end() ? false
                                                  : (strategy->is_string() &&
                                                     toQString(strategy->get_ref<const std::string&>()) == defaults.domainStrategy);
    const auto sharing = map.find("enableNetworkSharing");
    const bool sharingOk =
        sharing != map.end() && sharing->is_boolean() && sharing->get<bool>() == defaults.enableNetworkSharing;
    co_return idCleared && strategyOk && sharingOk;
}
} // namespace

// Confirms the reset from disk, within two seconds. A timeout or an exception is recorded and
// gives false; a check that ran and found other values also gives false, but without a failure
// record.
Task<bool> SettingsService::verifyNetworkResetPersisted() {
    auto store = co_await prefs().open(QStringLiteral("settings_reset_verify"));
    if (!store) co_return false;
    try {
        auto result = co_await withTimeout<bool>(checkNetworkReset(store), 2000, requiredClock(_clock, "SettingsService"));
        if (!result) {
            prefs().recordFailure(QStringLiteral("settings_reset_verify"), QStringLiteral("TimeoutException after 2000ms"),
                                  QStringLiteral("SettingsService"));
            co_return false;
        }
        co_return *result;
    } catch (const std::exception& e) {
        prefs().recordFailure(QStringLiteral("settings_reset_verify"), QString::fromUtf8(e.what()),
                              QStringLiteral("SettingsService"));
        co_return false;
    }
}

// Only an explicit false from the callback counts as an ended session; no callback, or one that
// gives no answer, leads to true.
Task<bool> SettingsService::syncPortFeatureSettingsToNative(std::function<std::optional<bool>()> isSessionStillValid) {
    // Nothing is sent to the native side on Linux.
    if (isSessionStillValid) {
        const auto v = isSessionStillValid();
        if (v && !*v) co_return false;
    }
    co_return true;
}

Task<> SettingsService::resyncPortFeaturesToNativeFromRemote() { co_return; }

} // namespace qn
