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
// ended, or null when the pool has no block); those that can measure two
// channels at once also pairsWith and accumulateWith.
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
  // The two modules' blocks at once when they are in step (the same
  // interval and rate) and pairsWith says they can be: the records and
  // their order are those of the two blocks run one after the other.
  bool processWith(CAudioModule& partner) noexcept override;

  virtual void resetStats() noexcept = 0;
  virtual void accumulate() noexcept = 0;
  [[nodiscard]] virtual CAudioVizData* makeVizData() noexcept = 0;
  // Whether accumulateWith can measure other's chunks with this module's
  // (other is of this module's class).
  virtual bool pairsWith(const CModStatsModule& /*other*/) const noexcept { return false; }
  // accumulate of this module and of other, over their current chunks.
  virtual void accumulateWith(CModStatsModule& /*other*/) noexcept {}

  i32 getIntervalLength() const noexcept { return intervalLength_; }

protected:
  CAudioEnv* env() const noexcept;
  f64 currentFrameRate() const noexcept;
  // The block from sample offset on, alone.
  void runFrom(i32 offset) noexcept;
  // The next chunk of n samples; ends: it ends the interval.
  void beginChunk(i32 n, bool ends) noexcept;
  // The record of the interval that just ended, stamped; null when none was made.
  CAudioVizData* takeRecord() noexcept;
  void post(CAudioVizData* record) noexcept;
  // Past the ended interval's chunk, the next interval's length.
  void nextInterval() noexcept;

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
