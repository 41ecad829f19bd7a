// Resampling: the stage chains by mode and host level, the surviving stages
// of a smaller factor, stage names, the rate stages' samples and latencies,
// and sine round trips through FIR-filtered chains.

#include "Audio/Processes/CModResampler.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModRateStages.h"
#include "CModDeclTestSupport.h"
#include "Support/CRealtimeExpect.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace kel {
namespace {

using moddecltest::addChild;
using moddecltest::CModDeclTest;
using moddecltest::CSlotParam;
using moddecltest::CTestCapture;
using moddecltest::initWith;

TEST(CModResamplerStagesTest, ModeAndHostLevelGiveTheStageCount) {
  struct Case {
    f64 mode, host;
    i32 stages;
  };
  // Each doubling takes two stages, a rate stage and a filter. Mode m from 1 up means m - 1
  // doublings, and mode 0 takes the host level. A negative host level overrides the mode: mode 1
  // with -2 gives two doublings, so 4 stages. Limiting turns mode 9 into 4, mode -4 into 0, and
  // the host levels -7 and 5 into -3 and 3.
  for (const Case& c : {Case{1, 0, 0}, Case{1, 3, 0}, Case{2, 0, 2}, Case{3, 1, 4}, Case{4, 0, 6},
                        Case{0, 2, 4}, Case{0, 0, 0}, Case{2, -1, 2}, Case{4, -3, 6}, Case{1, -2, 4},
                        // Stored values beyond the declared ranges are limited to them.
                        Case{9, 0, 6}, Case{0, -7, 6}, Case{-4, 0, 0}, Case{0, 5, 6}})
    EXPECT_EQ(CModResampler::targetStageCount(c.mode, c.host), c.stages) << c.mode << " " << c.host;
}

class CModResamplerTest : public CModDeclTest {
protected:
  // Builds the declarations from the bottom up, as each step refers to earlier ones: the filter
  // generator, the array that holds it, the rate stages, then the filters that name the array. The
  // base SetUp has to run first, because the audio object is looked up right after it.
  void SetUp() override {
    CModDeclTest::SetUp();
    audio_ = CObject::getSharedTreeRoot()->findObject(CString("audio"));
    ASSERT_NE(audio_, nullptr);
    CObject* flt = addChild<CObject>(audio_, "core:object", "flt");
    EXPECT_EQ(initWith(addChild<CAudioFilterGen>(flt, "audio:fltgen-firlp", "firlp"), {}), "");
    auto* array = addChild<CAudioFilterGenArray>(audio_, "audio:fltgen-array", "firarray");
    // Each ^ climbs one parent: from the item to the array, then to audio, where flt.firlp lies.
    EXPECT_EQ(initWith(addChild<CObject>(array, "audio:fltgen-array-item", "i0"),
                       {{"fltgen", "^^flt.firlp"}, {"index", "0"}}),
              "");
    EXPECT_EQ(initWith(array, {}), "");
    // A resampler finds its stage declarations by name under shared::audio, so this name and the
    // four below must stay as they are; the pointers are kept for the chains linked by hand.
    interp_ = addChild<CAudioProcessDefBase>(audio_, "audio:modInterpolator", "modUpsamplerInterpolator");
    EXPECT_EQ(initWith(interp_, {}), "");
    decim_ = addChild<CAudioProcessDefBase>(audio_, "audio:modDecimator", "modDownsamplerDecimator");
    EXPECT_EQ(initWith(decim_, {}), "");
    steepUp_ = filter("modUpsamplerFilterSteep", 6, 0.015, 11025, 18);
    steepDown_ = filter("modDownsamplerFilterSteep", 7, 0.024, 10980, 18);
    soft_ = filter("modResamplerFilterSoft", 5, 0.0016, 12000, 18.4);
  }

  // The linear-phase stage filter of a switch, declared as the FIR filter itself.
  CAudioProcessDefBase* filter(const char* name, f64 latency, f64 length, f64 freq, f64 beta) {
    auto* decl = addChild<CModFilterFIRDef>(audio_, "audio:modFilterFIR", name);
    const std::pair<const char*, f64> params[] = {
        {"latency", latency}, {"fixsr", 1.0}, {"length", length}, {"freq", freq}, {"beta", beta}};
    // The parameters take consecutive indices from 2 in the order of the list above, latency 2 up
    // to beta 6, so reordering that list would hand values to the wrong slots.
    i32 index = 2;
    for (const auto& [param, value] : params) {
      auto* def = addChild<CAudioParamDef>(decl, "audio:param", param);
      // to_string writes six decimals: 0.0016 becomes 0.001600, while a value below a millionth
      // would be lost.
      const std::string text = std::to_string(value);
      EXPECT_EQ(initWith(def, {{"element-size", "1"},
                               {"is-global", "true"},
                               {"converter", "shared::audio.cvt"},
                               {"min-values", "-1e9"},
                               {"max-values", "1e9"},
                               {"def-values", text.c_str()}}),
                "");
      // The prefix keeps the allocation apart from the parameter of the same name, since both are
      // children of decl.
      const std::string allocName = std::string("a-") + param;
      const std::string indexText = std::to_string(index++);
      EXPECT_EQ(initWith(addChild<CObject>(decl, "audio:param-alloc", allocName.c_str()),
                         {{"param-name", param}, {"index", indexText.c_str()}}),
                "");
    }
    // The filter is initialised after its children, so that its parameters and their allocations
    // are in place by then.
    EXPECT_EQ(initWith(decl, {{"gen-array", "^firarray"}, {"is-terminal-whole", "true"}}), "");
    return decl;
  }

  CModResampler* resampler(const char* name, bool up, f64 mode, f64 host) {
    // The defaults of the two parameters carry mode and host level, so the first block already
    // sees them; tests change them later under the resampler's name, as in up4.mode.
    auto* decl =
        declare<CModResamplerDef>("audio:modResampler", name, {{"is-upsampler", up ? "true" : "false"}},
                                  {{"mode", 0, mode}, {"host-mode", 1, host}});
    CAudioProcessBase* p = nullptr;
    EXPECT_EQ(decltest::takeLines(decl->createProcess(&p, CString(name), &t_.driver.context(), 0, 0,
                                                      &t_.driver.pool(), false, false)),
              "");
    // The driver takes the process over, and the result is null if it is not a CModResampler.
    return dynamic_cast<CModResampler*>(t_.driver.adopt(p));
  }

  // Names (without the resampler's) and declarations of the stages.
  static std::vector<std::string> stages(const CModResampler& r) {
    std::vector<std::string> out;
    for (i32 i = 0; i < r.getStageCount(); ++i) {
      const std::string name = r.getStageName(i).toStdString();
      // Turns up0.modFilter1 into modFilter1. A name without a dot stays whole, because npos + 1
      // wraps round to 0.
      out.push_back(name.substr(name.find('.') + 1) + "=" +
                    r.getStage(i)->getDeclaration()->getName().toStdString());
    }
    return out;
  }

  // up -> down in one chain fed with a 1 kHz sine, the output captured.
  CTestCapture* roundTrip(f64 mode, CModResampler** upOut = nullptr, CModResampler** downOut = nullptr) {
    // The mode is part of the names, so round trips of different modes can live in one driver, but
    // not two of the same mode.
    const std::string tag = std::to_string(static_cast<int>(mode));
    auto* source =
        t_.driver.add(new graphtest::CTestProducer({{0, 0, 0}, {1, 0, 0}}, 44100.0,
                                                   [](u32 c, u64 t) {
                                                     // The second channel has half the amplitude, so
                                                     // exchanged channels show up as a level error of 6
                                                     // dB.
                                                     return (c == 0 ? 1.0 : 0.5) *
                                                            std::sin(2.0 * std::numbers::pi * 1000.0 *
                                                                     static_cast<f64>(t) / 44100.0);
                                                   }),
                      ("src" + tag).c_str());
    CModResampler* up = resampler(("up" + tag).c_str(), true, mode, 0.0);
    CModResampler* down = resampler(("down" + tag).c_str(), false, mode, 0.0);
    auto* capture = t_.driver.add(new CTestCapture, ("capture" + tag).c_str());
    source->addOutputLink(up, 0, 0);
    up->addOutputLink(down, 0, 0);
    down->addOutputLink(capture, 0, 0);
    if (upOut != nullptr)
      *upOut = up;
    if (downOut != nullptr)
      *downOut = down;
    return capture;
  }

  // Stages made from chain and linked one after the other behind last, which
  // ends as the last of them; named prefix and a running number.
  void chainByHand(CAudioProcessBase*& last, std::initializer_list<const CAudioProcessDefBase*> chain,
                   const std::string& prefix) {
    i32 i = 0;
    for (const CAudioProcessDefBase* declaration : chain) {
      CAudioProcessBase* stage = nullptr;
      // A failed assertion leaves only this helper, so callers wrap the call in
      // ASSERT_NO_FATAL_FAILURE to stop as well.
      ASSERT_EQ(declaration->createProcess(&stage, CString((prefix + std::to_string(i++)).c_str()),
                                           &t_.driver.context(), 0, 0, &t_.driver.pool(), false, false),
                nullptr);
      t_.driver.adopt(stage);
      last->addOutputLink(stage, 0, 0);
      // last is the caller's pointer: after the loop it is the end of the chain, where the capture
      // gets linked.
      last = stage;
    }
  }

  // The largest difference between what two captures hold, channel by
  // channel, at most limit; and b is a signal, not silence.
  static void expectSameOutput(CTestCapture& a, CTestCapture& b, f64 limit, const std::string& what) {
    for (u32 channel = 0; channel < 2; ++channel) {
      const std::vector<f64>& x = a.samples(static_cast<i32>(channel));
      const std::vector<f64>& y = b.samples(static_cast<i32>(channel));
      // Has to end the comparison on a mismatch, because the loop below indexes y by the length of
      // x.
      ASSERT_EQ(x.size(), y.size());
      f64 worst = 0.0, level = 0.0;
      for (std::size_t t = 0; t < x.size(); ++t) {
        worst = std::max(worst, std::abs(x[t] - y[t]));
        level = std::max(level, std::abs(y[t]));
      }
      EXPECT_LE(worst, limit) << what << "channel " << channel;
      // Two silent outputs would agree perfectly. The bound lies below 0.4, the main sine's
      // amplitude on the weaker channel in both tests that use this.
      EXPECT_GT(level, 0.3) << what << "channel " << channel;
    }
  }

  CObject* audio_ = nullptr;
  CAudioProcessDefBase* interp_ = nullptr;
  CAudioProcessDefBase* decim_ = nullptr;
  CAudioProcessDefBase* steepUp_ = nullptr;
  CAudioProcessDefBase* steepDown_ = nullptr;
  CAudioProcessDefBase* soft_ = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(CModResamplerTest, StageChainsFollowModeAndHostLevel) {
  struct Case {
    f64 mode, host;
    Names up, down;
  };
  // The numbers in the names count stages upward from the base rate, so the downsampler lists the
  // same numbers backwards. The doubling next to the base rate gets the steep filter and those
  // above it the soft one. Mode 0 follows host level 3 with six stages; host level -1 cuts mode 4
  // down to one doubling.
  const Case cases[] = {
      {1, 0, {}, {}},
      {2,
       0,
       {"modInterpInterp0=modUpsamplerInterpolator", "modFilter1=modUpsamplerFilterSteep"},
       {"modFilter1=modDownsamplerFilterSteep", "modInterpDecim0=modDownsamplerDecimator"}},
      {3,
       0,
       {"modInterpInterp0=modUpsamplerInterpolator", "modFilter1=modUpsamplerFilterSteep",
        "modInterpInterp2=modUpsamplerInterpolator", "modFilter3=modResamplerFilterSoft"},
       {"modFilter3=modResamplerFilterSoft", "modInterpDecim2=modDownsamplerDecimator",
        "modFilter1=modDownsamplerFilterSteep", "modInterpDecim0=modDownsamplerDecimator"}},
      {0,
       3,
       {"modInterpInterp0=modUpsamplerInterpolator", "modFilter1=modUpsamplerFilterSteep",
        "modInterpInterp2=modUpsamplerInterpolator", "modFilter3=modResamplerFilterSoft",
        "modInterpInterp4=modUpsamplerInterpolator", "modFilter5=modResamplerFilterSoft"},
       {"modFilter5=modResamplerFilterSoft", "modInterpDecim4=modDownsamplerDecimator",
        "modFilter3=modResamplerFilterSoft", "modInterpDecim2=modDownsamplerDecimator",
        "modFilter1=modDownsamplerFilterSteep", "modInterpDecim0=modDownsamplerDecimator"}},
      {4,
       -1,
       {"modInterpInterp0=modUpsamplerInterpolator", "modFilter1=modUpsamplerFilterSteep"},
       {"modFilter1=modDownsamplerFilterSteep", "modInterpDecim0=modDownsamplerDecimator"}},
  };
  i32 i = 0;
  for (const Case& c : cases) {
    const std::string n = std::to_string(i++);
    // The producer runs first.
    auto* source = t_.driver.add(new graphtest::CTestProducer({{0, 0, 0}}), ("src" + n).c_str());
    CModResampler* up = resampler(("up" + n).c_str(), true, c.mode, c.host);
    CModResampler* down = resampler(("down" + n).c_str(), false, c.mode, c.host);
    source->addOutputLink(up, 0, 0);
    up->addOutputLink(down, 0, 0);
    // The stage lists are read after a block has run through both resamplers.
    t_.driver.runBlock(8);
    EXPECT_EQ(stages(*up), c.up) << c.mode << " " << c.host;
    EXPECT_EQ(stages(*down), c.down) << c.mode << " " << c.host;
  }
}

TEST_F(CModResamplerTest, SineRoundTripsKeepTheirLevel) {
  for (const f64 mode : {1.0, 2.0, 3.0, 4.0}) {
    CTestCapture* out = roundTrip(mode);
    t_.driver.runBlock(64);
    // The filters' settings reach the stages with the next dispatch.
    t_.instance.collector().processQueue();
    t_.driver.runBlocks(64, 200);
    for (u32 channel = 0; channel < 2; ++channel) {
      const std::vector<f64>& y = out->samples(static_cast<i32>(channel));
      // Up and down cancel out, so each input sample gives one output sample whatever the factor:
      // 64 + 200 * 64 = 12864.
      ASSERT_EQ(y.size(), 64u * 201u);
      f64 sum = 0.0;
      // One period is 44.1 samples long, so 4410 samples hold whole periods and the mean square of
      // a sine is exactly half its squared amplitude, without a remainder that depends on the
      // phase.
      const std::size_t n = 4410; // a hundred periods, long after the filters settled
      for (std::size_t t = y.size() - n; t < y.size(); ++t)
        sum += y[t] * y[t];
      const f64 amplitude = channel == 0 ? 1.0 : 0.5;
      const f64 db = 10.0 * std::log10(sum / n / (0.5 * amplitude * amplitude));
      // 0.05 dB is a level error of about 0.6 percent.
      EXPECT_NEAR(db, 0.0, 0.05) << "mode " << mode << " channel " << channel;
    }
  }
}

TEST_F(CModResamplerTest, ASmallerFactorKeepsTheStagesNextToTheBaseRate) {
  CModResampler* up = nullptr;
  CModResampler* down = nullptr;
  roundTrip(4.0, &up, &down);
  t_.driver.runBlock(64);
  ASSERT_EQ(up->getStageCount(), 6);
  ASSERT_EQ(down->getStageCount(), 6);
  // The stages next to the base rate stand at the front of the upsampler but at the end of the
  // downsampler, so 0 and 1 are expected to survive here, 4 and 5 there.
  CAudioProcessBase* upSteep = up->getStage(1);
  CAudioProcessBase* upInterp = up->getStage(0);
  CAudioProcessBase* downSteep = down->getStage(4);
  CAudioProcessBase* downDecim = down->getStage(5);
  setParam("up4.mode", 2.0);
  setParam("down4.mode", 2.0);
  t_.driver.runBlock(64);
  ASSERT_EQ(up->getStageCount(), 2);
  ASSERT_EQ(down->getStageCount(), 2);
  EXPECT_EQ(up->getStage(0), upInterp);
  EXPECT_EQ(up->getStage(1), upSteep);
  // Former stages 4 and 5 move to 0 and 1; the pointers show that they are the same objects, not
  // new ones of the same kind.
  EXPECT_EQ(down->getStage(0), downSteep);
  EXPECT_EQ(down->getStage(1), downDecim);
  // Levels added again get new numbers.
  setParam("up4.mode", 3.0);
  t_.driver.runBlock(64);
  // The six stages at the start used the numbers 0 to 5. Although 2 to 5 are gone, the new pair
  // continues with 6 and 7, so a number is not given out twice here.
  EXPECT_EQ(up->getStageName(2).toStdString(), "up4.modInterpInterp6");
  EXPECT_EQ(up->getStageName(3).toStdString(), "up4.modFilter7");
  setParam("up4.mode", 1.0);
  t_.driver.runBlock(64);
  EXPECT_EQ(up->getStageCount(), 0);
  // One more block runs through the empty upsampler, which has to pass its input to the
  // downsampler.
  t_.driver.runBlock(64);
}

TEST_F(CModResamplerTest, InterpolatorsStuffZerosAndDecimatorsHalveTheLatencyRoundingUp) {
  // The third number of an entry is the latency in samples; 13 is odd, so it cannot be halved
  // exactly.
  auto* source = t_.driver.add(new graphtest::CTestProducer({{0, 0, 13}, {1, 0, 13}}, 88200.0), "src");
  CAudioProcessBase* interp = nullptr;
  CAudioProcessBase* decim = nullptr;
  ASSERT_EQ(interp_->createProcess(&interp, CString("interp"), &t_.driver.context(), 0, 0, &t_.driver.pool(),
                                   false, false),
            nullptr);
  ASSERT_EQ(decim_->createProcess(&decim, CString("decim"), &t_.driver.context(), 0, 0, &t_.driver.pool(),
                                  false, false),
            nullptr);
  t_.driver.adopt(interp);
  t_.driver.adopt(decim);
  auto* stuffed = t_.driver.add(new CTestCapture, "stuffed");
  auto* halved = t_.driver.add(new CTestCapture, "halved");
  source->addOutputLink(interp, 0, 0);
  source->addOutputLink(decim, 0, 0);
  interp->addOutputLink(stuffed, 0, 0);
  decim->addOutputLink(halved, 0, 0);
  t_.driver.runBlocks(10, 3);
  const std::vector<f64>& s = stuffed->samples(1);
  ASSERT_EQ(s.size(), 60u);
  // Input sample k lands at 2k with twice its value, which makes up for the level lost to the zero
  // after it.
  for (std::size_t i = 0; i < s.size(); ++i)
    EXPECT_EQ(s[i], i % 2 == 1 ? 0.0 : 2.0 * graphtest::rampSignal(1, i / 2)) << i;
  EXPECT_EQ(stuffed->prepared.back().inputLatency, 26u);
  EXPECT_EQ(stuffed->prepared.back().inputSampleRate, 176400.0);
  // 13 / 2 is rounded up to 7, which stands for 14 samples at the input rate. The missing sample
  // is added as a real delay, hence one delay line for each of the two channels below.
  EXPECT_EQ(halved->prepared.back().inputLatency, 7u);
  EXPECT_EQ(halved->prepared.back().inputSampleRate, 44100.0);
  EXPECT_EQ(dynamic_cast<CModDecimator*>(decim)->getDelayLineCount(), 2);
  // One more sample of delay, then every other sample: x(2j - 1).
  const std::vector<f64>& h = halved->samples(0);
  ASSERT_EQ(h.size(), 15u);
  // Starts at 1 because output 0 would be x(-1), from before the signal began.
  for (std::size_t j = 1; j < h.size(); ++j)
    EXPECT_EQ(h[j], graphtest::rampSignal(0, 2 * j - 1)) << j;

  // An even latency halves exactly to 6, so the delay lines go away and the kept samples are the
  // even ones: the fourth block covers 30 to 39 and ends with 38.
  source->changeLayout({{0, 0, 12}}, 88200.0);
  t_.driver.runBlock(10);
  EXPECT_EQ(halved->prepared.back().inputLatency, 6u);
  EXPECT_EQ(dynamic_cast<CModDecimator*>(decim)->getDelayLineCount(), 0);
  EXPECT_EQ(halved->samples(0).back(), graphtest::rampSignal(0, 38));
}

// A downsampler's filters compute only the samples its decimators keep (the
// long one at half the rate); the same stages chained by hand compute every
// sample. Both give one output, for
// an even and an odd latency at the input (the decimators then keep the
// other parity).
TEST_F(CModResamplerTest, ADownsamplerKeepsTheOutputOfItsStagesChainedByHand) {
  for (const u32 latency : {0u, 1u}) {
    const std::string tag = std::to_string(latency);
    // A slow sine that must come through and a fast one at 2.3 radians per sample, about 0.73 of
    // the upper limit pi, so the filters have content in more than one part of the band.
    const auto signal = [](u32 c, u64 t) {
      const f64 x = static_cast<f64>(t);
      return (c == 0 ? 0.9 : 0.4) * std::sin(0.07 * x) + 0.1 * std::sin(2.3 * x + c);
    };
    auto* source = t_.driver.add(
        new graphtest::CTestProducer({{0, 0, latency}, {1, 0, latency}}, 44100.0, signal), ("s" + tag).c_str());
    CModResampler* up = resampler(("u" + tag).c_str(), true, 4.0, 0.0);
    CModResampler* down = resampler(("d" + tag).c_str(), false, 4.0, 0.0);
    auto* viaResampler = t_.driver.add(new CTestCapture, ("a" + tag).c_str());
    source->addOutputLink(up, 0, 0);
    up->addOutputLink(down, 0, 0);
    down->addOutputLink(viaResampler, 0, 0);
    // The hand-made chain branches off behind the same upsampler, so both paths get identical
    // input and can differ only in the downsampling.
    CAudioProcessBase* previous = up;
    // The order repeats what a downsampler builds for three doublings: the soft filters at the
    // high rates first, the steep one just before the last decimator.
    ASSERT_NO_FATAL_FAILURE(chainByHand(previous, {soft_, decim_, soft_, decim_, steepDown_, decim_}, "h" + tag));
    auto* byHand = t_.driver.add(new CTestCapture, ("b" + tag).c_str());
    previous->addOutputLink(byHand, 0, 0);
    t_.driver.runBlock(64);
    // The filter settings reach the stages here, for the resampler and the hand-made chain alike,
    // before the long run that is compared.
    t_.instance.collector().processQueue();
    t_.driver.runBlocks(64, 60);
    // With six stages in the downsampler, number 4 is the steep filter, ahead of the last
    // decimator.
    auto* steep = dynamic_cast<CAudioProcessTerminalBase*>(down->getStage(4));
    ASSERT_NE(steep, nullptr);
    auto* module = dynamic_cast<CModFilterFIRModule*>(steep->getEntry(0).module);
    ASSERT_NE(module, nullptr);
    // Makes sure the shortcut is in use; otherwise equal outputs would only show that two ordinary
    // chains agree.
    EXPECT_NE(module->getDecimatingFilter(0), nullptr);
    expectSameOutput(*viaResampler, *byHand, 1e-12, "latency " + std::to_string(latency) + " ");
  }
}

// An upsampler's filters are told that their input is zero-stuffed: the
// short ones do not look for non-zero odd samples, the long half-band one
// runs its phases at half the rate; the same stages chained by hand do
// neither. The short ones give the same bits, the long one the same
// output to rounding.
TEST_F(CModResamplerTest, AnUpsamplersFiltersKeepTheOutputOfTheStagesChainedByHand) {
  const auto signal = [](u32 c, u64 t) {
    const f64 x = static_cast<f64>(t);
    // The constant 0.2 adds a part at zero frequency. Zero stuffing mirrors it to half the new
    // sample rate, where the filters have to remove it.
    return (c == 0 ? 0.9 : 0.4) * std::sin(0.07 * x) + 0.1 * std::sin(2.3 * x + c) + 0.2;
  };
  auto* source = t_.driver.add(new graphtest::CTestProducer({{0, 0, 0}, {1, 0, 0}}, 44100.0, signal), "s");
  CModResampler* up = resampler("u", true, 4.0, 0.0);
  auto* viaResampler = t_.driver.add(new CTestCapture, "a");
  source->addOutputLink(up, 0, 0);
  up->addOutputLink(viaResampler, 0, 0);
  // The hand-made chain starts at the source itself, as here it replaces the whole upsampler.
  CAudioProcessBase* previous = source;
  ASSERT_NO_FATAL_FAILURE(chainByHand(previous, {interp_, steepUp_, interp_, soft_, interp_, soft_}, "h"));
  auto* byHand = t_.driver.add(new CTestCapture, "b");
  previous->addOutputLink(byHand, 0, 0);
  t_.driver.runBlock(64);
  t_.instance.collector().processQueue();
  t_.driver.runBlocks(64, 60);
  // Stops the test before the loop asks for stages that are not there.
  ASSERT_EQ(up->getStageCount(), 6);
  // Odd positions hold the filters, even ones the interpolators.
  for (const i32 stage : {1, 3, 5})
    EXPECT_TRUE(dynamic_cast<CModFilterFIR*>(up->getStage(stage))->hasZeroStuffedInput()) << stage;
  auto* steep = dynamic_cast<CAudioProcessTerminalBase*>(up->getStage(1));
  ASSERT_NE(steep, nullptr);
  auto* module = dynamic_cast<CModFilterFIRModule*>(steep->getEntry(0).module);
  ASSERT_NE(module, nullptr);
  // Shows that the long filter runs its phases separately, so the comparison covers that path and
  // not the plain one.
  EXPECT_NE(module->getInterpolatingFilter(0), nullptr);
  // One bound serves the whole chain: the long filter sums in another order, so its rounding
  // reaches the output even though the short filters add no difference.
  expectSameOutput(*viaResampler, *byHand, 1e-13, "");
}

TEST_F(CModResamplerTest, AMissingStageDeclarationFailsInit) {
  auto* decl = declare<CModResamplerDef>("audio:modResampler", "broken", {{"is-upsampler", "true"}}, {});
  CAudioProcessBase* p = nullptr;
  std::string error;
  {
    // A shared tree without the stage declarations.
    collectortest::CSharedTree bare;
    // The stage declarations are looked up while the process is created, not when its declaration
    // is initialised, so the bare tree needs to be in place for this call only.
    error = decltest::takeLines(decl->createProcess(&p, CString("broken"), &t_.driver.context(), 0, 0,
                                                    &t_.driver.pool(), false, false));
  }
  // The message has to name both the declaration that was not found and the resampler that wanted
  // it.
  EXPECT_NE(error.find("shared::audio.modUpsamplerInterpolator"), std::string::npos) << error;
  EXPECT_NE(error.find("broken"), std::string::npos) << error;
  // A process may have been handed out despite the error; the driver then takes it over like any
  // other.
  if (p != nullptr)
    t_.driver.adopt(p);
}

TEST_F(CModResamplerTest, RunningRoundTripsTakeNothingFromTheSystemAndNoLock) {
  CTestCapture* out = roundTrip(4.0);
  t_.driver.runBlock(64);
  t_.instance.collector().processQueue();
  t_.driver.runBlocks(64, 200);
  // The captures append to these vectors during the measured run. The room matches its 400 blocks
  // of 64, so raising the count below without this one would let a vector grow and report an
  // allocation that is not the resampler's.
  out->samples(0).reserve(out->samples(0).size() + 64 * 400);
  out->samples(1).reserve(out->samples(1).size() + 64 * 400);
  test::expectRealtimeSafe([&] { t_.driver.runBlocks(64, 400); });
}

} // namespace
} // namespace kel
