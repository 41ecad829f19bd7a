/*
 * Runs a temporary sweep from press to release. The start gathers the audio groups, asks the
 * surface for one temporary point per group and records where each landed in pointsByGroup; the
 * end walks that map to remove them. The map doubles as the running flag, so it is filled before
 * the labels and the graph are switched over and emptied once the points have been removed. The
 * end restores the layer index and label titles the start saved, so the two calls belong in pairs.
 */
#include "UI/Surface/CControlSurfaceSweep.h"

#include "Core/Tree/CObjectLookup.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Surface/CControlSurfaceMouse.h"
#include "UI/Text/CValueList.h"

#include <algorithm>

namespace kel {

// Rebuilds the list without duplicates. If the surface supplies no CValueList the list stays
// empty, without even the current layer's group, and startSweep then adds no point.
void CControlSurfaceSweep::collectAudioGroups() {
  audioGroupList.clear();
  auto* list = dynamic_cast<CValueList*>(surface.getTempPointAudioGroups());
  if (list == nullptr)
    return;
  auto add = [this](i32 group) {
    if (std::find(audioGroupList.begin(), audioGroupList.end(), group) == audioGroupList.end())
      audioGroupList.push_back(group);
  };
  const CStringList& entries = list->getTexts();
  for (i32 i = 0; i < entries.count(); ++i) {
    const i32 at = findLast(entries[i], CString(";"));
    if (at < 0)
      continue;
    // An entry "Side;3" gives group 2: the text after the last semicolon is 3, less one.
    add(entries[i].mid(at + 1).parseInt(0) - 1);
  }
  if (const auto* layer = surface.getLayer(surface.getCurrentLayer()))
    if (layer->uiParamCount != nullptr)
      add(layer->uiParamCount->getGroup());
}

CError* CControlSurfaceSweep::setUnitTitles(const CString& x, const CString& y, bool keepOld) {
  CObject* labelX = nullptr;
  CObject* labelY = nullptr;
  // Both labels are looked up before either title changes, so a failed lookup leaves both titles
  // as they were.
  KEL_TRY(surface.findObjectByAttr<CObject>(labelX, CString("label-units-x"), true));
  KEL_TRY(surface.findObjectByAttr<CObject>(labelY, CString("label-units-y"), true));
  // The old titles must be read before the writes below. The end of a sweep passes false, or it
  // would save "Hz" and "dB" as the titles to restore.
  if (keepOld) {
    savedTitleX = CString(labelX->getAttrString("title"));
    savedTitleY = CString(labelY->getAttrString("title"));
  }
  KEL_TRY(labelX->setAttrText(CString("title"), x));
  KEL_TRY(labelY->setAttrText(CString("title"), y));
  return nullptr;
}

CError* CControlSurfaceSweep::setGraphSweep(i32 on) {
  // The response graph behind the surface, when the document names one.
  CObject* graph = surface.getGraph();
  if (graph == nullptr)
    return nullptr;
  KEL_TRY(graph->setAttrInt(CString("is-sum-ignores-current-graph"), on));
  if (surface.settings().isSimpleXyParamMode)
    KEL_TRY(graph->setAttrInt(CString("is-sweep-mode"), on));
  return nullptr;
}

CError* CControlSurfaceSweep::startSweep(f64 x, f64 y) {
  if (surface.settings().isSimpleXyParamMode) {
    // The layer is switched before the groups are collected, because both the list's last entry
    // and g0 depend on the current layer.
    savedCurrentLayer = surface.getCurrentLayer();
    surface.setCurrentLayer(surface.getTempPoint().layerIndex);
  }
  pointsByGroup.clear();
  currentTempPoint = CPointRef{};
  currentGroup = -1;
  collectAudioGroups();
  const i32 g0 = surface.getLayerGroup(surface.getCurrentLayer());
  for (i32 g : audioGroupList) {
    if (g == g0)
      continue;
    KEL_TRY(surface.addPoint(surface.getCurrentLayer(), x, y, true, g));
    if (!(surface.points().lastAddedPoint() == CPointRef{}))
      pointsByGroup[g] = surface.points().lastAddedPoint();
  }
  // g0 can be missing from the list, for instance when the layer has no count ui-param. The sweep
  // then has points but no current one, and the selection is left alone.
  if (std::find(audioGroupList.begin(), audioGroupList.end(), g0) != audioGroupList.end()) {
    KEL_TRY(surface.addPoint(surface.getCurrentLayer(), x, y, true, g0));
    if (!(surface.points().lastAddedPoint() == CPointRef{})) {
      pointsByGroup[g0] = surface.points().lastAddedPoint();
      currentTempPoint = surface.points().lastAddedPoint();
      currentGroup = g0;
      if (surface.selection() != nullptr) {
        surface.selection()->clearSelection(true);
        surface.selection()->addToSelection(currentTempPoint, true);
      }
    }
  }
  // No temporary point (no groups to sweep, or a full layer): nothing runs
  // that a release would end, so the labels and the graph are left alone.
  if (pointsByGroup.empty()) {
    if (surface.settings().isSimpleXyParamMode && savedCurrentLayer >= 0) {
      surface.setCurrentLayer(savedCurrentLayer);
      savedCurrentLayer = -1;
    }
    return nullptr;
  }
  KEL_TRY(setUnitTitles(CString("Hz"), CString("dB"), true));
  KEL_TRY(setGraphSweep(1));
  return nullptr;
}

// Call it only while a sweep is running: the saved titles are written back even when there are no
// points to remove.
CError* CControlSurfaceSweep::endSweep() {
  // One removal per distinct point, from each group that holds it there.
  std::map<std::pair<i32, i32>, std::vector<i32>> removals;
  for (const auto& [group, ref] : pointsByGroup) {
    const auto* layer = surface.getLayer(ref.layer);
    if (layer == nullptr)
      continue;
    // The points of other groups often share the current point's index: only
    // the current group's point was widened by the user.
    if (group == currentGroup && ref == currentTempPoint && layer->uiParamBw != nullptr)
      surface.setTempPointBandwidth(layer->uiParamBw->getPlainValue(ref.point, group)[0]);
    removals[{ref.layer, ref.point}].push_back(group);
  }
  // Groups 0 and 2 that both hold layer 1, point 4 make one call with the list {0, 2}. The
  // bandwidth was read above because the point is gone after this.
  for (const auto& [ref, groups] : removals)
    KEL_TRY(surface.removePoint(CPointRef{ref.first, ref.second}, true, groups.front(), false, &groups));
  pointsByGroup.clear();
  currentTempPoint = CPointRef{};
  currentGroup = -1;
  KEL_TRY(setUnitTitles(savedTitleX, savedTitleY, false));
  if (surface.settings().isSimpleXyParamMode && savedCurrentLayer >= 0) {
    surface.setCurrentLayer(savedCurrentLayer);
    savedCurrentLayer = -1;
  }
  KEL_TRY(setGraphSweep(0));
  return nullptr;
}

} // namespace kel
