#pragma once
// Opens the TCP connection of a request before it is handed to the HTTP client.
#include "core/async/task.h"
#include "core/http/host_resolver.h"
#include "core/time/clock.h"

#include <QHostAddress>

namespace qn {

struct ConnectedSocket {
    int fd = -1;  // connected, non-blocking; ownership passes to the receiver
    QHostAddress address;
};

class Connector {
public:
    virtual ~Connector() = default;
    // Throws SocketException, or OperationCancelled when the token is cancelled first.
    virtual Task<ConnectedSocket> connect(QString host, int port, CancellationToken token) = 0;
};

// Non-blocking TCP connect bounded by the clock. Throws SocketException (refused, unreachable,
// connectTimeout) or OperationCancelled.
Task<int> tcpConnect(QHostAddress address, int port, qint64 timeoutMs, Clock* clock, CancellationToken token);
void closeSocket(int fd);

struct PreferIpv4Timings {
    qint64 overallMs = 6000;
    qint64 lookupMs = 3000;
    qint64 ipv4ConnectMs = 1000;
    qint64 ipv6ConnectMs = 1500;
    qint64 literalConnectMs = 4000;
};

// Tries IPv4 first and IPv6 after it, with short per-address limits and one overall limit,
// so a broken IPv6 route never stalls discovery.
class PreferIpv4Connector final : public Connector {
public:
    using Timings = PreferIpv4Timings;
    explicit PreferIpv4Connector(std::shared_ptr<HostResolver> resolver = HostResolver::system(),
                                 Clock* clock = nullptr, Timings timings = Timings());

    Task<ConnectedSocket> connect(QString host, int port, CancellationToken token) override;

    const Timings& timings() const { return _timings; }

private:
    struct Attempt;
    static Task<> run(std::shared_ptr<Attempt> attempt);
    std::shared_ptr<HostResolver> _resolver;
    Clock* _clock;
    Timings _timings;
};

} // namespace qn
