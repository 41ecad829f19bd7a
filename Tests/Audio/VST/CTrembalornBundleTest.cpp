// The built plug-in bundle, loaded the way a host loads it: through the
// offline host's loader and the VST3 interfaces only. Loading it runs the
// library's whole start-up (the shared document with the declared graph and
// the product's preset data) and unloading its tear-down.

#include "CBundleTestSupport.h"
#include "CValidatorRun.h"

#include "Support/CRealtimeCounter.h"

#include "Core/System/CSystem.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using bundletest::CTrembalornBundleTest;
using bundletest::drums;
using bundletest::maxDifference;
using bundletest::peakOf;
using bundletest::takeLines;

TEST_F(CTrembalornBundleTest, TheFactoryPublishesTheProjectsClass) {
  IPluginFactory* factory = module_.getFactory();
  PFactoryInfo info;
  ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
  EXPECT_STREQ(info.vendor, "Quorvel");
  EXPECT_STREQ(info.url, "https://www.quorvel.com");
  EXPECT_STREQ(info.email, "support@quorvel.com");
  void* raw = nullptr;
  ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid, &raw), kResultOk);
  auto* factory2 = static_cast<IPluginFactory2*>(raw);
  PClassInfo2 info2;
  ASSERT_EQ(factory2->getClassInfo2(0, &info2), kResultOk);
  EXPECT_STREQ(info2.category, "Audio Module Class");
  EXPECT_STREQ(info2.subCategories, "Fx|Dynamics");
  EXPECT_STREQ(info2.sdkVersion, "VST 3.6.5");
  EXPECT_STREQ(info2.name, "Trembalorn");
  u8 expected[16] = {};
  ASSERT_TRUE(CSystem::parseUUID(CString("BB75000C-302A-44D8-9FCA-8A874441FCA1"), expected));
  EXPECT_EQ(std::memcmp(info2.cid, expected, 16), 0);
  factory2->release();
}

TEST_F(CTrembalornBundleTest, ParametersProgramsTailAndUnit) {
  CVST3HostPlugin plugin;
  make(plugin, 48000.0);
  IEditController* controller = plugin.controller();
  ASSERT_NE(controller, nullptr);
  ASSERT_EQ(controller->getParameterCount(), 73);
  i32 bypassCount = 0;
  for (int32 i = 0; i < 73; ++i) {
    ParameterInfo info;
    ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
    const bool isBypass = (info.flags & ParameterInfo::kIsBypass) != 0;
    if (isBypass) {
      ++bypassCount;
      EXPECT_EQ(info.stepCount, 1);
      EXPECT_EQ(info.title[0], u'B');
    } else if (info.id != 999) {
      EXPECT_EQ(info.stepCount, 0) << i;
    }
  }
  EXPECT_EQ(bypassCount, 1);
  ParameterInfo program;
  ASSERT_EQ(controller->getParameterInfo(72, program), kResultOk);
  EXPECT_EQ(program.id, 999u);
  EXPECT_EQ(program.stepCount, 17); // 18 programs

  void* raw = nullptr;
  ASSERT_EQ(plugin.component()->queryInterface(IUnitInfo::iid, &raw), kResultOk);
  auto* units = static_cast<IUnitInfo*>(raw);
  ProgramListInfo list;
  ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
  EXPECT_EQ(list.programCount, 18);
  String128 name = {};
  ASSERT_EQ(units->getProgramName(999, 0, name), kResultOk);
  EXPECT_NE(name[0], 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)).find(u':'), std::u16string::npos);
  units->release();
  EXPECT_EQ(plugin.getTail(), 19200u);
}

TEST_F(CTrembalornBundleTest, StateLoadedIntoASecondInstanceRendersTheSame) {
  const auto input = drums(44100, 44100.0);
  CVST3HostPlugin first;
  make(first);
  ASSERT_TRUE(first.setParameter(999, 3.0 / 17.0)); // a factory program
  std::vector<u8> state;
  ASSERT_EQ(takeLines(first.getState(state)), "");
  ASSERT_GE(state.size(), 4u);
  EXPECT_EQ(std::memcmp(state.data(), "aprs", 4), 0);

  CVST3HostPlugin second;
  make(second);
  ASSERT_EQ(takeLines(second.setState(state)), "");
  std::vector<std::vector<f64>> a, b;
  ASSERT_EQ(takeLines(first.render(input, a, {512}, {})), "");
  ASSERT_EQ(takeLines(second.render(input, b, {512}, {})), "");
  // Each instance seeds its own denormal noise (about 2^-42), so the two agree
  // to far below anything audible rather than bit for bit.
  ASSERT_EQ(a.size(), b.size());
  EXPECT_LE(maxDifference(a, b), 1e-9);
}

// Each factory program selected by the host, as the main job's demo does,
// renders finite output, and the instance it leaves tears down cleanly.
TEST_F(CTrembalornBundleTest, EveryProgramRendersAndTearsDown) {
  const auto input = drums(8192, 44100.0);
  for (i32 program = 0; program < 18; ++program) {
    SCOPED_TRACE(program);
    CVST3HostPlugin plugin;
    make(plugin);
    ASSERT_TRUE(plugin.setParameter(999, program / 17.0));
    std::vector<std::vector<f64>> output;
    ASSERT_EQ(takeLines(plugin.render(input, output, {512}, {})), "");
    ASSERT_EQ(output.size(), 2u);
    for (const auto& channel : output)
      ASSERT_EQ(channel.size(), input[0].size());
    for (const auto& channel : output)
      for (const f64 x : channel)
        ASSERT_TRUE(std::isfinite(x));
    plugin.shutdown();
  }
}

TEST_F(CTrembalornBundleTest, OutputDoesNotDependOnTheHostBlockSize) {
  const auto input = drums(3 * 44100, 44100.0);
  // The output gain (parameter "1OGain" of group 1) stepped by automation.
  const std::vector<SHostAutomationPoint> automation = {{39, 20000, 0.3}, {39, 70001, 0.7}};
  for (const bool automated : {false, true}) {
    SCOPED_TRACE(automated ? "with automation" : "without automation");
    std::vector<std::vector<f64>> reference;
    for (const i32 block : {512, 1, 64, 500, 4096}) {
      CVST3HostPlugin plugin;
      make(plugin, 44100.0, 4096);
      std::vector<std::vector<f64>> output;
      ASSERT_EQ(takeLines(plugin.render(input, output, {block},
                                        automated ? automation : std::vector<SHostAutomationPoint>{})),
                "");
      if (reference.empty()) {
        reference = output;
        continue;
      }
      EXPECT_LE(maxDifference(output, reference), automated ? 1e-5 : 1e-9) << "block " << block;
    }
  }
}

// The three-band compressor job (4:1 above -24 dB in every band) gives the
// same output at 64 and 512 samples a block, and the output it gave before
// the graph's block work was streamlined: samples spread over the render
// and its energy, as that build printed them for each block size. The same
// job oversampled 8X (4096 oversampled samples a block at 512, and the host's
// 4096 cut into pieces) keeps the output it gave when it was recorded, so a
// change to how the oversampled part runs (its block lengths, its filters)
// shows here.
TEST_F(CTrembalornBundleTest, TheCompressorJobKeepsItsOutputAtSmallAndLargeBlocks) {
  const auto input = drums(2 * 44100, 44100.0);
  constexpr size_t kAt[] = {1000, 22050, 30001, 44100, 60000, 88199};
  struct CRecorded {
    i32 factor; // 1 or 8
    i32 block;
    f64 left[6], right[6];
    f64 energy;
  };
  static constexpr CRecorded kRecorded[] = {
      {1,
       512,
       {-0.23295803733926473, 1.9140929753241915e-13, 0.0034365010181590014, -7.6984763122277275e-14,
        0.021650467336824405, 2.1865035631234799e-14},
       {-0.23019959637495185, -8.4509144127273405e-14, 0.0035501847541147295, -1.4546382084018557e-13,
        0.021650465132561057, -1.066141843950095e-14},
       568.91711730487611},
      {1,
       64,
       {-0.23295803733911727, -1.0236639792683265e-13, 0.0034365010186117768, -1.3806906922260465e-13,
        0.021650467336894651, 8.8426845114918885e-16},
       {-0.23019959637491155, -5.0100902788668295e-14, 0.0035501847542782333, 6.8117085087599247e-15,
        0.021650465132613875, 2.7183021615667936e-13},
       568.91711730488282},
      {8,
       512,
       {-0.18107298109742934, 3.4599704031842563e-13, 0.0035124442824024929, 1.7864782604210889e-13,
        0.021673210599119905, 1.1707480958136505e-13},
       {-0.18157257119230291, 1.3382579511658867e-14, 0.003630046842048758, 3.4360258588936007e-14,
        0.021673208268284623, -3.6507036453154095e-14},
       1561.7091839279308},
      {8,
       64,
       {-0.18107298109718617, -2.6126380776059883e-14, 0.0035124442823131251, 1.4736590757834252e-13,
        0.021673210599000139, -1.7457494662821304e-13},
       {-0.18157257119280776, -1.1820225391726074e-13, 0.0036300468419734337, -2.9536123964378522e-14,
        0.021673208268326943, 1.7547871916663497e-13},
       1561.7091839262673},
      {8,
       4096,
       {-0.1810729810974171, 1.9266251101875494e-14, 0.0035124442819847016, -1.9526065926858793e-13,
        0.021673210599002041, 3.0919727225157375e-13},
       {-0.18157257119281248, -1.5908002394515625e-13, 0.003630046841945303, -1.3462130419095857e-13,
        0.021673208268291257, 1.9297046247189959e-13},
       1561.7091839284496},
  };
  std::vector<std::vector<f64>> reference;
  i32 referenceFactor = 0;
  for (const CRecorded& recorded : kRecorded) {
    const i32 block = recorded.block;
    SCOPED_TRACE(block);
    SCOPED_TRACE(recorded.factor);
    CVST3HostPlugin plugin;
    make(plugin, 44100.0, std::max(block, 512));
    std::vector<std::pair<ParamID, const char16_t*>> texts = {
        {1, recorded.factor == 8 ? u"8X" : u"1X"}}; // "Oversmp"
    for (const ParamID band : {0u, 9u, 18u}) {
      plugin.setParameter(8 + 3 + band, 1.0); // C<n>Enab
      texts.insert(texts.end(), {{8 + 4 + band, u"-24"}, {8 + 5 + band, u"4"}});
    }
    for (const auto& [id, text] : texts) {
      ParamValue value = 0.0;
      ASSERT_EQ(plugin.controller()->getParamValueByString(
                    id, reinterpret_cast<TChar*>(const_cast<char16_t*>(text)), value),
                kResultOk);
      plugin.setParameter(id, value);
    }
    std::vector<std::vector<f64>> output;
    ASSERT_EQ(takeLines(plugin.render(input, output, {block}, {})), "");
    ASSERT_EQ(output.size(), 2u);
    f64 energy = 0.0;
    for (const auto& channel : output)
      for (const f64 x : channel)
        energy += x * x;
    for (size_t k = 0; k < std::size(kAt); ++k) {
      EXPECT_NEAR(output[0][kAt[k]], recorded.left[k], 1e-12) << "left at " << kAt[k];
      EXPECT_NEAR(output[1][kAt[k]], recorded.right[k], 1e-12) << "right at " << kAt[k];
    }
    EXPECT_NEAR(energy, recorded.energy, 1e-12 * recorded.energy);
    // The block sizes of one factor agree far below anything audible, not
    // to the bit.
    if (referenceFactor != recorded.factor) {
      reference = output;
      referenceFactor = recorded.factor;
    } else {
      EXPECT_LE(maxDifference(output, reference), 1e-9);
    }
  }
}

TEST_F(CTrembalornBundleTest, NothingOvershootsRightAfterActivation) {
  const auto input = drums(2 * 44100, 44100.0);
  CVST3HostPlugin settled;
  make(settled);
  std::vector<std::vector<f64>> warm;
  ASSERT_EQ(takeLines(settled.render(input, warm, {512}, {})), "");
  ASSERT_EQ(takeLines(settled.render(input, warm, {512}, {})), "");
  const f64 settledPeak = peakOf(warm, 0, warm[0].size());
  for (const i32 block : {32, 512, 4096}) {
    CVST3HostPlugin fresh;
    make(fresh);
    std::vector<std::vector<f64>> output;
    ASSERT_EQ(takeLines(fresh.render(input, output, {block}, {})), "");
    EXPECT_LE(peakOf(output, 0, 44100), settledPeak * 1.0001 + 1e-9) << "block " << block;
  }
}

// A real-time instance fed from a thread of its own, as a host's audio
// thread feeds it; the test's thread is the main thread the plug-in found.
class CTrembalornBundleThreads : public CTrembalornBundleTest {
protected:
  void SetUp() override {
    CTrembalornBundleTest::SetUp();
    if (!test::CRealtimeCounter::isAvailable())
      GTEST_SKIP() << "counting is unavailable in sanitizer builds";
    ASSERT_EQ(takeLines(plugin_.create(module_)), "");
    CVST3HostPlugin::SSetup setup;
    setup.maxBlockSize = kBlock;
    setup.is64 = true;
    setup.offline = false;
    ASSERT_EQ(takeLines(plugin_.setup(setup)), "");
    input_ = drums(kBlock, setup.sampleRate);
    output_.assign(2, std::vector<f64>(kBlock));
  }

  // One block of n samples from position at_ with points placed inside it.
  void render(const std::vector<SHostAutomationPoint>& points = {}, i32 n = kBlock) {
    const f64* in[2] = {input_[0].data(), input_[1].data()};
    f64* out[2] = {output_[0].data(), output_[1].data()};
    plugin_.renderBlock(in, nullptr, out, n, at_, points.data(), static_cast<i32>(points.size()));
    at_ += n;
  }

  static void expectNothingCounted(const test::CRealtimeCounts& counts) {
    EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.frees, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
  }

  static constexpr i32 kBlock = 512;
  CVST3HostPlugin plugin_;
  std::vector<std::vector<f64>> input_;
  std::vector<std::vector<f64>> output_;
  i64 at_ = 0;
};

std::string asciiTitleOf(const ParameterInfo& info) {
  std::string title;
  for (i32 i = 0; i < 128 && info.title[i] != 0; ++i)
    title.push_back(static_cast<char>(info.title[i]));
  return title;
}

TEST_F(CTrembalornBundleThreads, AutomationOfEveryParameterTakesNoLockAllocationOrSystemCall) {
  IEditController* controller = plugin_.controller();
  const int32 exposed = controller->getParameterCount() - 1; // the program list is the last
  ASSERT_EQ(exposed, 72);
  std::vector<std::string> names;
  for (int32 i = 0; i < exposed; ++i) {
    ParameterInfo info;
    ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
    names.push_back(asciiTitleOf(info));
  }
  test::CRealtimeCounts first;
  std::vector<test::CRealtimeCounts> built(names.size());
  std::vector<test::CRealtimeCounts> counted(names.size());
  std::thread([&] {
    test::CRealtimeCounter::start();
    render();
    first = test::CRealtimeCounter::stop();
  }).join();
  // The first pass builds what the values reach (another oversampling
  // factor, a group or stage switched on) for the first time in this
  // instance; the second builds it again. Both are counted from their first
  // block. The main thread's loop turns between parameters, as a host's does
  // while it processes.
  for (auto* pass : {&built, &counted}) {
    for (u32 id = 0; id < names.size(); ++id) {
      std::thread([&] {
        std::vector<SHostAutomationPoint> points;
        for (i32 k = 0; k < 8; ++k)
          points.push_back({id, at_ + k * 60, 0.3 + 0.05 * k});
        test::CRealtimeCounter::start();
        render(points);
        render();
        (*pass)[id] = test::CRealtimeCounter::stop();
      }).join();
      plugin_.getLatency();
    }
  }
  expectNothingCounted(first);
  for (size_t id = 0; id < names.size(); ++id) {
    SCOPED_TRACE(names[id]);
    expectNothingCounted(built[id]);
    expectNothingCounted(counted[id]);
  }
  for (const auto& channel : output_)
    for (const f64 x : channel)
      ASSERT_TRUE(std::isfinite(x));
}

// A host whose block size changes every block, the short last block of a
// file among them: from the first block after set-up, at the base rate and
// oversampled, the block that builds the factor included.
TEST_F(CTrembalornBundleThreads, BlockSizesThatChangeEveryBlockTakeNothing) {
  std::vector<i32> sizes = {1, kBlock, 3, 511, 64, 2, 257, 100, 7, 448, 13, 255, 31, kBlock - 2, 5};
  for (i32 n = 17; n < kBlock; n += 37)
    sizes.push_back(n);
  for (const f64 oversampling : {0.25, 0.75, 1.0}) { // "Oversmp" 1X (as set up), 4X, 8X
    SCOPED_TRACE(oversampling);
    ASSERT_TRUE(plugin_.setParameter(1, oversampling));
    test::CRealtimeCounts built;
    test::CRealtimeCounts counts;
    std::thread([&] {
      if (oversampling != 0.25) {
        test::CRealtimeCounter::start();
        render({}, 16);
        built = test::CRealtimeCounter::stop();
      }
      test::CRealtimeCounter::start();
      for (const i32 n : sizes)
        render({}, n);
      counts = test::CRealtimeCounter::stop();
    }).join();
    expectNothingCounted(built);
    expectNothingCounted(counts);
  }
}

// "Oversmp" switched while a live host processes: the audio thread builds
// the new factor without planning a transform (the main loop plans them
// between blocks), and within a few blocks the output is that of an
// instance set up at the new factor: a clipped sine whose harmonics alias at
// the base rate. Nothing is counted from the first switch on: its stages
// are built from what set-up reserved.
TEST_F(CTrembalornBundleThreads, AnOversamplingSwitchWhileProcessingIsHeardWithinAFewBlocks) {
  // 81 periods per block, so the repeated block is one continuous sine.
  for (auto& channel : input_)
    for (i32 i = 0; i < kBlock; ++i)
      channel[static_cast<size_t>(i)] = 1.5 * std::sin(2.0 * 3.141592653589793 * 81.0 * i / kBlock);
  CVST3HostPlugin reference;
  ASSERT_EQ(takeLines(reference.create(module_)), "");
  for (CVST3HostPlugin* plugin : {&plugin_, &reference}) {
    ASSERT_TRUE(plugin->setParameter(2, 0.0)); // "Bands" 1
    ASSERT_TRUE(plugin->setParameter(4, 1.0)); // "Clipper"
  }
  ASSERT_TRUE(reference.setParameter(1, 0.75)); // "Oversmp" 4X
  CVST3HostPlugin::SSetup setup = reference.getSetup();
  setup.maxBlockSize = kBlock;
  setup.is64 = true;
  setup.offline = false;
  ASSERT_EQ(takeLines(reference.setup(setup)), "");
  std::vector<std::vector<f64>> expected(2, std::vector<f64>(kBlock));
  // Blocks until the output is within tolerance of the reference's (two
  // blocks in a row), -1 when that takes more than 40; worst is the last
  // block's difference.
  f64 worst = 0.0;
  const auto blocksUntilNear = [&](f64 oversampling, f64 tolerance, test::CRealtimeCounts& counts) {
    EXPECT_TRUE(plugin_.setParameter(1, oversampling));
    i32 matched = 0;
    for (i32 block = 0; block < 40; ++block) {
      std::thread([&] {
        const f64* in[2] = {input_[0].data(), input_[1].data()};
        f64* out[2] = {expected[0].data(), expected[1].data()};
        reference.renderBlock(in, nullptr, out, kBlock, at_, nullptr, 0);
        test::CRealtimeCounter::start();
        render();
        const test::CRealtimeCounts one = test::CRealtimeCounter::stop();
        counts.allocations += one.allocations;
        counts.frees += one.frees;
        counts.mutexLocks += one.mutexLocks;
        counts.systemCalls += one.systemCalls;
      }).join();
      plugin_.getLatency(); // on the main thread: a round of its loop
      worst = maxDifference(output_, expected);
      matched = worst < tolerance ? matched + 1 : 0;
      if (matched == 2)
        return block;
    }
    return -1;
  };
  // At the base rate the aliased harmonics keep the output apart from the
  // reference's; at 4X it comes within a quarter of that distance (what
  // remains decays with the envelopes' memory of the base-rate blocks).
  test::CRealtimeCounts first;
  EXPECT_EQ(blocksUntilNear(0.25, 0.0, first), -1); // 1X, as set up
  const f64 tolerance = 0.25 * worst;
  EXPECT_GT(tolerance, 1e-3);
  test::CRealtimeCounts built;
  const i32 switched = blocksUntilNear(0.75, tolerance, built); // 4X
  EXPECT_GE(switched, 0);
  EXPECT_LE(switched, 8);
  expectNothingCounted(built);
  test::CRealtimeCounts back;
  EXPECT_EQ(blocksUntilNear(0.25, tolerance, back), -1);
  test::CRealtimeCounts again;
  const i32 rebuilt = blocksUntilNear(0.75, tolerance, again);
  EXPECT_GE(rebuilt, 0);
  EXPECT_LE(rebuilt, switched);
  expectNothingCounted(back);
  expectNothingCounted(again);
}

// Two instances set up one after the other, each building a layout for the
// first time at once on audio threads of their own: the reserve made at
// set-up is for every instance, so neither reaches the system. Each case
// takes a new pair (the fixture's instance gone, so only the pair is set
// up); the highest factor comes first, while the pool holds no blocks
// earlier pairs gave back.
TEST_F(CTrembalornBundleThreads, TwoInstancesBuildingTheirFirstLayoutsAtOnceTakeNothing) {
  struct SCase {
    const char* name;
    ParamID id;
    f64 value;
  };
  std::vector<SCase> cases = {{"Oversmp 8X", 1, 1.0}, {"Oversmp 4X", 1, 0.75}, {"Oversmp 2X", 1, 0.5}};
  for (i32 program = 0; program < 18; ++program)
    cases.push_back({"program", 999, program / 17.0});
  const CVST3HostPlugin::SSetup setup = plugin_.getSetup();
  plugin_.shutdown();
  for (const SCase& one : cases) {
    SCOPED_TRACE(testing::Message() << one.name << " " << one.value);
    CVST3HostPlugin pair[2];
    for (CVST3HostPlugin& plugin : pair) {
      ASSERT_EQ(takeLines(plugin.create(module_)), "");
      ASSERT_EQ(takeLines(plugin.setup(setup)), "");
    }
    for (CVST3HostPlugin& plugin : pair)
      ASSERT_TRUE(plugin.setParameter(one.id, one.value));
    test::CRealtimeCounts counts[2];
    std::vector<std::vector<f64>> outputs[2] = {output_, output_};
    std::latch start(2);
    const auto run = [&](i32 k) {
      const f64* in[2] = {input_[0].data(), input_[1].data()};
      f64* out[2] = {outputs[k][0].data(), outputs[k][1].data()};
      start.arrive_and_wait();
      test::CRealtimeCounter::start();
      for (i32 block = 0; block < 4; ++block)
        pair[k].renderBlock(in, nullptr, out, kBlock, block * kBlock, nullptr, 0);
      counts[k] = test::CRealtimeCounter::stop();
    };
    std::thread other(run, 1);
    std::thread(run, 0).join();
    other.join();
    for (const test::CRealtimeCounts& count : counts)
      expectNothingCounted(count);
  }
}

// The host selects programs on the main thread while the audio thread runs:
// the programs reach the audio side as queued values. Every factory program,
// whatever band and stage layout it has, counted from the first block after
// each change: the first round builds each layout for the first time in this
// instance, the second builds it again.
TEST_F(CTrembalornBundleThreads, ProgramChangesTakeNoLockAllocationOrSystemCallOnTheAudioThread) {
  for (i32 round = 0; round < 2; ++round) {
    for (i32 program = 0; program < 18; ++program) {
      SCOPED_TRACE(program);
      ASSERT_TRUE(plugin_.setParameter(999, program / 17.0));
      test::CRealtimeCounts counts;
      std::thread([&] {
        test::CRealtimeCounter::start();
        for (i32 block = 0; block < 4; ++block)
          render();
        counts = test::CRealtimeCounter::stop();
      }).join();
      expectNothingCounted(counts);
      EXPECT_NEAR(plugin_.getParameter(999), program / 17.0, 1e-12);
    }
  }
}

// Steinberg's validator on the product bundle: the standard run and the
// extensive one.
TEST(CTrembalornValidator, TheBundlePassesEveryTest) {
  test::expectValidatorPasses(KEL_PLUGIN_BUNDLE);
}

} // namespace
} // namespace kel
