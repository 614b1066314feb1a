/*
 * Checks how PrivacyConsentService settles one consent answer from two files, the preferences
 * store as primary and a separate fallback record. Tests write the files directly, build the
 * service through restart(), ask or choose, then read the files back and look at the telemetry
 * service's consent state. A newer stamp wins, and a stored grant counts only if the other store
 * could be read, whereas a stored denial is applied regardless. Repairs to the losing store may
 * still be running after an answer, so tests call settle() before looking at the disk. The clock
 * is fake, which makes stamps and delays exact.
 */
#include "core/json/json.h"
#include "services/account/privacy_consent_fallback_store.h"
#include "services/account/privacy_consent_service.h"
#include "storage/preferences_store.h"
#include "support/run_task.h"
#include "support/sentry_harness.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qn;

namespace {

// Stands in for opening the preferences. The delay runs on the fake clock, so a test can hold a
// read half way until it advances the time. Store and clock are borrowed and must outlive the
// task.
Task<PreferencesStore*> openStore(PreferencesStore* store, Clock* clock, qint64 delayMs) {
    if (delayMs > 0) co_await clock->delay(delayMs);
    store->ensureLoaded();
    co_return store;
}

class PrivacyConsentTest : public ::testing::Test, protected test::SentryHarness {
protected:
    qn::test::TempDir dir;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<PrivacyConsentFallbackStore> fallback;
    // Declared after the two stores it points to, so it is destroyed before them.
    std::unique_ptr<PrivacyConsentService> consent;
    qint64 openDelayMs = 0;  // opening the preferences store takes this long on the fake clock

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        clock.setEpochMs(1'700'000'000'000);
        restart();
    }
    void TearDown() override {
        // Waits for writes still under way, because they use the stores and the temporary
        // directory that go away with the fixture.
        if (consent) EXPECT_TRUE(test::pumpUntil([this] { return consent->idle(); }));
        consent.reset();
        test::drainEvents();
    }

    QString prefsFile() const { return dir.path() + "/preferences.json"; }
    QString fallbackFile() const { return dir.path() + "/privacy_consent_fallback.json"; }

    // A new process over the same files, once the last one's writes have landed.
    void restart() {
        if (consent) ASSERT_TRUE(test::pumpUntil([this] { return consent->idle(); }));
        // The old service holds raw pointers into the old stores, so it must go before they are
        // replaced below.
        consent.reset();
        prefs = std::make_unique<PreferencesStore>([f = prefsFile()] { return f; });
        const QString d = dir.path();
        fallback = std::make_unique<PrivacyConsentFallbackStore>([d]() -> std::optional<QString> { return d; }, clock);
        PrivacyConsentService::Options o;
        o.sentry = &service;
        o.clock = &clock;
        o.fallback = fallback.get();
        PreferencesStore* raw = prefs.get();
        Clock* c = &clock;
        // The delay is copied here, so a change to openDelayMs takes effect at the next restart().
        const qint64 delay = openDelayMs;
        o.openPrimary = [raw, c, delay](QString) { return openStore(raw, c, delay); };
        // Repair reports that it did nothing, so a damaged primary stays just as the test wrote
        // it.
        o.repairPrimary = [] { return SharedPreferencesRepairOutcome::noAction; };
        consent = std::make_unique<PrivacyConsentService>(o);
    }

    // Replaces the whole file. The file is closed on return, so its contents are on disk before
    // the service looks.
    void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // The record is stored as a JSON string inside the JSON file, so it is encoded twice and has
    // to be parsed twice. Without a stamp the field is left out altogether, not written as null.
    void storePrimary(bool granted, std::optional<qint64> stamp) {
        Json prefsJson = Json::object();
        Json record{{"granted", granted}};
        if (stamp) record["updatedAtMs"] = *stamp;
        prefsJson["privacy_consent_record_v1"] = dumpJson(record);
        writeFile(prefsFile(), dumpJsonBytes(prefsJson));
    }
    // The fallback keeps its two fields directly at the top level, under longer names than the
    // primary's record.
    void storeFallback(bool granted, qint64 stamp) {
        writeFile(fallbackFile(), dumpJsonBytes(Json{{"privacy_consent_granted", granted},
                                                     {"privacy_consent_updated_at_ms", stamp}}));
    }
    // Pumps until the service has no work left, which includes bringing the other store up to
    // date.
    void settle() { ASSERT_TRUE(test::pumpUntil([this] { return consent->idle(); })); }
    // Reads the file and not the store's memory, so it shows what a new process would find. A
    // missing file or key gives null.
    Json primaryRecord() {
        QFile f(prefsFile());
        if (!f.open(QIODevice::ReadOnly)) return nullptr;
        auto doc = parseJson(f.readAll());
        if (!doc || !doc->contains("privacy_consent_record_v1")) return nullptr;
        return parseJson((*doc)["privacy_consent_record_v1"].get<std::string>()).value_or(Json());
    }
    Json fallbackRecord() {
        QFile f(fallbackFile());
        if (!f.open(QIODevice::ReadOnly)) return nullptr;
        return parseJson(f.readAll()).value_or(Json());
    }
    // Needed by tests that look at sent events. The consent state can be read without it, so
    // SetUp() leaves it out.
    void initFacade() {
        client.init([](SentryOptions&) {});
        service.markAsInitialized(*client.options());
    }
};

} // namespace

TEST_F(PrivacyConsentTest, NothingStoredMeansDeniedAndLaterBoundedReadsAnswerFromMemory) {
    EXPECT_FALSE(test::runTask(consent->isConsentGranted()));
    // An empty pair of stores counts as a definite denial, unlike the unknown state that follows
    // when a store cannot be read.
    EXPECT_EQ(service.diagnosticConsentState(), DiagnosticConsentState::denied);
    EXPECT_TRUE(consent->sessionConsentAuthoritative());
    // A record appearing on disk now is not read again: the answer comes from memory.
    storePrimary(true, 5);
    EXPECT_FALSE(test::runTask(consent->readWithBound(1000)));
}

TEST_F(PrivacyConsentTest, ChoiceReachesBothStoresWithOneStampAndSurvivesARestart) {
    EXPECT_TRUE(test::runTask(consent->setConsentGranted(true)));
    EXPECT_EQ(service.diagnosticConsentState(), DiagnosticConsentState::granted);
    const qint64 t = clock.epochMs();
    EXPECT_EQ(primaryRecord(), Json::parse(QStringLiteral(R"({"granted":true,"updatedAtMs":%1})").arg(t).toStdString()));
    EXPECT_EQ(fallbackRecord(),
              Json::parse(QStringLiteral(R"({"privacy_consent_granted":true,"privacy_consent_updated_at_ms":%1})")
                              .arg(t).toStdString()));
    // A second choice in the same millisecond still gets a newer stamp.
    EXPECT_TRUE(test::runTask(consent->setConsentGranted(false)));
    // The fake clock has not moved, so the current time alone would give t again. The stamp
    // becomes t + 1, and the later choice wins when the stores are compared.
    EXPECT_EQ(primaryRecord()["updatedAtMs"], t + 1);
    EXPECT_EQ(fallbackRecord()["privacy_consent_updated_at_ms"], t + 1);

    restart();
    // The denial stamped t + 1 is found again on disk by a new service that has nothing in memory.
    EXPECT_FALSE(test::runTask(consent->readWithBound(1000)));
    // No temporary file may remain beside the two stores once the writes are done.
    EXPECT_FALSE(QDir(dir.path()).entryList({"*.tmp"}).size());
}

TEST_F(PrivacyConsentTest, NewestStampWinsAndTheOtherStoreIsBroughtUpToDate) {
    struct Case {
        bool primaryGranted;
        qint64 primaryStamp;
        bool fallbackGranted;
        qint64 fallbackStamp;
        bool answer;
    } cases[] = {
        {true, 100, false, 200, false},  // the file is newer: the primary is rewritten from it
        {false, 300, true, 200, false},  // the primary is newer: the file is rewritten
        {false, 100, true, 100, false},  // equal stamps: the primary wins
    };
    for (const auto& c : cases) {
        // Restarting also waits for the previous round's repairs, which could otherwise land on
        // top of the files written next.
        restart();  // the store reads its file on first use, after these writes
        storePrimary(c.primaryGranted, c.primaryStamp);
        storeFallback(c.fallbackGranted, c.fallbackStamp);
        EXPECT_EQ(test::runTask(consent->isConsentGranted()), c.answer);
        settle();
        const qint64 newest = std::max(c.primaryStamp, c.fallbackStamp);
        EXPECT_EQ(primaryRecord()["granted"], c.answer);
        EXPECT_EQ(fallbackRecord()["privacy_consent_granted"], c.answer);
        // The winning stamp is copied, not renewed: in the first case the primary ends with 200. A
        // fresh stamp would be the fake clock's far larger time and would make an old choice look
        // recent.
        EXPECT_EQ(primaryRecord()["updatedAtMs"], c.primaryStamp >= c.fallbackStamp ? c.primaryStamp : newest);
    }
}

TEST_F(PrivacyConsentTest, CorruptFallbackIsSetAsideAndStaysResolved) {
    // The first is valid JSON with a string where a boolean belongs; the second cannot be parsed
    // at all. Both are handled alike.
    for (const QByteArray& bad : {QByteArray(R"({"privacy_consent_granted": "yes"})"), QByteArray("\xff\xfe{}")}) {
        writeFile(fallbackFile(), bad);
        // Taken before the read, because the name of the file set aside ends in the clock's time
        // at that moment.
        const qint64 ms = clock.epochMs();
        EXPECT_EQ(test::runTask(fallback->readConsent()), std::nullopt);
        // A corrupt record that was moved away counts as resolved, meaning there is no record. An
        // unreadable file does not, and that difference decides whether a grant from the primary
        // is accepted.
        EXPECT_TRUE(fallback->lastReadResolved());
        EXPECT_FALSE(QFile::exists(fallbackFile()));
        QFile aside(fallbackFile() + ".corrupt." + QString::number(ms));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), bad);
        aside.remove();
        // Gives the next round a different suffix.
        clock.advance(1);
    }
    // A stamp that is not an integer reads as none.
    writeFile(fallbackFile(), R"({"privacy_consent_granted": true, "privacy_consent_updated_at_ms": 1.5})");
    auto record = test::runTask(fallback->readConsent());
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->granted);
    // The bad stamp is dropped on its own and the grant beside it is kept.
    EXPECT_EQ(record->updatedAtMs, std::nullopt);
}

TEST_F(PrivacyConsentTest, FallbackWithoutASupportDirectoryIsUnresolved) {
    // No directory means no path to read or write: the write reports failure, and the read returns
    // nothing and stays unresolved.
    PrivacyConsentFallbackStore nowhere([]() -> std::optional<QString> { return std::nullopt; }, clock);
    EXPECT_FALSE(test::runTask(nowhere.writeConsent(true)));
    EXPECT_EQ(test::runTask(nowhere.readConsent()), std::nullopt);
    EXPECT_FALSE(nowhere.lastReadResolved());
    EXPECT_TRUE(nowhere.supportPathUnresolved());
}

TEST_F(PrivacyConsentTest, TentativeGrantIsRefusedAndReportedOnlyAfterTheUserGrants) {
    initFacade();
    storePrimary(true, 100);
    // A directory at the file's path makes both reading and writing fail, whatever permissions the
    // test runs with.
    ASSERT_TRUE(QDir().mkpath(fallbackFile()));  // exists, cannot be read as a file
    EXPECT_FALSE(test::runTask(consent->isConsentGranted()));
    // The unreadable file might hold a newer denial, so the grant is withheld. The state is
    // unknown and not denied, since the user has refused nothing.
    EXPECT_EQ(service.diagnosticConsentState(), DiagnosticConsentState::unknown);
    test::drainEvents();
    // The refusal is not reported yet, because sending an event without consent would break the
    // rule being tested.
    EXPECT_TRUE(sink->events().empty());

    // A stored denial is applied even with one store unreadable.
    storePrimary(false, 200);
    restart();
    EXPECT_FALSE(test::runTask(consent->isConsentGranted()));
    EXPECT_EQ(service.diagnosticConsentState(), DiagnosticConsentState::denied);

    storePrimary(true, 300);
    restart();
    EXPECT_FALSE(test::runTask(consent->isConsentGranted()));
    // The user's fresh choice settles consent without needing the fallback's answer, and the
    // report held back until now may be sent.
    test::runTask(consent->setConsentGranted(true));  // the file write fails: the directory is in the way
    test::drainEvents();
    // Other events may have been sent as well, so the sink is searched for the tag and not
    // compared by position.
    bool reported = false;
    for (const Json& e : sink->events())
        if (e["tags"].value("privacy_consent_op", std::string()) ==
            "tentative_grant_refused_fallback_candidate_unreadable")
            reported = true;
    EXPECT_TRUE(reported);
}

// A FIFO where the file belongs is opened without blocking and refused: the read answers at once,
// unresolved, and a stored grant is not trusted on its strength.
TEST_F(PrivacyConsentTest, AFifoInPlaceOfTheFallbackFileIsUnreadableAndNeverBlocks) {
    initFacade();
    storePrimary(true, 100);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fallbackFile()).constData(), 0600), 0);
    EXPECT_EQ(test::runTask(fallback->readConsent()), std::nullopt);
    EXPECT_FALSE(fallback->lastReadResolved());
    // The directory is known and just the file is unusable, which sets this apart from having no
    // support directory.
    EXPECT_FALSE(fallback->supportPathUnresolved());
    EXPECT_FALSE(test::runTask(consent->readWithBound(1000)));
    EXPECT_EQ(service.diagnosticConsentState(), DiagnosticConsentState::unknown);
    // The path itself is inspected without opening it, as opening a FIFO for reading could wait
    // for a writer.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(fallbackFile()).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));  // not set aside as a corrupt record: it was never read
}

TEST_F(PrivacyConsentTest, LegacyKeysMigrateToTheRecord) {
    writeFile(prefsFile(), R"({"privacy_consent_granted": true, "privacy_consent_updated_at_ms": 4242})");
    // Same answer and same stamp as the old keys, so neither store is newer and any rewrite of the
    // primary comes from the migration.
    storeFallback(true, 4242);
    // The preferences are loaded on first use, so the new store sees the old keys written above.
    restart();
    EXPECT_TRUE(test::runTask(consent->isConsentGranted()));
    settle();
    QFile f(prefsFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Json doc = *parseJson(f.readAll());
    EXPECT_FALSE(doc.contains("privacy_consent_granted"));
    EXPECT_FALSE(doc.contains("privacy_consent_updated_at_ms"));
    // The migrated record keeps the stamp 4242. A new stamp would let an old choice beat a later
    // one from the fallback.
    EXPECT_EQ(primaryRecord(), Json::parse(R"({"granted":true,"updatedAtMs":4242})"));
}

TEST_F(PrivacyConsentTest, RecordShapesThatResolveAndThatDoNot) {
    initFacade();
    // The inner text parses as an object but has no "granted" field.
    writeFile(prefsFile(), R"({"privacy_consent_record_v1": "{}"})");
    storeFallback(true, 10);
    restart();
    // An invalid but readable record leaves the primary resolved: the file's grant is trusted.
    EXPECT_TRUE(test::runTask(consent->isConsentGranted()));

    restart();
    // Here the inner text does not parse, so the primary is unresolved. It might have held a
    // denial, and the fallback's grant is refused.
    writeFile(prefsFile(), R"({"privacy_consent_record_v1": "not json"})");
    storeFallback(true, 10);
    EXPECT_FALSE(test::runTask(consent->isConsentGranted()));
}

TEST_F(PrivacyConsentTest, AChoiceDuringAReadWins) {
    storePrimary(true, 100);
    storeFallback(true, 100);
    // Set before the restart that copies it. The primary then takes 50 ms of fake time to open,
    // which leaves room for a choice while the read is waiting.
    openDelayMs = 50;
    restart();
    auto read = share(consent->isConsentGranted());
    // Started before the clock moves, so the denial arrives while the read is still held up by the
    // delay.
    auto choice = share(consent->setConsentGranted(false));
    ASSERT_TRUE(test::advanceUntilDone(clock, read, 1000));
    ASSERT_TRUE(test::advanceUntilDone(clock, choice, 1000));
    // Both files held a grant when the read began, yet it answers with the newer choice and not
    // with what it found.
    EXPECT_FALSE(test::waitFor(read));
    // True here means that the choice was saved; the choice itself was a denial.
    EXPECT_TRUE(test::waitFor(choice));
    settle();
    EXPECT_EQ(primaryRecord()["granted"], false);
    EXPECT_EQ(fallbackRecord()["privacy_consent_granted"], false);
    EXPECT_EQ(service.diagnosticConsentState(), DiagnosticConsentState::denied);
}
