/*
 * Runs HTTP requests as awaitable tasks on libcurl's multi-socket interface, driven by Qt's event
 * loop. A request waits out the start-up hold, gets its headers and time limits, and then either
 * travels over a socket from the connector or lets libcurl connect by itself. Each becomes a
 * Transfer whose raw pointer libcurl's callbacks receive, while the process-wide driver holds the
 * owning reference for as long as libcurl works on it. Completion, time-outs, size limits and
 * cancels all meet in one settling step, so a transfer has a single outcome. The library has to be
 * loaded before the driver exists, and the driver's completion handler set before a transfer is
 * added.
 */
#include "core/http/http_client.h"

#include "core/http/curl_library.h"
#include "core/http/loopback_guard.h"

#include "core/async/shared_future.h"
#include "core/config/build_config.h"
#include "core/http/proxy_environment.h"
#include "core/time/required_clock.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unordered_map>
#include <vector>

namespace qn {

namespace {

// Can throw HttpFailure when the library cannot be loaded, so code that must not throw has to
// avoid it until a transfer has got past startLibrary.
const curl_library::Api& curl() { return curl_library::api(); }

// The start-up's hold on requests (HttpClient::holdRequests): settled when released.
struct RequestHold {
    // Holds a value while requests are held; an empty one means they pass straight through.
    std::optional<Completer<void>> released;
    QPointer<QTimer> bound;  // goes with the application at the latest
};
RequestHold& requestHold() {
    static RequestHold hold;
    return hold;
}

// The system's hashed certificate directory (OpenSSL's default, or SSL_CERT_DIR), when it has one
// and no bundle is named in SSL_CERT_FILE: OpenSSL then reads only the roots a chain needs. The
// whole bundle (about 140 certificates, 1.7 MB once parsed) is read otherwise.
QByteArray hashedSystemCertificateDir() {
    // An explicitly named bundle switches the directory route off, so the caller falls back to the
    // default paths, which take that variable into account.
    if (!qEnvironmentVariableIsEmpty(X509_get_default_cert_file_env())) return {};
    QByteArray dirs = qgetenv(X509_get_default_cert_dir_env());
    if (dirs.isEmpty()) dirs = X509_get_default_cert_dir();
    // The answer for the last list looked at: the list does not change in a process but in tests.
    static QMutex mutex;
    static QByteArray lookedAt;
    static bool hashed = false;
    const QMutexLocker lock(&mutex);
    // The directories are scanned again only when the list differs from the last one; the mutex
    // guards this remembered pair.
    if (dirs != lookedAt) {
        // The names OpenSSL looks up: eight hex digits of the subject hash and a counter, as in
        // 0a1b2c3d.0. Ordinary names such as root.pem do not match.
        static const QRegularExpression name(QStringLiteral("^[0-9a-f]{8}\\.[0-9]+$"));
        bool any = false;
        // One matching file in one directory is enough for the whole colon-separated list to count
        // as hashed.
        for (const QByteArray& dir : dirs.split(':')) {
            QDirIterator entries(QString::fromLocal8Bit(dir), QDir::Files);
            while (!any && entries.hasNext()) any = name.match(entries.nextFileInfo().fileName()).hasMatch();
        }
        lookedAt = dirs;
        hashed = any;
    }
    return hashed ? dirs : QByteArray();
}

// The system store plus extra anchors, built once and shared by the transfers of one client, so
// a new connection does not reload the system's roots.
struct TrustAnchors {
    // Holds one reference of its own to each certificate. The store takes another when a
    // certificate is added, so the destructor releases these separately from the store.
    std::vector<X509*> certificates;
    X509_STORE* store = nullptr;
    explicit TrustAnchors(const QStringList& pems) {
        store = X509_STORE_new();
        if (const QByteArray dir = hashedSystemCertificateDir(); store && !dir.isEmpty()) {
            X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
            if (lookup) X509_LOOKUP_add_dir(lookup, dir.constData(), X509_FILETYPE_PEM);
        } else if (store) {
            X509_STORE_set_default_paths(store);
        }
        for (const QString& pem : pems) {
            const QByteArray bytes = pem.toUtf8();
            // The BIO reads the bytes in place without copying them, so `bytes` has to outlive it.
            // One PEM text may hold several certificates, which the loop below reads until none is
            // left.
            BIO* bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
            if (!bio) continue;
            while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certificates.push_back(cert);
            // Reading past the last certificate leaves an error in OpenSSL's per-thread queue;
            // left there, it could be taken for the failure of a later TLS call on this thread.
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

// The state of one request inside libcurl. The driver's map keeps it alive while the handle is in
// the multi handle, which is what makes the raw pointers given to the callbacks valid.
struct Transfer : std::enable_shared_from_this<Transfer> {
    CURL* easy = nullptr;
    std::shared_ptr<const HttpClientOptions> options;
    std::shared_ptr<TrustAnchors> anchors;
    HttpRequest request;
    HttpResponse response;
    Completer<HttpResponse> done;
    curl_slist* headerList = nullptr;
    curl_slist* resolveList = nullptr;
    QString proxyHost;  // the proxy libcurl connects to, when there is one
    Clock* clock = nullptr;
    Phase phase = Phase::connecting;
    // Zero or less means that the phase has no limit of its own; the total deadline still applies.
    qint64 phaseLimitMs = 0;
    // Moved forward by the data callbacks without touching the timer; onPhaseTimer works out the
    // remaining pause when it wakes.
    qint64 lastActivityMs = 0;
    Clock::TimerId timer = 0;
    bool timerArmed = false;
    // Set once by settle; later time-outs, cancels and completions see it and do nothing.
    bool finished = false;
    // Belongs to the transfer until libcurl asks for a socket. From then on presetTaken is set and
    // libcurl closes it.
    int presetFd = -1;
    bool presetTaken = false;
    int cancelId = 0;
    // libcurl writes its message here while the transfer runs, so the buffer has to live as long
    // as the handle.
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    qint64 sendTimeoutMs = 0;
    qint64 receiveTimeoutMs = 0;
    // Starts at -1 so that the first report, even one of 0 bytes, counts as activity.
    curl_off_t lastUploaded = -1;
    // Receive progress not yet told to the request's observer.
    curl_off_t progressReceived = -1;
    curl_off_t progressTotal = -1;
    curl_off_t progressTold = -1;
    bool progressPosted = false;
    // The whole request ends here (monotonic), whatever its phase.
    std::optional<qint64> deadlineAt;
    qint64 totalLimitMs = 0;
    qint64 maxBodyBytes = 0;
    // Adds up over all header blocks of the transfer, interim answers included, and is not reset
    // between them.
    qint64 headerBytes = 0;
    // Set when the answer outgrew its limits; the transfer is then aborted and its body dropped.
    std::optional<QString> tooLarge;
    // Set when the caller waits for the connection (and its TLS) to be ready.
    bool watchEstablished = false;
    bool established = false;
    Completer<bool> establishedSignal;

    // Each release is guarded by its own handle: when the library failed to load, all of them are
    // null and curl(), which would throw out of a destructor, is not called. The socket is closed
    // here only if libcurl did not take it over.
    ~Transfer() {
        if (headerList) curl().slist_free_all(headerList);
        if (resolveList) curl().slist_free_all(resolveList);
        if (easy) curl().easy_cleanup(easy);
        if (presetFd >= 0 && !presetTaken) closeSocket(presetFd);
    }
};

// Joins libcurl to the event loop: libcurl says which sockets and which time-out it cares about,
// and the driver watches them and reports back through action.
class CurlDriver : public QObject {
public:
    static CurlDriver& instance() {
        // Lives for the process: libcurl's connection pool and its sockets outlast any client.
        static CurlDriver* driver = new CurlDriver();
        return *driver;
    }

    void add(const std::shared_ptr<Transfer>& t) {
        // Stored before libcurl sees the handle, since its callbacks rely on a living owner.
        _transfers[t->easy] = t;
        curl().multi_add_handle(_multi, t->easy);
    }

    // Takes a transfer out of libcurl without a result of its own (aborts, cancels).
    std::shared_ptr<Transfer> detach(Transfer* t) {
        auto it = _transfers.find(t->easy);
        if (it == _transfers.end()) return nullptr;
        // Keeps the transfer alive past the erase; otherwise its destructor could clean up the
        // easy handle before it is removed from the multi handle. A null result means that the
        // transfer had already left the driver.
        auto keep = it->second;
        _transfers.erase(it);
        curl().multi_remove_handle(_multi, t->easy);
        return keep;
    }

    std::function<void(const std::shared_ptr<Transfer>&, CURLcode)> onDone;

private:
    // The notifiers for one socket. libcurl stores the pointer for the socket through multi_assign
    // and passes it back on later calls, so no separate table is needed.
    struct SocketWatch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    CurlDriver() {
        curl().global_init(CURL_GLOBAL_DEFAULT);
        _multi = curl().multi_init();
        curl().multi_setopt(_multi, CURLMOPT_SOCKETFUNCTION, &CurlDriver::socketCallback);
        curl().multi_setopt(_multi, CURLMOPT_SOCKETDATA, this);
        curl().multi_setopt(_multi, CURLMOPT_TIMERFUNCTION, &CurlDriver::timerCallback);
        curl().multi_setopt(_multi, CURLMOPT_TIMERDATA, this);
        _timer.setSingleShot(true);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] { action(CURL_SOCKET_TIMEOUT, 0); });
    }

    static int socketCallback(CURL*, curl_socket_t s, int what, void* userp, void* socketp) {
        auto* self = static_cast<CurlDriver*>(userp);
        auto* watch = static_cast<SocketWatch*>(socketp);
        // libcurl is done with this socket: the notifiers go, and the stored pointer is cleared so
        // that it is not handed back after the deletion.
        if (what == CURL_POLL_REMOVE) {
            if (watch) {
                self->dropWatch(watch);
                curl().multi_assign(self->_multi, s, nullptr);
            }
            return 0;
        }
        if (!watch) {
            watch = new SocketWatch();
            curl().multi_assign(self->_multi, s, watch);
        }
        const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        // Brings one notifier in line with what libcurl wants now. An unwanted one is disabled at
        // once but deleted later, because this may run inside that notifier's own activated
        // signal.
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

    // A negative time-out means that no timer is wanted. A time-out of 0 also goes through the
    // timer, because libcurl must not be re-entered from its own callback.
    static int timerCallback(CURLM*, long timeoutMs, void* userp) {
        auto* self = static_cast<CurlDriver*>(userp);
        if (timeoutMs < 0) self->_timer.stop();
        else self->_timer.start(int(timeoutMs));
        return 0;
    }

    // Every socket event and time-out enters libcurl here, and transfers that ended during the
    // call are gathered right after it.
    void action(curl_socket_t s, int flags) {
        int running = 0;
        curl().multi_socket_action(_multi, s, flags, &running);
        collect();
    }

    // Works in three passes. The messages are read first, because removing a handle invalidates
    // what they point to; then the handles are removed; only then are the results reported, since
    // handling a result may change the set of transfers. The shared pointers in `finished` keep
    // the transfers alive throughout.
    void collect() {
        std::vector<std::pair<std::shared_ptr<Transfer>, CURLcode>> finished;
        int left = 0;
        while (CURLMsg* msg = curl().multi_info_read(_multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = _transfers.find(msg->easy_handle);
            if (it == _transfers.end()) continue;
            finished.emplace_back(it->second, msg->data.result);
        }
        for (auto& [t, code] : finished) {
            _transfers.erase(t->easy);
            curl().multi_remove_handle(_multi, t->easy);
        }
        for (auto& [t, code] : finished) onDone(t, code);
    }

    CURLM* _multi = nullptr;
    QTimer _timer;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> _transfers;
};

QString totalMessage(qint64 ms) { return QStringLiteral("Request took longer than its %1 ms in total").arg(ms); }

QString phaseMessage(Phase phase, qint64 ms) {
    switch (phase) {
    case Phase::connecting: return QStringLiteral("Connection timed out after %1 ms").arg(ms);
    case Phase::sending: return QStringLiteral("Sending timed out after %1 ms").arg(ms);
    case Phase::receiving: return QStringLiteral("Receiving timed out after %1 ms").arg(ms);
    }
    return {};
}

// The total deadline uses this mapping too: a request that runs out of total time while receiving
// fails as receiveTimeout, with the message telling the two apart.
HttpFailureKind phaseKind(Phase phase) {
    switch (phase) {
    case Phase::connecting: return HttpFailureKind::connectionTimeout;
    case Phase::sending: return HttpFailureKind::sendTimeout;
    case Phase::receiving: return HttpFailureKind::receiveTimeout;
    }
    return HttpFailureKind::other;
}

// Tells the waiter whether the connection became ready. When settle calls it for a transfer that
// failed before that point, the answer is false and the waiter goes on to read the error.
void signalEstablished(const std::shared_ptr<Transfer>& t) {
    if (t->watchEstablished) t->establishedSignal.complete(t->established);
}

// Ends the transfer's timers and cancel hook once; false when it had already ended.
bool settle(const std::shared_ptr<Transfer>& t) {
    if (t->finished) return false;
    t->finished = true;
    signalEstablished(t);
    if (t->timerArmed) t->clock->cancelTimer(t->timer);
    t->timerArmed = false;
    t->request.cancelToken.removeCallback(t->cancelId);
    return true;
}

void finishWith(const std::shared_ptr<Transfer>& t, std::exception_ptr error) {
    if (settle(t)) t->done.completeError(error);
}

void finishWith(const std::shared_ptr<Transfer>& t, HttpResponse response) {
    if (settle(t)) t->done.complete(std::move(response));
}

// Takes the transfer out of libcurl before completing it, so no callback arrives for a request
// that has already failed. If the driver no longer has it, nothing happens.
void abortTransfer(Transfer* raw, std::exception_ptr error) {
    auto t = CurlDriver::instance().detach(raw);
    if (t) finishWith(t, error);
}

void onPhaseTimer(std::weak_ptr<Transfer> weak);

// One timer serves both limits: the pause of the current phase and the total deadline.
void rearm(const std::shared_ptr<Transfer>& t) {
    if (t->timerArmed) t->clock->cancelTimer(t->timer);
    t->timerArmed = false;
    std::optional<qint64> wake;
    if (t->phaseLimitMs > 0) wake = t->lastActivityMs + t->phaseLimitMs;
    if (t->deadlineAt) wake = wake ? std::min(*wake, *t->deadlineAt) : *t->deadlineAt;
    if (!wake) return;
    std::weak_ptr<Transfer> weak = t;
    t->timer = t->clock->startTimer(std::max<qint64>(0, *wake - t->clock->monotonicMs()), [weak] { onPhaseTimer(weak); });
    t->timerArmed = true;
}

// Decides on waking whether a limit has really passed. With a 15000 ms limit armed at 0 and data
// seen at 9000, the wake at 15000 finds a pause of only 6000 and sets the timer for another 9000.
// The deadline is checked first, so it wins when both are due.
void onPhaseTimer(std::weak_ptr<Transfer> weak) {
    auto t = weak.lock();
    if (!t || t->finished) return;
    t->timerArmed = false;
    const qint64 now = t->clock->monotonicMs();
    if (t->deadlineAt && now >= *t->deadlineAt) {
        abortTransfer(t.get(), std::make_exception_ptr(HttpFailure(phaseKind(t->phase), totalMessage(t->totalLimitMs))));
        return;
    }
    if (t->phaseLimitMs > 0 && now - t->lastActivityMs >= t->phaseLimitMs) {
        abortTransfer(t.get(), std::make_exception_ptr(
                                   HttpFailure(phaseKind(t->phase), phaseMessage(t->phase, t->phaseLimitMs))));
        return;
    }
    rearm(t);
}

// Entering a phase counts as activity, so its limit runs in full from now; the total deadline is
// not moved.
void armPhase(const std::shared_ptr<Transfer>& t, Phase phase, qint64 limitMs) {
    t->phase = phase;
    t->phaseLimitMs = limitMs;
    t->lastActivityMs = t->clock->monotonicMs();
    rearm(t);
}

// Returning less than was offered makes libcurl abort the transfer.
size_t refuseTooLarge(Transfer* t, const QString& why) {
    // The reason is recorded because libcurl itself reports just an aborted write; onTransferDone
    // looks here before it looks at the code. Dropping the body frees what had been collected.
    t->tooLarge = why;
    t->response.body = QByteArray();
    return 0;
}

size_t writeCallback(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    if (t->tooLarge) return 0;
    // Checked before appending, so the stored body does not exceed the limit: with a limit of 100
    // and 90 bytes stored, 10 more are accepted and 20 are refused. A limit of 0 or less means
    // none.
    if (t->maxBodyBytes > 0 && qint64(t->response.body.size()) + qint64(size * n) > t->maxBodyBytes)
        return refuseTooLarge(t, QStringLiteral("Answer larger than %1 bytes").arg(t->maxBodyBytes));
    t->response.body.append(data, qsizetype(size * n));
    t->lastActivityMs = t->clock->monotonicMs();
    return size * n;
}

// libcurl calls this once per header line, status lines and the closing blank line included.
size_t headerCallback(char* data, size_t size, size_t n, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    const size_t total = size * n;
    t->headerBytes += qint64(total);
    if (t->headerBytes > kMaxHeaderBytes)
        return refuseTooLarge(t, QStringLiteral("Answer headers larger than %1 bytes").arg(kMaxHeaderBytes));
    QByteArray line(data, qsizetype(total));
    t->lastActivityMs = t->clock->monotonicMs();
    if (t->phase != Phase::receiving) t->phase = Phase::receiving;
    // A new status line starts a new answer, so headers of an interim answer or of a proxy's reply
    // to CONNECT do not mix with the final ones.
    if (line.startsWith("HTTP/")) {
        t->response.headers.clear();
        return total;
    }
    // Lines without a name, such as the closing blank one, are skipped. "Content-Type: text/html"
    // is stored as content-type and text/html, and repeated headers stay separate entries in their
    // order. A HEAD answer may announce any length, since no body follows; an unannounced or
    // wrongly announced length is still caught by writeCallback.
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // An announced length over the limit is refused before any of the body is read.
        if (name == "content-length" && t->maxBodyBytes > 0 && t->request.method.toUpper() != "HEAD" &&
            value.toLongLong() > t->maxBodyBytes)
            return refuseTooLarge(t, QStringLiteral("Answer larger than %1 bytes").arg(t->maxBodyBytes));
        t->response.headers.append({name, value});
    }
    return total;
}

// libcurl calls these while the driver owns the transfer.
int prereqCallback(void* userp, char*, char*, int, int) {
    // libcurl calls this when the connection, TLS included, is ready and the request is about to
    // be sent, which makes it the end of the connecting phase. Without a body there is nothing to
    // wait for in sending, so the receive limit starts at once.
    auto t = static_cast<Transfer*>(userp)->shared_from_this();
    if (!t->established) {
        t->established = true;
        // Waiters resume outside libcurl's callback.
        if (t->watchEstablished) {
            std::weak_ptr<Transfer> weak = t;
            QTimer::singleShot(0, &CurlDriver::instance(), [weak] {
                if (auto tr = weak.lock()) signalEstablished(tr);
            });
        }
    }
    if (!t->request.body.isEmpty()) armPhase(t, Phase::sending, t->sendTimeoutMs);
    else armPhase(t, Phase::receiving, t->receiveTimeoutMs);
    return CURL_PREREQFUNC_OK;
}

// Tells the observer the latest figures from the event loop, so it may cancel or end the request.
void tellProgress(const std::shared_ptr<Transfer>& t) {
    // Cleared before the observer runs, so that progress arriving later can post a new call.
    t->progressPosted = false;
    if (t->finished || !t->request.onReceiveProgress || t->progressReceived == t->progressTold) return;
    t->progressTold = t->progressReceived;
    // A copy, so that the callable stays alive even if the observer ends the request that holds
    // it.
    const auto observer = t->request.onReceiveProgress;
    observer(static_cast<qint64>(t->progressReceived), static_cast<qint64>(t->progressTotal));
}

int progressCallback(void* userp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto t = static_cast<Transfer*>(userp)->shared_from_this();
    if (t->request.onReceiveProgress && dlnow > 0 && dlnow != t->progressReceived) {
        t->progressReceived = dlnow;
        // An unknown total is passed on as -1: 4096 bytes received with a total of 0 are reported
        // as 4096 and -1.
        t->progressTotal = dltotal > 0 ? dltotal : -1;
        // At most one call is pending, so a burst of reports reaches the observer as one call with
        // the latest figures.
        if (!t->progressPosted) {
            t->progressPosted = true;
            std::weak_ptr<Transfer> weak = t;
            QTimer::singleShot(0, &CurlDriver::instance(), [weak] {
                if (auto tr = weak.lock()) tellProgress(tr);
            });
        }
    }
    // The rest tracks the upload. Only a changed byte count is activity, because libcurl also
    // calls this when nothing has moved.
    if (t->phase != Phase::sending) return 0;
    if (ulnow != t->lastUploaded) {
        t->lastUploaded = ulnow;
        t->lastActivityMs = t->clock->monotonicMs();
    }
    // Once the whole body is out, the wait for the answer counts against the receive limit instead
    // of the send limit.
    if (ultotal > 0 && ulnow >= ultotal) armPhase(t, Phase::receiving, t->receiveTimeoutMs);
    return 0;
}

curl_socket_t openSocketCallback(void* userp, curlsocktype purpose, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(userp);
    // The connector's socket can be handed out once. A second request for a socket is refused
    // rather than opening a connection of libcurl's own to an address the connector did not
    // choose.
    if (t->presetFd >= 0) {
        if (t->presetTaken || purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
        t->presetTaken = true;
        return t->presetFd;
    }
    if (loopback_guard::refusesAddress(&address->addr)) return CURL_SOCKET_BAD;
    // Close-on-exec keeps the connection out of programs this process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// For a connector's socket this tells libcurl to skip its own connect call, as the TCP connection
// already exists.
int sockoptCallback(void* userp, curl_socket_t, curlsocktype) {
    auto* t = static_cast<Transfer*>(userp);
    return t->presetFd >= 0 ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
}

// Installs the shared store in the context of a new TLS connection. The context takes a reference
// of its own, so one store can serve many connections. Without a store the connection fails
// instead of going on with other roots.
CURLcode sslContextCallback(CURL*, void* sslctx, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    if (!t->anchors->store) return CURLE_SSL_CACERT_BADFILE;
    curl().ssl_ctx_set1_cert_store(static_cast<SSL_CTX*>(sslctx), t->anchors->store);
    return CURLE_OK;
}

HttpFailure failureFromCurl(const Transfer& t, CURLcode code) {
    const QString host = t.request.url.host();
    // libcurl's detailed message is preferred; the general text for the code stands in when the
    // buffer is empty.
    QString detail = QString::fromUtf8(t.errorBuffer);
    if (detail.isEmpty()) detail = QString::fromUtf8(curl().easy_strerror(code));
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: {
        const QString message = QStringLiteral("Failed host lookup: '%1'").arg(host);
        return HttpFailure(HttpFailureKind::connectionError, message, SocketError{SocketErrorKind::dnsLookup, message});
    }
    case CURLE_COULDNT_CONNECT: {
        // libcurl has one code for every failed connect, so the system's error number is read to
        // tell a refused connection from an unreachable network or host.
        long err = 0;
        curl().easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &err);
        SocketError inner{SocketErrorKind::other, detail};
        if (err == ECONNREFUSED) inner = {SocketErrorKind::refused, QStringLiteral("Connection refused")};
        else if (err == ENETUNREACH) inner = {SocketErrorKind::unreachable, QStringLiteral("Network is unreachable")};
        else if (err == EHOSTUNREACH) inner = {SocketErrorKind::unreachable, QStringLiteral("No route to host")};
        return HttpFailure(HttpFailureKind::connectionError, inner.message, inner);
    }
    // Covers libcurl's own time-outs, which are reported in terms of the phase the transfer was
    // in.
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

// The order matters: an oversized answer also ends with a libcurl error, so its own reason is
// looked at first. The status is judged only after a complete transfer, and a rejected status
// fails with the response moved into the failure.
void onTransferDone(const std::shared_ptr<Transfer>& t, CURLcode code) {
    if (t->finished) return;
    if (t->tooLarge) {
        finishWith(t, std::make_exception_ptr(HttpFailure(HttpFailureKind::bodyTooLarge, *t->tooLarge)));
        return;
    }
    if (code != CURLE_OK) {
        finishWith(t, std::make_exception_ptr(failureFromCurl(*t, code)));
        return;
    }
    long status = 0;
    curl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->response.status = int(status);
    t->response.url = t->request.url;
    if (!acceptsStatus(t->request, t->options->validateStatus, t->response.status)) {
        finishWith(t, std::make_exception_ptr(statusFailure(std::move(t->response))));
        return;
    }
    finishWith(t, std::move(t->response));
}

bool isPresetCapable(const QUrl& url) { return url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"); }

// Shared by the timer, the cancel hook and the waiting request. Both cancel the same token, so
// timedOut is what later tells a time-out from a cancelled request.
struct ConnectRace {
    CancellationToken token;
    Clock* clock = nullptr;
    Clock::TimerId timer = 0;
    bool timerArmed = false;
    bool timedOut = false;

    void stopTimer() {
        if (timerArmed) clock->cancelTimer(timer);
        timerArmed = false;
    }
};

// One request on its way through the connector: the prepared request and, once a socket has
// passed its handshake, the transfer that carries on over it.
struct SendContext {
    std::shared_ptr<const HttpClientOptions> options;
    HttpRequest request;
    Clock* clock = nullptr;
    std::optional<qint64> deadlineAt;
    qint64 totalLimitMs = 0;
    // Set by secureOver after a successful handshake; while it is null, no transfer has taken the
    // request over.
    std::shared_ptr<Transfer> secured;
};

// Returns null when there are no extra anchors, which leaves the choice of roots to newTransfer.
// The joined PEM texts are the key, so the same anchors in another order make a second store. The
// cache has no lock, so calls must stay on one thread.
std::shared_ptr<TrustAnchors> anchorsFor(const HttpClientOptions& options) {
    // One store per distinct anchor set for the life of the process (a handful at most).
    static QHash<QString, std::shared_ptr<TrustAnchors>> anchorCache;
    if (options.extraTrustAnchorsPem.isEmpty()) return nullptr;
    auto& cached = anchorCache[options.extraTrustAnchorsPem.join(QLatin1Char('\n'))];
    if (!cached) cached = std::make_shared<TrustAnchors>(options.extraTrustAnchorsPem);
    return cached;
}

// Builds the entry that makes libcurl use the connector's address for this host instead of looking
// it up, such as localhost:443:[::1], with brackets around IPv6. A literal address needs no entry,
// so the result is empty.
QString pinnedAddress(const QString& host, int port, const QHostAddress& address) {
    QHostAddress literal;
    if (literal.setAddress(host)) return {};
    QString text = address.toString();
    if (address.protocol() == QAbstractSocket::IPv6Protocol) text = QLatin1Char('[') + text + QLatin1Char(']');
    return QStringLiteral("%1:%2:%3").arg(host).arg(port).arg(text);
}

// Cancels `to` when `from` is cancelled, for as long as it lives.
class CancelLink {
public:
    CancelLink(const CancellationToken& from, const CancellationToken& to)
        : _from(from), _id(from.onCancel([to] { to.cancel(); })) {}
    CancelLink(const CancelLink&) = delete;
    CancelLink& operator=(const CancelLink&) = delete;
    ~CancelLink() { _from.removeCallback(_id); }

private:
    CancellationToken _from;
    int _id;
};

// Loads libcurl and starts its driver, at the first transfer. Throws HttpFailure when it cannot.
void startLibrary() {
    // Called first so that a failed load throws before the driver, whose constructor already needs
    // the library, is created.
    curl_library::api();
    auto& driver = CurlDriver::instance();
    if (!driver.onDone) driver.onDone = &onTransferDone;
}

// Until libcurl is loaded, a request's host is looked up first: one that does not resolve fails
// as libcurl would fail it, and an offline start never loads the library and those under it.
bool looksUpFirst(const QString& host, const HttpClientOptions& options, const std::optional<QUrl>& proxy) {
    // With a proxy the request's host is not ours to resolve, and a literal address needs no
    // lookup.
    if (curl_library::loaded() || proxy || host.isEmpty() || QHostAddress().setAddress(host)) return false;
    // An override of the form host:port:address already answers for the host, so the prefix up to
    // the first colon is compared, ignoring case.
    for (const QString& entry : options.resolveOverrides) {
        if (entry.startsWith(host + QLatin1Char(':'), Qt::CaseInsensitive)) return false;
    }
    return true;
}

// Throws the request's HttpFailure when the host has no address within the connect limit (or the
// total bound, whichever ends first), or when the request is cancelled meanwhile.
Task<> lookUpFirst(std::shared_ptr<const HttpClientOptions> options, QString host, qint64 connectMs, qint64 totalMs,
                   std::optional<qint64> deadlineAt, Clock* clock, CancellationToken cancel) {
    // This only finds out whether the host resolves; the addresses are not passed on, and libcurl
    // does its own lookup afterwards.
    const std::shared_ptr<HostResolver> resolver = options->resolver ? options->resolver : HostResolver::system();
    // libcurl's own bound on a connection when none is set.
    qint64 limitMs = connectMs > 0 ? connectMs : 300000;
    bool byTotal = false;
    // With a connect limit of 10000 and 4000 ms left until the deadline, the wait is 4000 ms and
    // the message names the total bound. A deadline already passed still leaves 1 ms.
    if (deadlineAt && *deadlineAt - clock->monotonicMs() < limitMs) {
        limitMs = std::max<qint64>(1, *deadlineAt - clock->monotonicMs());
        byTotal = true;
    }
    std::optional<QString> error;
    try {
        const std::optional<QList<QHostAddress>> found =
            co_await lookUpWithin(resolver, host, QAbstractSocket::AnyIPProtocol, limitMs, *clock, cancel);
        if (!found) {
            throw HttpFailure(HttpFailureKind::connectionTimeout,
                              byTotal ? totalMessage(totalMs) : phaseMessage(Phase::connecting, limitMs));
        }
        // A name without addresses is treated like a failed lookup, so both reach the caller as
        // the same kind of failure.
        if (found->isEmpty()) error = QStringLiteral("Failed host lookup: '%1'").arg(host);
    } catch (const OperationCancelled&) {
        throw HttpFailure(HttpFailureKind::cancelled, QStringLiteral("Request cancelled"));
    } catch (const SocketException& e) {
        error = e.error().message;
    }
    if (error) throw HttpFailure(HttpFailureKind::connectionError, *error, SocketError{SocketErrorKind::dnsLookup, *error});
}

// A libcurl transfer for the request; presetFd >= 0 is a socket already connected to the origin
// (pinned to its address), which then serves this one request.
// deadlineAt and totalLimitMs: the request's total bound (none when unset).
std::shared_ptr<Transfer> newTransfer(std::shared_ptr<const HttpClientOptions> options, Clock* clock, HttpRequest request,
                                      int presetFd, const QString& pinned, const std::optional<QUrl>& proxy,
                                      std::optional<qint64> deadlineAt, qint64 totalLimitMs) {
    auto t = std::make_shared<Transfer>();
    t->options = options;
    t->clock = clock;
    t->presetFd = presetFd;  // closed with the transfer should the library fail to load
    startLibrary();
    t->deadlineAt = deadlineAt;
    t->totalLimitMs = totalLimitMs;
    t->maxBodyBytes = request.maxBodyBytes.value_or(options->maxBodyBytes);
    t->sendTimeoutMs = request.sendTimeoutMs.value_or(options->sendTimeoutMs);
    t->receiveTimeoutMs = request.receiveTimeoutMs.value_or(options->receiveTimeoutMs);
    t->request = std::move(request);
    if (!pinned.isEmpty()) t->resolveList = curl().slist_append(t->resolveList, pinned.toUtf8().constData());
    // Refers to the stored request, not to the moved-from parameter. libcurl is given a pointer
    // into the body further down, so that body must stay where it is until the transfer ends.
    const HttpRequest& rq = t->request;
    t->anchors = anchorsFor(*options);

    CURL* e = curl().easy_init();
    // Stored at once, so that the destructor cleans the handle up if something below throws.
    t->easy = e;
    curl().easy_setopt(e, CURLOPT_URL, rq.url.toEncoded().constData());
    curl().easy_setopt(e, CURLOPT_PRIVATE, t.get());
    // Keeps libcurl from using signals for its time-outs, which would affect the whole
    // multi-threaded process.
    curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A transfer given up while its name is still being looked up leaves the lookup to its thread
    // instead of waiting for it on the event loop's (libcurl's threaded resolver joins it otherwise).
    curl().easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl().easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed; a 3xx answer goes through the status check like any other.
    curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // The certificate chain must lead to a known root, and the value 2 on the next line requires
    // the certificate to match the host name.
    curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl().easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl().easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl().easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl().easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &openSocketCallback);
    curl().easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
    curl().easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &sockoptCallback);
    curl().easy_setopt(e, CURLOPT_SOCKOPTDATA, t.get());
    curl().easy_setopt(e, CURLOPT_PREREQFUNCTION, &prereqCallback);
    curl().easy_setopt(e, CURLOPT_PREREQDATA, t.get());
    // Without this libcurl does not call the progress function, and both the upload tracking and
    // the receive progress depend on it.
    curl().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &progressCallback);
    curl().easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    // The proxy is decided here, so libcurl never reads the environment on its own.
    const QByteArray proxyText = proxy ? proxy->toEncoded() : QByteArray();
    if (proxy) t->proxyHost = proxy->host();
    curl().easy_setopt(e, CURLOPT_PROXY, proxyText.constData());
    if (options->idleConnectionTimeoutMs > 0) {
        // libcurl takes whole seconds: 15000 ms becomes 15, and 500 ms would become 0, so at least
        // 1 is passed.
        curl().easy_setopt(e, CURLOPT_MAXAGE_CONN, long(std::max<qint64>(1, options->idleConnectionTimeoutMs / 1000)));
    }
    if (presetFd >= 0 || !options->keepConnections) {
        // A connection opened by the connector serves this request only.
        curl().easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl().easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    }
    if (t->anchors) {
        // The client's own store (system roots + anchors) replaces libcurl's; libcurl's shared CA
        // cache never sees the anchors.
        curl().easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl().easy_setopt(e, CURLOPT_CAINFO, nullptr);
        curl().easy_setopt(e, CURLOPT_CAPATH, nullptr);
        curl().easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &sslContextCallback);
        curl().easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.get());
    } else if (const QByteArray dir = hashedSystemCertificateDir(); !dir.isEmpty()) {
        // libcurl's default reads the whole bundle as well as the directory.
        curl().easy_setopt(e, CURLOPT_CAINFO, nullptr);
        curl().easy_setopt(e, CURLOPT_CAPATH, dir.constData());
    }
    // Added after the pinned entry, if there is one. libcurl does not copy the list, so the
    // transfer frees it in its destructor.
    for (const QString& entry : options->resolveOverrides) t->resolveList = curl().slist_append(t->resolveList, entry.toUtf8().constData());
    if (t->resolveList) curl().easy_setopt(e, CURLOPT_RESOLVE, t->resolveList);

    for (const auto& h : rq.headers) {
        t->headerList = curl().slist_append(t->headerList, (h.first + ": " + h.second).constData());
    }
    // A name without a value removes the header libcurl may add for larger bodies, so the body is
    // sent without first waiting for an interim answer.
    t->headerList = curl().slist_append(t->headerList, "Expect:");
    curl().easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);

    const QByteArray method = rq.method.toUpper();
    if (method == "GET" && rq.body.isEmpty()) {
        curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        // The explicit size lets a body contain zero bytes and makes an empty POST announce a
        // length of 0. The body itself is not copied by libcurl.
        curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(rq.body.size()));
        curl().easy_setopt(e, CURLOPT_POSTFIELDS, rq.body.constData());
        // The body options imply POST, so another method, including a GET with a body, replaces
        // just the method name.
        if (method != "POST") curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
    }
    return t;
}

// Test builds: a host the request does not map to an address itself would be looked up by libcurl.
bool guardRefuses(const Transfer& t) {
    if (!loopback_guard::active()) return false;
    // With a proxy, the proxy's name is the one libcurl would look up.
    const QString host = t.proxyHost.isEmpty() ? t.request.url.host() : t.proxyHost;
    bool mapped = false;
    for (const curl_slist* entry = t.resolveList; entry && !mapped; entry = entry->next) {
        mapped = QString::fromUtf8(entry->data).startsWith(host + QLatin1Char(':'), Qt::CaseInsensitive);
    }
    return loopback_guard::refusesHost(host, mapped);
}

// The timer and the cancel hook are set up before libcurl gets the transfer, so a limit already
// runs when the first callback moves it to the next phase. An early refusal goes through
// finishWith, which undoes both.
void launch(const std::shared_ptr<Transfer>& t, qint64 connectLimitMs) {
    // Weak, so that a token outliving the request does not keep its transfer and buffers alive.
    std::weak_ptr<Transfer> weak = t;
    t->cancelId = t->request.cancelToken.onCancel([weak] {
        auto tr = weak.lock();
        if (!tr || tr->finished) return;
        abortTransfer(tr.get(), std::make_exception_ptr(HttpFailure(HttpFailureKind::cancelled, QStringLiteral("Request cancelled"))));
    });
    armPhase(t, Phase::connecting, connectLimitMs);
    // A connector's socket is already connected, so no lookup by libcurl is left to refuse.
    if (t->presetFd < 0 && guardRefuses(*t)) {
        const QString message = QStringLiteral("Failed host lookup: '%1' (outside the loopback)").arg(t->request.url.host());
        finishWith(t, std::make_exception_ptr(HttpFailure(HttpFailureKind::connectionError, message,
                                                          SocketError{SocketErrorKind::dnsLookup, message})));
        return;
    }
    CurlDriver::instance().add(t);
}

// Turns the transfer's failure into one the connector understands, naming the address tried. A
// time-out is reported with the handshake's limit, and other failures keep their socket error kind
// where they have one.
HandshakeException handshakeFailure(const HttpFailure& f, const ConnectedSocket& socket, int port, qint64 limitMs) {
    const QString where = QStringLiteral(", address = %1, port = %2").arg(socket.address.toString()).arg(port);
    if (f.kind() == HttpFailureKind::connectionTimeout) {
        return HandshakeException(
            {SocketErrorKind::connectTimeout, QStringLiteral("TLS handshake timed out after %1 ms").arg(limitMs) + where});
    }
    if (f.kind() == HttpFailureKind::badCertificate) return HandshakeException({SocketErrorKind::tls, f.message()});
    return HandshakeException({f.inner() ? f.inner()->kind : SocketErrorKind::other, f.message() + where});
}

// Starts the request over a socket the connector offers and waits until its TLS is up; the
// transfer then carries on by itself and is kept in the context.
Task<> secureOver(std::shared_ptr<SendContext> ctx, ConnectedSocket socket, qint64 limitMs, CancellationToken token) {
    // The socket belongs to this function from the start, so it is closed here when no transfer
    // will take it over.
    if (token.isCancelled()) {
        closeSocket(socket.fd);
        throw OperationCancelled();
    }
    const QUrl url = ctx->request.url;
    const int port = url.port(443);
    // The request is copied, not moved, because after a failed handshake the connector may call
    // again with another address.
    auto t = newTransfer(ctx->options, ctx->clock, ctx->request, socket.fd, pinnedAddress(url.host(), port, socket.address),
                         std::nullopt, ctx->deadlineAt, ctx->totalLimitMs);
    t->watchEstablished = true;
    auto established = t->establishedSignal.future();
    std::weak_ptr<Transfer> weak = t;
    const int cancelId = token.onCancel([weak] {
        if (auto tr = weak.lock()) abortTransfer(tr.get(), std::make_exception_ptr(OperationCancelled()));
    });
    launch(t, limitMs);
    // True comes from prereqCallback once TLS is up; false comes from settle when the transfer
    // ended before that.
    const bool ok = co_await established;
    token.removeCallback(cancelId);
    // The handshake's token no longer controls the transfer, but the request's own token and
    // deadline still do.
    if (ok) {
        ctx->secured = t;
        co_return;
    }
    if (token.isCancelled()) throw OperationCancelled();
    // The transfer has already settled here, so this wait just fetches its failure.
    auto done = t->done.future();
    try {
        co_await done;
    } catch (const HttpFailure& f) {
        throw handshakeFailure(f, socket, port, limitMs);
    }
    throw HandshakeException({SocketErrorKind::other, QStringLiteral("Connection ended before the request was sent")});
}

} // namespace

HttpClient::HttpClient(HttpClientOptions options)
    : _shared(std::make_shared<HttpClientOptions>(std::move(options))), _options(*_shared) {
    // The clock is checked at construction, so that requests can rely on it without testing for
    // null.
    requiredClock(_options.clock, "HttpClient");
    _options.extraTrustAnchorsPem += localTrustAnchors();
}

// Ends requests still under way: each one links this token to its own. They hold the options by
// shared pointer, so they can finish unwinding after the client is gone.
HttpClient::~HttpClient() { _ended.cancel(); }

void HttpClient::holdRequests(qint64 boundMs) {
    RequestHold& hold = requestHold();
    // While requests are held, a second call changes nothing; the first bound stays in force.
    if (hold.released) return;
    hold.released.emplace();
    // The bound keeps a start-up that never shows a frame from holding its requests for ever.
    hold.bound = new QTimer(QCoreApplication::instance());
    hold.bound->setSingleShot(true);
    QObject::connect(hold.bound, &QTimer::timeout, [] { releaseRequests(); });
    hold.bound->start(int(boundMs));
}

void HttpClient::releaseRequests() {
    RequestHold& hold = requestHold();
    if (!hold.released) return;
    // Moved out and reset before completing, so that code resumed by the completion finds no hold
    // in place.
    Completer<void> released = std::move(*hold.released);
    hold.released.reset();
    // Not from inside its own timeout: the timer goes once the event loop is back.
    if (QTimer* timer = hold.bound) {
        hold.bound = nullptr;
        timer->stop();
        timer->deleteLater();
    }
    released.complete();
}

QStringList HttpClient::localTrustAnchors() { return BuildConfig::instance().stringList("testTrustAnchorsPem"); }

Task<HttpResponse> HttpClient::get(QUrl url, CancellationToken token) {
    HttpRequest r;
    r.url = std::move(url);
    r.cancelToken = token;
    return send(std::move(r));
}

// Passes the options and the end token instead of the client itself, so the running request does
// not refer to this object.
Task<HttpResponse> HttpClient::send(HttpRequest request) { return sendWith(_shared, std::move(request), _ended); }

Task<HttpResponse> HttpClient::sendWith(std::shared_ptr<const HttpClientOptions> options, HttpRequest request,
                                        CancellationToken clientEnded) {
    // The request ends with its caller's token or with its client, whichever comes first.
    CancellationToken stop;
    const CancelLink byCaller(request.cancelToken, stop);
    const CancelLink byClient(clientEnded, stop);
    request.cancelToken = stop;
    if (const RequestHold& hold = requestHold(); hold.released) {
        // The future is taken before waiting, because releasing clears the completer in the shared
        // state.
        const SharedFuture<void> released = hold.released->future();
        co_await released;
    }
    // libcurl is loaded by the first transfer (newTransfer); a failure to is that request's.
    Clock* clock = options->clock;

    // Catches a cancel that came during the hold, before the request observer runs or the network
    // is touched.
    if (request.cancelToken.isCancelled()) throw HttpFailure(HttpFailureKind::cancelled, QStringLiteral("Request cancelled"));
    // A default is added only when the request has no header of that name in any case, so a
    // request's "accept" replaces a default "Accept".
    for (const auto& h : options->defaultHeaders) {
        bool present = false;
        for (const auto& r : request.headers) present = present || r.first.compare(h.first, Qt::CaseInsensitive) == 0;
        if (!present) request.headers.append(h);
    }
    if (options->onRequest) options->onRequest(request);

    const qint64 connectMs = request.connectTimeoutMs.value_or(options->connectTimeoutMs);
    const qint64 sendMs = request.sendTimeoutMs.value_or(options->sendTimeoutMs);
    const qint64 receiveMs = request.receiveTimeoutMs.value_or(options->receiveTimeoutMs);
    // The request's own total wins, then the client's, and an explicit 0 means no bound. Otherwise
    // it is the sum of the phases, provided each phase that applies has a limit: connect 10000 and
    // receive 15000 give 25000 without a body, and 30000 with a body and a send limit of 5000.
    qint64 totalMs = 0;
    if (request.totalTimeoutMs) totalMs = *request.totalTimeoutMs;
    else if (options->totalTimeoutMs) totalMs = *options->totalTimeoutMs;
    else if (connectMs > 0 && receiveMs > 0 && (request.body.isEmpty() || sendMs > 0))
        totalMs = connectMs + receiveMs + (request.body.isEmpty() ? 0 : sendMs);
    // Counted from here, so time spent in the start-up hold does not use up the request's total.
    const std::optional<qint64> deadlineAt =
        totalMs > 0 ? std::optional<qint64>(clock->monotonicMs() + totalMs) : std::nullopt;
    const bool https = request.url.scheme() == QLatin1String("https");
    const int port = request.url.port(https ? 443 : 80);
    const QString host = request.url.host();
    const std::optional<QUrl> proxy = options->findProxy ? options->findProxy(request.url) : proxyFromEnvironment(request.url);
    qint64 connectLeftMs = connectMs;
    int presetFd = -1;
    QString pinned;

    // A proxied request connects plainly to the proxy; libcurl runs the tunnel and the TLS.
    if (options->connector && isPresetCapable(request.url) && !proxy) {
        const qint64 started = clock->monotonicMs();
        auto ctx = std::make_shared<SendContext>();
        ctx->options = options;
        ctx->request = request;
        ctx->clock = clock;
        ctx->deadlineAt = deadlineAt;
        ctx->totalLimitMs = totalMs;
        SocketSecurer securer;
        // For https the connector runs the handshake through this securer and the transfer keeps
        // the socket. For http there is none, and the connected socket comes back to this
        // function.
        if (https) {
            securer = [ctx](ConnectedSocket socket, qint64 limitMs, CancellationToken token) {
                return secureOver(ctx, socket, limitMs, token);
            };
        }
        auto race = std::make_shared<ConnectRace>();
        race->clock = clock;
        // The connection race ends with the connect limit or the total bound, whichever is first.
        const qint64 raceMs = connectMs > 0 && totalMs > 0 ? std::min(connectMs, totalMs) : std::max(connectMs, totalMs);
        if (raceMs > 0) {
            race->timerArmed = true;
            race->timer = clock->startTimer(raceMs, [race] {
                // Marked as fired first, so that stopTimer does not cancel a timer that no longer
                // exists.
                race->timerArmed = false;
                race->timedOut = true;
                race->token.cancel();
            });
        }
        // A cancel may come from an owner whose clock goes right after: the timer goes now, since
        // this frame resumes only later.
        const int outerCancel = request.cancelToken.onCancel([race] {
            race->stopTimer();
            race->token.cancel();
        });
        std::exception_ptr failure;
        try {
            ConnectedSocket socket = co_await options->connector->connect(host, port, race->token, securer);
            // A plain socket is owned by this function until newTransfer takes it; a secured one
            // already belongs to its transfer.
            if (!https) {
                presetFd = socket.fd;
                pinned = pinnedAddress(host, port, socket.address);
            }
        } catch (const HandshakeException& e) {
            // Raised as it is only for a literal address, which has nothing else to try.
            failure = std::make_exception_ptr(HttpFailure(
                e.error().kind == SocketErrorKind::tls ? HttpFailureKind::badCertificate : HttpFailureKind::connectionTimeout,
                e.error().message, e.error()));
        } catch (const SocketException& e) {
            failure = std::make_exception_ptr(HttpFailure(HttpFailureKind::connectionError, e.error().message, e.error()));
        } catch (const HttpFailure&) {
            // The HTTP library could not be loaded for the handshake.
            failure = std::current_exception();
        } catch (const OperationCancelled&) {
            // Either the timer or the caller cancelled the race token, and timedOut tells which.
            // The message names the connect limit when that was the one in force.
            failure = race->timedOut
                          ? std::make_exception_ptr(HttpFailure(HttpFailureKind::connectionTimeout,
                                                                raceMs == connectMs ? phaseMessage(Phase::connecting, connectMs)
                                                                                    : totalMessage(totalMs)))
                          : std::make_exception_ptr(HttpFailure(HttpFailureKind::cancelled, QStringLiteral("Request cancelled")));
        } catch (const std::exception& e) {
            failure = std::make_exception_ptr(HttpFailure(HttpFailureKind::connectionError, QString::fromUtf8(e.what())));
        }
        // Done after success and failure alike: a timer still running would cancel a race that is
        // already over.
        race->stopTimer();
        request.cancelToken.removeCallback(outerCancel);
        // The request may be cancelled after the connector has succeeded but before this code
        // resumes; the connection is then given up below.
        if (!failure && request.cancelToken.isCancelled()) {
            failure = std::make_exception_ptr(HttpFailure(HttpFailureKind::cancelled, QStringLiteral("Request cancelled")));
        }
        if (failure) {
            // A transfer that got past its handshake just before the attempt ended goes with it.
            if (ctx->secured) abortTransfer(ctx->secured.get(), failure);
            // No transfer owns the plain socket yet, so it has to be closed here.
            if (presetFd >= 0) closeSocket(presetFd);
            std::rethrow_exception(failure);
        }
        // The transfer has been running since its handshake, under the request's token and
        // deadline, so all that is left is to wait for its result.
        if (ctx->secured) {
            auto done = ctx->secured->done.future();
            HttpResponse response = co_await done;
            co_return response;
        }
        // What the connector used comes off the connect limit: 10000 with 3000 spent leaves 7000.
        // It stays at 1 or more, because 0 would switch the limit off.
        if (connectMs > 0) connectLeftMs = std::max<qint64>(1, connectMs - (clock->monotonicMs() - started));
    }

    // Skipped when a connected socket is at hand, since its address is already known.
    if (presetFd < 0 && looksUpFirst(host, *options, proxy)) {
        const qint64 started = clock->monotonicMs();
        co_await lookUpFirst(options, host, connectMs, totalMs, deadlineAt, clock, request.cancelToken);
        if (connectMs > 0) connectLeftMs = std::max<qint64>(1, connectMs - (clock->monotonicMs() - started));
    }

    // From here the transfer owns the socket and the request; it closes the socket itself if the
    // library cannot be loaded.
    auto t = newTransfer(options, clock, std::move(request), presetFd, pinned, proxy, deadlineAt, totalMs);
    // Taken before launch, which may already settle the transfer when the loopback guard refuses
    // its host.
    auto future = t->done.future();
    launch(t, connectLeftMs);
    HttpResponse response = co_await future;
    co_return response;
}

} // namespace qn
