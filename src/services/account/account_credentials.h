#pragma once
// The credential store's source of the signed-in account's credentials.
#include "storage/account_credential_source.h"

namespace qn {

class SecureStorageService;

// The signed-in account as the credential store hands it out (session pair, keyring, fallbacks).
class KeyringAccountCredentials final : public AccountCredentialSource {
public:
    explicit KeyringAccountCredentials(SecureStorageService& storage) : _storage(storage) {}
    Task<AccountCredentials> requireCredentials() override;

private:
    SecureStorageService& _storage;
};

} // namespace qn
