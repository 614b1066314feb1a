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
    DirectPriorityConfigFailureReason reason() const { return _reason; }
    const QString& detail() const { return _detail; }
    QString code() const { return directPriorityConfigFailureReasonName(_reason); }

private:
    DirectPriorityConfigFailureReason _reason;
    QString _detail;
};

} // namespace qn
