/*
 * Replaces the throwing operator new forms with malloc-backed ones that can fail on request. Each
 * form first passes through a counting hook, which throws before any memory is taken once the
 * armed count is reached. The count and flags are per thread, so arming, the watched code and
 * disarming must share one thread. Under a sanitizer the replacements are compiled out.
 */
#include "CAllocationFailure.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEL_ALLOCFAIL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KEL_ALLOCFAIL_SANITIZED 1
#endif
#endif

namespace kel::test {

namespace {

// Plain members only: read from inside operator new.
struct CThreadFailure {
  bool armed;
  bool failed;
  std::uint64_t failAt;
  std::uint64_t seen;
};

// The initial-exec model reads the variable at a fixed thread offset, avoiding a lazy TLS setup
// that could itself allocate inside operator new.
thread_local CThreadFailure threadFailure __attribute__((tls_model("initial-exec")));

[[maybe_unused]] void noteAllocation() {
  CThreadFailure& state = threadFailure;
  if (!state.armed)
    return;
  // Equality makes the failure one-shot: after arm(3), calls 1 and 2 pass, 3 throws, 4 passes.
  if (++state.seen == state.failAt) {
    state.failed = true;
    throw std::bad_alloc();
  }
}

} // namespace

bool CAllocationFailure::isAvailable() noexcept {
#ifdef KEL_ALLOCFAIL_SANITIZED
  return false;
#else
  return true;
#endif
}

void CAllocationFailure::arm(std::uint64_t n) noexcept {
  CThreadFailure& state = threadFailure;
  state.armed = false;
  state.failed = false;
  state.seen = 0;
  state.failAt = n;
  state.armed = true;
}

bool CAllocationFailure::disarm() noexcept {
  CThreadFailure& state = threadFailure;
  state.armed = false;
  // The flag and count stay readable until the next arm.
  return state.failed;
}

std::uint64_t CAllocationFailure::seen() noexcept {
  return threadFailure.seen;
}

} // namespace kel::test

#ifndef KEL_ALLOCFAIL_SANITIZED

namespace {

void* allocate(std::size_t size) {
  kel::test::noteAllocation();
  // malloc(0) may return null, which would look like exhaustion.
  if (void* block = std::malloc(size == 0 ? 1 : size))
    return block;
  throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  kel::test::noteAllocation();
  // With alignment 16, size 20 rounds to 32 and size 0 to 16.
  const std::size_t align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = size == 0 ? align : (size + align - 1) / align * align;
  if (void* block = std::aligned_alloc(align, rounded))
    return block;
  throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}

void* operator new[](std::size_t size) {
  return allocate(size);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}

#endif
