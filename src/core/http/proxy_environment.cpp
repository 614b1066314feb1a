/*
 * Chooses a proxy for an address from environment variables. The variable of the scheme comes
 * first, then all_proxy; the no_proxy list can then still turn the result into a direct
 * connection. Values are trimmed, and a blank one counts as unset.
 */
#include "core/http/proxy_environment.h"

#include <QHostAddress>

namespace qn {

namespace {

// The order of names is the order of preference, so a lower-case variable wins over its upper-case
// form.
QString firstSet(const QProcessEnvironment& env, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const QString value = env.value(QString::fromLatin1(name)).trimmed();
        if (!value.isEmpty()) return value;
    }
    return {};
}

} // namespace

bool bypassesProxy(const QString& hostIn, const QString& noProxy) {
    QString host = hostIn.toLower();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    const QHostAddress address(host);
    for (QString entry : noProxy.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = entry.trimmed().toLower();
        if (entry.isEmpty()) continue;
        if (entry == QLatin1String("*")) return true;
        if (entry.startsWith(QLatin1Char('[')) && entry.contains(QLatin1Char(']'))) {
            // Drops the brackets and what follows them: "[::1]:8080" becomes "::1".
            entry = entry.mid(1, entry.indexOf(QLatin1Char(']')) - 1);
        }
        if (!address.isNull()) {
            if (entry.contains(QLatin1Char('/'))) {
                const auto subnet = QHostAddress::parseSubnet(entry);
                if (!subnet.first.isNull() && address.isInSubnet(subnet)) return true;
                continue;
            }
            if (QHostAddress(entry) == address) return true;
            continue;
        }
        // Host names: an optional port is ignored, a leading dot means the same as none.
        const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
        // Exactly one colon means a port, as in "example.com:8080"; an IPv6 address has more and
        // is not cut.
        if (colon > 0 && entry.count(QLatin1Char(':')) == 1) entry = entry.left(colon);
        while (entry.startsWith(QLatin1Char('.'))) entry.remove(0, 1);
        if (entry.isEmpty()) continue;
        // The added dot keeps the match on a label border: "api.example.com" matches
        // "example.com", "notexample.com" does not.
        if (host == entry || host.endsWith(QLatin1Char('.') + entry)) return true;
    }
    return false;
}

std::optional<QUrl> proxyFromEnvironment(const QUrl& url, const QProcessEnvironment& env) {
    const QString scheme = url.scheme().toLower();
    QString value;
    // The upper-case HTTP_PROXY is left alone: CGI servers set it from a request header.
    if (scheme == QLatin1String("https")) value = firstSet(env, {"https_proxy", "HTTPS_PROXY"});
    else if (scheme == QLatin1String("http")) value = firstSet(env, {"http_proxy"});
    // Also reached for schemes other than http and https, which have no variable of their own
    // here.
    if (value.isEmpty()) value = firstSet(env, {"all_proxy", "ALL_PROXY"});
    if (value.isEmpty()) return std::nullopt;
    if (bypassesProxy(url.host(), firstSet(env, {"no_proxy", "NO_PROXY"}))) return std::nullopt;
    // Without this, the host in "localhost:3128" would be read as a URL scheme.
    if (!value.contains(QLatin1String("://"))) value = QStringLiteral("http://") + value;
    QUrl proxy(value, QUrl::StrictMode);
    if (!proxy.isValid() || proxy.host().isEmpty()) return std::nullopt;
    return proxy;
}

} // namespace qn
