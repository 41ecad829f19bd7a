#pragma once
// CSpectrum ("ui:spectrum"): one spectrum curve laid over the equaliser
// graph, drawn as a line with an optional gradient area under it.
//
// A live spectrum subscribes to "viz-name" at the visualisation exchange and
// keeps the latest record of every channel slot of curve 0: with
// "export-slot" -1 the records of the selected group, slotted by the
// position of their channel key ("1" + channel) in the child list
// ".audio-channel-list"; with an export slot of 0 or more the records of
// that slot, slotted by channel (the slot count grows to fit); any other
// export slot takes nothing. A channel whose last record is older than
// "inactive-timeout" seconds is cleared at the next tick of the child timer
// "update-timer" (none at 0.01 s or less); when the last one goes the view
// resets. Resets (channel list change, group change, the exchange's clear)
// clear every slot's flag but keep the records.
//
// A static spectrum ("is-static", no "viz-name") never subscribes: the
// static operations put a stored data set into slot 0 (loadStaticData) and
// nothing but the next call changes it.
//
// Freezing ("freeze" with "source" and "state"): while frozen records are
// dropped, the inactivity check rests and a reset is only marked; "state"
// true unfreezes and runs the marked reset, "group-change" unfreezes,
// clears the freeze button's "is-active" and resets.
//
// Ui-params by name: "ui-param-filled-display", "-static-filled-display",
// "-slope", "-smoothing", "-offset", "-align0db", "-antialias" (the last
// five made from the "...-bridge" attributes). An imported spectrum with
// "is-import-spectrum-filling" on follows its own "is-filled" instead of
// the filled-display parameter.
//
// Records: inside a window the curves follow the records once per frame, at
// the window's "render", from the latest record of each channel, however
// many came since the last frame; a record that moves points visibly asks
// for a repaint of the columns they change (see followRecord).
//
// Drawing: any other change sets recompute needed and asks for the whole
// view; prepareDraw then recomputes the curves (an area change only when
// the area is at least 1e-5 wide and high), then prepares the area and line records
// (CSpectrumDrawing) at the palette opacities "SpectrumFillOpacity" and
// "SpectrumLineOpacity", times "SpectrumSecondaryOpacity" for a secondary
// spectrum. Without a palette (or those colours) the opacities are 0.45,
// 0.95 and 0.55, the defaults of the shipped palette, and a curve without
// a colour draws nothing.
//
// Time is the interval timers' clock (CIntervalTimer::readClock), so the
// receive times and the ticks that age them agree.
//
// Ownership: curves and their records are owned; the exchange, lists,
// ranges, swatch and freeze button are referred to. Threads: user-interface
// thread, except draw, which only reads what prepareDraw completed.

#include "Core/CString.h"
#include "Core/Tree/CTarget.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Binding/CVizExchange.h"
#include "UI/Meters/CSpectrumCurve.h"
#include "UI/Meters/CMeterFrameLink.h"
#include "UI/Meters/CSpectrumDrawing.h"
#include "UI/Views/CView.h"

namespace kel {

class CButton;
class CColor;
class CColorSwatch;
class CMinMax;
class CParamGroupSelector;
class CUIParam;
class CValueList;

class CSpectrum : public CView, public CUIParamUpdateHandler, public CVizListener {
public:
  using CCurve = CSpectrumCurve;
  using CView::operator new;
  using CView::operator delete;

  enum EParam : i32 {
    kParamFilled,
    kParamStaticFilled,
    kParamSlope,
    kParamSmoothing,
    kParamOffset,
    kParamAlign0dB,
    kParamAntialias,
    kParamCount
  };

  CSpectrum() = default;
  ~CSpectrum() override;

  // CView's names, then the attributes "color-index", "is-filled",
  // "is-import-spectrum-filling", "gain-shift" and the events
  // "audio-channel-list-update", "audio-channel-names-update",
  // "audio-group-name-update", "freeze" (with data), "group-change",
  // "min-max-update", "min-max-freq-update", "update-timer", "window-render".
  static void registerClassInfo(CObjectClassInfo* info);

  //==== overrides
  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void detachFromOwner() override;
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;
  void setSingleUIParam(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) override;
  void onVizInactive() override { resetData(); }
  void onVizRecord(const CString& name, CAudioVizData& record) override;

  //==== handlers
  virtual void resetData();
  [[nodiscard]] virtual CError* attrColorIndex(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsFilled(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsImportSpectrumFilling(CAttrValue& value);
  [[nodiscard]] virtual CError* attrGainShift(CAttrValue& value);
  [[nodiscard]] virtual CError* onAudioChannelListUpdate();
  [[nodiscard]] virtual CError* onAudioChannelNamesUpdate();
  [[nodiscard]] virtual CError* onAudioGroupNameUpdate();
  [[nodiscard]] virtual CError* onFreeze(CAttrMap* data);
  [[nodiscard]] virtual CError* onGroupChange();
  [[nodiscard]] virtual CError* onMinMaxUpdate();
  [[nodiscard]] virtual CError* onMinMaxFreqUpdate() { return onMinMaxUpdate(); }
  [[nodiscard]] virtual CError* onUpdateTimer();
  // The window's "render": the curves follow the records that came since
  // the last frame.
  [[nodiscard]] virtual CError* onWindowRender();

  //==== operations
  // Curve 0 has an enabled channel and a combined record of block size 1 or more.
  bool hasData() const;
  void setChannelCount(i32 count);
  void setFrozen(bool frozen);
  // Slot 0's record of a static spectrum with a slot, else null.
  CAudioVizDataSpectrum* getStaticRecord() const;
  void applyGeometry(CCurve& curve);
  void recomputeCurves();

  //==== static data (stored CSpectrumData bytes in a UI parameter's data element)
  // Shows the data set of element (none or empty: slot 0 off); a set that
  // does not load leaves the display as it was.
  [[nodiscard]] static CError* loadStaticData(CSpectrum* display, CUIParam* param, i32 element);
  // Stores what the display shows (its combined record); nothing without one.
  [[nodiscard]] static CError* storeCombinedData(CSpectrum* display, CUIParam* param, i32 element);
  // Writes slot 0's record as a spectrum file.
  [[nodiscard]] static CError* writeToSpectrumFile(CSpectrum* display, const CString& path);
  [[nodiscard]] static CError* readFromCSVFile(CObject* context, const CString& path, CUIParam* param,
                                               i32 element);
  [[nodiscard]] static CError* readFromSpectrumFile(CObject* context, const CString& path, CUIParam* param,
                                                    i32 element);

  //==== state (tests, the container)
  CCurve* getCurve(i32 i) const noexcept { return i >= 0 && i < curves_.count() ? curves_[i] : nullptr; }
  i32 getCurveCount() const noexcept { return curves_.count(); }
  bool isFrozen() const noexcept { return frozen_; }
  bool isResetPending() const noexcept { return resetPending_; }
  bool isFilled() const noexcept { return filled_; }
  bool isStaticFilled() const noexcept { return staticFilled_; }
  bool isAntialiased() const noexcept { return antialiased_; }
  bool isStatic() const noexcept { return static_; }
  bool isRecomputeNeeded() const noexcept { return recomputeNeeded_; }
  const CString& getGroupName() const noexcept { return groupName_; }
  const CString& getChannelNames() const noexcept { return channelNames_; }
  const CColor* getCurveColor() const noexcept { return curveColor_; }
  CObject* getUpdateTimer() const noexcept { return updateTimer_; }
  CUIParam* getParamSlot(i32 slot) const noexcept { return params_[slot]; }
  const CSpectrumDrawing& getDrawing() const noexcept { return drawing_; }
  i32 getRecomputeCount() const noexcept { return recomputeCount_; }
  bool isRecordPending() const noexcept { return frameLink_.isPending(); }

private:
  static f64 now();
  // The range value at position t of the view's width.
  static f64 rangeValue(CMinMax& range, f64 t);
  void redraw();
  void recompute();
  void followRecord();
  void takeShownPoints();
  // How far beyond its points a drawn line may reach, in pixels.
  f64 lineReach();
  void setCurveColor();
  [[nodiscard]] CError* setFreezeButtonInactive();

  CTarget<CValueList*> channelList_;
  CTarget<CValueList*> channelNameList_;
  CTarget<CValueList*> groupNameList_;
  CString channelNames_;
  CTarget<CColorSwatch*> colorSwatch_;
  f64 inactiveTimeout_ = 0.0;
  i32 exportSlot_ = -1;
  i32 exportGroup_ = -1;
  CButton* freezeSource_ = nullptr;
  const CColor* curveColor_ = nullptr;
  CSpectrumDrawing drawing_;
  CString groupName_;
  bool resetPending_ = false;
  bool filled_ = false;
  bool antialiased_ = false;
  bool frozen_ = false;
  CMeterFrameLink frameLink_;
  bool imported_ = false;
  bool importFilling_ = true;
  bool secondary_ = false;
  bool static_ = false;
  bool staticFilled_ = false;
  CSmallArray<f64, 8 * sizeof(f64)> channelTimes_;
  CSmallArray<f64, 8 * sizeof(f64)> bandTimes_;
  CTarget<CMinMax*> levelRange_;
  CTarget<CMinMax*> freqRange_;
  bool areaChanged_ = true;
  bool recomputeNeeded_ = true;
  CTarget<CParamGroupSelector*> groupSelector_;
  CSmallArray<CCurve*, 8 * sizeof(void*)> curves_;
  const CColor* fillOpacityColor_ = nullptr;
  const CColor* lineOpacityColor_ = nullptr;
  const CColor* secondaryOpacityColor_ = nullptr;
  CUIParam* params_[kParamCount] = {};
  CObject* updateTimer_ = nullptr;
  CTarget<CVizExchange*> exchange_;
  CVizExchange* subscribedTo_ = nullptr;
  CString vizName_;
  i32 recomputeCount_ = 0;
  // Curve 0's points as the drawing shows them: taken at a repaint of the
  // whole view and when a record moves points visibly.
  CSmallArray<CSpectrumPoint, 4 * sizeof(CSpectrumPoint)> shown_;
};

} // namespace kel
