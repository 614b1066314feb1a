#pragma once
// Refusals of a Direct Priority document.
#include <QString>
#include <stdexcept>

namespace qn {

// Declared order is fixed (other code switches on the index).
enum class DirectPriorityConfigFailureReason {
    triggerMissing,
    customRulesConflict,
    triggerBundledAssetUnavailable,
    triggerIntegrityMismatch,
    fakeIpCacheUnavailable,
    fakeIpCacheRemotelyDisabled,
};
QString directPriorityConfigFailureReasonName(DirectPriorityConfigFailureReason reason);

class DirectPriorityConfigException : public std::runtime_error {
public:
    DirectPriorityConfigException(DirectPriorityConfigFailureReason reason, QString detail);
    DirectPriorityConfigFailureReason reason;
    QString detail;
    QString code() const { return directPriorityConfigFailureReasonName(reason); }
};

} // namespace qn
