// The FIR filter module: the latencies of the declared resampling filters,
// the zero-latency head, pass-through cases, the primed start and rebuilds.

#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterLPHP1Gen.h"
#include "Audio/TALVO/CFFTConvolver.h"
#include "Audio/TALVO/CRealFFT.h"
#include "CModDeclTestSupport.h"
#include "Support/CRealtimeExpect.h"

#include <cmath>
#include <functional>
#include <vector>

namespace kel {
namespace {

using moddecltest::addChild;
using moddecltest::CGraphTestInstance;
using moddecltest::CModDeclTest;
using moddecltest::CSlotParam;
using moddecltest::CTestCapture;
using moddecltest::initWith;

// Length (seconds), frequency, beta, block order: the three declared filters.
struct CFilterDecl {
  const char* name;
  f64 length;
  f64 freq;
  f64 beta;
  // An exponent of two rather than a sample count: 6.0 asks for blocks of 64 samples, 7.0 for 128
  // and 5.0 for 32.
  f64 latency;
  // Taps on each side of the centre tap, which is also the filter's own delay in samples; a design
  // has twice this plus one taps, so 330 means 661.
  u32 generatorLatency;
};
// The last number is 0.125 x 44100^2 x length / freq rounded down: 330.75 gives 330 here, and the
// other three come from 531.4, 32.4 and 30.4.
const CFilterDecl kUpSteep{"up steep", 0.015, 11025.0, 18.0, 6.0, 330};
const CFilterDecl kDownSteep{"down steep", 0.024, 10980.0, 18.0, 7.0, 531};
const CFilterDecl kSoft{"soft", 0.0016, 12000.0, 18.4, 5.0, 32};
const CFilterDecl kShort{"short", 0.0015, 12000.0, 18.4, 5.0, 30};

f64 noiseAt(u64 t) {
  // The product wraps modulo 2^64, which is well defined for unsigned values. The result depends
  // on t alone, so a test can recompute any past input sample instead of storing the signal.
  u64 s = t * 6364136223846793005ull + 1442695040888963407ull;
  s ^= s >> 29;
  // The remainder lies in 0 to 2000000, which maps to -1.0 to 1.0 in steps of a millionth.
  return static_cast<f64>(s % 2000001) / 1000000.0 - 1.0;
}

class CModFilterFIRTest : public CModDeclTest {
protected:
  void SetUp() override {
    CModDeclTest::SetUp();
    CObject* flt = addChild<CObject>(t_.instance.root(), "core:object", "flt");
    firlp_ = addChild<CAudioFilterGen>(flt, "audio:fltgen-firlp", "firlp");
    EXPECT_EQ(initWith(firlp_, {}), "");
    auto* bypass = addChild<CAudioFilterGen>(flt, "audio:fltgen-bypass", "bypass");
    EXPECT_EQ(initWith(bypass, {}), "");
    auto* array = addChild<CAudioFilterGenArray>(t_.instance.root(), "audio:fltgen-array", "firarray");
    auto* item0 = addChild<CObject>(array, "audio:fltgen-array-item", "i0");
    // Index 0 selects the low-pass and index 1 the bypass generator. Both items are initialised
    // before the array that holds them, and no item has a higher index, which the pass-through
    // test relies on.
    EXPECT_EQ(initWith(item0, {{"fltgen", "^^flt.firlp"}, {"index", "0"}}), "");
    auto* item1 = addChild<CObject>(array, "audio:fltgen-array-item", "i1");
    EXPECT_EQ(initWith(item1, {{"fltgen", "^^flt.bypass"}, {"index", "1"}}), "");
    EXPECT_EQ(initWith(array, {}), "");
  }

  CAudioProcessDefBase* declareFilter(const CFilterDecl& f, bool zeroLatency,
                                      std::vector<CSlotParam> extra = {}, const char* name = "fir") {
    // Slots 0 and 1 are left free here, so a test can pass "count" or "index" through extra
    // without declaring a slot twice.
    std::vector<CSlotParam> slots = {{"latency", 2, f.latency},
                                     {"fixsr", 3, 1.0},
                                     {"length", 4, f.length},
                                     {"freq", 5, f.freq},
                                     {"beta", 6, f.beta}};
    slots.insert(slots.end(), extra.begin(), extra.end());
    return declare<CModFilterFIRDef>("audio:modFilterFIR", name,
                                     {{"gen-array", "^firarray"},
                                      {"is-zero-latency", zeroLatency ? "true" : "false"},
                                      {"is-terminal-whole", "true"}},
                                     slots);
  }

  // The generator's taps for f at 44100 Hz.
  std::vector<f64> taps(const CFilterDecl& f) {
    // The generator finds a setting by name: the map gives its position in the value array.
    // Reading count() before add() yields that position, so length is 0, freq 1 and beta 2.
    CTreeMap<CString, int> names;
    CDoubleArray values;
    for (const auto& [name, value] :
         {std::pair{"length", f.length}, std::pair{"freq", f.freq}, std::pair{"beta", f.beta}}) {
      names.findOrInsert(CString(name))->value = values.count();
      values.add(value);
    }
    CAudioFilterGenSettings settings;
    settings.names = &names;
    settings.values = &values;
    CAudioFilterGenResultList list;
    // Calls the low-pass generator directly, without the module, so the expected taps do not
    // depend on the code under test. The rate is 44100 whatever rate the test's graph runs at.
    firlp_->addToChain(&list, &settings, nullptr, 44100.0);
    EXPECT_EQ(list.count(), 1);
    // The taps are copied out because the result list is local and ends with this call.
    return std::vector<f64>(list[0]->first.data(), list[0]->first.data() + list[0]->first.count());
  }

  // Set in SetUp and the same generator that the array offers at index 0, so taps() describes the
  // filter the module uses.
  CAudioFilterGen* firlp_ = nullptr;
};

struct CLatencyCase {
  CFilterDecl filter;
  bool zeroLatency;
  f64 rate;
  // Expected samples of delay: the generator's half length, plus one block unless the zero-latency
  // head is on. Up steep gives 330 + 64 = 394 without the head and 330 with it.
  u32 latency;
};
class CModFilterFIRLatencyTest : public CModFilterFIRTest,
                                 public testing::WithParamInterface<CLatencyCase> {};

TEST_P(CModFilterFIRLatencyTest, DeclaredFiltersReportTheGeneratorLatencyPlusTheBlock) {
  const CLatencyCase& c = GetParam();
  CTestCapture* out =
      run(declareFilter(c.filter, c.zeroLatency), 2, c.rate, [](u32, u64 t) { return noiseAt(t); });
  // One block has to run before the capture has a prepared record to read the latency from.
  t_.driver.runBlock(64);
  ASSERT_FALSE(out->prepared.empty());
  EXPECT_EQ(out->prepared.back().inputLatency, c.latency);
  // Ties the table's half length to the real design: down steep must give 2 x 531 + 1 = 1063 taps.
  EXPECT_EQ(taps(c.filter).size(), 2 * c.filter.generatorLatency + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Declared, CModFilterFIRLatencyTest,
    testing::Values(CLatencyCase{kUpSteep, false, 44100.0, 394}, CLatencyCase{kUpSteep, false, 96000.0, 394},
                    CLatencyCase{kUpSteep, true, 48000.0, 330}, CLatencyCase{kDownSteep, false, 44100.0, 659},
                    CLatencyCase{kDownSteep, true, 44100.0, 531}, CLatencyCase{kSoft, false, 44100.0, 64},
                    CLatencyCase{kSoft, true, 192000.0, 32}));

// y[t] = sum h[k] x[t - delay - k], the input taken as x(0) before time 0.
f64 filtered(const std::vector<f64>& h, u64 t, u32 delay, const std::function<f64(u64)>& x) {
  f64 sum = 0.0;
  for (std::size_t k = 0; k < h.size(); ++k) {
    // Signed arithmetic is needed because early samples reach back before the start: t = 10 with
    // delay 64 and k = 0 gives -54, which would wrap to a huge index if unsigned.
    const i64 u = static_cast<i64>(t) - delay - static_cast<i64>(k);
    sum += h[k] * x(u < 0 ? 0 : static_cast<u64>(u));
  }
  return sum;
}

TEST_F(CModFilterFIRTest, BothFormsConvolveTheTapsTheHeadOnlyRemovesTheBlockDelay) {
  const std::vector<f64> h = taps(kUpSteep);
  CAudioProcessBase* plain = nullptr;
  CAudioProcessBase* zero = nullptr;
  CTestCapture* out = run(
      declareFilter(kUpSteep, false, {}, "plain"), 1, 44100.0, [](u32, u64 t) { return noiseAt(t); }, &plain);
  CTestCapture* outZero = run(
      declareFilter(kUpSteep, true, {}, "zero"), 1, 44100.0, [](u32, u64 t) { return noiseAt(t); }, &zero);
  // The sizes lie below, at and above the convolver's block of 64 and add up to 1111 samples.
  // After the 100 the driver's blocks no longer line up with the convolver's, so samples must be
  // carried over between calls.
  for (const u32 n : {1u, 63u, 64u, 100u, 512u, 7u, 64u, 300u})
    t_.driver.runBlock(n);
  const std::vector<f64>& y = out->samples(0);
  const std::vector<f64>& z = outZero->samples(0);
  ASSERT_EQ(y.size(), 1111u);
  // A step of 3 keeps the direct sums over 661 taps affordable and, as 3 and 64 share no factor,
  // still visits each position within a convolver block.
  for (u64 t = 0; t < y.size(); t += 3) {
    // The two forms differ only in the delay passed here, 64 against 0. The tolerance covers
    // rounding between the transform-based result and the direct sum.
    ASSERT_NEAR(y[t], filtered(h, t, 64, noiseAt), 1e-9) << t;
    ASSERT_NEAR(z[t], filtered(h, t, 0, noiseAt), 1e-9) << t;
  }
  const auto moduleOf = [](CAudioProcessBase* p) {
    return dynamic_cast<const CModFilterFIRModule*>(
        dynamic_cast<CAudioProcessTerminalBase*>(p)->getEntry(0).module);
  };
  // The head computes the first 64 taps directly. The remaining taps act on input at least 64
  // samples old, so the convolver's own latency of 64 adds no delay to the output.
  EXPECT_EQ(moduleOf(zero)->getHeadFilter(0)->getTapCount(), 64u);
  EXPECT_EQ(moduleOf(zero)->getConvolverSet(0)->getLatency(), 64u);
  EXPECT_EQ(moduleOf(plain)->getHeadFilter(0), nullptr);
  EXPECT_EQ(moduleOf(plain)->getConvolverSet(0)->getLatency(), 64u);
  // A few blocks' worth of taps: blocks of 64 alone, no larger level.
  ASSERT_EQ(h.size(), 661u);
  EXPECT_EQ(moduleOf(plain)->getConvolverSet(0)->getLevelCount(), 1);
  // 661 taps in partitions of 64 need 11: ten full ones hold 640 and the last holds 21.
  EXPECT_EQ(moduleOf(plain)->getConvolverSet(0)->getLevel(0).getPartitionCount(), 11);
}

TEST_F(CModFilterFIRTest, AConstantGivesItsFilteredValueFromTheFirstSampleAndShortFiltersRunOnlyTheHead) {
  const std::vector<f64> h = taps(kShort);
  ASSERT_EQ(h.size(), 61u);
  f64 sum = 0.0;
  for (f64 v : h)
    sum += v;
  CAudioProcessBase* zero = nullptr;
  CTestCapture* out = run(
      declareFilter(kShort, true, {}, "zero"), 2, 44100.0, [](u32 c, u64) { return c == 0 ? 0.5 : -3.0; },
      &zero);
  CTestCapture* outPlain = run(declareFilter(kShort, false, {}, "plain"), 2, 44100.0,
                               [](u32 c, u64) { return c == 0 ? 0.5 : -3.0; });
  t_.driver.runBlocks(50, 4);
  // A delay does not change a constant, so both forms must give the same value. The check includes
  // sample 0, where a history filled with zeros would show a ramp instead.
  for (CTestCapture* capture : {out, outPlain}) {
    for (f64 v : capture->samples(0))
      ASSERT_NEAR(v, 0.5 * sum, 1e-12);
    for (f64 v : capture->samples(1))
      ASSERT_NEAR(v, -3.0 * sum, 1e-12);
  }
  const auto* module = dynamic_cast<const CModFilterFIRModule*>(
      dynamic_cast<CAudioProcessTerminalBase*>(zero)->getEntry(0).module);
  // All 61 taps fit in the head, although block order 5 stands for 32 samples, so nothing is left
  // over for a convolver and none is made.
  EXPECT_EQ(module->getConvolverSet(1), nullptr);
  EXPECT_EQ(module->getHeadFilter(1)->getTapCount(), h.size());
}

// Where planning is deferred (a live instance's block) and no transform of
// a size is free, the module gives silence with its latency until a served
// round of plans, then the filtered signal; with no round for half a second
// it plans in its own block. A constant shows the primed filter at once.
TEST_F(CModFilterFIRTest, WaitingForPlansGivesSilenceUntilTheyAreServedOrTheWaitRunsOut) {
  const std::vector<f64> h = taps(kUpSteep);
  f64 sum = 0.0;
  for (f64 v : h)
    sum += v;
  // Every free transform of the sizes the convolver may use is held, so the
  // module's requests find the lists empty.
  std::vector<CRealFFT*> held;
  // Acquiring until the count is zero empties the free list of each order from 5 to 16; the
  // pointers are kept so that they can be released at the end.
  const auto holdFree = [&] {
    for (i32 order = 5; order <= 16; ++order)
      while (CRealFFT::countFree(order) > 0)
        held.push_back(CRealFFT::acquire(order));
  };
  const auto lastOf = [](CTestCapture* capture) { return capture->samples(0).back(); };
  // Stays in force until the test ends, so both modules below are run with planning deferred.
  CRealFFT::CDeferPlanning defer(true);
  holdFree();
  CTestCapture* served = run(declareFilter(kUpSteep, false, {}, "served"), 1, 44100.0, [](u32, u64) { return 0.5; });
  for (i32 block = 0; block < 3; ++block) {
    t_.driver.runBlock(64);
    // Silence is exactly 0.0, which the loop further down also uses to tell waiting from
    // filtering.
    EXPECT_EQ(lastOf(served), 0.0) << block;
  }
  EXPECT_GT(CRealFFT::countRequested(), 0);
  CRealFFT::serveRequests();
  t_.driver.runBlock(64);
  EXPECT_NEAR(lastOf(served), 0.5 * sum, 1e-12);

  // The lists are emptied again, since serving the first module's requests may have left
  // transforms free that would spare the second one its wait.
  holdFree();
  CTestCapture* alone = run(declareFilter(kUpSteep, false, {}, "alone"), 1, 44100.0, [](u32, u64) { return 0.5; });
  i32 blocks = 0;
  // Runs until the first block that ends in a non-zero sample. Half a second is about 344.5 blocks
  // of 64, and the cap of 1000 ends the loop if the output stays silent.
  do {
    t_.driver.runBlock(64);
    ++blocks;
  } while (lastOf(alone) == 0.0 && blocks < 1000);
  EXPECT_NEAR(lastOf(alone), 0.5 * sum, 1e-12);
  // The wait is only seen in whole blocks, so two blocks, about 2.9 ms, are allowed either way.
  EXPECT_NEAR(blocks * 64 / 44100.0, CModFilterFIRModule::kMaxWaitSeconds, 64 * 2 / 44100.0);
  CRealFFT::serveRequests();
  // Each transform acquired by holdFree goes back, because the free lists are reached through
  // static functions and outlast this test.
  for (CRealFFT* fft : held)
    CRealFFT::release(fft);
}

TEST_F(CModFilterFIRTest, WithoutAFilterTheInputPassesThroughWithoutLatency) {
  struct Case {
    const char* name;
    std::vector<CSlotParam> extra;
  };
  // Three ways to end up without a filter: a count of zero, the bypass generator at index 1, and
  // index 5, which no array item has. A fourth process below names an array that does not exist.
  const Case cases[] = {
      {"count0", {{"count", 0, 0.0}}}, {"bypass", {{"index", 1, 1.0}}}, {"gap", {{"index", 1, 5.0}}}};
  std::vector<CTestCapture*> outs;
  for (const Case& c : cases)
    outs.push_back(run(declareFilter(kUpSteep, false, c.extra, c.name), 1, 44100.0,
                       [](u32, u64 t) { return noiseAt(t); }));
  auto* missing = declare<CModFilterFIRDef>("audio:modFilterFIR", "nogen", {{"gen-array", "^nothing"}}, {});
  outs.push_back(run(missing, 1, 44100.0, [](u32, u64 t) { return noiseAt(t); }));
  t_.driver.runBlocks(32, 3);
  for (CTestCapture* out : outs) {
    EXPECT_EQ(out->prepared.back().inputLatency, 0u);
    const std::vector<f64>& y = out->samples(0);
    ASSERT_EQ(y.size(), 96u);
    // Exact equality holds because the samples are handed on without arithmetic; a convolution
    // with a unit tap could already differ by rounding.
    for (u64 t = 0; t < y.size(); ++t)
      ASSERT_EQ(y[t], noiseAt(t));
  }
  EXPECT_TRUE(t_.logged("The 'gen-array' '^nothing' not found. // nogen"));
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModFilterFIRTest, ParameterChangesRebuildAndPublishANewLatency) {
  CTestCapture* out = run(declareFilter(kUpSteep, false), 1, 44100.0, [](u32, u64) { return 1.0; });
  t_.driver.runBlock(64);
  EXPECT_EQ(out->prepared.back().inputLatency, 394u);
  // A shorter design: 0.125 x 44100^2 x 0.01 / 11025 = 220.5 -> 220 taps each side.
  setParam("fir.length", 0.010);
  // Each change is followed by a block, since the capture records the new latency when it is
  // prepared again. The tap count falls to 220 a side while the block stays at 64, giving 284.
  t_.driver.runBlock(64);
  EXPECT_EQ(out->prepared.back().inputLatency, 284u);
  setParam("fir.latency", 8.0);
  t_.driver.runBlock(64);
  EXPECT_EQ(out->prepared.back().inputLatency, 220u + 256u);
  // Block orders below the planner's smallest block run at blocks of 16.
  setParam("fir.latency", 2.0);
  t_.driver.runBlock(64);
  EXPECT_EQ(out->prepared.back().inputLatency, 220u + 16u);
}

TEST_F(CModFilterFIRTest, RunningBlocksTakeNothingFromTheSystemAndNoLock) {
  CTestCapture* out =
      run(declareFilter(kDownSteep, false), 2, 44100.0, [](u32, u64 t) { return noiseAt(t); });
  // Forty blocks, 5120 samples, let the one-time setup and the first convolver rounds finish
  // before the measured stretch begins.
  t_.driver.runBlocks(128, 40);
  // The capture's own storage is made beforehand.
  out->samples(0).reserve(128 * 200);
  // 25600 samples a channel cover the 5120 already captured and the 12800 still to come, so the
  // capture does not allocate inside the measured call.
  out->samples(1).reserve(128 * 200);
  test::expectRealtimeSafe([&] { t_.driver.runBlocks(128, 100); });
}

} // namespace
} // namespace kel
