#include "services/vpn/config/config_adapter_errors.h"

namespace qn {

QString directPriorityConfigFailureReasonName(DirectPriorityConfigFailureReason reason) {
    switch (reason) {
    case DirectPriorityConfigFailureReason::triggerMissing: return QStringLiteral("triggerMissing");
    case DirectPriorityConfigFailureReason::customRulesConflict: return QStringLiteral("customRulesConflict");
    case DirectPriorityConfigFailureReason::triggerBundledAssetUnavailable:
        return QStringLiteral("triggerBundledAssetUnavailable");
    case DirectPriorityConfigFailureReason::triggerIntegrityMismatch: return QStringLiteral("triggerIntegrityMismatch");
    case DirectPriorityConfigFailureReason::fakeIpCacheUnavailable: return QStringLiteral("fakeIpCacheUnavailable");
    case DirectPriorityConfigFailureReason::fakeIpCacheRemotelyDisabled:
        return QStringLiteral("fakeIpCacheRemotelyDisabled");
    }
    return {};
}

DirectPriorityConfigException::DirectPriorityConfigException(DirectPriorityConfigFailureReason reason, QString detail)
    : std::runtime_error(("DirectPriorityConfigException(" + directPriorityConfigFailureReasonName(reason) + ": " + detail +
                          ")")
                             .toStdString()),
      _reason(reason),
      _detail(std::move(detail)) {}

} // namespace qn
