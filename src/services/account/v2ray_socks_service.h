#pragma once
// Client of the billing panel's server-module interface: fetches the account's service packages.
// The credentials travel authcode-encoded in the "data" query parameter; the answer is wrapped in
// a pair encoding around an authcode text, both under the panel module's key.
#include "core/async/task.h"
#include "core/http/bootstrap_http_client.h"
#include "core/json/json.h"
#include "exceptions/plain_exception.h"
#include "models/whmcs/v2ray_service_package.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace qn {

class ApiPathService;
class Clock;
class HttpTransport;
class OriginHeaderSource;

struct V2RaySocksOptions {
    ApiPathService* apiPath = nullptr;
    // Unset: a new request-level bootstrap client per request, closed after it.
    std::shared_ptr<HttpTransport> transport;
    const RemoteFlags* remoteFlags = nullptr;     // the bootstrap client's switches
    OriginHeaderSource* originHeaders = nullptr;  // unset: no origin headers
    Clock* clock = nullptr;                       // required
    std::optional<QByteArray> panelKey;           // unset: "panelModuleKey" of the build
};

// The panel's answer passed the size bound: the package list is larger than the client takes in.
// Every origin serves the same list, so no other origin is tried.
class PanelAnswerTooLargeException : public PlainException {
public:
    using PlainException::PlainException;
};

class V2RaySocksService {
public:
    static constexpr const char* kModulePath = "/modules/servers/V2RaySocks/app_api.php";
    static constexpr qint64 kRequestBudgetMs = 8000;
    static constexpr int kMaxOriginAttempts = 4;
    // The answer carries every node of every package, each node about 1.1 KB on the wire with full
    // details: 64 MiB holds packages of well over 50,000 nodes.
    static constexpr qint64 kMaxAnswerBytes = 64LL * 1024 * 1024;
    enum class AuthcodeOperation { encode, decode };

    // An empty base URL asks the origin service for a working origin.
    V2RaySocksService(QString baseUrl, V2RaySocksOptions options) : _baseUrl(std::move(baseUrl)), _options(std::move(options)) {}

    // Runs getPackages on up to four origins, a new client per attempt.
    static Task<QList<V2RayServicePackage>> getAllPackages(QString email, QString password, V2RaySocksOptions options);
    Task<QList<V2RayServicePackage>> getPackages(QString email, QString password);
    // The decoded answer when its "result" is "success"; otherwise fails with its message.
    Task<Json> makeAuthenticatedRequest(QString email, QString password);

    // The authcode scheme under the key; a decode that fails its checks gives the empty text, a
    // text that is not Base64 even after cleaning throws FormatError.
    static QString ucAuthcode(const QString& text, AuthcodeOperation operation, const QByteArray& key, qint64 nowSeconds);
    // The answer's outer layer; throws FormatError on a character that is no base-36 digit or a
    // negative code.
    static QString pairDecode(const QString& body, const QByteArray& key);
    // Body text: strict UTF-8, else Latin-1.
    static QString decodeResponseBody(const QByteArray& body);
    // Pair decoding, authcode decoding and JSON parsing; the result must be an object. Throws.
    static Json decodeApiResponse(const QString& body, const QByteArray& key, qint64 nowSeconds);

private:
    QString _baseUrl;
    V2RaySocksOptions _options;
};

} // namespace qn
