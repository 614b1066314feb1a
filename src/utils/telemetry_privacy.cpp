/*
 * Masks sensitive values in text and JSON. redactTree walks a value recursively and builds a new
 * one, sending strings and object keys through redactText, while most values under a credential
 * key are replaced outright. redactText runs a chain of passes, each working on the previous one's
 * output, so their order matters. The patterns are function-local statics, built on first use and
 * then shared.
 */
#include "utils/telemetry_privacy.h"

#include "core/config/build_config.h"
#include "utils/credential_redactor.h"
#include "utils/diagnostic_ip_redactor.h"

namespace qn {
namespace {

// Build-supplied values that authenticate the client; scrubbed wherever they turn up verbatim.
const char* const kSecretConfigKeys[] = {"apiSecret",         "panelModuleKey",         "healthProbeToken",
                                         "legacyObfuscationKey", "remoteConfigSigningKey", "originIpSigningKey"};
constexpr qsizetype kMinSecretLength = 6;

QString scrubBuildSecrets(QString text) {
    const BuildConfig& config = BuildConfig::instance();
    for (const char* key : kSecretConfigKeys) {
        const QString secret = config.string(key);
        // Shorter values, an empty one included, are skipped: a few characters would match inside
        // ordinary words and mask harmless text.
        if (secret.size() >= kMinSecretLength && text.contains(secret))
            text.replace(secret, QLatin1String(CredentialRedactor::kReplacement));
    }
    return text;
}

} // namespace

const QRegularExpression& TelemetryPrivacy::urlPattern() {
    // A URL ends at any white space, not only ASCII white space; \b stays ASCII.
    static const QRegularExpression re(QStringLiteral(R"(\b(?:https?|ftp)://[^\s\p{Z}\x{85}\x{FEFF}<>"']+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression& TelemetryPrivacy::emailPattern() {
    static const QRegularExpression re(QStringLiteral(R"(\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
const QRegularExpression& TelemetryPrivacy::uuidPattern() {
    static const QRegularExpression re(
        QStringLiteral(R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

bool TelemetryPrivacy::isCredentialKey(const QString& key) {
    const QString lower = key.trimmed().toLower();
    // The whole key is compared after trimming and lowercasing: " Password2 " counts, while
    // "password2_hint" does not unless keywords() holds it.
    return CredentialRedactor::keywords().contains(lower) || lower == u"password2" || lower == u"api_secret";
}

QString TelemetryPrivacy::redactText(const QString& text) {
    // Runs first because it matches verbatim: a pass that had already masked part of a secret
    // would leave the rest unrecognised here.
    QString out = scrubBuildSecrets(text);
    out = DiagnosticIpRedactor::redact(out);
    out = CredentialRedactor::redact(out);
    out.replace(emailPattern(), QLatin1String(kEmailMask));
    out.replace(uuidPattern(), QLatin1String(kUuidMask));
    // A bearer token quoted without its header name.
    static const QRegularExpression bearer(QStringLiteral(R"(\bBearer\s+[A-Za-z0-9._~+/=-]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    out.replace(bearer, QStringLiteral("Bearer ") + QLatin1String(CredentialRedactor::kReplacement));
    return out;
}

Json TelemetryPrivacy::redactTree(const Json& value) {
    if (value.is_string()) return toStd(redactText(toQString(value.get<std::string>())));
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(redactTree(item));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            const QString key = toQString(it.key());
            // Numbers, arrays and objects under a credential key are masked whole; null and
            // booleans keep their value, which tells only whether something is set.
            const bool secret = isCredentialKey(key) && !it.value().is_null() && !it.value().is_boolean();
            out[toStd(redactText(key))] = secret ? Json(CredentialRedactor::kReplacement) : redactTree(it.value());
        }
        return out;
    }
    return value;
}

} // namespace qn
