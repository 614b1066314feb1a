#include "screens/settings/settings_opener.h"

#include "app/view_context.h"
#include "core/async/spawn.h"
#include "screens/settings/settings_controller.h"
#include "services/account/app_state_service.h"

namespace qn {

SettingsOpener::SettingsOpener(QObject* parent) : QObject(parent) {}

void SettingsOpener::setContext(ViewContext* context) {
    if (_context == context) return;
    _context = context;
    emit contextChanged();
}

void SettingsOpener::open() { spawn(QStringLiteral("settings_open"), openAndSave()); }

Task<std::optional<SettingsWriteResult>> SettingsOpener::openAndSave() {
    if (!_context) co_return std::nullopt;
    // The context outlives every page; the opener may not (its page can go away meanwhile).
    ViewContext* context = _context;
    const std::optional<QVariant> answer = co_await context->navigator()->push(Navigator::Route::Settings);
    if (!answer || !answer->canConvert<SettingsSaveHandoff>()) co_return std::nullopt;
    AppStateService* state = context->services().appState;
    if (!state) co_return std::nullopt;
    const SettingsSaveHandoff handoff = answer->value<SettingsSaveHandoff>();
    const SettingsWriteResult result =
        co_await state->updateAndSaveSettings(handoff.settings, SettingsWriteOrigin::user, handoff.forcePolicyAtLoad);
    co_return result;
}

} // namespace qn
