// Handlers of the frames the MCU sends on its own (called on ReaderThread by
// the dispatcher). Each hands the host's callback to the library's event
// threads.
#pragma once

#include <cstdint>

namespace korvane::api {

void OnKeyEvent(const uint8_t* data, int count);
void OnSystemAlarmEvent(const uint8_t* data, int count);
void OnBatteryEvent(const uint8_t* data, int count);
void OnPortChangeEvent(const uint8_t* data, int count);
// The battery pack's alarm, recognised inside a relay frame.
void OnBatteryPackEvent(const uint8_t* data, int count);

// Waits (bounded) until every event handed over so far was handled: no
// callback or acknowledgement waits or runs any more (idle event threads may
// still wait for the next event). False when some still do after timeoutMs.
bool WaitForEventThreads(uint32_t timeoutMs);

// How many event threads the library has started since it was loaded, and
// how many are alive now.
uint64_t EventThreadsStarted();
int EventThreadsAlive();

// Waits (bounded) until no event thread is alive, idle ones included (an
// idle thread ends by itself shortly after the last event). For counting the
// process's threads.
bool WaitUntilNoEventThreadIsAlive(uint32_t timeoutMs);

}  // namespace korvane::api
