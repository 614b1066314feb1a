#pragma once
// Time moves only when the test advances it; due timers fire in due order, ties in start order.
#include "core/async/resume.h"
#include "core/time/clock.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

namespace qn {

class FakeClock final : public Clock {
public:
    explicit FakeClock(qint64 startEpochMs = 1'780'000'000'000LL) : _epochBase(startEpochMs) {}
    qint64 epochMs() const override { return _epochBase + _now; }
    qint64 monotonicMs() const override { return _now; }

    TimerId startTimer(qint64 ms, std::function<void()> callback) override {
        const TimerId id = _nextId++;
        _timers.emplace(std::make_pair(_now + std::max<qint64>(ms, 0), id), std::move(callback));
        return id;
    }

    void cancelTimer(TimerId id) override {
        for (auto it = _timers.begin(); it != _timers.end(); ++it) {
            if (it->first.second == id) {
                _timers.erase(it);
                return;
            }
        }
    }

    void advance(qint64 ms) {
        const qint64 target = _now + std::max<qint64>(ms, 0);
        runUntilIdle();
        while (!_timers.empty() && _timers.begin()->first.first <= target) {
            auto node = _timers.extract(_timers.begin());
            _now = node.key().first;
            node.mapped()();
            runUntilIdle();
        }
        _now = target;
    }

    // Moves the wall clock without firing timers (a user changing the system time).
    void setEpochMs(qint64 epochMs) { _epochBase = epochMs - _now; }
    size_t pendingTimers() const { return _timers.size(); }
    // Fires every timer, including ones added while firing, up to the given horizon.
    void runAll(qint64 horizonMs = 7LL * 24 * 3600 * 1000) { advance(horizonMs); }

private:
    qint64 _now = 0;
    qint64 _epochBase;
    TimerId _nextId = 1;
    // key: (due, id) keeps start order for equal due times
    std::map<std::pair<qint64, TimerId>, std::function<void()>> _timers;
};

} // namespace qn
