/*
 * Exercises the key-value storage stack from the SQLite file up to start-up. A store answers reads
 * from memory and writes to its file later, through a backend whose faults and delays the tests
 * can set. A service above it queues, retries and checks ownership of writes, and the bootstrap
 * picks the directory and signals readiness. Tests with a fake clock must alternate draining the
 * event loop and advancing time, or retries never come due. Many tests change the file over a
 * second connection, so that the value a read returns shows whether it came from memory or disk.
 */
#include "storage/safe_storage_service.h"
#include "storage/safe_shared_preferences.h"
#include "storage/storage_bootstrap.h"
#include "storage/storage_init_service.h"
#include "storage/storage_ready_guard.h"
#include "storage/storage_retry_utils.h"
#include "storage_test_support.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qn;
using qn::test::FaultyKvBackend;

namespace {

// The store and service share one fake clock. Members are destroyed in reverse order, so the store
// goes before the clock and the directory it was built on.
class KeyValueTest : public ::testing::Test {
protected:
    qn::test::TempDir dir;
    FakeClock clock;
    SeededRandom random{7};
    // Not owned: the store holds the backend, and this pointer is valid only while `store` lives.
    FaultyKvBackend* backend = nullptr;
    std::unique_ptr<KeyValueStore> store;
    std::unique_ptr<SafeStorageService> service;
    StorageInitService init;
    test::RecordingReporter reporter;

    void SetUp() override {
        auto b = std::make_unique<FaultyKvBackend>(&clock);
        // The raw pointer must be taken before the move below, which leaves `b` empty.
        backend = b.get();
        store = std::make_unique<KeyValueStore>(dir.path(), clock, std::move(b));
        // The store is loaded here, but the service is not yet told so. Tests that need its queue
        // flushed call `makeReady`.
        test::runTask(store->initialize());
        auto* s = store.get();
        service = std::make_unique<SafeStorageService>([s] { return s; }, clock);
        // The retry helper keeps a pointer to this fixture's generator, so `TearDown` has to clear
        // it before the member is destroyed.
        StorageRetryUtils::setRandom(&random);
    }
    void TearDown() override {
        // The service goes first because its callback returns a raw pointer to the store.
        service.reset();
        StorageRetryUtils::setRandom(nullptr);
    }
    // The service is handed the signal before it is raised, and the final settle lets the waiting
    // continuations run on the event loop.
    void makeReady() {
        service->initialize(init);
        init.markInitialized();
        settle(0);
    }
    // The first drain lets pending work reach its wait and arm a timer; the second runs whatever
    // the advance made due. With `settle(0)` no time passes and only queued work runs.
    void settle(qint64 ms) {
        test::drainEvents();
        clock.advance(ms);
        test::drainEvents();
    }
    int reports(const QString& event) const { return int(reporter.breadcrumbMessages().count(event)); }
    // Reads the file rather than the store's memory, and returns the raw JSON text: the integer 2
    // comes back as "2", a string with its quotes. An absent row gives `nullopt`.
    std::optional<std::string> onDisk(const std::string& key) const {
        auto all = test::readStoreFromDisk(dir.path());
        auto it = all.find(key);
        if (it == all.end()) return std::nullopt;
        return it->second;
    }
};

} // namespace

TEST_F(KeyValueTest, WritesAreVisibleAtOnceAndDurableAfterTheirFuture) {
    auto done = store->write("k", Json{{"a", 1}});
    // Read before the future is awaited, so this value can only come from memory.
    EXPECT_EQ(store->read("k"), (Json{{"a", 1}}));
    test::waitFor(done);
    EXPECT_EQ(onDisk("k"), std::string(R"({"a":1})"));
    test::waitFor(store->remove("k"));
    EXPECT_FALSE(onDisk("k"));
}

TEST_F(KeyValueTest, StaleRetryIsSupersededByANewerWrite) {
    makeReady();
    // One entry means one failing apply; the second write below therefore succeeds.
    backend->applyErrors = {11};
    // True although the apply will fail: the result does not promise that the value has reached
    // the file.
    EXPECT_TRUE(service->write("k", 1, "Test.first"));
    settle(0);
    // The failed write went back into the queue to wait for the retry flush.
    EXPECT_EQ(service->queueSize(), 1u);
    EXPECT_TRUE(service->write("k", 2, "Test.second"));
    settle(0);
    // Taken after the second write has landed, so any further call would be the old value 1 being
    // written over 2.
    const int callsBefore = backend->applyCalls;
    settle(5000);  // retry flush
    EXPECT_EQ(backend->applyCalls, callsBefore);  // the stale entry was skipped
    EXPECT_EQ(onDisk("k"), std::string("2"));
    EXPECT_EQ(service->readInt("k"), 2);
}

TEST_F(KeyValueTest, AKeyIsSettledOnlyOnceItsLastChangeIsInTheFile) {
    makeReady();
    EXPECT_TRUE(service->isSettled("k")) << "nothing changed yet: what the file holds";
    service->write("k", 1, "Test.ok");
    // The event loop has not run since the write, so the value is in memory only.
    EXPECT_FALSE(service->isSettled("k"));
    settle(0);
    EXPECT_TRUE(service->isSettled("k"));

    // A transient failure: unsettled until the retry lands.
    backend->applyErrors = {11};
    service->write("k", 2, "Test.retried");
    settle(0);
    EXPECT_FALSE(service->isSettled("k"));
    settle(5000);
    EXPECT_EQ(onDisk("k"), std::string("2"));
    EXPECT_TRUE(service->isSettled("k"));

    // Given up after its retries: stays unsettled (memory holds a value the file does not) until a
    // later change lands. Other keys are not affected.
    backend->alwaysFailApply = 11;
    service->write("k", 3, "Test.lost");
    // Steps of one second let the loop run in between, so that a retry armed by one failure can
    // come due in a later step. A single long jump would not give each new timer its turn.
    for (int i = 0; i < 100; ++i) settle(1000);
    EXPECT_EQ(service->readInt("k"), 3);
    // Memory says 3 while the file still has the last value that landed, which is why the key must
    // stay unsettled.
    EXPECT_EQ(onDisk("k"), std::string("2"));
    EXPECT_FALSE(service->isSettled("k"));
    EXPECT_TRUE(service->isSettled("other"));
    backend->alwaysFailApply = 0;
    service->remove("k", "Test.removed");
    settle(0);
    EXPECT_FALSE(onDisk("k"));
    EXPECT_TRUE(service->isSettled("k"));
}

TEST_F(KeyValueTest, InspectSeesTheStoredValueAndNothingForAnAbsentOne) {
    makeReady();
    service->write("k", Json{{"a", 1}}, "Test");
    Json seen;
    // The callback has run by the time `inspect` returns, so `seen` can be compared directly.
    EXPECT_TRUE(service->inspect("k", [&seen](const Json& v) { seen = v; }, "Test"));
    EXPECT_EQ(seen, (Json{{"a", 1}}));
    bool called = false;
    EXPECT_FALSE(service->inspect("absent", [&called](const Json&) { called = true; }, "Test"));
    // A stored JSON null counts as absent for `inspect`: it returns false and does not call back,
    // just as for a key that was never written.
    service->write("null", Json(), "Test");
    EXPECT_FALSE(service->inspect("null", [&called](const Json&) { called = true; }, "Test"));
    EXPECT_FALSE(called);
}

// Another connection changes the file underneath: which value a read sees tells where it came from.
TEST_F(KeyValueTest, AValueLetGoIsReadFromTheFileOnceItsLastChangeIsThere) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dir.path() + "/" + kKeyValueStoreFileName).constData(), &db), SQLITE_OK);
    // The text passed in is the JSON as stored, so a string needs its own double quotes. It goes
    // into the SQL between single quotes and must not contain any.
    const auto onFile = [db](const char* json) {
        const std::string sql = std::string("INSERT OR REPLACE INTO kv (key, value) VALUES ('blob', '") + json + "')";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    };
    const auto read = [this] { return store->read("blob").value_or(Json()).get<std::string>(); };

    // Waiting matters: a value can be let go only after its last change is in the file.
    test::waitFor(store->write("blob", "a"));
    onFile(R"("b")");
    EXPECT_EQ(read(), "a") << "held";
    // Drops the value from memory but not the key, which is still listed and found below without a
    // read of the value.
    store->release("blob");
    EXPECT_TRUE(store->containsKey("blob"));
    EXPECT_TRUE(store->keys().contains("blob"));
    EXPECT_EQ(read(), "b") << "from the file";
    onFile(R"("c")");
    EXPECT_EQ(read(), "b") << "held again once read";
    store->release("blob");
    // Two rounds are needed: had the first `inspect` kept "c", the second would see "c" again
    // instead of "d".
    for (const char* text : {"c", "d"}) {
        onFile(("\"" + std::string(text) + "\"").c_str());
        std::string seen;
        EXPECT_TRUE(store->inspect("blob", [&seen](const Json& v) { seen = v.get<std::string>(); }));
        EXPECT_EQ(seen, text) << "looked at in the file, not kept";
    }

    // A change on its way, or one the file refused, is not let go.
    store->write("blob", "e");
    // The write of "e" is still pending and the file holds "d". Letting go now would make the next
    // read return the older value.
    store->release("blob");
    EXPECT_EQ(read(), "e");
    test::drainEvents();
    backend->alwaysFailApply = EIO;
    // The refused write throws from its future, yet "f" stays in memory while the file keeps "e".
    EXPECT_THROW(test::waitFor(store->write("blob", "f")), FileSystemError);
    backend->alwaysFailApply = 0;
    // With "g" in the file and "f" in memory, the read below tells whether the release was
    // ignored.
    onFile(R"("g")");
    store->release("blob");
    EXPECT_EQ(read(), "f");
    sqlite3_close(db);
}

TEST_F(KeyValueTest, ARevisionChangesWithEveryChangeOfItsKeyAndNoOtherStoreAnswersIt) {
    const quint64 initial = store->revision("a");
    // Keys that have not changed since the load share one revision.
    EXPECT_EQ(store->revision("b"), initial);
    test::waitFor(store->write("a", "x"));
    const quint64 written = store->revision("a");
    EXPECT_NE(written, initial);
    EXPECT_EQ(store->revision("b"), initial) << "another key's";

    // Reading, looking at and letting go change nothing.
    EXPECT_TRUE(store->read("a").has_value());
    store->release("a");
    EXPECT_TRUE(store->inspect("a", [](const Json&) {}));
    EXPECT_EQ(store->revision("a"), written);

    test::waitFor(store->write("a", "x"));
    const quint64 again = store->revision("a");
    // A revision counts changes and does not compare values, so an equal value still gives a new
    // one.
    EXPECT_NE(again, written) << "the same value written again";
    test::waitFor(store->remove("a"));
    // Removal is a change too; an absent key does not fall back to its earlier revision.
    EXPECT_NE(store->revision("a"), again);

    // A new read of the file may bring other values.
    const quint64 beforeReread = store->revision("a");
    // Initialising again reloads the file, so revisions move even for `b`, which was not written
    // in this test.
    test::runTask(store->initialize());
    EXPECT_NE(store->revision("a"), beforeReread);
    EXPECT_NE(store->revision("b"), initial);

    qn::test::TempDir otherDir;
    // This store is untouched, yet its revision must match none of the first store's. A revision
    // remembered from one store thus cannot pass as current in another.
    KeyValueStore other(otherDir.path(), clock);
    for (const quint64 ours : {initial, written, again, store->revision("a"), store->revision("b")})
        EXPECT_NE(other.revision("a"), ours);
}

TEST_F(KeyValueTest, EarlyWritesWaitForReadinessAndOverflowDropsTheOldest) {
    // The bound is inclusive: 101 writes, k0 to k100, go into a queue that keeps 100, so exactly
    // one, k0, is pushed out.
    for (int i = 0; i <= 100; ++i) service->queueWrite(QString("k%1").arg(i), i, "Test.queue");
    EXPECT_EQ(reports("Queue overflow - dropped oldest"), 1);
    EXPECT_EQ(service->queueSize(), 100u);
    // Nothing may reach the backend before the readiness signal.
    EXPECT_EQ(backend->applyCalls, 0);
    makeReady();
    // Advances in small steps while queued entries and applied batches together number fewer than
    // 100, and stops after 120 steps so that a stuck flush fails the checks below instead of
    // looping.
    for (int i = 0; i < 120 && service->queueSize() + backend->applied.size() < 100; ++i) settle(10);
    settle(2000);
    EXPECT_FALSE(onDisk("k0"));
    std::vector<std::string> order;
    // Batches are flattened, so the check holds for the order of keys however the flush groups
    // them.
    for (const auto& batch : backend->applied)
        for (const auto& op : batch) order.push_back(op.key);
    ASSERT_EQ(order.size(), 100u);
    // Since k0 was dropped, `order[0]` is k1 and `order[99]` is k100.
    for (int i = 1; i <= 100; ++i) EXPECT_EQ(order[size_t(i - 1)], QString("k%1").arg(i).toStdString());
    EXPECT_EQ(reports("Storage initialized"), 1);
}

TEST_F(KeyValueTest, AccountWritesOfAnEndedSessionNeverLand) {
    // The guard is tied to the session current at this point, so it has to be made before the
    // session changes below.
    auto guard = AccountWriteGuard::session("sign-in session");
    // Accepted into the queue while the session still holds; ownership is checked again when the
    // queue is flushed.
    service->queueWrite("queued", 1, "Test.queued", guard);
    AuthSessionGeneration::begin(AuthSessionChange::credentialsCleared);  // sign-out
    test::LogCapture log;
    makeReady();
    EXPECT_EQ(reports("Queued mutation dropped: ownership refused"), 1);
    EXPECT_EQ(log.count("\u26d4 Account write REFUSED (queued write of queued): the sign-in session that authorised it"), 1);

    // A direct write is checked before its first attempt too.
    EXPECT_FALSE(service->write("direct", 1, "Test.direct", guard));
    settle(0);
    EXPECT_FALSE(store->containsKey("direct"));
    EXPECT_FALSE(onDisk("direct"));
    EXPECT_FALSE(onDisk("queued"));

    StorageWriteOptions options;
    options.guard = guard;
    const auto outcome = test::runTask(StorageRetryUtils::safeWrite(store.get(), "retry", 1, "Test", options));
    // A refused write is told apart from a failed one, so a caller need not treat a change of
    // session as a storage error.
    EXPECT_EQ(outcome, StorageMutationOutcome::supersededBySuccessor);
    EXPECT_FALSE(store->containsKey("retry"));
}

TEST_F(KeyValueTest, PersistentFailureRetriesAfterFiveTenTwentySecondsThenGivesUp) {
    makeReady();
    backend->alwaysFailApply = 11;
    service->write("k", 1, "Test.persistent");
    // 100 seconds in one-second steps, enough for each retry to be scheduled, fail and arm the
    // next.
    for (int i = 0; i < 100; ++i) settle(1000);
    QStringList delays;
    for (const auto& b : reporter.breadcrumbMessages())
        if (b == "Scheduling retry flush") delays << b;
    EXPECT_EQ(delays.size(), 3);
    EXPECT_EQ(reports("Giving up on re-queued writes after max attempts"), 1);
    // Giving up ends the retries but does not discard the entry.
    EXPECT_EQ(service->queueSize(), 1u);  // kept, unwritten
    // One apply for the direct write, then three flushes of three attempts each: 10 in all.
    EXPECT_EQ(backend->applyCalls, 1 + 3 * 3);
}

TEST_F(KeyValueTest, SafeWriteRetriesTransientErrorsWithBackOff) {
    // One row gives an error code, the applies and log lines it should cause, and whether the
    // final callback runs. Three attempts have two waits between them, hence two retry lines.
    struct Case {
        int code;
        int attempts;
        int retryLines;
        bool finalCallback;
        bool reportNonRetriable;
    };
    // Code 5 is retried and then reported. Code 2 is not retried, and its callback runs only when
    // `reportNonRetriable` is set, which is the sole difference between the last two rows.
    for (const Case c : {Case{5, 3, 2, true, false}, Case{2, 1, 0, false, false}, Case{2, 1, 0, true, true}}) {
        backend->alwaysFailApply = c.code;
        // The backend is shared by the rows, so the count starts again for each.
        backend->applyCalls = 0;
        test::LogCapture log;
        bool called = false;
        StorageWriteOptions options;
        options.reportNonRetriable = c.reportNonRetriable;
        // Captures `called` by reference, which is sound because the loop waits for the write to
        // finish before the variable goes out of scope.
        options.onFinalFailure = [&called](std::exception_ptr, int, int, bool) -> Task<void> {
            called = true;
            co_return;
        };
        const qint64 start = clock.monotonicMs();
        auto f = share(StorageRetryUtils::safeWrite(store.get(), "k", 1, "Test", options));
        ASSERT_TRUE(test::advanceUntilDone(clock, f, 5000, 5));
        // Running out of attempts is an outcome, not an exception from the future.
        EXPECT_EQ(test::waitFor(f), StorageMutationOutcome::failed);
        EXPECT_EQ(backend->applyCalls, c.attempts);
        EXPECT_EQ(log.count("retrying k in"), c.retryLines);
        // One failure line per write, not one per attempt.
        EXPECT_EQ(log.count(QString("[Test] Failed to write k: errno %1").arg(c.code)), 1);
        EXPECT_EQ(called, c.finalCallback);
        if (c.code == 5) {
            // Time on the fake clock. The window covers the two waits between the three attempts
            // together.
            const qint64 waited = clock.monotonicMs() - start;
            EXPECT_GE(waited, 240);
            EXPECT_LE(waited, 380);
        }
    }
}

TEST_F(KeyValueTest, BlockingReadGivesUpWhileInitialisationHangs) {
    // Used in place of the fixture's `init` and deliberately left unmarked. It is destroyed before
    // `TearDown` resets the service, so the wait on it must be ended inside the test.
    StorageInitService hanging;
    service->initialize(hanging);
    auto f = share(service->readBlocking("k", "Test.blocking", 1000));
    // The read has a limit of 1000 ms; the allowance of 2000 ms makes sure that limit is what ends
    // it.
    ASSERT_TRUE(test::advanceUntilDone(clock, f, 2000));
    EXPECT_FALSE(test::waitFor(f));
    EXPECT_EQ(reports("Storage init timeout"), 1);
    EXPECT_EQ(reports("Blocking operation failed - timeout"), 1);
    EXPECT_EQ(reports("Blocking read failed - not initialized"), 1);
    hanging.markInitialized();  // lets the abandoned wait finish
    test::drainEvents();
}

TEST_F(KeyValueTest, ReadOfAnotherTypeIsDroppedNotThrown) {
    service->write("k", "text", "Test");
    // The text cannot be read as an integer, so the result is empty and one report is made.
    EXPECT_EQ(service->readInt("k", "Test.read"), std::nullopt);
    EXPECT_EQ(reports("Storage read dropped"), 1);
    // The mismatch did not remove or alter the value, which is still readable as its own type.
    EXPECT_EQ(service->readString("k"), QString("text"));
}

// The first read of the file can finish after the application already wrote: what was written
// while it ran is newer than the disk and must win over it.
TEST(KeyValueFirstLoad, WritesDuringAHeldBackLoadAreNotOverwrittenByTheOlderDisk) {
    qn::test::TempDir dir;
    {
        SqliteKvBackend seed;
        seed.openSync(dir.path());
        // Values are JSON text, so the string carries quotes. The seeding connection is gone at
        // the end of this block, before the store opens the file.
        seed.applySync({{"k", std::string(R"("old")")}, {"gone", std::string("1")}, {"kept", std::string("2")}});
    }
    FakeClock clock;
    auto backend = std::make_unique<FaultyKvBackend>(&clock);
    backend->openDelayMs = 1000;  // holds the first load back until the clock moves
    KeyValueStore store(dir.path(), clock, std::move(backend));
    // Lets the load start and reach its delay, so that the changes below fall in the middle of it.
    test::drainEvents();
    ASSERT_FALSE(store.read("kept"));  // still loading

    auto written = store.write("k", Json("new"));
    // The store has to remember the removal, not just drop the key, or the load would bring back
    // the 1 on disk.
    auto removed = store.remove("gone");
    clock.advance(1000);
    test::runTask(store.initialize());

    EXPECT_EQ(store.read("k"), Json("new"));
    EXPECT_FALSE(store.read("gone"));
    // Not touched during the load, so this one does come from the disk.
    EXPECT_EQ(store.read("kept"), Json(2));
    test::waitFor(written);
    test::waitFor(removed);
    const auto disk = test::readStoreFromDisk(dir.path());
    EXPECT_EQ(disk.at("k"), R"("new")");
    EXPECT_FALSE(disk.count("gone"));
}

namespace {
// Raised once by one thread, awaited by another (bounded, so that a fault fails instead of hanging).
class ThreadSignal {
public:
    void raise() {
        const std::lock_guard<std::mutex> held(_lock);
        _raised = true;
        _changed.notify_all();
    }
    bool raised() {
        const std::lock_guard<std::mutex> held(_lock);
        return _raised;
    }
    // Returns at once if the signal was raised earlier, since the flag is tested before sleeping
    // and after each wake-up. False means 20 seconds passed without it.
    bool wait() {
        std::unique_lock<std::mutex> held(_lock);
        return _changed.wait_for(held, std::chrono::seconds(20), [this] { return _raised; });
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    // Read and written only under `_lock`, and not lowered again: one object serves for one event.
    bool _raised = false;
};

// Holds the worker of the next store's read until `release` is raised; a reader that waits raises it.
struct HeldDetachedRead {
    ThreadSignal started, release;
    // Set by the worker before it raises `started`, so read it only after `started.wait()` has
    // returned true; the signal's lock makes the value visible to the waiting thread.
    std::thread::id worker;
    // With `readerReleases` a read that must wait for the worker frees it first. Without it the
    // test has to raise `release` itself, or such a read would block until the signal's 20 seconds
    // run out.
    explicit HeldDetachedRead(bool readerReleases) {
        // The hooks are static and capture `this`, so the object must be made before the read
        // starts and outlive it.
        KeyValueStore::setDetachedReadHooksForTests(
            [this] {
                worker = std::this_thread::get_id();
                started.raise();
                release.wait();
            },
            readerReleases ? std::function<void()>([this] { release.raise(); }) : std::function<void()>());
    }
    ~HeldDetachedRead() {
        // Frees a worker that is still held before the hooks go; raising twice does no harm.
        release.raise();
        KeyValueStore::setDetachedReadHooksForTests({}, {});
    }
};

// The backend closes with this function, so the caller's store opens the file with no other
// connection on it.
void seedStore(const QString& dir, const std::vector<KvOp>& rows) {
    SqliteKvBackend seed;
    seed.openSync(dir);
    seed.applySync(rows);
}
} // namespace

// The whole file is read on a worker, begun by the initialisation, while the event loop goes on. A
// read of a key that comes before it is done is answered from the file itself; the list of every
// key waits for the worker. Writes made before then win over the disk.
TEST(KeyValueFirstLoad, TheFileIsReadOffTheEventLoopAndEarlyReadsSeeItWhileEarlyWritesWin) {
    qn::test::TempDir dir;
    seedStore(dir.path(), {{"kept", std::string(R"({"n":1})")},
                           {"late", std::string("[3]")},
                           {"k", std::string(R"("old")")},
                           {"gone", std::string("2")}});
    {
        HeldDetachedRead held(true);
        // Uses the system clock because a real thread does the reading here.
        KeyValueStore store(dir.path(), Clock::system());
        auto written = store.write("k", Json("new"));
        auto removed = store.remove("gone");
        EXPECT_EQ(store.read("kept"), (Json{{"n", 1}}));
        EXPECT_TRUE(store.containsKey("kept"));
        EXPECT_EQ(store.read("k"), Json("new"));
        // The row is still on disk, but the pending removal hides it.
        EXPECT_FALSE(store.read("gone"));
        EXPECT_FALSE(store.read("never"));
        EXPECT_FALSE(held.started.raised());  // single reads leave the rows alone

        auto initialized = share(store.initialize());
        ASSERT_TRUE(held.started.wait());
        // Compared only after `started` was awaited, when the worker has stored its id.
        EXPECT_NE(held.worker, std::this_thread::get_id());
        test::drainEvents();
        EXPECT_FALSE(initialized.isDone());  // the event loop went on while the rows were held back
        // An early write is visible in memory at once, but its future stays open while the load is
        // held back.
        EXPECT_FALSE(written.isDone());
        // Not read before, and answered from the file while the worker is still held.
        EXPECT_EQ(store.read("late"), Json::array({3}));

        // This call needs the complete list, so it waits for the worker and the second hook
        // releases it. The list is in key order, with the early write merged in and the removed
        // key left out.
        EXPECT_EQ(store.keys(), (QStringList{"k", "kept", "late"}));
        EXPECT_EQ(store.read("kept"), (Json{{"n", 1}}));
        test::waitFor(initialized);
        test::waitFor(written);
        test::waitFor(removed);
    }
    EXPECT_EQ(test::readStoreFromDisk(dir.path()),
              (std::map<std::string, std::string>{{"k", R"("new")"}, {"kept", R"({"n":1})"}, {"late", "[3]"}}));
    KeyValueStore again(dir.path(), Clock::system());
    // Answered without calling `initialize` on this store.
    EXPECT_EQ(again.read("k"), Json("new"));
}

// A damaged file found by the whole read is set aside as one found by a later read is.
TEST(KeyValueFirstLoad, ADamagedFileFoundOffTheEventLoopIsSetAsideAndEarlyWritesLand) {
    qn::test::TempDir dir;
    {
        QFile file(dir.path() + "/" + kKeyValueStoreFileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // SQLite takes an empty file for a new database, so the file must have content without a
        // valid header: 24 bytes repeated 200 times, 4800 in all.
        file.write(QByteArray("garbage, not a database ").repeated(200));
    }
    test::RecordingReporter reporter;
    {
        KeyValueStore store(dir.path(), Clock::system());
        auto written = store.write("k", 1);
        // Damage makes an early read come back empty; it does not throw.
        EXPECT_FALSE(store.read("other"));
        test::runTask(store.initialize());
        test::waitFor(written);
    }
    EXPECT_EQ(test::readStoreFromDisk(dir.path()), (std::map<std::string, std::string>{{"k", "1"}}));
    // The damaged file is renamed, not deleted, and only once.
    EXPECT_EQ(QDir(dir.path()).entryList({"store.sqlite3.corrupt.*"}).size(), 1);
}

// Values of the file are parsed when first read: one never read survives the file being written
// anew, and an unreadable one is neither listed nor read.
TEST(KeyValueFirstLoad, UnreadValuesAreKeptAndAnUnreadableOneIsAbsent) {
    qn::test::TempDir dir;
    {
        SqliteKvBackend seed;
        seed.openSync(dir.path());
        seed.applySync({{"read", std::string(R"({"n":[1,2]})")}, {"unread", std::string(R"(["x"])")},
                        {"bad", std::string("{not json")}});
    }
    auto owned = std::make_unique<FaultyKvBackend>();
    auto* backend = owned.get();
    KeyValueStore store(dir.path(), Clock::system(), std::move(owned));
    test::runTask(store.initialize());

    EXPECT_EQ(store.read("read"), (Json{{"n", Json::array({1, 2})}}));
    // Asked before any read of `bad`, so the answer cannot depend on an earlier failed parse.
    EXPECT_FALSE(store.containsKey("bad"));
    EXPECT_FALSE(store.read("bad"));

    backend->damagedApplies = 1;  // the file is written anew from what the store holds
    test::waitFor(store.write("new", 3));
    const auto disk = test::readStoreFromDisk(dir.path());
    // The value that was never parsed is carried over with its text unchanged, while the
    // unreadable one does not reach the new file.
    EXPECT_EQ(disk, (std::map<std::string, std::string>{{"read", R"({"n":[1,2]})"}, {"unread", R"(["x"])"}, {"new", "3"}}));
    EXPECT_EQ(store.keys(), (QStringList{"new", "read", "unread"}));
    EXPECT_EQ(store.read("unread"), Json::array({"x"}));
}

namespace {
// The page size in the database file's header (bytes 16 and 17, big-endian; 1 stands for 65536).
int filePageSize(const QString& dir) {
    QFile file(dir + "/" + kKeyValueStoreFileName);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray header = file.read(18);
    // A file too short for the field gives 0, which is no valid page size and so matches none of
    // the expected ones.
    if (header.size() < 18) return 0;
    const int size = (uchar(header[16]) << 8) | uchar(header[17]);
    return size == 1 ? 65536 : size;
}
// Runs `sql` on the store's file over a connection of its own, as another program would.
int runOnFile(const QString& dir, const std::string& sql) {
    sqlite3* db = nullptr;
    // Creates the file if it is missing, which is how the test below builds its older database.
    int rc = sqlite3_open(QFile::encodeName(dir + "/" + kKeyValueStoreFileName).constData(), &db);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    // SQLite usually hands back a handle even when opening fails, so it is closed on each path;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return rc;
}

// The statement the file's table was made with.
std::string tableSql(const QString& dir) {
    sqlite3* db = nullptr;
    std::string sql;
    // Opened read-only, so that looking cannot create a file. The result is empty if the open
    // fails or there is no such table.
    if (sqlite3_open_v2(QFile::encodeName(dir + "/" + kKeyValueStoreFileName).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_exec(
            db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'kv'",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                // Zero tells SQLite to go on; any other value would abort the query.
                return 0;
            },
            &sql, nullptr);
    }
    sqlite3_close(db);
    return sql;
}
} // namespace

TEST(KeyValueFile, AnEarlierFileKeepsItsPagesAndGetsRowIdsAndANewOneHasLargePages) {
    qn::test::TempDir older;
    // The file as earlier versions made it.
    ASSERT_EQ(runOnFile(older.path(), "PRAGMA page_size=4096; PRAGMA journal_mode=WAL;"
                                      "CREATE TABLE kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;"
                                      "INSERT INTO kv VALUES ('kept', '[1,\"a\"]');"),
              SQLITE_OK);
    {
        KeyValueStore store(older.path(), Clock::system());
        test::runTask(store.initialize());
        EXPECT_EQ(store.read("kept"), Json::parse(R"([1,"a"])"));
        // 3 << 20 is 3,145,728 characters, far more than one page of either size holds.
        test::waitFor(store.write("big", std::string(3 << 20, 'x')));
    }
    // The table is rebuilt, but the file keeps the page size it was created with.
    EXPECT_EQ(filePageSize(older.path()), 4096);
    const auto disk = test::readStoreFromDisk(older.path());
    EXPECT_EQ(disk.at("kept"), R"([1,"a"])");
    // The two extra bytes are the quotes of the JSON string.
    EXPECT_EQ(disk.at("big").size(), size_t(3 << 20) + 2);
    // The values have left the key index (a table with row ids)...
    EXPECT_EQ(tableSql(older.path()).find("WITHOUT ROWID"), std::string::npos) << tableSql(older.path());
    // Also shows that a statement was really found, since an empty one would pass the check above.
    EXPECT_NE(tableSql(older.path()).find("PRIMARY KEY"), std::string::npos);
    {
        // ...and the file still takes what an earlier version runs on it.
        EXPECT_EQ(runOnFile(older.path(), "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;"
                                          "INSERT OR REPLACE INTO kv (key, value) VALUES ('kept', '2');"),
                  SQLITE_OK);
        // The other connection's CREATE changed nothing because the table exists, and its REPLACE
        // relied on the key still being unique.
        KeyValueStore store(older.path(), Clock::system());
        test::runTask(store.initialize());
        EXPECT_EQ(store.read("kept"), Json(2));
        // The decoded string has no quotes, so its size is two less than on disk. `get_ref` avoids
        // copying it.
        EXPECT_EQ(store.read("big")->get_ref<const std::string&>().size(), size_t(3 << 20));
    }

    qn::test::TempDir fresh;
    {
        KeyValueStore store(fresh.path(), Clock::system());
        test::runTask(store.initialize());
        test::waitFor(store.write("n", 1));
    }
    EXPECT_EQ(filePageSize(fresh.path()), 65536);
    EXPECT_EQ(tableSql(fresh.path()).find("WITHOUT ROWID"), std::string::npos);
    EXPECT_EQ(test::readStoreFromDisk(fresh.path()).at("n"), "1");
}

TEST(KeyValueFile, ValuesOfMegabytesStayInTheFileUntilRead) {
    qn::test::TempDir d;
    {
        KeyValueStore store(d.path(), Clock::system());
        test::runTask(store.initialize());
        store.write("small", 1);
        // Ends in a quote, a backslash, a non-ASCII letter and a newline, so a large value that is
        // read later must still be unescaped properly.
        store.write("escaped", std::string(KeyValueStore::kLeftInFileBytes, 'x') + "\"\\\u00e9\n");
        test::waitFor(store.write("big", std::string(KeyValueStore::kLeftInFileBytes, 'x')));
    }
    KeyValueStore store(d.path(), Clock::system());
    test::runTask(store.initialize());  // the whole read
    // Changing both rows after the whole read separates the two cases: a value held in memory
    // ignores the change, one left in the file shows it.
    ASSERT_EQ(runOnFile(d.path(), "UPDATE kv SET value = '2' WHERE key = 'small'; UPDATE kv SET value = '\"y\"' WHERE key = 'big';"),
              SQLITE_OK);
    // Large values are listed though they have not been loaded.
    EXPECT_EQ(store.keys(), QStringList({"big", "escaped", "small"}));
    EXPECT_EQ(store.read("escaped"), Json(std::string(KeyValueStore::kLeftInFileBytes, 'x') + "\"\\\u00e9\n"));
    EXPECT_EQ(store.read("small"), Json(1)) << "read whole at start";
    EXPECT_EQ(store.read("big"), Json("y")) << "left in the file until now";
}

// A value let go while the whole read is still held back stays in the file once that read ends;
// a value written meanwhile is not let go.
TEST(KeyValueFirstLoad, AValueLetGoBeforeTheWholeReadStaysInTheFile) {
    qn::test::TempDir dir;
    seedStore(dir.path(), {{"blob", std::string(R"("a")")}, {"other", std::string("1")}});
    // No reader releases the worker here, so the test does it below once the releases are in
    // place.
    HeldDetachedRead held(false);
    KeyValueStore store(dir.path(), Clock::system());
    // Read from the file before the whole load, which leaves the value in memory for the next line
    // to let go.
    EXPECT_EQ(store.read("blob"), Json("a"));
    store.release("blob");
    auto written = store.write("other", 2);
    // Has no effect, because the write of 2 has not landed yet.
    store.release("other");
    auto initialized = share(store.initialize());
    ASSERT_TRUE(held.started.wait());
    held.release.raise();
    test::waitFor(initialized);
    test::waitFor(written);
    // Done only after the load and the write have finished; a write still pending would replace
    // the 3.
    ASSERT_EQ(runOnFile(dir.path(), "UPDATE kv SET value = '\"b\"' WHERE key = 'blob'; UPDATE kv SET value = '3' WHERE key = 'other';"),
              SQLITE_OK);
    EXPECT_EQ(store.read("blob"), Json("b")) << "left in the file";
    EXPECT_EQ(store.read("other"), Json(2)) << "held";
}

// ---- start-up --------------------------------------------------------------------------------

namespace {
// Counts the calls, so a test can tell that reads were opened once, or not at all.
struct RecordingReadsGate final : StoreReadsGate {
    int opened = 0;
    void enableStorageReads() override { ++opened; }
};
} // namespace

using test::EnvGuard;

TEST(StorageBootstrapTest, DirectoryResolutionFallsBackInOrder) {
    EnvGuard env;
    qn::test::TempDir root;
    const QString r = root.path();
    // A plain file where a directory is wanted: nothing can be created beneath it, whatever the
    // user's permissions.
    QFile blocker(r + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    struct Case {
        QByteArray xdg;
        QString expected;
    };
    const Case cases[] = {
        {"", r + "/home/.local/share/quorbixnet"},
        {"relative/data", r + "/home/.local/share/quorbixnet"},  // a relative XDG_DATA_HOME is ignored
        {(r + "/xdg").toUtf8(), r + "/xdg/quorbixnet"},
        {(r + "/file").toUtf8(), r + "/support"},  // not HOME after the env-based path failed
    };
    for (const auto& c : cases) {
        // New objects for each case, so that a path resolved earlier cannot answer for the next.
        SafeSharedPreferences guarded{Clock::system()};
        StorageBootstrap bootstrap{Clock::system(), RandomSource::instance(), guarded};
        bootstrap.setApplicationSupportDirectoryProvider([r] { return r + "/support"; });
        qputenv("XDG_DATA_HOME", c.xdg);
        qputenv("HOME", (r + "/home").toUtf8());
        EXPECT_EQ(test::runTask(bootstrap._resolveLinuxStoragePath()), c.expected) << c.xdg.toStdString();
        // Resolving also creates the directory; it does not just name it.
        EXPECT_TRUE(QFileInfo(c.expected).isDir());
    }
}

TEST(StorageBootstrapTest, LastResortIsAPrivateDirectoryAndNeverFollowsALink) {
    EnvGuard env;
    qn::test::TempDir root;
    const QString r = root.path();
    qputenv("XDG_DATA_HOME", "");
    // HOME lies below a plain file and the support directory is empty, so the earlier choices fail
    // and the last resort is reached.
    qputenv("HOME", (r + "/file/home").toUtf8());
    QFile(r + "/file").open(QIODevice::WriteOnly);
    SafeSharedPreferences guarded{Clock::system()};
    StorageBootstrap bootstrap{Clock::system(), RandomSource::instance(), guarded};
    bootstrap.setApplicationSupportDirectoryProvider([] { return QString(); });
    bootstrap.setLastResortBase(r);
    // The user id in the name keeps users who share the base directory apart.
    const QString expected = r + "/quorbixnet-" + QString::number(geteuid());
    EXPECT_EQ(test::runTask(bootstrap._resolveLinuxStoragePath()), expected);
    struct stat st {};
    // `lstat` looks at the entry itself, where `stat` would follow a link and describe its target.
    ASSERT_EQ(lstat(QFile::encodeName(expected).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    QDir(expected).removeRecursively();
    QDir().mkpath(r + "/elsewhere");
    // The link leads to an existing directory, so a check that followed it would find nothing
    // wrong. Resolving has to throw instead.
    ASSERT_TRUE(QFile::link(r + "/elsewhere", expected));
    EXPECT_THROW(test::runTask(bootstrap._resolveLinuxStoragePath()), FileSystemError);
}

TEST(StorageBootstrapTest, InitialisationRetriesTransientErrorsThenSucceeds) {
    qn::test::TempDir dir;
    FakeClock clock;
    SafeSharedPreferences guarded{clock};
    StorageBootstrap bootstrap{clock, RandomSource::instance(), guarded};
    auto b = std::make_unique<FaultyKvBackend>(&clock);
    // Two failing opens, then success on the third: hence two retry lines in the log.
    b->openErrors = {11, 11};
    KeyValueStore store(dir.path(), clock, std::move(b));
    test::LogCapture log;
    auto f = share(bootstrap._initializeStorageWithRetry(store));
    ASSERT_TRUE(test::advanceUntilDone(clock, f, 3000));
    test::waitFor(f);
    EXPECT_TRUE(store.isInitialized());
    EXPECT_EQ(log.count("[Storage] Retriable init error (attempt"), 2);
}

TEST(StorageBootstrapTest, FailedInitialisationFailsTheSignalAndWritesKeepQueueing) {
    EnvGuard env;
    qn::test::TempDir root;
    qputenv("XDG_DATA_HOME", root.path().toUtf8());
    // SQLite cannot open a directory as a database, and trying again would not help, so no retry
    // line is expected below.
    QDir().mkpath(root.path() + "/quorbixnet/store.sqlite3");  // a directory where the file should be
    // The shared store belongs to the whole process. It is reset here and again at the end so that
    // no test gets a store in another's directory.
    KeyValueStore::resetSharedForTests();
    test::RecordingReporter reporter;
    test::LogCapture log;
    StorageInitService init;
    SafeStorageService service({}, Clock::system());
    service.initialize(init);
    SafeSharedPreferences guarded{Clock::system()};
    StorageBootstrap bootstrap{Clock::system(), RandomSource::instance(), guarded};
    // Priming must return normally even though the file cannot be opened; the failure is reported
    // by the later step.
    test::runTask(bootstrap.primeStoreForLinux());
    RecordingReadsGate gate;
    test::runTask(bootstrap.runPostFrameStorageInitialization(init, gate));
    test::drainEvents();
    EXPECT_TRUE(init.ready().hasError());
    EXPECT_EQ(gate.opened, 0);
    EXPECT_EQ(log.count("[Storage] Retriable init error"), 0);
    EXPECT_EQ(log.count("[Storage] CRITICAL"), 1);
    ASSERT_EQ(reporter.exceptions.size(), 1u);
    EXPECT_EQ(reporter.exceptions[0].tags.at("initialization_phase"), QString("post_frame_storage"));
    // The failed signal does not close the queue: writes are still accepted and kept in memory.
    service.queueWrite("k", 1, "Test");
    EXPECT_EQ(service.queueSize(), 1u);
    KeyValueStore::resetSharedForTests();
}

TEST(StorageBootstrapTest, InitialisationAfterTheFirstFrameCompletesTheSignalAndOpensGatedReads) {
    EnvGuard env;
    qn::test::TempDir root;
    qputenv("XDG_DATA_HOME", root.path().toUtf8());
    KeyValueStore::resetSharedForTests();
    StorageInitService init;
    SafeSharedPreferences guarded{Clock::system()};
    StorageBootstrap bootstrap{Clock::system(), RandomSource::instance(), guarded};
    test::runTask(bootstrap.primeStoreForLinux());
    RecordingReadsGate gate;
    test::runTask(bootstrap.runPostFrameStorageInitialization(init, gate));
    test::drainEvents();
    EXPECT_TRUE(init.ready().isDone());
    EXPECT_FALSE(init.ready().hasError());
    EXPECT_EQ(gate.opened, 1);
    // The file lands in the application's subdirectory of XDG_DATA_HOME.
    EXPECT_TRUE(QFileInfo(root.path() + "/quorbixnet/store.sqlite3").isFile());
    KeyValueStore::resetSharedForTests();
}

// Priming before the first frame leaves the rows alone; the initialisation after the first frame
// reads them on the worker and waits for them before it opens the gated reads.
TEST(StorageBootstrapTest, PrimingDoesNotReadTheRowsAndInitialisationWaitsForThem) {
    EnvGuard env;
    qn::test::TempDir root;
    qputenv("XDG_DATA_HOME", root.path().toUtf8());
    // Seeded in the directory that priming will resolve from XDG_DATA_HOME, and before priming
    // opens it.
    seedStore(root.path() + "/quorbixnet", {{"crash.marker", std::string("7")}});
    KeyValueStore::resetSharedForTests();
    StorageInitService init;
    SafeSharedPreferences guarded{Clock::system()};
    StorageBootstrap bootstrap{Clock::system(), RandomSource::instance(), guarded};
    RecordingReadsGate gate;
    {
        HeldDetachedRead held(false);
        test::runTask(bootstrap.primeStoreForLinux());
        test::drainEvents();
        // Checked after a drain, so that a read merely queued by priming would have shown itself.
        EXPECT_FALSE(held.started.raised());
        EXPECT_EQ(KeyValueStore::shared()->read("crash.marker"), Json(7));  // as start-up reads before the first frame
        auto post = share(bootstrap.runPostFrameStorageInitialization(init, gate));
        ASSERT_TRUE(held.started.wait());
        test::drainEvents();
        // The worker has started but is held, so neither the signal nor the gate may move yet.
        EXPECT_FALSE(init.ready().isDone());
        EXPECT_EQ(gate.opened, 0);
        held.release.raise();
        test::waitFor(post);
    }
    EXPECT_FALSE(init.ready().hasError());
    EXPECT_EQ(gate.opened, 1);
    EXPECT_EQ(KeyValueStore::shared()->keys(), QStringList{"crash.marker"});
    KeyValueStore::resetSharedForTests();
}

TEST(StorageReadyGuardTest, AnswersTheFallbackOrTheSignal) {
    test::LogCapture log;
    StorageReadyGuard missing("NavigationService", false, [] { return std::optional<SharedFuture<void>>(); });
    EXPECT_FALSE(test::runTask(missing.ready("routing")));
    // Asked twice on purpose: the warning about the missing service is logged once per guard, not
    // per call.
    EXPECT_FALSE(test::runTask(missing.ready("routing")));
    EXPECT_EQ(log.count("[NavigationService] StorageInitService not registered - proceeding without wait for routing"), 1);

    StorageInitService failed;
    failed.markFailed(std::make_exception_ptr(std::runtime_error("disk gone")));
    // The fallback is true, yet the answer is false: a signal that failed decides the result, and
    // the fallback serves only when there is no signal.
    StorageReadyGuard guard("RatingPrompt", true, [&] { return std::optional(failed.ready()); });
    EXPECT_FALSE(test::runTask(guard.ready("prompt")));
    EXPECT_EQ(log.count("[RatingPrompt] Storage initialization failed before prompt: disk gone"), 1);

    StorageInitService ok;
    ok.markInitialized();
    // The reverse case: the fallback is false and the completed signal gives true.
    StorageReadyGuard good("RatingPrompt", false, [&] { return std::optional(ok.ready()); });
    EXPECT_TRUE(test::runTask(good.ready("prompt")));
}
