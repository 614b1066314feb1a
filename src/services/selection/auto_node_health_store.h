#pragma once
// The last member an automatic node's selector was seen using with a positive latency (the
// last-known-good member), as a canonical outbound key in the preferences file
// ("lastKnownGoodAutoNode"). Recorded while the tunnel runs an automatic node; read back for at
// most 14 days to seed the automatic group. The same key is written at most once an hour.
//
// API: record(key, latencyMs) (awaited write or skip), readCanonicalKey() (loads the stored record
// once; none when absent or older than 14 days).
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "services/vpn/config/last_good_auto_node_source.h"

#include <QString>
#include <optional>

namespace qn {

class Clock;

class AutoNodeHealthStore final : public LastGoodAutoNodeSource {
public:
    static constexpr const char* kKey = "lastKnownGoodAutoNode";
    static constexpr qint64 kRefreshIntervalMs = 3600 * 1000;
    static constexpr qint64 kMaxAgeMs = 14LL * 24 * 3600 * 1000;

    explicit AutoNodeHealthStore(Clock& clock);

    Task<> record(QString canonicalKey, qint64 latencyMs);
    Task<std::optional<QString>> readCanonicalKey() override;
    int writesStarted() const { return _writeSequence; }

private:
    Task<> load();
    Task<> write(QString text, int sequence, SharedFuture<void> previous);

    Clock& _clock;
    std::optional<QString> _lastKnownKey;
    std::optional<qint64> _lastKnownAtMs;  // wall clock
    bool _loaded = false;
    std::optional<SharedFuture<void>> _loadFuture;
    std::optional<QString> _lastWrittenKey;
    std::optional<qint64> _lastWriteAtMs;
    int _writeSequence = 0;
    std::optional<int> _pendingWriteSequence;
    SharedFuture<void> _writeTail;
};

} // namespace qn
