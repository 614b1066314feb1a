// Colours and sizes come only from the theme: no colour written into a QML file or a C++ view and no
// raw type size, spacing, margin, padding or radius in QML, so a token changes in one place and both
// themes stay complete.
#include "source_tree.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Directories holding views; the theme itself is where colours belong.
const QStringList kViewDirs = {"app", "screens", "components", "controllers", "widgets", "settings", "announcements"};

// Goes through the text line by line and gives findings as "path:line: what", counting lines from
// 1. In QML each quoted colour is a finding of its own and a Qt colour call adds the trimmed line
// once; a C++ line is reported once, however many colours it holds.
QStringList colourLiterals(const QString& path, const QString& text, bool qml) {
    // Group 1 is the inside of a double-quoted string, group 2 that of a single-quoted one.
    static const QRegularExpression quoted(QStringLiteral(R"re("([^"\n]*)"|'([^'\n]*)')re"));
    static const QRegularExpression qmlColourCall(QStringLiteral(R"(\bQt\.(rgba|rgb|hsla|hsva|hsl|hsv|color)\s*\()"));
    // QColor counts only when a parenthesis, a brace or a from function follows it, so a parameter
    // declared as const QColor& passes.
    static const QRegularExpression cppColour(
        QStringLiteral(R"(\bQColor\s*(\(|\{|::from)|\bQt::(white|black|red|green|blue|cyan|magenta|yellow|gray|grey|darkGray|lightGray|transparent|color0|color1)\b)"));
    QStringList found;
    const QStringList lines = text.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        // Only the text before the first "//" is searched, so a colour named in a trailing comment
        // is no finding.
        const QString line = lines[i].section(QStringLiteral("//"), 0, 0);
        const QString where = QStringLiteral("%1:%2: ").arg(path).arg(i + 1);
        if (qml) {
            for (auto m = quoted.globalMatch(line); m.hasNext();) {
                const auto match = m.next();
                // For 'white' the first group took no part in the match and is null, so the name
                // comes from group 2.
                const QString literal = match.captured(1).isNull() ? match.captured(2) : match.captured(1);
                // Names such as transparent are valid here as well as # forms; a string such as
                // snackbar is neither and passes.
                if (!literal.isEmpty() && QColor::isValidColorName(literal)) found << where + literal;
            }
            if (line.contains(qmlColourCall)) found << where + line.trimmed();
        } else if (line.contains(cppColour)) {
            found << where + line.trimmed();
        }
    }
    return found;
}

// A size property given a number: any literal but 0, 1 (a hairline) and 2 (halving a token) is raw.
QStringList rawSizes(const QString& path, const QString& text) {
    // A value runs up to the next semicolon or closing brace, which keeps neighbours on one line
    // apart: "radius: 1; anchors.margins: 0; x: 12" gives the values 1 and 0, and x is not a
    // listed property.
    static const QRegularExpression sizeProperty(
        QStringLiteral(R"(\b(pixelSize|pointSize|spacing|rowSpacing|columnSpacing|padding|\w+Padding|margins|\w+Margin|radius)\s*:\s*([^;}]*))"));
    // A number must stand by itself: 13.5 is one match, and digits inside an identifier are none.
    static const QRegularExpression number(QStringLiteral(R"((?<![\w.])(\d+(\.\d+)?)(?![\w.]))"));
    QStringList found;
    const QStringList lines = text.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].section(QStringLiteral("//"), 0, 0);
        for (auto m = sizeProperty.globalMatch(line); m.hasNext();) {
            const QString value = m.next().captured(2);
            for (auto n = number.globalMatch(value); n.hasNext();) {
                const double v = n.next().captured(1).toDouble();
                if (v != 0 && v != 1 && v != 2) {
                    found << QStringLiteral("%1:%2: %3").arg(path).arg(i + 1).arg(line.trimmed());
                    // One raw number settles a property, so its value gives one finding; another
                    // property on the same line can still add its own.
                    break;
                }
            }
        }
    }
    return found;
}

// Walks each view directory with its subdirectories. QML files go through both scans, C++ files
// through the colour scan only. A directory that does not exist yields no files, so a planted tree
// needs only the ones it uses.
QStringList colourLiteralsUnder(const QString& srcRoot) {
    QStringList found;
    const QDir root(srcRoot);
    for (const QString& dir : kViewDirs) {
        QDirIterator it(root.filePath(dir), {"*.qml", "*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                // A file that cannot be read becomes a finding, so the rule fails instead of
                // passing over it.
                found << path + QStringLiteral(": unreadable");
                continue;
            }
            const QString text = QString::fromUtf8(file.readAll());
            const bool qml = path.endsWith(".qml");
            // Paths relative to the root keep the findings the same wherever the tree lies.
            found << colourLiterals(root.relativeFilePath(path), text, qml);
            if (qml) found << rawSizes(root.relativeFilePath(path), text);
        }
    }
    return found;
}

TEST(ViewColours, ViewsTakeEveryColourAndSizeFromTheTheme) {
    const QString src = qn::test::sourceTree();
    // A wrong root would give no files, hence no findings and a pass; a known file proves the tree
    // is there.
    ASSERT_TRUE(QFileInfo(src + "/widgets/PremiumDialog.qml").isFile()) << "source tree not found at " << src.toStdString();
    const QStringList found = colourLiteralsUnder(src);
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

TEST(ViewColours, LiteralColoursInViewsAreFoundAndThemeReferencesAreNot) {
    qn::test::PlantedTree tree;
    auto write = [&](const QString& name, const QByteArray& text) { ASSERT_TRUE(tree.write(name, text)) << name.toStdString(); };
    write("widgets/A.qml",
          "Rectangle {\n"
          "    objectName: \"snackbar\"\n"
          "    color: \"#80000000\"\n"
          "    border.color: 'white'\n"
          "    Text { color: AppTheme.onAccent; text: \"Dismiss\" }\n"
          "    Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }\n"
          "    Rectangle { color: flag ? \"transparent\" : AppTheme.divider }  // \"red\" in a comment\n"
          "}\n");
    write("app/view.cpp", "auto c = QColor(255, 0, 0);\nauto d = AppColors::onAccent();\nauto e = Qt::white;\n");
    write("theme/app_theme.cpp", "return QColor::fromRgba(0xFF2570FCu);\n");  // the theme may
    write("screens/home/B.qml",
          "Column {\n"
          "    spacing: 16\n"
          "    Text { font.pixelSize: AppTheme.fontBody; text: \"14\" }\n"
          "    Text { font.pixelSize: 13.5 }\n"
          "    Rectangle { radius: width / 2; anchors.leftMargin: AppTheme.spacingLg * 2 }\n"
          "    Rectangle { radius: 1; anchors.margins: 0; x: 12 }\n"
          "    Item { anchors.topMargin: compact ? AppTheme.spacingSm : 20 }\n"
          "}\n");
    QStringList found = colourLiteralsUnder(tree.path());
    // The directory iterator promises no order, so the findings are sorted to match the sorted
    // list below.
    found.sort();
    const QStringList expected = {
        "app/view.cpp:1: auto c = QColor(255, 0, 0);",
        "app/view.cpp:3: auto e = Qt::white;",
        "screens/home/B.qml:2: spacing: 16",
        "screens/home/B.qml:4: Text { font.pixelSize: 13.5 }",
        "screens/home/B.qml:7: Item { anchors.topMargin: compact ? AppTheme.spacingSm : 20 }",
        "widgets/A.qml:3: #80000000",
        "widgets/A.qml:4: white",
        "widgets/A.qml:6: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }",
        "widgets/A.qml:7: transparent",
    };
    EXPECT_EQ(found, expected) << found.join('\n').toStdString();
}

} // namespace
