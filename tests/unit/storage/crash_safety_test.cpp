#include "storage/key_value_store.h"
#include "storage/preferences_store.h"
#include "storage/shared_preferences_repair_utils.h"
#include "storage/shared_preferences_repair_utils_detail.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace qn;

// A writer killed at any moment leaves a preferences file that loads and a store that opens, and
// neither goes back in time.
TEST(CrashSafety, KilledWriterNeverLeavesBrokenFiles) {
    QString bin = qEnvironmentVariable("QN_BIN_DIR");
    if (bin.isEmpty()) bin = QCoreApplication::applicationDirPath();  // test programs and fakes share bin/
    const QString writer = bin + "/storage-crash-writer";
    // Without the writer nothing would be tested: that is a failure, not a skip.
    ASSERT_TRUE(QFile::exists(writer)) << writer.toStdString() << " is missing: build the storage-crash-writer target";
    qn::test::TempDir dir;
    const QString prefsFile = dir.path() + "/preferences.json";
    qint64 lastPrefs = 0, lastKv = 0;
    QRandomGenerator rng(42);
    for (int round = 0; round < 30; ++round) {
        QProcess child;
        child.start(writer, {dir.path()});
        ASSERT_TRUE(child.waitForStarted(5000));
        ASSERT_TRUE(child.waitForReadyRead(10000)) << "writer never got going";
        QThread::msleep(rng.bounded(1, 40));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(5000));

        QFile f(prefsFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        ASSERT_TRUE(prefs_repair_detail::areValidPrefsBytes(bytes)) << "round " << round;
        PreferencesStore prefs([prefsFile] { return prefsFile; });
        ASSERT_NO_THROW(prefs.ensureLoaded());
        const qint64 p = prefs.getInt("counter").value_or(-1);
        EXPECT_GE(p, lastPrefs);
        lastPrefs = p;

        SqliteKvBackend kv;
        ASSERT_NO_THROW(kv.openSync(dir.path())) << "round " << round;
        const auto all = kv.loadAllSync();
        ASSERT_TRUE(all.count("counter"));
        const qint64 k = std::stoll(all.at("counter"));
        EXPECT_GE(k, lastKv);
        lastKv = k;
    }
    EXPECT_GT(lastPrefs, 30);
}
