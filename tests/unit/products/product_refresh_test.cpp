/*
 * Runs product refreshes against a fake account backend and a temporary account storage, then
 * checks both the result and what was stored. Each test queues the backend's answers or sets its
 * flags, calls run() and looks at where the products came from: the answer, the cache or nowhere.
 * The count of empty answers carries over between runs, so it has to be cleared between tests and
 * between unrelated halves of one test.
 */
#include "services/products/refresh_service.h"
#include "services/products/selected_node_store.h"
#include "support/account_storage_env.h"
#include "support/fake_account_backend.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

namespace {

// Holds the environment, the backend, the view and the service. The service is declared last and
// therefore destroyed first, before the backend and view it was given pointers to.
class ProductRefresh : public ::testing::Test {
protected:
    AccountStorageEnv env;
    FakeAccountBackend account;
    FakeView view;
    RefreshService refresh;

    void SetUp() override {
        refresh.setAccountBackend(&account);
        // The address is stored in mixed case on purpose: the counter keys checked below carry it
        // in lower case.
        env.safe->write("currentUserEmail", "User@Example.com", "test");
        // The tracker is reached through static calls and not through a member, so it is cleared
        // before each test and again in TearDown.
        EmptyPackageTracker::forgetAccount();
    }
    void TearDown() override { EmptyPackageTracker::forgetAccount(); }
    // Events are drained before the result is returned, so that a test can look at the storage
    // straight after the call.
    RefreshResult run(std::optional<UserProductsResponse> current = std::nullopt) {
        auto r = runTask(refresh.refreshProducts(&view, false, std::nullopt, std::move(current)));
        drainEvents();
        return r;
    }
    // Goes through the service's own save, so a later refresh finds the product in the same form a
    // real one would have left.
    void cacheOne(const QString& uuid) {
        UserProductsResponse p;
        p.name = "Cached";
        p.uuid = uuid;
        p.newSystem = QList<NewSystemProduct>{};
        runTask(ProductService::saveProductState(AccountWriteGuard::unbound("t"), {p}, true, AuthProvider::whmcs));
        drainEvents();
    }
};

} // namespace

// One empty answer is not believed: the cached product stands in and the stored count becomes 1.
// The second in a row confirms the empty account, returns an empty list and removes both the count
// and its time.
TEST_F(ProductRefresh, TwoEmptyAnswersInARowConfirmAnEmptyAccount) {
    cacheOne("cached");
    const auto first = run();
    EXPECT_TRUE(first.success);
    EXPECT_TRUE(first.fromCache);
    EXPECT_FALSE(first.serverConfirmedEmpty);
    ASSERT_TRUE(first.products);
    EXPECT_EQ(first.products->value(0).uuid, "cached");
    EXPECT_EQ(env.stored("emptyPackage_user@example.com_count"), Json(1));

    const auto second = run();
    EXPECT_TRUE(second.success);
    EXPECT_TRUE(second.serverConfirmedEmpty);
    EXPECT_TRUE(second.products && second.products->isEmpty());
    EXPECT_FALSE(env.stored("emptyPackage_user@example.com_count"));
    EXPECT_FALSE(env.stored("emptyPackage_user@example.com_time"));
}

// The answers are used one per run: empty, one package, empty.
TEST_F(ProductRefresh, AnAnswerWithPackagesInBetweenStartsTheCountAgain) {
    account.packageAnswers = {QList<V2RayServicePackage>{}, QList<V2RayServicePackage>{panelPackage("a", "A")},
                              QList<V2RayServicePackage>{}};
    EXPECT_FALSE(run().success);  // no cache yet
    const auto fresh = run();
    EXPECT_TRUE(fresh.success);
    EXPECT_EQ(fresh.products->size(), 1);
    EXPECT_EQ(fresh.selectionResolution, SelectionResolution::defaultedNoSaved);
    // This is the second empty answer overall but the first since a package arrived. Had the count
    // not started again, it would have confirmed an empty account.
    EXPECT_FALSE(run().serverConfirmedEmpty);

    // Without a stored account e-mail nothing is counted, so emptiness never escalates.
    env.safe->remove("currentUserEmail", "test");
    EmptyPackageTracker::forgetAccount();
    // Three runs, one more than the two that confirm an empty account when an e-mail is stored.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(run().serverConfirmedEmpty);
}

TEST_F(ProductRefresh, VerdictsStopBeforeThePackageRequest) {
    account.status.closed = true;
    EXPECT_TRUE(run().accountClosed);
    EXPECT_EQ(account.packageRequests, 0);

    // A status check that failed in transit is no closure.
    account.status.failedClosed = true;
    account.packageAnswers = {QList<V2RayServicePackage>{panelPackage("a", "A")}};
    EXPECT_TRUE(run().success);
    EXPECT_EQ(account.packageRequests, 1);

    account.keyringUnavailable = true;
    EXPECT_TRUE(run().keychainUnavailable);
    // The flag is put back first, so that the missing password is the reason for the next verdict
    // and not the keyring.
    account.keyringUnavailable = false;
    account.password.reset();
    EXPECT_TRUE(run().missingCredentials);
}

// A refusal must be recognised by more than the word unauthorized, which also occurs here in a
// proxy failure and in a timeout text. With a cache, other failures fall back on it; without one,
// the message carries the error, and the timeout: prefix is taken off.
TEST_F(ProductRefresh, FailuresOfThePackageRequest) {
    struct Case {
        const char* error;
        bool cached;
        bool rejected;
        QString message;
    } cases[] = {
        {"HTTP 401 unauthorized", true, true, "Your login credentials have changed. Please log in again."},
        // Judged as sign-in judges it: a refusal worded as the billing system words it is no network error.
        {"Exception: Email or Password Invalid", true, true, "Your login credentials have changed. Please log in again."},
        {"Connection refused (unauthorized proxy)", true, false, "Unexpected error - using cached data"},
        {"timeout:Request timeout", true, false, "Network timeout - using cached data"},
        {"timeout:Request timeout", false, false, "Network timeout: Request timeout"},
        {"timeout while unauthorized", false, false, "Unexpected error: timeout while unauthorized"},
    };
    for (const auto& c : cases) {
        // The cases share one storage, so a case without a cache has to clear what an earlier one
        // saved.
        if (c.cached) cacheOne("cached");
        else runTask(ProductService::clearProductState());
        account.packageAnswers = {QString::fromLatin1(c.error)};
        const auto r = run();
        EXPECT_EQ(r.credentialsRejected, c.rejected) << c.error;
        // A refusal shuts the cache out even when it holds a product.
        EXPECT_EQ(r.fromCache, c.cached && !c.rejected) << c.error;
        EXPECT_EQ(r.message.value_or(QString()).toStdString(), c.message.toStdString()) << c.error;
    }
}

TEST_F(ProductRefresh, CarryOverKeepsTheProductAndStoresTheNodeEncrypted) {
    account.packageAnswers = {QList<V2RayServicePackage>{panelPackage("a", "A"), panelPackage("b", "B", "b.example")}};
    // The uuid matches a package but the name does not, which shows that the uuid carries the
    // selection over.
    UserProductsResponse current;
    current.uuid = "b";
    current.name = "Old name";
    const auto r = run(current);
    ASSERT_TRUE(r.selectedProduct);
    EXPECT_EQ(r.selectedProduct->uuid, "b");
    EXPECT_EQ(r.selectionResolution, SelectionResolution::matchedByUuid);

    // A vanished package: the first usable one and its automatic node.
    current.uuid = "gone";
    current.name = "Gone";
    const auto moved = run(current);
    EXPECT_EQ(moved.selectionResolution, SelectionResolution::defaultedUnmatched);
    EXPECT_EQ(moved.selectedProduct->uuid, "a");
    ASSERT_TRUE(moved.selectedNode && std::holds_alternative<AutoNode>(*moved.selectedNode));
    // The stored value is looked at raw to see the v1: prefix of a sealed blob, and then read
    // through the store to check its content.
    const QString raw = toQString(env.stored("selectedNode")->get<std::string>());
    EXPECT_TRUE(raw.startsWith("v1:"));
    const auto record = runTask(SelectedNodeStore::read("t"));
    // The default passed to value() turns a missing field into a failed comparison instead of an
    // exception.
    EXPECT_EQ(record->value("productUuid", ""), "a");
    EXPECT_EQ(record->value("nodeType", ""), "auto");
}

TEST_F(ProductRefresh, ARefreshThatOutlivedItsSessionWritesNothing) {
    account.packageAnswers = {QList<V2RayServicePackage>{panelPackage("a", "A")}};
    // The session changes while the answer is on its way: the refresh may otherwise finish
    // before the test gets to change it.
    account.duringPackageRequest = [] { AuthSessionGeneration::begin(AuthSessionChange::credentialsCleared); };
    const auto r = run();
    // The answer itself was good, so the caller still gets success. Only the storing is dropped,
    // for the list and the selected product alike.
    EXPECT_TRUE(r.success);
    EXPECT_FALSE(env.stored("products"));
    EXPECT_FALSE(env.stored("selectedProduct"));
}

// A language switch while the package request is out replaces the view's catalogue: the result is
// worded in the new language, never read from the catalogue the switch freed.
TEST_F(ProductRefresh, ALanguageSwitchWhileThePackagesAreAskedForWordsTheResultInTheNewLanguage) {
    cacheOne("cached");
    account.packageAnswers = {QList<V2RayServicePackage>{}};  // a first empty answer: the cache stands in
    account.duringPackageRequest = [this] { view.texts = lookupAppLocalizations(u"ar"); };
    const RefreshResult r = run();
    EXPECT_TRUE(r.fromCache);
    // The expected wording is looked up in the catalogue, so the test does not depend on any
    // particular translation.
    EXPECT_EQ(r.message.value_or(QString()), lookupAppLocalizations(u"ar")->text(u"refreshing"));

    EmptyPackageTracker::forgetAccount();
    account.packageAnswers = {QStringLiteral("HTTP 401 unauthorized")};
    // A second language, different from the first, so that wording left over from the run before
    // could not pass. This half covers the refusal message, the other the cache fallback.
    account.duringPackageRequest = [this] { view.texts = lookupAppLocalizations(u"ru"); };
    const RefreshResult refused = run();
    EXPECT_TRUE(refused.credentialsRejected);
    EXPECT_EQ(refused.message.value_or(QString()), lookupAppLocalizations(u"ru")->text(u"loginCredentialsChanged"));
}
