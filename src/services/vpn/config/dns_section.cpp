/*
 * Builds the "dns" section of the core's config and the values it depends on. build() normalises
 * the strategy, lays down the rules from most to least specific override, then adds the servers
 * those rules name by tag. Host names resolve along a chain: "default" asks "local", and "local"
 * asks "bootstrap", which is an IPv4 address and needs no lookup. coerceLinuxTunDomainStrategy
 * edits the settings that build() reads, so it has an effect only when called first.
 */
#include "services/vpn/config/dns_section.h"

#include "core/config/build_config.h"
#include "core/log/log.h"

#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUrl>

namespace qn::dns_section {

namespace {

bool isIpLiteral(const QString& host) {
    static const QRegularExpression ip(QStringLiteral(R"(^[\d.:]+$)"));
    return ip.match(host).hasMatch();
}

} // namespace

Json serverFromAddress(const QString& tag, const QString& address, const std::optional<QString>& detour,
                       const QString& domainResolver) {
    Json s = Json::object();
    s["tag"] = toStd(tag);
    if (detour) s["detour"] = toStd(*detour);
    const UriForm* form = uriForm(address);
    // An address with no known URI form is used whole as a plain UDP server, with no port, path or
    // resolver fields.
    if (!form) {
        s["type"] = "udp";
        s["server"] = toStd(address);
        return s;
    }
    // The port and path are part of where the resolver answers: they are kept.
    const QUrl url(address);
    const QString host = url.host();
    s["type"] = form->type;
    s["server"] = toStd(host);
    // QUrl gives -1 when the address names no port; the field is then left out and the core uses
    // the default of the server type.
    if (url.port() > 0) s["server_port"] = url.port();
    if (form->hasPath && !url.path().isEmpty() && url.path() != QLatin1String("/")) s["path"] = toStd(url.path());
    // A server given by name needs another server to look that name up, or the core could not
    // reach it.
    if (!isIpLiteral(host)) s["domain_resolver"] = toStd(domainResolver);
    return s;
}

// The result is always a dotted IPv4 address: text that does not parse, or parses as IPv6, gives
// the fallback. build() relies on this when it splits the result and reads three octets without
// checking.
QString bootstrapResolver() {
    const QHostAddress parsed(BuildConfig::instance().string("bootstrapResolverIpv4").trimmed());
    return parsed.protocol() == QAbstractSocket::IPv4Protocol ? parsed.toString() : QStringLiteral("223.5.5.5");
}

// The comparison is exact, so an empty, unknown or differently cased value becomes "ipv4_only".
QString normalizeDomainStrategy(const QString& strategy) {
    static const QStringList known = {QStringLiteral("prefer_ipv4"), QStringLiteral("prefer_ipv6"),
                                      QStringLiteral("ipv4_only"), QStringLiteral("ipv6_only")};
    return known.contains(strategy) ? strategy : QStringLiteral("ipv4_only");
}

void coerceLinuxTunDomainStrategy(SavedSettings& effective, std::optional<bool> remoteGuard) {
    // An absent guard counts as on; only an explicit false turns the coercion off.
    if (!remoteGuard.value_or(true)) return;
    if (effective.linuxUseTunMode.value_or(false) && effective.linuxIsAdmin.value_or(false) &&
        effective.domainStrategy == QLatin1String("prefer_ipv6")) {
        log::info(QStringLiteral("[ConfigAdapter][B3] Linux TUN is IPv4-only; coercing domainStrategy prefer_ipv6 -> "
                                 "prefer_ipv4 for DNS/route emission (user setting unchanged)."));
        effective.domainStrategy = QStringLiteral("prefer_ipv4");
    }
}

// Gives one entry per address, so an interface with two IPv4 addresses appears twice. Loopback and
// link-local addresses are left out.
QList<InterfaceAddress> localIpv4Addresses() {
    QList<InterfaceAddress> out;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback() || ip.isLinkLocal()) continue;
            out.push_back({iface.name(), ip.toString()});
        }
    }
    return out;
}

QString safeFakeIpv4Range(const QList<InterfaceAddress>& addresses) {
    for (const auto& a : addresses) {
        const QStringList parts = a.address.split(QLatin1Char('.'));
        if (parts.size() != 4) continue;
        bool ok1 = false, ok2 = false;
        const int first = parts[0].toInt(&ok1);
        const int second = parts[1].toInt(&ok2);
        if (!ok1 || !ok2) {
            log::warn(QStringLiteral("[ConfigAdapter] Failed to check network interfaces: bad address ") + a.address);
            return QString::fromLatin1(kFakeIpRange);
        }
        if (first == 198 && (second == 18 || second == 19)) {
            log::info(QStringLiteral("[ConfigAdapter] FakeIP range conflict detected: %1 has %2, using alternative range %3")
                          .arg(a.interfaceName, a.address, QString::fromLatin1(kFakeIpAlternativeRange)));
            return QString::fromLatin1(kFakeIpAlternativeRange);
        }
    }
    return QString::fromLatin1(kFakeIpRange);
}

Json build(const Inputs& in, const SavedSettings& e) {
    const QString strategy = normalizeDomainStrategy(e.domainStrategy);
    const bool fakeIp = e.enableFakeIp;
    auto rule = [](std::initializer_list<std::pair<const char*, Json>> members) {
        Json r = Json::object();
        for (const auto& [k, v] : members) r[k] = v;
        return r;
    };

    Json rules = Json::array();
    // The core takes the first rule that matches, so the order of these pushes matters. The mode
    // rules come first so that a global or direct switch overrides everything after them.
    rules.push_back(rule({{"clash_mode", "global"}, {"server", "default"}}));
    rules.push_back(rule({{"clash_mode", "direct"}, {"server", "local"}}));
    if (in.mode == RoutingMode::rule && !in.ruleSetTags.isEmpty()) {
        for (const char* tag : {"geosite-cn", "geosite-geolocation-cn"})
            if (in.ruleSetTags.contains(QLatin1String(tag))) rules.push_back(rule({{"rule_set", tag}, {"server", "local"}}));
        // Matches names outside the "!cn" list whose address turns out to be in "geoip-cn". The
        // address test needs a real answer, so the server chosen below is asked about such names
        // even when the rule then does not match. It is left out with FakeIP, where address
        // lookups are meant to get made-up addresses.
        if (!fakeIp && in.ruleSetTags.contains(QStringLiteral("geosite-geolocation-!cn")) &&
            in.ruleSetTags.contains(QStringLiteral("geoip-cn"))) {
            Json r = rule({{"type", "logical"},
                           {"mode", "and"},
                           {"rules", Json::array({rule({{"rule_set", "geosite-geolocation-!cn"}, {"invert", true}}),
                                                  rule({{"rule_set", "geoip-cn"}})})}});
            if (e.preventDnsLeak) {
                r["server"] = "default";
                const QStringList octets = bootstrapResolver().split(QLatin1Char('.'));
                r["client_subnet"] = toStd(QStringList{octets[0], octets[1], octets[2], QStringLiteral("0")}.join('.') +
                                           QStringLiteral("/24"));
            } else {
                r["server"] = "local";
            }
            rules.push_back(std::move(r));
        }
    }
    // Placed before the FakeIP rules so that ".local" names get their real LAN address and not a
    // fake one.
    if (e.enableLanBypass)
        rules.push_back(rule({{"domain_suffix", Json::array({"local"})}, {"server", "local"}, {"strategy", "ipv4_only"}}));
    if (fakeIp) {
        if (strategy == QLatin1String("ipv4_only")) {
            // With "ipv4_only" the fake server below gets no IPv6 range, so AAAA queries are
            // refused here. Query types other than A and AAAA pass on to the later rules or the
            // final server.
            rules.push_back(rule({{"query_type", Json::array({"AAAA"})}, {"action", "reject"}}));
            rules.push_back(rule({{"query_type", Json::array({"A"})}, {"server", "remote"}}));
        } else {
            rules.push_back(rule({{"query_type", Json::array({"A", "AAAA"})}, {"server", "remote"}}));
        }
    }
    if (in.mode == RoutingMode::directPriority)
        for (const auto& r : in.directPriorityRules) rules.push_back(r);

    Json servers = Json::array();
    // "default" is reached through the proxy outbound, while "local" has no detour.
    servers.push_back(serverFromAddress(QStringLiteral("default"), in.dns1, QStringLiteral("proxy"), QStringLiteral("local")));
    const Json local = serverFromAddress(QStringLiteral("local"), in.dns2, std::nullopt, QStringLiteral("bootstrap"));
    servers.push_back(local);
    if (fakeIp) {
        Json remote = Json::object();
        remote["tag"] = "remote";
        remote["type"] = "fakeip";
        remote["inet4_range"] = toStd(in.fakeIpv4Range);
        if (strategy != QLatin1String("ipv4_only")) remote["inet6_range"] = kFakeIpv6Range;
        servers.push_back(std::move(remote));
    }
    if (local.contains("domain_resolver")) {
        Json bootstrap = Json::object();
        bootstrap["tag"] = "bootstrap";
        bootstrap["type"] = "udp";
        bootstrap["server"] = toStd(bootstrapResolver());
        servers.push_back(std::move(bootstrap));
    }

    Json dns = Json::object();
    dns["servers"] = std::move(servers);
    dns["rules"] = std::move(rules);
    // Names that no rule matched are resolved locally in Direct Priority mode and through the
    // proxy in the others.
    dns["final"] = in.mode == RoutingMode::directPriority ? "local" : "default";
    dns["strategy"] = toStd(strategy);
    if (fakeIp) {
        // Caching per server keeps a fake address handed out by "remote" from being returned for a
        // lookup sent to "local" or "default", which needs the real one.
        dns["independent_cache"] = true;
        dns["reverse_mapping"] = true;
    }
    return dns;
}

} // namespace qn::dns_section
