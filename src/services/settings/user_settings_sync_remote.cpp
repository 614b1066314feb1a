// The settings sync's traffic with the account: the endpoint envelope, uploads with their conflict
// merge, downloads applied through the settings save chain, and their deferral while the tunnel
// is busy. Everything here runs as a task of the sync chain, one at a time.
#include "services/settings/user_settings_sync_service.h"
#include "core/time/required_clock.h"

#include "core/async/spawn.h"
#include "core/config/build_config.h"
#include "core/crypto/crypto.h"
#include "core/http/http_client.h"
#include "core/log/log.h"
#include "core/memory/heap_release.h"
#include "services/settings/settings_sync_bounds.h"
#include "core/time/clock.h"
#include "services/settings/settings_host.h"
#include "services/settings/sync_notices.h"
#include "core/http/bootstrap_http_client.h"
#include "storage/account_credential_source.h"
#include "services/api/api_path_service.h"
#include "exceptions/api_path_exceptions.h"
#include "storage/preferences_backend.h"
#include "utils/domain_rule_guards.h"

#include <QCoreApplication>
#include <QDateTime>
#include <cmath>

namespace qn {

namespace {

const QString kUserSettingsSyncRemoteTag = QStringLiteral("[UserSettingsSyncService] ");

std::optional<QString> asText(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return toQString(it->get<std::string>());
    return toQString(it->dump());
}

// Readers of a downloaded value; none leaves the local value in place.
std::optional<Json> readBool(const Json& v) {
    if (v.is_boolean()) return v;
    if (v.is_string()) {
        const QString t = toQString(v.get<std::string>());
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return Json(true);
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return Json(false);
        return std::nullopt;
    }
    if (v.is_number()) return Json(v.get<double>() != 0.0);
    return std::nullopt;
}

std::optional<qint64> parseIntText(const QString& raw) {
    QString t = raw.trimmed();
    bool negative = false;
    if (t.startsWith(QLatin1Char('+')) || t.startsWith(QLatin1Char('-'))) {
        negative = t.startsWith(QLatin1Char('-'));
        t = t.mid(1);
    }
    bool ok = false;
    qint64 value = t.startsWith(QLatin1String("0x")) ? t.mid(2).toLongLong(&ok, 16) : t.toLongLong(&ok, 10);
    if (!ok || t.isEmpty() || !(t.at(0).isDigit())) return std::nullopt;
    return negative ? -value : value;
}

std::optional<Json> readInt(const Json& v) {
    if (v.is_number_integer()) return v;
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return std::nullopt;
        return Json(qint64(std::round(d)));
    }
    if (v.is_string()) {
        if (const auto n = parseIntText(toQString(v.get<std::string>()))) return Json(*n);
    }
    return std::nullopt;
}

std::optional<Json> readText(const Json& v) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) return v;
    return Json(v.dump());
}

std::optional<Json> readStringList(const Json& v) {
    if (!v.is_array()) return std::nullopt;
    Json out = Json::array();
    for (const Json& e : v) out.push_back(e.is_string() ? e : Json(e.dump()));
    return out;
}

std::optional<Json> readBoolList(const Json& v) {
    if (!v.is_array()) return std::nullopt;
    Json out = Json::array();
    for (const Json& e : v) out.push_back(readBool(e).value_or(Json(false)));
    return out;
}

QString nowIso(Clock* clock) {
    const qint64 ms = requiredClock(clock, "UserSettingsSyncService").epochMs();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

} // namespace

QString UserSettingsSyncService::endpointPath() {
    return QStringLiteral("/modules/addons/quorbixvpn_iap/endpoints/user_settings.php");
}

void UserSettingsSyncService::setAccountApi(ApiPathService* apiPath, std::shared_ptr<HttpTransport> http,
                                            AccountCredentialSource* credentials) {
    _apiPath = apiPath;
    _http = std::move(http);
    _credentials = credentials;
}

void UserSettingsSyncService::setNotices(SyncNotices* notices, std::function<QStringList(const SavedSettings&)> pushShadowing) {
    _notices = notices;
    _pushShadowing = std::move(pushShadowing);
}

void UserSettingsSyncService::_refreshSyncTrustPolicy() {
    if (_http || !_clock) return;
    const std::optional<bool> switched = _remote ? _remote->getBool(QString::fromLatin1(BootstrapHttpClient::kBundledRootsSwitch))
                                                 : std::nullopt;
    const bool flag = switched.value_or(true);
    if (_syncClient && flag == _trustBundledRoots) return;
    // Requests in flight keep the client they hold; new ones take the new client.
    HttpClientOptions o = HttpClientFactory::clientOptions(*_clock, 10000);
    o.idleConnectionTimeoutMs = 3000;
    if (flag) o.extraTrustAnchorsPem = BuildConfig::instance().stringList("extraTrustAnchorsPem");
    _syncClient = std::make_shared<HttpClient>(std::move(o));
    _trustBundledRoots = flag;
}

void UserSettingsSyncService::_noteUploadStopped(const QString& hash) {
    if (_uploadStopToldFor == hash) return;
    _uploadStopToldFor = hash;
    if (_notices) _notices->settingsUploadStopped();
}

void UserSettingsSyncService::_maybeWarnApnsSyncConflict(bool isRetry) {
    try {
        const auto settings = _appState ? _appState->publishedSettings() : std::nullopt;
        if (!settings || !settings->enableDomainRules || !settings->proxyApplePush || !_pushShadowing) {
            _apnsConflictWarned = false;
            return;
        }
        const QStringList domains = _pushShadowing(*settings);
        if (domains.isEmpty()) {
            _apnsConflictWarned = false;
            return;
        }
        if (_apnsConflictWarned || !_notices) return;
        if (!_notices->canShowSyncNotices()) {
            if (!isRetry) _scheduleApnsSyncConflictRetry();
            return;
        }
        _apnsConflictWarned = true;
        _notices->syncedRulesShadowPushDomains(domains);
    } catch (const std::exception& e) {
        log::warn(kUserSettingsSyncRemoteTag + QStringLiteral("push-service warning skipped: ") + QString::fromUtf8(e.what()));
    }
}

void UserSettingsSyncService::_scheduleApnsSyncConflictRetry() {
    if (_apnsRetryScheduled || !_clock) return;
    _apnsRetryScheduled = true;
    // The wait ends with the scope (a drain at quit, the sync destroyed): nothing resumes on it then.
    auto later = [](UserSettingsSyncService* self, Liveness alive, CancellationToken ended) -> Task<> {
        co_await self->_clock->delay(8000, ended);
        if (!alive) co_return;
        self->_apnsRetryScheduled = false;
        if (ended.isCancelled()) co_return;
        self->_maybeWarnApnsSyncConflict(true);
    };
    _scope.spawn(QStringLiteral("sync push-service warning retry"), later(this, _scope.watch(), _scope.token()));
}

AutoSyncPolicy UserSettingsSyncService::_automaticSyncPolicy() const {
    const auto published = _appState ? _appState->publishedSettings() : std::nullopt;
    if (!published) return AutoSyncPolicy::stateUnavailable;
    return published->enableAutoSettingsSync ? AutoSyncPolicy::enabled : AutoSyncPolicy::userDisabled;
}

void UserSettingsSyncService::_noteAutomaticSuppressed(AutoSyncPolicy policy, const QString& label) {
    const bool unavailable = policy == AutoSyncPolicy::stateUnavailable;
    log::info(QStringLiteral("UserSettingsSyncService: sync.auto.suppressed at ") + label + QStringLiteral(" — ") +
              (unavailable ? QStringLiteral("the settings state is not published yet, so the opt-out cannot be read; failing closed")
                           : QStringLiteral("the user turned automatic settings sync off on this device")));
    const QString result = unavailable ? QStringLiteral("automatic_policy_unavailable") : QStringLiteral("automatic_disabled_") + label;
    _scope.spawn(QStringLiteral("sync suppression record"), _recordSyncAttempt(QStringLiteral("auto_sync"), result));
}

bool UserSettingsSyncService::_automaticEnabled(const QString& label) {
    const AutoSyncPolicy policy = _automaticSyncPolicy();
    if (policy == AutoSyncPolicy::enabled) return true;
    _noteAutomaticSuppressed(policy, label);
    return false;
}

bool UserSettingsSyncService::_tunnelActive() const {
    if (!_vpn) return false;
    const auto state = _vpn->authoritativeState();
    return state && (*state == VpnConnectionState::connected || *state == VpnConnectionState::connecting ||
                     *state == VpnConnectionState::disconnecting);
}

Task<> UserSettingsSyncService::_recordSyncAttempt(QString action, QString result, QString code,
                                                  std::optional<SyncMaterializationMetadata> applied) {
    if (!_prefs) co_return;
    Json record = Json::object();
    record["action"] = toStd(action);
    record["result"] = toStd(result);
    if (!code.isEmpty()) record["code"] = toStd(code);
    // A committed apply: where its write came from, the tunnel revision it was admitted at and the
    // names of the stored keys it changed (never their values).
    if (applied) {
        record["origin"] = "syncDownload";
        record["admissionRevision"] = applied->leaseRevisionAtAdmission;
        if (applied->rawDiff.changedVpnKeys) {
            Json keys = Json::array();
            for (const QString& k : *applied->rawDiff.changedVpnKeys) keys.push_back(toStd(k));
            record["changedVpnKeys"] = keys;
        }
        if (!applied->rawDiff.unobservedReason.isEmpty()) record["changedVpnKeysUnobserved"] = toStd(applied->rawDiff.unobservedReason);
    }
    record["at"] = toStd(nowIso(_clock));
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_last_attempt_save"));
    if (!store) co_return;
    const bool written = co_await store->setString(QString::fromLatin1(kLastAttemptKey), toQString(dumpJson(record)),
                                                   QStringLiteral("user_settings_last_attempt_save"));
    (void)written;
}

Task<SyncPostOutcome> UserSettingsSyncService::_post(Json body, SyncOrigin origin, QString label) {
    SyncPostOutcome out;
    if (origin == SyncOrigin::automatic && !_automaticEnabled(label)) {
        out.kind = SyncPostOutcome::suppressed;
        co_return out;
    }
    // The process is ending: nothing new goes out.
    if (!_apiPath || _scope.token().isCancelled()) co_return out;
    const QByteArray bytes = dumpJsonBytes(body);
    // Automatic sync switched off while the origin is chosen or just before the request: not sent.
    auto withdrawnAs = std::make_shared<std::optional<AutoSyncPolicy>>();
    const bool automatic = origin == SyncOrigin::automatic;
    UserSettingsSyncService* self = this;
    std::function<bool()> stillAdmitted = [self, automatic, withdrawnAs]() {
        if (!automatic) return true;
        const AutoSyncPolicy now = self->_automaticSyncPolicy();
        if (now == AutoSyncPolicy::enabled) return true;
        *withdrawnAs = now;
        return false;
    };
    std::function<Task<Json>(QString)> attempt = [self, bytes, stillAdmitted, label, withdrawnAs](QString apiOrigin) -> Task<Json> {
        if (!stillAdmitted()) throw _AutomaticSyncWithdrawn(label, withdrawnAs->value_or(AutoSyncPolicy::stateUnavailable));
        self->_refreshSyncTrustPolicy();
        const std::shared_ptr<HttpTransport> http = self->_http ? self->_http : self->_syncClient;
        if (!http) throw std::runtime_error("the settings sync has no HTTP client");
        const BuildConfig& build = BuildConfig::instance();
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(apiOrigin + endpointPath());
        request.setHeader("Content-Type", "application/json");
        request.setHeader("Accept", "application/json");
        request.setHeader("X-API-Identifier", build.string("apiIdentifier").toUtf8());
        request.setHeader("X-API-Secret", build.string("apiSecret").toUtf8());
        request.validateStatus = [](int status) { return (status >= 200 && status < 300) || status == 409; };
        request.body = bytes;
        request.maxBodyBytes = settings_sync_bounds::kMaxAnswerBytes;
        const HttpResponse response = co_await http->send(std::move(request));
        // An object, or text that decodes to one; anything else is no usable answer.
        std::optional<Json> decoded = parseJson(response.body);
        if (decoded && decoded->is_string()) decoded = parseJson(QByteArray::fromStdString(decoded->get<std::string>()));
        if (!decoded || !decoded->is_object()) throw std::runtime_error("the settings endpoint answered no JSON object");
        if (const auto data = decoded->find("data"); data != decoded->end() && data->is_object()) {
            const auto copy = data->find("settings");
            if (copy != data->end() && copy->is_object() && copy->size() > settings_sync_bounds::kMaxRemoteKeys)
                throw std::runtime_error("the account's settings copy has " + std::to_string(copy->size()) + " keys, more than " +
                                         std::to_string(settings_sync_bounds::kMaxRemoteKeys));
        }
        co_return std::move(*decoded);
    };
    ApiPathRunOptions options;
    if (automatic) options.shouldContinue = stillAdmitted;
    try {
        Json answer = co_await _apiPath->runWithApiPath<Json>(std::move(attempt), options);
        out.kind = SyncPostOutcome::body;
        out.answer = std::move(answer);
    } catch (const ApiPathOperationCancelled& e) {
        log::info(QStringLiteral("UserSettingsSyncService: ") + label + QStringLiteral(" withdrawn during API path selection — ") +
                  QString::fromUtf8(e.what()));
        out.kind = SyncPostOutcome::failed;
    } catch (const std::exception& e) {
        log::warn(kUserSettingsSyncRemoteTag + label + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
        out.kind = SyncPostOutcome::failed;
        releaseFreedHeap();
    }
    if (*withdrawnAs) {
        _noteAutomaticSuppressed(**withdrawnAs, label);
        out.kind = SyncPostOutcome::suppressed;
    }
    co_return out;
}

Task<std::optional<SavedSettings>> UserSettingsSyncService::_storedSettings() {
    if (!_appState) co_return std::nullopt;
    const auto published = _appState->publishedSettings();
    co_return published;
}

Task<UploadOutcome> UserSettingsSyncService::_uploadLocked(SavedSettings settings, SyncOrigin origin, SyncSessionToken token,
                                                           std::optional<QString> boundEmail, std::optional<QString> baseHashOverride,
                                                           bool conflictIsFinal, UploadChainBudget budget) {
    if (!isSessionTokenValid(token) || !_credentials) co_return UploadOutcome::failed;
    AccountCredentials credentials;
    try {
        credentials = co_await _credentials->requireCredentials();
    } catch (const std::exception&) {
        co_return UploadOutcome::failed;
    }
    if (boundEmail && *boundEmail != credentials.email) co_return UploadOutcome::failed;
    const QString normalized = credentials.email.trimmed().toLower();
    if (token.email && *token.email != normalized) co_return UploadOutcome::failed;
    if (!isSessionTokenValid(token)) co_return UploadOutcome::failed;
    if (!token.email) token.email = normalized;
    const bool owned = co_await _prepareOwnership(token);
    if (!owned) co_return UploadOutcome::failed;

    SyncAccountMetadata metadata = co_await readAccountMetadata();
    // Nothing known of the account's copy: look first. The manual replace names its own base.
    if (!conflictIsFinal && metadata.resolvedBaseState() == SettingsSyncBaseState::unknown) {
        const FirstContactResult looked = co_await _bootstrapLocked(settings, credentials, origin, token);
        if (looked.suppressed) co_return UploadOutcome::suppressed;
        if (!looked.settings) co_return UploadOutcome::failed;
        settings = *looked.settings;
        metadata = co_await readAccountMetadata();
    }
    const Json payload = buildSyncPayload(settings, forcedSyncKeys(_remote));
    const QString uploadHash = hashOfPayload(payload);
    QString appVersion = QCoreApplication::applicationVersion();
    if (appVersion.isEmpty()) appVersion = QStringLiteral("unknown");
    Json body = Json::object();
    body["action"] = "upload";
    body["email"] = toStd(credentials.email);
    body["password"] = toStd(credentials.password);
    body["app_version"] = toStd(appVersion);
    body["platform"] = "linux";
    body["settings"] = payload;
    const std::optional<QString> baseHash =
        baseHashOverride && !baseHashOverride->isEmpty() ? baseHashOverride : metadata.serverHash;
    if (baseHash && !baseHash->isEmpty()) {
        body["base_hash"] = toStd(*baseHash);
    } else if (metadata.resolvedBaseState() == SettingsSyncBaseState::absent) {
        body["base_state"] = "absent";
    }
    const quint64 generation = _appState ? _appState->settingsSaveGeneration() : 0;
    // Noted before it is sent: an answer lost to a crash must not make this device take its own
    // upload for another device's change.
    auto noteInFlight = [uploadHash](SyncAccountMetadata& m) {
        m.inFlightHashes.removeAll(uploadHash);
        m.inFlightHashes << uploadHash;
        while (m.inFlightHashes.size() > SyncAccountMetadata::kMaxInFlight) m.inFlightHashes.removeFirst();
    };
    const bool noted = co_await _mutateMetadata(noteInFlight, token);
    if (!noted) co_return UploadOutcome::failed;

    const SyncPostOutcome answer = co_await _post(body, origin, QStringLiteral("upload_post"));
    if (answer.kind == SyncPostOutcome::suppressed) co_return UploadOutcome::suppressed;
    if (answer.kind == SyncPostOutcome::failed) {
        co_await _recordSyncAttempt(QStringLiteral("upload"), QStringLiteral("network_failed"));
        co_return UploadOutcome::failed;
    }
    const bool stillOurs = co_await isSessionTokenValidForAccount(token);
    if (!stillOurs) co_return UploadOutcome::failed;
    const Json& reply = answer.answer;
    const Json data = reply.contains("data") && reply["data"].is_object() ? reply["data"] : Json();
    if (reply.contains("success") && reply["success"] == Json(true)) {
        _bootstrapPhase = SyncBootstrapPhase::idle;
        _uploadStopToldFor.reset();
        co_await _recordSyncAttempt(QStringLiteral("upload"), QStringLiteral("ok"));
        const QString serverHash = asText(data, "settings_hash").value_or(QString());
        Json synced = settings.toJson();
        stripHiddenRcOnlyKeys(synced);
        stripDeviceLocalKeys(synced);
        const QString syncedHash = payloadHash(settings);
        auto settle = [serverHash, synced, syncedHash](SyncAccountMetadata& m) {
            if (!serverHash.isEmpty()) {
                m.serverHash = serverHash;
                m.baseState = QStringLiteral("hash");
            }
            m.lastSynced = synced;
            m.lastSyncedHash = syncedHash;
            m.inFlightHashes.clear();
        };
        if (std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_metadata_save"))) {
            const qint64 now = requiredClock(_clock, "UserSettingsSyncService").epochMs();
            const bool stamped = co_await store->setInt(QString::fromLatin1(kLastSyncAtKey), now, QStringLiteral("user_settings_metadata_save"));
            (void)stamped;
        }
        const bool committed = co_await _mutateMetadata(settle, token);
        if (!committed) co_return UploadOutcome::failed;
        const bool cleared = co_await _clearPendingIfHash(syncedHash, token);
        co_return cleared ? UploadOutcome::success : UploadOutcome::failed;
    }
    const QString code = asText(reply, "code").value_or(QString());
    const QString remoteHash = asText(data, "settings_hash").value_or(QString());
    const Json remote = data.is_object() && data.contains("settings") ? data["settings"] : Json();
    co_await _recordSyncAttempt(QStringLiteral("upload"), QStringLiteral("rejected"), code);
    const bool baseRequired = code == QLatin1String("SETTINGS_BASE_REQUIRED");
    const bool conflict = code == QLatin1String("SETTINGS_CONFLICT");
    if (!baseRequired && !conflict) co_return UploadOutcome::failed;
    if (conflictIsFinal) co_return UploadOutcome::conflict;
    if (baseRequired) {
        const UploadOutcome recovered = co_await _recoverViaFirstContactLocked(code, generation, origin, settings, budget, remoteHash, remote,
                                                                               QStringLiteral("base_required"), token);
        co_return recovered;
    }
    const SyncAccountMetadata now = co_await readAccountMetadata();
    if (!now.lastSynced) {
        const UploadOutcome recovered = co_await _recoverViaFirstContactLocked(code, generation, origin, settings, budget, remoteHash, remote,
                                                                               QStringLiteral("first_contact_conflict"), token);
        co_return recovered;
    }
    const UploadOutcome merged = co_await _conflictReconcileLocked(code, generation, origin, settings, remote, remoteHash, now, budget, token);
    co_return merged;
}

Task<FirstContactResult> UserSettingsSyncService::_bootstrapLocked(SavedSettings settings, AccountCredentials credentials,
                                                                   SyncOrigin origin, SyncSessionToken token) {
    const QString action = QStringLiteral("bootstrap");
    const quint64 generation = _appState ? _appState->settingsSaveGeneration() : 0;
    _bootstrapPhase = SyncBootstrapPhase::fetching;
    Json body = Json::object();
    body["action"] = "download";
    body["email"] = toStd(credentials.email);
    body["password"] = toStd(credentials.password);
    const SyncPostOutcome answer = co_await _post(body, origin, QStringLiteral("bootstrap_fetch"));
    if (answer.kind == SyncPostOutcome::suppressed) {
        _bootstrapPhase = SyncBootstrapPhase::idle;
        co_return FirstContactResult{std::nullopt, true};
    }
    const Json& reply = answer.answer;
    // A present but malformed copy is a failed fetch, never "no remote": an upload over it could
    // replace settings this device never saw.
    const bool malformed = answer.kind == SyncPostOutcome::body &&
                           ((reply.contains("data") && !reply["data"].is_null() && !reply["data"].is_object()) ||
                            (reply.contains("data") && reply["data"].is_object() && reply["data"].contains("settings") &&
                             !reply["data"]["settings"].is_null() && !reply["data"]["settings"].is_object()));
    if (answer.kind == SyncPostOutcome::failed || !(reply.contains("success") && reply["success"] == Json(true)) || malformed) {
        _bootstrapPhase = SyncBootstrapPhase::idle;
        co_await _recordSyncAttempt(action, QStringLiteral("fetch_failed"));
        co_return FirstContactResult{};
    }
    if (!isSessionTokenValid(token)) {
        _bootstrapPhase = SyncBootstrapPhase::idle;
        co_return FirstContactResult{};
    }
    const Json data = reply.contains("data") && reply["data"].is_object() ? reply["data"] : Json::object();
    const Json remote = data.contains("settings") && data["settings"].is_object() ? data["settings"] : Json();
    const bool present = remote.is_object() && (!remote.empty() || (data.contains("settings_hash") && !data["settings_hash"].is_null()) ||
                                                (data.contains("synced_at") && !data["synced_at"].is_null()));
    if (present) {
        const QString remoteHash = asText(data, "settings_hash").value_or(QString());
        FirstContactResult merged = co_await _reconcileFirstContactLocked(generation, settings, origin, remoteHash, remote, token);
        co_return merged;
    }
    auto absent = [](SyncAccountMetadata& m) {
        m.baseState = QStringLiteral("absent");
        m.serverHash.reset();
    };
    const bool written = co_await _mutateMetadata(absent, token);
    if (!written) {
        _bootstrapPhase = SyncBootstrapPhase::idle;
        co_return FirstContactResult{};
    }
    _bootstrapPhase = SyncBootstrapPhase::uploading;
    co_await _recordSyncAttempt(action, QStringLiteral("no_remote"));
    co_return FirstContactResult{settings, false};
}

QString syncConflictReconcileDecisionName(SyncConflictReconcileDecision decision) {
    switch (decision) {
    case SyncConflictReconcileDecision::invalidRemote: return QStringLiteral("invalidRemote");
    case SyncConflictReconcileDecision::vpnActive: return QStringLiteral("vpnActive");
    case SyncConflictReconcileDecision::superseded: return QStringLiteral("superseded");
    case SyncConflictReconcileDecision::allowed: return QStringLiteral("allowed");
    }
    return {};
}

SyncConflictReconcileDecision UserSettingsSyncService::canReconcileConflict(const std::optional<QString>& pendingHash, const Json& remote,
                                                                            const QString& localHash, bool vpnActive) {
    if (!remote.is_object() || remote.empty()) return SyncConflictReconcileDecision::invalidRemote;
    if (vpnActive) return SyncConflictReconcileDecision::vpnActive;
    if (!pendingHash || *pendingHash == localHash) return SyncConflictReconcileDecision::allowed;
    return SyncConflictReconcileDecision::superseded;
}

bool UserSettingsSyncService::canRecoverViaFirstContactReconcile(bool firstContactRecoveryUsed, const QString& remoteHash,
                                                                 const Json& remote) {
    return !firstContactRecoveryUsed && remote.is_object() && !remote.empty() && !remoteHash.isEmpty();
}

SavedSettings UserSettingsSyncService::reconcileConflict(const Json& base, const SavedSettings& inChain, const OrderedKeySet& forcedKeys,
                                                         const SavedSettings& local, const Json& remote) const {
    static const std::array<const char*, 3> trio{"customRuleUrls", "customRuleActions", "customRuleInverses"};
    auto isTrio = [](const std::string& key) { return std::find(trio.begin(), trio.end(), key) != trio.end(); };
    const Json r = remote.is_object() ? filterPayloadWithForcedKeys(remote, forcedKeys) : Json::object();
    const Json l = buildSyncPayload(local, forcedKeys);
    const Json b = base.is_object() ? base : Json::object();
    // Compared as compact JSON text: lists element by element in order, 1 and 1.0 differ.
    auto changedHere = [&](const std::string& key) { return !b.contains(key) || dumpJson(l[key]) != dumpJson(b[key]); };
    bool trioChanged = false;
    for (const char* key : trio)
        if (l.contains(key) && changedHere(key)) trioChanged = true;
    Json merged = r;
    for (auto it = l.begin(); it != l.end(); ++it) {
        const std::string& key = it.key();
        const bool takeLocal = isTrio(key) ? trioChanged : changedHere(key);
        if (takeLocal) merged[key] = it.value();
    }
    return _materialize(inChain, merged, forcedKeys, nullptr);
}

Json UserSettingsSyncService::_effectiveDefaultsBasePayload() const {
    SettingsService* settings = _appState ? _appState->settingsService() : nullptr;
    return buildSyncPayload(settings ? settings->effectiveDefaultSettings() : SavedSettings::defaults(), OrderedKeySet{});
}

SyncPreflight UserSettingsSyncService::_automaticPreflight(QString label) const {
    return [label](const SavedSettings& stored) -> std::optional<SyncApplyBlocked> {
        if (stored.enableAutoSettingsSync) return std::nullopt;
        return SyncApplyBlocked{QStringLiteral("automaticDisabled"),
                                label + QStringLiteral(": the in-chain settings snapshot has automatic sync OFF, so the opt-out write is "
                                                       "already ordered ahead of this apply")};
    };
}

Task<FirstContactResult> UserSettingsSyncService::_reconcileFirstContactLocked(quint64 generation, SavedSettings local, SyncOrigin origin,
                                                                               QString remoteHash, Json remote, SyncSessionToken token) {
    const QString action = QStringLiteral("bootstrap");
    if (!isSessionTokenValid(token) || !_appState) {
        _bootstrapPhase = SyncBootstrapPhase::idle;
        co_return FirstContactResult{};
    }
    _bootstrapPhase = SyncBootstrapPhase::reconciling;
    // The settings as they were before this device's first unsynced edit; else what a device that
    // stored nothing would hold here, remote defaults included.
    const SyncAccountMetadata metadata = co_await readAccountMetadata();
    const Json base = metadata.preEditBase ? *metadata.preEditBase : _effectiveDefaultsBasePayload();
    UserSettingsSyncService* self = this;
    SyncMaterializer materializer = [self, base, local, remote](const SavedSettings& stored, const SyncMaterializerContext& ctx) {
        SyncMaterialization m;
        m.merged = self->reconcileConflict(filterPayloadWithForcedKeys(base, ctx.forcedKeys), stored, ctx.forcedKeys, local, remote);
        return m;
    };
    const SyncPreflight preflight = origin == SyncOrigin::automatic ? _automaticPreflight(QStringLiteral("first-contact reconcile")) : SyncPreflight{};
    std::function<void(DownloadDeferralReason)> onDeferred = [self, token](DownloadDeferralReason) {
        if (self->isSessionTokenValid(token)) self->_deferredDownloadIntent = token;
    };
    const std::function<bool()> formDirty = [self] { return self->settingsFormDirty; };
    SyncApplyOutcome outcome = co_await _appState->applySyncSettings(generation, formDirty, QStringLiteral("sync first-contact reconcile"),
                                                                     materializer, preflight, token, onDeferred);
    if (const auto* blocked = std::get_if<SyncApplyBlocked>(&outcome)) {
        _bootstrapPhase = SyncBootstrapPhase::idle;
        log::info(QStringLiteral("UserSettingsSyncService: bootstrap reconcile blocked — ") + blocked->message);
        co_await _recordSyncAttempt(action, blocked->cause == QLatin1String("discardTokenStale") ? QStringLiteral("discard_token_stale")
                                                                                                : QStringLiteral("automatic_disabled_apply"));
        co_return FirstContactResult{std::nullopt, true};
    }
    if (const auto* failed = std::get_if<SyncApplyFailed>(&outcome)) {
        _bootstrapPhase = SyncBootstrapPhase::idle;
        const std::optional<QString> pending = co_await pendingHash();
        co_await _noteNonDurableSyncApply(action, failed->result, pending.has_value(), token, QString());
        co_return FirstContactResult{};
    }
    if (const auto* deferred = std::get_if<SyncApplyDeferred>(&outcome)) {
        const DownloadResult settled = co_await _settleDeferredApply(action, deferred->message, deferred->reason, token);
        _bootstrapPhase = std::holds_alternative<DownloadDeferred>(settled) ? SyncBootstrapPhase::deferred : SyncBootstrapPhase::idle;
        co_return FirstContactResult{};
    }
    const SyncApplyCommitted committed = std::holds_alternative<SyncApplyCommitted>(outcome)
                                             ? std::get<SyncApplyCommitted>(outcome)
                                             : std::get<SyncApplyCommittedSettlementFailed>(outcome).committed;
    co_await _recordSyncAttempt(action, QStringLiteral("applied"), QString(), committed.metadata);
    co_await _reArmMarkerIfRevisionMoved(action, committed.metadata, token);
    if (!remoteHash.isEmpty()) {
        const bool written = co_await _recordServerHash(remoteHash, token);
        if (!written) {
            _bootstrapPhase = SyncBootstrapPhase::idle;
            co_return FirstContactResult{};
        }
    }
    const bool armed = co_await _persistPendingHashOrdered(payloadHash(committed.settings), generation, token);
    if (!armed) {
        _bootstrapPhase = SyncBootstrapPhase::idle;
        co_await _recordSyncAttempt(action, QStringLiteral("superseded"));
        co_return FirstContactResult{};
    }
    _bootstrapPhase = SyncBootstrapPhase::uploading;
    co_return FirstContactResult{committed.settings, false};
}

// A refusal that needs a base: merge once with the copy it names, then upload the merge on that
// base. Without a usable copy, or when this chain already recovered once, the base is forgotten so
// that the next upload looks at the account first; nothing is re-sent now.
Task<UploadOutcome> UserSettingsSyncService::_recoverViaFirstContactLocked(QString code, quint64 generation, SyncOrigin origin,
                                                                           SavedSettings local, UploadChainBudget budget, QString remoteHash,
                                                                           Json remote, QString label, SyncSessionToken token) {
    const QString action = QStringLiteral("upload");
    if (!canRecoverViaFirstContactReconcile(budget.firstContactRecoveryUsed, remoteHash, remote)) {
        auto forget = [](SyncAccountMetadata& m) { m.baseState.reset(); };
        const bool written = co_await _mutateMetadata(forget, token);
        const QString result = written ? label + (budget.firstContactRecoveryUsed ? QStringLiteral("_budget_spent") : QStringLiteral("_unusable"))
                                       : QStringLiteral("stale_session");
        log::warn(QStringLiteral("UserSettingsSyncService: upload refused (") + code + QStringLiteral(") — ") + result +
                  QStringLiteral("; the edit stays pending for the next retry"));
        co_await _recordSyncAttempt(action, result, code);
        if (written) _noteUploadStopped(payloadHash(local));
        co_return UploadOutcome::failed;
    }
    const std::optional<QString> pending = co_await pendingHash();
    if (pending && *pending != payloadHash(local)) co_return UploadOutcome::failed;
    const FirstContactResult merged = co_await _reconcileFirstContactLocked(generation, local, origin, remoteHash, remote, token);
    if (merged.suppressed) co_return UploadOutcome::suppressed;
    if (merged.settings) {
        UploadChainBudget next = budget;
        next.firstContactRecoveryUsed = true;
        _queueMergedUpload(*merged.settings, payloadHash(*merged.settings), origin, token, next);
    }
    co_return UploadOutcome::failed;
}

Task<UploadOutcome> UserSettingsSyncService::_conflictReconcileLocked(QString code, quint64 generation, SyncOrigin origin,
                                                                      SavedSettings local, Json remote, QString remoteHash,
                                                                      SyncAccountMetadata metadata, UploadChainBudget budget,
                                                                      SyncSessionToken token) {
    const QString action = QStringLiteral("upload");
    // Another device that keeps writing must not keep this one uploading.
    static constexpr int kMaxConflictMerges = 3;
    if (budget.conflictMerges >= kMaxConflictMerges) {
        co_await _recordSyncAttempt(action, QStringLiteral("conflict_budget_spent"), code);
        _noteUploadStopped(payloadHash(local));
        co_return UploadOutcome::failed;
    }
    const std::optional<QString> pending = co_await pendingHash();
    const SyncConflictReconcileDecision decision = canReconcileConflict(pending, remote, payloadHash(local), _tunnelActive());
    if (decision != SyncConflictReconcileDecision::allowed) {
        co_await _recordSyncAttempt(action, QStringLiteral("conflict_declined_") + syncConflictReconcileDecisionName(decision), code);
        co_return UploadOutcome::conflict;
    }
    // The account holds exactly what this device sent last (its answer was lost): that copy is the
    // base, so every edit made here since wins.
    const QStringList inFlight = metadata.inFlightHashes;
    const Json lastSynced = *metadata.lastSynced;
    UserSettingsSyncService* self = this;
    SyncMaterializer materializer = [self, lastSynced, inFlight, local, remote](const SavedSettings& stored, const SyncMaterializerContext& ctx) {
        Json base = buildSyncPayload(SavedSettings::fromJson(lastSynced), ctx.forcedKeys);
        const Json remoteSeen = filterPayloadWithForcedKeys(remote, ctx.forcedKeys);
        if (inFlight.contains(hashOfPayload(remoteSeen))) base = remoteSeen;
        SyncMaterialization m;
        m.merged = self->reconcileConflict(base, stored, ctx.forcedKeys, local, remote);
        return m;
    };
    const SyncPreflight preflight = origin == SyncOrigin::automatic ? _automaticPreflight(QStringLiteral("conflict reconcile")) : SyncPreflight{};
    const std::function<bool()> formDirty = [self] { return self->settingsFormDirty; };
    SyncApplyOutcome outcome =
        co_await _appState->applySyncSettings(generation, formDirty, QStringLiteral("sync conflict reconcile"), materializer, preflight, token);
    if (const auto* blocked = std::get_if<SyncApplyBlocked>(&outcome)) {
        log::info(QStringLiteral("UserSettingsSyncService: conflict reconcile blocked — ") + blocked->message);
        co_await _recordSyncAttempt(action, blocked->cause == QLatin1String("discardTokenStale") ? QStringLiteral("discard_token_stale")
                                                                                                : QStringLiteral("automatic_disabled_apply"),
                                    code);
        co_return UploadOutcome::suppressed;
    }
    if (const auto* failed = std::get_if<SyncApplyFailed>(&outcome)) {
        co_await _noteNonDurableSyncApply(action, failed->result, pending.has_value(), token, code);
        co_return UploadOutcome::failed;
    }
    if (const auto* deferred = std::get_if<SyncApplyDeferred>(&outcome)) {
        log::info(QStringLiteral("UserSettingsSyncService: conflict reconcile deferred — ") + deferred->message);
        co_await _recordSyncAttempt(action, QStringLiteral("conflict_deferred_") + downloadDeferralReasonName(deferred->reason), code);
        co_return UploadOutcome::conflict;
    }
    const SyncApplyCommitted committed = std::holds_alternative<SyncApplyCommitted>(outcome)
                                             ? std::get<SyncApplyCommitted>(outcome)
                                             : std::get<SyncApplyCommittedSettlementFailed>(outcome).committed;
    co_await _recordSyncAttempt(action, QStringLiteral("applied"), code, committed.metadata);
    co_await _reArmMarkerIfRevisionMoved(action, committed.metadata, token);
    const QString merged = payloadHash(committed.settings);
    const bool armed = co_await _persistPendingHashOrdered(merged, generation, token);
    if (!armed) {
        // A newer save of this person's landed: its own upload follows.
        _noteSupersededApply(true, token, action);
        co_return UploadOutcome::failed;
    }
    if (!remoteHash.isEmpty()) {
        const bool written = co_await _recordServerHash(remoteHash, token);
        if (!written) {
            co_await _recordSyncAttempt(action, QStringLiteral("stale_session"), code);
            co_return UploadOutcome::failed;
        }
    }
    UploadChainBudget next = budget;
    ++next.conflictMerges;
    _queueMergedUpload(committed.settings, merged, origin, token, next);
    co_return UploadOutcome::conflict;
}

void UserSettingsSyncService::_queueMergedUpload(SavedSettings settings, QString hash, SyncOrigin origin, SyncSessionToken token,
                                                 UploadChainBudget budget) {
    auto job = [this, settings, hash, origin, token, budget]() { return _mergedUploadLocked(settings, hash, origin, token, budget); };
    auto run = [](SerialQueue* chain, std::function<Task<>()> step) -> Task<> { co_await chain->run(step); };
    _scope.spawn(QStringLiteral("settings sync merged upload"), run(&_syncChain, job));
}

Task<> UserSettingsSyncService::_mergedUploadLocked(SavedSettings settings, QString hash, SyncOrigin origin, SyncSessionToken token,
                                                    UploadChainBudget budget) {
    if (_scope.token().isCancelled()) co_return;
    const std::optional<QString> pending = co_await pendingHash();
    if (pending != hash) co_return;
    const UploadOutcome outcome = co_await _uploadLocked(settings, origin, token, std::nullopt, std::nullopt, false, budget);
    if (outcome == UploadOutcome::success) {
        const bool cleared = co_await _clearPendingIfHash(hash, token);
        (void)cleared;
    }
}

Task<bool> UserSettingsSyncService::_persistPendingHashOrdered(QString hash, quint64 generation, SyncSessionToken token) {
    if (!_appState) co_return false;
    SettingsHost* host = _appState;
    std::function<Task<bool>()> step = [this, host, hash, generation, token]() -> Task<bool> {
        return [](UserSettingsSyncService* self, SettingsHost* h, QString hh, quint64 g, SyncSessionToken t) -> Task<bool> {
            if (h->settingsSaveGeneration() != g) co_return false;
            const bool armed = co_await self->_persistPendingHash(hh, t);
            co_return armed;
        }(this, host, hash, generation, token);
    };
    const bool armed = co_await host->runSyncStepInSaveChain(step);
    co_return armed;
}

void UserSettingsSyncService::_noteSupersededApply(bool pendingUploadPresent, SyncSessionToken token, QString action) {
    ++_supersededApplyCount;
    _scope.spawn(QStringLiteral("sync superseded record"), _recordSyncAttempt(action, QStringLiteral("superseded")));
    if (pendingUploadPresent || _supersededRetryScheduled || !_clock) return;
    auto later = [](UserSettingsSyncService* self, SyncSessionToken t, Liveness alive, CancellationToken ended) -> Task<> {
        const bool marked = co_await self->_setDownloadPending(true, t);
        if (!alive) co_return;
        if (!marked) {
            self->_supersededRetryScheduled = false;
            co_return;
        }
        co_await self->_clock->delay(3000, ended);
        if (!alive) co_return;
        self->_supersededRetryScheduled = false;
        if (ended.isCancelled()) co_return;
        co_await self->retryDeferredDownloadIfPending();
    };
    _supersededRetryScheduled = true;
    _scope.spawn(QStringLiteral("sync superseded retry"), later(this, token, _scope.watch(), _scope.token()));
}

Task<> UserSettingsSyncService::_noteNonDurableSyncApply(QString action, SettingsWriteResult result, bool pendingUploadPresent,
                                                         SyncSessionToken token, QString code) {
    if (result == SettingsWriteResult::supersededByNewerEdit) {
        _noteSupersededApply(pendingUploadPresent, token, action);
        co_return;
    }
    if (result == SettingsWriteResult::refusedStaleSession) {
        co_await _recordSyncAttempt(action, QStringLiteral("stale_session"), code);
        co_return;
    }
    QString label = QStringLiteral("storage_failed");
    QString markerFailed = QStringLiteral("storage_failed_marker_failed");
    bool retry = false;
    if (result == SettingsWriteResult::migrationChainRefused) {
        label = QStringLiteral("migration_chain_refused");
        retry = true;
    } else if (result == SettingsWriteResult::snapshotReadFailed) {
        label = QStringLiteral("snapshot_read_failed");
        retry = true;
    } else if (result == SettingsWriteResult::forceOverlayReadFailed) {
        label = QStringLiteral("force_overlay_read_failed");
        markerFailed = QStringLiteral("force_overlay_read_marker_failed");
    }
    log::warn(QStringLiteral("UserSettingsSyncService: ") + action + QStringLiteral(" apply refused — ") + label);
    co_await _recordSyncAttempt(action, label, code);
    if (pendingUploadPresent) co_return;
    if (isSessionTokenValid(token)) _deferredDownloadIntent = token;
    const bool marked = co_await _setDownloadPending(true, token);
    if (!marked && !retry) co_await _recordSyncAttempt(action, markerFailed, code);
    if (retry) _armDeferredDownloadRetry();
}

Task<DownloadResult> UserSettingsSyncService::_settleDeferredApply(QString action, QString message, DownloadDeferralReason reason,
                                                                   SyncSessionToken token) {
    const bool marked = co_await _setDownloadPending(true, token);
    const QString name = downloadDeferralReasonName(reason);
    co_await _recordSyncAttempt(action, (marked ? QStringLiteral("deferred_") : QStringLiteral("defer_marker_failed_")) + name);
    log::info(QStringLiteral("UserSettingsSyncService: ") + action + QStringLiteral(" apply deferred — ") + message +
              (marked ? QString()
                      : QStringLiteral(" (durable marker write refused — the in-memory intent is the only record until the next successful write)")));
    _armDeferredDownloadRetry();
    if (marked) co_return DownloadDeferred{reason};
    co_return DownloadFailed{QStringLiteral("defer_marker_failed")};
}

void UserSettingsSyncService::_armDeferredDownloadRetry() {
    if (_deferredRetryArmed || _scope.token().isCancelled()) return;
    _deferredRetryArmed = true;
    auto run = [](UserSettingsSyncService* self) -> Task<> {
        try {
            co_await self->retryDeferredDownloadIfPending();
        } catch (...) {
            self->_deferredRetryArmed = false;
            throw;
        }
        self->_deferredRetryArmed = false;
    };
    _scope.spawn(QStringLiteral("sync deferred download retry"), run(this));
}

Task<> UserSettingsSyncService::_reArmMarkerIfRevisionMoved(QString action, SyncMaterializationMetadata metadata, SyncSessionToken token) {
    if (!metadata.vpnReapplyOwed) co_return;
    log::warn(QStringLiteral("⚠️ UserSettingsSyncService: the VPN state moved while the ") + action +
              QStringLiteral(" apply was writing (admission revision %1) — the settings are on disk, but a tunnel may still be running the "
                             "previous ones; re-arming the deferred marker")
                  .arg(metadata.leaseRevisionAtAdmission));
    if (isSessionTokenValid(token)) _deferredDownloadIntent = token;
    const bool marked = co_await _setDownloadPending(true, token);
    if (!marked) co_await _recordSyncAttempt(action, QStringLiteral("quiescence_lost_marker_failed"));
}

SavedSettings UserSettingsSyncService::_materialize(const SavedSettings& stored, const Json& remoteIn, const OrderedKeySet& forced,
                                                    bool* reupload, std::optional<SettingsSyncInvalidModePair>* refusedMode) const {
    const Json remote = filterPayloadWithForcedKeys(remoteIn, forced);
    Json merged = stored.toJson();
    const Json defaults = SavedSettings().toJson();
    auto has = [&](const char* key) { return remote.contains(key) && !remote[key].is_null(); };
    for (const auto& field : settingsFields()) {
        if (field.syncSlot <= 0) continue;
        const std::string key = field.key;
        if (key == "enableBypassDomains" || key == "bypassDomains" || key == "customRuleUrls" || key == "customRuleActions" ||
            key == "customRuleInverses" || key == "domainRules" || key == "proxyTypeIndex")
            continue;
        if (!has(field.key)) continue;
        const Json& value = remote[key];
        const Json& shape = defaults.contains(key) ? defaults[key] : merged[key];
        std::optional<Json> read;
        if (shape.is_boolean()) read = readBool(value);
        else if (shape.is_number_integer()) read = readInt(value);
        else if (shape.is_array()) read = readStringList(value);
        else read = readText(value);
        if (read) merged[key] = *read;
    }
    if (!has("enableDomainRules") && has("enableBypassDomains"))
        if (const auto b = readBool(remote["enableBypassDomains"])) merged["enableDomainRules"] = *b;
    if (remote.contains("domainRules") && remote["domainRules"].is_array()) {
        Json rules = Json::array();
        for (const Json& r : remote["domainRules"]) {
            if (!r.is_object()) continue;
            // A rule whose action is not a text goes direct; a named action must be one we know.
            Json candidate = r;
            if (!candidate.contains("action") || !candidate["action"].is_string()) candidate["action"] = "direct";
            if (const auto rule = DomainRule::tryFromJson(candidate)) rules.push_back(rule->toJson());
        }
        merged["domainRules"] = rules;
    } else if (const auto list = has("bypassDomains") ? readStringList(remote["bypassDomains"]) : std::nullopt) {
        Json rules = Json::array();
        for (const Json& d : *list) rules.push_back(Json{{"domain", d}, {"action", "direct"}});
        merged["domainRules"] = rules;
    }
    // The custom rules travel as one list: actions decide, inverses only stand in for older peers.
    const auto urls = has("customRuleUrls") ? readStringList(remote["customRuleUrls"]) : std::nullopt;
    const auto actions = has("customRuleActions") ? readStringList(remote["customRuleActions"]) : std::nullopt;
    const auto inverses = has("customRuleInverses") ? readBoolList(remote["customRuleInverses"]) : std::nullopt;
    const Json localUrls = merged["customRuleUrls"];
    const Json localActions = merged["customRuleActions"];
    if (urls) merged["customRuleUrls"] = *urls;
    if (actions) {
        Json a = Json::array(), inv = Json::array();
        for (const Json& e : *actions) {
            const QString t = toQString(e.get<std::string>()).trimmed().toLower();
            const QString name = (t == QLatin1String("proxy") || t == QLatin1String("block")) ? t : QStringLiteral("direct");
            a.push_back(toStd(name));
            inv.push_back(name != QLatin1String("direct"));
        }
        merged["customRuleActions"] = a;
        merged["customRuleInverses"] = inv;
    } else if (urls && !localActions.empty() && localActions.size() == urls->size() && localUrls == *urls) {
        if (reupload) *reupload = true;
    } else if (inverses) {
        Json a = Json::array();
        for (const Json& b : *inverses) a.push_back(b.get<bool>() ? "proxy" : "direct");
        merged["customRuleActions"] = a;
        merged["customRuleInverses"] = *inverses;
    }
    // Routing base mode: only a plain 0 or 1 is taken; the local Direct Priority choice stays
    // as long as the mode does not change.
    if (remote.contains("proxyTypeIndex")) {
        const Json& v = remote["proxyTypeIndex"];
        std::optional<qint64> index;
        if (v.is_number_integer()) index = v.get<qint64>();
        else if (v.is_string()) {
            const QString t = toQString(v.get<std::string>());
            const auto n = parseIntText(t);
            if (n && QString::number(*n) == t) index = n;
        }
        if (!index || (*index != 0 && *index != 1)) {
            if (refusedMode)
                *refusedMode = SettingsSyncInvalidModePair{index ? SettingsSyncModePairProblem::indexOutOfRange
                                                                 : SettingsSyncModePairProblem::indexNotAnInteger,
                                                           v};
            log::warn(QStringLiteral("UserSettingsSyncService: downloaded proxyTypeIndex REFUSED — ") +
                      (index ? QStringLiteral("indexOutOfRange") : QStringLiteral("indexNotAnInteger")) + QStringLiteral(" (raw: ") +
                      toQString(v.dump()) + QStringLiteral("). The local routing intent stands and nothing about the mode was merged"));
        } else if (merged["proxyTypeIndex"] != Json(*index)) {
            merged["proxyTypeIndex"] = *index;
            // Under global a Direct Priority choice sleeps; back under rule it wakes.
            if (*index == 1 && merged.value("directPriority", false)) {
                merged["directPriority"] = false;
                merged["directPriorityDormant"] = true;
            } else if (*index == 0 && merged.value("directPriorityDormant", false)) {
                merged["directPriority"] = true;
                merged["directPriorityDormant"] = false;
            }
        }
    }
    // No exit proxy stored on this device: a synced switch must not route through nothing.
    if (merged.value("enableProxyChain", false) && !stored.enableProxyChain && !stored.customProxyConfigId) merged["enableProxyChain"] = false;
    return SavedSettings::fromJson(merged);
}

Task<DownloadResult> UserSettingsSyncService::_downloadAndApplyLocked(SyncOrigin origin, SyncSessionToken token,
                                                                      std::optional<ManualDownloadDiscardToken> confirmedDiscard) {
    const QString action = QStringLiteral("download");
    if (!isSessionTokenValid(token) || !_credentials || !_appState) co_return DownloadFailed{QStringLiteral("no_session")};
    AccountCredentials credentials;
    try {
        credentials = co_await _credentials->requireCredentials();
    } catch (const std::exception&) {
        co_return DownloadFailed{QStringLiteral("no_credentials")};
    }
    if (!token.email) token.email = credentials.email.trimmed().toLower();
    const bool owned = co_await _prepareOwnership(token);
    if (!owned) co_return DownloadFailed{QStringLiteral("ownership")};
    const quint64 generation = _appState->settingsSaveGeneration();
    Json body = Json::object();
    body["action"] = "download";
    body["email"] = toStd(credentials.email);
    body["password"] = toStd(credentials.password);
    const SyncPostOutcome answer = co_await _post(body, origin, QStringLiteral("download_post"));
    if (answer.kind == SyncPostOutcome::suppressed) co_return DownloadSuppressedAutomatic{QStringLiteral("download")};
    if (answer.kind == SyncPostOutcome::failed || !(answer.answer.contains("success") && answer.answer["success"] == Json(true))) {
        co_await _recordSyncAttempt(action, QStringLiteral("network_failed"));
        co_return DownloadFailed{QStringLiteral("network_failed")};
    }
    const bool stillOurs = co_await isSessionTokenValidForAccount(token);
    if (!stillOurs) co_return DownloadFailed{QStringLiteral("stale_session")};
    const Json& reply = answer.answer;
    // A present but malformed copy is a failed download, never "no remote" and never an error.
    if (reply.contains("data") && !reply["data"].is_null() && !reply["data"].is_object()) {
        co_await _recordSyncAttempt(action, QStringLiteral("invalid_reply"));
        co_return DownloadFailed{QStringLiteral("invalid_reply")};
    }
    const Json data = reply.contains("data") && reply["data"].is_object() ? reply["data"] : Json::object();
    if (data.contains("settings") && !data["settings"].is_null() && !data["settings"].is_object()) {
        co_await _recordSyncAttempt(action, QStringLiteral("invalid_reply"));
        co_return DownloadFailed{QStringLiteral("invalid_reply")};
    }
    const Json remote = data.contains("settings") && data["settings"].is_object() ? data["settings"] : Json();
    // The service's answer for an account without a copy is an empty object with neither a hash nor
    // a time: that is no copy, not an empty one to apply.
    auto given = [&data](const char* key) { return data.contains(key) && !data[key].is_null(); };
    const bool present = remote.is_object() && (!remote.empty() || given("settings_hash") || given("synced_at"));
    if (!present) {
        auto absent = [](SyncAccountMetadata& m) {
            m.baseState = QStringLiteral("absent");
            m.serverHash.reset();
        };
        const MetadataWriteOutcome written = co_await _mutateMetadataTyped(absent, token);
        if (written != MetadataWriteOutcome::applied) {
            co_await _recordSyncAttempt(action, QStringLiteral("stale_session"));
            co_return DownloadFailed{QStringLiteral("stale_session")};
        }
        DownloadResult settled = co_await _settleNoRemoteDownload(token);
        co_return settled;
    }
    // A local edit not yet uploaded wins over the remote copy unless the user chose to discard it.
    const std::optional<QString> pending = co_await pendingHash();
    if (!confirmedDiscard && (pending || _dirtyHash)) {
        if (origin == SyncOrigin::manual) {
            co_await _recordSyncAttempt(action, QStringLiteral("blocked_pending_local"));
            co_return DownloadBlockedByPendingLocalChanges{_freshDiscardToken(pending)};
        }
        co_await _recordSyncAttempt(action, QStringLiteral("superseded"));
        co_return DownloadFailed{QStringLiteral("superseded")};
    }

    UserSettingsSyncService* self = this;
    SyncMaterializer materializer = [self, remote](const SavedSettings& stored, const SyncMaterializerContext& ctx) {
        SyncMaterialization m;
        m.merged = self->_materialize(stored, remote, ctx.forcedKeys, &m.needsReupload, &m.refusedModePair);
        return m;
    };
    SyncPreflight preflight = origin == SyncOrigin::automatic ? _automaticPreflight(QStringLiteral("download apply")) : SyncPreflight{};
    std::function<Task<>(SyncApplyCommitted)> settle;
    const std::optional<QString> discarded = confirmedDiscard ? confirmedDiscard->pendingHash : std::nullopt;
    _confirmedDiscardOutcome = PendingCleanupOutcome::cleared;
    if (confirmedDiscard) {
        // Checked inside the save chain: a save or an edit since the person confirmed asks again.
        const ManualDownloadDiscardToken confirmed = *confirmedDiscard;
        SettingsHost* host = _appState;
        preflight = [self, host, confirmed](const SavedSettings&) -> std::optional<SyncApplyBlocked> {
            const quint64 now = host->settingsSaveGeneration();
            if (now != confirmed.saveGeneration)
                return SyncApplyBlocked{QStringLiteral("discardTokenStale"),
                                        QStringLiteral("a settings save committed since the discard was confirmed (generation %1 → %2)")
                                            .arg(confirmed.saveGeneration)
                                            .arg(now)};
            if (self->_dirtyHash && self->_dirtyHash != confirmed.pendingHash)
                return SyncApplyBlocked{QStringLiteral("discardTokenStale"),
                                        QStringLiteral("the pending local edit changed since the discard was confirmed")};
            return std::nullopt;
        };
        if (discarded)
            settle = [self, alive = _alive.watch(), hash = *discarded, token](SyncApplyCommitted) {
                return _settleConfirmedDiscard(alive, self, hash, token);
            };
    }
    std::function<void(DownloadDeferralReason)> onDeferred = [self, token](DownloadDeferralReason) {
        if (self->isSessionTokenValid(token)) self->_deferredDownloadIntent = token;
    };
    const std::function<bool()> formDirty = [self] { return self->settingsFormDirty; };
    const QString applyLabel = QStringLiteral("sync download apply");
    SyncApplyOutcome outcome =
        co_await _appState->applySyncSettings(generation, formDirty, applyLabel, materializer, preflight, token, onDeferred, settle);
    if (const auto* deferred = std::get_if<SyncApplyDeferred>(&outcome)) {
        DownloadResult settled = co_await _settleDeferredApply(action, deferred->message, deferred->reason, token);
        co_return settled;
    }
    if (const auto* blocked = std::get_if<SyncApplyBlocked>(&outcome)) {
        log::info(QStringLiteral("UserSettingsSyncService: download apply blocked — ") + blocked->cause + QStringLiteral(": ") +
                  blocked->message);
        if (blocked->cause == QLatin1String("discardTokenStale")) {
            co_await _recordSyncAttempt(action, QStringLiteral("blocked_pending_local"));
            const std::optional<QString> pendingNow = co_await pendingHash();
            co_return DownloadBlockedByPendingLocalChanges{_freshDiscardToken(pendingNow)};
        }
        co_await _recordSyncAttempt(action, QStringLiteral("automatic_disabled_apply"));
        co_return DownloadSuppressedAutomatic{QStringLiteral("automatic_disabled_apply")};
    }
    if (const auto* failed = std::get_if<SyncApplyFailed>(&outcome)) {
        const std::optional<QString> pendingNow = co_await pendingHash();
        co_await _noteNonDurableSyncApply(action, failed->result, pendingNow.has_value(), token, QString());
        co_return DownloadFailed{QStringLiteral("apply_failed")};
    }
    const SyncApplyCommitted committed = std::holds_alternative<SyncApplyCommitted>(outcome)
                                             ? std::get<SyncApplyCommitted>(outcome)
                                             : std::get<SyncApplyCommittedSettlementFailed>(outcome).committed;
    // The confirmed discard's settlement threw after the commit: the discarded edit's marker may
    // stay, so the cleanup is noted for the next manual sync.
    const auto* threw = std::get_if<SyncApplyCommittedSettlementFailed>(&outcome);
    bool strandedNoteStored = true;
    if (threw) {
        log::error(QStringLiteral("⛔ UserSettingsSyncService: download applied, but the confirmed discard settlement threw — ") + threw->error +
                   QStringLiteral("\n") + threw->stackTrace);
        if (discarded) strandedNoteStored = co_await _noteStrandedDiscardCleanup(*discarded, token);
    }
    if (committed.metadata.refusedModePair)
        log::warn(QStringLiteral("UserSettingsSyncService: downloaded routing base mode refused — ") +
                  committed.metadata.refusedModePair->toString());
    _maybeWarnApnsSyncConflict();
    // The settled base is what was applied; the local value held back (an exit switch without an
    // exit) is not a user change, so the base records the remote's.
    Json synced = committed.settings.toJson();
    stripHiddenRcOnlyKeys(synced);
    stripDeviceLocalKeys(synced);
    if (remote.contains("enableProxyChain")) {
        if (const auto b = readBool(remote["enableProxyChain"])) synced["enableProxyChain"] = *b;
    }
    const QString syncedHash = hashOfPayload(buildSyncPayload(SavedSettings::fromJson(synced), forcedSyncKeys(_remote)));
    const QString serverHash = asText(data, "settings_hash").value_or(QString());
    const bool keepDeferred = committed.metadata.vpnReapplyOwed;
    auto settleJob = [this, synced, syncedHash, serverHash, keepDeferred, token]() {
        return _settleDownloadMetadataLocked(synced, syncedHash, serverHash, keepDeferred, token);
    };
    const MetadataWriteOutcome settledMetadata = co_await _metadataChain.run(settleJob);
    if (settledMetadata != MetadataWriteOutcome::applied) {
        // The settings are stored; telling "applied" would hide that the next sync compares
        // against a base this device never wrote.
        const QString outcomeName = metadataWriteOutcomeName(settledMetadata);
        co_await _recordSyncAttempt(action, QStringLiteral("metadata_settlement_") + outcomeName);
        co_return DownloadAppliedMetadataSettlementFailed{committed.settings, outcomeName};
    }
    co_await _recordSyncAttempt(action, QStringLiteral("applied"), QString(), committed.metadata);
    if (committed.metadata.vpnReapplyOwed) {
        co_await _reArmMarkerIfRevisionMoved(action, committed.metadata, token);
    } else if (_deferredDownloadIntent && _deferredDownloadIntent->session == token.session) {
        _deferredDownloadIntent.reset();
    }
    if (threw) {
        co_await _recordSyncAttempt(action, strandedNoteStored ? QStringLiteral("discard_settlement_failed")
                                                               : QStringLiteral("discard_settlement_failed_process_local"));
        co_return DownloadAppliedPendingClearFailed{committed.settings};
    }
    if (discarded && _confirmedDiscardOutcome != PendingCleanupOutcome::cleared) {
        // The settings are replaced; the discarded edit's marker would make the next sync ask again.
        const bool noted = co_await _noteStrandedDiscardCleanup(*discarded, token);
        log::warn(QStringLiteral("⚠️ UserSettingsSyncService: download applied, but the confirmed discard's pending marker could not be "
                                 "cleared (") +
                  pendingCleanupOutcomeName(_confirmedDiscardOutcome) + QStringLiteral(") — retried at the next manual sync entry"));
        co_await _recordSyncAttempt(action, noted ? QStringLiteral("discard_pending_clear_failed")
                                                  : QStringLiteral("discard_pending_clear_failed_process_local"));
        co_return DownloadAppliedPendingClearFailed{committed.settings};
    }
    const std::optional<QString> pendingNow = co_await pendingHash();
    if (committed.metadata.reuploadNeeded && !pendingNow) {
        const QString h = payloadHash(committed.settings);
        const bool armed = co_await _persistPendingHash(h, token);
        if (armed) {
            const UploadOutcome up = co_await _uploadLocked(committed.settings, origin, token, std::nullopt, std::nullopt, false);
            (void)up;
        }
    }
    co_return DownloadApplied{committed.settings};
}

Task<bool> UserSettingsSyncService::_setDownloadPending(bool pending, SyncSessionToken token) {
    if (!_prefs) co_return false;
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_download_pending_save"));
    if (!store || !isSessionTokenValid(token)) co_return false;
    const QString key = QString::fromLatin1(kDownloadPendingKey);
    const bool ok = pending ? co_await store->setBool(key, true, QStringLiteral("user_settings_download_pending_save"))
                            : co_await store->remove(key, QStringLiteral("user_settings_download_pending_clear"));
    co_return ok && isSessionTokenValid(token);
}

Task<MetadataWriteOutcome> UserSettingsSyncService::_settleDownloadMetadataLocked(Json synced, QString syncedHash, QString serverHash,
                                                                                 bool keepDeferred, SyncSessionToken token) {
    if (!isSessionTokenValid(token)) co_return MetadataWriteOutcome::staleSession;
    if (std::shared_ptr<PreferencesHandle> store = _prefs ? co_await _prefs->open(QStringLiteral("user_settings_metadata_save"))
                                                          : std::shared_ptr<PreferencesHandle>()) {
        const qint64 now = requiredClock(_clock, "UserSettingsSyncService").epochMs();
        const bool stamped = co_await store->setInt(QString::fromLatin1(kLastSyncAtKey), now, QStringLiteral("user_settings_metadata_save"));
        (void)stamped;  // only the diagnostics read it
    }
    auto settle = [synced, syncedHash, serverHash](SyncAccountMetadata& m) {
        m.lastSynced = synced;
        m.lastSyncedHash = syncedHash;
        m.inFlightHashes.clear();
        if (!serverHash.isEmpty()) {
            m.serverHash = serverHash;
            m.baseState = QStringLiteral("hash");
        } else {
            m.serverHash.reset();
            m.baseState.reset();
        }
    };
    const MetadataWriteOutcome written = co_await _mutateMetadataTypedLocked(settle, token);
    if (written != MetadataWriteOutcome::applied || keepDeferred) co_return written;
    const bool cleared = co_await _setDownloadPending(false, token);
    if (cleared) co_return MetadataWriteOutcome::applied;
    co_return isSessionTokenValid(token) ? MetadataWriteOutcome::storageWriteFailed : MetadataWriteOutcome::staleSession;
}

Task<DownloadResult> UserSettingsSyncService::_settleNoRemoteDownload(SyncSessionToken token) {
    const bool cleared = co_await _setDownloadPending(false, token);
    if (cleared && _deferredDownloadIntent && _deferredDownloadIntent->session == token.session) _deferredDownloadIntent.reset();
    co_await _recordSyncAttempt(QStringLiteral("download"),
                                cleared ? QStringLiteral("no_remote") : QStringLiteral("no_remote_marker_clear_failed"));
    co_return DownloadNoRemote{};
}

Task<bool> UserSettingsSyncService::isDownloadPendingWhileConnected() {
    if (!_prefs) co_return false;
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_download_pending_load"));
    if (!store) co_return false;
    const auto v = store->get(QString::fromLatin1(kDownloadPendingKey));
    co_return v && v->is_boolean() && v->get<bool>();
}

Task<DownloadResult> UserSettingsSyncService::downloadSettings(SyncOrigin origin) {
    const SyncSessionToken token = currentSessionToken();
    auto job = [this, origin, token]() { return _downloadAndApplyLocked(origin, token, std::nullopt); };
    DownloadResult result = co_await _syncChain.run(job);
    co_return result;
}

Task<DownloadResult> UserSettingsSyncService::manualDownload(std::optional<ManualDownloadDiscardToken> confirmToken) {
    const SyncSessionToken token = currentSessionToken();
    auto job = [this, token, confirmToken]() { return _manualDownloadLocked(token, confirmToken); };
    DownloadResult result = co_await _syncChain.run(job);
    co_return result;
}

Task<> UserSettingsSyncService::drainSyncChain() {
    auto job = []() -> Task<> { co_return; };
    co_await _syncChain.run(job);
}

Task<> UserSettingsSyncService::_preparedUploadLocked(PreparedSyncUpload upload) {
    // A newer save, a cleared marker, another session or account: the current marker is retried
    // later on its own.
    if (!_automaticEnabled(QStringLiteral("prepared_upload"))) co_return;
    const std::optional<QString> pending = co_await pendingHash();
    if (!pending || *pending != upload.hash) co_return;
    const bool stillOurs = co_await isSessionTokenValidForAccount(upload.token);
    if (!stillOurs) co_return;
    const UploadOutcome outcome =
        co_await _uploadLocked(upload.settings, SyncOrigin::automatic, upload.token, upload.email, std::nullopt, false);
    (void)outcome;
}

Task<> UserSettingsSyncService::_runPreparedUpload(PreparedSyncUpload upload) {
    auto job = [this, upload]() { return _preparedUploadLocked(upload); };
    co_await _syncChain.run(job);
}

Task<> UserSettingsSyncService::retryPendingUploadIfNeeded() {
    if (!_automaticEnabled(QStringLiteral("pending_upload_retry"))) co_return;
    if (_tunnelActive() || settingsFormDirty || !_credentials) co_return;
    const std::optional<QString> pending = co_await pendingHash();
    if (!pending) co_return;
    const std::optional<SavedSettings> stored = co_await _storedSettings();
    if (!stored || payloadHash(*stored) != *pending) co_return;
    QString email;
    try {
        const AccountCredentials credentials = co_await _credentials->requireCredentials();
        email = credentials.email;
    } catch (const std::exception&) {
        co_return;
    }
    const SyncSessionToken token = currentSessionToken();
    PreparedSyncUpload upload{*stored, *pending, email, token};
    co_await _runPreparedUpload(upload);
}

Task<> UserSettingsSyncService::_retryDeferredDownloadLocked() {
    if (!_automaticEnabled(QStringLiteral("deferred_download_retry"))) co_return;
    const bool live = _deferredDownloadIntent && isSessionTokenValid(*_deferredDownloadIntent);
    if (!live) _deferredDownloadIntent.reset();
    const bool marker = co_await isDownloadPendingWhileConnected();
    if (!live && !marker) co_return;
    const bool down = !_vpn || _vpn->authoritativeState() == std::optional<VpnConnectionState>(VpnConnectionState::disconnected);
    const std::optional<QString> pending = co_await pendingHash();
    if (!down || settingsFormDirty || _dirtyHash || pending) co_return;
    const DownloadResult result = co_await _downloadAndApplyLocked(SyncOrigin::automatic, currentSessionToken(), std::nullopt);
    (void)result;
}

Task<> UserSettingsSyncService::retryDeferredDownloadIfPending() {
    auto job = [this]() { return _retryDeferredDownloadLocked(); };
    co_await _syncChain.run(job);
}

Task<> UserSettingsSyncService::retryPendingSyncWorkWhenQuiescent() {
    co_await retryPendingUploadIfNeeded();
    co_await retryDeferredDownloadIfPending();
}

} // namespace qn
