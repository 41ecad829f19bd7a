#pragma once
// CAudioProcessStack: several copies of one declared process, made by graph
// construction for a declaration with "is-stacked". For every channel group
// present in its first input port it builds a cascade of levels: level 0
// takes the group's channels from the stack's input ports, every further
// level takes the previous level's output on port 0, and the copies of the
// last level are the stack's output children. With "is-channel-stack" each
// level holds one copy per channel of the group (a column per channel),
// otherwise one copy per group.
//
// The level count comes from the "stack-param" parameter (resolved against
// the stack's name; element 0 of the group's values, rounded), 1 without
// one; it is clamped to 0 ... kMaxLevels, since presets and host state carry
// it. Copy (group g, level L) has group index g and element index
// L + "stack-index-shift", so per-element parameters set each level apart.
//
// Block: gatherInputs (groups, levels, columns and routing follow input
// changes and the level count in its prepare step), then every input
// channel's buffer is handed by reference to the level-0 connection of its
// group (and column), moved there by the last route that reads it, the
// stack's other references are released, and every
// copy runs its block, group by group, level by level, column by column.
//
// Ownership: the stack owns its group records, levels and copies; a level-0
// connection belongs to its copy's port. Threads: init while the instance is
// built; everything else on the audio thread (records come from the memory
// pool).

#include "Audio/Graph/CAudioProcessBase.h"
#include "Core/CSmallArray.h"

namespace kel {

class CAudioProcessStack : public CAudioProcessBase {
public:
  static constexpr i32 kMaxLevels = 32;
  static constexpr u32 kMaxGroups = 32;

  struct CCopyItem : public CKelMemAllocator {
    CPtrArray<CAudioProcessLink> connections; // level 0: per port entry, null without channels
    CAudioProcessBase* process = nullptr;     // null when it could not be made
  };
  struct CLevel : public CKelMemAllocator {
    CPtrArray<CCopyItem> items; // one per column
  };
  struct CPortEntry : public CKelMemAllocator {
    u32 portId = 0;
    CAudioProcessPort* port = nullptr;
    CSmallArray<u32, kAudioPortMaxSlots * sizeof(u32)> channels;
    u8 present = 0;
  };
  struct CGroupRecord : public CKelMemAllocator {
    u32 groupId = 0;
    CPtrArray<CPortEntry> ports;
    i32 channelToColumn[kAudioPortMaxSlots] = {};
    u32 channelTotal = 0;
    u32 channelCounts[kAudioPortMaxSlots] = {};
    u32 columnToChannel[kAudioPortMaxSlots] = {};
    u32 columnCount = 0;
    CPtrArray<CLevel> levels;
  };

  CAudioProcessStack();
  ~CAudioProcessStack() override;

  //==== inspection
  i32 getGroupCount() const noexcept { return groups_.count(); }
  const CGroupRecord& getGroup(i32 i) const noexcept { return *groups_[i]; }
  const CPtrArray<CAudioProcessBase>& getRunList() const noexcept { return runList_; }

  //==== overrides
  // Binds "stack-param" when the declaration names one.
  [[nodiscard]] CError* init() override;
  void reset() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;
  bool readsInputPlacesEachBlock() const noexcept override { return true; }
  void disconnect() override;

private:
  struct CRoute {
    CAudioProcessLink* connection = nullptr;
    CAudioSignal* const* source = nullptr;
    u32 code = 0;
    // The source's last route: the stack reads its inputs for nothing but
    // its routes, so the reference moves on instead of taking one more that
    // its own release would drop again.
    u8 moves = 0;
  };

  void syncGroups() noexcept;
  void syncPorts(CGroupRecord& group) noexcept;
  void setLevelCount(CGroupRecord& group) noexcept;
  i32 requestedLevels(const CGroupRecord& group) const noexcept;
  void requestColumn(CGroupRecord& group, u32 channel) noexcept;
  void releaseColumn(CGroupRecord& group, u32 channel) noexcept;
  CCopyItem* makeItem(CGroupRecord& group, i32 level, u32 column) noexcept;
  void connectLevelZero(const CGroupRecord& group, CCopyItem& item) noexcept;
  void removeConnection(CCopyItem& item, const CPortEntry& entry, i32 index) noexcept;
  void setLastLevelOutputs(CGroupRecord& group, bool on) noexcept;
  void destroyItem(CCopyItem* item) noexcept;
  void destroyGroup(CGroupRecord* group) noexcept;
  void rebuildRunList() noexcept;
  void rebuildRouting() noexcept;

  const CAudioParamStorage* countStorage_ = nullptr;
  u32 countMask_ = 0;
  CPtrArray<CGroupRecord> groups_;
  CPtrArray<CAudioProcessBase> runList_;
  CSmallArray<CRoute, 16 * sizeof(CRoute)> routes_;
  u8 channelStack_ = 0;
  // Set when a copy may have come to rest: the next block asks the copies
  // to leave themselves out (CAudioProcessBase::tryLeaveOutAtRest).
  u8 restCheck_ = 1;
};

} // namespace kel
