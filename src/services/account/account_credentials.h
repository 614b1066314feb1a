#pragma once
// Where the account API reads the signed-in account's credentials from: the credential store
// implements it.
#include "core/async/task.h"

#include <QString>

namespace qn {

struct AccountCredentials {
    QString email;
    QString password;
};

class AccountCredentialSource {
public:
    static constexpr const char* kNoCredentials = "No stored credentials found. Please log in first.";
    static constexpr const char* kTemporarilyUnavailable =
        "Credentials are temporarily unavailable. Please wait a moment and try again.";

    virtual ~AccountCredentialSource() = default;
    // Both texts non-empty; otherwise fails with a PlainException of one of the two messages above.
    virtual Task<AccountCredentials> requireCredentials() = 0;
};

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
