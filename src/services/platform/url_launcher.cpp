#include "services/platform/url_launcher.h"

#include "core/log/log.h"
#include "services/platform/url_opener.h"
#include "utils/credential_redactor.h"
#include "utils/uri_redactor.h"
#include "utils/url_policies.h"

#include <QDesktopServices>
#include <QStandardPaths>

namespace qn {

namespace {
// A platform message may quote the address inside its own words, where the URL redactor (which
// takes a whole address) does not reach: the credential redactor masks the secrets there.
QString masked(const QString& message) { return CredentialRedactor::redact(UriRedactor::redactString(message)); }

bool openable(const QUrl& url) { return url.isValid() && ServerHtmlUrlPolicy::isAllowed(url); }

// The toolkit's handler looks for one of these and, finding none, prints the whole address (sign-in
// token and all) in its warning: it is asked only when it has a browser to hand the address to.
bool toolkitFindsBrowser() {
    if (!qEnvironmentVariableIsEmpty("DEFAULT_BROWSER") || !qEnvironmentVariableIsEmpty("BROWSER")) return true;
    for (const char* program : {"xdg-open", "gnome-open", "kfmclient", "google-chrome", "firefox", "mozilla", "opera"})
        if (!QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) return true;
    return false;
}

Task<LaunchUrlOutcome> platformDefault(UrlLauncher& launcher, QUrl url, std::function<bool()> shouldLaunch) {
    if (shouldLaunch && !shouldLaunch()) co_return LaunchUrlOutcome::cancelled;
    try {
        const bool opened = co_await launcher.launchPlatformDefault(url);
        if (opened) co_return LaunchUrlOutcome::success;
        log::warn(QStringLiteral("[launchUrlWithFallback] Platform-default fallback returned false"));
    } catch (const PlatformFailure& e) {
        log::warn(QStringLiteral("[launchUrlWithFallback] Platform-default fallback also failed: ") +
                  masked(e.message()));
    }
    co_return LaunchUrlOutcome::launchFailed;
}
} // namespace

Task<bool> DesktopUrlLauncher::canLaunch(QUrl url) { co_return openable(url); }

// The external application is the desktop's browser through xdg-open; the platform's own handler
// (which some Qt platforms, the offscreen one among them, do not have) is the fall-back.
Task<bool> DesktopUrlLauncher::launchExternal(QUrl url) { co_return openable(url) && UrlOpener::open(url.toString(QUrl::FullyEncoded)); }

Task<bool> DesktopUrlLauncher::launchPlatformDefault(QUrl url) {
    co_return openable(url) && toolkitFindsBrowser() && QDesktopServices::openUrl(url);
}

Task<LaunchUrlOutcome> launchUrlWithFallback(UrlLauncher& launcher, QUrl url, std::function<bool()> shouldLaunch) {
    const bool can = co_await launcher.canLaunch(url);
    if (!can) co_return LaunchUrlOutcome::browserUnavailable;
    if (shouldLaunch && !shouldLaunch()) co_return LaunchUrlOutcome::cancelled;
    try {
        const bool opened = co_await launcher.launchExternal(url);
        if (opened) co_return LaunchUrlOutcome::success;
    } catch (const PlatformFailure& e) {
        log::warn(QStringLiteral("[launchUrlWithFallback] External launch failed: ") + masked(e.message()) +
                  QStringLiteral(", trying platform default"));
    }
    LaunchUrlOutcome outcome = co_await platformDefault(launcher, url, shouldLaunch);
    co_return outcome;
}

} // namespace qn
