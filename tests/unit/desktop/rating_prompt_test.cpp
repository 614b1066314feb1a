// The rating prompt's counters on disk; no review is ever asked for on this desktop.
#include "services/account/rating_prompt_service.h"

#include "storage/key_value_store.h"
#include "storage/storage_init_service.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;

TEST(RatingPrompt, StartsAndPositiveEventsSurviveRestarts) {
    qn::test::TempDir dir;
    // Each pass builds a new store and service over the same directory, so the counts can carry
    // over through the disk alone.
    for (int start = 1; start <= 3; ++start) {
        KeyValueStore kv(dir.path(), Clock::system());
        test::runTask(kv.initialize());
        StorageInitService storage;
        storage.markInitialized();
        RatingPromptService rating(storage, &kv);
        test::runTask(rating.initialize());
        if (start == 2) test::runTask(rating.recordPositiveEvent());
        // Waits for a write of its own to finish before the record is read and the store is
        // destroyed at the end of the pass.
        test::waitFor(kv.write("flush", Json(start)));
        const RatingPromptService::Record r = rating.readRecord();
        EXPECT_EQ(r.launchCount, start);
        ASSERT_TRUE(r.firstLaunch);
        // The event is recorded in the second pass, so the first has none and the third finds it
        // on disk.
        EXPECT_EQ(r.lastPositiveEvent.has_value(), start >= 2);
        EXPECT_FALSE(r.lastPrompt);
        EXPECT_FALSE(rating.installSourceEligible());
    }
}

TEST(RatingPrompt, TheRuleAsksOnlySatisfiedRegularUsersOncePerVersion) {
    const QDateTime now = QDateTime::fromString("2026-06-01T12:00:00.000", Qt::ISODateWithMs);
    RatingPromptService::Record r;
    // The dates lie exactly on their limits, 5 days and 2 days, and still pass; the cases below
    // move them by one millisecond.
    r.launchCount = 6;
    r.firstLaunch = now.addDays(-5);
    r.lastPositiveEvent = now.addDays(-2);
    EXPECT_TRUE(RatingPromptService::shouldPromptNow(r, now, "1.0.0"));
    struct Case {
        const char* what;
        std::function<void(RatingPromptService::Record&)> change;
    };
    // Each case starts from the passing record and spoils one condition, so a refusal has one
    // cause.
    for (const Case& c : {Case{"fifth start", [](auto& x) { x.launchCount = 5; }},
                          Case{"first start under 5 days", [&](auto& x) { x.firstLaunch = now.addDays(-5).addMSecs(1); }},
                          Case{"positive event older than 2 days", [&](auto& x) { x.lastPositiveEvent = now.addDays(-2).addMSecs(-1); }},
                          Case{"asked 119 days ago", [&](auto& x) { x.lastPrompt = now.addDays(-119); }},
                          Case{"asked in this version", [&](auto& x) {
                                   // 200 days is well past the 120 accepted below, which leaves
                                   // the version as the reason to refuse.
                                   x.lastPrompt = now.addDays(-200);
                                   x.lastPromptVersion = "1.0.0";
                               }}}) {
        RatingPromptService::Record changed = r;
        c.change(changed);
        EXPECT_FALSE(RatingPromptService::shouldPromptNow(changed, now, "1.0.0")) << c.what;
    }
    // Exactly 120 days is enough once the version differs.
    r.lastPrompt = now.addDays(-120);
    r.lastPromptVersion = "0.9.0";
    EXPECT_TRUE(RatingPromptService::shouldPromptNow(r, now, "1.0.0"));
}
