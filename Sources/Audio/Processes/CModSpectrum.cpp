/*
 * Turns a stream of samples into averaged magnitude spectra for display, without producing audio
 * output. Incoming samples go into a ring; each time a hop has passed, the ring is windowed in
 * time order, transformed and added to one or two accumulations, which are posted as records at
 * about the display rate. The prepare step derives sizes, hop and averaging factors and restarts
 * the analysis only for changes that make the gathered data useless. The loop in process needs
 * hopLeft_ to be above zero whenever it starts a pass.
 */
#include "Audio/Processes/CModSpectrum.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Graph/CAudioInstanceContext.h"
#include "Audio/TALVO/CRealFFT.h"
#include "Audio/TALVO/TALVOSpectrumKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kel {

namespace {

// Rounds and limits while still in floating point, because converting a NaN or an out-of-range
// value to an integer is undefined. NaN becomes low, and 2.6 becomes 3 if the range allows it.
i32 roundClamped(f64 v, i32 low, i32 high) noexcept {
  if (!(v == v))
    return low;
  return static_cast<i32>(std::clamp(std::round(v), static_cast<f64>(low), static_cast<f64>(high)));
}

} // namespace

// Computes the windows with one multiplication and one subtraction per term and sample instead of
// calls to cos and sin. The leading factors make up for each window's mean: Hann has a mean of
// 0.5, so 2.828 / n * 0.5 summed over n samples gives the square root of 2.
void makeSpectrumWindow(i32 type, f64* w, i32 n) noexcept {
  if (n <= 0 || type < 0 || type > 3)
    return;
  // cos(k x) and sin(k x) by the recurrence f((k+1)x) = 2 cos x f(kx) - f((k-1)x).
  struct CRecurrence {
    // At k = 0 the recurrence also needs the value at -x, which is cos x for the cosine and -sin x
    // for the sine. The first step then yields cos x or sin x as it should.
    f64 twoCos, previous, current;
    explicit CRecurrence(f64 x, bool sine)
        : twoCos(2.0 * std::cos(x)), previous(sine ? -std::sin(x) : std::cos(x)), current(sine ? 0.0 : 1.0) {}
    f64 value() const noexcept { return current; }
    void step() noexcept {
      const f64 next = twoCos * current - previous;
      previous = current;
      current = next;
    }
  };
  const f64 x = 2.0 * std::numbers::pi / n;
  CRecurrence c1(x, false), c2(2.0 * x, false), c3(3.0 * x, false);
  if (type == 3) {
    // sin(pi (k + 1) / n), from k = 0.
    CRecurrence s(std::numbers::pi / n, true);
    s.step();
    const f64 scale = 1.854082169738002 / n;
    // The last sample is sin(pi), which rounding can leave slightly below zero; fabs keeps the
    // square root from returning NaN.
    for (i32 k = 0; k < n; ++k, s.step())
      w[k] = scale * std::sqrt(std::fabs(s.value()));
    return;
  }
  for (i32 k = 0; k < n; ++k, c1.step(), c2.step(), c3.step()) {
    switch (type) {
    case 0:
      w[k] = (2.82842712474619 / n) * 0.5 * (1.0 - c1.value());
      break;
    case 1:
      w[k] = (3.3671751485073687 / n) * (0.42 - 0.5 * c1.value() + 0.08 * c2.value());
      break;
    default: {
      // Only type 2 gets here, and its window is the square of this four-term cosine sum.
      const f64 p = 0.355768 - 0.487396 * c1.value() + 0.144232 * c2.value() - 0.012604 * c3.value();
      w[k] = (5.527964235380254 / n) * p * p;
      break;
    }
    }
  }
}

CModSpectrumModule::~CModSpectrumModule() {
  for (f64** buffer : {&frame_, &window_, &ring_, &magnitudes_, &main_.a, &main_.b, &second_.a, &second_.b})
    CAudioBufferPool::releaseAndClear(*buffer);
  CRealFFT::release(fft_);
}

f64 CModSpectrumModule::streamTime() const noexcept {
  const CAudioInstanceContext* context = owner != nullptr ? owner->getInstanceContext() : nullptr;
  return context != nullptr && context->env != nullptr ? context->env->getAudioTimeSeconds() : 0.0;
}

f64 CModSpectrumModule::displayRate() const noexcept {
  const CAudioInstanceContext* context = owner != nullptr ? owner->getInstanceContext() : nullptr;
  return context != nullptr && context->env != nullptr ? context->env->getLatchedDisplayRate() : 30.0;
}

// Without a collector both entries stay null. The analysis still runs then, and post returns
// early.
void CModSpectrumModule::init() noexcept {
  const CAudioInstanceContext* context = owner != nullptr ? owner->getInstanceContext() : nullptr;
  if (context == nullptr || context->vizCollector == nullptr)
    return;
  CString second = owner->getFullName();
  second.append("-sec");
  mainEntry_ = context->vizCollector->acquireVizEntry(owner->getFullName());
  secondEntry_ = context->vizCollector->acquireVizEntry(second);
}

void CModSpectrumModule::bindParams() {
  for (i32 i = 0; i < kSlotCount; ++i)
    bindSlot(i, &slots_[i].storage, &slots_[i].changed);
}

// The buffers are sized by bins_, so a new block size must be in place before this is called.
void CModSpectrumModule::clearAccumulation(CAccumulation& acc) noexcept {
  pool->ensureSamples(acc.a, static_cast<u32>(bins_));
  pool->ensureSamples(acc.b, static_cast<u32>(bins_));
  std::fill(acc.a, acc.a + bins_, 0.0);
  std::fill(acc.b, acc.b + bins_, 0.0);
  acc.frames = 0;
}

// Brings the transform, the buffers and the window into line with the current settings and empties
// the ring. The transform is kept if its order still fits.
void CModSpectrumModule::restartAnalysis() noexcept {
  if (fft_ == nullptr || static_cast<i32>(fft_->getOrder()) != order_) {
    CRealFFT::release(fft_);
    // The count is read before the request. If a plan is served between the two, the count differs
    // later and analyseFrame asks again; read afterwards, that plan could go unnoticed.
    plansServedSeen_ = CRealFFT::getServeCount();
    fft_ = CRealFFT::acquire(order_);
  }
  pool->ensureSamples(frame_, static_cast<u32>(size_));
  pool->ensureSamples(window_, static_cast<u32>(size_));
  pool->ensureSamples(ring_, static_cast<u32>(size_));
  pool->ensureSamples(magnitudes_, static_cast<u32>(bins_));
  makeSpectrumWindow(windowType_, window_, size_);
  std::fill(ring_, ring_ + size_, 0.0);
  writePosition_ = 0;
  clearAccumulation(main_);
  if (secondOn_ != 0) {
    clearAccumulation(second_);
  } else {
    CAudioBufferPool::releaseAndClear(second_.a);
    CAudioBufferPool::releaseAndClear(second_.b);
  }
}

void CModSpectrumModule::reset() noexcept {
  restartAnalysis();
  startTime_ = streamTime();
}

// At 48000 Hz, a hop of 1024 and 30 records per second this gives floor(1.56) = 1. A display rate
// of zero makes the quotient infinite, which is stored as 0 and so posts after every frame.
void CModSpectrumModule::computeFramesPerRecord() noexcept {
  const f64 frames = std::floor(sampleRate / (hop_ * displayRate()));
  framesPerRecord_ = frames >= 0.0 && frames < 1.0e9 ? static_cast<i32>(frames) : 0;
}

void CModSpectrumModule::prepare() noexcept {
  // A change of slot 5 restarts the analysis whatever its value is, as the value itself is not
  // read.
  bool restart = fullPreparation || slots_[5].changed;
  const bool all = fullPreparation;
  if (all || slots_[0].changed) {
    // Sizes come from stored values: kept to the declared 64 ... 65536.
    order_ = roundClamped(slot(0, 5.0), 0, 10) + 6;
    // A stored value of 5 gives order 11, so 2048 samples and 1025 bins, counting both the zero
    // and the Nyquist frequency.
    size_ = 1 << order_;
    bins_ = size_ / 2 + 1;
    restart = true;
  }
  if (all || slots_[1].changed) {
    windowType_ = roundClamped(slot(1, 0.0), 0, 3);
    restart = true;
  }
  if (all || slots_[4].changed) {
    mainType_ = roundClamped(slot(4, 0.0), -1000, 1000);
    restart = true;
  }
  if (all || slots_[7].changed) {
    secondOn_ = slot(7, 0.0) >= 0.5 ? 1 : 0;
    restart = true;
  }
  // A new type for the second spectrum matters only while that spectrum is on, so otherwise the
  // running averages are left alone.
  if (all || slots_[6].changed) {
    secondType_ = roundClamped(slot(6, 0.0), -1000, 1000);
    restart = restart || secondOn_ != 0;
  }
  const bool overlapChanged = all || slots_[2].changed;
  const bool timeChanged = all || slots_[3].changed;
  if (overlapChanged)
    hopFraction_ = 1.0 - slot(2, 0.5);
  if (timeChanged)
    averagingTime_ = slot(3, 0.3);
  // Nothing relevant has changed, so the accumulations go on and only the clock is taken afresh
  // from the stream.
  if (!overlapChanged && !timeChanged && !restart) {
    time_ = streamTime();
    return;
  }
  // An overlap of 100 % would make the hop 0 and the framing never end.
  const f64 hop = std::round(size_ * hopFraction_);
  hop_ = hop >= 1.0 ? (hop <= size_ ? static_cast<i32>(hop) : size_) : 1;
  // Here x is the hop as a part of the averaging time, and the factors are 1 - 10^-x and 1 -
  // 10^-2x. A hop of 1024 at 48000 Hz with 0.3 s gives x = 0.071, a1 = 0.151 and a2 = 0.279. An
  // averaging time of zero makes both 1, which means no smoothing.
  const f64 x = hop_ / (averagingTime_ * sampleRate);
  a1_ = 1.0 - std::exp2(-3.321928094887362 * x);
  a2_ = 1.0 - std::exp2(-6.643856189774724 * x);
  computeFramesPerRecord();
  // A change of overlap or averaging time alone skips this block: the current hop runs out at its
  // old length, and the new one is loaded after the next frame.
  if (restart) {
    reset();
    frameCounter_ = 0;
    hopLeft_ = hop_;
    outputCount = 0;
  }
  time_ = streamTime();
}

// Only the plain average counts its frames. For the other types frames stays 0, which tells post
// to copy the values rather than divide them.
void CModSpectrumModule::accumulate(CAccumulation& acc, i32 type) noexcept {
  accumulateSpectrum(type, acc.a, acc.b, magnitudes_, type == 4 ? a2_ : a1_, static_cast<u32>(bins_));
  if (type == 2)
    ++acc.frames;
}

void CModSpectrumModule::post(CAudioVizCollector::CVizEntry* entry, const CAccumulation& acc,
                              i32 type) noexcept {
  if (entry == nullptr)
    return;
  auto* record = new CAudioVizDataSpectrum;
  if (record == nullptr)
    return;
  record->channel = static_cast<u32>(channel);
  record->group = group;
  record->subIndex = 0;
  // The clock stands at the end of the frame here, so half a transform is taken off to date the
  // record at the frame's middle: 1024 samples or 21.3 ms for 2048 at 48000 Hz.
  record->time = time_ - (size_ / 2) / sampleRate;
  record->bins.setCountForOverwrite(bins_);
  if (acc.frames >= 1)
    divideSpectrum(record->bins.data(), acc.a, static_cast<f64>(acc.frames), static_cast<u32>(bins_));
  else
    std::memcpy(record->bins.data(), acc.a, sizeof(f64) * static_cast<std::size_t>(bins_));
  record->sampleRate = sampleRate;
  record->transformSize = static_cast<u32>(size_);
  record->averagingMode = static_cast<u32>(type);
  // Maximum and plain average reach back to the last restart, so their records carry the time
  // elapsed since then instead of the setting.
  record->averagingTime = type == 1 || type == 2 ? time_ - startTime_ : averagingTime_;
  record->windowType = static_cast<u32>(windowType_);
  entry->collector->postVizData(entry, record);
}

void CModSpectrumModule::analyseFrame() noexcept {
  const i32 n = size_;
  // The ring's oldest sample sits at the write position: the frame is the
  // ring from there to its end, then from its start.
  const i32 older = n - writePosition_;
  windowFrame(frame_, window_, ring_ + writePosition_, static_cast<u32>(older));
  windowFrame(frame_ + older, window_ + older, ring_, static_cast<u32>(writePosition_));
  if (fft_ == nullptr) {
    // The transform is being planned on the main thread: no frame until then.
    if (CRealFFT::getServeCount() != plansServedSeen_) {
      plansServedSeen_ = CRealFFT::getServeCount();
      fft_ = CRealFFT::acquire(order_);
    }
    // The hop must be reloaded on this path too. If it stayed at 0, process would take chunks of
    // length 0 and never finish the block.
    if (fft_ == nullptr) {
      hopLeft_ = hop_;
      return;
    }
  }
  fft_->forward(frame_);
  packedMagnitudes(magnitudes_, frame_, static_cast<u32>(n));
  accumulate(main_, mainType_);
  if (secondOn_ != 0)
    accumulate(second_, secondType_);
  if (++frameCounter_ >= framesPerRecord_) {
    post(mainEntry_, main_, mainType_);
    if (secondOn_ != 0)
      post(secondEntry_, second_, secondType_);
    frameCounter_ = 0;
    // The display rate can change while running, so the spacing is worked out again after each
    // record.
    computeFramesPerRecord();
  }
  hopLeft_ = hop_;
}

void CModSpectrumModule::process() noexcept {
  const f64* in = input(0);
  i32 left = static_cast<i32>(blockLength);
  while (left > 0) {
    // A chunk never reaches past the end of a hop, and a hop is no longer than the ring, so the
    // copy wraps at most once. With a hop of 1024 and blocks of 480, the third block is split into
    // 64 and 416.
    const i32 chunk = std::min(left, hopLeft_);
    const i32 first = std::min(chunk, size_ - writePosition_);
    std::memcpy(ring_ + writePosition_, in, sizeof(f64) * static_cast<std::size_t>(first));
    std::memcpy(ring_, in + first, sizeof(f64) * static_cast<std::size_t>(chunk - first));
    writePosition_ = (writePosition_ + chunk) % size_;
    // The clock moves before analyseFrame is called, because post expects it at the end of the
    // frame.
    time_ += chunk / sampleRate;
    hopLeft_ -= chunk;
    in += chunk;
    left -= chunk;
    if (hopLeft_ == 0)
      analyseFrame();
  }
}

} // namespace kel
