// The last-known-good member of an automatic node in the preferences file, and the China
// reachability tags of a node.
#include "app_state_env.h"
#include "services/selection/auto_node_health_store.h"
#include "services/selection/node_cn_reachability.h"

using namespace qn;
using namespace qn::test;

namespace {

class AutoNodeHealthTest : public AppStateTest {};

// The tests hold the store to what writesStarted() counts: repeats of one key share a write, while
// a new key gets its own.
TEST_F(AutoNodeHealthTest, TheSameKeyIsWrittenOnceAnHourAndAnotherAtOnce) {
    AutoNodeHealthStore store(env.clock);
    runTimed(store.record("vless|a.example|443", 120));
    EXPECT_NE(prefsBytes().indexOf("vless|a.example|443"), -1);
    // Ten steps of 30 s come to about 5 minutes, well inside the hour, so the repeats leave the
    // count at 1. The changed second argument, 110 after 120, does not force a write either.
    for (int i = 0; i < 10; ++i) {
        env.clock.advance(30000);
        runTimed(store.record("vless|a.example|443", 110));
    }
    EXPECT_EQ(store.writesStarted(), 1);
    runTimed(store.record("vless|b.example|443", 90));
    EXPECT_EQ(store.writesStarted(), 2);
    // An empty key and a zero second argument are both dropped: no write starts, and b stays the
    // key that is read back.
    runTimed(store.record("", 90));
    runTimed(store.record("vless|c.example|443", 0));
    EXPECT_EQ(store.writesStarted(), 2);
    EXPECT_EQ(runTimed(store.readCanonicalKey()), "vless|b.example|443");
}

TEST_F(AutoNodeHealthTest, AStoredKeyIsReadBackForFourteenDaysOnly) {
    {
        // The writer ends with this block, so the store created below has to get the key from the
        // preferences.
        AutoNodeHealthStore writer(env.clock);
        runTimed(writer.record("vless|a.example|443", 120));
    }
    // (The fake clock moves while the load is awaited, so the edges are taken a minute wide.)
    env.clock.setEpochMs(env.clock.epochMs() + AutoNodeHealthStore::kMaxAgeMs - 60000);
    AutoNodeHealthStore fresh(env.clock);
    EXPECT_EQ(runTimed(fresh.readCanonicalKey()), "vless|a.example|443");
    // From one minute before the limit this moves to about one minute past it. The same store has
    // just answered, so the age must be checked at each read and not just when the key is loaded.
    env.clock.setEpochMs(env.clock.epochMs() + 120000);
    EXPECT_FALSE(runTimed(fresh.readCanonicalKey()).has_value());
}

TEST(CnReachabilityTags, ClaimAndStampGiveTheVerdict) {
    const QDateTime before = QDateTime::fromSecsSinceEpoch(1999, Qt::UTC);
    const QDateTime at = QDateTime::fromSecsSinceEpoch(2000, Qt::UTC);
    using V = CnReachabilityVerdict;
    struct Case {
        const char* name;
        const char* node;
        QDateTime now;
        V verdict;
    };
    // The stamp is in epoch seconds and its own second already counts as expired: 1999 is fresh,
    // 2000 is not. Letter case and surrounding spaces do not matter. A malformed stamp is reported
    // even without a claim, whereas a valid stamp alone gives noTag.
    const Case cases[] = {
        {"claim and stamp, before", R"({"tags":"CN-Unreachable, cn-probe-expires=2000"})", before, V::unreachableFresh},
        {"claim and stamp, at the stamp", R"({"tags":"CN-Unreachable, cn-probe-expires=2000"})", at, V::expired},
        {"claim in a list", R"({"tags":[" CN-UNREACHABLE ","cn-probe-expires=2000"]})", before, V::unreachableFresh},
        {"claim without stamp", R"({"tags":"cn-unreachable"})", before, V::undatedClaim},
        {"stamp without claim", R"({"tags":"cn-probe-expires=2000"})", before, V::noTag},
        {"stamp not an integer", R"({"tags":"cn-probe-expires=20.5"})", before, V::malformedFreshness},
        {"stamp out of range", R"({"tags":"cn-unreachable cn-probe-expires=9999999999999"})", before, V::malformedFreshness},
        {"no tags", R"({"id":1})", before, V::noTag},
    };
    for (const Case& c : cases) EXPECT_EQ(NodeCnReachability::evaluate(Json::parse(c.node), c.now), c.verdict) << c.name;
    EXPECT_EQ(NodeCnReachability::renderableExpiryOf(Json::parse(cases[0].node), before), at);
    // The key is built from the id; a node without one yields no key at all.
    EXPECT_EQ(NodeCnReachability::dismissKeyFor(Json::parse(R"({"id":42})")), "map:42");
    EXPECT_FALSE(NodeCnReachability::dismissKeyFor(Json::parse(R"({"name":"x"})")).has_value());
}

} // namespace
