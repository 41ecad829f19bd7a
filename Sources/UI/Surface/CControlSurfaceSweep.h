#pragma once
// CControlSurfaceSweep: sweeping a temporary band across the spectrum. A Ctrl
// press on empty space adds one temporary point per audio group of the sweep
// (the groups named by the "temp-point-audio-groups" value list, plus the
// current one) at the press; the drag moves the current group's point, the
// unit labels read "Hz" and "dB" and the graph leaves that band out of its
// sum; the release removes the points again and puts everything back.
// Temporary points write no undo steps; the release cancels the gesture's
// record, so a sweep leaves nothing to undo.
//
// The fixed settings of the temporary point (bandwidth, filter mode, layer)
// are the surface's tempPoint record; this record holds the running sweep.
//
// Ownership: a member of the surface it sweeps on. Threads: user-interface thread only.

#include "Core/CError.h"
#include "Core/CString.h"
#include "UI/Surface/CControlSurfaceStructs.h"

#include <map>
#include <vector>

namespace kel {

class CControlSurfaceMouse;

class CControlSurfaceSweep {
public:
  explicit CControlSurfaceSweep(CControlSurfaceMouse& owner) : surface(owner) {}
  CControlSurfaceSweep(const CControlSurfaceSweep&) = delete;
  CControlSurfaceSweep& operator=(const CControlSurfaceSweep&) = delete;

  // The groups of the sweep: the number after the last ";" of each entry of
  // the audio-groups list, less one, then the current layer's group.
  void collectAudioGroups();
  // (x, y): the press in view pixels.
  [[nodiscard]] CError* startSweep(f64 x, f64 y);
  [[nodiscard]] CError* endSweep();
  bool isRunning() const noexcept { return !pointsByGroup.empty(); }

  CControlSurfaceMouse& surface;
  // Audio group -> its temporary point.
  std::map<i32, CPointRef> pointsByGroup;
  CPointRef currentTempPoint;
  i32 currentGroup = -1; // the group of currentTempPoint
  std::vector<i32> audioGroupList;
  i32 savedCurrentLayer = -1;
  CString savedTitleX;
  CString savedTitleY;

private:
  [[nodiscard]] CError* setUnitTitles(const CString& x, const CString& y, bool keepOld);
  [[nodiscard]] CError* setGraphSweep(i32 on);
};

} // namespace kel
