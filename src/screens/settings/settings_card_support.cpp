/*
 * Helpers for settings cards: the lock state read from remote overrides, its map form for QML, and
 * a warning dialog awaited as a yes or no.
 */
#include "screens/settings/settings_card_support.h"

#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "services/settings/remote_config_service.h"
#include "services/ui/dialog_service.h"

namespace qn::settings_cards {

const AppLocalizations& texts() { return appLocalizationsQml()->catalogue(); }

Lock lockOf(const RemoteConfigService* remote, const QString& key, const QString& fallbackKey) {
    if (!remote) return {};
    RemoteOverrideState state = remote->overrideFor(key);
    // The fallback key is asked only while the main key has no active override, so the main key's
    // reason wins when both are active.
    if (!state.active && !fallbackKey.isEmpty()) state = remote->overrideFor(fallbackKey);
    if (!state.active) return {};
    const QString reason = state.reason.value_or(QString());
    return Lock{true, reason.isEmpty() ? texts().managedByAdmin() : texts().managedByAdminReason(reason)};
}

QVariantMap lockMap(const Lock& lock) {
    return {{QStringLiteral("locked"), lock.locked}, {QStringLiteral("caption"), lock.caption}};
}

Task<bool> showWarning(QString title, QString message, QString confirm, QString cancel) {
    DialogService* dialogs = DialogService::current();
    // With nowhere to show the dialog the result is false, the same as a refusal.
    if (!dialogs || !dialogs->hasContext()) co_return false;
    PremiumDialogRequest request;
    request.title = std::move(title);
    request.message = std::move(message);
    request.type = PremiumDialogType::warning;
    request.actions = {PremiumDialogAction{std::move(cancel), false, false, true, 0},
                       PremiumDialogAction{std::move(confirm), true, false, true, 1}};
    const std::optional<int> chosen = co_await dialogs->showCustom(std::move(request));
    // An empty optional never equals 1, so only the confirm action's 1 gives true; cancel carries
    // 0.
    co_return chosen == 1;
}

} // namespace qn::settings_cards
