#pragma once
// CAudioEnv ("audio:audio-env"): the small shared record through which an
// instance's audio side and the rest of the instance exchange the facts of
// the running audio: whether the host is processing, the sample rate, the
// graph's latency, the audio clock and the display rate of the meters.
//
// The instance template declares one "audio-env" beside the parameter
// collector, which finds it through its attribute "env". The collector's
// change queue is guarded by this record's lock, and the processing flag
// decides whether queued changes merge (processing stopped) or stay separate.
//
// Call sequence: made by its creator; writers and readers take getLock()
// around the fields they touch together (a few loads and stores only). The
// graph's latency alone is read without the lock (the host asks for it on its
// own thread while the audio thread sets it), so it is an atomic.
// Ownership: a child of the instance tree. Threads: any thread under the
// lock; the lock is a spin lock, so the audio thread may take it.

#include "Audio/Graph/CAudioParamLookup.h"
#include "Core/Tree/CObject.h"
#include "Core/KelTypes.h"
#include "Platform/CSpinLock.h"

#include <atomic>

namespace kel {

class CAudioEnv : public CObject {
public:
  static constexpr f64 kDefaultSampleRate = 44100.0;
  static constexpr f64 kDefaultDisplayRate = 30.0;

  CAudioEnv() = default;
  ~CAudioEnv() override = default;

  CSpinLock& getLock() noexcept { return lock_; }

  //==== fields (take getLock() where a group of them must agree)
  bool isProcessing() const noexcept { return processing_ != 0; }
  void setProcessing(bool on) noexcept { processing_ = on ? 1 : 0; }
  f64 getSampleRate() const noexcept { return sampleRate_; }
  void setSampleRate(f64 rate) noexcept { sampleRate_ = rate; }
  // Samples of latency of the signal that reaches the output process. A lone
  // value that publishes nothing else: the notice that it changed reaches the
  // host by a path that orders itself, so relaxed order is enough.
  u32 getGraphLatency() const noexcept { return graphLatency_.load(std::memory_order_relaxed); }
  void setGraphLatency(u32 samples) noexcept { graphLatency_.store(samples, std::memory_order_relaxed); }
  f64 getAudioTimeSeconds() const noexcept { return audioTimeSeconds_; }
  void setAudioTimeSeconds(f64 seconds) noexcept { audioTimeSeconds_ = seconds; }
  f64 getUpdateTimeSeconds() const noexcept { return updateTimeSeconds_; }
  void setUpdateTimeSeconds(f64 seconds) noexcept { updateTimeSeconds_ = seconds; }
  // The copy of the requested display rate the block loop latched at the
  // first sub-block of a host block; what meters and spectra read.
  f64 getLatchedDisplayRate() const noexcept { return latchedDisplayRate_; }
  void setLatchedDisplayRate(f64 rate) noexcept { latchedDisplayRate_ = rate; }
  f64 getRequestedDisplayRate() const noexcept { return requestedDisplayRate_; }
  void setRequestedDisplayRate(f64 rate) noexcept { requestedDisplayRate_ = rate; }

  // The graph's own record of the parameters it looked up (the thread that
  // builds the graph only, not under the lock).
  CAudioParamLookup& getParamLookup() noexcept { return paramLookup_; }

private:
  CSpinLock lock_;
  u8 processing_ = 0;
  f64 sampleRate_ = kDefaultSampleRate;
  std::atomic<u32> graphLatency_{0};
  f64 audioTimeSeconds_ = 0.0;
  f64 updateTimeSeconds_ = 0.0;
  f64 latchedDisplayRate_ = kDefaultDisplayRate;
  f64 requestedDisplayRate_ = kDefaultDisplayRate;
  CAudioParamLookup paramLookup_;
};

} // namespace kel
