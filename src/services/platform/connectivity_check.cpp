/*
 * Runs several HTTP probes side by side and settles one shared answer with whichever comes first:
 * an expected status, the last failure or the deadline. isNetworkAvailable spawns one runProbe per
 * configured probe, and they share a CheckState through a shared_ptr, so slow probes can finish
 * after the caller has its answer.
 */
#include "services/platform/connectivity_check.h"

#include "core/async/shared_future.h"
#include "core/async/spawn.h"
#include "core/config/build_config.h"
#include "core/http/http_transport.h"
#include "core/http/http_types.h"
#include "core/log/log.h"

namespace qn {

namespace {
struct CheckState {
    // Can be completed more than once in a check, for example by two successful probes, so the
    // first call has to win.
    Completer<bool> done;
    int remaining = 0;
};

// Parameters are taken by value so that the coroutine frame owns them across the suspension.
Task<> runProbe(std::shared_ptr<HttpTransport> http, ConnectivityProbe probe, std::shared_ptr<CheckState> state) {
    bool ok = false;
    try {
        HttpRequest request;
        request.url = probe.url;
        request.connectTimeoutMs = ConnectivityCheck::kConnectMs;
        request.totalTimeoutMs = ConnectivityCheck::kProbeMs;
        request.maxBodyBytes = ConnectivityCheck::kMaxBodyBytes;
        request.validateStatus = [](int) { return true; };  // the status decides below
        const HttpResponse response = co_await http->send(std::move(request));
        ok = probe.expected.contains(response.status);
    } catch (const std::exception& e) {
        log::info(QStringLiteral("[HomePage._checkSingleEndpoint] %1 failed: %2").arg(probe.name, QString::fromUtf8(e.what())));
    }
    if (ok) {
        state->done.complete(true);
        co_return;
    }
    // Counts failures only. With three probes and one success it stops at 1, so a late failure
    // cannot answer false.
    if (--state->remaining == 0) state->done.complete(false);
}
} // namespace

ConnectivityCheck::ConnectivityCheck(std::shared_ptr<HttpTransport> http, Clock& clock, QList<ConnectivityProbe> probes)
    : _http(std::move(http)), _clock(clock), _probes(std::move(probes)) {}

QList<ConnectivityProbe> ConnectivityCheck::probesFrom(const BuildConfig& config) {
    QList<ConnectivityProbe> probes;
    const Json& list = config.value("connectivityProbes");
    if (!list.is_array()) return probes;
    for (const Json& item : list) {
        if (!item.is_object()) continue;
        ConnectivityProbe p;
        p.name = QString::fromStdString(item.value("name", std::string()));
        p.url = QUrl(QString::fromStdString(item.value("url", std::string())));
        if (const auto it = item.find("expected"); it != item.end() && it->is_array())
            for (const Json& code : *it)
                if (code.is_number_integer()) p.expected << code.get<int>();
        // An entry without an https address or without an integer status code is dropped silently.
        if (p.url.scheme() == QLatin1String("https") && !p.expected.isEmpty()) probes << p;
    }
    return probes;
}

Task<bool> ConnectivityCheck::isNetworkAvailable() {
    // With no probes nothing would ever count down to zero, and the caller would wait for the
    // deadline.
    if (_probes.isEmpty() || !_http) co_return false;
    auto state = std::make_shared<CheckState>();
    // Set before the first spawn, as a probe that fails early already decrements it.
    state->remaining = int(_probes.size());
    auto answer = state->done.future();
    for (const ConnectivityProbe& probe : _probes) spawn(QStringLiteral("ConnectivityCheck.probe"), runProbe(_http, probe, state));
    // The deadline answers false; the probes left running end on their own bounds.
    auto deadline = state->done;
    const auto timer = _clock.startTimer(kDeadlineMs, [deadline]() mutable { deadline.complete(false); });
    const bool up = co_await answer;
    _clock.cancelTimer(timer);
    co_return up;
}

} // namespace qn
