#pragma once
// Name lookup restricted to one address family, replaceable in tests.
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/http/http_types.h"
#include "core/time/clock.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qn {

// A socket-level failure raised by lookups and connects.
class SocketException : public std::runtime_error {
public:
    explicit SocketException(SocketError error)
        : std::runtime_error(error.message.toStdString()), _error(std::move(error)) {}
    const SocketError& error() const { return _error; }

private:
    SocketError _error;
};

// A TLS handshake that failed on a connected socket (certificate, protocol or its time-out).
class HandshakeException : public SocketException {
public:
    using SocketException::SocketException;
};

class HostResolver {
public:
    virtual ~HostResolver() = default;
    // Addresses of one family (IPv4Protocol or IPv6Protocol), or of both (AnyIPProtocol). A failed
    // lookup throws SocketException; a name without addresses of that family gives an empty list.
    // `abandon` is cancelled when the caller stops waiting: the lookup may then end at once with
    // OperationCancelled, and the work still running for it answers nobody.
    virtual Task<QList<QHostAddress>> lookup(QString host, QAbstractSocket::NetworkLayerProtocol family,
                                             CancellationToken abandon = {}) = 0;

    // The system's (getaddrinfo), on threads of its own as makeThreadedResolver says.
    static std::shared_ptr<HostResolver> system();
};

// What one blocking lookup found: its addresses, or why it failed (a name without addresses is
// no failure).
struct BlockingLookupResult {
    QList<QHostAddress> addresses;
    std::optional<QString> error;
};
// Looks one name up (ACE form) for AF_INET, AF_INET6 or AF_UNSPEC; blocks its thread meanwhile.
using BlockingLookup = std::function<BlockingLookupResult(const QByteArray& name, int family)>;
BlockingLookupResult systemBlockingLookup(const QByteArray& name, int family);

struct ThreadedResolverLimits {
    int threads = 4;  // lookups running at once
    int queued = 32;  // lookups waiting for a thread; one more fails at once
};

// Runs blocking lookups on threads of its own, never on a pool that the window's painting and
// workers share, so a name server that never answers holds up nothing else. Callers of the same
// name and family share the lookup in progress; one whose callers all stopped waiting is dropped
// before it starts, and one already running ends on its thread for nobody. The threads are never
// joined: a lookup stuck in a dead name server holds up no exit. Call from the application's thread.
std::shared_ptr<HostResolver> makeThreadedResolver(BlockingLookup lookup, ThreadedResolverLimits limits = {});

// Waits for a lookup at most ms on the clock: nullopt when the time ran out first. A failure in
// time throws SocketException; stopWaiting ends the wait with OperationCancelled. A lookup left
// behind is abandoned, and its late end (a failure included) is nobody's error. The clock must
// outlive the wait unless stopWaiting is cancelled first.
Task<std::optional<QList<QHostAddress>>> lookUpWithin(std::shared_ptr<HostResolver> resolver, QString host,
                                                      QAbstractSocket::NetworkLayerProtocol family, qint64 ms,
                                                      Clock& clock, CancellationToken stopWaiting = {});

// Fixed answers; names it does not know have no addresses.
class StaticHostResolver final : public HostResolver {
public:
    void add(const QString& host, const QList<QHostAddress>& addresses) { _table[host.toLower()] += addresses; }
    void fail(const QString& host, const QString& message) { _failures[host.toLower()] = message; }
    // Lookups of this name answer nothing while the resolver lives (the caller's time-out decides);
    // its end fails them, and so does their abandon.
    void hang(const QString& host) { _hanging.insert(host.toLower(), true); }
    Task<QList<QHostAddress>> lookup(QString host, QAbstractSocket::NetworkLayerProtocol family,
                                     CancellationToken abandon = {}) override;
    int lookups() const { return _lookups; }
    // Hanging lookups their callers gave up.
    int abandoned() const { return *_abandoned; }

private:
    QHash<QString, QList<QHostAddress>> _table;
    QHash<QString, QString> _failures;
    QHash<QString, bool> _hanging;
    std::vector<std::shared_ptr<Completer<void>>> _stalled;
    int _lookups = 0;
    std::shared_ptr<int> _abandoned = std::make_shared<int>(0);
};

} // namespace qn
