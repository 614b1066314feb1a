/*
 * Backs the about page: it formats the version line, works out the legal links from the build
 * configuration and opens them in the system's browser. open goes through linkUrl, which returns
 * an empty URL when the configured site is unusable, and any failure ends in one error message.
 * Navigation goes through the view context, and without one it does nothing.
 */
#include "screens/about/about_controller.h"

#include "app/navigator.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/config/build_config.h"
#include "screens/settings/settings_card_support.h"
#include "services/ui/snackbar_service.h"

#include <QDesktopServices>
#include <QUrlQuery>

namespace qn {

AboutController::AboutController(QObject* parent) : QObject(parent) {}

void AboutController::setContext(ViewContext* context) {
    if (_context == context) return;
    _context = context;
    emit contextChanged();
}

QString AboutController::versionText(const QString& version, const QString& build) {
    // An unknown version shows as an ellipsis, whatever the build number; without a build number
    // the brackets are left out.
    if (version.isEmpty()) return QStringLiteral("…");
    return build.isEmpty() ? version : version + QStringLiteral(" (") + build + QStringLiteral(")");
}

QString AboutController::versionText() const {
    return versionText(QStringLiteral(QN_APP_VERSION), BuildConfig::instance().string("buildNumber"));
}

QUrl AboutController::linkUrl(Link link) {
    const BuildConfig& config = BuildConfig::instance();
    if (link == Link::Eula) return QUrl(config.string("licenceAgreementUrl"));
    // The web site is the one that serves the privacy policy; both pages live at its /index.php.
    const QUrl site(config.string("privacyPolicyUrl"));
    // A relative or empty setting has no host to build on; the empty URL makes open report a
    // failure.
    if (!site.isValid() || site.host().isEmpty()) return {};
    QUrl url;
    url.setScheme(site.scheme());
    url.setHost(site.host());
    // port() is -1 when the address names none, so only an explicit port is carried over.
    if (site.port() > 0) url.setPort(site.port());
    url.setPath(QStringLiteral("/index.php"));
    url.setQuery(link == Link::Privacy ? QStringLiteral("m=PrivacyPolicy") : QStringLiteral("m=TermsOfService"));
    return url;
}

bool AboutController::open(Link link) {
    const QUrl url = linkUrl(link);
    // Only web pages leave the application from here.
    const bool opened = url.isValid() && url.scheme() == QLatin1String("https") && QDesktopServices::openUrl(url);
    // Reached for an invalid URL, for a scheme other than https and when the system refuses to
    // open the page.
    if (!opened) SnackbarService::instance().showError(settings_cards::texts().couldNotOpenLink());
    return opened;
}

void AboutController::openLicences() {
    if (!_context) return;
    Task<std::optional<QVariant>> page = _context->navigator()->push(Navigator::Route::Licences);
    spawn(QStringLiteral("about_open_licences"), std::move(page));
}

void AboutController::back() {
    if (_context) _context->navigator()->pop();
}

} // namespace qn
