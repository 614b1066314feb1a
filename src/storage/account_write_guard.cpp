#include "storage/account_write_guard.h"

#include "core/log/log.h"

namespace qn {

namespace {
quint64& generationSlot() {
    static quint64 generation = 1;
    return generation;
}
} // namespace

AccountWriteGuard AccountWriteGuard::session(const QString& purpose) { return {purpose, generationSlot()}; }
AccountWriteGuard AccountWriteGuard::unbound(const QString& purpose) { return {purpose, std::nullopt}; }

bool AccountWriteGuard::canWrite() const { return !_generation || *_generation == generationSlot(); }

bool AccountWriteGuard::permits(const QString& purpose) const {
    if (canWrite()) return true;
    log::warn(QStringLiteral("\u26d4 Account write REFUSED (") + purpose + QStringLiteral("): the ") + _purpose +
              QStringLiteral(" that authorised it no longer speaks for the current session"));
    return false;
}

quint64 AccountWriteGuard::currentSessionGeneration() { return generationSlot(); }
quint64 AccountWriteGuard::advanceSessionGeneration() { return ++generationSlot(); }

} // namespace qn
