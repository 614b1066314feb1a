// Storage the user must hear about: a write the disk refuses is shown once in the message line,
// changes held for a locked store are written at quit, and oversized files and values are set aside
// or skipped instead of being read.
#include "storage/safe_shared_preferences.h"
#include "storage/safe_storage_service.h"
#include "storage/shared_preferences_repair_utils.h"
#include "storage/storage_failure_notice.h"
#include "storage/storage_init_service.h"
#include "storage_test_support.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>

using namespace qn;
using qn::test::FaultyKvBackend;

namespace {

// Checks what the user is told, and what reaches the disk, when storage refuses a write or holds
// too much. A recording view attached to the process-wide StorageFailureNotice collects the
// failures shown, while a scripted key-value backend and a failing preferences file layer supply
// the errors. Key-value tests write through the service, let events run so the write reaches the
// backend, then inspect the view, the queue or the reopened database. Because the notice outlives
// a single test, it is reset before a view is attached and again before that view is destroyed.
// The oversized cases plant their data on disk first and load it afterwards.
class ShownFailures : public StorageFailureView {
public:
    std::vector<StorageFailureKind> shown;
    void showSavingDisabled(StorageFailureKind kind) override { shown.push_back(kind); }
};

class StoreOnDisk : public ::testing::Test {
protected:
    qn::test::TempDir dir;
    FakeClock clock;
    // Not owned: the store takes the backend over in SetUp, and this pointer stays only to script
    // errors while the store lives.
    FaultyKvBackend* backend = nullptr;
    std::unique_ptr<KeyValueStore> store;
    std::unique_ptr<SafeStorageService> service;
    StorageInitService init;
    test::RecordingReporter reporter;
    ShownFailures view;

    void SetUp() override {
        // Failures are shown once, so an earlier test's notice has to be forgotten before this
        // view is attached.
        StorageFailureNotice::instance().resetForTests();
        StorageFailureNotice::instance().attach(&view);
        auto b = std::make_unique<FaultyKvBackend>(&clock);
        backend = b.get();
        store = std::make_unique<KeyValueStore>(dir.path(), clock, std::move(b));
        test::runTask(store->initialize());
        auto* s = store.get();
        // The service reaches the store through a raw pointer, so the store has to outlive it;
        // TearDown therefore drops the service first.
        service = std::make_unique<SafeStorageService>([s] { return s; }, clock);
        service->initialize(init);
        init.markInitialized();
        settle(0);
    }
    void TearDown() override {
        service.reset();
        StorageFailureNotice::instance().resetForTests();
    }
    // The first drain lets queued work run and set its timers, the advance makes those due, and
    // the second drain runs what they trigger. With 0 no time passes, so a retry timer stays
    // pending.
    void settle(qint64 ms) {
        test::drainEvents();
        clock.advance(ms);
        test::drainEvents();
    }
};

class FullDiskOps : public PreferencesFileOps {
public:
    // Throws before touching the path, so a failed save leaves no file behind.
    void writeAll(int, const QByteArray&, const QString& path) override {
        throw FileSystemError::fromErrno(QStringLiteral("Cannot write to file"), path, ENOSPC);
    }
};

} // namespace

// ---- a refused write is told once ---------------------------------------------------------------------

TEST_F(StoreOnDisk, AKeyValueWriteTheDiskRefusesIsShownOnceAndALockIsNot) {
    // One entry is used up by one apply: the first attempt meets the lock and later ones are free
    // to succeed.
    backend->applyErrors = {EAGAIN};  // another process holds the lock: it passes by itself
    service->write("a", 1, "Test.locked");
    settle(0);
    EXPECT_TRUE(view.shown.empty());

    backend->alwaysFailApply = ENOSPC;
    service->write("b", 2, "Test.full");
    service->write("c", 3, "Test.full");
    settle(0);
    EXPECT_EQ(view.shown, std::vector<StorageFailureKind>{StorageFailureKind::keyValue});
    // A different error code is still the same kind of failure, key-value storage, so the count
    // stays at one.
    backend->alwaysFailApply = EIO;
    service->write("d", 4, "Test.io");
    settle(0);
    EXPECT_EQ(view.shown.size(), 1u);
}

TEST(PreferencesOnAFullDisk, AFailedSaveIsShownOnce) {
    StorageFailureNotice::instance().resetForTests();
    ShownFailures view;
    StorageFailureNotice::instance().attach(&view);
    qn::test::TempDir dir;
    FullDiskOps ops;
    const QString file = dir.path() + QStringLiteral("/preferences.json");
    PreferencesStore store([file] { return file; }, &ops);
    // The opener hands back the local store with its failing file layer, so the guarded calls
    // below act on this very object.
    SafeSharedPreferences guarded(Clock::system(), {}, [&store]() -> Task<PreferencesStore*> {
        store.ensureLoaded();
        co_return &store;
    });
    PreferencesStore* opened = test::runTask(guarded.getInstance(QStringLiteral("test")));
    ASSERT_EQ(opened, &store);
    EXPECT_FALSE(test::runTask(guarded.setBool(opened, QStringLiteral("k"), true, QStringLiteral("test_save"))));
    // A second key fails in its own right and returns false again, but the user is not told twice.
    EXPECT_FALSE(test::runTask(guarded.setBool(opened, QStringLiteral("k2"), true, QStringLiteral("test_save"))));
    EXPECT_EQ(view.shown, std::vector<StorageFailureKind>{StorageFailureKind::preferences});
    EXPECT_FALSE(QFile::exists(file));
    // The view is a local variable, so the notice is reset before it goes out of scope.
    StorageFailureNotice::instance().resetForTests();
}

// ---- quit while the store is locked --------------------------------------------------------------------

TEST_F(StoreOnDisk, AChangeHeldForALockedStoreIsWrittenAtQuit) {
    backend->applyErrors = {EAGAIN};
    service->write("selectedProduct", "v1:kept", "Test.locked");
    settle(0);
    ASSERT_EQ(service->queueSize(), 1u);  // acknowledged, waiting for its retry timer
    ASSERT_TRUE(service->retryPending());
    // Reads through a separate database connection, as a fresh process would, so a change held
    // only in memory does not count.
    EXPECT_FALSE(test::readStoreFromDisk(dir.path()).count("selectedProduct"));

    // The application quits before the timer fires: the change is written now.
    auto quit = share(service->flushOnQuit(4000));
    // The flush runs on the fake clock, so time has to be advanced for it. It must finish within
    // the same 4000 ms it was given.
    ASSERT_TRUE(test::advanceUntilDone(clock, quit, 4000));
    EXPECT_TRUE(test::waitFor(quit));
    EXPECT_EQ(service->queueSize(), 0u);
    EXPECT_FALSE(service->retryPending());
    const auto disk = test::readStoreFromDisk(dir.path());
    ASSERT_TRUE(disk.count("selectedProduct"));
    // Values are stored as JSON text, so a string keeps its quotes on disk.
    EXPECT_EQ(disk.at("selectedProduct"), "\"v1:kept\"");
}

TEST_F(StoreOnDisk, AStoreStillLockedAtQuitNamesWhatWasNotSaved) {
    // Unlike a single scripted error, this fails every apply, so no retry during the flush can
    // succeed.
    backend->alwaysFailApply = EAGAIN;
    service->write("selectedNode", "x", "Test.locked");
    settle(0);
    // Capturing starts after the first refusal, so the count covers only what the flush itself
    // reports.
    test::LogCapture log;
    auto quit = share(service->flushOnQuit(4000));
    // Twice the flush budget is allowed here: the flush must end by itself and return false, not
    // wait for the lock to clear.
    ASSERT_TRUE(test::advanceUntilDone(clock, quit, 8000));
    EXPECT_FALSE(test::waitFor(quit));
    EXPECT_EQ(log.count("could not be saved before quit: selectedNode"), 1);
    EXPECT_FALSE(service->retryPending());
}

// ---- oversized files and values --------------------------------------------------------------------------

TEST(OversizedStorage, AKeyValueOverTheCapIsSkippedAtLoadTheOthersStay) {
    qn::test::TempDir dir;
    {
        SqliteKvBackend b;
        b.openSync(dir.path());
        // The two quotes come on top of a full cap of x characters: 67108866 bytes against a cap
        // of 67108864.
        std::string huge = "\"" + std::string(size_t(KeyValueStore::kMaxValueBytes), 'x') + "\"";
        // Written straight through the backend, with a small neighbour that must survive the load.
        b.applySync({KvOp{"huge", huge}, KvOp{"small", std::string("1")}});
    }
    test::LogCapture log;
    KeyValueStore store(dir.path(), Clock::system());
    test::runTask(store.initialize());
    EXPECT_FALSE(store.read("huge"));
    EXPECT_EQ(store.read("small"), Json(1));
    EXPECT_EQ(log.count("over the 67108864-byte cap skipped: huge"), 1);
}

TEST(OversizedStorage, APreferencesFileOverTheReadCapIsSetAsideLikeADamagedOne) {
    qn::test::TempDir dir;
    const QString file = dir.path() + QStringLiteral("/preferences.json");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray chunk(1024 * 1024, ' ');
        // Blanks between the value and the closing brace are legal JSON, so size is the only
        // reason to reject this file.
        f.write("{\"k\": 1");
        // The <= writes one chunk more than the cap divided by the chunk size, so the padding
        // alone exceeds the cap: a cap of 4 chunks would get 5.
        for (qint64 i = 0; i <= PreferencesFileOps::kMaxFileBytes / chunk.size(); ++i) f.write(chunk);
        f.write("}");
    }
    test::LogCapture log;
    EXPECT_EQ(SharedPreferencesRepairUtils::repairIfNeeded(dir.path(), Clock::system()), SharedPreferencesRepairOutcome::resetToEmpty);
    EXPECT_EQ(test::readFile(file), QByteArray("{}"));
    // The oversized file is kept beside it for a look, not deleted.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("preferences.json.corrupt*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    // The size shows that the large content itself was set aside, not the fresh {} that took its
    // place.
    EXPECT_GT(QFileInfo(dir.path() + QLatin1Char('/') + aside.first()).size(), PreferencesFileOps::kMaxFileBytes);
    EXPECT_EQ(log.count("larger than the read cap"), 1);
}
