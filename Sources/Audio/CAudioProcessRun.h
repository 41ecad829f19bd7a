#pragma once
// Helpers of the processes that own and run processes of their own (the
// process switch, the multiband process): one block of a child, and the
// log line of a process that cannot do what its configuration asks.

#include "Audio/CAudioProcessBase.h"
#include "Core/CLog.h"
#include "Core/CString.h"

namespace kel {

// One block of an owned process: its inputs, its work, its buffers released.
inline void runProcessBlock(CAudioProcessBase& process) noexcept {
  process.gatherInputs();
  process.process();
  process.releaseBuffers();
}

// Writes text, followed by " // " and the process's full name when it has one.
inline void logProcessLine(const CString& text, const CAudioProcessBase& process) {
  CString line(text);
  if (!process.getFullName().isEmpty()) {
    line.append(" // ");
    line.append(process.getFullName());
  }
  logMessage(line.toStdString().c_str(), true);
}

} // namespace kel
