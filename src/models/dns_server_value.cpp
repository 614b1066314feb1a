#include "models/dns_server_value.h"

#include <QHostAddress>
#include <QUrl>

namespace qn::dns_section {

namespace {
const UriForm kUriForms[] = {{"https://", "https", true}, {"h3://", "h3", true}, {"tls://", "tls", false}};
} // namespace

const UriForm* uriForm(const QString& address) {
    for (const auto& f : kUriForms)
        if (address.startsWith(QLatin1String(f.scheme))) return &f;
    return nullptr;
}

std::optional<QString> dnsServerValueProblem(const QString& value) {
    if (value.isEmpty()) return QStringLiteral("empty DNS server");
    if (value != value.trimmed()) return QStringLiteral("surrounding white space");
    if (const UriForm* form = uriForm(value)) {
        const QUrl url(value, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("no host in ") + value;
        if (!url.userInfo().isEmpty()) return QStringLiteral("user information is not allowed");
        if (url.hasQuery() || url.hasFragment()) return QStringLiteral("a query or fragment is not allowed");
        if (url.port() == 0) return QStringLiteral("invalid port");
        if (!form->hasPath && !url.path().isEmpty() && url.path() != QLatin1String("/"))
            return QStringLiteral("tls:// takes no path");
        return std::nullopt;
    }
    QHostAddress address;
    if (!address.setAddress(value)) return QStringLiteral("not an IP address or https://, h3://, tls:// address: ") + value;
    return std::nullopt;
}

} // namespace qn::dns_section
