#pragma once
// Whether the network is really up: five captive-portal probes started together, the first
// success answers true, all failing answers false. Each probe is bounded in connect (3 s) and as a
// whole; the check has a total deadline and answers false when it passes. Redirects are failures.
#include "core/async/task.h"
#include "core/time/clock.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <memory>

namespace qn {

class HttpTransport;
class BuildConfig;

struct ConnectivityProbe {
    QString name;  // for the log only
    QUrl url;
    QList<int> expected;
};

class ConnectivityCheck {
public:
    static constexpr qint64 kConnectMs = 3000;
    static constexpr qint64 kProbeMs = 6000;
    static constexpr qint64 kDeadlineMs = 8000;
    static constexpr qint64 kMaxBodyBytes = 64 * 1024;

    ConnectivityCheck(std::shared_ptr<HttpTransport> http, Clock& clock, QList<ConnectivityProbe> probes);
    // The probes of the build configuration's "connectivityProbes".
    static QList<ConnectivityProbe> probesFrom(const BuildConfig& config);

    // Every call starts new probes; nothing is cached.
    Task<bool> isNetworkAvailable();
    const QList<ConnectivityProbe>& probes() const { return _probes; }

private:
    std::shared_ptr<HttpTransport> _http;
    Clock& _clock;
    QList<ConnectivityProbe> _probes;
};

} // namespace qn
