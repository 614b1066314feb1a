#include "services/attribution/campaign_attribution_service.h"

#include "core/async/with_timeout.h"
#include "core/config/build_config.h"
#include "core/crypto/crypto.h"
#include "core/http/bootstrap_http_client.h"
#include "core/http/http_transport.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "services/api/api_path_service.h"
#include "storage/preferences_backend.h"

#include <QUrl>

namespace qn {

namespace {

bool g_gateOpen = false;  // no platform of this build captures an attribution

QString sha256Hex(const QString& text) { return crypto::toHexLower(crypto::sha256(text.toUtf8())); }

bool isStringOrAbsent(const Json& map, const char* key) {
    const auto it = map.find(key);
    return it == map.end() || it->is_string();
}

std::optional<QString> textOf(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return toQString(it->get<std::string>());
}

bool validSubmitState(const Json& s) {
    auto isText = [&](const char* k) { return s.contains(k) && s[k].is_string(); };
    if (!isText("installId") || !isText("state") || !isText("resolvedAt") || !isText("epoch")) return false;
    if (!s.contains("attempts") || !s["attempts"].is_number_integer()) return false;
    if (!s.contains("terminal") || !s["terminal"].is_boolean()) return false;
    if (!s.contains("snapshot") || !s["snapshot"].is_object()) return false;
    return !s.contains("nextRetryAtMs") || s["nextRetryAtMs"].is_number_integer();
}

std::optional<qint64> retryAfterOf(const HttpResponse* answer) {
    if (!answer) return std::nullopt;
    const auto header = answer->header("retry-after");
    if (!header) return std::nullopt;
    bool ok = false;
    const qint64 seconds = header->trimmed().toLongLong(&ok);
    if (!ok || seconds <= 0) return std::nullopt;
    return seconds * 1000;
}

bool hasSuccessAck(const QByteArray& body) {
    const auto parsed = body.isEmpty() ? std::nullopt : parseJson(body);
    if (!parsed || !parsed->is_object()) return false;
    return textOf(*parsed, "status") == QStringLiteral("success");
}

} // namespace

CampaignAttributionService& CampaignAttributionService::instance() {
    return RootInstance<CampaignAttributionService>::get("CampaignAttributionService");
}

CampaignAttributionService::CampaignAttributionService(CampaignAttributionOptions options) : _o(std::move(options)) {}

bool CampaignAttributionService::platformGateOpen() { return g_gateOpen; }

#ifdef QN_TEST_BUILD
void CampaignAttributionService::forcePlatformGateOpenForTests(bool open) { g_gateOpen = open; }
#endif

PreferencesBackend& CampaignAttributionService::preferences() const {
    return _o.preferences ? *_o.preferences : PreferencesBackend::instance();
}

HttpTransport& CampaignAttributionService::http() {
    if (_o.http) return *_o.http;
    if (!_ownHttp) {
        HttpClientOptions options = HttpClientFactory::clientOptions(clock(), 10000);
        _ownHttp = std::make_shared<HttpClient>(std::move(options));
    }
    return *_ownHttp;
}

qint64 CampaignAttributionService::backoffMs(int attempt) {
    const int k = std::clamp(attempt - 1, 0, 20);
    const qint64 delay = 30000LL << k;
    return delay >= 86'400'000LL ? 86'400'000LL : delay;
}

QString CampaignAttributionService::credentialEpoch(const QString& email, const QString& password) {
    return sha256Hex(email.trimmed().toLower() + QStringLiteral(":") + sha256Hex(password));
}

bool CampaignAttributionService::validCaptureRecord(const Json& capture) {
    if (!capture.is_object()) return false;
    const auto state = textOf(capture, "state");
    if (!state || !isAttributionWireValue(*state)) return false;
    if (!textOf(capture, "platform") || !textOf(capture, "resolvedAt")) return false;
    for (const char* key : {"token", "tokenHash", "referrer", "referrerHash", "detail"}) {
        if (!isStringOrAbsent(capture, key)) return false;
    }
    const auto extra = capture.find("extra");
    return extra == capture.end() || extra->is_object();
}

QString CampaignAttributionService::buildCampaignPayload(const Json& capture, const std::optional<PendingAcquisition>& acquisition) {
    Json map = Json::object();
    map["v"] = 1;
    map["platform"] = capture.value("platform", Json());
    map["state"] = capture.value("state", Json());
    if (capture.contains("detail")) map["detail"] = capture["detail"];
    if (capture.contains("token")) map["adservices_token"] = capture["token"];
    if (capture.contains("referrer")) map["referrer"] = capture["referrer"];
    if (capture.contains("extra")) map["referrer_meta"] = capture["extra"];
    if (acquisition && acquisition->isNotEmpty()) {
        Json acq = Json::object();
        if (acquisition->refCode) acq["refCode"] = toStd(*acquisition->refCode);
        const Json fields = acquisition->toAcqMap();
        for (const auto& [key, value] : fields.items()) acq[key] = value;
        map["acq"] = acq;
    }
    QByteArray encoded = dumpJsonBytes(map);
    if (encoded.size() <= kMaxCampaignPayloadBytes) return QString::fromUtf8(encoded);
    for (const char* key : {"referrer_meta", "acq"}) {
        if (!map.contains(key)) continue;
        map.erase(key);
        encoded = dumpJsonBytes(map);
        if (encoded.size() <= kMaxCampaignPayloadBytes) return QString::fromUtf8(encoded);
    }
    Json truncated = Json::object();
    truncated["v"] = 1;
    truncated["platform"] = capture.value("platform", Json());
    truncated["state"] = capture.value("state", Json());
    if (capture.contains("detail")) truncated["detail"] = capture["detail"];
    truncated["truncated"] = true;
    return QString::fromUtf8(dumpJsonBytes(truncated));
}

Task<> CampaignAttributionService::submitIfPending(QString email, QString password) {
    if (!_o.hasAuthenticatedSession || !_o.hasAuthenticatedSession()) co_return;
    if (!platformGateOpen()) co_return;
    if (_submitInFlight || email.isEmpty() || password.isEmpty()) co_return;
    _submitInFlight = true;
    const quint64 generation = ++_submitGeneration;
    try {
        const bool finished = co_await withTimeout<void>(_runSubmit(email, password, generation), kTotalDeadlineMs, clock(),
                                                         QStringLiteral("CampaignAttributionService.late"));
        if (!finished) log::warn(QStringLiteral("[Attribution] submit exceeded 60s total deadline; aborting"));
    } catch (...) {
        const QString error = describeException(std::current_exception());
        log::warn(QStringLiteral("[Attribution] submitIfPending failed: ") + error);
        preferences().recordFailure(QStringLiteral("attribution_submit"), error, QStringLiteral("CampaignAttributionService"));
    }
    _submitInFlight = false;
}

Task<std::optional<Json>> CampaignAttributionService::_readJson(QString key, QString label) {
    auto store = co_await preferences().open(label);
    if (!store) co_return std::nullopt;
    const auto raw = store->get(key);
    if (!raw) co_return std::nullopt;
    if (raw->is_object()) co_return *raw;
    if (!raw->is_string() || raw->get<std::string>().empty()) co_return std::nullopt;
    auto parsed = parseJson(raw->get<std::string>());
    if (!parsed || !parsed->is_object()) co_return std::nullopt;
    co_return parsed;
}

Task<> CampaignAttributionService::_runSubmit(QString email, QString password, quint64 generation) {
    // The platform capture step: nothing to capture on this build, it completes at once.
    auto capture = co_await _readJson(QString::fromLatin1(kCaptureKey), QStringLiteral("attribution_capture_load"));
    if (capture && !validCaptureRecord(*capture)) {
        log::warn(QStringLiteral("[Attribution] discarding malformed capture record (dead-letter)"));
        capture.reset();
    }
    if (!capture) co_return;
    InstallIdProvider& ids = _o.installId ? *_o.installId : InstallIdProvider::instance();
    const QString installId = co_await ids.getOrCreate();
    AttributionState state = attributionStateFromWire(textOf(*capture, "state"));
    QString resolvedAt = textOf(*capture, "resolvedAt").value_or(QString());
    const QString epoch = credentialEpoch(email, password);

    const auto sent = co_await _readJson(QString::fromLatin1(kSentKey), QStringLiteral("attribution_sent_load"));
    if (sent && textOf(*sent, "installId") == installId && textOf(*sent, "state")) {
        const QString sentState = *textOf(*sent, "state");
        // A resolved attribution is never replaced by a weaker one.
        if (sentState == QLatin1String("resolved") && state != AttributionState::resolved) co_return;
        if (sentState == toWire(state)) co_return;
    }

    auto saved = co_await _readJson(QString::fromLatin1(kSubmitStateKey), QStringLiteral("attribution_submit_state_load"));
    if (saved && !validSubmitState(*saved)) {
        log::warn(QStringLiteral("[Attribution] discarding malformed submit-state (dead-letter)"));
        saved.reset();
    }
    int attempts = 0;
    std::optional<Json> snapshot;
    if (saved && textOf(*saved, "installId") == installId && textOf(*saved, "state") == toWire(state) &&
        textOf(*saved, "resolvedAt") == resolvedAt && textOf(*saved, "epoch") == epoch) {
        attempts = int((*saved)["attempts"].get<qint64>());
        snapshot = (*saved)["snapshot"];
        if (saved->contains("nextRetryAtMs") && clock().epochMs() < (*saved)["nextRetryAtMs"].get<qint64>()) co_return;
        if ((*saved)["terminal"].get<bool>()) co_return;
    }
    if (!snapshot) {
        state = attributionStateFromWire(textOf(*capture, "state"));
        PendingAcquisitionStore& pending = _o.pending ? *_o.pending : PendingAcquisitionStore::instance();
        const auto acquisition = co_await pending.read();
        InstallAttributionPayload payload;
        payload.installId = installId;
        payload.platform = textOf(*capture, "platform").value_or(QStringLiteral("unsupported"));
        payload.campaignPayload = buildCampaignPayload(*capture, acquisition);
        payload.tokenHash = textOf(*capture, "tokenHash");
        payload.referrerHash = textOf(*capture, "referrerHash");
        payload.resolvedAt =
            textOf(*capture, "resolvedAt").value_or(QDateTime::fromMSecsSinceEpoch(clock().epochMs(), Qt::UTC).toString(Qt::ISODateWithMs));
        payload.state = state;
        snapshot = payload.toJson();
        if (const auto r = textOf(*capture, "resolvedAt")) resolvedAt = *r;
    }
    Json body = *snapshot;
    body["email"] = toStd(email);
    body["password"] = toStd(password);
    const SubmitResult result = co_await _postOnce(body);
    if (_submitGeneration != generation) {
        log::info(QStringLiteral("[Attribution] stale submit generation; skipping local writes"));
        co_return;
    }
    const int n = attempts + 1;
    Json next = Json::object();
    next["installId"] = toStd(installId);
    next["state"] = toStd(toWire(state));
    next["resolvedAt"] = toStd(resolvedAt);
    next["epoch"] = toStd(epoch);
    next["snapshot"] = *snapshot;
    next["attempts"] = n;
    switch (result.outcome) {
    case SubmitOutcome::success:
        co_await _markSent(installId, state);
        co_await _clearSubmitState();
        co_return;
    case SubmitOutcome::terminal:
        next["terminal"] = true;
        next["reason"] = toStd(result.reason.value_or(QStringLiteral("terminal")));
        break;
    case SubmitOutcome::transient:
        if (n >= kMaxAttempts) {
            next["terminal"] = true;
            next["reason"] = "attempts_exhausted";
        } else {
            next["terminal"] = false;
            next["reason"] = toStd(result.reason.value_or(QStringLiteral("transient")));
            next["nextRetryAtMs"] = clock().epochMs() + result.retryAfterMs.value_or(backoffMs(n));
        }
        break;
    }
    co_await _saveSubmitState(next);
}

CampaignAttributionService::SubmitResult CampaignAttributionService::classifyStatus(int status, const HttpResponse* answer) {
    const QString reason = QStringLiteral("http_") + QString::number(status);
    if (status == 404 || status == 405 || status == 408 || status == 429 || status >= 500)
        return {SubmitOutcome::transient, retryAfterOf(answer), reason};
    if (status < 400) return {SubmitOutcome::transient, std::nullopt, reason};
    return {SubmitOutcome::terminal, std::nullopt, reason};
}

Task<CampaignAttributionService::SubmitResult> CampaignAttributionService::_postOnce(Json body) {
    const auto base = _o.apiPath ? _o.apiPath->cachedHealthyBaseUrlOrNull() : std::nullopt;
    if (!base) {
        log::info(QStringLiteral("[Attribution] no cached healthy API path; deferring submit"));
        co_return SubmitResult{SubmitOutcome::transient, std::nullopt, QStringLiteral("no_cached_path")};
    }
    const QUrl url(*base);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || !url.userInfo().isEmpty())
        co_return SubmitResult{SubmitOutcome::transient, std::nullopt, QStringLiteral("non_https")};
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(*base + QStringLiteral("/modules/addons/quorbixvpn_iap/endpoints/install_attr.php"));
    const BuildConfig& build = BuildConfig::instance();
    request.setHeader("X-API-Identifier", build.string("apiIdentifier").toUtf8());
    request.setHeader("X-API-Secret", build.string("apiSecret").toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.body = dumpJsonBytes(body);
    request.validateStatus = [](int status) { return status < 600; };
    std::optional<HttpResponse> answer;
    std::optional<SubmitResult> failed;
    try {
        answer = co_await http().send(std::move(request));
    } catch (const HttpFailure& f) {
        if (f.status()) {
            failed = classifyStatus(*f.status(), f.response());
        } else {
            log::warn(QStringLiteral("[Attribution] submit network error: ") + httpFailureKindName(f.kind()));
            failed = SubmitResult{SubmitOutcome::transient, std::nullopt, QStringLiteral("network")};
        }
    } catch (...) {
        log::warn(QStringLiteral("[Attribution] submit error: ") + describeException(std::current_exception()));
        failed = SubmitResult{SubmitOutcome::transient, std::nullopt, QStringLiteral("exception")};
    }
    if (failed) co_return *failed;
    if (answer->status < 200 || answer->status > 299) co_return classifyStatus(answer->status, &*answer);
    if (hasSuccessAck(answer->body)) co_return SubmitResult{SubmitOutcome::success, std::nullopt, std::nullopt};
    co_return SubmitResult{SubmitOutcome::transient, std::nullopt, QStringLiteral("2xx_no_ack")};
}

Task<> CampaignAttributionService::_saveSubmitState(Json state) {
    auto store = co_await preferences().open(QStringLiteral("attribution_submit_state_save"));
    if (!store) co_return;
    const bool written = co_await store->setString(QString::fromLatin1(kSubmitStateKey), QString::fromUtf8(dumpJsonBytes(state)),
                                                   QStringLiteral("attribution_submit_state_write"));
    if (!written)
        log::warn(QStringLiteral("[Attribution] submit-state write not durable; backoff/terminal may not persist until a "
                                 "successful write"));
}

Task<> CampaignAttributionService::_markSent(QString installId, AttributionState state) {
    auto store = co_await preferences().open(QStringLiteral("attribution_sent_save"));
    if (!store) co_return;
    const Json marker{{"installId", toStd(installId)}, {"state", toStd(toWire(state))}};
    const bool written = co_await store->setString(QString::fromLatin1(kSentKey), QString::fromUtf8(dumpJsonBytes(marker)),
                                                   QStringLiteral("attribution_sent_write"));
    if (!written)
        log::warn(QStringLiteral("[Attribution] sent-marker write not durable; a later run may re-POST (idempotent server "
                                 "upsert makes this safe)"));
}

Task<> CampaignAttributionService::_clearSubmitState() {
    auto store = co_await preferences().open(QStringLiteral("attribution_submit_state_clear"));
    if (!store) co_return;
    co_await store->remove(QString::fromLatin1(kSubmitStateKey), QStringLiteral("attribution_submit_state_remove"));
}

} // namespace qn
