// Handlers of the frames the MCU sends on its own (called on ReaderThread by
// the dispatcher). Each starts the host's callback on a thread of its own.
#pragma once

#include <cstdint>

namespace korvane::api {

void OnKeyEvent(const uint8_t* data, int count);
void OnSystemAlarmEvent(const uint8_t* data, int count);
void OnBatteryEvent(const uint8_t* data, int count);
void OnPortChangeEvent(const uint8_t* data, int count);
// The battery pack's alarm, recognised inside a relay frame.
void OnBatteryPackEvent(const uint8_t* data, int count);

// Waits (bounded) until no event thread of the library runs any more.
// Returns false when some are still running after timeoutMs.
bool WaitForEventThreads(uint32_t timeoutMs);

// How many event threads the library has started since it was loaded.
uint64_t EventThreadsStarted();

}  // namespace korvane::api
