#pragma once
// Shared pieces of the route tests: definitions as the application builds them, the shipped rule
// sets extracted into a temporary folder, and the stand-in core that checks a generated section.
#include "services/vpn/config/route.h"
#include "services/vpn/config/rule_set_asset_service.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qn::test {

inline QList<RuleSetConfig> defaultDefinitions(const SavedSettings& s = {}) {
    RuleSetSources sources;
    sources.defaultSet = resolveDefaultRuleSets(std::nullopt);
    sources.baseUrl = QStringLiteral("https://cdn.example.test/rule-sets");
    return buildRuleSetConfigs(s, sources, std::nullopt, {});
}

inline QStringList tagsOf(const Json& entries) {
    QStringList out;
    for (const auto& e : entries) out << toQString(e.value("tag", ""));
    return out;
}

struct CoreOutcome {
    int code = -1;
    QString err;
};

// The section inside the least document the core accepts around it.
inline CoreOutcome coreCheck(const Json& route, const QString& dir) {
    Json doc = Json::object();
    doc["log"] = Json{{"level", "warn"}};
    doc["dns"] = Json{{"servers", Json::array({Json{{"type", "local"}, {"tag", "local"}}})}};
    doc["outbounds"] = Json::array({Json{{"type", "selector"}, {"tag", "proxy"}, {"outbounds", Json::array({"direct"})}},
                                    Json{{"type", "direct"}, {"tag", "direct"}}});
    doc["route"] = route;
    const QString path = dir + QStringLiteral("/route-check.json");
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(dumpJsonBytes(doc));
    f.close();
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    p.setProcessEnvironment(env);
    const QString bin = qEnvironmentVariable("QN_BIN_DIR", QCoreApplication::applicationDirPath());
    p.start(bin + QStringLiteral("/fake-core"), {QStringLiteral("check"), QStringLiteral("-c"), path,
                                                 QStringLiteral("--disable-color")});
    EXPECT_TRUE(p.waitForFinished(15000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

// Shipped rule sets extracted from the application's own resources.
struct ExtractedAssets {
    qn::test::TempDir dir;
    RuleSetAssetEnvironment env() const {
        RuleSetAssetEnvironment e;
        e.targetDir = dir.filePath(QStringLiteral("rule_sets"));
        e.version = QStringLiteral("9.9.9+1");
        return e;
    }
    BundledRuleSetPaths paths() const {
        const auto e = env();
        return [e](bool ads, bool porn) { return RuleSetAssetService::getRuleSetPaths(ads, porn, e); };
    }
};

} // namespace qn::test
