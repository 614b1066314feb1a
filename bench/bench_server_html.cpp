// Server rich text from its arrival to the first frame that shows it: the text bounded
// (sanitizeServerHtml) and laid out by a rich-text item as the announcements page, the launch
// dialog and the ticket thread lay it out (360 wide, wrapping), in an offscreen window drawn by the
// software renderer. Arg: the input (0 an ordinary announcement, then the hostile shapes: 6,000
// nested inline tags, 10,000 nested block quotes, 10,000 nested lists, one 8 MB word; 5 and 6 are
// plain-text ticket messages, bounded by messageAsRichText: one 8 MB word, 200,000 lines). The aim
// is one frame budget of the window (under 50 ms here) for each.
#include "components/dialogs/update_dialog.h"
#include "support/frames.h"
#include "utils/server_html.h"

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <benchmark/benchmark.h>
#include <memory>

using namespace qn;

namespace {

QString repeated(const QString& piece, int times) {
    QString out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

QString input(int which) {
    switch (which) {
    case 1: return repeated("<b><i>", 3000) + "Service notice" + repeated("</i></b>", 3000);
    case 2: return repeated("<blockquote>", 10000) + "Quoted reply" + repeated("</blockquote>", 10000);
    case 3: return repeated("<ul><li>", 10000) + "Deep item";
    case 4:
    case 5: return "Start " + QString(8 * 1024 * 1024, QChar('w'));
    case 6: return repeated("Line & <n>\n", 200000);
    default:
        return repeated("<p>Our <b>maintenance</b> window moves to <a href=\"https://status.example/\">Sunday</a>; "
                        "connections may drop for a few minutes.</p><ul><li>Tokyo</li><li>Osaka</li></ul>",
                        4);
    }
}

struct Stage {
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* text = nullptr;

    Stage() {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nText { width: 360; textFormat: Text.RichText; wrapMode: Text.Wrap }", QUrl());
        text = qobject_cast<QQuickItem*>(component.create());
        window = std::make_unique<QQuickWindow>();
        window->resize(360, 640);
        text->setParentItem(window->contentItem());
        window->show();
        test::waitForFrames(window.get(), 1, 20000);
    }
};

void BM_ServerHtmlToFirstFrame(benchmark::State& state) {
    static Stage stage;
    const QString html = input(int(state.range(0)));
    QString (*const shape)(const QString&) =
        state.range(0) >= 5 ? messageAsRichText : [](const QString& h) { return sanitizeServerHtml(h); };
    int round = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // A different text each round, so that nothing is reused from the last layout.
        const QString shown = shape(html) + QString::number(++round);
        stage.text->setProperty("text", shown);
        if (!test::waitForFrames(stage.window.get(), 1, 120000)) state.SkipWithError("no frame");
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_ServerHtmlToFirstFrame)->DenseRange(0, 6)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Release notes (Markdown) to the restricted text the update dialog shows. Arg: 0 ordinary notes,
// 1 10,000 nested quotes, 2 10,000 nested lists on one line and 1,000 by indentation, 3 one 8 MB word.
void BM_ReleaseNotes(benchmark::State& state) {
    QString notes;
    switch (state.range(0)) {
    case 1: notes = repeated("> ", 10000) + "Quoted"; break;
    case 2:
        notes = repeated("- ", 10000) + "item\n";
        for (int i = 0; i < 1000; ++i) notes += QString(i * 2, QChar(' ')) + "- item\n";
        break;
    case 3: notes = "Start " + QString(8 * 1024 * 1024, QChar('w')); break;
    default: notes = repeated("## Fixed\n\n- Reconnects after sleep\n- **Faster** start\n\n", 5);
    }
    for (auto _ : state) benchmark::DoNotOptimize(UpdateDialog::restrictedNotes(notes));
}
BENCHMARK(BM_ReleaseNotes)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
