#pragma once
// One block of a process as the process that owns it runs it (containers,
// stacks, the process switch, the multiband process).

#include "Audio/Graph/CAudioProcessBase.h"

namespace kel {

// One block of an owned process: its inputs, its work, its buffers released.
inline void runProcessBlock(CAudioProcessBase& process) noexcept {
  process.gatherInputs();
  process.process();
  process.releaseBuffers();
}

// runProcessBlock for owners that let their children be left out at rest
// (CAudioProcessBase::tryLeaveOutAtRest): such a child only releases what
// it does not hand on, or has the child it would run run in its place.
inline void runProcessBlockOrRest(CAudioProcessBase& process) noexcept {
  CAudioProcessBase* at = &process;
  while (at->isSkippedAtRest()) {
    CAudioProcessBase* inner = at->getRestDelegate();
    if (inner == nullptr) {
      at->releaseBuffers();
      return;
    }
    at = inner;
  }
  runProcessBlock(*at);
}


} // namespace kel
