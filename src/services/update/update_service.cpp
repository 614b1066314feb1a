/*
 * Polls a GitHub release feed for a version newer than the running one, publishes it through
 * signals and notices, and downloads the matching asset with a SHA-256 check. A check builds
 * candidate URLs, asks them in turn, picks a release and leaves the outcome in _updateInfo, which
 * the download later reads. Manual, silent and timed checks share checkForUpdates, and the counter
 * _checkSequence keeps an outdated check from storing its result. Timed passes form a chain in
 * which a pass arms the timer for the next. An HTTP client has to be supplied before a check can
 * succeed.
 */
#include "services/update/update_service.h"
#include "core/time/required_clock.h"

#include "core/async/spawn.h"
#include "core/crypto/crypto.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "core/platform/paths.h"
#include "core/telemetry/telemetry.h"
#include "utils/uri_redactor.h"
#include "models/remote_config.h"
#include "services/settings/settings_service.h"
#include "storage/key_value_store.h"
#include "storage/storage_retry_utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <limits>

namespace qn {

namespace {
constexpr const char* kUpdateServiceTag = "UpdateService: ";
// Exact matches for _isGithubHost. The bare "github.com" has to be listed, because the suffix
// tests there start with a dot and would not match it.
const QStringList kGithubHosts = {"github.com", "api.github.com", "objects.githubusercontent.com",
                                  "raw.githubusercontent.com", "codeload.github.com"};

// Gives a short label that checkForUpdates and runAutomaticPass embed in the stored result, as in
// "error(OperationCancelled)". Handlers are tried in order, so the specific types stand ahead of
// std::exception. The exception's message is left out, which keeps the result to a small set of
// values.
QString failureName(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpFailure& f) {
        return QStringLiteral("HttpFailure.") + httpFailureKindName(f.kind());
    } catch (const OperationCancelled&) {
        return QStringLiteral("OperationCancelled");
    } catch (const std::exception& e) {
        Q_UNUSED(e);
        return QStringLiteral("Exception");
    } catch (...) {
        return QStringLiteral("Unknown");
    }
}

// Cancellation arrives in two forms, as OperationCancelled or as an HttpFailure of kind cancelled.
// Both must count, or a cancelled download would be reported as failed.
bool isCancellation(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const OperationCancelled&) {
        return true;
    } catch (const HttpFailure& f) {
        return f.kind() == HttpFailureKind::cancelled;
    } catch (...) {
        return false;
    }
}

// Leading digits of one version part, after an optional "v"; 0 when none or too large.
qint64 versionPart(QString part) {
    // "v12-beta" loses its "v", then n stops at 2 and the result is 12. "beta" has no leading
    // digit and gives 0.
    if (part.startsWith('v') || part.startsWith('V')) part.remove(0, 1);
    qsizetype n = 0;
    while (n < part.size() && part[n].isDigit() && part[n].unicode() < 128) ++n;
    if (n == 0) return 0;
    bool ok = false;
    // The digits may exceed 64 bits; toLongLong then clears ok and the part counts as 0 instead of
    // a wrapped number.
    const qint64 v = part.left(n).toLongLong(&ok);
    return ok ? v : 0;
}

// A type of its own lets downloadAndInstallUpdate tell integrity failures from other errors when
// it words the message.
class UpdateIntegrityError : public std::runtime_error {
public:
    explicit UpdateIntegrityError(const QString& message) : std::runtime_error(message.toStdString()) {}
};
} // namespace

// ---- mirrors

GithubProxyResolver::GithubProxyResolver(const QStringList& bases) : _bases(_sanitizeBases(bases)) {
    // Lower-cased so that buildCandidateUrls can compare hosts without regard to case. It reads
    // the sanitized _bases, so each entry has a host.
    for (const QString& b : _bases) _hosts << QUrl(b).host().toLower();
}

// Keeps the bases that are strict http or https URLs with a host and silently drops the rest.
// Order is kept, since it becomes the order in which mirrors are tried.
QStringList GithubProxyResolver::_sanitizeBases(const QStringList& bases) {
    QStringList out;
    for (const QString& raw : bases) {
        const QString b = raw.trimmed();
        const QUrl url(b, QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty()) continue;
        out << b;
    }
    return out;
}

// The leading dot in the suffixes matters: "uploads.github.com" matches, while "notgithub.com"
// does not.
bool GithubProxyResolver::_isGithubHost(const QString& host) {
    const QString h = host.toLower();
    return kGithubHosts.contains(h) || h.endsWith(".github.com") || h.endsWith(".githubusercontent.com");
}

// Lists the addresses to try, in order. With one base B and a GitHub address U the result is
// "B/U", then U itself, so the direct address is the last resort. The result holds at least one
// entry.
QStringList GithubProxyResolver::buildCandidateUrls(const QString& url) const {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) return {url};
    const QString host = parsed.host().toLower();
    // An address already on a mirror host must not be wrapped a second time, and mirrors are
    // applied to GitHub hosts only.
    if (_hosts.contains(host) || !_isGithubHost(host)) return {url};
    QStringList out;
    for (QString base : _bases) {
        // Removes one trailing slash so that joining does not produce a double one.
        if (base.endsWith('/')) base.chop(1);
        out << base + QLatin1Char('/') + url;
    }
    out << url;
    return out;
}

// Chooses the mirror base by mode: "direct" gives none, "custom" gives the trimmed custom address,
// and any other mode, unknown ones included, uses the remote value. An empty list means that
// GitHub is asked directly.
QStringList GithubSourceResolver::resolveBaseUrls(const QString& customUrl, const QString& mode, const std::optional<QString>& remoteMirror) {
    if (mode == "direct") return {};
    if (mode == "custom") {
        const QString custom = customUrl.trimmed();
        // A blank custom address yields no mirror; it does not fall back to the remote one.
        return custom.isEmpty() ? QStringList() : QStringList{custom};
    }
    const QString mirror = remoteMirror.value_or(QString()).trimmed();
    return mirror.isEmpty() ? QStringList() : QStringList{mirror};
}

// ---- the service

QString UpdateService::defaultFeedUrl() {
    return QStringLiteral("https://api.github.com/repos/quorbixvpn/quorbixnet/releases?per_page=10");
}

// The clock is read from _deps, not from the parameter, which has been moved from by then. This
// relies on _deps being declared ahead of _clock, as members are initialized in declaration order.
UpdateService::UpdateService(Deps deps) : _deps(std::move(deps)), _clock(requiredClock(_deps.clock, "UpdateService")) {}

// Fills in only the clock. Until setDeps supplies an HTTP client, a check ends in the "no HTTP
// client" error thrown by getWithFallback.
UpdateService::UpdateService(Clock& clock) : UpdateService([&clock] {
    Deps d;
    d.clock = &clock;
    return d;
}()) {}

// The timer callbacks capture this, so both the periodic timer and the pending delayed starts must
// be cancelled before the object goes away.
UpdateService::~UpdateService() {
    if (_autoCheckTimer) _clock.cancelTimer(_autoCheckTimer);
    for (Clock::TimerId id : _delayedStarts) _clock.cancelTimer(id);
}

// The clock given at construction stays in force whatever the new deps carry: timers already armed
// belong to it and must be cancelled on it.
void UpdateService::setDeps(Deps deps) {
    deps.clock = &_clock;
    _deps = std::move(deps);
}

// Returns null while the store is absent or not initialized, so callers must test the result. It
// is looked up again at each use, which lets a store that becomes ready later be picked up.
KeyValueStore* UpdateService::store() const {
    KeyValueStore* kv = _deps.store ? _deps.store : KeyValueStore::shared();
    return kv && kv->isInitialized() ? kv : nullptr;
}

QString UpdateService::downloadDirectory() const {
    return _deps.downloadDir.isEmpty() ? paths::appSupportDir() + QStringLiteral("/updates") : _deps.downloadDir;
}

void UpdateService::notice(UpdateNotice kind, const QString& detail) {
    if (_deps.notice) _deps.notice(kind, detail);
}

// Emits only on a real change, so a repeated check that finds the same release does not make
// listeners refresh.
void UpdateService::setUpdateInfo(std::optional<UpdateInfo> info) {
    if (info == _updateInfo) return;
    _updateInfo = std::move(info);
    emit updateInfoChanged();
}

void UpdateService::setChecking(bool checking) {
    if (checking == _isChecking) return;
    _isChecking = checking;
    emit isCheckingChanged();
}

void UpdateService::setError(const QString& message) {
    if (message == _errorMessage) return;
    _errorMessage = message;
    emit errorMessageChanged();
}

// Emits on each call, even with unchanged values, unlike the setters above. Frequent progress
// reports go through setDownloadProgress instead.
void UpdateService::setDownload(bool downloading, double progress) {
    _isDownloading = downloading;
    _downloadProgress = progress;
    emit downloadChanged();
}

// Compares part by part from the left, and the first difference decides. "1.9.0" against "v1.10.0"
// is newer because 10 > 9 as numbers. Suffixes are ignored, so "1.2.3" and "1.2.3-beta" count as
// equal.
bool UpdateService::isNewerVersion(const QString& running, const QString& candidate) {
    const QStringList a = running.split('.');
    const QStringList b = candidate.split('.');
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        const qint64 x = versionPart(a[i]);
        const qint64 y = versionPart(b[i]);
        if (y > x) return true;
        if (y < x) return false;
    }
    // With all shared parts equal, the longer version wins: "1.2" against "1.2.0" returns true,
    // and the reverse returns false.
    return b.size() > a.size();
}

// Picks the APK for the device from a release's assets, or nothing when no name fits. The order of
// abis is the order of preference; an empty list accepts the first APK.
std::optional<Json> UpdateService::selectAndroidApkAsset(const Json& assets, const QStringList& abis) {
    QList<Json> candidates;
    if (!assets.is_array()) return std::nullopt;
    for (const Json& a : assets) {
        if (!a.is_object()) continue;
        if (stringOr(a, "name").endsWith(QLatin1String(".apk"))) candidates << a;
    }
    if (candidates.isEmpty()) return std::nullopt;
    if (abis.isEmpty()) return candidates.first();
    static const QRegularExpression withAbi(QStringLiteral("-(armeabi-v7a|arm64-v8a|x86_64|x86)\\.apk$"));
    // The ABI loop is the outer one, so a preferred ABI wins even if its APK comes later in the
    // asset list.
    for (const QString& abi : abis) {
        for (const Json& c : candidates) {
            const QString name = stringOr(c, "name");
            // An APK whose name carries no known ABI suffix is accepted for arm64-v8a too. Other
            // ABIs need their exact suffix: "x86" looks for "-x86.apk" and so does not take
            // "-x86_64.apk".
            const bool match = abi == "arm64-v8a" ? (name.endsWith("-arm64-v8a.apk") || !withAbi.match(name).hasMatch())
                                                  : name.endsWith("-" + abi + ".apk");
            if (match) return c;
        }
    }
    return std::nullopt;
}

// Returns the first suitable release in feed order; versions are not compared here, so the feed is
// expected to list the newest first. Drafts, prereleases and releases without a matching asset are
// passed over, which lets an older release with a usable asset be chosen.
std::optional<Json> UpdateService::pickRelevantRelease(const Json& releases, const UpdatePlatform& platform) {
    if (platform.assetSuffixes.isEmpty() || !releases.is_array()) return std::nullopt;
    for (const Json& r : releases) {
        if (!r.is_object()) continue;
        if (boolOr(r, "draft", false) || boolOr(r, "prerelease", false)) continue;
        const Json* assets = readArray(r, "assets");
        if (!assets) continue;
        // For APK platforms with known ABIs a matching ".apk" suffix is not enough: a release that
        // has no APK for the device is skipped here.
        if (platform.assetSuffixes.contains(".apk") && !platform.abis.isEmpty() && !selectAndroidApkAsset(*assets, platform.abis))
            continue;
        for (const Json& a : *assets) {
            if (!a.is_object()) continue;
            const auto name = readString(a, "name");
            if (!name) continue;
            for (const QString& suffix : platform.assetSuffixes)
                if (name->endsWith(suffix)) return r;
        }
    }
    return std::nullopt;
}

// Turns the refresh setting into milliseconds. "3h" gives 10800 * 1000 = 10,800,000; an unknown or
// empty value falls back to 21600 seconds, the same as "6h".
qint64 UpdateService::periodMsFor(const QString& value) {
    static const QHash<QString, qint64> seconds = {{"1h", 3600},     {"3h", 10800},    {"6h", 21600},   {"12h", 43200},
                                                   {"24h", 86400},   {"3d", 259200},   {"7d", 604800},  {"14d", 1209600},
                                                   {"30d", 2592000}};
    return seconds.value(value, 21600) * 1000;
}

// Separates everyday network trouble from failures worth a telemetry report. checkForUpdates still
// shows the error to the user either way.
bool UpdateService::isExpectedNetworkFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpFailure& f) {
        switch (f.kind()) {
        case HttpFailureKind::connectionTimeout:
        case HttpFailureKind::sendTimeout:
        case HttpFailureKind::receiveTimeout:
        case HttpFailureKind::badCertificate:
        case HttpFailureKind::cancelled:
        case HttpFailureKind::connectionError: return true;
        case HttpFailureKind::badResponse: {
            // Only these statuses count as expected. A 404, for example, returns false and is
            // reported, as does a bad response without a status.
            const auto status = f.status();
            return status && QList<int>{403, 429, 500, 502, 503, 504}.contains(*status);
        }
        default: {
            if (f.inner()) return true;  // a socket or TLS failure underneath
            // Failures of the remaining kinds may carry their cause only as text, so the message
            // is searched. getWithFallback wraps foreign exceptions with their description in the
            // message, which lets this search work for them as well.
            const QString m = f.message().toLower();
            for (const char* word : {"socketexception", "handshake", "failed host lookup", "network is unreachable", "connection refused",
                                     "connection closed", "connection reset", "connection abort", "connection error", "certificate",
                                     "timed out", "timeout"})
                if (m.contains(QLatin1String(word))) return true;
            return false;
        }
        }
    } catch (...) {
        return false;
    }
}

// Shared by the feed request and the download, so both follow the same mirror setting. Settings
// are loaded on each call, and a change applies from the next request on.
Task<QStringList> UpdateService::candidateUrls(QString url) {
    QStringList bases;
    try {
        const SavedSettings settings = _deps.settings ? co_await _deps.settings->loadSettings() : SavedSettings();
        const std::optional<QString> mirror =
            _deps.remote ? _deps.remote->getString(QStringLiteral("urls.github_mirror_base_url")) : std::nullopt;
        bases = GithubSourceResolver::resolveBaseUrls(settings.githubSourceCustomUrl, settings.githubSourceMode, mirror);
    } catch (...) {
        // bases is still empty at this point, so the resolver below returns just the original
        // address.
        log::info(QString(kUpdateServiceTag) + "source settings unreadable, asking directly: " + describeException(std::current_exception()));
    }
    const QStringList out = GithubProxyResolver(bases).buildCandidateUrls(url);
    co_return out;
}

// Asks the candidates in order and returns the first accepted reply. When all fail, the last
// failure is thrown. failedUrl is updated ahead of each attempt, so after a throw the caller can
// tell which address was asked last.
Task<HttpResponse> UpdateService::getWithFallback(QStringList candidates, HttpHeaders headers, std::shared_ptr<QUrl> failedUrl) {
    if (!_deps.http) throw std::runtime_error("no HTTP client");
    std::exception_ptr last;
    for (const QString& candidate : candidates) {
        *failedUrl = QUrl(candidate);
        HttpRequest request;
        request.url = QUrl(candidate);
        request.headers = headers;
        request.setHeader("Accept", "application/vnd.github.v3+json");
        request.connectTimeoutMs = kClientTimeoutMs;
        request.sendTimeoutMs = kClientTimeoutMs;
        request.receiveTimeoutMs = kClientTimeoutMs;
        request.totalTimeoutMs = kFeedTotalMs;
        request.maxBodyBytes = kFeedMaxBytes;
        // 304 has to pass as a success: it is the answer to the If-None-Match header that
        // checkForUpdates may send.
        request.validateStatus = [](int status) { return status == 200 || status == 304; };
        try {
            HttpResponse response = co_await _deps.http->send(std::move(request));
            co_return response;
        } catch (const HttpFailure& f) {
            // Cancellation ends the whole request at once; moving on to the next mirror would
            // ignore it.
            if (f.kind() == HttpFailureKind::cancelled) throw;
            log::info(QString(kUpdateServiceTag) + "GitHub request failed for " + candidate + ": " + f.message());
            last = std::current_exception();
        } catch (const OperationCancelled&) {
            throw;
        } catch (...) {
            log::info(QString(kUpdateServiceTag) + "GitHub request failed for " + candidate + ": " + describeException(std::current_exception()));
            // Wrapped as an HttpFailure so that the caller can classify it by kind and message
            // like the other request failures.
            last = std::make_exception_ptr(HttpFailure(HttpFailureKind::other, candidate + ": " + describeException(std::current_exception())));
        }
    }
    if (last) std::rethrow_exception(last);
    throw std::runtime_error("Failed to reach GitHub release metadata.");
}

// Runs one full check and turns its failures into _errorMessage, a notice and a recorded result.
// With silent set, no notice is sent, but the properties still change.
Task<> UpdateService::checkForUpdates(bool silent) {
    const qint64 attemptedAt = _clock.epochMs();
    // Starting a check makes earlier numbers outdated, so recordResultNow drops the result of a
    // check that finishes after a newer one has begun.
    const quint64 sequence = ++_checkSequence;
    setChecking(true);
    setError({});
    // Stays in place only if no branch below sets an outcome.
    QString result = QStringLiteral("error(IncompleteCheck)");
    std::exception_ptr failure;
    const auto failedUrl = std::make_shared<QUrl>();
    try {
        // Updates of this build always come from the release feed.
        if (!_shouldShowUpdateCheck) {
            _shouldShowUpdateCheck = true;
            emit shouldShowUpdateCheckChanged();
        }
        const QString running = _deps.appVersion;
        HttpHeaders headers;
        // A 304 reply has no body, so the conditional request is sent only once a release list has
        // been processed by this object and _updateInfo reflects it. A manual check always asks
        // for the full list, which lets it give the user a definite answer.
        if (silent && _hasFetchedReleaseList) {
            std::optional<QString> etag = _cachedETag;
            // The ETag in memory comes first; the stored one is used only if none has been seen
            // yet.
            if (!etag) {
                if (KeyValueStore* kv = store()) {
                    if (auto v = kv->read(QString::fromLatin1(kEtagKey)); v && v->is_string()) etag = toQString(v->get<std::string>());
                } else {
                    log::info(QString(kUpdateServiceTag) + "Storage not ready for ETag read, skipping cache");
                }
            }
            if (etag && !etag->isEmpty()) {
                headers.append({"If-None-Match", etag->toUtf8()});
                log::info(QString(kUpdateServiceTag) + "Using cached ETag for conditional request");
            }
        }
        const QString feed = _deps.feedUrl.isEmpty() ? defaultFeedUrl() : _deps.feedUrl;
        const QStringList candidates = co_await candidateUrls(feed);
        const HttpResponse response = co_await getWithFallback(candidates, headers, failedUrl);
        if (response.status == 304) {
            log::info(QString(kUpdateServiceTag) + "Release unchanged (304 Not Modified)");
            // _updateInfo is left as it was, since the list has not changed. The check time is
            // still refreshed, because shouldSkipAutomaticCheck measures from the last answered
            // request.
            if (KeyValueStore* kv = store()) {
                const auto written = co_await SafeStoreMutation::writeSafelyAwaited(kv, QString::fromLatin1(kLastCheckKey),
                                                                                    Json(_clock.epochMs()), QStringLiteral("UpdateService"));
                Q_UNUSED(written);
            }
            result = QStringLiteral("ok_304");
        } else {
            const std::optional<Json> body = parseJson(response.body, kFeedMaxBytes);
            // The shape is tested before the ETag is kept. Otherwise an unusable reply could be
            // remembered and later confirmed by a 304.
            if (!body || !body->is_array()) {
                setUpdateInfo(std::nullopt);
                log::info(QString(kUpdateServiceTag) + "Unexpected GitHub releases response shape (" + (body ? QString::fromUtf8(body->type_name()) : "text") +
                          "); ignoring this poll.");
                result = QStringLiteral("error(ResponseShape)");
            } else {
                if (auto etag = response.header("etag")) {
                    // Kept in memory first, so conditional requests work even if the store is not
                    // ready or the write fails.
                    _cachedETag = QString::fromUtf8(*etag);
                    if (KeyValueStore* kv = store()) {
                        const auto w = co_await SafeStoreMutation::writeSafelyAwaited(kv, QString::fromLatin1(kEtagKey), toJson(*_cachedETag),
                                                                                      QStringLiteral("UpdateService"));
                        if (w != StorageMutationOutcome::written) log::info(QString(kUpdateServiceTag) + "Failed to persist ETag; using in-memory cache only");
                    }
                }
                if (KeyValueStore* kv = store()) {
                    const auto w = co_await SafeStoreMutation::writeSafelyAwaited(kv, QString::fromLatin1(kLastCheckKey), Json(_clock.epochMs()),
                                                                                  QStringLiteral("UpdateService"));
                    log::info(QString(kUpdateServiceTag) + (w == StorageMutationOutcome::written ? "Updated last check timestamp"
                                                                                     : "Failed to persist last check timestamp; continuing without cache"));
                }
                _hasFetchedReleaseList = true;
                result = QStringLiteral("ok_200");
                const std::optional<Json> release = pickRelevantRelease(*body, _deps.platform);
                if (!release) {
                    setUpdateInfo(std::nullopt);
                    log::info(QString(kUpdateServiceTag) + "No platform-relevant release found among the latest 10 tags; skipping update prompt.");
                    if (!silent) notice(UpdateNotice::noUpdate);
                } else {
                    const QString tag = stringOr(*release, "tag_name");
                    if (!isNewerVersion(running, tag)) {
                        setUpdateInfo(std::nullopt);
                        if (!silent) notice(UpdateNotice::upToDate, running);
                    } else {
                        std::optional<Json> asset;
                        if (const Json* assets = readArray(*release, "assets")) {
                            // APKs are chosen by ABI. The loop below takes the first asset with a
                            // fitting suffix, and stops at once if an asset is already set.
                            if (_deps.platform.assetSuffixes.contains(".apk")) asset = selectAndroidApkAsset(*assets, _deps.platform.abis);
                            for (const Json& a : *assets) {
                                if (asset) break;
                                if (!a.is_object()) continue;
                                const QString name = stringOr(a, "name");
                                for (const QString& suffix : _deps.platform.assetSuffixes)
                                    if (name.endsWith(suffix)) asset = a;
                            }
                        }
                        const QString url = asset ? stringOr(*asset, "browser_download_url") : QString();
                        // Without a download address there is nothing to offer, so any earlier
                        // offer is withdrawn too.
                        if (url.isEmpty()) {
                            setUpdateInfo(std::nullopt);
                            if (!silent) notice(UpdateNotice::noUpdate);
                            result = QStringLiteral("error(AssetMetadata)");
                        } else {
                            UpdateInfo info;
                            info.version = tag;
                            info.downloadUrl = url;
                            info.releaseNotes = stringOr(*release, "body");
                            info.size = intOr(*asset, "size", 0);
                            // The digest comes with the asset ("sha256:<hex>").
                            QString digest = stringOr(*asset, "digest");
                            // "sha256:ab12..." becomes "ab12...". A digest with another prefix
                            // stays whole and is later refused by the 64-digit test in
                            // downloadAndInstallUpdate; an empty one leaves sha256 unset, with the
                            // same effect.
                            if (digest.startsWith(QLatin1String("sha256:"))) digest.remove(0, 7);
                            if (!digest.isEmpty()) info.sha256 = digest;
                            setUpdateInfo(info);
                        }
                    }
                }
            }
        }
    } catch (...) {
        // Only stored here: C++ does not allow co_await inside a handler, and the result still has
        // to be recorded with one.
        failure = std::current_exception();
    }
    if (failure) {
        result = QStringLiteral("error(") + failureName(failure) + QLatin1Char(')');
        log::info(QString(kUpdateServiceTag) + result);
        // Only the unexpected reaches the crash reporter: a feed that is down or far away is not a fault.
        if (_deps.telemetry && _deps.telemetry->isInitialized() && !isExpectedNetworkFailure(failure))
            _scope.spawn(QStringLiteral("UpdateService.reportCheckFailure"), reportCheckFailure(failure, *failedUrl));
        // The telemetry report above runs as a separate task, so the user sees the error without
        // waiting for it.
        setError(QStringLiteral("Failed to check for updates: ") + describeException(failure));
        if (!silent) notice(UpdateNotice::checkFailed);
    }
    // Awaited before the checking flag is cleared, so isChecking stays true until the outcome has
    // been dealt with.
    co_await recordResult(result, sequence, attemptedAt);
    setChecking(false);
}

// Sends one failure to telemetry, with request details if it was an HTTP failure. Other exceptions
// are sent without the "http" context.
Task<> UpdateService::reportCheckFailure(std::exception_ptr error, QUrl url) {
    Telemetry* telemetry = _deps.telemetry;
    if (!telemetry) co_return;
    std::optional<Json> http;
    try {
        std::rethrow_exception(error);
    } catch (const HttpFailure& f) {
        Json context = Json::object();
        // The address in the reply, when valid, is preferred to the candidate that was asked.
        // Either one goes through the redactor before it leaves this method.
        const QUrl asked = f.response() && f.response()->url.isValid() ? f.response()->url : url;
        context["url"] = toStd(UriRedactor::redact(asked).toString());
        context["method"] = "GET";
        // A failure without a status is sent as JSON null, which differs from a real number such
        // as 0.
        context["status_code"] = f.status() ? Json(*f.status()) : Json(nullptr);
        http = context;
    } catch (...) {
    }
    ScopeCallback scope = [http](TelemetryScope& sc) {
        sc.setTag(QStringLiteral("quorbixnet.http_capture"), QStringLiteral("explicit"));
        sc.setTag(QStringLiteral("operation"), QStringLiteral("update_check"));
        if (http) sc.setContext(QStringLiteral("http"), *http);
    };
    const QString id = co_await telemetry->captureException(error, QString(), scope);
    (void)id;
}

// The lock makes records run one after another, so the attempt time and result of two checks
// cannot interleave in the store. An exception while writing is logged and dropped, as it must not
// turn a finished check into a failed one.
Task<> UpdateService::recordResult(QString result, quint64 sequence, qint64 attemptedAtMs) {
    AsyncMutex::Lock lock = co_await _recordChain.lock();
    try {
        co_await recordResultNow(result, sequence, attemptedAtMs);
    } catch (...) {
        log::info(QString(kUpdateServiceTag) + "result_record_failed(" + describeException(std::current_exception()) + ")");
    }
}

Task<> UpdateService::recordResultNow(QString result, quint64 sequence, qint64 attemptedAtMs) {
    // If check 4 waited for the lock while check 5 started, sequence is 4 and _checkSequence is 5,
    // so result 4 is dropped.
    const auto superseded = [&] {
        if (sequence == _checkSequence) return false;
        log::info(QStringLiteral("%1result_superseded(gen=%2, latest=%3, result=%4)").arg(kUpdateServiceTag).arg(sequence).arg(_checkSequence).arg(result));
        return true;
    };
    if (superseded()) co_return;
    log::info(QStringLiteral("%1result=%2 last_attempt_at=%3").arg(kUpdateServiceTag, result).arg(attemptedAtMs));
    KeyValueStore* kv = store();
    if (!kv) {
        log::info(QString(kUpdateServiceTag) + "result_persistence_partial; snapshot not published");
        co_return;
    }
    const auto a = co_await SafeStoreMutation::writeSafelyAwaited(kv, QString::fromLatin1(kLastAttemptKey), Json(attemptedAtMs),
                                                                 QStringLiteral("UpdateService"));
    if (a != StorageMutationOutcome::written) log::info(QString(kUpdateServiceTag) + "result_persistence_failed(" + kLastAttemptKey + ")");
    // Tested again because a newer check may have started during the awaited write above.
    if (superseded()) co_return;
    const auto r = co_await SafeStoreMutation::writeSafelyAwaited(kv, QString::fromLatin1(kLastResultKey), toJson(result),
                                                                 QStringLiteral("UpdateService"));
    if (r != StorageMutationOutcome::written) log::info(QString(kUpdateServiceTag) + "result_persistence_failed(" + kLastResultKey + ")");
}

// Runs a silent check and returns the version found, unless it was already announced. It does not
// mark the version itself: the caller confirms with markUpdateNotified, otherwise the next call
// returns it again.
Task<std::optional<QString>> UpdateService::peekNotifiableUpdateVersion() {
    try {
        co_await checkForUpdates(true);
    } catch (...) {
        log::info("UpdateService.peekNotifiableUpdateVersion failed: " + describeException(std::current_exception()));
        co_return std::nullopt;
    }
    if (!_updateInfo || _updateInfo->version == _lastNotifiedVersion) co_return std::nullopt;
    const QString version = _updateInfo->version;
    co_return version;
}

void UpdateService::markUpdateNotified(const QString& version) {
    // An empty version is ignored so that it cannot erase the one remembered.
    if (!version.isEmpty()) _lastNotifiedVersion = version;
}

void UpdateService::checkNow() { _scope.spawn(QStringLiteral("UpdateService.checkNow"), checkForUpdates(false)); }

// ---- the automatic chain

void UpdateService::startAutomaticChecks(qint64 initialDelayMs, std::optional<qint64> intervalMs) {
    // Drops the timer of the running chain, so the new start replaces it instead of adding a
    // second one.
    if (_autoCheckTimer) _clock.cancelTimer(_autoCheckTimer);
    _autoCheckTimer = 0;
    // A delayed start is not cancelled by a later start; each pass cancels the timer before arming.
    auto id = std::make_shared<Clock::TimerId>(0);
    *id = _clock.startTimer(initialDelayMs, [this, intervalMs, id] {
        // A fired timer must leave the set, or the destructor would cancel an id that is no longer
        // pending. The id is known only after startTimer returns, hence the shared pointer that
        // the callback reads.
        _delayedStarts.erase(*id);
        _scope.spawn(QStringLiteral("UpdateService.pass"), runAutomaticPass(intervalMs));
    });
    _delayedStarts.insert(*id);
}

// Keeps at most one periodic timer; 0 in _autoCheckTimer means none. intervalMs is merely carried
// along to the next pass.
void UpdateService::armTimer(qint64 ms, std::optional<qint64> intervalMs) {
    if (_autoCheckTimer) _clock.cancelTimer(_autoCheckTimer);
    _autoCheckTimer = _clock.startTimer(ms, [this, intervalMs] {
        // Cleared before the pass starts, so that armTimer does not try to cancel the timer that
        // has just fired.
        _autoCheckTimer = 0;
        _scope.spawn(QStringLiteral("UpdateService.pass"), runAutomaticPass(intervalMs));
    });
}

// One link of the chain: read the settings, check if due, arm the next timer. The normal delay
// comes from the refresh setting, while intervalMs is used only as the retry delay after a
// failure.
Task<> UpdateService::runAutomaticPass(std::optional<qint64> intervalMs) {
    std::optional<QString> failure;
    try {
        const SavedSettings settings = _deps.settings ? co_await _deps.settings->loadSettings() : SavedSettings();
        // No timer is armed on this path, so the chain ends here until startAutomaticChecks is
        // called again.
        if (!settings.enablePeriodicRefresh) {
            log::info("Auto update checks disabled by settings");
            const quint64 sequence = ++_checkSequence;
            co_await recordResult(QStringLiteral("disabled_by_setting"), sequence, _clock.epochMs());
            co_return;
        }
        co_await runAutomaticCheckOnce();
        // Reached after a skipped check as well. With a "6h" setting the pass wakes every six
        // hours, yet asks the feed only when kMinCheckAgeMs has gone by.
        armTimer(periodMsFor(settings.refreshInterval), intervalMs);
    } catch (...) {
        log::info("Automatic check scheduling failed: " + describeException(std::current_exception()));
        failure = failureName(std::current_exception());
    }
    if (failure) {
        // The chain never stops on a failure: it runs again after the retry delay.
        const quint64 sequence = ++_checkSequence;
        // Armed before the result is recorded, so trouble with the store cannot break the chain.
        armTimer(intervalMs.value_or(kRetryIntervalMs), intervalMs);
        co_await recordResult(QStringLiteral("error(Scheduling.") + *failure + ")", sequence, _clock.epochMs());
    }
}

// Tells whether the last answered request is recent enough to leave this one out. It leans towards
// checking: a missing store, a missing time or one out of range all return false.
bool UpdateService::shouldSkipAutomaticCheck() const {
    KeyValueStore* kv = store();
    std::optional<qint64> last;
    if (kv) {
        if (auto v = kv->read(QString::fromLatin1(kLastCheckKey))) last = jsonInteger(*v);
    }
    if (!kv || (last && (*last < 0 || *last > 253402300799999LL))) {
        log::info(QString(kUpdateServiceTag) + "Storage not ready for timestamp read, skipping cache");
        return false;
    }
    if (!last) return false;
    const qint64 age = _clock.epochMs() - *last;
    // A stored time ahead of the clock (the clock was set back) is not "recent": it would hold the
    // checks off for as long as the clock stays behind it.
    if (age < 0 || age >= kMinCheckAgeMs) return false;
    // For an age of 5,400,000 ms this gives 90 minutes, logged as "1h 30m".
    const qint64 minutes = age / 60000;
    log::info(QStringLiteral("%1Skipping check - last check was %2h %3m ago (minimum interval: 24 hours)").arg(kUpdateServiceTag).arg(minutes / 60).arg(minutes % 60));
    return true;
}

Task<> UpdateService::runAutomaticCheckOnce() {
    // Used for the skip record only; checkForUpdates takes a number of its own.
    const quint64 sequence = ++_checkSequence;
    if (shouldSkipAutomaticCheck()) {
        co_await recordResult(QStringLiteral("skip_recent"), sequence, _clock.epochMs());
        co_return;
    }
    try {
        co_await checkForUpdates(true);
        if (!_updateInfo || _updateInfo->version == _lastNotifiedVersion) co_return;
        // Remembered so that later passes finding the same version do not open the dialog again.
        // peekNotifiableUpdateVersion looks at the same field.
        _lastNotifiedVersion = _updateInfo->version;
        if (_deps.openDialog) _deps.openDialog();
    } catch (...) {
        log::info("Automatic update check failed: " + describeException(std::current_exception()));
    }
}

// ---- download

bool UpdateService::verifyFileChecksum(const QString& path, const QString& expected) {
    QFile file(path);
    if (!file.exists()) {
        log::info("File does not exist for checksum verification: " + path);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        log::info("Checksum verification failed: " + file.errorString());
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads from the device in pieces, so the file is not loaded whole; false means that reading
    // failed.
    if (!hash.addData(&file)) return false;
    const QString actual = QString::fromLatin1(hash.result().toHex());
    log::info("Expected checksum: " + expected);
    log::info("Actual checksum: " + actual);
    // toHex produces lowercase digits, while the feed's digest may use capitals.
    return actual.compare(expected, Qt::CaseInsensitive) == 0;
}

std::function<void(qint64, qint64)> UpdateService::progressObserver(CancellationToken token) {
    // The HTTP client may call the observer after this object is gone; the QPointer is null by
    // then and the call does nothing.
    QPointer<UpdateService> self(this);
    return [self, token](qint64 received, qint64 total) {
        // A total of 0 or less means the size is unknown, and no fraction can be computed. Reports
        // that arrive after the download has ended or been cancelled are ignored.
        if (!self || !self->_isDownloading || token.isCancelled() || total <= 0) return;
        // 512 of 2048 bytes gives 0.25. The clamp covers a received count above the announced
        // total.
        self->setDownloadProgress(std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0));
    };
}

// The view follows whole percents: a fast link reports far more often than anyone can read.
void UpdateService::setDownloadProgress(double progress) {
    // Going from 0.421 to 0.428 stays at 42 and emits nothing; 0.435 reaches 43 and does. The
    // exact value is stored in both cases.
    const bool visible = std::floor(progress * 100) != std::floor(_downloadProgress * 100);
    _downloadProgress = progress;
    if (visible) emit downloadChanged();
}

void UpdateService::cancelDownload() {
    // _cancel holds a token only while a download is under way, so calling this at other times has
    // no effect.
    if (_cancel) _cancel->cancel();
}

void UpdateService::startDownload() { _scope.spawn(QStringLiteral("UpdateService.download"), downloadAndInstallUpdate()); }

// Tries the candidates in order until one is saved at path. It does not verify the content; the
// caller does. Cancellation always leaves as OperationCancelled, whatever error it first appeared
// as.
Task<> UpdateService::downloadWithFallback(QString url, QString path, CancellationToken token) {
    const QStringList candidates = co_await candidateUrls(url);
    std::exception_ptr lastHttp;
    std::exception_ptr lastOther;
    for (const QString& candidate : candidates) {
        if (token.isCancelled()) throw OperationCancelled();
        // Progress returns to zero for each candidate, since a new one starts from the first byte.
        setDownload(true, 0.0);
        try {
            HttpRequest request;
            request.url = QUrl(candidate);
            request.setHeader("Accept", "application/octet-stream");
            request.connectTimeoutMs = 8000;
            request.receiveTimeoutMs = 15000;
            request.sendTimeoutMs = 15000;
            request.totalTimeoutMs = kDownloadTotalMs;
            request.maxBodyBytes = kDownloadMaxBytes;
            request.cancelToken = token;
            request.onReceiveProgress = progressObserver(token);
            const HttpResponse response = co_await _deps.http->send(std::move(request));
            // QSaveFile writes to a temporary file and puts it at path only on commit, so a failed
            // write does not leave half a file under the final name.
            QSaveFile out(path);
            if (!out.open(QIODevice::WriteOnly) || out.write(response.body) != response.body.size() || !out.commit())
                throw std::runtime_error(("cannot write " + path + ": " + out.errorString()).toStdString());
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            setDownload(true, 1.0);
            co_return;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // The token is tested too, because an aborted transfer may surface as an ordinary
            // connection error.
            if (isCancellation(error) || token.isCancelled()) {
                QFile::remove(path);
                throw OperationCancelled();
            }
            if (QFile::exists(path) && !QFile::remove(path)) log::info(QString(kUpdateServiceTag) + "Failed to remove partial download: " + path);
            log::info(QString(kUpdateServiceTag) + "Download failed for " + candidate + ": " + describeException(error));
            bool http = false;
            try {
                // Rethrown just to learn its type, as an exception_ptr cannot be inspected
                // directly.
                std::rethrow_exception(error);
            } catch (const HttpFailure&) {
                http = true;
            } catch (...) {
            }
            (http ? lastHttp : lastOther) = error;
        }
    }
    // HTTP failures take precedence over others regardless of order: if the first mirror times out
    // and the second reply cannot be written, the timeout is what the caller sees.
    if (lastHttp) std::rethrow_exception(lastHttp);
    if (lastOther) throw std::runtime_error(("Download failed: " + describeException(lastOther)).toStdString());
    throw std::runtime_error("Failed to download update from all mirrors.");
}

Task<> UpdateService::downloadAndInstallUpdate() {
    // No await lies between this test and setDownload below, so a second start on the same thread
    // finds the flag set and returns.
    if (!_updateInfo || _isDownloading) co_return;
    // Copied because a check running during the awaits below may replace or clear _updateInfo.
    const UpdateInfo info = *_updateInfo;
    setError({});
    try {
        static const QRegularExpression hex(QStringLiteral("^[a-fA-F0-9]{64}$"));
        // Refused before any traffic: without a digest of 64 hex digits, the length of SHA-256,
        // the file could not be verified afterwards.
        if (!info.sha256 || !hex.match(*info.sha256).hasMatch())
            throw UpdateIntegrityError(QStringLiteral("Update integrity metadata is missing or invalid. Please try again later."));
        // A new token for each download; a cancelled one from an earlier run would stop this one
        // at once.
        _cancel = CancellationToken();
        setDownload(true, 0.0);
        const QString dir = downloadDirectory();
        if (!paths::ensurePrivateDir(dir)) throw std::runtime_error(("cannot create " + dir).toStdString());
        // Only the last path segment, reduced to a safe base name.
        QString name = QFileInfo(QUrl(info.downloadUrl).path()).fileName();
        // "my app(1).apk" becomes "myapp1.apk".
        name.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")));
        // A leading dot is refused, which rules out ".." and hidden files; a name can also end up
        // empty after the filter.
        if (name.isEmpty() || name.startsWith('.')) throw std::runtime_error("the download address names no file");
        const QString path = dir + QLatin1Char('/') + name;
        co_await downloadWithFallback(info.downloadUrl, path, *_cancel);
        // Done on the saved file, whichever candidate served it. A mismatch deletes the file so
        // that it does not remain in the update folder.
        if (!verifyFileChecksum(path, *info.sha256)) {
            QFile::remove(path);
            throw UpdateIntegrityError(QStringLiteral("Downloaded file failed integrity check. The file may be corrupted."));
        }
        log::info("File integrity verified: checksum matches");
        // Installing is the desktop's package manager's job here: nothing more to do.
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        QString text = describeException(error);
        try {
            std::rethrow_exception(error);
        } catch (const UpdateIntegrityError& e) {
            text = QStringLiteral("Exception: ") + QString::fromStdString(e.what());
        } catch (...) {
        }
        setError(text);
        log::info(QString(kUpdateServiceTag) + "Download/install failed: " + text);
        // Cancelling is the user's own choice, so it gets its own notice instead of the failure
        // one.
        if (isCancellation(error)) notice(UpdateNotice::downloadCancelled);
        else notice(UpdateNotice::downloadFailed, text);
    }
    // Success and failure both end here. Clearing the flag is what lets the next download start.
    _cancel.reset();
    setDownload(false, 0.0);
}

} // namespace qn
