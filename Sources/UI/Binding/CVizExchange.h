#pragma once
// CVizExchange ("ui:viz-exchange"): fetches visualisation data from the audio
// side and hands it to the displays (meters, spectra), which subscribe under
// a visualisation name with an export-slot, group and channel filter.
//
// On every tick of its own update timer (child "timer", tag from "timer-tag",
// rate "fps") it counts inactivity, measures the rate at which it really
// ticks (two smoothing stages, then a step that follows large differences
// quickly and small ones slowly; 1 to 144 per second) and asks the interface
// client for new data with that rate. Records stamped later than the audio
// time of the reply that brought them are held back until a reply reaches
// their time. A subscriber that received data and then gets none for
// "inactive-timeout" seconds (ticks counted at the timer rate) is told
// onVizInactive once; "clear-client" tells every subscriber at once.
// A second of ticks in which no record reached a subscriber lets its timer
// rest (CUpdateTimer::noteWork): the requests go on at the resting period,
// and the first record that reaches a subscriber wakes the timer. Ticks of
// a resting timer leave the rate measured as it was.
//
// Attributes: "fps", "inactive-timeout", "timer-tag", "interface-client"
// (the CAudioInterfaceClient; without one the exchange subscribes and
// requests nothing). Local event "export-slot-names-changed" after new export
// slot names were stored.
//
// Threads: the user-interface thread only. Ownership: listeners belong to
// the displays, which remove themselves before they go; held-back records
// are owned (one reference each).

#include "Other/Link/CAudioVizData.h"
#include "Core/Tree/CCheckedObject.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Other/Link/CAudioInterfaceClient.h"

namespace kel {

class CVizListener : public CCheckedObject {
public:
  // The display's data stopped or was cleared: it shows its empty state.
  virtual void onVizInactive() = 0;
  // One record, lent for the call; a display that keeps it takes a reference.
  virtual void onVizRecord(const CString& name, CAudioVizData& record) = 0;
};

class CVizExchange : public CObject, public CAudioInterfaceVizProcessor {
public:
  using CObject::operator new;
  using CObject::operator delete;

  CVizExchange();
  ~CVizExchange() override;

  // CObject's registration, "fps" and "on-timer".
  static void registerClassInfo(CObjectClassInfo* info);

  //==== overrides
  [[nodiscard]] CError* init() override;
  void onRelease() override;
  [[nodiscard]] virtual CError* attrFps(CAttrValue& value);
  [[nodiscard]] virtual CError* onOnTimer();
  // One tick at the clock reading now (nanoseconds); onOnTimer passes the
  // monotonic clock.
  void tick(u64 now);

  //==== subscriptions
  void addListener(CVizListener* listener, const CString& name, i32 exportSlot, i32 group, i32 channel);
  void removeListener(CVizListener* listener, const CString& name);

  //==== CAudioInterfaceVizProcessor
  void onStartViz() override { started_ = true; }
  void onStopViz() override { started_ = false; }
  bool isStarted() const noexcept { return started_; }
  void onClearClient() override;
  [[nodiscard]] CError* onVizData(CInputStream& in) override;
  [[nodiscard]] CError* onExportSlotNames(CInputStream& in) override;

  //==== export slot names
  // The text of a slot as received, or empty.
  CString getExportSlotText(u32 slot) const;
  // The text split at its backquotes (empty parts dropped): with two parts
  // or more the name is the first, and later parts "opt1=<n>" and "opt2=<n>"
  // give option1 and option2; otherwise the whole text. Options are -1 when
  // missing; a slot without a name gives an empty name.
  CString getExportSlotName(u32 slot, i32& option1, i32& option2) const;

  //==== state (tests, diagnostics)
  f64 getDisplayRate() const noexcept { return displayRate_; }
  f64 getTimerRate() const noexcept { return timerRate_; }
  u32 getInactivityLimit() const noexcept { return inactivityLimit_; }
  i32 getHeldBackCount() const noexcept;
  // Records held back at most; later ones are shown at once.
  static constexpr i32 kMaxHeldRecords = 1024;
  CAudioInterfaceClient* getClient() const noexcept { return client_; }

private:
  struct CSubscription {
    u32 listenId = 0;
    i32 exportSlot = -1;
    i32 group = -1;
    i32 channel = -1;
    u32 ticks = 0;
    bool inactive = true;
  };
  struct CNameEntry {
    CTreeMap<CVizListener*, CSubscription> subscriptions;
  };
  struct CHeld {
    CString* name;
    CAudioVizData* record;
  };
  using CNameNode = CTreeMap<CString, CNameEntry>::Node;
  void dispatch(const CString& name, CAudioVizData& record);
  // dispatch with the name's entry found (null: nobody subscribed).
  void dispatchTo(CNameNode* entry, const CString& name, CAudioVizData& record);
  void releaseHeld() noexcept;

  bool started_ = false;
  CAudioInterfaceClient* client_ = nullptr; // not owned; null when none resolved
  f64 timerRate_ = 1.0;
  f64 estimate1_ = 1.0;
  f64 estimate2_ = 1.0;
  f64 displayRate_ = 1.0;
  u64 lastTick_ = 0;
  CObject* timer_ = nullptr;
  // A record reached a subscriber since the last tick.
  bool recordSeen_ = false;
  // The timer rested at the last tick: the interval since then is not the
  // display's.
  bool restedLastTick_ = false;
  CTreeMap<u32, CString> slotNames_;
  CTreeMap<CString, CNameEntry> names_;
  // Counts addListener and removeListener calls: an entry found before one
  // may be gone.
  u32 subscriptionChanges_ = 0;
  u32 inactivityLimit_ = 0;
  CTreeMap<f64, CSmallArray<CHeld, 8 * sizeof(CHeld)>> held_;
  i32 heldCount_ = 0;
};

// The creator row of "ui:viz-exchange", ended by the null row.
extern const CCreatorEntry kVizExchangeCreatorTable[];

} // namespace kel
