#include "services/account/v2ray_socks_service.h"
#include "core/time/required_clock.h"

#include "core/async/worker_call.h"
#include "core/config/build_config.h"
#include "core/crypto/crypto.h"
#include "core/http/http_transport.h"
#include "core/http/user_agent.h"
#include "core/time/clock.h"
#include "exceptions/api_path_exceptions.h"
#include "exceptions/plain_exception.h"
#include "exceptions/storage_errors.h"
#include "services/api/api_path_service.h"
#include "services/api/origin_header_source.h"

#include <QCryptographicHash>
#include <QStringDecoder>
#include <memory>

namespace qn {

namespace {

QByteArray md5Hex(const QByteArray& data) { return crypto::toHexLower(crypto::md5(data)).toLatin1(); }

QByteArray keyOf(const V2RaySocksOptions& options) {
    return options.panelKey.value_or(BuildConfig::instance().string("panelModuleKey").toUtf8());
}

Clock& clockOf(const V2RaySocksOptions& options) { return requiredClock(options.clock, "V2RaySocksService"); }

// The key schedule and keystream of the authcode scheme, applied in place (an answer of thousands
// of nodes is tens of MiB; it is not held twice).
void cryptInPlace(const QByteArray& cryptKey, QByteArray& data) {
    int box[256];
    for (int i = 0; i < 256; ++i) box[i] = i;
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + box[i] + uchar(cryptKey.at(i % 64))) % 256;
        std::swap(box[i], box[j]);
    }
    char* bytes = data.data();
    int a = 0, j = 0;
    for (qsizetype n = 0; n < data.size(); ++n) {
        a = (a + 1) % 256;
        j = (j + box[a]) % 256;
        std::swap(box[a], box[j]);
        bytes[n] = char(uchar(bytes[n]) ^ box[(box[a] + box[j]) % 256]);
    }
}

QByteArray crypt(const QByteArray& cryptKey, QByteArray payload) {
    cryptInPlace(cryptKey, payload);
    return payload;
}

QByteArray decodeBase64Tolerant(QByteArray text) {
    while (text.size() % 4) text += '=';
    if (auto bytes = crypto::base64Decode(text)) return *bytes;
    QByteArray cleaned;
    for (char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=') cleaned += c;
    }
    if (auto bytes = crypto::base64Decode(cleaned)) return *bytes;
    throw FormatError(QStringLiteral("Invalid Base64 in the panel answer"));
}

bool isAscii(QByteArrayView bytes) {
    for (const char c : bytes)
        if (uchar(c) >= 0x80) return false;
    return true;
}

// The authcode decode of `raw` (the text's UTF-8 bytes) to the message's UTF-8 bytes; empty when a
// check fails. Each stage is let go as the next is made, and a message whose head is plain ASCII
// (every one the panel sends) is checked and cut as bytes, with no UTF-16 copy of it.
QByteArray authcodeDecodeUtf8(QByteArray raw, const QByteArray& key, qint64 nowSeconds) {
    const QByteArray k = md5Hex(key);
    const QByteArray keyA = md5Hex(k.left(16));
    const QByteArray keyB = md5Hex(k.mid(16, 16));
    const QByteArray keyC = raw.left(4);
    raw.remove(0, 4);
    QByteArray plain = decodeBase64Tolerant(std::move(raw));
    cryptInPlace(keyA + md5Hex(keyA + keyC), plain);
    constexpr qsizetype kHead = 26;  // ten digits of expiry, sixteen of digest
    if (plain.size() >= kHead && isAscii(QByteArrayView(plain).first(kHead)) && QByteArrayView(plain).isValidUtf8()) {
        bool ok = false;
        const qint64 expiry = plain.left(10).toLongLong(&ok, 10);
        if (!ok || (expiry != 0 && expiry <= nowSeconds)) return {};
        QCryptographicHash digest(QCryptographicHash::Md5);
        digest.addData(QByteArrayView(plain).sliced(kHead));
        digest.addData(keyB);
        if (plain.mid(10, 16) != digest.result().toHex().left(16)) return {};
        plain.remove(0, kHead);
        return plain;
    }
    // Any other text is read as UTF-16, as the scheme's checks were first written.
    const QString r = QString::fromUtf8(plain);
    plain = QByteArray();
    if (r.size() < kHead) return {};
    bool ok = false;
    const qint64 expiry = r.left(10).toLongLong(&ok, 10);
    if (!ok || (expiry != 0 && expiry <= nowSeconds)) return {};
    const QString message = r.mid(kHead);
    const QByteArray messageBytes = message.toUtf8();
    if (r.mid(10, 16).toLatin1() != md5Hex(messageBytes + keyB).left(16)) return {};
    return messageBytes;
}

int pairUnit(char c) { return static_cast<unsigned char>(c); }
int pairUnit(QChar c) { return c.unicode(); }

// The pair layer's reading for a body of bytes or of UTF-16: each pair of base-36 digits (low digit
// first) less the key digest's character is one code, handed to `put`, which answers false to stop
// the reading (then this answers false). Throws FormatError on a pair that is no code.
template <class Text, class Put>
bool readPairCodes(const Text& body, const QByteArray& key, Put put) {
    const QByteArray h = crypto::toHexLower(crypto::sha1(key)).toLatin1();
    // Letters and digits are read directly (a large answer has tens of millions of pairs); anything
    // else goes through the general number reading, which takes a sign or blanks.
    const auto digit = [](int u) -> int {
        if (u >= '0' && u <= '9') return u - '0';
        if (u >= 'a' && u <= 'z') return u - 'a' + 10;
        if (u >= 'A' && u <= 'Z') return u - 'A' + 10;
        return -1;
    };
    for (qsizetype i = 0, m = 0; i + 1 < body.size(); i += 2, ++m) {
        const int highUnit = pairUnit(body.at(i + 1));
        const int lowUnit = pairUnit(body.at(i));
        const int high = digit(highUnit);
        const int low = digit(lowUnit);
        bool ok = high >= 0 && low >= 0;
        int v = high * 36 + low;
        if (!ok) v = (QString(QChar(char16_t(highUnit))) + QChar(char16_t(lowUnit))).toInt(&ok, 36);
        if (!ok) throw FormatError(QStringLiteral("The panel answer holds a character that is not a base-36 digit"));
        const int code = v - h.at(m % 40);
        if (code < 0) throw FormatError(QStringLiteral("The panel answer decodes to a negative code"));
        if (!put(code)) return false;
    }
    return true;
}

// The pair layer over the body's bytes, straight to the authcode text's bytes, when the body and
// every code are ASCII (then the text is the same as through UTF-16, at a quarter of its size);
// nothing otherwise. Throws as pairDecode does.
std::optional<QByteArray> pairDecodeAscii(const QByteArray& body, const QByteArray& key) {
    if (!isAscii(body)) return std::nullopt;
    QByteArray out;
    out.reserve(body.size() / 2);
    const bool ascii = readPairCodes(body, key, [&out](int code) {
        if (code >= 0x80) return false;
        out += char(code);
        return true;
    });
    if (!ascii) return std::nullopt;
    return out;
}

Json parseAnswer(QByteArray text) {
    auto json = parseJson(text);
    text = QByteArray();
    if (!json) throw FormatError(QStringLiteral("The panel answer is not JSON after decoding"));
    if (!json->is_object()) throw FormatError(QStringLiteral("The panel answer is not a JSON object"));
    return std::move(*json);
}

// The body as it came off the wire through every layer, each stage let go as soon as the next is
// made: for 10,000 nodes the wire text alone is tens of MiB.
Json decodeAnswerBytes(QByteArray body, const QByteArray& key, qint64 nowSeconds) {
    std::optional<QByteArray> authcode = pairDecodeAscii(body, key);
    if (!authcode) return V2RaySocksService::decodeApiResponse(V2RaySocksService::decodeResponseBody(body), key, nowSeconds);
    body = QByteArray();
    QByteArray text = authcodeDecodeUtf8(std::move(*authcode), key, nowSeconds);
    authcode.reset();
    return parseAnswer(std::move(text));
}

struct WorkerResult {
    std::optional<Json> value;
    std::exception_ptr failure;  // rethrown where the request's caller sees it
};

// Shared out of its future: the decoded answer is not copied.
std::shared_ptr<WorkerResult> decodeInWorker(QByteArray body, QByteArray key, qint64 nowSeconds) {
    auto result = std::make_shared<WorkerResult>();
    try {
        result->value = decodeAnswerBytes(std::move(body), key, nowSeconds);
    } catch (...) {
        result->failure = std::current_exception();
    }
    return result;
}

// --- one request

Task<QString> resolveApiPath(QString baseUrl, V2RaySocksOptions options) {
    if (!baseUrl.isEmpty()) co_return baseUrl + QLatin1String(V2RaySocksService::kModulePath);
    FailoverOptions first;
    first.allowLastDitchRefresh = false;
    std::optional<QString> origin = co_await options.apiPath->getPathWithFailover(false, first);
    if (!origin) origin = co_await options.apiPath->getPathWithFailover(true);
    if (!origin) {
        options.apiPath->addNoApiPathBreadcrumb(QStringLiteral("v2ray_socks.api_path"), 0);
        throw ApiPathUnavailableException(QStringLiteral("No working API path available"));
    }
    co_return *origin + QLatin1String(V2RaySocksService::kModulePath);
}

// The URL's own query stays; "data" is added percent-encoded, so "+", "/" travel escaped.
QUrl withData(const QString& url, const QString& data) {
    QUrl uri(url);
    const QString own = uri.query(QUrl::FullyEncoded);
    const QString item = QStringLiteral("data=") + QString::fromLatin1(QUrl::toPercentEncoding(data));
    uri.setQuery(own.isEmpty() ? item : own + QLatin1Char('&') + item, QUrl::StrictMode);
    return uri;
}

Task<Json> makeAuthenticatedRequest(QString baseUrl, V2RaySocksOptions options, QString email, QString password) {
    const QByteArray key = keyOf(options);
    Clock& clock = clockOf(options);
    const QString credentials = QString::fromUtf8(dumpJsonBytes(Json{{"email", toStd(email)}, {"password", toStd(password)}}));
    const QString data = V2RaySocksService::ucAuthcode(credentials, V2RaySocksService::AuthcodeOperation::encode, key,
                                                       clock.epochMs() / 1000);
    const QString url = co_await resolveApiPath(baseUrl, options);
    const QString userAgent = co_await UserAgentProvider::getUserAgent();
    HttpHeaders originHeaders;
    if (options.originHeaders) {
        // The request goes on whatever the barrier answers.
        const OriginCaptureOutcome ready = co_await options.originHeaders->ensureOriginReady();
        Q_UNUSED(ready);
        originHeaders = options.originHeaders->getApiHeaders();
    }

    HttpRequest request;
    request.url = withData(url, data);
    request.setHeader("User-Agent", userAgent.toUtf8());
    for (const auto& [name, value] : originHeaders) request.setHeader(name, value);
    request.validateStatus = [](int) { return true; };
    request.maxBodyBytes = V2RaySocksService::kMaxAnswerBytes;
    const QString host = request.url.host();

    std::shared_ptr<HttpTransport> transport = options.transport;
    std::shared_ptr<BootstrapHttpClient> own;
    if (!transport) {
        BootstrapHttpClientOptions o;
        o.remoteFlags = options.remoteFlags;
        o.clock = &clock;
        own = BootstrapHttpClient::buildIoClient(std::move(o));
        transport = own;
    }
    // The whole request, up to the complete body, within the budget.
    CancellationToken token;
    request.cancelToken = token;
    auto timedOut = std::make_shared<bool>(false);
    const Clock::TimerId budget = clock.startTimer(V2RaySocksService::kRequestBudgetMs, [token, timedOut] {
        *timedOut = true;
        token.cancel();
    });
    std::optional<HttpResponse> response;
    std::exception_ptr failure;
    try {
        response = co_await transport->send(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    clock.cancelTimer(budget);
    if (own) own->close();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const HttpFailure& f) {
            const bool timeout = *timedOut || f.kind() == HttpFailureKind::connectionTimeout ||
                                 f.kind() == HttpFailureKind::sendTimeout || f.kind() == HttpFailureKind::receiveTimeout;
            if (timeout) throw ApiPathRetryableException(QStringLiteral("HTTP request to ") + host + QStringLiteral(" timed out"));
            if (f.kind() == HttpFailureKind::badCertificate) throw;
            if (f.kind() == HttpFailureKind::bodyTooLarge)
                throw PanelAnswerTooLargeException(QStringLiteral("The package list from %1 is larger than %2 MiB")
                                                       .arg(host)
                                                       .arg(V2RaySocksService::kMaxAnswerBytes / (1024 * 1024)));
            throw ApiPathRetryableException(QStringLiteral("HTTP request to ") + host + QStringLiteral(" failed: ") + f.message());
        }
    }

    const int status = response->status;
    if (status == 403 || status == 404 || status == 429 || (status >= 500 && status <= 599))
        throw ApiPathRetryableException(QStringLiteral("HTTP %1 from %2").arg(status).arg(host));
    if (status != 200) throw PlainException(QStringLiteral("HTTP Error: %1").arg(status));

    // The body goes to the worker, which lets it go once it is decoded.
    QByteArray body = std::move(response->body);
    response.reset();
    const qint64 now = clock.epochMs() / 1000;
    auto work = [body = std::move(body), key, now]() mutable { return decodeInWorker(std::move(body), key, now); };
    std::shared_ptr<WorkerResult> decoded = co_await runOnWorker(std::move(work));
    if (decoded->failure) std::rethrow_exception(decoded->failure);
    Json answer = std::move(*decoded->value);
    decoded.reset();
    if (answer.value("result", Json()) == Json("success")) co_return std::move(answer);
    throw PlainException(memberText(answer, "message").value_or(QStringLiteral("Request failed")));
}

Task<QList<V2RayServicePackage>> getPackages(QString baseUrl, V2RaySocksOptions options, QString email, QString password) {
    Json answer = co_await makeAuthenticatedRequest(baseUrl, options, email, password);
    QList<V2RayServicePackage> packages;
    auto list = answer.find("package");
    if (list == answer.end() || list->is_null()) co_return packages;
    if (!list->is_array()) throw FormatError(QStringLiteral("The panel's package list is not a list"));
    // Each package is copied out of the answer and its part of the answer let go at once: the copy
    // is as small as the package (the parse leaves room in every object) and is kept for the
    // session, and the answer and the packages are never held whole side by side.
    for (Json& p : *list) {
        if (!p.is_object()) throw FormatError(QStringLiteral("A package of the panel is not an object"));
        packages.append(V2RayServicePackage{p});
        p = Json();
    }
    co_return packages;
}

} // namespace

// --- encodings --------------------------------------------------------------------------------------

QString V2RaySocksService::ucAuthcode(const QString& text, AuthcodeOperation operation, const QByteArray& key, qint64 nowSeconds) {
    const QByteArray k = md5Hex(key);
    const QByteArray keyA = md5Hex(k.left(16));
    const QByteArray keyB = md5Hex(k.mid(16, 16));
    if (operation == AuthcodeOperation::encode) {
        const QByteArray keyC = md5Hex(QByteArray::number(nowSeconds)).right(4);
        const QByteArray plain = text.toUtf8();
        const QByteArray payload = QByteArray("0000000000") + md5Hex(plain + keyB).left(16) + plain;
        QByteArray encoded = crypto::base64Encode(crypt(keyA + md5Hex(keyA + keyC), payload));
        encoded.replace("=", "");
        return QString::fromLatin1(keyC + encoded);
    }
    return QString::fromUtf8(authcodeDecodeUtf8(text.toUtf8(), key, nowSeconds));
}

QString V2RaySocksService::pairDecode(const QString& body, const QByteArray& key) {
    QString out;
    out.reserve(body.size() / 2);
    readPairCodes(body, key, [&out](int code) {
        out += QChar(char16_t(code));
        return true;
    });
    return out;
}

QString V2RaySocksService::decodeResponseBody(const QByteArray& body) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(body);
}

Json V2RaySocksService::decodeApiResponse(const QString& body, const QByteArray& key, qint64 nowSeconds) {
    QByteArray text = authcodeDecodeUtf8(pairDecode(body, key).toUtf8(), key, nowSeconds);
    return parseAnswer(std::move(text));
}

// --- requests ---------------------------------------------------------------------------------------

Task<QList<V2RayServicePackage>> V2RaySocksService::getAllPackages(QString email, QString password, V2RaySocksOptions options) {
    std::function<Task<QList<V2RayServicePackage>>(QString)> attempt = [options, email, password](QString origin) {
        return qn::getPackages(std::move(origin), options, email, password);
    };
    ApiPathRunOptions run;
    run.maxPathAttempts = kMaxOriginAttempts;
    QList<V2RayServicePackage> packages = co_await options.apiPath->runWithApiPath<QList<V2RayServicePackage>>(std::move(attempt), run);
    co_return packages;
}

Task<QList<V2RayServicePackage>> V2RaySocksService::getPackages(QString email, QString password) {
    return qn::getPackages(_baseUrl, _options, std::move(email), std::move(password));
}

Task<Json> V2RaySocksService::makeAuthenticatedRequest(QString email, QString password) {
    return qn::makeAuthenticatedRequest(_baseUrl, _options, std::move(email), std::move(password));
}

} // namespace qn
