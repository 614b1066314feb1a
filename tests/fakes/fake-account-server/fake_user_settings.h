#pragma once
// The account's synced settings behind "user_settings.php": upload with a base (the server's hash
// of the copy it replaces, or "absent" for the first copy), download, and the two refusals a stale
// or missing base gets (409 with the current copy). Broken replies go through the server's
// respondOnce on endpointPath().
#include "fake_billing.h"

#include <QHash>
#include <QString>

namespace qn::fake {

struct FakeSettingsCopy {
    Json settings;
    QString hash;
    QString syncedAt;
};

class FakeUserSettings {
public:
    static QString endpointPath();  // the add-on's "user_settings.php"

    FakeUserSettings(FakeAccountServer& server, FakeBilling& billing);

    // The copy stored for the account (by e-mail as signed in); none before the first upload.
    const FakeSettingsCopy* copy(const QString& email) const;
    // Puts a copy on the server as another device would.
    void store(const QString& email, Json settings);
    // The server's hash of a payload: SHA-256 of its compact JSON.
    static QString hashOf(const Json& settings);

private:
    FakeResponse handle(const RecordedRequest& request);

    FakeBilling& _billing;
    QHash<QString, FakeSettingsCopy> _copies;
    int _revision = 0;
};

} // namespace qn::fake
