#pragma once
// Permission of one account-scoped storage write, bound to the sign-in session that issued it.
// Once that session has ended (sign-out, account switch) the write is refused.
#include <QString>
#include <optional>

namespace qn {

class AccountWriteGuard {
public:
    // Bound to the current sign-in session generation.
    static AccountWriteGuard session(const QString& purpose);
    // Not bound to anything: always allowed.
    static AccountWriteGuard unbound(const QString& purpose);

    bool canWrite() const;
    // Same answer as canWrite; a refusal prints the refusal line naming the asking purpose.
    bool permits(const QString& purpose) const;
    const QString& purpose() const { return _purpose; }

    // The sign-in session generation: raised when a session begins or ends.
    static quint64 currentSessionGeneration();
    static quint64 advanceSessionGeneration();

private:
    AccountWriteGuard(QString purpose, std::optional<quint64> generation)
        : _purpose(std::move(purpose)), _generation(generation) {}
    QString _purpose;
    std::optional<quint64> _generation;
};

} // namespace qn
