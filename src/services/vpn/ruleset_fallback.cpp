/*
 * Turns connect failures into a small set of codes and works out which settings the next attempt
 * may use. Failure text is matched in lower case against fixed fragments, and
 * ruleSetFailureCodeFor() classifies it only after it has been recognised as a rule-set download
 * failure. The settings half decides between remote and bundled rule sets and builds changed
 * copies for a retry. No function keeps state beyond constant tables.
 */
#include "services/vpn/ruleset_fallback.h"

#include "services/vpn/config/route.h"

#include "models/saved_settings.h"
#include "services/vpn/vpn_connection_exception.h"

#include <QRegularExpression>
#include <QSet>

namespace qn::RuleSetFallback {

// The match is exact and case-sensitive, and a missing code is treated like an unlisted one, so
// free error text can't pass through. A code that is newly produced elsewhere must be added here
// or it is reported as unknownSanitized.
QString sanitize(const std::optional<QString>& code) {
    static const QSet<QString> allowed{"downloadTimeout",
                                       "downloadHttp4xx",
                                       "downloadHttp5xx",
                                       "tls",
                                       "dns",
                                       "cancelled",
                                       "localResourceInvalid",
                                       "localResourcePrepareFailed",
                                       "configGenerationFailed",
                                       "directPriorityTriggerMissing",
                                       "directPriorityCustomRulesConflict",
                                       "directPriorityTriggerBundledAssetUnavailable",
                                       "directPriorityTriggerIntegrityMismatch",
                                       "directPriorityFakeIpCacheUnavailable",
                                       "directPriorityFakeIpCacheRemotelyDisabled",
                                       "unknownSanitized"};
    return code && allowed.contains(*code) ? *code : QStringLiteral("unknownSanitized");
}

bool looksLikeRuleSetDownloadFailure(const QString& errorText) {
    const QString t = errorText.toLower();
    if (!t.contains("rule-set") && !t.contains("rule set")) return false;
    // Naming a rule set is not enough; a start or network marker must be there too. The last
    // marker stops after "http" and so covers both http and https addresses.
    for (const char* marker : {"initial rule-set", "initialize rule-set", "tls handshake timeout", "context deadline exceeded",
                               "i/o timeout", "client.do", "get \"http"})
        if (t.contains(QLatin1String(marker))) return true;
    return false;
}

// The first match wins, so the order of the tests is part of the result: a cancelled download that
// also mentions a time-out is "cancelled".
QString classifyRuleSetFailure(const QString& errorText) {
    const QString t = errorText.toLower();
    if (t.contains("cancel")) return "cancelled";
    // Allows up to twelve non-digits before the number: "status code: 503" has seven and gives
    // downloadHttp5xx.
    static const QRegularExpression status("(?:status|http)[^0-9]{0,12}([45]\\d\\d)");
    if (const auto m = status.match(t); m.hasMatch()) return m.captured(1).startsWith('4') ? "downloadHttp4xx" : "downloadHttp5xx";
    // Comes before the TLS words, so a handshake time-out counts as a time-out even if the text
    // also holds "certificate" or "tls:".
    if (t.contains("tls handshake timeout")) return "downloadTimeout";
    for (const char* w : {"x509", "certificate", "tls:", "handshake failure"})
        if (t.contains(QLatin1String(w))) return "tls";
    // Comes before the general time-outs: "lookup example: i/o timeout" is a name resolution
    // failure and gives "dns".
    for (const char* w : {"no such host", "server misbehaving", "dns", "lookup "})
        if (t.contains(QLatin1String(w))) return "dns";
    for (const char* w : {"i/o timeout", "context deadline exceeded", "timeout", "timed out"})
        if (t.contains(QLatin1String(w))) return "downloadTimeout";
    return "unknownSanitized";
}

QString ruleSetFailureCodeFor(const QString& errorText) {
    return looksLikeRuleSetDownloadFailure(errorText) ? classifyRuleSetFailure(errorText) : QStringLiteral("unknownSanitized");
}

// A null pointer gives an empty string, and an exception not derived from std::exception gives
// "unknown error".
QString errorText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return {};
}

// The error must not be null, since it is rethrown without a test. Exceptions other than
// VPNConnectionException count as exhausted.
TerminalOutcome terminalOutcomeForConnectError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const VPNConnectionException& e) {
        if (e.hasCode(vpn_error_codes::superseded) || e.hasCode("permission_request_superseded")) return TerminalOutcome::superseded;
        for (const char* c : {"SYSTEM_EXTENSION_APPROVAL_REQUIRED", "SYSTEM_EXTENSION_PENDING_REBOOT", "SYSTEM_EXTENSION_NOT_INSTALLED",
                              "SYSTEM_EXTENSION_NEEDS_UPGRADE"})
            if (e.hasCode(c)) return TerminalOutcome::deferred;
        if (e.isElevationSignal()) return TerminalOutcome::deferred;
        return TerminalOutcome::exhausted;
    } catch (...) {
        return TerminalOutcome::exhausted;
    }
}

// The switch goes one way only: "direct", in any case and with outer spaces, becomes "proxy". Any
// other detour gives no alternative, so a retry through the proxy is not sent back.
std::optional<QString> alternateRuleSetDownloadDetour(const QString& detour) {
    if (detour.trimmed().toLower() == "direct") return QStringLiteral("proxy");
    return std::nullopt;
}

QString forDirectPriorityReason(DirectPriorityConfigFailureReason reason) {
    // A reason named "triggerMissing" becomes "directPriorityTriggerMissing", a form that
    // sanitize() accepts only if it is listed there.
    const QString name = directPriorityConfigFailureReasonName(reason);
    return QStringLiteral("directPriority") + name.left(1).toUpper() + name.mid(1);
}

QString generationFailureCode(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const DirectPriorityConfigException& e) {
        return forDirectPriorityReason(e.reason());
    } catch (...) {
    }
    return QStringLiteral("configGenerationFailed");
}

// Custom rules need a download only when they are switched on and have at least one URL.
bool needsRemoteDownload(const SavedSettings& s) { return s.useRemoteRuleSets || (s.useCustomRules && !s.customRuleUrls.isEmpty()); }

RuleSetMode candidateModeFor(const SavedSettings& s) { return needsRemoteDownload(s) ? RuleSetMode::remote : RuleSetMode::bundled; }

const QStringList& shippedTags() {
    // The order matters: defaultTags() takes the first five entries, and the two category tags
    // must stay behind them.
    static const QStringList tags{"geoip-cn", "geosite-cn", "geosite-geolocation-cn", "geosite-geolocation-!cn",
                                  "geosite-apple-cn", "geosite-category-ads-all", "geosite-category-porn"};
    return tags;
}

const QStringList& defaultTags() {
    static const QStringList tags = shippedTags().mid(0, 5);
    return tags;
}

bool canFallBackToBundledRuleSets(const SavedSettings& s, const QStringList& defaultSet) {
    // Custom rule URLs have no bundled counterpart, so falling back would silently drop the user's
    // rules.
    if (s.useCustomRules && !s.customRuleUrls.isEmpty()) return false;
    // Disabled tags are skipped, except geosite-apple-cn, which must be shipped even when the user
    // has disabled it.
    for (const QString& tag : defaultSet)
        if ((tag == "geosite-apple-cn" || !s.disabledDefaultRuleSets.contains(tag)) && !shippedTags().contains(tag)) return false;
    if (s.blockAds && !shippedTags().contains("geosite-category-ads-all")) return false;
    if (s.blockPorn && !shippedTags().contains("geosite-category-porn")) return false;
    return true;
}

SavedSettings copySettingsWithRuleSetDetour(const SavedSettings& s) {
    SavedSettings copy = SavedSettings::fromJson(s.toJson());
    copy.ruleSetDownloadDetour = QStringLiteral("proxy");
    return copy;
}

SavedSettings copySettingsForBundledFallback(const SavedSettings& s) {
    SavedSettings copy = SavedSettings::fromJson(s.toJson());
    // With both flags off needsRemoteDownload() is false for the copy, so candidateModeFor() gives
    // bundled. The custom URLs stay in the copy but are no longer used for that choice.
    copy.useRemoteRuleSets = false;
    copy.useCustomRules = false;
    return copy;
}

// Matches fragments anywhere in the text. A bare "i/o timeout" is not retryable, while "already
// exists" also covers messages that don't name the TUN device.
bool isRetryableError(const QString& errorText) {
    const QString t = errorText.toLower();
    for (const char* w : {"handshake", "connection timeout", "connect timeout", "send timeout", "receive timeout",
                          "connection error", "connection reset", "connection refused", "network is unreachable",
                          "network unreachable", "host is unreachable", "no route to host", "no network interface",
                          "no available network interface", "file exists", "tun device already exists", "already exists"})
        if (t.contains(QLatin1String(w))) return true;
    return false;
}

} // namespace qn::RuleSetFallback
