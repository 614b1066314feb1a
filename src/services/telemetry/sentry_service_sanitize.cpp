// Sanitizers of diagnostic texts and data: addresses, credentials, URLs, e-mail addresses and
// UUIDs are masked, white space folded and everything capped.
#include "services/telemetry/sentry_service.h"
#include "services/telemetry/sentry_service_detail.h"

#include "utils/credential_redactor.h"
#include "utils/diagnostic_ip_redactor.h"
#include "utils/telemetry_privacy.h"

#include <QRegularExpression>

namespace qn {

namespace {
constexpr qsizetype kValueCap = 80;
constexpr qsizetype kSummaryCap = 160;
constexpr qsizetype kStructuredSummaryCap = 4096;
constexpr qsizetype kStructuredKeyCap = 80;
constexpr size_t kStructuredItems = 24;
// Values of the top-level object have depth 0, so containers at depths 0, 1 and 2 are walked. In
// {"a":{"b":{"c":{"d":{"e":1}}}}} the value of "d" has depth 3 and becomes the text {"e":1}.
constexpr int kStructuredDepth = 3;

// Built once and shared. The Unicode option makes \s match characters such as the no-break space
// too.
const QRegularExpression& whiteSpace() {
    static const QRegularExpression re(QStringLiteral(R"(\s+)"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QString textForm(const Json& value) {
    if (value.is_string()) return toQString(value.get<std::string>());
    return toQString(dumpJson(value));
}

bool isPlainScalar(const Json& value) { return value.is_boolean() || value.is_number(); }
} // namespace

QString sentry_detail::capString(const QString& text, qsizetype cap) {
    if (text.size() <= cap) return text;
    // The dots count towards the cap: a cap of 80 keeps 77 characters. At 3 or less they would
    // leave no text, so the cut is bare.
    if (cap > 3) return text.left(cap - 3) + QStringLiteral("...");
    return text.left(cap);
}

// The cap comes last on purpose: cutting first could leave half an address or credential that the
// patterns no longer recognise.
QString sentry_detail::sanitizeDiagnostic(const QString& text, qsizetype cap) {
    QString out = DiagnosticIpRedactor::redact(text, QStringLiteral("[ipv4]"), QStringLiteral("[ipv6]"));
    out = CredentialRedactor::redact(out);
    out.replace(TelemetryPrivacy::urlPattern(), QStringLiteral("[url]"));
    out.replace(TelemetryPrivacy::emailPattern(), QStringLiteral("[email]"));
    out.replace(TelemetryPrivacy::uuidPattern(), QStringLiteral("[uuid]"));
    out.replace(whiteSpace(), QStringLiteral(" "));
    return capString(out.trimmed(), cap);
}

QString SentryService::sanitizeDiagnosticSummary(const QString& text) {
    return sentry_detail::sanitizeDiagnostic(text, kSummaryCap);
}

Json sentry_detail::sanitizeDiagnosticValue(const QString& key, const Json& value, qsizetype summaryMaxLength) {
    if (isPlainScalar(value)) return value;
    const qsizetype cap = key == u"safe_summary" ? summaryMaxLength : kValueCap;
    return toStd(sanitizeDiagnostic(textForm(value), cap));
}

Json sentry_detail::sanitizeDiagnosticData(const Json& data) {
    Json out = Json::object();
    if (!data.is_object()) return out;
    for (auto it = data.begin(); it != data.end(); ++it) {
        // Without this check a null would be reported as the text "null".
        if (it.value().is_null()) continue;
        out[it.key()] = sanitizeDiagnosticValue(toQString(it.key()), it.value());
    }
    return out;
}

Json sentry_detail::sanitizeStructuredData(const Json& data) {
    Json out = Json::object();
    if (!data.is_object()) return out;
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (it.value().is_null()) continue;
        const QString rawKey = toQString(it.key());
        const QString key = capString(sanitizeDiagnostic(rawKey, kSummaryCap), kStructuredKeyCap);
        // Passes the raw key, so the "safe_summary" test sees the name as the caller wrote it.
        out[toStd(key)] = sanitizeStructuredValue(rawKey, it.value(), 0);
    }
    return out;
}

Json sentry_detail::sanitizeStructuredValue(const QString& key, const Json& value, int depth) {
    if (isPlainScalar(value)) return value;
    if (depth < kStructuredDepth && value.is_array()) {
        Json out = Json::array();
        const size_t count = value.size();
        // Nulls use up places as well. Of 30 entries the first 24 are looked at, and "+6
        // truncated" is added at the end.
        for (size_t i = 0; i < std::min(count, kStructuredItems); ++i) {
            if (value[i].is_null()) continue;
            // Items inherit the key of their list, so texts in a "safe_summary" list get the long
            // cap each.
            out.push_back(sanitizeStructuredValue(key, value[i], depth + 1));
        }
        if (count > kStructuredItems)
            out.push_back("+" + std::to_string(count - kStructuredItems) + " truncated");
        return out;
    }
    if (depth < kStructuredDepth && value.is_object()) {
        Json out = Json::object();
        size_t taken = 0;
        // Unlike a list, an object cut at 24 entries gets no marker.
        for (auto it = value.begin(); it != value.end() && taken < kStructuredItems; ++it, ++taken) {
            if (it.value().is_null()) continue;
            QString newKey = sanitizeDiagnostic(toQString(it.key()), kSummaryCap);
            if (newKey.size() > kStructuredKeyCap) newKey = newKey.left(kStructuredKeyCap - 3) + QStringLiteral("...");
            out[toStd(newKey)] = sanitizeStructuredValue(newKey, it.value(), depth + 1);
        }
        return out;
    }
    // Texts end here, and so do containers nested too deep, as JSON text: 4096 characters under
    // "safe_summary", 80 under other keys.
    return sanitizeDiagnosticValue(key, value, kStructuredSummaryCap);
}

} // namespace qn
