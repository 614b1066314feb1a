#pragma once
// The account's services behind the add-on's "subscriptions.php": list, pending checks (batch
// and one by one), cancel with a reason and undo. Broken replies go through the server's
// respondOnce on endpointPath().
#include "fake_billing.h"

#include <QHash>
#include <QList>
#include <QString>

namespace qn::fake {

struct FakeService {
    Json record;  // the list row as the add-on sends it ("id" among its members)
    bool pendingCancellation = false;
    QString cancelReason;  // the reason of the last cancel
};

class FakeSubscriptions {
public:
    static QString endpointPath();

    FakeSubscriptions(FakeAccountServer& server, FakeBilling& billing);

    // A list row with the members every service carries; extra members replace or add to them.
    static Json serviceRecord(qint64 id, const QString& name, const QString& status, Json extra = Json::object());
    FakeService& addService(const QString& email, Json record, bool pendingCancellation = false);
    FakeService* service(const QString& email, qint64 id);

private:
    FakeResponse handle(const RecordedRequest& request);

    FakeBilling& _billing;
    QHash<QString, QList<FakeService>> _services;  // by e-mail in lower case
};

} // namespace qn::fake
