/*
 * Connects an account page to its context and page services, and supplies shared helpers for
 * notices, error texts, the loading overlay and server links. Services come through setContext()
 * or directly through setPages(), and servicesReady() then starts the page. Notices and the
 * overlay do nothing when their target is absent, so a page can render without services.
 */
#include "app/account_page_controller.h"

#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "core/time/clock.h"
#include "services/platform/url_launcher.h"
#include "services/ui/snackbar_service.h"
#include "utils/url_policies.h"
#include "services/vpn/error_translation_service.h"

namespace qn {

void AccountPageController::setContext(ViewContext* context) {
    if (context == _context) return;
    _context = context;
    emit contextChanged();
    // Services already in place win: those handed to setPages() earlier are not replaced, and the
    // page is not started a second time.
    if (context && !_pages.ready() && context->services().pages.ready()) setPages(context->services().pages);
}

void AccountPageController::setPages(const PagesServices& pages, bool start) {
    _pages = pages;
    if (_pages.ready() && start) servicesReady();
}

// Needs page services that carry a clock, as the pointer is dereferenced unchecked.
Clock& AccountPageController::clock() const { return *_pages.clock; }

const AppLocalizations& AccountPageController::l10n() { return appLocalizationsQml()->catalogue(); }

QString AccountPageController::translate(std::exception_ptr error) {
    return ErrorTranslationService::translateException(error, &l10n());
}

void AccountPageController::showError(const QString& text) const {
    if (_pages.snackbar) _pages.snackbar->showError(text);
}
void AccountPageController::showInfo(const QString& text) const {
    if (_pages.snackbar) _pages.snackbar->showInfo(text);
}
void AccountPageController::showSuccess(const QString& text) const {
    if (_pages.snackbar) _pages.snackbar->showSuccess(text);
}
void AccountPageController::showOverlay(const QString& status) const {
    if (_context) _context->loadingOverlay().show(status);
}
void AccountPageController::hideOverlay() const { hideOverlayIn(_context); }

void AccountPageController::hideOverlayIn(const QPointer<ViewContext>& context) {
    if (context) context->loadingOverlay().hide();
}

} // namespace qn

namespace qn {

Task<bool> openServerLinkWith(UrlLauncher* launcher, QString url) {
    const QString text = url.trimmed();
    if (text.isEmpty() || !launcher) co_return false;
    // Strict mode rejects malformed text instead of repairing it, hence the trim beforehand.
    // Validity alone is not enough: "javascript:x" parses as a valid address, so the policy
    // decides as well.
    const QUrl address(text, QUrl::StrictMode);
    if (!address.isValid() || !ServerHtmlUrlPolicy::isAllowed(address)) co_return false;
    const bool can = co_await launcher->canLaunch(address);
    if (!can) co_return false;
    const bool opened = co_await launcher->launchExternal(address);
    co_return opened;
}

} // namespace qn
