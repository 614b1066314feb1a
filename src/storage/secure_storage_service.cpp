#include "storage/secure_storage_service.h"

#include "core/async/spawn.h"
#include "core/log/log.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <qt6keychain/keychain.h>

#include <chrono>

namespace qn {

namespace {
// True when a Secret Service is running or can be started on the session bus.
bool secretServiceReachable() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(name)) return true;
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(name);
}

KeyringError errorOf(const QKeychain::Job& job) {
    const auto code = job.error();
    const bool unavailable = code == QKeychain::NoBackendAvailable || code == QKeychain::NotImplemented ||
                             (code == QKeychain::OtherError && !secretServiceReachable());
    return KeyringError(QStringLiteral("keyring error %1: %2").arg(int(code)).arg(job.errorString()), unavailable);
}
} // namespace

Task<std::optional<QString>> QtKeychainBackend::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();
    auto finished = co_await qCoro(job, &QKeychain::Job::finished, std::chrono::milliseconds(_timeoutMs));
    if (!finished) {
        job->setAutoDelete(true);  // let it clean up when it eventually ends
        throw KeyringError(QStringLiteral("keyring read timed out"), false);
    }
    const auto code = job->error();
    std::optional<QString> value;
    std::optional<KeyringError> failure;
    if (code == QKeychain::NoError) value = job->textData();
    else if (code != QKeychain::EntryNotFound) failure = errorOf(*job);
    job->deleteLater();
    if (failure) throw *failure;
    co_return value;
}

Task<void> QtKeychainBackend::write(QString key, QString value) {
    auto* job = new QKeychain::WritePasswordJob(_service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    job->start();
    auto finished = co_await qCoro(job, &QKeychain::Job::finished, std::chrono::milliseconds(_timeoutMs));
    if (!finished) {
        job->setAutoDelete(true);
        throw KeyringError(QStringLiteral("keyring write timed out"), false);
    }
    std::optional<KeyringError> failure;
    if (job->error() != QKeychain::NoError) failure = errorOf(*job);
    job->deleteLater();
    if (failure) throw *failure;
}

Task<std::optional<QString>> FakeKeyringBackend::read(QString key) {
    ++reads;
    if (unavailable) throw KeyringError(QStringLiteral("no keyring service"), true);
    if (failReads) throw KeyringError(QStringLiteral("keyring read refused"), false);
    auto it = entries.find(key);
    if (it == entries.end()) co_return std::nullopt;
    QString copy = it->second;  // co_return moves from what it names
    co_return copy;
}

Task<void> FakeKeyringBackend::write(QString key, QString value) {
    ++writes;
    if (unavailable) throw KeyringError(QStringLiteral("no keyring service"), true);
    if (failWrites) throw KeyringError(QStringLiteral("keyring write refused"), false);
    entries[key] = value;
    co_return;
}

SecureStorageService& SecureStorageService::instance() {
    static SecureStorageService service;
    return service;
}

SecureStorageService::SecureStorageService(std::shared_ptr<KeyringBackend> backend)
    : _backend(backend ? std::move(backend) : std::make_shared<QtKeychainBackend>()) {}

Task<std::optional<QString>> SecureStorageService::readValueOrThrow(QString key) {
    std::optional<QString> value;
    try {
        value = co_await _backend->read(key);
    } catch (const KeyringError& e) {
        if (!e.backendUnavailable()) throw;
        value.reset();
    }
    if (value) co_return value;
    auto it = _session.find(key);
    if (it == _session.end()) co_return std::nullopt;
    QString copy = it->second;  // co_return moves from what it names
    co_return copy;
}

Task<void> SecureStorageService::writeValue(QString key, QString value) {
    try {
        co_await _backend->write(key, value);
        _session.erase(key);
    } catch (...) {
        _session[key] = value;
        log::warn(QStringLiteral("[SecureStorageService] Keyring write failed for ") + key +
                  QStringLiteral("; holding it for this session only: ") + describeException(std::current_exception()));
    }
}

} // namespace qn
