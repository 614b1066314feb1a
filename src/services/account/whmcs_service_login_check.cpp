// The billing system's own sign-in check (ValidateLogin): a signed multipart form; it never throws
// and leaves the verdict to the caller.
#include "core/async/spawn.h"
#include "core/config/build_config.h"
#include "core/crypto/crypto.h"
#include "core/http/http_transport.h"
#include "core/http/multipart.h"
#include "core/log/log.h"
#include "exceptions/plain_exception.h"
#include "services/account/whmcs_service.h"
#include "services/account/whmcs_service_internal.h"
#include "services/api/api_path_service.h"

#include <atomic>

namespace qn {

using namespace whmcs_detail;

namespace {

constexpr qsizetype kMaxResponseChars = 500000;

QString md5Hex(const QString& text) { return crypto::toHexLower(crypto::md5(text.toUtf8())); }

// Microseconds since the epoch, never the same twice in a process: two checks within one
// millisecond of the clock still sign different nonces.
qint64 nextNonceMicros(const Clock& clock) {
    static std::atomic<qint64> last{0};
    const qint64 candidate = clock.epochMs() * 1000;
    qint64 previous = last.load();
    while (true) {
        const qint64 next = candidate > previous ? candidate : previous + 1;
        if (last.compare_exchange_weak(previous, next)) return next;
    }
}

// identifier, accesskey, timestamp, nonce, responsetype: a fresh signature per call.
QList<MultipartPart> baseParams(const Clock& clock) {
    const BuildConfig& build = BuildConfig::instance();
    const QString identifier = build.string("apiIdentifier");
    const QString timestamp = QString::number(clock.epochMs() / 1000);
    const QString nonce = QString::number(nextNonceMicros(clock));
    const QString accessKey = md5Hex(timestamp + identifier + nonce + build.string("apiSecret"));
    return {MultipartPart::field(QStringLiteral("identifier"), identifier),
            MultipartPart::field(QStringLiteral("accesskey"), accessKey),
            MultipartPart::field(QStringLiteral("timestamp"), timestamp),
            MultipartPart::field(QStringLiteral("nonce"), nonce),
            MultipartPart::field(QStringLiteral("responsetype"), QStringLiteral("json"))};
}

struct RawAnswer {
    int status = 0;
    Json body;
};

Task<RawAnswer> validateLoginAttempt(AccountApiContext ctx, QString origin, QList<MultipartPart> fields) {
    const MultipartBody form = encodeMultipart(fields);
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(origin + QLatin1String(WHMCSService::kBillingApiPath));
    request.setHeader("Content-Type", form.contentType);
    request.setHeader("Accept", "application/json");
    request.body = form.body;
    request.validateStatus = [](int) { return true; };
    const qint64 startedAt = clockOf(ctx).epochMs();
    const HttpResponse response = co_await ctx.http->send(std::move(request));
    recordClockSkew(ctx, startedAt, response);
    co_return RawAnswer{response.status, WHMCSService::answerBody(response)};
}

WHMCSResponse parseWHMCSResponse(const Json& body) {
    if (body.is_string() && QString::fromStdString(body.get<std::string>()).size() > kMaxResponseChars) {
        log::warn(QStringLiteral("WHMCS response too large, potential memory issue"));
        throw PlainException(QStringLiteral("Response size too large"));
    }
    try {
        if (!body.is_object()) throw std::runtime_error("the body is not a JSON object");
        return WHMCSResponse::fromJson(body);
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        log::warn(QStringLiteral("Error parsing WHMCS response: ") + reason);
        throw WHMCSException(QStringLiteral("errorParseFailure"), QStringLiteral("Failed to parse response: ") + reason, false);
    }
}

Task<WhmcsCredentialCheck> validateLogin(AccountApiContext ctx, QString email, QString password) {
    QList<MultipartPart> fields = baseParams(clockOf(ctx));
    fields << MultipartPart::field(QStringLiteral("action"), QStringLiteral("ValidateLogin"))
           << MultipartPart::field(QStringLiteral("email"), email)
           << MultipartPart::field(QStringLiteral("password2"), md5Hex(password));
    WhmcsCredentialCheck check;
    RawAnswer answer;
    try {
        std::function<Task<RawAnswer>(QString)> attempt = [ctx, fields](QString origin) {
            return validateLoginAttempt(ctx, std::move(origin), fields);
        };
        answer = co_await ctx.apiPath->runWithApiPath<RawAnswer>(std::move(attempt));
    } catch (...) {
        check.error = std::current_exception();
        co_return check;
    }
    check.status = answer.status;
    try {
        check.response = parseWHMCSResponse(answer.body);
    } catch (...) {
        check.error = std::current_exception();
    }
    co_return check;
}

} // namespace

Task<WhmcsCredentialCheck> WHMCSService::validateLogin(QString email, QString password) {
    return qn::validateLogin(_ctx, std::move(email), std::move(password));
}

} // namespace qn
