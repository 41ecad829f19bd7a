#include "Audio/Filters/CAudioFilterRBJGen.h"

#include "Audio/TALVO/CTALVOContext.h"
#include "Support/CAudioFilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace kel {
namespace {

using filtertest::CFilterTree;
using filtertest::CSettings;
using filtertest::kRate;
using filtertest::magnitudeAt;
using filtertest::response;

class CAudioFilterRBJGenTest : public testing::Test {
protected:
  CAudioFilterRBJGen* gen(const char* type, filtertest::CAttrList flags = {}) {
    flags.emplace_back("type", type);
    return tree_.make<CAudioFilterRBJGen>("audio:fltgen-rbj", "rbj", flags);
  }

  CFilterTree tree_;
};

TEST_F(CAudioFilterRBJGenTest, LowPassOfOneKilohertzWithAQOfPointSevenHasItsPublishedCoefficients) {
  CSettings s{{"freq", 1000.0}, {"gain", 1.0}, {"bw", 0.7}};
  CAudioFilterGenResultList list;
  CTALVOContext context;
  gen("0", {{"is-q", "1"}})->addToChain(&list, &s.settings, &context, kRate);
  ASSERT_EQ(list.count(), 1);
  const CAudioFilterGenResult& r = *list[0];
  const f64 expected[5] = {0.00391277, 0.00782554, 0.00391277, -1.81378511, 0.82943619};
  ASSERT_EQ(r.first.count(), 3);
  ASSERT_EQ(r.second.count(), 2);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(r.first[i], expected[i], 5e-9);
  for (int i = 0; i < 2; ++i)
    EXPECT_NEAR(r.second[i], expected[3 + i], 5e-9);
  ASSERT_NE(r.kernelSet, nullptr);
  EXPECT_STREQ(r.kernelSet->process->name, "TALVO_fltbiqlp");
  EXPECT_EQ(r.kernelSet->stateBytes, 224u);
}

// Every type's response against the textbook values: at the corner, at 0 Hz
// and at half the sample rate.
TEST_F(CAudioFilterRBJGenTest, EachTypeHasTheTextbookResponse) {
  const f64 f = 1000.0, g = 4.0, q = 0.7;
  const f64 w0 = 6.283185307179586 * f / kRate;
  const f64 alpha = std::sin(w0) / (2.0 * q);
  struct Case {
    const char* type;
    f64 atCorner; // |H| at f
    f64 atZero;   // |H| at 0 Hz
    f64 atNyquist;
    const char* kernel;
  };
  const Case cases[] = {
      {"0", q, 1.0, 0.0, "TALVO_fltbiqlp"},
      {"1", q, 0.0, 1.0, "TALVO_fltbiqhp"},
      {"2", 1.0, 0.0, 0.0, "TALVO_fltbiqbp"},
      {"3", q, 0.0, 0.0, "TALVO_fltbiqbp"},
      {"4", 0.0, 1.0, 1.0, "TALVO_fltbiqnotch"},
      {"5", 1.0, 1.0, 1.0, "TALVO_fltbiqcommon"},
      {"6", g, 1.0, 1.0, "TALVO_fltbiqcommon"},
      {"7", std::sqrt(g), g, 1.0, "TALVO_fltbiqcommon"},
      {"8", std::sqrt(g), 1.0, g, "TALVO_fltbiqcommon"},
      {"10", std::sin(w0) / alpha, 1.0, 1.0, "TALVO_fltbiqcommon"},
  };
  CSettings s{{"freq", f}, {"gain", g}, {"bw", q}};
  CTALVOContext context;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CAudioFilterGenResultList list;
    gen(c.type, {{"is-q", "1"}})->addToChain(&list, &s.settings, &context, kRate);
    ASSERT_EQ(list.count(), 1);
    EXPECT_NEAR(magnitudeAt(*list[0], f, kRate), c.atCorner, 1e-9);
    EXPECT_NEAR(magnitudeAt(*list[0], 0.0, kRate), c.atZero, 1e-9);
    EXPECT_NEAR(magnitudeAt(*list[0], kRate / 2, kRate), c.atNyquist, 1e-9);
    EXPECT_STREQ(list[0]->kernelSet->process->name, c.kernel);
  }
  // The difference of numerators: -j s / alpha at the corner, -1 at half the rate.
  CAudioFilterGenResultList list;
  gen("10", {{"is-q", "1"}})->addToChain(&list, &s.settings, &context, kRate);
  const std::complex<f64> h = response(*list[0], w0);
  EXPECT_NEAR(h.real(), 0.0, 1e-9);
  EXPECT_NEAR(h.imag(), -std::sin(w0) / alpha, 1e-9);
  EXPECT_NEAR(response(*list[0], 3.141592653589793).real(), -1.0, 1e-9);
}

TEST_F(CAudioFilterRBJGenTest, AllPassTypesAreExactAllPasses) {
  CTALVOContext context;
  const f64 bws[] = {0.3, 0.7, 0.95};
  for (const char* type : {"5", "9"}) {
    for (f64 bw : bws) {
      SCOPED_TRACE(std::string(type) + " " + std::to_string(bw));
      CSettings s{{"freq", 2500.0}, {"gain", 1.0}, {"bw", bw}};
      CAudioFilterGenResultList list;
      gen(type, {{"is-q", "1"}})->addToChain(&list, &s.settings, &context, kRate);
      ASSERT_EQ(list.count(), 1);
      for (f64 hz = 0.0; hz <= kRate / 2; hz += 997.0)
        EXPECT_NEAR(magnitudeAt(*list[0], hz, kRate), 1.0, 1e-12) << hz;
    }
  }
}

// The octave bandwidth: with warping the band edges of a band-pass sit an
// octave apart at -3 dB; without it ("is-type2") alpha is s sinh(ln2/2 bw).
TEST_F(CAudioFilterRBJGenTest, OctaveWidthsFollowTheirWarpingFlag) {
  CTALVOContext context;
  const f64 f = 3000.0, bw = 1.0;
  const f64 w0 = 6.283185307179586 * f / kRate;
  CSettings s{{"freq", f}, {"gain", 1.0}, {"bw", bw}};
  CAudioFilterGenResultList warped;
  gen("2")->addToChain(&warped, &s.settings, &context, kRate);
  CAudioFilterGenResultList plain;
  gen("2", {{"is-type2", "1"}})->addToChain(&plain, &s.settings, &context, kRate);
  // b0 / a0 = alpha / (1 + alpha).
  const f64 alphaPlain = std::sin(w0) * std::sinh(0.34657359027997264 * bw);
  EXPECT_NEAR(plain[0]->first[0], alphaPlain / (1.0 + alphaPlain), 1e-12);
  const f64 alphaWarped = std::sin(w0) * std::sinh(0.34657359027997264 * bw * w0 / std::sin(w0));
  EXPECT_NEAR(warped[0]->first[0], alphaWarped / (1.0 + alphaWarped), 1e-12);
}

TEST_F(CAudioFilterRBJGenTest, InversionNegatesOnlyTheLowAndHighPassNumerators) {
  CTALVOContext context;
  CSettings s{{"freq", 1000.0}, {"gain", 2.0}, {"bw", 0.7}};
  for (int type = 0; type < CAudioFilterRBJGen::kTypeCount; ++type) {
    SCOPED_TRACE(type);
    const std::string t = std::to_string(type);
    CAudioFilterGenResultList plain;
    CAudioFilterGenResultList inverted;
    gen(t.c_str(), {{"is-q", "1"}})->addToChain(&plain, &s.settings, &context, kRate);
    gen(t.c_str(), {{"is-q", "1"}, {"is-inverted", "1"}})
        ->addToChain(&inverted, &s.settings, &context, kRate);
    const f64 sign = type <= 1 ? -1.0 : 1.0;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(inverted[0]->first[i], sign * plain[0]->first[i]);
    EXPECT_EQ(inverted[0]->kernelSet, plain[0]->kernelSet);
  }
}

TEST_F(CAudioFilterRBJGenTest, GainAsQIgnoresTheWidthSetting) {
  CTALVOContext context;
  CAudioFilterRBJGen* g = gen("6", {{"is-gain-q", "1"}});
  CSettings a{{"freq", 1000.0}, {"gain", 2.0}, {"bw", 0.5}};
  CSettings b{{"freq", 1000.0}, {"gain", 2.0}, {"bw", 3.0}};
  CSettings c{{"freq", 1000.0}, {"gain", 3.0}, {"bw", 0.5}};
  CAudioFilterGenResultList la, lb, lc;
  g->addToChain(&la, &a.settings, &context, kRate);
  g->addToChain(&lb, &b.settings, &context, kRate);
  g->addToChain(&lc, &c.settings, &context, kRate);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(la[0]->first[i], lb[0]->first[i]);
  EXPECT_NE(la[0]->second[1], lc[0]->second[1]); // the width follows the gain
}

TEST_F(CAudioFilterRBJGenTest, UnityGainGivesFlatPeakingAndShelves) {
  CTALVOContext context;
  CSettings s{{"freq", 1000.0}, {"gain", 1.0}, {"bw", 1.0}};
  for (const char* type : {"6", "7", "8"}) {
    SCOPED_TRACE(type);
    CAudioFilterGenResultList list;
    gen(type)->addToChain(&list, &s.settings, &context, kRate);
    EXPECT_NEAR(list[0]->first[0], 1.0, 1e-15);
    EXPECT_NEAR(list[0]->first[1], list[0]->second[0], 1e-15);
    EXPECT_NEAR(list[0]->first[2], list[0]->second[1], 1e-15);
  }
}

TEST_F(CAudioFilterRBJGenTest, FrequencyAboveHalfTheRateOrMissingSettingsAppendNothing) {
  CTALVOContext context;
  CAudioFilterRBJGen* g = gen("0", {{"is-q", "1"}});
  struct Case {
    f64 freq;
    bool withBw;
    i32 expected;
  };
  const Case cases[] = {{24000.0, true, 1}, {24000.01, true, 0}, {1000.0, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freq);
    CSettings full{{"freq", c.freq}, {"gain", 1.0}, {"bw", 0.7}};
    CSettings partial{{"freq", c.freq}, {"gain", 1.0}};
    CAudioFilterGenResultList list;
    g->addToChain(&list, c.withBw ? &full.settings : &partial.settings, &context, kRate);
    EXPECT_EQ(list.count(), c.expected);
  }
}

TEST_F(CAudioFilterRBJGenTest, TypeOutsideTheRangeFailsInit) {
  for (const char* type : {"11", "-1"}) {
    EXPECT_EQ(tree_.failure("audio:fltgen-rbj", {{"type", type}}),
              std::string("Invalid filter type '") + type + "' specified.");
  }
}

} // namespace
} // namespace kel
