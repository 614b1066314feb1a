// Time from process start to the root view's first frame (offscreen), and peak RSS at the idle
// root view. Runs the real application binary with an empty HOME.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

namespace {
// Each of the five iterations starts the application found beside this program in a fresh
// temporary home and polls its output for the first-frame line. The time up to that line is
// reported as manual time, so the idle pause and the shutdown after it do not count. The peak
// memory counter comes from the last iteration.
QString appPath() {
    const QString dir = QCoreApplication::applicationDirPath();
    return dir + "/quorbixnet";
}

qint64 peakRssKb(qint64 pid) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    // For a line such as "VmHWM:   51200 kB", mid(6) drops the label, trimming removes the padding
    // and the first word gives 51200.
    for (const auto& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

void BM_StartupToFirstFrame(benchmark::State& state) {
    double rssKb = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("XDG_DATA_HOME");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer timer;
        timer.start();
        p.start(appPath(), {});
        QByteArray out;
        bool seen = false;
        // Output is collected across reads because the line may arrive in pieces; an early exit of
        // the child also ends the wait.
        while (!seen && timer.elapsed() < 20000 && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(50);
            out += p.readAll();
            seen = out.contains("[bootstrap] first frame presented");
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (!seen) {
            state.SkipWithError("first frame never presented");
            p.kill();
            p.waitForFinished();
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        QThread::msleep(1500);  // idle at the root view
        // Read before terminate(), since the /proc entry goes away with the process.
        rssKb = double(peakRssKb(p.processId()));
        p.terminate();
        p.waitForFinished(5000);
    }
    state.counters["peak_rss_MB"] = rssKb / 1024.0;
}
BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
