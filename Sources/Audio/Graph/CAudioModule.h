#pragma once
// CAudioModule: the signal-processing state of one channel (or, in whole
// mode, of all channels of a port) inside a terminal process
// (CAudioProcessTerminalBase), and the arithmetic on it.
//
// The terminal calls a module, and nothing else does:
//   made (zero state; owner, kernel context, pool, element, changed-flag table
//   set), bindParams once, then per use: group, channel, inputs, outputs,
//   rate and latency set, init, a full prepare, then process once per block
//   and prepare after parameter changes; reset on the process's reset. A
//   module no longer needed waits on the terminal's spare list and is used
//   again from init on.
//
// Parameter slots: a module binds each slot index it uses (bindSlot) to a
// storage pointer and a changed flag of its own; the terminal sets the flag
// of every changed slot before prepare. An index no declaration allocates
// stays unbound and reads as "no value" (readSlot gives the module's
// default).
//
// Inputs: input k points at the place that holds the block's signal of the
// channel (a port slot's source), read as (*inputs[k])->buffer. Outputs: in
// process a module puts a new pooled buffer (count 1) of blockLength samples
// into every output descriptor; the terminal hands them on.
//
// Threads: every call comes from the audio thread inside the block loop;
// only the destruction with the whole process may come from elsewhere.

#include "Audio/Graph/CAudioProcessLink.h"
#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioBufferPool;
class CAudioParamStorage;
class CAudioProcessTerminalBase;
class CTALVOContext;

class CAudioModule : public CKelMemAllocator {
public:
  static constexpr u32 kMaxInputs = 16;
  static constexpr u32 kMaxOutputs = 32;

  CAudioModule() = default;
  ~CAudioModule() override = default;
  CAudioModule(const CAudioModule&) = delete;
  CAudioModule& operator=(const CAudioModule&) = delete;

  virtual void init() noexcept {}
  virtual void reset() noexcept {}
  virtual void prepare() noexcept {}
  virtual void process() noexcept = 0;
  virtual void bindParams() {}
  // Runs this module's block and partner's (a module of another channel of
  // the same terminal, next in its active list) together when their work is
  // the same with different signals; false, with nothing done, when they
  // cannot. Asked only of modules that set pairsWithNext, with both
  // modules' blockLength set to the block's.
  virtual bool processWith(CAudioModule& /*partner*/) noexcept { return false; }
  // Whether, as last prepared, the module's block would only hand every
  // input k on as output k (passInput) and change nothing of its own: the
  // terminal then hands the inputs on without running it. Asked after every
  // preparation, so the answer may depend only on what preparation sets.
  virtual bool passesInputsOn() const noexcept { return false; }
  // The paired block of a twin terminal's leader (the leader's first module,
  // run with its partner in the block of stamp) taken over for this module
  // and partner: true when their state and inputs are the ones the leader's
  // pair began the block with, to the bit, and the leader's outputs are the
  // buffers its output connection still holds (held[0], held[1]); their
  // outputs are then those buffers with a reference of their own, and their
  // state the leader's end state. False, with nothing done, otherwise (see
  // CAudioProcessBase::takeTwinBlock).
  virtual bool takeTwinPair(CAudioModule& /*partner*/, CAudioModule& /*leader*/, u32 /*stamp*/,
                            const f64* const* /*held*/) noexcept {
    return false;
  }

  // The input's buffer in the current block.
  const f64* input(u32 k) const noexcept { return (*inputs[k])->buffer; }
  // Changed flag of slot index (false for an index outside the table).
  bool isSlotChanged(i32 index) const noexcept {
    const bool* flag = slotFlag(index);
    return flag != nullptr && *flag;
  }
  // The changed flag bound at place index of the table; null for an index
  // outside the table (negative ones included) or a place never bound.
  bool* slotFlag(i32 index) const noexcept {
    return index >= 0 && index < changedFlags.count() ? changedFlags[index] : nullptr;
  }

  //==== set by the terminal (see above)
  // What the terminal reads or sets every block, at the front of the object.
  u32 blockLength = 0;
  i32 channel = 0; // -1 in whole mode
  u32 outputCount = 0;
  u32 inputCount = 0;
  // Set by a module class that implements processWith.
  bool pairsWithNext = false;
  CTALVOContext* kernelContext = nullptr;
  CAudioBufferPool* pool = nullptr;
  CAudioSignal* const* inputs[kMaxInputs] = {};
  CAudioChannelDesc outputs[kMaxOutputs];
  CAudioProcessTerminalBase* owner = nullptr;
  u32 group = 0;
  u32 element = 0;
  CSmallArray<bool*, 8 * sizeof(bool*)> changedFlags; // place i: the flag of slot index i
  bool fullPreparation = false;
  bool changed = false;
  u32 inputChannels[kMaxInputs] = {};
  u32 inputGroups[kMaxInputs] = {};
  f64 sampleRate = 0.0;
  u32 inputLatency = 0;

protected:
  // Points table place index at flag and asks the owner for the slot's storage.
  void bindSlot(i32 index, const CAudioParamStorage** storage, bool* flag);
  // The slot's value for this module's group and element; fallback when the
  // storage is missing or holds no value.
  f64 readSlot(const CAudioParamStorage* storage, f64 fallback) const noexcept;
  // Output k becomes input k's own buffer with one more reference (no copy).
  void passInput(u32 k) noexcept;
};

} // namespace kel
