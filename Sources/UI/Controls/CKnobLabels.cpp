/*
 * Makes one caption per text of a bound value list and sets them on an arc around the parent knob.
 * Both a list change and an area change end in rebuildAndPlace, which matches the captions to the
 * texts only when rebuildPending_ is set and then recomputes the positions. Slot, text and place
 * share one index, so slots_ must keep an entry even for a value without a caption. The free
 * function at the end turns one colour into a shade table and uses none of this state.
 */
#include "UI/Controls/CKnobLabels.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Graphics/CColor.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CColorModel.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Support/CircleConstants.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Text/CValueList.h"

#include <cmath>

namespace kel {

CKnobLabels::~CKnobLabels() = default;

void CKnobLabels::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  addMemberEvent<&CKnobLabels::onScaleValuesChange>(info, "scale-values-change");
}

CError* CKnobLabels::init() {
  if (CError* error = CPicture::init())
    return KEL_TRACE_CTX(error, getFullName());
  // The centre fractions are copied here once, so a later change of the parent's attributes does
  // not move the labels.
  if (const CView* knob = getParentView()) {
    centreX_ = knob->getAttrDouble("center-x");
    centreY_ = knob->getAttrDouble("center-y");
  }
  labelRadius_ = getAttrDouble("label-radius");
  useSmallCircles_ = getAttrBool("use-small-circles");
  return nullptr;
}

CError* CKnobLabels::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  valueList_.bind(this, CString(".scale"), CString(), nullptr, CString());
  valueList_.setRequired(true);
  valueList_.listen(CString("values-changed"), CString("scale-values-change"));
  // Called directly to make the first captions, without waiting for the list to report a change.
  if (CError* error = onScaleValuesChange())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CKnobLabels::onScaleValuesChange() {
  // The flag keeps caption work apart from placement: an area change calls the same method without
  // it and only moves the captions.
  rebuildPending_ = true;
  if (CError* error = rebuildAndPlace())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CKnobLabels::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CPicture::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = rebuildAndPlace())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

f64 CKnobLabels::labelAngle(i32 i, i32 count) {
  // A single value takes the middle, as dividing by count - 1 would be 0/0. With the next line t =
  // 0 gives 0.15 x 360 - 90 = -36 degrees, t = 0.5 gives 90 and t = 1 gives 216.
  const f64 t = count == 1 ? 0.5 : static_cast<f64>(i) / static_cast<f64>(count - 1);
  return (0.7 * t + 0.15) * kPi * 2.0 - kPi / 2.0;
}

CError* CKnobLabels::rebuildAndPlace() {
  CValueList* list = valueList_.resolve();
  CView* parent = getParentView();
  // Returning before the flag is cleared keeps a requested rebuild pending for the next call.
  if (list == nullptr || parent == nullptr)
    return nullptr;
  const CStringList& texts = list->getTexts();
  if (rebuildPending_) {
    rebuildPending_ = false;
    const i32 n = texts.count();
    const i32 k = slots_.count();
    // Captions are reused and only the difference is handled: going from 7 texts to 4 releases
    // slots 4 to 6, going back makes three new ones.
    if (n < k) {
      for (i32 i = n; i < k; ++i)
        if (slots_[i] != nullptr)
          slots_[i]->requestReleaseBridged();
      slots_.setCount(n);
    } else {
      const CString tag(getAttrString("label-tag"));
      for (i32 i = k; i < n; ++i) {
        if (useSmallCircles_ && i % 3 != 0) {
          // The null entry keeps later indices in step with the texts; with 7 values only slots 0,
          // 3 and 6 hold captions.
          slots_.add(nullptr);
          continue;
        }
        CCaption* label = nullptr;
        if (CError* error = createChild(label, tag, CString("label"), hasRuntimeTemplate(tag), nullptr, nullptr))
          return KEL_TRACE_CTX(error, getFullName());
        slots_.add(label);
      }
    }
    // Kept captions need this too, since their text may have changed while the count did not.
    for (i32 i = 0; i < n; ++i)
      if (slots_[i] != nullptr)
        if (CError* error = slots_[i]->setAttrText(CString("title"), texts[i]))
          return KEL_TRACE_CTX(error, getFullName());
  }
  const i32 m = slots_.count();
  if (m < 1)
    return nullptr;
  const f64 s = getUIScale();
  const f64* p = parent->getLastArea();
  const f64* own = getLastArea();
  // Moves the knob's centre into this view's coordinates: a knob at x 200, 100 wide, with fraction
  // 0.5 and this view at 180 gives 70.
  const f64 cx = roundToPixel(p[2] * centreX_ + p[0] - own[0]);
  const f64 cy = roundToPixel(p[3] * centreY_ + p[1] - own[1]);
  places_.setCount(m);
  for (i32 i = 0; i < m; ++i) {
    auto* label = dynamic_cast<CCaption*>(slots_[i]);
    if (label == nullptr || label->getArea() == nullptr)
      continue;
    const f64 theta = labelAngle(i, texts.count() == 1 ? 1 : m);
    f64 w = 0.0;
    f64 h = 0.0;
    label->getTextSize(w, h, true);
    // Half the text size is added because the borders set below are the caption's left and top
    // edges, while the arc runs through its centre. Only the radius is multiplied by the UI scale
    // here.
    const f64 dx = roundToPixel(std::cos(theta) * labelRadius_ * s + w / 2.0);
    const f64 dy = roundToPixel(std::sin(theta) * labelRadius_ * s + h / 2.0);
    label->getArea()->setOuterBorderLeft(cx - dx);
    label->getArea()->setOuterBorderTop(cy - dy);
    places_[i].left = cx - dx;
    places_[i].top = cy - dy;
  }
  return nullptr;
}

void CKnobLabels::draw(CWindowRendererThread& job) {
  if (!useSmallCircles_)
    CPicture::draw(job);
}

void makeKnobShadeRamp(const f64 base[3], CColor& out) {
  CColorShade table[CColor::kShadeCount];
  for (i32 i = 0; i < CColor::kShadeCount; ++i) {
    const f64 k = i * 0.00392156862745098;
    CHsv hsv = rgbToHsv(base[0] * k, base[1] * k, base[2] * k);
    // u is 0 up to shade 193 and reaches 1 at 242 (49 steps of about 1/49). At shade 217 it is
    // about 0.49, giving saturation x 1.33 and value x 1.17.
    f64 u = (i - 193) * 0.0204081632653;
    u = u < 0.0 ? 0.0 : (u > 1.0 ? 1.0 : u);
    hsv.s *= (1.0 - u) * 0.65 + 1.0;
    hsv.v *= u * 0.35 + 1.0;
    const f64 h6 = hsv.h * 6.0;
    const f64 fl = std::floor(h6);
    // The double modulo keeps the index in 0..5: a hue of exactly 1.0 gives 6 and wraps to sector
    // 0, and a negative hue wraps upwards.
    const i32 sector = ((static_cast<i32>(fl) % 6) + 6) % 6;
    const f64 f = h6 - fl;
    const f64 v = hsv.v;
    const f64 pp = v * (1.0 - hsv.s);
    const f64 q = v * (1.0 - f * hsv.s);
    const f64 t = v * (1.0 - (1.0 - f) * hsv.s);
    const f64 rgb[6][3] = {{v, t, pp}, {q, v, pp}, {pp, v, t}, {pp, q, v}, {t, pp, v}, {v, pp, q}};
    u8 c[3];
    for (i32 j = 0; j < 3; ++j) {
      // The clamp is needed because the factors above can leave 0..1: saturation 0.8 x 1.65 = 1.32
      // makes pp negative, and value 1.0 x 1.35 exceeds 1.
      const f64 x = rgb[sector][j] < 0.0 ? 0.0 : (rgb[sector][j] > 1.0 ? 1.0 : rgb[sector][j]);
      c[j] = static_cast<u8>(roundHalfAway(x * 255.0));
    }
    table[i] = CColorShade{c[0], c[1], c[2], 255};
  }
  out.setShades(table);
  out.setOpacity(1.0);
}

} // namespace kel
