#pragma once
// CRuler (creator tag "ui:ruler"): the scale drawn along one side of another
// view, the ruled view ("ruled-view"). It keeps its scale (CRulerScale) in
// step with a range object ("min-max"), lays out tick marks (hairlines) and
// labels for the ruled view's current size, draws the hairlines and hands the
// labels as captions to a label area ("label-area-path", a CRulerArea). It
// publishes the window coordinates of its visible, not fine hairlines
// (getHairlines, after "hairlines-update") and lets other views map values
// through its scale; a view that sets the scale's pixel range itself sets
// isCoordRangeFromView.
//
// "ruler-stepping": groups separated by blanks, fine/label/coarse steps
// separated by "/" (a/b reads a/a/b; "%" makes a step a fraction of the
// range), e.g. "0.5/1/3 1/3/6". "hairline-lengths": four numbers, the
// length of levels 0 to 3. Text of labels "long;short" shows the short form
// when a long one does not fit (channel rulers).
//
// All handlers only queue an area update; the layout runs once after the
// next solve (updateRuler). Min and max readouts ("readout-min",
// "readout-max") float over the end labels while the ruler is hovered or
// their edit box is open. With "is-export-channels-to-hint" every "%s" of
// "hint" becomes the routing labels' names joined with ", ".
//
// Threads: user-interface thread; draw in render jobs, reading only the
// snapped hairline points and the lengths.

#include "Core/CStringList.h"
#include "Core/Tree/CTarget.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Meters/CRulerScale.h"
#include "UI/Views/CView.h"

#include <map>
#include <vector>

namespace kel {

class CFontObject;
class CMinMax;
class CRulerArea;
class CValueList;

struct CHairlinePoint {
  i32 x = 0;
  i32 y = 0;
};

// Empties out, then appends the strings of list with separator between two.
void joinStrings(CString& out, const CStringList& list, const char* separator);

class CRuler : public CView, public CUIParamUpdateHandler {
public:
  CRuler() = default;
  ~CRuler() override;

  // CView's names, then the attribute handlers "font-name", "label-format",
  // "label-shift", "label-size", "min-max", "ruler-stepping" and the events
  // "hover-update-timer", "readout-editbox-hidden", "readout-editbox-shown",
  // "titles-update", "update-hint", "update-ruler".
  static void registerClassInfo(CObjectClassInfo* info);

  // Parses stepping text into steps; false (steps empty) when invalid.
  static bool parseStepping(const CString& text, std::vector<CRulerStep>& steps);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  [[nodiscard]] CError* onMouseEnter() override;
  [[nodiscard]] CError* onMouseExit() override;
  bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;
  [[nodiscard]] CError* handleUIParamById(const CUIParamUpdate& update) override;

  [[nodiscard]] virtual CError* attrFontName(CAttrValue& value);
  [[nodiscard]] virtual CError* attrLabelFormat(CAttrValue& value);
  [[nodiscard]] virtual CError* attrLabelShift(CAttrValue& value);
  [[nodiscard]] virtual CError* attrLabelSize(CAttrValue& value);
  [[nodiscard]] virtual CError* attrMinMax(CAttrValue& value);
  [[nodiscard]] virtual CError* attrRulerStepping(CAttrValue& value);
  [[nodiscard]] virtual CError* onHoverUpdateTimer();
  [[nodiscard]] virtual CError* onReadoutEditboxShown();
  [[nodiscard]] virtual CError* onReadoutEditboxHidden();
  [[nodiscard]] virtual CError* onTitlesUpdate();
  [[nodiscard]] virtual CError* onUpdateHint();
  [[nodiscard]] virtual CError* onUpdateRuler();

  // The layout: scale, hairlines and labels for the ruled view's size.
  [[nodiscard]] CError* updateRuler();
  // Window coordinates of the visible hairlines that are not fine, levels ascending.
  void getHairlines(std::vector<f64>& out) const;
  // Marks the ruler's area and queues it in the layout solver.
  void requestAreaUpdate();

  CRulerScale scale;
  // Set by a ruled view that writes the scale's coordStart and coordEnd itself.
  bool isCoordRangeFromView = false;

  const std::map<i32, std::vector<CHairlinePoint>>& getDrawnHairlines() const noexcept {
    return drawnHairlines_;
  }
  const std::vector<CView*>& getLabelReadouts() const noexcept { return labelReadouts_; }
  const std::vector<i32>& getHairlineLengths() const noexcept { return hairlineLengths_; }
  bool isVerticalRuler() const noexcept { return isVertical_; }
  bool isHoveredRuler() const noexcept { return isHovered_; }
  bool useShortLabels() const noexcept { return useShortLabelTexts_; }

private:
  [[nodiscard]] CError* updateLabels(const f64 total0[4], const f64 visible1[4]);
  [[nodiscard]] CError* addLabelReadout();
  bool measureLongFormsFit(f64 boxWidth) const;

  CTarget<CValueList*> audioRoutingLabels_;
  std::map<i32, std::vector<CHairlinePoint>> drawnHairlines_;
  std::map<i32, std::vector<f64>> visibleHairlines_;
  std::vector<i32> hairlineLengths_;
  CString hintTemplate_;
  CTarget<CObject*> hoverUpdateTimer_;
  bool isExportChannelsToHint_ = false;
  bool isHairlineInward_ = false;
  bool isLabelReadout_ = false;
  bool isMaxed_ = false;
  bool isShowHairlines_ = false;
  bool isEditboxShown_ = false;
  bool isHovered_ = false;
  bool isShowLabels_ = false;
  bool isUseInChannelLabels_ = false;
  bool isVertical_ = false;
  bool useShortLabelTexts_ = true;
  CTarget<CRulerArea*> labelArea_;
  CFontObject* font_ = nullptr;
  CString labelReadoutTag_;
  f64 labelShift_ = 0.0;
  i32 labelTextAlign_ = 0;
  f64 maxedReadoutHoverThreshold_ = 0.0;
  f64 maxedReadoutOffsetInside_ = 0.0;
  f64 maxedReadoutOffsetMax_ = 0.0;
  f64 maxedReadoutOffsetMin_ = 0.0;
  f64 maxedReadoutWidthIncr_ = 0.0;
  CTarget<CMinMax*> minMax_;
  CTarget<CView*> readoutMax_;
  CTarget<CView*> readoutMaxTitle_;
  CTarget<CView*> readoutMin_;
  CTarget<CView*> readoutMinTitle_;
  std::vector<CView*> labelReadouts_; // children, not owned
  CStringList readoutTitles_;
  CTarget<CView*> ruledView_;
  CTarget<CValueList*> titles_;
  f64 rulerSize_ = 0.0;
  i32 scaleParamId_ = -1;
  i32 steppingParamId_ = -1;
};

} // namespace kel
