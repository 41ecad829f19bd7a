#pragma once
// CModStatsModule: the base of modules that measure their input and post one
// visualisation record per display interval to the instance's collector; they
// pass no audio on (no outputs).
//
//   interval   L = round(fs / F), made even, 32 when below 33; F from the
//              declaration's "fps" (30 when it does not parse) or, when
//              "fps" is empty, the environment's display rate, read again
//              for every interval
//   block      cut at interval ends: accumulate each chunk; at an interval
//              end makeVizData, stamp the record (channel, group, element,
//              the middle of the interval) and post it
//
// Derived modules supply resetStats (restart the measurement), accumulate
// (measure one chunk) and makeVizData (a new record for the interval just
// ended, or null when the pool has no block).
//
// Threads: the audio thread; the collector takes its own locks.

#include "Audio/Graph/CAudioModule.h"
#include "Audio/Viz/CAudioVizCollector.h"

namespace kel {

class CAudioEnv;

class CModStatsModule : public CAudioModule {
public:
  // Interval length for fs and F (F not above 0 counts as 30 per second).
  static i32 intervalLength(f64 fs, f64 frameRate) noexcept;

  void init() noexcept override;
  void reset() noexcept override;
  void process() noexcept override;

  virtual void resetStats() noexcept = 0;
  virtual void accumulate() noexcept = 0;
  [[nodiscard]] virtual CAudioVizData* makeVizData() noexcept = 0;

  i32 getIntervalLength() const noexcept { return intervalLength_; }

protected:
  CAudioEnv* env() const noexcept;
  f64 currentFrameRate() const noexcept;

  f64 frameRate_ = 30.0;
  u8 fixedRate_ = 0;
  i32 intervalLength_ = 0;
  i32 intervalLeft_ = 0;
  i32 chunkLength_ = 0;
  i32 chunkOffset_ = 0;
  f64 time_ = 0.0;
  CAudioVizCollector::CVizEntry* entry_ = nullptr;
  u8 prepared_ = 0;
};

} // namespace kel
