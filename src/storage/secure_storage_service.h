#pragma once
// The platform keyring (Secret Service through QtKeychain) behind a small interface. When the
// keyring cannot store a value, the value is held in memory for this session only.
#include "core/async/task.h"

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qn {

class KeyringError : public std::runtime_error {
public:
    KeyringError(const QString& message, bool backendUnavailable)
        : std::runtime_error(message.toStdString()), _backendUnavailable(backendUnavailable) {}
    // No keyring service answers at all (no Secret Service on the session bus).
    bool backendUnavailable() const { return _backendUnavailable; }

private:
    bool _backendUnavailable;
};

class KeyringBackend {
public:
    virtual ~KeyringBackend() = default;
    // nullopt: no entry. Throws KeyringError.
    virtual Task<std::optional<QString>> read(QString key) = 0;
    virtual Task<void> write(QString key, QString value) = 0;
};

class QtKeychainBackend final : public KeyringBackend {
public:
    explicit QtKeychainBackend(QString service = QStringLiteral("com.zelquist.quorbixnet"), int timeoutMs = 15000)
        : _service(std::move(service)), _timeoutMs(timeoutMs) {}
    Task<std::optional<QString>> read(QString key) override;
    Task<void> write(QString key, QString value) override;

private:
    QString _service;
    int _timeoutMs;
};

// In-memory keyring for tests, with switches that make it fail.
class FakeKeyringBackend final : public KeyringBackend {
public:
    Task<std::optional<QString>> read(QString key) override;
    Task<void> write(QString key, QString value) override;

    std::map<QString, QString> entries;
    bool failReads = false;
    bool failWrites = false;
    bool unavailable = false;
    int reads = 0;
    int writes = 0;
};

class SecureStorageService {
public:
    static SecureStorageService& instance();
    explicit SecureStorageService(std::shared_ptr<KeyringBackend> backend = {});

    // Keyring errors propagate; with no entry (or no keyring service at all) the session fallback
    // answers, none when it holds nothing.
    Task<std::optional<QString>> readValueOrThrow(QString key);
    // Never throws: a failed keyring write keeps the value in the session fallback.
    Task<void> writeValue(QString key, QString value);

    bool heldInSessionOnly(const QString& key) const { return _session.count(key) > 0; }
    void setBackendForTests(std::shared_ptr<KeyringBackend> backend) {
        _backend = std::move(backend);
        _session.clear();
    }

private:
    std::shared_ptr<KeyringBackend> _backend;
    std::map<QString, QString> _session;
};

} // namespace qn
