/*
 * Replaces the allocation, locking and blocking functions of the process with versions that first
 * tally the call for the calling thread and then hand it to the C library. The tally goes into one
 * thread-local record, which start zeroes and opens and stop closes and turns into a result, so
 * both must run on the thread being watched. Allocation functions forward to glibc's own entry
 * points, the others to addresses found by dlsym and cached on first use. In sanitizer builds the
 * replacements are left out and the record stays at zero.
 */
#include "CRealtimeCounter.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these predefined macros; the branch below asks Clang through
// __has_feature.
#define KEL_RTCOUNT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// The feature tests sit in an #if of their own because a preprocessor without __has_feature could
// not parse them, even behind a defined() check on the same line.
#define KEL_RTCOUNT_SANITIZED 1
#endif
#endif

#ifndef KEL_RTCOUNT_SANITIZED
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/select.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#endif

namespace kel::test {

namespace {

// Caps the names kept, not the calls counted: a ninth call still raises its counter but leaves no
// name.
constexpr int kNamedCalls = 8;

// Plain members only: the record lives in static thread storage and is read
// from inside malloc, where nothing may be constructed.
struct CThreadCounts {
  // Zero in a new thread's storage, so a thread that never calls start counts nothing.
  bool counting;
  std::uint64_t allocations;
  std::uint64_t frees;
  std::uint64_t mutexLocks;
  std::uint64_t systemCalls;
  int named;
  // Pointers to the string literals passed to note, so keeping a name copies nothing and allocates
  // nothing. Only the first "named" entries are meaningful.
  const char* names[kNamedCalls];
};

// The initial-exec model reads the record at a fixed offset from the thread pointer. A dynamic
// model may go through a helper that allocates the thread's block on first use, which would
// re-enter malloc from inside malloc.
thread_local CThreadCounts threadCounts __attribute__((tls_model("initial-exec")));

// The counter is picked by member pointer, so one function serves all four totals. It must stay
// free of allocation, locks and wrapped calls, since it runs inside malloc itself. Sanitizer
// builds have no callers, hence maybe_unused.
[[maybe_unused]] void note(std::uint64_t CThreadCounts::*counter, const char* name) noexcept {
  CThreadCounts& counts = threadCounts;
  if (!counts.counting)
    return;
  ++(counts.*counter);
  // Mutex locks are expected on some paths; the names show the rest.
  if (counter != &CThreadCounts::mutexLocks && counts.named < kNamedCalls)
    counts.names[counts.named++] = name;
}

} // namespace

bool CRealtimeCounter::isAvailable() noexcept {
#ifdef KEL_RTCOUNT_SANITIZED
  return false;
#else
  return true;
#endif
}

void CRealtimeCounter::start() noexcept {
  CThreadCounts& counts = threadCounts;
  // Counting is off while the fields are reset. Old name pointers may stay in the array, because
  // named = 0 puts them out of reach.
  counts.counting = false;
  counts.allocations = 0;
  counts.frees = 0;
  counts.mutexLocks = 0;
  counts.systemCalls = 0;
  counts.named = 0;
  counts.counting = true;
}

CRealtimeCounts CRealtimeCounter::stop() {
  CThreadCounts& counts = threadCounts;
  // Must come before the result is built: appending to firstCalls can allocate, and those
  // allocations would otherwise be counted as the watched code's.
  counts.counting = false;
  CRealtimeCounts result;
  result.allocations = counts.allocations;
  result.frees = counts.frees;
  result.mutexLocks = counts.mutexLocks;
  result.systemCalls = counts.systemCalls;
  for (int i = 0; i < counts.named; ++i) {
    // Three calls give, for example, "malloc, write, free", in the order they were made and with
    // repeats kept.
    if (i > 0)
      result.firstCalls += ", ";
    result.firstCalls += counts.names[i];
  }
  return result;
}

} // namespace kel::test

#ifndef KEL_RTCOUNT_SANITIZED

using kel::test::CThreadCounts;
using kel::test::note;

extern "C" {
// glibc's allocator under its internal names. Going through dlsym instead could recurse, as dlsym
// may itself need memory before the address of malloc is known.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

// The address of the C library's function of that name, looked up once.
// dlsym never calls back into these replacements for a name that exists.
void* realAddress(std::atomic<void*>& slot, const char* name) noexcept {
  // Relaxed order is enough: threads that race here each look up and store the same address, and
  // nothing else is published through the slot.
  void* f = slot.load(std::memory_order_relaxed);
  if (f == nullptr) {
    // RTLD_NEXT searches the objects after this one, so it finds the C library's function and not
    // the replacement, which would call itself for ever.
    f = dlsym(RTLD_NEXT, name);
    slot.store(f, std::memory_order_relaxed);
  }
  return f;
}

// KEL_REAL(write) becomes realAddress(real_write, "write") cast to the type of ::write, so each
// use needs a KEL_SLOT of the same name.
#define KEL_REAL(name) reinterpret_cast<decltype(&::name)>(realAddress(real_##name, #name))
// Constant-initialised, so a slot is usable by calls made before dynamic initialisation has run.
#define KEL_SLOT(name) std::atomic<void*> real_##name{nullptr}

KEL_SLOT(pthread_mutex_lock);
KEL_SLOT(pthread_mutex_trylock);
KEL_SLOT(pthread_cond_wait);
KEL_SLOT(pthread_cond_timedwait);
KEL_SLOT(pthread_cond_signal);
KEL_SLOT(pthread_cond_broadcast);
KEL_SLOT(write);
KEL_SLOT(writev);
KEL_SLOT(pwrite);
KEL_SLOT(read);
KEL_SLOT(poll);
KEL_SLOT(ppoll);
KEL_SLOT(select);
KEL_SLOT(nanosleep);
KEL_SLOT(clock_nanosleep);
KEL_SLOT(usleep);
KEL_SLOT(sched_yield);
KEL_SLOT(syscall);
KEL_SLOT(fsync);
KEL_SLOT(fdatasync);
KEL_SLOT(rename);
KEL_SLOT(close);

std::atomic<void*> real_open{nullptr};
std::atomic<void*> real_openat{nullptr};
using OpenProc = int (*)(const char*, int, ...);
using OpenAtProc = int (*)(int, const char*, int, ...);

} // namespace

extern "C" {

void* malloc(std::size_t size) __THROW {
  note(&CThreadCounts::allocations, "malloc");
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) __THROW {
  note(&CThreadCounts::allocations, "calloc");
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) __THROW {
  // Counts as one allocation and no free, even when the block moves.
  note(&CThreadCounts::allocations, "realloc");
  return __libc_realloc(block, size);
}

void free(void* block) __THROW {
  // Freeing null does nothing, so it is not counted.
  if (block != nullptr)
    note(&CThreadCounts::frees, "free");
  __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) __THROW {
  note(&CThreadCounts::allocations, "memalign");
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) __THROW {
  note(&CThreadCounts::allocations, "aligned_alloc");
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) __THROW {
  note(&CThreadCounts::allocations, "posix_memalign");
  // A power of two shares no bit with itself minus one: 16 & 15 is 0 and passes, 24 & 23 is 16 and
  // is refused. The call has already been counted by then.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
    return 22; // EINVAL
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr)
    return 12; // ENOMEM
  *out = block;
  return 0;
}

void* valloc(std::size_t size) __THROW {
  note(&CThreadCounts::allocations, "valloc");
  return __libc_memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) __THROW {
  // Counted before locking, so an uncontended lock counts as much as one that blocks.
  note(&CThreadCounts::mutexLocks, "pthread_mutex_lock");
  return KEL_REAL(pthread_mutex_lock)(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) __THROW {
  // Counts attempts, whether or not the mutex was obtained.
  note(&CThreadCounts::mutexLocks, "pthread_mutex_trylock");
  return KEL_REAL(pthread_mutex_trylock)(mutex);
}

int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  note(&CThreadCounts::systemCalls, "pthread_cond_wait");
  return KEL_REAL(pthread_cond_wait)(cond, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* until) {
  note(&CThreadCounts::systemCalls, "pthread_cond_timedwait");
  return KEL_REAL(pthread_cond_timedwait)(cond, mutex, until);
}

int pthread_cond_signal(pthread_cond_t* cond) __THROW {
  // Tallied as a system call even if no thread is waiting and the kernel is never entered.
  note(&CThreadCounts::systemCalls, "pthread_cond_signal");
  return KEL_REAL(pthread_cond_signal)(cond);
}

int pthread_cond_broadcast(pthread_cond_t* cond) __THROW {
  note(&CThreadCounts::systemCalls, "pthread_cond_broadcast");
  return KEL_REAL(pthread_cond_broadcast)(cond);
}

ssize_t write(int fd, const void* bytes, std::size_t count) {
  // Counting and lookup both precede the real call, so its result and errno reach the caller
  // untouched.
  note(&CThreadCounts::systemCalls, "write");
  return KEL_REAL(write)(fd, bytes, count);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  note(&CThreadCounts::systemCalls, "writev");
  return KEL_REAL(writev)(fd, parts, count);
}

ssize_t pwrite(int fd, const void* bytes, std::size_t count, off_t offset) {
  note(&CThreadCounts::systemCalls, "pwrite");
  return KEL_REAL(pwrite)(fd, bytes, count, offset);
}

ssize_t read(int fd, void* bytes, std::size_t count) {
  note(&CThreadCounts::systemCalls, "read");
  return KEL_REAL(read)(fd, bytes, count);
}

int poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
  note(&CThreadCounts::systemCalls, "poll");
  return KEL_REAL(poll)(fds, count, timeoutMs);
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
  note(&CThreadCounts::systemCalls, "ppoll");
  return KEL_REAL(ppoll)(fds, count, timeout, mask);
}

int select(int count, fd_set* readable, fd_set* writable, fd_set* failed, struct timeval* timeout) {
  note(&CThreadCounts::systemCalls, "select");
  return KEL_REAL(select)(count, readable, writable, failed, timeout);
}

int nanosleep(const struct timespec* duration, struct timespec* remaining) {
  note(&CThreadCounts::systemCalls, "nanosleep");
  return KEL_REAL(nanosleep)(duration, remaining);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* duration, struct timespec* remaining) {
  note(&CThreadCounts::systemCalls, "clock_nanosleep");
  return KEL_REAL(clock_nanosleep)(clock, flags, duration, remaining);
}

int usleep(useconds_t microseconds) {
  note(&CThreadCounts::systemCalls, "usleep");
  return KEL_REAL(usleep)(microseconds);
}

int sched_yield() __THROW {
  note(&CThreadCounts::systemCalls, "sched_yield");
  return KEL_REAL(sched_yield)();
}

// Futex waits and wakes (std::atomic wait and notify among them) come here.
long syscall(long number, ...) __THROW {
  note(&CThreadCounts::systemCalls, "syscall");
  va_list args;
  va_start(args, number);
  // Variable arguments cannot be passed on as a list here, so they are unpacked into six longs,
  // the most a Linux system call takes.
  long a[6];
  for (long& value : a)
    value = va_arg(args, long);
  va_end(args);
  return KEL_REAL(syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int fsync(int fd) {
  note(&CThreadCounts::systemCalls, "fsync");
  return KEL_REAL(fsync)(fd);
}

int fdatasync(int fd) {
  note(&CThreadCounts::systemCalls, "fdatasync");
  return KEL_REAL(fdatasync)(fd);
}

int rename(const char* from, const char* to) __THROW {
  note(&CThreadCounts::systemCalls, "rename");
  return KEL_REAL(rename)(from, to);
}

int close(int fd) {
  note(&CThreadCounts::systemCalls, "close");
  return KEL_REAL(close)(fd);
}

int open(const char* path, int flags, ...) {
  note(&CThreadCounts::systemCalls, "open");
  va_list args;
  va_start(args, flags);
  // The mode is passed on explicitly; the C library uses it only when the flags can create a file.
  const int mode = va_arg(args, int);
  va_end(args);
  return reinterpret_cast<OpenProc>(realAddress(real_open, "open"))(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  note(&CThreadCounts::systemCalls, "openat");
  va_list args;
  va_start(args, flags);
  const int mode = va_arg(args, int);
  va_end(args);
  return reinterpret_cast<OpenAtProc>(realAddress(real_openat, "openat"))(folder, path, flags, mode);
}

} // extern "C"

#endif
