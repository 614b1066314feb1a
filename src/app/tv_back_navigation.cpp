/*
 * Answers the TV Back button from the current view context, which is looked up on each call and
 * not stored. While there are no views, the queries and popRoute() answer false instead of using a
 * stale pointer.
 */
#include "app/tv_back_navigation.h"

#include "app/l10n_qml.h"
#include "app/navigator.h"
#include "app/view_context.h"
#include "core/service_root.h"
#include "services/desktop/tray_service.h"
#include "services/ui/dialog_service.h"

namespace qn {

Navigator* AppTvBackNavigation::navigator() {
    ViewContext* views = RootInstance<ViewContext>::find();
    return views ? views->navigator() : nullptr;
}

// Start-up counts as home too. Without a navigator the answer is false, not home.
bool AppTvBackNavigation::atHome() const {
    const Navigator* nav = navigator();
    if (!nav) return false;
    return nav->current() == Navigator::Route::Home || nav->current() == Navigator::Route::Bootstrap;
}

bool AppTvBackNavigation::hasMountedView() const {
    const DialogService* dialogs = DialogService::current();
    return navigator() && dialogs && dialogs->hasContext();
}

Task<bool> AppTvBackNavigation::confirmExit() {
    const auto& texts = appLocalizationsQml()->catalogue();
    const bool confirmed = co_await DialogService::showPremiumConfirmation(
        DialogService::current(), texts.text(QStringLiteral("cancel")), texts.text(QStringLiteral("tvExitConfirm")),
        texts.text(QStringLiteral("tvExitMessage")), texts.text(QStringLiteral("tvExitTitle")), true);
    co_return confirmed;
}

bool AppTvBackNavigation::popRoute() {
    Navigator* nav = navigator();
    // True only if pop() itself reports success; with nothing to pop it is not called.
    return nav && nav->canPop() && nav->pop();
}

void AppTvBackNavigation::closeApplication() { _tray.requestQuit(); }

} // namespace qn
