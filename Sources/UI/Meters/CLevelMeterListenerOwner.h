#pragma once
// CLevelMeterListenerOwner: the part of a tree object that owns level-meter
// listeners (its CLevelMeterListener children) and decides how their
// channels and bands combine. The owning object supplies "combo-mode" and
// "combo-mode-peak" (sum, max, min, avg, rms), optionally the channel
// routing lists, and overrides the notifications it cares about.
//
// Call sequence: constructed with the owning object; the owning class sets
// the accepted band and the show-all flag, then calls initOwner from its
// initChilds, after the listener children ran their init.
//
// Ownership: the listeners are children of the owning object; the owner only
// points at them. Threads: user-interface thread only.

#include "Core/CError.h"
#include "Core/CSmallArray.h"
#include "Core/Tree/CCheckedObject.h"
#include "Core/KelTypes.h"

namespace kel {

class CLevelMeterListener;
class CObject;

class CLevelMeterListenerOwner : public CCheckedObject {
public:
  // Combination modes of levels and peaks.
  enum : i32 { kComboSum = 0, kComboMax = 1, kComboMin = 2, kComboAvg = 3, kComboRms = 4 };

  CLevelMeterListenerOwner() = default;
  ~CLevelMeterListenerOwner() override = default;
  CLevelMeterListenerOwner(const CLevelMeterListenerOwner&) = delete;
  CLevelMeterListenerOwner& operator=(const CLevelMeterListenerOwner&) = delete;

  // Reads the modes and routing lists of object and attaches its listener
  // children in child order (indexes 0, 1, ...).
  [[nodiscard]] CError* initOwner(CObject* object);

  // The code of a mode name, or -1 (names are compared exactly).
  static i32 comboModeOf(const CString& name) noexcept;

  //==== notifications from the listeners (defaults do nothing)
  [[nodiscard]] virtual CError* refreshMeter() { return nullptr; }
  virtual void onBandLevel(i32 listenerIndex, i32 band, f64 time) {
    (void)listenerIndex, (void)band, (void)time;
  }
  virtual void onChannelLevel(i32 listenerIndex, i32 channel, f64 time) {
    (void)listenerIndex, (void)channel, (void)time;
  }
  virtual void onRawLevel(i32 listenerIndex, i32 channel, f64 time, f64 level, f64 peak) {
    (void)listenerIndex, (void)channel, (void)time, (void)level, (void)peak;
  }
  virtual bool isInverted() { return false; }
  virtual bool isMultibandDisplay() { return false; }
  // Listeners keep linear channel values instead of dB when true.
  virtual bool isRawData() { return false; }
  virtual bool isShowAllChannels() { return showAllChannels != 0; }
  virtual bool isZeroBase() { return false; }
  virtual void onChannelCountChanged(i32 listenerIndex) { (void)listenerIndex; }
  virtual void onChannelGroupsChanged() {}

  i32 getListenerCount() const noexcept { return listeners.count(); }
  CLevelMeterListener* getListener(i32 i) const noexcept { return listeners[i]; }

  i32 acceptedBand = -1; // -1: every band
  u8 showAllChannels = 0;
  CSmallArray<CLevelMeterListener*, 8 * sizeof(void*)> listeners;
  u8 dirty = 1; // a channel or band count changed
  i32 levelMode = kComboSum;
  i32 peakMode = kComboMax;
};

} // namespace kel
