#pragma once
// The IIR filter family ("audio:modFilterIIR"): each channel runs through a
// chain of recursive sections that a filter generator designs and the kernel
// engine runs. The declaration's "gen-array" names the generator array;
// slot 0 ("index") picks the generator, every other allocation becomes a
// named setting of the generator ("freq", "gain", "bw").
//
//   index changed    the chain is built anew, from silence
//   setting changed  the sections receive new coefficients through their
//                    update kernels, which glide to them and keep the
//                    filter's memory; nothing is allocated but the generated
//                    results and one coefficient buffer per section
//   no generator     (missing array, index outside it, a generator that makes
//                    no kernel sections) the input passes through by reference
//
// A generator that appends nothing for the new settings (a frequency above
// half the sample rate) leaves the sections running as they were.
//
// Two channels whose chains are biquad sections with the same coefficients
// and glides (a stereo pair on shared settings) run together through the
// two-lane kernels, a piece of the block at a time, each channel's memory its
// own lane, with outputs equal to the one-channel kernels'; any other pair
// runs channel by channel.
//
// Threads: the audio thread through the terminal process.

#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/TALVO/CTALVOFilterWorkspace.h"
#include "Audio/TALVO/TALVOFilterKernels.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace kel {

class CAudioFilterGenArray;

class CModFilterIIRModule : public CAudioModule {
public:
  CModFilterIIRModule() noexcept { pairsWithNext = true; }
  ~CModFilterIIRModule() override;

  void bindParams() override;
  void init() noexcept override;
  void reset() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;
  bool processWith(CAudioModule& partner) noexcept override;
  // A steady pair takes over a steady leader pair's block when both chains'
  // sections (coefficients and memories) and the inputs are the ones the
  // leader began with.
  bool takeTwinPair(CAudioModule& partner, CAudioModule& leader, u32 stamp, const f64* const* held) noexcept override;
  // A chain without sections (no generator, or one that makes none) hands
  // its input on unchanged.
  bool passesInputsOn() const noexcept override { return stages_.count() == 0; }

  //==== inspection
  i32 getStageCount() const noexcept { return stages_.count(); }
  // The stage's state, its memory included (a steady pair hands back what it
  // keeps in its sections).
  const f64* getStageState(i32 i) const noexcept {
    const_cast<CModFilterIIRModule*>(this)->settleMemories();
    return stages_[i].state;
  }
  const CAudioFilterGen* getCurrentGen() const noexcept { return currentGen_; }
  i32 getCurrentIndex() const noexcept { return currentIndex_; }

private:
  void rebuildChain() noexcept;
  void regenerate() noexcept;
  void dropChain() noexcept;
  // A chain the pool could not give buffers for: dropped (the signal passes
  // unfiltered) and built afresh by the next preparation.
  void abandonChain() noexcept;
  // Whether partner's chain is this chain's biquads in the same coefficient
  // state, so that both can run as lanes of one section each.
  bool sharesSectionsWith(const CModFilterIIRModule& partner) const noexcept;
  // Notes how the stages pair (laneForms_, laneChain_); every change of the
  // chain's stages ends with it.
  void noteLaneForms() noexcept;
  // The paired block outside a glide, on the sections noted for the partner
  // and the memories they keep.
  void runSteadyPair(CModFilterIIRModule& other, f64* outA, f64* outB) noexcept;
  // Writes the memories a steady pair keeps in its sections back to both
  // chains' stages and ends the pair's steadiness; first thing on every path
  // that reads or changes the stages, other than a steady block.
  void settleMemories() noexcept {
    if (memoryHolder_ != nullptr)
      memoryHolder_->returnMemories();
  }
  [[gnu::noinline]] void returnMemories() noexcept;
  // processWith when the pair is not (or no longer) known to be steady.
  [[gnu::noinline]] bool pairAfresh(CModFilterIIRModule& other) noexcept;
  // For a twin leader's steady pair, before it runs its sections: what its
  // block begins with (after the outputs are taken).
  void noteTwinStart(const CModFilterIIRModule& other, u32 stamp) noexcept;
  // The coefficients of result i: its prepared buffer, or a new pooled
  // buffer of its two lists (owned tells the caller to release it); null
  // when the pool has none.
  f64* coefficients(const CAudioFilterGenResult& result, u32& count, bool& owned) noexcept;

  const CAudioParamStorage* indexStorage_ = nullptr;
  bool indexChanged_ = false;
  bool firstInit_ = true;
  CTreeMap<CString, int> settingNames_;
  CAudioFilterGenArray* genArray_ = nullptr;
  CSmallArray<const CAudioParamStorage*, 8 * sizeof(const CAudioParamStorage*)> settingStorages_;
  bool settingsChanged_ = false;
  bool needsFirstBuild_ = true;
  i32 currentIndex_ = 0;
  CAudioFilterGen* currentGen_ = nullptr;
  CDoubleArray settingValues_;
  // What pairing asks of the stages' kernel descriptors, noted when the
  // chain changes so that a block never reads them (beside the stages, which
  // a block reads with it): per stage its numerator form plus one when its
  // kernels have a two-lane form, else 0; and whether every stage has one
  // (a chain of 1 ... kLaneStageLimit stages).
  static constexpr i32 kLaneStageLimit = 8;
  u8 laneForms_[kLaneStageLimit] = {};
  u8 laneChain_ = 0;
  // A steady pair (no glide, both chains' coefficient states equal) keeps
  // both channels' memories in steadySections_ of the module that runs it,
  // from block to block, instead of loading them from the stages and storing
  // them back every block. steadyPartner_ is that module's partner while it
  // does; memoryHolder_ of both names the module that holds their memories
  // (null while the stages hold them). Every path that touches the stages
  // settles first, so a pair whose partner is still steadyPartner_ is still
  // steady.
  const CModFilterIIRModule* steadyPartner_ = nullptr;
  CModFilterIIRModule* memoryHolder_ = nullptr;
  CSmallArray<CTALVOFilterStage, sizeof(CTALVOFilterStage)> stages_;
  CAudioFilterGenResultList generated_;
  CTALVOBiquadPairSection steadySections_[kLaneStageLimit];
  // The routine that runs all steady sections (a chain pairs only within
  // the routines' limit, so there always is one).
  static_assert(kLaneStageLimit <= static_cast<i32>(kTALVOBiquadPairRunLimit));
  CTALVOBiquadPairRun steadyRun_ = nullptr;
  // What the steady pair's last block as a twin leader began with: the
  // owner's stamp of that block, its length, both inputs and outputs, and
  // the sections before the run.
  struct CTwinStart {
    u32 stamp = 0;
    u32 length = 0;
    i32 count = 0;
    const f64* in[2] = {};
    f64* out[2] = {};
    CTALVOBiquadPairSection sections[kLaneStageLimit] = {};
    // from, with only its count of sections (a struct copy would move all).
    void keep(const CTwinStart& from) noexcept;
  };
  CTwinStart twinStart_;
};

using CModFilterIIR = CAudioProcessTerminal<CModFilterIIRModule>;
using CModFilterIIRDef = CAudioProcessDefOf<CModFilterIIR>;

} // namespace kel
