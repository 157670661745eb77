// What tests watch of the event pool: whether the events handed over so far
// were handled, and the event threads started and alive. Built into the test
// programs only.
#pragma once

#include <cstdint>

namespace korvane::api {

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
