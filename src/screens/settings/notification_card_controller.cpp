/*
 * Backs the notification cards: it turns stored settings into option lists, indexes and switch
 * states, and writes each accepted change back as a one-key patch. The key table ties a stored key
 * to its remote lock and also serves as the list of keys that may be read or switched. Plain
 * switches and choices go through a lock check into saveValue. The master switch takes a longer
 * path: explanation dialog, desktop permission, save, then starting or pausing the poller for the
 * signed-in email. _masterBusy covers that path from the permission request on and blocks a second
 * run meanwhile.
 */
#include "screens/settings/notification_card_controller.h"

#include "app/services.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "models/saved_settings.h"
#include "screens/settings/card_autosave.h"
#include "screens/settings/settings_card_support.h"
#include "screens/settings/settings_controller.h"
#include "services/account/notification_poll_service.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"
#include "storage/secure_storage_service.h"

#include <array>
#include <cstdlib>

namespace qn {

using settings_cards::texts;

namespace {

// Seconds, in ascending order. intervalOptions pairs them with labels by position, so a new entry
// needs a label at the same place, and normalizedPollInterval relies on the order for ties.
constexpr std::array<int, 5> kIntervals{300, 600, 900, 1800, 3600};
// These are the stored values, not display texts. Their order must match the labels in
// frequencyOptions, since frequencyIndex is a position in this list.
const QStringList kFrequencies{QStringLiteral("always"), QStringLiteral("daily"), QStringLiteral("weekly"), QStringLiteral("monthly")};

struct KeyLock {
    const char* key;
    const char* remote;
};
// A null remote path means the key has no remote lock. The key spelling must match the JSON of
// SavedSettings exactly, mixed styles included, because value() looks it up there.
const std::array<KeyLock, 8> kKeys{{
    {"showNotificationsOnRefresh", "notifications.show_notifications_on_refresh_default"},
    {"notificationFrequency", "notifications.notification_frequency_default"},
    {"os_notifications_enabled", "notifications.os_notifications_enabled_default"},
    {"poll_interval_seconds", "notifications.poll_interval_seconds"},
    {"notify_ticket_replies", nullptr},
    {"notify_invoices", nullptr},
    {"notify_announcements", nullptr},
    {"notify_app_updates", nullptr},
}};

const KeyLock* keyOf(const QString& key) {
    for (const KeyLock& k : kKeys)
        if (key == QLatin1String(k.key)) return &k;
    return nullptr;
}

} // namespace

NotificationCardController::NotificationCardController(QObject* parent) : SettingsCardController(parent) {}
NotificationCardController::~NotificationCardController() = default;

void NotificationCardController::onScreenSet() {
    // A master switch the service forces on still needs the desktop's permission: asked once.
    if (_screen && !_forcedPermissionAsked && lock(QStringLiteral("os_notifications_enabled")).value(QStringLiteral("locked")).toBool() &&
        _screen->settings().osNotificationsEnabled) {
        // Marked before the request, so neither a refusal nor an exception makes the card ask
        // again when a screen is set later.
        _forcedPermissionAsked = true;
        if (NotificationPollService* poll = poller()) {
            try {
                poll->requestPermissions();
            } catch (const std::exception& e) {
                log::warn(QStringLiteral("NotificationSettings: forced-master requestPermissions failed: ") + QString::fromUtf8(e.what()));
            }
        }
    }
}

int NotificationCardController::normalizedPollInterval(int seconds) {
    int best = kIntervals.front();
    // The strict comparison keeps the earlier, smaller option on a tie: 450 is 150 away from both
    // 300 and 600 and gives 300. The 64-bit subtraction keeps an extreme stored value from
    // overflowing.
    for (int option : kIntervals)
        if (std::abs(qint64(option) - seconds) < std::abs(qint64(best) - seconds)) best = option;
    return best;
}

QVariantList NotificationCardController::frequencyOptions() const {
    const AppLocalizations& t = texts();
    const QStringList labels{t.always(), t.daily(), t.weekly(), t.monthly()};
    QVariantList list;
    for (int i = 0; i < kFrequencies.size(); ++i)
        list.append(QVariantMap{{QStringLiteral("value"), kFrequencies[i]}, {QStringLiteral("label"), labels[i]}});
    return list;
}

QVariantList NotificationCardController::intervalOptions() const {
    const AppLocalizations& t = texts();
    const QStringList labels{t.notificationsPollInterval5Min(), t.notificationsPollInterval10Min(), t.notificationsPollInterval15Min(),
                             t.notificationsPollInterval30Min(), t.notificationsPollInterval60Min()};
    QVariantList list;
    for (int i = 0; i < int(kIntervals.size()); ++i)
        list.append(QVariantMap{{QStringLiteral("value"), kIntervals[i]}, {QStringLiteral("label"), labels[i]}});
    return list;
}

int NotificationCardController::frequencyIndex() const {
    // A stored frequency outside the list gives -1, the same as no screen, so no option is shown
    // as selected.
    return _screen ? int(kFrequencies.indexOf(_screen->settings().notificationFrequency)) : -1;
}

int NotificationCardController::intervalIndex() const {
    if (!_screen) return -1;
    const int shown = normalizedPollInterval(_screen->settings().pollIntervalSeconds);
    for (int i = 0; i < int(kIntervals.size()); ++i)
        if (kIntervals[i] == shown) return i;
    return -1;
}

bool NotificationCardController::value(const QString& key) const {
    if (!_screen || !keyOf(key)) return false;
    // Going through the JSON form lets one method serve every switch by its stored key. A known
    // key whose value is not a boolean, such as notificationFrequency, reads as false.
    const Json json = _screen->settings().toJson();
    const auto it = json.find(key.toStdString());
    return it != json.end() && it->is_boolean() && it->get<bool>();
}

QVariantMap NotificationCardController::lock(const QString& key) const {
    const KeyLock* k = keyOf(key);
    if (!k || !k->remote || !_screen) return settings_cards::lockMap({});
    return settings_cards::lockMap(settings_cards::lockOf(_screen->remote(), QString::fromLatin1(k->remote)));
}

// The key and value are taken by copy because the coroutine may outlive the caller's variables.
Task<bool> NotificationCardController::saveValue(QString key, QVariant v) {
    if (!_screen) co_return false;
    Json patch = Json::object();
    // The type decides the JSON form: the switches must land as booleans and the interval as a
    // number. Other types are written as text, which here serves the frequency.
    if (v.typeId() == QMetaType::Bool)
        patch[key.toStdString()] = v.toBool();
    else if (v.typeId() == QMetaType::Int)
        patch[key.toStdString()] = v.toInt();
    else
        patch[key.toStdString()] = v.toString().toStdString();
    const bool stored = co_await settings_cards::saveCardKeys(_screen, std::move(patch), QStringLiteral("Notification"));
    co_return stored;
}

void NotificationCardController::setSwitch(const QString& key, bool on) {
    // The master key must go through changeMaster, which asks for permission and drives the
    // poller; the other two do not hold booleans, and a switch would overwrite them with one.
    if (key == QLatin1String("os_notifications_enabled") || key == QLatin1String("notificationFrequency") ||
        key == QLatin1String("poll_interval_seconds"))
        return;
    spawn(QStringLiteral("notification_card_switch"), changeKey(key, on));
}

Task<bool> NotificationCardController::changeKey(QString key, bool on) {
    // Unknown keys are refused here, so QML cannot add arbitrary entries to the stored settings.
    if (!keyOf(key) || lock(key).value(QStringLiteral("locked")).toBool()) co_return false;
    const bool stored = co_await saveValue(key, on);
    co_return stored;
}

void NotificationCardController::chooseFrequency(const QString& frequency) {
    // The list check keeps unknown text out of the settings, and choosing the current value again
    // writes nothing.
    if (!_screen || !kFrequencies.contains(frequency) || frequency == _screen->settings().notificationFrequency) return;
    if (lock(QStringLiteral("notificationFrequency")).value(QStringLiteral("locked")).toBool()) return;
    spawn(QStringLiteral("notification_card_frequency"), saveValue(QStringLiteral("notificationFrequency"), frequency));
}

void NotificationCardController::chooseInterval(int seconds) {
    if (!_screen || std::find(kIntervals.begin(), kIntervals.end(), seconds) == kIntervals.end()) return;
    // Compares with the raw stored seconds, not the shown option. With 450 stored the card shows
    // 300, and choosing 300 still saves, replacing the odd value.
    if (seconds == _screen->settings().pollIntervalSeconds) return;
    if (lock(QStringLiteral("poll_interval_seconds")).value(QStringLiteral("locked")).toBool()) return;
    spawn(QStringLiteral("notification_card_interval"), saveValue(QStringLiteral("poll_interval_seconds"), seconds));
}

NotificationPollService* NotificationCardController::poller() const {
    const ViewContext* context = _screen ? _screen->context() : nullptr;
    // The poller is reached through the root services, so callers must handle null when there is
    // no screen, context or root.
    return context && context->services().root ? &context->services().root->notificationPoll() : nullptr;
}

Task<std::optional<QString>> NotificationCardController::currentEmail() {
    const ViewContext* context = _screen ? _screen->context() : nullptr;
    SecureStorageService* secure = context ? context->services().secure : nullptr;
    if (!secure) co_return std::nullopt;
    try {
        const std::map<QString, std::optional<QString>> credentials = co_await secure->getCredentials();
        const auto it = credentials.find(QStringLiteral("email"));
        // A missing, unset or blank email counts as nobody signed in; the caller then skips the
        // poller.
        if (it == credentials.end() || !it->second || it->second->trimmed().isEmpty()) co_return std::nullopt;
        const QString email = it->second->trimmed();
        co_return email;
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("NotificationSettings: failed to read credentials: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

void NotificationCardController::setMaster(bool on) { spawn(QStringLiteral("notification_card_master"), changeMaster(on)); }

Task<bool> NotificationCardController::changeMaster(bool on) {
    // The card may be destroyed during any of the awaits below, so self is checked before members
    // are used again after the dialog, the save and the poller call.
    QPointer<NotificationCardController> self(this);
    if (_masterBusy || !_screen || lock(QStringLiteral("os_notifications_enabled")).value(QStringLiteral("locked")).toBool())
        co_return false;
    if (on) {
        DialogService* dialogs = DialogService::current();
        std::optional<int> answer;
        // Without a dialog context the answer stays empty, which differs from 1 below, so the
        // switch cannot be turned on without the explanation having been shown.
        if (dialogs && dialogs->hasContext()) {
            PremiumDialogRequest request;
            request.title = texts().notificationsRationaleTitle();
            request.message = texts().notificationsRationaleBody();
            request.type = PremiumDialogType::info;
            request.actions = {PremiumDialogAction{texts().notificationsRationaleCancel(), false, false, true, 0},
                               PremiumDialogAction{texts().notificationsRationaleAllow(), true, false, true, 1}};
            answer = co_await dialogs->showCustom(std::move(request));
        }
        if (!self) co_return false;
        // Only 1, the number carried by the allow action, goes on; cancelling or closing without
        // an answer ends here with nothing stored.
        if (answer != 1) {
            emit changed();  // the switch shows off again
            co_return false;
        }
    }
    // Set after the dialog, so a cancelled question never leaves the card busy. Each later exit on
    // a living card must clear it again, or the master switch stays blocked.
    _masterBusy = true;
    emit changed();
    // May be null. Turning on then ends as denied, since granted stays false; turning off still
    // stores the setting and skips the pause.
    NotificationPollService* poll = poller();
    if (on) {
        bool granted = false;
        if (poll) {
            try {
                granted = poll->requestPermissions();
            } catch (const std::exception& e) {
                log::warn(QStringLiteral("requestPermissions failed: ") + QString::fromUtf8(e.what()));
            }
        }
        // Permission comes before the save, so a refusal leaves the stored switch off. An
        // exception from the request counts as a refusal.
        if (!granted) {
            SnackbarService::instance().showInfo(texts().notificationsDeniedSnackbar());
            _masterBusy = false;
            emit changed();
            co_return false;
        }
    }
    const bool stored = co_await saveValue(QStringLiteral("os_notifications_enabled"), on);
    if (!self) co_return stored;
    // The poller follows the setting only once it is stored, so a failed write does not start or
    // pause it.
    if (stored && poll) {
        const std::optional<QString> email = co_await currentEmail();
        if (email) {
            try {
                if (on)
                    co_await poll->startForUser(*email);
                else
                    co_await poll->pauseForUser(*email);
            } catch (const std::exception& e) {
                // A poller failure is logged but does not undo the save; the method still answers
                // whether the setting was stored.
                log::warn(QString::fromLatin1(on ? "startForUser failed: " : "pauseForUser failed: ") + QString::fromUtf8(e.what()));
            }
        }
    }
    if (!self) co_return stored;
    // Reached after a failed save too, so the switch becomes usable again and the signal makes it
    // show the stored state.
    _masterBusy = false;
    emit changed();
    co_return stored;
}

} // namespace qn
