#pragma once
// CLevelMeterBase ("ui:level-meter-base"): the view that turns the values of
// its level-meter listeners into the numbers a meter shows, without drawing
// anything itself. It combines the displayed channels of its first listener
// into an overall peak and level ("combo-mode-peak", "combo-mode"; channels
// named "lfe" are left out and "ls"/"rs" weigh 1.41 in an "rms" sum with
// "is-surround-combo"), publishes them as the texts "sum-peak" and
// "sum-value", writes one text per channel into "out-value-list", and passes
// "freeze" and the group selector's "group-change" on to its listeners.
// Ui-params (by name): "ui-param-corr-freqs" sets every listener's channel
// count (band count with "is-multiband-display") to its element count,
// "ui-param-show-all-channels" whether records of other groups are shown,
// "ui-param-threshold" and "ui-param-threshold-enabled" the thresholds (with
// a "threshold-bridge"; none without a threshold ui-param).
// Derived meters draw from the same fields.
//
// Texts: a level below -222.1 dB reads "-inf"; others are printed with
// "out-format", which must hold exactly one floating conversion
// (%[flags][width][.precision] with f, F, e, E, g, G, a or A; width and
// precision up to two digits) besides literal text and "%%". Any other
// non-empty format prints as "%0.1f", so a document's text can never make
// the printer read an argument that is not there. "-0.0" and the like lose
// their sign.
//
// Ownership: the listeners are children; the output list, the freeze source
// and the group selector are only referred to. Threads: user-interface
// thread only.

#include "Core/CTreeMap.h"
#include "Core/Tree/CTarget.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Meters/CLevelMeterListenerOwner.h"
#include "UI/Views/CView.h"

#include <string>

namespace kel {

class CUIParam;
class CValueList;

class CLevelMeterBase : public CView, public CLevelMeterListenerOwner, public CUIParamUpdateHandler {
public:
  CLevelMeterBase() = default;
  ~CLevelMeterBase() override;

  // CView's names, then "accept-single-band", "freeze" and "group-change".
  static void registerClassInfo(CObjectClassInfo* info);

  // The text of a level in dB printed with format (see the header comment).
  static CString formatLevel(f64 db, const CString& format);
  // Whether format holds exactly one floating conversion and nothing else
  // but literal text and "%%".
  static bool isLevelFormat(const CString& format);
  // The printf format formatLevel prints with for format: empty for an
  // empty format, "%0.1f" for one that is not a level format.
  static std::string levelPrinter(const CString& format);
  // formatLevel's text as UTF-8 into out, with a printer from levelPrinter.
  static void printLevel(f64 db, const std::string& printer, std::string& out);

  //==== overrides
  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void detachFromOwner() override;

  //==== ui-params and listener notifications
  void setSingleUIParam(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) override;
  [[nodiscard]] CError* refreshMeter() override;
  bool isInverted() override { return inverted_ != 0; }
  bool isMultibandDisplay() override { return multibandDisplay_ != 0; }
  bool isRawData() override { return rawData_ != 0; }
  bool isZeroBase() override { return zeroBase_ != 0; }
  void onChannelGroupsChanged() override { updateThresholds(); }
  // Thresholds per position among listener 0's channel groups, from the
  // threshold ui-param's value text at the accepted band for each group.
  virtual void updateThresholds();

  //==== handlers
  [[nodiscard]] virtual CError* attrAcceptSingleBand(CAttrValue& value);
  [[nodiscard]] virtual CError* onFreeze(CAttrMap* data);
  [[nodiscard]] virtual CError* onGroupChange();

  f64 getSumPeak() const noexcept { return sumPeak_; }
  f64 getSumValue() const noexcept { return sumValue_; }
  CUIParam* getThresholdParam() const noexcept { return thresholdParam_; }
  const CTreeMap<i32, f64>& getThresholds() const noexcept { return thresholds_; }
  i32 getCurrentThresholdPosition() const noexcept { return currentThresholdPosition_; }

protected:
  [[nodiscard]] CError* exportChannelTexts();
  // Stores the text of db as attribute name unless it is the text stored
  // there last (shown): records come far more often than the text changes.
  [[nodiscard]] CError* publishLevel(const CString& name, f64 db, std::string& shown);

  u8 inverted_ = 0;
  u8 multibandDisplay_ = 0;
  u8 thresholdInverse_ = 0;
  u8 hasThresholdBridge_ = 0;
  u8 zeroBase_ = 0;
  CTarget<CParamGroupSelector*> groupSelector_;
  i32 currentThresholdPosition_ = 0;
  CTreeMap<i32, f64> thresholds_;
  f64 sumPeak_ = -300.0;
  f64 sumValue_ = -300.0;
  CUIParam* corrFreqsParam_ = nullptr;
  CTarget<CObject*> freezeSource_;
  u8 exportPeaks_ = 0;
  u8 rawData_ = 0;
  u8 surroundCombo_ = 0;
  u8 alwaysShowAllChannels_ = 0;
  CString outputFormat_;
  std::string outputPrinter_;
  // The texts last stored as "sum-peak" and "sum-value"; none before the first.
  std::string shownSumPeak_;
  std::string shownSumValue_;
  bool sumTextsShown_ = false;
  CTarget<CValueList*> outputList_;
  CUIParam* showAllChannelsParam_ = nullptr;
  CUIParam* thresholdParam_ = nullptr;
  CUIParam* thresholdEnabledParam_ = nullptr;
  CValueList* channelNames_ = nullptr; // not owned
};

} // namespace kel
