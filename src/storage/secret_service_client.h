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

// handOver: this path cannot tell (no answer it understands, no default collection, the
// encrypted transfer refused); the caller asks QtKeychain instead.
enum class Outcome { done, handOver };

struct ReadResult {
    Outcome outcome = Outcome::handOver;
    std::optional<QString> value;
};

// Each D-Bus call and each prompt is bounded by timeoutMs. A service that answered and then
// failed throws KeyringError (never "unavailable").
Task<ReadResult> readEntry(QString service, QString key, int timeoutMs);
Task<Outcome> writeEntry(QString service, QString key, QString value, int timeoutMs);
Task<Outcome> removeEntry(QString service, QString key, int timeoutMs);

// The longest secret accepted either way.
inline constexpr qsizetype kMaxSecretBytes = 64 * 1024;

// Receives a prompt object's Completed signal (QtDBus delivers signals to slots only).
class PromptWatch : public QObject {
    Q_OBJECT
public:
    bool completed = false;
    bool dismissed = true;
Q_SIGNALS:
    void finished();
public Q_SLOTS:
    void onCompleted(bool wasDismissed, const QDBusVariant& result);
};

} // namespace qn::secret_service
