#include "UI/Meters/CSpectrum.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Graphics/CBrush.h"
#include "Other/Graphics/CColor.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CButton.h"
#include "UI/Meters/CSpectrumData.h"
#include "UI/Meters/CSpectrumStatic.h"
#include "UI/Meters/MeterNames.h"
#include "UI/Palette/CColorSwatch.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Views/ViewColorTablePalette.h"
#include "UI/Windows/CIntervalTimer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kel {

namespace {

// The shipped palette's opacities, for a tree without a palette.
constexpr f64 kDefaultFillOpacity = 0.45;
constexpr f64 kDefaultLineOpacity = 0.95;
constexpr f64 kDefaultSecondaryOpacity = 0.55;

void copyRecord(const CAudioVizDataSpectrum& from, CAudioVizDataSpectrum& to) {
  to.channel = from.channel;
  to.group = from.group;
  to.subIndex = from.subIndex;
  to.time = from.time;
  to.sourceSlot = from.sourceSlot;
  to.bins.setCount(from.bins.count());
  std::copy(from.bins.data(), from.bins.data() + from.bins.count(), to.bins.data());
  to.sampleRate = from.sampleRate;
  to.transformSize = from.transformSize;
  to.averagingMode = from.averagingMode;
  to.averagingTime = from.averagingTime;
  to.windowType = from.windowType;
}

// Everything the curve is computed from; the record's time is not.
bool sameContent(const CAudioVizDataSpectrum& a, const CAudioVizDataSpectrum& b) {
  if (a.channel != b.channel || a.group != b.group || a.subIndex != b.subIndex || a.sourceSlot != b.sourceSlot ||
      a.transformSize != b.transformSize || a.averagingMode != b.averagingMode || a.windowType != b.windowType ||
      a.bins.count() != b.bins.count())
    return false;
  // Bitwise, so that a bin holding NaN compares equal to itself.
  const auto same = [](f64 x, f64 y) { return std::memcmp(&x, &y, sizeof(f64)) == 0; };
  if (!same(a.sampleRate, b.sampleRate) || !same(a.averagingTime, b.averagingTime))
    return false;
  return a.bins.count() == 0 ||
         std::memcmp(a.bins.data(), b.bins.data(), sizeof(f64) * static_cast<std::size_t>(a.bins.count())) == 0;
}

} // namespace

CSpectrum::~CSpectrum() {
  for (CCurve* c : curves_)
    delete c;
}

void CSpectrum::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  info->addAttrHandler(CString("color-index"), &callNamedMemberAttr<&CSpectrum::attrColorIndex>);
  info->addAttrHandler(CString("is-filled"), &callNamedMemberAttr<&CSpectrum::attrIsFilled>);
  info->addAttrHandler(CString("is-import-spectrum-filling"),
                       &callNamedMemberAttr<&CSpectrum::attrIsImportSpectrumFilling>);
  info->addAttrHandler(CString("gain-shift"), &callNamedMemberAttr<&CSpectrum::attrGainShift>);
  addNamedMemberEvent<&CSpectrum::onAudioChannelListUpdate>(info, "audio-channel-list-update");
  addNamedMemberEvent<&CSpectrum::onWindowRender>(info, "window-render");
  addNamedMemberEvent<&CSpectrum::onAudioChannelNamesUpdate>(info, "audio-channel-names-update");
  addNamedMemberEvent<&CSpectrum::onAudioGroupNameUpdate>(info, "audio-group-name-update");
  addNamedMemberEvent<&CSpectrum::onFreeze>(info, "freeze");
  addNamedMemberEvent<&CSpectrum::onGroupChange>(info, "group-change");
  addNamedMemberEvent<&CSpectrum::onMinMaxUpdate>(info, "min-max-update");
  addNamedMemberEvent<&CSpectrum::onMinMaxFreqUpdate>(info, "min-max-freq-update");
  addNamedMemberEvent<&CSpectrum::onUpdateTimer>(info, "update-timer");
}

f64 CSpectrum::now() {
  return static_cast<f64>(CIntervalTimer::readClock()) * 1e-9;
}

void CSpectrum::redraw() {
  invalidate();
}

void CSpectrum::recompute() {
  recomputeNeeded_ = true;
  redraw();
}

//==== stages

CError* CSpectrum::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  resetPending_ = filled_ = antialiased_ = frozen_ = false;
  imported_ = getAttrBool("is-imported");
  importFilling_ = true;
  secondary_ = getAttrBool("is-secondary");
  static_ = getAttrBool("is-static");
  staticFilled_ = false;
  areaChanged_ = recomputeNeeded_ = true;
  for (CCurve* c : curves_)
    delete c;
  curves_.setCount(0);
  curves_.add(new CCurve);
  colorSwatch_.bind(this, CString(), CString(), nullptr, CString("color-swatch"));
  colorSwatch_.setRequired(true);
  groupSelector_.listen(CString("group-change"), CString("group-change"));
  groupSelector_.bind(this, CString(), CString(), nullptr, CString("group-selector"));
  groupSelector_.setRequired(true);
  vizName_ = getAttrString("viz-name");
  if (!static_ && vizName_.length() == 0)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CSpectrum_init_NoVizName Visual object name is not defined.");
  if (static_ && vizName_.length() > 0)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CSpectrum_init_StaticVizName Visual object name is defined for static spectrum.");
  exportSlot_ = getAttrInt("export-slot");
  exportGroup_ = getAttrInt("export-group");
  if (!static_) {
    exchange_.bind(this, CString("ui.viz-exchange"), CString(), nullptr, CString());
    exchange_.setRequired(true);
    if (CVizExchange* exchange = exchange_.resolve()) {
      exchange->addListener(this, vizName_, exportSlot_, exportGroup_, -1);
      subscribedTo_ = exchange;
    }
    inactiveTimeout_ = getAttrDouble("inactive-timeout");
    if (inactiveTimeout_ > 0.01) {
      CAttrMap attrs;
      attrs.findOrInsert(CString("interval"))->value.setDouble(inactiveTimeout_);
      CObject* timer = nullptr;
      if (CError* error = createChild<CObject>(timer, getAttrString("interval-timer-tag"), CString("update-timer"),
                                               false, &attrs, nullptr))
        return KEL_TRACE_CTX(error, getFullName());
      updateTimer_ = timer;
      listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
    }
  }
  static const char* const kBridges[][2] = {{"slope-bridge", "ui-param-slope"},
                                            {"smoothing-bridge", "ui-param-smoothing"},
                                            {"offset-bridge", "ui-param-offset"},
                                            {"align0db-bridge", "ui-param-align0db"},
                                            {"antialias-bridge", "ui-param-antialias"}};
  for (i32 i = 0; i < 5; ++i) {
    const CString bridge = getAttrString(kBridges[i][0]);
    if (bridge.length() == 0)
      continue;
    CAttrMap attrs;
    attrs.findOrInsert(CString("bridge"))->value.setText(bridge);
    attrs.findOrInsert(CString("group-selector"))->value.setText(getAttrString("group-selector-base"));
    const CString tag = i == 0 ? getAttrString("ui-param-tag") : CString("ui:ui-param");
    CObject* child = nullptr;
    if (CError* error = createChild<CObject>(child, tag, CString(kBridges[i][1]), false, &attrs, nullptr))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

CError* CSpectrum::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  setCurveColor();
  fillOpacityColor_ = lineOpacityColor_ = secondaryOpacityColor_ = nullptr;
  if (CDynamicPalette* palette = paletteOf(getColorTable())) {
    fillOpacityColor_ = palette->findColor(CString("SpectrumFillOpacity"), 0.0);
    lineOpacityColor_ = palette->findColor(CString("SpectrumLineOpacity"), 0.0);
    secondaryOpacityColor_ = palette->findColor(CString("SpectrumSecondaryOpacity"), 0.0);
  }
  channelList_.listen(CString("values-changed"), CString("audio-channel-list-update"));
  channelList_.bind(this, CString(".audio-channel-list"), CString(), nullptr, CString());
  channelList_.setRequired(true);
  channelNameList_.listen(CString("values-changed"), CString("audio-channel-names-update"));
  channelNameList_.bind(this, CString(".audio-channel-names"), CString(), nullptr, CString());
  channelNameList_.setRequired(true);
  groupNameList_.listen(CString("values-changed"), CString("audio-group-name-update"));
  groupNameList_.bind(this, CString(".audio-group-name"), CString(), nullptr, CString());
  groupNameList_.setRequired(true);
  levelRange_.listen(CString("min-max-update"), CString("min-max-update"));
  levelRange_.bind(this, CString(), CString(), nullptr, CString("min-max"));
  levelRange_.setRequired(true);
  freqRange_.listen(CString("min-max-update"), CString("min-max-freq-update"));
  freqRange_.bind(this, CString(), CString(), nullptr, CString("min-max-freq"));
  freqRange_.setRequired(true);
  if (CError* error = onAudioChannelListUpdate())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = onAudioChannelNamesUpdate())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = onAudioGroupNameUpdate())
    return KEL_TRACE_CTX(error, getFullName());
  resetData();
  for (CCurve* c : curves_) {
    applyGeometry(*c);
    c->update();
  }
  return nullptr;
}

void CSpectrum::detachFromOwner() {
  frameLink_.stop(*this);
  if (CError* error = setFreezeButtonInactive())
    logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
  // The exchange may go before its displays when a tree is released from
  // the top: only an exchange still found at its path is told.
  if (subscribedTo_ != nullptr && exchange_.resolve() == subscribedTo_)
    subscribedTo_->removeListener(this, vizName_);
  subscribedTo_ = nullptr;
  CView::detachFromOwner();
}

CError* CSpectrum::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CView::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  areaChanged_ = true;
  return nullptr;
}

//==== attributes

void CSpectrum::setCurveColor() {
  const i32 index = getAttrInt("color-index");
  CString name;
  if (CColorSwatch* swatch = colorSwatch_.resolve())
    name = swatch->getColorName(index);
  CDynamicPalette* palette = paletteOf(getColorTable());
  curveColor_ = palette != nullptr ? palette->findColor(name, 0.0) : nullptr;
}

CError* CSpectrum::attrColorIndex(CAttrValue&) {
  setCurveColor();
  redraw();
  return nullptr;
}

CError* CSpectrum::attrIsFilled(CAttrValue& value) {
  if (imported_ && importFilling_) {
    filled_ = value.getBool();
    redraw();
  }
  return nullptr;
}

CError* CSpectrum::attrIsImportSpectrumFilling(CAttrValue& value) {
  importFilling_ = value.getBool();
  if (!imported_)
    return nullptr;
  const bool was = filled_;
  if (importFilling_)
    filled_ = getAttrBool("is-filled");
  else if (params_[kParamFilled] != nullptr)
    filled_ = params_[kParamFilled]->getPlainValue(0)[0] >= 0.5;
  if (filled_ != was)
    redraw();
  return nullptr;
}

CError* CSpectrum::attrGainShift(CAttrValue& value) {
  if (curves_.count() > 0)
    curves_[0]->gainShift = value.getDouble();
  recompute();
  return nullptr;
}

//==== ui-params

void CSpectrum::setSingleUIParam(CUIParam* uiParam) {
  static const char* const kNames[kParamCount] = {"ui-param-filled-display", "ui-param-static-filled-display",
                                                   "ui-param-slope",          "ui-param-smoothing",
                                                   "ui-param-offset",         "ui-param-align0db",
                                                   "ui-param-antialias"};
  const CString name = uiParam->getName();
  for (i32 i = 0; i < kParamCount; ++i)
    if (name == CString(kNames[i]))
      params_[i] = uiParam;
}

CError* CSpectrum::handleSingleUIParam(CUIParam* uiParam, i32, i32) {
  i32 slot = -1;
  for (i32 i = 0; i < kParamCount; ++i)
    if (params_[i] == uiParam)
      slot = i;
  if (slot < 0 || curves_.count() == 0)
    return nullptr;
  const f64 v = uiParam->getPlainValue(0)[0];
  CCurve& curve = *curves_[0];
  switch (slot) {
  case kParamFilled:
    if (imported_ && importFilling_)
      return nullptr;
    if (filled_ != (v >= 0.5)) {
      filled_ = v >= 0.5;
      redraw();
    }
    break;
  case kParamStaticFilled:
    if (static_ && staticFilled_ != (v >= 0.5)) {
      staticFilled_ = v >= 0.5;
      redraw();
    }
    break;
  case kParamSlope:
    if (std::fabs(v - curve.slope) > (std::fabs(v) + std::fabs(curve.slope)) * kEpsilon) {
      curve.slope = v;
      recompute();
    }
    break;
  case kParamSmoothing:
    if (curve.smoothingIndex != roundHalfAwayClamped(v)) {
      curve.smoothingIndex = roundHalfAwayClamped(v);
      recompute();
    }
    break;
  case kParamOffset:
    if (curve.offsetMode != roundHalfAwayClamped(v)) {
      curve.offsetMode = roundHalfAwayClamped(v);
      recompute();
    }
    break;
  case kParamAlign0dB:
    if (curve.align0dB != (v >= 0.5)) {
      curve.align0dB = v >= 0.5;
      recompute();
    }
    break;
  case kParamAntialias:
    if (antialiased_ != (v >= 0.5)) {
      antialiased_ = v >= 0.5;
      redraw();
    }
    break;
  default:
    break;
  }
  return nullptr;
}

//==== records

void CSpectrum::onVizRecord(const CString& name, CAudioVizData& record) {
  if (static_ || frozen_ || !(name == vizName_) || curves_.count() == 0)
    return;
  auto* spectrum = dynamic_cast<CAudioVizDataSpectrum*>(&record);
  if (spectrum == nullptr)
    return;
  CCurve& curve = *curves_[0];
  i32 slot = -1;
  if (exportSlot_ == -1) {
    CParamGroupSelector* selector = groupSelector_.resolve();
    const i32 selected = selector != nullptr ? selector->getSelectedGroup() : 0;
    if (static_cast<i32>(spectrum->group) != selected)
      return;
    CValueList* list = channelList_.resolve();
    if (list == nullptr)
      return;
    const CStringList& entries = list->getValues();
    setChannelCount(entries.count());
    const CString key = channelKey(spectrum->channel);
    for (i32 i = 0; i < entries.count() && slot < 0; ++i)
      if (entries[i] == key)
        slot = i;
    if (slot < 0)
      return;
  } else if (exportSlot_ >= 0) {
    if (spectrum->sourceSlot != exportSlot_)
      return;
    // Channels are below CAudioVizData::kChannelCount in a record that was read.
    if (spectrum->channel >= CAudioVizData::kChannelCount)
      return;
    slot = static_cast<i32>(spectrum->channel);
    if (slot >= curve.channels.count())
      setChannelCount(slot + 1);
  } else {
    return;
  }
  if (curve.channels.count() < 1)
    return;
  const f64 time = now();
  const i32 band = static_cast<i32>(spectrum->subIndex < 4096u ? spectrum->subIndex : 4095u);
  while (bandTimes_.count() <= band)
    bandTimes_.add(time);
  channelTimes_[slot] = time;
  bandTimes_[band] = time;
  // At silence the analysis sends the same bins again and again: the
  // display then rests instead of drawing the same curve every frame.
  if (curve.enabled[slot] != 0 && sameContent(*spectrum, *curve.channels[slot]))
    return;
  copyRecord(*spectrum, *curve.channels[slot]);
  curve.enabled[slot] = 1;
  // Records come several to a frame: the frame follows the latest.
  if (!frameLink_.request(*this, "window-render"))
    followRecord();
}

CError* CSpectrum::onWindowRender() {
  if (frameLink_.take(*this))
    followRecord();
  return nullptr;
}

// The curves follow a record as it comes, so that one that moves no point by
// a visible amount asks for no frame: at a steady tone the analysis differs
// from record to record only in its last digits. A record that moves points
// asks for the columns their segments reach: a tone's peak redraws the
// peak, not the whole graph. The drawing shows the points as last taken
// (shown_), so a paint of any part of the view matches the rest of it.
void CSpectrum::followRecord() {
  constexpr f64 kVisibleStep = 1.0 / 32.0; // of a pixel
  if (recomputeNeeded_ || areaChanged_) {
    recompute();
    return;
  }
  recomputeCurves();
  if (curves_.count() == 0)
    return;
  const CSmallArray<CSpectrumPoint, 4 * sizeof(CSpectrumPoint)>& points = curves_[0]->points;
  const i32 n = points.count();
  if (n != shown_.count() || n < 2) {
    takeShownPoints();
    redraw();
    return;
  }
  // Points further outside the view than a line reaches are not seen: a
  // level decaying below the floor moves nothing.
  const f64* area = getLastArea();
  const f64 reach = lineReach();
  const f64 top = area[1] - reach;
  const f64 bottom = area[1] + area[3] + reach;
  const auto seen = [&](f64 y) { return y < top ? top : (y > bottom ? bottom : y); };
  const auto near = [](f64 a, f64 b) {
    return a == b || std::fabs(a - b) <= kVisibleStep || (std::isnan(a) && std::isnan(b));
  };
  bool moved = false;
  for (i32 i = 0; i < n && !moved; ++i)
    moved = !near(shown_[i].x, points[i].x) || !near(seen(shown_[i].y), seen(points[i].y));
  if (!moved)
    return;
  // A segment draws other pixels when an end changed, unless it lies beyond
  // the same edge of the view before and after (-1 above, 1 below, 0 seen).
  const auto beyond = [&](const CSpectrumPoint& a, const CSpectrumPoint& b) {
    const i32 side = a.y < top ? -1 : (a.y > bottom ? 1 : 0);
    return side != 0 && side == (b.y < top ? -1 : (b.y > bottom ? 1 : 0)) ? side : 0;
  };
  const auto same = [](const CSpectrumPoint& a, const CSpectrumPoint& b) {
    return std::memcmp(&a, &b, sizeof(CSpectrumPoint)) == 0;
  };
  f64 left = 0.0;
  f64 right = -1.0;
  for (i32 k = 0; k + 1 < n; ++k) {
    if (same(shown_[k], points[k]) && same(shown_[k + 1], points[k + 1]))
      continue;
    const i32 before = beyond(shown_[k], shown_[k + 1]);
    if (before != 0 && before == beyond(points[k], points[k + 1]))
      continue;
    const f64 from = std::min({shown_[k].x, points[k].x, shown_[k + 1].x, points[k + 1].x});
    const f64 to = std::max({shown_[k].x, points[k].x, shown_[k + 1].x, points[k + 1].x});
    left = right < left ? from : std::min(left, from);
    right = std::max(right, to);
  }
  takeShownPoints();
  if (right < left)
    return;
  // Columns within a line's reach of a changed segment; a curve's column
  // reads its own and its neighbours' points.
  const f64 x0 = std::floor(left - reach);
  const f64 x1 = std::ceil(right + 1.0 + reach);
  if (!std::isfinite(x0) || !std::isfinite(x1)) {
    redraw();
    return;
  }
  invalidateWindowRect({x0, area[1], x1 - x0, area[3]});
}

void CSpectrum::takeShownPoints() {
  shown_.setCount(0);
  if (curves_.count() == 0)
    return;
  const auto& points = curves_[0]->points;
  shown_.setCount(points.count());
  for (i32 i = 0; i < points.count(); ++i)
    shown_[i] = points[i];
}

f64 CSpectrum::lineReach() {
  const CBrush* brush = antialiased_ ? CBrush::getShared(1.5 * getUIScale()) : nullptr;
  return 2.0 + (brush != nullptr ? brush->width() : 1.0);
}

void CSpectrum::resetData() {
  if (static_ || curves_.count() == 0)
    return;
  if (frozen_) {
    resetPending_ = true;
    return;
  }
  i32 count = curves_[0]->channels.count();
  if (exportSlot_ == -1) {
    CValueList* list = channelList_.resolve();
    count = list != nullptr ? list->getValues().count() : 0;
  }
  setChannelCount(count);
  CCurve& curve = *curves_[0];
  for (i32 i = 0; i < curve.enabled.count(); ++i)
    curve.enabled[i] = 0;
  recompute();
}

void CSpectrum::setChannelCount(i32 count) {
  if (curves_.count() == 0)
    return;
  CCurve& curve = *curves_[0];
  if (count < 0)
    count = 0;
  const i32 old = curve.channels.count();
  if (old == count)
    return;
  for (i32 i = count; i < old; ++i)
    curve.channels[i]->release();
  // setCount grows by the framework's array rule and keeps the storage.
  channelTimes_.setCount(count);
  curve.enabled.setCount(count);
  curve.channels.setCount(count);
  for (i32 i = old; i < count; ++i) {
    curve.channels[i] = new CAudioVizDataSpectrum();
    curve.enabled[i] = 0;
    channelTimes_[i] = 0.0;
  }
}

void CSpectrum::setFrozen(bool frozen) {
  frozen_ = frozen;
  if (!frozen && resetPending_) {
    resetPending_ = false;
    resetData();
  }
}

bool CSpectrum::hasData() const {
  if (curves_.count() == 0)
    return false;
  const CCurve& curve = *curves_[0];
  bool any = false;
  for (i32 i = 0; i < curve.enabled.count(); ++i)
    any = any || curve.enabled[i] != 0;
  return any && curve.combined != nullptr && curve.combined->transformSize >= 1;
}

CAudioVizDataSpectrum* CSpectrum::getStaticRecord() const {
  if (!static_ || curves_.count() == 0 || curves_[0]->channels.count() < 1)
    return nullptr;
  return curves_[0]->channels[0];
}

//==== events

CError* CSpectrum::onAudioChannelListUpdate() {
  resetData();
  return nullptr;
}

CError* CSpectrum::onAudioChannelNamesUpdate() {
  if (static_)
    return nullptr;
  CString text;
  if (CValueList* list = channelNameList_.resolve()) {
    const CStringList& values = list->getValues();
    for (i32 i = 0; i < values.count(); ++i) {
      if (i > 0)
        text.append("+");
      text.append(values[i]);
    }
  }
  channelNames_ = text;
  return nullptr;
}

CError* CSpectrum::onAudioGroupNameUpdate() {
  if (static_)
    return nullptr;
  if (CValueList* list = groupNameList_.resolve(); list != nullptr && list->getValues().count() > 0)
    groupName_ = list->getValues()[0];
  return nullptr;
}

CError* CSpectrum::onFreeze(CAttrMap* data) {
  const CString source = data != nullptr ? kel::getAttrString(*data, CString("source")) : CString();
  CButton* button = nullptr;
  freezeSource_ = nullptr;
  // A freeze without a source (a command's) has no button to reset later.
  if (source.length() > 0) {
    if (CError* error = findObjectChecked<CButton>(button, source))
      return KEL_TRACE_CTX(error, getFullName());
  }
  freezeSource_ = button;
  CAttrValue* state = data != nullptr ? findAttrValue(*data, CString("state")) : nullptr;
  const bool on = state != nullptr ? state->getBool() : false;
  if (state == nullptr || !state->hasValid(CAttrValue::kValidBool)) {
    frozen_ = true;
    return nullptr;
  }
  frozen_ = !on;
  if (on && resetPending_) {
    resetPending_ = false;
    resetData();
  }
  return nullptr;
}

CError* CSpectrum::setFreezeButtonInactive() {
  if (freezeSource_ == nullptr)
    return nullptr;
  return freezeSource_->setAttrInt(CString("is-active"), 0);
}

CError* CSpectrum::onGroupChange() {
  if (CError* error = setFreezeButtonInactive())
    return KEL_TRACE_CTX(error, getFullName());
  frozen_ = false;
  resetData();
  return nullptr;
}

CError* CSpectrum::onMinMaxUpdate() {
  recompute();
  return nullptr;
}

CError* CSpectrum::onUpdateTimer() {
  // The same bound as the timer's: a view without a timer never expires.
  if (static_ || frozen_ || !(inactiveTimeout_ > 0.01) || curves_.count() == 0)
    return nullptr;
  CVizExchange* exchange = exchange_.resolve();
  if (exchange == nullptr || !exchange->isStarted())
    return nullptr;
  const f64 t = now();
  bool changed = false;
  for (i32 i = curves_.count() - 1; i >= 1; --i) {
    if (i < bandTimes_.count() && t - bandTimes_[i] > inactiveTimeout_) {
      delete curves_[i];
      curves_.removeAt(i);
      changed = true;
    }
  }
  CCurve& curve = *curves_[0];
  bool anySet = false;
  for (i32 i = 0; i < curve.enabled.count(); ++i) {
    if (curve.enabled[i] != 0 && t - channelTimes_[i] > inactiveTimeout_) {
      curve.enabled[i] = 0;
      changed = true;
    }
    anySet = anySet || curve.enabled[i] != 0;
  }
  if (!changed)
    return nullptr;
  if (!anySet)
    resetData();
  else
    recompute();
  return nullptr;
}

//==== geometry and drawing

f64 CSpectrum::rangeValue(CMinMax& range, f64 t) {
  const f64 p = range.getScalePower();
  if (std::fabs(p - 1.0) > (std::fabs(p) + 1.0) * kEpsilon)
    t = std::pow(t, 1.0 / p);
  const f64 lo = range.getMin();
  const f64 hi = range.getMax();
  if (range.isLog()) {
    if (!(lo > 0.0) || !(hi > 0.0))
      return lo;
    return lo * std::pow(hi / lo, t);
  }
  return lo + t * (hi - lo);
}

void CSpectrum::applyGeometry(CCurve& curve) {
  if (curves_.count() > 0 && &curve != curves_[0]) {
    const CCurve& first = *curves_[0];
    curve.slope = first.slope;
    curve.smoothingIndex = first.smoothingIndex;
    curve.offsetMode = first.offsetMode;
    curve.align0dB = first.align0dB;
    curve.gainShift = first.gainShift;
    curve.enabled.setCount(first.enabled.count());
    for (i32 i = 0; i < first.enabled.count(); ++i)
      curve.enabled[i] = first.enabled[i];
  }
  const f64* area = getLastArea();
  const f64* clip = getLastClipArea();
  const f64 width = area[2];
  CMinMax* freq = freqRange_.resolve();
  if (width >= 1.0 && freq != nullptr) {
    const f64 a = (clip[0] - area[0]) / width;
    const f64 b = clip[2] / width;
    const auto clamp01 = [](f64 v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); };
    curve.freqLow = rangeValue(*freq, clamp01(a));
    curve.freqHigh = rangeValue(*freq, clamp01(a + b));
    curve.pointCount = roundHalfAwayClamped(clip[2]);
  } else {
    curve.freqLow = curve.freqHigh = 0.0;
    curve.pointCount = 0;
  }
  if (CMinMax* level = levelRange_.resolve()) {
    curve.levelMin = level->getMin();
    curve.levelMax = level->getMax();
  }
  curve.xOrigin = clip[0];
  curve.topY = area[1];
  curve.bottomY = area[1] + area[3] - 1.0;
}

void CSpectrum::recomputeCurves() {
  ++recomputeCount_;
  for (CCurve* c : curves_) {
    applyGeometry(*c);
    c->update();
  }
}

bool CSpectrum::prepareDraw() {
  // A paint of part of the view draws the points the rest of it shows: a
  // record that came after this frame's "render" waits for the next one,
  // unless the whole view is drawn again anyway.
  if (areaChanged_) {
    areaChanged_ = false;
    const f64* area = getLastArea();
    if (area[2] >= 1e-5 && area[3] >= 1e-5) {
      recomputeNeeded_ = true;
      redraw();
    }
  }
  if (recomputeNeeded_) {
    recomputeNeeded_ = false;
    recomputeCurves();
    takeShownPoints();
  }
  if (shown_.count() < 2 || curveColor_ == nullptr) {
    drawing_.clear();
    return false;
  }
  const CBrush* brush = antialiased_ ? CBrush::getShared(1.5 * getUIScale()) : nullptr;
  const f64 secondary = secondaryOpacityColor_ != nullptr ? secondaryOpacityColor_->opacity() : kDefaultSecondaryOpacity;
  const f64 factor = secondary_ ? secondary : 1.0;
  const bool filled = static_ ? staticFilled_ : filled_;
  const f64 fill = fillOpacityColor_ != nullptr ? fillOpacityColor_->opacity() : kDefaultFillOpacity;
  const f64 line = lineOpacityColor_ != nullptr ? lineOpacityColor_->opacity() : kDefaultLineOpacity;
  return drawing_.prepare(*this, shown_.data(), shown_.count(), curveColor_, brush, filled, fill, line, factor);
}

void CSpectrum::draw(CWindowRendererThread& job) {
  drawing_.draw(*this, job);
}

//==== static data

CError* CSpectrum::loadStaticData(CSpectrum* display, CUIParam* param, i32 element) {
  display->setChannelCount(1);
  CCurve& curve = *display->curves_[0];
  const CByteBuffer* block = param != nullptr ? param->getData(element) : nullptr;
  if (block == nullptr || block->size() == 0) {
    curve.enabled[0] = 0;
    display->recompute();
    return nullptr;
  }
  CSpectrumData data;
  if (CError* error = data.loadFromBuffer(*block))
    return KEL_TRACE_CTX(error, display->getFullName());
  data.toVizData(*curve.channels[0], display->groupName_, display->channelNames_);
  curve.enabled[0] = 1;
  display->channelTimes_[0] = now();
  display->recompute();
  return nullptr;
}

CError* CSpectrum::storeCombinedData(CSpectrum* display, CUIParam* param, i32 element) {
  const CCurve* curve = display->getCurve(0);
  if (curve == nullptr || curve->combined == nullptr || curve->combined->transformSize == 0 || param == nullptr)
    return nullptr;
  curve->completeCombined();
  CSpectrumData data;
  data.fromVizData(*curve->combined, display->groupName_, display->channelNames_, false);
  CByteBuffer bytes;
  if (CError* error = data.saveToBuffer(bytes))
    return KEL_TRACE_CTX(error, display->getFullName());
  param->setData(element, 0, bytes);
  return nullptr;
}

CError* CSpectrum::writeToSpectrumFile(CSpectrum* display, const CString& path) {
  const CCurve* curve = display->getCurve(0);
  CAudioVizDataSpectrum* empty = nullptr;
  const CAudioVizDataSpectrum* record = nullptr;
  if (curve != nullptr && curve->channels.count() > 0)
    record = curve->channels[0];
  else
    record = empty = new CAudioVizDataSpectrum();
  CError* error = CSpectrumStatic::writeSpectrumFile(display, path, *record, display->groupName_,
                                                     display->channelNames_);
  if (empty != nullptr)
    empty->release();
  return error != nullptr ? KEL_TRACE_CTX(error, display->getFullName()) : nullptr;
}

CError* CSpectrum::readFromCSVFile(CObject* context, const CString& path, CUIParam* param, i32 element) {
  return CSpectrumStatic::readFromCSVFile(context, path, param, element);
}

CError* CSpectrum::readFromSpectrumFile(CObject* context, const CString& path, CUIParam* param, i32 element) {
  return CSpectrumStatic::readFromSpectrumFile(context, path, param, element);
}

} // namespace kel
