// Every text of the catalogue is shown somewhere: a key no screen or service reads is listed here
// with the reason its place does not exist on the Linux desktop.
#include "source_tree.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// The keys whose place the Linux desktop does not have.
const QMap<QString, QString>& keysWithoutAPlace() {
    // Built once, on the first call. The test compares these keys with the unread ones for
    // equality, so an entry has to go as soon as its key is read somewhere or leaves the
    // catalogue. The reasons are for the reader; no check looks at them.
    static const QMap<QString, QString> keys{
        {"alwaysOnVpnNote", "Android's always-on VPN note; Linux shows autoReconnectInfo"},
        {"openVpnSettings", "opens Android's VPN settings"},
        {"macosProxyModeMigratedToTun", "the Mac App Store build's proxy-mode migration"},
        {"networkUnSet", "promises a jump to the app's settings, which no platform but a phone makes; Linux says networkUnavailableMessage"},
        {"syncSettingsSuccess", "one line for both directions; Linux says syncSettingsUploaded or syncSettingsDownloaded"},
        {"syncSettingsFailed", "one line for both directions; Linux says syncSettingsUploadFailed or syncSettingsDownloadFailed"},
        {"clockSkewOpenSettings", "the desktop cannot open its date and time settings for the user"},
        {"clockSkewManualFixHint", "told when opening the date and time settings failed, which is never asked"},
        {"vpnPermissionsError", "iOS and macOS ask the system for VPN permissions; Linux has none to ask"},
        {"openSystemSettings", "the action of the VPN-permissions message of iOS and macOS"},
        {"proxyModeSystemProxy", "no screen of the system shows the system-proxy mode's name"},
        {"subscriptionNotBilledInAppNote", "only in the store presentation, which this client never uses"},
        {"cancelledViaApp", "the reason sent when the cancel-reason form cannot be shown; the form is part of the page"},
        {"featureBadgeAdvanced", "every feature badge the application shows is the experimental one"},
        {"applePushBypassHintTitle", "the push-bypass hint never shows on the Linux desktop build"},
        {"applePushBypassHintBody", "the push-bypass hint never shows on the Linux desktop build"},
        {"applePushBypassHintEnable", "the push-bypass hint never shows on the Linux desktop build"},
        {"captureAllTrafficNetworkSharingConflictTitle", "capture-all never conflicts with sharing: it does not apply to the Linux tunnel"},
        {"captureAllTrafficNetworkSharingConflictBody", "capture-all never conflicts with sharing: it does not apply to the Linux tunnel"},
        {"captureAllTrafficSharingLockedBody", "capture-all never conflicts with sharing: it does not apply to the Linux tunnel"},
        {"turnOffSharingAndEnableCapture", "capture-all never conflicts with sharing: it does not apply to the Linux tunnel"},
        {"trayMoreNodes", "the tray's menu has no overflow item: every node of a package is listed"},
        {"trayProxyMode", "the tray names the routing modes (PAC, Global), never the connection mode"},
        {"credentialsKeptForThisSessionOnly", "no screen or service names a place for it"},
    };
    return keys;
}

// Everything the key search needs, gathered in one pass over the tree: the code of all files run
// together, and the literals that code extends into longer keys.
struct Sources {
    QString text;
    QStringList dynamicPrefixes;  // "countryName" + code
};

Sources readSources(const QString& root) {
    // Whole comment lines only: "//" also starts the rest of an address inside a string.
    static const QRegularExpression lineComment(QStringLiteral("(?m)^\\s*//[^\n]*"));
    // Finds a literal with something added to it, such as `QStringLiteral("countryName") + c`, and
    // captures countryName. At least six letters are required, since a short prefix would excuse
    // too many keys.
    static const QRegularExpression prefix(QStringLiteral(R"re((?:QStringLiteral|QLatin1String|QString)\("([a-zA-Z]{6,})"\)\s*\+)re"));
    Sources out;
    for (QDirIterator it(root, {"*.h", "*.cpp", "*.qml", "*.js"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        // A catalogue names its own keys, so with these files in the text every key would count as
        // read.
        if (path.contains(QLatin1String("/l10n/"))) continue;  // the catalogues themselves
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        QString text = QString::fromUtf8(file.readAll());
        // Comments go before either search, so a key or prefix named on a comment line is no read.
        // A comment that follows code on its line stays in the text.
        text.remove(lineComment);
        for (auto m = prefix.globalMatch(text); m.hasNext();) out.dynamicPrefixes << m.next().captured(1);
        out.text += text;
        // Keeps the last word of one file from joining the first word of the next, which would
        // hide both from the whole-word search.
        out.text += u'\n';
    }
    return out;
}

// Names starting with `@` hold metadata about a text, not a text to show. A file that cannot be
// opened or parsed gives an empty list, which the size check in the test turns into a failure.
QStringList catalogueKeys(const QString& arb) {
    QFile file(arb);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList keys;
    for (const QString& key : QJsonDocument::fromJson(file.readAll()).object().keys())
        if (!key.startsWith(u'@')) keys << key;
    return keys;
}

QStringList unreadKeys(const QStringList& keys, const Sources& sources) {
    const QSet<QString> all(keys.begin(), keys.end());
    QStringList unread;
    for (const QString& key : keys) {
        // Whole words only: a read of `trayMoreNodesHint` would not count as one of
        // `trayMoreNodes`.
        const QRegularExpression word(QStringLiteral("\\b") + QRegularExpression::escape(key) + QStringLiteral("\\b"));
        if (sources.text.contains(word)) continue;
        bool built = false;
        // A prefix excuses the keys that begin with it, unless it is a key itself. In that case
        // the code is taken to read that key and add other text to it, which says nothing about
        // longer keys with the same beginning.
        for (const QString& p : sources.dynamicPrefixes) built = built || (!all.contains(p) && key.startsWith(p));
        if (!built) unread << key;
    }
    unread.sort();
    return unread;
}

} // namespace

TEST(CatalogueKeys, EveryKeyIsReadOrItsPlaceDoesNotExistOnLinux) {
    const QString root = qn::test::sourceTree();
    const QStringList keys = catalogueKeys(root + QStringLiteral("/l10n/app_en.arb"));
    // Stops early when the catalogue was not found or read, before a comparison that would list
    // every expected key as missing.
    ASSERT_GT(keys.size(), 1000);
    const QStringList unread = unreadKeys(keys, readSources(root));
    QStringList expected = keysWithoutAPlace().keys();
    expected.sort();
    // Equality works both ways: an unread key without an entry fails, and so does an entry whose
    // key is read. Joined into one string, both lists appear in full in the failure message.
    EXPECT_EQ(unread.join(u' ').toStdString(), expected.join(u' ').toStdString())
        << "read a key where its place is, or list it with the reason it has none";
}

TEST(CatalogueKeys, TheCheckSeesDirectAndBuiltReadsAndNothingElse) {
    qn::test::PlantedTree tree;
    // `shownKey` is read in code; `commentedKey` stands on a comment line and must stay unread.
    ASSERT_TRUE(tree.write("screens/a/A.qml", "Text { text: L10n.shownKey }\n// L10n.commentedKey\n"));
    // The literal "countryName" is not in the key list below, so it counts as a prefix and covers
    // both countryNameJP and countryNameUS, though neither is spelled out anywhere.
    ASSERT_TRUE(tree.write("screens/a/a.cpp", "QString f(QString c) { return l10n.text(QStringLiteral(\"countryName\") + c); }\n"
                                              "QString g() { return t.otherShownKey(); }\n"));
    const QStringList keys{"shownKey", "commentedKey", "otherShownKey", "countryNameJP", "countryNameUS", "neverKey"};
    EXPECT_EQ(unreadKeys(keys, readSources(tree.path())), (QStringList{"commentedKey", "neverKey"}));
    // The `//` of the address sits in the middle of a line. Were everything after it removed as a
    // comment, the read of `neverKey` would vanish with it; as it is, `commentedKey` alone stays
    // unread.
    ASSERT_TRUE(tree.write("screens/a/b.cpp", "if (!u.startsWith(\"https://\")) return t.neverKey();\n"));
    EXPECT_EQ(unreadKeys(keys, readSources(tree.path())), (QStringList{"commentedKey"}));
}
