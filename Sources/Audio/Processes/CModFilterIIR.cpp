#include "Audio/Processes/CModFilterIIR.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Audio/Processes/ModOutputs.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/TALVO/CTALVOContext.h"
#include "Audio/TALVO/TALVOFilterKernels.h"
#include "Core/CError.h"
#include "Core/NumberText.h"
#include "Core/Tree/CObjectLookup.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace kel {

namespace {

constexpr f64 kNoStorage = std::numeric_limits<f64>::quiet_NaN();

// Frames per piece of a paired block: the interleaved piece lives on the stack.
constexpr u32 kLaneFrames = 128;

// The two-lane kernel of a biquad set's processing kernel, with the same
// numerator so that each lane's output is the one-channel kernel's to the
// bit; null for any other set.
TALVOKernel laneKernel(const CTALVOFilterKernelSet* set) noexcept {
  if (set->setup->kernel != &TALVO_fltbiqi || set->update->kernel != &TALVO_fltbiqu)
    return nullptr;
  const TALVOKernel k = set->process->kernel;
  if (k == &TALVO_fltbiqcommon)
    return &TALVO_fltbiqcommon2;
  if (k == &TALVO_fltbiqlp)
    return &TALVO_fltbiqlp2;
  if (k == &TALVO_fltbiqhp)
    return &TALVO_fltbiqhp2;
  if (k == &TALVO_fltbiqbp)
    return &TALVO_fltbiqbp2;
  if (k == &TALVO_fltbiqnotch)
    return &TALVO_fltbiqnotch2;
  return nullptr;
}

// The numerator form of a biquad set's processing kernel (one that
// laneKernel pairs).
CTALVOBiquadNumerator numeratorOf(const CTALVOFilterKernelSet* set) noexcept {
  const TALVOKernel k = set->process->kernel;
  if (k == &TALVO_fltbiqlp)
    return CTALVOBiquadNumerator::kLowPass;
  if (k == &TALVO_fltbiqhp)
    return CTALVOBiquadNumerator::kHighPass;
  if (k == &TALVO_fltbiqbp)
    return CTALVOBiquadNumerator::kBandPass;
  if (k == &TALVO_fltbiqnotch)
    return CTALVOBiquadNumerator::kNotch;
  return CTALVOBiquadNumerator::kCommon;
}

typedef f64 CFramePair __attribute__((vector_size(2 * sizeof(f64))));
typedef i64 CFrameShuffle __attribute__((vector_size(2 * sizeof(i64))));

inline CFramePair loadPair(const f64* p) noexcept {
  CFramePair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storePair(f64* p, CFramePair v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

// Lanes I0 and I1 of the four lanes of x then y. Clang has no
// __builtin_shuffle (the fuzzing build compiles with clang).
template <int I0, int I1>
inline CFramePair pickPair(CFramePair x, CFramePair y) noexcept {
#if defined(__clang__)
  return __builtin_shufflevector(x, y, I0, I1);
#else
  const CFrameShuffle mask = {I0, I1};
  return __builtin_shuffle(x, y, mask);
#endif
}

// to = a0 b0 a1 b1 ...: two frames a shuffle at a time.
void interleave(f64* to, const f64* a, const f64* b, u32 n) noexcept {
  u32 i = 0;
  for (; i + 2 <= n; i += 2) {
    const CFramePair x = loadPair(a + i), y = loadPair(b + i);
    storePair(to + 2 * i, pickPair<0, 2>(x, y));
    storePair(to + 2 * i + 2, pickPair<1, 3>(x, y));
  }
  for (; i < n; ++i) {
    to[2 * i] = a[i];
    to[2 * i + 1] = b[i];
  }
}

void deinterleave(f64* a, f64* b, const f64* from, u32 n) noexcept {
  u32 i = 0;
  for (; i + 2 <= n; i += 2) {
    const CFramePair x = loadPair(from + 2 * i), y = loadPair(from + 2 * i + 2);
    storePair(a + i, pickPair<0, 2>(x, y));
    storePair(b + i, pickPair<1, 3>(x, y));
  }
  for (; i < n; ++i) {
    a[i] = from[2 * i];
    b[i] = from[2 * i + 1];
  }
}

template <std::size_t N> bool same(const f64 (&a)[N], const f64 (&b)[N]) noexcept {
  for (std::size_t i = 0; i < N; ++i)
    if (a[i] != b[i])
      return false;
  return true;
}

// Everything but the memory of the main and the outgoing filter.
bool sameCoefficientState(const CTALVOBiquadState& a, const CTALVOBiquadState& b) noexcept {
  if (!same(a.coeffs, b.coeffs) || a.length != b.length || a.hasPending != b.hasPending ||
      a.glide.remaining != b.glide.remaining)
    return false;
  if (a.hasPending != 0 && !same(a.pending, b.pending))
    return false;
  return a.glide.remaining == 0 || (same(a.target, b.target) && a.glide.c == b.glide.c &&
                                    a.glide.cPrev == b.glide.cPrev && a.glide.m == b.glide.m);
}

} // namespace

CModFilterIIRModule::~CModFilterIIRModule() {
  dropChain();
}

void CModFilterIIRModule::dropChain() noexcept {
  settleMemories();
  generated_.deleteResults();
  generated_.latency = 0;
  for (CTALVOFilterStage& stage : stages_)
    if (stage.state != nullptr)
      CAudioBufferPool::release(stage.state);
  stages_.clear();
  noteLaneForms();
}

void CModFilterIIRModule::noteLaneForms() noexcept {
  const i32 count = stages_.count();
  bool all = count > 0 && count <= kLaneStageLimit;
  for (i32 s = 0; s < kLaneStageLimit; ++s) {
    laneForms_[s] = 0;
    if (s < count && laneKernel(stages_[s].set) != nullptr)
      laneForms_[s] = static_cast<u8>(static_cast<u8>(numeratorOf(stages_[s].set)) + 1);
    all = all && (s >= count || laneForms_[s] != 0);
  }
  laneChain_ = all ? 1 : 0;
}

void CModFilterIIRModule::bindParams() {
  bindSlot(0, &indexStorage_, &indexChanged_);
}

void CModFilterIIRModule::init() noexcept {
  if (firstInit_) {
    firstInit_ = false;
    CObject* declaration = owner->getDeclaration();
    if (declaration != nullptr)
      logAndDestroyError(declaration->findObjectByAttr(genArray_, CString("gen-array"), false));
    if (genArray_ == nullptr) {
      CString line("The 'gen-array' '");
      if (declaration != nullptr)
        line.append(declaration->getAttrString("gen-array"));
      line.append("' not found.");
      owner->logLine(line.toStdString().c_str());
    }
    if (const auto* def = dynamic_cast<const CAudioProcessDefBase*>(declaration)) {
      for (const auto& [index, allocation] : def->getAllocations()) {
        const CString& name = allocation->getParamName();
        if (name == CString("count") || name == CString("index") || name == CString("points"))
          continue;
        const i32 k = settingStorages_.count();
        settingNames_.findOrInsert(name)->value = k;
        settingStorages_.add(nullptr);
        bindSlot(index, &settingStorages_[k], &settingsChanged_);
      }
    }
  }
  dropChain();
  needsFirstBuild_ = true;
}

void CModFilterIIRModule::prepare() noexcept {
  if (fullPreparation) {
    dropChain();
    needsFirstBuild_ = true;
  }
  rebuildChain();
}

void CModFilterIIRModule::rebuildChain() noexcept {
  if (genArray_ == nullptr)
    return;
  for (const CAudioParamStorage* storage : settingStorages_)
    if (std::isnan(readSlot(storage, kNoStorage)))
      return;
  const f64 rawIndex = readSlot(indexStorage_, 0.0);
  const i32 index = static_cast<i32>(roundAwayFromZero(std::isnan(rawIndex) ? 0.0 : rawIndex));
  bool differs = false;
  if (needsFirstBuild_) {
    needsFirstBuild_ = false;
    currentIndex_ = index;
    currentGen_ = genArray_->getGen(index);
    settingValues_.clear();
    for (const CAudioParamStorage* storage : settingStorages_)
      settingValues_.add(readSlot(storage, 0.0));
    differs = true;
  } else {
    if (index != currentIndex_) {
      currentIndex_ = index;
      currentGen_ = genArray_->getGen(index);
      dropChain();
      differs = true;
    }
    for (i32 k = 0; k < settingStorages_.count(); ++k) {
      const f64 v = readSlot(settingStorages_[k], 0.0);
      if (v != settingValues_[k]) {
        settingValues_[k] = v;
        differs = true;
      }
    }
  }
  if (currentGen_ == nullptr) {
    dropChain();
    return;
  }
  if (differs)
    regenerate();
}

f64* CModFilterIIRModule::coefficients(const CAudioFilterGenResult& result, u32& count, bool& owned) noexcept {
  if (result.prepared != nullptr) {
    count = result.preparedCount;
    owned = false;
    return result.prepared;
  }
  const i32 first = result.first.count();
  count = static_cast<u32>(first + result.second.count());
  f64* buffer = pool->allocSamples(count);
  owned = buffer != nullptr;
  if (buffer == nullptr) {
    count = 0;
    return nullptr;
  }
  for (i32 i = 0; i < first; ++i)
    buffer[i] = result.first[i];
  for (i32 i = 0; i < result.second.count(); ++i)
    buffer[first + i] = result.second[i];
  return buffer;
}

void CModFilterIIRModule::regenerate() noexcept {
  // The update kernels carry the memories into the glide.
  settleMemories();
  generated_.deleteResults();
  generated_.latency = 0;
  CAudioFilterGenSettings settings;
  settings.names = &settingNames_;
  settings.values = &settingValues_;
  currentGen_->addToChain(&generated_, &settings, kernelContext, sampleRate);
  for (i32 i = 0; i < generated_.count(); ++i)
    if (generated_[i]->kernelSet == nullptr) {
      dropChain();
      return;
    }
  for (i32 i = 0; i < generated_.count(); ++i) {
    const CAudioFilterGenResult& result = *generated_[i];
    u32 count = 0;
    bool owned = false;
    f64* coeffs = coefficients(result, count, owned);
    f64* state = i < stages_.count() ? stages_[i].state : pool->alloc(result.kernelSet->stateBytes);
    if (coeffs == nullptr || state == nullptr) {
      // Without a buffer the chain cannot be set up: the signal passes
      // unfiltered until the next preparation builds it afresh.
      if (owned)
        CAudioBufferPool::release(coeffs);
      if (state != nullptr && i >= stages_.count())
        CAudioBufferPool::release(state);
      abandonChain();
      return;
    }
    if (i < stages_.count()) {
      kernelContext->invokeSetupKernel(result.kernelSet->update, count, state, coeffs, sampleRate);
    } else {
      CTALVOFilterStage stage;
      stage.set = result.kernelSet;
      stage.state = state;
      stages_.add(stage);
      kernelContext->invokeSetupKernel(result.kernelSet->setup, count, stage.state, coeffs, sampleRate);
    }
    if (owned)
      CAudioBufferPool::release(coeffs);
  }
  noteLaneForms();
}

void CModFilterIIRModule::abandonChain() noexcept {
  dropChain();
  needsFirstBuild_ = true;
}

void CModFilterIIRModule::reset() noexcept {
  settleMemories();
  for (i32 i = 0; i < generated_.count() && i < stages_.count(); ++i) {
    const CAudioFilterGenResult& result = *generated_[i];
    CTALVOFilterStage& stage = stages_[i];
    if (stage.state == nullptr || CAudioBufferPool::getCapacity(stage.state) < stage.set->stateBytes) {
      if (stage.state != nullptr)
        CAudioBufferPool::release(stage.state);
      stage.state = pool->alloc(stage.set->stateBytes);
    }
    u32 count = 0;
    bool owned = false;
    f64* coeffs = stage.state != nullptr ? coefficients(result, count, owned) : nullptr;
    if (coeffs == nullptr) {
      abandonChain();
      return;
    }
    kernelContext->invokeSetupKernel(stage.set->setup, count, stage.state, coeffs, sampleRate);
    if (owned)
      CAudioBufferPool::release(coeffs);
  }
}

void CModFilterIIRModule::process() noexcept {
  settleMemories();
  f64* in = const_cast<f64*>(input(0));
  outputs[0].buffer = talvoRunFilterChain(kernelContext, pool, stages_.data(), stages_.count(), blockLength, in);
}

bool CModFilterIIRModule::sharesSectionsWith(const CModFilterIIRModule& partner) const noexcept {
  const i32 count = stages_.count();
  // The same sets in both chains (checked below) pair alike.
  if (laneChain_ == 0 || partner.stages_.count() != count)
    return false;
  for (i32 i = 0; i < count; ++i) {
    const CTALVOFilterStage& a = stages_[i];
    const CTALVOFilterStage& b = partner.stages_[i];
    if (a.state == nullptr || b.state == nullptr || a.set != b.set ||
        !sameCoefficientState(*reinterpret_cast<const CTALVOBiquadState*>(a.state),
                              *reinterpret_cast<const CTALVOBiquadState*>(b.state)))
      return false;
  }
  return true;
}

// Inline: the steady pair's block is the one most blocks of a split run, and
// short beside the calls around it.
[[gnu::always_inline]] inline void CModFilterIIRModule::runSteadyPair(CModFilterIIRModule& other, f64* outA,
                                                                     f64* outB) noexcept {
  steadyRun_(steadySections_, input(0), other.input(0), outA, outB, blockLength);
}

void CModFilterIIRModule::returnMemories() noexcept {
  auto& other = const_cast<CModFilterIIRModule&>(*steadyPartner_);
  for (i32 s = 0; s < stages_.count(); ++s) {
    auto& a = *reinterpret_cast<CTALVOBiquadState*>(stages_[s].state);
    auto& b = *reinterpret_cast<CTALVOBiquadState*>(other.stages_[s].state);
    a.w[0] = steadySections_[s].w1[0], b.w[0] = steadySections_[s].w1[1];
    a.w[1] = steadySections_[s].w2[0], b.w[1] = steadySections_[s].w2[1];
  }
  steadyPartner_ = nullptr;
  memoryHolder_ = nullptr;
  other.memoryHolder_ = nullptr;
}

bool CModFilterIIRModule::processWith(CAudioModule& partner) noexcept {
  // Modules of one terminal are all of its one class.
  auto& other = static_cast<CModFilterIIRModule&>(partner);
  if (steadyPartner_ == &other) {
    if (!takePairOutputs(*this, other))
      return false;
    if (const u32 stamp = owner->getTwinStamp(); stamp != 0)
      noteTwinStart(other, stamp);
    runSteadyPair(other, outputs[0].buffer, other.outputs[0].buffer);
    return true;
  }
  return pairAfresh(other);
}

namespace {

// Bitwise: the same bits give the same arithmetic (a -0.0 or a NaN's
// payload included).
bool sameSections(const CTALVOBiquadPairSection* a, const CTALVOBiquadPairSection* b, i32 count) noexcept {
  u64 differ = 0;
  for (i32 s = 0; s < count; ++s) {
    for (u32 k = 0; k < 5; ++k)
      for (u32 lane = 0; lane < 2; ++lane)
        differ |= std::bit_cast<u64>(a[s].coeffs[k][lane]) ^ std::bit_cast<u64>(b[s].coeffs[k][lane]);
    for (u32 lane = 0; lane < 2; ++lane)
      differ |= (std::bit_cast<u64>(a[s].w1[lane]) ^ std::bit_cast<u64>(b[s].w1[lane])) |
                (std::bit_cast<u64>(a[s].w2[lane]) ^ std::bit_cast<u64>(b[s].w2[lane]));
    differ |= static_cast<u64>(a[s].numerator != b[s].numerator);
  }
  return differ == 0;
}

// The same buffer, or one with the same bits (two latency delays of one
// signal give equal buffers of their own).
bool sameSamples(const f64* a, const f64* b, u32 n) noexcept {
  return a == b || std::memcmp(a, b, static_cast<size_t>(n) * sizeof(f64)) == 0;
}

// The sections' fields one by one: a library call costs more than the few
// sections of a chain.
void copySections(CTALVOBiquadPairSection* to, const CTALVOBiquadPairSection* from, i32 count) noexcept {
  for (i32 s = 0; s < count; ++s)
    to[s] = from[s];
}

} // namespace

void CModFilterIIRModule::CTwinStart::keep(const CTwinStart& from) noexcept {
  stamp = from.stamp;
  length = from.length;
  count = from.count;
  in[0] = from.in[0], in[1] = from.in[1];
  out[0] = from.out[0], out[1] = from.out[1];
  copySections(sections, from.sections, count);
}

void CModFilterIIRModule::noteTwinStart(const CModFilterIIRModule& other, u32 stamp) noexcept {
  CTwinStart& t = twinStart_;
  t.stamp = stamp;
  t.length = blockLength;
  t.count = stages_.count();
  t.in[0] = input(0), t.in[1] = other.input(0);
  t.out[0] = outputs[0].buffer, t.out[1] = other.outputs[0].buffer;
  copySections(t.sections, steadySections_, t.count);
}

bool CModFilterIIRModule::takeTwinPair(CAudioModule& partner, CAudioModule& leaderModule, u32 stamp,
                                       const f64* const* held) noexcept {
  auto& other = static_cast<CModFilterIIRModule&>(partner);
  auto& leader = static_cast<CModFilterIIRModule&>(leaderModule);
  const CTwinStart& t = leader.twinStart_;
  const i32 count = stages_.count();
  // Steady on both sides: the sections hold the whole state, and only
  // their memories change in a block.
  if (steadyPartner_ != &other || leader.steadyPartner_ == nullptr || t.stamp != stamp || t.length != blockLength ||
      t.count != count || t.out[0] != held[0] || t.out[1] != held[1] ||
      !sameSections(steadySections_, t.sections, count) || !sameSamples(t.in[0], input(0), blockLength) ||
      !sameSamples(t.in[1], other.input(0), blockLength))
    return false;
  outputs[0].buffer = t.out[0];
  other.outputs[0].buffer = t.out[1];
  CAudioBufferPool::addRef(t.out[0]);
  CAudioBufferPool::addRef(t.out[1]);
  if (owner->getTwinStamp() == stamp)
    twinStart_.keep(t); // a twin of this pair follows in turn, on the same start
  copySections(steadySections_, leader.steadySections_, count);
  return true;
}

bool CModFilterIIRModule::pairAfresh(CModFilterIIRModule& other) noexcept {
  settleMemories();
  other.settleMemories();
  if (!sharesSectionsWith(other) || !takePairOutputs(*this, other))
    return false;
  const u32 n = blockLength;
  f64* outA = outputs[0].buffer;
  f64* outB = other.outputs[0].buffer;
  const i32 count = stages_.count();
  // Without a glide (the partner's state is the same) a section's output
  // depends only on its coefficients and memories, and only the memories
  // change. A glide's end leaves nothing behind that a later block reads
  // before writing it (the next glide sets target and glide afresh), so what
  // the partner holds there makes no difference.
  bool gliding = false;
  for (i32 s = 0; s < count; ++s)
    gliding = gliding || reinterpret_cast<const CTALVOBiquadState*>(stages_[s].state)->glide.remaining != 0;
  if (!gliding) {
    // The steady case: the whole chain in one loop over both channels'
    // own buffers, the memories in registers. Only the memories change, so
    // the pair stays steady, its memories in the sections, until either
    // chain is touched.
    for (i32 s = 0; s < count; ++s) {
      const auto& a = *reinterpret_cast<const CTALVOBiquadState*>(stages_[s].state);
      const auto& b = *reinterpret_cast<const CTALVOBiquadState*>(other.stages_[s].state);
      talvoSetBiquadPairCoefficients(steadySections_[s], a.coeffs);
      steadySections_[s].numerator = static_cast<CTALVOBiquadNumerator>(laneForms_[s] - 1);
      steadySections_[s].w1[0] = a.w[0], steadySections_[s].w1[1] = b.w[0];
      steadySections_[s].w2[0] = a.w[1], steadySections_[s].w2[1] = b.w[1];
    }
    steadyRun_ = talvoBiquadPairRunOf(steadySections_, static_cast<u32>(count));
    steadyPartner_ = &other;
    memoryHolder_ = this;
    other.memoryHolder_ = this;
    if (const u32 stamp = owner->getTwinStamp(); stamp != 0)
      noteTwinStart(other, stamp);
    runSteadyPair(other, outA, outB);
    return true;
  }
  // During a glide: the lane kernels over interleaved pieces.
  CTALVOBiquadLanesState lanes[kLaneStageLimit];
  TALVOKernel kernels[kLaneStageLimit];
  for (i32 s = 0; s < count; ++s) {
    kernels[s] = laneKernel(stages_[s].set);
    const auto& a = *reinterpret_cast<const CTALVOBiquadState*>(stages_[s].state);
    const auto& b = *reinterpret_cast<const CTALVOBiquadState*>(other.stages_[s].state);
    lanes[s] = CTALVOBiquadLanesState{};
    lanes[s].shared = a;
    lanes[s].fade1[0] = a.wFade[0], lanes[s].fade1[1] = b.wFade[0];
    lanes[s].fade2[0] = a.wFade[1], lanes[s].fade2[1] = b.wFade[1];
    lanes[s].w1[0] = a.w[0], lanes[s].w1[1] = b.w[0];
    lanes[s].w2[0] = a.w[1], lanes[s].w2[1] = b.w[1];
  }
  const f64* inA = input(0);
  const f64* inB = other.input(0);
  f64 piece[2 * kLaneFrames];
  CTALVOKernelContext call;
  for (u32 at = 0; at < n; at += kLaneFrames) {
    const u32 m = n - at < kLaneFrames ? n - at : kLaneFrames;
    interleave(piece, inA + at, inB + at, m);
    // The lane kernel reads each frame before it writes it, so it runs in place.
    call.count = m;
    call.args[0] = piece;
    call.args[2] = piece;
    for (i32 s = 0; s < count; ++s) {
      call.args[1] = reinterpret_cast<f64*>(&lanes[s]);
      kernels[s](&call, 0.0);
    }
    deinterleave(outA + at, outB + at, piece, m);
  }
  for (i32 s = 0; s < count; ++s) {
    auto& a = *reinterpret_cast<CTALVOBiquadState*>(stages_[s].state);
    auto& b = *reinterpret_cast<CTALVOBiquadState*>(other.stages_[s].state);
    a = lanes[s].shared;
    b = lanes[s].shared;
    a.wFade[0] = lanes[s].fade1[0], b.wFade[0] = lanes[s].fade1[1];
    a.wFade[1] = lanes[s].fade2[0], b.wFade[1] = lanes[s].fade2[1];
    a.w[0] = lanes[s].w1[0], b.w[0] = lanes[s].w1[1];
    a.w[1] = lanes[s].w2[0], b.w[1] = lanes[s].w2[1];
  }
  return true;
}

} // namespace kel
