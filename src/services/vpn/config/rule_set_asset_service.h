#pragma once
// Copies the rule sets shipped inside the application into the "rule_sets" folder of the
// application-support directory, where the core can read them, and answers their paths. A manifest
// there tells whether the copies still belong to the running application version.
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace qn {

struct RuleSetManifest {
    QString version;
    QList<QPair<QString, qint64>> fileSizes;  // file name -> bytes, in extraction order

    std::optional<qint64> sizeOf(const QString& fileName) const;
};

// Where the shipped files come from and where they go; the defaults serve the application.
struct RuleSetAssetEnvironment {
    QString assetRoot = QStringLiteral(":/");  // holds "assets/rule_sets/<tag>.srs"
    QString targetDir;                          // empty: <appSupportDir>/rule_sets
    QString version;                            // empty: application version "+" build number
};

class RuleSetAssetService {
public:
    using Environment = RuleSetAssetEnvironment;

    // tag -> asset path, the seven tags in their fixed order.
    static const QList<QPair<QString, QString>>& shippedAssets();
    static bool supportsTag(const QString& tag);
    static QStringList requiredTags(bool blockAds, bool blockPorn);
    static QString currentVersionString();

    // tag -> absolute file, or nullopt when no shipped rule set is available on disk.
    static std::optional<QMap<QString, QString>> getRuleSetPaths(bool blockAds, bool blockPorn,
                                                                 const Environment& env = {});

    static std::optional<RuleSetManifest> loadManifest(const QString& dir);
    static bool needsExtraction(const QString& dir, const QStringList& tags, const QString& version);
    // Writes the required files and the manifest; false with a message on failure.
    static bool extract(const QString& dir, const QStringList& tags, const Environment& env, QString* error);
};

} // namespace qn
