#pragma once
// CAudioProcessTerminalBase: the leaf of the processing graph that computes
// samples. It runs one module (CAudioModule) per channel of its first input
// port, or one for all channels with "is-terminal-whole", and turns the
// declaration's "audio:param-alloc" children into numbered parameter slots
// that modules bind by index.
//
//   input change      full preparation: modules follow the channels (a
//                     vanished channel's module goes to the spare list, a new
//                     channel takes the latest spare or a new module), every
//                     module is initialised as needed and fully prepared
//   parameter change  the affected modules are prepared in place, or, for
//                     smooth slots and "is-smooth-update" declarations, are
//                     replaced by a freshly prepared module and crossfaded
//                     into it along a raised cosine ("xfade-length" seconds,
//                     after holding the old output for any added latency); a
//                     change during a swap makes a module at once that fades
//                     in the sample the running fade ends (a later change
//                     during the same fade replaces it), so where swaps start
//                     and end depends on the changes' sample times alone,
//                     never on where blocks begin
//   every preparation publishes the outputs' layout when it changed (count,
//                     channel identity or latency), so consumers never keep
//                     descriptors of outputs that are gone
//
// CAudioProcessTerminal<T> makes modules of class T; a module family's
// process is such an instance.
//
// Ownership: the process owns its channel entries, their modules (current,
// previous and waiting) and the spare modules. A process whose changes swap
// modules keeps two spares for each entry, made with the entries, so a swap
// never makes a module. Threads: init and destruction while the instance is
// built or torn down, everything else on the audio thread, where nothing is
// taken from the system heap after the first blocks.

#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessBase.h"
#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioParamStorage;

class CAudioProcessTerminalBase : public CAudioProcessBase {
public:
  struct CSlot {
    i32 index = 0;
    u32 mask = 0;
    u8 smooth = 0;
    u8 allGroups = 0;
    const CAudioParamStorage* storage = nullptr;
  };
  // Per module position: the module, during a swap the one fading out, and
  // the one made by a smooth change during a swap, waiting for the running
  // fade to end before it fades in.
  struct CChannelEntry : public CKelMemAllocator {
    CAudioModule* module = nullptr;
    CAudioModule* previous = nullptr;
    CAudioModule* next = nullptr;
    u8 swapping = 0;
    i32 holdSamples = 0;
    i32 fadeSamples = 0;
    CSmallArray<f64, 2 * 3 * sizeof(f64)> fadeStates; // {c, c previous, k} per output
  };

  CAudioProcessTerminalBase() = default;
  ~CAudioProcessTerminalBase() override;

  // Writes the storage of slot index to *storage; an index without slot
  // writes one log line and leaves *storage as it was.
  void regModuleParam(i32 index, const CAudioParamStorage** storage);
  // Per input: the source place of the slot of port portId with the input's
  // channel and group (count 1: else the last slot of its group), or null.
  void findInputChannels(CAudioSignal* const** results, const CAudioModule& module, u32 portId) const noexcept;

  //==== inspection
  i32 getHighestIndex() const noexcept { return highestIndex_; }
  i32 getSlotCount() const noexcept { return slots_.count(); }
  const CSlot& getSlot(i32 i) const noexcept { return slots_[i]; }
  i32 getEntryCount() const noexcept { return entries_.count(); }
  const CChannelEntry& getEntry(i32 i) const noexcept { return *entries_[i]; }
  i32 getSpareCount() const noexcept { return spare_.count(); }
  i32 getCrossfadeSamples() const noexcept { return crossfadeSamples_; }
  // Whether blocks hand the inputs on without running the modules.
  bool isHandingInputsOn() const noexcept { return passesOn_ != 0; }

  //==== overrides
  // Builds the slots and reads "xfade-length".
  [[nodiscard]] CError* init() override;
  void reset() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;
  bool readsInputPlacesEachBlock() const noexcept override { return true; }
  void markTwinLeader(u32 stamp) noexcept override { twinStamp_ = stamp; }
  // A stereo pair's block, without a swap, that the modules take over from
  // the leader's pair (CAudioModule::takeTwinPair).
  bool takeTwinBlock(CAudioProcessBase& leader, u32 stamp) noexcept override;
  // The stamp of the last block the owner marked the process a twin leader
  // in (0: never): its modules note what their block began with for the
  // twin that follows.
  u32 getTwinStamp() const noexcept { return twinStamp_; }

protected:
  [[nodiscard]] virtual CAudioModule* createModule(CChannelEntry& entry) = 0;
  CAudioSignal* const* const* getRestingSources(i32& count) const noexcept override {
    count = passesOn_ != 0 ? passSources_.count() : 0;
    return passesOn_ != 0 ? passSources_.data() : nullptr;
  }

private:
  // A spare module, else a new one.
  CAudioModule* makeModule(CChannelEntry& entry);
  CAudioModule* newModule(CChannelEntry& entry);
  // Whether parameter changes replace modules (smooth slots or declaration).
  bool swapsModules() const noexcept;
  void fullPrepare() noexcept;
  void paramPrepare() noexcept;
  void buildModules() noexcept;
  // Sets the outputs equal to the inputs at the process's input latency.
  void mirrorInputs(CAudioModule& module) noexcept;
  static void prepareModule(CAudioModule& module, bool full) noexcept;
  void setAllSlotFlags(CAudioModule& module, bool on) noexcept;
  // A fresh, fully prepared module on the inputs of from.
  CAudioModule* makeSuccessor(CChannelEntry& entry, const CAudioModule& from);
  static bool sameOutputs(const CAudioModule& a, const CAudioModule& b) noexcept;
  // Hold and fade of a swap to the entry's module; false when the module's
  // outputs differ from the previous one's (no crossfade).
  bool beginFade(CChannelEntry& entry) noexcept;
  // True when the swap crossfades.
  bool startSwap(CChannelEntry& entry) noexcept;
  void queueSwap(CChannelEntry& entry) noexcept;
  void endSwap(CChannelEntry& entry) noexcept;
  void endAllSwaps() noexcept;
  // Mixes one block of a swapping entry; true when the entry's modules changed.
  bool mix(CChannelEntry& entry) noexcept;
  void finishPreparation() noexcept;
  // Notes whether every module only hands its inputs on (passesOn_) and
  // the places of those inputs in output order (passSources_), and how a
  // block runs the modules (runKind_).
  void notePassingOn() noexcept;
  // The general block loop: any number of modules, pairs found as they
  // come, swaps mixed.
  [[gnu::noinline]] void runModuleList() noexcept;
  // Hands the first count modules' outputs of this block on, in output order.
  // Inside each caller: a call would cost every running terminal's block
  // more than the handing on itself.
  [[gnu::always_inline]] inline void deliverModuleOutputs(i32 count, u32 n) noexcept;
  void deleteEntry(CChannelEntry* entry) noexcept;
  // A block that runs the modules. Apart from process, so that a block that
  // only hands its inputs on does not pay for the registers this one keeps.
  [[gnu::noinline]] void runModules() noexcept;

  static constexpr u8 kRunList = 0; // runModuleList
  static constexpr u8 kRunOne = 1;  // one module, no swap
  static constexpr u8 kRunPair = 2; // two modules of different channels the first pairs with, no swap
  static constexpr u8 kRunTwo = 3;  // two modules that do not pair, no swap

  // What a block reads, together at the front with room for a stereo
  // pair's modules and outputs inside the object, so that a block reads few
  // lines of it. First, so that a block of a process whose modules only
  // hand their inputs on (a bypass, mute or unit gain at rest) reads these
  // and none of its modules: set by every preparation and every swap's end.
  u8 passesOn_ = 0;
  // How a block that runs the modules runs them (kRun...), noted with
  // passesOn_: two modules or one with no swap running skip the general
  // loop's pairing tests and the swaps' mixing.
  u8 runKind_ = 0;
  CSmallArray<CAudioSignal* const*, 4 * sizeof(CAudioSignal* const*)> passSources_;
  CSmallArray<CAudioModule*, 4 * sizeof(CAudioModule*)> active_;
  CSmallArray<CAudioChannelDesc*, 4 * sizeof(CAudioChannelDesc*)> outputDescs_;
  CSmallArray<CChannelEntry*, 2 * sizeof(CChannelEntry*)> swaps_;
  CSmallArray<CSlot, 2 * sizeof(CSlot)> slots_;
  i32 highestIndex_ = -1;
  CPtrArray<CChannelEntry> entries_;
  CPtrArray<CAudioModule> spare_;
  f64 crossfadeSeconds_ = 0.0001;
  i32 crossfadeSamples_ = 0;
  u8 smoothDeclared_ = 0;
  u8 wholeMode_ = 0;
  u32 twinStamp_ = 0;
};

template <class T> class CAudioProcessTerminal : public CAudioProcessTerminalBase {
protected:
  [[nodiscard]] CAudioModule* createModule(CChannelEntry&) override { return new T; }
};

} // namespace kel
