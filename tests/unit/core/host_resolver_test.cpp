// The threaded resolver: lookups that never end hold only threads of their own, a bounded number
// of them; callers share a lookup, give it up, or are refused at once when too many wait.
#include "core/async/spawn.h"
#include "core/async/worker_call.h"
#include "core/http/connector.h"
#include "core/http/host_resolver.h"
#include "support/fake_clock.h"
#include "support/gated_lookups.h"
#include "support/run_task.h"

#include <QThreadPool>
#include <gtest/gtest.h>

using namespace qn;

namespace {

constexpr auto kIpv4 = QAbstractSocket::IPv4Protocol;

BlockingLookupResult found(const char* address) { return {{QHostAddress(QString::fromLatin1(address))}, std::nullopt}; }
BlockingLookupResult failed(const QString& message) { return {{}, message}; }

template <typename T>
QString failureOf(const SharedFuture<T>& future) {
    try {
        test::waitLong(future);
    } catch (const SocketException& e) {
        return e.error().message;
    }
    return QStringLiteral("(no failure)");
}

class ThreadedResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        _previousZoneHandler = setZoneErrorHandler([this](std::exception_ptr e, const QString& label) {
            zoneErrors << label + QStringLiteral(": ") + describeException(e);
        });
    }
    void TearDown() override {
        gate->openAll();  // no thread of a resolver stays held once the test is over
        setZoneErrorHandler(_previousZoneHandler);
    }

    std::shared_ptr<test::GatedLookups> gate = std::make_shared<test::GatedLookups>();
    QStringList zoneErrors;

private:
    ZoneErrorHandler _previousZoneHandler;
};

// Two lookups that never end fill the resolver's two threads: the pool the window paints and parses
// on (two threads here) still runs its work, two more lookups wait their turn, one more is refused at
// once, and a caller of a name being looked up shares that lookup's answer.
TEST_F(ThreadedResolverTest, HungLookupsHoldOnlyTheirOwnBoundedThreads) {
    QThreadPool* windowPool = QThreadPool::globalInstance();
    const int windowThreads = windowPool->maxThreadCount();
    windowPool->setMaxThreadCount(2);
    auto resolver = makeThreadedResolver(test::GatedLookups::lookupOf(gate), {2, 2});
    auto a = share(resolver->lookup("a.example.test", kIpv4));
    auto b = share(resolver->lookup("b.example.test", kIpv4));
    ASSERT_TRUE(test::pumpUntil([&] { return gate->running() == 2; }));

    EXPECT_EQ(test::runTask(runOnWorker([] { return 7; }), 10000), 7);
    auto c = share(resolver->lookup("c.example.test", kIpv4));
    auto d = share(resolver->lookup("d.example.test", kIpv4));
    auto aAgain = share(resolver->lookup("a.example.test", kIpv4));
    auto e = share(resolver->lookup("e.example.test", kIpv4));
    test::drainEvents();
    ASSERT_TRUE(e.isDone());
    EXPECT_EQ(failureOf(e), "Failed host lookup: 'e.example.test' (too many lookups waiting)");
    EXPECT_FALSE(c.isDone());

    gate->answer("a.example.test", found("192.0.2.1"));
    EXPECT_EQ(test::waitLong(a), QList{QHostAddress("192.0.2.1")});
    EXPECT_EQ(test::waitLong(aAgain), QList{QHostAddress("192.0.2.1")});
    gate->answer("c.example.test", failed(QStringLiteral("Failed host lookup: 'c.example.test' (Name or service not known)")));
    EXPECT_EQ(failureOf(c), "Failed host lookup: 'c.example.test' (Name or service not known)");
    gate->openAll();
    EXPECT_TRUE(test::waitLong(b).isEmpty());
    EXPECT_TRUE(test::waitLong(d).isEmpty());

    EXPECT_EQ(gate->mostAtOnce(), 2);
    EXPECT_EQ(gate->started().count(QStringLiteral("a.example.test")), 1);
    EXPECT_TRUE(zoneErrors.isEmpty()) << zoneErrors.join('\n').toStdString();
    windowPool->setMaxThreadCount(windowThreads);
}

// A wait that ran out gives its lookup up: one still queued never runs, and the late failure of one
// that ran is nobody's error; the next caller's lookup gets the thread.
TEST_F(ThreadedResolverTest, AGivenUpLookupLeavesTheQueueAndItsLateEndIsNoError) {
    FakeClock clock;
    auto resolver = makeThreadedResolver(test::GatedLookups::lookupOf(gate), {1, 4});
    auto held = share(lookUpWithin(resolver, "held.example.test", kIpv4, 3000, clock));
    ASSERT_TRUE(test::pumpUntil([&] { return gate->running() == 1; }));
    auto queued = share(lookUpWithin(resolver, "queued.example.test", kIpv4, 3000, clock));
    CancellationToken stop;
    auto stopped = share(lookUpWithin(resolver, "stopped.example.test", kIpv4, 3000, clock, stop));
    auto next = share(lookUpWithin(resolver, "next.example.test", kIpv4, 60000, clock));
    stop.cancel();
    EXPECT_THROW(test::waitLong(stopped), OperationCancelled);
    clock.advance(3000);
    EXPECT_EQ(test::waitLong(held), std::nullopt);
    EXPECT_EQ(test::waitLong(queued), std::nullopt);

    gate->answer("held.example.test", failed(QStringLiteral("Failed host lookup: 'held.example.test' (Temporary failure in name resolution)")));
    ASSERT_TRUE(test::pumpUntil([&] { return gate->started().contains(QStringLiteral("next.example.test")); }));
    gate->answer("next.example.test", found("192.0.2.7"));
    EXPECT_EQ(test::waitLong(next), QList{QHostAddress("192.0.2.7")});
    test::drainEvents();
    EXPECT_EQ(gate->started(), (QStringList{"held.example.test", "next.example.test"}));
    EXPECT_TRUE(zoneErrors.isEmpty()) << zoneErrors.join('\n').toStdString();
}

// The connector's lookups time out on the clock whatever the name server does, the attempt says so,
// and the lookups' failures that come long after are nobody's error.
TEST_F(ThreadedResolverTest, AConnectionThatOutlivedItsLookupsHearsNothingOfThemLater) {
    FakeClock clock;
    auto resolver = makeThreadedResolver(test::GatedLookups::lookupOf(gate));
    PreferIpv4Connector connector(resolver, clock);
    auto attempt = share(connector.connect("late.example.test", 443, CancellationToken()));
    ASSERT_TRUE(test::pumpUntil([&] { return gate->running() == 1; }));
    clock.advance(3000);
    ASSERT_TRUE(test::pumpUntil([&] { return gate->running() == 2; }));
    clock.advance(3000);
    try {
        test::waitLong(attempt);
        ADD_FAILURE() << "connected";
    } catch (const SocketException& e) {
        EXPECT_EQ(e.error().kind, SocketErrorKind::dnsTimeout);
        EXPECT_EQ(e.error().message, "prefer-IPv4: dns lookup timed out for late.example.test");
    }
    gate->answer("late.example.test", failed(QStringLiteral("Failed host lookup: 'late.example.test' (Temporary failure in name resolution)")));
    ASSERT_TRUE(test::pumpUntil([&] { return gate->running() == 0; }));
    test::pumpUntil([] { return false; }, 50);  // the answers reach the event loop
    test::drainEvents();
    EXPECT_TRUE(zoneErrors.isEmpty()) << zoneErrors.join('\n').toStdString();
}

} // namespace
