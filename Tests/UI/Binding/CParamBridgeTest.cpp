// The parameter bridge and the bridged ui-param against the real link: the
// audio side's storage, its undo records and the values that come back.

#include "Support/CUIBindingTestSupport.h"

#include <cmath>
#include <limits>

namespace kel::bindingtest {
namespace {

using CParamBridgeTest = CBindingTest;

TEST_F(CParamBridgeTest, BridgeLearnsTheParameterAndItsValues) {
  CParamBridge* b = bridge("threshold");
  ASSERT_TRUE(b->hasInfo());
  EXPECT_EQ(str(b->getParamName()), "Threshold");
  EXPECT_EQ(b->getElementCount(0), 1);
  f64 plain[4] = {};
  EXPECT_EQ(b->getPlainValues(0, 0, plain), 1);
  EXPECT_DOUBLE_EQ(plain[0], -12.0);
  // An empty "param" ends the listening and forgets the parameter.
  ASSERT_EQ(b->setAttrText(CString("param"), CString("")), nullptr);
  EXPECT_FALSE(b->hasInfo());
  EXPECT_EQ(b->getListenId(), CParamBridge::kNoId);
}

// Normalised writes are clamped to 0..1 before conversion (an infinity
// becomes an end); the audio side's storage holds what was sent, and a NaN is
// dropped before it reaches the link.
TEST_F(CParamBridgeTest, NormalisedWritesReachTheAudioSideClamped) {
  CParamBridge* b = bridge("threshold");
  struct Case {
    f64 normalized;
    f64 stored;
  };
  const Case cases[] = {
      {-0.5, -60.0}, {0.0, -60.0}, {0.25, -42.0}, {1.7, 12.0}, {std::numeric_limits<f64>::quiet_NaN(), 12.0},
      {-std::numeric_limits<f64>::infinity(), -60.0}, {std::numeric_limits<f64>::infinity(), 12.0},
  };
  for (const Case& c : cases) {
    const f64 v[4] = {c.normalized, 0, 0, 0};
    takeLog();
    b->setValue(1, 0, v);
    EXPECT_EQ(group("threshold", 1), std::vector<f64>{c.stored}) << c.normalized;
    f64 plain[4] = {};
    b->getPlainValues(1, 0, plain);
    EXPECT_DOUBLE_EQ(plain[0], c.stored) << c.normalized;
    EXPECT_EQ(takeLog(), !std::isnan(c.normalized) ? std::vector<std::string>{"change"}
                                                     : std::vector<std::string>{})
        << c.normalized;
  }
}

// A write past the group's last element starts the run at the present end and
// fills the gap with the elements' defaults (element 0's beyond the defaults).
TEST_F(CParamBridgeTest, WritePastTheEndFillsTheGapWithDefaults) {
  CParamBridge* b = bridge("points");
  ASSERT_EQ(b->getElementCount(0), 3);
  const f64 plain[2] = {7.0, 8.0};
  b->setPlainValues(0, 5, 2, plain, false, true);
  EXPECT_EQ(group("points", 0), (std::vector<f64>{1, 2, 3, 1, 1, 7, 8}));
  EXPECT_EQ(b->getElementCount(0), 7);
  // Replacing from element 1 drops what follows the run.
  const f64 replaced[1] = {9.0};
  b->setPlainValues(0, 1, 1, replaced, true, true);
  EXPECT_EQ(group("points", 0), (std::vector<f64>{1, 9}));
  // Plain values that are not finite are refused whole.
  const f64 bad[2] = {4.0, std::numeric_limits<f64>::infinity()};
  takeLog();
  b->setPlainValues(0, 0, 2, bad, false, true);
  EXPECT_EQ(group("points", 0), (std::vector<f64>{1, 9}));
  EXPECT_TRUE(takeLog().empty());
}

// A single-group parameter reads and writes group 0 whatever group is named,
// and its undo titles carry no group.
TEST_F(CParamBridgeTest, SingleGroupParameterIgnoresTheGroup) {
  CParamBridge* b = bridge("outgain");
  b->createUndo(3, 0, -1, nullptr, false);
  const f64 v[4] = {2.0, 0, 0, 0};
  b->setPlainValue(3, 0, v);
  b->submitUndo();
  EXPECT_EQ(group("outgain", 0), std::vector<f64>{2.0});
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"create Output gain change", "change", "submit"}));
  f64 plain[4] = {};
  b->getPlainValues(2, 0, plain);
  EXPECT_DOUBLE_EQ(plain[0], 2.0);
}

TEST_F(CParamBridgeTest, ResetVariants) {
  CParamBridge* b = bridge("threshold");
  struct Case {
    const char* what;
    u32 undoId;
    bool createUndo;
    bool pending;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"given record", 12, true, false, {"reset g1 e0 undo"}},
      {"own record", CParamBridge::kNoId, true, false,
       {"create Threshold reset (Snare)", "reset g1 e0 undo", "submit"}},
      {"pending record", CParamBridge::kNoId, true, true, {"reset g1 e0 undo"}},
      {"no record", CParamBridge::kNoId, false, false, {"reset g1 e0 no-undo"}},
  };
  for (const Case& c : cases) {
    const f64 v[4] = {3.0, 0, 0, 0};
    b->setPlainValue(1, 0, v);
    if (c.pending)
      b->createUndo(1, 0, -1, nullptr, false);
    takeLog();
    b->resetValue(1, 0, c.undoId, c.createUndo, false);
    EXPECT_EQ(takeLog(), c.log) << c.what;
    EXPECT_EQ(group("threshold", 1), std::vector<f64>{-12.0}) << c.what;
    if (c.pending) {
      EXPECT_TRUE(b->isModified());
      b->submitUndo();
    }
  }
}

TEST_F(CParamBridgeTest, TextWritesGoThroughTheConverter) {
  CParamBridge* b = bridge("threshold");
  b->setValueText(0, 0, 0, CString("-3.5"));
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-3.5});
  // Text that does not read changes nothing; out-of-range text is limited.
  b->setValueText(0, 0, 0, CString("loud"));
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-3.5});
  b->setValueText(0, 0, 0, CString("40"));
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{12.0});
}

// Changes that start on the audio side reach the ui-param's owner.
TEST_F(CParamBridgeTest, AudioSideChangesReachTheOwner) {
  bridge("threshold");
  CRecordingHandler* h = handler("knob");
  uiParam(h, "ui-param", {{"bridge", "^^threshold-bridge"}, {"group-selector", "1"}});
  h->log.clear();
  // Another client changes group 1 (the ui-param's) and group 0.
  collectortest::applyFloat(param("threshold"), 1, 0, {4.0});
  collectortest::applyFloat(param("threshold"), 0, 0, {5.0});
  drain();
  EXPECT_EQ(h->log, std::vector<std::string>{"values ui-param 0 1"});
}

} // namespace
} // namespace kel::bindingtest
