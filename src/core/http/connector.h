#pragma once
// Opens the TCP connection of a request before it is handed to the HTTP client.
#include "core/async/task.h"
#include "core/http/host_resolver.h"
#include "core/time/clock.h"

#include <QHostAddress>
#include <functional>

namespace qn {

struct ConnectedSocket {
    int fd = -1;  // connected, non-blocking; ownership passes to the receiver
    QHostAddress address;
};

// Runs the TLS handshake over a connected socket on behalf of a connector, so that a failed
// handshake can move on to another address. Takes ownership of the socket whatever the outcome.
// Throws HandshakeException (or another SocketException) on failure, OperationCancelled when
// the token is cancelled first.
using SocketSecurer = std::function<Task<>(ConnectedSocket socket, qint64 limitMs, CancellationToken token)>;

class Connector {
public:
    virtual ~Connector() = default;
    // With a securer, the socket handed back has passed its handshake and stays owned by the
    // securer. Throws SocketException, or OperationCancelled when the token is cancelled first.
    virtual Task<ConnectedSocket> connect(QString host, int port, CancellationToken token, SocketSecurer secure = {}) = 0;
};

// Non-blocking TCP connect bounded by the clock. Throws SocketException (refused, unreachable,
// connectTimeout) or OperationCancelled.
// The clock must outlive the connect unless the token is cancelled first.
Task<int> tcpConnect(QHostAddress address, int port, qint64 timeoutMs, Clock& clock, CancellationToken token);
void closeSocket(int fd);

struct PreferIpv4Timings {
    qint64 overallMs = 6000;
    qint64 lookupMs = 3000;
    qint64 ipv4ConnectMs = 1000;
    qint64 ipv6ConnectMs = 1500;
    qint64 literalConnectMs = 4000;
    qint64 handshakeMs = 3000;
};

// Tries IPv4 first and IPv6 after it, with short per-address limits and one overall limit,
// so a broken IPv6 route never stalls discovery.
class PreferIpv4Connector final : public Connector {
public:
    using Timings = PreferIpv4Timings;
    PreferIpv4Connector(std::shared_ptr<HostResolver> resolver, Clock& clock, Timings timings = Timings());

    Task<ConnectedSocket> connect(QString host, int port, CancellationToken token, SocketSecurer secure = {}) override;

    const Timings& timings() const { return _timings; }

private:
    struct Attempt;
    static Task<> run(std::shared_ptr<Attempt> attempt);
    static Task<> secureSocket(std::shared_ptr<Attempt> attempt, int fd, QHostAddress address);
    std::shared_ptr<HostResolver> _resolver;
    Clock* _clock;
    Timings _timings;
};

} // namespace qn
