/*
 * Tests the preferences storage against real files in a temporary directory: the store, its queued
 * atomic writes, the guarded writer, and the repair and backup steps. Failures are injected
 * through PreferencesFileOps subclasses that sit between the writer and the disk, while a fake
 * clock and hand-completed futures control timing. Outcomes are mostly judged by the bytes and
 * names left in the directory, by reported phases and by log lines. Stores hold plain pointers to
 * the ops objects, so a test declares its ops before its store.
 */
#include "storage_test_support.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "storage/atomic_preferences_writer.h"
#include "storage/preferences_store.h"
#include "storage/safe_shared_preferences.h"
#include "storage/shared_preferences_repair_utils.h"
#include "storage/shared_preferences_repair_utils_detail.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace qn;

namespace {

using test::readFile;
using test::writeFile;

// Fails selected steps of a write the way a full or broken disk does.
class FailingOps : public PreferencesFileOps {
public:
    int failWritesRemaining = 0;  // next N temp writes fail with ENOSPC
    // Throws before the base rename runs, so the finished temp file is still on disk and the
    // target keeps its old bytes when the writer handles the error.
    bool failRename = false;
    // The counter drops before the throw, so a value of 1 fails exactly one write and the next
    // reaches the disk. This lets a test queue two writes and fail only the first.
    void writeAll(int fd, const QByteArray& bytes, const QString& path) override {
        if (failWritesRemaining > 0) {
            --failWritesRemaining;
            throw FileSystemError::fromErrno(QStringLiteral("Cannot write to file"), path, 28);
        }
        PreferencesFileOps::writeAll(fd, bytes, path);
    }
    void rename(const QString& from, const QString& to) override {
        if (failRename) throw FileSystemError::fromErrno(QStringLiteral("Cannot rename file"), from, 18);
        PreferencesFileOps::rename(from, to);
    }
};

// Records the file steps of a write on the real disk; can fail the flush as a full disk does.
class RecordingOps : public PreferencesFileOps {
public:
    // A step is recorded before it is carried out, so a step that throws still appears in the
    // list.
    QStringList steps;
    bool failFlush = false;
    int openForWrite(const QString& path) override {
        steps << "open " + name(path);
        return PreferencesFileOps::openForWrite(path);
    }
    void writeAll(int fd, const QByteArray& bytes, const QString& path) override {
        steps << "write " + name(path);
        PreferencesFileOps::writeAll(fd, bytes, path);
    }
    void flush(int fd, const QString& path) override {
        steps << "flush " + name(path);
        if (failFlush) throw FileSystemError::fromErrno(QStringLiteral("Cannot flush file"), path, 5);
        PreferencesFileOps::flush(fd, path);
    }
    void close(int fd, const QString& path) override {
        steps << "close " + name(path);
        PreferencesFileOps::close(fd, path);
    }
    void rename(const QString& from, const QString& to) override {
        steps << "rename " + name(from) + " " + name(to);
        PreferencesFileOps::rename(from, to);
    }

private:
    // Temp file names contain a 32-digit hex part, so they are reduced to a fixed word. That
    // allows the whole step list to be compared with one literal string.
    static QString name(const QString& path) { return path.endsWith(".tmp") ? QStringLiteral("temp") : QFileInfo(path).fileName(); }
};

// Gives each test its own directory, so files and backups from one test cannot influence another.
// The stores made here and the directory provider point at the same place, which lets a test mix
// store writes with repair and backup calls.
class PreferencesTest : public ::testing::Test {
protected:
    qn::test::TempDir dir;
    QString file() const { return dir.path() + "/preferences.json"; }
    QStringList tempFiles() const { return QDir(dir.path()).entryList({"*.tmp"}, QDir::Files); }
    // Each call returns a new store over the same file, so a second store can show what really
    // reached the disk. The path is captured by value, but ops is only borrowed and must outlive
    // the store.
    std::unique_ptr<PreferencesStore> makeStore(PreferencesFileOps* ops = nullptr) {
        auto f = file();
        return std::make_unique<PreferencesStore>([f] { return f; }, ops);
    }
    // The directory of this test's preferences file.
    SafeSharedPreferences::DirectoryProvider directory() const {
        // The path is copied into the lambda, so the provider does not depend on the fixture. The
        // coroutine body reads that copy from the closure object, which must therefore stay alive
        // until the returned task has finished.
        const QString d = dir.path();
        return [d]() -> Task<QString> { co_return d; };
    }
};

} // namespace

TEST_F(PreferencesTest, WritesLandOnDiskAndReadBackAsTheSameKinds) {
    auto store = makeStore();
    EXPECT_TRUE(test::runTask(store->setBool("b", true)));
    EXPECT_TRUE(test::runTask(store->setInt("i", 42)));
    EXPECT_TRUE(test::runTask(store->setDouble("d", 1.5)));
    EXPECT_TRUE(test::runTask(store->setString("s", QString::fromUtf8("h\u00e9"))));
    EXPECT_TRUE(test::runTask(store->setStringList("l", {"x", "y"})));
    // Removing a key that was saved earlier shows that a removal reaches the file too, not just
    // the memory of this store.
    EXPECT_TRUE(test::runTask(store->remove("b")));

    // Reading through the first store could be answered from its memory. A second one has to take
    // the values from the file.
    auto fresh = makeStore();
    fresh->ensureLoaded();
    EXPECT_FALSE(fresh->containsKey("b"));
    EXPECT_EQ(fresh->getInt("i"), 42);
    // 1.5 has an exact binary form, so plain equality is enough after the trip through JSON text.
    EXPECT_EQ(fresh->getDouble("d"), 1.5);
    EXPECT_EQ(fresh->getString("s"), QString::fromUtf8("h\u00e9"));
    EXPECT_EQ(fresh->getStringList("l"), QStringList({"x", "y"}));
    EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(PreferencesTest, ReadingAnArrayGivesAnEmptyMapAndInvalidJsonFails) {
    // This is well-formed JSON of the wrong shape, which loads as no keys at all. Text that cannot
    // be parsed makes the load throw instead.
    writeFile(file(), "[1,2]");
    auto a = makeStore();
    a->ensureLoaded();
    EXPECT_TRUE(a->getKeys().isEmpty());

    writeFile(file(), "{not json");
    auto b = makeStore();
    EXPECT_THROW(b->ensureLoaded(), FormatError);
}

TEST_F(PreferencesTest, FailedWriteLeavesNoTempFileAndRestoresTheCommittedValue) {
    FailingOps ops;
    auto store = makeStore(&ops);
    ASSERT_TRUE(test::runTask(store->setString("k", "old")));
    const QByteArray before = readFile(file());

    // Armed only after "old" has been committed, so there is a known value to fall back to.
    ops.failWritesRemaining = 1;
    test::LogCapture log;
    EXPECT_FALSE(test::runTask(store->setString("k", "new")));
    EXPECT_EQ(store->getString("k"), QString("old"));  // memory agrees with the disk
    EXPECT_EQ(readFile(file()), before);
    EXPECT_TRUE(tempFiles().isEmpty());
    // The log line names the step that failed, here the temp write, and must appear once rather
    // than once per layer.
    EXPECT_EQ(log.count("Error saving preferences to disk: tempWrite error="), 1);
}

TEST_F(PreferencesTest, FailedWriteDoesNotUndoALaterWriteOfTheSameKey) {
    FailingOps ops;
    auto store = makeStore(&ops);
    ops.failWritesRemaining = 1;
    // Neither call is awaited before the next is made. The single injected failure hits "first",
    // and undoing it must not touch the newer value "second" under the same key.
    auto first = share(store->setString("k", "first"));
    auto second = share(store->setString("k", "second"));
    EXPECT_FALSE(test::waitFor(first));
    EXPECT_TRUE(test::waitFor(second));
    EXPECT_EQ(store->getString("k"), QString("second"));
    EXPECT_EQ(readFile(file()), QByteArray(R"({"k":"second"})"));
}

TEST_F(PreferencesTest, AFailedValueNeverRidesAlongWithALaterWriteOfAnotherKey) {
    FailingOps ops;
    auto store = makeStore(&ops);
    ops.failWritesRemaining = 1;
    auto a = share(store->setString("a", "lost"));
    auto b = share(store->setString("b", "kept"));
    EXPECT_FALSE(test::waitFor(a));
    EXPECT_TRUE(test::waitFor(b));
    // The bytes for "b" must not be built from a snapshot that still holds "a". Otherwise a value
    // whose caller was told false would turn up on disk after all.
    EXPECT_EQ(readFile(file()), QByteArray(R"({"b":"kept"})"));
    EXPECT_FALSE(store->containsKey("a"));
}

// The bytes must be on the disk before the name points at them: a crash after an unflushed rename
// leaves an empty preferences file.
TEST_F(PreferencesTest, TempFileIsWrittenFlushedAndClosedBeforeTheRename) {
    RecordingOps ops;
    const auto outcome = test::runTask(writePreferencesAtomically(file(), Json{{"n", 1}}, &ops));
    EXPECT_TRUE(outcome.committed()) << outcome.describe().toStdString();
    EXPECT_EQ(ops.steps.join(", ").toStdString(), "open temp, write temp, flush temp, close temp, rename temp preferences.json");
    EXPECT_EQ(readFile(file()), QByteArray(R"({"n":1})"));
}

TEST_F(PreferencesTest, FailedFlushIsTheFailureAndNothingIsRenamed) {
    RecordingOps ops;
    // The first write goes through so that the target holds n=1. The step list is then cleared,
    // leaving only the failing write to compare.
    ASSERT_TRUE(test::runTask(writePreferencesAtomically(file(), Json{{"n", 1}}, &ops)).committed());
    ops.steps.clear();
    ops.failFlush = true;
    const auto outcome = test::runTask(writePreferencesAtomically(file(), Json{{"n", 2}}, &ops));
    EXPECT_EQ(outcome.decision, WriteDecision::tempFlush);
    EXPECT_TRUE(outcome.describe().contains("Cannot flush file")) << outcome.describe().toStdString();
    // The descriptor is closed even though the flush failed, and the list stops before any rename,
    // so the old document stays in place.
    EXPECT_EQ(ops.steps.join(", ").toStdString(), "open temp, write temp, flush temp, close temp");
    EXPECT_EQ(readFile(file()), QByteArray(R"({"n":1})"));
    EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(PreferencesTest, FailedRenameIsDescribedWithWhatWasFoundOnDisk) {
    FailingOps ops;
    auto store = makeStore(&ops);
    // Puts a committed document at the target, which is what the description below reports as
    // preBytesStillPresent.
    ASSERT_TRUE(test::runTask(store->setInt("n", 1)));
    ops.failRename = true;
    const auto outcome = test::runTask(writePreferencesAtomically(file(), Json{{"n", 2}}, &ops));
    EXPECT_EQ(outcome.decision, WriteDecision::replaceFailed);
    const QString d = outcome.describe();
    EXPECT_TRUE(d.startsWith("replaceFailed target=preBytesStillPresent temp=present error=Cannot rename file")) << d.toStdString();
    // Unlike a failed write or flush, a failed rename leaves its temp file behind, and the
    // description says temp=present to match.
    EXPECT_EQ(tempFiles().size(), 1);
    EXPECT_TRUE(tempFiles().first().contains(QRegularExpression(R"(^preferences\.json\.[0-9a-f]{32}\.tmp$)")));
}

TEST_F(PreferencesTest, SixtyFifthWaitingWriteOverflowsAndIsNotKept) {
    auto store = makeStore();
    std::vector<SharedFuture<bool>> writes;
    // Nothing is awaited inside the loop, so the writes pile up. Keys k0 to k63 take the 64 places
    // and k64, the 65th, finds none left.
    for (int i = 0; i < 65; ++i) writes.push_back(share(store->setInt(QString("k%1").arg(i), i)));
    // The 65th answered at once: 64 were already waiting.
    ASSERT_TRUE(writes.back().isDone());
    EXPECT_FALSE(test::waitFor(writes.back()));
    EXPECT_FALSE(store->containsKey("k64"));
    // The overflow costs only the write that did not fit; those already waiting still commit,
    // giving the 64 keys counted below.
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(test::waitFor(writes[size_t(i)]));
    auto doc = parseJson(readFile(file()));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->size(), 64u);
    EXPECT_FALSE(doc->contains("k64"));
}

TEST_F(PreferencesTest, WriteFromInsideAQueuedWriteFailsAtOnce) {
    auto store = makeStore();
    // Filled in from inside the queued job, so it stays empty if the job never runs. The assertion
    // below checks for that before using it.
    std::optional<SharedFuture<bool>> inner;
    auto outer = share(PreferencesWriteQueue::instance().run([&]() -> WriteOutcome {
        inner = share(store->setString("inner", "x"));
        // Writes directly instead of through the queue, since this code is already running as a
        // queued job. The outer write can therefore commit although the inner one was refused.
        return performAtomicPreferencesWrite(PreferencesFileOps::system(), file(), "{}");
    }));
    const auto outcome = test::waitFor(outer);
    EXPECT_TRUE(outcome.committed());
    ASSERT_TRUE(inner && inner->isDone());
    // The refusal is stored in the future: the setString call itself returns normally and the
    // error is thrown only when the result is awaited.
    try {
        test::waitFor(*inner);
        FAIL() << "expected ReentrantWriteError";
    } catch (const ReentrantWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("enqueued from inside a queued write"), std::string::npos);
    }
    EXPECT_FALSE(store->containsKey("inner"));
}

// ---- guarded writer -----------------------------------------------------------------------

namespace {
// Turns a shared future into the task form that the write callback returns. The future is taken by
// value, so the coroutine keeps its own copy while suspended.
Task<bool> completesWith(SharedFuture<bool> f) { co_return co_await f; }
} // namespace

TEST_F(PreferencesTest, SlowAndWedgedWritesAreReportedButTheRealAnswerIsAwaited) {
    struct Case {
        qint64 completeAfterMs;
        int slow;
        int wedged;
    };
    // A write finishing after 3000 ms is reported as slow only. At 31000 ms it has also passed the
    // 30 second mark, so it is reported as wedged as well.
    for (const Case c : {Case{3000, 1, 0}, Case{31000, 1, 1}}) {
        FakeClock clock;
        SafeSharedPreferences prefs{clock};
        test::RecordingReporter reporter;
        Completer<bool> write;
        auto result = share(prefs._writeBool([&] { return completesWith(write.future()); }, "settings_save"));
        clock.advance(c.completeAfterMs);
        // Reporting does not end the wait: even after the wedged report the caller has no answer
        // until the write itself completes.
        EXPECT_FALSE(result.isDone());
        write.complete(true);
        EXPECT_TRUE(test::waitFor(result));
        // Time goes on well past both limits after completion. In the 3000 ms case the clock
        // reaches 63000 ms, so a timer left running would add a wedged report here.
        clock.advance(60000);
        EXPECT_EQ(reporter.phases().count("settings_save_slow"), c.slow);
        EXPECT_EQ(reporter.phases().count("settings_save_wedged"), c.wedged);
        // A slow write leaves just a phase, while a wedged one also sends a message.
        EXPECT_EQ(int(reporter.messages.size()), c.wedged);
        if (c.wedged)
            EXPECT_TRUE(reporter.messages.front().message.startsWith("Settings write still in flight after 30s (settings_save)"));
    }
}

TEST_F(PreferencesTest, FalseAnswerAndLoadFailuresAreReported) {
    test::RecordingReporter reporter;
    auto store = makeStore();
    PreferencesStore* raw = store.get();
    // The loader lends out the store owned by this test and runs its load first, so a parse error
    // comes out of the loader and into getInstance.
    SafeSharedPreferences prefs{Clock::system(), directory(), [raw]() -> Task<PreferencesStore*> {
                                    raw->ensureLoaded();
                                    co_return raw;
                                }};
    EXPECT_FALSE(test::runTask(prefs._writeBool([] { return completesWith([] {
        Completer<bool> c;
        c.complete(false);
        return c.future();
    }()); }, "theme_mode_default_save")));
    EXPECT_TRUE(reporter.phases().contains("theme_mode_default_save_false"));

    writeFile(file(), "{broken");
    // The caller gets a null store instead of an exception. The cause is visible only in the
    // phases, which are built from the given name, such as theme_mode_load followed by
    // _load_format.
    EXPECT_EQ(test::runTask(prefs.getInstance("theme_mode_load")), nullptr);
    EXPECT_TRUE(reporter.phases().contains("theme_mode_load_load_format"));
    EXPECT_TRUE(reporter.phases().contains("theme_mode_load_load_store_unusable"));
}

// ---- repair and backup --------------------------------------------------------------------

TEST(PreferencesValidation, DocumentShapes) {
    struct Case {
        QByteArray bytes;
        bool valid;
    };
    // A valid document is an object whose values are booleans, numbers, strings or lists of
    // strings, and an empty list counts. A null, a nested object, a mixed list, malformed UTF-8 or
    // blank content makes the whole document invalid, even if it parses as JSON.
    const Case cases[] = {
        {R"({"a":true,"b":1,"c":1.5,"d":"x","e":["x"],"f":[]})", true},
        {"[]", false},
        {R"({"a":null})", false},
        {R"({"list":["x",1]})", false},
        {R"({"o":{"x":1}})", false},
        {"{\"a\":\"\xC3\x28\"}", false},
        {"   \n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prefs_repair_detail::areValidPrefsBytes(c.bytes), c.valid) << c.bytes.toStdString();
}

TEST_F(PreferencesTest, ArrayFileIsRestoredFromAValidBackup) {
    writeFile(file(), "[]");
    writeFile(file() + ".bak", R"({"themeMode":1})");
    SafeSharedPreferences prefs{Clock::system(), directory()};
    test::RecordingReporter reporter;
    const auto outcome = test::runTask(prefs.preflightRepair());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, SharedPreferencesRepairOutcome::restoredFromBackup);
    EXPECT_EQ(readFile(file()), QByteArray(R"({"themeMode":1})"));
    // The broken bytes are set aside before being replaced, here under a plain .corrupt name. When
    // both files are invalid, as in the next test, the copies carry a 13-digit suffix.
    EXPECT_EQ(readFile(file() + ".corrupt"), QByteArray("[]"));
    EXPECT_TRUE(reporter.phases().contains("settings_preflight_store_unusable"));
    EXPECT_TRUE(reporter.phases().contains("settings_preflight_restored_from_backup"));
}

TEST_F(PreferencesTest, BothInvalidResetsToAnEmptyDocumentAndKeepsTheBrokenCopies) {
    writeFile(file(), "[]");
    writeFile(file() + ".bak", R"({"a":null})");
    test::RecordingReporter reporter;
    EXPECT_EQ(SharedPreferencesRepairUtils::repairIfNeeded(dir.path(), Clock::system()), SharedPreferencesRepairOutcome::resetToEmpty);
    EXPECT_EQ(readFile(file()), QByteArray("{}"));
    const QStringList all = QDir(dir.path()).entryList(QDir::Files);
    // The patterns are anchored at both ends, so a copy of the backup cannot be counted as a copy
    // of the store file.
    const auto storeCopies = all.filter(QRegularExpression(R"(^preferences\.json\.corrupt\.\d{13}$)"));
    const auto backupCopies = all.filter(QRegularExpression(R"(^preferences\.json\.bak\.corrupt\.\d{13}$)"));
    ASSERT_EQ(storeCopies.size(), 1);
    ASSERT_EQ(backupCopies.size(), 1);
    EXPECT_EQ(readFile(dir.path() + "/" + storeCopies.first()), QByteArray("[]"));
    EXPECT_EQ(readFile(dir.path() + "/" + backupCopies.first()), QByteArray(R"({"a":null})"));
    // The invalid backup is moved away and not just copied, so a later repair cannot pick it up
    // again.
    EXPECT_FALSE(QFile::exists(file() + ".bak"));
}

TEST_F(PreferencesTest, MissingFileNeedsNoRepairAndNothingIsCreated) {
    // A missing file is a normal state, unlike an empty one, which counts as damaged and is reset.
    EXPECT_EQ(SharedPreferencesRepairUtils::repairIfNeeded(dir.path(), Clock::system()), SharedPreferencesRepairOutcome::noAction);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(PreferencesTest, CaptureStillResolvingWhenTheBackupIsInvalidatedWritesNoBackup) {
    FakeClock clock;
    writeFile(file(), R"({"k":1})");
    const QString d = dir.path();
    Completer<void> gate;
    auto gateFuture = gate.future();
    // Captured by reference and changed on the first call, so it has to outlive prefs and is
    // declared ahead of it.
    bool firstCall = true;
    SafeSharedPreferences prefs(clock, [d, gateFuture, &firstCall]() -> Task<QString> {
        // Only the capture's resolution stalls (a slow disk); later resolutions answer at once.
        const bool stall = firstCall;
        firstCall = false;
        // The values are passed as parameters because a coroutine keeps those in its own frame.
        // Captures would live in this temporary lambda, which is gone by the time the gate opens
        // and the body resumes.
        return [](QString dir, SharedFuture<void> g, bool stall) -> Task<QString> {
            if (stall) co_await g;
            co_return dir;
        }(d, gateFuture, stall);
    });
    test::RecordingReporter reporter;
    // Must start before the invalidation, so that the capture is the one that receives the stalled
    // directory lookup.
    auto capture = prefs.captureSettingsBackup();
    auto invalidate = share(prefs.invalidateSettingsBackup());
    clock.advance(2100);  // the bounded wait for the capture gives up
    test::drainEvents();
    ASSERT_TRUE(invalidate.isDone());
    gate.complete();  // the capture's resolution finally answers
    test::drainEvents();
    ASSERT_TRUE(capture.isDone());
    EXPECT_FALSE(QFile::exists(file() + ".bak"));
    // The capture asks right before replacing the backup.
    EXPECT_FALSE(SharedPreferencesRepairUtils::captureBackup(dir.path(), [] { return true; }));
    EXPECT_FALSE(QFile::exists(file() + ".bak"));
    EXPECT_TRUE(SharedPreferencesRepairUtils::captureBackup(dir.path(), [] { return false; }));
    EXPECT_TRUE(QFile::exists(file() + ".bak"));
}

TEST_F(PreferencesTest, ClearRemovesTheBackupAndNoLaterCaptureWritesOne) {
    SafeSharedPreferences prefs{Clock::system(), directory()};
    auto store = makeStore();
    ASSERT_TRUE(test::runTask(store->setInt("k", 1)));
    writeFile(file() + ".bak", R"({"k":0})");
    EXPECT_TRUE(test::runTask(prefs.clear(store.get())));
    EXPECT_FALSE(QFile::exists(file() + ".bak"));
    // Uses the same prefs object that did the clearing. A capture after that finishes normally but
    // must not bring a backup back.
    test::waitFor(prefs.captureSettingsBackup());
    EXPECT_FALSE(QFile::exists(file() + ".bak"));
    EXPECT_EQ(readFile(file()), QByteArray("{}"));
}

TEST_F(PreferencesTest, CaptureCopiesTheValidFileOnce) {
    SafeSharedPreferences prefs{Clock::system(), directory()};
    writeFile(file(), R"({"k":1})");
    test::waitFor(prefs.captureSettingsBackup());
    EXPECT_EQ(readFile(file() + ".bak"), QByteArray(R"({"k":1})"));
    // Changes the source between two captures on one prefs object. The backup keeps k=1, so the
    // second capture did not overwrite it.
    writeFile(file(), R"({"k":2})");
    test::waitFor(prefs.captureSettingsBackup());
    EXPECT_EQ(readFile(file() + ".bak"), QByteArray(R"({"k":1})"));
}

TEST_F(PreferencesTest, PreflightReportsWaitForTheGateAndFollowConsent) {
    for (auto consent : {DiagnosticConsentState::granted, DiagnosticConsentState::denied}) {
        // Each pass gets its own directory, so the file reset in the granted pass is not what the
        // denied pass starts from.
        qn::test::TempDir local;
        const QString d = local.path();
        writeFile(d + "/preferences.json", "");
        test::RecordingReporter reporter;
        SafeSharedPreferences prefs(Clock::system(), [d]() -> Task<QString> { co_return d; });
        // Closes the gate on both counts, not initialized and consent unknown, before the repair
        // runs, so its report has to be held back.
        reporter.initialized = false;
        reporter.consent = DiagnosticConsentState::unknown;
        test::LogCapture log;
        test::runTask(prefs.preflightRepair());
        EXPECT_EQ(log.count("[SafeSharedPreferences] settings_preflight_store_empty (deferred \u2014 upload gate not open)"), 1);
        EXPECT_EQ(prefs.pendingPreflightReportCount(), 1u);  // the reset itself is reported at once

        reporter.initialized = true;
        reporter.consent = consent;
        reporter.notifyGateChanged();
        prefs.flushPendingPreflightReports();
        // The queue empties whichever way consent went: granted sends the held report, denied
        // drops it and logs how many were lost, here 1.
        EXPECT_EQ(prefs.pendingPreflightReportCount(), 0u);
        if (consent == DiagnosticConsentState::granted) {
            EXPECT_TRUE(reporter.phases().contains("settings_preflight_store_empty"));
        } else {
            EXPECT_FALSE(reporter.phases().contains("settings_preflight_store_empty"));
            EXPECT_EQ(log.count("settings_preflight_reports_dropped_no_consent (count=1)"), 1);
        }
    }
}
