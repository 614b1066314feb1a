// The one main of every benchmark program: a Qt application for the event loop, then the benchmarks.
// Programs that draw (QN_BENCH_GUI) get a GUI application on the offscreen platform, drawn by the
// software renderer as the application itself is there.
#include <benchmark/benchmark.h>
#ifdef QN_BENCH_GUI
#include <QGuiApplication>
#include <QQuickWindow>
#else
#include <QCoreApplication>
#endif

int main(int argc, char** argv) {
#ifdef QN_BENCH_GUI
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
