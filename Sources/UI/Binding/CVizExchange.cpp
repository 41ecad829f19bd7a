/*
 * Runs a request and reply loop between the interface client and the subscribed displays. A tick
 * of the timer ages the subscriptions, measures the tick interval and asks the client for data;
 * the reply arrives in onVizData, which hands records to the matching listeners or keeps those
 * stamped ahead of it. Both halves share the map of names and recordSeen_, through which delivery
 * tells the next tick that there was work.
 */
#include "UI/Binding/CVizExchange.h"

#include "Core/CLog.h"
#include "Core/CStringList.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Platform/CMonotonicClock.h"
#include "UI/Windows/CUpdateTimer.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

} // namespace

CVizExchange::CVizExchange() : lastTick_(monotonicRawNanoseconds()) {}

CVizExchange::~CVizExchange() {
  releaseHeld();
}

void CVizExchange::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  // No handler is registered here for inactive-timeout or timer-tag: attrFps reads both, so a new
  // timeout counts only once fps is applied again.
  info->addAttrHandler(CString("fps"), &callMemberAttr<&CVizExchange::attrFps>);
  addMemberEvent<&CVizExchange::onOnTimer>(info, "on-timer");
}

CError* CVizExchange::init() {
  KEL_TRY(CObject::init());
  const f64 r = std::max(1.0, getAttrDouble("fps"));
  timerRate_ = r;
  displayRate_ = r;
  estimate1_ = estimate2_ = 1.0 / r;
  // A document always names the client; when it names none that resolves,
  // the exchange stays unconnected rather than fail the editor.
  client_ = nullptr;
  if (CError* error = findObjectByAttr(client_, CString("interface-client"), true)) {
    logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
    client_ = nullptr;
  }
  started_ = true;
  if (client_ != nullptr) {
    client_->setVizProcessor(this);
    client_->requestExportSlotNames();
  }
  return nullptr;
}

void CVizExchange::onRelease() {
  if (client_ != nullptr) {
    // Another exchange may have registered with the client meanwhile; it is left in place, while
    // the listen ids taken here are still given back.
    if (client_->getVizProcessor() == this)
      client_->setVizProcessor(nullptr);
    for (auto* n = names_.first(); n != nullptr; n = decltype(names_)::next(n))
      for (auto* s = n->value.subscriptions.first(); s != nullptr; s = decltype(n->value.subscriptions)::next(s))
        client_->unlistenViz(s->value.listenId);
  }
  CObject::onRelease();
}

CError* CVizExchange::attrFps(CAttrValue& value) {
  timerRate_ = std::max(1.0, value.getDouble());
  f64 t = getAttrDouble("inactive-timeout");
  if (!(t >= 0.01))
    t = 0.5;
  // Rounds up to whole ticks, less a tiny margin for floating-point error: 0.07 s at 100 ticks per
  // second multiplies to 7.000000000000001, which would otherwise give 8 instead of 7.
  inactivityLimit_ = static_cast<u32>(std::ceil(t * timerRate_ - 1e-9));
  if (timer_ != nullptr) {
    KEL_TRY(timer_->setAttrDouble(CString("fps"), timerRate_));
    return nullptr;
  }
  CAttrMap attrs;
  attrs.findOrInsert(CString("fps"))->value.setDouble(timerRate_);
  attrs.findOrInsert(CString("order-asc"))->value.setInt(-1000);
  CObject* timer = nullptr;
  KEL_TRY(createChild<CObject>(timer, getAttrString(CString("timer-tag")), CString("timer"), false, &attrs, nullptr));
  timer_ = timer;
  lastTick_ = monotonicRawNanoseconds();
  listenObject(timer_->getFullName(), CString("tick"), CString("on-timer"));
  return nullptr;
}

CError* CVizExchange::onOnTimer() {
  tick(monotonicRawNanoseconds());
  return nullptr;
}

void CVizExchange::tick(u64 now) {
  // started_ gates only this ageing; the measurement and the request below go on after onStopViz.
  if (started_) {
    for (auto* n = names_.first(); n != nullptr; n = decltype(names_)::next(n))
      for (auto* s = n->value.subscriptions.first(); s != nullptr; s = decltype(n->value.subscriptions)::next(s)) {
        CSubscription& sub = s->value;
        // With a limit of 30, thirty ticks without a record count up and the next one reports. The
        // flag prevents a second report, and a new subscription starts with it set, so it reports
        // nothing before its first record.
        if (sub.ticks != inactivityLimit_) {
          ++sub.ticks;
        } else if (!sub.inactive) {
          sub.inactive = true;
          s->key->onVizInactive();
        }
      }
  }
  auto* timer = dynamic_cast<CUpdateTimer*>(timer_);
  const bool resting = timer != nullptr && timer->isResting();
  // The signed cast turns a reading older than lastTick_ into a small negative interval instead of
  // a huge unsigned one.
  const f64 dt = static_cast<f64>(static_cast<i64>(now - lastTick_)) * 1e-9;
  lastTick_ = now;
  if (!resting && !restedLastTick_) {
    // Faster rates are smoothed harder: k is near 0.35 at 1 per second, 0.176 at 60 and 0.06 at
    // 144.
    const f64 th = std::tanh(displayRate_ / 60.0);
    const f64 k = 0.35 - 0.3 * th * th;
    estimate1_ += (dt - estimate1_) * k;
    estimate2_ += (estimate1_ - estimate2_) * k;
    const f64 measured = std::clamp(1.0 / (estimate2_ + 1e-15), 1.0, 144.0);
    const f64 d = measured - displayRate_;
    // At 60 per second a measured 90 moves the rate by about 5.3, a measured 61 by only about
    // 0.025, so jitter hardly reaches the request.
    displayRate_ += (0.02 + 0.98 * std::tanh(std::fabs(d) * 0.125)) * k * d;
  }
  restedLastTick_ = resting;
  f64 n = std::round(displayRate_);
  if (n < 2.0)
    n = 1.0;
  if (client_ != nullptr)
    client_->requestVizData(n);
  if (timer != nullptr)
    timer->noteWork(recordSeen_);
  recordSeen_ = false;
}

//==== subscriptions

void CVizExchange::addListener(CVizListener* listener, const CString& name, i32 exportSlot, i32 group,
                               i32 channel) {
  ++subscriptionChanges_;
  CNameEntry& entry = names_.findOrInsert(name)->value;
  bool inserted = false;
  auto* node = entry.subscriptions.findOrInsert(listener, &inserted);
  if (!inserted)
    return;
  CSubscription& sub = node->value;
  sub.listenId = client_ != nullptr ? client_->listenViz(static_cast<u32>(exportSlot), name) : 0;
  sub.exportSlot = exportSlot;
  sub.group = group;
  sub.channel = channel;
  sub.ticks = 0;
  sub.inactive = true;
}

void CVizExchange::removeListener(CVizListener* listener, const CString& name) {
  auto* entry = names_.find(name);
  if (entry == nullptr)
    return;
  ++subscriptionChanges_;
  auto* node = entry->value.subscriptions.find(listener);
  if (node == nullptr)
    return;
  if (client_ != nullptr)
    client_->unlistenViz(node->value.listenId);
  entry->value.subscriptions.remove(listener);
  // Drops the name with its last listener; this is what can leave the entry pointer held by
  // onVizData stale, hence the change counter.
  if (entry->value.subscriptions.isEmpty())
    names_.remove(name);
}

//==== data

void CVizExchange::dispatch(const CString& name, CAudioVizData& record) {
  dispatchTo(names_.find(name), name, record);
}

void CVizExchange::dispatchTo(CNameNode* entry, const CString& name, CAudioVizData& record) {
  if (entry == nullptr)
    return;
  const i32 channel = static_cast<i32>(record.channel);
  const i32 group = static_cast<i32>(record.group);
  for (auto* s = entry->value.subscriptions.first(); s != nullptr;
       s = decltype(entry->value.subscriptions)::next(s)) {
    CSubscription& sub = s->value;
    if (sub.exportSlot != record.sourceSlot)
      continue;
    // The group filter applies only to negative source slots: a subscription to slot 3 with group
    // 2 still gets group 5 records from slot 3.
    if (sub.group != -1 && sub.group != group && record.sourceSlot < 0)
      continue;
    // -1 on either side matches: a filter of 1 takes records marked 1 or -1, not 0.
    if (sub.channel != -1 && sub.channel != channel && channel != -1)
      continue;
    sub.ticks = 0;
    sub.inactive = false;
    if (!recordSeen_) {
      recordSeen_ = true;
      // The meters move again: frames at the full rate from the next one.
      if (auto* timer = dynamic_cast<CUpdateTimer*>(timer_); timer != nullptr && timer->isResting())
        timer->setResting(false);
    }
    s->key->onVizRecord(name, record);
  }
}

void CVizExchange::releaseHeld() noexcept {
  for (auto* n = held_.first(); n != nullptr; n = decltype(held_)::next(n))
    for (CHeld& h : n->value) {
      h.record->release();
      delete h.name;
    }
  held_.clear();
  heldCount_ = 0;
}

i32 CVizExchange::getHeldBackCount() const noexcept {
  return heldCount_;
}

CError* CVizExchange::onVizData(CInputStream& in) {
  // A reply holds its audio time, then blocks of record count, name and records, ended by a count
  // of zero.
  f64 time = 0.0;
  KEL_TRY(in.readLE(time));
  // Keys ascend, so due records go out oldest first and before the new ones: one stamped 10.02
  // that came with reply 10.00 is shown by a reply at 10.03.
  for (auto* n = held_.first(); n != nullptr && !(n->key > time); n = held_.first()) {
    // The batch leaves the map and the count before a listener runs, so a releaseHeld during
    // delivery does not release it a second time.
    CSmallArray<CHeld, 8 * sizeof(CHeld)> due = std::move(n->value);
    held_.remove(n->key);
    heldCount_ -= due.count();
    for (CHeld& h : due) {
      dispatch(*h.name, *h.record);
      h.record->release();
      delete h.name;
    }
  }
  for (;;) {
    u32 count = 0;
    KEL_TRY(in.readLE(count));
    if (count == 0)
      return nullptr;
    CString name;
    KEL_TRY(in.readString(name));
    // Found once for all the records of the name (names are long and alike),
    // again only when a display subscribed or left meanwhile.
    CNameNode* entry = names_.find(name);
    u32 foundAt = subscriptionChanges_;
    for (u32 i = 0; i < count; ++i) {
      CAudioVizData* record = nullptr;
      KEL_TRY(CAudioVizData::read(in, record));
      if (record == nullptr)
        continue;
      // Held back records wait for a later reply; past kMaxHeldRecords (an
      // audio clock that went back, or a sender that stamps far ahead) a
      // record is shown at once rather than kept without bound.
      if (!(record->time > time) || heldCount_ >= kMaxHeldRecords) {
        if (foundAt != subscriptionChanges_) {
          entry = names_.find(name);
          foundAt = subscriptionChanges_;
        }
        dispatchTo(entry, name, *record);
        record->release();
      } else {
        // The map takes over the record's reference. Only a stamp that compares greater gets here,
        // so NaN never becomes a key.
        held_.findOrInsert(record->time)->value.add(CHeld{new CString(name), record});
        ++heldCount_;
      }
    }
  }
}

void CVizExchange::onClearClient() {
  // Held records go first, so none can show up after the displays were emptied. Subscriptions
  // stay, and listeners already inactive are told again.
  releaseHeld();
  for (auto* n = names_.first(); n != nullptr; n = decltype(names_)::next(n))
    for (auto* s = n->value.subscriptions.first(); s != nullptr; s = decltype(n->value.subscriptions)::next(s)) {
      s->value.inactive = true;
      s->key->onVizInactive();
    }
}

CError* CVizExchange::onExportSlotNames(CInputStream& in) {
  u32 count = 0;
  KEL_TRY(in.readLE(count));
  // The count is widened before multiplying: 0x20000000 entries times 8 would wrap to 0 in 32 bits
  // and pass the check.
  bool known = false;
  // Each entry takes at least its slot index and string length.
  KEL_TRY(in.checkRemaining(static_cast<u64>(count) * 8, known));
  // Filled aside, so a failed read keeps the old names; of two entries for one slot the later
  // wins.
  CTreeMap<u32, CString> names;
  for (u32 i = 0; i < count; ++i) {
    u32 slot = 0;
    CString text;
    KEL_TRY(in.readLE(slot));
    KEL_TRY(in.readString(text));
    names.findOrInsert(slot)->value = text;
  }
  slotNames_ = std::move(names);
  KEL_TRY(notifyListeners(CString("export-slot-names-changed"), kNotifyDirect));
  return nullptr;
}

CString CVizExchange::getExportSlotText(u32 slot) const {
  const CString* text = slotNames_.lookup(slot);
  return text != nullptr ? *text : CString();
}

CString CVizExchange::getExportSlotName(u32 slot, i32& option1, i32& option2) const {
  const CString text = getExportSlotText(slot);
  option1 = -1;
  option2 = -1;
  // Split on the text itself: its UTF-8 bytes are no 8-bit text.
  CStringList parts;
  text.split(parts, '`', true, true);
  if (parts.count() < 2)
    return text;
  const CString first("opt1=");
  const CString second("opt2=");
  // Bus, opt1=3 and opt2=1 joined by backquotes give the name Bus with options 3 and 1. The
  // options may come in either order, and other parts are ignored.
  for (i32 i = 1; i < parts.count(); ++i) {
    if (parts[i].startsWith(first))
      option1 = parts[i].mid(5).parseInt(-1);
    else if (parts[i].startsWith(second))
      option2 = parts[i].mid(5).parseInt(-1);
  }
  return parts[0];
}

const CCreatorEntry kVizExchangeCreatorTable[] = {
    {"ui:viz-exchange", &createObjectOf<CVizExchange>, &CVizExchange::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel
