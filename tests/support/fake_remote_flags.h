#pragma once
// Operator switches a test sets, and changes while the service under test keeps reading them.
#include "core/remote_flags.h"

#include <QHash>
#include <stdexcept>

namespace qn::test {

class FakeRemoteFlags final : public RemoteFlags {
public:
    std::optional<bool> getBool(const QString& key) const override {
        if (unreadable) throw std::runtime_error("store gone");
        const auto it = _switches.constFind(key);
        return it == _switches.constEnd() ? std::nullopt : std::optional<bool>(*it);
    }
    // Nullopt makes the switch absent.
    void set(const QString& key, std::optional<bool> value) {
        if (value) _switches.insert(key, *value);
        else _switches.remove(key);
    }
    bool unreadable = false;

private:
    QHash<QString, bool> _switches;
};

} // namespace qn::test
