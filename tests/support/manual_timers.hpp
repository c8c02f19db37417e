#pragma once

// Timers that fire only when the test moves time on, together with a clock that moves with
// them.

#include "core/async.hpp"
#include "core/timer_source.hpp"

#include <map>
#include <memory>

namespace tav::test {

class ManualTimers : public TimerSource {
public:
    explicit ManualTimers(ManualClock* clock = nullptr) : _clock(clock) {}

    std::unique_ptr<ScheduledTimer> schedule(qint64 ms, std::function<void()> fire) override {
        auto entry = std::make_shared<Entry>(Entry{_now + ms, std::move(fire), true});
        _entries.emplace(++_sequence, entry);
        return std::make_unique<Handle>(entry);
    }

    // Moves time on by `ms`, firing every due timer in the order of its due time.
    void advance(qint64 ms) {
        const qint64 end = _now + ms;
        for (;;) {
            auto due = _entries.end();
            for (auto it = _entries.begin(); it != _entries.end();) {
                if (!it->second->live) {
                    it = _entries.erase(it);
                    continue;
                }
                if (it->second->at <= end &&
                    (due == _entries.end() || it->second->at < due->second->at)) {
                    due = it;
                }
                ++it;
            }
            if (due == _entries.end()) {
                break;
            }
            auto entry = due->second;
            _entries.erase(due);
            moveTo(entry->at);
            entry->live = false;
            entry->fire();
        }
        moveTo(end);
    }

    // Timers that have not fired and were not cancelled.
    int pending() const {
        int count = 0;
        for (const auto& [sequence, entry] : _entries) {
            count += entry->live ? 1 : 0;
        }
        return count;
    }

private:
    struct Entry {
        qint64 at;
        std::function<void()> fire;
        bool live;
    };
    struct Handle : ScheduledTimer {
        explicit Handle(std::shared_ptr<Entry> entry) : entry(std::move(entry)) {}
        ~Handle() override { entry->live = false; }
        std::shared_ptr<Entry> entry;
    };

    void moveTo(qint64 at) {
        if (_clock && at > _now) {
            _clock->advanceMs(at - _now);
        }
        _now = std::max(_now, at);
    }

    ManualClock* _clock;
    qint64 _now = 0;
    quint64 _sequence = 0;
    std::map<quint64, std::shared_ptr<Entry>> _entries;
};

} // namespace tav::test
