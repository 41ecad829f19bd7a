// The visualisation exchange, ticked by hand: inactivity, hold-back,
// filters, the measured display rate, clearing, slot names, and the whole
// road from a posted record to a display.

#include "UI/Binding/CVizExchange.h"

#include "Platform/CMonotonicClock.h"

#include "Support/CAudioInterfaceTestSupport.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

// Notes what the exchange reports. Names and times are copied out of the record, so the checks do
// not depend on how long the record itself lives.
class CProbe : public CVizListener {
public:
  void onVizInactive() override { ++inactive; }
  void onVizRecord(const CString& name, CAudioVizData& record) override {
    names.push_back(name.toStdString());
    times.push_back(record.time);
  }
  int inactive = 0;
  std::vector<std::string> names;
  // Times in the order of delivery, which the hold-back test compares as a sequence.
  std::vector<f64> times;
};

// The defaults describe a record of the plugin's own data, slot -1, in group 0 and channel 0, so a
// test about timing can write just {0.5}.
struct CRec {
  f64 time;
  i32 slot = -1;
  u32 group = 0;
  u32 channel = 0;
};

// A "viz-data" payload of one group.
CError* feed(CVizExchange& x, f64 audioTime, const char* name, const std::vector<CRec>& records) {
  // Lays out the payload as the audio time, then a record count, the name and the records, then a
  // count of zero. Without records it is the time and the closing zero alone, 12 bytes.
  CWriteSeqBuffer out;
  CWriteSeqBuffer scratch;
  destroyError(out.writeLE(audioTime));
  // A group with no records would write a count of zero, which already means the end, so it is
  // left out altogether.
  if (!records.empty()) {
    destroyError(out.writeLE(static_cast<u32>(records.size())));
    destroyError(out.writeString(CString(name)));
    for (const CRec& r : records) {
      auto* m = new CAudioVizDataMeter;
      m->time = r.time;
      m->sourceSlot = r.slot;
      m->group = r.group;
      m->channel = r.channel;
      // The envelope is written into the buffer as bytes, so the record can be released straight
      // after. The scratch buffer is shared by the records of one call.
      destroyError(writeVizEnvelope(out, *m, scratch));
      m->release();
    }
  }
  destroyError(out.writeLE(u32{0}));
  std::vector<u8> bytes(static_cast<std::size_t>(out.getSize()));
  out.copyTo(bytes.data());
  // The reader works on the local bytes, which stay in place until onVizData has returned.
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  return x.onVizData(in);
}

// Gives each test an audio link with one client, and makes exchanges whose timers the test drives
// by calling tick with times of its own.
class CVizExchangeTest : public audiolinktest::CAudioLinkTest {
protected:
  void SetUp() override {
    CAudioLinkTest::SetUp();
    // The static keeps the registration to one run for the whole process, however many tests use
    // the fixture.
    static const bool done = [] {
      destroyError(CApplication::registerCreatorTable(kVizExchangeCreatorTable));
      return true;
    }();
    (void)done;
    client_ = addClient("a");
    drain();
  }
  // A null fps or timeout leaves the attribute out, which is a different case from passing "0":
  // the exchange then uses its own default.
  CVizExchange* exchange(const char* fps, const char* timeout, const char* clientPath = "^client-a") {
    audiolinktest::Attrs attrs = {{"timer-tag", "core:timer"}, {"interface-client", clientPath}};
    if (timeout != nullptr)
      attrs.emplace_back("inactive-timeout", timeout);
    if (fps != nullptr)
      attrs.emplace_back("fps", fps);
    // The running number gives names such as "x1" and "x2", so one test can stage several
    // exchanges under the same parent.
    return stage<CVizExchange>(ui_, "ui:viz-exchange", ("x" + std::to_string(++made_)).c_str(), attrs);
  }
  CAudioInterfaceClient* client_ = nullptr;
  int made_ = 0;
};

// The limit is rate times timeout, 40 per second times 1.0 s, or 40 ticks. Forty ticks without
// data are still allowed; the next one reports inactivity.
TEST_F(CVizExchangeTest, InactiveOnceOnThe41stTickWithoutDataAt40Fps) {
  CVizExchange* x = exchange("40", "1.0");
  EXPECT_EQ(x->getInactivityLimit(), 40u);
  EXPECT_EQ(x->getTimerRate(), 40.0);
  CProbe p;
  x->addListener(&p, CString("m"), -1, -1, -1);
  // The clock is made up. Each step of 25000000 ns is 25 ms, one tick at 40 per second.
  u64 now = 0;
  for (int i = 0; i < 100; ++i) // a new subscriber is never told before its first record
    x->tick(now += 25000000);
  EXPECT_EQ(p.inactive, 0);
  // The record's time 0.5 is not past the audio time 1.0, so it is delivered at once and the count
  // of idle ticks starts from here.
  ASSERT_EQ(feed(*x, 1.0, "m", {{0.5}}), nullptr);
  for (int i = 1; i <= 40; ++i)
    x->tick(now += 25000000);
  EXPECT_EQ(p.inactive, 0);
  x->tick(now += 25000000);
  EXPECT_EQ(p.inactive, 1);
  // Inactivity is reported on the change only; a hundred further idle ticks add nothing.
  for (int i = 0; i < 100; ++i)
    x->tick(now += 25000000);
  EXPECT_EQ(p.inactive, 1);
  // While stopped nothing counts.
  ASSERT_EQ(feed(*x, 1.0, "m", {{0.5}}), nullptr);
  // Stopping comes right after a fresh record, so a hundred counted ticks would have raised the
  // number to 2.
  x->onStopViz();
  for (int i = 0; i < 100; ++i)
    x->tick(now += 25000000);
  EXPECT_EQ(p.inactive, 1);
  // Clearing tells every listener, inactive or not.
  x->onClearClient();
  // The second call finds nothing new to clear and still tells the listener: one report from the
  // timeout plus two from clearing makes 3.
  x->onClearClient();
  EXPECT_EQ(p.inactive, 3);
  // The exchange was given a pointer to a probe on the stack, so the probe is taken out before it
  // goes out of scope.
  x->removeListener(&p, CString("m"));

  // Edge values: an fps of "0" or none at all gives a rate of 1. A timeout of "0" still gives a
  // limit of one tick, while a missing timeout gives 0. At 30 per second a timeout of 0.001 s
  // would be a fraction of a tick, but the limit is 15, half a second's worth.
  for (const auto& [fps, timeout, rate, limit] :
       std::vector<std::tuple<const char*, const char*, f64, u32>>{{"0", "0", 1.0, 1}, {nullptr, nullptr, 1.0, 0},
                                                                   {"30", "0.001", 30.0, 15}}) {
    CVizExchange* other = exchange(fps, timeout);
    EXPECT_EQ(other->getTimerRate(), rate);
    EXPECT_EQ(other->getInactivityLimit(), limit);
  }
}

TEST_F(CVizExchangeTest, LaterRecordsAreHeldBackUntilAReplyReachesTheirTime) {
  CVizExchange* x = exchange("40", "1.0");
  CProbe p;
  x->addListener(&p, CString("m"), -1, -1, -1);
  // A record is due when its time is not later than the audio time, so 1.0 itself goes out and 1.5
  // and 2.5 wait.
  ASSERT_EQ(feed(*x, 1.0, "m", {{0.9}, {1.0}, {1.5}, {2.5}}), nullptr);
  EXPECT_EQ(p.times, (std::vector<f64>{0.9, 1.0}));
  EXPECT_EQ(x->getHeldBackCount(), 2);
  // With the audio time at 2.0 the waiting 1.5 becomes due and goes out ahead of the new 1.9,
  // which keeps the times rising. 2.5 stays behind.
  ASSERT_EQ(feed(*x, 2.0, "m", {{1.9}}), nullptr);
  EXPECT_EQ(p.times, (std::vector<f64>{0.9, 1.0, 1.5, 1.9}));
  ASSERT_EQ(feed(*x, 3.0, "m", {}), nullptr); // delivers only what is due
  EXPECT_EQ(p.times, (std::vector<f64>{0.9, 1.0, 1.5, 1.9, 2.5}));
  // This one cannot be due at 3.0, so there is something waiting for the clearing to drop.
  ASSERT_EQ(feed(*x, 3.0, "m", {{9.0}}), nullptr);
  x->onClearClient();
  EXPECT_EQ(x->getHeldBackCount(), 0);
  x->removeListener(&p, CString("m"));
}

// A sender that stamps records far ahead (or an audio clock that went back)
// cannot make the exchange hold records without bound: past the limit a
// record is shown at once.
TEST_F(CVizExchangeTest, HeldBackRecordsAreBounded) {
  CVizExchange* x = exchange("40", "1.0");
  CProbe p;
  x->addListener(&p, CString("m"), -1, -1, -1);
  std::vector<CRec> ahead;
  // Every time starts from 100, far past the audio time 1.0, so none of these records is due by
  // itself. The five shown below come from the limit alone.
  for (i32 i = 0; i < CVizExchange::kMaxHeldRecords + 5; ++i)
    ahead.push_back({100.0 + i});
  ASSERT_EQ(feed(*x, 1.0, "m", ahead), nullptr);
  EXPECT_EQ(x->getHeldBackCount(), CVizExchange::kMaxHeldRecords);
  EXPECT_EQ(p.times.size(), 5u);
  // The last record lies at 100 + kMaxHeldRecords + 4, below this audio time, so the whole backlog
  // becomes due in one reply. The total then shows that each record came through once.
  ASSERT_EQ(feed(*x, 200.0 + CVizExchange::kMaxHeldRecords, "m", {}), nullptr);
  EXPECT_EQ(x->getHeldBackCount(), 0);
  EXPECT_EQ(p.times.size(), ahead.size());
  x->removeListener(&p, CString("m"));
}

// Each case subscribes a new probe with one set of filters and feeds one record. The record times
// are 0.0, before the audio time, so a missing delivery is due to the filters and not to
// hold-back.
TEST_F(CVizExchangeTest, FiltersSelectBySlotGroupAndChannel) {
  CVizExchange* x = exchange("40", "1.0");
  struct Case {
    i32 slotFilter, groupFilter, channelFilter;
    CRec record;
    bool reaches;
  };
  const Case cases[] = {
      {3, 1, -1, {0.0, 3, 5, 0}, true},          // slot records pass any group filter
      {-1, 1, -1, {0.0, -1, 5, 0}, false},       // own record of another group
      {-1, 1, -1, {0.0, -1, 1, 0}, true},        //
      {-1, -1, -1, {0.0, 3, 0, 0}, false},       // a slot record for an own-data subscriber
      {-1, -1, 2, {0.0, -1, 0, 1}, false},       // another channel
      {-1, -1, 2, {0.0, -1, 0, 0xFFFFFFFFu}, true}, // channel -1 reaches every channel filter
  };
  for (const Case& c : cases) {
    CProbe p;
    x->addListener(&p, CString("f"), c.slotFilter, c.groupFilter, c.channelFilter);
    ASSERT_EQ(feed(*x, 1.0, "f", {c.record}), nullptr);
    EXPECT_EQ(p.times.size(), c.reaches ? 1u : 0u) << c.slotFilter << " " << c.groupFilter << " " << c.channelFilter;
    x->removeListener(&p, CString("f"));
  }
  // A second subscription of the same listener keeps the first filters and
  // one audio-side listen.
  CProbe p;
  x->addListener(&p, CString("g"), -1, 4, -1);
  // The second call asks for no particular group. Had it replaced the first, the record of group 2
  // would arrive; the kept filter for group 4 stops it.
  x->addListener(&p, CString("g"), -1, -1, -1);
  EXPECT_EQ(client_->getVizListenCount(), 1);
  ASSERT_EQ(feed(*x, 1.0, "g", {{0.0, -1, 2, 0}}), nullptr);
  EXPECT_TRUE(p.times.empty());
  // One removal undoes both calls, and the audio side's listen goes with it.
  x->removeListener(&p, CString("g"));
  EXPECT_EQ(client_->getVizListenCount(), 0);
}

TEST_F(CVizExchangeTest, TheMeasuredRateFollowsTheTicks) {
  CVizExchange* x = exchange("40", "1.0");
  // An arbitrary start, unrelated to the clock the timer was made with. The first interval is
  // therefore meaningless, and 3000 ticks, 75 seconds of made-up time, let its effect fade.
  u64 now = 1000000000;
  x->tick(now);
  // The first reading follows the clock taken when the timer was made.
  for (int i = 0; i < 3000; ++i)
    x->tick(now += 25000000);
  EXPECT_NEAR(x->getDisplayRate(), 40.0, 0.01);
  const f64 settled = x->getDisplayRate();
  // Another hundred even ticks must not move a rate that has settled.
  for (int i = 0; i < 100; ++i)
    x->tick(now += 25000000);
  EXPECT_NEAR(x->getDisplayRate(), settled, 0.01);
  for (int i = 0; i < 2000; ++i)
    x->tick(now += 1000000); // 1000 per second counts as 144
  EXPECT_NEAR(x->getDisplayRate(), 144.0, 0.5);
  for (int i = 0; i < 2000; ++i)
    x->tick(now += 100000000); // 10 per second
  // Steps of 100 ms bring the rate down again, so the earlier cap at 144 leaves no lasting mark.
  EXPECT_NEAR(x->getDisplayRate(), 10.0, 0.5);
}

TEST_F(CVizExchangeTest, SlotNamesSplitAtTheBackquotes) {
  CVizExchange* x = exchange("40", "1.0");
  CWriteSeqBuffer out;
  // The payload is a count followed by pairs of slot number and text. Slots need be neither sorted
  // nor adjacent: 7 comes before 1 here.
  destroyError(out.writeLE(u32{2}));
  destroyError(out.writeLE(u32{7}));
  destroyError(out.writeString(CString("8: Kick (Main)`opt1=2`opt2=0")));
  destroyError(out.writeLE(u32{1}));
  destroyError(out.writeString(CString("plain")));
  std::vector<u8> bytes(static_cast<std::size_t>(out.getSize()));
  out.copyTo(bytes.data());
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  ASSERT_EQ(x->onExportSlotNames(in), nullptr);
  // Starting from 0 shows that the call writes both options: a name without them must turn these
  // into -1.
  i32 o1 = 0;
  i32 o2 = 0;
  EXPECT_EQ(x->getExportSlotName(7, o1, o2), CString("8: Kick (Main)"));
  EXPECT_EQ(o1, 2);
  EXPECT_EQ(o2, 0);
  EXPECT_EQ(x->getExportSlotName(1, o1, o2), CString("plain"));
  EXPECT_EQ(o1, -1);
  EXPECT_EQ(o2, -1);
  EXPECT_EQ(x->getExportSlotName(3, o1, o2), CString(""));
  // A count beyond the bytes is refused and keeps the names.
  const u32 lying[1] = {1000000};
  // Four bytes hold the count and nothing more, so a claim of a million entries cannot be met by
  // the data.
  CMemoryReader bad(lying, 4);
  CError* error = x->onExportSlotNames(bad);
  EXPECT_NE(error, nullptr);
  destroyError(error);
  EXPECT_EQ(x->getExportSlotText(1), CString("plain"));
  // The name before the backquote keeps its characters, whatever their width.
  CWriteSeqBuffer wide;
  destroyError(wide.writeLE(u32{1}));
  destroyError(wide.writeLE(u32{2}));
  destroyError(wide.writeString(CString::fromUTF8("Caf\xC3\xA9 \xF0\x9F\xA5\x81`opt1=1")));
  std::vector<u8> wideBytes(static_cast<std::size_t>(wide.getSize()));
  wide.copyTo(wideBytes.data());
  CMemoryReader wideIn(wideBytes.data(), static_cast<i32>(wideBytes.size()));
  ASSERT_EQ(x->onExportSlotNames(wideIn), nullptr);
  // The name mixes one-byte characters with a two-byte and a four-byte one in UTF-8. A split that
  // confused bytes with characters would cut it in the wrong place.
  EXPECT_EQ(x->getExportSlotName(2, o1, o2).toStdString(), "Caf\xC3\xA9 \xF0\x9F\xA5\x81");
  EXPECT_EQ(o1, 1);
}

// The options ride behind backquotes; empty parts do not count, and a text
// that splits into one part is the name as it stands.
TEST_F(CVizExchangeTest, SlotNameSplittingCases) {
  CVizExchange* x = exchange("40", "1.0");
  struct Case {
    const char* text;
    const char* name;
    i32 option1;
    i32 option2;
  };
  // With "`opt1=2" or "Pad`" only one part is left, so the text stays whole, backquote included,
  // and no option is read. "A (Low)" is no option and is passed over. "opt1=x" has no number and
  // stays at -1, while -2 is taken as given. When an option comes twice the later one counts,
  // hence 4.
  const Case cases[] = {
      {"`opt1=2", "`opt1=2", -1, -1},       {"``Bus``opt2=5`", "Bus", -1, 5}, {"Bus`A (Low)`opt1=3", "Bus", 3, -1},
      {"Pad`opt1=x`opt2=-2", "Pad", -1, -2}, {"Pad`", "Pad`", -1, -1},          {"Hat`opt1=1`opt1=4", "Hat", 4, -1},
  };
  CWriteSeqBuffer out;
  destroyError(out.writeLE(static_cast<u32>(std::size(cases))));
  for (u32 i = 0; i < std::size(cases); ++i) {
    // The position in the table serves as the slot number, so the loop below can ask for each case
    // by the same index.
    destroyError(out.writeLE(i));
    destroyError(out.writeString(CString(cases[i].text)));
  }
  std::vector<u8> bytes(static_cast<std::size_t>(out.getSize()));
  out.copyTo(bytes.data());
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  ASSERT_EQ(x->onExportSlotNames(in), nullptr);
  for (u32 i = 0; i < std::size(cases); ++i) {
    i32 o1 = 0;
    i32 o2 = 0;
    EXPECT_EQ(x->getExportSlotName(i, o1, o2).toStdString(), cases[i].name) << cases[i].text;
    EXPECT_EQ(o1, cases[i].option1) << cases[i].text;
    EXPECT_EQ(o2, cases[i].option2) << cases[i].text;
  }
}

// The path leads to no object, so the exchange has no client to ask. Subscribing, ticking and
// removing must still work, and a payload handed in directly still reaches the listener.
TEST_F(CVizExchangeTest, AMissingInterfaceClientIsSkipped) {
  CVizExchange* x = exchange("40", "1.0", "^no-such-client");
  EXPECT_EQ(x->getClient(), nullptr);
  CProbe p;
  x->addListener(&p, CString("m"), -1, -1, -1);
  x->tick(1);
  ASSERT_EQ(feed(*x, 1.0, "m", {{0.5}}), nullptr);
  EXPECT_EQ(p.times.size(), 1u);
  x->removeListener(&p, CString("m"));
}

// The one test here that does not build the payload itself: the record is posted on the audio
// side, and the tick and the drain take it across the link.
TEST_F(CVizExchangeTest, APostedRecordReachesTheDisplayThroughTheLink) {
  CVizExchange* x = exchange("40", "1.0");
  EXPECT_EQ(client_->getVizProcessor(), x);
  CProbe p;
  x->addListener(&p, CString("plugin.modMeterOut"), -1, -1, -1);
  auto* entry = viz_->acquireVizEntry(CString("plugin.modMeterOut"));
  // The subscription made above has to take effect on the audio side before the record is posted.
  viz_->applyListenChanges();
  auto* meter = new CAudioVizDataMeter;
  // Time 0.0 keeps the record from being held back, so one exchange is enough to show it.
  meter->time = 0.0;
  viz_->postVizData(entry, meter);
  x->tick(monotonicRawNanoseconds());
  drain();
  EXPECT_EQ(p.names, (std::vector<std::string>{"plugin.modMeterOut"}));
  x->removeListener(&p, CString("plugin.modMeterOut"));
}

} // namespace
} // namespace kel
