/*
 * Runs copies of the declared process in chains, separately for the channel groups on the main
 * port. A group holds levels in series and columns side by side: a channel stack has a column per
 * channel, a plain stack one column for all channels. When inputs or the count parameter change,
 * prepare adjusts groups, columns and levels and then rebuilds the run list and the routes, which
 * hold raw pointers to the copies and their connections. process hands the input buffers to level
 * 0 and runs the copies in order; the last level's copies are the output children.
 */
#include "Audio/Graph/CAudioProcessStack.h"

#include "Audio/Graph/CAudioProcess.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Core/NumberText.h"

#include <cmath>

namespace kel {

CAudioProcessStack::CAudioProcessStack() {
  setLeaf(false);
}

CAudioProcessStack::~CAudioProcessStack() {
  // Copies are linked across levels, so all are disconnected while all still exist, and only then
  // deleted.
  for (CGroupRecord* group : groups_)
    for (CLevel* level : group->levels)
      for (CCopyItem* item : level->items)
        if (item->process != nullptr)
          item->process->disconnect();
  for (CGroupRecord* group : groups_) {
    for (CLevel* level : group->levels) {
      for (CCopyItem* item : level->items) {
        delete item->process;
        delete item;
      }
      delete level;
    }
    for (CPortEntry* entry : group->ports)
      delete entry;
    delete group;
  }
}

CError* CAudioProcessStack::init() {
  const auto* declaration = dynamic_cast<const CAudioProcessDefBase*>(getDeclaration());
  countStorage_ = nullptr;
  countMask_ = 0;
  channelStack_ = declaration != nullptr && declaration->isChannelStack() ? 1 : 0;
  if (declaration != nullptr && !declaration->getStackParam().isEmpty() && getInstanceContext() != nullptr &&
      getInstanceContext()->paramCollector != nullptr)
    addParamListener(CAudioProcessDefBase::resolveName(declaration->getStackParam(), getFullName()), &countStorage_,
                     &countMask_, false, false);
  runList_.clear();
  routes_.clear();
  return nullptr;
}

//==== preparation

void CAudioProcessStack::prepare() noexcept {
  if (!haveInputsChanged() && countMask_ == 0)
    return;
  // The order matters: columns are settled before levels, because a new level makes one copy per
  // column, and the two lists come last because they hold pointers to what the earlier steps
  // create and destroy.
  syncGroups();
  for (CGroupRecord* group : groups_) {
    syncPorts(*group);
    setLevelCount(*group);
  }
  rebuildRunList();
  rebuildRouting();
}

void CAudioProcessStack::syncGroups() noexcept {
  u32 wanted = 0;
  const CAudioProcessPort* main = getMainPort();
  for (u32 i = 0; i < main->getSlotCount(); ++i)
    if (main->getSlot(i).group < kMaxGroups)
      wanted |= 1u << main->getSlot(i).group;
  // i stays put after a removal, as the next group moves into its place. Bits left in wanted are
  // groups to create: with groups 0 and 1 present and 0 and 2 on the port, 0 is kept, 1 destroyed
  // and 2 made.
  for (i32 i = 0; i < groups_.count();) {
    const u32 bit = 1u << groups_[i]->groupId;
    if ((wanted & bit) != 0) {
      wanted &= ~bit;
      ++i;
      continue;
    }
    destroyGroup(groups_[i]);
    groups_.removeAt(i);
  }
  for (u32 g = 0; g < kMaxGroups; ++g)
    if ((wanted & (1u << g)) != 0) {
      auto* group = groups_.add(new CGroupRecord);
      group->groupId = g;
    }
}

// Matches the group's port entries, their channels and the level 0 connections to the current
// ports. The connections of an item run parallel to group.ports, so adding or removing an entry
// must do the same in each level 0 item.
void CAudioProcessStack::syncPorts(CGroupRecord& group) noexcept {
  for (CPortEntry* entry : group.ports)
    entry->present = 0;
  for (i32 p = 0; p < getPortCount(); ++p) {
    CAudioProcessPort* port = getPortAt(p);
    i32 index = 0;
    while (index < group.ports.count() && group.ports[index]->portId != port->getId())
      ++index;
    if (index == group.ports.count()) {
      auto* made = group.ports.add(new CPortEntry);
      made->portId = port->getId();
      if (group.levels.count() > 0)
        for (CCopyItem* item : group.levels[0]->items)
          item->connections.add(nullptr);
    }
    CPortEntry& entry = *group.ports[index];
    entry.port = port;
    entry.present = 1;
    u32 set = 0;
    for (u32 i = 0; i < port->getSlotCount(); ++i) {
      const CAudioPortSlot& slot = port->getSlot(i);
      if (slot.group == group.groupId && slot.channel >= 0 && slot.channel < static_cast<i32>(kAudioPortMaxSlots))
        set |= 1u << slot.channel;
    }
    // Channels still present are struck from set, and what is left in it is new. With entry
    // channels 0 and 1 and the port now carrying 1 and 2, 0 is released, 1 stays and 2 is
    // requested.
    for (i32 k = entry.channels.count() - 1; k >= 0; --k) {
      const u32 channel = entry.channels[k];
      if ((set & (1u << channel)) != 0) {
        set &= ~(1u << channel);
        continue;
      }
      entry.channels.removeAt(k);
      releaseColumn(group, channel);
    }
    for (u32 channel = 0; channel < kAudioPortMaxSlots; ++channel)
      if ((set & (1u << channel)) != 0) {
        // The channel is recorded before its column is requested, because makeItem connects a
        // level 0 copy to the ports that list channels.
        entry.channels.add(channel);
        requestColumn(group, channel);
      }
    if (group.levels.count() == 0)
      continue;
    for (CCopyItem* item : group.levels[0]->items) {
      if (item->process == nullptr)
        continue;
      // A connection exists just while the port has channels of this group; copies made above may
      // be connected already, hence the null test.
      if (entry.channels.count() > 0 && item->connections[index] == nullptr)
        item->connections[index] = item->process->addInputConnection(entry.portId, 0);
      else if (entry.channels.count() == 0 && item->connections[index] != nullptr)
        removeConnection(*item, entry, index);
    }
  }
  for (i32 index = group.ports.count() - 1; index >= 0; --index) {
    CPortEntry* entry = group.ports[index];
    if (entry->present != 0)
      continue;
    // The channels of a vanished port give their columns back as well.
    for (u32 channel : entry->channels)
      releaseColumn(group, channel);
    if (group.levels.count() > 0)
      for (CCopyItem* item : group.levels[0]->items) {
        removeConnection(*item, *entry, index);
        item->connections.removeAt(index);
      }
    delete entry;
    group.ports.removeAt(index);
  }
}

void CAudioProcessStack::removeConnection(CCopyItem& item, const CPortEntry& entry, i32 index) noexcept {
  if (item.process != nullptr && item.connections[index] != nullptr)
    item.process->removeInputConnection(entry.portId, item.connections[index]);
  item.connections[index] = nullptr;
}

// Counts one more port that carries the channel. A channel stack makes a column when the channel's
// count goes from 0 to 1, a plain stack when the group's total does; other calls just count. While
// the group has no levels only the column is recorded, and setLevelCount makes the copies.
void CAudioProcessStack::requestColumn(CGroupRecord& group, u32 channel) noexcept {
  ++group.channelTotal;
  if (group.channelCounts[channel]++ > 0 || (channelStack_ == 0 && group.channelTotal > 1))
    return;
  const u32 column = group.columnCount++;
  group.channelToColumn[channel] = static_cast<i32>(column);
  group.columnToChannel[column] = channel;
  const i32 last = group.levels.count() - 1;
  // Goes from the bottom up, since makeItem links a copy to the one below it in the same column.
  for (i32 level = 0; level <= last; ++level) {
    CCopyItem* item = group.levels[level]->items.add(makeItem(group, level, column));
    if (level == last && item->process != nullptr)
      addOutputChild(item->process);
  }
}

// Undoes requestColumn: the column goes with the last port that carries the channel, or in a plain
// stack with the group's last channel.
void CAudioProcessStack::releaseColumn(CGroupRecord& group, u32 channel) noexcept {
  if (group.channelCounts[channel] == 0)
    return;
  --group.channelTotal;
  if (group.channelCounts[channel]-- > 1 || (channelStack_ == 0 && group.channelTotal > 0))
    return;
  // A plain stack has its one column 0 whichever channel asked for it.
  const u32 column = channelStack_ != 0 ? static_cast<u32>(group.channelToColumn[channel]) : 0;
  if (column >= group.columnCount)
    return;
  const i32 last = group.levels.count() - 1;
  for (i32 level = 0; level <= last; ++level) {
    CCopyItem* item = group.levels[level]->items[static_cast<i32>(column)];
    if (level == last && item->process != nullptr)
      removeOutputChild(item->process);
    destroyItem(item);
    group.levels[level]->items.removeAt(static_cast<i32>(column));
  }
  // Closes the gap in both maps. With channels 0, 1 and 2 in columns 0, 1 and 2, releasing channel
  // 1 moves channel 2 to column 1.
  for (u32 c = 0; c < kAudioPortMaxSlots; ++c)
    if (group.channelToColumn[c] > static_cast<i32>(column))
      --group.channelToColumn[c];
  for (u32 k = column; k + 1 < group.columnCount; ++k)
    group.columnToChannel[k] = group.columnToChannel[k + 1];
  --group.columnCount;
}

// A level 0 copy is connected to the ports that have channels, a higher one to the output of the
// copy below. After a failed creation the item is still returned, so that a column keeps the same
// index in all levels; code that uses an item tests process for null.
CAudioProcessStack::CCopyItem* CAudioProcessStack::makeItem(CGroupRecord& group, i32 level, u32 column) noexcept {
  auto* item = new CCopyItem;
  const auto* declaration = static_cast<const CAudioProcessDefBase*>(getDeclaration());
  CError* error = declaration->createProcess(&item->process, getFullName(), getInstanceContext(),
                                             static_cast<i32>(group.groupId), level, getBufferPool(), true, false);
  if (error != nullptr) {
    logError(error);
    destroyError(error);
  }
  if (level == 0) {
    for (i32 i = 0; i < group.ports.count(); ++i)
      item->connections.add(nullptr);
    connectLevelZero(group, *item);
  } else if (item->process != nullptr) {
    CCopyItem* below = group.levels[level - 1]->items[static_cast<i32>(column)];
    if (below->process != nullptr)
      below->process->addOutputLink(item->process, 0, 0);
  }
  return item;
}

void CAudioProcessStack::connectLevelZero(const CGroupRecord& group, CCopyItem& item) noexcept {
  if (item.process == nullptr)
    return;
  for (i32 i = 0; i < group.ports.count(); ++i)
    if (group.ports[i]->channels.count() > 0 && item.connections[i] == nullptr)
      item.connections[i] = item.process->addInputConnection(group.ports[i]->portId, 0);
}

void CAudioProcessStack::destroyItem(CCopyItem* item) noexcept {
  if (item->process != nullptr) {
    item->process->disconnect();
    delete item->process;
  }
  delete item;
}

// Without a count parameter a group has one level; 0 or less gives none, and the group then has no
// copies. NaN must be caught before the cast, as it fails both comparisons and converting it to
// i32 is undefined.
i32 CAudioProcessStack::requestedLevels(const CGroupRecord& group) const noexcept {
  if (countStorage_ == nullptr || !countStorage_->hasLayout())
    return 1;
  const f64 v = readParam(countStorage_, static_cast<i32>(group.groupId), 0, 1.0);
  // Stored values come from presets and host state: a size is clamped.
  if (std::isnan(v))
    return 1;
  const f64 r = roundAwayFromZero(v);
  return r <= 0.0 ? 0 : r >= kMaxLevels ? kMaxLevels : static_cast<i32>(r);
}

void CAudioProcessStack::setLastLevelOutputs(CGroupRecord& group, bool on) noexcept {
  if (group.levels.count() == 0)
    return;
  for (CCopyItem* item : group.levels[group.levels.count() - 1]->items)
    if (item->process != nullptr) {
      if (on)
        addOutputChild(item->process);
      else
        removeOutputChild(item->process);
    }
}

// Grows or shrinks the chain at its end, so the lower levels keep their copies. The output
// children are taken away first and set again last, because another level becomes the last one.
void CAudioProcessStack::setLevelCount(CGroupRecord& group) noexcept {
  const i32 wanted = requestedLevels(group);
  const i32 current = group.levels.count();
  if (wanted == current)
    return;
  setLastLevelOutputs(group, false);
  for (i32 level = current; level < wanted; ++level) {
    CLevel* made = group.levels.add(new CLevel);
    for (u32 column = 0; column < group.columnCount; ++column)
      made->items.add(makeItem(group, level, column));
  }
  if (wanted < current) {
    // The surviving level lets go of the first one to be destroyed: from 4 levels to 2, level 1
    // drops its links to level 2, then levels 2 and 3 go.
    if (wanted >= 1)
      for (u32 column = 0; column < group.columnCount; ++column) {
        CCopyItem* below = group.levels[wanted - 1]->items[static_cast<i32>(column)];
        CCopyItem* above = group.levels[wanted]->items[static_cast<i32>(column)];
        if (below->process != nullptr && above->process != nullptr)
          below->process->removeOutputLink(above->process, 0, 0);
      }
    for (i32 level = wanted; level < current; ++level) {
      for (CCopyItem* item : group.levels[level]->items)
        destroyItem(item);
      delete group.levels[level];
    }
    group.levels.setCount(wanted);
  }
  setLastLevelOutputs(group, true);
}

void CAudioProcessStack::destroyGroup(CGroupRecord* group) noexcept {
  setLastLevelOutputs(*group, false);
  for (CLevel* level : group->levels) {
    for (CCopyItem* item : level->items)
      destroyItem(item);
    delete level;
  }
  for (CPortEntry* entry : group->ports)
    delete entry;
  delete group;
}

void CAudioProcessStack::rebuildRunList() noexcept {
  runList_.clear();
  // Lower levels come before higher ones, so a copy runs after the one that feeds it.
  for (const CGroupRecord* group : groups_)
    for (const CLevel* level : group->levels)
      for (const CCopyItem* item : level->items)
        if (item->process != nullptr) {
          runList_.add(item->process);
          item->process->setRestNotice(&restCheck_);
        }
  restCheck_ = 1;
}

void CAudioProcessStack::rebuildRouting() noexcept {
  routes_.clear();
  for (const CGroupRecord* group : groups_) {
    if (group->levels.count() == 0)
      continue;
    const CLevel& first = *group->levels[0];
    for (u32 column = 0; column < group->columnCount; ++column) {
      const CCopyItem& item = *first.items[static_cast<i32>(column)];
      for (i32 e = 0; e < group->ports.count(); ++e) {
        CAudioProcessLink* connection = item.connections[e];
        if (connection == nullptr)
          continue;
        const CPortEntry& entry = *group->ports[e];
        CAudioLayoutEntry layout[kAudioPortMaxSlots];
        u32 count = 0;
        for (u32 channel : entry.channels) {
          // A plain stack's one column takes every channel of the group;
          // a channel stack's column only its own.
          if (channelStack_ != 0 && group->columnToChannel[column] != channel)
            continue;
          CAudioSignal* const* source = findPortSlot(entry.portId, static_cast<i32>(channel), group->groupId);
          if (source == nullptr)
            continue;
          layout[count++] = {channel, group->groupId, getInputLatency()};
          routes_.add({connection, source, channel});
        }
        connection->setLayout(layout, count, getInputSampleRate());
      }
    }
  }
  // Of the routes that share a source, the last one takes the buffer over and the earlier ones add
  // a reference. If routes 0 and 2 share one, route 0 gets moves 0 and route 2 keeps 1.
  for (i32 i = 0; i < routes_.count(); ++i) {
    routes_[i].moves = 1;
    for (i32 k = i + 1; k < routes_.count(); ++k)
      if (routes_[k].source == routes_[i].source)
        routes_[i].moves = 0;
  }
}

//==== block

void CAudioProcessStack::process() noexcept {
  const u32 n = getBlockLength();
  for (const CRoute& route : routes_) {
    CAudioSignal* source = *route.source;
    f64* buffer = source->buffer;
    CAudioChannelDesc* desc = route.connection->findCode(route.code);
    if (buffer == nullptr || desc == nullptr)
      continue;
    // A moved buffer is cleared from the source so that releaseBuffers below does not release what
    // the connection now holds.
    if (route.moves != 0)
      source->buffer = nullptr;
    else
      CAudioBufferPool::addRef(buffer);
    desc->buffer = buffer;
    route.connection->setSampleCount(n);
  }
  // Gives back what the ports still hold before the copies run. It must follow the routing, which
  // reads its buffers from the ports.
  releaseBuffers();
  noteReleasedInsideBlock();
  if (restCheck_ != 0) {
    // Cleared before asking, so a notice that arrives during the calls or the block stays set for
    // the next one.
    restCheck_ = 0;
    for (CAudioProcessBase* copy : runList_)
      copy->tryLeaveOutAtRest();
  }
  for (CAudioProcessBase* copy : runList_)
    runProcessBlockOrRest(*copy);
}

void CAudioProcessStack::reset() noexcept {
  CAudioProcessBase::reset();
  for (CAudioProcessBase* copy : runList_)
    copy->reset();
}

void CAudioProcessStack::disconnect() {
  // The copies let go first, then the stack itself.
  for (CGroupRecord* group : groups_)
    for (CLevel* level : group->levels)
      for (CCopyItem* item : level->items)
        if (item->process != nullptr)
          item->process->disconnect();
  CAudioProcessBase::disconnect();
}

} // namespace kel
