#pragma once
// The referral programme: the signed-in user's referral link and statistics, and withdrawal
// requests of the earned balance. A fetched answer is kept for five minutes and used only when a
// later fetch fails. The password travels in the fetch's query, so its URL is never logged.
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/time/clock.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qn {

class ApiPathService;
class HttpTransport;
class SafeStorageService;
class SecureStorageService;

struct AffiliateStats {
    qint64 visitors = 0;
    QString balance;
    std::optional<QString> minimumPayoutAmount;
    std::optional<QString> earningPercentage;
    std::optional<QString> currencyCode;
    std::optional<QString> currencyPrefix;

    static AffiliateStats fromJson(const Json& j);  // throws on a missing or mistyped required key
    Json toJson() const;
};

struct AffiliateInfo {
    QString affiliateId;
    QString referralUrl;
    bool isNewAffiliate = false;
    std::optional<AffiliateStats> stats;

    static AffiliateInfo fromJson(const Json& j);
    Json toJson() const;
};

class WithdrawalBelowMinimumException : public std::runtime_error {
public:
    explicit WithdrawalBelowMinimumException(QString minimum)
        : std::runtime_error(("Minimum payout: " + minimum).toStdString()), _minimum(std::move(minimum)) {}
    const QString& minimumPayoutAmount() const { return _minimum; }

private:
    QString _minimum;
};

class AffiliateService {
public:
    static constexpr const char* kCacheKey = "affiliate_info_cache";
    static constexpr qint64 kCacheFreshMs = 5 * 60 * 1000;
    static constexpr qint64 kTimeoutMs = 60000;

    struct Options {
        ApiPathService* apiPath = nullptr;
        SafeStorageService* storage = nullptr;
        std::shared_ptr<HttpTransport> transport;  // unset: a client of its own
        // The stored password of the signed-in account; unset: the keyring's.
        std::function<Task<std::optional<QString>>()> storedPassword;
        SecureStorageService* keyring = nullptr;  // unset: the root's
        Clock* clock = nullptr;
    };

    explicit AffiliateService(Options options);
    static AffiliateService& instance();

    Task<AffiliateInfo> getAffiliateInfo(QString email);
    Task<bool> requestWithdrawal(QString email);

    static bool parseWithdrawalResponse(int status, const Json& answer);
    static qint64 parseVisitorCount(const Json& value);

private:
    Task<AffiliateInfo> _fetch(QString origin, QString email);
    Task<bool> _withdraw(QString origin, QString email);
    Task<QString> _password();
    void _cache(const QString& email, const AffiliateInfo& info);
    std::optional<AffiliateInfo> _cached(const QString& email);

    Options _options;
    Clock& _clock;
};

} // namespace qn
