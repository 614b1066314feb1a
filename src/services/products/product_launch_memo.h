#pragma once
// What the product cache keeps for one launch: whether this launch already counted an undecryptable
// selected product against its budget, and the last stored state it decoded whole. One per root,
// so a new root is a new launch.
#include <memory>

namespace qn {

class ProductLaunchMemo {
public:
    // Defined beside the decoding that fills it.
    struct Decoded;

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
};

} // namespace qn
