/*
 * Applies a card's patch to the screen's working copy first and awaits the save afterwards,
 * keeping the replaced values so a failed write can be undone by the same applyToCopy(). Edits go
 * through a JSON round trip, so a patch names keys and needs no field access. The screen can be
 * destroyed during the wait, which is why it is held by a QPointer and tested again.
 */
#include "screens/settings/card_autosave.h"

#include "app_localizations.h"
#include "core/log/log.h"
#include "models/saved_settings.h"
#include "screens/settings/settings_card_support.h"
#include "screens/settings/settings_controller.h"
#include "services/account/app_state_service.h"
#include "services/ui/snackbar_service.h"

namespace qn::settings_cards {

namespace {
using SettingsWriteResultX::landed;
} // namespace

Json currentValues(const SettingsController& screen, const Json& patch) {
    Json previous = Json::object();
    const Json json = screen.settings().toJson();
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        const auto found = json.find(it.key());
        // A key the serialised copy lacks is kept as null, so the undo patch names the same keys
        // as the patch itself.
        previous[it.key()] = found != json.end() ? *found : Json(nullptr);
    }
    return previous;
}

void applyToCopy(SettingsController& screen, const Json& patch) {
    Json json = screen.settings().toJson();
    for (auto it = patch.begin(); it != patch.end(); ++it) json[it.key()] = it.value();
    screen.settings() = SavedSettings::fromJson(json);
}

Task<bool> saveCardKeys(QPointer<SettingsController> screen, Json patch, QString label, SettingsWriteOrigin origin) {
    if (!screen) co_return false;
    AppStateService* state = screen->appState();
    // Must come before applyToCopy(); read later, it would return the new values.
    const Json previous = currentValues(*screen, patch);
    applyToCopy(*screen, patch);
    screen->touched();
    if (!state) co_return false;
    const ForcedPersistencePolicy policy = screen->forcePolicyAtLoad();
    screen->workStarted();
    bool stored = false;
    try {
        const SettingsWriteResult result = co_await state->patchAndSaveSettings(patch, origin, policy);
        stored = landed(result);
        log::info(QStringLiteral("🔧 ") + label + QStringLiteral(" settings saved + queued for sync (result ") +
                  QString::number(int(result)) + QStringLiteral(")"));
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("Error saving ") + label + QStringLiteral(" settings: ") + QString::fromUtf8(e.what()));
    }
    // With the screen gone there is nothing to roll back, but the caller still learns the outcome.
    if (!screen) co_return stored;
    screen->workFinished();
    if (stored) co_return true;
    SnackbarService::instance().showError(texts().settingsAutoSaveFailed());
    applyToCopy(*screen, previous);
    screen->touched();
    co_return false;
}

} // namespace qn::settings_cards
