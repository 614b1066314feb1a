/*
 * Keeps one immutable configuration document in memory and answers typed lookups from it. A
 * document comes either from the preferences cache, once its stored signed text verifies again, or
 * from the transport, once its signature and then its version pass; both enter through hold.
 * fetchConfig runs one attempt at a time, falls back on the held document when an attempt fails,
 * and then arms a timer for the next unforced fetch. The force queries at the end combine a held
 * entry with the allow-list and the current time.
 */
#include "services/settings/remote_config_service.h"
#include "core/time/required_clock.h"

#include "core/async/spawn.h"
#include "core/config/build_config.h"
#include "core/json/json_async.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "core/time/clock.h"
#include "services/settings/api_path_remote_config_transport.h"
#include "services/settings/forced_persistence.h"
#include "storage/preferences_backend.h"

#include <QUrl>
#include <cmath>
#include <stdexcept>

namespace qn {

namespace {

const QString kCacheKey = QStringLiteral("remote_config_cache");
const QString kEtagKey = QStringLiteral("remote_config_etag");
// Stored apart from the document, so the version floor survives a cache that is lost or fails
// verification.
const QString kMaxVersionKey = QStringLiteral("remote_config_max_version");


// Accepts surrounding spaces but nothing else around the digits: " 42 " gives 42, while "4.2",
// "0x10", an empty text or a value beyond 64 bits gives nullopt.
std::optional<qint64> parseDecimal(const QString& text) {
    bool ok = false;
    const auto v = text.trimmed().toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

// A string comes back without JSON quotes. Reals go through the wire formatter, not canonicalJson;
// everything else, nested arrays and objects included, becomes canonical JSON text.
QString textForm(const Json& v) {
    if (v.is_string()) return toQString(v.get_ref<const std::string&>());
    if (v.is_number_float()) return QString::fromStdString(remote_config_wire::formatReal(v.get<double>()));
    return toQString(remote_config_wire::canonicalJson(v));
}

// Keeps "no list" apart from "empty list": nullopt stays nullopt, [" a ", ""] becomes ["a"], and
// [" "] becomes an empty list.
std::optional<QStringList> trimmedList(const std::optional<QStringList>& list) {
    if (!list) return std::nullopt;
    QStringList out;
    for (const auto& s : *list) {
        const auto t = s.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

} // namespace

const RemoteOverrideState& RemoteOverrideState::inactive() {
    static const RemoteOverrideState s{false, std::nullopt};
    return s;
}

RemoteConfigService& RemoteConfigService::instance() {
    return RootInstance<RemoteConfigService>::get("RemoteConfigService");
}


// The service does not own prefs or clock. A null prefs means the shared backend, looked up at
// each use; without a clock no freshness timer is armed. The clock must outlive the service,
// because the destructor still cancels a timer on it.
RemoteConfigService::RemoteConfigService(PreferencesBackend* prefs, std::shared_ptr<RemoteConfigTransport> transport,
                                         Clock* clock, std::optional<QByteArray> signingKey, QString appVersion,
                                         QObject* parent)
    : QObject(parent),
      _prefs(prefs),
      _transport(transport ? std::move(transport) : std::make_shared<ApiPathRemoteConfigTransport>()),
      _clock(clock),
      _signingKey(signingKey ? *signingKey : BuildConfig::instance().string("remoteConfigSigningKey").toUtf8()),
      _appVersion(appVersion.isEmpty() ? QStringLiteral("unknown") : std::move(appVersion)) {}

RemoteConfigService::~RemoteConfigService() {
    // The timer callback captures this and spawns into _scope, so it is cancelled before the scope
    // closes.
    if (_clock) _clock->cancelTimer(_freshnessTimer);
    _scope.close();
}

// Takes the earlier of the two limits. Cached at 12:00 with a lifetime of 600 s and an expiry of
// 12:05, the document is due at 12:05; with an expiry of 12:30 it is due at 12:10. A lifetime of
// zero or less counts as none.
std::optional<QDateTime> RemoteConfigService::freshUntil() const {
    if (!_config) return std::nullopt;
    std::optional<QDateTime> due = _config->expiresAt;
    if (_config->cacheTtlSeconds && *_config->cacheTtlSeconds > 0) {
        const QDateTime end = _config->cachedAt.addSecs(*_config->cacheTtlSeconds);
        if (!due || end < *due) due = end;
    }
    return due;
}

// Replaces any pending timer, so at most one is armed. fetchConfig calls this after each attempt,
// failed ones included, which is what keeps the rechecks going.
void RemoteConfigService::armFreshnessCheck() {
    if (!_clock) return;
    _clock->cancelTimer(_freshnessTimer);
    _freshnessTimer = 0;
    const std::optional<QDateTime> due = freshUntil();
    if (!due) {
        _staleRechecks = 0;
        return;
    }
    const qint64 untilDue = now().msecsTo(*due);
    qint64 delay = 0;
    if (untilDue >= 0) {
        _staleRechecks = 0;
        // shouldFetch compares with a strict "greater than", so a check at the exact due time
        // would still find the document fresh and send nothing.
        delay = untilDue + 1;  // due one moment past its end
    } else {
        // The document is still due after an attempt, so the wait doubles: 30 s, 60 s, 120 s and
        // so on to 1920 s. The seventh doubling would give 3840 s and is cut to 3600 s. Capping
        // the shift at 7 keeps it from overflowing however long the failures last.
        delay = std::min(kMinFreshnessRecheckMs << std::min(_staleRechecks, 7), kMaxFreshnessRecheckMs);
        ++_staleRechecks;
    }
    // Never sooner than the floor after the last request this service sent.
    if (_lastRequestAt) delay = std::max(delay, *_lastRequestAt + kMinFreshnessRecheckMs - _clock->monotonicMs());
    _freshnessTimer = _clock->startTimer(delay, [this] {
        // The timer has fired, so its id is forgotten before the fetch arms a new one.
        _freshnessTimer = 0;
        _scope.spawn(QStringLiteral("RemoteConfigService.freshnessCheck"), fetchConfig(false));
    });
}

// Wall time, used for expiry and lifetime. The spacing between requests uses the monotonic clock
// instead, which a change of the system time does not move.
QDateTime RemoteConfigService::now() const {
    const auto& clock = requiredClock(_clock, "RemoteConfigService");
    return QDateTime::fromMSecsSinceEpoch(clock.epochMs(), Qt::LocalTime);
}

Task<> RemoteConfigService::initialize() {
    // Awaited first, so the caller continues with the cached values in place and does not wait for
    // the network.
    co_await loadCachedConfig();
    spawn(QStringLiteral("RemoteConfigService.initialize"), fetchConfig(true));
}

// Swaps the whole document and never edits one, so a RemoteConfigPtr handed out earlier stays
// valid and unchanged. The signal goes out after the swap, so listeners already read the new
// values. A 304 passes false because the entries are the same.
void RemoteConfigService::hold(RemoteConfigPtr config, bool bumpRevision) {
    _config = std::move(config);
    if (bumpRevision) {
        ++_configRevision;
        emit configRevisionChanged(_configRevision);
    }
}

void RemoteConfigService::runZombieRecoveryHook() {
    // A value that is not a boolean counts as absent.
    bool enabled = true;
    // Reads the raw value, not getBool, so the string "false" does not switch the hook off.
    if (auto v = getValue(QStringLiteral("features.mobile_zombie_recovery_enabled")); v && v->is_boolean())
        enabled = v->get<bool>();
    if (zombieRecoveryHook) zombieRecoveryHook(enabled);
}

bool RemoteConfigService::verifyCached(const RemoteConfig& cached, RemoteConfig& out) const {
    // The cache holds the signed text; the entries are rebuilt from it, so nothing in the cache
    // that the signature does not cover can reach a lookup.
    if (cached.signedText.isEmpty()) return false;
    if (!remote_config_wire::signatureMatches(cached.signedText, cached.signature, _signingKey)) return false;
    const auto& text = cached.signedText;
    // The text has the form timestamp|version|config. In 1700|12|{"a":1} the bars are at 4 and 7,
    // so the version is the two characters from 5 and the JSON starts at 8. Only the first two
    // bars split, so the JSON may contain more.
    const auto first = text.indexOf('|');
    const auto second = first < 0 ? -1 : text.indexOf('|', first + 1);
    if (second < 0) return false;
    bool okTs = false, okVer = false;
    const auto ts = text.left(first).toLongLong(&okTs);
    const auto ver = text.mid(first + 1, second - first - 1).toLongLong(&okVer);
    // The other members are copied from the cached object below, so its timestamp and version must
    // agree with the signed ones.
    if (!okTs || !okVer || ts != cached.timestamp || ver != cached.version) return false;
    auto config = parseJson(text.mid(second + 1));
    if (!config || !config->is_object()) return false;
    out = cached;
    out.setEntries(RemoteConfig::flattenConfig(*config));
    return true;
}

// Does nothing once a document is held, so doFetchConfig can call it before each attempt. A
// failure to read or verify leaves the service without a document instead of failing the caller.
Task<RemoteConfigPtr> RemoteConfigService::loadCachedConfig() {
    if (_config) co_return RemoteConfigPtr(_config);
    auto& backend = _prefs ? *_prefs : PreferencesBackend::instance();
    auto store = co_await backend.open(QStringLiteral("remote_config_cache_load"));
    if (!store) co_return RemoteConfigPtr(_config);
    // Nothing is awaited between this check and hold, so an older cached document cannot replace a
    // fetched one.
    if (_config) co_return RemoteConfigPtr(_config);  // a fetch landed while the store was opening
    const auto etagValue = store->get(kEtagKey);
    const std::optional<QString> etag =
        etagValue && etagValue->is_string() ? std::optional(toQString(etagValue->get_ref<const std::string&>()))
                                            : std::nullopt;
    const auto raw = store->get(kCacheKey);
    if (!raw || !raw->is_string() || raw->get_ref<const std::string&>().empty()) {
        _etag = etag;
        co_return RemoteConfigPtr(_config);
    }
    try {
        auto decoded = parseJson(raw->get_ref<const std::string&>());
        if (!decoded || !decoded->is_object()) throw std::invalid_argument("cache is not a JSON object");
        const auto cached = RemoteConfig::fromJson(*decoded, now());
        RemoteConfig verified;
        if (!verifyCached(cached, verified)) {
            log::warn(QStringLiteral("[RemoteConfigService.loadCachedConfig] cached document failed verification — "
                                     "ignored until the next accepted fetch"));
            co_return RemoteConfigPtr(_config);
        }
        hold(std::make_shared<const RemoteConfig>(std::move(verified)), true);
        // Set only once the document has verified, so the tag belongs to what is held.
        _etag = etag;
        // Must follow hold, because the hook reads its flag from the held document.
        runZombieRecoveryHook();
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("[RemoteConfigService.loadCachedConfig] cache not usable: %1").arg(e.what()));
    }
    co_return RemoteConfigPtr(_config);
}

// An unforced call joins the attempt in flight and shares its result.
Task<RemoteConfigPtr> RemoteConfigService::fetchConfig(bool force) {
    if (_inFlight && !force) co_return co_await *_inFlight;
    // A forced fetch waits for the one in flight, then sends its own.
    while (_inFlight) {
        auto pending = *_inFlight;
        co_await pending;
    }
    Completer<RemoteConfigPtr> completer;
    _inFlight = completer.future();
    RemoteConfigPtr result;
    try {
        result = co_await doFetchConfig(force);
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("[RemoteConfigService.fetchConfig] fetch failed: %1").arg(e.what()));
        // A failed attempt answers with what is held, which may be null. If the failure came after
        // hold, that is already the new document.
        result = _config;
    } catch (...) {
        result = _config;
    }
    // Cleared before the waiters are completed, so a waiter that resumes finds no attempt in
    // flight and can start its own.
    _inFlight.reset();
    completer.complete(result);
    armFreshnessCheck();
    co_return result;
}

// Without force, a held document that names neither an expiry nor a positive lifetime is never
// fetched again. With a lifetime of 60 s it is still fresh at 60000 ms and stale at 60001 ms.
bool RemoteConfigService::shouldFetch(bool force) const {
    if (force || !_config) return true;
    const auto n = now();
    if (_config->expiresAt && n > *_config->expiresAt) return true;
    if (!_config->cacheTtlSeconds || *_config->cacheTtlSeconds <= 0) return false;
    return _config->cachedAt.msecsTo(n) > *_config->cacheTtlSeconds * 1000;
}

Task<RemoteConfigPtr> RemoteConfigService::doFetchConfig(bool force) {
    co_await loadCachedConfig();
    if (!shouldFetch(force)) co_return RemoteConfigPtr(_config);

    QList<QPair<QByteArray, QByteArray>> headers = {{"X-App-Version", _appVersion.toUtf8()}, {"X-Platform", "linux"}};
    // Revalidate only what is held: a 304 is useless without a document to keep.
    const bool conditional = _config && _etag && !_etag->isEmpty();
    // The plain headers are kept apart for the second request below, which must not carry the
    // condition.
    auto withEtag = headers;
    if (conditional) withEtag.append({"If-None-Match", _etag->toUtf8()});
    // Noted before the request is sent, so an attempt that fails also counts for the minimum
    // spacing in armFreshnessCheck.
    if (_clock) _lastRequestAt = _clock->monotonicMs();
    auto answer = co_await _transport->get(withEtag);

    if (answer.status == 304) {
        if (_config) {
            // The content is unchanged, so only the time it was cached moves. That restarts its
            // lifetime; an absolute expiry is not extended by it.
            auto refreshed = std::make_shared<const RemoteConfig>(_config->withCachedAt(now()));
            hold(refreshed, false);
            co_await storeConfig(refreshed, answer.etag);
            co_return RemoteConfigPtr(_config);
        }
        // The document went away while the request ran: ask once more without the condition.
        answer = co_await _transport->get(headers);
        if (answer.status == 304) throw std::runtime_error("304 without a held document");
    }

    // A large answer is read off the event loop; the HTTP client already bounds its size.
    const auto body = co_await parseJsonAsync(answer.body);
    if (!body || !body->is_object()) throw std::runtime_error("answer is not a JSON object");
    // An answer without success set to true, or without a data object, is a refusal and not an
    // error: the held document stays and nothing is thrown.
    const auto success = body->find("success");
    const auto data = body->find("data");
    if (success == body->end() || !success->is_boolean() || !success->get<bool>() || data == body->end() ||
        !data->is_object())
        co_return RemoteConfigPtr(_config);

    const Json& d = *data;
    // An absent or null member reads as 0, and a version of 0 is refused later by isValidVersion.
    // Any other type throws, which ends the attempt with the held document kept.
    auto intOf = [&](const char* key) -> qint64 {
        auto it = d.find(key);
        if (it == d.end() || it->is_null()) return 0;
        if (!it->is_number_integer()) throw std::invalid_argument(std::string(key) + " is not an integer");
        return *jsonInteger(*it);
    };
    const qint64 version = intOf("version");
    const qint64 timestamp = intOf("timestamp");
    QString signature;
    if (auto s = d.find("signature"); s != d.end() && !s->is_null()) signature = textForm(*s);
    Json config = Json::object();
    if (auto c = d.find("config"); c != d.end() && !c->is_null()) {
        if (!c->is_object()) throw std::invalid_argument("config is not an object");
        config = *c;
    }

    const auto signedText = remote_config_wire::signedText(timestamp, version, config);
    // Checked before the version, because isValidVersion may raise the stored floor. In the other
    // order a refused document could block later genuine ones.
    if (!remote_config_wire::signatureMatches(signedText, signature, _signingKey)) {
        log::warn(QStringLiteral("[RemoteConfigService._doFetchConfig] signature mismatch — document refused"));
        co_return RemoteConfigPtr(_config);
    }
    if (!co_await isValidVersion(version)) {
        log::warn(QStringLiteral("[RemoteConfigService._doFetchConfig] version %1 refused").arg(version));
        co_return RemoteConfigPtr(_config);
    }

    auto doc = std::make_shared<const RemoteConfig>(RemoteConfig::fromApiData(d, now()));
    // Held before it is saved, so lookups see the new values while the write is pending, and a
    // store that does not open costs only the copy for the next start.
    hold(doc, true);
    co_await storeConfig(doc, answer.etag);
    runZombieRecoveryHook();
    if (auto* observer = _fetchObserver) {
        try {
            // Runs while this attempt still occupies _inFlight. The observer must not await
            // fetchConfig, since it would be waiting for its own end.
            co_await observer->remoteConfigFetched();
        } catch (...) {
            // the observer's failures are its own
        }
    }
    co_return RemoteConfigPtr(_config);
}

// Not a pure check: it also records an accepted higher version. With a floor of 7, version 6 is
// refused, 7 is accepted without a write, and 8 is accepted and becomes the new floor.
Task<bool> RemoteConfigService::isValidVersion(qint64 version) {
    if (version <= 0) co_return false;
    auto& backend = _prefs ? *_prefs : PreferencesBackend::instance();
    auto store = co_await backend.open(QStringLiteral("remote_config_version_load"));
    std::optional<qint64> floor;
    if (store) {
        if (auto v = store->get(kMaxVersionKey); v && v->is_number_integer()) floor = jsonInteger(*v);
    }
    // Without a readable stored floor, the held document's version serves, or 0 when nothing is
    // held.
    if (!floor) floor = _config ? _config->version : 0;
    if (version < *floor) co_return false;
    if (version > *floor && store)
        co_await store->setInt(kMaxVersionKey, version, QStringLiteral("remote_config_version_save"));
    co_return true;
}

Task<> RemoteConfigService::storeConfig(RemoteConfigPtr config, QString etag) {
    auto& backend = _prefs ? *_prefs : PreferencesBackend::instance();
    auto store = co_await backend.open(QStringLiteral("remote_config_cache_save"));
    if (!store) co_return;
    const bool written =
        co_await store->setString(kCacheKey, toQString(dumpJson(config->toJson())), QStringLiteral("remote_config_cache_save"));
    // The tag follows the document. If the document write fails, the old tag stays beside the old
    // stored document instead of describing one that was not saved.
    if (written && !etag.isEmpty()) {
        _etag = etag;
        co_await store->setString(kEtagKey, etag, QStringLiteral("remote_config_etag_save"));
    }
}

// ---- lookups ----

const RemoteConfigEntry* RemoteConfigService::entry(const QString& key) const {
    // The pointer leads into the held document. Use it at once and do not keep it across a
    // co_await, where a fetch may replace that document.
    return _config ? _config->entry(key) : nullptr;
}

std::optional<Json> RemoteConfigService::getValue(const QString& key) const {
    const auto* e = entry(key);
    // An entry whose value is JSON null counts as absent, so the typed lookups built on this fall
    // back in the same way for both.
    if (!e || e->value.is_null()) return std::nullopt;
    return e->value;
}

// Strings match in any letter case but are not trimmed: "TRUE" is true, while " true" and "1" give
// nullopt. A number is true unless it is zero.
std::optional<bool> RemoteConfigService::getBool(const QString& key) const {
    auto v = getValue(key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_string()) {
        const auto t = toQString(v->get_ref<const std::string&>()).toLower();
        if (t == QLatin1String("true")) return true;
        if (t == QLatin1String("false")) return false;
        return std::nullopt;
    }
    if (v->is_number()) return v->get<double>() != 0;
    return std::nullopt;
}

std::optional<qint64> RemoteConfigService::getInt(const QString& key) const {
    auto v = getValue(key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return jsonInteger(*v);
    // Rounds to the nearest integer with halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    if (v->is_number_float()) return realToInteger(std::round(v->get<double>()));
    if (v->is_string()) return parseDecimal(toQString(v->get_ref<const std::string&>()));
    return std::nullopt;
}

std::optional<QString> RemoteConfigService::getString(const QString& key) const {
    auto v = getValue(key);
    if (!v) return std::nullopt;
    return textForm(*v);
}

// Elements that are not strings are turned into text, not dropped. An empty array gives an empty
// list, unlike getIntList.
std::optional<QStringList> RemoteConfigService::getStringList(const QString& key) const {
    auto v = getValue(key);
    if (!v || !v->is_array()) return std::nullopt;
    QStringList out;
    for (const auto& e : *v) out << textForm(e);
    return out;
}

// Elements that give no integer are skipped: [443, "80", "x", true] yields 443 and 80. If nothing
// is left the answer is nullopt, so callers do not see an empty list.
std::optional<QList<qint64>> RemoteConfigService::getIntList(const QString& key) const {
    auto v = getValue(key);
    if (!v || !v->is_array()) return std::nullopt;
    QList<qint64> out;
    for (const auto& e : *v) {
        if (e.is_number()) {
            if (auto n = jsonInteger(e, true)) out << *n;
        }
        else if (e.is_string()) {
            if (auto n = parseDecimal(toQString(e.get_ref<const std::string&>()))) out << *n;
        }
    }
    if (out.isEmpty()) return std::nullopt;
    return out;
}

std::optional<QList<QPair<QString, QString>>> RemoteConfigService::getStringMap(const QString& key) const {
    auto v = getValue(key);
    if (!v || !v->is_object()) return std::nullopt;
    QList<QPair<QString, QString>> out;
    for (auto it = v->begin(); it != v->end(); ++it) out.append({toQString(it.key()), textForm(it.value())});
    return out;
}

std::optional<QList<QPair<QString, QString>>> RemoteConfigService::getRuleSetMap() const {
    auto m = getStringMap(QStringLiteral("rules.default_rule_sets"));
    // An empty map counts as not configured.
    if (!m || m->isEmpty()) return std::nullopt;
    return m;
}

std::optional<QStringList> RemoteConfigService::getApnsPushDomainSuffixes() const {
    return trimmedList(getStringList(QStringLiteral("apns.push_domain_suffixes")));
}

std::optional<QStringList> RemoteConfigService::getApnsPushIpCidrs() const {
    return trimmedList(getStringList(QStringLiteral("apns.push_ip_cidrs")));
}

bool RemoteConfigService::getSelfHostedSentryEnabled() const {
    // On unless the document turns it off; a missing or unreadable value also means on.
    return getBool(QStringLiteral("features.self_hosted_sentry_enabled")).value_or(true);
}

// Reduces the text to scheme, host, port and path; a query or fragment is dropped. A text without
// a scheme gets https, so "host/shop/" gains the scheme and loses its last slash. An explicit http
// scheme is refused, not upgraded, and so is a URL with user info or no host.
std::optional<QString> RemoteConfigService::normalizeBaseUrl(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    auto t = text->trimmed();
    if (t.isEmpty()) return std::nullopt;
    if (t.startsWith(QLatin1String("//"))) t.prepend(QLatin1String("https:"));
    else if (!t.contains(QLatin1String("://"))) t.prepend(QLatin1String("https://"));
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    QString out = QStringLiteral("https://") + url.host(QUrl::FullyEncoded);
    if (url.port() != -1) out += QLatin1Char(':') + QString::number(url.port());
    out += url.path(QUrl::FullyEncoded);
    if (out.endsWith(QLatin1Char('/'))) out.chop(1);
    return out;
}

// Adds a slash only when the path has none, so it relies on a base without a trailing one.
QString RemoteConfigService::joinBaseUrl(const QString& base, const QString& path) {
    if (path.isEmpty()) return base;
    if (path.startsWith(QLatin1Char('/'))) return base + path;
    return base + QLatin1Char('/') + path;
}

QString RemoteConfigService::getWhmcsBaseUrl() const {
    if (auto v = normalizeBaseUrl(getString(QStringLiteral("urls.whmcs_base_url")))) return *v;
    // The build value is returned as it is, without normalizeBaseUrl.
    return BuildConfig::instance().string("billingPortalBaseUrl");
}

QString RemoteConfigService::getSupportBaseUrl() const {
    if (auto v = normalizeBaseUrl(getString(QStringLiteral("urls.support_base_url")))) return *v;
    return BuildConfig::instance().string("supportPortalBaseUrl");
}

QString RemoteConfigService::getInvoiceUrl(const QString& id) const {
    return joinBaseUrl(getWhmcsBaseUrl(), QStringLiteral("viewinvoice.php?id=") + id);
}
QString RemoteConfigService::getPurchaseUrl() const {
    return joinBaseUrl(getWhmcsBaseUrl(), QStringLiteral("index.php?rp=/store"));
}
QString RemoteConfigService::getFeedbackUrl() const {
    return joinBaseUrl(getSupportBaseUrl(), QStringLiteral("submitticket.php"));
}
QString RemoteConfigService::getFaqUrl() const {
    return joinBaseUrl(getSupportBaseUrl(), QStringLiteral("index.php?rp=/knowledgebase"));
}

// ---- force queries ----

RemoteOverrideState RemoteConfigService::overrideFor(const QString& key) const {
    const auto* e = entry(key);
    // Three conditions must hold together: the entry exists, the key is on the allow-list, and the
    // force is active at this moment. The answer can therefore change with time alone.
    if (!e || !isForceOverridable(key) || !e->isForceActive(now())) return RemoteOverrideState::inactive();
    return {true, e->forceReason};
}

bool RemoteConfigService::isForceOverrideActive(const QString& key) const {
    const auto* e = entry(key);
    return e && isForceOverridable(key) && e->isForceActive(now());
}

bool RemoteConfigService::effectiveBool(const QString& key, bool local) const {
    if (!overrideFor(key).active) return local;
    // A forced entry whose value cannot be read as a boolean leaves the local setting in effect.
    return getBool(key).value_or(local);
}

} // namespace qn
