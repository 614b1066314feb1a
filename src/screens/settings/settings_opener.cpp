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

void SettingsOpener::open() { spawn(QStringLiteral("settings_open"), openAndSave(_context, 0)); }
void SettingsOpener::openAt(int tab) { spawn(QStringLiteral("settings_open"), openAndSave(_context, tab)); }

Task<std::optional<SettingsWriteResult>> SettingsOpener::openAndSave(QPointer<ViewContext> context, int tab) {
    if (!context) co_return std::nullopt;
    QVariantMap argument;
    if (tab != 0) argument.insert(QStringLiteral("tab"), tab);
    const QVariant pushed = argument.isEmpty() ? QVariant() : QVariant(argument);
    const std::optional<QVariant> answer = co_await context->navigator()->push(Navigator::Route::Settings, pushed);
    if (!answer || !answer->canConvert<SettingsSaveHandoff>()) co_return std::nullopt;
    AppStateService* state = context->services().appState;
    if (!state) co_return std::nullopt;
    const SettingsSaveHandoff handoff = answer->value<SettingsSaveHandoff>();
    const SettingsWriteResult result =
        co_await state->updateAndSaveSettings(handoff.settings, SettingsWriteOrigin::user, handoff.forcePolicyAtLoad);
    co_return result;
}

} // namespace qn
