#include "services/account/account_credentials.h"

#include "exceptions/plain_exception.h"
#include "storage/secure_storage_service.h"

namespace qn {

Task<AccountCredentials> KeyringAccountCredentials::requireCredentials() {
    std::optional<RequiredCredentials> found;
    QString failure;
    try {
        found = co_await _storage.requireCredentials();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The account API words its failures from a plain message.
    if (!found) throw PlainException(failure);
    co_return AccountCredentials{found->email, found->password};
}

} // namespace qn
