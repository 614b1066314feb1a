// The application state's own store writes: they wait until the store is open, try a transient disk
// failure once more, and tell the crash reporter when the second try fails too.
#include "../../storage/storage_test_support.h"
#include "core/service_root.h"
#include "services/account/app_state_service.h"
#include "services/products/node_selection_service.h"
#include "services/products/selected_node_store.h"
#include "services/selection/node_tap_service.h"
#include "storage/account_write_guard.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_failure_notice.h"
#include "storage/storage_init_service.h"
#include "support/bound_blobs.h"
#include "support/fake_clock.h"
#include "support/fake_keyring.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// Port and protocol are fixed here, so two nodes built by this helper differ only in the name and
// address passed in.
NewSystemProduct trojanNode(const QString& name, const QString& address) {
    NewSystemProduct node;
    node.name = name;
    node.address = address;
    node.port = 443;
    node.protocolType = NewProtocolType::trojan;
    return node;
}

UserProductsResponse packageOf(const QString& uuid, const QList<NewSystemProduct>& nodes) {
    UserProductsResponse package;
    package.result = "success";
    package.uuid = uuid;
    package.newSystem = nodes;
    return package;
}

// Keeps each call in order, so a test can check both how often the user was told and for which
// kind of storage. The notice holds it by pointer, so it has to stay alive while attached; as a
// fixture member it outlives TearDown, which resets the notice.
class ShownFailures : public StorageFailureView {
public:
    std::vector<StorageFailureKind> shown;
    void showSavingDisabled(StorageFailureKind kind) override { shown.push_back(kind); }
};

// The keyring, the encrypted blobs and the launch memo that a node commit writes through.
struct SecureParts {
    // Declared before the service because members are initialised in declaration order and the
    // constructor hands this pointer to the service, which the blobs then take in turn.
    std::shared_ptr<FakeKeyringBackend> keyring = std::make_shared<FakeKeyringBackend>();
    SecureStorageService service;
    test::BoundBlobs blobs;
    test::BoundLaunchMemo launch;
    explicit SecureParts(FakeClock& clock) : service(clock, keyring), blobs(service) {}
};

// Puts a real store on a temporary directory behind a backend that can be told to fail. Writes go
// from the application state through the safe storage service to that backend, while time comes
// from the fake clock. The store is initialised in SetUp, but the init service is not marked until
// open(), so a test chooses when writes may start.
class AppStateStoreWriteTest : public ::testing::Test {
protected:
    qn::test::TempDir dir;
    FakeClock clock;
    ScopedClock scoped{clock};
    // Not owned: the store owns the backend, so this pointer is good only while the store lives.
    // Tests use it to inject errors and count applies.
    test::FaultyKvBackend* backend = nullptr;
    std::unique_ptr<KeyValueStore> store;
    std::unique_ptr<SafeStorageService> safe;
    std::unique_ptr<RootBinding<SafeStorageService>> binding;
    StorageInitService init;
    test::RecordingReporter reporter;
    std::unique_ptr<AppStateService> app;
    ShownFailures view;

    void SetUp() override {
        // The notice is one instance for the whole process, so what an earlier test left in it has
        // to go before this view is attached.
        StorageFailureNotice::instance().resetForTests();
        StorageFailureNotice::instance().attach(&view);
        auto b = std::make_unique<test::FaultyKvBackend>(&clock);
        // The raw pointer is taken before the move below, after which b is empty.
        backend = b.get();
        store = std::make_unique<KeyValueStore>(dir.path(), clock, std::move(b));
        test::runTask(store->initialize());
        // The store is looked up through a callback on each use, not handed over once as a
        // pointer.
        safe = std::make_unique<SafeStorageService>([this] { return store.get(); }, clock);
        binding = std::make_unique<RootBinding<SafeStorageService>>(*safe, "SafeStorageService");
        safe->initialize(init);
        app = std::make_unique<AppStateService>(clock);
        // This is the gate that writes wait on. It is still unmarked here, although the store
        // behind it is already initialised.
        app->setStorageInitService(&init);
    }
    void TearDown() override {
        // The application state goes first, then events still queued are run while the storage
        // binding is in place, and only then is the binding taken away.
        app.reset();
        test::drainEvents();
        binding.reset();
        StorageFailureNotice::instance().resetForTests();
    }
    // Marks the storage as initialised and drains events so that writes already waiting get to
    // resume before the test goes on.
    void open() {
        init.markInitialized();
        test::drainEvents();
    }
    // Runs the write to its end, the back-off included.
    StorageMutationOutcome write(const char* key, Json value) {
        // The task is shared because it is used twice: once to move the clock until it finishes
        // and once to fetch its outcome.
        auto task = share(app->safeWriteToStorage(key, std::move(value), AccountWriteGuard::userInitiated()));
        EXPECT_TRUE(test::advanceUntilDone(clock, task, 10000));
        // A task still pending after the 10000 ms allowance is answered as failed; waiting for it
        // with the clock standing still could block the test.
        return task.isDone() ? test::waitFor(task) : StorageMutationOutcome::failed;
    }
    // Reads the row through a second backend opened on the same directory, so the answer comes
    // from the file and not from what the store holds in memory. Values come back as serialised
    // JSON, and an absent row gives nullopt, which is distinct from an empty value.
    std::optional<std::string> onDisk(const char* key) {
        test::drainEvents();
        SqliteKvBackend file;
        file.openSync(dir.path());
        const auto rows = file.loadAllSync();
        const auto it = rows.find(key);
        if (it == rows.end()) return std::nullopt;
        return it->second;
    }
};

TEST_F(AppStateStoreWriteTest, AWriteWaitsUntilTheStoreIsOpen) {
    auto task = share(app->safeWriteToStorage("selectedProduct", Json("blob-1"), AccountWriteGuard::userInitiated()));
    // Five seconds pass with the gate closed, so a wait that merely timed out within them would
    // show up as a finished task.
    clock.advance(5000);
    test::drainEvents();
    EXPECT_FALSE(task.isDone());
    // No apply at all means that the write is held ahead of the backend, not that it was tried and
    // refused.
    EXPECT_EQ(backend->applyCalls, 0);

    open();
    ASSERT_TRUE(test::advanceUntilDone(clock, task, 10000));
    EXPECT_EQ(test::waitFor(task), StorageMutationOutcome::written);
    // The quotes belong to the stored text: the value is a JSON string, so blob-1 is kept on disk
    // with its quotation marks.
    EXPECT_EQ(onDisk("selectedProduct"), "\"blob-1\"");
}

TEST_F(AppStateStoreWriteTest, ATransientFailureIsTriedOnceMoreAndOnlyASecondFailureIsReported) {
    struct Case {
        const char* name;
        std::deque<int> errors;  // per apply; 0: success
        StorageMutationOutcome outcome;
        bool landed;
        int applies;
        std::optional<int> reportedCode;  // the report's "error_code"; none: no report
        bool told;                         // the user is told saving is disabled
    };
    // With {EAGAIN} the first apply fails and the second finds no error left, so the value lands
    // after 2 applies. With two EAGAIN both applies fail, which gives a report but no notice to
    // the user. ENOSPC is not worth a second try: 1 apply, no report, and the user is told.
    const std::vector<Case> cases = {
        {"locked once", {EAGAIN}, StorageMutationOutcome::written, true, 2, std::nullopt, false},
        {"locked twice", {EAGAIN, EAGAIN}, StorageMutationOutcome::failed, false, 2, EAGAIN, false},
        {"disk full", {ENOSPC}, StorageMutationOutcome::failed, false, 1, std::nullopt, true},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own key, so the row that landed for "locked once" cannot make a later
        // case look as if it had landed.
        const std::string key = std::string("key-") + c.name;
        backend->applyErrors = c.errors;
        // The backend, the reporter and the view are shared by all cases, so their counts start
        // again for each one.
        backend->applyCalls = 0;
        reporter.exceptions.clear();
        view.shown.clear();
        // Resetting also forgets when the last notice was given, so no case is silenced by the one
        // before. The view has to be attached again afterwards.
        StorageFailureNotice::instance().resetForTests();
        StorageFailureNotice::instance().attach(&view);

        EXPECT_EQ(write(key.c_str(), Json(c.name)), c.outcome);
        EXPECT_EQ(backend->applyCalls, c.applies);
        EXPECT_EQ(onDisk(key.c_str()).has_value(), c.landed);
        test::drainEvents();
        EXPECT_EQ(view.shown, c.told ? std::vector<StorageFailureKind>{StorageFailureKind::keyValue} : std::vector<StorageFailureKind>{});
        // An assertion and not an expectation, because the first exception is indexed below when a
        // report is due.
        ASSERT_EQ(reporter.exceptions.size(), c.reportedCode ? 1u : 0u);
        if (!c.reportedCode) continue;
        const Json& context = reporter.exceptions[0].contexts["storage_write_failure"];
        EXPECT_EQ(context.value("key", ""), key);
        // The attempt and the maximum are both 2, so the limit counts the first try as well: one
        // try and one more.
        EXPECT_EQ(context.value("attempt", 0), 2);
        EXPECT_EQ(context.value("max_retries", 0), 2);
        EXPECT_EQ(context.value("error_code", 0), *c.reportedCode);
    }
}

// Every failed save is told, a burst of them once: the notice comes back after a few seconds.
TEST_F(AppStateStoreWriteTest, TwoStorageFailuresInARowAreBothToldAndABurstIsToldOnce) {
    open();
    // Stays in force for every apply until set back to 0, unlike applyErrors, which is used up one
    // entry per apply.
    backend->alwaysFailApply = ENOSPC;
    EXPECT_EQ(write("selectedProduct", Json("blob-1")), StorageMutationOutcome::failed);
    EXPECT_EQ(write("products", Json("blob-2")), StorageMutationOutcome::failed);  // the same moment
    test::drainEvents();
    EXPECT_EQ(view.shown.size(), 1u);
    clock.advance(StorageFailureNotice::kRepeatAfterMs);
    EXPECT_EQ(write("selectedProduct", Json("blob-3")), StorageMutationOutcome::failed);
    test::drainEvents();
    // Three refused writes give two notices: one for the first two together, and one for blob-3
    // after the repeat interval.
    EXPECT_EQ(view.shown, (std::vector<StorageFailureKind>{StorageFailureKind::keyValue, StorageFailureKind::keyValue}));
}

// A pick the disk refuses is neither shown nor left to vanish at the next start; the user is told.
TEST_F(AppStateStoreWriteTest, APickTheDiskRefusesIsNotShownAndIsTold) {
    const SecureParts secure(clock);
    open();
    const NewSystemProduct tokyo = trojanNode("Tokyo", "tokyo.example");
    const NewSystemProduct osaka = trojanNode("Osaka", "osaka.example");
    const UserProductsResponse pkg = packageOf("pkg-1", {tokyo, osaka});
    const NodeService::SelectedNode first{ProductNode(tokyo)};
    const NodeService::SelectedNode second{ProductNode(osaka)};

    // Commits the node and answers whether it was stored. Only the refusal to store becomes false;
    // another exception escapes and fails the test.
    auto pick = [&](const NodeService::SelectedNode& node, const UserProductsResponse& in) {
        auto task = share(NodeSelectionService::commitProductThenNode(*app, node, in, QStringLiteral("test")));
        EXPECT_TRUE(test::advanceUntilDone(clock, task, 10000));
        try {
            test::waitFor(task);
            return true;
        } catch (const SelectionNotStoredError&) {
            return false;
        }
    };
    ASSERT_TRUE(pick(first, pkg));
    // The bytes of the first commit are the yardstick: after a refused pick the file must still
    // hold exactly these.
    const auto storedFirst = onDisk("selectedNode");
    ASSERT_TRUE(storedFirst.has_value());

    backend->alwaysFailApply = ENOSPC;
    EXPECT_FALSE(pick(second, pkg));
    // The notifier is what the screens follow, so it must still carry the first node after the
    // refusal.
    EXPECT_TRUE(NodeSelectionService::doNodesMatch(app->selectedNodeNotifier.value(), first));
    EXPECT_EQ(onDisk("selectedNode"), storedFirst);
    test::drainEvents();
    EXPECT_EQ(view.shown, std::vector<StorageFailureKind>{StorageFailureKind::keyValue});

    // Tried again later, it is told again; once the disk takes it, it is shown.
    clock.advance(StorageFailureNotice::kRepeatAfterMs);
    EXPECT_FALSE(pick(second, pkg));
    test::drainEvents();
    EXPECT_EQ(view.shown.size(), 2u);
    // The disk accepts writes again, so the same pick now goes through to both the notifier and
    // the file.
    backend->alwaysFailApply = 0;
    EXPECT_TRUE(pick(second, pkg));
    EXPECT_TRUE(NodeSelectionService::doNodesMatch(app->selectedNodeNotifier.value(), second));
    EXPECT_NE(onDisk("selectedNode"), storedFirst);

    // A node of another package picked on a full disk: neither the package nor the node moves, in
    // memory or on disk, and the user is told.
    const NewSystemProduct kyoto = trojanNode("Kyoto", "kyoto.example");
    // Another package makes the commit change two records, product and node, so a half-done change
    // would be visible here.
    const UserProductsResponse other = packageOf("pkg-2", {kyoto});
    const auto productBefore = onDisk("selectedProduct");
    const auto nodeBefore = onDisk("selectedNode");
    // Without a stored product the comparison further down could pass by matching nothing with
    // nothing.
    ASSERT_TRUE(productBefore.has_value());
    // Moves past the repeat interval; otherwise this refusal would fall in with the previous
    // notice and the count would stay at 2.
    clock.advance(StorageFailureNotice::kRepeatAfterMs);
    backend->alwaysFailApply = ENOSPC;
    EXPECT_FALSE(pick(NodeService::SelectedNode{ProductNode(kyoto)}, other));
    ASSERT_TRUE(app->selectedProductNotifier.value().has_value());
    EXPECT_EQ(app->selectedProductNotifier.value()->uuid, "pkg-1");
    EXPECT_TRUE(NodeSelectionService::doNodesMatch(app->selectedNodeNotifier.value(), second));
    EXPECT_EQ(onDisk("selectedProduct"), productBefore);
    EXPECT_EQ(onDisk("selectedNode"), nodeBefore);
    test::drainEvents();
    EXPECT_EQ(view.shown.size(), 3u);
}

// A package chosen on a full disk stays unchosen: the list keeps the earlier package and its node,
// the store keeps both, and the user is told.
TEST_F(AppStateStoreWriteTest, APackageSwitchTheDiskRefusesIsNotShownAndIsTold) {
    const SecureParts secure(clock);
    open();
    const NewSystemProduct tokyo = trojanNode("Tokyo", "tokyo.example");
    const UserProductsResponse pkg = packageOf("pkg-1", {tokyo});
    const UserProductsResponse other = packageOf("pkg-2", {trojanNode("Kyoto", "kyoto.example")});
    const NodeService::SelectedNode chosen{ProductNode(tokyo)};
    // A successful commit first puts pkg-1 and its node in memory and on disk, so that there is
    // something for the refused switch to leave alone.
    auto committed = share(NodeSelectionService::commitProductThenNode(*app, chosen, pkg, QStringLiteral("test")));
    ASSERT_TRUE(test::advanceUntilDone(clock, committed, 10000));
    test::waitFor(committed);
    const auto productBefore = onDisk("selectedProduct");
    const auto nodeBefore = onDisk("selectedNode");
    ASSERT_TRUE(productBefore && nodeBefore);

    NodeTapService::Deps deps;
    deps.appState = app.get();
    deps.clock = &clock;
    NodeTapService taps(deps);
    backend->alwaysFailApply = ENOSPC;
    auto switched = share(taps.switchToPackage(other, pkg));
    ASSERT_TRUE(test::advanceUntilDone(clock, switched, 10000));
    // The refused switch ends normally: an exception out of this wait would fail the test. The
    // refusal shows in the unchanged state and in the notice.
    test::waitFor(switched);
    ASSERT_TRUE(app->selectedProductNotifier.value().has_value());
    EXPECT_EQ(app->selectedProductNotifier.value()->uuid, "pkg-1");
    EXPECT_TRUE(NodeSelectionService::doNodesMatch(app->selectedNodeNotifier.value(), chosen));
    EXPECT_EQ(onDisk("selectedProduct"), productBefore);
    EXPECT_EQ(onDisk("selectedNode"), nodeBefore);
    test::drainEvents();
    EXPECT_EQ(view.shown, std::vector<StorageFailureKind>{StorageFailureKind::keyValue});
}

} // namespace
