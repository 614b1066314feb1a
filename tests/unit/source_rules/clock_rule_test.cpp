// Time comes from the clock a creator passes in: product code does not reach for the process-wide
// clock, so a test's fake clock drives every timer and timestamp of what it builds.
#include "source_tree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Files that may name the process-wide clock, each with why.
const QStringList kAllowed = {
    "core/time/clock.cpp",  // defines it
};

// Files that still fall back to the process-wide clock, to be given their clock by their creators.
// The list only shrinks: a file that no longer needs its entry makes the check fail until it is removed.
const QStringList kNotYetPassedIn = {};

// Relative paths of the files under root whose code (comments aside) names Clock::instance().
QStringList filesReadingTheProcessClock(const QString& srcRoot) {
    static const QRegularExpression use(QStringLiteral(R"(\bClock::instance\s*\(\s*\))"));
    return qn::test::filesWhoseCodeMatches(srcRoot, use);
}

QStringList unlisted(const QStringList& found) {
    QStringList out;
    for (const QString& f : found)
        if (!kAllowed.contains(f) && !kNotYetPassedIn.contains(f)) out << f;
    return out;
}

TEST(ClockRule, OnlyTheAllowedFilesReadTheProcessClock) {
    const QString src = qn::test::sourceTree();
    ASSERT_TRUE(QFile::exists(src + QStringLiteral("/core/time/clock.cpp"))) << "source tree not found at " << src.toStdString();
    const QStringList found = filesReadingTheProcessClock(src);
    EXPECT_TRUE(unlisted(found).isEmpty()) << "take the clock from the creator instead:\n"
                                           << unlisted(found).join('\n').toStdString();
    QStringList stale;
    for (const QString& f : kNotYetPassedIn)
        if (!found.contains(f)) stale << f;
    EXPECT_TRUE(stale.isEmpty()) << "no longer read the process clock; drop them from the list:\n"
                                 << stale.join('\n').toStdString();
}

TEST(ClockRule, AUseIsFoundInCodeButNotInComments) {
    qn::test::PlantedTree tree;
    struct Case {
        const char* file;
        QByteArray text;
        bool reported;
    };
    const Case cases[] = {
        {"services/a/direct.cpp", "qint64 now() { return Clock::instance().epochMs(); }\n", true},
        {"services/a/fallback.h", "Clock& c = clock ? *clock : Clock::instance ( );\n", true},
        {"services/b/commented.cpp", "// unset: Clock::instance()\nClock& c = _clock;\n", false},
        {"services/b/other.cpp", "Clock& c = Clock::system();\nWallClock::instance();\n", false},
        {"core/time/clock.cpp", "Clock& Clock::instance() { return system(); }\n", false},
    };
    QStringList expected;
    for (const Case& c : cases) {
        ASSERT_TRUE(tree.write(c.file, c.text)) << c.file;
        if (c.reported) expected << QString::fromLatin1(c.file);
    }
    expected.sort();
    EXPECT_EQ(unlisted(filesReadingTheProcessClock(tree.path())), expected);
}

} // namespace
