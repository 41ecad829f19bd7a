// The multiband process: band counts from the requested count and the
// crossover frequencies, the cascade and parallel wiring, the crossovers
// of the three slopes summed back together with every band passing its
// input through, and splits taking over their twins' blocks.

#include "Audio/Graph/CAudioProcessMB.h"

#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/TALVO/TALVOFilterKernels.h"
#include "Support/CXoverTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace kel {
namespace {

using graphtest::CTestCapture;
using graphtest::CTestProducer;
using xovertest::CXoverDocumentTest;

using CAudioProcessMBTest = CXoverDocumentTest;

TEST_F(CAudioProcessMBTest, BandCountsFollowTheRequestCutByTheFrequencies) {
  struct Case {
    f64 requested;
    std::vector<f64> freqs;
    i32 bands;
  };
  const Case cases[] = {
      {4, {100, 1000, 500}, 3}, {4, {100, 50}, 2},  {4, {200, 30000}, 2}, {3, {400, 4000}, 3},
      {2, {400, 4000}, 2},      {0, {400, 4000}, 1}, {-3, {400}, 1},      {2.5, {400, 4000}, 3},
  };
  auto* source = t_.driver.add(new CTestProducer({{0, 0, 0}}, 44100.0, graphtest::rampSignal), "source");
  std::vector<CAudioProcessMB*> made;
  std::vector<CTestCapture*> outs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "plugin.modBand" + std::to_string(i);
    made.push_back(make<CAudioProcessMB>("audio.modBand", name.c_str()));
    ASSERT_NE(made.back(), nullptr);
    set((name + ".band-count").c_str(), {cases[i].requested});
    set((name + ".freq").c_str(), cases[i].freqs);
    source->addOutputLink(made.back(), 0, 0);
  }
  for (CAudioProcessMB* mb : made) {
    outs.push_back(t_.driver.add(new CTestCapture, "capture"));
    mb->addOutputLink(outs.back(), 0, 0);
  }
  t_.driver.runBlock(16);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    CAudioProcessMB& mb = *made[i];
    ASSERT_EQ(mb.getBandCount(), cases[i].bands);
    for (i32 b = 0; b + 1 < mb.getBandCount(); ++b) {
      EXPECT_NE(mb.getLowPass(b, 0), nullptr) << b;
      EXPECT_NE(mb.getHighPass(b, 0), nullptr) << b;
      EXPECT_NE(mb.getPre(b, 0), nullptr) << b;
      EXPECT_EQ(mb.getBandProcess(b)->getElementIndex(), b);
    }
    // The last band takes the previous high-pass, a single band the input.
    const i32 last = mb.getBandCount() - 1;
    EXPECT_EQ(mb.getLowPass(last, 0), nullptr);
    EXPECT_EQ(mb.getHighPass(last, 0), nullptr);
    if (cases[i].bands == 1) {
      EXPECT_EQ(outs[i]->samples(0).back(), graphtest::rampSignal(0, 15)) << "straight from the input";
    }
  }
  // The all-pass bank of band b holds count - 1 - b sections.
  auto* pre = dynamic_cast<CModProcessSwitch*>(made[3]->getPre(0, 0));
  ASSERT_NE(pre, nullptr);
  EXPECT_EQ(pre->getChildCount(), 1);
  EXPECT_EQ(pre->getChild(0)->getElementIndex(), 1);
  EXPECT_EQ(dynamic_cast<CModProcessSwitch*>(made[3]->getPre(1, 0))->getChildCount(), 0);
  // Only the filters' states stay held from block to block.
  const u32 held = t_.driver.heldBuffers();
  t_.driver.runBlock(16);
  EXPECT_EQ(t_.driver.heldBuffers(), held);
}

TEST_F(CAudioProcessMBTest, CascadeRebuildsTheLastBandAndParallelOnlyAddsOne) {
  for (const char* path : {"audio.modBand", "audio.modParallel"}) {
    SCOPED_TRACE(path);
    const std::string name = std::string("plugin.") + (path + 6);
    auto* mb = make<CAudioProcessMB>(path, name.c_str());
    set((name + ".band-count").c_str(), {2.0});
    auto* source = t_.driver.add(new CTestProducer({{0, 0, 0}, {1, 0, 0}}), "source");
    source->addOutputLink(mb, 0, 0);
    auto* out = t_.driver.add(new CTestCapture, "capture");
    mb->addOutputLink(out, 0, 0);
    t_.driver.setOrder({source, mb, out});
    t_.driver.runBlock(8);
    ASSERT_EQ(mb->getBandCount(), 2);
    std::vector<const CAudioProcessBase*> before = {mb->getBandProcess(0), mb->getBandProcess(1)};
    const bool cascade = std::string(path) == "audio.modBand";
    EXPECT_EQ(mb->getLowPass(1, 0) != nullptr, !cascade);
    set((name + ".band-count").c_str(), {3.0});
    t_.driver.runBlock(8);
    ASSERT_EQ(mb->getBandCount(), 3);
    EXPECT_EQ(mb->getBandProcess(0), before[0]);
    if (!cascade) {
      EXPECT_EQ(mb->getBandProcess(1), before[1]) << "kept in parallel mode";
    }
    EXPECT_NE(mb->getLowPass(1, 0), nullptr) << "band 1 is split now";
    // Every process runs once per block: low-pass, all-pass bank and
    // high-pass of a band, its band process, then the next band.
    const auto& run = mb->getRunList();
    ASSERT_EQ(run.count(), cascade ? 2 * 3 + 3 : 3 + 3);
    EXPECT_EQ(run[0], mb->getLowPass(0, 0));
    EXPECT_EQ(run[cascade ? 3 : 1], mb->getBandProcess(0));
    EXPECT_EQ(out->getMainPort()->getSlotCount(), 2u);
    // At rest the split switches of one filter are left out, their filters
    // run in their place; a new band count brings them back for its block.
    // Its input port is handed on by reference to one of the splits it
    // feeds (the others get copies), whatever the rewiring.
    const CAudioProcessLink* input = mb->getMainPort()->getConnections()[0];
    for (const f64 count : {3.0, 2.0, 1.0, 3.0}) {
      SCOPED_TRACE(count);
      set((name + ".band-count").c_str(), {count});
      t_.driver.runBlocks(8, 4);
      const u32 held = t_.driver.heldBuffers();
      t_.driver.runBlock(8);
      EXPECT_EQ(t_.driver.heldBuffers(), held) << "nothing leaks or goes back twice";
      EXPECT_TRUE(mb->areDerivedListsCurrent());
      i32 reading = 0;
      for (const CAudioProcessBase* process : mb->getRunList())
        for (const CAudioProcessLink* link : process->getMainPort()->getConnections())
          reading += link->getBufferSource() == input ? 1 : 0;
      // A single band takes the input itself: a module that keeps its
      // inputs' places from its preparation gets a copy.
      EXPECT_EQ(reading, count > 1 || mb->getBandProcess(0)->readsInputPlacesEachBlock() ? 1 : 0);
      for (const CAudioProcessBase* process : mb->getRunList()) {
        SCOPED_TRACE(decltest::str(process->getFullName()));
        const auto* split = dynamic_cast<const CModProcessSwitch*>(process);
        EXPECT_TRUE(process->areDerivedListsCurrent());
        if (split == nullptr || split->getChildCount() != 1)
          continue;
        EXPECT_TRUE(split->isLeftOutAtRest());
        EXPECT_EQ(split->getRestDelegate(), split->getChild(0));
      }
    }
  }
}

TEST_F(CAudioProcessMBTest, PassThroughPortsReachEveryBandAndNewPortsAreSplitFromTheFirstBandUp) {
  auto* mb = make<CAudioProcessMB>("audio.modBand", "plugin.modBand");
  CTestCapture* out = capture(mb, 1, 44100.0, graphtest::rampSignal);
  auto* dry = t_.driver.add(new CTestProducer({{0, 0, 0}}), "dry");
  auto* key = t_.driver.add(new CTestProducer({{0, 0, 0}}), "key");
  t_.driver.setOrder({dry, key, mb, out});
  dry->addOutputLink(mb, 2, 0);
  t_.driver.runBlock(8);
  ASSERT_EQ(mb->getBandCount(), 3);
  for (i32 b = 0; b < 3; ++b) {
    EXPECT_EQ(mb->getLowPass(b, 2), nullptr) << b;
    const CAudioProcessPort* port = mb->getBandProcess(b)->findPort(2);
    ASSERT_NE(port, nullptr) << b;
    EXPECT_EQ(port->getSlotCount(), 1u) << b;
  }
  // A port that comes later is split in every band, each band's splits fed
  // by the previous band's high-pass.
  key->addOutputLink(mb, 1, 0);
  t_.driver.runBlock(8);
  for (i32 b = 0; b < 3; ++b) {
    EXPECT_EQ(mb->getLowPass(b, 1) != nullptr, b < 2) << b;
    const CAudioProcessPort* port = mb->getBandProcess(b)->findPort(1);
    ASSERT_NE(port, nullptr) << b;
    EXPECT_EQ(port->getSlotCount(), 1u) << b;
  }
}

// Two multiband processes on the same stereo signals, one whose splits may
// take over their twins' blocks and one whose splits all run their own: the
// outputs and every split's filter memories stay equal to the bit while the
// ports are fed the same channels, through a glide of the frequencies, while
// the second port is fed equal channels of its own and then something else,
// and after it is fed the same again (its filters' memories then differ
// until they have decayed to the same bits). The one-pole splits of the
// gentlest slope never pair steadily and always run their own blocks.
class CTwinSplitTest : public CXoverDocumentTest, public testing::WithParamInterface<i32> {
protected:
  // The memories of every split filter of port p, band by band (biquad
  // sections: the steeper slopes).
  static std::vector<u64> memories(const CAudioProcessMB& mb, u32 p) {
    std::vector<u64> bits;
    for (i32 b = 0; b < mb.getBandCount(); ++b)
      for (CAudioProcessBase* split : {mb.getLowPass(b, p), mb.getPre(b, p), mb.getHighPass(b, p)}) {
        auto* choice = dynamic_cast<CModProcessSwitch*>(split);
        if (choice == nullptr)
          continue;
        for (i32 c = 0; c < choice->getChildCount(); ++c) {
          auto* filter = dynamic_cast<CAudioProcessTerminalBase*>(choice->getChild(c));
          if (filter == nullptr)
            continue;
          for (i32 e = 0; e < filter->getEntryCount(); ++e) {
            const auto* module = static_cast<const CModFilterIIRModule*>(filter->getEntry(e).module);
            for (i32 s = 0; s < module->getStageCount(); ++s) {
              const auto* state = reinterpret_cast<const CTALVOBiquadState*>(module->getStageState(s));
              bits.push_back(std::bit_cast<u64>(state->w[0]));
              bits.push_back(std::bit_cast<u64>(state->w[1]));
            }
          }
        }
      }
    return bits;
  }
};

TEST_P(CTwinSplitTest, TwinsGiveTheBlocksTheirOwnWouldGive) {
  const f64 rate = 44100.0;
  const auto music = [](u32 code, u64 t) {
    const f64 x = static_cast<f64>(t);
    return 0.5 * std::sin(0.031 * x + code) + 0.3 * std::sin(0.0021 * x * (1.0 + 0.1 * code)) +
           0.1 * std::sin(1.7 * x);
  };
  const auto other = [](u32 code, u64 t) { return 0.25 * std::cos(0.011 * static_cast<f64>(t) * (code + 1.0)); };
  auto* main = t_.driver.add(new CTestProducer({{0, 0, 0}, {1, 0, 0}}, rate, music), "main");
  auto* key = t_.driver.add(new CTestProducer({{0, 0, 0}, {1, 0, 0}}, rate, other), "key");
  auto* copy = t_.driver.add(new CTestProducer({{0, 0, 0}, {1, 0, 0}}, rate, music), "copy");
  CAudioProcessMB* mbs[2] = {make<CAudioProcessMB>("audio.modBand", "plugin.twinsOn"),
                             make<CAudioProcessMB>("audio.modBand", "plugin.twinsOff")};
  mbs[1]->setTwinBlocksEnabled(false);
  CTestCapture* outs[2] = {};
  for (i32 m = 0; m < 2; ++m) {
    const std::string name = m == 0 ? "plugin.twinsOn" : "plugin.twinsOff";
    set((name + ".type").c_str(), {static_cast<f64>(GetParam())});
    main->addOutputLink(mbs[m], 0, 0);
    main->addOutputLink(mbs[m], 1, 0);
    outs[m] = t_.driver.add(new CTestCapture, "capture");
    mbs[m]->addOutputLink(outs[m], 0, 0);
  }
  t_.driver.setOrder({main, key, copy, mbs[0], mbs[1], outs[0], outs[1]});
  const auto feedSecondPort = [&](CTestProducer* from, CTestProducer* to) {
    for (CAudioProcessMB* mb : mbs) {
      from->removeOutputLink(mb, 1, 0);
      to->addOutputLink(mb, 1, 0);
    }
  };
  const auto run = [&](i32 blocks) {
    const u32 lengths[] = {64, 37, 128, 1, 256};
    for (i32 i = 0; i < blocks; ++i)
      t_.driver.runBlock(lengths[i % 5]);
  };
  const auto same = [&](const char* phase) {
    SCOPED_TRACE(phase);
    for (u32 c = 0; c < 2; ++c) {
      const std::vector<f64>& a = outs[0]->samples(c);
      const std::vector<f64>& b = outs[1]->samples(c);
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t t = 0; t < a.size(); ++t)
        ASSERT_EQ(std::bit_cast<u64>(a[t]), std::bit_cast<u64>(b[t])) << c << " at " << t;
    }
    if (GetParam() > 0) {
      for (u32 p = 0; p < 2; ++p)
        EXPECT_EQ(memories(*mbs[0], p), memories(*mbs[1], p)) << "port " << p;
    }
  };
  const bool pairs = GetParam() > 0;

  run(30);
  same("the same channels");
  const u64 shared = mbs[0]->getTwinBlockCount();
  EXPECT_EQ(shared > 0, pairs);
  EXPECT_EQ(mbs[1]->getTwinBlockCount(), 0u);
  // The memories were read above, which settles the filters' steady pairs:
  // the next blocks pair them afresh and share again, through a glide.
  set("plugin.twinsOn.freq", {300.0, 3000.0});
  set("plugin.twinsOff.freq", {300.0, 3000.0});
  run(30);
  same("through a glide");
  EXPECT_EQ(mbs[0]->getTwinBlockCount() > shared, pairs);

  // The same samples in buffers of their own.
  feedSecondPort(main, copy);
  run(2);
  const u64 copied = mbs[0]->getTwinBlockCount();
  run(20);
  same("equal channels");
  EXPECT_EQ(mbs[0]->getTwinBlockCount() > copied, pairs);

  feedSecondPort(copy, key);
  run(20);
  const u64 before = mbs[0]->getTwinBlockCount();
  run(10);
  same("other channels on the second port");
  EXPECT_EQ(mbs[0]->getTwinBlockCount(), before);

  feedSecondPort(key, main);
  run(2);
  EXPECT_EQ(mbs[0]->getTwinBlockCount(), before) << "the second port's filters remember other signals";
  run(400);
  same("the same channels again");
}

INSTANTIATE_TEST_SUITE_P(Slopes, CTwinSplitTest, testing::Values(0, 1, 2));

// The sum of three bands at 400 and 4,000 Hz for an impulse, each band
// passing its input through.
class CCrossoverSumTest : public CXoverDocumentTest, public testing::WithParamInterface<i32> {
protected:
  std::vector<f64> impulseResponse(f64 rate, u32 length) {
    auto* mb = make<CAudioProcessMB>("audio.modBand", "plugin.modBand");
    set("plugin.modBand.type", {static_cast<f64>(GetParam())});
    CTestCapture* out = capture(mb, 1, rate, [](u32, u64 t) { return t == 0 ? 1.0 : 0.0; });
    t_.driver.runBlocks(512, static_cast<i32>(length / 512));
    EXPECT_EQ(mb->getBandCount(), 3);
    return out->samples(0);
  }
};

TEST_P(CCrossoverSumTest, BandsSumToTheInputOrAFlatAllpass) {
  const f64 rate = 48000.0;
  const std::vector<f64> h = impulseResponse(rate, 16384);
  if (GetParam() == 0) {
    // One-pole splits: the low-pass and its complement add up to the input.
    EXPECT_NEAR(h[0], 1.0, 1e-15);
    for (std::size_t t = 1; t < h.size(); ++t)
      ASSERT_NEAR(h[t], 0.0, 1e-15) << t;
    return;
  }
  // Linkwitz-Riley splits with their all-pass alignment: flat magnitude.
  for (f64 hz = 50.0; hz <= 10000.0; hz *= 1.1) {
    std::complex<f64> sum = 0.0;
    for (std::size_t t = 0; t < h.size(); ++t)
      sum += h[t] * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<f64>(t) / rate);
    EXPECT_NEAR(20.0 * std::log10(std::abs(sum)), 0.0, 0.01) << hz;
  }
  EXPECT_LT(h[0], 0.9) << "an all-pass, not a wire";
}

std::string slopeName(const testing::TestParamInfo<i32>& slope) {
  const char* const slopes[] = {"Minus6", "Minus12", "Minus24"};
  return slopes[slope.param];
}

INSTANTIATE_TEST_SUITE_P(Slopes, CCrossoverSumTest, testing::Values(0, 1, 2), slopeName);

} // namespace
} // namespace kel
