#pragma once
// Sign-in session generations and the permission every account-scoped write carries. Work captures
// a generation (or a guard) before it awaits and checks it right before it writes, so a result that
// arrives for a replaced session is dropped instead of overwriting its successor's state.
#include "core/async/shared_future.h"
#include "core/async/task.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qn {

enum class AuthSessionChange { credentialsCommitted, credentialsCleared };
enum class TeardownWaitResult { settled, timedOut };
enum class TeardownClaimRefusal { staleSession, teardownInProgress };

// Exclusive claim of one forced sign-out on the session it tears down.
class AuthTeardownClaim {
public:
    qint64 generation() const { return _generation; }
    bool revoked() const { return _revoked; }
    bool isCurrent() const;
    void revoke();

private:
    friend class AuthSessionGeneration;
    AuthTeardownClaim(qint64 generation, std::shared_ptr<Completer<void>> completion)
        : _generation(generation), _completion(std::move(completion)) {}
    qint64 _generation;
    bool _revoked = false;
    std::shared_ptr<Completer<void>> _completion;
};

// Process-wide and never stored: every process starts afresh.
class AuthSessionGeneration {
public:
    using EndListener = std::function<void()>;
    using ListenerId = quint64;

    static qint64 current();
    static qint64 commitEpoch();
    static qint64 endCount();

    // Only the session credential cache begins generations.
    static void begin(AuthSessionChange change);
    static void publishEnd();
    static std::shared_ptr<AuthTeardownClaim> claimTeardown(qint64 generation,
                                                            const std::function<void(TeardownClaimRefusal)>& onRefused);
    // The claimant calls it exactly once, also after a failure or a time-out.
    static void release(const std::shared_ptr<AuthTeardownClaim>& claim);
    static Task<TeardownWaitResult> awaitPendingTeardown();
    static constexpr qint64 pendingTeardownWaitMs = 10000;

    static ListenerId addEndedListener(EndListener listener);
    static void removeEndedListener(ListenerId id);

private:
    friend class AuthTeardownClaim;
};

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
    AccountWriteGuard(StillCurrent stillCurrent, std::optional<qint64> generation,
                      std::shared_ptr<AuthTeardownClaim> claim, std::optional<qint64> commitEpoch, QString label)
        : _stillCurrent(std::move(stillCurrent)), _generation(generation), _claim(std::move(claim)),
          _commitEpoch(commitEpoch), _label(std::move(label)) {}
    StillCurrent _stillCurrent;
    std::optional<qint64> _generation;
    std::shared_ptr<AuthTeardownClaim> _claim;
    std::optional<qint64> _commitEpoch;
    QString _label;
};

} // namespace qn
