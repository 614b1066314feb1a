// The account checks around a restore: the stored pair is signed in again, a refusal or a closed
// account signs out with its words, sign-out leaves no product cache, a sign-out that happened
// while the window was hidden is told when it comes back.
#include "core/config/build_config.h"
#include "app_state_env.h"
#include "services/products/selected_node_store.h"
#include "storage/auth_session_generation.h"
#include "storage/secure_blob_service.h"
#include "services/ui/dialog_service.h"
#include "services/account/account_notices.h"

using namespace qn;
using namespace qn::test;

namespace {

// Expected messages are looked up by key in the English texts, so rewording a message does not
// break these tests.
QString english(const char16_t* key) { return lookupAppLocalizations(u"en")->text(QStringView(key)); }

class AccountChecksTest : public AppStateTest {
protected:
    // Holds the states told through onState(), in order, so a test can check both which state was
    // told and how often.
    std::vector<UserState> states;
    AppStateService::UserStateCallback onState() {
        return [this](UserState s) { states.push_back(s); };
    }
    // Signed in from a fresh cache, as a start within the refresh interval leaves it.
    void restoreFromFreshCache() {
        // Asserting that no sign-in took place proves the restore was served from the cache, and
        // lets the tests count later sign-ins from zero. A failed assertion here returns only from
        // this helper, not from the test that called it.
        cacheProducts({product("a")});
        runTask(app->checkAndRestoreAuthState(view, {}, {}));
        ASSERT_EQ(app->userStateNotifier.value(), UserState::loginNormal);
        ASSERT_EQ(account.signIns, 0);
    }
    // Time moves in steps of 250 ms with the event queue drained after each, so that work started
    // by one timer can set another that still falls within the period. The default 5000 ms makes
    // 20 steps, and a remainder is rounded up to a whole step.
    void settle(qint64 ms = 5000) {
        for (qint64 t = 0; t < ms; t += 250) {
            env.clock.advance(250);
            drainEvents();
        }
    }
};

} // namespace

// ---- the stored pair, checked again after a restore from the cache ---------------------------------

struct VerdictCase {
    // Pairs a server verdict with the message key the user must see for it; everything else the
    // test expects is the same for both verdicts.
    FakeAccountBackend::SignInVerdict verdict;
    const char16_t* messageKey;
};

class RevalidationVerdict : public AccountChecksTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(RevalidationVerdict, SignsOutWithItsWordsAndLeadsToSignIn) {
    restoreFromFreshCache();
    account.signInVerdict = GetParam().verdict;
    // The task is shared because it is used twice: once to see whether it is done while the clock
    // is being moved, and once to wait for its result.
    auto done = share(app->revalidateStoredSignIn(view, onState()));
    advanceUntilDone(env.clock, done, 10000);
    waitFor(done);
    // Work due after the task has ended gets its time here, before anything is counted. A second
    // message or navigation that came late would also show up in the counts below.
    settle();
    EXPECT_EQ(account.signIns, 1);
    EXPECT_EQ(view->errors, QStringList{english(GetParam().messageKey)});
    EXPECT_EQ(view->navigations, 1);
    EXPECT_EQ(account.signOuts, 1);  // the keyring pair goes with the account service's sign-out
    EXPECT_FALSE(account.email);
    // Comparing the whole list also proves that the state was told once, not repeated by the
    // separate steps of the sign-out.
    EXPECT_EQ(states, std::vector<UserState>{UserState::notLogin});
    EXPECT_EQ(app->userStateNotifier.value(), UserState::notLogin);
    EXPECT_TRUE(app->productsNotifier().value().isEmpty());
    EXPECT_FALSE(env.stored("products"));
    EXPECT_FALSE(env.stored("credentialErrorConfirmed"));
    EXPECT_EQ(vpn.disconnects, 1);
}

INSTANTIATE_TEST_SUITE_P(AccountChecks, RevalidationVerdict,
                         ::testing::Values(VerdictCase{FakeAccountBackend::SignInVerdict::refused, u"loginCredentialsChanged"},
                                           VerdictCase{FakeAccountBackend::SignInVerdict::closed, u"accountClosed"}));

TEST_F(AccountChecksTest, AnAcceptedPairKeepsTheAccountAndRefreshesTheCache) {
    restoreFromFreshCache();
    // The package keeps its uuid but gets a new name, so the name read back below shows whether
    // the cache was rewritten from the server's answer.
    account.packageAnswers = {QList<V2RayServicePackage>{panelPackage("a", "A fresh")}};
    runTimed(app->revalidateStoredSignIn(view, onState()));
    EXPECT_EQ(account.signIns, 1);
    EXPECT_TRUE(view->errors.isEmpty());
    EXPECT_EQ(view->navigations, 0);
    // The account was already signed in, so an accepted pair is no change of state and the
    // callback must stay silent.
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(app->userStateNotifier.value(), UserState::loginNormal);
    const ProductState cached = runTask(ProductService::loadProductState());
    ASSERT_EQ(cached.products.size(), 1);
    EXPECT_EQ(cached.products.first().name, "A fresh");
}

TEST_F(AccountChecksTest, ARestoreThatAlreadySignedInIsNotCheckedTwice) {
    // The cache is two hours old against a refresh interval of one hour, so the restore has to
    // sign in by itself. The revalidation that follows must see this and leave the count at 1.
    SavedSettings s = runTask(settings->loadSettings());
    s.refreshInterval = "1h";
    runTask(settings->saveSettings(s));
    cacheProducts({product("a")}, 2 * 3600 * 1000);
    account.packageAnswers = {QList<V2RayServicePackage>{panelPackage("a", "A fresh")}};
    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    EXPECT_EQ(account.signIns, 1);
    runTimed(app->revalidateStoredSignIn(view, onState()));
    EXPECT_EQ(account.signIns, 1);
}

TEST_F(AccountChecksTest, AStaleRestoreOfAClosedAccountSignsOut) {
    // Seven hours is past the refresh interval in the default settings, so the restore itself
    // contacts the account service and meets the closed account. No call to revalidateStoredSignIn
    // is needed to sign out.
    cacheProducts({product("a")}, 7 * 3600 * 1000);
    account.signInVerdict = FakeAccountBackend::SignInVerdict::closed;
    auto done = share(app->checkAndRestoreAuthState(view, onState(), {}));
    advanceUntilDone(env.clock, done, 10000);
    waitFor(done);
    settle();
    EXPECT_EQ(view->errors, QStringList{english(u"accountClosed")});
    EXPECT_EQ(view->navigations, 1);
    EXPECT_EQ(app->userStateNotifier.value(), UserState::notLogin);
    EXPECT_FALSE(account.email);
}

// ---- sign-out ------------------------------------------------------------------------------------------

TEST_F(AccountChecksTest, SignOutLeavesNoProductCacheNorItsKey) {
    restoreFromFreshCache();
    drainEvents();
    // Each entry must exist before the sign-out, or its absence afterwards would prove nothing.
    for (const char* key : {"products", "products_timestamp", "products_source_provider", "lastProductRefresh"})
        ASSERT_TRUE(env.stored(key)) << key;
    ASSERT_TRUE(env.keyring->entries.count(QString::fromLatin1(SecureBlobService::kKeyEntry)));
    runTask(app->logout());
    drainEvents();
    // The remaining keys are scanned by prefix, not checked against the list above, so a
    // "products" entry added later is covered as well.
    for (const QString& key : env.kv.keys())
        EXPECT_FALSE(key.startsWith(QLatin1String("products")) || key == QLatin1String("selectedProduct") ||
                     key == QLatin1String("lastProductRefresh"))
            << key.toStdString();
    // The key that seals the cache goes with it; anything still sealed under that key could no
    // longer be opened.
    EXPECT_FALSE(env.keyring->entries.count(QString::fromLatin1(SecureBlobService::kKeyEntry)));
    // A later sign-in seals its cache under a new key.
    cacheProducts({product("b")});
    EXPECT_TRUE(env.keyring->entries.count(QString::fromLatin1(SecureBlobService::kKeyEntry)));
    // Reading the package back shows that the new cache and the new key belong together, not just
    // that a key exists.
    EXPECT_EQ(runTask(ProductService::loadProductState()).products.value(0).uuid, "b");
}

// ---- a forced sign-out while the window was hidden -------------------------------------------------------

TEST_F(AccountChecksTest, ForcedSignOutIsToldOnceWhenTheWindowComesBack) {
    restoreFromFreshCache();
    // A forced sign-out needs a claim on the current session generation. The claim is asserted
    // before std::get, which would throw on the other alternative, and it is held until the
    // sign-out has finished and then released.
    auto claimed = AuthSessionGeneration::claimTeardown(AuthSessionGeneration::current());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AuthTeardownClaim>>(claimed));
    const auto claim = std::get<std::shared_ptr<AuthTeardownClaim>>(claimed);
    EXPECT_EQ(runTask(app->forceAccountSignOutPreservingTunnel(claim)), AccountSignOutOutcome::signedOut);
    AuthSessionGeneration::release(claim);
    drainEvents();
    EXPECT_TRUE(view->errors.isEmpty());  // nobody was looking
    // The stored flag is what carries the message from the hidden window to the next foreground
    // call.
    EXPECT_EQ(env.stored("pendingCredentialError"), Json(true));

    app->onAppForeground(view);
    drainEvents();
    EXPECT_EQ(view->errors, QStringList{english(u"loginCredentialsChanged")});
    EXPECT_EQ(view->navigations, 0);  // the message first, the sign-in screen a second later
    // Four steps of 250 ms make up the second between the message and the sign-in screen.
    settle(1000);
    EXPECT_EQ(view->navigations, 1);
    EXPECT_FALSE(env.stored("pendingCredentialError"));

    // The flag was removed by the first return, so a second one finds nothing to tell. The two
    // seconds leave room for a late repeat to show itself.
    app->onAppForeground(view);
    settle(2000);
    EXPECT_EQ(view->errors.size(), 1);
    EXPECT_EQ(view->navigations, 1);
}

TEST_F(AccountChecksTest, ForegroundWithoutAPendingErrorShowsNothing) {
    // The account is signed in and no flag is stored, which is the usual case each time the window
    // comes back.
    restoreFromFreshCache();
    app->onAppForeground(view);
    settle(2000);
    EXPECT_TRUE(view->errors.isEmpty());
    EXPECT_EQ(view->navigations, 0);
}

// ---- remember-me -----------------------------------------------------------------------------------------

TEST_F(AccountChecksTest, ANotRememberedAccountIsForgottenAtTheNextStart) {
    cacheProducts({product("a")});
    // The selected package and node are stored besides the product cache, so that the check below
    // covers every kind of entry the account leaves behind.
    runTask(app->persistSelectedProductLocally(product("a"), AccountWriteGuard::unbound("t")));
    const auto a = product("a");
    const NodeService::SelectedNode node{ProductNode{a.newSystem->first()}};
    runTask(SelectedNodeStore::write(SelectedNodeStore::selectionRecord(node, a), AccountWriteGuard::unbound("t"), "t"));
    // The preference goes through the secure storage, which needs both its preferences backend and
    // the key-value store set before the choice can be written.
    env.secure->setPreferences(&prefsBackend);
    env.secure->setKeyValueStore(env.safe.get());
    runTask(env.secure->setRememberCredentialsPreference(false));

    restart();
    // Set after restart(), so that it reaches the service that performs the next start and can
    // read the preference saved before it.
    app->setSecureStorage(env.secure.get());
    runTask(app->clearCredentialsIfRememberDisabledAtStart(UserState::notLogin));
    drainEvents();
    for (const char* key : {"currentUserEmail", "products", "products_timestamp", "products_source_provider", "selectedProduct",
                            "selectedNode", "lastProductRefresh"})
        EXPECT_FALSE(env.stored(key)) << key;
}

// The counterpart of the test above: the same call with the preference on must leave the entries
// alone, so the clearing depends on the preference and not on the start itself.
TEST_F(AccountChecksTest, ARememberedAccountIsKeptAtTheNextStart) {
    cacheProducts({product("a")});
    env.secure->setPreferences(&prefsBackend);
    env.secure->setKeyValueStore(env.safe.get());
    runTask(env.secure->setRememberCredentialsPreference(true));
    app->setSecureStorage(env.secure.get());
    runTask(app->clearCredentialsIfRememberDisabledAtStart(UserState::notLogin));
    drainEvents();
    EXPECT_TRUE(env.stored("currentUserEmail"));
    EXPECT_TRUE(env.stored("products"));
}

// ---- the selected package ------------------------------------------------------------------------------

TEST_F(AccountChecksTest, AnAutomaticPickWaitsWhileAnUndecryptableSelectionIsKeptAUserSwitchDoesNot) {
    // The flag says that a stored selection exists but could not be decrypted. Neither an
    // automatic pick of "b" nor a refresh that resolves to no package may overwrite it, since it
    // may become readable again; only the user's own switch replaces it, and that also lowers the
    // flag.
    app->preservingUndecryptableSelection = true;
    runTask(app->updateSelectedProduct(product("b"), SelectionChangeReason::autoPick));
    runTask(app->updateSelectedProduct(std::nullopt, SelectionChangeReason::refreshResolved));
    EXPECT_FALSE(app->selectedProductNotifier.value());
    EXPECT_FALSE(env.stored("selectedProduct"));
    EXPECT_TRUE(app->preservingUndecryptableSelection);

    runTask(app->updateSelectedProduct(product("b"), SelectionChangeReason::userSwitch));
    ASSERT_TRUE(app->selectedProductNotifier.value());
    EXPECT_EQ(app->selectedProductNotifier.value()->uuid, "b");
    EXPECT_FALSE(app->preservingUndecryptableSelection);
    ASSERT_TRUE(env.stored("selectedProduct"));
    // The stored entry is a sealed text, so it has to be decoded before its uuid can be compared.
    const auto stored = runTask(ProductService::decodeStoredSelectedProduct(
        QString::fromStdString(env.stored("selectedProduct")->get<std::string>())));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->uuid, "b");
}

TEST_F(AccountChecksTest, SwitchingPackageReplacesANodeOfTheOldOneWithTheNewDefaultAutomaticNode) {
    // The two packages have different node addresses, so a node of "a" cannot pass for one of "b".
    cacheProducts({product("a"), product("b", "b.example")});
    const auto a = product("a");
    runTask(app->persistSelectedProductLocally(a, AccountWriteGuard::unbound("t")));
    const NodeService::SelectedNode aNode{ProductNode{a.newSystem->first()}};
    runTask(SelectedNodeStore::write(SelectedNodeStore::selectionRecord(aNode, a), AccountWriteGuard::unbound("t"), "t"));
    drainEvents();
    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    ASSERT_TRUE(app->selectedNodeNotifier.value());
    // The restore must bring back the plain node first; otherwise the switch below would have
    // nothing of the old package to replace.
    ASSERT_TRUE(std::holds_alternative<ProductNode>(*app->selectedNodeNotifier.value()));

    runTask(app->updateSelectedProduct(product("b", "b.example"), SelectionChangeReason::userSwitch));
    drainEvents();
    ASSERT_TRUE(app->selectedNodeNotifier.value());
    ASSERT_TRUE(std::holds_alternative<AutoNode>(*app->selectedNodeNotifier.value()));
    EXPECT_EQ(std::get<AutoNode>(*app->selectedNodeNotifier.value()).productUuid, "b");
    // The record on disk must follow the shown node, or the next start would restore a node of the
    // package just left.
    const std::optional<Json> record = runTask(SelectedNodeStore::read("t"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->value("productUuid", std::string()), "b");

}

// The old package's automatic node is replaced even when no node record is stored (only the node
// shown tells); the record on disk names the new package by id, name and first package record.
TEST_F(AccountChecksTest, SwitchingPackageReplacesTheOldAutomaticNodeAndStoresTheNewPackageWithIt) {
    const auto a = product("a");
    auto b = product("b", "b.example");
    PackageInfo record;
    record.uuid = "b-package-1";
    b.package = QList<PackageInfo>{record};
    // The notifiers are set directly, which writes nothing to disk; the assertion on the store
    // below confirms it. The switch can therefore learn of the old node only from what is shown.
    app->selectedProductNotifier.setValue(a);
    const auto autoA = NodeService::buildDefaultAutoNode(a);
    ASSERT_TRUE(autoA);
    app->selectedNodeNotifier.setValue(NodeService::SelectedNode(*autoA));
    ASSERT_FALSE(runTask(SelectedNodeStore::read("t")));

    runTask(app->updateSelectedProduct(b, SelectionChangeReason::userSwitch));
    drainEvents();
    ASSERT_TRUE(app->selectedNodeNotifier.value());
    ASSERT_TRUE(std::holds_alternative<AutoNode>(*app->selectedNodeNotifier.value()));
    EXPECT_EQ(std::get<AutoNode>(*app->selectedNodeNotifier.value()).productUuid, "b");
    // The defaults given to value() below are all wrong answers (empty text, 0, false), so a
    // missing field fails its check just as a wrong one does.
    const std::optional<Json> stored = runTask(SelectedNodeStore::read("t"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("productUuid", std::string()), "b");
    EXPECT_EQ(stored->value("productName", std::string()), "Pkg b");
    EXPECT_EQ(stored->value("packageUuid", std::string()), "b-package-1");
    EXPECT_EQ(stored->value("schemaVersion", 0), 2);
    EXPECT_FALSE(stored->value("savedAt", std::string()).empty());
    EXPECT_EQ(stored->value("isAutoNode", false), true);
    // The uuid was read back from the decoded record just above, so finding it in the raw entry
    // would mean the record was written unsealed.
    EXPECT_EQ(env.stored("selectedNode")->dump().find("b-package-1"), std::string::npos) << "stored in the clear";

    // A plain node of the new package keeps the metadata beside its own keys.
    const NodeService::SelectedNode plain{ProductNode{b.newSystem->first()}};
    runTask(app->updateSelectedNode(plain));
    const std::optional<Json> plainRecord = runTask(SelectedNodeStore::read("t"));
    ASSERT_TRUE(plainRecord);
    EXPECT_EQ(plainRecord->value("address", std::string()), "b.example");
    EXPECT_EQ(plainRecord->value("productUuid", std::string()), "b");
    // The marker must be absent here, not merely false: the record written for the automatic node
    // had it, and nothing of that record may linger in the new one.
    EXPECT_FALSE(plainRecord->contains("isAutoNode"));
}

// A stored node missing its schema fields is restored and stored again with them; one of the retired
// provider is never restored (the package's default automatic node stands in).
TEST_F(AccountChecksTest, TheRestoreMigratesAnOldNodeRecordAndSkipsARetiredOne) {
    const auto a = product("a");
    cacheProducts({a});
    runTask(app->persistSelectedProductLocally(a, AccountWriteGuard::unbound("t")));
    const NodeService::SelectedNode node{ProductNode{a.newSystem->first()}};
    // Starting from a complete record and erasing two fields leaves everything else valid, so the
    // migration is tested on those fields alone.
    Json old = SelectedNodeStore::selectionRecord(node, a);
    old.erase("schemaVersion");
    old.erase("savedAt");
    runTask(SelectedNodeStore::write(old, AccountWriteGuard::unbound("t"), "t"));
    drainEvents();
    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    drainEvents();
    ASSERT_TRUE(app->selectedNodeNotifier.value());
    // The node itself survives the migration: it is still the plain node the user chose, not the
    // automatic one.
    EXPECT_TRUE(std::holds_alternative<ProductNode>(*app->selectedNodeNotifier.value()));
    const std::optional<Json> migrated = runTask(SelectedNodeStore::read("t"));
    ASSERT_TRUE(migrated);
    EXPECT_EQ(migrated->value("schemaVersion", 0), 2);
    EXPECT_FALSE(migrated->value("savedAt", std::string()).empty());

    Json retired = SelectedNodeStore::selectionRecord(node, a);
    // Only the provider differs from a record that would be restored, so the automatic node seen
    // below is due to the provider and not to a damaged record.
    retired["provider"] = "xboard";
    runTask(SelectedNodeStore::write(retired, AccountWriteGuard::unbound("t"), "t"));
    // The restart drops the node shown by the first restore, which could otherwise be mistaken for
    // the result of the second.
    restart();
    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    drainEvents();
    ASSERT_TRUE(app->selectedNodeNotifier.value());
    EXPECT_TRUE(std::holds_alternative<AutoNode>(*app->selectedNodeNotifier.value()));
}

TEST_F(AccountChecksTest, ARestoreWithoutAStoredPackagePicksTheFirstUsableOneAndKeepsAnAbsentOne) {
    // Package "e" comes first in the cache but has no node list, so it cannot be used and the pick
    // must pass over it to "a".
    UserProductsResponse empty = product("e");
    empty.newSystem.reset();
    cacheProducts({empty, product("a")});
    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    ASSERT_TRUE(app->selectedProductNotifier.value());
    EXPECT_EQ(app->selectedProductNotifier.value()->uuid, "a");
    // The automatic pick is also stored, so the next start finds it as the selected package.
    const auto stored = runTask(ProductService::decodeStoredSelectedProduct(
        QString::fromStdString(env.stored("selectedProduct")->get<std::string>())));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->uuid, "a");

    // A stored package the cache no longer holds stays the user's choice.
    ProductState state;
    state.products = {product("a")};
    // "gone" is missing from the product list on purpose. An absent package may only be missing
    // for a while, so it is not swapped for "a".
    state.selectedProduct = product("gone");
    const ProductState kept = runTask(app->ensureValidSelectedProduct(state, AccountWriteGuard::unbound("t")));
    ASSERT_TRUE(kept.selectedProduct);
    EXPECT_EQ(kept.selectedProduct->uuid, "gone");
    // An undecryptable one is neither replaced nor shown.
    state.selectedProduct.reset();
    // With the flag set and no package, the state looks like one without a selection; only the
    // flag keeps "a" from being picked.
    state.selectedProductUndecryptable = true;
    const ProductState preserved = runTask(app->ensureValidSelectedProduct(state, AccountWriteGuard::unbound("t")));
    EXPECT_FALSE(preserved.selectedProduct);
    EXPECT_TRUE(preserved.selectedProductUndecryptable);
}

TEST_F(AccountChecksTest, HidingTheWindowSavesWhatIsShown) {
    restoreFromFreshCache();
    // Both entries are deleted behind the service's back, so they can return only by being written
    // from what the notifiers hold.
    runTask(env.safe->removeBlocking("selectedProduct", "t"));
    runTask(env.safe->removeBlocking("products", "t"));
    drainEvents();
    runTask(app->_persistCurrentState());
    drainEvents();
    const ProductState saved = runTask(ProductService::loadProductState());
    ASSERT_EQ(saved.products.size(), 1);
    ASSERT_TRUE(saved.selectedProduct);
    EXPECT_EQ(saved.selectedProduct->uuid, "a");

    // Nothing selected: the stored package goes, unless an undecryptable one is being kept.
    app->selectedProductNotifier.setValue(std::nullopt);
    app->preservingUndecryptableSelection = true;
    runTask(app->_persistCurrentState());
    // The entry written above is still there because the flag is up. Once the flag is lowered, the
    // same save removes it.
    EXPECT_TRUE(env.stored("selectedProduct"));
    app->preservingUndecryptableSelection = false;
    runTask(app->_persistCurrentState());
    EXPECT_FALSE(env.stored("selectedProduct"));
}

TEST_F(AccountChecksTest, SavingWhatWasJustRestoredLeavesTheStoredBlobsAsTheyAre) {
    // Packages as the restore holds them (an absent list reads back empty), so that the texts
    // written back are those read.
    const auto shown = [](const QString& uuid) {
        UserProductsResponse p = product(uuid);
        p.package = QList<PackageInfo>{};
        return p;
    };
    cacheProducts({shown("a")});
    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    ASSERT_EQ(app->userStateNotifier.value(), UserState::loginNormal);
    // The texts are taken as they lie on disk, still sealed. Loading the state would not tell an
    // untouched entry from one written again with equal content.
    const auto products = storedOnDisk(env.dir.path(), "products");
    const auto selected = storedOnDisk(env.dir.path(), "selectedProduct");
    // Without this check two missing entries would compare as equal below and the test would pass
    // without testing anything.
    ASSERT_TRUE(products && selected);
    runTask(app->_persistCurrentState());
    EXPECT_EQ(storedOnDisk(env.dir.path(), "products"), products);
    EXPECT_EQ(storedOnDisk(env.dir.path(), "selectedProduct"), selected);

    // Another package shown: the blobs are sealed and written again.
    app->productsNotifier().setValue({shown("a"), shown("b")});
    // Both the list and the selection change, so both entries must be written again; the load
    // below checks each of them.
    app->selectedProductNotifier.setValue(shown("b"));
    runTask(app->_persistCurrentState());
    const ProductState saved = runTask(ProductService::loadProductState());
    ASSERT_EQ(saved.products.size(), 2);
    ASSERT_TRUE(saved.selectedProduct);
    EXPECT_EQ(saved.selectedProduct->uuid, "b");
}

// ---- the connectivity probe ----------------------------------------------------------------------------

namespace {

// Stands in for the system's list of interfaces. With fails set it throws, which lets a test tell
// an empty list (offline) from one that could not be read (unknown).
class ListedInterfaces final : public NetworkInterfaceSource {
public:
    QList<NetworkInterfaceEntry> entries;
    bool fails = false;
    QList<NetworkInterfaceEntry> listInterfaces() override {
        if (fails) throw std::runtime_error("netlink refused");
        return entries;
    }
};

// Reports that it has a context, so a dialog would not be held back for want of one; an empty list
// then means that none was asked for.
class RecordedDialogs final : public DialogService {
public:
    std::vector<PremiumDialogRequest> shown;
    bool hasContext() const override { return true; }
    Task<std::optional<int>> showCustom(PremiumDialogRequest request) override {
        shown.push_back(request);
        co_return 1;
    }
};

// The addresses must be numeric literals, since QHostAddress does not look up names; a text it
// cannot parse gives a null address.
NetworkInterfaceEntry iface(bool loopback, std::initializer_list<const char*> addresses) {
    NetworkInterfaceEntry e;
    e.loopback = loopback;
    for (const char* a : addresses) e.addresses << QHostAddress(QString::fromLatin1(a));
    return e;
}

} // namespace

// What the account state told, as the presenter receives it.
class CountedNotices final : public AccountNotices {
public:
    int offline = 0;
    QList<bool> reselected;
    void productChangedNodeReselected(bool autoSelected) override { reselected << autoSelected; }
    Task<> networkUnavailable() override {
        ++offline;
        co_return;
    }
};

// Offline (only loopback and link-local addresses) tells the user to turn the network on; any
// usable address, or a listing that fails, tells nothing.
TEST_F(AccountChecksTest, TheLoopAsksForTheNetworkOnlyWhenNoInterfaceHasAUsableAddress) {
    struct Case {
        const char* name;
        QList<NetworkInterfaceEntry> entries;
        bool fails;
        bool told;
    };
    const std::vector<Case> cases = {
        {"loopback and link-local only", {iface(true, {"127.0.0.1", "::1"}), iface(false, {"fe80::1", "127.0.0.2"})}, false, true},
        {"IPv4 on an interface", {iface(true, {"127.0.0.1"}), iface(false, {"fe80::1", "192.168.1.20"})}, false, false},
        {"global IPv6", {iface(false, {"2001:db8::5"})}, false, false},
        {"listing failed", {}, true, false},
    };
    ListedInterfaces interfaces;
    // The service and the static setters are given pointers to locals of this test, so all three
    // are set back to null at its end, before those objects are destroyed.
    app->setNetworkInterfaces(&interfaces);
    CountedNotices notices;
    AccountNotices::setCurrent(&notices);
    RecordedDialogs dialogs;
    DialogService::setCurrent(&dialogs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One set of fakes serves every case, so the count starts again at zero and each case is
        // judged by itself.
        notices.offline = 0;
        interfaces.entries = c.entries;
        interfaces.fails = c.fails;
        runTask(app->initCheckLoop(view, {}, {}));
        EXPECT_EQ(notices.offline, c.told ? 1 : 0);
        // The service words and shows nothing itself.
        EXPECT_TRUE(dialogs.shown.empty());
    }
    // Offline, but the account is served from this machine (the demo): nothing to turn on.
    interfaces.entries = cases[0].entries;
    interfaces.fails = false;
    for (const char* origins : {R"(["https://127.0.0.1:4443"])", R"(["https://localhost:4443","https://[::1]:4443"])"}) {
        SCOPED_TRACE(origins);
        BuildConfig::overrideForTests(Json{{"builtInApiOrigins", Json::parse(origins)}});
        notices.offline = 0;
        runTask(app->checkNetworkConnection(view));
        EXPECT_EQ(notices.offline, 0);
    }
    // One origin elsewhere is enough to need the network, even with a local one listed before it.
    // The override is global to the process and is therefore reset right after.
    BuildConfig::overrideForTests(Json{{"builtInApiOrigins", Json::parse(R"(["https://127.0.0.1:4443","https://api.example.com"])")}});
    notices.offline = 0;
    runTask(app->checkNetworkConnection(view));
    EXPECT_EQ(notices.offline, 1);
    BuildConfig::reset();
    // Offline while the home screen is gone: nothing.
    notices.offline = 0;
    view->mounted = false;
    runTask(app->checkNetworkConnection(view));
    EXPECT_EQ(notices.offline, 0);
    DialogService::setCurrent(nullptr);
    AccountNotices::setCurrent(nullptr);
    app->setNetworkInterfaces(nullptr);
}

// A package change under the selected automatic node picks the new package's automatic node and
// tells it once, as a notice; a package without nodes leaves none chosen and says to pick one.
TEST_F(AccountChecksTest, APackageChangeUnderTheNodeIsToldAsANotice) {
    CountedNotices notices;
    AccountNotices::setCurrent(&notices);
    struct Case {
        const char* name;
        bool newPackageHasNodes;
    };
    for (const Case c : {Case{"nodes in the new package", true}, Case{"no nodes in the new package", false}}) {
        SCOPED_TRACE(c.name);
        notices.reselected.clear();
        const UserProductsResponse old = product("a");
        // The automatic node is put in place for each pass, since the previous pass left a node of
        // "b" or none at all.
        app->selectedNodeNotifier.setValue(NodeService::SelectedNode(*NodeService::buildDefaultAutoNode(old)));
        UserProductsResponse next = product("b");
        // The node list is present but empty, unlike a package whose list is absent altogether;
        // either way there is nothing to build an automatic node from.
        if (!c.newPackageHasNodes) next.newSystem = QList<NewSystemProduct>{};
        app->selectedProductNotifier.setValue(old);
        runTimed(app->updateSelectedProduct(next, SelectionChangeReason::userSwitch));
        // Comparing with a list of one element checks two things: the notice came exactly once,
        // and it said whether a new node was chosen (true) or the user has to pick one (false).
        EXPECT_EQ(notices.reselected, QList<bool>{c.newPackageHasNodes});
        const auto& now = app->selectedNodeNotifier.value();
        EXPECT_EQ(now.has_value(), c.newPackageHasNodes);
        if (now) EXPECT_EQ(std::get<AutoNode>(*now).productUuid, "b");
    }
    AccountNotices::setCurrent(nullptr);
}
