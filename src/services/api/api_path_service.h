#pragma once
// Chooses a working API origin (built-in origins, the server's published list, health probes,
// fail-over) and runs account requests on it.
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/async/first_success.h"
#include "core/async/task_scope.h"
#include "core/async/timed_semaphore.h"
#include "core/http/bootstrap_http_client.h"
#include "core/random.h"
#include "core/time/clock.h"
#include "exceptions/api_path_exceptions.h"
#include "models/api_path.h"
#include "services/api/api_path_service_detail.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace qn {

class ClockSkewService;
class Telemetry;

using ShouldContinue = std::function<bool()>;

// The key-value entries of the origin list cache.
class ApiPathStore {
public:
    virtual ~ApiPathStore() = default;
    virtual std::optional<Json> read(const QString& key) = 0;
    virtual bool write(const QString& key, const Json& value) = 0;
    virtual bool remove(const QString& key) = 0;
};

class MemoryApiPathStore final : public ApiPathStore {
public:
    std::optional<Json> read(const QString& key) override;
    bool write(const QString& key, const Json& value) override;
    bool remove(const QString& key) override;

private:
    QHash<QString, Json> _values;
};

struct ApiPathServiceOptions {
    std::shared_ptr<ApiPathStore> store;       // unset: in memory
    const RemoteFlags* remoteFlags = nullptr;  // unset: every switch absent (on)
    std::optional<QStringList> builtInOrigins;  // unset: "builtInApiOrigins" of the build
    std::optional<QString> probeToken;          // unset: "healthProbeToken" of the build
    Clock* clock = nullptr;
    RandomSource* random = nullptr;
    ClockSkewService* clockSkew = nullptr;      // unset: ClockSkewService::instance()
    Telemetry* telemetry = nullptr;             // unset: breadcrumbs leave a console line only
    std::shared_ptr<HostResolver> resolver;     // unset: the system resolver
    std::optional<QStringList> bundledRootsPem;  // unset: "extraTrustAnchorsPem" of the build
    // Unset: the bootstrap client (bundled roots and IPv4 first, each by its remote switch).
    std::shared_ptr<HttpTransport> discoveryTransport;
};

struct GetPathsOptions {
    bool allowStaleOnFetchFailure = true;
    bool bypassThrottle = false;
    std::optional<qint64> deadline;  // Clock::monotonicMs timeline
    ShouldContinue shouldContinue;
};

struct FailoverOptions {
    bool allowLastDitchRefresh = true;
    std::optional<qint64> deadline;
    QStringList exclude;
    ShouldContinue shouldContinue;
};

struct ApiPathRunOptions {
    int maxPathAttempts = 2;
    std::optional<QString> preferredPath;
    bool retryOnNetworkError = true;
    ShouldContinue shouldContinue;
};

class ApiPathService {
public:
    static constexpr int kMaxRequestSlots = 5;
    static constexpr qint64 kSlotWaitMs = 30000;
    static constexpr qint64 kDiscoveryTimeoutMs = 7000;
    static constexpr qint64 kQuickProbeMs = 3000;
    static constexpr qint64 kCacheFreshMs = 24LL * 3600 * 1000;
    static constexpr qint64 kCachedPathLifeMs = 300000;
    static constexpr qint64 kDeepBudgetMs = 45000;
    // Bound of one selection outside deep mode (the first one, and each one after a failure).
    static constexpr qint64 kLegacySelectionBudgetMs = 45000;
    // Largest answers of discovery: the probe document and the published origin list.
    static constexpr qint64 kProbeMaxBytes = 64 * 1024;
    static constexpr qint64 kPathsMaxBytes = 1024 * 1024;
    static constexpr const char* kCacheKey = "api_paths_cache";
    static constexpr const char* kCacheTimeKey = "api_paths_cache_time";
    static constexpr const char* kDeepFailoverSwitch = "features.api_path_deep_failover_enabled";

    explicit ApiPathService(ApiPathServiceOptions options = ApiPathServiceOptions());
    ~ApiPathService();
    static ApiPathService& instance();

    // --- origin list and cache ---------------------------------------------------------------
    Task<QList<ApiPath>> getPaths(bool forceRefresh, bool useFallbackOnFailure, GetPathsOptions options = {});
    QList<ApiPath> fallbackPaths() const;
    Task<> clearCache(bool clearFailureReasons = false);
    // Every origin the client may talk to: cached list, built-in origins, the cached healthy one.
    static QStringList knownApiOrigins();
    QStringList knownOrigins();
    static qint64 backoffCapMs(int failures);

    // --- selection ---------------------------------------------------------------------------
    Task<std::optional<QString>> getPathWithFailover(bool forceRefresh, FailoverOptions options = {});
    Task<std::optional<QString>> getRescuePath(std::optional<qint64> deadline, QStringList exclude, ShouldContinue shouldContinue);
    Task<std::optional<QString>> getCachedPath();
    std::optional<QString> cachedHealthyBaseUrlOrNull() const;
    // The last origin selected or served, whatever its age.
    std::optional<QString> cachedBaseUrl() const { return _cachedBaseUrl; }
    void _setCachedPath(const QString& origin);

    // --- running requests --------------------------------------------------------------------
    template <typename T>
    Task<T> runWithApiPath(std::function<Task<T>(QString)> request, ApiPathRunOptions options = {});
    // hostFailures: the unmasked failure reasons (failureReasons()); the facade redacts addresses.
    void addNoApiPathBreadcrumb(const QString& source, int triedCount, bool deepFailover = false,
                                const std::optional<QString>& dominantClass = {},
                                const QList<QPair<QString, QString>>& hostFailures = {});
    bool deepFailoverEnabled() const;

    // --- discovery client and failure reasons -------------------------------------------------
    // GET on the discovery client holding one of the five request slots; every status is an answer.
    // The answer's date header gives a clock-skew sample timed from when the slot was granted.
    Task<HttpResponse> discoveryGet(QString url, CancellationToken token, std::optional<qint64> transferTimeoutMs = {},
                                    qint64 maxBodyBytes = kProbeMaxBytes);
    int activeRequests() const { return _requestSlots.inUse(); }
    int waitingRequests() const { return int(_requestSlots.waiting()); }

    // Masked host to reason, oldest first.
    QList<QPair<QString, QString>> lastPathFailureReasons() const;
    QHash<QString, qint64> failureReasonSeq() const { return _failureReasons.seq; }
    // Host to reason, unmasked, oldest first.
    QList<QPair<QString, QString>> failureReasons() const { return _failureReasons.last; }

private:
    static constexpr int kProbesAtOnce = 5;

    void _recordFailureReason(const QString& origin, const QString& reason);
    void _clearCachedPath();
    std::optional<QString> _dominantTouchedClass(const QHash<QString, qint64>& snapshot) const;
    Task<bool> _checkPathHealth(ApiPath origin, CancellationToken token, qint64 timeoutMs = kDiscoveryTimeoutMs);
    Task<bool> _quickHealthCheck(QString origin);

    struct FetchResult {
        bool cancelled = false;
        std::optional<QList<ApiPath>> paths;
    };
    struct PathsFetchWaiter {
        ShouldContinue shouldContinue;
        bool live() const { return !shouldContinue || shouldContinue(); }
    };
    struct PathsFetchWaiters {
        std::list<std::shared_ptr<PathsFetchWaiter>> waiters;
        std::shared_ptr<PathsFetchWaiter> add(ShouldContinue s);
        void remove(const std::shared_ptr<PathsFetchWaiter>& w) { waiters.remove(w); }
        bool anyLive() const;
    };

    std::optional<QList<ApiPath>> _getCachedPaths(bool allowStale);
    void _cachePaths(const QList<ApiPath>& paths);
    Task<std::optional<QList<ApiPath>>> _fetchPathsThrottled(bool bypassThrottle, std::optional<qint64> deadline,
                                                             ShouldContinue shouldContinue);
    Task<FetchResult> _runTrackedPathsFetch(std::optional<qint64> deadline, std::shared_ptr<PathsFetchWaiters> waiters);
    Task<FetchResult> _fetchPathsFromFallbacks(std::optional<qint64> deadline, std::function<bool()> live);
    Task<std::optional<QList<ApiPath>>> _fetchPathsFromFallback(QString origin, CancellationToken token);
    void _registerPathsFetchFailure();

    Task<std::optional<QString>> _findHealthyPathConcurrently(QList<ApiPath> candidates, QStringList exclude,
                                                              std::optional<qint64> deadline, ShouldContinue shouldContinue);
    Task<std::optional<QString>> _healthyOrigin(ApiPath candidate, CancellationToken token);
    FirstSuccessOptions _raceOptions(const QString& label);
    Task<QList<ApiPath>> _getRemotePathsForFailover(std::optional<qint64> deadline, bool forceRefresh,
                                                    ShouldContinue shouldContinue);
    Task<bool> _probe(QString origin, CancellationToken token, std::optional<qint64> transferTimeoutMs, bool quick);

    Task<> _runWithApiPath(std::function<Task<>(QString)> attempt, ApiPathRunOptions options);

    Task<TimedSemaphore::Permit> _acquireRequestSlot(CancellationToken token);

    bool _passed(const std::optional<qint64>& deadline) const;
    qint64 _now() const;  // monotonic
    Clock& clock() const;
    ClockSkewService& clockSkew() const;
    bool _isBuiltIn(const QString& origin) const;

    ApiPathServiceOptions _options;
    std::shared_ptr<ApiPathStore> _storage;
    QStringList _builtInOrigins;
    QString _probeToken;
    std::shared_ptr<HttpTransport> _httpClient;

    // list fetch
    std::optional<SharedFuture<FetchResult>> _pathsFetchInFlight;
    std::shared_ptr<PathsFetchWaiters> _pathsFetchWaiters;
    std::optional<qint64> _lastPathsFetchAttempt;
    std::optional<qint64> _pathsFetchBackoffUntil;
    int _pathsFetchFailures = 0;

    // selection
    std::optional<QString> _cachedBaseUrl;
    std::optional<qint64> _cachedBaseUrlAt;
    std::optional<qint64> _lastDitchRefreshAt;

    // at most five discovery requests at a time; clearing the cache starts a new count
    TimedSemaphore _requestSlots;

    // failure reasons, oldest first
    api_path_detail::FailureReasons _failureReasons;

    // Last: the service's work ends before the rest of it is gone.
    TaskScope _scope{QStringLiteral("ApiPathService")};
};

// --- template ---------------------------------------------------------------------------------

namespace detail {
template <typename T>
Task<> storeResult(Task<T> task, std::shared_ptr<std::optional<T>> slot) {
    slot->emplace(co_await std::move(task));
}
} // namespace detail

template <typename T>
Task<T> ApiPathService::runWithApiPath(std::function<Task<T>(QString)> request, ApiPathRunOptions options) {
    if constexpr (std::is_void_v<T>) {
        co_await _runWithApiPath(std::move(request), std::move(options));
    } else {
        auto slot = std::make_shared<std::optional<T>>();
        std::function<Task<>(QString)> attempt = [request, slot](QString origin) {
            slot->reset();
            return detail::storeResult<T>(request(origin), slot);
        };
        co_await _runWithApiPath(std::move(attempt), std::move(options));
        co_return std::move(**slot);
    }
}

} // namespace qn
