// Starting the program's threads and putting the calling thread to sleep.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>

namespace platform {

// Starts a detached thread at normal priority running entry(argument). Returns false when the
// thread could not be made.
bool start_thread(void (*entry)(void*), void* argument);

// Sleeps for ms milliseconds. sleep_ms(0) gives up the processor for real: it sleeps about 1 ms
// (never longer), so that a loop that calls it on every pass costs almost no processor time.
void sleep_ms(uint32_t ms);

}  // namespace platform
