/*
 * Copies a port's used slots into the caller's array, which needs room for slotCount_ entries, and
 * deletes the owned connections.
 */
#include "Audio/Graph/CAudioProcessPort.h"

namespace kel {

CAudioProcessPort::~CAudioProcessPort() {
  for (i32 i = connections_.count() - 1; i >= 0; --i)
    delete connections_[i];
}

u32 CAudioProcessPort::getLayout(CAudioLayoutEntry* entries) const noexcept {
  for (u32 i = 0; i < slotCount_; ++i)
    entries[i] = {static_cast<u32>(slots_[i].channel), slots_[i].group, slots_[i].latency};
  return slotCount_;
}

} // namespace kel
