// The block-cost benchmark reads the graph's own cost off a plain form of the
// bundle's three-band compressor job; that only holds while the plain form
// does the bundle's work. Here it is run beside the bundle on the benchmark's
// drums, at a short and the longest block, and must give the bundle's output
// to rounding (the bundle's latency included).

#include "Support/CBundleBenchSupport.h"
#include "CBundleTestSupport.h"
#include "Support/CPlainBlockCompressor.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(CTrembalornBundleBlockYardstickTest, ThePlainFormGivesTheBundlesOutputForTheCompressorJob) {
  constexpr f64 rate = CPlainBlockCompressor::kRate;
  constexpr size_t length = 3 * 44100; // 3 s
  const bundletest::CSignal input = bundletest::drums(length, rate);
  for (const i32 block : {64, static_cast<i32>(CPlainBlockCompressor::kMaxBlock)}) {
    SCOPED_TRACE(block);
    CVST3HostPlugin plugin;
    benchsupport::makeCompressorJob(plugin, rate, block, u"-24", "-24.0");
    CPlainBlockCompressor plain;
    bundletest::CSignal ours(2, std::vector<f64>(length)), theirs(2, std::vector<f64>(length));
    for (size_t at = 0; at + static_cast<size_t>(block) <= length; at += static_cast<size_t>(block)) {
      const f64* in[2] = {input[0].data() + at, input[1].data() + at};
      f64* plainOut[2] = {ours[0].data() + at, ours[1].data() + at};
      f64* bundleOut[2] = {theirs[0].data() + at, theirs[1].data() + at};
      plain.process(in, plainOut, static_cast<u32>(block));
      plugin.renderBlock(in, nullptr, bundleOut, block, static_cast<i64>(at), nullptr, 0);
    }
    EXPECT_LT(bundletest::maxDifference(ours, theirs), 1e-9);
  }
}

} // namespace
} // namespace kel
