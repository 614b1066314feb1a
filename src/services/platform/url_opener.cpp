/*
 * Parses an address strictly, checks its scheme and host, and passes it to the launcher given to
 * setLauncher or, while none is set, to a detached xdg-open process. Refusals, failed launches and
 * standard exceptions all end as a logged warning and false.
 */
#include "services/platform/url_opener.h"

#include "core/log/log.h"

#include <QProcess>

namespace qn {

namespace {
UrlOpener::Launcher& launcherSlot() {
    static UrlOpener::Launcher launcher;
    return launcher;
}
bool defaultLaunch(const QUrl& url) {
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}
} // namespace

void UrlOpener::setLauncher(Launcher launcher) { launcherSlot() = std::move(launcher); }

bool UrlOpener::open(const QString& url, const QStringList& extraSchemes) {
    try {
        const QUrl parsed(url.trimmed(), QUrl::StrictMode);
        const QString scheme = parsed.scheme().toLower();
        const bool web = scheme == QLatin1String("https") || scheme == QLatin1String("http");
        if (!parsed.isValid() || (web && parsed.host().isEmpty()) ||
            (!web && !extraSchemes.contains(scheme, Qt::CaseInsensitive))) {
            log::warn(QStringLiteral("Error opening URL: refused URL with scheme '") + scheme + QLatin1Char('\''));
            return false;
        }
        auto& launcher = launcherSlot();
        const bool ok = launcher ? launcher(parsed) : defaultLaunch(parsed);
        if (!ok) {
            log::warn(QStringLiteral("Error opening URL: no application accepted it"));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("Error opening URL: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

} // namespace qn
