#pragma once
// CDSPModDelay: a delay line for doubles whose whole-sample delay may change
// while audio runs, without a jump.
//
// Memory is a ring of pages of P samples taken lazily from a buffer pool: a
// page is made where the read or write position first comes, so a long delay
// costs nothing until used, and the ring grows and shrinks with the delay.
// A change of delay on a running line reads at the old and the new delay at
// once and crosses over with raised-cosine weights over L samples; a further
// change during a crossover waits and starts the next one when it ends.
//
// Call sequence: init (pool, page length, crossfade length, fill value, fill
// option, minimum length), setDelay, then processBlock for every block (the
// owner clears the fresh flag at its first block); reset forgets the signal.
//
//   ring (page count N, write page w, offset o; counter = N*P + w*P + o)
//   read at counter - delay: page ((r div P) mod N), offset (r mod P)
//   each chunk: <= 256 samples, inside one write page and one read page
//
// A resize keeps every sample the ring held at the same distance behind the
// write position (the pages are rotated so the write page becomes page 0 and
// the older pages lie behind it); what lies further back than the ring held
// reads as the fill value.
//
// Ownership: the line owns its pages (pool buffers) and gives them back when
// reset, shrunk or destroyed; the pool must outlive the line. Threads: one
// at a time (the audio thread); no locks.

#include "Audio/Graph/CAudioBufferPool.h"
#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"

namespace kel {

class CDSPModDelay;

// The read position of a line with its crossfade state. value travels with
// the delay and is compared with it (callers in this program pass 0.5).
struct CDSPModDelayTap {
  CDSPModDelay* owner = nullptr;
  i32 delay = 0;
  i32 previousDelay = 0;
  i32 queuedDelay = -1;
  f64 value = 0.0;
  f64 previousValue = 0.0;
  f64 queuedValue = -1.0;
  u8 crossfading = 0;
  // Weight recurrence: w_j = 0.5 cos(pi j / L), w_{j+1} = k w_j - w_{j-1}.
  f64 weight = 0.0;
  f64 previousWeight = 0.0;
  f64 coefficient = 0.0;
  i32 samplesLeft = 0;
};

// The block kernels of delay-line users.
class CDSPModDelayBase : public CKelMemAllocator {
public:
  // dst[i] = a[i] + b[i] * g over n samples.
  virtual void mixScaled(f64* dst, const f64* a, const f64* b, f64 g, u32 n) const noexcept;
  // dst[i] += src[i] over n samples.
  virtual void addInput(f64* dst, const f64* src, u32 n) const noexcept;
};

class CDSPModDelay : public CDSPModDelayBase {
public:
  static constexpr i32 kMaxChunk = 256;
  // Samples the ring holds beyond the longest delay in use.
  static constexpr i32 kHeadroom = 256;

  CDSPModDelay() noexcept = default;
  ~CDSPModDelay() override { freePages(); }
  CDSPModDelay(const CDSPModDelay&) = delete;
  CDSPModDelay& operator=(const CDSPModDelay&) = delete;

  //==== set-up
  // Gives back any pages, sets the tap to delay 0 and value 0.5 without a
  // crossfade, then resets and fits the ring. pageLength > 0, crossfadeLength > 0.
  void init(CAudioBufferPool* pool, i32 pageLength, i32 crossfadeLength, f64 fillValue, bool fillOption,
            i32 minimumLength) noexcept;
  // Forgets the stored signal and ends a running crossfade at its queued
  // target (or its running one). The line is fresh afterwards.
  void reset() noexcept;

  //==== delay
  // delay >= 0. A fresh line jumps; a running one crossfades over L samples;
  // during a crossfade the target is queued (or the queue cleared when delay
  // is the running target).
  void setDelay(i32 delay, f64 value) noexcept;
  const CDSPModDelayTap& getTap() const noexcept { return tap_; }
  bool isCrossfading() const noexcept { return tap_.crossfading != 0; }

  //==== blocks
  // Writes n input samples and produces n delayed ones; in and out may be the
  // same buffer. Runs the routine of the current state (plain or crossfading).
  void processBlock(const f64* in, f64* out, i32 n) noexcept { (this->*routine_)(in, out, n); }

  //==== state
  bool isFresh() const noexcept { return fresh_ != 0; }
  void clearFresh() noexcept { fresh_ = 0; }
  bool hasFillOption() const noexcept { return fillOption_ != 0; }
  f64 getFillValue() const noexcept { return fillValue_; }
  // The value pages made from now on start with.
  void setFillValue(f64 value) noexcept { fillValue_ = value; }
  i32 getRingLength() const noexcept { return ringLength_; }
  i32 getPageCount() const noexcept { return pages_.count(); }
  i32 getPageLength() const noexcept { return pageLength_; }
  i32 getCrossfadeLength() const noexcept { return crossfadeLength_; }
  // Fits the ring to the delays in use (see the class comment).
  void updateLength() noexcept;

private:
  using CRoutine = void (CDSPModDelay::*)(const f64*, f64*, i32) noexcept;

  void processPlain(const f64* in, f64* out, i32 n) noexcept;
  void processCrossfade(const f64* in, f64* out, i32 n) noexcept;
  void startCrossfade() noexcept;
  void stepCrossfade(i32 c) noexcept;
  // The page at index, made and filled with the fill value on first touch
  // (makePage). Inline: every chunk of a block touches two pages.
  f64* touchPage(i32 index) noexcept {
    f64* page = pages_[index];
    return page != nullptr ? page : makePage(index);
  }
  f64* makePage(i32 index) noexcept;
  // Page and offset of the sample delay samples behind the write position.
  void readPosition(i32 delay, i32& page, i32& offset) const noexcept;
  void advanceWrite(i32 c) noexcept;
  void freePages() noexcept;
  void fillSamples(f64* dst, i32 n) const noexcept;

  CAudioBufferPool* pool_ = nullptr;
  i32 pageLength_ = 1024;
  // log2 of a page length that is a power of two, else -1: every chunk of a
  // block splits its read position into page and offset, and a shift and a
  // mask cost less than a division.
  i32 pageShift_ = 10;
  i32 crossfadeLength_ = 1;
  f64 fillValue_ = 0.0;
  u8 fillOption_ = 0;
  i32 minimumLength_ = 0;
  u8 fresh_ = 1;
  CPtrArray<f64> pages_;
  i32 ringLength_ = 0;
  i32 writePage_ = 0;
  i32 writeOffset_ = 0;
  i32 writeCounter_ = 0;
  CRoutine routine_ = &CDSPModDelay::processPlain;
  CDSPModDelayTap tap_;
};

} // namespace kel
