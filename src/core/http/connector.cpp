/*
 * Opens TCP connections without blocking the thread and picks addresses with IPv4 ahead of IPv6.
 * tcpConnect() makes one connection to one address. PreferIpv4Connector::connect() creates an
 * Attempt, arms an overall timer and a cancellation callback, spawns run() and waits for the
 * attempt's result. run() looks up, connects and secures step by step, while the timer or the
 * caller may abort it at any suspension. The shared Attempt therefore records who owns each
 * descriptor, so that it is closed once and by the right party.
 */
#include "core/http/connector.h"

#include "core/http/loopback_guard.h"

#include "core/async/shared_future.h"
#include "core/async/spawn.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace qn {

void closeSocket(int fd) {
    // A negative value stands for no socket and is ignored.
    if (fd >= 0) ::close(fd);
}

namespace {

SocketError errnoError(int err, const QHostAddress& address, int port) {
    const QString where = QStringLiteral(", address = %1, port = %2").arg(address.toString()).arg(port);
    switch (err) {
    case ECONNREFUSED:
        return {SocketErrorKind::refused, QStringLiteral("Connection refused") + where};
    case ENETUNREACH:
        return {SocketErrorKind::unreachable, QStringLiteral("Network is unreachable") + where};
    case EHOSTUNREACH:
        return {SocketErrorKind::unreachable, QStringLiteral("No route to host") + where};
    case ETIMEDOUT:
        return {SocketErrorKind::connectTimeout, QStringLiteral("Connection timed out") + where};
    default:
        return {SocketErrorKind::other, QString::fromLocal8Bit(std::strerror(err)) + where};
    }
}

// Shared by the waiting coroutine and the notifier, timer and cancel callbacks, since any of them
// may run while the others still hold it. Whichever completes `done` first decides the outcome.
struct ConnectWait {
    Completer<int> done;  // 0 or errno; -1 time-out; -2 cancelled
    QSocketNotifier* notifier = nullptr;
    Clock::TimerId timer = 0;
    bool timerArmed = false;
    int cancelId = 0;

    void stopTimer(Clock& clock) {
        if (timerArmed) clock.cancelTimer(timer);
        timerArmed = false;
    }
};

} // namespace

// Returns a connected, non-blocking descriptor that the caller must close. Every failing path
// closes it here before throwing SocketException, or OperationCancelled when the token was
// cancelled. The clock must stay alive until the wait ends or the token is cancelled.
Task<int> tcpConnect(QHostAddress address, int port, qint64 timeoutMs, Clock& clock, CancellationToken token) {
    token.throwIfCancelled();
    sockaddr_storage storage{};
    socklen_t len = 0;
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (v6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(quint16(port));
        const Q_IPV6ADDR raw = address.toIPv6Address();
        std::memcpy(&sa->sin6_addr, &raw, 16);
        sa->sin6_scope_id = address.scopeId().toUInt();
        len = sizeof(sockaddr_in6);
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(quint16(port));
        // toIPv4Address() gives host byte order and needs htonl, whereas the sixteen IPv6 bytes
        // above are already in network order.
        sa->sin_addr.s_addr = htonl(address.toIPv4Address());
        len = sizeof(sockaddr_in);
    }
    // A refused address is reported as an unreachable network before any socket exists, so callers
    // treat it like any other connect error.
    if (loopback_guard::refusesAddress(reinterpret_cast<sockaddr*>(&storage)))
        throw SocketException(errnoError(ENETUNREACH, address, port));
    // Non-blocking makes connect() return at once, and close-on-exec keeps the descriptor out of
    // programs the process starts.
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw SocketException(errnoError(errno, address, port));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // A connection can complete immediately; then no notifier or timer is needed.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), len) == 0) co_return fd;
    if (errno != EINPROGRESS) {
        // errno is saved first because close() may overwrite it.
        const int err = errno;
        ::close(fd);
        throw SocketException(errnoError(err, address, port));
    }

    auto wait = std::make_shared<ConnectWait>();
    auto future = wait->done.future();
    // The socket turns writable when the connect ends, whether it succeeded or failed. SO_ERROR
    // then tells which: 0 for success, otherwise the errno value.
    wait->notifier = new QSocketNotifier(fd, QSocketNotifier::Write);
    QObject::connect(wait->notifier, &QSocketNotifier::activated, wait->notifier, [wait, fd] {
        int err = 0;
        socklen_t l = sizeof(err);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
        wait->done.complete(err);
    });
    wait->timerArmed = true;
    wait->timer = clock.startTimer(timeoutMs, [wait] {
        // A timer that has fired is marked as disarmed, so stopTimer() does not cancel it
        // afterwards.
        wait->timerArmed = false;
        wait->done.complete(-1);
    });
    // The owner cancels while its clock is still there; the wait resumes later, when it may not be.
    Clock* timers = &clock;
    wait->cancelId = token.onCancel([wait, timers] {
        wait->stopTimer(*timers);
        wait->done.complete(-2);
    });
    const int outcome = co_await future;
    token.removeCallback(wait->cancelId);
    // After a cancellation the callback has already stopped the timer, and the clock must not be
    // touched again.
    if (outcome != -2) wait->stopTimer(clock);
    // The notifier must stop watching before the descriptor is closed or handed to the caller, who
    // may watch it or close it and see its number reused. deleteLater() also covers a resumption
    // from within the notifier's own signal. Deleting it releases the lambda's reference to
    // `wait`.
    wait->notifier->setEnabled(false);
    wait->notifier->deleteLater();
    wait->notifier = nullptr;
    if (outcome == 0) co_return fd;
    ::close(fd);
    if (outcome == -2) throw OperationCancelled();
    if (outcome == -1) {
        throw SocketException({SocketErrorKind::connectTimeout,
                               QStringLiteral("Connection timed out, address = %1, port = %2")
                                   .arg(address.toString())
                                   .arg(port)});
    }
    throw SocketException(errnoError(outcome, address, port));
}

// ---------------------------------------------------------------------------------------------

class BootstrapAborted : public std::runtime_error {
public:
    BootstrapAborted() : std::runtime_error("prefer-IPv4 bootstrap cancelled") {}
};

// The state of one connect() call, kept alive by the coroutines that work on it. `sockets` holds
// only descriptors the attempt itself must close. `aborted` and `completed` tell a step that
// resumes late whether its outcome still matters.
struct PreferIpv4Connector::Attempt {
    QString host;
    int port = 0;
    Clock* clock = nullptr;
    Timings timings;
    std::shared_ptr<HostResolver> resolver;
    SocketSecurer secure;  // unset: plain request
    std::set<int> sockets;  // opened, not yet passed to the securer or handed over
    bool aborted = false;
    bool completed = false;
    bool addressesResolved = false;
    std::optional<QString> lookupError;
    Completer<ConnectedSocket> result;
    Clock::TimerId overallTimer = 0;
    bool overallArmed = false;
    CancellationToken abortToken;  // cancels the lookup, connect or handshake in progress

    // Once aborted the attempt touches its clock no more: the abort comes from its owner ending
    // (or the overall timer), and the steps still running resume later, when the clock may be gone.
    void stopOverallTimer() {
        if (overallArmed && !aborted) clock->cancelTimer(overallTimer);
        overallArmed = false;
    }

    // Ends the attempt from outside its steps; later calls do nothing. The timer is stopped before
    // `aborted` is set, because stopOverallTimer() leaves the clock alone once the flag is up. The
    // flag in turn is set before the token is cancelled, so steps woken by it already see the
    // abort.
    void abort(std::exception_ptr error) {
        if (aborted) return;
        stopOverallTimer();
        aborted = true;
        if (!completed) {
            for (int fd : sockets) closeSocket(fd);
            // Emptying the set keeps handOver() from closing the same descriptors a second time.
            sockets.clear();
        }
        abortToken.cancel();
        result.completeError(error ? error : std::make_exception_ptr(BootstrapAborted()));
    }
};

PreferIpv4Connector::PreferIpv4Connector(std::shared_ptr<HostResolver> resolver, Clock& clock, Timings timings)
    : _resolver(std::move(resolver)), _clock(&clock), _timings(timings) {}

Task<ConnectedSocket> PreferIpv4Connector::connect(QString host, int port, CancellationToken token, SocketSecurer secure) {
    token.throwIfCancelled();
    auto attempt = std::make_shared<Attempt>();
    attempt->host = host;
    attempt->port = port;
    attempt->clock = _clock;
    attempt->timings = _timings;
    attempt->resolver = _resolver;
    attempt->secure = std::move(secure);
    auto future = attempt->result.future();
    // The timer and cancel callbacks hold weak references, so neither keeps a finished attempt
    // alive, and a late call finds nothing to do.
    std::weak_ptr<Attempt> weak = attempt;
    attempt->overallArmed = true;
    // This one timer spans both lookups, all connects and the handshakes, on top of the limits
    // each step has. Its error depends on progress: a DNS time-out until an address is known, a
    // connect time-out after that.
    attempt->overallTimer = attempt->clock->startTimer(_timings.overallMs, [weak] {
        auto a = weak.lock();
        if (!a) return;
        a->overallArmed = false;
        const bool resolved = a->addressesResolved;
        SocketError e{resolved ? SocketErrorKind::connectTimeout : SocketErrorKind::dnsTimeout,
                      resolved ? QStringLiteral("prefer-IPv4 bootstrap timed out for ") + a->host
                               : QStringLiteral("prefer-IPv4: dns lookup timed out for ") + a->host};
        a->abort(std::make_exception_ptr(SocketException(e)));
    });
    const int cancelId = token.onCancel([weak] {
        if (auto a = weak.lock()) a->abort(std::make_exception_ptr(OperationCancelled()));
    });
    // run() works on its own and reports through `result`. An abort can thus answer the caller at
    // once while run() is still unwinding.
    spawn(QStringLiteral("PreferIpv4Connector.connect"), run(attempt));
    try {
        ConnectedSocket s = co_await future;
        token.removeCallback(cancelId);
        co_return s;
    } catch (...) {
        token.removeCallback(cancelId);
        throw;
    }
}

// Without a securer the descriptor stays in `sockets` and remains the attempt's to close.
Task<> PreferIpv4Connector::secureSocket(std::shared_ptr<Attempt> a, int fd, QHostAddress address) {
    if (!a->secure) co_return;
    // From here on the socket is the securer's, whatever happens to the attempt.
    a->sockets.erase(fd);
    SocketSecurer secure = a->secure;
    // Named: g++ 12 destroys a braced temporary inside a co_await expression twice.
    ConnectedSocket socket{fd, address};
    co_await secure(socket, a->timings.handshakeMs, a->abortToken);
}

Task<> PreferIpv4Connector::run(std::shared_ptr<Attempt> a) {
    // The reference to `a` stays valid because the parameter lives in the coroutine frame of run()
    // and outlasts both lambdas.
    auto handOver = [&a](int fd, const QHostAddress& address) {
        a->stopOverallTimer();
        // True while the attempt still owned the descriptor. After an abort the set is empty, so a
        // plain socket that abort() has closed is not closed again here.
        const bool raw = a->sockets.erase(fd) > 0;
        if (!a->aborted && !a->result.isCompleted()) {
            a->completed = true;
            a->result.complete(ConnectedSocket{fd, address});
        } else if (raw) {
            // A secured socket belongs to the securer, which learns of the abort on its own.
            closeSocket(fd);
        }
    };
    auto fail = [&a](std::exception_ptr e) {
        a->stopOverallTimer();
        a->result.completeError(e);
    };

    try {
        QHostAddress literal;
        if (literal.setAddress(a->host)) {
            // Errors of a literal address are the attempt's own: nothing else to try.
            a->addressesResolved = true;
            if (a->aborted) co_return;
            const int fd = co_await tcpConnect(literal, a->port, a->timings.literalConnectMs, *a->clock, a->abortToken);
            // The abort can arrive after the connect succeeded but before this coroutine resumes.
            // The descriptor is not in `sockets` yet, so abort() could not close it and this step
            // has to.
            if (a->aborted) {
                closeSocket(fd);
                co_return;
            }
            a->sockets.insert(fd);
            co_await secureSocket(a, fd, literal);
            handOver(fd, literal);
            co_return;
        }

        a->lookupError.reset();
        std::optional<SocketError> lastError;
        // The attempt is passed as a parameter and nothing is captured, because a coroutine frame
        // keeps its parameters but not a lambda's captures. A failed or timed-out lookup gives an
        // empty list, which lets the other family still be tried. Only the first error is kept, so
        // the IPv4 one wins over the IPv6 one.
        auto lookupFamily = [](std::shared_ptr<Attempt> at,
                               QAbstractSocket::NetworkLayerProtocol family) -> Task<QList<QHostAddress>> {
            try {
                auto r = co_await lookUpWithin(at->resolver, at->host, family, at->timings.lookupMs, *at->clock,
                                               at->abortToken);
                if (!r) {
                    if (!at->lookupError) at->lookupError = QStringLiteral("Failed host lookup: '%1' (timed out)").arg(at->host);
                    co_return QList<QHostAddress>{};
                }
                co_return *r;
            } catch (const SocketException& e) {
                if (!at->lookupError) at->lookupError = e.error().message;
                co_return QList<QHostAddress>{};
            }
        };

        bool anyAddress = false;
        // The families are tried strictly in turn: IPv6 is not even looked up until IPv4 has
        // failed.
        for (auto family : {QAbstractSocket::IPv4Protocol, QAbstractSocket::IPv6Protocol}) {
            if (a->aborted) co_return;
            const bool ipv4 = family == QAbstractSocket::IPv4Protocol;
            const QList<QHostAddress> addresses = co_await lookupFamily(a, family);
            if (!addresses.isEmpty()) {
                a->addressesResolved = true;
                anyAddress = true;
            }
            const qint64 limit = ipv4 ? a->timings.ipv4ConnectMs : a->timings.ipv6ConnectMs;
            // At most two addresses of a family are tried. With five IPv4 addresses and one IPv6
            // address, no more than three connects are made.
            for (int i = 0; i < addresses.size() && i < 2; ++i) {
                if (a->aborted) co_return;
                int fd = -1;
                try {
                    fd = co_await tcpConnect(addresses[i], a->port, limit, *a->clock, a->abortToken);
                } catch (const SocketException& e) {
                    // Each failure replaces the one before, so the final message names the latest.
                    lastError = e.error();
                    continue;
                } catch (const OperationCancelled&) {
                    // Cancellation comes from abort(), which settles the result, so there is
                    // nothing to report.
                    co_return;
                }
                if (a->aborted) {
                    closeSocket(fd);
                    co_return;
                }
                a->sockets.insert(fd);
                bool secured = true;
                try {
                    co_await secureSocket(a, fd, addresses[i]);
                } catch (const SocketException& e) {
                    // Only a SocketException moves on to another address; any other exception from
                    // the securer goes to the outer handler and ends the attempt.
                    lastError = e.error();
                    secured = false;
                }
                if (!secured) {
                    // A handshake failing over IPv4 says little of IPv6: try that family next.
                    if (ipv4) break;
                    continue;
                }
                handOver(fd, addresses[i]);
                co_return;
            }
        }
        if (a->aborted) co_return;
        if (anyAddress) {
            QString message = QStringLiteral("prefer-IPv4: no reachable address for ") + a->host;
            if (lastError) message += QStringLiteral(" (last error: ") + lastError->message + QStringLiteral(")");
            // The last error's kind is passed on. If IPv4 was refused and IPv6 was unreachable,
            // the caller sees `unreachable`.
            SocketErrorKind kind = lastError ? lastError->kind : SocketErrorKind::other;
            fail(std::make_exception_ptr(SocketException({kind, message})));
        } else {
            QString message = QStringLiteral("prefer-IPv4: dns lookup failed for ") + a->host + QStringLiteral(" ") +
                              (a->lookupError ? QStringLiteral("(") + *a->lookupError + QStringLiteral(")")
                                              : QStringLiteral("(no addresses returned)"));
            // Reached when neither family gave an address. The kind is `dnsLookup` even if a
            // lookup hit its own limit; `dnsTimeout` comes only from the overall timer.
            fail(std::make_exception_ptr(SocketException({SocketErrorKind::dnsLookup, message})));
        }
    } catch (const OperationCancelled&) {
        // aborted: the result is already decided
    } catch (...) {
        // This also takes the errors of a literal address, which reach the caller unchanged. After
        // an abort the result belongs to abort() and is left alone.
        if (!a->aborted) fail(std::current_exception());
    }
}

} // namespace qn
