// The consent footer's two links: the licence agreement and the privacy policy, both addresses of
// the build configuration, opened in the browser with a notice when that fails.
#include "screens/home/home_controller.h"

#include "app/l10n_qml.h"
#include "app/view_context.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/config/build_config.h"
#include "core/log/log.h"
#include "services/platform/url_launcher.h"
#include "services/ui/snackbar_service.h"

namespace qn {

QString HomeController::licenceAgreementUrl() { return BuildConfig::instance().string("licenceAgreementUrl"); }
QString HomeController::privacyPolicyUrl() { return BuildConfig::instance().string("privacyPolicyUrl"); }

void HomeController::openFooterLink(const QString& address) {
    // Only the two configured addresses open from here, whatever the text's markup says.
    if (address != licenceAgreementUrl() && address != privacyPolicyUrl()) return;
    spawn(QStringLiteral("FooterDisplay._openUrl"), openFooterLinkTask(address));
}

Task<> HomeController::openFooterLinkTask(QString address) {
    const QPointer<HomeController> self(this);
    UrlLauncher* launcher = _context ? _context->services().pages.urls : nullptr;
    SnackbarService* line = _context ? _context->services().pages.snackbar : nullptr;
    std::optional<LaunchUrlOutcome> outcome;
    bool threw = false;
    try {
        if (launcher) outcome = co_await launchUrlWithFallback(*launcher, QUrl(address));
    } catch (...) {
        threw = true;
    }
    if (!self || !line) co_return;
    const AppLocalizations& l = appLocalizationsQml()->catalogue();
    if (threw || !outcome) {
        log::warn(QStringLiteral("[FooterDisplay] Error opening URL"));
        line->showError(l.errorOpeningUrl());
        co_return;
    }
    switch (*outcome) {
    case LaunchUrlOutcome::success:
    case LaunchUrlOutcome::cancelled: break;
    case LaunchUrlOutcome::browserUnavailable: line->showError(l.cannotOpenUrlBrowserUnavailable()); break;
    case LaunchUrlOutcome::launchFailed: line->showError(l.cannotOpenLinkLater()); break;
    }
}

} // namespace qn
