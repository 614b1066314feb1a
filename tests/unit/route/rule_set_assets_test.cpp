// Extraction of the shipped rule sets: what is written, when it is written again, and the manifest.
#include "route_fixture.h"

#include "srs.h"

#include <QDir>
#include <QFileInfo>

namespace qn::test {
namespace {

QByteArray readFile(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

TEST(RuleSetAssets, ExtractsOnceAndAgainOnlyWhenStale) {
    ExtractedAssets assets;
    const auto env = assets.env();
    const QString dir = env.targetDir;
    const QString manifestPath = dir + "/rule_sets_manifest.json";

    auto paths = RuleSetAssetService::getRuleSetPaths(false, false, env);
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->size(), 5);
    auto manifest = parseJson(readFile(manifestPath));
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["version"], "9.9.9+1");
    EXPECT_EQ((*manifest)["fileSizes"].size(), 5u);
    // Every shipped file is a rule set the core reads.
    for (const auto& path : *paths) {
        const QByteArray bytes = readFile(path);
        const auto r = srs::read(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        EXPECT_TRUE(r.ok) << path.toStdString() << ": " << r.error;
        EXPECT_EQ((*manifest)["fileSizes"][toStd(QFileInfo(path).fileName())], bytes.size());
    }

    // Same options and version: nothing is rewritten (a same-length edit survives).
    const QString cn = paths->value("geosite-cn");
    QByteArray marked = readFile(cn);
    marked[marked.size() - 1] = char(marked.back() ^ 0x01);
    writeFile(cn, marked);
    RuleSetAssetService::getRuleSetPaths(false, false, env);
    EXPECT_EQ(readFile(cn), marked);

    // Ad blocking adds a file the manifest lacks: everything required is written again.
    paths = RuleSetAssetService::getRuleSetPaths(true, false, env);
    EXPECT_EQ(paths->size(), 6);
    EXPECT_NE(readFile(cn), marked);
    EXPECT_EQ((*parseJson(readFile(manifestPath)))["fileSizes"].size(), 6u);

    // A truncated copy is replaced.
    writeFile(cn, readFile(cn).left(5));
    RuleSetAssetService::getRuleSetPaths(true, false, env);
    EXPECT_GT(QFileInfo(cn).size(), 5);

    // Sizes written as digits count; a manifest without a version never matches.
    Json m = *parseJson(readFile(manifestPath));
    m["fileSizes"]["geosite-cn.srs"] = std::to_string(QFileInfo(cn).size());
    writeFile(manifestPath, dumpJsonBytes(m));
    const auto loaded = RuleSetAssetService::loadManifest(dir);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->sizeOf("geosite-cn.srs"), QFileInfo(cn).size());
    m.erase("version");
    writeFile(manifestPath, dumpJsonBytes(m));
    EXPECT_EQ(RuleSetAssetService::loadManifest(dir)->version, "unknown");
    EXPECT_TRUE(RuleSetAssetService::needsExtraction(dir, RuleSetAssetService::requiredTags(true, false), "9.9.9+1"));

    EXPECT_TRUE(RuleSetAssetService::supportsTag("geosite-cn"));
    EXPECT_FALSE(RuleSetAssetService::supportsTag("my-set"));
}

TEST(RuleSetAssets, MissingAssetGivesNoPaths) {
    ExtractedAssets assets;
    auto env = assets.env();
    env.assetRoot = assets.dir.filePath("nowhere");
    EXPECT_FALSE(RuleSetAssetService::getRuleSetPaths(false, false, env));
}

} // namespace
} // namespace qn::test
