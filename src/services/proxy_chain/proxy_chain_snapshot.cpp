#include "services/proxy_chain/proxy_chain_snapshot.h"

namespace qn {

QString proxyChainDispositionName(ProxyChainDisposition disposition) {
    switch (disposition) {
    case ProxyChainDisposition::none: return QStringLiteral("none");
    case ProxyChainDisposition::applied: return QStringLiteral("applied");
    case ProxyChainDisposition::ignored: return QStringLiteral("ignored");
    }
    return {};
}

const ProxyChainRuntimeSnapshot& ProxyChainRuntimeSnapshot::none() {
    static const ProxyChainRuntimeSnapshot value;
    return value;
}

QString ProxyChainRuntimeSnapshot::toString() const {
    const QString nothing = QStringLiteral("null");
    return QStringLiteral("ProxyChainRuntimeSnapshot(%1, exit=%2, proto=%3)")
        .arg(proxyChainDispositionName(disposition), exit.value_or(nothing), proto.value_or(nothing));
}

} // namespace qn
