/*
 * Runs DiagnosticsService over stubbed sources and checks which values reach the diagnostics
 * document, which are masked, and what a failing source leaves behind. A DiagnosticsSources is
 * filled with callbacks, compose() awaits them and builds one Json document by section, and
 * redactForExport() turns that into the form that may be shared. The masking helpers, the startup
 * section and the routing section are also called directly, without compose(). The fake clock is
 * passed by pointer, so it has to outlive the compose() task.
 */
#include "models/saved_settings.h"
#include "services/telemetry/diagnostics_service.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace qn;

namespace {

Task<SavedSettings> settingsTask(SavedSettings s) { co_return s; }
// The co_return after the throw cannot be reached, but it makes the function a coroutine. The
// exception therefore travels through the Task to whoever awaits it; without that line this would
// be an ordinary function that throws while being called.
Task<Json> failingSync() {
    throw std::runtime_error("sync store gone");
    co_return Json();
}
Task<std::optional<bool>> failingCapability() {
    throw std::runtime_error("channel closed");
    co_return std::nullopt;
}

// Fills in what the compose tests share and leaves the other callbacks unset, so a test adds the
// address, account, sync or capability source it needs. Settings are captured by value because one
// caller passes a temporary; the clock stays a borrowed pointer.
DiagnosticsSources sourcesFor(const SavedSettings& settings, FakeClock* clock) {
    DiagnosticsSources s;
    s.loadSettings = [settings] { return settingsTask(settings); };
    s.packageInfo = [] { return QPair<QString, QString>("3.1.0", "12"); };
    s.osVersion = [] { return QStringLiteral("6.1.0"); };
    s.appImage = [] { return QString(); };
    s.clock = clock;
    return s;
}

QByteArray dump(const Json& j) { return dumpJsonBytes(j); }

} // namespace

TEST(DiagnosticsMasks, DomainLabelAndKnownValueRules) {
    // The mask keeps three characters and adds a tail of fixed length, so the result does not
    // reveal how long the name was. The scheme goes first, which is why the URL yields "dns" and
    // not "htt". "1.1" has just three characters and stays whole, while an empty name gives no
    // value at all.
    struct {
        QString in;
        std::optional<QString> out;
    } cases[] = {{"https://dns.example.test/dns-query", "dns************"},
                 {"1.1", "1.1"},
                 {"abcd", "abc************"},
                 {"", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(DiagnosticsService::maskDomain(c.in), c.out) << c.in.toStdString();
    // Blank text holds nothing to hide and comes back unchanged; any real label is replaced whole,
    // without a visible prefix.
    EXPECT_EQ(DiagnosticsService::redactFreeformLabel("   "), "   ");
    EXPECT_EQ(DiagnosticsService::redactFreeformLabel("Office exit"), "[redacted]");
    // The known host is replaced inside the sentence by its masked form, and the port after it
    // stays readable.
    EXPECT_EQ(DiagnosticsService::redactKnownValue("dial proxy.example.test:443 failed", "proxy.example.test"),
              "dial pro************:443 failed");
    // An empty known value must leave the text alone, since an empty pattern would match at each
    // position.
    EXPECT_EQ(DiagnosticsService::redactKnownValue("dial failed", ""), "dial failed");
}

TEST(DiagnosticsCompose, SectionsFailuresAndTheExportForm) {
    FakeClock clock;
    clock.setEpochMs(1'765'000'000'000);
    SavedSettings settings = SavedSettings::defaults();
    settings.dns1 = "https://dns.example.test/dns-query";
    // One rule without a domain and one with, so that the marker for an empty domain and the
    // ordinary mask can be compared after export.
    settings.domainRules = {DomainRule("", DomainRuleAction::block), DomainRule("video.example.test", DomainRuleAction::proxy)};
    settings.proxyChainServer = "exit.example.test";
    settings.proxyChainRemark = "Office";
    // The error text mixes the configured exit host, an email address and a token. The host has no
    // telltale pattern of its own beyond being a saved setting, while the other two have a
    // recognisable form.
    settings.proxyChainLastError = "dial exit.example.test failed for user@example.org token=abc123secret";
    DiagnosticsSources s = sourcesFor(settings, &clock);
    s.syncDiagnostics = failingSync;
    s.hasCapNetAdmin = failingCapability;
    s.currentIp = [] { return QStringLiteral("--"); };
    s.account = [] {
        return Json{{"userState", "loginNormal"},
                    {"selectedProduct", "Plan for 198.51.100.9 id 3f2b8c1e-9a4d-4c7e-b1f0-2d6e8a9c0b1f"}};
    };
    const Json doc = test::runTask(DiagnosticsService::compose(s));

    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    // The expected order is not alphabetical, so this also checks that sections keep the order in
    // which they were added.
    EXPECT_EQ(keys, (std::vector<std::string>{"app", "device", "vpn", "network", "platform", "settings", "settingsSync",
                                              "clockSkew", "account", "collectedAt"}));
    // A source that throws costs its own section, not the document. Here the section holds the
    // exception's type, with a dot for the scope, and not its message "sync store gone"; the
    // capability failure below becomes a plain word inside an otherwise normal section.
    EXPECT_EQ(doc["settingsSync"], Json::parse(R"({"error":"std.runtime_error"})"));
    EXPECT_EQ(doc["platform"]["hasCapNetAdmin"], "unavailable");
    EXPECT_EQ(doc["vpn"]["state"], "disconnected");
    EXPECT_EQ(doc["vpn"]["routingModeSource"], "unavailable");
    EXPECT_EQ(doc["settings"]["dns1Masked"], "dns************");
    EXPECT_EQ(doc["settings"]["domainRules"][0]["domain"], "[redacted]");
    EXPECT_EQ(doc["settings"]["proxyChainServerMasked"], "exi************");
    EXPECT_EQ(doc["settings"]["proxyChainRemark"], "[redacted]");
    // Both fields are present as null when no skew has been measured, so a reader can tell "not
    // measured" from a skew of 0.
    EXPECT_EQ(doc["clockSkew"], Json::parse(R"({"skewMs":null,"checkedAt":null})"));

    const Json out = DiagnosticsService::redactForExport(doc);
    // The composed marker of an empty domain is masked once more.
    EXPECT_EQ(out["settings"]["domainRules"][0]["domain"], "[re************");
    // Masking a masked name again changes nothing, as "vid" is kept and the same tail follows. The
    // empty-domain marker does change, because its first three characters are "[re".
    EXPECT_EQ(out["settings"]["domainRules"][1]["domain"], "vid************");
    // "--" means nothing is known; a missing origin likewise.
    EXPECT_EQ(out["network"]["currentIpKnown"], false);
    EXPECT_EQ(out["network"]["originIpKnown"], false);
    EXPECT_FALSE(out["network"].contains("currentIp"));
    // Every free-text leaf went through the full sanitizer.
    const QByteArray text = dump(out);
    // The UUID is searched for by its leading part, so a partly removed identifier would fail too.
    for (const char* secret : {"user@example.org", "abc123secret", "198.51.100.9", "3f2b8c1e-9a4d", "exit.example.test"})
        EXPECT_FALSE(text.contains(secret)) << secret;
    // The markers show that the text was rewritten in place and not simply dropped: the email
    // comes from the proxy error, the UUID from the account's product name.
    EXPECT_TRUE(text.contains("[email]"));
    EXPECT_TRUE(text.contains("[uuid]"));
}

TEST(DiagnosticsCompose, AKnownAddressIsReportedAsKnownOnly) {
    FakeClock clock;
    DiagnosticsSources s = sourcesFor(SavedSettings::defaults(), &clock);
    s.currentIp = [] { return QStringLiteral("203.0.113.5"); };
    s.originIp = [] { return std::optional<QString>("203.0.113.6"); };
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // returning void.
    s.packageInfo = []() -> QPair<QString, QString> { throw std::runtime_error("no package info"); };
    const Json out = DiagnosticsService::redactForExport(test::runTask(DiagnosticsService::compose(s)));
    EXPECT_EQ(out["network"]["currentIpKnown"], true);
    EXPECT_EQ(out["network"]["originIpKnown"], true);
    // The two addresses differ in their last number alone, so their common prefix covers both.
    EXPECT_FALSE(dump(out).contains("203.0.113"));
    // The whole section is compared: when the package lookup fails, the architecture stays, the
    // error message is added and the version and build fields are absent.
    EXPECT_EQ(out["app"], Json::parse(R"({"platformArch":"linux-amd64","error":"no package info"})"));
}

// The report names the type this build was configured with: an optimised release says so, a debug
// tree (the one these tests run in as a rule) does not pass for a release.
TEST(DiagnosticsCompose, TheAppSectionNamesTheBuildsOwnType) {
    FakeClock clock;
    const Json doc = test::runTask(DiagnosticsService::compose(sourcesFor(SavedSettings::defaults(), &clock)));
    EXPECT_EQ(doc["app"]["buildType"], QN_BUILD_TYPE);
    EXPECT_EQ(doc["app"]["distributionChannel"], "Direct Download");
#ifndef NDEBUG
    EXPECT_NE(doc["app"]["buildType"], "Release");
#endif
}

TEST(DiagnosticsStartup, OnlyWhitelistedStartupFieldsSurvive) {
    const Json section = DiagnosticsService::buildStartupSection(
        Json{{"run_id", "r1"}, {"secret", "x"}, {"last_display_event", Json{{"event", "e"}, {"path", "/home/u"}}},
             {"update", Json{{"last_result", "ok"}, {"url", "u"}}}});
    EXPECT_EQ(section["run_id"], "r1");
    // A permitted field missing from the input appears as null and is not left out, which keeps
    // the section's shape stable.
    EXPECT_EQ(section["pid"], nullptr);
    EXPECT_FALSE(section.contains("secret"));
    // Filtering also applies inside nested objects, so the path is dropped while the event stays.
    EXPECT_EQ(section["last_display_event"], Json::parse(R"({"event":"e"})"));
    EXPECT_EQ(section["update"], Json::parse(R"({"last_attempt_at":null,"last_successful_check_at":null,"last_result":"ok"})"));
    // Input that is not an object still yields the section, with null fields.
    EXPECT_EQ(DiagnosticsService::buildStartupSection(Json("x"))["last_display_event"], nullptr);
}

TEST(DiagnosticsRouting, TheSourceFollowsThePromotedModeAndItsEpoch) {
    const RoutingModeResolution global = RoutingModeCodec::decode(false, 1);
    const RoutingModeResolution rule = RoutingModeCodec::decode(false, 0);
    // The promotion belongs to operation 7 and connection epoch 3. The calls below pass the
    // current epoch first, and comparing it with this 3 decides which source is named.
    const PromotedRoutingMode promoted{global, 7, 3, QDateTime::fromMSecsSinceEpoch(1'765'000'000'000, Qt::UTC)};

    const Json none = DiagnosticsService::routingModeDiagnostics(3, nullptr, std::nullopt);
    EXPECT_EQ(none, Json::parse(R"({"routingMode":null,"routingModeSource":"unavailable","routingModeResolution":null})"));

    const Json fromSettings = DiagnosticsService::routingModeDiagnostics(3, nullptr, rule);
    // Rule mode is reported under the name "pac", while the resolution beside it says "rule"; the
    // two fields use different vocabularies.
    EXPECT_EQ(fromSettings["routingMode"], "pac");
    EXPECT_EQ(fromSettings["routingModeSource"], "currentSettings");
    EXPECT_EQ(fromSettings["routingModeResolution"]["effectiveMode"], "rule");
    EXPECT_FALSE(fromSettings.contains("routingModeCorrelation"));

    // A promoted mode wins over the settings' resolution.
    const Json current = DiagnosticsService::routingModeDiagnostics(3, &promoted, rule);
    EXPECT_EQ(current["routingMode"], "global");
    EXPECT_EQ(current["routingModeSource"], "promotedConnection");

    // Epoch 5 has moved past the promoted 3, so the mode counts as superseded. The correlation
    // carries both epochs, letting a reader see the gap.
    const Json older = DiagnosticsService::routingModeDiagnostics(5, &promoted, std::nullopt);
    EXPECT_EQ(older["routingModeSource"], "supersededConnection");
    EXPECT_EQ(older["routingModeCorrelation"],
              Json::parse(R"({"operationId":7,"connectionModeEpoch":3,"promotedAt":"2025-12-06T05:46:40.000Z",
                              "currentConnectionModeEpoch":5})"));
}

// A Windows runtime record under "platform" is exported with its known keys and fixed row columns
// only, addresses redacted; the Linux platform section passes unchanged.
TEST(DiagnosticsExport, AWindowsRuntimeRecordKeepsOnlyItsKnownKeysAndColumns) {
    // The input mixes permitted fields with a host name, an adapter name, a file path and a row
    // that is not an object. The raw string passes the doubled backslashes on to the JSON parser,
    // which reads each pair as one.
    const Json windows = Json::parse(R"({"platform":{"preferredMode":"tun","hostName":"DESKTOP-7","isAdmin":true,
        "lastNativeError":"route to 198.51.100.4 failed",
        "interfaces":[{"ordinal":3,"name":"Ethernet 2","operStatus":"up"},"junk"],
        "incidents":[{"id":"i1","reason":"crash","path":"C:\\Users\\me\\dump"}]}})");
    const Json out = DiagnosticsService::redactForExport(windows)["platform"];
    std::vector<std::string> keys;
    for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"preferredMode", "isAdmin", "lastNativeError", "interfaces", "incidents"}));
    // The string row vanishes instead of becoming an empty object, and the adapter's name is cut
    // from the row that stays.
    EXPECT_EQ(out["interfaces"], Json::parse(R"([{"ordinal":3,"operStatus":"up"}])"));
    EXPECT_EQ(out["incidents"], Json::parse(R"([{"id":"i1","reason":"crash"}])"));
    EXPECT_FALSE(dump(out).contains("198.51.100.4"));

    const Json onLinux = Json::parse(R"({"platform":{"hasCapNetAdmin":true,"desktop":"GNOME"}})");
    EXPECT_EQ(DiagnosticsService::redactForExport(onLinux)["platform"], onLinux["platform"]);
}
