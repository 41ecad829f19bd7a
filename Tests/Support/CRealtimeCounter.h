#pragma once
// CRealtimeCounter: counts, per thread, what real-time code must not do:
// system allocations (malloc, calloc, realloc, the aligned forms, and
// operator new/delete, which go through malloc), frees of system memory,
// pthread mutex locks, and the calls into the kernel it can wrap (write,
// writev, read, the poll and sleep families, condition waits and signals,
// futex through syscall, file opening, syncing and renaming).
//
// A test executable opts in by linking kel_test_rtcount: the library
// replaces those functions for the whole process and forwards each to the C
// library. Calls the C library makes internally (its own locks, the write
// behind fwrite) do not pass through a replacement and are not seen.
//
// Call sequence, on the thread to be watched:
//   CRealtimeCounter::start();      // counters of this thread from zero
//   ... the code under test ...
//   CRealtimeCounts counts = CRealtimeCounter::stop();
// Other threads are not counted, and this thread is counted only between
// start and stop.
//
// Sanitizer builds keep their own allocator and interceptors, so there the
// library replaces nothing: isAvailable() is false and the counts stay zero;
// tests check the counts only when it is true.

#include <cstdint>
#include <string>

namespace kel::test {

struct CRealtimeCounts {
  std::uint64_t allocations = 0; // malloc, calloc, realloc and the aligned forms
  std::uint64_t frees = 0;       // free of a non-null block
  std::uint64_t mutexLocks = 0;  // pthread_mutex_lock and pthread_mutex_trylock
  std::uint64_t systemCalls = 0; // the wrapped kernel calls
  // The names of the first calls counted (mutex locks aside), for the failure message.
  std::string firstCalls;
};

class CRealtimeCounter {
public:
  // False in sanitizer builds, where nothing is counted.
  static bool isAvailable() noexcept;
  // Starts counting on the calling thread, from zero.
  static void start() noexcept;
  // Stops counting on the calling thread and returns what was counted.
  static CRealtimeCounts stop();
};

} // namespace kel::test
