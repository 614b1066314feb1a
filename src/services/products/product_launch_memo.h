#pragma once
// What the product cache keeps for one launch: whether this launch already counted an undecryptable
// selected product against its budget, and the last stored state it decoded whole. One per root,
// so a new root is a new launch.
#include "core/crypto/crypto.h"
#include "models/products/product_models.h"

#include <QList>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <string>

namespace qn {

class ProductLaunchMemo {
public:
    // Defined beside the decoding that fills it.
    struct Decoded;
    // A blob as this launch last read or sealed it: the stored text's identity, the digest of the
    // text it seals and the epoch of the key that sealed it. `storeRevision` is the store's revision
    // of the key when the stored text was last seen to be this one (0: not known).
    // What it seals, while the application holds the same: its lists are shared, not copied, and a
    // save of the same value needs neither its text nor a look at the stored one. Dropped with the
    // cache.
    struct Sealed {
        std::string blob;
        crypto::Sha256Digest plain{};
        quint64 keyEpoch = 0;
        quint64 storeRevision = 0;
        std::optional<QList<UserProductsResponse>> products;
        std::optional<UserProductsResponse> selected;
        // The selection's blob seals the text the cache holds for its equal.
        bool cacheText = false;
    };

    ProductLaunchMemo();
    ~ProductLaunchMemo();
    ProductLaunchMemo(const ProductLaunchMemo&) = delete;
    ProductLaunchMemo& operator=(const ProductLaunchMemo&) = delete;

    // The root's; fails loudly when no root is bound.
    static ProductLaunchMemo& instance();

    // Drops the last decode: the next load decodes the stored state again.
    void forgetDecoded();

    bool decryptFailCounted = false;
    std::unique_ptr<Decoded> decoded;
    std::optional<Sealed> sealedProducts;
    std::optional<Sealed> sealedSelected;
};

} // namespace qn
