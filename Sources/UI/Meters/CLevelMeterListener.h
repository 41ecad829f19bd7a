#pragma once
// CLevelMeterListener ("ui:level-meter-listener"): the user-interface end of
// one meter of the audio side. It subscribes to "viz-name" at the
// visualisation exchange, keeps the last level and peak of every band of
// every displayed channel, combines them across bands (per channel) and
// across channels (per band) with its owner's modes, lets channels and bands
// expire after "inactive-timeout" seconds without records, and tells its
// owner (its parent, a CLevelMeterListenerOwner) what changed.
//
// Index spaces: a record's channel is the internal channel c; the displayed
// channel is its slot here: c itself, or, with the owner's channel list
// (routing labels), the position of c's channel key (the character 49 + c)
// in that list. Records of channels beyond a group's 32 or of bands from
// kMaxBandCount on are dropped. A band is the record's band, or 0 when the owner accepts a
// single band (records of other bands are dropped).
//
// Values: per channel and band linear as received; channel level and peak in
// dB (20 log10(|x| + 1e-15); -300 for no data) unless the owner wants raw
// data; band level and peak always linear.
//
// Attributes (read by init): "viz-name" (required), "group-selector",
// "is-ignore-all-channel-meters", "is-raw-mode", "init-band-count",
// "inactive-timeout" (0.01 or less: no expiry), "interval-timer-tag".
// Events: "audio-channels-list-update", "group-per-channel-list-update",
// "update-timer". The selected group is asked of the group selector when a
// record or a group list arrives (group 0 without a selector).
//
// Ownership: the listener owns its arrays and its timer child; the owner,
// the exchange, the lists and the group selector are only referred to.
// Threads: user-interface thread only.

#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CTarget.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Binding/CVizExchange.h"

namespace kel {

class CLevelMeterListenerOwner;
class CValueList;

class CLevelMeterListener : public CObject, public CVizListener {
public:
  using CObject::operator new;
  using CObject::operator delete;
  using CValues = CSmallArray<f64, 8 * sizeof(f64)>;
  using CFlags = CSmallArray<u8, 64>;

  static constexpr f64 kSilenceDb = -300.0;
  // Records of bands from here on are dropped.
  static constexpr u32 kMaxBandCount = 256;

  CLevelMeterListener() = default;
  ~CLevelMeterListener() override;

  static void registerClassInfo(CObjectClassInfo* info);
  // 20 log10(|x| + 1e-15).
  static f64 toDb(f64 linear) noexcept;

  //==== overrides
  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void detachFromOwner() override;
  void onVizInactive() override { resetMeter(); }
  void onVizRecord(const CString& name, CAudioVizData& record) override { processVizRecord(name, record); }

  //==== own operations
  virtual void resetMeter();
  virtual void processVizRecord(const CString& name, CAudioVizData& record);
  [[nodiscard]] virtual CError* onAudioChannelsListUpdate();
  [[nodiscard]] virtual CError* onGroupPerChannelListUpdate();
  [[nodiscard]] virtual CError* onUpdateTimer();

  //==== called by the owner
  void attachToOwner(i32 index, CValueList* channelList, CValueList* inputLabels);
  // out = the channel's peak or level; true when it has data. Channel -1 or
  // no channels: the floor in dB and false.
  bool getChannelLevel(i32 channel, bool peak, f64& out) const;
  // Over channels with data: mode 0 the mean, > 0 the largest, < 0 the
  // smallest; -300 when none has data.
  f64 getCombinedChannelLevel(bool peak, i32 mode) const;
  bool computeChannelValues(i32 channel, f64& peak, f64& level) const;
  bool computeBandValues(i32 band, f64& peak, f64& level) const;
  void resetBandValues();
  // false when n is the current count.
  bool setChannelCount(i32 n);
  void setBandCount(i32 n, bool fixed);
  void setFrozen(bool frozen);

  //==== state the owning views read
  i32 getChannelCount() const noexcept { return channelLevel.count(); }
  i32 getBandCount() const noexcept { return bandLevel.count(); }
  i32 getSelectedGroup();
  const CString& getVizName() const noexcept { return vizName_; }
  CObject* getTimer() const noexcept { return timer_; }
  bool isFrozen() const noexcept { return frozen_ != 0; }
  CValueList* getChannelList() const noexcept { return channelList_; }
  CValueList* getInputLabelList() const noexcept { return inputLabelList_; }

  CFlags bandReceived;
  CValues bandTime;
  CValues bandPeak;  // linear
  CValues bandLevel; // linear
  CFlags channelReceived;
  CValues channelTime;
  CValues channelPeak;  // dB, or linear when the owner wants raw data
  CValues channelLevel; // likewise
  CSmallArray<i32, 16 * sizeof(i32)> channelGroups;

private:
  struct CBandValues : public CKelMemAllocator {
    CValues values;
  };
  // Seconds of the clock the interval timers read.
  static f64 now() noexcept;
  bool combineValues(const CValues& values, i32 mode, f64& out) const;
  void markBandChanged(i32 band);
  void updateBandValues(f64 time);
  void notifyReset();
  bool isExchangeRunning();
  void releaseChannelBands(i32 from) noexcept;

  CValueList* channelList_ = nullptr;    // not owned
  CValueList* inputLabelList_ = nullptr; // not owned
  CSmallArray<CBandValues*, 8 * sizeof(void*)> channelBandPeaks_;
  CSmallArray<CBandValues*, 8 * sizeof(void*)> channelBandLevels_;
  f64 floorLevel_ = 0.0;
  CTarget<CValueList*> groupPerChannelList_;
  f64 inactiveTimeout_ = 0.0;
  i32 initialBandCount_ = 0;
  CFlags bandChanged_;
  u8 frozen_ = 0;
  u8 ignoreOtherGroups_ = 0;
  u8 bandCountFixed_ = 0;
  u8 rawMode_ = 0;
  i32 listenerIndex_ = -1;
  CLevelMeterListenerOwner* owner_ = nullptr; // the parent
  CTarget<CParamGroupSelector*> groupSelector_;
  CObject* timer_ = nullptr; // child
  CTarget<CVizExchange*> exchange_;
  CVizExchange* subscribedTo_ = nullptr;
  CString vizName_;
};

} // namespace kel
