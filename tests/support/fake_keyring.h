#pragma once
// In-memory keyring, with switches that make it fail.
#include "storage/secure_storage_service.h"

#include <functional>
#include <map>
#include <optional>
#include <set>

namespace qn {

class FakeKeyringBackend final : public KeyringBackend {
public:
    Task<std::optional<QString>> read(QString key) override {
        ++reads;
        if (onRead) onRead(key);
        if (unavailable) throw KeyringError(QStringLiteral("no keyring service"), true);
        if (failReads) throw KeyringError(QStringLiteral("keyring read refused"), false);
        auto it = entries.find(key);
        if (it == entries.end()) co_return std::nullopt;
        QString copy = it->second;  // co_return moves from what it names
        co_return copy;
    }

    Task<void> write(QString key, QString value) override {
        ++writes;
        if (unavailable) throw KeyringError(QStringLiteral("no keyring service"), true);
        if (failWrites || failingKeys.count(key)) throw KeyringError(QStringLiteral("keyring write refused"), false);
        entries[key] = value;
        co_return;
    }

    Task<void> remove(QString key) override {
        ++deletes;
        if (unavailable) throw KeyringError(QStringLiteral("no keyring service"), true);
        if (failDeletes || failingKeys.count(key)) throw KeyringError(QStringLiteral("keyring delete refused"), false);
        entries.erase(key);
        co_return;
    }

    std::map<QString, QString> entries;
    bool failReads = false;
    bool failWrites = false;
    bool failDeletes = false;
    // Keys whose write or delete alone fails.
    std::set<QString> failingKeys;
    bool unavailable = false;
    int reads = 0;
    int writes = 0;
    int deletes = 0;
    // Runs as each read starts: lets a test act while an operation is in flight.
    std::function<void(const QString&)> onRead;
};

} // namespace qn
