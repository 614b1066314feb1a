/*
 * Reuses the rule-set copies on disk while they match the running version, and rewrites them from
 * the assets otherwise. getRuleSetPaths drives the sequence: it picks the directory, turns the two
 * block flags into tags, asks needsExtraction, calls extract if told to, and then collects the
 * paths. Between calls the only memory is the directory itself, whose manifest records a version
 * and a byte count per file. extract writes that manifest after the files, so a run that stops
 * halfway does not record the new version.
 */
#include "services/vpn/config/rule_set_asset_service.h"
#include "core/platform/regular_file.h"

#include "core/config/build_config.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "core/platform/paths.h"
#include "services/vpn/config/rule_set.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace qn {

namespace {

constexpr qint64 kMaxManifestBytes = 64 * 1024;
constexpr qint64 kMaxAssetBytes = 32 * 1024 * 1024;
const QString kManifestName = QStringLiteral("rule_sets_manifest.json");

// With no slash lastIndexOf gives -1, so the cut starts at 0 and the whole text comes back;
// "assets/rule_sets/geoip-cn.srs" gives "geoip-cn.srs".
QString fileNameOf(const QString& assetPath) { return assetPath.mid(assetPath.lastIndexOf(QLatin1Char('/')) + 1); }

QString assetPathOf(const QString& tag) {
    for (const auto& [t, path] : RuleSetAssetService::shippedAssets())
        if (t == tag) return path;
    return {};
}

// QSaveFile writes to a temporary file and replaces the target only in commit, so an early return
// leaves the previous file as it was.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    if (f.write(bytes) != bytes.size()) return false;
    return f.commit();
}

} // namespace

// nullopt means the name was not recorded, which needsExtraction must tell apart from a recorded
// size of 0.
std::optional<qint64> RuleSetManifest::sizeOf(const QString& fileName) const {
    for (const auto& [name, size] : fileSizes)
        if (name == fileName) return size;
    return std::nullopt;
}

const QList<QPair<QString, QString>>& RuleSetAssetService::shippedAssets() {
    static const QList<QPair<QString, QString>> assets = [] {
        QList<QPair<QString, QString>> out;
        for (const auto& k : knownRuleSets()) {
            const QString tag = QString::fromLatin1(k.tag);
            out.append({tag, QStringLiteral("assets/rule_sets/") + tag + QStringLiteral(".srs")});
        }
        return out;
    }();
    return assets;
}

bool RuleSetAssetService::supportsTag(const QString& tag) { return !assetPathOf(tag).isEmpty(); }

QStringList RuleSetAssetService::requiredTags(bool blockAds, bool blockPorn) {
    QStringList tags;
    // Both flags off leaves five of the seven tags, both on gives all seven; the order stays that
    // of shippedAssets.
    for (const auto& [tag, path] : shippedAssets()) {
        if (tag == rule_set_tag::adsAll && !blockAds) continue;
        if (tag == rule_set_tag::porn && !blockPorn) continue;
        tags << tag;
    }
    return tags;
}

QString RuleSetAssetService::currentVersionString() {
    return QStringLiteral(QN_APP_VERSION) + QLatin1Char('+') + BuildConfig::instance().string("buildNumber");
}

std::optional<RuleSetManifest> RuleSetAssetService::loadManifest(const QString& dir) {
    QFile f(QDir(dir).filePath(kManifestName));
    if (!f.exists()) return std::nullopt;
    if (!files::openRegularForRead(f)) {
        log::warn(QStringLiteral("[RuleSetAssetService] Failed to read manifest: ") + f.errorString());
        return std::nullopt;
    }
    const auto bytes = readAllCapped(f, kMaxManifestBytes);
    const auto doc = bytes ? parseJson(*bytes, kMaxManifestBytes) : std::nullopt;
    if (!doc || !doc->is_object()) {
        log::warn(QStringLiteral("[RuleSetAssetService] Failed to read manifest: not a JSON object"));
        return std::nullopt;
    }
    RuleSetManifest m;
    // A missing version becomes "unknown", which does not equal a version+build text, so
    // needsExtraction asks for fresh copies.
    m.version = doc->contains("version") ? jsonText((*doc)["version"]).value_or(QStringLiteral("unknown"))
                                         : QStringLiteral("unknown");
    if (const Json* sizes = readObject(*doc, "fileSizes")) {
        for (const auto& [name, value] : sizes->items()) {
            bool ok = false;
            // A size that does not parse as an integer is dropped rather than failing the whole
            // manifest; its file then has no recorded size and is extracted again.
            const qint64 n = jsonText(value).value_or(QString()).trimmed().toLongLong(&ok);
            if (ok) m.fileSizes.append({toQString(name), n});
        }
    }
    return m;
}

// Only the requested tags are checked. If the manifest was written with ads blocking off and the
// flag is now on, the ads file has no recorded size and the answer is true.
bool RuleSetAssetService::needsExtraction(const QString& dir, const QStringList& tags, const QString& version) {
    const auto manifest = loadManifest(dir);
    if (!manifest || manifest->version != version) return true;
    for (const auto& tag : tags) {
        const QString name = fileNameOf(assetPathOf(tag));
        const auto recorded = manifest->sizeOf(name);
        const QFileInfo info(QDir(dir).filePath(name));
        if (!recorded || !info.isFile() || info.size() != *recorded) return true;
    }
    return false;
}

bool RuleSetAssetService::extract(const QString& dir, const QStringList& tags, const Environment& env, QString* error) {
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create ") + dir;
        return false;
    }
    // Must follow the same fallback as getRuleSetPaths, or the recorded version would differ from
    // the one compared and each call would extract again.
    const QString version = env.version.isEmpty() ? currentVersionString() : env.version;
    Json sizes = Json::object();
    for (const auto& tag : tags) {
        const QString assetPath = assetPathOf(tag);
        QFile asset(QDir(env.assetRoot).filePath(assetPath));
        if (!files::openRegularForRead(asset)) {
            *error = QStringLiteral("asset missing: ") + assetPath;
            return false;
        }
        const auto bytes = readAllCapped(asset, kMaxAssetBytes);
        const QString name = fileNameOf(assetPath);
        if (!bytes || !writeFile(QDir(dir).filePath(name), *bytes)) {
            *error = QStringLiteral("cannot write ") + name;
            return false;
        }
        sizes[toStd(name)] = qint64(bytes->size());
    }
    Json manifest = Json::object();
    manifest["version"] = toStd(version);
    manifest["fileSizes"] = std::move(sizes);
    if (!writeFile(QDir(dir).filePath(kManifestName), dumpJsonBytes(manifest))) {
        *error = QStringLiteral("cannot write the manifest");
        return false;
    }
    return true;
}

std::optional<QMap<QString, QString>> RuleSetAssetService::getRuleSetPaths(bool blockAds, bool blockPorn,
                                                                           const Environment& env) {
    QString dir = env.targetDir;
    if (dir.isEmpty()) {
        const QString support = paths::appSupportDir();
        if (support.isEmpty()) {
            log::warn(QStringLiteral("[RuleSetAssetService] Failed to resolve rule set directory"));
            return std::nullopt;
        }
        dir = QDir(support).filePath(QStringLiteral("rule_sets"));
    }
    const QStringList tags = requiredTags(blockAds, blockPorn);
    const QString version = env.version.isEmpty() ? currentVersionString() : env.version;
    if (needsExtraction(dir, tags, version)) {
        QString error;
        // A failed extraction gives no paths at all, even if older copies are still in the
        // directory.
        if (!extract(dir, tags, env, &error)) {
            log::warn(QStringLiteral("[RuleSetAssetService] Extraction failed: ") + error);
            return std::nullopt;
        }
    }
    QMap<QString, QString> out;
    for (const auto& tag : tags) {
        const QString file = QDir(dir).absoluteFilePath(fileNameOf(assetPathOf(tag)));
        // A file that is gone by now is left out of the map, so a caller has to expect fewer tags
        // than it asked for.
        if (QFileInfo::exists(file)) out.insert(tag, file);
    }
    if (out.isEmpty()) {
        log::warn(QStringLiteral("[RuleSetAssetService] No local rule sets available"));
        return std::nullopt;
    }
    return out;
}

} // namespace qn
