#pragma once
// Fixture of the meter tests: the audio link fixture (an instance with its
// visualisation collector, an editor tree with an interface client) plus
// the visualisation exchange at "ui.viz-exchange", a hand-driven clock for
// the listeners and their timers, a recording listener owner
// ("test:meter-owner"), and posting of meter records from the audio side.

#include "Platform/CMonotonicClock.h"
#include "UI/Binding/CUIBindingCreatorTable.h"
#include "UI/Meters/CLevelMeterListener.h"
#include "UI/Meters/CLevelMeterListenerOwner.h"
#include "UI/Meters/CUIMeterCreatorTable.h"
#include "UI/Palette/CUIColorCreatorTable.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Windows/CIntervalTimer.h"

#include "Support/CAudioInterfaceTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::metertest {

// Records the notifications it gets, one text per call.
class CRecordingOwner : public CObject, public CLevelMeterListenerOwner {
public:
  using CObject::operator new;
  using CObject::operator delete;

  CError* initChilds() override {
    KEL_TRY(CObject::initChilds());
    acceptedBand = getAttrInt("accept-single-band");
    if (findAttr(CString("accept-single-band")) == nullptr)
      acceptedBand = -1;
    showAllChannels = getAttrBool("show-all") ? 1 : 0;
    KEL_TRY(initOwner(this));
    return nullptr;
  }
  CError* refreshMeter() override {
    calls.push_back("refresh");
    return nullptr;
  }
  void onBandLevel(i32 index, i32 band, f64 time) override {
    calls.push_back("band " + std::to_string(index) + " " + std::to_string(band) + " " + std::to_string(time));
  }
  void onChannelLevel(i32 index, i32 channel, f64 time) override {
    calls.push_back("channel " + std::to_string(index) + " " + std::to_string(channel) + " " + std::to_string(time));
  }
  void onRawLevel(i32 index, i32 channel, f64, f64 level, f64 peak) override {
    calls.push_back("raw " + std::to_string(index) + " " + std::to_string(channel) + " " + std::to_string(level) +
                    " " + std::to_string(peak));
  }
  void onChannelCountChanged(i32 index) override { calls.push_back("count " + std::to_string(index)); }
  bool isRawData() override { return getAttrBool("raw-data"); }

  std::vector<std::string> calls;
};

inline const CCreatorEntry kMeterTestCreatorTable[] = {
    {"test:meter-owner", &createObjectOf<CRecordingOwner>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

struct CMeterRecord {
  u32 channel = 0;
  u32 band = 0;
  f64 level = 0.0;
  f64 peak = 0.0;
  u32 group = 0;
  f64 time = 0.0; // seconds, as the audio side stamps its records
};

class CMeterTest : public audiolinktest::CAudioLinkTest {
protected:
  void SetUp() override {
    CAudioLinkTest::SetUp();
    static const bool done = [] {
      destroyError(CApplication::registerCreatorTable(kVizExchangeCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIMeterCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIBindingCreatorTable));
      destroyError(CApplication::registerCreatorTable(kMeterTestCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIColorCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIViewCreatorTable));
      return true;
    }();
    (void)done;
    clock_ = 1'000'000'000;
    CIntervalTimer::setClock([]() noexcept -> u64 { return clock_; });
    stage<CObject>(ui_, "ui:window-shared-data", "window-shared-data", {});
    client_ = addClient("a");
    exchange_ = stage<CVizExchange>(ui_, "ui:viz-exchange", "viz-exchange",
                                    {{"timer-tag", "core:timer"}, {"interface-client", "^client-a"}, {"fps", "40"}});
    drain();
  }
  void TearDown() override {
    CIntervalTimer::setClock(nullptr);
    CAudioLinkTest::TearDown();
  }

  // Moves the listeners' clock on.
  static void advance(f64 seconds) { clock_ += static_cast<u64>(seconds * 1e9 + 0.5); }

  // A value list of items below owner.
  CValueList* valueList(CObject* owner, const char* name, const std::vector<const char*>& items) {
    auto* list = stage<CValueList>(owner, "ui:value-list-manual", name, {});
    CStringList values;
    for (const char* item : items)
      values.add(CString(item));
    EXPECT_EQ(list->setValues(values), nullptr);
    return list;
  }

  // Posts records of name on the audio side and lets the exchange fetch them.
  void post(const char* name, const std::vector<CMeterRecord>& records) {
    auto* entry = viz_->acquireVizEntry(CString(name));
    viz_->applyListenChanges();
    for (const CMeterRecord& r : records) {
      auto* meter = new CAudioVizDataMeter;
      meter->channel = r.channel;
      meter->subIndex = r.band;
      meter->level = r.level;
      meter->peak = r.peak;
      meter->group = r.group;
      meter->time = r.time;
      viz_->postVizData(entry, meter);
    }
    exchange_->tick(monotonicRawNanoseconds());
    drain();
  }

  static inline u64 clock_ = 0;
  CAudioInterfaceClient* client_ = nullptr;
  CVizExchange* exchange_ = nullptr;
};

} // namespace kel::metertest
