#pragma once
// The core's proxy groups and traffic statistics. Start-up creates and registers it for the whole
// process; this build never subscribes to the core, so both values stay empty and its calls change
// nothing that anybody sees.
#include "core/async/task.h"
#include "services/account/app_state_types.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace qn {

// One selector or URL-test group of the core as its controller names it.
struct SBGroup {
    QString name;
    QString type;
    QString now;
    QList<QString> all;
    bool operator==(const SBGroup&) const = default;
};

// The core's traffic counters in bytes.
struct SBStats {
    qint64 upload = 0;
    qint64 download = 0;
    bool operator==(const SBStats&) const = default;
};

class SingboxGroupsService {
public:
    SingboxGroupsService() = default;
    ~SingboxGroupsService();
    SingboxGroupsService(const SingboxGroupsService&) = delete;
    SingboxGroupsService& operator=(const SingboxGroupsService&) = delete;

    ValueNotifier<QList<SBGroup>> groups;
    ValueNotifier<std::optional<SBStats>> stats{std::nullopt};

    // Reads the groups and answers nothing: no group is resolved in this build.
    std::optional<SBGroup> groupByTag(const QString& tag) const;
    // Cancels both subscriptions (none was ever opened), forgets them and empties both values.
    Task<> stopListening();
    // What the owner runs when it disposes of the service.
    Task<> onClose();

    bool listening() const { return static_cast<bool>(_groupsSubscription) || static_cast<bool>(_statsSubscription); }

private:
    // The cancels of the two streams; never set, as no stream is opened.
    std::function<Task<void>()> _groupsSubscription;
    std::function<Task<void>()> _statsSubscription;
};

} // namespace qn
