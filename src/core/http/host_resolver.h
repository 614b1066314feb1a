#pragma once
// Name lookup restricted to one address family, replaceable in tests.
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/http/http_types.h"

#include <QAbstractSocket>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <memory>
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
    virtual Task<QList<QHostAddress>> lookup(QString host, QAbstractSocket::NetworkLayerProtocol family) = 0;

    static std::shared_ptr<HostResolver> system();
};

// Fixed answers; names it does not know have no addresses.
class StaticHostResolver final : public HostResolver {
public:
    void add(const QString& host, const QList<QHostAddress>& addresses) { _table[host.toLower()] += addresses; }
    void fail(const QString& host, const QString& message) { _failures[host.toLower()] = message; }
    // Lookups of this name answer nothing while the resolver lives (the caller's time-out decides);
    // its end fails them.
    void hang(const QString& host) { _hanging.insert(host.toLower(), true); }
    Task<QList<QHostAddress>> lookup(QString host, QAbstractSocket::NetworkLayerProtocol family) override;
    int lookups() const { return _lookups; }

private:
    QHash<QString, QList<QHostAddress>> _table;
    QHash<QString, QString> _failures;
    QHash<QString, bool> _hanging;
    std::vector<Completer<void>> _stalled;
    int _lookups = 0;
};

} // namespace qn
