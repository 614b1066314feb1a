/*
 * Runs ProductService's cached product list and selected product against a key-value store in a
 * temporary directory, with a fake clock and a fake keyring. Tests mostly go through the fixture's
 * save() and load(), which run the service's task and then drain queued work, and check the
 * returned state, the stored keys or the file itself. Age, a lost key and a restart are staged
 * with the clock, useKeyring() and newLaunch(). Where a conversion matters, a RefreshService is
 * registered with ProductService and has to be unregistered before it is destroyed. The last suite
 * repeats one conversion with and without its worker.
 */
#include "core/service_root.h"
#include "core/time/clock.h"
#include "services/products/product_service.h"
#include "services/products/refresh_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_blob_service.h"
#include "support/account_storage_env.h"
#include "support/bound_blobs.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/fake_clock.h"
#include "support/fake_keyring.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

namespace {

// The node is the same for every i, so products differ by name and uuid alone. Without a node,
// newSystem is an empty list, not an unset one.
UserProductsResponse cachedProduct(int i, bool withNode = true) {
    UserProductsResponse p;
    p.result = "success";
    p.name = QString("P%1").arg(i);
    p.uuid = QString("uuid-%1").arg(i);
    p.newSystem = QList<NewSystemProduct>{};
    if (withNode) {
        NewSystemProduct n;
        n.name = "JP-1";
        n.address = "jp.example";
        n.port = 443;
        n.protocolType = NewProtocolType::trojan;
        p.newSystem->push_back(n);
    }
    return p;
}

// Members are destroyed in reverse order, so kv, declared early, outlives safe, which reaches it
// through a pointer. The clock likewise comes before everything that is built on it.
class ProductCache : public ::testing::Test {
protected:
    qn::test::TempDir dir;
    FakeClock clock;
    ScopedClock scopedClock{clock};
    KeyValueStore kv{dir.path(), clock};
    std::unique_ptr<SafeStorageService> safe;
    std::unique_ptr<RootBinding<SafeStorageService>> binding;
    StorageInitService init;
    std::shared_ptr<FakeKeyringBackend> keyring = std::make_shared<FakeKeyringBackend>();
    std::unique_ptr<SecureStorageService> secure = std::make_unique<SecureStorageService>(clock, keyring);
    std::optional<test::BoundBlobs> blobs;
    std::optional<test::BoundLaunchMemo> launch;
    const AccountWriteGuard guard = AccountWriteGuard::unbound("test");

    // The store is initialized before safe is, since safe gets at it through the lambda. The drain
    // lets work queued by the initialization finish before a test writes its first key.
    void SetUp() override {
        runTask(kv.initialize());
        safe = std::make_unique<SafeStorageService>([this] { return &kv; }, clock);
        binding = std::make_unique<RootBinding<SafeStorageService>>(*safe, "SafeStorageService");
        safe->initialize(init);
        init.markInitialized();
        drainEvents();
        useKeyring(keyring);
        newLaunch();
    }
    void TearDown() override {
        // Queued work runs while the services are still bound; after the resets below it would
        // find them gone.
        drainEvents();
        blobs.reset();
        launch.reset();
        // A failed ASSERT leaves a test body early, past its own unregistering, so the pointer to
        // that test's RefreshService is also cleared here.
        ProductService::setRefreshService(nullptr);
        binding.reset();
    }
    // A new keyring holds a new key: everything encrypted before no longer decrypts.
    void useKeyring(std::shared_ptr<FakeKeyringBackend> backend) {
        // blobs is built on *secure, so it has to go before that service is replaced.
        blobs.reset();
        secure = std::make_unique<SecureStorageService>(clock, std::move(backend));
        blobs.emplace(*secure);
    }
    // What a restart leaves of the product cache's memory: nothing.
    void newLaunch() {
        launch.reset();
        launch.emplace();
    }
    // Draining first makes queued writes visible. The read goes straight to kv, past
    // SafeStorageService, and an empty optional means the key is absent.
    std::optional<Json> stored(const char* key) {
        drainEvents();
        return kv.read(key);
    }
    // Saves as provider whmcs, which the tests about retired providers rely on.
    void save(QList<UserProductsResponse> products) {
        runTask(ProductService::saveProductState(guard, std::move(products), true, AuthProvider::whmcs));
        drainEvents();
    }
    // Loading can write too: it clears a stale cache, rewrites plain forms as blobs and counts
    // failed decryptions. The drain lets those writes land before a test looks at the store.
    ProductState load() {
        auto state = runTask(ProductService::loadProductState(guard));
        drainEvents();
        return state;
    }
    // Writes the selection on its own, apart from the list, as saveProductState() isn't involved.
    // The ASSERT leaves just this helper, not the calling test.
    void storeSelected(const UserProductsResponse& p) {
        auto blob = runTask(ProductService::encryptSelectedProductForStorage(p));
        ASSERT_TRUE(blob.has_value());
        safe->write("selectedProduct", *blob, "test");
        drainEvents();
    }
};

} // namespace

TEST_F(ProductCache, SavesTheFirstTwentyAsABlobAndLoadsThemBack) {
    QList<UserProductsResponse> products;
    // Five more than the cache holds: uuid-0 to uuid-19 are kept in order, and uuid-20 to uuid-24
    // are dropped.
    for (int i = 0; i < 25; ++i) products << cachedProduct(i);
    save(products);

    const auto blob = stored("products");
    ASSERT_TRUE(blob && blob->is_string());
    const QString text = toQString(blob->get<std::string>());
    EXPECT_TRUE(text.startsWith("v1:"));
    // The uuids must not be readable in the stored text, only after decryption.
    EXPECT_FALSE(text.contains("uuid-"));
    const auto document = runTask(blobs->blobs.decryptJson(text));
    ASSERT_TRUE(document.has_value());
    // The sealed document is an object with the list under "data", not a bare array.
    EXPECT_EQ((*document)["data"].size(), 20u);
    EXPECT_EQ(stored("products_timestamp"), Json(clock.epochMs()));
    EXPECT_EQ(stored("products_source_provider"), Json("whmcs"));
    EXPECT_TRUE(toQString(stored("lastProductRefresh")->get<std::string>()).endsWith("Z"));

    const auto state = load();
    ASSERT_EQ(state.products.size(), 20);
    EXPECT_EQ(state.products[0].uuid, "uuid-0");
    EXPECT_EQ(state.products[19].uuid, "uuid-19");
    EXPECT_EQ(state.products[3].newSystem->first().address, "jp.example");
    EXPECT_EQ(state.sourceProvider, AuthProvider::whmcs);
}

// Start-up's hint that an account is signed in (home then compiles ahead) follows the cache.
TEST_F(ProductCache, TheSignedInHintFollowsTheCacheThroughSignOut) {
    EXPECT_FALSE(ProductService::hasCachedProducts());
    save({cachedProduct(0)});
    EXPECT_TRUE(ProductService::hasCachedProducts());
    runTask(ProductService::clearProductStateForSignOut());
    drainEvents();
    EXPECT_FALSE(ProductService::hasCachedProducts());
}

// Saving a list that equals the last conversion's output must store the text that conversion
// produced, while any difference in the records makes the save serialize them anew. Both cases are
// told apart by comparing the decrypted cache with the two forms.
TEST_F(ProductCache, SaveReusesTheConvertedMaps) {
    RefreshService refresh;
    ProductService::setRefreshService(&refresh);
    const QList<Json> packages{Json{{"package_name", "Converted"}, {"uuid", "c"}}};
    const auto converted = runTask(refresh.convertPackagesToUserProducts(packages));
    ASSERT_TRUE(refresh.lastConvertedProductTexts().has_value());
    // Texts stand at the same index as their products. This one is copied because clearing the
    // cache later drops the remembered texts.
    const std::string rawText = refresh.lastConvertedProductTexts()->at(0);
    const Json raw = parseJson(rawText).value_or(Json());
    // If both forms were equal, the comparisons below could not show which of them had been
    // stored.
    ASSERT_NE(raw.dump(), converted[0].toJson().dump()) << "the conversion's map must differ from the record's own form";
    // Gives an empty string for a missing key, a value that isn't text and a blob that doesn't
    // decrypt, so each of these fails the comparison instead of crashing the test.
    auto storedText = [this](const char* key) {
        const auto blob = stored(key);
        if (!blob || !blob->is_string()) return std::string();
        const auto text = runTask(blobs->blobs.decryptText(blob->get<std::string>()));
        return text ? text->toStdString() : std::string();
    };
    auto storedMaps = [&] { return parseJson(storedText("products")).value_or(Json())["data"]; };
    save(converted);
    // Byte for byte what the cache and the selected product's record held when the conversion's
    // whole maps were kept: a cache written before still reads, and one written now reads as before.
    const std::string expected =
        R"({"result":"success","name":"Converted","email":"","message":"","classic":[],"newSystem":[],"u":0,"d":0,)"
        R"("transferEnable":0,"uuid":"c","package":null,"dueDate":null})";
    EXPECT_EQ(rawText, expected);
    // The conversion's text is embedded unparsed in the "data" wrapper, so the whole document can
    // be compared as a string.
    EXPECT_EQ(storedText("products"), "{\"data\":[" + expected + "]}");
    storeSelected(converted[0]);
    EXPECT_EQ(storedText("selectedProduct"), expected) << "the record is sealed in the cache's own text";
    EXPECT_EQ(load().products.value(0).name, "Converted");
    // Another list with the same products stores the same: the conversion's text stays.
    const QList<UserProductsResponse> copy(converted.cbegin(), converted.cend());
    // Built from iterators, copy has its own buffer. The match therefore rests on the products'
    // content, not on sharing memory with the converted list.
    save(copy);
    EXPECT_EQ(storedMaps().at(0).dump(), raw.dump());
    // A changed list is written from its records.
    QList<UserProductsResponse> changed = copy;
    changed[0].name = QStringLiteral("Renamed");
    save(changed);
    // The renamed record no longer matches the conversion, so reusing the old text here would
    // bring the name "Converted" back on the next load.
    EXPECT_EQ(storedMaps().at(0).dump(), changed[0].toJson().dump());
    // Clearing the cache also forgets the remembered conversion: a later save cannot reuse text of
    // packages that are gone.
    ASSERT_TRUE(refresh.lastConvertedProducts().has_value());
    runTask(ProductService::clearProductState(AccountWriteGuard::unbound(QStringLiteral("t"))));
    EXPECT_FALSE(refresh.lastConvertedProducts().has_value());
    EXPECT_FALSE(refresh.lastConvertedProductTexts().has_value());
    ProductService::setRefreshService(nullptr);
}

TEST_F(ProductCache, AgeLimitClearsButKeepsTheSelection) {
    save({cachedProduct(1)});
    storeSelected(cachedProduct(1));
    // The limit is inclusive: a cache of exactly kMaxCacheAgeMs still loads, and one millisecond
    // more makes it stale.
    clock.setEpochMs(clock.epochMs() + ProductService::kMaxCacheAgeMs);
    EXPECT_EQ(load().products.size(), 1);

    clock.setEpochMs(clock.epochMs() + 1);
    LogCapture log;
    const auto state = load();
    EXPECT_TRUE(state.products.isEmpty());
    EXPECT_FALSE(state.sourceProvider.has_value());
    EXPECT_EQ(log.count("Product cache is too old (360 minutes), clearing"), 1);
    EXPECT_FALSE(stored("products").has_value());
    EXPECT_FALSE(stored("products_timestamp").has_value());
    // Only the list and its timestamp go. The selection outlives them and is still returned, so a
    // state can hold a selectedProduct beside an empty product list.
    EXPECT_TRUE(stored("selectedProduct").has_value());
    EXPECT_EQ(state.selectedProduct->uuid, "uuid-1");
}

TEST_F(ProductCache, AnUnchangedStoredStateIsDecryptedOnceAndAChangedOneAgain) {
    save({cachedProduct(1), cachedProduct(2)});
    storeSelected(cachedProduct(2));
    // This first load decrypts both blobs and fills the memory that the later loads are answered
    // from.
    ASSERT_EQ(load().products.size(), 2);
    // A fresh blob service holds no key: any decryption has to fetch it from the keyring again.
    blobs.reset();
    blobs.emplace(*secure);
    // Taken after the new blob service exists, so that only reads caused by the next load count.
    const int reads = keyring->reads;
    const auto again = load();
    EXPECT_EQ(keyring->reads, reads) << "the unchanged blobs were decrypted a second time";
    ASSERT_EQ(again.products.size(), 2);
    EXPECT_EQ(again.products[1].uuid, "uuid-2");
    ASSERT_TRUE(again.selectedProduct.has_value());
    EXPECT_EQ(again.selectedProduct->uuid, "uuid-2");
    EXPECT_EQ(again.sourceProvider, AuthProvider::whmcs);
    EXPECT_EQ(load().products.size(), 2) << "a later read gets the same again";

    // A selection written beside the cache, and a new cache, are read afresh.
    storeSelected(cachedProduct(1));
    // The list is untouched, yet the new selection shows: a remembered result holds only as long
    // as the stored value it came from.
    EXPECT_EQ(load().selectedProduct.value_or(UserProductsResponse{}).uuid, "uuid-1");
    safe->remove("selectedProduct", "test");
    // A removed key counts as a change as well; the remembered selection must not come back.
    EXPECT_FALSE(load().selectedProduct.has_value());
    save({cachedProduct(3)});
    EXPECT_EQ(load().products.value(0).uuid, "uuid-3");
}

TEST_F(ProductCache, WhatIsWrittenBackUnchangedKeepsItsBlobAndAChangeIsSealedAgain) {
    save({cachedProduct(1), cachedProduct(2)});
    storeSelected(cachedProduct(2));
    // Drops what the saves above left in memory, so that recognizing an unchanged list depends on
    // what load() read from the store.
    newLaunch();
    ASSERT_EQ(load().products.size(), 2);
    // The raw file content is compared from here on, because two sealings of equal data differ and
    // decrypted values would hide a needless rewrite.
    const auto products = storedOnDisk(dir.path(), "products");
    const auto selected = storedOnDisk(dir.path(), "selectedProduct");
    ASSERT_TRUE(products && selected);

    // Written back as it was read: the file keeps the very blobs (a new sealing would draw a new
    // nonce), while the cache's time still moves.
    clock.setEpochMs(clock.epochMs() + 60'000);
    save({cachedProduct(1), cachedProduct(2)});
    // An unchanged selection comes back without a blob, which tells the caller there is nothing to
    // write. Otherwise blob is set and the caller stores it, as further down.
    const SelectedProductSeal same = runTask(ProductService::sealSelectedProduct(cachedProduct(2)));
    EXPECT_TRUE(same.unchanged);
    EXPECT_FALSE(same.blob);
    EXPECT_EQ(storedOnDisk(dir.path(), "products"), products);
    EXPECT_EQ(storedOnDisk(dir.path(), "selectedProduct"), selected);
    // A save that keeps its blob still has to move the timestamp, or a cache that is refreshed but
    // never changes would grow too old and be cleared.
    EXPECT_EQ(storedOnDisk(dir.path(), "products_timestamp"), dumpJson(Json(clock.epochMs())));

    // A changed list or selection is sealed and written; so is the earlier one again after it.
    save({cachedProduct(1), cachedProduct(3)});
    const auto changed = storedOnDisk(dir.path(), "products");
    EXPECT_NE(changed, products);
    const SelectedProductSeal other = runTask(ProductService::sealSelectedProduct(cachedProduct(1)));
    EXPECT_FALSE(other.unchanged);
    ASSERT_TRUE(other.blob);
    safe->write("selectedProduct", *other.blob, "test");
    // Forces the next load to decrypt what was just written instead of answering from memory.
    newLaunch();
    auto state = load();
    ASSERT_EQ(state.products.size(), 2);
    EXPECT_EQ(state.products[1].uuid, "uuid-3");
    EXPECT_EQ(state.selectedProduct.value_or(UserProductsResponse{}).uuid, "uuid-1");
    save({cachedProduct(1), cachedProduct(2)});
    EXPECT_NE(storedOnDisk(dir.path(), "products"), changed);
    EXPECT_EQ(load().products.value(1).uuid, "uuid-2");

    // Another key (the keyring lost it): the same list is sealed anew, under the key that opens it.
    const auto beforeKeyChange = storedOnDisk(dir.path(), "products");
    // The products are equal to the stored ones, but their blob was sealed under the key that is
    // now gone. Keeping it would leave a list that nobody can open, so equality alone must not
    // skip the sealing.
    useKeyring(std::make_shared<FakeKeyringBackend>());
    save({cachedProduct(1), cachedProduct(2)});
    EXPECT_NE(storedOnDisk(dir.path(), "products"), beforeKeyChange);
    // Only a load without memory proves that the new blob opens under the new key.
    newLaunch();
    EXPECT_EQ(load().products.size(), 2);
}

// A sign-in stores the conversion's own maps; start-up writes back what it read. The selection
// is sealed from the same text as its equal in the cache, so a start holds its nodes once.
TEST_F(ProductCache, ACacheAndSelectionStoredFromTheConversionAreKeptAndTheirNodesHeldOnce) {
    // Held by pointer so that the restart below can swap in an instance that remembers no
    // conversion.
    auto refresh = std::make_unique<RefreshService>();
    ProductService::setRefreshService(refresh.get());
    const Json node{{"type", "trojan"}, {"name", "Tokyo 1"}, {"address", "198.51.100.7"}, {"client_port", "443"}, {"country", "jp"}};
    const QList<Json> packages{Json{{"package_name", "Converted"}, {"uuid", "c"}, {"status", "Active"}, {"node", Json::array({node})}}};
    const QList<UserProductsResponse> converted = runTask(refresh->convertPackagesToUserProducts(packages));
    ASSERT_EQ(converted.size(), 1);
    // The node-sharing check compares buffer addresses, which would say nothing for two empty
    // lists.
    ASSERT_FALSE(converted[0].newSystem.value_or(QList<NewSystemProduct>{}).isEmpty());
    save(converted);
    storeSelected(converted[0]);
    const auto products = storedOnDisk(dir.path(), "products");
    const auto selected = storedOnDisk(dir.path(), "selectedProduct");
    ASSERT_TRUE(products && selected);
    // Qt lists share one buffer until a copy is modified, so equal constData() addresses mean the
    // nodes are held once. constData() is used because it doesn't detach the list, as a non-const
    // access could.
    const auto nodesShared = [](const ProductState& state) {
        return state.selectedProduct && !state.products.isEmpty() && state.selectedProduct->newSystem &&
               state.products[0].newSystem && state.selectedProduct->newSystem->constData() == state.products[0].newSystem->constData();
    };

    // A restart: the conversion is gone from memory.
    const auto restart = [&] {
        // ProductService must let go of the old RefreshService before the assignment below
        // destroys it.
        ProductService::setRefreshService(nullptr);
        refresh = std::make_unique<RefreshService>();
        ProductService::setRefreshService(refresh.get());
        newLaunch();
        return load();
    };
    ProductState state = restart();
    ASSERT_EQ(state.products.value(0).name, "Converted");
    EXPECT_TRUE(nodesShared(state)) << "the selection's nodes are held a second time";
    // Written back as it was read, twice over: the file keeps the conversion's blobs.
    for (int round = 0; round < 2; ++round) {
        // No conversion is in memory now, so the save has to recognize the list by what load()
        // read. Serializing the records instead could give another text and a new blob.
        save(state.products);
        EXPECT_TRUE(runTask(ProductService::sealSelectedProduct(*state.selectedProduct)).unchanged);
        EXPECT_EQ(storedOnDisk(dir.path(), "products"), products) << round;
        EXPECT_EQ(storedOnDisk(dir.path(), "selectedProduct"), selected) << round;
        // The second round starts from a state that has itself been loaded after a write-back, so
        // a drift that shows up only after one cycle is caught too.
        state = restart();
    }

    // What the two blobs seal: the selection's text, and its equal's in the cache.
    const auto sealedTexts = [this] {
        // A blob that fails to decrypt yields a null Json. The key itself must exist, since the
        // optional is dereferenced unchecked.
        const auto open = [this](const char* key) {
            const auto document = runTask(blobs->blobs.decryptJson(toQString(stored(key)->get<std::string>())));
            return document.value_or(Json());
        };
        return std::make_pair(open("selectedProduct").dump(), open("products")["data"][0].dump());
    };
    EXPECT_EQ(sealedTexts().first, sealedTexts().second);

    // A selection stored from its records, beside the conversion's cache, is still taken from the list.
    storeSelected(UserProductsResponse(*state.selectedProduct));
    ASSERT_NE(storedOnDisk(dir.path(), "selectedProduct"), selected);
    // The two texts now differ although they describe the same product. Sharing the nodes must
    // therefore depend on the products being equal, not on the texts.
    EXPECT_NE(sealedTexts().first, sealedTexts().second);
    state = restart();
    ASSERT_TRUE(state.selectedProduct.has_value());
    EXPECT_EQ(state.selectedProduct->name, "Converted");
    EXPECT_TRUE(nodesShared(state));
    // The next conversion of the same packages seals it again, in the cache's text, once.
    EXPECT_TRUE(runTask(ProductService::sealSelectedProduct(*state.selectedProduct)).unchanged) << "no conversion at hand";
    // From here the RefreshService remembers the text of these packages again, and that text is
    // what a selection is sealed from.
    const QList<UserProductsResponse> again = runTask(refresh->convertPackagesToUserProducts(packages));
    const SelectedProductSeal resealed = runTask(ProductService::sealSelectedProduct(again[0]));
    // The product equals the stored selection, but its stored text is the one made from the
    // records. Differing from the conversion's text counts as a change and gives a new blob.
    EXPECT_FALSE(resealed.unchanged);
    ASSERT_TRUE(resealed.blob);
    safe->write("selectedProduct", *resealed.blob, "test");
    drainEvents();
    // Once that blob is stored the texts agree, so a repeated sealing has nothing to do and the
    // rewrite happens a single time.
    EXPECT_TRUE(runTask(ProductService::sealSelectedProduct(again[0])).unchanged);
    EXPECT_EQ(sealedTexts().first, sealedTexts().second);
    ProductService::setRefreshService(nullptr);
}

TEST_F(ProductCache, MissingTimestampClears) {
    save({cachedProduct(1)});
    // Without a timestamp the age can't be told, so the cache is handled like one that is too old:
    // load() returns nothing and removes the list.
    safe->remove("products_timestamp", "test");
    EXPECT_TRUE(load().products.isEmpty());
    EXPECT_FALSE(stored("products").has_value());
}

TEST_F(ProductCache, UndecryptableListIsReportedEmptyAndKept) {
    save({cachedProduct(1)});
    // Unlike a stale list, one that can't be decrypted is left in place together with its
    // timestamp. No new launch is started here, so the save alone must not let load() answer from
    // memory.
    useKeyring(std::make_shared<FakeKeyringBackend>());
    LogCapture log;
    EXPECT_TRUE(load().products.isEmpty());
    EXPECT_EQ(log.count("Product cache could not be decrypted; returning empty WITHOUT clearing"), 1);
    EXPECT_TRUE(stored("products").has_value());
    EXPECT_TRUE(stored("products_timestamp").has_value());
}

TEST_F(ProductCache, LegacyPlainFormsAreReadAndRewrittenAsBlobs) {
    // The plain list is a bare array of records, without the "data" wrapper that a blob's document
    // has. No provider is stored beside it, and it must load all the same.
    safe->write("products", dumpJson(Json::array({cachedProduct(7).toJson()})), "test");
    safe->write("products_timestamp", clock.epochMs(), "test");
    safe->write("selectedProduct", dumpJson(cachedProduct(7).toJson()), "test");
    const auto state = load();
    ASSERT_EQ(state.products.size(), 1);
    EXPECT_EQ(state.products[0].uuid, "uuid-7");
    EXPECT_EQ(state.selectedProduct->uuid, "uuid-7");
    // Loading alone did the rewrite; no save was called in between.
    EXPECT_TRUE(SecureBlobService::isEncryptedBlob(toQString(stored("products")->get<std::string>())));
    EXPECT_TRUE(SecureBlobService::isEncryptedBlob(toQString(stored("selectedProduct")->get<std::string>())));
}

// The failure counter goes up once per launch, not once per load. The blob survives counts 1 and
// 2; the third failing launch removes both the blob and the counter and no longer reports the
// selection as undecryptable.
TEST_F(ProductCache, UndecryptableSelectionSurvivesTwoLaunchesAndGoesOnTheThird) {
    storeSelected(cachedProduct(1));
    useKeyring(std::make_shared<FakeKeyringBackend>());
    LogCapture log;
    // The loop variable hides the fixture member of the same name; newLaunch() still renews the
    // member.
    for (int launch = 1; launch <= 2; ++launch) {
        newLaunch();
        // The second load of a launch must leave the counter alone: after two launches with two
        // loads each it reads 2, not 4.
        for (int loadInLaunch = 0; loadInLaunch < 2; ++loadInLaunch) {
            const auto state = load();
            EXPECT_TRUE(state.selectedProductUndecryptable) << launch;
            EXPECT_FALSE(state.selectedProduct.has_value());
        }
        EXPECT_EQ(stored("selectedProductDecryptFailCount"), Json(launch));
        EXPECT_TRUE(stored("selectedProduct").has_value());
    }
    // Both loads of the second launch log the line, though only the first of them raised the
    // counter.
    EXPECT_EQ(log.count("(launch 2/3) — preserving for next-launch retry."), 2);
    newLaunch();
    const auto third = load();
    EXPECT_FALSE(third.selectedProductUndecryptable);
    EXPECT_FALSE(stored("selectedProduct").has_value());
    EXPECT_FALSE(stored("selectedProductDecryptFailCount").has_value());
    EXPECT_EQ(log.count("undecryptable for 3 launches (>= 3) — deeming it PERMANENT"), 1);
}

// When the stored provider is a retired one and a whmcs list replaces it, a stored selection stays
// only if the new list backs it. Product and node are judged separately, so one can go while the
// other stays.
TEST_F(ProductCache, CurrentProviderReplacingARetiredCacheDropsUnbackedSelections) {
    safe->write("products_source_provider", "xboard", "test");
    storeSelected(cachedProduct(9));
    // The node's productUuid names a product of the new list, which is enough to keep it whatever
    // its name. The selected product, uuid-9, is not in that list and is dropped.
    const Json nodeOfNewProduct{{"name", "any"}, {"productUuid", "uuid-1"}};
    safe->write("selectedNode", nodeOfNewProduct, "test");
    save({cachedProduct(1)});
    EXPECT_FALSE(stored("selectedProduct").has_value());
    EXPECT_EQ(stored("selectedNode"), nodeOfNewProduct);
    EXPECT_EQ(stored("products_source_provider"), Json("whmcs"));

    // A retired cache again, with a selection the new products back by node and by uuid.
    safe->write("products_source_provider", "xboard", "test");
    storeSelected(cachedProduct(1));
    const Json sameNode = cachedProduct(1).newSystem->first().toJson();
    safe->write("selectedNode", sameNode, "test");
    save({cachedProduct(1)});
    EXPECT_TRUE(stored("selectedProduct").has_value());
    EXPECT_EQ(stored("selectedNode"), sameNode);

    // Each save stores whmcs as the provider, so the retired one has to be put back before every
    // case.
    safe->write("products_source_provider", "xboard", "test");
    // The productUuid matches the new list, but a node whose type is the retired provider's goes
    // regardless.
    safe->write("selectedNode", Json{{"type", "xboard"}, {"productUuid", "uuid-1"}}, "test");
    save({cachedProduct(1)});
    EXPECT_FALSE(stored("selectedNode").has_value());
}

TEST(ProductMatching, UuidBeforeNameAndFirstUsable) {
    UserProductsResponse stored;
    stored.name = "Same";
    PackageInfo pi;
    pi.uuid = "late";
    // The stored product has no uuid of its own; the one in its package list has to be used for
    // matching.
    stored.package = QList<PackageInfo>{pi};
    UserProductsResponse byName = cachedProduct(1);
    byName.name = "Same";
    UserProductsResponse byName2 = cachedProduct(2);
    byName2.name = "Same";
    UserProductsResponse byUuid = cachedProduct(3);
    byUuid.uuid = "late";
    // Two products with the right name come first, yet the uuid match at the end of the list wins:
    // uuids are tried over the whole list before any name is.
    auto match = ProductService::matchStoredProductDetailed(stored, {byName, byName2, byUuid});
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->product.uuid, "late");
    EXPECT_FALSE(match->matchedByName);
    // Without a uuid match the first product of that name is taken, and matchedByName tells the
    // caller that the match is the weaker kind.
    match = ProductService::matchStoredProductDetailed(stored, {byName, byName2});
    EXPECT_EQ(match->product.uuid, "uuid-1");
    EXPECT_TRUE(match->matchedByName);

    // When no product has nodes the first one is returned. As soon as a later one has them it is
    // preferred, so the next line gives uuid-2; an empty list gives nothing.
    EXPECT_EQ(ProductService::pickFirstUsableProduct({cachedProduct(1, false), cachedProduct(2, false)})->uuid, "uuid-1");
    EXPECT_EQ(ProductService::pickFirstUsableProduct({cachedProduct(1, false), cachedProduct(2)})->uuid, "uuid-2");
    EXPECT_FALSE(ProductService::pickFirstUsableProduct({}).has_value());
}

// A sign-in's packages of every kind, through the worker and in place: the stored cache is the text
// such packages have always been stored as (a cache written by an earlier version reads the same,
// and one written now reads the same in it), and the products are what they always were.
class ConvertedCache : public ProductCache, public ::testing::WithParamInterface<bool> {};

TEST_P(ConvertedCache, PackagesOfEveryKindAreStoredAsBefore) {
    RefreshService refresh;
    // False converts through the worker, true makes the worker fail so that the conversion runs in
    // place.
    refresh.failWorkerForTest = GetParam();
    ProductService::setRefreshService(&refresh);
    // Covers fields that need converting: the port "443" becomes a number, allow_insecure "1"
    // becomes true, and serverName and shortId are taken from the first entries inside the
    // settings text.
    const Json reality{{"type", "vless"},      {"name", "東京 1"},   {"address", "a.example"}, {"client_port", "443"},
                       {"tls", "reality"},     {"country", "jp"},    {"flow", "xtls-rprx-vision"},
                       {"network_settings_json", R"({"realitySettings":{"serverNames":["s.example"],"shortIds":["ab"]}})"},
                       {"public_key", "pk"},   {"speed_limit", 100}, {"allow_insecure", "1"}};
    // A port range yields its lower end as port, 20000, and is kept whole in clientPortRange. The
    // encryption value "obfs" ends up in both method and obfsPassword.
    const Json ranged{{"type", "hysteria2"}, {"name", "Zürich"}, {"address", "b.example"}, {"client_port", "20000-30000"},
                      {"encryption", "obfs"}, {"password", "pw"}};
    // The packages use different key names for the same data, such as upload and u, or
    // transfer_enable and traffic. Node objects land in newSystem, while the pipe-separated lines
    // under "nodes" land in classic. Entries of the wrong shape ("not a node", "short|line", "not
    // a package") are skipped without losing their neighbours.
    const QList<Json> packages{
        Json{{"package_name", "New"}, {"uuid", "u-new"}, {"next_due_date", "2027-01-01"}, {"upload", 5}, {"download", "7"},
             {"transfer_enable", 100}, {"node", Json::array({reality, ranged, Json("not a node")})}},
        Json{{"package", "Old"}, {"uuid", "u-old"}, {"due_date", "2027-02-02"}, {"u", 1}, {"d", 2}, {"traffic", 3},
             {"nodes", Json::array({"HK 1|c.example|8443|tls|h.example|x|y|/ws|ws", "short|line"})}},
        Json{{"package_name", "Empty"}, {"uuid", "u-empty"}, {"due_date", "2027-03-03"}},
        Json("not a package")};
    const QList<UserProductsResponse> converted = runTask(refresh.convertPackagesToUserProducts(packages));
    save(converted);
    const auto blob = stored("products");
    ASSERT_TRUE(blob && blob->is_string());
    const auto text = runTask(blobs->blobs.decryptText(blob->get<std::string>()));
    ASSERT_TRUE(text.has_value());
    const std::string expected =
        R"({"data":[{"result":"success","name":"New","email":"","message":"","classic":[],"newSystem":[{"name":"東京 1","address":"a.example","port":443,"protocolType":"vless","serverKey":null,"method":null,"password":null,"obfsPassword":null,"serverName":"s.example","publicKey":"pk","shortId":"ab","tls":false,"wsPath":null,"sni":null,"uuid":"u-new","flow":"xtls-rprx-vision","fingerprint":null,"country":"jp","allow_insecure":true,"network_settings_json":{"realitySettings":{"serverNames":["s.example"],"shortIds":["ab"]}},"clientPortRange":null,"speed_limit":100},)"
        R"({"name":"Zürich","address":"b.example","port":20000,"protocolType":"hysteria2","serverKey":null,"method":"obfs","password":"pw","obfsPassword":"obfs","serverName":null,"publicKey":null,"shortId":null,"tls":false,"wsPath":null,"sni":null,"uuid":"u-new","flow":null,"fingerprint":null,"country":null,"allow_insecure":false,"network_settings_json":null,"clientPortRange":"20000-30000","speed_limit":0}],"u":5,"d":7,"transferEnable":100,"uuid":"u-new","package":null,"dueDate":"2027-01-01"},)"
        R"({"result":"success","name":"Old","email":"","message":"","classic":[{"name":"HK 1","address":"c.example","port":8443,"crypto":"none","tls":true,"host":"h.example","path":null,"network":"ws","uuid":"u-old","connectionType":null,"wsPath":"/ws","tag1":null,"tag2":null,"region":"hk"}],"newSystem":[],"u":1,"d":2,"transferEnable":3,"uuid":"u-old","package":null,"dueDate":"2027-02-02"},)"
        R"({"result":"success","name":"Empty","email":"","message":"","classic":[],"newSystem":[],"u":0,"d":0,"transferEnable":0,"uuid":"u-empty","package":null,"dueDate":"2027-03-03"}]})";
    // Compared as text rather than as parsed Json, so that key order and number forms count as
    // well. The same string is expected in both runs.
    EXPECT_EQ(text->toStdString(), expected);
    // The products: read back from their maps through the worker (no message, an empty package
    // list), the maps' own records in place.
    const Json maps = parseJson(expected).value_or(Json())["data"];
    // Four packages went in; the one that is plain text gives no product.
    ASSERT_EQ(converted.size(), 3);
    for (qsizetype i = 0; i < converted.size(); ++i) {
        Json map = maps.at(size_t(i));
        // The stored text has an empty message and a null package. Products that came through the
        // worker differ from it in exactly these two fields, while those converted in place match
        // it as it stands.
        if (!GetParam()) {
            map["message"] = nullptr;
            map["package"] = Json::array();
        }
        EXPECT_EQ(dumpJson(converted[i].toJson()), dumpJson(map)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ConvertedCache, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InPlace" : "ThroughTheWorker"; });
