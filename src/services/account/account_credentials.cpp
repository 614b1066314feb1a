#include "services/account/account_credentials.h"

#include "exceptions/plain_exception.h"
#include "storage/secure_storage_service.h"

namespace qn {

Task<AccountCredentials> KeyringAccountCredentials::requireCredentials() {
    std::optional<QString> email, password;
    bool unavailable = false;
    try {
        email = co_await _storage.readValueOrThrow(QStringLiteral("secure_email"));
        password = co_await _storage.readValueOrThrow(QStringLiteral("secure_password"));
    } catch (const KeyringError&) {
        unavailable = true;
    }
    if (unavailable) throw PlainException(QString::fromLatin1(kTemporarilyUnavailable));
    const QString trimmed = email.value_or(QString()).trimmed();
    if (trimmed.isEmpty() || password.value_or(QString()).isEmpty()) throw PlainException(QString::fromLatin1(kNoCredentials));
    co_return AccountCredentials{trimmed, *password};
}

} // namespace qn
