#pragma once
// CViewBaseState: the layer of every view that holds its named states and the
// commands bound to its events.
//
// A view may be in any set of states at once ("hover" is kept by the view
// itself). "ui:view-state" children (CViewState) declare what attributes a
// state sets; "ui:view-command" children (CViewCommand) bind commands to event
// names. Setting or clearing a state recomputes the view's attributes from its
// saved own values and the attribute sets of the active states, walked in name
// order: for an ordinary attribute the state whose name sorts last wins;
// "color-state" values are joined after the view's own one, and a value that
// begins with "/" starts the join anew.
//
// Morphs: "opacity", "width" and "height" move to a state's values over its
// "duration" (CViewMorph, percentages written as "50.0000%"), and a change of
// colour state or image-set range is cross-faded over its "morph-duration":
// the drawing blends currentItem into nextItem by morphProgress, hands over
// when the eased progress passes 0.95 and then fades on to the latest
// target, so targets requested meanwhile are skipped. Both kinds step once
// per frame from the window's "render" event, to which the view's "timer"
// listens while any of them runs. The commands bound to "state-ready" run
// when a kind has arrived after its first step, and from "timer" once both
// have.
//
// runCommand walks a copy of the event's command list, so a command may
// detach other commands (or itself) and the list may vanish; a command
// detached meanwhile is skipped.
//
// Ownership: the view owns its state data; commands and state objects are its
// children and only registered here. Threads: user-interface thread only.

#include "Core/CSmallArray.h"
#include "Core/CTreeMap.h"
#include "UI/Views/CViewBasePlacement.h"
#include "UI/Views/CViewMorph.h"

namespace kel {

class CViewCommand;
class CViewState;

using CViewCommandList = CPtrArray<CViewCommand>;

// What the view shows: the active state names joined by blanks, the colour
// state and the image-set range.
struct CViewStateItem {
  CString stateNames;
  CString colorState;
  CString imageSetRange;
};

struct CViewStateData : public CKelMemAllocator {
  CTreeMap<CString, CViewCommandList> commandMap;
  CTreeMap<CString, i32> activeStates;
  CViewStateItem declaredItem;
  CAttrMap defaultValues;
  bool colorMorphRunning = false;
  bool attrMorphRunning = false;
  CViewStateItem currentItem;
  f64 morphProgress = 0.0;
  CViewStateItem nextItem;
  CViewStateItem targetItem;
  f64 colorMorphDuration = 0.0;
  f64 colorMorphStart = 0.0;
  f64 colorMorphEnd = 0.0;
  CTreeMap<CString, CViewState*> stateObjects;
  CViewMorph opacityMorph;
  CViewMorph widthMorph;
  CViewMorph heightMorph;
};

class CViewBaseState : public CViewBasePlacement {
public:
  CViewBaseState() = default;
  ~CViewBaseState() override;

  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;

  // The time base of the morphs, seconds (0.0 here).
  [[nodiscard]] virtual f64 getFrameTime() { return 0.0; }
  [[nodiscard]] virtual CError* onSetState(CAttrMap* data);
  // One frame of the running morphs; "state-ready" and the end of the
  // frame subscription once all have arrived.
  [[nodiscard]] virtual CError* onTimer();
  [[nodiscard]] virtual CError* onUnsetState(CAttrMap* data);

  //==== states
  void ensureStateData();
  CViewStateData* getStateData() const noexcept { return stateData_; }
  // names: blank-separated; empty parts skipped.
  [[nodiscard]] CError* setState(const CString& names, bool instant);
  [[nodiscard]] CError* unsetState(const CString& names, bool instant);
  // name is looked up whole: set when absent, cleared when present.
  [[nodiscard]] CError* toggleState(const CString& name, bool instant);
  bool isStateActive(const CString& name) const;
  [[nodiscard]] CError* registerViewState(const CString& name, CViewState* state);
  void unregisterViewState(const CString& name);
  // The attribute set of a state object: "duration", "morph-duration" and each
  // name of its "state-attrs".
  [[nodiscard]] CError* addViewState(CViewState* state, CAttrMap& out);
  [[nodiscard]] CError* applyStates(bool instant);

  //==== morphs
  // Starts morph of attribute name from its current text towards targetText.
  [[nodiscard]] CError* startMorph(f64 duration, CViewMorph& morph, const CString& name, const CString& targetText);
  // Fades towards item (replacing only the target while a fade runs).
  [[nodiscard]] CError* startColorMorph(f64 morphDuration, const CViewStateItem& item);
  [[nodiscard]] CError* stepAttrMorphs();
  [[nodiscard]] CError* stepMorph(CViewMorph& morph, bool& running);
  void stepColorMorph();

  //==== commands
  // data may be null (an event without data).
  [[nodiscard]] CError* runCommand(const CString& eventName, CAttrMap* data);
  void registerViewCommand(const CString& eventName, CViewCommand* command);
  void unregisterViewCommand(const CString& eventName, CViewCommand* command);

protected:
  // The window's "render" drives "timer" while the view wants frames. One
  // subscription serves every per-frame job of the view (one handler per
  // sender and event), so it ends only when none wants frames any more.
  void listenFrames();
  void unlistenFrames();
  [[nodiscard]] virtual bool wantsFrames() const {
    return stateData_ != nullptr && (stateData_->colorMorphRunning || stateData_->attrMorphRunning);
  }

private:
  [[nodiscard]] CError* changeStates(const CString& names, bool instant, bool active);
  bool isCommandBound(const CString& eventName, const CViewCommand* command) const;
  [[nodiscard]] CError* runOneCommand(CViewCommand* command, const CString& eventName, CAttrMap* data);
  [[nodiscard]] CError* runEventOnTargets(CViewCommand* command, const CString& eventName, CAttrMap* data);
  [[nodiscard]] CError* writeMorph(const CViewMorph& morph);
  // After a start: the frames while it runs, else "state-ready" at once.
  [[nodiscard]] CError* followMorph(bool running);

  CViewStateData* stateData_ = nullptr;
};

} // namespace kel
