/*
 * Shows the account's selected package and switches to another one through a picker. The package
 * list and the selection are read from the app state on each call, so the card keeps no copy of
 * them. Its own state is the picker's contents, the open flag and the switching flag. Choosing a
 * row closes the picker first and then starts the switch as a spawned task, which refuses to
 * overlap with itself.
 */
#include "screens/settings/package_card_controller.h"

#include "screens/home/package_names.h"
#include "app/view_context.h"
#include "core/async/spawn.h"
#include "screens/settings/settings_card_support.h"
#include "screens/settings/settings_controller.h"
#include "services/account/app_state_service.h"
#include "services/selection/node_tap_service.h"
#include "app_localizations.h"

#include <QPointer>

namespace qn {

PackageCardController::PackageCardController(QObject* parent) : SettingsCardController(parent) {}

QList<UserProductsResponse> PackageCardController::products() const {
    // Without a screen or an app state the list is empty, and openPicker() then does nothing.
    AppStateService* state = _screen ? _screen->appState() : nullptr;
    return state ? state->productsNotifier().value() : QList<UserProductsResponse>{};
}

std::optional<UserProductsResponse> PackageCardController::selected() const {
    AppStateService* state = _screen ? _screen->appState() : nullptr;
    return state ? state->selectedProductNotifier.value() : std::nullopt;
}

QString PackageCardController::subtitle() const {
    const std::optional<UserProductsResponse> product = selected();
    if (product && product->name && !product->name->isEmpty()) return shownPackageName(product->name, settings_cards::texts());
    return settings_cards::texts().selectPackage();
}

void PackageCardController::openPicker() {
    const QList<UserProductsResponse> all = products();
    if (all.isEmpty()) return;
    _picker.setPackages(all, selected(), settings_cards::texts());
    _pickerOpen = true;
    emit changed();
}

void PackageCardController::choosePackage(int row) {
    const std::optional<UserProductsResponse> product = _picker.choice(row);
    // A row for which the picker gives no choice leaves the picker open.
    if (!product) return;
    _pickerOpen = false;
    emit changed();
    spawn(QStringLiteral("settings_package_switch"), switchPackage(*product));
}

void PackageCardController::closePicker() {
    if (!_pickerOpen) return;
    _pickerOpen = false;
    emit changed();
}

Task<> PackageCardController::switchPackage(UserProductsResponse product) {
    // The card can be destroyed while the switch is awaited, so this guard is tested before a
    // member is touched again.
    QPointer<PackageCardController> self(this);
    ViewContext* context = _screen ? _screen->context() : nullptr;
    NodeTapService* taps = context ? context->services().nodeTaps : nullptr;
    // A second switch is dropped, not queued, while one is running.
    if (!taps || _switching) co_return;
    _switching = true;
    emit changed();
    const std::optional<UserProductsResponse> current = selected();
    co_await taps->switchToPackage(std::move(product), current);
    if (!self) co_return;
    _switching = false;
    touch();
}

} // namespace qn
