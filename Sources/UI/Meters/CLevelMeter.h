#pragma once
// CLevelMeter ("ui:level-meter"): the lamp meter. One column of lamps per
// displayed channel (per band with "is-multiband-display", one column with
// "is-minimal"), lit from the base end to the level, a peak marker
// ("is-peak-shown") and threshold lines (the base's thresholds). Lamps are
// "lamp-size" points long (one pixel with "is-flat") and take their colour
// from the zones: "Zone1" below "zone-yellow", blending to "Zone2" there and
// to "Zone3" at "zone-red" (colour slots 3 to 5; "Peak", "PeakRed" and
// "Threshold" are slots 0 to 2). The ui-params "ui-param-zone-red" and
// "ui-param-zone-yellow" replace the zone limits, "ui-param-peaktime" sets the
// decay of the density display.
//
// Values map to pixels through the scale ruler ("ruler-scale"); with
// "is-update-ruler-scale" the meter writes the pixel range of its whole
// lamps into that ruler (a cut lamp at the far end is left out of the
// scale) and lays the channel ruler ("ruler-channels") and a second ruler
// ("ruler-corr-freqs") out over the column centres.
//
// In density mode ("is-density-mode") each column keeps one weight per lamp:
// every notification deposits dt x 9 / sqrt(T) (12 for flat meters) on the
// lamps between the previous and the current level and all weights fall by
// a factor of ten per T seconds; a lamp shows at 0.1 + 0.9 x its weight.
//
// Drawing: prepareDraw rebuilds the lamp tile (a grey ramp with a dark
// separator), the fully lit column strips and the lamp colours when the
// geometry or the zone colours changed; a short list of draw items (lamp
// runs of a strip at a brightness, peak tiles, threshold fills) says what
// draw blends into the job's bitmap. New levels build the items anew and ask
// for a repaint only of the pixels of the items that changed as draw sees
// them (a brightness within the same 1/256 step draws the same pixels): a
// bar moving by a lamp repaints that lamp, not the column. The items drawn
// last are the meter on screen, so every paint draws them; they are built
// in prepareDraw only for a repaint of the whole meter. Inside a window the
// levels are looked at once per frame, at the window's "render", however
// many records came since the last one.
//
// Threads: user-interface thread; draw in render jobs reading only the draw
// items and images prepareDraw completed.

#include "Core/Tree/CTarget.h"
#include "Other/Graphics/CColor.h"
#include "UI/Drawing/CLinearBitmap.h"
#include "UI/Meters/CLevelMeterBase.h"
#include "UI/Meters/CMeterFrameLink.h"

#include <memory>
#include <vector>

namespace kel {

class CColor;
class CMinMax;
class CRuler;

struct CLevelMeterLampColor {
  f64 red = 0.0;
  f64 green = 0.0;
  f64 blue = 0.0;
};

// One thing the next frame draws: a part of a strip or tile blended at an
// opacity, or a fill.
struct CLevelMeterDrawItem {
  f64 opacity = 1.0;
  f64 rect[4] = {0.0, 0.0, 0.0, 0.0}; // own clip, relative to the view area
  i32 x = 0;                          // window pixel of the image's top-left corner
  i32 y = 0;
  const CLinearBitmap* image = nullptr; // null: a fill
  CColorShade tint{255, 255, 255, 255}; // applied to the image's pixels; the fill colour
  bool hasOwnSlot = false;              // clipped to rect, else to the view's visible area
  i32 colorSlot = -1;                   // colour slot of the tint; -1: untinted
};

class CLevelMeter : public CLevelMeterBase {
public:
  // Lamp span of a pair of values: lamps first .. last, the end lamps lit by fractions.
  struct CLampSpan {
    i32 first = 0;
    f64 firstFraction = 0.0;
    i32 last = 0;
    f64 lastFraction = 0.0;
  };

  CLevelMeter() = default;
  ~CLevelMeter() override;

  // CLevelMeterBase's names, then "is-density-mode", "is-flat",
  // "min-max-update", "show-ruler-channels" and "window-render".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void onRelease() override;
  void invalidate() override;
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;

  void setSingleUIParam(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) override;
  [[nodiscard]] CError* refreshMeter() override;
  void onBandLevel(i32 listenerIndex, i32 band, f64 time) override;
  void onChannelLevel(i32 listenerIndex, i32 channel, f64 time) override;

  //==== threshold knob link: mouse events go to the knob, not to the view's own handling
  [[nodiscard]] CError* onMouseEnter() override;
  [[nodiscard]] CError* onMouseExit() override;
  [[nodiscard]] CError* onMouseMove(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePress(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePressR(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseRelease(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseReleaseR(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseWheel(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseXbuttonRelease(CAttrMap* data) override;
  // The view at "target-knob" + ".knob-base" while the meter has thresholds, else null.
  CView* getTargetKnob();
  void moveCursorToThreshold();

  [[nodiscard]] virtual CError* attrIsDensityMode(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsFlat(CAttrValue& value);
  [[nodiscard]] virtual CError* onMinMaxUpdate();
  [[nodiscard]] virtual CError* onShowRulerChannels(CAttrMap* data);
  // The window's "render": the levels that came since the last frame ask for
  // a repaint of what they change.
  [[nodiscard]] virtual CError* onWindowRender();

  void updateRange();
  [[nodiscard]] CError* updateLamps();
  i32 computeColumns(f64 crossExtent);
  [[nodiscard]] CError* updateRulers();
  [[nodiscard]] CError* updateGeometry();
  CLampSpan getLampSpan(f64 a, f64 b) const;
  void getLampPosition(i32 column, i32 lamp, bool isAbsolute, f64& x, f64& y) const;
  // Normalised position of a value in the range (1 - t when inverted); -0.0001 without a range.
  f64 normalizedPosition(f64 value) const;

  //==== drawing preparation
  void buildLampColors();
  void buildLampImage(i32 columnWidth, i32 lampSize, bool wide);
  void buildStripImage(bool wide);
  void buildDrawItems();
  // The items of the latest levels become the drawn ones; asks for the
  // pixels they change.
  void askForChangedPixels();
  // Window pixels an item draws: those draw blends and a change repaints.
  CPixelRect itemPixels(const CLevelMeterDrawItem& item) const;

  //==== density
  void accumulateDensity(i32 index, bool hasData, f64 level);
  void updateChannelTime(i32 index, f64 time);

  //==== read by tests and the drawing
  i32 getLampCount() const noexcept { return lampCount_; }
  i32 getPartialLampPx() const noexcept { return partialLampPx_; }
  i32 getZeroBaseOffset() const noexcept { return zeroBaseOffset_; }
  i32 getLampWidth() const noexcept { return lampWidth_; }
  i32 getLampHeight() const noexcept { return lampHeight_; }
  const std::vector<i32>& getColumnIsWide() const noexcept { return columnIsWide_; }
  const CLinearBitmap& getLampImage(bool wide) const noexcept { return lampImages_[wide ? 1 : 0]; }
  const CLinearBitmap& getStripImage(bool wide) const noexcept { return stripImages_[wide ? 1 : 0]; }
  const std::vector<CLevelMeterLampColor>& getLampColors() const noexcept { return lampColors_; }
  const std::vector<CLevelMeterDrawItem>& getDrawItems() const noexcept { return drawItems_; }
  const std::vector<std::vector<f64>>& getDensity() const noexcept { return density_; }
  // Times the draw items were built (tests: once per frame).
  i32 getDrawItemBuilds() const noexcept { return drawItemBuilds_; }
  // Repaints the meter asked for, of the whole meter or of changed items.
  i32 getRepaintRequests() const noexcept { return repaintRequests_; }
  bool areLevelsPending() const noexcept { return frameLink_.isPending(); }
  f64 getRangeSpan() const noexcept { return rangeSpan_; }
  f64 getZeroPosition() const noexcept { return zeroPosition_; }
  f64 getPeakTime() const noexcept { return peakTime_; }
  bool isDensityMode() const noexcept { return isDensityMode_; }
  CRuler* getScaleRuler() { return scaleRuler_.resolve(); }

private:
  f64 extent() const;
  f64 crossExtent() const;
  i32 lampLength() const { return isVertical_ ? lampHeight_ : lampWidth_; }
  i32 crossSize() const { return isVertical_ ? lampWidth_ : lampHeight_; }
  i32 columnStart(i32 column) const;
  i32 columnCount() const;
  void resetDensity();
  const CColor* slotColor(i32 slot);
  void addLevelItems(i32 column, bool hasData, i32 source, f64 level);
  void addLevelBar(i32 column, f64 level);
  void addBarItem(i32 column, i32 from, i32 to, f64 intensity);
  void addPeakItem(i32 column, f64 peak);
  void addThresholdItem(i32 column);
  void addDensityRuns(i32 column, i32 index);

  std::vector<f64> channelTimeStep_;
  std::vector<f64> channelLastTime_;
  std::vector<f64> channelLastLevel_;
  std::vector<std::vector<f64>> density_;
  std::vector<CLevelMeterDrawItem> drawItems_;
  std::vector<CLevelMeterDrawItem> shownItems_; // the drawn items before the latest build
  CMeterFrameLink frameLink_;
  // drawItems_ are what the meter shows (or the asked repaints will show).
  bool itemsShown_ = false;
  // The next paint draws the whole meter: prepareDraw may build the items.
  bool wholeRedrawAsked_ = true;
  i32 drawItemBuilds_ = 0;
  i32 repaintRequests_ = 0;
  bool isForwardOrder_ = false;
  bool dragMovedLeft_ = false;
  bool dragMovedRight_ = false;
  bool isDensityMode_ = false;
  bool isFlat_ = false;
  bool isHalfLampMargin_ = false;
  bool isMinimal_ = false;
  bool hasRange_ = false;
  bool isMirroredZones_ = false;
  bool isPeakShown_ = false;
  bool isUpdateRulerScale_ = false;
  bool isVertical_ = false;
  i32 zeroBaseOffset_ = 0;
  CLinearBitmap lampImages_[2];
  std::vector<i32> columnIsWide_;
  CLinearBitmap stripImages_[2];
  i32 lampWidth_ = 0;
  i32 lampHeight_ = 0;
  u32 zoneColorStamp_[3] = {0, 0, 0};
  CTarget<CMinMax*> minMax_;
  f64 rangeMin_ = 0.0;
  f64 rangeSpan_ = -1.0;
  f64 zeroPosition_ = 0.0;
  f64 redPosition_ = 0.0;
  f64 yellowPosition_ = 0.0;
  i32 lampCount_ = 1;
  f64 peakTime_ = 1.0;
  i32 partialLampPx_ = 0;
  CTarget<CRuler*> channelRuler_;
  CTarget<CRuler*> secondRuler_;
  f64 rulerLabelSize_ = 0.0;
  CTarget<CRuler*> scaleRuler_;
  CUIParam* peakTimeParam_ = nullptr;
  CUIParam* zoneRedParam_ = nullptr;
  CUIParam* zoneYellowParam_ = nullptr;
  std::vector<CLevelMeterLampColor> lampColors_;
  f64 zoneRed_ = 0.0;
  f64 zoneYellow_ = 0.0;
};

} // namespace kel
