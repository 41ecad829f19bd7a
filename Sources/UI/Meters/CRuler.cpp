/*
 * Lays out and draws a scale beside or inside another view: hairlines at the ticks, labels next to
 * them and readouts at the two ends of the range. Attribute handlers, parameter updates and events
 * mostly store a value and call requestAreaUpdate; the layout pass then reaches
 * handleViewAreaUpdate and updateRuler, which refills the shared scale, computes the ticks, snaps
 * the hairlines and places the labels through updateLabels. Drawing only reads the points cached
 * by that pass. init comes first, since it binds the targets and reads the hairline lengths that
 * draw needs.
 */
#include "UI/Meters/CRuler.h"

#include "Core/NumberText.h"
#include "Core/System/CSystem.h"
#include "Core/Tree/CMemberHandlers.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Layout/CLayoutSolver.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Meters/CRulerArea.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Support/PercentSuffix.h"
#include "UI/Text/CValueList.h"
#include "UI/Windows/CWindowSharedData.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// Window positions go to whole pixels through 1/128 pixel, so 2.49609375
// (2.5 at 1/128) lands on 3.
i32 snapPixel(f64 v) {
  return static_cast<i32>(std::round(std::round(v * 128.0) / 128.0));
}

// Inside [from, to], the ends counted inside within the tolerance.
bool isInside(f64 c, f64 from, f64 to) {
  if (c < from && !nearlyEqual(c, from))
    return false;
  return !(c > to && !nearlyEqual(c, to));
}

// Text that is not a number counts as 0 instead of raising an error, so callers that must reject
// bad input have to check its shape themselves.
f64 parseNumber(const CString& text) {
  bool ok = false;
  const f64 v = parseDoubleText(text, &ok);
  return ok ? v : 0.0;
}

// A negative width or height leaves that size as it is; the min and max readouts use this to keep
// their own height. A view without a layout area is skipped.
void setPlacementBox(CView* view, f64 width, f64 height, f64 left, f64 top) {
  CViewArea* area = view->getArea();
  if (area == nullptr)
    return;
  if (width >= 0.0)
    area->setWidthPixels(width);
  if (height >= 0.0)
    area->setHeightPixels(height);
  area->setOuterBorderLeft(left);
  area->setOuterBorderTop(top);
}

// The placement kind of a view; from its "placement" word while it has no layout area.
i32 placementOf(CView* view) {
  if (const CViewArea* area = view->getArea())
    return area->placement();
  static const char* const kWords[] = {"top", "bottom", "left", "right"};
  static const i32 kKinds[] = {CViewArea::kPlacementTop, CViewArea::kPlacementBottom,
                               CViewArea::kPlacementLeft, CViewArea::kPlacementRight};
  const CString word = view->getAttrString("placement");
  for (i32 i = 0; i < 4; ++i)
    if (word == CString(kWords[i]))
      return kKinds[i];
  // An unknown or missing word ends here; updateRuler then treats the ruler as horizontal and
  // anchors it to the top edge.
  return CViewArea::kPlacementNone;
}

} // namespace

// The separator goes only between items, so an empty list gives an empty string, which
// onUpdateHint relies on to choose "N/A".
void joinStrings(CString& out, const CStringList& list, const char* separator) {
  out = CString();
  for (i32 i = 0; i < list.count(); ++i) {
    if (i > 0)
      out.append(separator);
    out.append(list[i]);
  }
}

CRuler::~CRuler() = default;

void CRuler::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  info->addAttrHandler(CString("font-name"), &callNamedMemberAttr<&CRuler::attrFontName>);
  info->addAttrHandler(CString("label-format"), &callNamedMemberAttr<&CRuler::attrLabelFormat>);
  info->addAttrHandler(CString("label-shift"), &callNamedMemberAttr<&CRuler::attrLabelShift>);
  info->addAttrHandler(CString("label-size"), &callNamedMemberAttr<&CRuler::attrLabelSize>);
  info->addAttrHandler(CString("min-max"), &callNamedMemberAttr<&CRuler::attrMinMax>);
  info->addAttrHandler(CString("ruler-stepping"), &callNamedMemberAttr<&CRuler::attrRulerStepping>);
  // These event names must match the handler names given to listen and bind in init and
  // initChilds, or the events do not reach their methods.
  addNamedMemberEvent<&CRuler::onHoverUpdateTimer>(info, "hover-update-timer");
  addNamedMemberEvent<&CRuler::onReadoutEditboxHidden>(info, "readout-editbox-hidden");
  addNamedMemberEvent<&CRuler::onReadoutEditboxShown>(info, "readout-editbox-shown");
  addNamedMemberEvent<&CRuler::onTitlesUpdate>(info, "titles-update");
  addNamedMemberEvent<&CRuler::onUpdateHint>(info, "update-hint");
  addNamedMemberEvent<&CRuler::onUpdateRuler>(info, "update-ruler");
}

// Reads groups separated by spaces, each of three parts separated by "/". A part ending in "%" is
// stored as a fraction, another as an absolute step. A group with a wrong number of parts returns
// false and leaves steps empty, never half filled, because the groups are gathered in a local list
// first.
bool CRuler::parseStepping(const CString& text, std::vector<CRulerStep>& steps) {
  steps.clear();
  CStringList groups;
  text.split(groups, ' ', true, true);
  std::vector<CRulerStep> parsed;
  for (const CString* group : groups) {
    CStringList parts;
    group->split(parts, '/', true, true);
    // The short form repeats its first part: "25%/5" is read as "25%/25%/5", giving fractions 0.25
    // and 0.25 and an absolute step of 5.
    if (parts.count() == 2) {
      CStringList three;
      three.add(parts[0]);
      three.add(parts[0]);
      three.add(parts[1]);
      parts = three;
    }
    if (parts.count() != 3)
      return false;
    CRulerStep record;
    for (i32 i = 0; i < 3; ++i) {
      if (endsWithPercent(parts[i])) {
        record.isRelative[i] = true;
        record.fraction[i] = parseNumber(parts[i].mid(0, parts[i].length() - 1)) * 0.01;
      } else {
        record.step[i] = parseNumber(parts[i]);
      }
    }
    parsed.push_back(record);
  }
  steps = std::move(parsed);
  return true;
}

//==== stages

CError* CRuler::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  isDisableIfAbsent = false;
  isAbsentAllowed = true;
  // The two ids are kept because handleUIParamById tells the parameters apart by them.
  scaleParamId_ = addUIParam(CString(".ui-param-ruler-scale"), false);
  steppingParamId_ = addUIParam(CString(".ui-param-ruler-stepping"), false);
  const CString updateRuler("update-ruler");
  minMax_.listen(CString("min-max-update"), updateRuler);
  minMax_.bind(this, CString(), updateRuler, nullptr, CString("min-max"));
  readoutMax_.bind(this, CString(), updateRuler, nullptr, CString("readout-max"));
  readoutMaxTitle_.listen(CString("editbox-shown"), CString("readout-editbox-shown"));
  readoutMaxTitle_.listen(CString("editbox-hidden"), CString("readout-editbox-hidden"));
  readoutMaxTitle_.bind(this, CString(), updateRuler, nullptr, CString("readout-max-title"));
  readoutMin_.bind(this, CString(), updateRuler, nullptr, CString("readout-min"));
  readoutMinTitle_.listen(CString("editbox-shown"), CString("readout-editbox-shown"));
  readoutMinTitle_.listen(CString("editbox-hidden"), CString("readout-editbox-hidden"));
  readoutMinTitle_.bind(this, CString(), updateRuler, nullptr, CString("readout-min-title"));
  ruledView_.listen(CString("view-area-update"), updateRuler);
  ruledView_.bind(this, CString(), updateRuler, nullptr, CString("ruled-view"));
  // The ruled view may be built after the ruler.
  if (ruledView_.resolve() == nullptr && !getAttrString("ruled-view").isEmpty())
    listenObject(makeFullPath(getAttrString("ruled-view")), CString("view-ready"), updateRuler);
  labelArea_.setRequired(true);
  labelArea_.bind(this, CString(), CString(), nullptr, CString("label-area-path"));

  CStringList parts;
  getAttrString("hairline-lengths").split(parts, ' ', true, true);
  // One length for each hairline level from 0 to 3; draw takes the last one as the longest and
  // skips drawing unless there are exactly four.
  if (parts.count() != 4)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CRuler_init_InvalidHairlineLengths Invalid 'hairline-lengths' value.");
  hairlineLengths_.clear();
  for (const CString* part : parts)
    hairlineLengths_.push_back(static_cast<i32>(std::round(parseNumber(*part))));

  isCoordRangeFromView = false;
  isExportChannelsToHint_ = getAttrBool("is-export-channels-to-hint");
  isHairlineInward_ = getAttrBool("is-hairline-inward");
  isLabelReadout_ = getAttrBool("is-label-readout");
  isMaxed_ = getAttrBool("is-maxed");
  isShowHairlines_ = getAttrBool("is-show-hairlines");
  isShowLabels_ = getAttrBool("is-show-labels");
  isUseInChannelLabels_ = getAttrBool("is-use-in-channel-labels");
  isEditboxShown_ = false;
  isHovered_ = false;
  // Only a starting value; updateRuler sets it from the placement on each pass.
  isVertical_ = true;
  labelShift_ = getAttrDouble("label-shift");
  labelReadoutTag_ = getAttrString("label-readout-tag");
  maxedReadoutHoverThreshold_ = getAttrDouble("maxed-readout-hover-threshold");
  maxedReadoutOffsetInside_ = getAttrDouble("maxed-readout-offset-inside");
  maxedReadoutOffsetMax_ = getAttrDouble("maxed-readout-offset-max");
  maxedReadoutOffsetMin_ = getAttrDouble("maxed-readout-offset-min");
  maxedReadoutWidthIncr_ = getAttrDouble("maxed-readout-width-incr");
  rulerSize_ = getAttrDouble("ruler-size");
  scale.isHideOverlappingLabels = getAttrBool("is-hide-overlapping-labels");
  scale.isLabelsLinear = getAttrBool("is-labels-linear");
  scale.isWaveform = getAttrBool("is-waveform");
  scale.labelSize = getAttrDouble("label-size");
  scale.lineCount = getAttrInt("line-count");
  // Only here: a later "label-size" keeps the spacing of the step choice.
  scale.labelSpacing = 1.6 * scale.labelSize;
  // Stored as -1, 0 or 1 for left, centre or right; any other word means centre.
  const CString align = getAttrString("label-text-align");
  labelTextAlign_ = align == CString("left") ? -1 : align == CString("right") ? 1 : 0;
  return nullptr;
}

CError* CRuler::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  if (!getAttrBool("is-ignore-titles-update"))
    titles_.listen(CString("values-changed"), CString("titles-update"));
  titles_.bind(this, CString(), CString(), nullptr, CString("titles"));
  // A maxed ruler finds out about hovering from this timer, while other rulers use the mouse enter
  // and exit events.
  if (isMaxed_) {
    hoverUpdateTimer_.setRequired(true);
    hoverUpdateTimer_.listen(CString("tick"), CString("hover-update-timer"));
    hoverUpdateTimer_.bind(this, CString(), CString(), nullptr, CString("hover-update-timer"));
  }
  if (isExportChannelsToHint_) {
    // The template is saved before onUpdateHint overwrites the "hint" attribute. Read back later,
    // that attribute would no longer hold the placeholder, and new channel names could not be put
    // in.
    hintTemplate_ = getAttrString("hint");
    audioRoutingLabels_.setRequired(true);
    audioRoutingLabels_.listen(CString("values-changed"), CString("update-hint"));
    audioRoutingLabels_.bind(this, CString(), CString(), nullptr, CString("audio-routing-labels"));
    if (CError* error = onUpdateHint())
      return KEL_TRACE_CTX(error, getFullName());
  }
  // Sent last, when the titles, timer and routing labels are bound and the first hint is written.
  if (CError* error = notifyListeners(CString("ruler-ready"), kNotifyDirect))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Only queues a layout pass; nothing is recomputed here, so several changes in a row may each call
// it. Without an area or a solver the request is dropped.
void CRuler::requestAreaUpdate() {
  CViewArea* area = getArea();
  if (area == nullptr || area->solver() == nullptr)
    return;
  area->setForceUpdate();
  area->solver()->queueUpdate(area);
}

//==== attributes

CError* CRuler::attrFontName(CAttrValue& value) {
  const CString name(value.getText());
  if (name.isEmpty())
    return KEL_ERROR("@kelstr_CRuler_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
  // The cast also rejects an object of another type under that name, with the same error as a
  // missing one.
  auto* font = dynamic_cast<CFontObject*>(findObject(name));
  if (font == nullptr)
    return KEL_ERROR("@kelstr_CRuler_attrFontName_NoFont Font '%1' not found.", name);
  // Layout is asked for only when the font really changes, so setting the same name again costs
  // nothing more than the lookup.
  if (font != font_) {
    font_ = font;
    requestAreaUpdate();
  }
  return nullptr;
}

CError* CRuler::attrLabelFormat(CAttrValue& value) {
  const CString text(value.getText());
  if (!(text == scale.labelFormat)) {
    scale.labelFormat = text;
    requestAreaUpdate();
  }
  return nullptr;
}

CError* CRuler::attrLabelShift(CAttrValue& value) {
  const f64 v = value.getDouble();
  if (!nearlyEqual(v, labelShift_)) {
    labelShift_ = v;
    requestAreaUpdate();
  }
  return nullptr;
}

CError* CRuler::attrLabelSize(CAttrValue& value) {
  const f64 v = value.getDouble();
  if (!nearlyEqual(v, scale.labelSize)) {
    scale.labelSize = v;
    requestAreaUpdate();
  }
  return nullptr;
}

// The value itself is not needed: updateRuler reads the range through minMax_ on the next pass.
CError* CRuler::attrMinMax(CAttrValue&) {
  requestAreaUpdate();
  return nullptr;
}

CError* CRuler::attrRulerStepping(CAttrValue& value) {
  if (!parseStepping(CString(value.getText()), scale.steps))
    return KEL_ERROR("@kelstr_CRuler_init_BadRulerStepping Invalid ruler-stepping format.");
  requestAreaUpdate();
  return nullptr;
}

// A change of the scale parameter needs only a new layout pass, as the parameter is reached
// through scale.scaleParam. A stepping change is parsed here, and updates with other ids are
// ignored.
CError* CRuler::handleUIParamById(const CUIParamUpdate& update) {
  if (update.registrationId == scaleParamId_) {
    requestAreaUpdate();
    return nullptr;
  }
  if (update.registrationId != steppingParamId_ || update.uiParam == nullptr)
    return nullptr;
  CString text;
  update.uiParam->getValueText(0, text);
  // Parsed into a local list, so unusable or empty parameter text never replaces the current steps
  // directly; the "ruler-stepping" attribute is then the fallback, and an error comes only if that
  // is invalid too.
  std::vector<CRulerStep> steps;
  if (parseStepping(text, steps) && !steps.empty()) {
    scale.steps = std::move(steps);
  } else if (!parseStepping(getAttrString("ruler-stepping"), scale.steps)) {
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CRuler_init_BadRulerStepping Invalid ruler-stepping format.");
  }
  requestAreaUpdate();
  return nullptr;
}

//==== events

CError* CRuler::onMouseEnter() {
  // For a maxed ruler the timer owns isHovered_; setting it here as well would make the two
  // disagree about the readouts.
  if (!isMaxed_) {
    isHovered_ = true;
    requestAreaUpdate();
  }
  return nullptr;
}

CError* CRuler::onMouseExit() {
  if (!isMaxed_) {
    isHovered_ = false;
    requestAreaUpdate();
  }
  return nullptr;
}

CError* CRuler::onHoverUpdateTimer() {
  CWindowSharedData* shared = getWindowSharedData();
  // While a left or right button is held the hover state is frozen, so the readouts do not appear
  // or vanish in the middle of a drag.
  if (shared != nullptr && (shared->getHIDInfo().isButtonL || shared->getHIDInfo().isButtonR))
    return nullptr;
  const f64 t = getUIScale() * maxedReadoutHoverThreshold_;
  f64 mouse[2] = {0.0, 0.0};
  if (!getMousePosition(mouse, false, false))
    return nullptr;
  // Tests the readout's clip rectangle (x, y, width, height) grown by t on each side. With a
  // threshold of 4 and a UI scale of 1.5, t is 6, and a readout at x 100 with width 40 is hit from
  // 94 up to, but not including, 146.
  auto isOver = [&](CTarget<CView*>& readout) {
    CView* view = readout.resolve();
    if (view == nullptr || view->getArea() == nullptr)
      return false;
    const f64* r = view->getLastClipArea();
    return r[0] - t <= mouse[0] && r[1] - t <= mouse[1] && mouse[0] < r[0] + r[2] + t &&
           mouse[1] < r[1] + r[3] + t;
  };
  const bool hovered = isOver(readoutMin_) || isOver(readoutMax_);
  if (hovered != isHovered_) {
    isHovered_ = hovered;
    requestAreaUpdate();
  }
  return nullptr;
}

// While this flag is set the readouts stay visible even when the pointer leaves, so an open edit
// box does not lose its readout. The one flag serves both the min and max titles.
CError* CRuler::onReadoutEditboxShown() {
  isEditboxShown_ = true;
  requestAreaUpdate();
  return nullptr;
}

CError* CRuler::onReadoutEditboxHidden() {
  isEditboxShown_ = false;
  requestAreaUpdate();
  return nullptr;
}

CError* CRuler::onTitlesUpdate() {
  requestAreaUpdate();
  return nullptr;
}

CError* CRuler::onUpdateRuler() {
  requestAreaUpdate();
  return nullptr;
}

// Builds the hint anew from the saved template each time: "In: %s" with the labels L and R becomes
// "In: L, R".
CError* CRuler::onUpdateHint() {
  CString channels;
  if (CValueList* list = audioRoutingLabels_.resolve())
    joinStrings(channels, list->getValues(), ", ");
  if (channels.isEmpty())
    channels = CString("N/A");
  CString hint = hintTemplate_;
  const CString placeholder("%s");
  // The search goes on after the inserted text, so a "%s" inside a channel name is not replaced
  // again and cannot keep the loop running.
  for (i32 at = hint.find(placeholder, 0); at >= 0; at = hint.find(placeholder, at + channels.length())) {
    CString replaced = hint.mid(0, at);
    replaced.append(channels);
    replaced.append(hint.mid(at + 2));
    hint = replaced;
  }
  if (CError* error = setAttrText(CString("hint"), hint))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== layout

CError* CRuler::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CView::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  // The ruler's own rectangles are not passed on, because its geometry follows the areas of the
  // ruled view.
  if (CError* error = updateRuler())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Works in a fixed order: fill the scale, compute ticks, cache hairlines, place labels, tell
// listeners, repaint. Without a ruled view it returns at once and the earlier results stay.
CError* CRuler::updateRuler() {
  CView* ruled = ruledView_.resolve();
  if (ruled == nullptr)
    return nullptr;
  const f64 s = getUIScale() > 0.0 ? getUIScale() : 1.0;
  // Without a range object the scale keeps the limits it had before.
  if (CMinMax* range = minMax_.resolve()) {
    scale.isLog = range->isLog();
    scale.power = range->getScalePower();
    scale.minValue = range->getMin();
    scale.maxValue = range->getMax();
  }
  scale.uiScale = s;
  const f64* t0 = ruled->getLastArea();
  const f64* v1 = ruled->getLastClipArea();
  // Copied so that the whole pass works on one set of numbers, even if the view's stored areas
  // change meanwhile.
  const f64 total0[4] = {t0[0], t0[1], t0[2], t0[3]};
  const f64 visible1[4] = {v1[0], v1[1], v1[2], v1[3]};
  const i32 placement = placementOf(this);
  isVertical_ = placement == CViewArea::kPlacementLeft || placement == CViewArea::kPlacementRight;
  // A maxed ruler takes no room of its own, since its labels lie inside the ruled view. Otherwise
  // a ruler size of 20 at scale 1.5 takes 30 pixels.
  const f64 thickness = isMaxed_ ? 0.0 : s * rulerSize_;
  if (CViewArea* area = getArea()) {
    if (isVertical_)
      area->setWidthPixels(thickness);
    else
      area->setHeightPixels(thickness);
  }
  if (!isCoordRangeFromView) {
    // The start is the maximum end of the range: the top of a vertical ruler, the right of a
    // horizontal one. A view 200 high gives 0 to 199, and a view 300 wide gives 299 to 0.
    scale.coordStart = isVertical_ ? 0.0 : total0[2] - 1.0;
    scale.coordEnd = isVertical_ ? total0[3] - 1.0 : 0.0;
  }
  // Expressed relative to the full area of the ruled view. If that area begins at y -50 and the
  // clip at 0 with height 100, the visible part runs from 50 to 150.
  scale.visibleFrom = isVertical_ ? visible1[1] - total0[1] : visible1[0] - total0[0];
  scale.visibleTo = scale.visibleFrom + (isVertical_ ? visible1[3] : visible1[2]);
  // Looked up again on each pass until found, then kept.
  if (scale.lineCountParam == nullptr && !getAttrString("line-count-ui-param").isEmpty())
    scale.lineCountParam = dynamic_cast<CUIParam*>(findObject(getAttrString("line-count-ui-param")));
  if (scale.scaleParam == nullptr)
    scale.scaleParam = getUIParam(scaleParamId_);
  scale.valueList = titles_.resolve();
  // All scale inputs must be set before this call; the hairlines and labels are read only after
  // it.
  scale.computeTicks(isVertical_);

  // Two caches are rebuilt: drawnHairlines_ holds whole-pixel points for draw, visibleHairlines_
  // holds unrounded coordinates for getHairlines.
  drawnHairlines_.clear();
  visibleHairlines_.clear();
  f64 anchor = 0.0;
  // The anchor is the edge of the visible part that the ruler touches. It is the same for all
  // hairlines, and only the coordinate along the ruler varies.
  switch (placement) {
  case CViewArea::kPlacementLeft:
    anchor = visible1[0];
    break;
  case CViewArea::kPlacementRight:
    anchor = visible1[0] + visible1[2];
    break;
  case CViewArea::kPlacementBottom:
    anchor = visible1[1] + visible1[3];
    break;
  default:
    anchor = visible1[1];
    break;
  }
  const i32 across = snapPixel(anchor);
  const f64 from = isVertical_ ? visible1[1] : visible1[0];
  const f64 to = from + (isVertical_ ? visible1[3] : visible1[2]);
  for (const auto& [level, lines] : scale.hairlines)
    for (const CRulerHairline& h : lines) {
      // Tick positions are relative to the ruled view, so its origin is added to get the
      // coordinates that the clip limits use.
      const f64 c = h.position + (isVertical_ ? total0[1] : total0[0]);
      if (!isInside(c, from, to))
        continue;
      const i32 along = snapPixel(c);
      drawnHairlines_[level].push_back(isVertical_ ? CHairlinePoint{across, along}
                                                   : CHairlinePoint{along, across});
      // Fine hairlines are drawn but not reported to users of getHairlines.
      if (!h.isFine)
        visibleHairlines_[level].push_back(c);
    }
  if (CError* error = updateLabels(total0, visible1))
    return KEL_TRACE_CTX(error, getFullName());
  // Sent after both caches and the labels are renewed, so a listener that calls getHairlines gets
  // the new positions.
  if (CError* error = notifyListeners(CString("hairlines-update"), kNotifyDirect))
    return KEL_TRACE_CTX(error, getFullName());
  invalidate();
  return nullptr;
}

// Adds one hidden label view to the pool. labelReadouts_ and readoutTitles_ must grow together,
// since updateLabels uses one index for both; the empty stored title matches the empty title given
// to the view.
CError* CRuler::addLabelReadout() {
  CAttrMap attrs;
  attrs.findOrInsert(CString("element"))->value.setInt(static_cast<i32>(labelReadouts_.size()));
  attrs.findOrInsert(CString("opacity"))->value.setInt(0);
  attrs.findOrInsert(CString("title"))->value.setFromText(CString());
  attrs.findOrInsert(CString("tab-group"))->value.setFromText(getAttrString("tab-group"));
  if (isVertical_)
    attrs.findOrInsert(CString("text-alignment-v"))->value.setFromText(CString("center"));
  attrs.findOrInsert(CString("virtual-keyboard-tag"))
      ->value.setFromText(getAttrString("virtual-keyboard-tag"));
  CView* view = nullptr;
  if (CError* error = createChild<CView>(view, labelReadoutTag_, CString("label"),
                                         hasRuntimeTemplate(labelReadoutTag_), &attrs, nullptr))
    return KEL_TRACE_CTX(error, getFullName());
  labelReadouts_.push_back(view);
  readoutTitles_.add(CString());
  return nullptr;
}

// Tells whether the long form of every label, the part before ";", fits into boxWidth. One label
// that is too wide is enough for false. updateLabels calls it only when a font is set.
bool CRuler::measureLongFormsFit(f64 boxWidth) const {
  for (const CRulerLabel& label : scale.labels) {
    const i32 cut = label.text.find(CString(";"), 0);
    const CString longForm = cut >= 0 ? label.text.mid(0, cut) : label.text;
    // Forms of no or one character count as fitting, without being measured.
    if (longForm.length() < 2)
      continue;
    // On a vertical ruler a single long form of two or more characters is enough to choose the
    // short texts.
    if (isVertical_)
      return false;
    CCaptionText probe;
    probe.font = font_;
    probe.text = longForm;
    probe.size = scale.uiScale;
    f64 width = 0.0;
    f64 height = 0.0;
    probe.measure(width, height, false);
    if (width > boxWidth)
      return false;
  }
  return true;
}

// Matches the pool of captions or label views to the labels, then places each one and finally the
// min and max readouts. Both pools are indexed like scale.labels, so an entry that is not shown is
// blanked or made transparent, not removed.
CError* CRuler::updateLabels(const f64 total0[4], const f64 visible1[4]) {
  // Clearing the list is enough to hide the labels: the steps below then drop the captions and
  // make the label views transparent.
  if (!isShowLabels_)
    scale.labels.clear();
  const f64 s = scale.uiScale;
  const i32 placement = placementOf(this);
  CRulerArea* area = labelArea_.resolve();
  const i32 labelCount = static_cast<i32>(scale.labels.size());
  if (area != nullptr && !isLabelReadout_) {
    while (area->getCaptionCount() > labelCount)
      area->removeFirstCaption();
    while (area->getCaptionCount() < labelCount) {
      CCaptionText& caption = area->addCaption();
      caption.owner = area;
      caption.colorIndex = 0;
      caption.shadowColorIndex = -1;
      caption.font = font_;
      caption.rightSideGap = 2.0;
    }
  }
  if (isLabelReadout_) {
    // Surplus label views are hidden and kept for when the number of labels grows again.
    for (std::size_t i = static_cast<std::size_t>(labelCount); i < labelReadouts_.size(); ++i)
      labelReadouts_[i]->setOpacity(0.0);
    while (labelReadouts_.size() < static_cast<std::size_t>(labelCount))
      if (CError* error = addLabelReadout())
        return KEL_TRACE_CTX(error, getFullName());
  }
  // The label size runs along the ruler and the ruler size across it. With scale 2, ruler size 20
  // and label size 12, the box is 40 by 24 when vertical and 24 by 40 when horizontal.
  const f64 boxW = isVertical_ ? s * rulerSize_ : s * scale.labelSize;
  const f64 boxH = isVertical_ ? s * scale.labelSize : s * rulerSize_;
  const f64 roundW = std::round(boxW);
  const f64 roundH = std::round(boxH);
  const bool boxEmpty = roundW < 1e-5 || roundH < 1e-5;
  // Long texts are used only if the attribute asks for them, a font is set and all of them fit, so
  // the labels of one ruler never mix the two forms.
  useShortLabelTexts_ = true;
  if (isUseInChannelLabels_ && font_ != nullptr)
    useShortLabelTexts_ = !measureLongFormsFit(boxW);

  bool showMin = false;
  bool showMax = false;
  const bool hasReadouts = readoutMin_.resolve() != nullptr && readoutMax_.resolve() != nullptr;
  f64 r[4] = {0.0, 0.0, 0.0, 0.0};
  // sh is the gap to the edge, sr the gap plus the ruler's thickness. With shift 2, size 20 and
  // scale 1, a left ruler at edge 100 has its boxes from 78 to 98; when maxed they begin at 102,
  // inside the view.
  const f64 sh = s * labelShift_;
  const f64 sr = s * (labelShift_ + rulerSize_);
  for (i32 i = 0; i < labelCount; ++i) {
    const f64 p = scale.labels[static_cast<std::size_t>(i)].position;
    CString text = scale.labels[static_cast<std::size_t>(i)].text;
    // "Left;L" gives "Left" as long form and "L" as short form; text without ";" is used whole in
    // both cases.
    const i32 cut = text.find(CString(";"), 0);
    if (cut >= 0)
      text = useShortLabelTexts_ ? text.mid(cut + 1) : text.mid(0, cut);
    // The label moves to the nearest hairline so that text and line agree. Of two equally near
    // lines the first one wins, and without hairlines the label keeps its own position.
    f64 q = p;
    f64 nearest = 999999.0;
    for (const auto& [level, lines] : scale.hairlines)
      for (const CRulerHairline& h : lines)
        if (std::fabs(h.position - p) < nearest) {
          nearest = std::fabs(h.position - p);
          q = h.position;
        }
    CCaptionText* caption = area != nullptr && !isLabelReadout_ ? &area->getCaption(i) : nullptr;
    CView* readoutView = isLabelReadout_ ? labelReadouts_[static_cast<std::size_t>(i)] : nullptr;
    const f64 c = q + (isVertical_ ? total0[1] : total0[0]);
    const f64 from = isVertical_ ? visible1[1] : visible1[0];
    const f64 to = from + (isVertical_ ? visible1[3] : visible1[2]);
    // A label outside the visible part also skips the readout code below, so a readout whose end
    // of the range is scrolled away stays hidden.
    if (!isInside(c, from, to)) {
      if (caption != nullptr)
        caption->text = CString();
      if (readoutView != nullptr)
        readoutView->setOpacity(0.0);
      continue;
    }
    // Moves back by half the label size to centre the box on the line: size 11 at scale 1 puts a
    // label for 100 at 95. Both coordinates start from this, and the switch replaces the one
    // across the ruler.
    const f64 along = c - std::floor(0.5 * scale.labelSize * s);
    f64 x = along;
    f64 y = along;
    switch (placement) {
    case CViewArea::kPlacementLeft:
      x = isMaxed_ ? visible1[0] + sh : visible1[0] - sr;
      break;
    case CViewArea::kPlacementRight:
      x = isMaxed_ ? visible1[0] + visible1[2] - sr : visible1[0] + visible1[2] + sh;
      break;
    case CViewArea::kPlacementBottom:
      y = isMaxed_ ? visible1[1] + visible1[3] - sr : visible1[1] + visible1[3] + sh;
      break;
    default:
      y = isMaxed_ ? visible1[1] + sh : visible1[1] - sr;
      break;
    }
    bool visible = true;
    // Inside the view a label may stick out past either end by up to 30 percent of its box, 6
    // pixels for a box of 20; beyond that it is hidden.
    if (isMaxed_)
      visible = isVertical_
                    ? !(y - total0[1] < -0.3 * boxH || y + boxH - (total0[1] + total0[3]) > 0.3 * boxH)
                    : !(x - total0[0] < -0.3 * boxW || x + boxW - (total0[0] + total0[2]) > 0.3 * boxW);
    if (readoutView != nullptr) {
      // The title is set only when it differs from the last one, which saves an attribute change
      // on each layout pass.
      if (!(text == readoutTitles_[i])) {
        readoutTitles_[i] = text;
        if (CError* error = readoutView->setAttrText(CString("title"), text))
          return KEL_TRACE_CTX(error, getFullName());
      }
      setPlacementBox(readoutView, boxW, boxH, x, y);
      readoutView->setOpacity(visible ? 1.0 : 0.0);
    }
    if (caption != nullptr) {
      caption->text = visible ? text : CString();
      caption->size = s;
      caption->font = font_;
      caption->alignment = labelTextAlign_ < 0   ? CCaptionText::kAlignLeft
                           : labelTextAlign_ > 0 ? CCaptionText::kAlignRight
                                                 : CCaptionText::kAlignCentre;
      caption->verticalAlignment = isVertical_ ? CCaptionText::kAlignMiddle : CCaptionText::kAlignTop;
      if (font_ != nullptr)
        caption->measure(caption->textWidth, caption->textHeight, false);
      caption->x = std::round(x);
      caption->y = std::round(y);
      caption->areaWidth = roundW;
      caption->areaHeight = roundH;
      const f64 box[4] = {caption->x, caption->y, roundW, roundH};
      // r grows into the rectangle around all placed captions, and a zero size means that none has
      // been added yet. Boxes at x 10 and x 50, each 20 wide, give left 10 and width 60.
      if (r[2] < 1e-5 || r[3] < 1e-5) {
        std::copy(box, box + 4, r);
      } else if (!boxEmpty) {
        const f64 left = std::min(r[0], box[0]);
        const f64 top = std::min(r[1], box[1]);
        const f64 right = std::max(r[0] + r[2], box[0] + box[2]);
        const f64 bottom = std::max(r[1] + r[3], box[1] + box[3]);
        r[0] = left;
        r[1] = top;
        r[2] = right - left;
        r[3] = bottom - top;
      }
    }
    if (!hasReadouts)
      continue;
    // Compared with the label's own position p, not the hairline position q it was moved to. If
    // both ends of the range coincide, the label counts as the maximum.
    const bool isMax = nearlyEqual(p, scale.coordStart);
    const bool isMin = !isMax && nearlyEqual(p, scale.coordEnd);
    if (!isMax && !isMin)
      continue;
    CView* readout = isMax ? readoutMax_.resolve() : readoutMin_.resolve();
    const f64* own = getLastArea();
    // The readout's offsets are measured from the ruler's own origin.
    f64 rx = x - own[0];
    f64 ry = y - own[1];
    f64 width = boxW;
    if (isMaxed_) {
      // m moves the readout along the ruler, with separate values for the two ends; n moves it
      // across, to the left or upwards.
      const f64 m = s * (isMin ? maxedReadoutOffsetMin_ : maxedReadoutOffsetMax_);
      const f64 n = s * maxedReadoutOffsetInside_;
      if (isVertical_) {
        rx -= n;
        ry += m;
      } else {
        rx += m;
        ry -= n;
      }
      width = boxW + s * maxedReadoutWidthIncr_;
    }
    setPlacementBox(readout, width, -1.0, rx, ry);
    // Only noted here and applied after the loop, so a readout that found no label in this pass is
    // hidden as well.
    if (isHovered_ || isEditboxShown_)
      (isMax ? showMax : showMin) = true;
  }
  if (CView* view = readoutMin_.resolve())
    view->setOpacity(showMin ? 1.0 : 0.0);
  if (CView* view = readoutMax_.resolve())
    view->setOpacity(showMax ? 1.0 : 0.0);
  if (area != nullptr && !isLabelReadout_) {
    // The area is fitted around the captions; with no labels in view it shrinks to nothing.
    setPlacementBox(area, r[2], r[3], r[0], r[1]);
    area->invalidate();
  }
  return nullptr;
}

// The coordinates come grouped by hairline level, so the list as a whole is not sorted by
// position.
void CRuler::getHairlines(std::vector<f64>& out) const {
  out.clear();
  for (const auto& [level, lines] : visibleHairlines_)
    out.insert(out.end(), lines.begin(), lines.end());
}

//==== drawing

bool CRuler::prepareDraw() {
  // Only the hairlines are drawn by this class itself; labels are captions or child views and do
  // not depend on this flag.
  return isShowHairlines_;
}

void CRuler::draw(CWindowRendererThread& job) {
  const CColor* colour = getColor(job, 0);
  if (colour == nullptr || hairlineLengths_.size() != 4)
    return;
  const f64 s = getUIScale() > 0.0 ? getUIScale() : 1.0;
  const i32 e = static_cast<i32>(std::round(3.0 * s));
  const i32 longest = static_cast<i32>(std::round(hairlineLengths_[3] * s));
  const i32 placement = placementOf(this);
  for (const auto& [level, points] : drawnHairlines_) {
    // Levels outside 0 to 3 use the nearest configured length.
    const i32 l =
        static_cast<i32>(std::round(hairlineLengths_[static_cast<std::size_t>(std::clamp(level, 0, 3))] * s));
    // Without the inward option, shorter lines are pushed away from the view so that all outer
    // ends align. At scale 1 (e is 3) with a right ruler at 100, a longest line of 8 runs from 103
    // to 110 and one of 5 from 106 to 110; inward, the latter runs from 103 to 107.
    const i32 d = isHairlineInward_ ? 0 : longest - l;
    for (const CHairlinePoint& pt : points) {
      i32 x1 = pt.x, y1 = pt.y, x2 = pt.x, y2 = pt.y;
      // The ends are counted inclusively, so each line covers l pixels; this is where the extra 1
      // in each case comes from.
      switch (placement) {
      case CViewArea::kPlacementTop:
        y1 = pt.y - e - d;
        y2 = pt.y + 1 - l - e - d;
        break;
      case CViewArea::kPlacementBottom:
        y1 = pt.y + e + d;
        y2 = pt.y + l + e - 1 + d;
        break;
      case CViewArea::kPlacementLeft:
        x1 = pt.x - e - 1 - d;
        x2 = pt.x - l - e - d;
        break;
      case CViewArea::kPlacementRight:
        x1 = pt.x + e + d;
        x2 = pt.x + l + e - 1 + d;
        break;
      default:
        break;
      }
      drawStraightLine(job, x1, y1, x2, y2, *colour, 255, 1.0);
    }
  }
}

} // namespace kel
