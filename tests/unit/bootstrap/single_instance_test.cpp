#include "core/platform/single_instance.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <map>

using namespace qn;

namespace {

TEST(SingleInstance, LaterClaimsHandOverAndAKilledHolderLeavesNothingStale) {
    qn::test::TempDir dir;
    int activations = 0;
    {
        SingleInstance first(dir.path());
        QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
        ASSERT_EQ(first.claim(), SingleInstance::Claim::primary);

        // A peer that sends something else is hung up on without effect.
        QLocalSocket stranger;
        stranger.connectToServer(dir.filePath(SingleInstance::kSocketFile));
        ASSERT_TRUE(stranger.waitForConnected(2000));
        stranger.write("open-everything\n");
        stranger.flush();

        SingleInstance second(dir.path());
        EXPECT_EQ(second.claim(500), SingleInstance::Claim::handedOver);
        test::pumpUntil([&] { return activations > 0; }, 3000);
        test::pumpUntil([] { return false; }, 100);
        EXPECT_EQ(activations, 1);
    }
    // As after kill -9: the lock is free with its holder gone, and a socket file is left behind.
    QFile stale(dir.filePath(SingleInstance::kSocketFile));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance next(dir.path());
    EXPECT_EQ(next.claim(), SingleInstance::Claim::primary);
    SingleInstance again(dir.path());
    EXPECT_EQ(again.claim(500), SingleInstance::Claim::handedOver);
    test::pumpUntil([&] { return activations == 1; }, 100);

    EXPECT_EQ(SingleInstance(dir.path() + "/missing").claim(), SingleInstance::Claim::unguarded);
}

// The holder may be starting, stuck or frozen: holding the lock, it owns the user's files whether
// or not it answers, so a later start never runs beside it.
TEST(SingleInstance, LockHeldWithoutAnAnswerStillSendsTheLaterStartAway) {
    qn::test::TempDir dir;
    const QByteArray lockPath = QDir(dir.path()).filePath(SingleInstance::kLockFile).toLocal8Bit();
    const int holder = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);  // held, and nobody listens on the socket

    SingleInstance later(dir.path());
    EXPECT_EQ(later.claim(100), SingleInstance::Claim::handedOver);
    EXPECT_FALSE(QFile::exists(dir.filePath(SingleInstance::kSocketFile)));  // it did not set up as the instance
    ::close(holder);
}

// Stops the application it started on every path out of the test.
struct App {
    QProcess process;
    ~App() {
        if (process.state() == QProcess::NotRunning) return;
        ::kill(pid_t(process.processId()), SIGCONT);
        process.kill();
        process.waitForFinished(5000);
    }
    QString output() { return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()); }
};

// Every file below the directory with its size, time of change and content digest.
std::map<QString, QByteArray> snapshot(const QString& root) {
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QFile f(path);
        const QByteArray content = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
        files[path] = QByteArray::number(info.size()) + "@" +
                      QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ":" + content;
    }
    return files;
}

TEST(SingleInstance, SecondStartOfTheApplicationWritesNothingAndLeaves) {
    const QString program = qEnvironmentVariable("QN_BIN_DIR") + "/quorbixnet";
    if (!QFile::exists(program)) GTEST_SKIP() << "quorbixnet not built";
    qn::test::TempDir root;
    const QString home = root.filePath("home");
    const QString runtime = root.filePath("run");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "QUORBIXNET_BUILD_CONFIG"})
        env.remove(name);
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root.filePath("no-bus"));
    const QString prefs = home + "/.local/share/com.zelquist.quorbixnet/preferences.json";
    const QString socket = runtime + "/quorbixnet/" + SingleInstance::kSocketFile;

    App first;
    first.process.setProcessEnvironment(env);
    first.process.start(program, {});
    ASSERT_TRUE(first.process.waitForStarted(10000));
    ASSERT_TRUE(test::pumpUntil([&] { return QFile::exists(socket) && QFile::exists(prefs); }, 90000))
        << first.output().toStdString();
    // Frozen, the first instance changes nothing while the second runs; it still accepts the
    // connection (the kernel queues it).
    ASSERT_EQ(::kill(pid_t(first.process.processId()), SIGSTOP), 0);
    const auto before = snapshot(root.path());
    ASSERT_TRUE(before.count(prefs));

    App second;
    second.process.setProcessEnvironment(env);
    second.process.start(program, {});
    ASSERT_TRUE(second.process.waitForStarted(10000));
    ASSERT_TRUE(second.process.waitForFinished(60000)) << "the second start kept running";
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    const QString secondOutput = second.output();
    EXPECT_EQ(second.process.exitCode(), 0) << secondOutput.toStdString();
    EXPECT_TRUE(secondOutput.contains("already running")) << secondOutput.toStdString();
    EXPECT_EQ(snapshot(root.path()), before);

    // Woken, the first instance takes the request to come forward, and ends normally.
    ASSERT_EQ(::kill(pid_t(first.process.processId()), SIGCONT), 0);
    QString firstOutput;
    test::pumpUntil([&] {
        firstOutput += first.output();
        return firstOutput.contains("asked this instance to come forward");
    }, 30000);
    EXPECT_TRUE(firstOutput.contains("asked this instance to come forward")) << firstOutput.toStdString();
    ::kill(pid_t(first.process.processId()), SIGTERM);
    EXPECT_TRUE(first.process.waitForFinished(30000));
}

} // namespace
