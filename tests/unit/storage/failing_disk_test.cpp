// The stores on a disk that fails, refuses, locks or lies: what the user's files look like after.
#include "core/platform/paths.h"
#include "storage/atomic_preferences_writer.h"
#include "storage/preferences_store.h"
#include "storage/safe_shared_preferences.h"
#include "storage/shared_preferences_repair_utils.h"
#include "storage/storage_bootstrap.h"
#include "storage/storage_failure_notice.h"
#include "storage/storage_files.h"
#include "storage/storage_init_service.h"
#include "storage_test_support.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace qn;

namespace {

using test::readFile;
using test::writeFile;

// Uses lstat, so a symbolic link is described itself and not its target. A missing file gives -1,
// which equals no mode, so a comparison with 0600 also proves that the file exists.
int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
// Sets both times to whole seconds, so a file may look up to a second older than asked. A failed
// assertion leaves only this helper; the calling test goes on.
void setModifiedAgo(const QString& path, qint64 agoMs) {
    const qint64 at = QDateTime::currentMSecsSinceEpoch() - agoMs;
    const struct timeval times[2] = {{time_t(at / 1000), 0}, {time_t(at / 1000), 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}
// Hidden and system entries are included, so a left-over temporary file or a dangling link shows
// up too. Sorting by name lets two listings be compared directly.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The read step of a disk that answers EIO for one file.
class UnreadableOps : public PreferencesFileOps {
public:
    explicit UnreadableOps(QString file) : _file(std::move(file)) {}
    std::optional<QByteArray> read(const QString& path) override {
        // Only this exact path fails; the backup beside it still goes through the real read.
        if (path == _file) throw FileSystemError::fromErrno(QStringLiteral("Cannot read file"), path, EIO);
        return PreferencesFileOps::read(path);
    }

private:
    QString _file;
};

// Sets the umask of the whole process to 022 and puts the old one back at the end. Under 022 a
// plainly created file is 0644 and a directory 0755, so owner-only modes can come only from the
// stores and not from a strict environment.
struct UmaskGuard {
    mode_t previous = ::umask(022);
    ~UmaskGuard() { ::umask(previous); }
};

class RecordingFailureView : public StorageFailureView {
public:
    std::vector<StorageFailureKind> shown;
    void showSavingDisabled(StorageFailureKind kind) override { shown.push_back(kind); }
};

// Gives each test its own directory, with the preferences file at a fixed name inside it.
class FailingDiskTest : public ::testing::Test {
protected:
    qn::test::TempDir tmp;
    QString dir() const { return tmp.path(); }
    QString prefs() const { return dir() + "/preferences.json"; }
    // The notice is a single process-wide object that shows a failure once; without the reset, one
    // test's failure would silence the next.
    void TearDown() override { StorageFailureNotice::instance().resetForTests(); }
    // The directory of this test's preferences file.
    SafeSharedPreferences::DirectoryProvider directory() const {
        // The path is copied into the provider, so the provider does not depend on the fixture.
        const QString d = dir();
        return [d]() -> Task<QString> { co_return d; };
    }
};

} // namespace

// ---- preferences file --------------------------------------------------------------------------

// Tests run as root, where mode 000 does not stop a read: the unreadable file is an injected EIO
// of the read step, or a directory standing where the file should be.
TEST_F(FailingDiskTest, UnreadablePreferencesFileIsLeftExactlyAsItWas) {
    {
        writeFile(prefs(), R"({"themeMode":1})");
        // A good backup with another value lies ready, so a repair that took "unreadable" for
        // "broken" would show at once by restoring 0 over 1.
        writeFile(prefs() + ".bak", R"({"themeMode":0})");
        const QStringList before = entries(dir());
        UnreadableOps ops(prefs());
        EXPECT_EQ(SharedPreferencesRepairUtils::repairIfNeeded(dir(), Clock::system(), kPreferencesFileName, &ops),
                  SharedPreferencesRepairOutcome::unavailable);
        EXPECT_EQ(readFile(prefs()), QByteArray(R"({"themeMode":1})"));
        EXPECT_EQ(readFile(prefs() + ".bak"), QByteArray(R"({"themeMode":0})"));
        // The listing must match as well: no copy set aside and no temporary file left by an
        // attempt.
        EXPECT_EQ(entries(dir()), before);

        // The store's own load fails with the disk's errno rather than guessing one.
        const QString f = prefs();
        PreferencesStore store([f] { return f; }, &ops);
        try {
            store.ensureLoaded();
            FAIL() << "the unreadable file loaded";
        } catch (const FileSystemError& e) {
            EXPECT_EQ(e.osErrorCode(), EIO);
        }
        // The second half needs the same name for a directory, so the files have to go first.
        QFile::remove(prefs());
        QFile::remove(prefs() + ".bak");
    }
    {
        // Opening a directory as a file fails even for root, so this is a real read failure
        // without an injected one.
        ASSERT_TRUE(QDir().mkpath(prefs()));
        writeFile(prefs() + "/inside", "kept");
        const QStringList before = entries(dir());
        SafeSharedPreferences guarded{Clock::system(), directory()};
        test::RecordingReporter reporter;
        const auto outcome = test::runTask(guarded.preflightRepair());
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, SharedPreferencesRepairOutcome::unavailable);
        EXPECT_EQ(entries(dir()), before);
        EXPECT_EQ(readFile(prefs() + "/inside"), QByteArray("kept"));
        // The probe is reported, but no reset is, since no settings were lost.
        EXPECT_TRUE(reporter.phases().contains("settings_preflight_shape_probe"));
        EXPECT_FALSE(reporter.phases().contains("settings_preflight_reset_settings_lost"));
        EXPECT_TRUE(reporter.messages.empty());
    }
}

TEST_F(FailingDiskTest, StaleWriterTempFilesAreGoneAfterStart) {
    writeFile(prefs(), R"({"k":1})");
    const QString killed = prefs() + ".0123456789abcdef0123456789abcdef.tmp";
    const QString killedReplace = prefs() + ".bak.tmp.4242.7.1780000000000000";
    const QString running = prefs() + ".fedcba9876543210fedcba9876543210.tmp";
    const QString unrelated = dir() + "/other.json.0123456789abcdef0123456789abcdef.tmp";
    for (const auto& f : {killed, killedReplace, running, unrelated}) writeFile(f, R"({"k":0})");
    // Age and name decide together. The file named running has a matching name but is fresh, and
    // unrelated is ten minutes old but belongs to another file; both must stay.
    for (const auto& f : {killed, killedReplace, unrelated}) setModifiedAgo(f, 10 * 60 * 1000);
    SafeSharedPreferences guarded{Clock::system(), directory()};
    test::RecordingReporter reporter;
    // Removing left-overs does not count as a repair, so the outcome is still that nothing was
    // done.
    EXPECT_EQ(test::runTask(guarded.preflightRepair()), SharedPreferencesRepairOutcome::noAction);
    EXPECT_FALSE(QFile::exists(killed));
    EXPECT_FALSE(QFile::exists(killedReplace));
    EXPECT_TRUE(QFile::exists(running));  // a write of another instance may still own it
    EXPECT_TRUE(QFile::exists(unrelated));
    EXPECT_EQ(readFile(prefs()), QByteArray(R"({"k":1})"));
}

// Every name of the table sits in the directory long past the stale age; only the writer's
// temporary names go. `removed` is checked against the listing and pattern that picked them before.
TEST_F(FailingDiskTest, OnlyTheWritersTemporaryNamesAreRemoved) {
    const QString p = "preferences.json";
    const QString hex = "0123456789abcdef0123456789abcdef";
    // The removed names come in two forms: the file name with 32 lowercase hex digits and .tmp, or
    // with an optional .bak or .corrupt, then .tmp and exactly three groups of ASCII digits. The
    // other rows miss one of these forms by a single detail, such as a fourth group, an empty
    // group, a sign, a capital, 31 or 33 digits, or another file's name.
    const struct {
        QString name;
        bool removed;
    } cases[] = {
        {p + "." + hex + ".tmp", true},
        {p + ".tmp.1.2.3", true},
        {p + ".tmp.4242.7.1780000000000000", true},
        {p + ".bak.tmp.1.2.3", true},
        {p + ".corrupt.tmp.0.00.000", true},
        {p + ".tmp.1.2.3\n", true},  // one final newline was always taken
        {p + "." + hex + ".tmp\n", true},
        {p, false},
        {p + ".bak", false},
        {p + ".tmp", false},
        {p + ".tmp.", false},
        {p + ".tmp.1.2", false},
        {p + ".tmp.1.2.3.4", false},
        {p + ".tmp.1..3", false},
        {p + ".tmp.1.2.", false},
        {p + ".tmp..1.2.3", false},
        {p + ".tmp.1.2.3 ", false},
        {p + ".tmp.1.2.3\n\n", false},
        {p + ".tmp.1.2\n.3", false},
        {p + ".tmp.1.2.3\r", false},
        {p + ".tmp.1.2.x", false},
        {p + ".tmp.+1.2.3", false},
        {p + ".tmp.-1.2.3", false},
        {p + ".TMP.1.2.3", false},
        {p + ".bak.bak.tmp.1.2.3", false},
        {p + ".corrupt.bak.tmp.1.2.3", false},
        {p + ".bakx.tmp.1.2.3", false},
        {p + ".old.tmp.1.2.3", false},
        {p + "..tmp.1.2.3", false},
        {p + ".tmp.1.2.3.tmp", false},
        {p + QString::fromUtf8(".tmp.\u0661.2.3"), false},  // Arabic-Indic digit one
        {p + QString::fromUtf8(".tmp.\uFF11.2.3"), false},  // fullwidth digit one
        {p + "." + hex.toUpper() + ".tmp", false},
        {p + "." + hex.left(31) + ".tmp", false},
        {p + "." + hex + "0.tmp", false},
        {p + "." + hex.left(31) + "g.tmp", false},
        {p + "." + hex + ".tmpx", false},
        {p + "." + hex + ".tmp.1.2.3", false},
        {p + "." + hex + "tmp", false},
        {p + QString::fromUtf8(".\u00e9") + hex.mid(1) + ".tmp", false},
        {"Preferences.json.tmp.1.2.3", false},
        {"xpreferences.json.tmp.1.2.3", false},
        {"preferences.jsonx.tmp.1.2.3", false},
        {"preferences.JSON.tmp.1.2.3", false},
        {"other.json.tmp.1.2.3", false},
        {QString::fromUtf8("pr\u00e9ferences.json.tmp.1.2.3"), false},
        {".tmp.1.2.3", false},
    };
    // The preferences file is itself a row of the table, so it too is old and present while the
    // removal runs.
    for (const auto& c : cases) {
        writeFile(dir() + "/" + c.name, "left over");
        setModifiedAgo(dir() + "/" + c.name, 10 * 60 * 1000);
    }
    // Not regular files: kept whatever their names.
    ASSERT_TRUE(QDir(dir()).mkdir(p + ".tmp.9.9.9"));
    // The link carries a matching name and points at the preferences file, so following it would
    // put the real settings at risk.
    ASSERT_EQ(::symlink("preferences.json", QFile::encodeName(dir() + "/" + p + ".tmp.8.8.8").constData()), 0);

    // In this pattern "$" also matches just before one final newline, which is why a name ending
    // in one newline is taken and one ending in two is not. Without Unicode properties \d means 0
    // to 9 only, so the two foreign digits fail.
    const QRegularExpression before(QLatin1Char('^') + QRegularExpression::escape(p) +
                                    QStringLiteral(R"((\.[0-9a-f]{32}\.tmp|(\.bak|\.corrupt)?\.tmp\.\d+\.\d+\.\d+)$)"));
    const QStringList listed = QDir(dir()).entryList({p + ".*tmp*"}, QDir::Files | QDir::Hidden | QDir::System);
    QStringList expectedGone;
    for (const auto& c : cases) {
        const QString printable = QString(c.name).replace(u'\n', QStringLiteral("\\n"));
        // Checks the table itself against the listing and the pattern, so a wrong flag shows up
        // here and not as a fault of the removal. The listing has to be taken before anything is
        // deleted.
        EXPECT_EQ(listed.contains(c.name) && before.match(c.name).hasMatch(), c.removed) << printable.toStdString();
        if (c.removed) expectedGone << c.name;
    }

    // The current time is passed in and file ages are measured against it; the result is the
    // number of files removed.
    EXPECT_EQ(storage_files::removeStaleWriterTemps(dir(), p, QDateTime::currentMSecsSinceEpoch()), expectedGone.size());
    QStringList gone;
    for (const auto& c : cases)
        if (!QFile::exists(dir() + "/" + c.name)) gone << c.name;
    const auto shown = [](QStringList names) { return names.join(u'|').replace(u'\n', QStringLiteral("\\n")).toStdString(); };
    // Both lists follow the order of the table, so they can be compared as text. Newlines are
    // spelled out to keep a failure readable.
    EXPECT_EQ(shown(gone), shown(expectedGone));
    EXPECT_TRUE(QFileInfo(dir() + "/" + p + ".tmp.9.9.9").isDir());
    EXPECT_TRUE(QFileInfo(dir() + "/" + p + ".tmp.8.8.8").isSymLink());
    EXPECT_EQ(readFile(dir() + "/" + p), QByteArray("left over"));
}

// ---- broken files set aside ----------------------------------------------------------------------

TEST_F(FailingDiskTest, GarbageKeyValueFileIsSetAsideAndANewStoreWorksInTheSameRun) {
    const QString db = dir() + "/store.sqlite3";
    writeFile(db, QByteArray("this is not a database, it is what a failing disk left here").repeated(40));
    ::chmod(QFile::encodeName(db).constData(), 0644);
    // Older copies of earlier failures, the newest few of which are kept.
    for (qint64 stamp : {1000, 2000, 3000, 4000}) {
        // The old copies come in pairs of database and journal, so the pruning can be checked for
        // both.
        writeFile(db + ".corrupt." + QString::number(stamp), "old");
        writeFile(db + ".corrupt." + QString::number(stamp) + "-wal", "old journal");
    }
    test::RecordingReporter reporter;

    KeyValueStore store(dir(), Clock::system());
    test::runTask(store.initialize());
    test::waitFor(store.write("k", 1));
    // Reads the file and not the store's memory, which proves that the new database really took
    // the write.
    EXPECT_EQ(test::readStoreFromDisk(dir()).at("k"), "1");

    const QStringList copies = QDir(dir()).entryList({"store.sqlite3.corrupt.*"}, QDir::Files, QDir::Name);
    // Ending in digits leaves out the -wal companions, so only database copies are counted.
    const QStringList dbCopies = copies.filter(QRegularExpression(R"(^store\.sqlite3\.corrupt\.\d+$)"));
    // Five copies would exist after this failure, four old ones and the new one. Three stay: the
    // new one, 4000 and 3000. The journal of 2000 must go along with its database.
    ASSERT_EQ(dbCopies.size(), 3) << copies.join(' ').toStdString();
    EXPECT_TRUE(dbCopies.contains("store.sqlite3.corrupt.3000"));
    EXPECT_TRUE(dbCopies.contains("store.sqlite3.corrupt.4000"));
    EXPECT_FALSE(copies.contains("store.sqlite3.corrupt.2000-wal"));
    QString fresh;
    for (const auto& c : dbCopies)
        if (!c.endsWith(".3000") && !c.endsWith(".4000")) fresh = dir() + "/" + c;
    EXPECT_TRUE(readFile(fresh).startsWith("this is not a database"));
    // The broken file was 0644, but it may still hold private data, so its copy is closed to
    // others.
    EXPECT_EQ(modeOf(fresh), 0600);
    // Setting the file aside and starting afresh is one event and gives one report.
    EXPECT_EQ(reporter.messages.size(), 1u);
}

// A file that goes bad while the store runs is set aside as well: the write that found it lands,
// and so does everything written before, from the store's own memory.
TEST_F(FailingDiskTest, KeyValueFileDamagedWhileRunningIsRewrittenFromTheStore) {
    auto owned = std::make_unique<test::FaultyKvBackend>();
    // The store takes over the backend, so this plain pointer is what the test steers it with; it
    // is valid as long as the store lives.
    auto* backend = owned.get();
    test::RecordingReporter reporter;
    KeyValueStore store(dir(), Clock::system(), std::move(owned));
    test::runTask(store.initialize());
    test::waitFor(store.write("before", "kept"));

    // One apply meets a damaged file and the ones after it work again, so the recovery has to
    // happen within the write of "during".
    backend->damagedApplies = 1;
    test::waitFor(store.write("during", 2));
    test::waitFor(store.remove("before"));
    test::waitFor(store.write("after", 3));

    const auto disk = test::readStoreFromDisk(dir());
    // "before" was written ahead of the damage and removed after it, so it must not come back from
    // memory; the other two must both be on disk.
    EXPECT_EQ(disk, (std::map<std::string, std::string>{{"during", "2"}, {"after", "3"}}));
    const QStringList copies = QDir(dir()).entryList({"store.sqlite3.corrupt.*"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << copies.join(' ').toStdString();
    EXPECT_TRUE(readFile(dir() + "/" + copies.first()).startsWith("garbage"));
    EXPECT_EQ(modeOf(dir() + "/" + copies.first()), 0600);
    EXPECT_EQ(reporter.messages.size(), 1u);
}

TEST_F(FailingDiskTest, BrokenPreferencesCopiesAreKeptPrivateAndFew) {
    for (qint64 stamp : {1000, 2000, 3000, 4000}) writeFile(prefs() + ".corrupt." + QString::number(stamp), "old");
    // An array is valid JSON but no set of preferences, so the file counts as broken and is reset.
    writeFile(prefs(), "[]");
    ::chmod(QFile::encodeName(prefs()).constData(), 0644);
    EXPECT_EQ(SharedPreferencesRepairUtils::repairIfNeeded(dir(), Clock::system()), SharedPreferencesRepairOutcome::resetToEmpty);
    const QStringList copies = QDir(dir()).entryList({"preferences.json.corrupt.*"}, QDir::Files, QDir::Name);
    ASSERT_EQ(copies.size(), 3) << copies.join(' ').toStdString();
    // A current timestamp in milliseconds has thirteen digits and the planted ones have four, so
    // the pattern picks out the new copy.
    const QString fresh = dir() + "/" + copies.filter(QRegularExpression(R"(\.\d{13}$)")).value(0);
    EXPECT_EQ(readFile(fresh), QByteArray("[]"));
    EXPECT_EQ(modeOf(fresh), 0600);
}

// ---- where private state lives -------------------------------------------------------------------

TEST_F(FailingDiskTest, PrivateStateIsOwnerOnlyFilesInOwnerOnlyDirectories) {
    // The environment belongs to the whole process, so the guard comes before the first change to
    // it.
    test::EnvGuard env;
    UmaskGuard umaskGuard;
    const QString home = dir() + "/home";
    const QString support = home + "/.local/share/com.zelquist.quorbixnet";
    // The directory and the file exist beforehand with wider modes, so the test covers tightening
    // what is already there as well as creating new files.
    ASSERT_TRUE(QDir().mkpath(support));
    ::chmod(QFile::encodeName(support).constData(), 0755);
    writeFile(support + "/preferences.json", R"({"themeMode":1})");
    ::chmod(QFile::encodeName(support + "/preferences.json").constData(), 0644);
    // An empty XDG_DATA_HOME counts as not set, which leads both stores to .local/share under
    // HOME.
    qputenv("XDG_DATA_HOME", "");
    qputenv("HOME", home.toUtf8());

    SafeSharedPreferences guarded{Clock::system()};
    const QString kvDir = test::runTask(StorageBootstrap(Clock::system(), RandomSource::instance(), guarded)._resolveLinuxStoragePath());
    EXPECT_EQ(kvDir, home + "/.local/share/quorbixnet");
    KeyValueStore kv(kvDir, Clock::system());
    test::runTask(kv.initialize());
    test::waitFor(kv.write("k", 1));

    PreferencesStore store([] { return paths::preferencesFile(); });
    store.ensureLoaded();
    EXPECT_EQ(store.getInt("themeMode"), 1);
    EXPECT_EQ(modeOf(support + "/preferences.json"), 0600);  // tightened on load
    // Saving may put a new file in place of the tightened one, so the mode is checked again after
    // this write.
    EXPECT_TRUE(test::runTask(store.setInt("themeMode", 2)));

    EXPECT_EQ(modeOf(kvDir), 0700);
    EXPECT_EQ(modeOf(support), 0700);
    // SQLite keeps the -wal and -shm files while the database is open, so they are checked with
    // the store still alive.
    for (const char* f : {"store.sqlite3", "store.sqlite3-wal", "store.sqlite3-shm"})
        EXPECT_EQ(modeOf(kvDir + "/" + f), 0600) << f;
    EXPECT_EQ(modeOf(support + "/preferences.json"), 0600);

    // A relative HOME is ignored like a relative XDG_DATA_HOME: nothing lands under the working directory.
    StorageBootstrap relaunched{Clock::system(), RandomSource::instance(), guarded};
    // With HOME relative and XDG_DATA_HOME empty there is no usable base directory, and this one
    // is the fallback.
    relaunched.setApplicationSupportDirectoryProvider([support] { return support; });
    qputenv("HOME", "relative/home");
    EXPECT_EQ(test::runTask(relaunched._resolveLinuxStoragePath()), support);
    // A relative path resolves against the working directory, so this would find anything created
    // there by mistake.
    EXPECT_FALSE(QFileInfo::exists("relative"));
}

TEST_F(FailingDiskTest, BothStoresFollowALinkedDataDirectoryAndRefuseForeignOrLinkedFiles) {
    test::EnvGuard env;
    const QString home = dir() + "/home";
    const QString elsewhere = dir() + "/disk/share";
    ASSERT_TRUE(QDir().mkpath(home + "/.local"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // A link at the level of the data directory is a normal set-up, such as a home spread over two
    // disks, and has to be followed. A link in place of the database file, tried further down, is
    // refused.
    ASSERT_TRUE(QFile::link(elsewhere, home + "/.local/share"));
    qputenv("XDG_DATA_HOME", "");
    qputenv("HOME", home.toUtf8());

    SafeSharedPreferences guarded{Clock::system()};
    StorageBootstrap bootstrap{Clock::system(), RandomSource::instance(), guarded};
    KeyValueStore kv(test::runTask(bootstrap._resolveLinuxStoragePath()), Clock::system());
    test::runTask(kv.initialize());
    test::waitFor(kv.write("k", 1));
    // Looks in the link's target, so the data must have arrived there and not in a new directory
    // that took the link's place.
    EXPECT_EQ(test::readStoreFromDisk(elsewhere + "/quorbixnet").at("k"), "1");
    PreferencesStore prefsStore([] { return paths::preferencesFile(); });
    EXPECT_TRUE(test::runTask(prefsStore.setInt("k", 1)));
    EXPECT_EQ(readFile(elsewhere + "/com.zelquist.quorbixnet/preferences.json"), QByteArray(R"({"k":1})"));

    // The database file itself a link: refused, and the message says why.
    const QString linked = dir() + "/linked";
    ASSERT_TRUE(QDir().mkpath(linked));
    ASSERT_TRUE(QFile::link(elsewhere + "/quorbixnet/store.sqlite3", linked + "/store.sqlite3"));
    SqliteKvBackend backend;
    try {
        backend.openSync(linked);
        FAIL() << "opened through a linked database file";
    } catch (const FileSystemError& e) {
        // ELOOP is the errno for a link met where none is followed. The message must name the link
        // and not claim that the file is missing.
        EXPECT_EQ(e.osErrorCode(), ELOOP);
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf("symbolic link"), -1) << e.what();
        EXPECT_EQ(QString::fromUtf8(e.what()).indexOf("No such file"), -1) << e.what();
    }

    // A directory of another user serves neither store.
    if (::geteuid() != 0) GTEST_SKIP() << "changing a directory's owner needs root";
    // This part stands last because it needs root: without it the skip ends the test here, after
    // the checks above have run.
    const QString foreign = dir() + "/foreign";
    ASSERT_TRUE(QDir().mkpath(foreign));
    // Only the owner changes; the directory still opens for root, so the refusal must come from
    // the ownership check and not from the system.
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    EXPECT_THROW(backend.openSync(foreign), FileSystemError);
    PreferencesStore foreignPrefs([foreign] { return foreign + "/preferences.json"; });
    try {
        foreignPrefs.ensureLoaded();
        FAIL() << "loaded from another user's directory";
    } catch (const FileSystemError& e) {
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf("belongs to another user"), -1) << e.what();
    }
    // The refusal must come before the database is created, or a file would be left in the other
    // user's directory.
    EXPECT_FALSE(QFileInfo::exists(foreign + "/store.sqlite3"));
}

// ---- a store locked by another process -----------------------------------------------------------

TEST_F(FailingDiskTest, LockedStoreIsWaitedForUntilItOpens) {
    // The pauses between attempts follow this clock, while SQLite's own wait for a lock takes real
    // time. The test therefore pumps events for the first attempt and moves the clock for the
    // later ones.
    FakeClock clock;
    SafeSharedPreferences guarded{clock};
    StorageBootstrap bootstrap{clock, RandomSource::instance(), guarded};
    { KeyValueStore first(dir(), clock); test::runTask(first.initialize()); }
    // Another connection holds the database exclusively, as a second process would.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dir() + "/store.sqlite3").constData(), &other), SQLITE_OK);
    // The database uses a write-ahead log, where an exclusive transaction alone still lets others
    // read. The exclusive locking mode, set before the first access, shuts them out completely.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);

    test::LogCapture log;
    KeyValueStore store(dir(), clock);
    auto init = share(bootstrap._initializeStorageWithRetry(store));
    // The first read runs on a worker, which gives up on the lock after SQLite's own (real) wait.
    ASSERT_TRUE(test::pumpUntil([&] { return log.count("locked by another process") >= 1; }));
    // The loop stops at the fourth report or after 30 * 100 = 3000 ms of fake time, so a store
    // that gave up early fails the checks below instead of hanging the test.
    for (int i = 0; i < 30 && log.count("locked by another process") < 4; ++i) {
        test::drainEvents();
        clock.advance(100);
    }
    test::drainEvents();
    EXPECT_FALSE(init.isDone());  // four attempts no longer end the run's store
    EXPECT_GE(log.count("locked by another process"), 4);

    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    // In exclusive locking mode the commit alone does not give the lock back; closing the
    // connection does.
    sqlite3_close(other);
    ASSERT_TRUE(test::advanceUntilDone(clock, init, 5000));
    test::waitFor(init);
    EXPECT_TRUE(store.isInitialized());
    test::waitFor(store.write("k", 1));
    EXPECT_EQ(test::readStoreFromDisk(dir()).at("k"), "1");

    // A lock that never goes away is given up on within the bound.
    auto locked = std::make_unique<test::FaultyKvBackend>(&clock);
    locked->lockedOpens = -1;
    KeyValueStore stuck(dir(), clock, std::move(locked));
    const qint64 start = clock.monotonicMs();
    auto gaveUp = share(bootstrap._initializeStorageWithRetry(stuck));
    // The allowance is twice the limit, so the wait ends by the bootstrap's own bound and not by
    // the test's.
    ASSERT_TRUE(test::advanceUntilDone(clock, gaveUp, 2 * StorageBootstrap::kLockWaitLimitMs, 50));
    EXPECT_THROW(test::waitFor(gaveUp), KeyValueStoreLockedError);
    // Time moves in steps of 50 ms, so the wait may overshoot the limit by one step.
    EXPECT_LE(clock.monotonicMs() - start, StorageBootstrap::kLockWaitLimitMs + 50);
}

// ---- the user is told -----------------------------------------------------------------------------

TEST_F(FailingDiskTest, AFailureThatStopsSavingIsShownOnceEvenBeforeAnythingShowsIt) {
    test::EnvGuard env;
    qputenv("XDG_DATA_HOME", dir().toUtf8());
    ASSERT_TRUE(QDir().mkpath(dir() + "/quorbixnet/store.sqlite3"));  // a directory where the file should be
    // The shared store is process-wide, so it is reset here to open under the new path, and again
    // at the end so that no later test meets the failed one.
    KeyValueStore::resetSharedForTests();
    test::RecordingReporter reporter;
    StorageInitService init;
    SafeSharedPreferences guarded{Clock::system()};
    StorageBootstrap bootstrap{Clock::system(), RandomSource::instance(), guarded};
    test::runTask(bootstrap.primeStoreForLinux());
    // Storage never becomes ready here, so the gate needs to do nothing.
    struct NoReads final : StoreReadsGate {
        void enableStorageReads() override {}
    } reads;
    test::runTask(bootstrap.runPostFrameStorageInitialization(init, reads));
    ASSERT_TRUE(init.ready().hasError());

    // The preferences store failing too is the same news: not shown twice.
    SafeSharedPreferences failing{Clock::system(), directory(), []() -> Task<PreferencesStore*> {
                                      throw FileSystemError::fromErrno(QStringLiteral("Cannot read file"), QStringLiteral("preferences.json"), EIO);
                                      // Never reached, but needed: co_return makes the lambda a
                                      // coroutine, so the error is kept in the task and comes out
                                      // when it is awaited, not when the lambda is called.
                                      co_return nullptr;
                                  }};
    // The failure ends in a null result and no exception, so callers have to check for it.
    EXPECT_EQ(test::runTask(failing.getInstance("settings_load")), nullptr);

    RecordingFailureView view;
    // Both failures happened with no view attached. The notice kept the first and hands it over on
    // attaching, which is why its kind is keyValue and not that of the preferences.
    StorageFailureNotice::instance().attach(&view);
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0], StorageFailureKind::keyValue);
    EXPECT_EQ(test::runTask(failing.getInstance("settings_save")), nullptr);
    // A further failure with the view in place adds nothing, so the limit of one covers the whole
    // run and not just the time before attaching.
    EXPECT_EQ(view.shown.size(), 1u);
    KeyValueStore::resetSharedForTests();
}
