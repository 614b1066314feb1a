#pragma once
// The signed-in account's products kept encrypted between runs, with the selected product beside
// them. Data that cannot be decrypted is presumed to be a passing keyring failure: it is reported
// absent but kept, and a selected product that stays undecryptable is removed on its third launch.
#include "core/async/task.h"
#include "models/products/country.h"
#include "models/products/product_models.h"
#include "storage/account_write_guard.h"

#include <QList>
#include <optional>
#include <string>

namespace qn {

class RefreshService;

struct ProductState {
    QList<UserProductsResponse> products;
    std::optional<UserProductsResponse> selectedProduct;
    std::optional<AuthProvider> sourceProvider;
    bool selectedProductUndecryptable = false;
};

// The selected product sealed for the store: its blob (none when it could not be sealed), or
// nothing to write because the stored blob already seals this very text.
struct SelectedProductSeal {
    std::optional<std::string> blob;
    bool unchanged = false;
};

struct StoredProductMatch {
    UserProductsResponse product;
    bool matchedByName = false;
};

class ProductService {
public:
    static constexpr int kMaxProducts = 20;
    static constexpr qint64 kMaxCacheAgeMs = 21'600'000;
    static constexpr int kDecryptFailBudget = 3;

    // The conversion whose last result a save may reuse; null when none is wired.
    static void setRefreshService(RefreshService* refresh);

    // When products is the very list the last conversion returned (shared storage), the maps the
    // conversion already made are stored instead of encoding the products again.
    static Task<void> saveProductState(AccountWriteGuard guard, QList<UserProductsResponse> products,
                                       bool markAsFresh = false, std::optional<AuthProvider> sourceProvider = {});
    static Task<ProductState> loadProductState(std::optional<AccountWriteGuard> guard = {});
    static Task<void> clearProductState(std::optional<AccountWriteGuard> guard = {}, bool preserveSelectedProduct = false);
    // Sign-out: the whole cache with the selected product, then the key that sealed them.
    static Task<void> clearProductStateForSignOut(std::optional<AccountWriteGuard> guard = {});
    static std::optional<AuthProvider> readCachedProductsSourceProvider();
    // Whether a products cache is stored, as it is while an account is signed in: a hint for
    // start-up, read before the account itself is.
    static bool hasCachedProducts();
    // The blob's bytes as the store keeps them (Latin-1 text; no UTF-16 copy of megabytes).
    static Task<std::optional<std::string>> encryptSelectedProductForStorage(UserProductsResponse product);
    // The same, or `unchanged` when `keepUnchanged` and the stored blob already holds this product.
    static Task<SelectedProductSeal> sealSelectedProduct(UserProductsResponse product, bool keepUnchanged = true);
    static Task<std::optional<UserProductsResponse>> decodeStoredSelectedProduct(QString text);
    static void resetSelectedProductDecryptFailCount();

    static std::optional<QString> safeGetUuid(const std::optional<UserProductsResponse>& product);
    static bool productMatchesUuid(const UserProductsResponse& product, const QString& uuid);
    static std::optional<UserProductsResponse> findProductByUuid(const QList<UserProductsResponse>& products,
                                                                 const std::optional<QString>& uuid);
    static std::optional<UserProductsResponse> pickFirstUsableProduct(const QList<UserProductsResponse>& products);
    static std::optional<StoredProductMatch> matchStoredProductDetailed(const std::optional<UserProductsResponse>& stored,
                                                                        const QList<UserProductsResponse>& products);
    static std::optional<UserProductsResponse> matchStoredProduct(const std::optional<UserProductsResponse>& stored,
                                                                  const QList<UserProductsResponse>& products);
    static Country getCountryFromName(const QString& name) { return qn::getCountryFromName(name); }
    static std::optional<UserClassicVmessProduct> findMatchingNode(const UserProductsResponse& product,
                                                                   const UserClassicVmessProduct& node);

private:
    // Before the current provider's products replace a retired provider's cache: drops the stored
    // selection that no new product backs. False: the save must stand down.
    static Task<bool> _discardRetiredSelections(QList<UserProductsResponse> products, AccountWriteGuard guard);
    static Task<bool> _resolveTransientPreservationWithinBudget(AccountWriteGuard guard);
    static qint64 _readSelectedProductDecryptFailCount();
};

} // namespace qn
