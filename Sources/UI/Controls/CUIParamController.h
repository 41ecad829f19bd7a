#pragma once
// CUIParamController (creator tag "ui:ui-param-controller"): the invisible
// child of a knob, readout or slider that turns the owner's gestures into
// changes of one ui-param ("ui-param"). The owner calls it directly (press:
// startDrag or resetElements, move: advanceDrag, release: finishDrag, wheel:
// applyWheel); the events "start-shift", "advance-shift", "finish-shift",
// "start-scale", "advance-scale", "finish-scale" and "scale" drive the same
// operations by name.
//
// Drags: each tracked element keeps its value from the start, and every move
// sets it from that value and the whole distance so far (d = precision x
// the drag's position on its axis; up, or right when not "is-vertical",
// raises): shift mode v = start - d, scale mode v = (start - centre) x
// (1 - d) + centre, absolute mode leaves the value to the owner
// (setAbsoluteValue). The precision is fixed at the start: the global
// "drag-precision" x the window's pixel-to-point factor x "sensitivity"
// (absent: 0, which freezes drags). Discrete parameters snap to whole plain
// values; "is-param-min-max-enabled" clamps to the ui-param's range.
//
// Undo: one record per drag, through an undo group committed on release and
// titled after the parameters it changed; one record per wheel event, per
// "scale" and per reset, through the ui-param's own bracket. A wheel event
// while a drag's change is open is ignored; one before the first move moves
// the drag's start values too.
//
// Groups: while multiGroupFlag is set (the multi-change display is shown),
// each change moves the same element of every group listed in the value list
// "active-audio-groups" (texts "label;group-number", numbers from 1) by the
// same difference.
//
// With "update-fps" of 1 or more, drag values wait in a map for the ticks of
// a child timer "update-timer" (tag "timer-tag"); finishDrag flushes them.
//
// Linked knobs: a follower's drag copies its master's movement; when the
// master drives the same bridge in a single group, the follower opens no
// undo record of its own.
//
// Ownership: the timer is a child; ui-params, surface and readout are tree
// objects found by name and kept once found. Threads: user-interface thread only.

#include "Core/CSmallArray.h"
#include "Core/CTreeMap.h"
#include "Core/Tree/CTarget.h"
#include "UI/Binding/CUIParamUndoGroup.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CDragInfo.h"

namespace kel {

class CAudioInterfaceClient;
class CControlSurfaceExtern;
class CGlobalSettings;
class CUIParam;

class CUIParamController : public CView {
public:
  enum DragMode : i32 { kScale = 0, kShift = 1, kAbsolute = 2 };

  CUIParamController();
  ~CUIParamController() override;

  // CView's registration, then "update-fps" and the eight events in name order.
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  void onRelease() override;
  [[nodiscard]] CError* removeChild(CObject* child) override;

  //==== handlers
  [[nodiscard]] virtual CError* attrUpdateFps(CAttrValue& value);
  [[nodiscard]] virtual CError* onAdvanceScale(CAttrMap* data);
  [[nodiscard]] virtual CError* onAdvanceShift(CAttrMap* data);
  [[nodiscard]] virtual CError* onFinishScale();
  [[nodiscard]] virtual CError* onFinishShift();
  [[nodiscard]] virtual CError* onScale(CAttrMap* data);
  [[nodiscard]] virtual CError* onStartScale(CAttrMap* data);
  [[nodiscard]] virtual CError* onStartShift(CAttrMap* data);
  [[nodiscard]] virtual CError* onUpdateTimer();

  //==== gestures (element or count -1: every element)
  void resolveTargets();
  void startDrag(i32 mode, i32 element, i32 count, CUIParamController* master, bool overrideAxis, bool axis);
  void advanceDrag(bool isShift, bool limitAtRange);
  void finishDrag();
  void setAbsoluteValue(f64 value);
  void applyWheel(i32 element, i32 count, bool isShift, f64 delta);
  void scaleElements(i32 element, i32 count, f64 factor);
  void resetElements(i32 element, i32 count);
  void addToUndoGroup(CUIParam* other);
  [[nodiscard]] CError* setUpdateFps(i32 fps);

  //==== queries
  f64 getScaleCentre();
  i32 getFullRangeCount();
  f64 getNormalizedComponent(i32 element);
  f64 getPlainComponent(i32 element);
  CUIParam* getUIParam() const noexcept { return uiParam_; }
  CDragInfo& getDragInfo() noexcept { return dragInfo_; }
  bool isDragging() const noexcept { return dragging_; }
  bool isChangeOpen() const noexcept { return changeOpen_; }
  i32 getDragMode() const noexcept { return dragMode_; }
  i32 getTrackedCount() const noexcept { return trackedCount_; }
  i32 getFirstElement() const noexcept { return firstElement_; }
  i32 getComponentIndex() const noexcept { return componentIndex_; }
  f64 getSensitivity() const noexcept { return sensitivity_; }
  bool isVertical() const noexcept { return isVertical_; }
  const CSmallArray<i32>& getActiveGroups() const noexcept { return activeGroups_; }
  CObject* getUpdateTimer() const noexcept { return updateTimer_; }
  const CTreeMap<i32, f64>& getPendingValues() const noexcept { return pendingValues_; }
  CUIParamUndoGroup& getUndoGroup() noexcept { return undoGroup_; }

  // Set and cleared by the multi-change display.
  bool multiGroupFlag = false;

private:
  void elementRange(i32 element, i32 count, i32& first, i32& n);
  void beginDragChange();
  void setElementValue(i32 element, f64 value);
  void updateActiveGroups();
  void applyPending();
  bool isDiscrete();
  CView* lookUpScaleReadout();

  f64 scaleCentre_ = 0.0;
  i32 dragMode_ = kScale;
  CControlSurfaceExtern* controlSurface_ = nullptr;
  CTreeMap<i32, f64> pendingValues_;
  CDragInfo dragInfo_;
  CSmallArray<f64, 8 * sizeof(f64)> startValues_;
  i32 trackedCount_ = 0;
  i32 firstElement_ = 0;
  CTarget<CUIParamController*> forcedMaster_;
  CTarget<CGlobalSettings*> globalSettings_;
  CTarget<CAudioInterfaceClient*> interfaceClient_;
  bool isAxisZero_ = false;
  bool changeOpen_ = false;
  bool dragging_ = false;
  bool relative_ = false;
  bool isParamMinMaxEnabled_ = false;
  u8 componentIndex_ = 0;
  bool useFirstElementReset_ = false;
  bool isVertical_ = false;
  CUIParamController* masterController_ = nullptr;
  CSmallArray<i32, 16 * sizeof(i32)> activeGroups_;
  CUIParamUndoGroup undoGroup_;
  CView* scaleReadout_ = nullptr;
  f64 sensitivity_ = 1.0;
  CUIParam* uiParam_ = nullptr;
  CUIParam* countParam_ = nullptr;
  CObject* updateTimer_ = nullptr;
};

} // namespace kel
