/*
 * Turns listener values into texts and threshold positions for a meter. init reads the attributes
 * once, and initChilds insists on at least one listener; after that the class only reacts.
 * refreshMeter writes the channel texts and then reduces listener 0 to one peak and one level,
 * while updateThresholds rebuilds the threshold map after changes of band, group, channel count or
 * threshold parameter. Every dB text passes through printLevel with a printer string that
 * levelPrinter has checked. Ui-params are stored by name in setSingleUIParam and later recognised
 * by pointer, and freezing is handed on to all listeners.
 */
#include "UI/Meters/CLevelMeterBase.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Meters/CLevelMeterListener.h"
#include "UI/Text/CValueList.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kel {

namespace {

bool isDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

} // namespace

CLevelMeterBase::~CLevelMeterBase() = default;

void CLevelMeterBase::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  info->addAttrHandler(CString("accept-single-band"),
                       &callMemberAttr<&CLevelMeterBase::attrAcceptSingleBand>);
  addMemberEvent<&CLevelMeterBase::onFreeze>(info, "freeze");
  addMemberEvent<&CLevelMeterBase::onGroupChange>(info, "group-change");
}

//==== texts

bool CLevelMeterBase::isLevelFormat(const CString& format) {
  const std::string f = format.toStdString();
  i32 conversions = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%')
      continue;
    // Steps onto the character after '%'. For "%%" the loop's own ++i then skips the second sign;
    // a lone '%' at the end falls through to the end-of-text check below and is refused.
    ++i;
    if (i < f.size() && f[i] == '%')
      continue;
    while (i < f.size() && (f[i] == '-' || f[i] == '+' || f[i] == ' ' || f[i] == '#' || f[i] == '0'))
      ++i;
    // The third digit ends the scan: "%99f" passes and "%100f" does not.
    for (int d = 0; i < f.size() && isDigit(f[i]); ++d, ++i)
      if (d == 2)
        return false;
    // A point without digits passes, as in "%.f", which printf reads as precision zero.
    if (i < f.size() && f[i] == '.') {
      ++i;
      for (int d = 0; i < f.size() && isDigit(f[i]); ++d, ++i)
        if (d == 2)
          return false;
    }
    if (i >= f.size())
      return false;
    // '*' and length modifiers such as 'L' end in the default branch. They would make snprintf
    // expect an int or a long double, while printLevel passes exactly one double.
    switch (f[i]) {
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      ++conversions;
      break;
    default:
      return false;
    }
  }
  // "%0.1f dB" counts 1 and passes; "100%%" counts 0 and "%f %f" counts 2, so both are refused.
  return conversions == 1;
}

std::string CLevelMeterBase::levelPrinter(const CString& format) {
  if (format.length() == 0)
    return std::string();
  return isLevelFormat(format) ? format.toStdString() : std::string("%0.1f");
}

void CLevelMeterBase::printLevel(f64 db, const std::string& printer, std::string& out) {
  out.clear();
  // Tested before the empty printer, so a very low level reads "-inf" even when the format is
  // empty.
  if (db < -222.1) {
    out = "-inf";
    return;
  }
  if (printer.empty())
    return;
  // snprintf cuts longer results to 31 characters plus the terminator; only a negative result
  // counts as failure and leaves out empty.
  char buffer[32];
  const int n = std::snprintf(buffer, sizeof buffer, printer.c_str(), db);
  if (n < 0)
    return;
  out = buffer;
  // "-0.0" has nothing but dots and zeros after the sign and becomes "0.0"; "-0.5" stops at the 5
  // and keeps its sign.
  if (!out.empty() && out[0] == '-' && out.find_first_not_of(".0", 1) == std::string::npos)
    out.erase(0, 1);
}

CString CLevelMeterBase::formatLevel(f64 db, const CString& format) {
  std::string text;
  printLevel(db, levelPrinter(format), text);
  return CString::fromUTF8(text);
}

//==== stages

CError* CLevelMeterBase::init() {
  KEL_TRY(CView::init());
  groupSelector_.listen(CString("group-change"), CString("group-change"));
  groupSelector_.bind(this, CString(), CString(), nullptr, CString("group-selector"));
  // The selector is mandatory only when the attribute names one; otherwise updateThresholds works
  // with group 0.
  groupSelector_.setRequired(getAttrString("group-selector").length() > 0);
  acceptedBand = getAttrInt("accept-single-band");
  alwaysShowAllChannels_ = getAttrBool("is-always-show-all-channels") ? 1 : 0;
  // Starting value only. The show-all-channels parameter may change it later, but not while the
  // "always" attribute is set.
  showAllChannels = alwaysShowAllChannels_;
  exportPeaks_ = getAttrBool("is-export-peaks") ? 1 : 0;
  inverted_ = getAttrBool("is-inverted") ? 1 : 0;
  multibandDisplay_ = getAttrBool("is-multiband-display") ? 1 : 0;
  rawData_ = getAttrBool("is-raw-data") ? 1 : 0;
  surroundCombo_ = getAttrBool("is-surround-combo") ? 1 : 0;
  hasThresholdBridge_ = getAttrString("threshold-bridge").length() > 0 ? 1 : 0;
  thresholdInverse_ = getAttrBool("is-threshold-inverse") ? 1 : 0;
  zeroBase_ = getAttrBool("is-zerobase") ? 1 : 0;
  outputFormat_ = getAttrString("out-format");
  // The format is checked once here, so printLevel can use the result for every record without
  // parsing it again.
  outputPrinter_ = levelPrinter(outputFormat_);
  outputList_.bind(this, CString(), CString(), nullptr, CString("out-value-list"));
  return nullptr;
}

CError* CLevelMeterBase::initChilds() {
  KEL_TRY(CView::initChilds());
  KEL_TRY(initOwner(this));
  if (getAttrBool("use-channel-routing")) {
    CValueList* names = nullptr;
    KEL_TRY(findObjectByAttr(names, CString("audio-channels-names"), true));
    channelNames_ = names;
  }
  updateThresholds();
  if (listeners.count() == 0)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CLevelMeterBase_init_NoListeners At least one listener object is required.");
  // Applies the current element count at once, so the listeners have their channel or band count
  // without waiting for a first parameter change.
  if (corrFreqsParam_ != nullptr)
    KEL_TRY(handleSingleUIParam(corrFreqsParam_, 0, 0));
  return nullptr;
}

void CLevelMeterBase::detachFromOwner() {
  // Switches the freeze source off before the view leaves its owner. This method cannot return an
  // error, so a failed attribute write is discarded.
  if (CObject* source = freezeSource_.resolve())
    destroyError(source->setAttrInt(CString("is-active"), 0));
  CView::detachFromOwner();
}

void CLevelMeterBase::setSingleUIParam(CUIParam* uiParam) {
  const CString name = uiParam->getName();
  if (name == CString("ui-param-corr-freqs"))
    corrFreqsParam_ = uiParam;
  else if (name == CString("ui-param-show-all-channels"))
    showAllChannelsParam_ = uiParam;
  else if (name == CString("ui-param-threshold"))
    thresholdParam_ = uiParam;
  else if (name == CString("ui-param-threshold-enabled"))
    thresholdEnabledParam_ = uiParam;
}

CError* CLevelMeterBase::handleSingleUIParam(CUIParam* uiParam, i32, i32) {
  if (uiParam == corrFreqsParam_) {
    const i32 n = uiParam->getElementCount();
    for (CLevelMeterListener* l : listeners) {
      if (multibandDisplay_ != 0)
        l->setBandCount(n, true);
      else
        l->setChannelCount(n);
    }
    updateThresholds();
  } else if (uiParam == showAllChannelsParam_) {
    if (alwaysShowAllChannels_ == 0)
      showAllChannels = uiParam->getPlainValue(0)[0] >= 0.5 ? 1 : 0;
  } else if (uiParam == thresholdParam_ || uiParam == thresholdEnabledParam_) {
    updateThresholds();
  }
  return nullptr;
}

void CLevelMeterBase::updateThresholds() {
  if (hasThresholdBridge_ == 0 || listeners.count() == 0)
    return;
  // Clearing and invalidating come before the enabled check, so switching thresholds off empties
  // the map and repaints without the old marks.
  thresholds_.clear();
  invalidate();
  // A band of zero or below reads element 0.
  const i32 element = acceptedBand > 0 ? acceptedBand : 0;
  if (thresholdEnabledParam_ != nullptr && thresholdEnabledParam_->getPlainValue(element)[0] < 0.5)
    return;
  currentThresholdPosition_ = 0;
  // Without a threshold ui-param there is nothing to show.
  if (thresholdParam_ == nullptr)
    return;
  CParamGroupSelector* selector = groupSelector_.resolve();
  const i32 selected = selector != nullptr ? selector->getSelectedGroup() : 0;
  const CParamBridge* bridge = thresholdParam_->getBridge();
  // With a shared threshold the current position stays 0, whichever group is selected.
  const bool shared = thresholdParam_->checkActivity() && bridge != nullptr && bridge->isSingleGroup();
  i32 position = 0;
  for (i32 g : listeners[0]->channelGroups) {
    // Channels of group -1 get no entry and do not advance the position: groups {0, -1, 2} fill
    // positions 0 and 1.
    if (g == -1)
      continue;
    CString text;
    thresholdParam_->getValueText(element, text, 0, g);
    f64 value = 0.0;
    const std::string digits = text.toStdString();
    char* end = nullptr;
    // strtod takes the leading number, so "-12.5 dB" gives -12.5. When nothing could be read, end
    // still equals the start and the value becomes 0.
    value = std::strtod(digits.c_str(), &end);
    if (end == digits.c_str())
      value = 0.0;
    thresholds_.findOrInsert(position)->value = thresholdInverse_ != 0 ? -value : value;
    if (g == selected && !shared)
      currentThresholdPosition_ = position;
    ++position;
  }
}

//==== values

CError* CLevelMeterBase::exportChannelTexts() {
  CValueList* list = outputList_.resolve();
  if (list == nullptr || listeners.count() == 0)
    return nullptr;
  const CLevelMeterListener& l = *listeners[0];
  CStringList texts;
  for (i32 i = 0; i < l.getChannelCount(); ++i) {
    f64 v = -300.0;
    bool has = l.getChannelLevel(i, exportPeaks_ != 0, v);
    if (!has) {
      // A channel without data shows another channel of its group.
      if (i < l.channelGroups.count()) {
        // The first other channel of the same group that has data wins, searched from channel 0
        // upwards. The count checks are needed because channelGroups may be shorter than the
        // channel count.
        for (i32 j = 0; j < l.getChannelCount() && j < l.channelGroups.count() && !has; ++j)
          if (j != i && l.channelGroups[j] == l.channelGroups[i])
            has = l.getChannelLevel(j, exportPeaks_ != 0, v);
      }
    }
    std::string text;
    // A channel without any data gets an empty text, not "-inf". It is still added, so list index
    // and channel number stay equal.
    if (has)
      printLevel(v, outputPrinter_, text);
    texts.add(CString::fromUTF8(text));
  }
  KEL_TRY(list->setValues(texts));
  return nullptr;
}

CError* CLevelMeterBase::refreshMeter() {
  KEL_TRY(exportChannelTexts());
  f64 peak = 0.0, level = 0.0;
  if (listeners.count() > 0) {
    const CLevelMeterListener& l = *listeners[0];
    f64 sum = 0.0;
    i32 count = 0;
    bool first = true;
    for (i32 i = 0; i < l.getChannelCount(); ++i) {
      f64 weight = 1.0;
      if (surroundCombo_ != 0 && channelNames_ != nullptr) {
        const CStringList& names = channelNames_->getValues();
        const CString name = i < names.count() ? names[i] : CString();
        if (name == CString("lfe"))
          continue;
        if (name == CString("ls") || name == CString("rs"))
          weight = 1.41;
      }
      f64 p = 0.0, v = 0.0;
      if (!l.computeChannelValues(i, p, v))
        continue;
      // The first counted channel sets the peak directly; otherwise the initial 0.0 would win
      // every minimum of positive values.
      if (first)
        peak = p;
      else if (peakMode == kComboMin)
        peak = p < peak ? p : peak;
      else
        peak = p > peak ? p : peak;
      first = false;
      // Only the rms sum is weighted, and it is divided by the plain channel count: a front and an
      // "ls" channel both at 1.0 give sqrt((1 + 1.41) / 2), about 1.1.
      sum += levelMode == kComboRms ? v * v * weight : v;
      ++count;
    }
    // With no counted channel the level stays 0, which avoids dividing by zero; the texts are
    // still published.
    if (count > 0) {
      level = sum / count;
      if (levelMode == kComboRms)
        level = std::sqrt(level);
    }
  }
  sumPeak_ = rawData_ != 0 ? peak : CLevelMeterListener::toDb(peak);
  sumValue_ = rawData_ != 0 ? level : CLevelMeterListener::toDb(level);
  static const CString kSumPeak("sum-peak");
  static const CString kSumValue("sum-value");
  KEL_TRY(publishLevel(kSumPeak, sumPeak_, shownSumPeak_));
  KEL_TRY(publishLevel(kSumValue, sumValue_, shownSumValue_));
  // Set only after both texts were stored. If either store fails, the next refresh writes both
  // again.
  sumTextsShown_ = true;
  return nullptr;
}

CError* CLevelMeterBase::publishLevel(const CString& name, f64 db, std::string& shown) {
  std::string text;
  printLevel(db, outputPrinter_, text);
  // The flag matters for the first call: an empty format yields an empty text, which would equal
  // the empty initial value and never be stored.
  if (sumTextsShown_ && text == shown)
    return nullptr;
  KEL_TRY(setAttrText(name, CString::fromUTF8(text)));
  // Updated only after a successful store, so a failed one is tried again with the next record.
  shown = std::move(text);
  return nullptr;
}

//==== handlers

CError* CLevelMeterBase::attrAcceptSingleBand(CAttrValue& value) {
  acceptedBand = value.getInt();
  updateThresholds();
  return nullptr;
}

CError* CLevelMeterBase::onFreeze(CAttrMap* data) {
  const CString source = data != nullptr ? kel::getAttrString(*data, CString("source")) : CString();
  // Dropped first, so a message without a source leaves none bound and later resets no longer
  // reach the previous one.
  freezeSource_.unbind();
  if (source.length() > 0)
    freezeSource_.bind(this, source, CString(), nullptr, CString());
  // Without a readable state the event freezes. With one the sense is reversed: state true
  // releases the listeners and false freezes them.
  bool frozen = true;
  if (CAttrValue* state = data != nullptr ? findAttrValue(*data, CString("state")) : nullptr) {
    const bool on = state->getBool();
    if (state->hasValid(CAttrValue::kValidBool))
      frozen = !on;
  }
  for (CLevelMeterListener* l : listeners)
    l->setFrozen(frozen);
  return nullptr;
}

CError* CLevelMeterBase::onGroupChange() {
  // An error here returns before the listeners are released and the thresholds rebuilt.
  if (CObject* source = freezeSource_.resolve())
    KEL_TRY(source->setAttrInt(CString("is-active"), 0));
  for (CLevelMeterListener* l : listeners)
    l->setFrozen(false);
  // The selected group decides the current threshold position, so it must be worked out again.
  updateThresholds();
  return nullptr;
}

} // namespace kel
