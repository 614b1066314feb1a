#pragma once
// The core's proxy groups and traffic statistics. Start-up creates and registers it for the whole
// process; this build never subscribes to the core, so both values stay empty and its calls change
// nothing that anybody sees.
#include "core/async/task.h"

#include <QList>
#include <QString>
#include <functional>
#include <map>
#include <optional>

namespace qn {

// One selector or URL-test group of the core as its controller names it.
struct SBGroup {
    QString name;
    QString type;
    QString now;
    QList<QString> all;
    bool operator==(const SBGroup&) const = default;
};

// The core's traffic counters in bytes.
struct SBStats {
    qint64 upload = 0;
    qint64 download = 0;
    bool operator==(const SBStats&) const = default;
};

class SingboxGroupsService {
public:
    // A value that tells its listeners when it changes.
    template <typename T>
    class Observed {
    public:
        explicit Observed(T initial = T{}) : _value(std::move(initial)) {}
        const T& value() const { return _value; }
        void setValue(T v) {
            if (v == _value) return;
            _value = std::move(v);
            const auto listeners = _listeners;
            for (const auto& [id, l] : listeners) l();
        }
        int addListener(std::function<void()> l) {
            _listeners.emplace(++_nextId, std::move(l));
            return _nextId;
        }
        void removeListener(int id) { _listeners.erase(id); }

    private:
        T _value;
        std::map<int, std::function<void()>> _listeners;
        int _nextId = 0;
    };

    // The one the start-up registered.
    static SingboxGroupsService& instance();
    SingboxGroupsService() = default;
    ~SingboxGroupsService();
    SingboxGroupsService(const SingboxGroupsService&) = delete;
    SingboxGroupsService& operator=(const SingboxGroupsService&) = delete;

    Observed<QList<SBGroup>> groups;
    Observed<std::optional<SBStats>> stats{std::nullopt};

    // Reads the groups and answers nothing: no group is resolved in this build.
    std::optional<SBGroup> groupByTag(const QString& tag) const;
    // Cancels both subscriptions (none was ever opened), forgets them and empties both values.
    Task<> stopListening();
    // What the owner runs when it disposes of the service.
    Task<> onClose();

    bool listening() const { return static_cast<bool>(_groupsSubscription) || static_cast<bool>(_statsSubscription); }

private:
    // The cancels of the two streams; never set, as no stream is opened.
    std::function<Task<void>()> _groupsSubscription;
    std::function<Task<void>()> _statsSubscription;
};

} // namespace qn
