#pragma once
// A fresh blob service over a test's keyring, bound as the process's for code that reaches it
// through its instance (the product cache, the selected-node record); and the product cache's memo
// of one launch, bound the same way.
#include "core/service_root.h"
#include "services/products/product_launch_memo.h"
#include "storage/secure_blob_service.h"

namespace qn::test {

struct BoundBlobs {
    explicit BoundBlobs(SecureStorageService& storage) : blobs(storage) {}
    SecureBlobService blobs;
    RootBinding<SecureBlobService> binding{blobs, "SecureBlobService"};
};

// A fresh one is a new launch: nothing decoded yet, no undecryptable selection counted.
struct BoundLaunchMemo {
    ProductLaunchMemo memo;
    RootBinding<ProductLaunchMemo> binding{memo, "ProductLaunchMemo"};
};

} // namespace qn::test
