#include "services/account/affiliate_service.h"
#include "core/time/required_clock.h"

#include "core/service_root.h"

#include "core/config/build_config.h"
#include "core/http/bootstrap_http_client.h"
#include "core/http/http_client.h"
#include "core/http/user_agent.h"
#include "core/log/log.h"
#include "exceptions/plain_exception.h"
#include "services/account/whmcs_service.h"
#include "services/api/api_path_service.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_storage_service.h"

#include <QUrlQuery>
#include <cmath>

namespace qn {

namespace {

const char* const kFetchCaller = "AffiliateService._getCachedAffiliateInfo";
const char* const kStoreCaller = "AffiliateService._cacheAffiliateInfo";

// A withdrawal answer that could not be read; becomes "Invalid response from server".
class AffiliateFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QString requiredText(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) throw std::invalid_argument(std::string("missing or mistyped ") + key);
    return toQString(it->get<std::string>());
}

std::optional<QString> optionalText(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(std::string("mistyped ") + key);
    return toQString(it->get<std::string>());
}

Json textOrNull(const std::optional<QString>& s) { return s ? Json(toStd(*s)) : Json(nullptr); }

void addApiHeaders(HttpRequest& request) {
    const BuildConfig& build = BuildConfig::instance();
    request.setHeader("X-API-Identifier", build.string("apiIdentifier").toUtf8());
    request.setHeader("X-API-Secret", build.string("apiSecret").toUtf8());
    if (auto ua = UserAgentProvider::cachedUserAgent()) request.setHeader("User-Agent", ua->toUtf8());
}

std::shared_ptr<HttpTransport> ownClient(Clock* clock) {
    HttpClientOptions o = HttpClientFactory::clientOptions(requiredClock(clock, "AffiliateService"), AffiliateService::kTimeoutMs);
    o.connectTimeoutMs = AffiliateService::kTimeoutMs;
    return std::make_shared<HttpClient>(std::move(o));
}

Task<std::optional<QString>> keyringPassword(SecureStorageService& keyring) {
    auto credentials = co_await keyring.getCredentials();
    auto it = credentials.find(QStringLiteral("password"));
    std::optional<QString> password = it == credentials.end() ? std::nullopt : it->second;
    co_return password;
}

bool acceptBelow500(int status) { return status > 0 && status < 500; }

} // namespace

// ---------------------------------------------------------------- records

qint64 AffiliateService::parseVisitorCount(const Json& value) {
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? qint64(std::trunc(d)) : 0;
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = toQString(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

AffiliateStats AffiliateStats::fromJson(const Json& j) {
    if (!j.is_object()) throw std::invalid_argument("stats is not an object");
    AffiliateStats s;
    s.visitors = AffiliateService::parseVisitorCount(j.contains("visitors") ? j["visitors"] : Json());
    s.balance = requiredText(j, "balance");
    s.minimumPayoutAmount = optionalText(j, "minimum_payout_amount");
    s.earningPercentage = optionalText(j, "earning_percentage");
    s.currencyCode = optionalText(j, "currency_code");
    s.currencyPrefix = optionalText(j, "currency_prefix");
    return s;
}

Json AffiliateStats::toJson() const {
    return Json{{"visitors", visitors},
                {"balance", toStd(balance)},
                {"minimum_payout_amount", textOrNull(minimumPayoutAmount)},
                {"earning_percentage", textOrNull(earningPercentage)},
                {"currency_code", textOrNull(currencyCode)},
                {"currency_prefix", textOrNull(currencyPrefix)}};
}

AffiliateInfo AffiliateInfo::fromJson(const Json& j) {
    if (!j.is_object()) throw std::invalid_argument("affiliate data is not an object");
    AffiliateInfo info;
    info.affiliateId = requiredText(j, "affiliate_id");
    info.referralUrl = requiredText(j, "referral_url");
    auto flag = j.find("is_new_affiliate");
    if (flag == j.end() || !flag->is_boolean()) throw std::invalid_argument("missing or mistyped is_new_affiliate");
    info.isNewAffiliate = flag->get<bool>();
    if (j.contains("stats") && !j["stats"].is_null()) info.stats = AffiliateStats::fromJson(j["stats"]);
    return info;
}

Json AffiliateInfo::toJson() const {
    return Json{{"affiliate_id", toStd(affiliateId)},
                {"referral_url", toStd(referralUrl)},
                {"is_new_affiliate", isNewAffiliate},
                {"stats", stats ? stats->toJson() : Json(nullptr)}};
}

// ---------------------------------------------------------------- service

AffiliateService& AffiliateService::instance() { return RootInstance<AffiliateService>::get("AffiliateService"); }

AffiliateService::AffiliateService(Options options)
    : _options(std::move(options)), _clock(requiredClock(_options.clock, "AffiliateService")) {
    if (!_options.transport) _options.transport = ownClient(&_clock);
    if (!_options.storedPassword)
        _options.storedPassword = [keyring = _options.keyring] {
            return keyringPassword(keyring ? *keyring : SecureStorageService::instance());
        };
}

Task<QString> AffiliateService::_password() {
    const std::optional<QString> password = co_await _options.storedPassword();
    if (!password || password->isEmpty()) throw PlainException(QStringLiteral("Password not available for authentication"));
    co_return *password;
}

Task<AffiliateInfo> AffiliateService::_fetch(QString origin, QString email) {
    const QString password = co_await _password();
    HttpRequest request;
    request.method = "GET";
    QUrl url(WHMCSService::endpointUrl(origin, QStringLiteral("affiliate.php")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("email"), QString::fromLatin1(QUrl::toPercentEncoding(email)));
    query.addQueryItem(QStringLiteral("password"), QString::fromLatin1(QUrl::toPercentEncoding(password)));
    url.setQuery(query);
    request.url = url;
    request.setHeader("Accept", "application/json");
    addApiHeaders(request);
    request.validateStatus = acceptBelow500;
    const HttpResponse response = co_await _options.transport->send(std::move(request));
    if (response.status != 200) throw PlainException(QStringLiteral("Server returned status code: %1").arg(response.status));
    const auto body = parseJson(response.body);
    if (!body || !body->is_object()) throw std::invalid_argument("affiliate answer is not an object");
    auto success = body->find("success");
    if (success == body->end() || !success->is_boolean()) throw std::invalid_argument("affiliate answer has no success flag");
    const std::optional<QString> message = optionalText(*body, "msg");
    if (success->get<bool>() && body->contains("data") && !(*body)["data"].is_null()) {
        AffiliateInfo info = AffiliateInfo::fromJson((*body)["data"]);
        _cache(email, info);
        co_return info;
    }
    throw PlainException(message.value_or(QStringLiteral("Failed to get affiliate information")));
}

Task<AffiliateInfo> AffiliateService::getAffiliateInfo(QString email) {
    std::exception_ptr failure;
    try {
        std::function<Task<AffiliateInfo>(QString)> attempt = [this, email](QString origin) {
            return _fetch(std::move(origin), email);
        };
        AffiliateInfo info = co_await _options.apiPath->runWithApiPath<AffiliateInfo>(std::move(attempt));
        co_return info;
    } catch (...) {
        failure = std::current_exception();
    }
    if (auto cached = _cached(email)) co_return *cached;
    std::rethrow_exception(failure);
}

void AffiliateService::_cache(const QString& email, const AffiliateInfo& info) {
    try {
        SafeStorageService* storage = _options.storage;
        if (!storage) return;
        Json map = storage->read(QLatin1String(kCacheKey), QLatin1String(kStoreCaller)).value_or(Json::object());
        if (!map.is_object()) map = Json::object();
        map[toStd(email)] = Json{{"timestamp", toStd(_clock.nowUtc().toLocalTime().toString(Qt::ISODateWithMs).left(23))},
                                 {"data", info.toJson()}};
        storage->queueWrite(QLatin1String(kCacheKey), map, QLatin1String(kStoreCaller));
    } catch (...) {
        // A cache that cannot be written only costs the fallback.
    }
}

std::optional<AffiliateInfo> AffiliateService::_cached(const QString& email) {
    try {
        SafeStorageService* storage = _options.storage;
        if (!storage) return std::nullopt;
        auto stored = storage->read(QLatin1String(kCacheKey), QLatin1String(kFetchCaller));
        if (!stored || !stored->is_object()) return std::nullopt;
        Json map = *stored;
        const std::string key = toStd(email);
        if (!map.contains(key) || !map[key].is_object()) return std::nullopt;
        const Json entry = map[key];
        auto drop = [&] {
            map.erase(key);
            if (map.empty()) storage->queueRemove(QLatin1String(kCacheKey), QLatin1String(kFetchCaller));
            else storage->queueWrite(QLatin1String(kCacheKey), map, QLatin1String(kFetchCaller));
        };
        if (!entry.contains("timestamp") || !entry.contains("data") || !entry["data"].is_object()) {
            map.erase(key);
            storage->queueWrite(QLatin1String(kCacheKey), map, QLatin1String(kFetchCaller));
            return std::nullopt;
        }
        const QDateTime written = QDateTime::fromString(toQString(entry["timestamp"].get<std::string>()), Qt::ISODateWithMs);
        if (!written.isValid()) return std::nullopt;
        const qint64 age = _clock.epochMs() - written.toMSecsSinceEpoch();
        if (age < kCacheFreshMs) return AffiliateInfo::fromJson(entry["data"]);  // a future stamp counts as fresh
        drop();
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

bool AffiliateService::parseWithdrawalResponse(int status, const Json& answer) {
    if (status == 200) {
        auto success = answer.find("success");
        return success != answer.end() && *success == Json(true);
    }
    auto code = answer.find("error_code");
    if (code != answer.end() && *code == Json("below_minimum_payout")) {
        const Json data = answer.contains("data") ? answer["data"] : Json();
        if (data.is_object() && data.contains("minimum_payout_amount") && data["minimum_payout_amount"].is_string() &&
            data.contains("currency_code") && data["currency_code"].is_string() &&
            (!data.contains("currency_prefix") || data["currency_prefix"].is_null() || data["currency_prefix"].is_string())) {
            const QString amount = toQString(data["minimum_payout_amount"].get<std::string>()).trimmed();
            const QString currency = toQString(data["currency_code"].get<std::string>()).trimmed();
            const QString prefix = data.contains("currency_prefix") && data["currency_prefix"].is_string()
                                       ? toQString(data["currency_prefix"].get<std::string>())
                                       : QString();
            bool ok = false;
            const double value = amount.toDouble(&ok);
            if (ok && std::isfinite(value) && value >= 0 && !currency.isEmpty())
                throw WithdrawalBelowMinimumException((prefix + amount + QLatin1Char(' ') + currency).trimmed());
        }
    }
    std::optional<QString> message;
    if (auto msg = answer.find("msg"); msg != answer.end() && msg->is_string()) message = toQString(msg->get<std::string>());
    throw PlainException(message.value_or(QStringLiteral("Request failed")));
}

Task<bool> AffiliateService::_withdraw(QString origin, QString email) {
    const QString password = co_await _password();
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(WHMCSService::endpointUrl(origin, QStringLiteral("affiliate_withdrawal.php")));
    request.setHeader("Content-Type", "application/json");
    addApiHeaders(request);
    request.validateStatus = acceptBelow500;
    request.body = dumpJsonBytes(Json{{"email", toStd(email)}, {"password", toStd(password)}});
    const HttpResponse response = co_await _options.transport->send(std::move(request));
    QByteArray text = response.body;
    if (text.startsWith("\xEF\xBB\xBF")) text = text.mid(3);
    text = text.trimmed();
    if (text.isEmpty()) throw AffiliateFormatError("Empty response payload for affiliate withdrawal");
    const auto answer = parseJson(text);
    if (!answer) throw AffiliateFormatError("invalid JSON");
    if (!answer->is_object())
        throw AffiliateFormatError(std::string("Unexpected payload type for affiliate withdrawal: ") + answer->type_name());
    co_return parseWithdrawalResponse(response.status, *answer);
}

Task<bool> AffiliateService::requestWithdrawal(QString email) {
    std::function<Task<bool>(QString)> attempt = [this, email](QString origin) { return _withdraw(std::move(origin), email); };
    ApiPathRunOptions options;
    options.retryOnNetworkError = false;
    bool accepted = false;
    bool formatError = false;
    try {
        accepted = co_await _options.apiPath->runWithApiPath<bool>(std::move(attempt), options);
    } catch (const AffiliateFormatError&) {
        formatError = true;
    }
    if (formatError) throw PlainException(QStringLiteral("Invalid response from server"));
    co_return accepted;
}

} // namespace qn
