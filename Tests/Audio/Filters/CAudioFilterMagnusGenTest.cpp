#include "Audio/Filters/CAudioFilterMagnusGen.h"

#include "Audio/TALVO/CTALVOContext.h"
#include "Support/CAudioFilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kel {
namespace {

using filtertest::CFilterTree;
using filtertest::CSettings;
using filtertest::kRate;
using filtertest::magnitudeAt;

const f64 kEdge = 1000.0 / std::sqrt(2.0); // the lower band edge of one octave at 1 kHz

class CAudioFilterMagnusGenTest : public testing::Test {
protected:
  CAudioFilterMagnusGen* gen(const char* type) {
    return tree_.make<CAudioFilterMagnusGen>("audio:fltgen-magnus", "magnus", {{"type", type}});
  }
  CFilterTree tree_;
  CTALVOContext context_;
};

TEST_F(CAudioFilterMagnusGenTest, PeakingTypeZeroHasItsPublishedSection) {
  CSettings s{{"freq", 1000.0}, {"gain", 2.0}, {"bw", 1.0}};
  CAudioFilterGenResultList list;
  gen("0")->addToChain(&list, &s.settings, &context_, kRate);
  ASSERT_EQ(list.count(), 1);
  const CAudioFilterGenResult& r = *list[0];
  const f64 expected[5] = {1.0323, -1.9214, 0.9056, -1.9201, 0.9367};
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(r.first[i], expected[i], 5e-5);
  for (int i = 0; i < 2; ++i)
    EXPECT_NEAR(r.second[i], expected[3 + i], 5e-5);
  EXPECT_STREQ(r.kernelSet->process->name, "TALVO_fltbiqcommon");
  EXPECT_NEAR(magnitudeAt(r, 24000.0, kRate), 1.0007, 5e-5);
}

TEST_F(CAudioFilterMagnusGenTest, EachTypeMeetsItsMagnitudes) {
  struct Case {
    const char* type;
    f64 gain;
    f64 atZero;
    f64 atCentre;
    f64 atEdge;
    f64 edgeTolerance;
  };
  const Case cases[] = {
      {"0", 2.0, 1.0, 2.0, 1.4141, 5e-5}, {"1", 2.0, 1.0, 2.0, 1.4608, 5e-5},
      {"2", 2.0, 1.0, 2.0, 1.4145, 5e-5}, {"3", 2.0, 0.0, 2.0, 1.4140, 5e-5},
      {"3", 1.0, 0.0, 1.0, 0.7071, 5e-4}, {"4", 2.0, 0.0, 1.0, 0.74, 0.01},
      {"5", 2.0, 0.0, 1.0, 0.7071, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " gain " + std::to_string(c.gain));
    CSettings s{{"freq", 1000.0}, {"gain", c.gain}, {"bw", 1.0}};
    CAudioFilterGenResultList list;
    gen(c.type)->addToChain(&list, &s.settings, &context_, kRate);
    ASSERT_EQ(list.count(), 1);
    EXPECT_NEAR(magnitudeAt(*list[0], 0.0, kRate), c.atZero, 1e-6);
    EXPECT_NEAR(magnitudeAt(*list[0], 1000.0, kRate), c.atCentre, 1e-4);
    EXPECT_NEAR(magnitudeAt(*list[0], kEdge, kRate), c.atEdge, c.edgeTolerance);
  }
}

// A gain within 0.001 of 1 is replaced by 0.999 for the peaking types (whose
// formulas divide by G^2 - 1); the band-pass type 3 scales by the gain itself.
TEST_F(CAudioFilterMagnusGenTest, NearUnityGainIsReplacedForThePeakingTypesOnly) {
  for (const char* type : {"0", "1", "2", "3"}) {
    SCOPED_TRACE(type);
    CSettings near{{"freq", 1000.0}, {"gain", 1.0005}, {"bw", 1.0}};
    CSettings used{{"freq", 1000.0}, {"gain", 0.999}, {"bw", 1.0}};
    CAudioFilterGenResultList a, b;
    gen(type)->addToChain(&a, &near.settings, &context_, kRate);
    gen(type)->addToChain(&b, &used.settings, &context_, kRate);
    const bool peaking = type[0] != '3';
    EXPECT_EQ(a[0]->first[0] == b[0]->first[0], peaking);
    EXPECT_TRUE(std::isfinite(a[0]->first[0]));
  }
}

TEST_F(CAudioFilterMagnusGenTest, HalfTheRateIsClampedAndAboveItNothingIsAppended) {
  struct Case {
    f64 freq;
    i32 expected;
  };
  for (const Case& c : {Case{24000.0, 1}, Case{24001.0, 0}}) {
    for (const char* type : {"0", "1", "2", "3", "4", "5"}) {
      SCOPED_TRACE(std::string(type) + " " + std::to_string(c.freq));
      CSettings s{{"freq", c.freq}, {"gain", 2.0}, {"bw", 1.0}};
      CAudioFilterGenResultList list;
      gen(type)->addToChain(&list, &s.settings, &context_, kRate);
      ASSERT_EQ(list.count(), c.expected);
      for (i32 i = 0; i < list.count() * 3; ++i) {
        EXPECT_TRUE(std::isfinite(list[0]->first[i]));
      }
    }
  }
}

TEST_F(CAudioFilterMagnusGenTest, TypeOutsideTheRangeFailsInit) {
  EXPECT_EQ(tree_.failure("audio:fltgen-magnus", {{"type", "6"}}), "Invalid filter type '6' specified.");
}

} // namespace
} // namespace kel
