#include "core/http/host_resolver.h"

#include "core/async/shared_future.h"
#include "core/http/loopback_guard.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <netdb.h>
#include <sys/socket.h>

namespace qn {

namespace {

struct LookupResult {
    QList<QHostAddress> addresses;
    std::optional<QString> error;
};

class SystemHostResolver final : public HostResolver {
public:
    Task<QList<QHostAddress>> lookup(QString host, QAbstractSocket::NetworkLayerProtocol family) override {
        if (loopback_guard::refusesHost(host)) {
            throw SocketException({SocketErrorKind::dnsLookup,
                                   QStringLiteral("Failed host lookup: '%1' (outside the loopback)").arg(host)});
        }
        Completer<LookupResult> completer;
        auto future = completer.future();
        const int af = family == QAbstractSocket::IPv6Protocol    ? AF_INET6
                       : family == QAbstractSocket::AnyIPProtocol ? AF_UNSPEC
                                                                  : AF_INET;
        const QByteArray name = QUrl::toAce(host);
        QThreadPool::globalInstance()->start([completer, af, name]() mutable {
            LookupResult result;
            addrinfo hints{};
            hints.ai_family = af;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &list);
            if (rc == 0) {
                for (auto* ai = list; ai; ai = ai->ai_next) {
                    QHostAddress a(ai->ai_addr);
                    if (!a.isNull() && !result.addresses.contains(a)) result.addresses.append(a);
                }
                ::freeaddrinfo(list);
            } else if (rc != EAI_NONAME && rc != EAI_NODATA && rc != EAI_ADDRFAMILY) {
                result.error = QStringLiteral("Failed host lookup: '%1' (%2)")
                                   .arg(QString::fromUtf8(name), QString::fromLocal8Bit(::gai_strerror(rc)));
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [completer, result]() mutable { completer.complete(result); },
                Qt::QueuedConnection);
        });
        LookupResult result = co_await future;
        if (result.error) throw SocketException({SocketErrorKind::dnsLookup, *result.error});
        co_return result.addresses;
    }
};

} // namespace

std::shared_ptr<HostResolver> HostResolver::system() {
    static auto resolver = std::make_shared<SystemHostResolver>();
    return resolver;
}

Task<QList<QHostAddress>> StaticHostResolver::lookup(QString host, QAbstractSocket::NetworkLayerProtocol family) {
    ++_lookups;
    const QString key = host.toLower();
    if (_hanging.contains(key)) {
        Completer<void> stalled;
        auto wait = stalled.future();
        _stalled.push_back(std::move(stalled));
        co_await wait;  // BrokenPromise once the resolver is gone: nothing of it is touched after
    }
    if (_failures.contains(key)) throw SocketException({SocketErrorKind::dnsLookup, _failures.value(key)});
    QList<QHostAddress> out;
    for (const auto& a : _table.value(key)) {
        if (family == QAbstractSocket::AnyIPProtocol || a.protocol() == family) out.append(a);
    }
    co_return out;
}

} // namespace qn
