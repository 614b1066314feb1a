// The reduction of server HTML does work in proportion to its input whatever the nesting: each tag
// costs a few steps on the open elements, never a search through all of them, and the elements it
// follows stay bounded. Counted, not timed.
#include "utils/server_html.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

QString repeated(const QString& piece, int times) {
    QString out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct Family {
    const char* name;
    QString (*make)(int k);
    int tagsPerK;  // tags in the input per unit of k
};

const Family kFamilies[] = {
    {"dropped opens, then closings that match none", [](int k) { return repeated("<b>", k) + repeated("</i>", k); }, 2},
    {"dropped inline opens, then paragraphs", [](int k) { return repeated("<b>", k) + repeated("<p>x", k); }, 2},
    {"list items over dropped inline opens", [](int k) { return "<ul>" + repeated("<i>", k) + repeated("<li>x", k); }, 2},
    {"nested pairs closed from the outside", [](int k) { return repeated("<b><i>", k) + repeated("</b>", k); }, 3},
    {"a paragraph around dropped opens, closed again and again", [](int k) { return "<p>" + repeated("<u>", k) + repeated("</p>", k); }, 2},
    {"deep quotes", [](int k) { return repeated("<blockquote>", k) + "q" + repeated("</blockquote>", k); }, 2},
    {"mixed unmatched closings", [](int k) { return repeated("<em><strong>", k) + repeated("</code></li></ol>", k); }, 5},
};

} // namespace

TEST(ServerHtmlWork, StepsGrowWithTheInputNotItsSquare) {
    for (const Family& f : kFamilies) {
        for (const auto& [name, reduce] :
             {std::pair<const char*, QString (*)(const QString&, ServerHtmlWork*)>{"page", sanitizeServerHtml},
              {"notification", [](const QString& html, ServerHtmlWork* work) { return serverHtmlAsNotificationMarkup(html, 300, work); }}}) {
            qsizetype steps[2] = {};
            const int ks[2] = {2000, 8000};
            for (int i = 0; i < 2; ++i) {
                ServerHtmlWork work;
                reduce(f.make(ks[i]), &work);
                const qsizetype tags = qsizetype(f.tagsPerK) * ks[i] + 1;
                // An opening and a closing tag take a step or two each, and every element leaves once.
                EXPECT_LE(work.steps, 4 * tags) << f.name << " (" << name << ", k=" << ks[i] << ")";
                EXPECT_LE(work.deepestOpen, kServerHtmlMaxOpen) << f.name << " (" << name << ")";
                steps[i] = work.steps;
            }
            // Four times the input, at most about four times the steps.
            EXPECT_LE(steps[1], 4 * steps[0] + 16) << f.name << " (" << name << ")";
        }
    }
}

TEST(ServerHtmlWork, TheProbesInputIsReducedWithinItsBoundsAndKeepsItsText) {
    // The input that froze the window: 66,000 dropped opens, then 50,000 closings that match none.
    const QString probe = repeated("<b>", 66000) + "Maintenance tonight" + repeated("</i>", 50000);
    ServerHtmlWork work;
    const QString shown = sanitizeServerHtml(probe, &work);
    EXPECT_LE(work.steps, 4 * 116001);
    EXPECT_LE(work.deepestOpen, kServerHtmlMaxOpen);
    EXPECT_TRUE(shown.contains("Maintenance tonight"));
    EXPECT_EQ(shown.count("<b>"), kServerHtmlMaxDepth);
    EXPECT_EQ(shown.count("</b>"), kServerHtmlMaxDepth);

    // Nesting within the bounds still pairs up as written.
    EXPECT_EQ(sanitizeServerHtml("<p>a<b>b<i>c</b>d</p><p>e"), "<p>a<b>b<i>c</i></b>d</p><p>e</p>");
    EXPECT_EQ(sanitizeServerHtml("<ul><li>one<li>two<b>x</ul>after"), "<ul><li>one</li><li>two<b>x</b></li></ul>after");
    EXPECT_EQ(sanitizeServerHtml("<blockquote><p>a<blockquote><p>b</blockquote>c</p>"), "<blockquote><p>a<blockquote><p>b</p></blockquote>c</p></blockquote>");
}
