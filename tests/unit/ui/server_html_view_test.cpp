// Server rich text as the window lays it out (the ServerHtmlText item of the announcements page,
// the launch dialog and the ticket thread): hostile nesting and length come out bounded and the
// text stays readable within the item's width. How long each takes is bench_server_html's.
#include "support/root_view_fixture.h"
#include "support/temp_dir.h"
#include "utils/server_html.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QQuickItem>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace qn;

namespace {

const char* kStage = R"QML(
import QtQuick
import QuorbixNet
Item {
    width: 360
    height: 640
    ServerHtmlText { objectName: "serverText"; width: 360 }
}
)QML";

QString repeated(const QString& piece, int times) {
    QString out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The deepest nesting of the elements in restricted rich text.
int depthOf(const QString& html) {
    static const QRegularExpression tag(QStringLiteral("<(/?)([a-z]+)[^>]*>"));
    int depth = 0, deepest = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(2) == QLatin1String("br")) continue;
        depth += m.captured(1).isEmpty() ? 1 : -1;
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

// The text a reader sees: tags gone, the entities the reduction writes read as their characters.
QString plainOf(const QString& html) {
    QString text = html;
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    return text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

class ServerHtmlViewTest : public test::RootViewFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(showRootView({1280, 800}));
        stage = addStage(kStage, QStringLiteral("qrc:/test/ServerHtmlStage.qml"));
        ASSERT_NE(stage, nullptr);
        text = item(QStringLiteral("serverText"), stage);
        ASSERT_NE(text, nullptr);
    }
    void TearDown() override {
        delete stage;
        test::drainEvents();
    }
    QQuickItem* stage = nullptr;
    QQuickItem* text = nullptr;
};

} // namespace

TEST_F(ServerHtmlViewTest, HostileNestingAndLengthAreBoundedAndStayReadable) {
    struct Case {
        const char* name;
        QString html;
        QString words;  // what must still be read
        QString (*shape)(const QString&) = [](const QString& html) { return sanitizeServerHtml(html); };  // announcements; ticket messages may be plain text
    };
    const Case cases[] = {
        {"6,000 nested inline tags", repeated("<b><i>", 3000) + "Service notice" + repeated("</i></b>", 3000), "Service notice"},
        {"10,000 nested quotes", repeated("<blockquote>", 10000) + "Quoted reply" + repeated("</blockquote>", 10000), "Quoted reply"},
        {"10,000 nested lists", repeated("<ul><li>", 10000) + "Deep item", "Deep item"},
        {"one 8 MB word", "Start " + QString(8 * 1024 * 1024, QChar('w')), "Start"},
        {"unclosed paragraphs", repeated("<p>Line", 20000), "Line"},
        {"a plain ticket message of one 8 MB word", "Start " + QString(8 * 1024 * 1024, QChar('w')), "Start", messageAsRichText},
        {"a plain ticket message of 200,000 lines", repeated("Line & <n>\n", 200000), "Line & <n>", messageAsRichText},
    };
    for (const Case& c : cases) {
        const QString shown = c.shape(c.html);
        EXPECT_LE(depthOf(shown), kServerHtmlMaxDepth) << c.name;
        EXPECT_LE(shown.count("<blockquote>") + shown.count("<ul>"), kServerHtmlMaxBlockDepth) << c.name;
        EXPECT_LE(plainOf(shown).size(), kServerHtmlMaxText + 1) << c.name;
        EXPECT_LE(shown.size(), kServerHtmlMaxOutput + 200) << c.name;
        EXPECT_TRUE(plainOf(shown).contains(c.words)) << c.name;

        text->setProperty("html", shown);
        test::drainEvents();
        // Laid out within the item's width, on several lines where the text is long.
        EXPECT_LE(text->property("contentWidth").toReal(), text->width() + 1) << c.name;
        const qreal lineHeight = text->property("font").value<QFont>().pixelSize();
        EXPECT_GT(text->property("contentHeight").toReal(), 0) << c.name;
        // A long text (a word of megabytes too) wraps onto many lines instead of running off.
        if (plainOf(shown).size() > 1000) EXPECT_GT(text->property("contentHeight").toReal(), 20 * lineHeight) << c.name;
    }
    // What was cut says so.
    EXPECT_TRUE(sanitizeServerHtml("Start " + QString(20000, QChar('w'))).endsWith(QChar(0x2026)));
}

namespace {

QByteArray pngOf(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST_F(ServerHtmlViewTest, MarkupThatReachesTheViewLoadsNoLocalFileAndNoLargeImage) {
    qn::test::TempDir dir;
    {
        QFile file(dir.path() + "/picture.png");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngOf(300));
    }
    const QString local = QUrl::fromLocalFile(dir.path() + "/picture.png").toString();
    const QByteArray huge = pngOf(4000);  // a few kilobytes for 16 million pixels
    ASSERT_LT(huge.size(), 64 * 1024);
    struct Case {
        const char* name;
        QString src;
        bool drawn;
    };
    const Case cases[] = {
        {"a local file", local, false},
        {"a local path", dir.path() + "/picture.png", false},
        {"a relative name", QStringLiteral("picture.png"), false},
        {"a large inline image", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(huge.toBase64()), false},
        {"a small inline image", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pngOf(200).toBase64()), true},
    };
    for (const Case& c : cases) {
        text->setProperty("html", QString());
        test::drainEvents();
        text->setProperty("html", QStringLiteral("Before<img src=\"%1\">After").arg(c.src));
        test::drainEvents();
        // An image that was read makes its line as tall as the picture.
        const qreal height = text->property("contentHeight").toReal();
        if (c.drawn) EXPECT_GE(height, 200) << c.name;
        else EXPECT_LT(height, 100) << c.name;
        EXPECT_TRUE(plainOf(text->property("text").toString()).contains("BeforeAfter")) << c.name;
    }
    // Nor a background image or a style that names one; the words stay.
    for (const QString& markup : {QStringLiteral("<table background=\"%1\"><tr><td height=\"4\">Words</td></tr></table>").arg(local),
                                  QStringLiteral("<p style=\"background-image: url(%1)\">Words</p>").arg(local),
                                  QStringLiteral("<style>p { background-image: url(%1) }</style><p>Words</p>").arg(local),
                                  QStringLiteral("<IMG SRC='%1' WIDTH=300 HEIGHT=300>Words").arg(local)}) {
        const QString shown = richTextWithoutLoads(markup);
        EXPECT_FALSE(shown.contains(dir.path())) << shown.toStdString();
        EXPECT_TRUE(shown.contains("Words")) << shown.toStdString();
    }
}
