#pragma once
// CAudioProcessBase: a node of an instance's processing graph. Containers,
// multiband and stacked processes, terminal processes and the other module
// processes derive from it.
//
// Structure. A connection (CAudioProcessLink) lies in an input port of its
// consumer and its producer writes into it. Layouts travel upstream (the
// producer announces its channels on each connection), buffers downstream
// (one pooled buffer per channel and block, handed on by reference). Links
// are made on the producer (addOutputLink), which asks the consumer for a
// connection (addInputConnection). A leaf delivers its own output into its
// connections; a container (not a leaf) hands its output links on to its
// output children, or, without children, passes its input port 0 through
// to the consumer (connectInputPort). A port passed through is copied into
// its targets' connections every block, or, when its one connection fits
// (see findHandOnTarget), handed on whole: one target reads the buffers
// through the input connection itself.
//
// A block runs as
//   gatherInputs()     inputs up to date (slots, rate, latency and its
//                      compensation), parameter step with prepare() when
//                      inputs or parameters changed, latency delays,
//                      multi-source combination, pass-through
//   the process's own work
//   releaseBuffers()   every buffer reference collected for the block
//
// Parameters are bound at creation (bindParams: allocParam, addParamListener)
// to pairs of a value storage pointer and a change mask; the collector raises
// the parameters-changed flag and the masks at the start of a sub-block, and
// the next gatherInputs turns them into one prepare() (the parameter step),
// which also runs the deferred flags (countdowns in seconds).
//
// Set-up: the declaration makes the process, sets pool, name, declaration,
// context and indices, calls bindParams and init. Links change while a
// container rebuilds its graph; disconnect precedes deletion.
//
// Ownership: a process owns its ports (and so the connections it receives),
// its latency delay records (through the connections), its parameter
// filters and deferred-flag pages. It does not own its consumers, output
// children, declaration, pool or context. Threads: the audio thread (or
// set-up while processing is stopped); no locks, except the collector's spin
// lock taken inside listener registration. Objects live in pool blocks, so
// a graph rebuild on the audio thread takes nothing from the system heap.

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Graph/CAudioInstanceContext.h"
#include "Audio/Graph/CAudioProcessLink.h"
#include "Audio/Graph/CAudioProcessPort.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/KelTypes.h"

#include <bit>

namespace kel {

class CAudioParam;
class CAudioParamAllocDef;
class CAudioParamFilter;
class CAudioParamFilterDef;
class CAudioParamStorage;
class CObject;
struct CAudioParamProcessListener;

// How several producers delivering the same channel into a port combine.
enum class CAudioInputCombination : u8 { kSum = 0, kAverage = 1, kMaximum = 2 };

// The buffers combineInputs adds (a + b + c, or a + b^2 + c^2 when squared).
struct CAudioCombineContext {
  CAudioBufferPool* pool = nullptr;
  u32 sampleCount = 0;
  bool squared = false;
  const f64* a = nullptr;
  const f64* b = nullptr;
  const f64* c = nullptr;
  i32 bufferCount = 1; // 1 ... 3
  bool releaseA = false;
};

// A deferred flag: sets *flag to 1 in the parameter step of the first block
// that starts with secondsLeft at or below zero. Blocks begin where the host
// and the events cut them, so what a flag sets off happens at a time that
// depends on them: nothing that reaches the output may wait for one (module
// swaps end inside the block, at their own sample).
struct CAudioProcessTimer {
  f64 secondsLeft = 0.0;
  u8* flag = nullptr;
  CAudioProcessTimer* next = nullptr;
};

class CAudioProcessBase : public CKelMemAllocator {
public:
  static constexpr u32 kAllGroupsMask = 0xFFFFFFFFu;
  // Page length and crossfade time of the latency compensation lines.
  static constexpr i32 kLatencyPageLength = 1024;
  static constexpr f64 kLatencyCrossfadeSeconds = 0.015;

  CAudioProcessBase();
  // Removes the parameter listeners and remaps, frees the deferred flags,
  // deletes the filters (last first) and the ports with their connections.
  // Connections this process delivers into are not touched: disconnect first.
  ~CAudioProcessBase() override;
  CAudioProcessBase(const CAudioProcessBase&) = delete;
  CAudioProcessBase& operator=(const CAudioProcessBase&) = delete;

  //==== set-up (the declaration, before bindParams and init)
  void setBufferPool(CAudioBufferPool* pool) noexcept { pool_ = pool; }
  void setFullName(const CString& name) { fullName_ = name; }
  // The process declaration: its "audio:param-alloc" children are what
  // allocParam binds; parameter names are looked up relative to it.
  void setDeclaration(CObject* declaration) noexcept { declaration_ = declaration; }
  void setInstanceContext(const CAudioInstanceContext* context) noexcept { context_ = context; }
  void setIndices(i32 group, bool stackChild, i32 element) noexcept;
  void setInputCombination(CAudioInputCombination mode) noexcept { inputCombination_ = mode; }
  // Fresh latency lines start with their channel's first input sample.
  void setCompensationFill(bool on) noexcept { compensationFill_ = on ? 1 : 0; }

  CAudioBufferPool* getBufferPool() const noexcept { return pool_; }
  const CString& getFullName() const noexcept { return fullName_; }
  CObject* getDeclaration() const noexcept { return declaration_; }
  const CAudioInstanceContext* getInstanceContext() const noexcept { return context_; }
  i32 getGroupIndex() const noexcept { return groupIndex_; }
  bool isStackChild() const noexcept { return stackChild_ != 0; }
  i32 getElementIndex() const noexcept { return elementIndex_; }
  bool isLeaf() const noexcept { return leaf_ != 0; }

  //==== ports
  // The port with that id, created at the end of the list when absent.
  CAudioProcessPort* getPort(u32 id);
  CAudioProcessPort* findPort(u32 id) const noexcept;
  i32 getPortCount() const noexcept { return ports_.count(); }
  CAudioProcessPort* getPortAt(i32 i) const noexcept { return ports_[i]; }
  CAudioProcessPort* getMainPort() const noexcept { return ports_[0]; }
  // The slot-source pointer of the first slot of port id with that channel
  // and group; null when port or slot is missing.
  CAudioSignal** findPortSlot(u32 id, i32 channel, u32 group) const noexcept;

  //==== links
  // On the consumer: a new connection in port id carrying bus of its producer.
  CAudioProcessLink* addInputConnection(u32 portId, u32 bus);
  // On the producer: consumer's port portId receives this process's bus.
  void addOutputLink(CAudioProcessBase* consumer, u32 portId, u32 bus);
  void removeOutputLink(CAudioProcessBase* consumer, u32 portId, u32 bus);
  // Input port portId passes through to consumer's port consumerPortId.
  void connectInputPort(u32 portId, CAudioProcessBase* consumer, u32 consumerPortId);
  void disconnectInputPort(u32 portId, CAudioProcessBase* consumer, u32 consumerPortId);
  // Containers: output links go to the output children.
  void addOutputChild(CAudioProcessBase* child);
  void removeOutputChild(CAudioProcessBase* child);
  i32 getOutputChildCount() const noexcept { return outputChildren_.count(); }
  i32 getOutputLinkCount() const noexcept { return outputLinks_.count(); }
  // The connection a leaf delivers output link i into.
  CAudioProcessLink* getOutputLinkConnection(i32 i) const noexcept { return outputConnections_[i]; }

  //==== output (leaves)
  // Stores the layout (count <= 32) and announces it on every output connection.
  void setOutputLayout(const CAudioLayoutEntry* entries, u32 count, f64 sampleRate) noexcept;
  u32 getOutputLayoutCount() const noexcept { return outputLayoutCount_; }
  const CAudioLayoutEntry* getOutputLayout() const noexcept { return outputLayout_; }
  f64 getOutputSampleRate() const noexcept { return outputSampleRate_; }
  // Puts buffer (one reference, which this call takes over) into layout entry
  // i of every output connection, one reference each, and sets their sample
  // count. Without output links the reference is released.
  void deliverOutput(u32 i, f64* buffer, u32 sampleCount) noexcept {
    const i32 links = outputConnections_.count();
    if (links == 0) {
      CAudioBufferPool::release(buffer);
      return;
    }
    for (i32 k = 0; k < links; ++k) {
      CAudioProcessLink* link = outputConnections_[k];
      if (k > 0)
        CAudioBufferPool::addRef(buffer);
      link->getChannel(i).buffer = buffer;
      link->setSampleCount(sampleCount);
    }
  }

  // deliverOutput of count buffers (count <= 32) as layout entries 0 ...
  // count - 1, buffer i taken over from take(i) (which empties its place):
  // every connection's channels in one pass, its sample count set once.
  // Inside its callers: a call would cost a block more than the handing on.
  template <class Take> [[gnu::always_inline]] void deliverOutputs(i32 count, u32 sampleCount, Take take) noexcept {
    const i32 links = outputConnections_.count();
    if (links == 0) {
      for (i32 i = 0; i < count; ++i)
        CAudioBufferPool::release(take(i));
      return;
    }
    CAudioProcessLink* first = outputConnections_[0];
    first->setSampleCount(sampleCount);
    if (count == 2 && links == 1) {
      // A stereo pair into one consumer, most processes' block: no loops.
      first->getChannel(0).buffer = take(0);
      first->getChannel(1).buffer = take(1);
      return;
    }
    for (i32 i = 0; i < count; ++i)
      first->getChannel(static_cast<u32>(i)).buffer = take(i);
    for (i32 k = 1; k < links; ++k) {
      CAudioProcessLink* link = outputConnections_[k];
      link->setSampleCount(sampleCount);
      for (i32 i = 0; i < count; ++i) {
        f64* buffer = first->getChannel(static_cast<u32>(i)).buffer;
        CAudioBufferPool::addRef(buffer);
        link->getChannel(static_cast<u32>(i)).buffer = buffer;
      }
    }
  }

  //==== block
  // Most processes in most blocks have nothing to update, combine, delay or
  // pass on: they only read the block's length, from fields that lie
  // together at the front of the object.
  void gatherInputs() noexcept {
    blockLength_ = *blockLengthPlace_;
    const u64 word = blockFlagWord();
    if ((word & (kChangeBits | kParamBits | kWorkBits)) == 0)
      return;
    // A container or switch at rest only passes its inputs on: its copies
    // run here, without the call that sorts out the other kinds of work.
    if ((word & (kChangeBits | kParamBits | kWorkBits)) == u64{kWorkCopies} << kWorkShift) {
      passCopiesOn();
      return;
    }
    gatherInputsWork();
  }
  // A block releases the places of its release list: every channel of every
  // incoming connection except those whose reference the pass-through moved
  // on or that a consumer reads (a port handed on whole), so a process that
  // only passes its inputs on releases nothing. The
  // list holds while the layouts are those of the last input update (no
  // change counted) and the moves of this block's gatherInputs were made
  // (a release without them, as of a child left out of the order, walks
  // every channel).
  void releaseBuffers() noexcept {
    // Combinations are there exactly when there are multi-source slots.
    if ((blockFlagWord() & (kChangeBits | (u64{kWorkCombinations} << kWorkShift) | kUnmovedBits)) != 0) {
      releaseBuffersWork();
      return;
    }
    for (CAudioSignal* signal : releaseList_) {
      if (signal->buffer != nullptr)
        CAudioBufferPool::release(signal->buffer);
      signal->buffer = nullptr;
    }
    flags_.unmoved = movesAny_;
  }
  // A new buffer from ctx.pool holding (a + b + c) x gain (b and c squared
  // when ctx.squared) over ctx.sampleCount samples; a is released when
  // ctx.releaseA.
  static void combineInputs(f64** out, const CAudioCombineContext& ctx, f64 gain) noexcept;
  u32 getBlockLength() const noexcept { return blockLength_; }

  //==== blocks left out at rest
  // A process at rest that would only hand its one input connection on,
  // channel for channel, into its one output connection can be left out of
  // the blocks: its consumer then reads the input connection's buffers
  // itself (CAudioProcessLink::getBufferLink); without an output connection
  // it only lets go of its inputs. Its owner asks at the start
  // of a block, before anything of the block ran; the consumer reads its
  // inputs again in the same block. Any change of the process (inputs,
  // parameters, links, a reset) ends it, in time for the block in which it
  // comes: the process runs that block as usual.
  // Whether the owner's block skips the process: it is left out and has
  // nothing to do but release what its other input connections (those it
  // does not hand on) received (releaseBuffers).
  bool isSkippedAtRest() const noexcept { return blockFlagWord() == kSkippedWord; }
  bool isLeftOutAtRest() const noexcept { return flags_.skipped != 0; }
  // Leaves the process out when it qualifies; a process that would but has
  // a change pending notes the owner to ask again.
  void tryLeaveOutAtRest() noexcept;
  void endLeaveOutAtRest() noexcept;
  // The buffers of incoming connection link now lie in another connection
  // (its producer was left out at rest or came back): what the process
  // took from where they lay is read no more before its next input update.
  void noteInputBuffersMoved(CAudioProcessLink* link) noexcept;
  // Whether every block reads the input signals through the ports' source
  // places (CAudioProcessPort::getSource, findPortSlot) instead of keeping
  // what they held at a preparation: only such a consumer reads the inputs
  // of a process left out at rest.
  virtual bool readsInputPlacesEachBlock() const noexcept { return false; }
  // Where the process notes its owner to ask again (null: never asked).
  void setRestNotice(u8* notice) noexcept { restNotice_ = notice; }
  // Left out at rest, the child the owner runs in the process's place (a
  // switch's chosen child), or null.
  CAudioProcessBase* getRestDelegate() const noexcept { return restDelegate_; }
  f64 getInputSampleRate() const noexcept { return inputSampleRate_; }
  u32 getInputLatency() const noexcept { return inputLatency_; }
  bool haveInputsChanged() const noexcept { return inputsChanged_ != 0; }
  u32 getChangeCounter() const noexcept { return flags_.changeCounter; }
  // Latency delay records in the order gatherInputs runs them (tests).
  const CPtrArray<CAudioLatencyDelay>& getLatencyDelays() const noexcept { return latencyDelays_; }
  // Whether the lists a block walks (incoming connections, pass-through
  // copies, the note of block work) still say what the ports, connections,
  // targets, delays and multi-source slots they are made from say (tests:
  // every change of those must pass through refreshDerivedLists).
  bool areDerivedListsCurrent() const noexcept;

  //==== parameters
  // Binds what the declaration allocates for index; nothing (v and m keep
  // what they held) when it allocates nothing.
  void allocParam(i32 index, const CAudioParamStorage** v, u32* m);
  // Binds the named parameter (after the collector's remaps) directly.
  void addParamListener(const CString& name, const CAudioParamStorage** v, u32* m, bool allGroups,
                        bool allElements);
  // Makes, initialises, runs once and keeps a filter of declaration; its
  // names resolve against the full name followed by suffix (empty or ".x").
  [[nodiscard]] CError* addParamFilter(const CAudioParamFilterDef* declaration, const CString& suffix);
  // Enters the remap oldName -> newName in the collector; it goes again with
  // this process.
  void addParamRemap(const CString& oldName, const CString& newName);
  // The named parameter after the collector's remaps, from the instance's
  // lookup record when the graph asked for it before (no collector lock).
  CAudioParam* findParam(const CString& name);
  // Sets *flag to 1 once seconds of audio have passed (see CAudioProcessTimer).
  void addDeferredFlag(f64 seconds, u8* flag);
  // Forgets every pending deferred flag without setting it.
  void dropDeferredFlags() noexcept;
  // The flag the listeners raise.
  bool areParamsChanged() const noexcept { return flags_.paramsChanged != 0; }
  // The storage that holds no values (bindings without any declaration).
  static const CAudioParamStorage& emptyStorage() noexcept;
  // Value of group g, element e of a binding's storage; fallback when the
  // storage holds no numeric values.
  static f64 readParam(const CAudioParamStorage* v, i32 g, i32 e, f64 fallback) noexcept;
  // A name relative to base: "/x" absolute, each leading "^" one level up,
  // a rest beginning with "." appended as it is, any other after a ".".
  static CString resolveParamName(const CString& base, const CString& name);

  //==== log
  // Logs text, then " // " and the full name when there is one (at most
  // 1279 characters in all); nothing is allocated.
  void logLine(const char* text) const noexcept;

  //==== links (continued)
  // Removes a connection of port portId that this process received
  // (addInputConnection); unknown connections are ignored.
  void removeInputConnection(u32 portId, CAudioProcessLink* link) { deleteInputConnection(portId, link); }

  //==== overrides of derived processes
  [[nodiscard]] virtual CError* init() { return nullptr; }
  // Resets the latency delay lines.
  virtual void reset() noexcept;
  // Inputs or parameters changed (called inside gatherInputs).
  virtual void prepare() noexcept {}
  // One block.
  virtual void process() noexcept {}
  // Removes every output link, forgets the output children and removes the
  // pass-through connections at their consumers.
  virtual void disconnect();
  virtual void bindParams() {}

  //==== twin blocks
  // Twins are two processes of one declaration that an owner runs one after
  // the other in a block, on signals that are often the same (a multiband
  // process's splits of two ports fed the same channels). The owner marks
  // the first (the leader) with the block's stamp before running it, and
  // asks the second, after its gatherInputs, to take the leader's block
  // instead of running its own: it may only when its state and inputs are
  // those the leader's block began with, to the bit, so that its own block
  // would give the leader's outputs and end in the leader's state. Both
  // calls come from the owner's block on the audio thread; a stamp of 0
  // marks no leader. The owner runs the twin's block before any consumer of
  // the leader's outputs, and lets go of the leader's inputs only after it.
  virtual void markTwinLeader(u32 /*stamp*/) noexcept {}
  // True when the process took over the leader's block (outputs handed on
  // with a reference of its own, state copied); false, with nothing done,
  // when it must run its own.
  virtual bool takeTwinBlock(CAudioProcessBase& /*leader*/, u32 /*stamp*/) noexcept { return false; }

protected:
  void setLeaf(bool leaf) noexcept { leaf_ = leaf ? 1 : 0; }
  // For a process that releases its inputs inside its own work (containers
  // do, before their children run), right after that release: the release
  // that ends its block then has nothing left to let go of, and skips the
  // walk.
  void noteReleasedInsideBlock() noexcept { flags_.unmoved = kReleasedInside; }
  // For processes whose own work never reads their input slots (containers
  // and switches hand them on to their children and read nothing): each
  // slot's buffer moves to its last pass-through target instead of being
  // shared and dropped. Set before any link is made.
  void setInputsOnlyPassedOn() noexcept { inputsOnlyPassedOn_ = 1; }
  // A process whose blocks would only hand its input connection's channels
  // on, in order, into its output connection: the places of those
  // channels' buffers, in output order (null otherwise).
  virtual CAudioSignal* const* const* getRestingSources(i32& count) const noexcept {
    count = 0;
    return nullptr;
  }
  // A process that is no leaf and whose blocks at rest would only hand its
  // inputs on, each port's one connection through that port's one
  // pass-through connection, all into one consumer that does all the work:
  // true, with child the one child it would run (null: it runs none, the
  // consumer lies outside). Left out, its owner runs that child in its
  // place, the child reading the input connections (main and side ports)
  // itself.
  virtual bool getRestingChild(CAudioProcessBase*& child) const noexcept {
    child = nullptr;
    return false;
  }
  // A change that may let the process be left out: the owner asks again.
  void noteRestChange() noexcept {
    if (restNotice_ != nullptr)
      *restNotice_ = 1;
  }

private:
  struct COutputLink {
    CAudioProcessBase* consumer = nullptr;
    u32 portId = 0;
    u32 bus = 0;
  };
  struct CPassThrough {
    CAudioProcessLink* link = nullptr;
    CAudioProcessPort* port = nullptr;
    u32 slotCount = 0;
    // The port's one connection is handed on whole to this target: the
    // consumer reads it through the target connection (its buffer source)
    // and releases it; no copies run into the target.
    u8 handedOn = 0;
  };
  // One channel a block passes on: the signal holding the slot's buffer and
  // the target connection's descriptor of that channel. Three words, so that
  // a process that only passes its inputs on reads few lines of them.
  struct CPassCopy {
    CPassCopy() noexcept = default;
    CPassCopy(CAudioSignal* from, CAudioChannelDesc* to, CAudioProcessLink* first, bool moving) noexcept
        : source(from), targetBits(reinterpret_cast<uintptr_t>(to) | (moving ? 1u : 0u)), link(first) {}
    CAudioChannelDesc* target() const noexcept {
      return reinterpret_cast<CAudioChannelDesc*>(targetBits & ~uintptr_t{1});
    }
    // The source's last copy in a process whose own work never reads its
    // inputs: its reference moves on instead of taking one more that the
    // process's releaseBuffers would drop again.
    bool moves() const noexcept { return (targetBits & 1u) != 0; }

    CAudioSignal* source = nullptr;
    // The target descriptor's address (descriptors lie on 8-byte
    // boundaries), its lowest bit set when the reference moves.
    uintptr_t targetBits = 0;
    // The target connection on the first copy into it, null on the others:
    // a block sets each connection's sample count once.
    CAudioProcessLink* link = nullptr;
  };
  static_assert(sizeof(CPassCopy) == 3 * sizeof(void*), "a copy is three words");
  // The kinds of block work (flags_.blockWork), so a block reads only the lists
  // of the work it has: a process that only passes its input on reads its
  // copies and nothing else.
  static constexpr u8 kWorkDelays = 1;
  static constexpr u8 kWorkCombinations = 2;
  static constexpr u8 kWorkCopies = 4;
  static constexpr u8 kWorkEmptyPasses = 8; // pass-through targets of ports without slots
  static constexpr u8 kReleasedInside = 2;
  static constexpr u32 kNoSamples = 0;
  // The counts and flags every block tests, in one word: a block's tests
  // read it once and mask it, instead of or-ing fields one by one.
  struct CBlockFlags {
    u32 changeCounter = 1;
    u8 paramsChanged = 0;
    u8 blockWork = 0; // kWork... bits
    // movesAny_ until this block's gatherInputs moved them, then 0; or
    // kReleasedInside (noteReleasedInsideBlock)
    u8 unmoved = 0;
    u8 skipped = 0; // left out at rest
  };
  static_assert(sizeof(CBlockFlags) == sizeof(u64), "the flags are one word");
  static_assert(std::endian::native == std::endian::little, "the masks name the fields' bytes in memory order");
  // Masks of the word: the change count, the parameter flag, the block work
  // and the unmoved note.
  static constexpr u64 kChangeBits = 0xFFFFFFFFull;
  static constexpr u64 kParamBits = u64{0xFF} << 32;
  static constexpr u64 kWorkShift = 40;
  static constexpr u64 kWorkBits = u64{0xFF} << kWorkShift;
  static constexpr u64 kUnmovedBits = u64{0xFF} << 48;
  // Left out, and nothing else to do.
  static constexpr u64 kSkippedWord = u64{1} << 56;
  u64 blockFlagWord() const noexcept { return std::bit_cast<u64>(flags_); }
  struct CTimerPage;

  //==== links
  // Makes again every list a block walks instead of the lists it is made
  // from: the incoming connections (and the first one's sample count), the
  // pass-through table with its copies, and the note of block work. The
  // one place those follow a change: every operation that changes ports,
  // connections, pass-through targets, slot sources, latency delay records
  // or multi-source slots ends with it.
  void refreshDerivedLists();
  // Deletes link from port portId (its records leave the list), raises the
  // change counter and makes the block lists again.
  void deleteInputConnection(u32 portId, CAudioProcessLink* link);
  void announcePort(CAudioProcessPort* port);
  i32 findOutputLink(const CAudioProcessBase* consumer, u32 portId, u32 bus) const noexcept;

  // tryLeaveOutAtRest of a process that is no leaf (getRestingChild).
  void tryHandOnAtRest() noexcept;
  // Whether incoming connection link is what a consumer reads while the
  // process is left out: a leaf's one handed-on input, every input of a
  // process that is no leaf.
  bool handsOnAtRest(const CAudioProcessLink* link) const noexcept {
    return flags_.skipped != 0 && (leaf_ == 0 || link == restInput_);
  }

  //==== ports handed on by reference
  // A port of a process whose own work never reads its inputs, with one
  // incoming connection whose channels are its slots in order (no
  // combination, no latency delay), is handed on whole to one of its
  // pass-through targets: that target's connection reads the buffers from
  // the input connection (setBufferSource), its consumer releases them, and
  // the block copies nothing into it. The other targets of the port get
  // copies that share the buffers (the reference stays where the consumer
  // reads it). The consumer must read its inputs' places every block, and
  // the channels must lie in the target connection in the same order. The
  // last such target is chosen; -1 when the port does not qualify.
  i32 findHandOnTarget(const CAudioProcessPort* port) const noexcept;
  // Whether the process hands incoming connection link on whole.
  bool handsOnWhole(const CAudioProcessLink* link) const noexcept;
  // Whether signal is the source of a slot of a port handed on whole.
  bool isHandedOnSource(const CAudioSignal* signal) const noexcept;
  // Before the connection goes: the targets reading through it (handed on)
  // read their own descriptors again, and their consumers are told.
  void dropHandOns(const CAudioProcessPort* port, const CAudioProcessLink* link) noexcept;

  //==== block
  // The part of gatherInputs beyond the block length.
  void gatherInputsWork() noexcept;
  // The pass-through copies of a block (kWorkCopies).
  void passCopiesOn() noexcept {
    for (const CPassCopy& copy : passCopies_) {
      f64* buffer = copy.source->buffer;
      if (copy.moves())
        copy.source->buffer = nullptr;
      else
        CAudioBufferPool::addRef(buffer);
      copy.target()->buffer = buffer;
      if (copy.link != nullptr)
        copy.link->setSampleCount(blockLength_);
    }
    flags_.unmoved = 0;
  }
  // releaseBuffers for combinations or several incoming connections.
  void releaseBuffersWork() noexcept;
  // Its walk after the block's gatherInputs in a process with pass-through
  // targets: what is handed on whole stays for the consumers.
  [[gnu::noinline]] void releaseBuffersHandingOn() noexcept;
  static void releaseLinkBuffers(CAudioProcessLink& link) noexcept {
    CAudioProcessLink& holder = link.getBufferLink();
    for (u32 i = 0; i < link.getChannelCount(); ++i) {
      CAudioChannelDesc& d = holder.getChannel(i);
      if (d.buffer != nullptr)
        CAudioBufferPool::release(d.buffer);
      d.buffer = nullptr;
    }
  }
  // The kinds of work blocks have: latency delays, combinations, pass-through
  // copies, pass-through targets without channels.
  u8 findBlockWork() const noexcept;
  // Notes which pass-through copies move their reference (movesCopy).
  void noteMovingCopies() noexcept;
  bool movesCopy(i32 i) const noexcept;
  // Makes the release list from the incoming connections and the copies.
  void fillReleaseList();
  // Whether a pass-through copy moves signal's reference on.
  bool isMovedOn(const CAudioSignal* signal) const noexcept;
  bool updateInputs();
  void fillPortSlots(CAudioProcessPort* port, bool& slotChanged);
  void updateLatencyCompensation(bool rebuild);
  void runLatencyDelay(CAudioLatencyDelay* record) noexcept;
  void combineSlot(CAudioPortSlot* slot) noexcept;

  //==== parameters
  void bindParam(const CAudioParamAllocDef* allocation, const CAudioParamStorage** v, u32* m);
  void registerListener(const CString& name, const CAudioParamStorage** v, u32* m, i32 group, i32 element);
  void applyParamChanges() noexcept;
  void releaseParams() noexcept;

  // What every block reads, together right behind the virtual table pointer
  // so that a block touches few cache lines of each process.
  u32 blockLength_ = 0;
  CBlockFlags flags_;
  u8 inputsChanged_ = 0;
  u8 leaf_ = 1;
  u8 moreIncoming_ = 0; // more than one incoming connection
  u8 inputsOnlyPassedOn_ = 0;
  u8 movesAny_ = 0; // some pass-through copy moves its reference
  // The sample count of the first incoming connection, or kNoSamples
  // without one: a block reads its length without testing for it.
  const u32* blockLengthPlace_ = &kNoSamples;
  CAudioPortSlot* multiSourceSlots_ = nullptr;
  // The channels releaseBuffers lets go of (see there).
  CSmallArray<CAudioSignal*, 4 * sizeof(CAudioSignal*)> releaseList_;
  CPtrArray<CAudioProcessLink> outputConnections_;
  CPtrArray<CAudioProcessLink> incoming_; // all ports, port by port
  // Every channel of passThrough_; near the front, since a process that only
  // passes its input on reads this list every block.
  CSmallArray<CPassCopy, 4 * sizeof(CPassCopy)> passCopies_;

  CAudioBufferPool* pool_ = nullptr;
  CString fullName_;
  CObject* declaration_ = nullptr;
  const CAudioInstanceContext* context_ = nullptr;
  i32 groupIndex_ = 0;
  u8 stackChild_ = 0;
  i32 elementIndex_ = 0;
  CAudioInputCombination inputCombination_ = CAudioInputCombination::kSum;
  u8 compensationFill_ = 0;

  CPtrArray<CAudioProcessPort> ports_;
  f64 inputSampleRate_ = 1.0;
  u32 inputLatency_ = 0;

  CPtrArray<CAudioProcessBase> outputChildren_;
  CSmallArray<COutputLink, 4 * sizeof(COutputLink)> outputLinks_;
  f64 outputSampleRate_ = 44100.0;
  CAudioLayoutEntry outputLayout_[kAudioLinkMaxChannels];
  u32 outputLayoutCount_ = 0;

  CPtrArray<CAudioChannelDesc> multiSources_;
  CSmallArray<CPassThrough, 2 * sizeof(CPassThrough)> passThrough_;
  CPtrArray<CAudioLatencyDelay> latencyDelays_;

  CAudioParamProcessListener* listeners_ = nullptr;
  CStringList remapNames_;
  CPtrArray<CAudioParamFilter> filters_;
  u8 forceAll_ = 0;
  CPtrArray<CTimerPage> timerPages_;
  CAudioProcessTimer* freeTimers_ = nullptr;
  CAudioProcessTimer* pendingFirst_ = nullptr;
  CAudioProcessTimer* pendingLast_ = nullptr;
  CPtrArray<u32> staticMasks_;
  u8* restNotice_ = nullptr;
  // Left out at rest: a leaf's input connection its consumer reads, which
  // releaseBuffers leaves alone, and the connection the consumer reads it
  // through (a process that is no leaf hands on every input, through its
  // pass-through connections); the child run in its place.
  CAudioProcessLink* restInput_ = nullptr;
  CAudioProcessLink* restOutput_ = nullptr;
  CAudioProcessBase* restDelegate_ = nullptr;
};

} // namespace kel
