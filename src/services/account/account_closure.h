#pragma once
// Closing the signed-in account at the service ("closeclient.php"). The request carries the API
// identifier and secret in its body (no API headers) with the stored credentials; it is sent once,
// never again to another origin. When the answer is not a clear success the service is asked
// whether the account is closed anyway; only a clear success or an authoritative "closed" counts.
#include "core/async/task.h"
#include "services/account/whmcs_service.h"

#include <QString>
#include <optional>

namespace qn {

class AccountCredentialSource;

// The request is sent only while the stored account is the one the deletion was started for.
bool credentialsStillMatch(const QString& storedEmail, const QString& flowEmail);

// The typed-confirmation field's input rule: an edit that inserts two or more characters at once
// (a paste, a drop, a completion) is dropped; typing, deleting and one-character replacements pass.
QString noPasteEdit(const QString& oldValue, const QString& newValue);

struct AccountClosureOutcome {
    enum Kind {
        closed,          // the service closed it (or its status check says it is closed)
        noCredentials,   // nothing sent
        accountChanged,  // another account is signed in now; nothing sent
        refused,         // the service answered and did not close it: "Failed to delete account: " + detail
        failed,          // the request failed: "Error: " + detail
    } kind = failed;
    QString detail;
};

class AccountClosureService {
public:
    explicit AccountClosureService(AccountApiContext context) : _ctx(context) {}

    Task<AccountClosureOutcome> closeAccount(QString flowEmail);

private:
    Task<bool> _isClosedAfterAttempt(QString storedEmail);

    AccountApiContext _ctx;
};

} // namespace qn
