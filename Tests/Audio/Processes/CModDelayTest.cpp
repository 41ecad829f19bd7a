// The delay and the latency uniformer: delays from time, samples and
// distance against a declared latency, the uniformer's table at every rate,
// its messages, and impulses found at the latency the graph reports.

#include "Audio/Processes/CModDelay.h"
#include "Audio/Processes/CModLatencyUniformer.h"
#include "CModuleTestSupport.h"

#include <string>

namespace kel {
namespace {

using moduletest::Attrs;
using moduletest::CSlotDecl;

// Entries of rate=samples in ascending order of rate. The expected latencies of both uniformer
// tests are taken from this table.
const char* const kLatencies = "44100=723;48000=742;88200=943;96000=982;176400=1384;192000=1462;352800=2266;384000=2422";

// The gate's delay, every slot at its declared default.
const std::vector<CSlotDecl> kDelay = {
    {0, "time", 0.0}, {1, "samples", 0.0}, {2, "trans-time", 0.01}, {3, "block-size", 2048.0}, {4, "time-mode", 0.0}};

f64 impulse(u32, u64 t) {
  return t == 0 ? 1.0 : 0.0;
}

// Where the impulse lies in samples (-1: nowhere).
i64 impulseAt(const std::vector<f64>& samples) {
  // The exact comparison finds only an impulse that passed unscaled; a delay that altered its
  // height would give -1.
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (samples[i] == 1.0)
      return static_cast<i64>(i);
  return -1;
}

using CModDelayTest = moduletest::CModuleTest;

// One uniformer goes through all cases while its source changes rate and latency. Its delay is the
// table's latency less what the signal already has: at 48000 with 100 samples, 742 - 100 = 642. A
// rate between entries takes the next higher one, so 50000 uses the 943 of 88200. Above the last
// entry, or when the signal is later than the table asks, the delay is 0 and the incoming latency
// is reported.
TEST_F(CModDelayTest, UniformerPadsToTheTableEntryAtOrAboveTheRate) {
  struct Case {
    f64 rate;
    // Latency of the incoming signal; "reported" is the one on the output port. A null message
    // means that nothing may be logged.
    u32 latency;
    i32 delay;
    u32 reported;
    const char* message;
  };
  const Case cases[] = {
      {44100, 0, 723, 723, nullptr},
      {48000, 0, 742, 742, nullptr},
      {88200, 0, 943, 943, nullptr},
      {96000, 0, 982, 982, nullptr},
      {176400, 0, 1384, 1384, nullptr},
      {192000, 0, 1462, 1462, nullptr},
      {352800, 0, 2266, 2266, nullptr},
      {384000, 0, 2422, 2422, nullptr},
      {22050, 0, 723, 723, nullptr},
      {50000, 0, 943, 943, nullptr},
      {48000, 100, 642, 742, nullptr},
      {48000, 742, 0, 742, nullptr},
      {400000, 30, 0, 30, "Unsupported sample rate 400000.000000 in LatencyUniformer // uniformer"},
      // The signal is 800 samples late already: the host is told so.
      {44100, 800, 0, 800, "Too high latency 800 at sample rate 44100.000000 in LatencyUniformer // uniformer"},
  };
  auto* src = t_.driver.add(new graphtest::CTestProducer({{0, 0, 0}}), "src");
  CAudioProcessBase* p = t_.driver.adopt(make("audio:modLatencyUniformer", {}, {{"latencies", kLatencies}}, "uniformer"));
  auto* out = t_.driver.add(new graphtest::CTestCapture, "capture");
  src->addOutputLink(p, 0, 0);
  p->addOutputLink(out, 0, 0);
  for (const Case& c : cases) {
    // Messages of the case before would otherwise count for this one.
    t_.log.lines.clear();
    src->changeLayout({{0, 0, c.latency}}, c.rate);
    t_.driver.runBlock(16);
    const auto& module = CModDelayTest::module<CModLatencyUniformerModule>(p);
    EXPECT_EQ(module.getLine().getTap().delay, c.delay) << c.rate << " " << c.latency;
    EXPECT_EQ(out->getMainPort()->getSlot(0).latency, c.reported) << c.rate << " " << c.latency;
    // The streamed text is evaluated only when a check fails, so lines[0] in the second check is
    // read only if a line exists.
    if (c.message != nullptr)
      EXPECT_TRUE(t_.logged(c.message)) << (t_.log.lines.empty() ? "" : t_.log.lines[0]);
    else
      EXPECT_TRUE(t_.log.lines.empty()) << t_.log.lines[0];
  }
  // A single buffer after fourteen changes of layout shows that the line does not pile up pages.
  EXPECT_EQ(t_.driver.heldBuffers(), 1u) << "the line's page";
}

struct CImpulseCase {
  f64 rate;
  const char* latency; // declared by the delay before the uniformer, samples
  u32 reported;
};
class CModDelayImpulseTest : public moduletest::CModuleTest, public testing::WithParamInterface<CImpulseCase> {};

TEST_P(CModDelayImpulseTest, ImpulsesLeaveTheUniformerAtTheReportedLatency) {
  const CImpulseCase c = GetParam();
  // A plain delay of its declared latency (no time set), then the uniformer.
  CAudioProcessBase* delay = make("audio:modDelay", kDelay, {{"latency", c.latency}}, "delay");
  // The first delay puts the impulse at its declared latency and the uniformer adds the rest: 100
  // + 642 = 742 at 48000. With 800 at 44100 the table's 723 is already passed, so nothing is
  // added.
  CAudioProcessBase* uniformer = make("audio:modLatencyUniformer", {}, {{"latencies", kLatencies}}, "uniformer");
  t_.driver.adopt(delay);
  t_.driver.adopt(uniformer);
  t_.driver.feed(delay, 1, c.rate, impulse);
  auto* out = t_.driver.add(new graphtest::CTestCapture, "capture");
  delay->addOutputLink(uniformer, 0, 0);
  uniformer->addOutputLink(out, 0, 0);
  // 1280 samples, more than the largest reported latency of 982; a shorter run would end before
  // the impulse came out.
  t_.driver.runBlocks(256, 5);
  EXPECT_EQ(out->getMainPort()->getSlot(0).latency, c.reported);
  EXPECT_EQ(impulseAt(out->samples(0)), static_cast<i64>(c.reported));
}

INSTANTIATE_TEST_SUITE_P(Rates, CModDelayImpulseTest,
                         testing::Values(CImpulseCase{48000, "100", 742}, CImpulseCase{44100, "800", 800},
                                         CImpulseCase{44100, "0", 723}, CImpulseCase{96000, "982", 982}));

// With a declared latency the tap is that latency less the wanted delay, so a longer setting comes
// out earlier. "is-latency-positive" adds the two instead, and without a latency the wanted delay
// is used as it is.
TEST_F(CModDelayTest, DelayFollowsTimeSamplesAndDistanceAgainstItsDeclaredLatency) {
  struct Case {
    const char* name;
    Attrs attrs;
    f64 time, samples, mode;
    i32 delay;
    u32 reported;
  };
  // At 48 kHz the gate has 240 - 72 = 168 samples. Modes 1 and 2 read 0.001 as one metre or one
  // foot of sound travel, 141 and 43 samples. Time and samples add up, but 20 s + 1 s is held at
  // 12 s, 576000 samples. "beyond" would need 10 - 25 = -15 and is held at 0. A negative or
  // unreadable latency counts as 0.
  const Case cases[] = {
      // The gate's look-ahead of 1.5 ms inside its 5 ms.
      {"gate", {{"is-latency-seconds", "true"}, {"latency", "0.005"}}, 0.0015, 0, 0, 168, 240},
      {"meter", {}, 0.001, 0, 1, 141, 0},
      {"foot", {}, 0.001, 0, 2, 43, 0},
      {"twelve seconds", {}, 20, 48000, 0, 576000, 0},
      {"plain", {}, 0, 5, 0, 5, 0},
      {"added", {{"latency", "10"}, {"is-latency-positive", "true"}}, 0, 5, 0, 15, 10},
      {"beyond", {{"latency", "10"}}, 0, 25, 0, 0, 10},
      {"negative", {{"latency", "-10"}}, 0, 7, 0, 7, 0},
      {"no number", {{"is-latency-seconds", "true"}, {"latency", "x"}}, 0, 7, 0, 7, 0},
  };
  auto* src = t_.driver.add(new graphtest::CTestProducer({{0, 0, 0}}, 48000.0), "src");
  i32 k = 0;
  for (const Case& c : cases) {
    // The cases share one source and one graph, so each needs a name of its own.
    const std::string name = "delay" + std::to_string(k++);
    CAudioProcessBase* p = t_.driver.adopt(make("audio:modDelay", kDelay, c.attrs, name.c_str()));
    auto* out = t_.driver.add(new graphtest::CTestCapture, "capture");
    src->addOutputLink(p, 0, 0);
    p->addOutputLink(out, 0, 0);
    set("time", c.time);
    set("samples", c.samples);
    set("time-mode", c.mode);
    t_.driver.runBlock(4);
    EXPECT_EQ(module<CModDelayModule>(p).getLine().getTap().delay, c.delay) << c.name;
    EXPECT_EQ(out->getMainPort()->getSlot(0).latency, c.reported) << c.name;
  }
}

TEST_F(CModDelayTest, FreshLineWithCompensationFillStartsWithTheFirstSample) {
  CAudioProcessBase* p = make("audio:modDelay", kDelay, {{"is-comp-input", "true"}});
  graphtest::CTestCapture* out = run(p, 1, 44100.0, [](u32, u64 t) { return 0.7 + static_cast<f64>(t); });
  set("samples", 10.0);
  // The empty block comes first on purpose: the fill must still take its value from the first
  // sample that really arrives.
  t_.driver.runBlock(0);
  t_.driver.runBlock(16);
  for (u64 t = 0; t < 10; ++t)
    EXPECT_EQ(out->samples(0)[t], 0.7) << t;
  // Sample 10 is the input's t = 0 and sample 15 its t = 5, so the signal follows the fill without
  // a jump.
  EXPECT_EQ(out->samples(0)[10], 0.7);
  EXPECT_EQ(out->samples(0)[15], 5.7);
}

TEST(CLatencyDef, MalformedEntriesAreDropped) {
  CLatencyDef table;
  // Dropped are a rate that is no number or 0, a missing "=", rate or latency, a latency that is
  // no number, and a negative one. The doubled "=" is tolerated, which leaves 96000 and 192000.
  table.parseLatencies(CString("abc=5;0=10;44100;=7;48000=x;96000=982;;88200=-1;192000==1462"));
  ASSERT_EQ(table.getCount(), 2);
  EXPECT_EQ(table.getEntry(0).sampleRate, 96000);
  EXPECT_EQ(table.getEntry(0).latency, 982);
  EXPECT_EQ(table.getEntry(1).latency, 1462);
  // The entry for 44100 was dropped, so the search goes on to the next higher rate; past the last
  // entry it gives null.
  EXPECT_EQ(table.findEntry(44100), &table.getEntry(0));
  EXPECT_EQ(table.findEntry(192001), nullptr);
}

} // namespace
} // namespace kel
