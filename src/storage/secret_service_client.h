#pragma once
// Keyring entries read, written and removed over the Secret Service's D-Bus interface, on the
// process's session bus, so that the keyring library (libsecret with GLib, which can never be
// unloaded) stays out of the process. The entries are the ones QtKeychain stores.
#include "core/async/task.h"

#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <optional>

namespace qn::secret_service {

// handOver: only a write to a keyring without a default collection, which QtKeychain's library
// creates; the service was seen to take the encrypted transfer first. Nothing else is handed over:
// a service that refuses the encrypted transfer gets no secret at all.
enum class Outcome { done, handOver };

struct ReadResult {
    Outcome outcome = Outcome::handOver;
    std::optional<QString> value;
};

// The bus calls of each operation share one bound of timeoutMs (shorter after a service let one
// run out); a prompt waits for the person's answer without a bound, and is never withdrawn.
// Failures throw KeyringError with their kind.
Task<ReadResult> readEntry(QString service, QString key, int timeoutMs);
Task<Outcome> writeEntry(QString service, QString key, QString value, int timeoutMs);
Task<Outcome> removeEntry(QString service, QString key, int timeoutMs);
// Whether the Secret Service holds an item for the entry, locked or not; none when no service
// answers the question.
Task<std::optional<bool>> entryPresent(QString service, QString key, int timeoutMs);

// The longest secret accepted either way.
inline constexpr qsizetype kMaxSecretBytes = 64 * 1024;

// Receives a prompt object's Completed signal (QtDBus delivers signals to slots only).
class PromptWatch : public QObject {
    Q_OBJECT
public:
    bool completed = false;
    bool dismissed = true;
    // Ended without an answer (the service went away, or the application quits).
    bool abandoned = false;
Q_SIGNALS:
    void finished();
public Q_SLOTS:
    void onCompleted(bool wasDismissed, const QDBusVariant& result);
    void abandon();
};

} // namespace qn::secret_service
