#pragma once
// Sign-in session generations and the permission every account-scoped write carries. Work captures
// a generation (or a guard) before it awaits and checks it right before it writes, so a result that
// arrives for a replaced session is dropped instead of overwriting its successor's state.
#include "storage/auth_session_generation.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qn {

class AccountWriteGuard {
public:
    using StillCurrent = std::function<bool()>;

    // Bound to the session generation current now.
    static AccountWriteGuard session(const QString& label, StillCurrent stillCurrent = {});
    // Bound to the commit epoch: survives credential clears, stops at the next sign-in commit.
    static AccountWriteGuard teardown(const QString& label);
    static AccountWriteGuard forClaim(std::shared_ptr<AuthTeardownClaim> claim);
    // A write the user asked for directly: always permitted.
    static const AccountWriteGuard& userInitiated();
    // Bound to nothing, under the caller's own label: always permitted.
    static AccountWriteGuard unbound(const QString& label);

    bool canWrite() const;
    // Same answer as canWrite; a refusal logs the asking purpose and this guard's label.
    bool permits(const QString& purpose) const;
    const QString& label() const { return _label; }

private:
    AccountWriteGuard(StillCurrent stillCurrent, std::optional<quint64> generation,
                      std::shared_ptr<AuthTeardownClaim> claim, std::optional<quint64> commitEpoch, QString label)
        : _stillCurrent(std::move(stillCurrent)), _generation(generation), _claim(std::move(claim)),
          _commitEpoch(commitEpoch), _label(std::move(label)) {}
    StillCurrent _stillCurrent;
    std::optional<quint64> _generation;
    std::shared_ptr<AuthTeardownClaim> _claim;
    std::optional<quint64> _commitEpoch;
    QString _label;
};

} // namespace qn
