#pragma once
// For controllers of views that show remotely locked controls: every accepted remote
// configuration rebuilds them. Subscribes on construction, unsubscribes before the host's own
// teardown runs.
#include "services/settings/remote_config_service.h"

#include <QMetaObject>
#include <QObject>

namespace qn {

class RemoteConfigRevisionListener {
public:
    explicit RemoteConfigRevisionListener(RemoteConfigService* service = nullptr)
        : _service(service ? service : &RemoteConfigService::instance()) {
        _connection = QObject::connect(_service, &RemoteConfigService::configRevisionChanged, [this](int) {
            if (isMounted()) {
                onRemoteConfigChanged();
                requestRebuild();
            }
        });
    }
    virtual ~RemoteConfigRevisionListener() { unsubscribe(); }

    void unsubscribe() { QObject::disconnect(_connection); }
    int configRevision() const { return _service->configRevision(); }

protected:
    // The host's reaction to a new document; nothing by default.
    virtual void onRemoteConfigChanged() {}
    // Asks the view to rebuild (a controller emits its change signals here).
    virtual void requestRebuild() = 0;
    virtual bool isMounted() const { return true; }

private:
    RemoteConfigService* _service;
    QMetaObject::Connection _connection;
};

} // namespace qn
