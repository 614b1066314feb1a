/*
 * Pushes the settings screen, waits until it closes and writes the settings it hands back. Before
 * the push it tries to have stored settings published and lets the home actions note the opening;
 * afterwards it saves through the home actions, or through the app state when there are none. The
 * context is held by a QPointer and checked again before it is used after a wait.
 */
#include "screens/settings/settings_opener.h"

#include "app/home_actions.h"
#include "app/view_context.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "screens/settings/settings_controller.h"
#include "services/account/app_state_service.h"

namespace qn {

SettingsOpener::SettingsOpener(QObject* parent) : QObject(parent) {}

void SettingsOpener::setContext(ViewContext* context) {
    if (_context == context) return;
    _context = context;
    emit contextChanged();
}

void SettingsOpener::open() { spawn(QStringLiteral("settings_open"), openAndSave(_context, 0)); }
void SettingsOpener::openAt(int tab) { spawn(QStringLiteral("settings_open"), openAndSave(_context, tab)); }

Task<std::optional<SettingsWriteResult>> SettingsOpener::openAndSave(QPointer<ViewContext> context, int tab) {
    if (!context) co_return std::nullopt;
    // One visit, one comparison: the save is compared with the settings as they were at this
    // opening, the stored ones when none are published yet.
    if (HomeActions* home = context->services().homeActions) {
        AppStateService* state = context->services().appState;
        if (state && !state->savedSettingsNotifier.value()) {
            try {
                const SavedSettings loaded = co_await state->initializeSettings();
                (void)loaded;
            } catch (const std::exception& e) {
                // A failed read is only logged: the screen still opens.
                log::warn(QStringLiteral("[SettingsOpener] the stored settings could not be published: ") + QString::fromUtf8(e.what()));
            }
            if (!context) co_return std::nullopt;
        }
        // Comes after the publishing above, so that the stored settings are there to be noted.
        home->noteSettingsOpened();
    }
    QVariantMap argument;
    if (tab != 0) argument.insert(QStringLiteral("tab"), tab);
    // Tab 0 pushes an empty value, and the screen then keeps its own current tab; openAt(1) pushes
    // {"tab": 1}.
    const QVariant pushed = argument.isEmpty() ? QVariant() : QVariant(argument);
    const std::optional<QVariant> answer = co_await context->navigator()->push(Navigator::Route::Settings, pushed);
    // A wide window's Save has handed its settings to the home screen itself.
    if (!context || !answer || !answer->canConvert<SettingsSaveHandoff>()) co_return std::nullopt;
    const SettingsSaveHandoff handoff = answer->value<SettingsSaveHandoff>();
    if (HomeActions* home = context->services().homeActions) {
        const SettingsWriteResult result = co_await home->saveSettingsAndApply(handoff.settings, handoff.forcePolicyAtLoad);
        co_return result;
    }
    // Without home actions the settings are written with the same policy, but no reconnect is
    // requested here.
    AppStateService* state = context->services().appState;
    if (!state) co_return std::nullopt;
    const SettingsWriteResult result =
        co_await state->updateAndSaveSettings(handoff.settings, SettingsWriteOrigin::user, handoff.forcePolicyAtLoad);
    co_return result;
}
} // namespace qn
