/*
 * Generates one list of taps from the parameters and runs it on each output channel in the form
 * that suits its length, block size and neighbouring stages. Initialisation finds the generators
 * and lays out the named settings once; each preparation then discards the filters and builds them
 * again. A channel's filter sits at the same index in five parallel arrays, and the block function
 * picks whichever entry is set, or shares the input when none is. If transforms are still
 * unplanned, no filters are kept, and the block function itself triggers the next build.
 */
#include "Audio/Processes/CModFilterFIR.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/TALVO/CDecimatingFIR.h"
#include "Audio/TALVO/CDirectBlockFIR.h"
#include "Audio/TALVO/CFFTConvolver.h"
#include "Audio/TALVO/CInterpolatingFIR.h"
#include "Audio/TALVO/CRealFFT.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/Tree/CObjectLookup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kel {

namespace {

constexpr f64 kNoSetting = std::numeric_limits<f64>::quiet_NaN();
constexpr f64 kFixedRate = 44100.0;

// Saturates instead of casting a value outside the i32 range, which would be undefined. The
// comparisons are negated so that a NaN fails the first one and gives the smallest i32.
i32 roundHalfAway(f64 v) noexcept {
  const f64 r = std::round(v);
  if (!(r > -2147483648.0))
    return std::numeric_limits<i32>::min();
  if (!(r < 2147483647.0))
    return std::numeric_limits<i32>::max();
  return static_cast<i32>(r);
}

bool isFixedName(const CString& name) {
  return name == "count" || name == "index" || name == "latency" || name == "fixsr";
}

} // namespace

//==== CDirectFIRFilter

CDirectFIRFilter::CDirectFIRFilter(CAudioBufferPool* pool, const f64* taps, u32 count) noexcept
    : count_(count) {
  taps_ = pool->allocSamples(count);
  ring_ = pool->allocSamples(2 * count);
  // A failed allocation is left as a null pointer here; process checks for it and contributes
  // nothing instead of failing.
  if (taps_ != nullptr)
    std::memcpy(taps_, taps, sizeof(f64) * count);
}

CDirectFIRFilter::~CDirectFIRFilter() {
  if (taps_ != nullptr)
    CAudioBufferPool::release(taps_);
  if (ring_ != nullptr)
    CAudioBufferPool::release(ring_);
}

// The write position walks backwards, so window[0] is the newest sample and window[k] the one k
// samples earlier. With 4 taps, position 3 writes places 3 and 7 and reads 3 to 6; the next sample
// goes to 2 and 6 and reads 2 to 5, where place 3 is the previous sample.
void CDirectFIRFilter::process(const f64* in, f64* out, u32 n, bool add) noexcept {
  const i32 length = static_cast<i32>(count_);
  if (n == 0 || length == 0 || taps_ == nullptr || ring_ == nullptr) {
    if (!add)
      std::fill(out, out + n, 0.0);
    return;
  }
  if (needPriming_ != 0) {
    // Filling the past with the first sample makes the filter start as if that level had always
    // been there, so a constant input causes no onset ramp.
    std::fill(ring_, ring_ + 2 * count_, in[0]);
    position_ = length - 1;
    needPriming_ = 0;
  }
  for (u32 i = 0; i < n; ++i) {
    ring_[position_] = in[i];
    ring_[position_ + length] = in[i];
    const f64* window = ring_ + position_;
    f64 y = 0.0;
    for (i32 k = 0; k < length; ++k)
      y += taps_[k] * window[k];
    out[i] = add ? out[i] + y : y;
    position_ = position_ == 0 ? length - 1 : position_ - 1;
  }
}

//==== CModFilterFIRModule

CModFilterFIRModule::~CModFilterFIRModule() {
  destroyFilters();
}

void CModFilterFIRModule::logLine(const char* text) {
  if (owner != nullptr)
    owner->logLine(text);
  else
    logMessage(text, true);
}

void CModFilterFIRModule::bindParams() {
  bindSlot(0, &fixed_[0].storage, &fixed_[0].changed);
  bindSlot(1, &fixed_[1].storage, &fixed_[1].changed);
  bindSlot(2, &fixed_[2].storage, &fixed_[2].changed);
  bindSlot(3, &fixed_[3].storage, &fixed_[3].changed);
}

void CModFilterFIRModule::init() noexcept {
  if (firstInit_ == 0)
    return;
  // Cleared before anything can return, so a repeated call never binds the setting slots or adds
  // the names a second time.
  firstInit_ = 0;
  stage_ = dynamic_cast<const CModFilterFIR*>(owner);
  auto* declaration =
      owner != nullptr ? dynamic_cast<CAudioProcessDefBase*>(owner->getDeclaration()) : nullptr;
  if (declaration == nullptr)
    return;
  zeroLatency_ = declaration->getAttrBool("is-zero-latency") ? 1 : 0;
  if (CError* error = declaration->findObjectByAttr(genArray_, CString("gen-array"), false)) {
    logError(error);
    destroyError(error);
    genArray_ = nullptr;
  }
  // Without a generator array the module still runs: rebuildFilters returns early and the input is
  // passed on with only the input latency.
  if (genArray_ == nullptr) {
    char text[1024];
    std::snprintf(text, sizeof text, "The 'gen-array' '%s' not found.",
                  declaration->getAttrString("gen-array").toStdString().c_str());
    logLine(text);
  }
  buildSettingSlots();
}

void CModFilterFIRModule::buildSettingSlots() {
  auto* declaration = dynamic_cast<const CAudioProcessDefBase*>(owner->getDeclaration());
  // The slots write their storage pointers into settingSlots_ once, so its
  // size is fixed before any is bound.
  i32 count = 0;
  for (const auto& [index, allocation] : declaration->getAllocations())
    if (!isFixedName(allocation->getParamName()))
      ++count;
  settingSlots_.setCount(count);
  i32 position = 0;
  for (const auto& [index, allocation] : declaration->getAllocations()) {
    const CString& name = allocation->getParamName();
    if (isFixedName(name))
      continue;
    if (name == "points")
      pointsAt_[0] = position;
    else if (name == "points2")
      pointsAt_[1] = position;
    else if (name == "points3")
      pointsAt_[2] = position;
    bool inserted = false;
    // A name that occurs twice keeps its first position in the map, though each allocation still
    // gets its own slot.
    auto* node = names_.findOrInsert(name, &inserted);
    if (inserted)
      node->value = position;
    settingSlots_[position] = nullptr;
    bindSlot(index, &settingSlots_[position], &settingsChanged_);
    ++position;
  }
  if (pointsAt_[0] < 0)
    return;
  // Extra values describe the points data and lie behind the bound settings. With 3 settings
  // including points and points2, and none of these names already taken, element-size is at 3,
  // element-count at 4 and element-count2 at 5.
  const auto addExtra = [&](const char* name) {
    bool inserted = false;
    auto* node = names_.findOrInsert(CString(name), &inserted);
    if (inserted)
      node->value = count + extraPositions_;
    ++extraPositions_;
    return node->value;
  };
  elementSizeAt_ = addExtra("element-size");
  elementCountAt_[0] = addExtra("element-count");
  if (pointsAt_[1] >= 0)
    elementCountAt_[1] = addExtra("element-count2");
  if (pointsAt_[2] >= 0)
    elementCountAt_[2] = addExtra("element-count3");
}

void CModFilterFIRModule::destroyFilters() noexcept {
  for (CFFTConvolverSet* set : sets_)
    delete set;
  for (CDirectFIRFilter* head : heads_)
    delete head;
  for (CDirectBlockFIR* direct : directs_)
    delete direct;
  for (CDecimatingFIR* decimating : decimatings_)
    delete decimating;
  for (CInterpolatingFIR* interpolating : interpolatings_)
    delete interpolating;
  // The arrays keep their size and only the entries become null, so this can run repeatedly and
  // process can still index each channel.
  for (i32 i = 0; i < decimatings_.count(); ++i)
    decimatings_[i] = nullptr;
  for (i32 i = 0; i < interpolatings_.count(); ++i)
    interpolatings_[i] = nullptr;
  for (i32 i = 0; i < sets_.count(); ++i)
    sets_[i] = nullptr;
  for (i32 i = 0; i < heads_.count(); ++i)
    heads_[i] = nullptr;
  for (i32 i = 0; i < directs_.count(); ++i)
    directs_[i] = nullptr;
}

void CModFilterFIRModule::reset() noexcept {
  for (CFFTConvolverSet* set : sets_)
    if (set != nullptr)
      set->requestPriming();
  for (CDirectFIRFilter* head : heads_)
    if (head != nullptr)
      head->reset();
  for (CDirectBlockFIR* direct : directs_)
    if (direct != nullptr)
      direct->requestPriming();
  for (CDecimatingFIR* decimating : decimatings_)
    if (decimating != nullptr)
      decimating->requestPriming();
  for (CInterpolatingFIR* interpolating : interpolatings_)
    if (interpolating != nullptr)
      interpolating->requestPriming();
}

void CModFilterFIRModule::prepare() noexcept {
  if (fullPreparation) {
    // Has to come before the arrays are resized, since a smaller count would lose pointers to
    // filters that still exist.
    destroyFilters();
    const i32 channels = static_cast<i32>(outputCount);
    sets_.setCount(channels);
    heads_.setCount(channels);
    directs_.setCount(channels);
    decimatings_.setCount(channels);
    interpolatings_.setCount(channels);
    // The entries must be null before reset and rebuildFilters, which follow the pointers and
    // delete through them.
    for (i32 i = 0; i < channels; ++i) {
      decimatings_[i] = nullptr;
      interpolatings_[i] = nullptr;
      sets_[i] = nullptr;
      heads_[i] = nullptr;
      directs_[i] = nullptr;
    }
    reset();
  }
  // The terminal publishes the outputs again when their latency changed.
  rebuildFilters();
}

bool CModFilterFIRModule::gatherPoints(CDoubleArray& values) {
  const CAudioParamStorage* first = settingSlots_[pointsAt_[0]];
  if (first == nullptr || !first->hasLayout())
    return false;
  const i32 g = first->isSingleGroup() ? 0 : static_cast<i32>(group);
  // The element size is taken from the first points slot alone, while each slot reports its own
  // element count. The values are joined in the order points, points2, points3, so the generator
  // can split them again by those counts.
  const i32 size = first->getElementSize();
  values[elementSizeAt_] = size;
  values[elementCountAt_[0]] = first->getElementCount(g);
  joinedPoints_.clear();
  const auto append = [&](const CAudioParamStorage* s) {
    const i32 sg = s->isSingleGroup() ? 0 : static_cast<i32>(group);
    const f64* data = s->getGroupValues(sg);
    const i32 n = s->getElementCount(sg) * s->getElementSize();
    for (i32 i = 0; data != nullptr && i < n; ++i)
      joinedPoints_.add(data[i]);
    return s->getElementCount(sg);
  };
  append(first);
  for (i32 k = 1; k < 3; ++k) {
    if (pointsAt_[k] < 0)
      continue;
    const CAudioParamStorage* s = settingSlots_[pointsAt_[k]];
    if (s == nullptr || !s->hasLayout())
      return false;
    values[elementCountAt_[k]] = append(s);
  }
  return true;
}

void CModFilterFIRModule::rebuildFilters() {
  destroyFilters();
  // A retry keeps the time already waited, so failed builds cannot push back the limit checked in
  // process. Only a build that follows a settled state starts from 0.
  if (waitingForPlans_ == 0)
    waitedSamples_ = 0.0;
  waitingForPlans_ = 0;
  // Read before any filter is built: plans served during the build then make the count differ, and
  // the next block tries again instead of missing them.
  plansServedSeen_ = CRealFFT::getServeCount();
  // Set first, so that each early return below leaves a plain pass-through with a matching
  // latency.
  for (u32 k = 0; k < outputCount; ++k)
    outputs[k].latency = inputLatency;
  if (genArray_ == nullptr)
    return;
  const i32 settings = settingSlots_.count();
  CDoubleArray values;
  values.setCount(settings + extraPositions_);
  for (i32 i = 0; i < values.count(); ++i)
    values[i] = 0.0;
  // NaN marks a setting that has no value. One such setting is enough to leave the channels
  // unfiltered, rather than generate taps from a made-up number.
  for (i32 i = 0; i < settings; ++i)
    if (std::isnan(readSlot(settingSlots_[i], kNoSetting)))
      return;
  const f64* pointsData = nullptr;
  if (pointsAt_[0] >= 0) {
    if (!gatherPoints(values))
      return;
    pointsData = joinedPoints_.count() > 0 ? joinedPoints_.data() : nullptr;
  }
  CAudioFilterGenSettings genSettings;
  genSettings.names = &names_;
  genSettings.values = &values;
  genSettings.pointsData = pointsData;
  const bool fixedRate = readSlot(fixed_[3].storage, 0.0) >= 0.5;
  const f64 rate = fixedRate ? kFixedRate : sampleRate;
  const i32 count = roundHalfAway(readSlot(fixed_[0].storage, 1.0));
  CAudioFilterGenResultList results;
  const u32 savedElement = element;
  for (i32 i = 0; i < count; ++i) {
    // The parameter reads below depend on the current element, so each pass picks its own
    // generator index and settings. The member is put back after the loop because it belongs to
    // the module, not to this build.
    element = savedElement + static_cast<u32>(i);
    CAudioFilterGen* gen = genArray_->getGen(roundHalfAway(readSlot(fixed_[1].storage, 0.0)));
    if (gen == nullptr)
      continue;
    for (i32 s = 0; s < settings; ++s)
      values[s] = readSlot(settingSlots_[s], 0.0);
    gen->addToChain(&results, &genSettings, kernelContext, rate);
  }
  element = savedElement;
  // Only plain tap lists run here: results with a kernel set belong to IIR chains.
  const CAudioFilterGenResult* fir = nullptr;
  i32 firCount = 0;
  for (i32 i = 0; i < results.count(); ++i)
    if (results[i]->kernelSet == nullptr && results[i]->second.count() == 0) {
      fir = results[i];
      ++firCount;
    }
  if (firCount == 0)
    return;
  // Several tap lists are not merged; the build stops with the input passed through at the input
  // latency.
  if (firCount > 1) {
    logLine("FIR filter combining was not implemented yet!");
    return;
  }
  const u32 length = static_cast<u32>(fir->first.count());
  const f64* taps = fir->first.data();
  u32 added = results.latency;
  u32 head = 0;
  u32 block = 64;
  if (zeroLatency_ != 0) {
    // The direct head covers the time the convolver needs to fill its block of 64. With 200 taps,
    // 64 run directly and 136 in the convolver; with 50, all run directly and no convolver is
    // made.
    head = std::min(kHeadTaps, length);
  } else {
    // The convolver's planner starts at blocks of 16 (order 4) and ends at 16384.
    const i32 order = std::clamp(roundHalfAway(readSlot(fixed_[2].storage, 7.0)), 4, 14);
    // The default order 7 gives blocks of 128 and adds 128 samples of latency.
    block = 1u << order;
    added += block;
  }
  // Half the rate leaves the convolver blocks of 16 or more.
  const bool decimating = stage_ != nullptr && stage_->hasDecimatedOutput() && head == 0 && block >= 32;
  const bool interpolating = !decimating && stage_ != nullptr && stage_->hasZeroStuffedInput() && head == 0 &&
                             block >= 32 && length > kDirectTaps && CInterpolatingFIR::isHalfBand(taps, length);
  // With blocks of 128 and no head, up to 2048 taps run in uniform partitions; 2049 go to the
  // planner.
  const CFFTPartitioning partitioning =
      length - head <= kUniformBlocks * block ? CFFTPartitioning::kUniform : CFFTPartitioning::kPlanned;
  for (i32 c = 0; c < sets_.count(); ++c) {
    // The short form is tested first, so a response of up to 96 taps never becomes a decimating
    // convolver, even when that flag is set.
    if (head == 0 && length <= kDirectTaps) {
      directs_[c] = new CDirectBlockFIR;
      directs_[c]->init(pool, taps, length, block);
      directs_[c]->setZeroStuffedInput(stage_ != nullptr && stage_->hasZeroStuffedInput());
      continue;
    }
    if (decimating) {
      decimatings_[c] = new CDecimatingFIR;
      // The last argument is the parity of the output latency, which tells which outputs are read:
      // an input latency of 3 plus 128 added is 131, so the odd ones.
      decimatings_[c]->init(pool, taps, length, block, static_cast<i32>((inputLatency + added) & 1u));
      // The flag gathers over the channels, so one incomplete filter holds all of them back and
      // they start together.
      waitingForPlans_ |= decimatings_[c]->isComplete() ? 0 : 1;
      continue;
    }
    if (interpolating) {
      interpolatings_[c] = new CInterpolatingFIR;
      interpolatings_[c]->init(pool, taps, length, block, partitioning);
      waitingForPlans_ |= interpolatings_[c]->isComplete() ? 0 : 1;
      continue;
    }
    if (head > 0)
      heads_[c] = new CDirectFIRFilter(pool, taps, head);
    if (length > head) {
      sets_[c] = new CFFTConvolverSet;
      sets_[c]->init(pool, block, taps + head, length - head, partitioning);
      waitingForPlans_ |= sets_[c]->isComplete() ? 0 : 1;
    }
  }
  // An incomplete convolver would filter with parts of the taps missing.
  if (waitingForPlans_ != 0)
    destroyFilters();
  // The final latency is reported even while waiting, so the timing does not shift when the
  // filters arrive.
  for (u32 k = 0; k < outputCount; ++k)
    outputs[k].latency = inputLatency + added;
}

void CModFilterFIRModule::process() noexcept {
  if (waitingForPlans_ != 0) {
    waitedSamples_ += blockLength;
    // At 48000 Hz the limit is 24000 samples, so with blocks of 512 it is passed in the 47th
    // block, at 24064.
    if (waitedSamples_ > kMaxWaitSeconds * sampleRate) {
      // A main loop that never turns (a host that never calls in on its
      // main thread) must not keep the signal away: plan here, once.
      CRealFFT::CDeferPlanning inPlace(false);
      rebuildFilters();
    } else if (CRealFFT::getServeCount() != plansServedSeen_) {
      rebuildFilters();
    }
  }
  const u32 n = blockLength;
  for (u32 k = 0; k < outputCount; ++k) {
    const f64* in = input(k);
    // An output beyond the built channels gets -1, which leads to the pass-through below instead
    // of a read past the arrays.
    const i32 c = static_cast<i32>(k) < sets_.count() ? static_cast<i32>(k) : -1;
    CFFTConvolverSet* set = c >= 0 ? sets_[c] : nullptr;
    CDirectFIRFilter* head = c >= 0 ? heads_[c] : nullptr;
    if (waitingForPlans_ != 0) {
      // Unfiltered, a resampler's stages would hand on the images they
      // exist to remove: a short gap is the lesser fault.
      f64* out = pool->allocSamples(n);
      std::fill(out, out + n, 0.0);
      outputs[k].buffer = out;
      continue;
    }
    if (CDecimatingFIR* decimating = c >= 0 ? decimatings_[c] : nullptr) {
      f64* out = pool->allocSamples(n);
      decimating->process(in, out, n);
      outputs[k].buffer = out;
      continue;
    }
    if (CInterpolatingFIR* interpolating = c >= 0 ? interpolatings_[c] : nullptr) {
      f64* out = pool->allocSamples(n);
      interpolating->process(in, out, n);
      outputs[k].buffer = out;
      continue;
    }
    CDirectBlockFIR* direct = c >= 0 ? directs_[c] : nullptr;
    if (direct != nullptr) {
      const bool decimated = stage_ != nullptr && stage_->hasDecimatedOutput();
      // Passed on in each block because the stage's flag may change after the filter was built; -1
      // stands for no decimation.
      direct->setKeptParity(decimated ? static_cast<i32>(outputs[k].latency & 1u) : -1);
      f64* out = pool->allocSamples(n);
      direct->process(in, out, n);
      outputs[k].buffer = out;
      continue;
    }
    if (set == nullptr && head == nullptr) {
      f64* same = const_cast<f64*>(in);
      // The output becomes a second holder of the input's buffer and needs its own reference. The
      // cast only fits the pointer type; nothing is written through it here.
      CAudioBufferPool::addRef(same);
      outputs[k].buffer = same;
      continue;
    }
    f64* out = pool->allocSamples(n);
    // The convolver writes the fresh buffer first and the head adds to it; in the other order the
    // head would add to samples not yet set.
    if (set != nullptr) {
      set->process(in, out, static_cast<i32>(n));
      if (head != nullptr)
        head->process(in, out, n, true);
    } else {
      head->process(in, out, n, false);
    }
    outputs[k].buffer = out;
  }
}

} // namespace kel
