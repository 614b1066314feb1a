/*
 * Builds the diagnostics document and reduces it for its readers. compose gathers the sections
 * from the callbacks in DiagnosticsSources, most of which may be unset and then yield a default,
 * and masks known sensitive settings on the way. redactForDisplay takes a finished document and
 * masks it again by field and by IP address; redactForExport starts from that result, narrows some
 * sections to known keys and runs the text sanitizer over the whole tree. Both work on a copy, so
 * the document passed in stays as it was.
 */
#include "services/telemetry/diagnostics_service.h"

#include "core/config/build_config.h"
#include "core/time/required_clock.h"

#include "core/async/spawn.h"
#include "models/promoted_routing_mode.h"
#include "models/saved_settings.h"
#include "services/telemetry/sentry_client.h"
#include "services/telemetry/sentry_service_detail.h"
#include "services/telemetry/windows_diagnostics_service.h"
#include "utils/diagnostic_ip_redactor.h"

#include <QSysInfo>

namespace qn {

namespace {
// The longest free-text leaf of the exported document.
constexpr qsizetype kExportLeafCap = 4096;

Json textOrNull(const std::optional<QString>& s) { return s ? Json(toStd(*s)) : Json(nullptr); }

// A missing key and a value that is not an object both give null, so lookups can be chained and a
// section keeps its key even when the source has no value.
Json member(const Json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? Json(nullptr) : *it;
}

QString text(const Json& j) { return j.is_string() ? toQString(j.get<std::string>()) : QString(); }

// Anything but a non-empty string ends as null: text turns other types into an empty string, for
// which maskDomain has no answer.
Json maskedOrNull(const Json& value) { return textOrNull(DiagnosticsService::maskDomain(text(value))); }

// Every text, key and list item through the full diagnostic sanitizer: addresses, credential
// pairs, URLs, e-mail addresses and UUIDs masked.
Json sanitizeLeaves(const Json& value) {
    if (value.is_string())
        return toStd(sentry_detail::sanitizeDiagnostic(toQString(value.get<std::string>()), kExportLeafCap));
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(sanitizeLeaves(item));
        return out;
    }
    if (value.is_object()) {
        // Keys are sanitized like values, since maps such as apiPathFailures use host names as
        // keys. Two keys that mask to the same text become one entry, with the later value.
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[toStd(sentry_detail::sanitizeDiagnostic(toQString(it.key()), kExportLeafCap))] = sanitizeLeaves(it.value());
        return out;
    }
    // Numbers, booleans and null carry no text and pass unchanged.
    return value;
}

Json appSection(const DiagnosticsSources& s) {
    Json app = Json::object();
    try {
        const auto info = s.packageInfo ? s.packageInfo() : QPair<QString, QString>(QStringLiteral(QN_APP_VERSION), QString());
        app["version"] = toStd(info.first);
        app["buildNumber"] = toStd(info.second);
        app["platformArch"] = "linux-amd64";
        app["buildType"] = BuildConfig::buildTypeName;
        app["distributionChannel"] = BuildConfig::distributionChannel;
    } catch (...) {
        // Starts over, so a failure halfway leaves no mix of version fields and an error.
        app = Json::object();
        app["platformArch"] = "linux-amd64";
        app["error"] = toStd(describeException(std::current_exception()));
    }
    return app;
}

Json networkSection(const DiagnosticsSources& s) {
    Json n = Json::object();
    // "--" stands for an unknown address; redactForExport compares with the same text, so the two
    // must change together.
    n["currentIp"] = toStd(s.currentIp ? s.currentIp() : QStringLiteral("--"));
    n["originIp"] = textOrNull(s.originIp ? s.originIp() : std::nullopt);
    const Json ports = s.localPorts ? s.localPorts() : Json::object();
    // Only these keys are taken from the ports, and one that is absent shows as null. Other keys
    // the callback returns are left out.
    for (const char* key : {"clashApiPort", "clashApiAvailable", "clashApiInFallback", "networkSharingPort",
                            "networkSharingInFallback"})
        n[key] = member(ports, key);
    const auto origin = s.cachedApiOrigin ? s.cachedApiOrigin() : std::nullopt;
    n["apiDomain"] = textOrNull(origin ? DiagnosticsService::maskDomain(*origin) : std::nullopt);
    Json failures = Json::object();
    if (s.apiPathFailures)
        for (const auto& [host, reason] : s.apiPathFailures()) failures[toStd(host)] = toStd(reason);
    n["apiPathFailures"] = failures;
    return n;
}

// Both parameters are taken by value: the coroutine can suspend at the capability query, and its
// frame then owns what it still uses.
Task<Json> platformSection(DiagnosticsSources s, Json settings) {
    Json p = Json::object();
    // Here and in the next line a missing or non-boolean setting reads as false, while
    // autoConfigureProxy is passed on as found, with null for a missing one.
    p["useTunMode"] = member(settings, "linuxUseTunMode").is_boolean() ? member(settings, "linuxUseTunMode") : Json(false);
    p["isAdmin"] = member(settings, "linuxIsAdmin").is_boolean() ? member(settings, "linuxIsAdmin") : Json(false);
    p["autoConfigureProxy"] = member(settings, "linuxAutoConfigureProxy");
    const QString appImage = s.appImage ? s.appImage() : qEnvironmentVariable("APPIMAGE");
    p["isAppImage"] = !appImage.isEmpty();
    // Three outcomes: true or false from the query, and the text "unavailable" when it throws. No
    // query, or one without an answer, counts as false.
    Json capability = false;
    if (s.hasCapNetAdmin) {
        try {
            const std::optional<bool> answer = co_await s.hasCapNetAdmin();
            capability = answer.value_or(false);
        } catch (...) {
            capability = "unavailable";
        }
    }
    p["hasCapNetAdmin"] = capability;
    co_return p;
}
} // namespace

std::optional<QString> DiagnosticsService::maskDomain(const QString& value) {
    if (value.isEmpty()) return std::nullopt;
    QString rest = value;
    if (const qsizetype at = rest.indexOf(QLatin1String("://")); at >= 0) rest = rest.mid(at + 3);
    if (const qsizetype at = rest.indexOf(QLatin1Char('/')); at >= 0) rest = rest.left(at);
    if (rest.size() <= 3) return rest;
    return rest.left(3) + QString(12, QLatin1Char('*'));
}

QString DiagnosticsService::redactFreeformLabel(const QString& label) {
    // A blank label is returned as it is, so a reader can still tell an unset label from a hidden
    // one.
    return label.trimmed().isEmpty() ? label : QStringLiteral("[redacted]");
}

// Replaces each exact, case-sensitive occurrence. With "vpn.example.com" as the sensitive value,
// "dial vpn.example.com: timeout" keeps its wording and shows "vpn" and twelve asterisks in place
// of the host.
QString DiagnosticsService::redactKnownValue(const QString& value, const QString& sensitive) {
    if (value.isEmpty() || sensitive.isEmpty()) return value;
    QString out = value;
    return out.replace(sensitive, maskDomain(sensitive).value_or(QStringLiteral("[redacted]")));
}

// Works as a list of allowed keys: a setting appears only if it is named here, so a new one stays
// out of the document until it is added. Sensitive ones must be added through a mask or a count,
// not through copy.
Json DiagnosticsService::settingsSection(const SavedSettings& settings, const Json& ruleSetState,
                                         const QString& appStoreCarveoutAction) {
    const Json j = settings.toJson();
    auto copy = [&](Json& out, std::initializer_list<const char*> keys) {
        for (const char* k : keys) out[k] = member(j, k);
    };
    // Only a real true counts; a missing key, null or another type is false. copy, in contrast,
    // shows the stored value or null.
    auto flag = [&](const char* key) { return member(j, key).is_boolean() && member(j, key).get<bool>(); };
    Json s = Json::object();
    copy(s, {"proxyTypeIndex"});
    s["dns1Masked"] = maskedOrNull(member(j, "dns1"));
    s["dns2Masked"] = maskedOrNull(member(j, "dns2"));
    copy(s, {"domainStrategy", "stackType", "enableNetworkSharing", "networkSharingPort", "enableAutoReconnect",
             "enableAutoSettingsSync", "enableClashApi", "unifiedOutboundSwitching", "useCustomRules"});
    // The URLs are reduced to their number, while the actions are listed in full.
    const Json urls = member(j, "customRuleUrls");
    const Json actions = member(j, "customRuleActions");
    s["customRuleUrlsCount"] = urls.is_array() ? urls.size() : 0;
    s["customRuleActionsCount"] = actions.is_array() ? actions.size() : 0;
    s["customRuleActions"] = actions.is_array() ? actions : Json::array();
    Json counts = Json::object();
    // For the actions direct, proxy, proxy this gives direct 1, proxy 2, block 0. Starting from
    // the fixed names keeps the zeros in the result; an action with another name is counted in the
    // total only.
    for (const char* a : {"direct", "proxy", "block"}) {
        int n = 0;
        if (actions.is_array())
            for (const Json& x : actions) n += x == a ? 1 : 0;
        counts[a] = n;
    }
    s["customRuleActionCounts"] = counts;
    copy(s, {"useRemoteRuleSets"});
    for (const char* k : {"requestedRuleSetMode", "expectedEffectiveRuleSetMode", "appliedRuleSetSources",
                          "stagedRuleSetMode", "ruleSetFallbackStages", "ruleSetOperationId"})
        s[k] = member(ruleSetState, k);
    copy(s, {"proxyAllAppleTraffic", "proxyApplePush", "captureAllTrafficForPush", "rejectIpv6InIpv4Only"});
    s["appleV6FastRejectActive"] = false;
    const Json disabled = member(j, "disabledDefaultRuleSets");
    s["disabledDefaultRuleSetsCount"] = disabled.is_array() ? disabled.size() : 0;
    s["disabledDefaultRuleSets"] = disabled;
    copy(s, {"enableDomainRules"});
    const Json rules = member(j, "domainRules");
    s["domainRulesCount"] = rules.is_array() ? rules.size() : 0;
    // The rules keep their order and action. A rule without a usable domain shows "[redacted]", so
    // the list stays as long as domainRulesCount says.
    Json maskedRules = Json::array();
    if (rules.is_array())
        for (const Json& r : rules)
            maskedRules.push_back(Json{{"domain", toStd(maskDomain(text(member(r, "domain"))).value_or(QStringLiteral("[redacted]")))},
                                       {"action", member(r, "action")}});
    s["domainRules"] = maskedRules;
    copy(s, {"enableLanBypass", "enableGamingBypass", "enableFakeIp", "hy2SpeedMode", "hy2CustomSpeedMbps", "hopInterval",
             "enablePeriodicRefresh", "refreshInterval", "enableExperimentalCache", "enableProxyChain", "proxyChainMode",
             "proxyChainProtocol"});
    // Kept unmasked in a local because the last error may quote the server, and finding it there
    // needs the exact text.
    const QString server = text(member(j, "proxyChainServer"));
    s["proxyChainServerMasked"] = textOrNull(maskDomain(server));
    copy(s, {"proxyChainPort"});
    const Json remark = member(j, "proxyChainRemark");
    // Only a string is replaced; null stays null, so an unset remark remains visible as unset.
    s["proxyChainRemark"] = remark.is_string() ? Json(toStd(redactFreeformLabel(text(remark)))) : remark;
    copy(s, {"proxyChainFailureCount", "proxyChainLastFailure"});
    const Json lastError = member(j, "proxyChainLastError");
    s["proxyChainLastError"] = lastError.is_string() ? Json(toStd(redactKnownValue(text(lastError), server))) : lastError;
    copy(s, {"blockAds", "blockPorn", "preventDnsLeak", "blockDnsLeakProtocols", "blockDot", "blockQuic"});
    const bool leakProtocols = flag("blockDnsLeakProtocols");
    // The effective values show what the switches amount to together. With blockDot on and
    // blockDnsLeakProtocols off, blockDot reads true and blockDotEffective false.
    s["blockDotEffective"] = flag("blockDot") && leakProtocols;
    s["blockQuicEffective"] = flag("blockQuic") && leakProtocols;
    copy(s, {"quicCnExemptEnabled"});
    // Needs all three switches: an exemption from QUIC blocking has no effect unless the blocking
    // itself is effective.
    s["quicCnExemptEffective"] = flag("quicCnExemptEnabled") && flag("blockQuic") && leakProtocols;
    copy(s, {"cnIpv6GlobalCarveoutEnabled"});
    s["cnIpv6GlobalCarveoutEffective"] = false;
    copy(s, {"rulesetDetourPinEnabled", "autoGroupSeedEnabled"});
    s["ruleSetDownloadDetourResolved"] = member(ruleSetState, "ruleSetDownloadDetourResolved");
    copy(s, {"appleStoreSuffixCarveout"});
    s["appStoreCarveoutModeConfigured"] = flag("appleStoreSuffixCarveout") ? "suffix" : "exactLegacy";
    s["appStoreCarveoutActionConfigured"] = toStd(appStoreCarveoutAction);
    copy(s, {"blockStun", "ruleSetDownloadDetour", "languagePreference", "showNotificationsOnRefresh",
             "notificationFrequency"});
    // These settings are stored under snake_case names, so copy, which uses one name for both
    // sides, does not fit.
    s["osNotificationsEnabled"] = member(j, "os_notifications_enabled");
    s["notifyTicketReplies"] = member(j, "notify_ticket_replies");
    s["notifyInvoices"] = member(j, "notify_invoices");
    s["notifyAnnouncements"] = member(j, "notify_announcements");
    s["notifyAppUpdates"] = member(j, "notify_app_updates");
    s["pollIntervalSeconds"] = member(j, "poll_interval_seconds");
    copy(s, {"githubSourceMode"});
    // The stored value is a URL; the mask removes scheme and path, which leaves the start of the
    // host.
    s["githubSourceCustomHost"] = maskedOrNull(member(j, "githubSourceCustomUrl"));
    s["linuxUseTunMode"] = flag("linuxUseTunMode");
    copy(s, {"linuxAutoConfigureProxy", "enableIpDetectionProxy"});
    return s;
}

// Takes the sources by value, because the callbacks are used after several suspensions. Loading
// the settings is not guarded: if it throws, there is no document, whereas a failing sync,
// capability or carveout query only marks its own field.
Task<Json> DiagnosticsService::compose(DiagnosticsSources sources) {
    Clock& clock = requiredClock(sources.clock, "DiagnosticsService::compose");
    const SavedSettings settings = co_await sources.loadSettings();
    const Json settingsJson = settings.toJson();

    Json sync;
    if (sources.syncDiagnostics) {
        try {
            sync = co_await sources.syncDiagnostics();
        } catch (...) {
            // Records the type of the exception and not its message, which could carry details of
            // the request.
            sync = Json{{"error", toStd(exceptionTypeName(std::current_exception()))}};
        }
    } else {
        sync = Json::object();
    }

    Json app = appSection(sources);
    Json device{{"os", "linux"},
                {"osVersion", toStd(sources.osVersion ? sources.osVersion() : QSysInfo::kernelVersion())}};
    Json platform = co_await platformSection(sources, settingsJson);
    platform.erase("startup");

    QString action = QStringLiteral("none");
    if (sources.appStoreCarveoutAction) {
        try {
            // No answer becomes "none" and an exception "error", so the two can be told apart in
            // the document.
            action = sources.appStoreCarveoutAction(settings).value_or(QStringLiteral("none"));
        } catch (...) {
            action = QStringLiteral("error");
        }
    }

    // Filled in layers, where a later one overwrites equal keys: first the state, then the node's
    // keys, then the routing keys. A node key named like a routing key therefore does not survive.
    Json vpn = Json::object();
    vpn["state"] = toStd(sources.vpnState ? sources.vpnState() : QStringLiteral("disconnected"));
    if (sources.selectedNode) {
        const Json node = sources.selectedNode();
        if (node.is_object())
            for (auto it = node.begin(); it != node.end(); ++it) vpn[it.key()] = it.value();
    }
    const Json routing = sources.routingKeys
                             ? sources.routingKeys()
                             : Json{{"routingMode", nullptr}, {"routingModeSource", "unavailable"}, {"routingModeResolution", nullptr}};
    for (auto it = routing.begin(); it != routing.end(); ++it) vpn[it.key()] = it.value();

    // Both keys are present from the start, so a document without a sample shows null instead of
    // lacking them.
    Json clockSkew{{"skewMs", nullptr}, {"checkedAt", nullptr}};
    if (sources.clockSkew)
        if (const auto sample = sources.clockSkew()) {
            clockSkew["skewMs"] = sample->first;
            clockSkew["checkedAt"] = toStd(sample->second.toUTC().toString(Qt::ISODateWithMs));
        }

    Json account = sources.account ? sources.account() : Json{{"userState", "notLogin"}};

    Json doc = Json::object();
    doc["app"] = app;
    doc["device"] = device;
    doc["vpn"] = vpn;
    doc["network"] = networkSection(sources);
    doc["platform"] = platform;
    doc["settings"] = settingsSection(settings, sources.ruleSetState ? sources.ruleSetState() : Json::object(), action);
    doc["settingsSync"] = sync;
    doc["clockSkew"] = clockSkew;
    doc["account"] = account;
    // Read after the awaited sections, so the time marks the end of the collection.
    doc["collectedAt"] = toStd(clock.nowUtc().toString(Qt::ISODateWithMs));
    co_return doc;
}

Json DiagnosticsService::redactForDisplay(const Json& document) {
    Json doc = document;
    if (doc.contains("platform") && doc["platform"].is_object())
        for (const char* k : {"clockSkewSourceHost", "libboxLogPath", "systemProxyBypass"}) doc["platform"].erase(k);
    if (doc.contains("settings") && doc["settings"].is_object()) {
        Json& s = doc["settings"];
        if (s.contains("domainRules") && s["domainRules"].is_array())
            for (Json& r : s["domainRules"])
                if (r.is_object() && r.contains("domain"))
                    r["domain"] = toStd(maskDomain(text(r["domain"])).value_or(QStringLiteral("[redacted]")));
        // Raw DNS entries can be in a document that did not come from settingsSection. They are
        // moved to the masked name, replacing a value already there, and the raw key is erased.
        for (const char* raw : {"dns1", "dns2"})
            if (s.contains(raw)) {
                s[std::string(raw) + "Masked"] = maskedOrNull(s[raw]);
                s.erase(raw);
            }
        if (s.contains("proxyChainRemark") && s["proxyChainRemark"].is_string())
            s["proxyChainRemark"] = toStd(redactFreeformLabel(text(s["proxyChainRemark"])));
    }
    // Runs last and over the whole tree, so addresses in fields without a rule of their own are
    // covered as well.
    return DiagnosticIpRedactor::tree(doc);
}

namespace {
const char* effectiveModeText(RoutingMode mode) {
    switch (mode) {
    case RoutingMode::rule: return "pac";
    case RoutingMode::global: return "global";
    case RoutingMode::directPriority: return "direct_priority";
    }
    // Reached only for a value outside the enumerators; it is then reported like the rule mode.
    return "pac";
}
} // namespace

// The mode of a promoted connection comes before the one from the settings, since it describes a
// connection and not just a choice. With neither, the three main keys are still present, two as
// null and the source as "unavailable".
Json DiagnosticsService::routingModeDiagnostics(qint64 currentConnectionModeEpoch, const PromotedRoutingMode* promoted,
                                                const std::optional<RoutingModeResolution>& fallback) {
    Json keys = Json::object();
    if (promoted) {
        keys["routingMode"] = effectiveModeText(promoted->resolution.effectiveMode());
        // Equal epochs mean the promoted mode is still the current one. One promoted at epoch 4
        // while the current epoch is 5 is still reported, but as superseded.
        keys["routingModeSource"] = promoted->connectionModeEpoch == currentConnectionModeEpoch ? "promotedConnection"
                                                                                               : "supersededConnection";
        keys["routingModeResolution"] = promoted->resolution.toDiagnosticsMap();
        Json correlation = promoted->toCorrelationMap();
        correlation["currentConnectionModeEpoch"] = currentConnectionModeEpoch;
        keys["routingModeCorrelation"] = correlation;
    } else if (fallback) {
        keys["routingMode"] = effectiveModeText(fallback->effectiveMode());
        keys["routingModeSource"] = "currentSettings";
        keys["routingModeResolution"] = fallback->toDiagnosticsMap();
    } else {
        keys["routingMode"] = nullptr;
        keys["routingModeSource"] = "unavailable";
        keys["routingModeResolution"] = nullptr;
    }
    return keys;
}

Json DiagnosticsService::buildStartupSection(const Json& value) {
    // Anything but an object is treated as empty, so the result has the same top-level keys with
    // null values.
    const Json v = value.is_object() ? value : Json::object();
    Json out = Json::object();
    for (const char* k : {"run_id", "pid", "ms_to_first_raster", "remote_session", "gpu_adapter", "renderer",
                          "activated_before_first_raster"})
        out[k] = member(v, k);
    const Json display = member(v, "last_display_event");
    if (display.is_object()) {
        Json d = Json::object();
        // Unlike the keys above, fields missing from the event are left out and not set to null.
        for (const char* k : {"event", "ms", "code", "width", "height", "dpi_x", "dpi_y"})
            if (display.contains(k)) d[k] = display[k];
        out["last_display_event"] = d;
    } else {
        out["last_display_event"] = nullptr;
    }
    // A missing update section gives null here, and member then gives null for each of the three
    // keys, so "update" is an object in either case.
    const Json update = member(v, "update");
    Json u = Json::object();
    for (const char* k : {"last_attempt_at", "last_successful_check_at", "last_result"}) u[k] = member(update, k);
    out["update"] = u;
    return out;
}

Json DiagnosticsService::redactForExport(const Json& document) {
    // Starts from the display form, so its masking rules need not be repeated here and a field
    // added there is masked in the export too.
    Json doc = redactForDisplay(document);
    if (doc.contains("startup")) doc["startup"] = buildStartupSection(doc["startup"]);
    // A Windows runtime record (never written on Linux) is reduced to its known keys.
    if (doc.contains("platform") && doc["platform"].is_object() && doc["platform"].contains("preferredMode"))
        doc["platform"] = WindowsDiagnosticsService::projectWindowsRuntimeForExport(doc["platform"]);
    if (doc.contains("network") && doc["network"].is_object()) {
        Json& n = doc["network"];
        // Whether an address is known, never the address. "--" is the placeholder of an unknown one.
        auto known = [](const Json& v) {
            const QString t = text(v).trimmed();
            return v.is_string() && !t.isEmpty() && t != u"--";
        };
        // The flag is computed before the erase, which removes the value it is read from. "--",
        // blank text and null give false. A document without the raw key gets no flag, so
        // "unknown" and "not recorded" stay distinct.
        for (const auto& [raw, flag] : {std::pair{"currentIp", "currentIpKnown"}, std::pair{"originIp", "originIpKnown"}})
            if (n.contains(raw)) {
                const bool isKnown = known(n[raw]);
                n.erase(raw);
                n[flag] = isKnown;
            }
    }
    // The sanitizer comes after the sections have been rebuilt, so it also sees the texts and keys
    // that the projections above put in.
    return sanitizeLeaves(DiagnosticIpRedactor::tree(doc));
}

} // namespace qn
