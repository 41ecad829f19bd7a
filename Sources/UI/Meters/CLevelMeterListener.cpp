/*
 * Takes in meter records from a visualisation exchange and turns them into per-channel and
 * per-band levels for the owner. A record passes the filters for name, group and band, is stored
 * under its channel slot and band, and is then combined two ways: over bands for the channel's
 * value and over channels for the band's. The received flags decide what takes part in those
 * combinations, so expiry and resets work mainly by clearing flags. init finds the owner and
 * subscribes, but reports to the owner stay muted until attachToOwner supplies an index.
 */
#include "UI/Meters/CLevelMeterListener.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Meters/CLevelMeterListenerOwner.h"
#include "UI/Meters/MeterNames.h"
#include "UI/Text/CValueList.h"
#include "UI/Windows/CIntervalTimer.h"

#include <cmath>

namespace kel {

CLevelMeterListener::~CLevelMeterListener() {
  releaseChannelBands(0);
}

// The event names must match the strings that init, initChilds and attachToOwner pass when they
// listen, as those strings route a timer tick or a list change to these handlers.
void CLevelMeterListener::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  addMemberEvent<&CLevelMeterListener::onAudioChannelsListUpdate>(info, "audio-channels-list-update");
  addMemberEvent<&CLevelMeterListener::onGroupPerChannelListUpdate>(info, "group-per-channel-list-update");
  addMemberEvent<&CLevelMeterListener::onUpdateTimer>(info, "update-timer");
}

f64 CLevelMeterListener::toDb(f64 linear) noexcept {
  // The factor is 20 / ln 10, because std::log is the natural logarithm. The small addend keeps
  // zero finite: 0 gives about -300, 0.5 about -6.02 and 1 about 0.
  return std::log(std::fabs(linear) + 1e-15) * 8.685889638065037;
}

f64 CLevelMeterListener::now() noexcept {
  // The factor turns nanoseconds into seconds, the unit in which inactiveTimeout_ is compared.
  return static_cast<f64>(CIntervalTimer::readClock()) * 1e-9;
}

// Frees the band storage of slots from the given one upwards; 0 frees everything, as the
// destructor does.
void CLevelMeterListener::releaseChannelBands(i32 from) noexcept {
  for (i32 i = from; i < channelBandPeaks_.count(); ++i) {
    delete channelBandPeaks_[i];
    delete channelBandLevels_[i];
  }
  // When setChannelCount grows, from lies at or beyond the end. Setting the count then would add
  // slots without objects, and the add calls that follow would land behind them.
  if (from < channelBandPeaks_.count()) {
    channelBandPeaks_.setCount(from);
    channelBandLevels_.setCount(from);
  }
}

//==== stages

CError* CLevelMeterListener::init() {
  KEL_TRY(CObject::init());
  CLevelMeterListenerOwner* owner = nullptr;
  KEL_TRY(findObjectChecked(owner, CString("^")));
  owner_ = owner;
  groupSelector_.bind(this, CString(), CString(), nullptr, CString("group-selector"));
  // The selector is required only when the attribute names one; otherwise getSelectedGroup falls
  // back to group 0.
  groupSelector_.setRequired(getAttrString("group-selector").length() > 0);
  floorLevel_ = 0.0;
  bandCountFixed_ = 0;
  ignoreOtherGroups_ = getAttrBool("is-ignore-all-channel-meters") ? 1 : 0;
  rawMode_ = getAttrBool("is-raw-mode") ? 1 : 0;
  initialBandCount_ = getAttrInt("init-band-count");
  vizName_ = getAttrString("viz-name");
  if (vizName_.length() == 0)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CLevelMeterListener_init_NoVizName Visual object name is not defined.");
  exchange_.bind(this, CString("ui.viz-exchange"), CString(), nullptr, CString());
  exchange_.setRequired(true);
  if (CVizExchange* exchange = exchange_.resolve()) {
    exchange->addListener(this, vizName_, -1, -1, -1);
    // Remembered so that detachFromOwner can compare it with the exchange then found at the path.
    subscribedTo_ = exchange;
  }
  inactiveTimeout_ = getAttrDouble("inactive-timeout");
  // Written as a negated comparison so that a NaN timeout also ends here, without a timer.
  if (!(inactiveTimeout_ > 0.01))
    return nullptr;
  CAttrMap attrs;
  // The timer's interval gets the same number as the timeout, so a channel still just inside its
  // timeout at one tick is dropped at a later one.
  attrs.findOrInsert(CString("interval"))->value.setDouble(inactiveTimeout_);
  CObject* timer = nullptr;
  KEL_TRY(createChild<CObject>(timer, getAttrString("interval-timer-tag"), CString("update-timer"), false, &attrs,
                               nullptr));
  timer_ = timer;
  listenObject(timer_->getFullName(), CString("tick"), CString("update-timer"));
  return nullptr;
}

CError* CLevelMeterListener::initChilds() {
  KEL_TRY(CObject::initChilds());
  groupPerChannelList_.listen(CString("values-changed"), CString("group-per-channel-list-update"));
  groupPerChannelList_.bind(this, CString(".group-per-channel-values"), CString("group-per-channel-list-update"),
                            nullptr, CString());
  return nullptr;
}

void CLevelMeterListener::detachFromOwner() {
  // The exchange may be gone before its displays when a tree is released
  // from the top: only an exchange still found at its path is told.
  if (subscribedTo_ != nullptr && exchange_.resolve() == subscribedTo_)
    subscribedTo_->removeListener(this, vizName_);
  // Clearing the pointer makes a repeated call skip the removal.
  subscribedTo_ = nullptr;
  CObject::detachFromOwner();
}

// The index identifies this listener in its calls to the owner. A null list leaves the earlier one
// in place. The input labels are not read here; a change in them only triggers a reset, through
// the same event as the channel list.
void CLevelMeterListener::attachToOwner(i32 index, CValueList* channelList, CValueList* inputLabels) {
  listenerIndex_ = index;
  if (channelList != nullptr) {
    channelList_ = channelList;
    listenObject(channelList->getFullName(), CString("values-changed"), CString("audio-channels-list-update"));
  }
  if (inputLabels != nullptr) {
    inputLabelList_ = inputLabels;
    listenObject(inputLabels->getFullName(), CString("values-changed"), CString("audio-channels-list-update"));
  }
  if (channelList != nullptr || inputLabels != nullptr || initialBandCount_ >= 1)
    resetMeter();
}

//==== records

void CLevelMeterListener::processVizRecord(const CString& name, CAudioVizData& record) {
  if (frozen_ != 0 || owner_ == nullptr || !(name == vizName_))
    return;
  auto* meter = dynamic_cast<CAudioVizDataMeter*>(&record);
  if (meter == nullptr)
    return;
  // Records of another group pass only if the owner shows all channels and this listener is not
  // set to ignore other groups.
  if (static_cast<i32>(meter->group) != getSelectedGroup() && (ignoreOtherGroups_ != 0 || !owner_->isShowAllChannels()))
    return;
  // A record names one channel of a module's group and one band of a
  // multiband process; indices beyond those (the all-channels mark, damaged
  // data) would only grow the arrays without bound.
  if (meter->channel >= CAudioVizData::kChannelCount || meter->subIndex >= kMaxBandCount)
    return;
  i32 band = static_cast<i32>(meter->subIndex);
  // With acceptedBand 2, a record of band 2 is stored as band 0 and records of bands 0 and 1 are
  // dropped.
  if (owner_->acceptedBand >= 0) {
    if (band != owner_->acceptedBand)
      return;
    band = 0;
  }
  const i32 recordChannel = static_cast<i32>(meter->channel);
  CString key;
  if (channelList_ != nullptr) {
    key = channelKey(meter->channel);
    // With a list, the list alone sets the number of slots, and a record whose key is not in it
    // matches none and is dropped.
    setChannelCount(channelList_->getValues().count());
  } else {
    // Without a list the count only grows here: channel 5 arriving at two slots makes six, while
    // channel 0 leaves them at two.
    setChannelCount(recordChannel + 1 > getChannelCount() ? recordChannel + 1 : getChannelCount());
  }
  const f64 t = now();
  for (i32 i = 0; i < getChannelCount(); ++i) {
    const bool match = channelList_ != nullptr ? (i < channelList_->getValues().count() &&
                                                  channelList_->getValues()[i] == key)
                                               : i == recordChannel;
    if (!match)
      continue;
    // Raw mode hands the values straight to the owner. Nothing is stored and no received flag is
    // set, so the combining and expiry code has nothing to work on.
    if (rawMode_ != 0) {
      if (listenerIndex_ >= 0)
        owner_->onRawLevel(listenerIndex_, i, meter->time, meter->level, meter->peak);
      return;
    }
    CValues& peaks = channelBandPeaks_[i]->values;
    CValues& levels = channelBandLevels_[i]->values;
    // Peaks and levels of a slot grow together; later code checks only the length of the peaks and
    // indexes both.
    if (peaks.count() < band + 1) {
      peaks.setCount(band + 1);
      levels.setCount(band + 1);
    }
    if (band >= getBandCount()) {
      // A fixed band count is not widened by records, so one of a higher band is left out of the
      // display.
      if (bandCountFixed_ != 0)
        continue;
      setBandCount(band + 1, false);
    }
    peaks[band] = meter->peak;
    levels[band] = meter->level;
    markBandChanged(band);
    // The flags must be set before computeChannelValues runs, since it refuses a channel without
    // its flag and skips bands without theirs.
    channelReceived[i] = 1;
    channelTime[i] = t;
    bandReceived[band] = 1;
    bandTime[band] = t;
    f64 p = 0.0, l = 0.0;
    if (computeChannelValues(i, p, l)) {
      const bool raw = owner_->isRawData();
      channelPeak[i] = raw ? p : toDb(p);
      channelLevel[i] = raw ? l : toDb(l);
      if (listenerIndex_ >= 0)
        owner_->onChannelLevel(listenerIndex_, i, meter->time);
    }
    if (listenerIndex_ >= 0) {
      // Bands are combined after the channel is reported, so that one refresh covers both. This
      // method returns no error, so one from the refresh is destroyed here.
      updateBandValues(meter->time);
      destroyError(owner_->refreshMeter());
    }
    return;
  }
}

// Reduces a set of linear values to one. For 3 and 4 the maximum is 4, the minimum 3, the average
// 3.5, the RMS about 3.54, and any other mode gives the sum, 7. An empty set yields the floor and
// false, which also avoids a division by zero.
bool CLevelMeterListener::combineValues(const CValues& values, i32 mode, f64& out) const {
  out = floorLevel_;
  if (values.count() == 0)
    return false;
  f64 v = 0.0;
  switch (mode) {
  case CLevelMeterListenerOwner::kComboMax:
    v = -1e15;
    for (f64 x : values)
      v = x > v ? x : v;
    break;
  case CLevelMeterListenerOwner::kComboMin:
    v = 1e15;
    for (f64 x : values)
      v = x < v ? x : v;
    break;
  case CLevelMeterListenerOwner::kComboAvg:
    for (f64 x : values)
      v += x;
    v /= values.count();
    break;
  case CLevelMeterListenerOwner::kComboRms:
    for (f64 x : values)
      v += x * x;
    v = std::sqrt(v / values.count());
    break;
  default:
    for (f64 x : values)
      v += x;
    break;
  }
  out = v;
  return true;
}

// Combines one channel over its bands, peaks with the owner's peakMode and levels with its
// levelMode. The results are linear; processVizRecord converts them to dB.
bool CLevelMeterListener::computeChannelValues(i32 channel, f64& peak, f64& level) const {
  peak = level = floorLevel_;
  if (channel < 0 || channel >= channelReceived.count() || channelReceived[channel] == 0 || owner_ == nullptr)
    return false;
  CValues peaks, levels;
  const CValues& storedPeaks = channelBandPeaks_[channel]->values;
  const CValues& storedLevels = channelBandLevels_[channel]->values;
  // Both bounds are needed: a channel's storage can be shorter than the band count when another
  // channel has delivered a higher band.
  for (i32 b = 0; b < storedPeaks.count() && b < bandReceived.count(); ++b)
    if (bandReceived[b] != 0) {
      peaks.add(storedPeaks[b]);
      levels.add(storedLevels[b]);
    }
  if (!combineValues(peaks, owner_->peakMode, peak))
    return false;
  return combineValues(levels, owner_->levelMode, level);
}

// The counterpart across channels: it takes the same band from each channel that has data.
bool CLevelMeterListener::computeBandValues(i32 band, f64& peak, f64& level) const {
  peak = level = floorLevel_;
  if (band < 0 || band >= bandReceived.count() || bandReceived[band] == 0 || owner_ == nullptr)
    return false;
  CValues peaks, levels;
  for (i32 c = 0; c < channelBandPeaks_.count() && c < channelReceived.count(); ++c) {
    // A channel that has not stored this band yet is left out rather than counted as zero; band 2
    // needs at least three entries.
    if (channelReceived[c] == 0 || channelBandPeaks_[c]->values.count() < band + 1)
      continue;
    peaks.add(channelBandPeaks_[c]->values[band]);
    levels.add(channelBandLevels_[c]->values[band]);
  }
  if (!combineValues(peaks, owner_->peakMode, peak))
    return false;
  return combineValues(levels, owner_->levelMode, level);
}

void CLevelMeterListener::markBandChanged(i32 band) {
  const i32 old = bandChanged_.count();
  // The flags may be shorter than the band index, so they are extended first, with the new entries
  // marked as changed.
  if (band + 1 > old) {
    bandChanged_.setCount(band + 1);
    for (i32 b = old; b <= band; ++b)
      bandChanged_[b] = 1;
  }
  bandChanged_[band] = 1;
}

// Recomputes only bands marked since their last report, so a record for one band does not cause
// all to be recombined.
void CLevelMeterListener::updateBandValues(f64 time) {
  for (i32 b = 0; b < getBandCount() && b < bandChanged_.count(); ++b) {
    if (bandChanged_[b] == 0)
      continue;
    f64 p = 0.0, l = 0.0;
    // A band that cannot be computed keeps its mark and is tried again with a later record.
    if (!computeBandValues(b, p, l))
      continue;
    bandPeak[b] = p;
    bandLevel[b] = l;
    bandChanged_[b] = 0;
    if (listenerIndex_ >= 0)
      owner_->onBandLevel(listenerIndex_, b, time);
  }
}

//==== counts and resets

bool CLevelMeterListener::setChannelCount(i32 n) {
  if (n < 0)
    n = 0;
  const i32 old = getChannelCount();
  if (n == old)
    return false;
  // Storage of dropped slots is freed first; when the count grows, this does nothing and the loop
  // below adds one pair of objects per new slot. The pointer arrays thus stay as long as the
  // channel arrays.
  releaseChannelBands(n);
  channelReceived.setCount(n);
  channelTime.setCount(n);
  channelPeak.setCount(n);
  channelLevel.setCount(n);
  for (i32 i = old; i < n; ++i) {
    channelReceived[i] = 0;
    channelPeak[i] = toDb(floorLevel_);
    channelLevel[i] = toDb(floorLevel_);
    channelBandPeaks_.add(new CBandValues);
    channelBandLevels_.add(new CBandValues);
  }
  if (owner_ != nullptr) {
    // Tells the owner that the layout has changed; the early return above keeps an unchanged count
    // from doing so.
    owner_->dirty = 1;
    if (listenerIndex_ >= 0)
      owner_->onChannelCountChanged(listenerIndex_);
  }
  return true;
}

// With fixed set, n also becomes the count that resetMeter returns to, and records can no longer
// widen it until a reset clears the fixed flag.
void CLevelMeterListener::setBandCount(i32 n, bool fixed) {
  if (n < 0)
    n = 0;
  const i32 old = getBandCount();
  bandReceived.setCount(n);
  bandTime.setCount(n);
  bandPeak.setCount(n);
  bandLevel.setCount(n);
  for (i32 b = old; b < n; ++b) {
    bandPeak[b] = bandLevel[b] = floorLevel_;
    bandReceived[b] = 0;
  }
  // The change flags have their own old length, because markBandChanged can extend them
  // independently of the other band arrays.
  const i32 changed = bandChanged_.count();
  bandChanged_.setCount(n);
  for (i32 b = changed; b < n; ++b)
    bandChanged_[b] = 1;
  if (fixed) {
    initialBandCount_ = n;
    bandCountFixed_ = 1;
  }
  // Only a new count changes the meter's geometry (a density display would
  // lose its histograms on every record otherwise).
  if (owner_ != nullptr && n != old)
    owner_->dirty = 1;
}

// Keeps the channel and band counts but empties the stored values. With the change marks cleared,
// bands are not reported again until a record marks them.
void CLevelMeterListener::resetBandValues() {
  for (i32 b = 0; b < getBandCount(); ++b) {
    bandPeak[b] = bandLevel[b] = floorLevel_;
    bandReceived[b] = 0;
  }
  for (u8& c : bandChanged_)
    c = 0;
  for (i32 i = 0; i < channelBandPeaks_.count(); ++i) {
    channelBandPeaks_[i]->values.clear();
    channelBandLevels_[i]->values.clear();
  }
}

// Reports with index -1 in place of a channel or band. Raw mode uses only the raw call, matching
// the route its records take.
void CLevelMeterListener::notifyReset() {
  if (listenerIndex_ < 0 || owner_ == nullptr)
    return;
  if (rawMode_ != 0) {
    owner_->onRawLevel(listenerIndex_, -1, 0.0, 0.0, 0.0);
    return;
  }
  owner_->onChannelLevel(listenerIndex_, -1, 0.0);
  owner_->onBandLevel(listenerIndex_, -1, -1.0);
  destroyError(owner_->refreshMeter());
}

// Does nothing while frozen, so the last picture stays. Otherwise the counts are settled first,
// then the values, and the owner is told last so that it reads the finished state.
void CLevelMeterListener::resetMeter() {
  if (frozen_ != 0)
    return;
  bandCountFixed_ = 0;
  for (u8& r : bandReceived)
    r = 0;
  for (u8& r : channelReceived)
    r = 0;
  if (channelList_ != nullptr)
    setChannelCount(channelList_->getValues().count());
  // Bands added by records are given up again: with an initial count of 4, a meter that grew to 6
  // returns to 4.
  setBandCount(initialBandCount_, false);
  resetBandValues();
  // Every displayed channel shows silence again.
  for (i32 i = 0; i < getChannelCount(); ++i)
    channelPeak[i] = channelLevel[i] = owner_ != nullptr && owner_->isRawData() ? floorLevel_ : toDb(floorLevel_);
  notifyReset();
}

void CLevelMeterListener::setFrozen(bool frozen) {
  const u8 value = frozen ? 1 : 0;
  if (value == frozen_)
    return;
  // The flag must change before resetMeter is called, which would return at once while it is still
  // set. The reset on unfreezing clears values from before the freeze, as records in between were
  // dropped.
  frozen_ = value;
  if (value == 0)
    resetMeter();
}

//==== events

bool CLevelMeterListener::isExchangeRunning() {
  CVizExchange* exchange = exchange_.resolve();
  // An exchange that cannot be found counts as running, so old values still expire. One that is
  // found but stopped suspends expiry, and the last values stay.
  return exchange == nullptr || exchange->isStarted();
}

CError* CLevelMeterListener::onUpdateTimer() {
  if (inactiveTimeout_ < 0.01 || !isExchangeRunning())
    return nullptr;
  const f64 t = now();
  bool anyActive = false, anyExpired = false;
  for (i32 b = 0; b < getBandCount(); ++b) {
    if (bandReceived[b] == 0)
      continue;
    // With a timeout of 0.5, a band last heard at 10.0 survives a tick at 10.4 and expires at
    // 10.5.
    if (t - bandTime[b] < inactiveTimeout_) {
      anyActive = true;
    } else {
      bandReceived[b] = 0;
      anyExpired = true;
    }
  }
  // The owner is told only when the last active band goes. A band expiring while others are active
  // just loses its flag and drops out of later combinations.
  if (!anyActive && anyExpired && listenerIndex_ >= 0 && owner_ != nullptr) {
    owner_->onBandLevel(listenerIndex_, -1, -1.0);
    KEL_TRY(owner_->refreshMeter());
  }
  anyActive = anyExpired = false;
  for (i32 i = 0; i < getChannelCount(); ++i) {
    if (channelReceived[i] == 0)
      continue;
    if (t - channelTime[i] < inactiveTimeout_) {
      anyActive = true;
    } else {
      channelReceived[i] = 0;
      anyExpired = true;
    }
  }
  // Likewise, the full reset waits until no channel is active, so one silent channel does not wipe
  // its neighbours.
  if (!anyActive && anyExpired)
    resetMeter();
  return nullptr;
}

CError* CLevelMeterListener::onGroupPerChannelListUpdate() {
  CValueList* list = groupPerChannelList_.resolve();
  if (list == nullptr)
    return nullptr;
  channelGroups.clear();
  const CStringList& items = list->getValues();
  for (i32 i = 0; i < items.count(); ++i) {
    const i32 g = items[i].parseInt(-1);
    if (g >= 0)
      channelGroups.add(g);
  }
  if (owner_ == nullptr)
    return nullptr;
  owner_->onChannelGroupsChanged();
  // The same condition as the group filter in processVizRecord: where other groups are not shown,
  // channels assigned to them lose their data flag.
  if (ignoreOtherGroups_ != 0 || !owner_->isShowAllChannels()) {
    bool differed = false;
    const i32 selected = getSelectedGroup();
    for (i32 i = 0; i < channelGroups.count(); ++i)
      if (channelGroups[i] != selected) {
        differed = true;
        if (i < channelReceived.count())
          channelReceived[i] = 0;
      }
    if (differed && listenerIndex_ >= 0)
      owner_->onBandLevel(listenerIndex_, -1, 0.0);
  }
  return nullptr;
}

CError* CLevelMeterListener::onAudioChannelsListUpdate() {
  // The reset reads the list's new length; stored values are discarded because a slot may now
  // stand for another channel.
  resetMeter();
  return nullptr;
}

i32 CLevelMeterListener::getSelectedGroup() {
  CParamGroupSelector* selector = groupSelector_.resolve();
  return selector != nullptr ? selector->getSelectedGroup() : 0;
}

//==== reading

bool CLevelMeterListener::getChannelLevel(i32 channel, bool peak, f64& out) const {
  if (channel < 0 || getChannelCount() == 0 || channel >= getChannelCount()) {
    out = toDb(floorLevel_);
    return false;
  }
  // A channel that expired while others stayed active still yields its last value here; only the
  // false result shows that it is out of date.
  out = peak ? channelPeak[channel] : channelLevel[channel];
  return channelReceived[channel] != 0;
}

// The mean is taken over the stored values, not over linear amplitudes: channels at -6 and -12 dB
// give -9 for mode 0, -6 for a positive mode and -12 for a negative one.
f64 CLevelMeterListener::getCombinedChannelLevel(bool peak, i32 mode) const {
  f64 v = mode == 0 ? 0.0 : (mode > 0 ? -300.0 : 300.0);
  i32 n = 0;
  for (i32 i = 0; i < getChannelCount(); ++i) {
    if (channelReceived[i] == 0)
      continue;
    const f64 x = peak ? channelPeak[i] : channelLevel[i];
    if (mode == 0)
      v += x;
    else if (mode > 0)
      v = x > v ? x : v;
    else
      v = x < v ? x : v;
    ++n;
  }
  // Guards the division and keeps the starting value of 300 from being returned as a minimum.
  if (n == 0)
    return kSilenceDb;
  return mode == 0 ? v / n : v;
}

} // namespace kel
