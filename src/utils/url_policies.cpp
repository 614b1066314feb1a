/*
 * Judges a link by its scheme, compared in lower case, and its host. launchableUri also parses the
 * text and hands back the QUrl it checked; isAllowed takes one already parsed.
 */
#include "utils/url_policies.h"

namespace qn {

std::optional<QUrl> SsoLaunchUrlPolicy::launchableUri(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    const QUrl uri(*text, QUrl::TolerantMode);
    if (!uri.isValid()) return std::nullopt;
    if (uri.scheme().toLower() != QLatin1String("https") || uri.host().isEmpty()) return std::nullopt;
    return uri;
}

bool ServerHtmlUrlPolicy::isAllowed(const QUrl& uri) {
    const QString scheme = uri.scheme().toLower();
    return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !uri.host().isEmpty();
}

} // namespace qn
