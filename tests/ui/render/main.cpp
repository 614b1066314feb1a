// Renders the registered preview states of the root view's screens to PNG files for review:
//   qn_ui_render --out DIR [--only NAME] [--shard K/N]
// NAME is a state or a screen. --shard renders the K-th of N parts of the set (1 <= K <= N), so N
// processes together render every state once. Fails on any QML warning or error, on a state whose
// expected item is not visible, on a text that does not read against what is drawn behind it
// (WCAG AA) or is meant to be shown and is not drawn, on a window that stops producing frames, and
// on views whose animations do not come to rest.
#include "storage/storage_init_service.h"
#include "app/engine_setup.h"
#include "app/root_view.h"
#include "app/view_dialogs.h"
#include "controllers/locale_controller.h"
#include "core/async/resume.h"
#include "core/time/clock.h"
#include "drawn_contrast.h"
#include "preview_registry.h"
#include "settled.h"
#include "support/fake_clock.h"
#include "support/frames.h"
#include "support/test_services.h"
#include "theme/app_theme.h"

#include <stdexcept>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(QuorbixNetPlugin)

namespace {

using namespace qn::preview;

constexpr int kFrameTimeoutMs = 10000;
// The longest a state's animations may take to come to rest (the logo's entrance is 1.5 s).
constexpr int kStillMs = 5000;
// Fake time that passes between two renders, so nothing one render started (a message's
// duplicate window, a hide timer) reaches into the next.
constexpr qint64 kTimeBetweenRendersMs = 60'000;

int g_problems = 0;
QtMessageHandler g_previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    const QByteArray category(ctx.category ? ctx.category : "");
    const bool qml = category.startsWith("qt.qml") || category == "qml" || category == "js";
    if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) && (qml || msg.contains(".qml"))) {
        ++g_problems;
        std::fprintf(stderr, "QML problem: %s\n", qPrintable(msg));
    }
    if (g_previous) g_previous(type, ctx, msg);
}

bool visibleItemNamed(QQuickWindow* window, const QString& name) {
    for (QObject* object : window->findChildren<QObject*>(name)) {
        if (object->property("visible").toBool()) return true;
    }
    return false;
}

struct Options {
    QString outDir;
    QString only;
    int shard = 1;
    int shards = 1;
};

bool parseShard(const QString& text, Options& options) {
    const QStringList parts = text.split(QLatin1Char('/'));
    bool kOk = false, nOk = false;
    if (parts.size() != 2) return false;
    options.shard = parts[0].toInt(&kOk);
    options.shards = parts[1].toInt(&nOk);
    return kOk && nOk && options.shards >= 1 && options.shard >= 1 && options.shard <= options.shards;
}

std::optional<Options> parse(const QStringList& args) {
    Options options;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--out") && i + 1 < args.size()) options.outDir = args[++i];
        else if (args[i] == QLatin1String("--only") && i + 1 < args.size()) options.only = args[++i];
        else if (args[i] == QLatin1String("--shard") && i + 1 < args.size()) {
            if (!parseShard(args[++i], options)) return std::nullopt;
        } else return std::nullopt;
    }
    if (options.outDir.isEmpty()) return std::nullopt;
    return options;
}

QString fileStem(const PreviewState& state, Theme theme, const QSize& size) {
    return QStringLiteral("%1_%2_%3x%4")
        .arg(state.name, theme == Theme::dark ? QStringLiteral("dark") : QStringLiteral("light"))
        .arg(size.width())
        .arg(size.height());
}

int renderCount(const PreviewState& state) { return int(state.themes.size() * state.sizes.size()); }

// The states of one part of the set. Whole screens are dealt out, the largest first, each to the
// part with the fewest renders so far, so that a part loads few pages; a screen larger than a third
// of a fair share (the settings screens, whose renders are the slowest) is dealt out state by
// state. The same registry gives every process the same parts.
QList<const PreviewState*> statesOfShard(const Options& options) {
    QList<QList<const PreviewState*>> units;
    QMap<QString, qsizetype> unitOfScreen;
    int total = 0;
    for (const PreviewState& state : states()) {
        if (!options.only.isEmpty() && options.only != state.name && options.only != state.screen) continue;
        total += renderCount(state);
        const auto it = unitOfScreen.constFind(state.screen);
        if (it != unitOfScreen.constEnd()) {
            units[*it].append(&state);
        } else {
            unitOfScreen.insert(state.screen, units.size());
            units.append({&state});
        }
    }
    const auto weight = [](const QList<const PreviewState*>& unit) {
        int n = 0;
        for (const PreviewState* state : unit) n += renderCount(*state);
        return n;
    };
    const int fairShare = (total + options.shards - 1) / options.shards;
    QList<QList<const PreviewState*>> split;
    for (const auto& unit : units) {
        if (weight(unit) * 3 <= fairShare) split.append(unit);
        else
            for (const PreviewState* state : unit) split.append({state});
    }
    std::stable_sort(split.begin(), split.end(), [&](const auto& a, const auto& b) { return weight(a) > weight(b); });
    QList<int> load(options.shards, 0);
    QList<const PreviewState*> mine;
    for (const auto& unit : split) {
        const int part = int(std::min_element(load.begin(), load.end()) - load.begin());
        load[part] += weight(unit);
        if (part == options.shard - 1) mine.append(unit);
    }
    // In the registry's order, as an unsharded run draws them.
    std::sort(mine.begin(), mine.end());
    return mine;
}


// The styled dialog fades and grows in (and out) over 300 ms: a picture waits until it has come
// to rest, shown or gone.
void settleDialogs(QQuickWindow* window) {
    QObject* popup = window->findChild<QObject*>(QStringLiteral("premiumDialog"));
    if (!popup) return;
    QElapsedTimer waited;
    waited.start();
    // Opening, closing, or asked for again while it closed (it opens once the fade has ended).
    const auto moving = [popup] {
        const bool opened = popup->property("opened").toBool();
        return !opened && (popup->property("visible").toBool() || qn::ViewDialogService::instance()->isOpen());
    };
    while (moving() && waited.elapsed() < 3000) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// The same starting point for every render: the theme chosen explicitly (the desktop's
// preference matching it), English, the window at the size.
void resetView(QQuickWindow* window, Theme theme, const QSize& size) {
    const bool dark = theme == Theme::dark;
    qn::AppTheme::instance()->setSystemDark(dark);
    qn::AppTheme::instance()->setThemeMode(dark ? 1 : 0);
    qn::RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
    window->resize(size);
    // No pointer rests over the window: nothing is drawn hovered, no tooltip opens.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(window, &leave);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Drawing reaches no host: look-ups of the configured origins and probes stop at the loopback.
    qputenv("QN_TEST_LOOPBACK_ONLY", "1");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const auto options = parse(app.arguments());
    if (!options) {
        std::fprintf(stderr, "usage: qn_ui_render --out DIR [--only NAME] [--shard K/N]\n");
        return 2;
    }
    g_previous = qInstallMessageHandler(handler);
    if (!QDir().mkpath(options->outDir)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(options->outDir));
        return 1;
    }

    // Services read time from a fake clock: renders never depend on how fast the machine is.
    qn::test::TestServices root;
    qn::FakeClock& clock = root.clock;
    qn::ScopedClock scopedClock(clock);
    qn::RootView::instance()->start(QString("en"), 0, std::nullopt);
    QQmlApplicationEngine engine;
    qn::configureEngine(engine);
    engine.load(QUrl(QString::fromLatin1(qn::kRootViewUrl)));
    if (engine.rootObjects().isEmpty()) {
        std::fprintf(stderr, "root view failed to load\n");
        return 1;
    }
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    window->show();
    qn::installViewServices(window);

    // The start-up's own first navigation (no account: the sign-in page) lands before the first
    // preview, so that no preview is replaced by it while it is drawn.
    {
        QEventLoop startUp;
        QTimer::singleShot(500, &startUp, &QEventLoop::quit);
        startUp.exec();
    }

    int written = 0;
    int failures = 0;
    QElapsedTimer stateTime;
    for (const PreviewState* shown : statesOfShard(*options)) {
        const PreviewState& state = *shown;
        stateTime.start();
        for (Theme theme : state.themes) {
            for (const QSize& size : state.sizes) {
                const QString stem = fileStem(state, theme, size);
                resetView(window, theme, size);
                state.show(PreviewContext{window, theme});
                settleDialogs(window);
                const bool drawn = qn::test::waitForFrames(window, 2, kFrameTimeoutMs);
                // Every picture is of the views at rest: what a state set off (a fade, a slide, a
                // page's entrance) has ended. A picture of a motion halfway is taken as it stands.
                const QStringList moving = drawn && !state.inMotion ? waitUntilStill(window, kStillMs) : QStringList();
                const bool shown = state.expectVisible.isEmpty() || visibleItemNamed(window, state.expectVisible);
                const QImage image = drawn && shown ? window->grabWindow() : QImage();
                // Measured before the state is hidden: the items are those the picture shows.
                const QStringList drawnContrast = image.isNull() || state.inMotion ? QStringList() : drawnContrastProblems(window, image);
                const QString file = QDir(options->outDir).filePath(stem + QStringLiteral(".png"));
                if (state.hide) state.hide();
                clock.advance(kTimeBetweenRendersMs);
                if (!drawn) std::fprintf(stderr, "%s: the window drew no frame\n", qPrintable(stem));
                else if (!shown) std::fprintf(stderr, "%s: %s is not visible\n", qPrintable(stem), qPrintable(state.expectVisible));
                else if (!moving.isEmpty())
                    std::fprintf(stderr, "%s: still moving after %d ms: %s\n", qPrintable(stem), kStillMs, qPrintable(moving.join(u", ")));
                else if (image.isNull() || !image.save(file)) std::fprintf(stderr, "could not write %s\n", qPrintable(file));
                else if (const QStringList faint = drawnContrast; !faint.isEmpty()) {
                    for (const QString& line : faint) std::fprintf(stderr, "%s: text below AA: %s\n", qPrintable(stem), qPrintable(line));
                } else {
                    ++written;
                    continue;
                }
                ++failures;
            }
        }
        std::fprintf(stderr, "render time %s/%s: %lld ms\n", qPrintable(state.screen), qPrintable(state.name),
                     static_cast<long long>(stateTime.elapsed()));
    }
    if (written == 0 && failures == 0) {
        if (options->only.isEmpty()) std::fprintf(stderr, "part %d of %d holds no state\n", options->shard, options->shards);
        else std::fprintf(stderr, "no preview state is named %s\n", qPrintable(options->only));
        return 1;
    }
    // The previews run without a key-value store: what still waits for it ends as after a failed start.
    if (!root.services.storageInit().isCompleted())
        root.services.storageInit().markFailed(std::make_exception_ptr(std::runtime_error("the previews have no key-value store")));
    qn::runUntilIdle();  // work ended by the previews (dismissed dialogs) resumes from the event loop
    std::printf("%d screens written to %s, %d failed, %d QML problems\n", written, qPrintable(options->outDir), failures,
                g_problems);
    // The pages (and the latency listeners of their tiles) go while the services they listen to live:
    // the window's, and those the last previews popped, whose deletion is still pending.
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qn::runUntilIdle();
    return failures == 0 && g_problems == 0 ? 0 : 1;
}
