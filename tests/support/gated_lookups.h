#pragma once
// A blocking lookup for the threaded resolver that holds its thread until the test answers the
// name, as a name server that does not answer holds getaddrinfo.
#include "core/http/host_resolver.h"

#include <QByteArray>
#include <QStringList>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace qn::test {

class GatedLookups {
public:
    // What the resolver runs; it keeps this gate alive for as long as one of its threads needs it.
    static BlockingLookup lookupOf(const std::shared_ptr<GatedLookups>& gate) {
        return [gate](const QByteArray& name, int) { return gate->wait(name); };
    }

    void answer(const QByteArray& name, BlockingLookupResult result) {
        const std::lock_guard lock(_mutex);
        _answers[name] = std::move(result);
        _changed.notify_all();
    }
    // Every lookup from now on ends with no address.
    void openAll() {
        const std::lock_guard lock(_mutex);
        _open = true;
        _changed.notify_all();
    }
    int running() const {
        const std::lock_guard lock(_mutex);
        return _running;
    }
    int mostAtOnce() const {
        const std::lock_guard lock(_mutex);
        return _mostAtOnce;
    }
    // The names looked up so far, in the order their lookups began.
    QStringList started() const {
        const std::lock_guard lock(_mutex);
        return _started;
    }

private:
    BlockingLookupResult wait(const QByteArray& name) {
        std::unique_lock lock(_mutex);
        _started << QString::fromLatin1(name);
        _mostAtOnce = std::max(_mostAtOnce, ++_running);
        _changed.wait(lock, [&] { return _open || _answers.count(name) > 0; });
        --_running;
        _changed.notify_all();
        return _answers.count(name) ? _answers[name] : BlockingLookupResult{};
    }

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::map<QByteArray, BlockingLookupResult> _answers;
    QStringList _started;
    int _running = 0;
    int _mostAtOnce = 0;
    bool _open = false;
};

} // namespace qn::test
