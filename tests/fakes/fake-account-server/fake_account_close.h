#pragma once
// Closing an account: "closeclient.php" (API identifier and secret in the JSON body, no API
// headers) and the App Store billing lookup "check_iap_user.php" (GET with the address in the
// query). A closed account answers "closed" to account_status.php through the billing fake.
#include "fake_billing.h"

#include <QHash>
#include <QString>

namespace qn::fake {

class FakeAccountClose {
public:
    FakeAccountClose(FakeAccountServer& server, FakeBilling& billing);

    // What check_iap_user.php answers as `is_iap_user` for an address (default the number 0).
    void setIapUser(const QString& email, Json isIapUser) { _iap.insert(email.trimmed().toLower(), std::move(isIapUser)); }

private:
    FakeResponse close(const RecordedRequest& request);
    FakeResponse iapLookup(const RecordedRequest& request);

    FakeBilling& _billing;
    QHash<QString, Json> _iap;
};

} // namespace qn::fake
