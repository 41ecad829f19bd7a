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

// For owners that let their children be left out at rest
// (CAudioProcessBase::tryLeaveOutAtRest): the process whose block runs for
// process, itself or the child it has run in its place; null when none
// runs, after the child left out released what it does not hand on.
inline CAudioProcessBase* processRunningFor(CAudioProcessBase& process) noexcept {
  CAudioProcessBase* at = &process;
  while (at->isSkippedAtRest()) {
    CAudioProcessBase* inner = at->getRestDelegate();
    if (inner == nullptr) {
      at->releaseBuffers();
      return nullptr;
    }
    at = inner;
  }
  return at;
}

// runProcessBlock for owners that let their children be left out at rest.
inline void runProcessBlockOrRest(CAudioProcessBase& process) noexcept {
  if (CAudioProcessBase* at = processRunningFor(process))
    runProcessBlock(*at);
}


} // namespace kel
