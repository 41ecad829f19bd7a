#include "Audio/Filters/CAudioFilterLPHP1Gen.h"

#include "Audio/TALVO/CTALVOContext.h"
#include "Support/CAudioFilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kel {
namespace {

using filtertest::CFilterTree;
using filtertest::CSettings;
using filtertest::magnitudeAt;

class CAudioFilterSmallGenTest : public testing::Test {
protected:
  CFilterTree tree_;
  CTALVOContext context_;
};

TEST_F(CAudioFilterSmallGenTest, OnePoleSectionsHaveTheirPublishedCoefficients) {
  struct Case {
    const char* type;
    f64 first0, first1, second0;
    const char* kernel;
  };
  const Case cases[] = {
      {"0", 0.12253059, 0.0, -0.87746941, "TALVO_fltlp1"},
      {"1", 0.87746941, -0.87746941, -0.87746941, "TALVO_flthp1"},
      {"2", 0.93784484, -0.93784484, -0.87746941, "TALVO_flthp1g"},
  };
  CSettings s{{"freq", 1000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto* gen = tree_.make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", "lphp1", {{"type", c.type}});
    CAudioFilterGenResultList list;
    gen->addToChain(&list, &s.settings, &context_, 48000.0);
    ASSERT_EQ(list.count(), 1);
    EXPECT_NEAR(list[0]->first[0], c.first0, 5e-9);
    EXPECT_NEAR(list[0]->first[1], c.first1, 5e-9);
    EXPECT_NEAR(list[0]->second[0], c.second0, 5e-9);
    EXPECT_STREQ(list[0]->kernelSet->process->name, c.kernel);
    EXPECT_EQ(list[0]->kernelSet->stateBytes, 128u);
  }
}

// The low-pass and the high-pass with gain are -3 dB at their frequency; the
// plain high-pass is the low-pass's complement.
TEST_F(CAudioFilterSmallGenTest, OnePoleSectionsAreThreeDecibelsDownAtTheirFrequency) {
  auto* lp = tree_.make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", "lp1", {{"type", "0"}});
  auto* hp = tree_.make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", "hp1", {{"type", "1"}});
  auto* hpg = tree_.make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", "hp1g", {{"type", "2"}});
  for (f64 f : {50.0, 1000.0, 9000.0, 20000.0}) {
    SCOPED_TRACE(f);
    CSettings s{{"freq", f}};
    CAudioFilterGenResultList list;
    for (CAudioFilterLPHP1Gen* gen : {lp, hp, hpg})
      gen->addToChain(&list, &s.settings, &context_, 48000.0);
    ASSERT_EQ(list.count(), 3);
    const f64 w = 6.283185307179586 * f / 48000.0;
    EXPECT_NEAR(magnitudeAt(*list[0], f, 48000.0), std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(std::abs(filtertest::response(*list[1], w) - (1.0 - filtertest::response(*list[0], w))), 0.0,
                1e-12);
    EXPECT_NEAR(magnitudeAt(*list[2], f, 48000.0), 0.7079457843841379, 1e-9);
  }
  auto* gen = tree_.make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", "lp", {{"type", "0"}});
  CSettings above{{"freq", 30000.0}};
  CAudioFilterGenResultList list;
  gen->addToChain(&list, &above.settings, &context_, 48000.0);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(tree_.failure("audio:fltgen-lphp1", {{"type", "3"}}), "Invalid filter type '3' specified.");
}

TEST_F(CAudioFilterSmallGenTest, HalfBandListsChooseTheirKernelsAndAreCheckedAtInit) {
  auto* gen = tree_.make<CAudioFilterHBFGen>("audio:fltgen-hbf", "hbf",
                                             {{"a", "0.1,x,,0.3,0.4"}, {"b", "0.5,0.6,0.7,0.8"}});
  CSettings none{};
  CAudioFilterGenResultList list;
  gen->addToChain(&list, &none.settings, &context_, 44100.0);
  ASSERT_EQ(list.count(), 1);
  const CAudioFilterGenResult& r = *list[0];
  const f64 a[4] = {0.1, 0.0, 0.3, 0.4};
  const f64 b[4] = {0.5, 0.6, 0.7, 0.8};
  ASSERT_EQ(r.first.count(), 4);
  ASSERT_EQ(r.second.count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(r.first[i], a[i]);
    EXPECT_DOUBLE_EQ(r.second[i], b[i]);
  }
  EXPECT_STREQ(r.kernelSet->setup->name, "TALVO_flthbf8i");
  EXPECT_EQ(r.kernelSet->update, r.kernelSet->setup);
  EXPECT_STREQ(r.kernelSet->process->name, "TALVO_flthbf8");
  EXPECT_EQ(r.kernelSet->stateBytes, 400u);

  struct Case {
    const char* a;
    const char* b;
    const char* message;
  };
  const Case cases[] = {
      {",,", "1", "Not enough 'a' coefficients defined."},
      {"1", "", "Not enough 'b' coefficients defined."},
      {"1,2", "1", "Coefficient count should match in 'a' and 'b' coefficient lists."},
      {"1,2,3,4,5,6,7,8,9", "1,2,3,4,5,6,7,8,9",
       "At most 8 coefficients can be defined in each of the 'a' and 'b' lists."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tree_.failure("audio:fltgen-hbf", {{"a", c.a}, {"b", c.b}}), c.message);
}

TEST_F(CAudioFilterSmallGenTest, KaiserLowPassHasItsLengthLatencyAndCentreTap) {
  auto* gen = tree_.make<CAudioFilterFIRLPGen>("audio:fltgen-firlp", "fir");
  CSettings s{{"length", 0.015}, {"freq", 11025.0}, {"beta", 18.0}};
  CAudioFilterGenResultList list;
  list.latency = 5; // the generator adds to what is there
  gen->addToChain(&list, &s.settings, &context_, 44100.0);
  ASSERT_EQ(list.count(), 1);
  const CAudioFilterGenResult& r = *list[0];
  EXPECT_EQ(r.kernelSet, nullptr);
  ASSERT_EQ(r.first.count(), 661);
  EXPECT_EQ(list.latency, 335u);
  EXPECT_NEAR(r.first[330], 0.5, 1e-15);
  f64 sum = 0.0;
  for (int i = 0; i < 661; ++i) {
    EXPECT_EQ(r.first[i], r.first[660 - i]);
    sum += r.first[i];
  }
  EXPECT_NEAR(sum, 1.0, 1e-3);
  // A quarter of the rate: every even tap away from the centre is a zero of the sinc.
  EXPECT_NEAR(r.first[332], 0.0, 1e-15);
  // Against a direct evaluation of the windowed sinc.
  for (int n : {1, 3, 101, 329}) {
    const f64 ratio = n / 330.75;
    const f64 direct = std::sin(n * 3.141592653589793 / 2) / (3.141592653589793 * n) *
                       besselI0(18.0 * std::sqrt(1.0 - ratio * ratio)) / besselI0(18.0);
    EXPECT_NEAR(r.first[330 + n], direct, 1e-12) << n;
  }
}

TEST_F(CAudioFilterSmallGenTest, KaiserBetaIsLimitedAndMissingSettingsGiveNothing) {
  auto* gen = tree_.make<CAudioFilterFIRLPGen>("audio:fltgen-firlp", "fir");
  auto taps = [&](f64 beta) {
    CSettings s{{"length", 0.002}, {"freq", 8000.0}, {"beta", beta}};
    CAudioFilterGenResultList list;
    gen->addToChain(&list, &s.settings, &context_, 44100.0);
    return std::vector<f64>(list[0]->first.begin(), list[0]->first.end());
  };
  EXPECT_EQ(taps(0.5), taps(1.0));
  EXPECT_EQ(taps(500.0), taps(350.0));
  EXPECT_NE(taps(2.0), taps(1.0));
  CSettings partial{{"length", 0.002}, {"freq", 8000.0}};
  CAudioFilterGenResultList list;
  gen->addToChain(&list, &partial.settings, &context_, 44100.0);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.latency, 0u);
}

TEST(CAudioFilterBesselI0, MatchesTheSeriesOnBothSidesOfTheSplit) {
  for (f64 v : {0.0, 1.0, 3.7, 3.75, 10.0, 18.0, 50.0}) {
    f64 series = 0.0, term = 1.0;
    for (int k = 1; k < 400; ++k) {
      series += term;
      term *= (v / 2) * (v / 2) / (k * k);
    }
    EXPECT_NEAR(besselI0(v) / series, 1.0, 5e-7) << v; // the approximations' published error bound
  }
}

} // namespace
} // namespace kel
