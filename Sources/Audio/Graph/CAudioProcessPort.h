#pragma once
// CAudioProcessPort: an input port of a process. It holds the connections
// that deliver into it, the pass-through targets that receive exactly its
// channels (containers passing an input on unchanged), and one slot per
// channel that its connections carry.
//
// After the owner's input update, slot i names channel, group and latency
// of one channel (in increasing channel number) and sources[i] the signal
// that holds the block's buffer: the single descriptor that feeds the slot,
// or the slot itself when several connections deliver that channel and the
// owner combines them. The version is raised when the slots changed and not
// yet announced to the pass-through targets.
//
// Ownership: the process owns its ports; a port owns its connections.
// Threads: as the process (audio thread, or set-up while stopped).

#include "Audio/Graph/CAudioProcessLink.h"
#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioProcessBase;

struct CAudioPortSlot : CAudioSignal {
  i32 channel = -1; // -1: no channel
  u32 group = 0;
  u32 latency = 0;
  i32 sourceCount = 0;
  CAudioPortSlot* nextMultiSource = nullptr;
  // First of the sourceCount descriptors in the owner's multi-source list.
  i32 firstSource = 0;
};

// A consumer that receives this port's channels through its own connection.
struct CAudioPassTarget {
  CAudioProcessBase* consumer = nullptr;
  u32 portId = 0;
  CAudioProcessLink* link = nullptr;
};

class CAudioProcessPort : public CKelMemAllocator {
public:
  explicit CAudioProcessPort(u32 id) noexcept : id_(id) {}
  // Deletes the connections, last first.
  ~CAudioProcessPort() override;
  CAudioProcessPort(const CAudioProcessPort&) = delete;
  CAudioProcessPort& operator=(const CAudioProcessPort&) = delete;

  u32 getId() const noexcept { return id_; }
  const CPtrArray<CAudioProcessLink>& getConnections() const noexcept { return connections_; }
  u32 getSlotCount() const noexcept { return slotCount_; }
  const CAudioPortSlot& getSlot(u32 i) const noexcept { return slots_[i]; }
  // The signal holding slot i's buffer in the current block.
  CAudioSignal* getSource(u32 i) const noexcept { return sources_[i]; }
  // Where getSource(i) lies, for a reader that follows it every block.
  CAudioSignal* const* getSourcePlace(u32 i) const noexcept { return &sources_[i]; }
  u32 getVersion() const noexcept { return version_; }
  // The slots as a layout (codes of bus 0); returns the count.
  u32 getLayout(CAudioLayoutEntry* entries) const noexcept;

private:
  friend class CAudioProcessBase;

  u32 id_ = 0;
  CPtrArray<CAudioProcessLink> connections_;
  CSmallArray<CAudioPassTarget, 2 * sizeof(CAudioPassTarget)> targets_;
  CAudioSignal* sources_[kAudioPortMaxSlots] = {};
  CAudioPortSlot slots_[kAudioPortMaxSlots];
  u32 slotCount_ = 0;
  u32 version_ = 0;
};

} // namespace kel
