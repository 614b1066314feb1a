// The views never set the node selection themselves: the application state's awaited writer
// publishes it and stores the "selectedNode" record under the selection lock, so a page closing
// mid-write cannot leave the shown and the stored choice apart.
#include "source_tree.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Relative paths of the files under root whose code (comments aside) sets the published node or
// writes or removes the stored record directly.
QStringList filesWritingTheSelection(const QString& root) {
    static const QRegularExpression write(
        QStringLiteral(R"(selectedNodeNotifier\s*\.\s*setValue\s*\(|\bSelectedNodeStore::(write|remove)\s*\()"));
    return qn::test::filesWhoseCodeMatches(root, write);
}

TEST(SelectionWriterRule, TheCheckFindsADirectWriteAndPassesOverComments) {
    qn::test::PlantedTree tree;
    ASSERT_TRUE(tree.write("a/page.cpp", "void f() { app.selectedNodeNotifier.setValue(node); }\n"));
    ASSERT_TRUE(tree.write("b/tile.cpp", "Task<> g() { co_await SelectedNodeStore::remove(guard, caller); }\n"));
    ASSERT_TRUE(tree.write("c/list.cpp", "// not selectedNodeNotifier.setValue(node) but the writer\nvoid h();\n"));
    EXPECT_EQ(filesWritingTheSelection(tree.path()), (QStringList{"a/page.cpp", "b/tile.cpp"}));
}

TEST(SelectionWriterRule, NoScreenWritesTheSelectionItself) {
    const QString screens = qn::test::sourceTree() + QStringLiteral("/screens");
    ASSERT_TRUE(QFile::exists(screens + QStringLiteral("/servers/server_list_controller.cpp")))
        << "source tree not found at " << screens.toStdString();
    const QStringList found = filesWritingTheSelection(screens);
    EXPECT_TRUE(found.isEmpty()) << "commit through the application state's selection writer instead:\n"
                                 << found.join('\n').toStdString();
}

} // namespace
