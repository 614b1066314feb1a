#pragma once
// Release checks against the release feed (through mirrors, with entity tags and the result words
// stored in the key-value store), the automatic check chain with its 24-hour rule, and the download
// of a found update with its SHA-256 check.
#include "core/async/async_mutex.h"
#include "core/async/cancellation.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "core/http/http_transport.h"
#include "core/time/clock.h"
#include "models/saved_settings.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace qn {

class KeyValueStore;
class RemoteConfigLookup;
class SettingsService;
class Telemetry;

struct UpdateInfo {
    QString version;
    QString downloadUrl;
    QString releaseNotes;
    qint64 size = 0;
    std::optional<QString> sha256;
    bool operator==(const UpdateInfo&) const = default;
};

// What the user is told of a check or a download; the view layer words it.
enum class UpdateNotice { noUpdate, upToDate, checkFailed, downloadCancelled, downloadFailed };

// The asset names that can be installed here. The Linux desktop installs none, so no release
// qualifies there; tests choose another platform.
struct UpdatePlatform {
    QStringList assetSuffixes;
    QStringList abis;
};

// Candidate addresses for a request on the code host: each mirror base, then the address itself.
class GithubProxyResolver {
public:
    explicit GithubProxyResolver(const QStringList& bases);
    QStringList buildCandidateUrls(const QString& url) const;
    static QStringList _sanitizeBases(const QStringList& bases);
    static bool _isGithubHost(const QString& host);

private:
    QStringList _bases;
    QStringList _hosts;
};

namespace GithubSourceResolver {
// "direct": none; "custom": the custom address; anything else: the remote mirror.
QStringList resolveBaseUrls(const QString& customUrl, const QString& mode, const std::optional<QString>& remoteMirror);
} // namespace GithubSourceResolver

class UpdateService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY downloadChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool shouldShowUpdateCheck READ shouldShowUpdateCheck NOTIFY shouldShowUpdateCheckChanged)
    Q_PROPERTY(bool hasUpdate READ hasUpdate NOTIFY updateInfoChanged)

public:
    static constexpr const char* kLastCheckKey = "update_last_check_timestamp";
    static constexpr const char* kEtagKey = "update_last_etag_v2";
    static constexpr const char* kLastAttemptKey = "update_last_attempt_at";
    static constexpr const char* kLastResultKey = "update_last_result";
    static constexpr qint64 kMinCheckAgeMs = 24LL * 3600 * 1000;
    static constexpr qint64 kRetryIntervalMs = 43'200'000;
    static constexpr qint64 kClientTimeoutMs = 5000;
    static constexpr qint64 kFeedMaxBytes = 4 * 1024 * 1024;
    static constexpr qint64 kFeedTotalMs = 20000;
    static constexpr qint64 kDownloadMaxBytes = 1024LL * 1024 * 1024;
    static constexpr qint64 kDownloadTotalMs = 30LL * 60 * 1000;
    static QString defaultFeedUrl();

    struct Deps {
        Clock* clock = nullptr;
        std::shared_ptr<HttpTransport> http;
        KeyValueStore* store = nullptr;  // unset: the shared one
        SettingsService* settings = nullptr;
        const RemoteConfigLookup* remote = nullptr;
        QString appVersion;
        UpdatePlatform platform;  // the Linux desktop: none
        QString feedUrl;          // unset: the product's release feed
        QString downloadDir;      // unset: a private directory of the user
        // Outcomes of checks and downloads the user asked for.
        std::function<void(UpdateNotice, QString detail)> notice;
        // Opens the update dialog for a newly found version.
        std::function<void()> openDialog;
        // Where a check failure that is not an expected network failure is reported; none: nowhere.
        Telemetry* telemetry = nullptr;
    };

    explicit UpdateService(Deps deps);
    explicit UpdateService(Clock& clock);
    ~UpdateService() override;
    void setDeps(Deps deps);

    // Never throws; a silent check tells the user nothing.
    Task<> checkForUpdates(bool silent = false);
    Task<std::optional<QString>> peekNotifiableUpdateVersion();
    void markUpdateNotified(const QString& version);
    // Starts or restarts the automatic chain; the first pass after initialDelayMs.
    void startAutomaticChecks(qint64 initialDelayMs = 8000, std::optional<qint64> intervalMs = std::nullopt);
    Task<> downloadAndInstallUpdate();
    void cancelDownload();
    Q_INVOKABLE void startDownload();
    Q_INVOKABLE void cancel() { cancelDownload(); }
    Q_INVOKABLE void checkNow();

    const std::optional<UpdateInfo>& updateInfo() const { return _updateInfo; }
    bool hasUpdate() const { return _updateInfo.has_value(); }
    bool isChecking() const { return _isChecking; }
    bool isDownloading() const { return _isDownloading; }
    double downloadProgress() const { return _downloadProgress; }
    QString errorMessage() const { return _errorMessage; }
    bool shouldShowUpdateCheck() const { return _shouldShowUpdateCheck; }
    bool hasScheduledCheck() const { return _autoCheckTimer != 0 || !_delayedStarts.empty(); }
    QString appVersion() const { return _deps.appVersion; }
    QString downloadDirectory() const;

    // Pure rules.
    static bool isNewerVersion(const QString& running, const QString& candidate);
    static std::optional<Json> pickRelevantRelease(const Json& releases, const UpdatePlatform& platform);
    static std::optional<Json> selectAndroidApkAsset(const Json& assets, const QStringList& abis);
    static qint64 periodMsFor(const QString& refreshInterval);
    static bool isExpectedNetworkFailure(std::exception_ptr error);
    // Whether the file's SHA-256 equals the expected digest, letter case aside.
    static bool verifyFileChecksum(const QString& path, const QString& expected);

    // For tests driving the clock.
    void setUpdateInfoForTest(std::optional<UpdateInfo> info) { setUpdateInfo(std::move(info)); }

signals:
    void isCheckingChanged();
    void downloadChanged();
    void errorMessageChanged();
    void shouldShowUpdateCheckChanged();
    void updateInfoChanged();

private:
    KeyValueStore* store() const;
    Task<QStringList> candidateUrls(QString url);
    // failedUrl: the address of the candidate whose failure is raised.
    Task<HttpResponse> getWithFallback(QStringList candidates, HttpHeaders headers, std::shared_ptr<QUrl> failedUrl);
    Task<> reportCheckFailure(std::exception_ptr error, QUrl url);
    Task<> recordResult(QString result, quint64 sequence, qint64 attemptedAtMs);
    Task<> recordResultNow(QString result, quint64 sequence, qint64 attemptedAtMs);
    Task<> runAutomaticPass(std::optional<qint64> intervalMs);
    Task<> runAutomaticCheckOnce();
    bool shouldSkipAutomaticCheck() const;
    void armTimer(qint64 ms, std::optional<qint64> intervalMs);
    Task<> downloadWithFallback(QString url, QString path, CancellationToken token);
    void notice(UpdateNotice kind, const QString& detail = {});
    void setUpdateInfo(std::optional<UpdateInfo> info);
    void setChecking(bool checking);
    void setError(const QString& message);
    void setDownload(bool downloading, double progress);
    void setDownloadProgress(double progress);
    std::function<void(qint64, qint64)> progressObserver(CancellationToken token);

    Deps _deps;
    Clock& _clock;
    quint64 _checkSequence = 0;
    std::optional<UpdateInfo> _updateInfo;
    double _downloadProgress = 0.0;
    bool _isChecking = false;
    bool _isDownloading = false;
    QString _errorMessage;
    std::optional<CancellationToken> _cancel;
    Clock::TimerId _autoCheckTimer = 0;
    std::set<Clock::TimerId> _delayedStarts;
    std::optional<QString> _lastNotifiedVersion;
    std::optional<QString> _cachedETag;
    bool _hasFetchedReleaseList = false;
    bool _shouldShowUpdateCheck = true;
    // Result records are written one after another, in the order they were queued.
    AsyncMutex _recordChain;
    TaskScope _scope{QStringLiteral("UpdateService")};
};

} // namespace qn
