/*
 * Refuses hosts and socket addresses outside the loopback in test builds and logs each refusal.
 * Both checks ask active() first and let everything pass when it is false. Names and address
 * literals are judged by refusesHost, socket addresses by refusesAddress.
 */
#include "core/http/loopback_guard.h"

#ifdef QN_TEST_BUILD
#include "core/log/log.h"

#include <QHostAddress>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sys/socket.h>

namespace qn::loopback_guard {

namespace {

// Whether the process's network has no interface but the loopback.
bool onlyLoopback() {
    // The list ends at an entry with index 0 and has to be freed. Failing to get it counts as not
    // being alone on the loopback, so names stay refused.
    struct if_nameindex* interfaces = ::if_nameindex();
    if (!interfaces) return false;
    bool only = true;
    for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i) only = only && std::strcmp(i->if_name, "lo") == 0;
    ::if_freenameindex(interfaces);
    return only;
}

bool namesAllowed() {
    static const bool allowed = [] {
        const char* mode = std::getenv("QN_TEST_LOOPBACK_ONLY");
        return mode && std::strcmp(mode, "names") == 0 && onlyLoopback();
    }();
    return allowed;
}

} // namespace

bool active() {
    // Being set is enough, even to an empty value. The answer is kept for the life of the process.
    static const bool on = std::getenv("QN_TEST_LOOPBACK_ONLY") != nullptr;
    return on;
}

bool refusesHost(const QString& host, bool resolvedLocally) {
    if (!active()) return false;
    QString name = host;
    // QHostAddress does not parse the bracketed URL form, so "[::1]" becomes "::1".
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']'))) name = name.mid(1, name.size() - 2);
    QHostAddress literal;
    bool refused = false;
    // A literal is judged by its address alone; resolvedLocally matters for names only.
    if (literal.setAddress(name)) refused = !literal.isLoopback();
    else refused = !resolvedLocally && !namesAllowed() && name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0;
    if (refused) log::warn(QStringLiteral("[LoopbackGuard] refused a host outside the loopback: %1").arg(name));
    return refused;
}

bool refusesAddress(const sockaddr* address) {
    if (!active() || !address) return false;
    const QHostAddress a(address);
    // An address that is neither IPv4 nor IPv6 gives a null QHostAddress and is let through.
    if (a.isNull() || a.isLoopback()) return false;
    log::warn(QStringLiteral("[LoopbackGuard] refused a connection outside the loopback: %1").arg(a.toString()));
    return true;
}

} // namespace qn::loopback_guard
#endif
