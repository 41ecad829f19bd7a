#pragma once
// CGraph (creator tag "ui:graph"): the equaliser's response curves, laid
// over the control surface. It draws what a CFilterResponse computes: one
// curve per band, the combined summary, weighted curves that show how much
// of a band the audio side applies now, the curves of up to two alternative
// responses (another group's settings), and translucent colourised fills
// between the highlighted bands' curves and the 0 dB line.
//
// Frequency runs along x through "min-max-freq", gain in dB along y through
// "min-max-gain" (linear; gain max on the top edge, gain min on the bottom
// edge of the view's full area). Curves are computed for the visible columns
// only: one point per column of the clipped area, the responses being told
// the frequencies of its left and right edge, so a zoomed surface computes no
// hidden points.
//
// Which bands show: with "is-show-all-graphs" every band (those outside the
// highlighted sets at half opacity, bands exactly 0 dB everywhere left out);
// otherwise only the current and previously highlighted bands, the previous
// ones fading out and the new ones in over "fade-time" seconds (a change
// within 0.1 s of "group-change" switches at once). In sweep mode the last
// filter is current. In glued mode a band's curve follows the summary and its
// fill spans to the summary without that band.
//
// The control surface asks two things (findNearestGraphPoint,
// getGraphValueAt); the latter maps its x, a fraction of the view's full
// width, onto the visible-column curve so that points land on their column
// also while the surface is zoomed and scrolled.
//
// Work is done lazily: range changes and area updates mark the display range
// dirty, band, set and response changes the items; prepareDraw settles both
// and builds the fill and line records of the frame, draw only runs them.
//
// Ownership: items and records are owned; responses, ranges, ruler, timer,
// group selector and surface are tree objects. Threads: everything on the
// user-interface thread except draw, which runs in render jobs and only
// reads the records built by prepareDraw.

#include "Core/CMemPool.h"
#include "Core/Tree/CTarget.h"
#include "UI/Controls/CColorModel.h"
#include "UI/Drawing/CFillRecord.h"
#include "UI/Views/CView.h"

#include <memory>
#include <vector>

namespace kel {

class CBrush;
class CControlSurfaceExtern;
class CFilterResponse;
class CMinMax;
class CParamGroupSelector;
class CRuler;
class CUpdateTimer;

class CGraph : public CView {
public:
  // One drawn curve. Points are (x, y) pairs in window pixels.
  struct CGraphData : public CKelMemAllocator {
    f64 fadeFrom = 1.0;
    f64 fadeTo = 1.0;
    f64 brushSize = 1.5;
    i32 colorSlot = 5;
    bool isAlternative = false;
    bool isCurrent = false;
    bool isFlat = false;
    bool isHighlighted = false;
    bool isPerColumn = true;
    bool isSummary = false;
    i32 band = -1;
    std::vector<f64> points;
    std::vector<f64> basePoints;
    i32 pointCount() const noexcept { return static_cast<i32>(points.size() / 2); }
  };

  CGraph() = default;
  ~CGraph() override;

  // CView's names, then the attributes and events of the graph.
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;

  //==== attributes
  [[nodiscard]] CError* attrCurrentAltFilter(CAttrValue& value);
  [[nodiscard]] CError* attrCurrentAltGroup(CAttrValue& value);
  [[nodiscard]] CError* attrCurrentGraph(CAttrValue& value);
  [[nodiscard]] CError* attrIsGluedMode(CAttrValue& value);
  [[nodiscard]] CError* attrIsShowAllGraphs(CAttrValue& value);
  [[nodiscard]] CError* attrIsSumIgnoresCurrentGraph(CAttrValue& value);
  [[nodiscard]] CError* attrSummaryAltGroup(CAttrValue& value);
  [[nodiscard]] CError* attrIsSweepMode(CAttrValue& value);

  //==== events
  [[nodiscard]] CError* onBandModeChanged(CAttrMap* data);
  [[nodiscard]] CError* onColorizedBandsEnableChanged();
  [[nodiscard]] CError* onFadeTimer();
  [[nodiscard]] CError* onFilterResponseChange();
  [[nodiscard]] CError* onGroupChange();
  [[nodiscard]] CError* onMinMaxFreqUpdate();
  [[nodiscard]] CError* onMinMaxGainUpdate();

  //==== the control surface's queries
  // The closest point of a curve to p within maxDistance (times the UI
  // scale), both relative to the top-left of the view's full area; (0, 0)
  // when none. currentOnly: the current band's curve, else the summary.
  void findNearestGraphPoint(const f64 p[2], f64 result[2], bool currentOnly, f64 maxDistance);
  // The height of band's curve (-1: the summary) at x, a fraction of the
  // full width, as a fraction of the full height above its bottom edge;
  // fallback with found false when there is no such curve or x lies beyond it.
  f64 getGraphValueAt(i32 band, bool& found, f64 x, f64 fallback);

  //==== state (tests)
  i32 getItemCount() const noexcept { return static_cast<i32>(items_.size()); }
  const CGraphData& getItem(i32 i) const noexcept { return *items_[static_cast<size_t>(i)]; }
  const std::vector<CFillRecord>& getFillRecords() const noexcept { return fillRecords_; }
  i32 getCurrentGraph() const noexcept { return currentGraph_; }
  f64 getFadeProgress() const noexcept { return fadeProgress_; }
  bool isFadeActive() const noexcept { return isFadeActive_; }
  f64 getZeroLevel() const noexcept { return zeroLevel_; }

private:
  f64 clock() const noexcept;
  // The frequency at p, a fraction of the full width.
  f64 frequencyAt(f64 p);
  // The row of a level in dB.
  f64 levelToY(f64 db, f64 gainMin, f64 gainMax) const noexcept;
  void setCurrentGraph(i32 value);
  void updateDisplayRange();
  [[nodiscard]] CError* rebuildGraphs();
  void addGraph(CFilterResponse* response, i32 k, bool weighted, i32 band);
  CGraphData* addGraphData();
  void buildRecords();
  void markGraphsDirty();

  f64 brushSizeCurrent_ = 1.5;
  f64 brushSizeSummary_ = 1.5;
  f64 brushSizeWeighted_ = 1.5;
  std::vector<CLuminanceMatch> bandColourCache_;
  f64 colorizedOpacity_ = 1.0;
  f64 colorizedDamping_ = 0.0;
  CColor* colorModifier_ = nullptr;
  i32 currentAltFilter_ = -1;
  i32 currentAltGroup_ = -1;
  i32 currentGraph_ = -1;
  std::vector<i32> highlightedBands_;
  CTarget<CControlSurfaceExtern*> controlSurface_;
  std::vector<CBrush*> itemBrushes_;
  std::vector<const CColor*> itemColours_;
  std::vector<f64> fillOpacities_;
  f64 fadeProgress_ = 0.0;
  f64 fadeTime_ = 0.0;
  CTarget<CUpdateTimer*> fadeTimer_;
  f64 fadeStartTime_ = 0.0;
  std::vector<std::unique_ptr<CGraphData>> items_;
  f64 originX_ = 0.0;
  f64 originY_ = 0.0;
  f64 lastGroupChangeTime_ = 0.0;
  bool isEmptyFilterResponseShown_ = false;
  bool isFadeActive_ = false;
  bool isGluedMode_ = false;
  bool isShowAllGraphs_ = false;
  bool isSumIgnoresCurrentGraph_ = false;
  bool isSweepMode_ = false;
  bool isUseWeights_ = false;
  CTarget<CMinMax*> freqRange_;
  CTarget<CMinMax*> gainRange_;
  bool isRangeDirty_ = false;
  bool isGraphsDirty_ = false;
  bool isSummaryDirty_ = false;
  CParamGroupSelector* groupSelector_ = nullptr;
  i32 previousCurrentGraph_ = -1;
  std::vector<i32> previousHighlightedBands_;
  CTarget<CFilterResponse*> filterResponse_;
  CTarget<CFilterResponse*> altCurrentResponse_;
  CTarget<CFilterResponse*> altSummaryResponse_;
  i32 summaryAltGroup_ = -1;
  f64 zeroLevel_ = 0.5;
  CTarget<CRuler*> zeroLevelRuler_;
  std::vector<CFillRecord> fillRecords_;
};

} // namespace kel
