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
// sample rate, the latency, the clocks and the display rates are each a lone
// value that no other field has to agree with where the block loop reads or
// writes them, so they are atomics: every block reads and sets them without
// the lock (the host asks for the latency on its own thread, the editor's
// loop reads the update time and sets the requested rate).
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
  static_assert(std::atomic<f64>::is_always_lock_free);

  CAudioEnv() = default;
  ~CAudioEnv() override = default;

  CSpinLock& getLock() noexcept { return lock_; }

  //==== fields (take getLock() where a group of them must agree)
  bool isProcessing() const noexcept { return processing_ != 0; }
  void setProcessing(bool on) noexcept { processing_ = on ? 1 : 0; }
  f64 getSampleRate() const noexcept { return sampleRate_.load(std::memory_order_acquire); }
  void setSampleRate(f64 rate) noexcept { sampleRate_.store(rate, std::memory_order_release); }
  // Samples of latency of the signal that reaches the output process. A lone
  // value that publishes nothing else: the notice that it changed reaches the
  // host by a path that orders itself, so relaxed order is enough.
  u32 getGraphLatency() const noexcept { return graphLatency_.load(std::memory_order_relaxed); }
  void setGraphLatency(u32 samples) noexcept { graphLatency_.store(samples, std::memory_order_relaxed); }
  f64 getAudioTimeSeconds() const noexcept { return audioTimeSeconds_.load(std::memory_order_acquire); }
  void setAudioTimeSeconds(f64 seconds) noexcept { audioTimeSeconds_.store(seconds, std::memory_order_release); }
  f64 getUpdateTimeSeconds() const noexcept { return updateTimeSeconds_.load(std::memory_order_acquire); }
  void setUpdateTimeSeconds(f64 seconds) noexcept { updateTimeSeconds_.store(seconds, std::memory_order_release); }
  // The copy of the requested display rate the block loop latched at the
  // first sub-block of a host block; what meters and spectra read.
  f64 getLatchedDisplayRate() const noexcept { return latchedDisplayRate_.load(std::memory_order_acquire); }
  void setLatchedDisplayRate(f64 rate) noexcept { latchedDisplayRate_.store(rate, std::memory_order_release); }
  f64 getRequestedDisplayRate() const noexcept { return requestedDisplayRate_.load(std::memory_order_acquire); }
  void setRequestedDisplayRate(f64 rate) noexcept { requestedDisplayRate_.store(rate, std::memory_order_release); }

  // The graph's own record of the parameters it looked up (the thread that
  // builds the graph only, not under the lock).
  CAudioParamLookup& getParamLookup() noexcept { return paramLookup_; }

private:
  CSpinLock lock_;
  u8 processing_ = 0;
  std::atomic<f64> sampleRate_{kDefaultSampleRate};
  std::atomic<u32> graphLatency_{0};
  std::atomic<f64> audioTimeSeconds_{0.0};
  std::atomic<f64> updateTimeSeconds_{0.0};
  std::atomic<f64> latchedDisplayRate_{kDefaultDisplayRate};
  std::atomic<f64> requestedDisplayRate_{kDefaultDisplayRate};
  CAudioParamLookup paramLookup_;
};

} // namespace kel
