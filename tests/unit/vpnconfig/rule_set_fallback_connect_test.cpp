// The connect chain every reconnect shares: what each attempt is started with after a remote
// rule-set download failure, what the rule-set record holds at its end, and what the caller sees.
#include "config_fixture.h"
#include "models/routing_mode.h"
#include "services/vpn/config/vpn_config_service.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "services/vpn/vpn_connection_exception.h"
#include "services/vpn/vpn_notices.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

// Keeps the kind of each notice in arrival order, so a test can compare the whole list at once and
// an unexpected or repeated notice fails it.
struct SeenNotices final : VpnNotices {
    QList<VpnNotice::Kind> kinds;
    void vpnNotice(const VpnNotice& notice) override { kinds << notice.kind; }
    void vpnNoticesResolved() override {}
    Task<> proxyNeedsManualConfiguration(int) override { co_return; }
};

// A start that fails with the next scripted text (a VPNConnectionException code when it begins with
// "code:"), or succeeds once the script is used up; it keeps every document it was given.
struct ScriptedStart {
    QStringList failures;
    QList<Json> documents;

    // The document is stored before the script is consulted, so a refused attempt counts in
    // `documents` too and its size equals the number of starts.
    Task<> operator()(QString config) {
        documents << Json::parse(toStd(config));
        if (failures.isEmpty()) co_return;
        const QString next = failures.takeFirst();
        // "code:" is five characters long, so mid(5) leaves the bare code:
        // "code:CONNECTION_MODE_SUPERSEDED" becomes "CONNECTION_MODE_SUPERSEDED".
        if (next.startsWith(QLatin1String("code:"))) throw VPNConnectionException(QStringLiteral("start refused"), next.mid(5));
        throw std::runtime_error(next.toStdString());
    }
};

class RuleSetFallbackConnectTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeHost host;
    FakeRemote remote;
    FakeChainStorage chains;
    FakeClock clock;
    SeenNotices notices;
    // Built from `clock`, so it has to stay declared below it. The order of the two pointers
    // matters likewise: `service` is given *adapter and is destroyed before it.
    RuleSetStatePublisher ruleSets{clock};
    std::unique_ptr<ConfigAdapterService> adapter;
    std::unique_ptr<VPNConfigService> service;
    int finalizerRuns = 0;

    void SetUp() override {
        host.supportDir = dir.filePath(QStringLiteral("support"));
        adapter = std::make_unique<ConfigAdapterService>(host, &remote, &chains);
        service = std::make_unique<VPNConfigService>(*adapter, nullptr, &remote, nullptr, nullptr, &ruleSets, &notices);
    }

    // Settings in rule mode with remote rule sets downloaded through `detour`. The detour decides
    // which stages of the chain a test goes through.
    static SavedSettings remoteRules(const QString& detour) {
        SavedSettings s = baseSettings();
        s.useRemoteRuleSets = true;
        s.ruleSetDownloadDetour = detour;
        RoutingModeResolver::selectMode(s, RoutingMode::rule);
        return s;
    }

    // Runs the chain over one node with a start that follows `start`; answers the error text, empty on success.
    QString run(const SavedSettings& settings, ScriptedStart& start, qint64& opId) {
        // Resolved once and used for the expectation, the first document and the chain, so all
        // three work from the same effective mode.
        const ConfigGenerationInputs inputs = service->resolveGenerationInputs(settings);
        // Handed out before anything can fail, so the caller can look up the record even when the
        // run ends in an error.
        opId = ruleSets.beginOperation(adapter->ruleSetExpectationFor(settings, inputs.resolution.effectiveMode()), inputs.resolution);
        const ProductNode chosen = realityNode();
        ConfigGenerationRequest first{{chosen}, settings.dns1, settings.dns2, chosen, kProductUuid, inputs.resolution.effectiveMode(),
                                      chosen, settings, kUserUuid};
        const GeneratedConfigWithContext generated = runTask(service->generateConfigWithContext(first));
        // Captures `start` by reference, so the documents and the used-up script stay visible to
        // the test after the chain returns.
        std::function<Task<>(QString)> connect = [&start](QString config) { return start(std::move(config)); };
        std::function<Task<>()> finalizer = [this]() -> Task<> {
            ++finalizerRuns;
            co_return;
        };
        // The error becomes text because an empty string stands for success here; a scripted
        // failure therefore needs a message that is not empty.
        try {
            runTask(service->connectWithRuleSetFallback({chosen}, generated.config, connect, inputs, opId, chosen, kProductUuid, chosen,
                                                        kUserUuid, finalizer));
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }

    // Searches the live operations first, since a successful run is still open, then the closed
    // records, where a finished one is found. An unknown id gives nullopt.
    std::optional<OperationRecord> record(qint64 opId) const {
        if (ruleSets.liveOperations().count(opId)) return ruleSets.liveOperations().at(opId);
        for (const OperationRecord& r : ruleSets.closedRecords())
            if (r.operationId == opId) return r;
        return std::nullopt;
    }

    static QList<RuleSetFallbackStage> stages(const OperationRecord& r) {
        QList<RuleSetFallbackStage> out;
        for (const RuleSetAttempt& a : r.attempts) out << a.stage;
        return out;
    }

    // Describes each rule set as "type:detour", with "-" when the entry has no download detour,
    // such as "remote:proxy" or "local:-". A document without a route or rule sets gives an empty
    // list, so a caller that loops over the result must first assert that it is not empty.
    static QStringList ruleSetKinds(const Json& document) {
        QStringList out;
        if (!document.contains("route") || !document["route"].contains("rule_set")) return out;
        for (const Json& entry : document["route"]["rule_set"])
            out << toQString(entry.value("type", "")) + ':' + toQString(entry.value("download_detour", "-"));
        return out;
    }
};

// Names a rule set and ends in a timeout, which is what the tests below expect to be recorded as
// "downloadTimeout".
constexpr const char* kDownloadFailure = "start failed: initial rule-set geosite-cn: Get \"https://cdn/x.srs\": i/o timeout";

// Two scripted failures give three starts: remote sets over direct, remote sets over proxy, then
// local sets, which succeed.
TEST_F(RuleSetFallbackConnectTest, DirectDetourFlipsToProxyThenFallsBackToShippedSetsWithANotice) {
    ScriptedStart start{{kDownloadFailure, kDownloadFailure}, {}};
    qint64 opId = 0;
    EXPECT_EQ(run(remoteRules(QStringLiteral("direct")), start, opId), QString());

    // Has to be an ASSERT, because the lines below index up to documents[2].
    ASSERT_EQ(start.documents.size(), 3);
    EXPECT_TRUE(ruleSetKinds(start.documents[0]).contains(QStringLiteral("remote:direct"))) << dumpJson(start.documents[0]["route"]);
    // Without this check an empty list would skip the loop and the test would pass with nothing
    // compared.
    ASSERT_FALSE(ruleSetKinds(start.documents[1]).isEmpty());
    for (const QString& kind : ruleSetKinds(start.documents[1])) EXPECT_EQ(kind, QStringLiteral("remote:proxy"));
    ASSERT_FALSE(ruleSetKinds(start.documents[2]).isEmpty()) << dumpJson(start.documents[2]);
    for (const QString& kind : ruleSetKinds(start.documents[2])) EXPECT_EQ(kind, QStringLiteral("local:-"));
    EXPECT_EQ(notices.kinds, QList<VpnNotice::Kind>{VpnNotice::Kind::bundledRuleSetsInUse});

    const auto r = record(opId);
    ASSERT_TRUE(r);
    EXPECT_EQ(stages(*r), (QList<RuleSetFallbackStage>{RuleSetFallbackStage::initialAttempt, RuleSetFallbackStage::detourFlip,
                                                       RuleSetFallbackStage::bundledFallback}));
    // Index 1 is the detour flip, so this code comes from the second scripted failure.
    EXPECT_EQ(r->attempts[1].failureCode, QStringLiteral("downloadTimeout"));
    // A success leaves the record open for the connected echo.
    EXPECT_FALSE(r->outcome.has_value());
    // Two attempts failed on the way, yet the finalizer stays untouched because the chain as a
    // whole succeeded.
    EXPECT_EQ(finalizerRuns, 0);
}

// In every case the expected number of starts equals the number of scripted failures. One start
// more would find the script empty and succeed, so the error check in the loop would catch a chain
// that goes on too long.
TEST_F(RuleSetFallbackConnectTest, EndsOfTheChain) {
    struct Case {
        const char* name;
        SavedSettings settings;
        QStringList failures;
        int starts;
        TerminalOutcome outcome;
        // nullopt means that the record must carry no failure code, as in the superseded case.
        std::optional<QString> code;
        int finalizerRuns;
    };
    SavedSettings custom = remoteRules(QStringLiteral("direct"));
    custom.useCustomRules = true;
    custom.customRuleUrls = {QStringLiteral("https://rules.example.test/geosite/cn.srs")};
    const QList<Case> cases = {
        {"a failure that is not a rule-set download is not retried", remoteRules(QStringLiteral("direct")),
         {QStringLiteral("VPN startup timed out")}, 1, TerminalOutcome::exhausted, QStringLiteral("unknownSanitized"), 1},
        {"a superseded start is no failure of its own", remoteRules(QStringLiteral("direct")),
         {QStringLiteral("code:CONNECTION_MODE_SUPERSEDED")}, 1, TerminalOutcome::superseded, std::nullopt, 0},
        {"a proxy detour skips the flip; the shipped sets fail too", remoteRules(QStringLiteral("proxy")),
         {kDownloadFailure, QStringLiteral("rule-set geoip-cn: status 503")}, 2, TerminalOutcome::exhausted,
         QStringLiteral("unknownSanitized"), 1},
        {"custom rules flip the detour but never use the shipped sets", custom, {kDownloadFailure, kDownloadFailure}, 2,
         TerminalOutcome::exhausted, QStringLiteral("downloadTimeout"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so the counter has to start again from zero; the records
        // are kept apart by their operation id.
        finalizerRuns = 0;
        ScriptedStart start{c.failures, {}};
        qint64 opId = 0;
        // Holds for the superseded case as well: the caller still gets an error, although the
        // record has no failure code and the finalizer does not run.
        EXPECT_FALSE(run(c.settings, start, opId).isEmpty());
        EXPECT_EQ(start.documents.size(), c.starts);
        const auto r = record(opId);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, c.outcome);
        EXPECT_EQ(r->terminalFailureCode, c.code);
        EXPECT_EQ(finalizerRuns, c.finalizerRuns);
    }
}

} // namespace
} // namespace qn::test
