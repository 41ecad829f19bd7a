#pragma once
// Visualisation records: one meter reading of a measured interval
// (CAudioVizDataMeter, kind 0) or one analysed spectrum
// (CAudioVizDataSpectrum, kind 3), made by the meter and spectrum modules on
// the audio thread and handed to the instance's visualisation collector.
//
// Ownership: a record lives in the memory pool and is reference counted; it
// is created with the count 1, and the last release destroys it. The count is
// a plain integer: whoever holds a queue of records changes it under that
// queue's lock. Records never change once they are posted.

#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioVizData : public CKelMemAllocator {
public:
  static constexpr u32 kKindMeter = 0;
  static constexpr u32 kKindBase = 2;
  static constexpr u32 kKindSpectrum = 3;

  CAudioVizData() noexcept = default;
  CAudioVizData(const CAudioVizData&) = delete;
  CAudioVizData& operator=(const CAudioVizData&) = delete;

  void addRef() noexcept { ++refCount; }
  // Drops one reference; destroys the record at the last.
  void release() noexcept;

  u32 kind = kKindBase;
  // Channel of the writing module in its group; all ones for a module of no
  // channel of its own (meters write 0 there).
  u32 channel = 0;
  u32 group = 0;
  u32 subIndex = 0;
  // Seconds on the instance's audio clock: the middle of the measured
  // interval or analysis window.
  f64 time = 0.0;
  // -1 for a record of the instance itself.
  i32 sourceSlot = -1;
  i32 refCount = 1;
  CAudioVizData* link = nullptr;

protected:
  ~CAudioVizData() override = default;
};

class CAudioVizDataMeter : public CAudioVizData {
public:
  CAudioVizDataMeter() noexcept { kind = kKindMeter; }

  f64 level = 0.0; // the smoothed level of the interval
  f64 peak = 0.0;  // its held extreme

protected:
  ~CAudioVizDataMeter() override = default;
};

class CAudioVizDataSpectrum : public CAudioVizData {
public:
  CAudioVizDataSpectrum() noexcept { kind = kKindSpectrum; }

  // One value per bin from 0 Hz to half the sample rate; up to 8 inside the
  // record, more in a pool block the record owns.
  CSmallArray<f64, 8 * sizeof(f64)> bins;
  f64 sampleRate = 0.0;
  u32 transformSize = 0;
  u32 averagingMode = 0;
  // Seconds of accumulation (modes 1 and 2) or the averaging time.
  f64 averagingTime = 0.0;
  u32 windowType = 0;

protected:
  ~CAudioVizDataSpectrum() override = default;
};

} // namespace kel
