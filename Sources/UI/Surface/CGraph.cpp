/*
 * Turns filter responses into the curves drawn on a control surface: the summary, the bands,
 * optional weighted curves and curves of two alternative responses, with a fade whenever the set
 * of highlighted bands changes. Attribute and event handlers mostly just record new state and
 * raise dirty flags. prepareDraw lowers those flags: it first gives the responses their column
 * count and frequency span, then rebuilds the item list from their values, then turns the items
 * into fill records that draw replays. The range step must come before the rebuild because it
 * marks the items as stale itself. The two query methods read the same items, so they answer for
 * the curves as last rebuilt.
 */
#include "UI/Surface/CGraph.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Graphics/CBrush.h"
#include "Other/Graphics/CColor.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Meters/CFilterResponse.h"
#include "UI/Meters/CRuler.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Surface/CControlSurfaceExtern.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Views/ViewColorTablePalette.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Windows/CWindowSharedData.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// Areas narrower or lower than this have nothing to draw or ask.
constexpr f64 kMinExtent = 1e-5;
// A band change this soon after a group change switches without a fade.
constexpr f64 kGroupSwitchTime = 0.1;

// Colour slots of the view's table.
enum : i32 { kSlotCurrent = 0, kSlotCurrentAlt, kSlotSummary, kSlotSummaryAlt, kSlotWeighted, kSlotLine, kSlotCount };

bool contains(const std::vector<i32>& list, i32 value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

CGraph::~CGraph() = default;

// The event names registered here are the second argument of the listen calls in init and
// initChilds, so a name changed in one place must be changed in the other.
void CGraph::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  info->addAttrHandler(CString("current-alt-filter"), &callNamedMemberAttr<&CGraph::attrCurrentAltFilter>);
  info->addAttrHandler(CString("current-alt-group"), &callNamedMemberAttr<&CGraph::attrCurrentAltGroup>);
  info->addAttrHandler(CString("current-graph"), &callNamedMemberAttr<&CGraph::attrCurrentGraph>);
  info->addAttrHandler(CString("is-glued-mode"), &callNamedMemberAttr<&CGraph::attrIsGluedMode>);
  info->addAttrHandler(CString("is-show-all-graphs"), &callNamedMemberAttr<&CGraph::attrIsShowAllGraphs>);
  info->addAttrHandler(CString("is-sum-ignores-current-graph"),
                       &callNamedMemberAttr<&CGraph::attrIsSumIgnoresCurrentGraph>);
  info->addAttrHandler(CString("is-sweep-mode"), &callNamedMemberAttr<&CGraph::attrIsSweepMode>);
  info->addAttrHandler(CString("summary-alt-group"), &callNamedMemberAttr<&CGraph::attrSummaryAltGroup>);
  addNamedMemberEvent<&CGraph::onBandModeChanged>(info, "band-mode-changed");
  addNamedMemberEvent<&CGraph::onColorizedBandsEnableChanged>(info, "colorized-bands-enable-changed");
  addNamedMemberEvent<&CGraph::onFadeTimer>(info, "fade-timer");
  addNamedMemberEvent<&CGraph::onFilterResponseChange>(info, "filter-response-change");
  addNamedMemberEvent<&CGraph::onGroupChange>(info, "group-change");
  addNamedMemberEvent<&CGraph::onMinMaxFreqUpdate>(info, "min-max-freq-update");
  addNamedMemberEvent<&CGraph::onMinMaxGainUpdate>(info, "min-max-gain-update");
}

// Frame time, so readings within a frame agree. Without window data each reading is 0;
// setCurrentGraph then sees no time since the last group change and switches without a fade.
f64 CGraph::clock() const noexcept {
  const CWindowSharedData* data = getWindowSharedData();
  return data != nullptr ? data->frameTime : 0.0;
}

//==== stages

CError* CGraph::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  controlSurface_.listen(CString("band-mode-changed"), CString("band-mode-changed"));
  controlSurface_.listen(CString("colorized-bands-enable-changed"), CString("colorized-bands-enable-changed"));
  controlSurface_.bind(this, CString(), CString(), nullptr, CString("control-surface"));
  brushSizeCurrent_ = getAttrDouble("brush-size-current");
  brushSizeSummary_ = getAttrDouble("brush-size-summary");
  brushSizeWeighted_ = getAttrDouble("brush-size-weighted");
  colorizedOpacity_ = getAttrDouble("colorized-bands-opacity");
  colorizedDamping_ = getAttrDouble("colorized-bands-opacity-damping");
  colorModifier_ = nullptr;
  const CString& modifier = getAttrString("colorized-bands-color-modifier");
  if (CDynamicPalette* palette = paletteOf(getColorTable()); palette != nullptr && !modifier.isEmpty())
    colorModifier_ = palette->findColor(modifier, 0.0);
  // Starting both times at now makes a band change within the first 0.1 s after init count as part
  // of the group change, so the first band appears without a fade.
  fadeStartTime_ = lastGroupChangeTime_ = clock();
  fadeTime_ = getAttrDouble("fade-time");
  isUseWeights_ = getAttrBool("is-use-weights");
  groupSelector_ = nullptr;
  if (CError* error = findObjectByAttr(groupSelector_, CString("group-selector"), true))
    return KEL_TRACE_CTX(error, getFullName());
  listenObject(groupSelector_->getFullName(), CString("group-change"), CString("group-change"));
  filterResponse_.bind(this, CString(), CString(), nullptr, CString("filter-response"));
  filterResponse_.setRequired(true);
  altCurrentResponse_.bind(this, CString(), CString(), nullptr, CString("filter-response-alt-current"));
  altSummaryResponse_.bind(this, CString(), CString(), nullptr, CString("filter-response-alt-summary"));
  zeroLevelRuler_.bind(this, CString(), CString(), nullptr, CString("zero-level-ruler"));
  isEmptyFilterResponseShown_ = getAttrBool("is-empty-filter-response-shown");
  if (CViewColorTable* table = getColorTable()) {
    // The order must match the colour slot enum: the index here is the slot that addGraph stores
    // in an item and buildRecords looks up.
    static const char* const kColourAttrs[kSlotCount] = {"current-color", "current-alt-color", "summary-color",
                                                         "summary-alt-color", "weighted-color", "line-color"};
    while (table->colorNames.count() < kSlotCount)
      table->colorNames.add(CString());
    for (i32 i = 0; i < kSlotCount; ++i) {
      const CString& name = getAttrString(kColourAttrs[i]);
      // The table is marked dirty only for a name that really differs, so running init on a table
      // that is already set up costs no new colours.
      if (!(table->colorNames[i] == name)) {
        table->colorNames[i] = name;
        table->dirty = true;
      }
    }
  }
  return nullptr;
}

CError* CGraph::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  fadeTimer_.listen(CString("tick"), CString("fade-timer"));
  fadeTimer_.bind(this, CString(".fade-timer"), CString(), nullptr, CString("fade-timer"));
  fadeTimer_.setRequired(true);
  freqRange_.listen(CString("min-max-update"), CString("min-max-freq-update"));
  freqRange_.bind(this, CString(), CString(), nullptr, CString("min-max-freq"));
  freqRange_.setRequired(true);
  gainRange_.listen(CString("min-max-update"), CString("min-max-gain-update"));
  gainRange_.bind(this, CString(), CString(), nullptr, CString("min-max-gain"));
  gainRange_.setRequired(true);
  const CString update("update");
  const CString handler("filter-response-change");
  // One list holds the items of all three responses, so an update of any one of them rebuilds the
  // whole list.
  filterResponse_.listen(update, handler);
  altCurrentResponse_.listen(update, handler);
  altSummaryResponse_.listen(update, handler);
  // The timer is the only required reference looked up now: its ticks are
  // the only thing that drives a fade.
  (void)fadeTimer_.resolve();
  // It keeps no frames going by itself: a fade redraws the graph on every
  // step, and the window's frames, awake while it does, bring the timer's
  // group to the full rate.
  for (CObject* child : getChildren())
    if (auto* timer = dynamic_cast<CUpdateTimer*>(child); timer != nullptr && child->getName() == CString("fade-timer"))
      timer->setResting(true);
  return nullptr;
}

CError* CGraph::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CView::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  // The column count and the visible frequencies both depend on the area. The work waits for the
  // next prepareDraw.
  isRangeDirty_ = true;
  return nullptr;
}

//==== attributes

void CGraph::markGraphsDirty() {
  // Only a flag is set, so several changes between two frames cost one rebuild.
  isGraphsDirty_ = true;
  invalidate();
}

// Index of a band in the alternative response. rebuildGraphs asks addGraph for this value plus 1,
// since 0 stands for the summary there: 2 becomes 3, which addGraph reads as band 2 again. A
// negative filter or group hides the curve.
CError* CGraph::attrCurrentAltFilter(CAttrValue& value) {
  if (const i32 v = value.getInt(); v != currentAltFilter_) {
    currentAltFilter_ = v;
    markGraphsDirty();
  }
  return nullptr;
}

CError* CGraph::attrCurrentAltGroup(CAttrValue& value) {
  if (const i32 v = value.getInt(); v != currentAltGroup_) {
    currentAltGroup_ = v;
    markGraphsDirty();
  }
  return nullptr;
}

CError* CGraph::attrSummaryAltGroup(CAttrValue& value) {
  if (const i32 v = value.getInt(); v != summaryAltGroup_) {
    summaryAltGroup_ = v;
    markGraphsDirty();
  }
  return nullptr;
}

CError* CGraph::attrIsGluedMode(CAttrValue& value) {
  if (const bool v = value.getBool(); v != isGluedMode_) {
    isGluedMode_ = v;
    markGraphsDirty();
  }
  return nullptr;
}

CError* CGraph::attrIsShowAllGraphs(CAttrValue& value) {
  if (const bool v = value.getBool(); v != isShowAllGraphs_) {
    isShowAllGraphs_ = v;
    markGraphsDirty();
  }
  return nullptr;
}

CError* CGraph::attrIsSumIgnoresCurrentGraph(CAttrValue& value) {
  if (const bool v = value.getBool(); v != isSumIgnoresCurrentGraph_) {
    isSumIgnoresCurrentGraph_ = v;
    // This flag changes the values of the sum and not just its look, so the responses have to be
    // told before rebuildGraphs reads their summary again.
    isSummaryDirty_ = true;
    markGraphsDirty();
  }
  return nullptr;
}

CError* CGraph::attrCurrentGraph(CAttrValue& value) {
  setCurrentGraph(value.getInt());
  // With the current band left out of the sum, another current band means another sum. The graphs
  // are marked here as well because setCurrentGraph can return early without doing so.
  if (isSumIgnoresCurrentGraph_) {
    isSummaryDirty_ = true;
    markGraphsDirty();
  }
  return nullptr;
}

CError* CGraph::attrIsSweepMode(CAttrValue& value) {
  if (const bool v = value.getBool(); v != isSweepMode_) {
    isSweepMode_ = v;
    // Sweep mode changes how setCurrentGraph picks the band, so the stored attribute is run
    // through it again: entering selects the last curve, leaving goes back to the attribute's
    // band.
    setCurrentGraph(getAttrInt("current-graph"));
    markGraphsDirty();
  }
  return nullptr;
}

//==== events

CError* CGraph::onBandModeChanged(CAttrMap* data) {
  const i32 index = data != nullptr ? kel::getAttrInt(*data, CString("index")) : 0;
  CFilterResponse* response = filterResponse_.get();
  if (response == nullptr || index < 0 || index >= response->getCurveCount())
    return nullptr;
  // The band's change is the user's, not the audio's: its fading display ends.
  CFilterCurve* curve = response->getCurve(index);
  // Moved back by the whole timeout, the band looks as if it had just run out: at clock 12.0 with
  // a timeout of 0.5 the active time becomes 11.5.
  curve->activeTime = clock() - response->getAttrDouble("inactive-timeout");
  curve->gain = 1.0;
  curve->isFadePending = true;
  return nullptr;
}

CError* CGraph::onColorizedBandsEnableChanged() {
  // The highlighted set is formed differently with colourised bands on and off, so it is worked
  // out again for the same band.
  setCurrentGraph(getAttrInt("current-graph"));
  return nullptr;
}

CError* CGraph::onFadeTimer() {
  // The timer may tick without a fade; leaving here keeps those ticks from redrawing the graph.
  if (!isFadeActive_)
    return nullptr;
  const f64 elapsed = clock() - fadeStartTime_;
  // A fade time of 0 would divide by zero and counts as finished. Otherwise 0.05 s into a fade of
  // 0.2 s gives a progress of 0.25.
  fadeProgress_ = isZero(fadeTime_) ? 1.0 : std::clamp(elapsed / fadeTime_, 0.0, 1.0);
  invalidate();
  // The items are not rebuilt at the end of a fade. Those of bands that left the set stay in the
  // list, but at progress 1 their opacity is their end value: 0, or 0.5 while all graphs are
  // shown.
  if (elapsed > fadeTime_) {
    fadeProgress_ = 1.0;
    isFadeActive_ = false;
    previousCurrentGraph_ = -1;
    previousHighlightedBands_.clear();
  }
  return nullptr;
}

CError* CGraph::onFilterResponseChange() {
  markGraphsDirty();
  return nullptr;
}

CError* CGraph::onGroupChange() {
  // Band numbers of the old group mean nothing in the new one, so both sets are emptied and no old
  // band fades out. The time is taken before setCurrentGraph so that it finds the change within
  // the 0.1 s limit and shows the new band at full opacity at once.
  currentGraph_ = previousCurrentGraph_ = -1;
  highlightedBands_.clear();
  previousHighlightedBands_.clear();
  lastGroupChangeTime_ = clock();
  setCurrentGraph(getAttrInt("current-graph"));
  return nullptr;
}

CError* CGraph::onMinMaxFreqUpdate() {
  // The responses must be evaluated at new frequencies, which updateDisplayRange arranges before
  // it marks the graphs dirty. A gain change only moves the curves vertically and needs just the
  // rebuild.
  isRangeDirty_ = true;
  invalidate();
  return nullptr;
}

CError* CGraph::onMinMaxGainUpdate() {
  markGraphsDirty();
  return nullptr;
}

//==== current band and highlighted sets

void CGraph::setCurrentGraph(i32 value) {
  i32 index = value;
  // In sweep mode the value passed in is ignored and the last curve is current: index 4 of 5
  // curves, or -1 when there is no response or no curve.
  if (isSweepMode_) {
    CFilterResponse* response = filterResponse_.get();
    index = response != nullptr ? response->getCurveCount() - 1 : -1;
  }
  // The previous band is replaced only on a real change, so a repeated call with the same index
  // doesn't lose the band that is still fading out.
  if (index != currentGraph_) {
    previousCurrentGraph_ = currentGraph_;
    currentGraph_ = index;
  }
  CControlSurfaceExtern* surface = controlSurface_.resolve();
  if (surface != nullptr && surface->isColorizedBandsEnabled()) {
    // The surface supplies both sets, as several bands can be selected. A false result leaves the
    // graphs and a running fade as they are, although the current index has been updated by then.
    if (!surface->getSelectedBands(currentGraph_, highlightedBands_, previousHighlightedBands_))
      return;
  } else {
    // Without colourised bands the set is just the current band, and an unchanged set must not
    // restart the fade. With no current band the set holds -1, which matches no curve because band
    // indices start at 0.
    if (highlightedBands_.size() == 1 && highlightedBands_[0] == currentGraph_)
      return;
    previousHighlightedBands_ = highlightedBands_;
    highlightedBands_.assign(1, currentGraph_);
  }
  markGraphsDirty();
  const f64 now = clock();
  fadeStartTime_ = now;
  // A group change at 5.00 s followed by a band change at 5.04 s is within the limit, so the new
  // set is shown complete at once.
  if (now - lastGroupChangeTime_ < kGroupSwitchTime) {
    fadeProgress_ = 1.0;
    isFadeActive_ = false;
  } else {
    fadeProgress_ = 0.0;
    isFadeActive_ = true;
  }
}

//==== axes

f64 CGraph::frequencyAt(f64 p) {
  // Maps a position from 0 to 1 across the total area to a frequency. Without a range it gives 0,
  // which updateDisplayRange rejects.
  const CMinMax* range = freqRange_.get();
  if (range == nullptr)
    return 0.0;
  const f64 min = range->getMin();
  const f64 max = range->getMax();
  const f64 s = range->getScalePower();
  p = std::clamp(p, 0.0, 1.0);
  // The scale power bends the axis: with a power of 2, position 0.25 becomes 0.5. A power of 1
  // within tolerance skips the costly pow.
  if (std::fabs(s - 1.0) > kEpsilon * std::fabs(s) + kEpsilon)
    p = std::pow(p, 1.0 / s);
  if (!range->isLog())
    return min + p * (max - min);
  // The logarithm needs positive ends. Returning the same value for both edges makes
  // updateDisplayRange see an empty span and leave the responses alone.
  if (min <= 0.0 || max <= 0.0)
    return min;
  // Equal steps in position are equal frequency ratios: from 20 to 20000, position 0.5 gives about
  // 632, not 10010.
  return min * std::exp(std::log(max / min) * p);
}

// Window y of a level, with gainMax at the top of the total area and gainMin at its bottom.
// originY_ is the top of the visible part, so yOff takes the scrolled distance out again. For a
// range of -12 to 12, a height of 240 and both tops at 100, a level of 6 lies at 160. The caller
// must rule out an empty gain range.
f64 CGraph::levelToY(f64 db, f64 gainMin, f64 gainMax) const noexcept {
  const f64* total = getLastArea();
  const f64* clip = getLastClipArea();
  const f64 yOff = (clip[1] - total[1]) / total[3];
  return originY_ + ((gainMin - db) / (gainMax - gainMin) - yOff + 1.0) * total[3];
}

void CGraph::updateDisplayRange() {
  const f64* total = getLastArea();
  const f64* clip = getLastClipArea();
  if (total[2] < kMinExtent || total[3] < kMinExtent)
    return;
  originX_ = clip[0];
  originY_ = clip[1];
  // The visible part as a share of the total: a clip 400 wide starting 200 into a total width of
  // 800 gives left 0.25 and span 0.5, so the responses cover the axis from 0.25 to 0.75.
  const f64 left = (clip[0] - total[0]) / total[2];
  const f64 span = clip[2] / total[2];
  const f64 fLeft = frequencyAt(left);
  const f64 fRight = frequencyAt(left + span);
  // Written as negated comparisons so that NaN is refused as well as zero, negative and reversed
  // spans.
  if (!(fLeft > 0.0) || !(fRight > fLeft))
    return;
  // One value per visible pixel column. addGraph depends on this when it places value i at
  // originX_ + i.
  const u32 columns = static_cast<u32>(std::max(0.0, roundHalfAway(clip[2])));
  for (CTarget<CFilterResponse*>* target : {&filterResponse_, &altCurrentResponse_, &altSummaryResponse_})
    if (CFilterResponse* response = target->resolve())
      response->setDisplayRange(columns, fLeft, fRight);
  // The items still hold values for the old columns.
  isGraphsDirty_ = true;
}

//==== items

CGraph::CGraphData* CGraph::addGraphData() {
  // Items are held by pointer, so the address returned stays valid while the list grows, until the
  // next rebuild clears it.
  items_.push_back(std::make_unique<CGraphData>());
  return items_.back().get();
}

CError* CGraph::rebuildGraphs() {
  // The order of the addGraph calls is the order of drawing, from back to front: alternative
  // curves, weighted ones, the bands, and the main summary on top.
  items_.clear();
  // Passed on before the first summary is read below, so that no item is built from an outdated
  // sum.
  if (isSummaryDirty_) {
    isSummaryDirty_ = false;
    for (CTarget<CFilterResponse*>* target : {&filterResponse_, &altCurrentResponse_, &altSummaryResponse_})
      if (CFilterResponse* response = target->resolve())
        response->markSummaryDirty();
  }
  CFilterResponse* altCurrent = altCurrentResponse_.resolve();
  if (altCurrent != nullptr && currentAltGroup_ >= 0 && currentAltFilter_ >= 0)
    addGraph(altCurrent, currentAltFilter_ + 1, false, -1);
  CFilterResponse* altSummary = altSummaryResponse_.resolve();
  if (altSummary != nullptr && summaryAltGroup_ >= 0)
    addGraph(altSummary, 0, true, -1);
  CFilterResponse* main = filterResponse_.get();
  if (main != nullptr) {
    if (isUseWeights_) {
      addGraph(main, 0, true, -1);
      // The current and the previous band both get a weighted curve so that one can fade in while
      // the other fades out. Band -1 keeps them from being filled and from being found by
      // getGraphValueAt in place of the band's own curve.
      if (currentGraph_ >= 0)
        addGraph(main, currentGraph_ + 1, true, -1);
      if (previousCurrentGraph_ >= 0 && previousCurrentGraph_ != currentGraph_)
        addGraph(main, previousCurrentGraph_ + 1, true, -1);
    }
    for (i32 b = 0; b < main->getCurveCount(); ++b)
      addGraph(main, b + 1, false, b);
    addGraph(main, 0, false, -1);
  }
  // Called once the list is complete, so a surface that queries the graph from here reads the new
  // curves.
  if (CControlSurfaceExtern* surface = controlSurface_.resolve())
    if (CError* error = surface->updateFromGraph())
      return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Adds at most one item. k is 0 for the summary or a band's index plus 1; weighted takes the
// band's fading response instead of its plain one; band is what the item is later found and
// coloured by, -1 for none. Returns without an item when the gain range is missing or empty, as
// levelToY would divide by zero.
void CGraph::addGraph(CFilterResponse* response, i32 k, bool weighted, i32 band) {
  const CMinMax* gain = gainRange_.get();
  if (gain == nullptr)
    return;
  const f64 gainMin = gain->getMin();
  const f64 gainMax = gain->getMax();
  if (isZero(gainMax - gainMin))
    return;
  const bool isMain = response == filterResponse_.resolve();
  const CFilterValues* curve = nullptr;
  const CFilterValues* base = nullptr;
  CGraphData* item = nullptr;
  if (k == 0) {
    curve = response->getSummaryResponse(isSumIgnoresCurrentGraph_);
    item = addGraphData();
    item->brushSize = brushSizeSummary_;
    item->isSummary = true;
    item->colorSlot = isMain ? kSlotSummary : kSlotSummaryAlt;
    item->isAlternative = !isMain;
  } else {
    const i32 j = k - 1;
    const bool inCurrentSet = contains(highlightedBands_, j);
    const bool inPrevious = contains(previousHighlightedBands_, j);
    // Unless all graphs are shown, a main band needs an item only while it is highlighted or was
    // so before the running change. The previous set must stay in, or its bands would vanish
    // instead of fading out.
    if (isMain && !isShowAllGraphs_) {
      if (!inCurrentSet && !inPrevious)
        return;
      if (weighted && !inCurrentSet && !isFadeActive_)
        return;
    }
    if (weighted) {
      curve = response->getFadingFilterResponse(j);
    } else {
      // The base first: the summary may recompute curves, the band's pointer
      // must be the last taken.
      if (isGluedMode_)
        base = response->getSummaryResponse(false);
      curve = response->getFilterResponse(j);
    }
    item = addGraphData();
    if (weighted) {
      item->colorSlot = kSlotWeighted;
      item->brushSize = brushSizeWeighted_;
    } else {
      item->brushSize = brushSizeCurrent_;
      item->colorSlot = isMain ? kSlotCurrent : kSlotCurrentAlt;
      item->isCurrent = isMain && currentGraph_ == j;
      item->isAlternative = !isMain;
    }
    // Opacity runs from fadeFrom to fadeTo. With all graphs shown, plain bands rest at 0.5, so a
    // band entering the set goes from 0.5 to 1 and one leaving goes from 1 to 0.5; otherwise the
    // low end is 0. Weighted curves follow the current band alone, not the whole set.
    if (isMain) {
      const bool inCur = weighted ? currentGraph_ == j : inCurrentSet;
      const f64 low = isShowAllGraphs_ && !weighted ? 0.5 : 0.0;
      item->fadeFrom = inPrevious ? 1.0 : low;
      item->fadeTo = inCur ? 1.0 : low;
      item->isHighlighted = band >= 0 && (inCur || inPrevious);
    }
  }
  item->band = band;
  const f64* total = getLastArea();
  const f64* clip = getLastClipArea();
  if (curve != nullptr && curve->count() >= 2) {
    const i32 n = curve->count();
    const bool glued = k > 0 && !weighted && isGluedMode_ && base != nullptr;
    // The summary may hold fewer values than the band, so reading it has to stop at the shorter of
    // the two.
    const i32 baseCount = glued ? std::min(base->count(), n) : 0;
    item->points.resize(static_cast<size_t>(2 * n));
    if (glued)
      item->basePoints.resize(static_cast<size_t>(2 * n));
    item->isFlat = true;
    for (i32 i = 0; i < n; ++i) {
      f64 v = (*curve)[i];
      if (!isZero(v))
        item->isFlat = false;
      const f64 x = originX_ + i;
      if (glued && i < baseCount) {
        // The band rides on the summary; its second edge is the summary
        // without this band.
        v = (*base)[i] - v;
        // With a summary of 5 and a band of 3 in some column, v is 2: the curve is drawn at 5, its
        // second edge at 2, and the fill between them shows what the band adds.
        item->basePoints[2 * i] = x;
        item->basePoints[2 * i + 1] = levelToY(v, gainMin, gainMax);
        item->points[2 * i] = x;
        item->points[2 * i + 1] = levelToY((*base)[i], gainMin, gainMax);
      } else {
        item->points[2 * i] = x;
        item->points[2 * i + 1] = levelToY(v, gainMin, gainMax);
        // Past the end of the summary both edges coincide, so the fill has no height there while
        // both lists keep the same length.
        if (glued) {
          item->basePoints[2 * i] = x;
          item->basePoints[2 * i + 1] = item->points[2 * i + 1];
        }
      }
    }
    item->isPerColumn = true;
    // A summary at zero everywhere must still be drawn and stay reachable for
    // findNearestGraphPoint, which passes over flat items.
    if (item->isSummary)
      item->isFlat = false;
  } else if (!isEmptyFilterResponseShown_) {
    item->isFlat = true;
  } else {
    const f64 yOff = (clip[1] - total[1]) / total[3];
    const f64 y = originY_ + (0.5 - yOff) * total[3];
    item->points = {originX_, y, originX_ + total[2], y};
    item->isPerColumn = false;
    item->isFlat = false;
  }
}

//==== queries

void CGraph::findNearestGraphPoint(const f64 p[2], f64 result[2], bool currentOnly, f64 maxDistance) {
  // The result stays at 0, 0 when no curve lies within reach, so a caller can't tell that case
  // from a hit at the origin.
  result[0] = result[1] = 0.0;
  const f64* total = getLastArea();
  const f64* clip = getLastClipArea();
  if (clip[2] < kMinExtent || clip[3] < kMinExtent || items_.empty())
    return;
  // The limit is given in unscaled units: 8 at a scale of 1.5 reaches 12 pixels.
  f64 best = maxDistance * getUIScale();
  // Items hold window pixels; p and the result are relative to the full area.
  const f64 px = p[0] + total[0];
  const f64 py = p[1] + total[1];
  for (const auto& owned : items_) {
    const CGraphData& item = *owned;
    if (item.isAlternative || item.isFlat || item.pointCount() < 2)
      continue;
    if (currentOnly ? !item.isCurrent : !item.isSummary)
      continue;
    for (i32 i = 0; i + 1 < item.pointCount(); ++i) {
      const f64 ax = item.points[2 * i], ay = item.points[2 * i + 1];
      const f64 bx = item.points[2 * i + 2], by = item.points[2 * i + 3];
      const f64 dx = bx - ax, dy = by - ay;
      const f64 length2 = dx * dx + dy * dy;
      const f64 d = (px - ax) * dx + (py - ay) * dy;
      f64 cx = ax, cy = ay;
      // d / length2 is how far along the segment the nearest point lies. For a segment from (0, 0)
      // to (10, 0) and the point (4, 3), d is 40 and length2 is 100, giving (4, 0) at distance 3.
      // Points beyond an end take that end. A segment of zero length also lands in this branch,
      // which avoids dividing by zero.
      if (d >= length2) {
        cx = bx;
        cy = by;
      } else if (d > 0.0) {
        cx = ax + d / length2 * dx;
        cy = ay + d / length2 * dy;
      }
      const f64 distance = std::hypot(px - cx, py - cy);
      // Strictly less, so a point exactly at the limit is no hit, and of equally near points the
      // first one stays.
      if (distance < best) {
        best = distance;
        result[0] = cx - total[0];
        result[1] = cy - total[1];
      }
    }
  }
}

f64 CGraph::getGraphValueAt(i32 band, bool& found, f64 x, f64 fallback) {
  found = false;
  const CGraphData* item = nullptr;
  for (const auto& owned : items_) {
    if (band == -1 ? owned->isSummary : owned->band == band) {
      item = owned.get();
      break;
    }
  }
  const f64* total = getLastArea();
  const f64* clip = getLastClipArea();
  if (item == nullptr || item->pointCount() < 1 || clip[2] < kMinExtent || clip[3] < kMinExtent)
    return fallback;
  const i32 n = item->pointCount();
  // The position along the item's own points: a column curve starts at the
  // column of the visible area's left edge, so a zoomed surface's x lands on
  // the point drawn at that column.
  const f64 pixel = x * total[2] + total[0];
  const f64 first = item->points[0];
  const f64 last = item->points[2 * (n - 1)];
  f64 t = n > 1 && last > first ? (pixel - first) / (last - first) : 0.0;
  // Right of the last point there is no value and found stays false, while positions left of the
  // first point read the first point. The tolerance lets rounding at the right edge through.
  if (t - 1.0 > kEpsilon * std::fabs(t) + kEpsilon)
    return fallback;
  t = std::max(t, 0.0);
  const f64 pos = t * (n - 1);
  const i32 i = static_cast<i32>(std::floor(pos));
  const f64 f = pos - i;
  // The spline needs one neighbour before and two after. Clamping the index repeats the end
  // points, so the first and last columns can be read too.
  const auto y = [&](i32 k) { return item->points[2 * std::clamp(k, 0, n - 1) + 1]; };
  const f64 ym = y(i - 1), y0 = y(i), y1 = y(i + 1), y2 = y(i + 2);
  // Catmull-Rom interpolation between y0 and y1: it passes through both points and takes its
  // slopes from the outer neighbours, so a reading between columns moves smoothly.
  const f64 v =
      y0 + f * (0.5 * (y1 - ym) + f * ((-2.5 * y0 + ym + 2.0 * y1 - 0.5 * y2) + f * (1.5 * (y0 - y1) + 0.5 * (y2 - ym))));
  found = true;
  // The reverse of levelToY as a share of the height, 1 at the top and 0 at the bottom: y 160 with
  // a top of 100 and a height of 240 gives 0.75.
  return (total[1] - v) / total[3] + 1.0;
}

//==== drawing

bool CGraph::prepareDraw() {
  if (isRangeDirty_) {
    isRangeDirty_ = false;
    updateDisplayRange();
  }
  if (isGraphsDirty_) {
    isGraphsDirty_ = false;
    // A failure is logged and drawing goes on with the items built so far.
    logAndDestroyError(rebuildGraphs());
  }
  if (CRuler* ruler = zeroLevelRuler_.resolve()) {
    const f64 height = getLastArea()[3];
    if (height >= kMinExtent)
      zeroLevel_ = ruler->scale.valueToCoord(false, false, 0.0) / height;
  }
  // Cleared even when nothing is left to draw, because the old records point into items that the
  // rebuild may have destroyed.
  fillRecords_.clear();
  const bool hasCurve =
      std::any_of(items_.begin(), items_.end(), [](const auto& item) { return item->pointCount() >= 2; });
  if (!hasCurve)
    return false;
  buildRecords();
  return true;
}

void CGraph::buildRecords() {
  const size_t count = items_.size();
  // These three lists run parallel to the items, one entry per index. A fill opacity left at 0
  // means no fill, as for every item while bands are not colourised.
  itemBrushes_.assign(count, nullptr);
  itemColours_.assign(count, nullptr);
  fillOpacities_.assign(count, 0.0);
  CControlSurfaceExtern* surface = controlSurface_.resolve();
  const bool colourised = surface != nullptr && surface->isColorizedBandsEnabled();
  CViewColorTable* table = getColorTable();
  const f64 scale = getUIScale();
  for (size_t i = 0; i < count; ++i) {
    const CGraphData& item = *items_[i];
    if (colourised && item.band >= 0) {
      // The cache changes size at the first coloured item at the latest, before any pointer into
      // it is taken, so the colour pointers stored below stay valid. Keeping it between frames
      // lets matchColorLuminance work on its earlier entry.
      if (bandColourCache_.size() != count)
        bandColourCache_.resize(count);
      f64 rgb[3];
      // The hue follows the band's x position on the surface, so a band changes colour as it moves
      // along the axis.
      CColor::hueToRGB(rgb, surface->getPointPosX(item.band));
      matchColorLuminance(bandColourCache_[i], rgb[0], rgb[1], rgb[2], colorModifier_, true);
      itemColours_[i] = &bandColourCache_[i].result;
      fillOpacities_[i] = item.isHighlighted ? colorizedOpacity_ : 0.0;
    } else {
      itemColours_[i] = table != nullptr ? table->getColor(item.colorSlot) : nullptr;
    }
    itemBrushes_[i] = CBrush::getShared(scale * item.brushSize);
  }
  const auto opacityOf = [this](const CGraphData& item) {
    // A band going from 0.5 to 1 has an opacity of 0.7 at progress 0.4.
    return item.fadeFrom + (item.fadeTo - item.fadeFrom) * fadeProgress_;
  };
  // Flat curves are left out only while all graphs are shown, where they would pile up on one
  // line. Otherwise a highlighted band without effect still gets its line.
  const auto skipped = [this](const CGraphData& item) {
    return (item.isFlat && isShowAllGraphs_) || item.pointCount() < 2;
  };
  // Fills take a pass of their own before the lines, so that no band's fill covers another band's
  // curve.
  for (size_t i = 0; i < count; ++i) {
    const CGraphData& item = *items_[i];
    const f64 o = opacityOf(item);
    // Fills span columns; a flat stand-in line has none to fill.
    if (skipped(item) || isZero(o) || isZero(fillOpacities_[i]) || !item.isPerColumn)
      continue;
    CFillRecord record;
    record.points = item.points.data();
    record.count = static_cast<u32>(item.pointCount());
    record.color = itemColours_[i];
    // The fill fades along with its line: a fill opacity of 0.4 at half the fade gives 0.2.
    record.opacity = fillOpacities_[i] * o;
    if (isGluedMode_ && !item.basePoints.empty()) {
      record.points2 = item.basePoints.data();
      record.hasSecondCurve = true;
    }
    prepareFill(record, true, true, true, true, 1.0, colorizedDamping_, zeroLevel_);
    fillRecords_.push_back(record);
  }
  for (size_t i = 0; i < count; ++i) {
    const CGraphData& item = *items_[i];
    const f64 o = opacityOf(item);
    if (skipped(item) || isZero(o))
      continue;
    CFillRecord record;
    record.points = item.points.data();
    record.count = static_cast<u32>(item.pointCount());
    record.color = itemColours_[i];
    record.opacity = o;
    record.brush = itemBrushes_[i];
    prepareFill(record, false, item.isPerColumn, false, false, 0.0, 0.0, 0.0);
    fillRecords_.push_back(record);
  }
}

void CGraph::draw(CWindowRendererThread& job) {
  // The records borrow points and colours from the items, the colour cache and the colour table,
  // so none of these may change between prepareDraw and the end of this loop.
  for (const CFillRecord& record : fillRecords_)
    runFill(job, record);
}

} // namespace kel
