// Every Shape of the views is made by a ShapeHost, which makes it again each time it enters a
// window: a Shape that a popup took out of the window and brought back crashes the software
// renderer (the application's offscreen renderer) at its next change.
#include "source_tree.h"

#include <gtest/gtest.h>

namespace {

// "file:line" of each Shape that is not a ShapeHost's sourceComponent.
QStringList unhostedShapes(const QString& root) {
    static const QRegularExpression shape(QStringLiteral(R"((?<![\w.])Shape\s*\{)"));
    static const QRegularExpression hosted(QStringLiteral(R"(\bsourceComponent\s*:\s*$)"));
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
        for (auto m = shape.globalMatch(text); m.hasNext();) {
            const auto match = m.next();
            const qsizetype lineStart = text.lastIndexOf(u'\n', match.capturedStart()) + 1;
            const QString before = text.mid(lineStart, match.capturedStart() - lineStart);
            if (before.contains(QStringLiteral("//"))) continue;
            if (!before.contains(hosted)) found << QStringLiteral("%1:%2").arg(name).arg(text.left(match.capturedStart()).count(u'\n') + 1);
        }
    }
    found.sort();
    return found;
}

TEST(ShapeHosts, EveryShapeOfTheViewsIsMadeByAShapeHost) {
    const QString src = qn::test::sourceTree();
    ASSERT_TRUE(QFileInfo(src + "/widgets/ShapeHost.qml").isFile()) << "source tree not found at " << src.toStdString();
    const QStringList found = unhostedShapes(src);
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

TEST(ShapeHosts, AShapeOutsideAHostIsFound) {
    qn::test::PlantedTree tree;
    ASSERT_TRUE(tree.write("widgets/A.qml",
                           "Item {\n"
                           "    ShapeHost {\n"
                           "        sourceComponent: Shape { ShapePath {} }\n"
                           "    }\n"
                           "    Shape {\n"
                           "        ShapePath {}\n"
                           "    }\n"
                           "    // Shape { }\n"
                           "    QtShapes.Shape { }\n"
                           "}\n"));
    EXPECT_EQ(unhostedShapes(tree.path()), QStringList{"widgets/A.qml:5"});
}

} // namespace
