// Test callbacks that record what the library hands them, and a fixture that
// makes sure no callback thread outlives its test.
//
// Callbacks carry no context, so each kind records into one log of the
// process. Tests wait on a log with a bounded wait, never a fixed sleep.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Korvane.h"
#include "api/tests/event_threads.h"
#include "testing/board_fixture.h"

namespace korvane::testing {

class CallbackLog {
public:
    void add(int value) {
        {
            std::lock_guard lock(mutex_);
            values_.push_back(value);
        }
        changed_.notify_all();
    }

    // True once at least n calls were recorded, false after timeoutMs.
    bool waitFor(size_t n, uint32_t timeoutMs = 3000) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return values_.size() >= n; });
    }

    std::vector<int> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }

    // The values in ascending order (callback threads race each other).
    std::vector<int> sorted() const {
        std::vector<int> v = values();
        std::sort(v.begin(), v.end());
        return v;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        values_.clear();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<int> values_;
};

// The key callback takes no argument; its log records 1 per call.
inline constexpr int kKeyCalled = 1;

struct CallbackLogs {
    CallbackLog key, systemAlarm, battery, packBattery, portChange;

    void clear() {
        for (CallbackLog* log : all()) log->clear();
    }
    std::vector<CallbackLog*> all() { return {&key, &systemAlarm, &battery, &packBattery, &portChange}; }
};

inline CallbackLogs& logs() {
    static CallbackLogs instance;
    return instance;
}

inline void KORVANE_CALLBACK recordKey() { logs().key.add(kKeyCalled); }
inline void KORVANE_CALLBACK recordSystemAlarm(int v) { logs().systemAlarm.add(v); }
inline void KORVANE_CALLBACK recordBattery(int v) { logs().battery.add(v); }
inline void KORVANE_CALLBACK recordPackBattery(int v) { logs().packBattery.add(v); }
inline void KORVANE_CALLBACK recordPortChange(int v) { logs().portChange.add(v); }

inline void registerRecorders() {
    RegisterKeyCallBackFunction(recordKey);
    RegisterSystemAlarmCallBackFunction(recordSystemAlarm);
    RegisterBatteryCallBackFunction(recordBattery);
    ExBat_RegisterBatteryCallBackFunction(recordPackBattery);
    RegisterPortChangeEvent(recordPortChange);
}

inline void unregisterAll() {
    RegisterKeyCallBackFunction(nullptr);
    RegisterSystemAlarmCallBackFunction(nullptr);
    RegisterBatteryCallBackFunction(nullptr);
    ExBat_RegisterBatteryCallBackFunction(nullptr);
    RegisterPortChangeEvent(nullptr);
}

// A connected board with no callbacks registered and empty logs. At the end
// every callback is switched off and every event thread has ended before
// the board goes away.
class CallbackTest : public BoardTest {
protected:
    void SetUp() override {
        unregisterAll();
        logs().clear();
        BoardTest::SetUp();
    }
    void TearDown() override {
        unregisterAll();
        EXPECT_TRUE(api::WaitForEventThreads(5000)) << "an event thread outlived its test";
        logs().clear();
        BoardTest::TearDown();
    }
};

}  // namespace korvane::testing
