/*
 * Runs the auto-reconnect switch as a single guarded save: change() refuses to start while another
 * save is pending or the remote lock is set, writes one key through the shared card helper, and
 * words its message by the result. The enabled state is read from the screen's settings and not
 * kept here.
 */
#include "screens/settings/auto_reconnect_card_controller.h"

#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "models/saved_settings.h"
#include "screens/settings/card_autosave.h"
#include "screens/settings/settings_card_support.h"
#include "screens/settings/settings_controller.h"
#include "services/ui/snackbar_service.h"

namespace qn {

using settings_cards::texts;

AutoReconnectCardController::AutoReconnectCardController(QObject* parent) : SettingsCardController(parent) {}
AutoReconnectCardController::~AutoReconnectCardController() = default;


bool AutoReconnectCardController::enabled() const { return _screen && _screen->settings().enableAutoReconnect; }

QVariantMap AutoReconnectCardController::lock() const {
    return settings_cards::lockMap(
        settings_cards::lockOf(_screen ? _screen->remote() : nullptr, QStringLiteral("features.enable_auto_reconnect_default")));
}

void AutoReconnectCardController::toggle(bool on) { spawn(QStringLiteral("auto_reconnect_switch"), change(on)); }

Task<bool> AutoReconnectCardController::change(bool on) {
    QPointer<AutoReconnectCardController> self(this);
    // The flag is set before the first wait, so a second tap during a save returns false without
    // writing.
    if (_saving || !_screen || lock().value(QStringLiteral("locked")).toBool()) co_return false;
    _saving = true;
    emit changed();
    Json patch = Json::object();
    patch["enableAutoReconnect"] = on;
    const bool stored = co_await settings_cards::saveCardKeys(_screen, std::move(patch), QStringLiteral("Auto-reconnect"));
    // If the card was destroyed during the wait, its members must not be touched; the caller still
    // gets the result.
    if (!self) co_return stored;
    _saving = false;
    // Emitted before the result is examined, so after a refusal too the switch reads the screen's
    // value again and leaves its saving state.
    emit changed();
    if (!stored) {
        // This card's own words for the refused write, in place of the generic line.
        SnackbarService::instance().showError(texts().failedSaveAutoReconnect(), 3000);
        co_return false;
    }
    log::info(QStringLiteral("🔄 Auto-reconnect preference saved + queued for sync: ") + (on ? QStringLiteral("true") : QStringLiteral("false")));
    if (on)
        SnackbarService::instance().showSuccess(texts().autoReconnectSavedEnabled(), 2000);
    else
        SnackbarService::instance().showInfo(texts().autoReconnectSavedDisabled(), 2000);
    co_return true;
}

} // namespace qn
