// Every word a view shows comes from the catalogue: a view property that reads as text (a label, a
// title, a placeholder, an accessible name) holds no literal with a Latin word in it, the product's
// name and sample addresses aside.
#include "source_tree.h"

#include <gtest/gtest.h>

namespace {

// Latin words that read the same in every language: the product, a protocol, a sample address.
const QStringList kSameInEveryLanguage = {"QuorbixNet", "SOCKS5", "example", "com"};
// The one view whose literal is a style sheet for the sanitizer's markup, not words.
const QStringList kStyleSheets = {"widgets/ServerHtmlText.qml"};

// "file:line: literal" for each shown literal that has a Latin word of two letters or more.
QStringList literalWords(const QString& root) {
    static const QRegularExpression shown(QStringLiteral(
        R"re((?<![\w.])(text|title|placeholderText|label|subtitle|caption|description|Accessible\.name|Accessible\.description|ToolTip\.text)\s*:\s*(?:qsTr\()?"((?:[^"\\]|\\.)*)")re"));
    static const QRegularExpression fallback(QStringLiteral(R"re(\|\|\s*"((?:[^"\\]|\\.)*[A-Za-z]{2}(?:[^"\\]|\\.)*)")re"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}[0-9]*"));
    static const QRegularExpression escape(QStringLiteral(R"(\\(u[0-9A-Fa-f]{4}|.))"));
    QStringList found;
    const QDir base(root);
    for (QDirIterator it(root, {"*.qml"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (kStyleSheets.contains(base.relativeFilePath(path))) continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            found << base.relativeFilePath(path) + QStringLiteral(": unreadable");
            continue;
        }
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        for (qsizetype n = 0; n < lines.size(); ++n) {
            const QString line = lines[n].trimmed();
            if (line.startsWith(QLatin1String("//"))) continue;
            QStringList literals;
            for (auto m = shown.globalMatch(line); m.hasNext();) literals << m.next().captured(2);
            for (auto m = fallback.globalMatch(line); m.hasNext();) literals << m.next().captured(1);
            for (const QString& literal : literals) {
                QString words = literal;
                words.remove(escape);
                bool foreign = false;
                for (auto w = word.globalMatch(words); w.hasNext();) {
                    const QString latin = w.next().captured(0);
                    if (!kSameInEveryLanguage.contains(latin)) foreign = true;
                }
                if (foreign) found << QStringLiteral("%1:%2: \"%3\"").arg(base.relativeFilePath(path)).arg(n + 1).arg(literal);
            }
        }
    }
    found.sort();
    return found;
}

TEST(ShownWords, NoViewShowsALiteralWord) {
    const QString src = qn::test::sourceTree();
    ASSERT_TRUE(QFileInfo(src + "/app/Main.qml").isFile()) << "source tree not found at " << src.toStdString();
    const QStringList found = literalWords(src);
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

TEST(ShownWords, LiteralWordsInShownPropertiesAreFound) {
    qn::test::PlantedTree tree;
    ASSERT_TRUE(tree.write("screens/a/A.qml",
                           "Column {\n"
                           "    Text { text: \"Unable to render\" }\n"
                           "    Text { text: L10n.title }\n"
                           "    Button { text: L10n.ok || \"OK please\" }\n"
                           "    TextField { placeholderText: qsTr(\"File name\") }\n"
                           "    Text { text: \"!\" }\n"
                           "    Text { text: \"\\u21BB \" }\n"
                           "    Text { text: \"QuorbixNet\" }\n"
                           "    // Text { text: \"commented out\" }\n"
                           "    Item { Accessible.name: \"Close\"; objectName: \"closeButton\" }\n"
                           "}\n"));
    const QStringList expected = {"screens/a/A.qml:10: \"Close\"", "screens/a/A.qml:2: \"Unable to render\"",
                                  "screens/a/A.qml:4: \"OK please\"", "screens/a/A.qml:5: \"File name\""};
    EXPECT_EQ(literalWords(tree.path()), expected);
}

} // namespace
