#include "core/http/http_client.h"

#include "core/async/shared_future.h"
#include "core/config/build_config.h"

#include <QCoreApplication>
#include <QHash>
#include <QSocketNotifier>
#include <QTimer>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unordered_map>
#include <vector>

namespace qn {

namespace {

// The system store plus extra anchors, built once and shared by the transfers of one client, so
// a new connection does not reload the whole system bundle.
struct TrustAnchors {
    std::vector<X509*> certificates;
    X509_STORE* store = nullptr;
    explicit TrustAnchors(const QStringList& pems) {
        store = X509_STORE_new();
        if (store) X509_STORE_set_default_paths(store);
        for (const QString& pem : pems) {
            const QByteArray bytes = pem.toUtf8();
            BIO* bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
            if (!bio) continue;
            while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certificates.push_back(cert);
            ERR_clear_error();
            BIO_free(bio);
        }
        // A certificate already present counts as added; other failures are skipped.
        for (X509* c : certificates) {
            if (store) X509_STORE_add_cert(store, c);
        }
        ERR_clear_error();
    }
    ~TrustAnchors() {
        for (X509* c : certificates) X509_free(c);
        if (store) X509_STORE_free(store);
    }
};

enum class Phase { connecting, sending, receiving };

struct Transfer : std::enable_shared_from_this<Transfer> {
    CURL* easy = nullptr;
    std::shared_ptr<const HttpClientOptions> options;
    std::shared_ptr<TrustAnchors> anchors;
    HttpRequest request;
    HttpResponse response;
    Completer<HttpResponse> done;
    curl_slist* headerList = nullptr;
    curl_slist* resolveList = nullptr;
    Clock* clock = nullptr;
    Phase phase = Phase::connecting;
    qint64 phaseLimitMs = 0;
    qint64 lastActivityMs = 0;
    Clock::TimerId timer = 0;
    bool timerArmed = false;
    bool finished = false;
    int presetFd = -1;
    bool presetTaken = false;
    int cancelId = 0;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    qint64 sendTimeoutMs = 0;
    qint64 receiveTimeoutMs = 0;
    curl_off_t lastUploaded = -1;

    ~Transfer() {
        if (headerList) curl_slist_free_all(headerList);
        if (resolveList) curl_slist_free_all(resolveList);
        if (easy) curl_easy_cleanup(easy);
        if (presetFd >= 0 && !presetTaken) closeSocket(presetFd);
    }
};

class CurlDriver : public QObject {
public:
    static CurlDriver& instance() {
        // Lives for the process: libcurl's connection pool and its sockets outlast any client.
        static CurlDriver* driver = new CurlDriver();
        return *driver;
    }

    void add(const std::shared_ptr<Transfer>& t) {
        _transfers[t->easy] = t;
        curl_multi_add_handle(_multi, t->easy);
    }

    // Takes a transfer out of libcurl without a result of its own (aborts, cancels).
    std::shared_ptr<Transfer> detach(Transfer* t) {
        auto it = _transfers.find(t->easy);
        if (it == _transfers.end()) return nullptr;
        auto keep = it->second;
        _transfers.erase(it);
        curl_multi_remove_handle(_multi, t->easy);
        return keep;
    }

    std::function<void(const std::shared_ptr<Transfer>&, CURLcode)> onDone;

private:
    struct SocketWatch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    CurlDriver() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        _multi = curl_multi_init();
        curl_multi_setopt(_multi, CURLMOPT_SOCKETFUNCTION, &CurlDriver::socketCallback);
        curl_multi_setopt(_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(_multi, CURLMOPT_TIMERFUNCTION, &CurlDriver::timerCallback);
        curl_multi_setopt(_multi, CURLMOPT_TIMERDATA, this);
        _timer.setSingleShot(true);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] { action(CURL_SOCKET_TIMEOUT, 0); });
    }

    static int socketCallback(CURL*, curl_socket_t s, int what, void* userp, void* socketp) {
        auto* self = static_cast<CurlDriver*>(userp);
        auto* watch = static_cast<SocketWatch*>(socketp);
        if (what == CURL_POLL_REMOVE) {
            if (watch) {
                self->dropWatch(watch);
                curl_multi_assign(self->_multi, s, nullptr);
            }
            return 0;
        }
        if (!watch) {
            watch = new SocketWatch();
            curl_multi_assign(self->_multi, s, watch);
        }
        const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        auto ensure = [self, s](QSocketNotifier*& n, QSocketNotifier::Type type, bool want, int flag) {
            if (want && !n) {
                n = new QSocketNotifier(qintptr(s), type);
                QObject::connect(n, &QSocketNotifier::activated, self, [self, s, flag] { self->action(s, flag); });
            } else if (!want && n) {
                n->setEnabled(false);
                n->deleteLater();
                n = nullptr;
            }
        };
        ensure(watch->read, QSocketNotifier::Read, wantRead, CURL_CSELECT_IN);
        ensure(watch->write, QSocketNotifier::Write, wantWrite, CURL_CSELECT_OUT);
        return 0;
    }

    void dropWatch(SocketWatch* watch) {
        for (QSocketNotifier* n : {watch->read, watch->write}) {
            if (!n) continue;
            n->setEnabled(false);
            n->deleteLater();
        }
        delete watch;
    }

    static int timerCallback(CURLM*, long timeoutMs, void* userp) {
        auto* self = static_cast<CurlDriver*>(userp);
        if (timeoutMs < 0) self->_timer.stop();
        else self->_timer.start(int(timeoutMs));
        return 0;
    }

    void action(curl_socket_t s, int flags) {
        int running = 0;
        curl_multi_socket_action(_multi, s, flags, &running);
        collect();
    }

    void collect() {
        std::vector<std::pair<std::shared_ptr<Transfer>, CURLcode>> finished;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(_multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = _transfers.find(msg->easy_handle);
            if (it == _transfers.end()) continue;
            finished.emplace_back(it->second, msg->data.result);
        }
        for (auto& [t, code] : finished) {
            _transfers.erase(t->easy);
            curl_multi_remove_handle(_multi, t->easy);
        }
        for (auto& [t, code] : finished) onDone(t, code);
    }

    CURLM* _multi = nullptr;
    QTimer _timer;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> _transfers;
};

QString phaseMessage(Phase phase, qint64 ms) {
    switch (phase) {
    case Phase::connecting: return QStringLiteral("Connection timed out after %1 ms").arg(ms);
    case Phase::sending: return QStringLiteral("Sending timed out after %1 ms").arg(ms);
    case Phase::receiving: return QStringLiteral("Receiving timed out after %1 ms").arg(ms);
    }
    return {};
}

HttpFailureKind phaseKind(Phase phase) {
    switch (phase) {
    case Phase::connecting: return HttpFailureKind::connectionTimeout;
    case Phase::sending: return HttpFailureKind::sendTimeout;
    case Phase::receiving: return HttpFailureKind::receiveTimeout;
    }
    return HttpFailureKind::other;
}

void finishWith(const std::shared_ptr<Transfer>& t, std::exception_ptr error) {
    if (t->finished) return;
    t->finished = true;
    if (t->timerArmed) t->clock->cancelTimer(t->timer);
    t->timerArmed = false;
    t->request.cancelToken.removeCallback(t->cancelId);
    t->done.completeError(error);
}

void finishWith(const std::shared_ptr<Transfer>& t, HttpResponse response) {
    if (t->finished) return;
    t->finished = true;
    if (t->timerArmed) t->clock->cancelTimer(t->timer);
    t->timerArmed = false;
    t->request.cancelToken.removeCallback(t->cancelId);
    t->done.complete(std::move(response));
}

void abortTransfer(Transfer* raw, std::exception_ptr error) {
    auto t = CurlDriver::instance().detach(raw);
    if (t) finishWith(t, error);
}

void armPhase(const std::shared_ptr<Transfer>& t, Phase phase, qint64 limitMs);

void onPhaseTimer(std::weak_ptr<Transfer> weak) {
    auto t = weak.lock();
    if (!t || t->finished) return;
    t->timerArmed = false;
    const qint64 idle = t->clock->monotonicMs() - t->lastActivityMs;
    if (t->phase != Phase::connecting && idle < t->phaseLimitMs) {
        t->timer = t->clock->startTimer(t->phaseLimitMs - idle, [weak] { onPhaseTimer(weak); });
        t->timerArmed = true;
        return;
    }
    abortTransfer(t.get(), std::make_exception_ptr(
                               HttpFailure(phaseKind(t->phase), phaseMessage(t->phase, t->phaseLimitMs))));
}

void armPhase(const std::shared_ptr<Transfer>& t, Phase phase, qint64 limitMs) {
    t->phase = phase;
    t->phaseLimitMs = limitMs;
    t->lastActivityMs = t->clock->monotonicMs();
    if (t->timerArmed) t->clock->cancelTimer(t->timer);
    t->timerArmed = false;
    if (limitMs <= 0) return;
    std::weak_ptr<Transfer> weak = t;
    t->timer = t->clock->startTimer(limitMs, [weak] { onPhaseTimer(weak); });
    t->timerArmed = true;
}

size_t writeCallback(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    t->response.body.append(data, qsizetype(size * n));
    t->lastActivityMs = t->clock->monotonicMs();
    return size * n;
}

size_t headerCallback(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    const size_t total = size * n;
    QByteArray line(data, qsizetype(total));
    t->lastActivityMs = t->clock->monotonicMs();
    if (t->phase != Phase::receiving) t->phase = Phase::receiving;
    if (line.startsWith("HTTP/")) {
        t->response.headers.clear();
        return total;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
        t->response.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return total;
}

// libcurl calls these while the driver owns the transfer.
int prereqCallback(void* userp, char*, char*, int, int) {
    auto t = static_cast<Transfer*>(userp)->shared_from_this();
    if (!t->request.body.isEmpty()) armPhase(t, Phase::sending, t->sendTimeoutMs);
    else armPhase(t, Phase::receiving, t->receiveTimeoutMs);
    return CURL_PREREQFUNC_OK;
}

int progressCallback(void* userp, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto t = static_cast<Transfer*>(userp)->shared_from_this();
    if (t->phase != Phase::sending) return 0;
    if (ulnow != t->lastUploaded) {
        t->lastUploaded = ulnow;
        t->lastActivityMs = t->clock->monotonicMs();
    }
    if (ultotal > 0 && ulnow >= ultotal) armPhase(t, Phase::receiving, t->receiveTimeoutMs);
    return 0;
}

curl_socket_t openSocketCallback(void* userp, curlsocktype purpose, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(userp);
    if (t->presetFd >= 0) {
        if (t->presetTaken || purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
        t->presetTaken = true;
        return t->presetFd;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int sockoptCallback(void* userp, curl_socket_t, curlsocktype) {
    auto* t = static_cast<Transfer*>(userp);
    return t->presetFd >= 0 ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
}

CURLcode sslContextCallback(CURL*, void* sslctx, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    if (!t->anchors->store) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), t->anchors->store);
    return CURLE_OK;
}

HttpFailure failureFromCurl(const Transfer& t, CURLcode code) {
    const QString host = t.request.url.host();
    QString detail = QString::fromUtf8(t.errorBuffer);
    if (detail.isEmpty()) detail = QString::fromUtf8(curl_easy_strerror(code));
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: {
        const QString message = QStringLiteral("Failed host lookup: '%1'").arg(host);
        return HttpFailure(HttpFailureKind::connectionError, message, SocketError{SocketErrorKind::dnsLookup, message});
    }
    case CURLE_COULDNT_CONNECT: {
        long err = 0;
        curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &err);
        SocketError inner{SocketErrorKind::other, detail};
        if (err == ECONNREFUSED) inner = {SocketErrorKind::refused, QStringLiteral("Connection refused")};
        else if (err == ENETUNREACH) inner = {SocketErrorKind::unreachable, QStringLiteral("Network is unreachable")};
        else if (err == EHOSTUNREACH) inner = {SocketErrorKind::unreachable, QStringLiteral("No route to host")};
        return HttpFailure(HttpFailureKind::connectionError, inner.message, inner);
    }
    case CURLE_OPERATION_TIMEDOUT:
        return HttpFailure(phaseKind(t.phase), phaseMessage(t.phase, t.phaseLimitMs));
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: {
        const QString message = QStringLiteral("HandshakeException: ") + detail;
        return HttpFailure(HttpFailureKind::badCertificate, message, SocketError{SocketErrorKind::tls, message});
    }
    case CURLE_ABORTED_BY_CALLBACK:
        return HttpFailure(HttpFailureKind::cancelled, QStringLiteral("Request cancelled"));
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
        return HttpFailure(HttpFailureKind::connectionError, QStringLiteral("Connection closed: ") + detail);
    default:
        return HttpFailure(HttpFailureKind::other, detail);
    }
}

void onTransferDone(const std::shared_ptr<Transfer>& t, CURLcode code) {
    if (t->finished) return;
    if (code != CURLE_OK) {
        finishWith(t, std::make_exception_ptr(failureFromCurl(*t, code)));
        return;
    }
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->response.status = int(status);
    t->response.url = t->request.url;
    const auto& rule = t->request.validateStatus ? t->request.validateStatus : t->options->validateStatus;
    const bool accepted = rule ? rule(t->response.status) : (status >= 200 && status < 300);
    if (!accepted) {
        auto answer = std::make_shared<HttpResponse>(std::move(t->response));
        finishWith(t, std::make_exception_ptr(HttpFailure(
                          HttpFailureKind::badResponse,
                          QStringLiteral("The request returned an invalid status code of %1.").arg(answer->status),
                          std::nullopt, answer)));
        return;
    }
    finishWith(t, std::move(t->response));
}

bool isPresetCapable(const QUrl& url) { return url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"); }

struct ConnectRace {
    CancellationToken token;
    bool timedOut = false;
};

} // namespace

HttpClient::HttpClient(HttpClientOptions options)
    : _shared(std::make_shared<HttpClientOptions>(std::move(options))), _options(*_shared) {
    _options.extraTrustAnchorsPem += localTrustAnchors();
}

HttpClient::~HttpClient() = default;

QStringList HttpClient::localTrustAnchors() { return BuildConfig::instance().stringList("testTrustAnchorsPem"); }

Task<HttpResponse> HttpClient::get(QUrl url, CancellationToken token) {
    HttpRequest r;
    r.url = std::move(url);
    r.cancelToken = token;
    return send(std::move(r));
}

Task<HttpResponse> HttpClient::send(HttpRequest request) { return sendWith(_shared, std::move(request)); }

Task<HttpResponse> HttpClient::sendWith(std::shared_ptr<const HttpClientOptions> options, HttpRequest request) {
    // One store per distinct anchor set for the life of the process (a handful at most).
    static QHash<QString, std::shared_ptr<TrustAnchors>> anchorCache;
    Clock* clock = options->clock ? options->clock : &Clock::instance();
    auto& driver = CurlDriver::instance();
    if (!driver.onDone) driver.onDone = &onTransferDone;

    if (request.cancelToken.isCancelled()) throw HttpFailure(HttpFailureKind::cancelled, QStringLiteral("Request cancelled"));
    for (const auto& h : options->defaultHeaders) {
        bool present = false;
        for (const auto& r : request.headers) present = present || r.first.compare(h.first, Qt::CaseInsensitive) == 0;
        if (!present) request.headers.append(h);
    }
    if (options->onRequest) options->onRequest(request);

    const qint64 connectMs = request.connectTimeoutMs.value_or(options->connectTimeoutMs);
    const bool https = request.url.scheme() == QLatin1String("https");
    const int port = request.url.port(https ? 443 : 80);
    const QString host = request.url.host();

    auto t = std::make_shared<Transfer>();
    t->options = options;
    t->clock = clock;
    t->sendTimeoutMs = request.sendTimeoutMs.value_or(options->sendTimeoutMs);
    t->receiveTimeoutMs = request.receiveTimeoutMs.value_or(options->receiveTimeoutMs);
    qint64 connectLeftMs = connectMs;

    if (options->connector && isPresetCapable(request.url)) {
        const qint64 started = clock->monotonicMs();
        auto race = std::make_shared<ConnectRace>();
        const int outerCancel = request.cancelToken.onCancel([race] { race->token.cancel(); });
        Clock::TimerId timer = 0;
        if (connectMs > 0) {
            timer = clock->startTimer(connectMs, [race] {
                race->timedOut = true;
                race->token.cancel();
            });
        }
        std::exception_ptr failure;
        try {
            ConnectedSocket socket = co_await options->connector->connect(host, port, race->token);
            t->presetFd = socket.fd;
            QString address = socket.address.toString();
            if (socket.address.protocol() == QAbstractSocket::IPv6Protocol) address = QLatin1Char('[') + address + QLatin1Char(']');
            QHostAddress literal;
            if (!literal.setAddress(host)) {
                t->resolveList = curl_slist_append(t->resolveList,
                                                   QStringLiteral("%1:%2:%3").arg(host).arg(port).arg(address).toUtf8().constData());
            }
        } catch (const SocketException& e) {
            failure = std::make_exception_ptr(HttpFailure(HttpFailureKind::connectionError, e.error().message, e.error()));
        } catch (const OperationCancelled&) {
            failure = race->timedOut
                          ? std::make_exception_ptr(HttpFailure(HttpFailureKind::connectionTimeout,
                                                                phaseMessage(Phase::connecting, connectMs)))
                          : std::make_exception_ptr(HttpFailure(HttpFailureKind::cancelled, QStringLiteral("Request cancelled")));
        } catch (const std::exception& e) {
            failure = std::make_exception_ptr(HttpFailure(HttpFailureKind::connectionError, QString::fromUtf8(e.what())));
        }
        clock->cancelTimer(timer);
        request.cancelToken.removeCallback(outerCancel);
        if (failure) std::rethrow_exception(failure);
        if (request.cancelToken.isCancelled()) throw HttpFailure(HttpFailureKind::cancelled, QStringLiteral("Request cancelled"));
        if (connectMs > 0) connectLeftMs = std::max<qint64>(1, connectMs - (clock->monotonicMs() - started));
    }

    t->request = std::move(request);
    const HttpRequest& rq = t->request;
    std::shared_ptr<TrustAnchors> anchors;
    if (!options->extraTrustAnchorsPem.isEmpty()) {
        auto& cached = anchorCache[options->extraTrustAnchorsPem.join(QLatin1Char('\n'))];
        if (!cached) cached = std::make_shared<TrustAnchors>(options->extraTrustAnchorsPem);
        anchors = cached;
    }
    t->anchors = anchors;

    CURL* e = curl_easy_init();
    t->easy = e;
    curl_easy_setopt(e, CURLOPT_URL, rq.url.toEncoded().constData());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &openSocketCallback);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &sockoptCallback);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, t.get());
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &prereqCallback);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &progressCallback);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    if (options->idleConnectionTimeoutMs > 0) {
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, long(std::max<qint64>(1, options->idleConnectionTimeoutMs / 1000)));
    }
    if (t->presetFd >= 0) {
        // A connection opened by the connector serves this request only.
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    }
    if (anchors) {
        // The client's own store (system roots + anchors) replaces libcurl's; libcurl's shared CA
        // cache never sees the anchors.
        curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &sslContextCallback);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.get());
    }
    for (const QString& entry : options->resolveOverrides) t->resolveList = curl_slist_append(t->resolveList, entry.toUtf8().constData());
    if (t->resolveList) curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolveList);

    for (const auto& h : rq.headers) {
        t->headerList = curl_slist_append(t->headerList, (h.first + ": " + h.second).constData());
    }
    t->headerList = curl_slist_append(t->headerList, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);

    const QByteArray method = rq.method.toUpper();
    if (method == "GET" && rq.body.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(rq.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, rq.body.constData());
        if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
    }

    std::weak_ptr<Transfer> weak = t;
    t->cancelId = t->request.cancelToken.onCancel([weak] {
        auto tr = weak.lock();
        if (!tr || tr->finished) return;
        abortTransfer(tr.get(), std::make_exception_ptr(HttpFailure(HttpFailureKind::cancelled, QStringLiteral("Request cancelled"))));
    });
    armPhase(t, Phase::connecting, connectLeftMs);
    auto future = t->done.future();
    driver.add(t);
    HttpResponse response = co_await future;
    co_return response;
}

} // namespace qn
