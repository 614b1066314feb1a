/*
 * Decides whether a crash-report event is sent and in what form, by running it through an ordered
 * list of rules where the first rule that matches returns. The helpers in sentry_filter only read
 * the event JSON and answer narrow questions about it, while SentryEventFilter does the changing,
 * sampling and dropping. An event enters through beforeSend, goes through filter, and if kept
 * leaves through finish, which redacts it. The order of the rules carries meaning, since an early
 * match hides the event from the later ones. Matching is mostly by substring on exception types
 * and values, against host lists taken from the build configuration.
 */
#include "services/telemetry/sentry_event_filter.h"

#include "core/config/build_config.h"
#include "core/log/log.h"
#include "services/telemetry/sentry_client.h"
#include "services/telemetry/windows_diagnostics_service.h"
#include "utils/diagnostic_ip_redactor.h"

#include <QRegularExpression>
#include <QUrl>

namespace qn {

namespace sentry_filter {

namespace {

// A value that is not a string reads as empty text, so callers can pass a null Json for an absent
// field and simply fail their comparison.
QString text(const Json& j) { return j.is_string() ? toQString(j.get<std::string>()) : QString(); }

// The result points into j, so it is good only while j lives and that member is not replaced.
const Json* member(const Json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// Stops at the first key that is absent or whose parent is not an object, so a malformed event
// gives nullptr rather than an exception.
const Json* path(const Json& j, std::initializer_list<const char*> keys) {
    const Json* at = &j;
    for (const char* k : keys) {
        at = member(*at, k);
        if (!at) return nullptr;
    }
    return at;
}

QStringList lowered(const QStringList& in) {
    QStringList out;
    for (const QString& s : in) out << s.toLower();
    return out;
}

// Case-sensitive: callers pass signals that went through lowered(), so the needle has to be
// lower-case too.
bool anyContains(const QStringList& signals_, const QString& needle) {
    for (const QString& s : signals_)
        if (s.contains(needle)) return true;
    return false;
}

const Json& exceptions(const Json& event) {
    // Static because the function returns a reference; a local array would be gone by the time the
    // caller loops over it.
    static const Json empty = Json::array();
    const Json* values = path(event, {"exception", "values"});
    return values && values->is_array() ? *values : empty;
}

QString tag(const Json& event, const char* key) {
    const Json* v = path(event, {"tags", key});
    return v ? text(*v) : QString();
}

// True for a tag of any JSON type, even one that tag() would read as empty text.
bool hasTag(const Json& event, const char* key) { return path(event, {"tags", key}) != nullptr; }

QString requestUrl(const Json& event) {
    const Json* v = path(event, {"request", "url"});
    return v ? text(*v) : QString();
}

// Only an integer counts. A status sent as the string "503" gives nullopt, and the caller then has
// to find it in the exception texts.
std::optional<int> responseStatus(const Json& event) {
    const Json* v = path(event, {"contexts", "response", "status_code"});
    if (!v || !v->is_number_integer()) return std::nullopt;
    return int(v->get<qint64>());
}

// Names of the error types as this client's events carry them (lower-cased).
const QString kSocketError = QStringLiteral("socketexception");
const QString kPlainClientError = QStringLiteral("clientexception");
const QString kAppHttpClientError = QStringLiteral("httpfailure");

bool namesSocketError(const QString& lower) { return lower.contains(kSocketError); }
bool namesPlainClientError(const QString& lower) { return lower.contains(kPlainClientError); }

// Names are lower-case and the lists hold no empty entry, as hosts() builds them. publicDomain can
// be empty when it is not configured, so code that searches for it tests that first.
struct Hosts {
    QStringList crashReport;  // ingest hosts and the public domain
    QString publicDomain;
    QStringList ipLookup;
    QStringList githubHosts;
    QStringList githubDomains;
    QStringList api;
};

// Blank entries are left out because every string contains the empty string: one blank host in a
// list would make the substring tests match every event.
QStringList lowerList(const QStringList& in) {
    QStringList out;
    for (const QString& s : in)
        if (!s.trimmed().isEmpty()) out << s.trimmed().toLower();
    return out;
}

// Built afresh from the configuration on each call, so callers fetch it once per check and hand it
// on.
Hosts hosts() {
    const BuildConfig& config = BuildConfig::instance();
    Hosts h;
    for (const char* key : {"sentryDsnHosted", "sentryDsnSelfHosted"}) {
        // Only the host part of the configured address is kept, so its key and project id play no
        // part in matching. An unset or unparsable address gives an empty host and is skipped.
        const QString host = QUrl(config.string(key)).host().toLower();
        if (!host.isEmpty()) h.crashReport << host;
    }
    h.crashReport << lowerList(config.stringList("sentryIngestHosts"));
    h.publicDomain = config.string("sentryPublicDomain").trimmed().toLower();
    if (!h.publicDomain.isEmpty()) h.crashReport << h.publicDomain;
    h.crashReport.removeDuplicates();
    h.ipLookup = lowerList(config.stringList("ipLookupHosts"));
    h.githubHosts = lowerList(config.stringList("githubHosts"));
    h.githubDomains = lowerList(config.stringList("githubDomains"));
    for (const QString& origin : config.stringList("builtInApiOrigins")) {
        const QString host = QUrl(origin).host().toLower();
        if (!host.isEmpty()) h.api << host;
    }
    const QString billing = QUrl(config.string("billingWebOrigin")).host().toLower();
    if (!billing.isEmpty()) h.api << billing;
    return h;
}

// Expects lower-case text and looks for a host anywhere in it, so it works on whole URLs as well
// as on error messages that quote one.
bool passesCrashReportHostTest(const QString& lower, const Hosts& h) {
    for (const QString& host : h.crashReport)
        if (lower.contains(host)) return true;
    return false;
}

// Case-sensitive, so it needs the type as the event carries it, not a lower-cased copy.
bool isFileSystemErrorType(const QString& type) {
    return type.contains(u"FileSystem") || type.contains(u"PathAccess") ||
           type.contains(u"KeyValueStoreLockedError");
}

// Where storage errors name their files.
const QString kKeyValueMainFile = QStringLiteral("store.sqlite3");
const QString kKeyValueBackupFile = QStringLiteral("store.sqlite3.bak");
const QString kPreferencesPackage = QStringLiteral("preferences");

// One matching field is enough, since a frame may name its origin in any of these and leave the
// others out.
bool frameInPreferencesPackage(const Json& frame) {
    for (const char* key : {"package", "filename", "abs_path", "module", "function"}) {
        const Json* v = member(frame, key);
        if (v && text(*v).contains(kPreferencesPackage)) return true;
    }
    return false;
}

} // namespace

// Type and value are separate entries, in event order. A test that needs words from both has to
// gather them over the whole list, as isClosedSocketTeardownEvent does.
QStringList eventExceptionSignals(const Json& event) {
    QStringList out;
    for (const Json& e : exceptions(event)) {
        if (const Json* t = member(e, "type"); t && t->is_string()) out << text(*t);
        if (const Json* v = member(e, "value"); v && v->is_string()) out << text(*v);
    }
    return out;
}

// Adds the message and the fingerprint strings to the exception signals, so an event without
// exceptions can still be recognised by its title or grouping key.
QStringList eventGroupingSignals(const Json& event) {
    QStringList out;
    if (const Json* m = member(event, "message")) {
        if (m->is_string()) out << text(*m);
        else if (const Json* f = member(*m, "formatted"); f && f->is_string()) out << text(*f);
    }
    if (const Json* fp = member(event, "fingerprint"); fp && fp->is_array())
        for (const Json& entry : *fp)
            if (entry.is_string()) out << text(entry);
    out << eventExceptionSignals(event);
    return out;
}

bool isLegacyCrashRecoveredMessageEvent(const Json& event) {
    const Json* m = member(event, "message");
    if (!m) return false;
    // The message may be a plain string or an object with a "formatted" member; any other shape
    // becomes empty text and does not match.
    const QString formatted = m->is_string() ? text(*m) : text(member(*m, "formatted") ? *member(*m, "formatted") : Json());
    return formatted.startsWith(QLatin1String("VPN Native Crash Recovered"));
}

bool isAppHangEvent(const Json& event) {
    // The letters count only when no other letter touches them: "anr detected" matches, "manrope"
    // does not. The class lists lower-case letters only, which is why the signals are lower-cased
    // first.
    static const QRegularExpression anr(QStringLiteral("(^|[^a-z])anr([^a-z]|$)"));
    for (const QString& s : lowered(eventGroupingSignals(event))) {
        if (s.contains(u"app-hang") || s.contains(u"app hanging") || s.contains(u"applicationnotresponding") ||
            s.contains(u"apphangfullyblocked") || anr.match(s).hasMatch())
            return true;
    }
    return false;
}

bool isWatchdogTerminationEvent(const Json& event) {
    for (const QString& s : eventGroupingSignals(event))
        if (s.contains(u"WatchdogTermination")) return true;
    return false;
}

// Fatal level or one exception marked handled = false is enough. A missing or non-boolean
// "handled" counts as handled.
bool isUnhandledOrFatal(const Json& event) {
    if (text(member(event, "level") ? *member(event, "level") : Json()) == u"fatal") return true;
    for (const Json& e : exceptions(event)) {
        const Json* handled = path(e, {"mechanism", "handled"});
        if (handled && handled->is_boolean() && !handled->get<bool>()) return true;
    }
    return false;
}

// The first signal holding a code decides, and within it the first match: "error code: 5, errno =
// 28" gives 5.
std::optional<int> extractOsErrorCode(const Json& event) {
    static const QRegularExpression code(QStringLiteral("(?:errno|error code)\\s*[=:]\\s*(-?\\d+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const QString& s : eventExceptionSignals(event)) {
        const auto m = code.match(s);
        if (!m.hasMatch()) continue;
        bool ok = false;
        const int value = m.captured(1).toInt(&ok);
        // A number too large for int ends the search without a code; later signals are not tried.
        if (!ok) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// nullopt means the code gives no reason to drop, not that the event is kept; the caller goes on.
std::optional<QString> osErrorDropReason(int code) {
    if (code == 28 || code == 30 || code == 112)
        return QStringLiteral("disk full/read-only filesystem user environment error");
    return std::nullopt;
}

bool valueHasErrno(const QString& value, int code) {
    // The whole number: "errno = 5" must not match "errno = 50".
    const QRegularExpression re(QStringLiteral("errno = %1(?!\\d)").arg(code));
    return re.match(value).hasMatch();
}

// Gives an empty string for text without a scheme, which is the usual case for exception messages.
// Callers therefore follow it with a substring search.
QString hostOf(const QString& value) {
    const QUrl url(value.toLower(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return {};
    return url.host().toLower();
}

bool isSentryTransportEvent(const Json& event) {
    const Hosts h = hosts();
    const QString url = requestUrl(event).toLower();
    // A request URL naming a crash-report host is enough by itself; exception texts below need a
    // second sign of a transport failure.
    if (!url.isEmpty() && passesCrashReportHostTest(url, h)) return true;
    const QString ingestPath = h.publicDomain + QStringLiteral("/api/");
    for (const QString& s : lowered(eventExceptionSignals(event))) {
        if (!passesCrashReportHostTest(s, h)) continue;
        // The domain check matters because with no public domain ingestPath shrinks to "/api/",
        // which would fit the application's own requests.
        if ((s.contains(u"ingest.") && !h.publicDomain.isEmpty() && s.contains(ingestPath) &&
             s.contains(u"/envelope/")) ||
            namesSocketError(s) || s.contains(u"handshake") || namesPlainClientError(s))
            return true;
    }
    return false;
}

bool isClosedSocketTeardownEvent(const Json& event) {
    // A platform that is present must be this client's own or "other". An event with no platform,
    // or one that is not a string, goes on to the text test.
    if (const Json* p = member(event, "platform"); p && p->is_string()) {
        const QString platform = text(*p).toLower();
        if (platform != QLatin1String(kSentryOwnPlatform) && platform != u"other") return false;
    }
    const QStringList s = lowered(eventExceptionSignals(event));
    // Collected over all signals because the two halves often sit apart: the type names the socket
    // error and the value says "closed socket".
    bool socket = false, closed = false;
    for (const QString& x : s) {
        socket = socket || namesSocketError(x);
        closed = closed || x.contains(u"closed socket");
    }
    return socket && closed;
}

namespace {
// Each text is tried first as a URL by its host, then as free text, so a host quoted inside an
// error message is found as well. The list has to be lower-case.
bool matchesAnyHost(const QStringList& texts, const QStringList& list) {
    for (const QString& t : texts) {
        const QString host = hostOf(t);
        if (!host.isEmpty())
            for (const QString& h : list)
                if (host == h || host.endsWith(h)) return true;
        const QString lower = t.toLower();
        for (const QString& h : list)
            if (lower.contains(h)) return true;
    }
    return false;
}

bool matchesGithub(const QStringList& texts, const Hosts& h) {
    for (const QString& t : texts) {
        const QString host = hostOf(t);
        if (!host.isEmpty()) {
            if (h.githubHosts.contains(host)) return true;
            // The added dot makes this match subdomains only: for the domain "example.com",
            // "api.example.com" fits and "notexample.com" does not. The free-text search below is
            // looser and has no such boundary.
            for (const QString& d : h.githubDomains)
                if (host.endsWith(QLatin1Char('.') + d)) return true;
        }
        const QString lower = t.toLower();
        for (const QString& d : h.githubDomains + h.githubHosts)
            if (lower.contains(d)) return true;
    }
    return false;
}

// Both the exception type and its mechanism type must name the HTTP client error, which tells
// automatic capture from an event that merely mentions one.
bool isCocoaHttpClientAutoCapture(const Json& event) {
    const Json* p = member(event, "platform");
    if (!p || text(*p).toLower() != u"cocoa") return false;
    for (const Json& e : exceptions(event)) {
        const Json* mt = path(e, {"mechanism", "type"});
        if (text(member(e, "type") ? *member(e, "type") : Json()).toLower() == u"httpclienterror" && mt &&
            text(*mt).toLower() == u"httpclienterror")
            return true;
    }
    return false;
}

// "status code: 503", and this client's own wording "status code of 503".
bool mentionsStatus(const QString& lower, int status) {
    const QString n = QString::number(status);
    // The lookahead keeps a longer number from matching: 503 is found in "status code: 503," but
    // not in "status code: 5031".
    const QRegularExpression re(QStringLiteral("status code(?:: | of )%1(?!\\d)").arg(n));
    return re.match(lower).hasMatch();
}
} // namespace

// nullopt means the event is not known noise and the later rules still apply. Otherwise a status
// is found first, then the host decides between dropping and sampling.
std::optional<NoisyHttpFailure> noisyHttpFailureHandling(const Json& event) {
    static const int kNoisy[] = {403, 429, 502, 503, 504};
    const QStringList s = lowered(eventExceptionSignals(event));
    const bool clientError =
        anyContains(s, QStringLiteral("httpclienterror")) || anyContains(s, QStringLiteral("http client error")) ||
        anyContains(s, kAppHttpClientError);
    std::optional<int> status;
    // The structured status counts only if the texts also name an HTTP client error. Without that,
    // or with a status outside the list, the texts are searched for a status below.
    if (auto code = responseStatus(event); code && clientError && std::find(std::begin(kNoisy), std::end(kNoisy), *code) != std::end(kNoisy))
        status = *code;
    if (!status) {
        // The order of the list decides, not the order in the text: an event mentioning both 503
        // and 403 is treated as 403.
        for (int code : kNoisy) {
            bool hit = false;
            for (const QString& x : s) hit = hit || mentionsStatus(x, code);
            if (hit) {
                status = code;
                break;
            }
        }
    }
    if (!status) return std::nullopt;

    // The URL keeps its case while the signals are lower-cased; the helpers lower-case whatever
    // they are given.
    QStringList texts;
    if (const QString url = requestUrl(event); !url.isEmpty()) texts << url;
    texts << s;
    const Hosts h = hosts();
    static const QStringList loopback{QStringLiteral("127.0.0.1"), QStringLiteral("::1"), QStringLiteral("localhost")};
    // Loopback comes before the configured hosts, so a listed failure from a local server is
    // dropped whichever status it has.
    for (const QString& t : texts) {
        QString host = hostOf(t);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
        if (!host.isEmpty() && loopback.contains(host)) return NoisyHttpFailure::drop;
    }
    if (matchesAnyHost(texts, h.ipLookup)) return NoisyHttpFailure::drop;
    if (matchesGithub(texts, h)) return NoisyHttpFailure::sampleGithub;
    // 403 and 429 from the application's own servers are not treated as noise: they give nullopt,
    // and the event goes on to the later rules.
    if (matchesAnyHost(texts, h.api) && (*status == 502 || *status == 503 || *status == 504)) {
        if (isCocoaHttpClientAutoCapture(event) && *status == 503) return NoisyHttpFailure::drop;
        return NoisyHttpFailure::sampleApi;
    }
    return std::nullopt;
}

// Sorts client failures that carry no HTTP answer. For example "HttpFailure" with "[connection
// timeout]" gives churn, and with "CERTIFICATE_VERIFY_FAILED" gives cert.
std::optional<StatuslessHttpFailure> statuslessHttpFailure(const Json& event) {
    static const QStringList transient{
        QStringLiteral("connectiontimeout"), QStringLiteral("connection timeout"), QStringLiteral("[connection timeout]"),
        QStringLiteral("connectionerror"),   QStringLiteral("connection error"),   QStringLiteral("[connection error]"),
        QStringLiteral("receivetimeout"),    QStringLiteral("receive timeout"),    QStringLiteral("[receive timeout]"),
        QStringLiteral("sendtimeout"),       QStringLiteral("send timeout"),       QStringLiteral("[send timeout]")};
    const QStringList s = lowered(eventExceptionSignals(event));
    const bool client = anyContains(s, kAppHttpClientError);
    bool isTransient = false;
    for (const QString& t : transient) isTransient = isTransient || anyContains(s, t);
    const bool cert =
        anyContains(s, QStringLiteral("handshakeexception")) || anyContains(s, QStringLiteral("certificate_verify_failed"));
    if (!client || (!isTransient && !cert)) return std::nullopt;
    // A known status means the server did answer, so this is not a status-less failure.
    if (responseStatus(event) || anyContains(s, QStringLiteral("status code:"))) return std::nullopt;
    // The certificate sign wins when both are present, since churn is dropped outright while
    // certificate failures are sampled.
    return cert ? StatuslessHttpFailure::cert : StatuslessHttpFailure::churn;
}

// Accepts any letter case. "tls" and "handshake" need not be adjacent, so "TLS error during
// handshake" matches too.
bool isHandshakeExceptionSignal(const QString& value) {
    const QString s = value.toLower();
    return s.contains(u"handshakeexception") || s.contains(u"connection terminated during handshake") ||
           s.contains(u"handshake failure") || s.contains(u"handshake failed") ||
           (s.contains(u"tls") && s.contains(u"handshake")) || s.contains(u"ssl handshake");
}

bool isRawHandshakeExceptionEvent(const Json& event) {
    for (const QString& s : eventExceptionSignals(event))
        if (isHandshakeExceptionSignal(s)) return true;
    return false;
}

} // namespace sentry_filter

using namespace sentry_filter;

// Without a random source the shared instance is used. One that is passed in is kept as a pointer,
// so it must outlive the filter.
SentryEventFilter::SentryEventFilter(std::function<DiagnosticConsentState()> consent, RandomSource* random)
    : _consent(std::move(consent)), _random(random ? random : &RandomSource::instance()) {}

// Strictly below: at a rate of 0.1 a draw of 0.07 keeps the event and a draw of 0.1 does not.
bool SentryEventFilter::keepSample(double rate) { return _random->nextDouble() < rate; }

// Every event that filter() keeps passes through here. If redaction throws, the event is dropped
// rather than sent unredacted, and the exception does not reach the crash-report client.
std::optional<Json> SentryEventFilter::finish(Json event) {
    try {
        return DiagnosticIpRedactor::tree(event);
    } catch (...) {
        qn::log::warn(QStringLiteral("[Sentry] Diagnostic event omitted: privacy projection failed (") +
                      QStringLiteral("redaction") + QLatin1Char(')'));
        return std::nullopt;
    }
}

std::optional<Json> SentryEventFilter::keepSampled(Json event, double rate, const char* level, const QString& dropLine) {
    // A rate of zero or less drops without drawing a number. The level is changed only on an event
    // that is kept.
    if (rate > 0 && keepSample(rate)) {
        event["level"] = level;
        return finish(std::move(event));
    }
    if (!dropLine.isEmpty()) qn::log::info(dropLine);
    return std::nullopt;
}

// A new rule has to be placed with care: rules that return early, for keeping as well as dropping,
// shield the event from everything after them.
std::optional<Json> SentryEventFilter::filter(Json event, const Json& hint) {
    // Without a callback consent is unknown, which the checks below treat like a refusal because
    // they ask for granted.
    const DiagnosticConsentState consent = _consent ? _consent() : DiagnosticConsentState::unknown;

    // 1. Windows diagnostic breadcrumbs: kept only while Windows reporting is allowed and consent granted.
    const bool windowsAllowed = WindowsDiagnosticsService::reportingAllowed();
    // contains() is asked first because operator[] on a missing key would add a null "breadcrumbs"
    // member to the event.
    if (Json* crumbs = event.is_object() && event.contains("breadcrumbs") ? &event["breadcrumbs"] : nullptr) {
        // Breadcrumbs may come as an object with "values" or as a bare array; both are filtered in
        // place. Other breadcrumbs stay, and so does the event.
        Json* values = crumbs->is_object() && crumbs->contains("values") ? &(*crumbs)["values"]
                                                                         : (crumbs->is_array() ? crumbs : nullptr);
        if (values && values->is_array() && !(windowsAllowed && consent == DiagnosticConsentState::granted)) {
            Json kept = Json::array();
            for (const Json& b : *values)
                if (!WindowsDiagnosticsService::isWindowsBreadcrumb(b)) kept.push_back(b);
            *values = std::move(kept);
        }
    }

    // 2. Consent.
    if (hasTag(event, "privacy_consent_op")) {
        // Windows incident reports need both the reporting permission and consent; other tagged
        // operations need consent alone.
        if (tag(event, "privacy_consent_op") == u"windows_incident_report" && !windowsAllowed) return std::nullopt;
        if (consent != DiagnosticConsentState::granted) return std::nullopt;
    }

    // This and first point into event, so they hold only until it is moved; each step that moves
    // it returns at once. The strings below are copies.
    const Json& excs = exceptions(event);
    const Json* first = excs.empty() ? nullptr : &excs.front();
    const QString firstType = first ? text(member(*first, "type") ? *member(*first, "type") : Json()) : QString();
    const QString firstValue = first ? text(member(*first, "value") ? *member(*first, "value") : Json()) : QString();

    // 3. Permission trouble of the preferences store (the user's environment).
    if (first && isFileSystemErrorType(firstType) &&
        (firstValue.contains(u"Permission denied") || valueHasErrno(firstValue, 13))) {
        // Without a frame from the preferences package the error goes on to the next rule, which
        // may still recognise it by file name.
        const Json* frames = path(*first, {"stacktrace", "frames"});
        if (frames && frames->is_array())
            for (const Json& f : *frames)
                if (frameInPreferencesPackage(f)) return std::nullopt;
    }

    // 4. Key-value store file trouble. The backup's name contains the main file's, so it goes first.
    if (first && isFileSystemErrorType(firstType)) {
        // "store.sqlite3.bak" also contains "store.sqlite3". Tested the other way round, a backup
        // failure with errno 5 would be kept as a warning instead of dropped.
        if (firstValue.contains(kKeyValueBackupFile)) {
            for (int code : {32, 33, 35, 5, 13})
                if (valueHasErrno(firstValue, code)) {
                    qn::log::info(QStringLiteral("[Sentry] Filtering key-value store backup error (errno %1)").arg(code));
                    return std::nullopt;
                }
        } else if (firstValue.contains(kKeyValueMainFile)) {
            for (int code : {32, 33, 35})
                if (valueHasErrno(firstValue, code)) {
                    qn::log::info(QStringLiteral("[Sentry] Filtering key-value store lock error (errno %1)").arg(code));
                    return std::nullopt;
                }
            // For the main file these two codes are kept at a lower level, unlike the lock codes
            // above and the same codes on the backup.
            if (valueHasErrno(firstValue, 5) || valueHasErrno(firstValue, 13)) {
                event["level"] = "warning";
                return finish(std::move(event));
            }
        }
    }

    // 5. The old recovery summary.
    if (isLegacyCrashRecoveredMessageEvent(event)) {
        qn::log::info(QStringLiteral("[Sentry] Filtering handled libbox crash recovery summary"));
        return std::nullopt;
    }
    // 6. App hangs.
    if (isAppHangEvent(event))
        return keepSampled(std::move(event), kAppHangRate, "warning",
                           QStringLiteral("[Sentry] Sampling out App Hang/ANR event"));
    // 7, 8: other platforms' signals.
    for (const Json& e : excs) {
        const QString t = text(member(e, "type") ? *member(e, "type") : Json());
        const QString v = text(member(e, "value") ? *member(e, "value") : Json());
        if (t.contains(u"RuntimeException") && v.contains(u"ProxyBillingActivity")) {
            qn::log::info(QStringLiteral("[Sentry] Filtering ProxyBillingActivity NPE (QUORBIXNET-APP-1V)"));
            return std::nullopt;
        }
    }
    for (const QString& s : eventGroupingSignals(event))
        if (s.contains(u"TppRaiseHandleStatus")) {
            qn::log::info(QStringLiteral("[Sentry] Filtering ntdll TppRaiseHandleStatus (QUORBIXNET-APP-3R)"));
            return std::nullopt;
        }
    // 9. Watchdog terminations.
    if (isWatchdogTerminationEvent(event)) {
        // Kept without sampling, and returned here so that no later rule can drop it.
        event["level"] = "warning";
        return finish(std::move(event));
    }
    // 10. Handled format errors reported by the toolkit.
    if (const Json* synthetic = member(hint, "syntheticException"); synthetic && synthetic->is_object()) {
        // The format error is read from the hint, not the event. Unhandled or fatal ones are not
        // sampled here and go on to the later rules.
        const QString type = text(member(*synthetic, "type") ? *member(*synthetic, "type") : Json());
        const QString lower = text(member(*synthetic, "value") ? *member(*synthetic, "value") : Json()).toLower();
        const bool codec = lower.contains(u"missing extension byte") || lower.contains(u"unexpected extension byte") ||
                           lower.contains(u"unexpected character");
        if (type.contains(u"FormatError") && codec && !isUnhandledOrFatal(event))
            return keepSampled(std::move(event), kAppHangRate, "warning",
                               QStringLiteral("[Sentry] Sampling out codec FormatError: ") + lower);
    }
    // 11. The crash-report transport's own failures.
    if (isSentryTransportEvent(event)) {
        // This stands before the explicit-capture rule, so that tag cannot let a failure of the
        // crash-report sending itself through.
        qn::log::info(QStringLiteral("[Sentry] Filtering Sentry transport event"));
        return std::nullopt;
    }
    // 12. Windows driver missing.
    if (tag(event, "error_type") == u"vpn_windows_wintun_missing")
        return keepSampled(std::move(event), kAppHangRate, "info",
                           QStringLiteral("[Sentry] Sampling out WinTun missing environment event"));
    // 13. HTTP failures the application reports on purpose skip the network noise checks.
    if (tag(event, "quorbixnet.http_capture") == u"explicit") return finish(std::move(event));
    // 14. Closed sockets of a torn-down tunnel.
    if (isClosedSocketTeardownEvent(event)) {
        qn::log::info(QStringLiteral("[Sentry] Filtering closed-socket VPN teardown noise"));
        return std::nullopt;
    }
    // 15. Noisy HTTP failures.
    const QString noisyLine = QStringLiteral("[Sentry] Filtering noisy HTTP failure event");
    // Events tagged as explicit captures have already returned and are not sampled here. With no
    // verdict the event goes on to the next rule.
    if (auto noisy = noisyHttpFailureHandling(event)) {
        switch (*noisy) {
        case NoisyHttpFailure::drop: qn::log::info(noisyLine); return std::nullopt;
        case NoisyHttpFailure::sampleApi: return keepSampled(std::move(event), kApiFailureRate, "warning", noisyLine);
        case NoisyHttpFailure::sampleGithub:
            return keepSampled(std::move(event), kGithubFailureRate, "warning", noisyLine);
        }
    }
    // 16. Status-less failures of the HTTP client.
    if (!isUnhandledOrFatal(event)) {
        // Runs before the raw handshake rule, so a client certificate failure is sampled at
        // kCertificateRate. Unhandled or fatal events skip this and may still meet the handshake
        // rule.
        if (auto statusless = statuslessHttpFailure(event)) {
            if (*statusless == StatuslessHttpFailure::churn) {
                qn::log::info(QStringLiteral("[Sentry] Filtering status-less HTTP client churn"));
                return std::nullopt;
            }
            return keepSampled(std::move(event), kCertificateRate, "warning",
                               QStringLiteral("[Sentry] Sampling out status-less HTTP client certificate failure"));
        }
    }
    // 17. Raw handshake failures.
    if (isRawHandshakeExceptionEvent(event))
        return keepSampled(std::move(event), kHandshakeRate, "warning",
                           QStringLiteral("[Sentry] Sampling out raw HandshakeException event"));
    // 18. Transport client errors and full disks.
    if (first) {
        const Hosts h = hosts();
        const QString lowerValue = firstValue.toLower();
        if (namesPlainClientError(firstType.toLower()) && !h.publicDomain.isEmpty() &&
            ((namesSocketError(lowerValue) && lowerValue.contains(h.publicDomain)) ||
             (lowerValue.contains(u"ingest.") && lowerValue.contains(h.publicDomain + QStringLiteral("/api/")) &&
              lowerValue.contains(u"/envelope/")))) {
            qn::log::info(QStringLiteral("[Sentry] Filtering Sentry transport ClientException"));
            return std::nullopt;
        }
        // Searches the texts of all exceptions, not just the first, so a full disk reported as a
        // nested cause also drops the event.
        if (auto code = extractOsErrorCode(event)) {
            if (auto reason = osErrorDropReason(*code)) {
                qn::log::info(QStringLiteral("[Sentry] Filtering OS error %1: %2").arg(*code).arg(*reason));
                return std::nullopt;
            }
        }
    }
    // 19.
    return finish(std::move(event));
}

// Event and hint are taken by value so the coroutine frame owns them; references could dangle if
// the task ran after the caller's temporaries were gone.
Task<std::optional<Json>> SentryEventFilter::beforeSend(Json event, Json hint) {
    std::optional<Json> kept = filter(std::move(event), hint);
    co_return kept;
}

} // namespace qn
