// The grouped server list's first frame offscreen: the page pushed onto the shown root view (1280x800)
// over the composition root of fakes, with a package of 1,000 nodes over twelve countries and six
// protocols selected and two more packages in the selector; timed from the push that creates the
// page to the window presenting the first frame that holds it. Arg 0: the groups as a first visit
// opens them; Arg 1: every group remembered open.
#include "app/engine_setup.h"
#include "app/navigator.h"
#include "app/root_view.h"
#include "app/view_context.h"
#include "app/view_dialogs.h"
#include "controllers/locale_controller.h"
#include "core/async/spawn.h"
#include "screens/servers/server_grouping.h"
#include "screens/servers/server_list_controller.h"
#include "server_nodes.h"
#include "services/account/app_state_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/storage_bootstrap.h"
#include "support/frames.h"
#include "support/run_task.h"
#include "support/test_services.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>
#include <memory>

Q_IMPORT_QML_PLUGIN(QuorbixNetPlugin)

using namespace qn;

namespace {

constexpr int kFrameTimeoutMs = 20000;

Task<> pushList(Navigator* navigator) { co_await navigator->push(Navigator::Route::ServerList); }

ServerListController* shownList(QQuickWindow* window) {
    auto* page = window->findChild<ServerListController*>(QStringLiteral("serverListController"));
    return page && page->state() == ServerListController::PageState::Ready ? page : nullptr;
}

// The composition root over fakes with the key-value store in a temporary data home, the root view
// shown at 1280x800 and the packages published. Built once per process (work the services started,
// the address look-up and the notification poll, outlives any one benchmark run) and torn down with
// the application, which ends that work.
struct Stage {
    QTemporaryDir data;
    std::unique_ptr<test::TestServices> root;
    std::unique_ptr<ScopedClock> scopedClock;
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;

    Stage() {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        qputenv("QN_TEST_LOOPBACK_ONLY", "1");  // look-ups and probes stop at the loopback
        root = std::make_unique<test::TestServices>();
        scopedClock = std::make_unique<ScopedClock>(root->clock);
        AppServices& services = root->services;
        services.safeStorage().initialize(services.storageInit());
        test::runTask(services.storageBootstrap().runPostFrameStorageInitialization(services.storageInit(), services.storeReaders()));
        for (int i = 0; i < 200 && !services.safeStorage().isReady(); ++i) {
            root->clock.advance(50);
            test::drainEvents();
        }
        RootView::instance()->start(QStringLiteral("en"), 0, std::nullopt);
        configureEngine(engine);
        engine.load(QUrl(QString::fromLatin1(kRootViewUrl)));
        window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        if (!window) return;
        window->resize(1280, 800);
        window->show();
        installViewServices(window);
        test::waitForFrames(window, 3, kFrameTimeoutMs);

        const QList<UserProductsResponse> packages{bench::packageOf("Pro", "bench-pro", 1000),
                                                   bench::packageOf("Basic", "bench-basic", 40),
                                                   bench::packageOf("Family", "bench-family", 40)};
        AppStateService& appState = services.appState();
        appState.isLoadingNotifier.setValue(false);
        appState.userStateNotifier.setValue(UserState::loginNormal);
        appState.productsNotifier().setValue(packages);
        appState.selectedProductNotifier.setValue(packages.first());
        ViewContext::instance().account()->setStatus(AccountModel::Status::Active);
    }
    bool ready() const { return window && root->services.safeStorage().isReady(); }
};

Stage& stage() {
    static std::unique_ptr<Stage> built;
    if (!built) {
        built = std::make_unique<Stage>();
        // Before the exit tears down the resume queue that closing the shared store still posts to.
        qAddPostRoutine([] {
            built.reset();
            KeyValueStore::resetSharedForTests();
        });
    }
    return *built;
}

void BM_GroupedPageFirstFrame1000Nodes(benchmark::State& state) {
    Stage& s = stage();
    if (!s.ready()) {
        state.SkipWithError("the root view or the key-value store did not come up");
        return;
    }
    QQuickWindow* window = s.window;
    SafeStorageService& store = SafeStorageService::instance();
    store.write(QString::fromLatin1(ServerListController::kGroupedViewKey), Json(true), QStringLiteral("bench"));
    for (int t = int(ServerGroupType::countryAuto); t <= int(ServerGroupType::unsupported); ++t) {
        const QString key = groupExpandedKey(ServerGroupType(t));
        if (state.range(0) != 0) store.write(key, Json(true), QStringLiteral("bench"));
        else store.remove(key, QStringLiteral("bench"));
    }
    ViewContext& views = ViewContext::instance();
    for (auto _ : state) {
        views.navigator()->resetTo(Navigator::Route::Home);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        test::waitForFrames(window, 3, kFrameTimeoutMs);

        bool seen = false;
        QEventLoop loop;
        QElapsedTimer timer;
        double seconds = 0;
        const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
            if (seen) return;
            if (!shownList(window)) {
                window->update();
                return;
            }
            seen = true;
            seconds = double(timer.nsecsElapsed()) / 1e9;
            loop.quit();
        });
        QTimer::singleShot(kFrameTimeoutMs, &loop, &QEventLoop::quit);
        timer.start();
        spawn(QStringLiteral("bench.push"), pushList(views.navigator()));
        if (!seen) loop.exec();
        QObject::disconnect(connection);
        ServerListController* page = shownList(window);
        if (!seen || !page || !page->grouped()) {
            state.SkipWithError("the grouped list never drew");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["rows"] = double(page->rows()->rowCount());
    }
    views.navigator()->resetTo(Navigator::Route::Home);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_GroupedPageFirstFrame1000Nodes)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
