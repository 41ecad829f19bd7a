/*
 * Feeds one text object, text_, from attributes and layout, and draws it in two steps. Font and
 * title changes go through updateCompactSize, which measures the text and reports the result in
 * layout units; alignment and colour changes only ask for a redraw. Layout passes hand over
 * position, area and scale, and may queue a new measurement. prepareDraw then builds the runs and
 * draw puts them on the target. Colours are not kept in the text but as names in the view's colour
 * table, which the text refers to by slot number. A second, small view fills its area with its own
 * colour.
 */
#include "UI/Controls/CCaption.h"

#include "Core/Tree/CMemberHandlers.h"
#include "UI/Layout/CLayoutSolver.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Views/CViewColorTable.h"

#include <cmath>

namespace kel {

namespace {

bool isCompact(const CString& text) {
  return text == CString("compact");
}

} // namespace

CCaption::~CCaption() = default;

void CCaption::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  info->addAttrHandler(CString("font-name"), &callNamedMemberAttr<&CCaption::attrFontName>);
  info->addAttrHandler(CString("text-alignment"), &callNamedMemberAttr<&CCaption::attrTextAlignment>);
  info->addAttrHandler(CString("text-alignment-v"), &callNamedMemberAttr<&CCaption::attrTextAlignmentV>);
  info->addAttrHandler(CString("text-color"), &callNamedMemberAttr<&CCaption::attrTextColor>);
  info->addAttrHandler(CString("title"), &callNamedMemberAttr<&CCaption::attrTitle>);
}

CError* CCaption::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  text_.owner = this;
  text_.rightSideGap = getAttrDouble("right-side-gap");
  // Stays at -1, no shadow slot, unless initChilds finds a shadow colour.
  text_.shadowColorIndex = -1;
  return nullptr;
}

void CCaption::setSlotName(i32 slot, const CString& name) {
  CViewColorTable* table = getColorTable();
  if (table == nullptr)
    return;
  // setSlotName grows the list and marks the table only on a change.
  if (table->colorNames.count() <= slot || !(table->colorNames[slot] == name)) {
    // Slots below the wanted one are filled with empty names, so slot 1 on an empty list adds two
    // entries.
    while (table->colorNames.count() <= slot)
      table->colorNames.add(CString());
    table->colorNames[slot] = name;
    table->dirty = true;
  }
}

CError* CCaption::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  const CString width = getAttrString("width");
  const CString height = getAttrString("height");
  // A width of "120" is passed on as the compact width here; "compact" is skipped because
  // updateCompactSize writes the measured value to the same attribute. The height follows the same
  // rule.
  if (!isCompact(width))
    if (CError* error = setAttrText(CString("compact-width"), width))
      return KEL_TRACE_CTX(error, getFullName());
  if (!isCompact(height))
    if (CError* error = setAttrText(CString("compact-height"), height))
      return KEL_TRACE_CTX(error, getFullName());
  setSlotName(0, getAttrString("text-color"));
  text_.colorIndex = 0;
  const CString& shadow = getAttrString("shadow-color");
  if (shadow.isEmpty())
    return nullptr;
  setSlotName(1, shadow);
  text_.shadowColorIndex = 1;
  return nullptr;
}

CError* CCaption::attrFontName(CAttrValue& value) {
  const CString name(value.getText());
  if (name.isEmpty())
    return KEL_ERROR("@kelstr_CCaption_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
  // The cast gives null both when nothing has that name and when the object found is not a font,
  // so one error covers both. It is tested before text_.font is touched.
  auto* font = dynamic_cast<CFontObject*>(findObject(name));
  if (font == nullptr)
    return KEL_ERROR("@kelstr_CCaption_attrFontName_NoFont Font '%1' not found.", name);
  if (font == text_.font)
    return nullptr;
  text_.font = font;
  if (CError* error = updateCompactSize())
    return KEL_TRACE_CTX(error, getFullName());
  invalidate();
  return nullptr;
}

CError* CCaption::attrTextAlignment(CAttrValue& value) {
  const CString text(value.getText());
  const i32 alignment = text == CString("right")    ? CCaptionText::kAlignRight
                        : text == CString("center") ? CCaptionText::kAlignCentre
                                                    : CCaptionText::kAlignLeft;
  if (alignment != text_.alignment) {
    text_.alignment = alignment;
    invalidate();
  }
  return nullptr;
}

CError* CCaption::attrTextAlignmentV(CAttrValue& value) {
  const CString text(value.getText());
  const i32 alignment = text == CString("bottom")   ? CCaptionText::kAlignBottom
                        : text == CString("center") ? CCaptionText::kAlignMiddle
                                                    : CCaptionText::kAlignTop;
  if (alignment != text_.verticalAlignment) {
    text_.verticalAlignment = alignment;
    invalidate();
  }
  return nullptr;
}

CError* CCaption::attrTextColor(CAttrValue& value) {
  setSlotName(0, CString(value.getText()));
  invalidate();
  return nullptr;
}

CError* CCaption::attrTitle(CAttrValue& value) {
  const CString title(value.getText());
  // An equal title stops here, before any measuring or notification.
  if (title == text_.text)
    return nullptr;
  text_.text = title;
  if (CError* error = updateCompactSize())
    return KEL_TRACE_CTX(error, getFullName());
  invalidate();
  // Sent after the compact size has been brought up to date, so a listener that reads the size
  // gets the one for the new title.
  if (CError* error = notifyListeners(CString("title-changed"), kNotifyDirect))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

void CCaption::getTextSize(f64& width, f64& height, bool fine) const {
  // Both results are cleared first, so a caption without a font reports 0 by 0.
  width = 0.0;
  height = 0.0;
  if (text_.font != nullptr)
    text_.measure(width, height, fine);
}

CError* CCaption::updateCompactSize() {
  const f64 scale = getUIScale() > 0.0 ? getUIScale() : 1.0;
  // The text is measured at the UI scale, in pixels, and divided by the scale again for the
  // attributes. At scale 1.5, a text 90 wide and 20.2 high gives a width of 60 and, rounded up to
  // 21 first, a height of 14. The width is not rounded.
  text_.size = scale;
  getTextSize(text_.textWidth, text_.textHeight, false);
  if (isCompact(getAttrString("width")))
    if (CError* error = setAttrDouble(CString("compact-width"), text_.textWidth / scale))
      return KEL_TRACE_CTX(error, getFullName());
  if (isCompact(getAttrString("height")))
    if (CError* error = setAttrDouble(CString("compact-height"), std::ceil(text_.textHeight) / scale))
      return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CCaption::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CView::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  text_.x = total[0];
  text_.y = total[1];
  text_.areaWidth = total[2];
  text_.areaHeight = total[3];
  CViewArea* area = getArea();
  text_.rightInset = area != nullptr ? area->value(CViewArea::kInnerBorderRight) : 0.0;
  const f64 scale = getUIScale();
  // scale_ starts at 0, so the first pass with a real scale counts as a change. The raw scale is
  // remembered for the comparison, while a scale of zero or less is replaced by 1 only for the
  // text.
  if (scale != scale_) {
    scale_ = scale;
    text_.size = scale > 0.0 ? scale : 1.0;
    // A pass working on this area measures it itself.
    if (area != nullptr && area->solver() != nullptr && area->measureList() == nullptr &&
        area->updateList() == nullptr)
      area->solver()->queueMeasure(area);
  }
  return nullptr;
}

bool CCaption::prepareDraw() {
  // Without a font this reports that there is nothing to draw. Otherwise the size is set again, so
  // that the runs are built at the current scale even if no layout pass came in between.
  if (text_.font == nullptr)
    return false;
  text_.size = getUIScale() > 0.0 ? getUIScale() : 1.0;
  return text_.buildRuns();
}

void CCaption::draw(CWindowRendererThread& job) {
  text_.drawImages(*job.target, job.originX, job.originY, job.clip);
}

CColorFill::CColorFill() {
  colour_.setOpacity(1.0);
}

CColorFill::~CColorFill() = default;

void CColorFill::draw(CWindowRendererThread& job) {
  // The view's own area, at shade 255; a fill never set draws white.
  fillSlot(job, 0, colour_, 255);
}

} // namespace kel
