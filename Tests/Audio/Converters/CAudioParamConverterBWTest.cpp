/*
 * Checks the converter for bandwidths in octaves over a range of 0.05 to 4.0. The fixture builds
 * one converter and one parameter record, which both tests share. The first test takes numbers
 * through the square-law curve and back, the second takes text in and prints values out.
 */
#include "Audio/Converters/CAudioParamConverterBW.h"

#include "CAudioParamConverterTestSupport.h"

#include <cmath>

namespace kel {
namespace {

using test::CConverterTest;
using test::setRanges;
using test::str;

class CBandwidthConverterTest : public CConverterTest {
protected:
  void SetUp() override {
    CConverterTest::SetUp();
    bw_ = make<CAudioParamConverterBW>("audio:cvt-bw", "bw", {{"is-discrete", "false"}, {"label", "Oct"}});
    setRanges(info_, {{0.05, 4.0}});
  }

  CAudioParamConverterBW* bw_ = nullptr;
  CAudioParamInfo info_;
};

TEST_F(CBandwidthConverterTest, SquareLawMapping) {
  for (f64 n : {0.0, 0.1, 0.5, 0.9, 1.0}) {
    SCOPED_TRACE(n);
    // The span is 4.0 - 0.05 = 3.95, so n = 0.5 gives 0.25 * 3.95 + 0.05 = 1.0375 octaves.
    const f64 octaves = n * n * 3.95 + 0.05;
    EXPECT_NEAR(bw_->normalizedToReal(info_, 0, n), octaves, 1e-12);
    EXPECT_NEAR(bw_->realToNormalized(info_, 0, octaves), n, 1e-12);
    EXPECT_NEAR(bw_->normalizedToDisplay(info_, 0, n), octaves, 1e-12);
  }
  // Below min the magnitude is taken rather than the root of a negative number.
  EXPECT_NEAR(bw_->realToNormalized(info_, 0, 0.0), std::sqrt(0.05 / 3.95), 1e-12);
  EXPECT_DOUBLE_EQ(bw_->displayToNormalized(info_, 0, 10.0), 1.0);
}

TEST_F(CBandwidthConverterTest, TextInAndOut) {
  struct In {
    const char* text;
    f64 bounded;
    f64 unbounded;
    bool ok;
  };
  // Text that fails gives the minimum 0.05 when bounded but 0.001 when unbounded; a leading blank
  // is enough to fail.
  const In in[] = {
      {"2", 2.0, 2.0, true},     {"1,5", 1.5, 1.5, true},  {"9", 4.0, 9.0, true},      {"0", 0.05, 0.0, true},
      {"x", 0.05, 0.001, false}, {"", 0.05, 0.001, false}, {" 2", 0.05, 0.001, false},
  };
  for (const In& c : in) {
    SCOPED_TRACE(c.text);
    // Starts as the opposite of the expected flag, so a call that leaves it unwritten fails the
    // test.
    bool ok = !c.ok;
    EXPECT_DOUBLE_EQ(bw_->textToReal(info_, 0, CString(c.text), &ok), c.bounded);
    EXPECT_EQ(ok, c.ok);
    ok = !c.ok;
    EXPECT_DOUBLE_EQ(bw_->textToRealUnbounded(info_, 0, CString(c.text), &ok), c.unbounded);
    EXPECT_EQ(ok, c.ok);
  }
  EXPECT_DOUBLE_EQ(bw_->textToReal(info_, 0, CString("x"), nullptr), 0.05);

  struct Out {
    f64 octaves;
    i32 mode;
    const char* text;
  };
  // Mode 3 prints three decimals, the other modes two. Printing does not limit: 0.0005 lies below
  // the minimum.
  const Out out[] = {
      {1.5, 0, "1.50"},       {1.5, 1, "1.50"},        {1.5, 2, "1.50"},       {1.5, 3, "1.500"},
      {1.0 / 3.0, 0, "0.33"}, {1.0 / 3.0, 3, "0.333"}, {2.0 / 3.0, 2, "0.67"}, {0.0005, 3, "0.001"},
  };
  for (const Out& c : out) {
    SCOPED_TRACE(testing::Message() << c.octaves << " mode " << c.mode);
    EXPECT_EQ(str(bw_->realToText(info_, 0, noData_, c.mode, c.octaves)), c.text);
  }
}

} // namespace
} // namespace kel
