#include "screens/renewal/renewal_controller.h"

#include "app/l10n_qml.h"
#include "core/async/spawn.h"
#include "services/settings/remote_config_service.h"
#include "services/ui/snackbar_service.h"
#include "utils/url_policies.h"

namespace qn {

void RenewalController::openStore() {
    RemoteConfigService* remote = _context ? _context->services().remote : nullptr;
    if (!remote) return;
    spawn(QStringLiteral("RenewalController.openStore"), _openStore(remote->getPurchaseUrl()));
}

Task<> RenewalController::_openStore(QString address) {
    const std::optional<QUrl> uri = SsoLaunchUrlPolicy::launchableUri(address);
    const QPointer<RenewalController> self(this);
    LaunchUrlOutcome outcome = LaunchUrlOutcome::launchFailed;
    if (uri) outcome = co_await launchUrlWithFallback(_launcher, *uri);
    if (!self || outcome == LaunchUrlOutcome::success) co_return;
    SnackbarService::instance().showError(appLocalizationsQml()->catalogue().text(QStringLiteral("errorOpeningUrl")));
}

void RenewalController::leave() {
    if (_context && _context->navigator()->current() == Navigator::Route::Renewal) _context->navigator()->pop();
}

} // namespace qn
