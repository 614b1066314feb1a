// A server string shown as plain text is cut to its bound before layout: a text as long as the bound
// stands as it is, a longer one keeps bound - 1 characters and an ellipsis, and the cut never leaves
// half of a surrogate pair (which would draw as a replacement box and is no valid text).
#include "utils/server_html.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

const QString kGrin = QString::fromUcs4(U"\U0001F600");  // two UTF-16 units
const QString kEllipsis = QString(QChar(0x2026));

bool hasLoneSurrogate(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate()) return true;
            ++i;
        } else if (text[i].isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(BoundedServerText, CutsAtTheBoundWithAnEllipsisAndNeverSplitsASurrogatePair) {
    const QString line(kServerLineMax, QLatin1Char('x'));
    struct Case {
        const char* name;
        QString text;
        qsizetype max;
        QString expected;
    };
    const Case cases[] = {
        {"shorter than the bound", "abc", 5, "abc"},
        {"exactly the bound", "abcde", 5, "abcde"},
        {"one past the bound", "abcdef", 5, "abcd" + kEllipsis},
        {"a pair that ends exactly at the bound", "abc" + kGrin, 5, "abc" + kGrin},
        {"a pair across the cut", "abc" + kGrin + "x", 5, "abc" + kEllipsis},
        {"a pair just before the cut", "ab" + kGrin + "cd", 5, "ab" + kGrin + kEllipsis},
        {"a pair at the start of a bound of two", kGrin + "x", 2, kEllipsis},
        {"a bound of one", "ab", 1, kEllipsis},
        {"a line at the default bound", line, kServerLineMax, line},
        {"a line one past the default bound", line + "y", kServerLineMax, line.left(kServerLineMax - 1) + kEllipsis},
        {"a line whose pair crosses the default bound", line.left(kServerLineMax - 2) + kGrin + "y", kServerLineMax,
         line.left(kServerLineMax - 2) + kEllipsis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cut = c.max == kServerLineMax ? boundedServerText(c.text) : boundedServerText(c.text, c.max);
        EXPECT_EQ(cut, c.expected);
        EXPECT_LE(cut.size(), c.max);
        EXPECT_FALSE(hasLoneSurrogate(cut));
    }
}
