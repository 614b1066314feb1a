// The clock warning over the sign-in screen, with the message line that stands in for it when no
// dialog can be shown.
#include "app/l10n_qml.h"
#include "app/root_view.h"
#include "app/view_dialogs.h"
#include "core/async/spawn.h"
#include "preview_registry.h"

namespace qn::preview {
namespace {

void showClockWarning(const PreviewContext&) {
    RootView::instance()->navigator().resetTo(Navigator::Route::Login);
    const auto& texts = appLocalizationsQml()->catalogue();
    SnackbarService::instance().showError(texts.clockSkewWarning(), 0);
    PremiumDialogRequest request;
    request.type = PremiumDialogType::warning;
    request.title = texts.clockSkewDialogTitle();
    request.message = texts.clockSkewDialogMessage();
    request.actions = {PremiumDialogAction{texts.dismiss(), false, false, true, 0}};
    spawn("preview.clockSkewDialog", ViewDialogService::instance()->showCustom(request));
}

void hideClockWarning() {
    while (ViewDialogService::instance()->isOpen()) ViewDialogService::instance()->dismiss();
    SnackbarService::instance().hide();
}

const Registrar registrar({PreviewState{
    .name = QStringLiteral("clock_skew_dialog"),
    .screen = QStringLiteral("clock_skew_dialog"),
    .expectVisible = QStringLiteral("premiumDialog"),
    .show = showClockWarning,
    .hide = hideClockWarning,
}});

} // namespace
} // namespace qn::preview
