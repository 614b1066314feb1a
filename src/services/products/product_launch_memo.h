#pragma once
// What the product cache keeps for one launch: whether this launch already counted an undecryptable
// selected product against its budget, and the last stored state it decoded whole. One per root,
// so a new root is a new launch.
#include "core/crypto/crypto.h"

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
    // text it seals and the epoch of the key that sealed it.
    struct Sealed {
        std::string blob;
        crypto::Sha256Digest plain{};
        quint64 keyEpoch = 0;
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
