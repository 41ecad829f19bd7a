// Band solos through the built bundle: every combination of the three band
// solos gives the same output whether the host sets it before processing
// starts, through the controller while processing runs, or as automation
// points inside the processed signal. A solo changes one element of the solo
// parameter, and every band's mute has to hear it, not only the band soloed.

#include "CBundleTestSupport.h"

#include <string>
#include <vector>

namespace kel {
namespace {

using bundletest::CSignal;
using bundletest::CTrembalornBundleTest;
using bundletest::drums;
using bundletest::maxDifference;
using bundletest::peakOf;

constexpr size_t kSoloRunLength = 3 * 8192;
constexpr size_t kChangeAt = 8192;
// Past the change by far more than the mute's cross-fade.
constexpr size_t kSettled = kChangeAt + 4096;

enum class EWhen { kBeforeProcessing, kWhileProcessing, kAutomated };

const char* nameOf(EWhen when) {
  switch (when) {
  case EWhen::kBeforeProcessing:
    return "before processing";
  case EWhen::kWhileProcessing:
    return "while processing";
  case EWhen::kAutomated:
    return "automated";
  }
  return "";
}

class CTrembalornBundleSoloTest : public CTrembalornBundleTest {
protected:
  static constexpr f64 kRate = 44100.0;
  static constexpr u32 kBands = 2;     // "1;2;3": normalised 1 is three bands
  static constexpr u32 kBandSolo1 = 5; // B1Solo, B2Solo, B3Solo follow

  // The output with the solos of mask (bit b: band b + 1) set as when says:
  // before processing they hold from the start; else the solos of from hold
  // before kChangeAt, and from there on those of mask, the host sending only
  // the solos that change (as a person presses one button).
  CSignal render(u32 mask, EWhen when, const CSignal& input, u32 from = 0) {
    CVST3HostPlugin plugin;
    create(plugin);
    EXPECT_TRUE(plugin.setParameter(kBands, 1.0));
    const u32 initial = when == EWhen::kBeforeProcessing ? mask : from;
    for (u32 b = 0; b < 3; ++b)
      EXPECT_TRUE(plugin.setParameter(kBandSolo1 + b, (initial >> b) & 1u));
    setUp(plugin, bundletest::setupOf(kRate, 512, true));
    if (HasFatalFailure())
      return {};
    const u32 changed = (mask ^ initial) & 7u;
    std::vector<SHostAutomationPoint> points;
    if (when == EWhen::kAutomated)
      for (u32 b = 0; b < 3; ++b)
        if ((changed >> b) & 1u)
          points.push_back({kBandSolo1 + b, static_cast<i64>(kChangeAt) + 7 * b, f64((mask >> b) & 1u)});
    CSignal output;
    if (when != EWhen::kWhileProcessing) {
      EXPECT_EQ(decltest::takeLines(plugin.render(input, output, {512, 300, 97}, points)), "");
      return output;
    }
    CSignal head(input.size()), tail(input.size());
    for (size_t c = 0; c < input.size(); ++c) {
      head[c].assign(input[c].begin(), input[c].begin() + kChangeAt);
      tail[c].assign(input[c].begin() + kChangeAt, input[c].end());
    }
    CSignal first, second;
    EXPECT_EQ(decltest::takeLines(plugin.render(head, first, {512, 300, 97}, {})), "");
    for (u32 b = 0; b < 3; ++b) {
      if ((changed >> b) & 1u) {
        EXPECT_TRUE(plugin.setParameter(kBandSolo1 + b, (mask >> b) & 1u));
      }
    }
    EXPECT_EQ(decltest::takeLines(plugin.render(tail, second, {512, 300, 97}, {})), "");
    output = first;
    for (size_t c = 0; c < output.size() && c < second.size(); ++c)
      output[c].insert(output[c].end(), second[c].begin(), second[c].end());
    return output;
  }
};

TEST_F(CTrembalornBundleSoloTest, EverySoloCombinationSoundsTheSameHoweverItIsSet) {
  const CSignal input = drums(kSoloRunLength, kRate);
  const CSignal plain = render(0, EWhen::kBeforeProcessing, input);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(peakOf(plain, kSettled, kSoloRunLength), 0.01);
  for (u32 mask = 0; mask < 8; ++mask) {
    const CSignal reference = render(mask, EWhen::kBeforeProcessing, input);
    ASSERT_FALSE(HasFatalFailure());
    // A solo of some bands but not all takes the others out of the sound.
    if (mask != 0 && mask != 7)
      EXPECT_GT(maxDifference(reference, plain, kSettled), 0.01) << "solos " << mask;
    else
      EXPECT_LT(maxDifference(reference, plain, kSettled), 1e-9) << "solos " << mask;
    // From no solo, and from the opposite solos (each one switching).
    for (const u32 from : {0u, ~mask & 7u})
      for (EWhen when : {EWhen::kWhileProcessing, EWhen::kAutomated}) {
        const CSignal changed = render(mask, when, input, from);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_LT(maxDifference(changed, reference, kSettled), 1e-9)
            << "solos " << mask << " from " << from << ", " << nameOf(when);
      }
  }
}

} // namespace
} // namespace kel
