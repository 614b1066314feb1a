#pragma once
// What a generated document did with the user's exit proxy, for the connection's records.
#include <QString>
#include <optional>

namespace qn {

enum class ProxyChainDisposition { none, applied, ignored };
QString proxyChainDispositionName(ProxyChainDisposition disposition);

struct ProxyChainRuntimeSnapshot {
    ProxyChainDisposition disposition = ProxyChainDisposition::none;
    std::optional<QString> exit;   // label or endpoint of the exit proxy
    std::optional<QString> proto;  // its protocol name

    // No chain.
    static const ProxyChainRuntimeSnapshot& none();
    // "ProxyChainRuntimeSnapshot(<disposition>, exit=<exit>, proto=<proto>)"
    QString toString() const;
    bool operator==(const ProxyChainRuntimeSnapshot&) const = default;
};

// Receives the snapshot of one per-node generation; starts at no chain.
struct ProxyChainSnapshotSink {
    ProxyChainRuntimeSnapshot snapshot = ProxyChainRuntimeSnapshot::none();
};

} // namespace qn
