#pragma once
// A fresh blob service over a test's keyring, bound as the process's for code that reaches it
// through its instance (the product cache, the selected-node record).
#include "core/service_root.h"
#include "storage/secure_blob_service.h"

namespace qn::test {

struct BoundBlobs {
    explicit BoundBlobs(SecureStorageService& storage) : blobs(storage) {}
    SecureBlobService blobs;
    RootBinding<SecureBlobService> binding{blobs, "SecureBlobService"};
};

} // namespace qn::test
