/*
 * Sorts origins by host name; one host of the other kind settles the answer as false, and a list
 * that is empty or all loopback is false too.
 */
#include "core/config/example_origins.h"

#include <QHostAddress>
#include <QUrl>

namespace qn {

namespace {
enum class HostKind { example, loopback, other };

HostKind kindOf(const QString& origin) {
    const QString host = QUrl(origin.trimmed()).host().toLower();
    // Text without a scheme, such as "example.com", parses as a path with no host and so counts as
    // other.
    if (host.isEmpty()) return HostKind::other;
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return HostKind::loopback;
    if (const QHostAddress address(host); !address.isNull()) return address.isLoopback() ? HostKind::loopback : HostKind::other;
    // tld + 1 skips the dot, so plain "test" matches like "a.test", while "mytest" does not.
    for (const char* tld : {".test", ".example", ".invalid"})
        if (host.endsWith(QLatin1String(tld)) || host == QLatin1String(tld + 1)) return HostKind::example;
    for (const char* domain : {"example.com", "example.net", "example.org"})
        if (host == QLatin1String(domain) || host.endsWith(QLatin1Char('.') + QLatin1String(domain))) return HostKind::example;
    return HostKind::other;
}
} // namespace

bool holdsOnlyExampleOrigins(const QStringList& origins) {
    bool example = false;
    for (const QString& origin : origins) {
        switch (kindOf(origin)) {
        case HostKind::other: return false;
        case HostKind::example: example = true; break;
        case HostKind::loopback: break;
        }
    }
    return example;
}

} // namespace qn
