#include "services/vpn/singbox_groups_service.h"

#include "core/log/log.h"
#include "core/service_root.h"
#include "utils/common_utils.h"

namespace qn {

SingboxGroupsService& SingboxGroupsService::instance() { return RootInstance<SingboxGroupsService>::get("SingboxGroupsService"); }

SingboxGroupsService::~SingboxGroupsService() = default;

std::optional<SBGroup> SingboxGroupsService::groupByTag(const QString& tag) const {
    const QList<SBGroup>& all = groups.value();
    Q_UNUSED(all);
    Q_UNUSED(tag);
    return std::nullopt;
}

Task<> SingboxGroupsService::stopListening() {
    std::function<Task<void>()> groupsCancel = std::move(_groupsSubscription);
    std::function<Task<void>()> statsCancel = std::move(_statsSubscription);
    _groupsSubscription = {};
    _statsSubscription = {};
    co_await safeCancelStream(std::move(groupsCancel), QStringLiteral("sb_groups"));
    co_await safeCancelStream(std::move(statsCancel), QStringLiteral("sb_stats"));
    groups.setValue({});
    stats.setValue(std::nullopt);
}

Task<> SingboxGroupsService::onClose() { co_await stopListening(); }

} // namespace qn
