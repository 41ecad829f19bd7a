#pragma once
// The magnitude of a finite impulse response at the points of a logarithmic
// frequency grid, summed directly over the taps (no transform, so the grid
// keeps its exact spacing). The points are cut into kChunkCount chunks that
// the calling thread and a batch of pooled workers claim one after another.
//
// Results: |H|^2 per point into power and 10 log10 |H|^2 into response; the
// first record of a curve writes them, later records multiply and add.
// |H|^2 is raised to at least kMinPower, so a zero of the response (or a
// record without taps) gives a very low but finite level that a caller can
// still turn into a pixel coordinate.
//
// Threads: called on one thread; the workers write disjoint point ranges and
// are waited for before the call returns. Only the chunk counter is shared.

#include "Core/KelTypes.h"
#include "Core/System/CWorkerThreadPool.h"
#include "Platform/CSpinLock.h"

namespace kel {

// Shared state of one evaluation; lives on the caller's stack.
struct CFIRJob {
  static constexpr i32 kChunkCount = 32;
  static constexpr f64 kMinPower = 1e-200;

  CSpinLock lock; // guards nextChunk only
  i32 chunkCount = kChunkCount;
  i32 nextChunk = 0;
  const f64* taps = nullptr;
  u32 tapCount = 0;
  f64* power = nullptr;
  f64* response = nullptr;
  f64 omega0 = 0.0; // angular frequency of point 0, radians per sample
  f64 ratio = 1.0;  // omega of point k + 1 over omega of point k
  i32 pointCount = 0;
  bool isFirst = true;

  // Claims and evaluates chunks until none is left.
  void runChunks() noexcept;
  // |H(e^{i omega})|^2 of the taps, cos and sin from a two-term recurrence.
  static f64 powerAt(const f64* taps, u32 tapCount, f64 omega) noexcept;
};

class CFIRThread : public CWorkerThread {
public:
  explicit CFIRThread(CFIRJob* job) noexcept : job_(job) {}
  ~CFIRThread() override = default;

protected:
  [[nodiscard]] CError* run() override;

private:
  CFIRJob* job_;
};

// Evaluates taps at pointCount points from omega0 by ratio. jobCount workers
// help (-1: the pool's batch size; 0: the caller alone). A worker that cannot
// be started is logged and the others go on.
void evaluateFIRResponse(const f64* taps, u32 tapCount, f64* power, f64* response, i32 pointCount, bool isFirst,
                         f64 omega0, f64 ratio, i32 jobCount = -1);

} // namespace kel
