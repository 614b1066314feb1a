#pragma once
// Where the account API and the settings sync read the signed-in account's credentials from: the
// credential store implements it.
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

} // namespace qn
