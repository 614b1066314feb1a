#pragma once
// Fetches the operator's signed remote configuration, accepts it only when its signature matches
// and its version does not go backwards, caches it with its ETag, and answers typed lookups by
// dotted key. Force queries answer only for keys on the allow-list.
#ifndef Q_MOC_RUN
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "core/json/json.h"
#include "models/remote_config.h"
#endif

#include <QList>
#include <QObject>
#include <QPair>
#include <functional>
#include <memory>
#include <optional>

namespace qn {

class Clock;
class PreferencesBackend;

struct RemoteConfigFetchAnswer {
    int status = 0;  // 200 or 304; other statuses are failures of the transport
    QByteArray body;
    QString etag;
};

// One GET of "remote_config.php" under the account API path with the given headers.
// Throws on network failures and on statuses other than 200 and 304.
class RemoteConfigTransport {
public:
    virtual ~RemoteConfigTransport() = default;
    virtual Task<RemoteConfigFetchAnswer> get(QList<QPair<QByteArray, QByteArray>> headers) = 0;
};

// Follows every accepted fetch (the settings resync their remote-derived values).
class RemoteConfigFetchObserver {
public:
    virtual ~RemoteConfigFetchObserver() = default;
    virtual Task<> remoteConfigFetched() = 0;
};

struct RemoteOverrideState {
    bool active = false;
    std::optional<QString> reason;
    static const RemoteOverrideState& inactive();
};

using RemoteConfigPtr = std::shared_ptr<const RemoteConfig>;

class RemoteConfigService : public QObject, public RemoteConfigLookup {
    Q_OBJECT
    Q_PROPERTY(int configRevision READ configRevision NOTIFY configRevisionChanged)

public:
    static constexpr const char* kEndpointPath = "/modules/addons/quorbixvpn_iap/endpoints/remote_config.php";
    // A document that names its lifetime is fetched again (without force) once it is due, however
    // the application is shown; never sooner than this after the last attempt, and a refetch that
    // leaves it due backs off up to the longest wait.
    static constexpr qint64 kMinFreshnessRecheckMs = 30000;
    static constexpr qint64 kMaxFreshnessRecheckMs = 3600000;

    static RemoteConfigService& instance();

    explicit RemoteConfigService(PreferencesBackend* prefs = nullptr, std::shared_ptr<RemoteConfigTransport> transport = {},
                                 Clock* clock = nullptr, std::optional<QByteArray> signingKey = std::nullopt,
                                 QString appVersion = QStringLiteral(QN_APP_VERSION), QObject* parent = nullptr);
    ~RemoteConfigService() override;

    // Start-up: the cached document, then a forced fetch that is not awaited.
    Task<> initialize();
    Task<RemoteConfigPtr> loadCachedConfig();
    // Single-flight; never fails: answers the document held after the attempt (possibly null).
    Task<RemoteConfigPtr> fetchConfig(bool force = false);

    RemoteConfigPtr config() const { return _config; }
    // When the held document stops being fresh (its expiry or the end of its lifetime, whichever
    // comes first); none without a document or when it names neither.
    std::optional<QDateTime> freshUntil() const;
    int configRevision() const { return _configRevision; }
    std::optional<QString> etag() const { return _etag; }

    // Told after every accepted fetch; its failures are swallowed.
    void setFetchObserver(RemoteConfigFetchObserver* observer) { _fetchObserver = observer; }
    // The platform's recovery hook for "features.mobile_zombie_recovery_enabled"; nothing on Linux.
    std::function<void(bool)> zombieRecoveryHook;

    // Typed lookups by dotted key; nullopt without a document or an entry.
    std::optional<Json> getValue(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const override;
    std::optional<qint64> getInt(const QString& key) const override;
    std::optional<QString> getString(const QString& key) const override;
    std::optional<QStringList> getStringList(const QString& key) const override;
    std::optional<QList<qint64>> getIntList(const QString& key) const override;
    std::optional<QList<QPair<QString, QString>>> getStringMap(const QString& key) const override;
    std::optional<QList<QPair<QString, QString>>> getRuleSetMap() const;
    std::optional<QString> getRuleSetBaseUrl() const { return getString(QStringLiteral("rules.base_url")); }
    std::optional<QString> getAdsRuleSet() const { return getString(QStringLiteral("rules.ads_rule_set")); }
    std::optional<QString> getPornRuleSet() const { return getString(QStringLiteral("rules.porn_rule_set")); }
    std::optional<QString> getGithubMirrorBaseUrl() const {
        return getString(QStringLiteral("urls.github_mirror_base_url"));
    }
    std::optional<QStringList> getGamingBypassDomains() const {
        return getStringList(QStringLiteral("gaming.bypass_domains"));
    }
    std::optional<QList<qint64>> getGamingBypassPorts() const { return getIntList(QStringLiteral("gaming.bypass_ports")); }
    std::optional<QList<qint64>> getApnsPushDomainPorts() const {
        return getIntList(QStringLiteral("apns.push_domain_ports"));
    }
    std::optional<QList<qint64>> getApnsPushIpPorts() const { return getIntList(QStringLiteral("apns.push_ip_ports")); }
    std::optional<QStringList> getApnsPushDomainSuffixes() const;
    std::optional<QStringList> getApnsPushIpCidrs() const;
    bool getSelfHostedSentryEnabled() const;
    QString getWhmcsBaseUrl() const;
    QString getSupportBaseUrl() const;
    QString getInvoiceUrl(const QString& id) const;
    QString getPurchaseUrl() const;
    QString getFeedbackUrl() const;
    QString getFaqUrl() const;

    static std::optional<QString> normalizeBaseUrl(const std::optional<QString>& text);
    static QString joinBaseUrl(const QString& base, const QString& path);

    // Force queries: only allow-listed keys whose entry's force is active count.
    RemoteOverrideState overrideFor(const QString& key) const;
    bool isForceOverrideActive(const QString& key) const override;
    bool effectiveBool(const QString& key, bool local) const;

signals:
    void configRevisionChanged(int revision);

private:
    Task<RemoteConfigPtr> runFetch(bool force);
    Task<RemoteConfigPtr> doFetchConfig(bool force);
    Task<bool> isValidVersion(qint64 version);
    Task<> storeConfig(RemoteConfigPtr config, QString etag);
    bool shouldFetch(bool force) const;
    bool verifyCached(const RemoteConfig& cached, RemoteConfig& out) const;
    void hold(RemoteConfigPtr config, bool bumpRevision);
    void runZombieRecoveryHook();
    const RemoteConfigEntry* entry(const QString& key) const;
    QDateTime now() const;
    void armFreshnessCheck();

    PreferencesBackend* _prefs;
    std::shared_ptr<RemoteConfigTransport> _transport;
    RemoteConfigFetchObserver* _fetchObserver = nullptr;
    Clock* _clock;
    QByteArray _signingKey;
    QString _appVersion;

    RemoteConfigPtr _config;
    std::optional<QString> _etag;
    bool _cacheLoaded = false;
    std::optional<SharedFuture<RemoteConfigPtr>> _inFlight;
    int _configRevision = 0;
    quint64 _freshnessTimer = 0;
    int _staleRechecks = 0;
    std::optional<qint64> _lastRequestAt;  // monotonic
    TaskScope _scope{QStringLiteral("RemoteConfigService")};
};

} // namespace qn
