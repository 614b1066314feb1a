#include "services/latency/latency_probe.h"

#include "core/async/shared_future.h"
#include "core/http/host_resolver.h"
#include "core/http/loopback_guard.h"
#include "core/platform/process_wait.h"
#include "core/time/clock.h"

#include <QFileInfo>
#include <algorithm>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>

namespace qn {

namespace {
// The program itself waits 1 s for the answer; this bounds a program that hangs.
constexpr int kEchoRunMs = 3000;
constexpr qint64 kFamilyLookupMs = 2000;

QString stripBrackets(const QString& host) {
    if (host.startsWith('[') && host.endsWith(']') && host.size() >= 2) return host.mid(1, host.size() - 2);
    return host;
}

bool isDnsName(const QString& host) {
    if (host.isEmpty() || host.size() > 253) return false;
    QString name = host;
    if (name.endsWith('.')) name.chop(1);
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    const QStringList labels = name.split('.');
    for (const QString& l : labels)
        if (!label.match(l).hasMatch()) return false;
    return true;
}
} // namespace

bool isPingableHost(const QString& host) {
    const QString bare = stripBrackets(host);
    if (bare.isEmpty()) return false;
    QHostAddress address;
    if (address.setAddress(bare)) return !bare.startsWith('-');
    return isDnsName(bare);
}

QStringList pingArguments(const QString& host, bool ipv6) {
    QStringList args{QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("1"),
                     QStringLiteral("-t"), QStringLiteral("255")};
    if (ipv6) args << QStringLiteral("-6");
    args << QStringLiteral("--") << stripBrackets(host);
    return args;
}

std::optional<qint64> parsePingReplyMs(const QByteArray& output) {
    static const QRegularExpression time(QStringLiteral("time[=<]\\s*([0-9]+(?:\\.[0-9]+)?)\\s*ms"));
    const auto match = time.match(QString::fromUtf8(output));
    if (!match.hasMatch()) return std::nullopt;
    // Microseconds divided by 1000, truncated: whole milliseconds.
    return qint64(match.captured(1).toDouble());
}

QString findPingProgram() {
    for (const char* fixed : {"/bin/ping", "/usr/bin/ping", "/sbin/ping"})
        if (QFileInfo(QString::fromLatin1(fixed)).isFile()) return QString::fromLatin1(fixed);
    const QStringList entries = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")).split(':', Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        const QString candidate = entry.endsWith('/') ? entry + "ping" : entry + "/ping";
        if (QFileInfo(candidate).isFile()) return candidate;
    }
    return {};
}

SystemLatencyProbe::SystemLatencyProbe(Clock& clock, QString pingProgram, std::shared_ptr<HostResolver> resolver)
    : _clock(clock), _pingProgram(std::move(pingProgram)), _resolver(resolver ? std::move(resolver) : HostResolver::system()) {}

Task<std::optional<qint64>> SystemLatencyProbe::tcpConnect(QString host, int port, qint64 timeoutMs) {
    if (loopback_guard::refusesHost(host)) co_return std::nullopt;
    auto socket = std::make_unique<QTcpSocket>();
    Completer<bool> done;
    auto future = done.future();
    QObject::connect(socket.get(), &QTcpSocket::connected, [done]() mutable { done.complete(true); });
    QObject::connect(socket.get(), &QTcpSocket::errorOccurred, [done](QAbstractSocket::SocketError) mutable { done.complete(false); });
    const auto timer = _clock.startTimer(timeoutMs, [done]() mutable { done.complete(false); });
    const qint64 start = _clock.monotonicMs();
    QHostAddress address;
    if (address.setAddress(host)) socket->connectToHost(address, quint16(port));
    else socket->connectToHost(host, quint16(port));
    const bool connected = co_await future;
    const qint64 elapsed = _clock.monotonicMs() - start;
    _clock.cancelTimer(timer);
    socket->abort();
    if (!connected) co_return std::nullopt;
    co_return elapsed;
}

bool SystemLatencyProbe::icmpAvailable() {
    if (!_pingProgram.isEmpty()) return QFileInfo(_pingProgram).isFile();
    return !findPingProgram().isEmpty();
}

Task<bool> SystemLatencyProbe::isIpv6(QString host) {
    const QString bare = stripBrackets(host);
    QHostAddress literal;
    if (literal.setAddress(bare)) co_return literal.protocol() == QAbstractSocket::IPv6Protocol;
    try {
        auto v4 = co_await lookUpWithin(_resolver, bare, QAbstractSocket::IPv4Protocol, kFamilyLookupMs, _clock);
        if (v4 && !v4->isEmpty()) co_return false;
        auto v6 = co_await lookUpWithin(_resolver, bare, QAbstractSocket::IPv6Protocol, kFamilyLookupMs, _clock);
        co_return v6 && !v6->isEmpty();
    } catch (const std::exception&) {
        co_return false;  // a failed lookup counts as IPv4
    }
}

Task<IcmpOutcome> SystemLatencyProbe::icmpEcho(QString host) {
    IcmpOutcome outcome;
    if (!isPingableHost(host)) {
        outcome.kind = IcmpOutcome::Kind::skipped;
        outcome.error = QStringLiteral("not an address or host name");
        co_return outcome;
    }
    const QString program = _pingProgram.isEmpty() ? findPingProgram() : _pingProgram;
    if (program.isEmpty() || !QFileInfo(program).isFile()) {
        outcome.kind = IcmpOutcome::Kind::missingProgram;
        outcome.error = QStringLiteral("Could not find ping binary");
        co_return outcome;
    }
    // An injected program (tests) reaches nothing by itself; the system one would.
    if (_pingProgram.isEmpty() && loopback_guard::refusesHost(stripBrackets(host))) {
        outcome.error = QStringLiteral("refused outside the loopback");
        co_return outcome;
    }
    const bool ipv6 = co_await isIpv6(host);
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(pingArguments(host, ipv6));
    process->setStandardInputFile(QProcess::nullDevice());
    const bool started = co_await startProcess(*process, QIODevice::ReadOnly, kEchoRunMs);
    if (!started) {
        outcome.error = process->errorString();
        co_return outcome;
    }
    const bool finished = co_await waitForProcessFinished(*process, kEchoRunMs);
    if (!finished) {
        process->kill();
        process->waitForFinished(1000);
        outcome.error = QStringLiteral("ping did not end");
        co_return outcome;
    }
    const auto ms = parsePingReplyMs(process->readAllStandardOutput());
    if (!ms) {
        outcome.error = QStringLiteral("no reply");
        co_return outcome;
    }
    outcome.kind = IcmpOutcome::Kind::reply;
    outcome.ms = *ms;
    co_return outcome;
}

// One permit, given back on every way out of the probe.
struct BoundedLatencyProbe::Permit {
    BoundedLatencyProbe* owner;
    explicit Permit(BoundedLatencyProbe* o) : owner(o) {
        owner->_peak = std::max(owner->_peak, ++owner->_running);
    }
    ~Permit() {
        --owner->_running;
        owner->_permits.release();
    }
};

Task<std::optional<qint64>> BoundedLatencyProbe::tcpConnect(QString host, int port, qint64 timeoutMs) {
    co_await _permits.acquire();
    const Permit held(this);
    std::optional<qint64> ms = co_await _inner.tcpConnect(std::move(host), port, timeoutMs);
    co_return ms;
}

Task<IcmpOutcome> BoundedLatencyProbe::icmpEcho(QString host) {
    co_await _permits.acquire();
    const Permit held(this);
    IcmpOutcome outcome = co_await _inner.icmpEcho(std::move(host));
    co_return outcome;
}

} // namespace qn
