#pragma once
// What the settings sync tells the person; the application's notice presenter words it. The sync
// itself shows nothing.
#include <QStringList>

namespace qn {

class SyncNotices {
public:
    virtual ~SyncNotices() = default;
    // True once a window can show a message.
    virtual bool canShowSyncNotices() const = 0;
    // The account keeps refusing this device's settings: automatic uploads of the edit stopped.
    virtual void settingsUploadStopped() = 0;
    // Synced domain rules keep these push-service domains off the proxy.
    virtual void syncedRulesShadowPushDomains(const QStringList& domains) = 0;
};

} // namespace qn
