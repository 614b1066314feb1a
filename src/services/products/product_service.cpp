#include "services/products/product_service.h"
#include "core/memory/heap_release.h"

#include "core/crypto/crypto.h"
#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "core/time/clock.h"
#include "models/products/product_json_text.h"
#include "services/products/node_service.h"
#include "services/products/product_launch_memo.h"
#include "services/products/refresh_service.h"
#include "services/products/selected_node_store.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_blob_service.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>

namespace qn {

namespace {

const QString kProducts = QStringLiteral("products");
const QString kTimestamp = QStringLiteral("products_timestamp");
const QString kProvider = QStringLiteral("products_source_provider");
const QString kLastRefresh = QStringLiteral("lastProductRefresh");
const QString kSelected = QStringLiteral("selectedProduct");
const QString kFailCount = QStringLiteral("selectedProductDecryptFailCount");

RefreshService* g_refresh = nullptr;

ProductLaunchMemo& launch() { return ProductLaunchMemo::instance(); }

SafeStorageService& store() { return SafeStorageService::instance(); }

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The stored text as it is (a products cache runs to megabytes).
std::optional<std::string> storedBytes(const QString& key, const QString& caller) {
    auto v = store().read(key, caller);
    if (!v || !v->is_string()) return std::nullopt;
    return std::move(v->get_ref<std::string&>());
}

std::optional<QString> storedText(const QString& key, const QString& caller) {
    auto v = store().read(key, caller);
    if (!v || !v->is_string()) return std::nullopt;
    return toQString(v->get_ref<const std::string&>());
}

// SecureBlobService::isEncryptedBlob on the stored bytes.
bool isBlobText(const std::string& text) {
    return text.starts_with("v1:") && std::count(text.begin(), text.end(), ':') == 2;
}

// A decrypted text read straight into records by `read`, which answers false for whatever it
// leaves to the tree's reader; then (or when it throws) the text is parsed as a tree and `fromTree`
// reads that, so both give the same records and the same errors. Nothing when the text is no
// JSON object.
template <typename T, typename Direct, typename FromTree>
std::optional<T> readDecryptedText(const QByteArray& text, Direct read, FromTree fromTree) {
    if (text.size() <= kMaxJsonBytes && jsonNestingWithin(text.constData(), text.size(), kMaxJsonDepth)) {
        try {
            JsonTextReader in(text.constData(), text.size());
            in.shareTexts();
            T out;
            if (read(out, in) && in.finished()) return out;
        } catch (const std::exception&) {
        }
    }
    const std::optional<Json> tree = parseJson(text);
    if (!tree || !tree->is_object()) return std::nullopt;
    return fromTree(*tree);
}

// A selected product from its decrypted text; `plainOut`, when given, gets that text.
std::optional<UserProductsResponse> selectedFromPlain(const QByteArray& plain, QByteArray* plainOut) {
    if (plainOut) *plainOut = plain;
    return readDecryptedText<UserProductsResponse>(
        plain, [](UserProductsResponse& p, JsonTextReader& in) { return readProductJson(p, in); },
        [](const Json& map) { return UserProductsResponse::fromJson(map); });
}

// A selected product as stored: an encrypted blob, or the plain map of an older version. The
// bytes are handed over as they are stored (no UTF-16 copy of a product of thousands of nodes).
// `plainOut`, when given, gets a blob's decrypted text. `text` is the caller's, kept while this runs.
Task<std::optional<UserProductsResponse>> decodeSelectedText(const std::string& text, QByteArray* plainOut = nullptr) {
    if (text.empty()) co_return std::nullopt;
    const bool blob = text.starts_with("v1:");
    if (blob) {
        const std::optional<QByteArray> plain = co_await SecureBlobService::instance().decryptText(std::string_view(text));
        if (!plain) co_return std::nullopt;
        co_return selectedFromPlain(*plain, plainOut);
    }
    std::optional<Json> map = co_await SecureBlobService::instance().decryptJsonText(text);
    if (map) co_return UserProductsResponse::fromJson(*map);
    const auto plain = parseJson(text);
    if (!plain || !plain->is_object()) co_return std::nullopt;
    try {
        co_return UserProductsResponse::fromJson(*plain);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// What loadProductState saw stored under the selection's key.
struct SelectedSeen {
    bool present = false;  // a text that is not empty
    bool blob = false;     // in the encrypted form
    std::string identity;  // blobIdentity of the text
    quint64 revision = 0;  // the store's revision of the key when it was read
};

SelectedSeen selectedSeenIn(const std::string& text);

// decodeSelectedText of the text stored under the selection's key, read where the store keeps it:
// a blob is split there and opened after, so its megabytes are not copied. `seen`
// describes the text that was read.
Task<std::optional<UserProductsResponse>> decodeStoredSelected(const QString& caller, QByteArray* plainOut, SelectedSeen* seen) {
    std::optional<SecureBlobService::Split> opening;
    std::optional<std::string> other;
    *seen = SelectedSeen{};
    store().inspect(
        kSelected,
        [&](const Json& v) {
            if (!v.is_string()) return;
            const std::string& text = v.get_ref<const std::string&>();
            *seen = selectedSeenIn(text);
            seen->revision = store().revision(kSelected);
            if (text.empty()) return;
            if (text.starts_with("v1:")) opening = SecureBlobService::split(text);
            else other = text;  // an older form: small, and read across waits
        },
        caller);
    if (other) co_return co_await decodeSelectedText(*other, plainOut);
    if (!opening) co_return std::nullopt;
    // Decoded once: the store need not hold the megabytes beside the records.
    store().release(kSelected);
    const std::optional<QByteArray> plain = co_await SecureBlobService::instance().open(std::move(*opening));
    opening.reset();
    if (!plain) co_return std::nullopt;
    co_return selectedFromPlain(*plain, plainOut);
}

// Identifies one stored blob: every encryption draws a new nonce (its head) and ends in a tag over
// the whole text (its tail), so head, tail and length tell one sealing from any other.
std::string blobIdentity(std::string_view text) {
    if (text.size() <= 128) return std::string(text);
    std::string id = std::to_string(text.size()) + ':';
    id.append(text.substr(0, 64)).append(text.substr(text.size() - 64));
    return id;
}


SelectedSeen selectedSeenIn(const std::string& text) {
    return SelectedSeen{!text.empty(), isBlobText(text), blobIdentity(std::string_view(text))};
}

using Sealed = ProductLaunchMemo::Sealed;

crypto::Sha256Digest digestOf(std::string_view text) { return crypto::sha256Pieces({text}); }
crypto::Sha256Digest digestOf(const QByteArray& text) { return digestOf(std::string_view(text.constData(), std::size_t(text.size()))); }

Sealed& rememberSealed(std::optional<Sealed>& slot, std::string blobId, const crypto::Sha256Digest& plain, quint64 storeRevision = 0) {
    slot = Sealed{std::move(blobId), plain, SecureBlobService::instance().keyEpoch(), storeRevision, std::nullopt, std::nullopt, false};
    return *slot;
}

// blobIdentity of the text stored under `key`, read where the store keeps it; empty when there is none.
std::string storedIdentity(const QString& key, const QString& caller) {
    std::string identity;
    store().inspect(
        key, [&identity](const Json& v) { if (v.is_string()) identity = blobIdentity(std::string_view(v.get_ref<const std::string&>())); },
        caller);
    return identity;
}

// The text stored under `key` is still the one of this identity. Once it was seen to be (at
// `revision`, updated here), the store's revision of the key tells it without reading megabytes again.
bool storedTextIs(const QString& key, const std::string& identity, quint64& revision, const QString& caller) {
    const quint64 now = store().revision(key);
    if (now != 0 && now == revision) return true;
    if (storedIdentity(key, caller) != identity) return false;
    revision = now;
    return true;
}

// The blob stored under `key` is still the one `sealed` names, this launch read or sealed it under
// the key in hand, and no change of `key` is on its way to the file.
bool storedBlobIs(const QString& key, Sealed& sealed, const QString& caller) {
    if (sealed.blob.empty() || sealed.keyEpoch == 0 || sealed.keyEpoch != SecureBlobService::instance().keyEpoch() ||
        !store().isSettled(key))
        return false;
    return storedTextIs(key, sealed.blob, sealed.storeRevision, caller);
}

// The stored blob already seals a text of this digest: sealing and writing it again would store
// the same text under a new nonce. Start-up writes back what it read.
bool storedAsSealed(std::optional<Sealed>& sealed, const QString& key, const crypto::Sha256Digest& plain, const QString& caller) {
    return sealed && sealed->plain == plain && storedBlobIs(key, *sealed, caller);
}

} // namespace

// The last load that decoded the whole stored state, kept while the stored blobs, timestamp and
// provider stay the same: start-up reads the state twice (the restore, then the stored sign-in's
// fallback to the cache) and the second read must not decrypt and parse megabytes again. A save or
// clear of the cache drops it, so no replaced product list is kept alive by it.
struct ProductLaunchMemo::Decoded {
    std::string products;
    std::string selected;
    // The store's revisions of the two keys when their texts were read.
    quint64 productsRevision = 0;
    quint64 selectedRevision = 0;
    Json timestamp;
    std::optional<AuthProvider> provider;
    ProductState state;
};

namespace {
using DecodedState = ProductLaunchMemo::Decoded;

// The cached list, {"data": [products]}, as loadProductState reads its tree: the first kMaxProducts
// products; none when the document has no such list. Throws for a product that is no object or
// that fromJson refuses.
QList<UserProductsResponse> cachedProductsFromTree(const Json& document, bool& hasList) {
    QList<UserProductsResponse> products;
    const auto it = document.find("data");
    hasList = it != document.end() && it->is_array();
    if (!hasList) return products;
    for (size_t i = 0; i < it->size() && i < size_t(ProductService::kMaxProducts); ++i) {
        if (!(*it)[i].is_object()) throw std::runtime_error("cached product is not an object");
        products.push_back(UserProductsResponse::fromJson((*it)[i]));
    }
    return products;
}

// A product's text told by its length, its first and last bytes and its digest: the text itself
// (megabytes for a package of thousands of nodes) is not kept while the list is decrypted. The
// list's first element of that very text is noted.
struct TextFingerprint {
    static constexpr std::size_t kEdge = 64;
    TextFingerprint(const QByteArray& text, crypto::Sha256Digest digest)
        : size(std::size_t(text.size())), head(text.constData(), std::min(size, kEdge)),
          tail(text.constData() + (size - std::min(size, kEdge)), std::min(size, kEdge)), digest(digest) {}
    // Whether `text` is that very text: the cheap edges first, the digest only for a likely match.
    bool is(std::string_view text) const {
        return text.size() == size && text.starts_with(head) && text.ends_with(tail) && crypto::sha256Pieces({text}) == digest;
    }
    std::size_t size;
    std::string head, tail;
    crypto::Sha256Digest digest;
    mutable std::optional<qsizetype> foundAt;
};

// The same straight from the text; false for anything left to the tree. The position of the first
// product written exactly as `known` is noted in it.
bool readCachedProducts(std::optional<QList<UserProductsResponse>>& out, JsonTextReader& in, const TextFingerprint* known) {
    bool seen = false;
    QList<UserProductsResponse> products;
    const bool ok = in.object([&](std::string_view key) {
        if (key != "data") return in.skipValue();
        if (seen || !in.next('[')) return false;
        seen = true;
        return in.array([&] {
            if (products.size() >= ProductService::kMaxProducts) return in.skipValue();
            if (known && !known->foundAt && in.nextIs(known->size, [known](std::string_view text) { return known->is(text); }))
                known->foundAt = products.size();
            UserProductsResponse p;
            if (!readProductJson(p, in)) return false;
            products.push_back(std::move(p));
            return true;
        });
    });
    if (!ok || !seen) return false;
    out = std::move(products);
    return true;
}

bool hasAnyList(const UserProductsResponse& p) {
    return (p.package && !p.package->isEmpty()) || (p.classic && !p.classic->isEmpty()) ||
           (p.newSystem && !p.newSystem->isEmpty());
}

// The document {"data": [maps]} as dumpJson writes it, straight from the records (twenty thousand
// nodes need no tree to be stored), or in the text of the conversion that made this very list.
// The last conversion's records and their maps' text, one for one; none when either is gone.
struct Conversion {
    const QList<UserProductsResponse>& records;
    const std::vector<std::string>& texts;
};
std::optional<Conversion> lastConversion() {
    if (!g_refresh) return std::nullopt;
    const auto& records = g_refresh->lastConvertedProducts();
    const auto& texts = g_refresh->lastConvertedProductTexts();
    if (!records || !texts || texts->size() != size_t(records->size())) return std::nullopt;
    return Conversion{*records, *texts};
}

std::string productsDocument(const QList<UserProductsResponse>& products) {
    std::string document = "{\"data\":[";
    const std::optional<Conversion> last = lastConversion();
    if (last && !products.isEmpty() && products.constData() == last->records.constData() && products.size() == last->records.size()) {
        for (size_t i = 0; i < last->texts.size() && i < size_t(ProductService::kMaxProducts); ++i) {
            if (i) document += ',';
            document += last->texts[i];
        }
    } else {
        for (qsizetype i = 0; i < products.size() && i < ProductService::kMaxProducts; ++i) {
            if (i) document += ',';
            appendProductJson(document, products[i]);
        }
    }
    document += "]}";
    return document;
}

// The last conversion's text of `product` when it is one of that conversion's products (the
// cache stores that text); valid until the next conversion.
const std::string* convertedMapOf(const UserProductsResponse& product) {
    if (const std::optional<Conversion> last = lastConversion())
        for (qsizetype i = 0; i < last->records.size() && i < ProductService::kMaxProducts; ++i)
            if (last->records[i] == product) return &last->texts[size_t(i)];
    return nullptr;
}

} // namespace

ProductLaunchMemo::ProductLaunchMemo() = default;
ProductLaunchMemo::~ProductLaunchMemo() = default;
void ProductLaunchMemo::forgetDecoded() { decoded.reset(); }
ProductLaunchMemo& ProductLaunchMemo::instance() { return RootInstance<ProductLaunchMemo>::get("ProductLaunchMemo"); }

void ProductService::setRefreshService(RefreshService* refresh) { g_refresh = refresh; }

bool ProductService::hasCachedProducts() {
    return store().hasDataStrict(kTimestamp, QStringLiteral("ProductService.hasCachedProducts")).value_or(false);
}

Task<void> ProductService::clearProductStateForSignOut(std::optional<AccountWriteGuard> guard) {
    co_await clearProductState(guard, false);
    if (guard && !guard->permits(QStringLiteral("product cache key removal"))) co_return;
    const bool deleted = co_await SecureBlobService::instance().deleteKey();
    if (!deleted) log::warn(QStringLiteral("⚠️ Sign-out: the product cache key could not be removed from the keyring"));
}

Task<void> ProductService::saveProductState(AccountWriteGuard guard, QList<UserProductsResponse> products,
                                            bool markAsFresh, std::optional<AuthProvider> sourceProvider) {
    log::info(QStringLiteral("[ProductService.saveProductState] Saving full products list. selectedProduct handling "
                             "moved for _persistCurrentState."));
    const QString caller = QStringLiteral("ProductService.saveProductState");
    launch().forgetDecoded();
    std::exception_ptr failure;
    try {
        const qint64 now = store().clock().epochMs();
        if (!guard.permits(QStringLiteral("products cache (pre-encryption)"))) co_return;

        // The very list the stored blob seals (the one read at start-up, mostly) needs no text.
        std::optional<Sealed>& sealed = launch().sealedProducts;
        bool unchanged = sealed && sealed->products && *sealed->products == products && storedBlobIs(kProducts, *sealed, caller);
        std::string document;
        crypto::Sha256Digest digest{};
        if (!unchanged) {
            document = productsDocument(products);
            digest = digestOf(document);
            unchanged = storedAsSealed(sealed, kProducts, digest, caller);
        }
        std::string blob;
        if (unchanged) {
            std::string().swap(document);
            sealed->products = products;
            log::info(QStringLiteral("[ProductService.saveProductState] Products unchanged: the stored blob is kept"));
        } else {
            try {
                blob = co_await SecureBlobService::instance().encryptObjectText(std::move(document));
            } catch (const std::exception& e) {
                log::warn(QStringLiteral("[ProductService] Skipping products cache write, encryption failed: ") + errorText(e));
                co_return;
            }
        }
        if (sourceProvider == AuthProvider::whmcs && readCachedProductsSourceProvider() == AuthProvider::xboard) {
            const bool proceed = co_await _discardRetiredSelections(products, guard);
            if (!proceed) co_return;
        }
        if (!guard.permits(QStringLiteral("products cache"))) co_return;
        store().queueWrite(kTimestamp, now, caller, guard);
        if (!unchanged) {
            rememberSealed(launch().sealedProducts, blobIdentity(std::string_view(blob)), digest).products = products;
            store().queueWrite(kProducts, Json(std::move(blob)), caller, guard);
        }
        if (sourceProvider) store().queueWrite(kProvider, wireName(*sourceProvider).toStdString(), caller, guard);
        if (markAsFresh) {
            const QString iso = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC).toString(Qt::ISODateWithMs);
            store().queueWrite(kLastRefresh, iso.toStdString(), caller, guard);
        }
    } catch (const std::exception& e) {
        log::error(QStringLiteral("Error saving product state: ") + errorText(e));
        failure = std::current_exception();
    }
    if (!failure) {
        // The answer, the conversion and the cache's text that led here are freed.
        releaseFreedHeapSoon();
        co_return;
    }
    if (guard.permits(QStringLiteral("products cache cleanup after save failure"))) co_await clearProductState(guard, true);
    std::rethrow_exception(failure);
}

Task<bool> ProductService::_discardRetiredSelections(QList<UserProductsResponse> products, AccountWriteGuard guard) {
    const QString caller = QStringLiteral("ProductService.retiredSelection");
    const auto productsSnapshot = store().read(kProducts, caller);
    const auto selectedSnapshot = store().read(kSelected, caller);
    const auto nodeSnapshot = store().read(QStringLiteral("selectedNode"), caller);

    std::optional<UserProductsResponse> selected;
    const bool selectedIsText = selectedSnapshot && selectedSnapshot->is_string();
    if (selectedIsText) {
        try {
            selected = co_await decodeSelectedText(selectedSnapshot->get<std::string>());
        } catch (const std::exception& e) {
            log::warn(QStringLiteral("Retired selection could not be decoded: ") + errorText(e));
        }
    }
    // The record's one reader decrypts it. One that cannot be decrypted now is kept: the keyring
    // may only be unavailable for the moment.
    std::optional<Json> node = co_await SelectedNodeStore::read(caller);
    const bool nodeUndecryptable = !node && nodeSnapshot && nodeSnapshot->is_string() &&
                                   SecureBlobService::isEncryptedBlob(toQString(nodeSnapshot->get<std::string>()));

    if (!guard.permits(QStringLiteral("retired cache selection cleanup")) ||
        readCachedProductsSourceProvider() != AuthProvider::xboard)
        co_return false;
    if (store().read(kProducts, caller) != productsSnapshot) co_return false;
    if (selectedIsText && !selectedSnapshot->get_ref<const std::string&>().empty() && !selected) {
        log::warn(QStringLiteral("Preserving unreadable selection during WHMCS cache replacement"));
        co_return true;
    }
    const auto hasProduct = [&](const QString& id) {
        for (const auto& p : products)
            if (p.tryGetUuid() == id) return true;
        return false;
    };
    if (selectedSnapshot && store().read(kSelected, caller) == selectedSnapshot && selected) {
        const auto id = selected->tryGetUuid();
        if (!id || id->isEmpty() || !hasProduct(*id)) {
            store().remove(kSelected, caller, guard);
            resetSelectedProductDecryptFailCount();
        }
    }

    bool nodeMatched = false;
    if (node) {
        const auto address = node->find("address");
        const auto port = node->find("port");
        if (address != node->end() && address->is_string() && !address->get_ref<const std::string&>().empty() &&
            port != node->end() && port->is_number_integer()) {
            static const char* const keys[] = {"address", "port",     "protocolType", "crypto",
                                               "network", "uuid",     "password",     "serverKey"};
            for (const auto& p : products) {
                for (const auto& candidate : NodeService::collectProductNodes(p)) {
                    const Json map = std::visit([](const auto& n) { return n.toJson(); }, candidate);
                    bool equal = true;
                    for (const char* k : keys) equal = equal && map.value(k, Json()) == node->value(k, Json());
                    if (equal) nodeMatched = true;
                }
            }
        }
    }
    if (nodeSnapshot && store().read(QStringLiteral("selectedNode"), caller) == nodeSnapshot) {
        bool keep = false;
        if (node) {
            const auto text = [&](const char* k) -> QString {
                const auto it = node->find(k);
                if (it == node->end() || it->is_null()) return {};
                return it->is_string() ? toQString(it->get<std::string>()) : toQString(dumpJson(*it));
            };
            if (text("type") != QLatin1String("xboard") && text("provider") != QLatin1String("xboard")) {
                const QString ref = node->contains("productUuid") ? text("productUuid") : text("packageUuid");
                keep = (!ref.isEmpty() && hasProduct(ref)) || nodeMatched;
            }
        }
        if (!keep && !nodeUndecryptable) co_await SelectedNodeStore::remove(guard, caller);
    }
    co_return true;
}

std::optional<AuthProvider> ProductService::readCachedProductsSourceProvider() {
    const auto v = storedText(kProvider, QStringLiteral("ProductService.readCachedProductsSourceProvider"));
    if (v == QLatin1String("whmcs")) return AuthProvider::whmcs;
    if (v == QLatin1String("xboard")) return AuthProvider::xboard;
    return std::nullopt;
}

Task<SelectedProductSeal> ProductService::sealSelectedProduct(UserProductsResponse product, bool keepUnchanged) {
    SelectedProductSeal seal;
    const QString caller = QStringLiteral("ProductService.sealSelectedProduct");
    try {
        std::optional<Sealed>& sealed = launch().sealedSelected;
        // Sealed in the text the cache holds for its equal (the conversion's, when it is one of the
        // last conversion's products): a start then finds it in the cache and holds its nodes once.
        const std::string* converted = convertedMapOf(product);
        // The very product the stored blob seals needs no text, unless the blob holds another text
        // than its equal in the cache: sealed again, the two are one text again.
        bool unchanged = keepUnchanged && sealed && sealed->selected && (sealed->cacheText || !converted) &&
                         *sealed->selected == product && storedBlobIs(kSelected, *sealed, caller);
        if (!unchanged) {
            // The map's text straight from the records, as for the cache: no tree of its nodes.
            std::string text;
            if (converted) text = *converted;
            else appendProductJson(text, product);
            const bool cacheText = converted != nullptr;
            const crypto::Sha256Digest digest = digestOf(text);
            unchanged = keepUnchanged && storedAsSealed(sealed, kSelected, digest, caller);
            if (!unchanged) {
                std::string blob = co_await SecureBlobService::instance().encryptObjectText(std::move(text));
                Sealed& now = rememberSealed(launch().sealedSelected, blobIdentity(std::string_view(blob)), digest);
                now.selected = std::move(product);
                now.cacheText = cacheText;
                seal.blob = std::move(blob);
                co_return seal;
            }
            if (cacheText) sealed->cacheText = true;
        }
        launch().sealedSelected->selected = std::move(product);
        log::info(QStringLiteral("[ProductService] selectedProduct unchanged: the stored blob is kept"));
        seal.unchanged = true;
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("[ProductService] selectedProduct encryption skipped (transient; write deferred to "
                                 "next persist): ") +
                  errorText(e));
    }
    co_return seal;
}

Task<std::optional<std::string>> ProductService::encryptSelectedProductForStorage(UserProductsResponse product) {
    SelectedProductSeal seal = co_await sealSelectedProduct(std::move(product), false);
    co_return std::move(seal.blob);
}

Task<std::optional<UserProductsResponse>> ProductService::decodeStoredSelectedProduct(QString text) {
    std::optional<UserProductsResponse> decoded = co_await decodeSelectedText(text.toStdString());
    co_return decoded;
}

void ProductService::resetSelectedProductDecryptFailCount() {
    launch().decryptFailCounted = false;
    store().remove(kFailCount, QStringLiteral("ProductService.resetDecryptFailCount"));
}

qint64 ProductService::_readSelectedProductDecryptFailCount() {
    const auto v = store().read(kFailCount, QStringLiteral("ProductService.readDecryptFailCount"));
    if (!v) return 0;
    if (v->is_number_integer()) return v->get<qint64>();
    if (v->is_string()) {
        bool ok = false;
        const qint64 n = toQString(v->get_ref<const std::string&>()).trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

Task<bool> ProductService::_resolveTransientPreservationWithinBudget(AccountWriteGuard guard) {
    try {
        qint64 count = _readSelectedProductDecryptFailCount();
        if (!launch().decryptFailCounted) {
            ++count;
            store().write(kFailCount, count, QStringLiteral("ProductService.transientPreserve"), guard);
            launch().decryptFailCounted = true;
        }
        if (count < kDecryptFailBudget) {
            log::warn(QStringLiteral("[ProductService] selectedProduct blob undecryptable (launch %1/%2) — preserving for "
                                     "next-launch retry.")
                          .arg(count)
                          .arg(kDecryptFailBudget));
            co_return true;
        }
        if (!guard.permits(QStringLiteral("permanently-undecryptable selectedProduct purge"))) co_return true;
        log::warn(QStringLiteral("[ProductService] selectedProduct blob undecryptable for %1 launches (>= %2) — deeming "
                                 "it PERMANENT: removing the blob and resetting the retry counter.")
                      .arg(count)
                      .arg(kDecryptFailBudget));
        store().remove(kSelected, QStringLiteral("ProductService.permanentUndecryptablePurge"), guard);
        resetSelectedProductDecryptFailCount();
        co_return false;
    } catch (const std::exception&) {
        co_return true;
    }
}

Task<ProductState> ProductService::loadProductState(std::optional<AccountWriteGuard> callerGuard) {
    const AccountWriteGuard guard =
        callerGuard ? *callerGuard : AccountWriteGuard::session(QStringLiteral("ProductService.loadProductState (no caller guard)"));
    const QString caller = QStringLiteral("ProductService.loadProductState");
    std::optional<UserProductsResponse> selected;
    try {
        const auto timestamp = store().read(kTimestamp, caller);
        const auto provider = readCachedProductsSourceProvider();
        // Unchanged since the last full decode (and still young enough): that result, with the
        // same bookkeeping as a decode that succeeds. Told by the store's revisions of the keys, or
        // else the stored blobs' identities, without copies of their megabytes.
        if (DecodedState* decoded = launch().decoded.get();
            decoded && provider != AuthProvider::xboard && timestamp && timestamp->is_number_integer() &&
            *timestamp == decoded->timestamp && provider == decoded->provider &&
            store().clock().epochMs() - timestamp->get<qint64>() <= kMaxCacheAgeMs &&
            storedTextIs(kProducts, decoded->products, decoded->productsRevision, caller) &&
            storedTextIs(kSelected, decoded->selected, decoded->selectedRevision, caller)) {
            if (!decoded->selected.empty()) resetSelectedProductDecryptFailCount();
            log::info(QStringLiteral("[ProductService.loadProductState] Stored product state unchanged since it was last read"));
            // Handed over, not copied, and forgotten with it (co_return moves from what it names): a
            // later read decodes again rather than finding an emptied memo.
            ProductState state = std::move(launch().decoded->state);
            launch().forgetDecoded();
            co_return state;
        }
        // The cache's megabytes stay where the store keeps them until they are decrypted; here only
        // whether there is a text, and its identity.
        bool productsStored = false;
        std::string productsIdentity;
        store().inspect(
            kProducts,
            [&](const Json& v) {
                if (!v.is_string()) return;
                productsStored = true;
                productsIdentity = blobIdentity(std::string_view(v.get_ref<const std::string&>()));
            },
            caller);
        // The selection's megabytes too stay in the store: it is decoded where it is kept.
        SelectedSeen selectedSeen;
        store().inspect(
            kSelected, [&selectedSeen](const Json& v) { if (v.is_string()) selectedSeen = selectedSeenIn(v.get_ref<const std::string&>()); },
            caller);
        const bool present = selectedSeen.present;
        const bool selectedIsBlob = selectedSeen.blob;

        if (provider == AuthProvider::xboard) {
            log::info(QStringLiteral("Ignoring retired Xboard product cache"));
            bool flag = false;
            if (const auto selectedText = storedBytes(kSelected, caller)) {
                selected = co_await decodeSelectedText(*selectedText);
                if (selected && !selectedIsBlob) {
                    if (auto blob = co_await encryptSelectedProductForStorage(*selected))
                        store().write(kSelected, Json(std::move(*blob)), QStringLiteral("ProductService._reencryptSelectedProduct"),
                                      guard);
                }
                if (selected && guard.permits(QStringLiteral("retired selectedProduct decode recovery")))
                    resetSelectedProductDecryptFailCount();
                if (!selected && selectedIsBlob) flag = co_await _resolveTransientPreservationWithinBudget(guard);
            }
            ProductState state;
            if (selected && hasAnyList(*selected)) state.selectedProduct = selected;
            state.sourceProvider = AuthProvider::xboard;
            state.selectedProductUndecryptable = flag;
            co_return state;
        }

        launch().forgetDecoded();

        // The selection is decrypted once; only one that did not decode is tried again, after the
        // wait that gives a late keyring its chance.
        std::optional<UserProductsResponse> firstDecode;
        bool firstDecodeThrew = false;
        QByteArray selectedPlain;
        std::optional<crypto::Sha256Digest> selectedDigest;
        if (present) {
            try {
                firstDecode = co_await decodeStoredSelected(caller, &selectedPlain, &selectedSeen);
            } catch (const std::exception&) {
                firstDecodeThrew = true;
            }
        }
        const bool undecryptable = present && !firstDecode && !firstDecodeThrew && selectedIsBlob;
        if (present && !undecryptable) resetSelectedProductDecryptFailCount();
        bool flag = false;
        if (present && undecryptable) flag = co_await _resolveTransientPreservationWithinBudget(guard);

        if (present) {
            if (firstDecode) selected = std::move(firstDecode);
            else selected = co_await decodeStoredSelected(caller, &selectedPlain, &selectedSeen);
            if (selected) {
                if (selectedIsBlob && !selectedPlain.isEmpty()) {
                    selectedDigest = digestOf(selectedPlain);
                    rememberSealed(launch().sealedSelected, selectedSeen.identity, *selectedDigest, selectedSeen.revision);
                }
                if (!selectedIsBlob) {
                    if (auto blob = co_await encryptSelectedProductForStorage(*selected))
                        store().write(kSelected, Json(std::move(*blob)),
                                      QStringLiteral("ProductService._reencryptSelectedProduct"), guard);
                }
                resetSelectedProductDecryptFailCount();
                flag = false;
            } else if (flag) {
                log::warn(QStringLiteral("[ProductService.loadProductState] selectedProduct blob present but undecryptable "
                                         "(within retry budget); preserving the on-disk selection WITHOUT overwriting it"));
            }
            // The uuid is a proxy credential: only a short tag is logged.
            const auto id = selected ? selected->tryGetUuid() : std::nullopt;
            log::info(QStringLiteral("[ProductService.loadProductState] Parsed selectedProduct: ") +
                      (id ? redactedTag(*id) : QStringLiteral("unknown")) + QStringLiteral(" - Name: ") +
                      (selected && selected->name ? *selected->name : QStringLiteral("N/A")));
        } else {
            log::info(QStringLiteral("[ProductService.loadProductState] selectedProductJson was null."));
        }

        ProductState state;
        state.selectedProduct = selected;
        state.selectedProductUndecryptable = flag;
        // Told apart by its fingerprint; its text is let go before the list is decrypted.
        std::optional<TextFingerprint> selectedPrint;
        if (selected && selectedDigest) selectedPrint.emplace(selectedPlain, *selectedDigest);
        selectedPlain = QByteArray();
        if (!productsStored) co_return state;
        if (!timestamp) {
            log::warn(QStringLiteral("Product cache has no timestamp, treating as invalid"));
            co_await clearProductState(guard, present);
            co_return state;
        }
        if (!timestamp->is_number_integer()) throw std::runtime_error("products_timestamp is not an integer");
        const qint64 age = store().clock().epochMs() - timestamp->get<qint64>();
        if (age > kMaxCacheAgeMs) {
            log::info(QStringLiteral("Product cache is too old (%1 minutes), clearing").arg(age / 60000));
            co_await clearProductState(guard, present);
            co_return state;
        }

        std::optional<QList<UserProductsResponse>> products;
        // The selected product's records go while the list is decoded and are taken from its equal
        // there (mostly it has one; otherwise it is decoded again): a package of thousands of nodes
        // is not held twice at once.
        const bool selectedLetGo = selectedPrint.has_value();
        if (selectedLetGo) {
            selected.reset();
            state.selectedProduct.reset();
        }
        // Read where the store keeps it, not copied: a blob is split there and opened after; an
        // older form is parsed here. A text written meanwhile is the one read (and the
        // one the memo names).
        std::optional<SecureBlobService::Split> opening;
        std::optional<Json> legacy;
        quint64 productsRevision = 0;
        store().inspect(
            kProducts,
            [&](const Json& v) {
                if (!v.is_string()) return;
                const std::string& text = v.get_ref<const std::string&>();
                productsIdentity = blobIdentity(std::string_view(text));
                productsRevision = store().revision(kProducts);
                if (text.starts_with("v1:")) opening = SecureBlobService::split(text);
                else legacy = parseJson(text);
            },
            caller);
        const bool blobForm = opening.has_value();
        if (blobForm) {
            store().release(kProducts);
            // Opened once the stored text is let go: its megabytes are not held beside the plain text.
            const std::optional<QByteArray> plain = co_await SecureBlobService::instance().open(std::move(*opening));
            opening.reset();
            // The list is read straight from the text; the tree is built only for what that leaves to it.
            if (plain)
                products = readDecryptedText<std::optional<QList<UserProductsResponse>>>(
                               *plain,
                               [&](std::optional<QList<UserProductsResponse>>& out, JsonTextReader& in) {
                                   return readCachedProducts(out, in, selectedPrint ? &*selectedPrint : nullptr);
                               },
                               [](const Json& document) -> std::optional<QList<UserProductsResponse>> {
                                   bool hasList = false;
                                   auto list = cachedProductsFromTree(document, hasList);
                                   if (!hasList) return std::nullopt;
                                   return list;
                               })
                               .value_or(std::nullopt);
            if (plain && products) rememberSealed(launch().sealedProducts, productsIdentity, digestOf(*plain), productsRevision);
        } else if (legacy && legacy->is_array()) {
            // Rewritten whole as a blob; the stored timestamp stays.
            if (guard.permits(QStringLiteral("legacy products cache re-encryption"))) {
                try {
                    Json document{{"data", *legacy}};
                    QString blob = co_await SecureBlobService::instance().encryptJson(std::move(document));
                    co_await store().writeBlocking(kProducts, blob.toStdString(),
                                                   QStringLiteral("ProductService._reencryptProductsCache"));
                } catch (const std::exception& e) {
                    log::warn(QStringLiteral("[ProductService] legacy products cache kept in place: ") + errorText(e));
                }
            }
            bool hasList = false;
            products = cachedProductsFromTree(Json{{"data", std::move(*legacy)}}, hasList);
        }
        bool selectedInCacheText = false;
        if (selectedLetGo) {
            if (products && selectedPrint->foundAt && *selectedPrint->foundAt < products->size()) {
                selected = (*products)[*selectedPrint->foundAt];
                selectedInCacheText = true;
            } else {
                SelectedSeen again;
                selected = co_await decodeStoredSelected(caller, nullptr, &again);
                // Stored in another form than its equal in the list: the list's records are
                // taken, and the second copy of its nodes goes.
                if (selected && products)
                    for (const UserProductsResponse& p : *products)
                        if (p == *selected) {
                            selected = p;
                            break;
                        }
            }
            state.selectedProduct = selected;
        }
        selectedPrint.reset();
        if (!products) {
            log::warn(QStringLiteral("Product cache could not be decrypted; returning empty WITHOUT clearing the persisted "
                                     "cache (may be a transient keystore glitch)"));
            co_return state;
        }
        state.products = std::move(*products);
        state.sourceProvider = provider;
        // What the stored blobs seal, as the application will hold it: a save of the same is told at once.
        if (blobForm && launch().sealedProducts && launch().sealedProducts->blob == productsIdentity)
            launch().sealedProducts->products = state.products;
        if (state.selectedProduct && selectedIsBlob && launch().sealedSelected && launch().sealedSelected->blob == selectedSeen.identity) {
            launch().sealedSelected->selected = state.selectedProduct;
            launch().sealedSelected->cacheText = selectedInCacheText;
        }
        // Kept for the next read only when everything stored was read as it is stored.
        if (blobForm && !state.selectedProductUndecryptable && (!present || (selected && selectedIsBlob))) {
            launch().decoded = std::make_unique<DecodedState>(DecodedState{productsIdentity, selectedSeen.identity, productsRevision, selectedSeen.revision, *timestamp, provider, state});
        }
        co_return state;
    } catch (const std::exception& e) {
        log::error(QStringLiteral("Error loading product state: ") + errorText(e));
    }

    // Recovery: keep what can be kept of the selection, drop the unreadable cache.
    ProductState state;
    bool present = false;
    try {
        const auto selectedText = storedBytes(kSelected, QStringLiteral("ProductService.loadProductState.catch"));
        present = selectedText && !selectedText->empty();
        if (!selected && selectedText) selected = co_await decodeSelectedText(*selectedText);
        // The decode just made tells whether it decrypts: no second pass over the blob.
        const bool undecryptable = present && !selected && isBlobText(*selectedText);
        if (present && !undecryptable) resetSelectedProductDecryptFailCount();
        if (!selected && present && undecryptable)
            state.selectedProductUndecryptable = co_await _resolveTransientPreservationWithinBudget(guard);
    } catch (const std::exception& e) {
        log::error(QStringLiteral("Selected product recovery failed: ") + errorText(e));
        state.selectedProductUndecryptable = false;
    }
    state.selectedProduct = selected;
    co_await clearProductState(guard, present);
    co_return state;
}

Task<void> ProductService::clearProductState(std::optional<AccountWriteGuard> guard, bool preserveSelectedProduct) {
    launch().forgetDecoded();
    // Nothing of a cleared account's packages is held for it.
    launch().sealedProducts.reset();
    launch().sealedSelected.reset();
    try {
        if (guard && !guard->permits(QStringLiteral("product cache clear"))) co_return;
        const QString caller = QStringLiteral("ProductService.clearProductState");
        if (preserveSelectedProduct) {
            log::info(QStringLiteral("[ProductService.clearProductState] Preserving selectedProduct blob "
                                     "(present-but-undecryptable) during a cache-validity clear."));
        } else {
            store().remove(kSelected, caller, guard);
            resetSelectedProductDecryptFailCount();
        }
        for (const QString& key : {kProducts, kProvider, kTimestamp, kLastRefresh}) store().remove(key, caller, guard);
        if (g_refresh) g_refresh->clearCache();
    } catch (const std::exception& e) {
        log::error(QStringLiteral("Error clearing product state: ") + errorText(e));
    }
    co_return;
}

std::optional<QString> ProductService::safeGetUuid(const std::optional<UserProductsResponse>& product) {
    if (!product) return std::nullopt;
    const auto id = product->tryGetUuid();
    if (!id || id->isEmpty()) return std::nullopt;
    return id;
}

bool ProductService::productMatchesUuid(const UserProductsResponse& product, const QString& uuid) {
    const auto id = product.tryGetUuid();
    return id && *id == uuid;
}

std::optional<UserProductsResponse> ProductService::findProductByUuid(const QList<UserProductsResponse>& products,
                                                                      const std::optional<QString>& uuid) {
    if (!uuid || uuid->isEmpty()) return std::nullopt;
    for (const auto& p : products)
        if (productMatchesUuid(p, *uuid)) return p;
    return std::nullopt;
}

std::optional<UserProductsResponse> ProductService::pickFirstUsableProduct(const QList<UserProductsResponse>& products) {
    for (const auto& p : products)
        if ((p.classic && !p.classic->isEmpty()) || (p.newSystem && !p.newSystem->isEmpty())) return p;
    if (products.isEmpty()) return std::nullopt;
    return products.first();
}

std::optional<StoredProductMatch> ProductService::matchStoredProductDetailed(
    const std::optional<UserProductsResponse>& stored, const QList<UserProductsResponse>& products) {
    if (!stored || products.isEmpty()) return std::nullopt;
    QStringList candidates;
    const auto add = [&](const std::optional<QString>& id) {
        if (id && !id->isEmpty() && !candidates.contains(*id)) candidates << *id;
    };
    add(safeGetUuid(stored));
    add(stored->uuid);
    if (stored->package)
        for (const auto& p : *stored->package) add(p.uuid);
    for (const QString& id : candidates)
        for (const auto& p : products)
            if (productMatchesUuid(p, id)) return StoredProductMatch{p, false};
    if (stored->name && !stored->name->isEmpty())
        for (const auto& p : products)
            if (p.name == stored->name) return StoredProductMatch{p, true};
    return std::nullopt;
}

std::optional<UserProductsResponse> ProductService::matchStoredProduct(const std::optional<UserProductsResponse>& stored,
                                                                       const QList<UserProductsResponse>& products) {
    auto match = matchStoredProductDetailed(stored, products);
    if (!match) return std::nullopt;
    return match->product;
}

std::optional<UserClassicVmessProduct> ProductService::findMatchingNode(const UserProductsResponse& product,
                                                                        const UserClassicVmessProduct& node) {
    if (!product.classic) return std::nullopt;
    for (const auto& n : *product.classic)
        if (n.address == node.address && n.port == node.port) return n;
    return std::nullopt;
}

} // namespace qn
