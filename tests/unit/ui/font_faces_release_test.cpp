// A face that only text no longer shown drew with is let go: its file unmapped, the window's
// picture unchanged.
#include "app/engine_setup.h"
#include "app/font_faces_release.h"

#include "support/frames.h"

#include <QFile>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

using namespace qn;

namespace {
// Looks for part of a path in the list of files that Linux has mapped into this process. It also
// returns false when the list cannot be read, so a negative answer means something only after a
// positive one in the same test.
bool mapsFile(const QByteArray& part) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(part);
}

// A part of the font's file name, enough to find it in a mapped path wherever the font is
// installed.
const QByteArray kCjkCollection = "NotoSansCJK";
} // namespace

TEST(FontFacesRelease, TheCjkCollectionGoesOnceNoTextDrawsWithItAndThePictureStaysTheSame) {
    QQmlApplicationEngine engine;
    configureEngine(engine);
    // Two texts: the first needs the CJK face and will change, while the second stays Latin and
    // must look the same throughout.
    engine.loadData(R"(
        import QtQuick
        Window {
            width: 240; height: 120; visible: true; color: "white"
            Text { objectName: "language"; y: 10; text: "\u65e5\u672c\u8a9e"; font.pixelSize: 18 }
            Text { y: 60; text: "Sign in"; font.pixelSize: 18; font.bold: true }
        })");
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::waitForFrames(window, 2, 5000));
    // Confirms the starting point. Without this mapping, finding none later would prove nothing.
    ASSERT_TRUE(mapsFile(kCjkCollection));

    auto* language = window->findChild<QQuickItem*>(QStringLiteral("language"));
    ASSERT_NE(language, nullptr);
    language->setProperty("text", QStringLiteral("English"));
    ASSERT_TRUE(test::waitForFrames(window, 2, 5000));
    // The toolkit keeps the face once loaded.
    EXPECT_TRUE(mapsFile(kCjkCollection));
    // Taken after the text became "English", so both pictures show the same content and a
    // difference could only come from the release.
    const QImage before = window->grabWindow();

    bool released = false;
    // The callback writes to a local variable by reference; the frames awaited next give it time
    // to run while that variable still exists.
    releaseUndrawnFontFaces(window, [&] { released = true; });
    ASSERT_TRUE(test::waitForFrames(window, 2, 5000));
    EXPECT_TRUE(released);
    EXPECT_FALSE(mapsFile(kCjkCollection));
    EXPECT_EQ(window->grabWindow(), before);

    // Drawn again, the face comes back.
    language->setProperty("text", QStringLiteral("\u4e2d\u6587"));
    ASSERT_TRUE(test::waitForFrames(window, 2, 5000));
    EXPECT_TRUE(mapsFile(kCjkCollection));
}

// With no window there is no frame to wait for, so the callback has to run inside the call itself;
// the flag is read straight afterwards, without processing events.
TEST(FontFacesRelease, WithoutAWindowTheCallerIsToldAtOnce) {
    bool released = false;
    releaseUndrawnFontFaces(nullptr, [&] { released = true; });
    EXPECT_TRUE(released);
}
