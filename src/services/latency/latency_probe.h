#pragma once
// The network side of a latency measurement: one TCP connect, one ICMP echo through the system
// ping program. Tests replace it; the application uses SystemLatencyProbe.
#include "core/async/semaphore.h"
#include "core/async/task.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace qn {

class Clock;
class HostResolver;

struct IcmpOutcome {
    enum class Kind { reply, failed, missingProgram, skipped };
    Kind kind = Kind::failed;
    qint64 ms = 0;   // whole milliseconds of the echo (reply only)
    QString error;   // what failed, for the log
};

class LatencyProbe {
public:
    virtual ~LatencyProbe() = default;
    // Whole milliseconds from the start of a TCP connect to its success; none when it was refused,
    // unreachable or still open after timeoutMs.
    virtual Task<std::optional<qint64>> tcpConnect(QString host, int port, qint64 timeoutMs) = 0;
    // Whether a ping program exists at all (asked once per process by the caller).
    virtual bool icmpAvailable() = 0;
    // One echo: count 1, 1 s, TTL 255, over IPv6 when the host is one.
    virtual Task<IcmpOutcome> icmpEcho(QString host) = 0;
};

// Only an IP literal or a valid DNS name ever reaches the ping program's command line.
bool isPingableHost(const QString& host);
// The fixed argument list of one echo; the host is last, after "--".
QStringList pingArguments(const QString& host, bool ipv6);
// The echo time of the program's output ("time=12.3 ms" gives 12), or none.
std::optional<qint64> parsePingReplyMs(const QByteArray& output);
// The first of /bin/ping, /usr/bin/ping, /sbin/ping, then PATH's entries, that exists; empty when none.
QString findPingProgram();

class SystemLatencyProbe final : public LatencyProbe {
public:
    // pingProgram: the program to run (empty: looked up as above).
    SystemLatencyProbe(Clock& clock, QString pingProgram = {}, std::shared_ptr<HostResolver> resolver = {});
    Task<std::optional<qint64>> tcpConnect(QString host, int port, qint64 timeoutMs) override;
    bool icmpAvailable() override;
    Task<IcmpOutcome> icmpEcho(QString host) override;

private:
    Task<bool> isIpv6(QString host);
    Clock& _clock;
    QString _pingProgram;
    std::shared_ptr<HostResolver> _resolver;
};

// At most `limit` probes at a time, whoever asks (a batch, a tile, a retry): each holds a socket
// or a ping process, and thousands of nodes must not exhaust the descriptors or start thousands
// of programs. The others wait in line, first come first served.
class BoundedLatencyProbe final : public LatencyProbe {
public:
    static constexpr int kDefaultLimit = 16;
    explicit BoundedLatencyProbe(LatencyProbe& inner, int limit = kDefaultLimit) : _inner(inner), _permits(limit) {}
    Task<std::optional<qint64>> tcpConnect(QString host, int port, qint64 timeoutMs) override;
    bool icmpAvailable() override { return _inner.icmpAvailable(); }
    Task<IcmpOutcome> icmpEcho(QString host) override;
    int running() const { return _running; }
    int peakRunning() const { return _peak; }

private:
    struct Permit;
    LatencyProbe& _inner;
    Semaphore _permits;
    int _running = 0;
    int _peak = 0;
};

} // namespace qn
