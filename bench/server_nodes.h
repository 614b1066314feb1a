#pragma once
// A package of generated nodes for the server list's benchmarks: twelve countries, six protocols and
// the name marks the grouping reads (IPLC, Relay, IPv6, Optimized).
#include "models/products/product_models.h"

#include <QLatin1String>
#include <QList>
#include <QString>

namespace qn::bench {

inline UserProductsResponse packageOf(const QString& name, const QString& uuid, int count) {
    static const char* countries[] = {"jp", "us", "de", "sg", "fr", "gb", "hk", "kr", "au", "br", "ca", "in"};
    static const char* kinds[] = {"", " IPLC", " Relay", " IPv6", " Optimized", "", ""};
    const NewProtocolType protocols[] = {NewProtocolType::vless, NewProtocolType::trojan, NewProtocolType::hysteria2,
                                         NewProtocolType::shadowsocks, NewProtocolType::anytls, NewProtocolType::vmess};
    UserProductsResponse p;
    p.name = name;
    p.uuid = uuid;
    p.transferEnable = 100LL << 30;
    QList<NewSystemProduct> nodes;
    for (int i = 0; i < count; ++i) {
        NewSystemProduct n;
        n.name = QStringLiteral("Node %1%2").arg(i).arg(QLatin1String(kinds[i % 7]));
        n.address = QStringLiteral("n%1.%2.example.test").arg(i).arg(uuid);
        n.port = 443;
        n.protocolType = protocols[i % 6];
        n.country = QString::fromLatin1(countries[i % 12]);
        nodes << n;
    }
    p.newSystem = nodes;
    return p;
}

} // namespace qn::bench
