// Every text item in the views says how its text is read: plain unless one of the few items that
// show our own markup or the sanitizer's output. A text item left to detect rich text would read a
// server string's <img> as an image and fetch it.
#include "source_tree.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Items allowed a format other than plain text, and why.
const QStringList kMarkupViews = {
    "widgets/ServerHtmlText.qml",              // the sanitizer's restricted rich text
    "widgets/FooterDisplay.qml",               // catalogue words, escaped, around our two links
    "screens/login/ConsentRow.qml",            // catalogue words, escaped, around our two links
    "components/dialogs/UpdateDialogView.qml", // release notes after the sanitizer
};

// The index of the brace closing the one at `open`, strings and comments skipped.
qsizetype blockEnd(const QString& s, qsizetype open) {
    int depth = 0;
    for (qsizetype i = open; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'"' || c == u'\'') {
            for (++i; i < s.size() && s[i] != c; ++i)
                if (s[i] == u'\\') ++i;
        } else if (QStringView(s).mid(i, 2) == u"//") {
            while (i < s.size() && s[i] != u'\n') ++i;
        } else if (QStringView(s).mid(i, 2) == u"/*") {
            const qsizetype end = s.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? s.size() : end + 1;
        } else if (c == u'{') {
            ++depth;
        } else if (c == u'}' && --depth == 0) {
            return i;
        }
    }
    return s.size();
}

// The element's own lines: what lies between its braces outside its children's.
QString ownBody(const QString& s, qsizetype open, qsizetype close) {
    QString out;
    int depth = 0;
    for (qsizetype i = open + 1; i < close; ++i) {
        if (s[i] == u'{') ++depth;
        else if (s[i] == u'}') --depth;
        else if (depth == 0) out += s[i];
    }
    return out;
}

// "file:line: reason" for each text item with no format and each markup format outside the list.
QStringList unsetFormats(const QString& root) {
    static const QRegularExpression element(QStringLiteral(R"((?<![\w.])(Text|Label)\s*\{)"));
    static const QRegularExpression format(QStringLiteral(R"(\btextFormat\s*:)"));
    static const QRegularExpression markup(QStringLiteral(R"(\btextFormat\s*:\s*(Text\.)?(RichText|StyledText|AutoText|MarkdownText))"));
    QStringList found;
    const QDir base(root);
    for (QDirIterator it(root, {"*.qml"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        const QString name = base.relativeFilePath(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            found << name + QStringLiteral(": unreadable");
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        const auto lineOf = [&](qsizetype at) { return text.left(at).count(u'\n') + 1; };
        for (auto m = element.globalMatch(text); m.hasNext();) {
            const auto match = m.next();
            const qsizetype lineStart = text.lastIndexOf(u'\n', match.capturedStart()) + 1;
            const QString before = text.mid(lineStart, match.capturedStart() - lineStart);
            if (before.contains(QStringLiteral("//")) || before.contains(u'"')) continue;
            const qsizetype open = match.capturedEnd() - 1;
            if (!ownBody(text, open, blockEnd(text, open)).contains(format))
                found << QStringLiteral("%1:%2: no textFormat").arg(name).arg(lineOf(match.capturedStart()));
        }
        if (kMarkupViews.contains(name)) continue;
        for (auto m = markup.globalMatch(text); m.hasNext();) {
            const auto match = m.next();
            found << QStringLiteral("%1:%2: %3").arg(name).arg(lineOf(match.capturedStart())).arg(match.captured(2));
        }
    }
    found.sort();
    return found;
}

// The toolkit's controls that draw their text with a label of their own, which reads a text that
// looks like markup as rich text.
const QStringList kLabelledControls = {"AbstractButton", "Button",      "ToolButton",    "RoundButton",    "DelayButton",
                                       "TabButton",      "CheckBox",    "RadioButton",   "Switch",         "ItemDelegate",
                                       "MenuItem",       "CheckDelegate", "RadioDelegate", "SwitchDelegate", "SwipeDelegate",
                                       "MenuBarItem",    "ToolTip",     "GroupBox",      "Dialog"};
// Attached tooltips whose words are the catalogue's, reached through the model they are listed in,
// or the bar button's label, which every caller words from the catalogue.
const QStringList kCatalogueTooltips = {"modelData.tip", "themeButton.modelData.tip", "label"};

// "file:line: reason" for each such control that keeps the toolkit's label (no contentItem of its
// own, whose Text the rule above then checks), and each attached tooltip not worded by the catalogue.
QStringList ownLabels(const QString& root) {
    static const QRegularExpression element(QStringLiteral(R"((?<![\w.])(%1)\s*\{)").arg(kLabelledControls.join(u'|')));
    static const QRegularExpression content(QStringLiteral(R"(\bcontentItem\s*:)"));
    static const QRegularExpression tooltip(QStringLiteral(R"(\bToolTip\.text\s*:\s*([^\n;]+))"));
    QStringList found;
    const QDir base(root);
    for (QDirIterator it(root, {"*.qml"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        const QString name = base.relativeFilePath(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(file.readAll());
        const auto lineOf = [&](qsizetype at) { return text.left(at).count(u'\n') + 1; };
        for (auto m = element.globalMatch(text); m.hasNext();) {
            const auto match = m.next();
            const qsizetype lineStart = text.lastIndexOf(u'\n', match.capturedStart()) + 1;
            const QString before = text.mid(lineStart, match.capturedStart() - lineStart);
            if (before.contains(QStringLiteral("//")) || before.contains(u'"')) continue;
            const qsizetype open = match.capturedEnd() - 1;
            if (!ownBody(text, open, blockEnd(text, open)).contains(content))
                found << QStringLiteral("%1:%2: %3 draws its own label").arg(name).arg(lineOf(match.capturedStart())).arg(match.captured(1));
        }
        for (auto m = tooltip.globalMatch(text); m.hasNext();) {
            const auto match = m.next();
            const QString value = match.captured(1).trimmed();
            if (kCatalogueTooltips.contains(value)) continue;
            // The catalogue's words, or a choice between them ("grouped ? L10n.a : L10n.b").
            const qsizetype question = value.indexOf(u'?');
            const QStringList choices = question < 0 ? QStringList{value} : value.mid(question + 1).split(u':');
            if (std::all_of(choices.begin(), choices.end(), [](const QString& c) { return c.trimmed().startsWith(QLatin1String("L10n.")); }))
                continue;
            found << QStringLiteral("%1:%2: tooltip %3").arg(name).arg(lineOf(match.capturedStart())).arg(value);
        }
    }
    found.sort();
    return found;
}

TEST(TextFormats, EveryTextItemInTheViewsIsPlainUnlessItShowsOurOwnMarkup) {
    const QString src = qn::test::sourceTree();
    ASSERT_TRUE(QFileInfo(src + "/widgets/ServerHtmlText.qml").isFile()) << "source tree not found at " << src.toStdString();
    const QStringList found = unsetFormats(src);
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
    const QStringList labels = ownLabels(src);
    EXPECT_TRUE(labels.isEmpty()) << labels.join('\n').toStdString();
}

TEST(TextFormats, ItemsWithoutAFormatOrWithMarkupElsewhereAreFound) {
    qn::test::PlantedTree tree;
    ASSERT_TRUE(tree.write("screens/a/A.qml",
                           "Column {\n"
                           "    Text { text: model.name }\n"
                           "    Label {\n"
                           "        text: model.title\n"
                           "        Text { textFormat: Text.PlainText; text: \"{\" }\n"
                           "    }\n"
                           "    Text { textFormat: Text.PlainText; text: model.subject }\n"
                           "    Text { textFormat: Text.StyledText; text: model.note }\n"
                           "    TextField { text: model.name }\n"
                           "    // Text { text: x }\n"
                           "}\n"));
    ASSERT_TRUE(tree.write("widgets/ServerHtmlText.qml", "Text {\n    textFormat: Text.RichText\n}\n"));
    const QStringList expected = {"screens/a/A.qml:2: no textFormat", "screens/a/A.qml:3: no textFormat", "screens/a/A.qml:8: StyledText"};
    EXPECT_EQ(unsetFormats(tree.path()), expected);
}

TEST(TextFormats, ControlsThatKeepTheToolkitsLabelAndTooltipsOfOtherWordsAreFound) {
    qn::test::PlantedTree tree;
    ASSERT_TRUE(tree.write("screens/a/A.qml",
                           "Column {\n"
                           "    Button { text: model.name }\n"
                           "    ToolButton {\n"
                           "        id: plain\n"
                           "        text: model.name\n"
                           "        contentItem: ControlLabel { control: plain }\n"
                           "    }\n"
                           "    MenuItem { text: modelData; Text { textFormat: Text.PlainText } }\n"
                           "    PrimaryButton { text: model.name }\n"
                           "    Item { ToolTip.text: model.subject; ToolTip.visible: true }\n"
                           "    Item { ToolTip.text: L10n.close }\n"
                           "    Item { ToolTip.text: open ? L10n.close : L10n.open }\n"
                           "    component Tab: TabButton { font.bold: true }\n"
                           "}\n"));
    const QStringList expected = {"screens/a/A.qml:10: tooltip model.subject", "screens/a/A.qml:13: TabButton draws its own label",
                                  "screens/a/A.qml:2: Button draws its own label", "screens/a/A.qml:8: MenuItem draws its own label"};
    EXPECT_EQ(ownLabels(tree.path()), expected);
}

} // namespace
