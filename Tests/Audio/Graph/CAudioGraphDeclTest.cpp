// Graph declarations (bypass states, links, process declarations), graph
// construction and the terminal process with its module swaps, and the node
// and output processes.

#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Graph/CAudioProcessBypassStateDef.h"
#include "Audio/Graph/CAudioProcessLinkDef.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Processes/CModAbs.h"
#include "Audio/Processes/CModNode.h"
#include "Support/CAudioGraphTestSupport.h"
#include "Support/CAudioParamDeclTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace kel {
namespace {

using collectortest::addChild;
using collectortest::initWith;
using graphtest::CGraphTestInstance;
using graphtest::CTestCapture;
using Attrs = std::vector<std::pair<const char*, const char*>>;

// output = input x gain (slot 0, default 1); a gain of 3 or more adds a
// second output (channel + 8), a gain of 2 moves the output to group 1.
// A gain of 2.5 reports 10 samples of latency. Slot 5 is declared by nobody and lies beyond the changed-flag table.
class CGraphScaleModule : public CAudioModule {
public:
  // Counts constructions, so a test can tell a module taken from the spare list from a newly made
  // one.
  CGraphScaleModule() { ++made; }
  void bindParams() override {
    bindSlot(0, &gain_, &gainChanged_);
    bindSlot(5, &unbound_, &unboundChanged_);
  }
  // Works out gain, output count, group and latency here, so that process() only multiplies. The
  // second output is copied from the first after group and latency are set, then gets its own
  // channel: input channel 0 with a gain of 3 gives outputs on channels 0 and 8, both in the same
  // group with the same latency.
  void prepare() noexcept override {
    gain = readSlot(gain_, 1.0);
    // The fallback 7.0 differs from the member's initial 0.0, so a test that finds 7.0 knows that
    // prepare() ran and that the slot had no value.
    unbound = readSlot(unbound_, 7.0);
    outputCount = gain >= 3.0 ? 2 : 1;
    outputs[0].group = gain == 2.0 ? 1 : inputGroups[0];
    // The 10 samples are only reported; process() does not delay anything. A test can therefore
    // see what the terminal does with a latency change while the module's own output stays a plain
    // product.
    outputs[0].latency = inputLatency + (gain == 2.5 ? 10 : 0);
    outputs[1] = outputs[0];
    outputs[1].channel = inputChannels[0] + 8;
  }
  void process() noexcept override {
    for (u32 k = 0; k < outputCount; ++k) {
      // Each output takes its own pool buffer and hands it on through outputs[k].buffer. The
      // module keeps no claim to it, and the tests check at the end, with heldBuffers(), that none
      // stays taken.
      f64* out = pool->allocSamples(blockLength);
      for (u32 i = 0; i < blockLength; ++i)
        out[i] = input(0)[i] * gain;
      outputs[k].buffer = out;
    }
  }
  // Shared by the whole test run and never reset, so a test saves the value first and compares
  // against that, never against a fixed total.
  static inline i32 made = 0;
  f64 gain = 1.0;
  f64 unbound = 0.0;

private:
  const CAudioParamStorage* gain_ = nullptr;
  bool gainChanged_ = false;
  const CAudioParamStorage* unbound_ = nullptr;
  bool unboundChanged_ = false;
};
using CGraphScaleDef = CAudioProcessDefOf<CAudioProcessTerminal<CGraphScaleModule>>;

const CCreatorEntry kScaleRows[] = {
    {"test-graph:scale", &createObjectOf<CGraphScaleDef>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

void registerScaleCreators() {
  // The initialiser of a local static runs once, so the table is registered a single time although
  // SetUp calls this for every test. The comma expression just gives the static a value to hold.
  static const bool done = (graphtest::registerGraphCreators(kScaleRows), true);
  (void)done;
}

// Fixture for tests that build declarations in code. declare() makes and initialises one under the
// instance's root, and run() puts a process made from it between a constant source and a capture.
class CGraphDeclTest : public testing::Test {
protected:
  void SetUp() override { registerScaleCreators(); }

  // Without error the initialisation has to succeed, or the test fails under the declaration's
  // name. With error the first line of the message is stored instead, empty on success, and
  // judging it is left to the caller. The object is returned in both cases, so a refused
  // declaration can come back too.
  template <class T> T* declare(const char* tag, const char* name, const Attrs& attrs, std::string* error = nullptr) {
    auto* object = addChild<T>(t_.instance.root(), tag, name);
    const std::string e = initWith(object, attrs);
    if (error != nullptr)
      *error = decltest::firstLine(e);
    else
      EXPECT_EQ(e, "") << name;
    return object;
  }

  // A process of decl under name, fed channels of a constant 1.0, its output
  // captured.
  CTestCapture* run(CAudioProcessDefBase* decl, const char* name, u32 channels, f64 rate,
                    CAudioProcessBase** made = nullptr) {
    // Stays null unless createProcess fills it. A constant input of 1.0 makes each captured sample
    // equal to the gain in force at that sample, which is what the crossfade tests rely on.
    CAudioProcessBase* p = nullptr;
    EXPECT_EQ(decltest::takeLines(decl->createProcess(&p, CString(name), &t_.driver.context(), 0, 0,
                                                        &t_.driver.pool(), false, false)),
              "");
    // The driver takes the process over here, so tests that use run() do not delete it. Tests that
    // never adopt their process delete it themselves.
    t_.driver.adopt(p);
    t_.driver.feed(p, channels, rate, [](u32, u64) { return 1.0; });
    auto* capture = t_.driver.add(new CTestCapture, "capture");
    p->addOutputLink(capture, 0, 0);
    if (made != nullptr)
      *made = p;
    return capture;
  }

  // Declared before t_, so it is built first and destroyed last: the shared tree is still there
  // while the instance and its driver are torn down.
  collectortest::CSharedTree shared_;
  CGraphTestInstance t_;
};

TEST_F(CGraphDeclTest, RangesParseWithTheirBoundsOrAreRefused) {
  // lower and upper are counted in steps, not in the units of the text: with the default step of
  // 0.01 the bound 3 is 300, and with a step of 0.5 the bound 2 is 4.
  struct Case {
    const char* text;
    bool valid;
    f64 step;
    i32 lower, upper;
    std::vector<f64> in, out;
  };
  // Values go to the nearest step before they are compared. For [1;3], 3.004 is 300.4 steps,
  // becomes 300 and is inside, while 3.006 becomes 301 and is outside. Round brackets leave the
  // bound itself out, so in (1;3) 3.004 becomes 300 and is refused. For (0;*), 1e9 is 1e11 steps,
  // more than an i32 holds, and must still be inside.
  const Case cases[] = {
      {"[1;3]", true, 0.01, 100, 300, {1.0, 3.0, 3.004, 0.996}, {3.006, 0.994}},
      {"(1;3)", true, 0.01, 100, 300, {1.01, 2.99}, {1.0, 3.004}},
      {"(0;*)", true, 0.01, 0, 0, {0.005, 1e9}, {0.004, 0.0}},
      {"[1;2;0.5]", true, 0.5, 2, 4, {1.0, 2.0, 1.75}, {0.7, 2.3}},
      {"[ 1 ;\t;3 ]", true, 0.01, 100, 300, {2.0}, {}},
      {"[2;1]", false, 0, 0, 0, {}, {}},
      {"[a;1]", false, 0, 0, 0, {}, {}},
      {"[1;2;x]", false, 0, 0, 0, {}, {}},
      {"[1;2;0]", false, 0, 0, 0, {}, {}},
      {"[1;2;-1]", false, 0, 0, 0, {}, {}},
      {"[1;2;3;4]", false, 0, 0, 0, {}, {}},
      {"{1;2]", false, 0, 0, 0, {}, {}},
      {"[1;2", false, 0, 0, 0, {}, {}},
      {"[1]", false, 0, 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CAudioValueRange range;
    ASSERT_EQ(range.parse(CString(c.text)), c.valid);
    if (!c.valid)
      continue;
    EXPECT_DOUBLE_EQ(range.step, c.step);
    // A bound is compared only where the range has one; at an open end the number in the table is
    // a filler.
    if (range.noLower == 0) {
      EXPECT_EQ(range.lower, c.lower);
    }
    if (range.noUpper == 0) {
      EXPECT_EQ(range.upper, c.upper);
    }
    for (f64 v : c.in)
      EXPECT_TRUE(range.contains(v)) << v;
    for (f64 v : c.out)
      EXPECT_FALSE(range.contains(v)) << v;
  }
}

TEST_F(CGraphDeclTest, BypassStatesFailOnBadAttributesAndEvaluateTheirCondition) {
  // Each row breaks one attribute, and the message has to quote the attribute's name and its text.
  // The first row has a value but no param, so there is nothing to compare it with.
  const std::pair<Attrs, const char*> failing[] = {
      {{{"value", "1"}}, "Invalid parameter name specified."},
      {{{"param", "p"}, {"range", "[2;1]"}}, "Invalid 'range' attribute value '[2;1]' specified."},
      {{{"param", "p"}, {"range", "[1;2;0]"}}, "Invalid 'range' attribute value '[1;2;0]' specified."},
      {{{"param", "p"}, {"and-range", "(x;1)"}}, "Invalid 'and-range' attribute value '(x;1)' specified."},
  };
  // The message is searched for, not compared whole, because the error line may hold more text
  // around it.
  for (const auto& [attrs, message] : failing) {
    std::string error;
    declare<CAudioProcessBypassStateDef>("audio:process-bypass-state", "bad", attrs, &error);
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }

  // Value tables: a single-group parameter of one element, set to a value.
  auto fill = [](CAudioParamStorage& s, f64 v) {
    s.setLayout({1, kAudioParamFloat, true, true});
    s.setDefaults(&v, 1, nullptr);
  };
  auto* plain = declare<CAudioProcessBypassStateDef>("audio:process-bypass-state", "plain",
                                                     {{"id", "3"}, {"param", "p"}, {"value", "1"}});
  auto* inverted = declare<CAudioProcessBypassStateDef>("audio:process-bypass-state", "inv",
                                                        {{"param", "p"}, {"value", "1"}, {"is-inverted", "1"}});
  auto* both = declare<CAudioProcessBypassStateDef>(
      "audio:process-bypass-state", "both", {{"param", "p"}, {"value", "1"}, {"and-param", "q"}, {"and-value", "0"}});
  auto* ranged =
      declare<CAudioProcessBypassStateDef>("audio:process-bypass-state", "ranged", {{"param", "p"}, {"range", "[1;3]"}});
  EXPECT_EQ(plain->getId(), 3);
  struct Case {
    f64 v, a;
    bool plain, inverted, both, ranged;
  };
  // Single values match with some slack: 0.9 still counts as 1 and 0.05 as 0, but 1.15 and 0.2 do
  // not match. The range goes by its own steps, so 0.9 is 90 steps, below the lower bound of 100,
  // and 1.15 is inside. The fourth row fails only for the state with the second condition, since p
  // matches and q does not.
  for (const Case c : {Case{1.0, 0.0, true, false, true, true}, Case{0.9, 0.05, true, false, true, false},
                       Case{1.15, 0.0, false, true, false, true}, Case{1.0, 0.2, true, false, false, true},
                       Case{3.2, 1.0, false, true, false, false}}) {
    SCOPED_TRACE(c.v);
    CAudioParamStorage v;
    CAudioParamStorage a;
    fill(v, c.v);
    fill(a, c.a);
    // The tables hold a single group, so group 5 must read the same value as group 0 and not run
    // past the end.
    for (i32 group : {0, 5}) {
      const CAudioProcessBypassState one{static_cast<u32>(group), nullptr, &v, nullptr};
      // Only the state declared with and-param needs the second table. The others are evaluated
      // with a null one and must not depend on it.
      const CAudioProcessBypassState two{static_cast<u32>(group), nullptr, &v, &a};
      EXPECT_EQ(plain->isActive(one, 0), c.plain);
      EXPECT_EQ(inverted->isActive(one, 0), c.inverted);
      EXPECT_EQ(both->isActive(two, 0), c.both);
      EXPECT_EQ(ranged->isActive(one, 0), c.ranged);
    }
  }
}

TEST_F(CGraphDeclTest, LinksParseTheirEndsAndIds) {
  // The defaults are what a link has when an attribute is left out: port 0 at both ends, state -1
  // and no bypass states. Rows that expect an error give only the message.
  struct Case {
    Attrs attrs;
    const char* error;
    const char* srcName = "";
    i32 srcPort = 0;
    i32 dstPort = 0;
    i32 state = -1;
    std::vector<i32> bypass = {};
  };
  // Ports may be decimal or hexadecimal, so 0x10 is 16 and #1f is 31. A slash with nothing after
  // it is an error, unlike no slash at all. A state-id that is no number reads as -1, but -2 is
  // refused. The bypass list is more lenient: "3 x -1  4" drops the word and the negative number
  // and keeps 3 and 4. "a/b/1" is refused for its port, not for its process name.
  const Case cases[] = {
      {{{"src", "modMult"}, {"dst", "*"}}, nullptr, "modMult", 0, 0, -1, {}},
      {{{"src", "modMult/0x10"}, {"dst", "b/1"}}, nullptr, "modMult", 16, 1, -1, {}},
      {{{"src", "modMult/#1f"}, {"dst", "*/1"}, {"state-id", "7"}}, nullptr, "modMult", 31, 1, 7, {}},
      {{{"src", "a"}, {"dst", "b"}, {"state-id", "x"}, {"bypass-state-id", "15 16"}}, nullptr, "a", 0, 0, -1, {15, 16}},
      {{{"src", "a"}, {"dst", "b"}, {"state-id", "-1"}, {"bypass-state-id", "3 x -1  4"}}, nullptr, "a", 0, 0, -1,
       {3, 4}},
      {{{"src", "modMult/"}, {"dst", "b"}}, "Invalid port in the 'src' attribute value 'modMult/' specified."},
      {{{"src", "modMult/-2"}, {"dst", "b"}}, "Invalid port in the 'src' attribute value 'modMult/-2' specified."},
      {{{"src", "/1"}, {"dst", "b"}}, "Invalid process in the 'src' attribute value '/1' specified."},
      {{{"src", "a/b/1"}, {"dst", "b"}}, "Invalid port in the 'src' attribute value 'a/b/1' specified."},
      {{{"src", "a"}, {"dst", "b/"}}, "Invalid port in the 'dst' attribute value 'b/' specified."},
      {{{"src", "a"}, {"dst", "/0"}}, "Invalid process in the 'dst' attribute value '/0' specified."},
      {{{"dst", "b"}}, "No 'src' attribute defined."},
      {{{"src", "a"}}, "No 'dst' attribute defined."},
      {{{"src", "a"}, {"dst", "b"}, {"state-id", "-2"}}, "Invalid state identifier '-2' specified."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs[0].second);
    std::string error;
    auto* link = declare<CAudioProcessLinkDef>("audio:process-link", "link", c.attrs, &error);
    if (c.error != nullptr) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      // A refused link is not looked at further; its fields are not part of what the test
      // promises.
      continue;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(decltest::str(link->getSrcName()), c.srcName);
    EXPECT_EQ(link->getSrcPort(), c.srcPort);
    EXPECT_EQ(link->getDstPort(), c.dstPort);
    EXPECT_EQ(link->getStateId(), c.state);
    EXPECT_EQ(std::vector<i32>(link->getBypassStateIds().begin(), link->getBypassStateIds().end()), c.bypass);
  }
}

TEST_F(CGraphDeclTest, DeclarationsReadTheSharedAttributesAndNames) {
  std::string error;
  declare<CModAbsDef>("audio:modAbs", "neg", {{"stack-index-shift", "-1"}}, &error);
  EXPECT_NE(error.find("Invalid stack index shift value '-1' specified."), std::string::npos) << error;
  struct Case {
    const char* mode;
    CAudioInputCombination combination;
  };
  // Modes are matched with their case: "Avg" is not "avg" and falls back to the sum, as the empty
  // text does. Neither is an error, since declare() would fail the test on one.
  for (const Case c : {Case{"max", CAudioInputCombination::kMaximum}, Case{"avg", CAudioInputCombination::kAverage},
                       Case{"Avg", CAudioInputCombination::kSum}, Case{"", CAudioInputCombination::kSum}}) {
    auto* decl = declare<CModAbsDef>("audio:modAbs", "d", {{"input-combo-mode", c.mode}, {"stack-index-shift", "2"}});
    EXPECT_EQ(decl->getInputCombination(), c.combination) << c.mode;
    EXPECT_EQ(decl->getBypassStateId(), 0);
    CAudioProcessBase* p = nullptr;
    // The group index is passed as 3 and the stack index as 1. The declared shift of 2 is added to
    // the stack index, so the element index is 1 + 2 = 3, equal to the group index only by the
    // choice of numbers.
    ASSERT_EQ(decl->createProcess(&p, CString("plugin.x"), &t_.driver.context(), 3, 1, &t_.driver.pool(), false,
                                  false),
              nullptr);
    EXPECT_EQ(p->getElementIndex(), 3);
    EXPECT_EQ(p->getGroupIndex(), 3);
    EXPECT_EQ(p->getDeclaration(), decl);
    // This process was never given to the driver, so the test has to free it.
    delete p;
  }
  // Names are resolved against the process's full name. A plain name is appended, each ^ first
  // drops one level, and a leading slash makes the rest absolute. "^.x" must not end up with two
  // dots, and four carets on a name of three levels give the empty name, not an error.
  const std::pair<const char*, const char*> names[] = {
      {"index", "plugin.modMain.modBand.index"},
      {"^xo-freq", "plugin.modMain.xo-freq"},
      {"/plugin.modMain.lp-oversampling-enable", "plugin.modMain.lp-oversampling-enable"},
      {"", "plugin.modMain.modBand"},
      {"^^^^", ""},
      {"^.x", "plugin.modMain.x"},
  };
  for (const auto& [name, full] : names)
    EXPECT_EQ(decltest::str(CAudioProcessDefBase::resolveName(CString(name), CString("plugin.modMain.modBand"))), full)
        << name;
}

TEST_F(CGraphDeclTest, AbsoluteValueRunsBlocksThroughItsDeclaredProcess) {
  auto* decl = declare<CModAbsDef>("audio:modAbs", "abs", {});
  CAudioProcessBase* p = nullptr;
  ASSERT_EQ(decl->createProcess(&p, CString("plugin.abs"), &t_.driver.context(), 0, 0, &t_.driver.pool(), false,
                                false),
            nullptr);
  t_.driver.adopt(p);
  // Covers a plain negative, a negative zero, a positive and a NaN. The pattern has a period of
  // four while the blocks have one and three samples, so the values fall on different places in a
  // block.
  const f64 inputs[] = {-2.5, -0.0, 3.0, std::nan("")};
  t_.driver.feed(p, 2, 44100.0, [&](u32 code, u64 t) { return code == 0 ? inputs[t % 4] : -1.0; });
  auto* capture = t_.driver.add(new CTestCapture, "capture");
  p->addOutputLink(capture, 0, 0);
  t_.driver.runBlock(1);
  // One block of 1 and two of 3 make the 7 samples expected below.
  t_.driver.runBlocks(3, 2);
  const std::vector<f64>& left = capture->samples(0);
  ASSERT_EQ(left.size(), 7u);
  for (std::size_t i = 0; i < left.size(); ++i) {
    // A NaN compares unequal to itself, so these samples need a check of their own before the
    // equality test.
    if (i % 4 == 3) {
      EXPECT_TRUE(std::isnan(left[i]));
      continue;
    }
    EXPECT_EQ(left[i], std::fabs(inputs[i % 4]));
    // -0.0 equals 0.0, so the comparison above would accept a zero that kept its sign. Samples 1
    // and 5 are the ones this line is for.
    EXPECT_FALSE(std::signbit(left[i]));
  }
  EXPECT_EQ(capture->samples(1), std::vector<f64>(7, 1.0));
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

// Adds one scale declaration with a gain that can be changed while blocks run. The parameter is
// declared as "proc.gain", so the processes in these tests have to be created under the name
// "proc" to find it.
class CTerminalSwapTest : public CGraphDeclTest {
protected:
  // "proc": a scale process with the global parameter "gain" (default 1) on
  // slot 0, smooth when smooth.
  CAudioProcessDefBase* makeDecl(bool smooth, const char* xfade = "0.015") {
    auto* decl = addChild<CGraphScaleDef>(t_.instance.root(), "test-graph:scale", "proc");
    auto* gain = addChild<CAudioParamDef>(decl, "audio:param", "gain");
    EXPECT_EQ(initWith(gain, {{"element-size", "1"}, {"is-global", "true"}, {"converter", "shared::audio.cvt"},
                              {"min-values", "0"}, {"max-values", "10"}, {"def-values", "1"}}),
              "");
    auto* allocation = addChild<CObject>(decl, "audio:param-alloc", "a0");
    EXPECT_EQ(initWith(allocation, {{"param-name", "gain"}, {"index", "0"}}), "");
    Attrs attrs = {{"is-smooth-update", smooth ? "true" : "false"}};
    // A null xfade leaves the attribute out altogether, which is how the suite reaches the default
    // fade length.
    if (xfade != nullptr)
      attrs.emplace_back("xfade-length", xfade);
    // The declaration is initialised last, when its parameter and its allocation are already in
    // place below it.
    EXPECT_EQ(initWith(decl, attrs), "");
    gain_ = t_.instance.declare("proc.gain", gain->getInfo());
    return decl;
  }
  void setGain(f64 v) {
    // The value is queued first and applied by processQueue(). Doing both between two blocks puts
    // the change at the first sample of the next block, so tests can state its exact position.
    gain_->setValue(0, nullptr, nullptr, v);
    t_.instance.collector().processQueue();
  }
  CAudioParam* gain_ = nullptr;
};

// samples is rate times length, rounded: 44100 x 0.015 = 661.5 gives 662, and 48000 x 0.015 gives
// 720. The row without a length expects 4 samples.
struct CSwapCase {
  f64 rate;
  const char* xfade;
  i32 samples;
};
class CTerminalCrossfadeTest : public CTerminalSwapTest, public testing::WithParamInterface<CSwapCase> {};

TEST_P(CTerminalCrossfadeTest, SmoothChangesCrossfadeAlongTheRaisedCosine) {
  const CSwapCase c = GetParam();
  CAudioProcessBase* p = nullptr;
  CTestCapture* capture = run(makeDecl(true, c.xfade), "proc", 1, c.rate, &p);
  auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(p);
  ASSERT_NE(terminal, nullptr);
  // Two blocks of 64 at the old gain, so the change below takes effect at sample 128, the offset
  // used in the checks.
  t_.driver.runBlocks(64, 2);
  EXPECT_EQ(terminal->getCrossfadeSamples(), c.samples);
  const i32 made = CGraphScaleModule::made;
  setGain(0.0);
  // A further change in the middle of the fade does not restart it.
  const u32 block = 64;
  // Enough whole blocks to pass the end of the fade. For 662 samples this is (662 + 128) / 64 + 2
  // = 14 blocks or 896 samples, so the capture reaches sample 1024 and the fade ends at 790.
  const i32 blocks = (c.samples + 2 * static_cast<i32>(block)) / static_cast<i32>(block) + 2;
  for (i32 b = 0; b < blocks; ++b) {
    if (b == 1)
      setGain(0.5);
    t_.driver.runBlock(block);
  }
  const std::vector<f64>& out = capture->samples(0);
  // The old gain is 1 and the new one 0, so the output is simply the weight of the old module: 1
  // at j = 0 and one half midway, at j = 331 of 662.
  for (i32 j = 0; j < c.samples; ++j)
    ASSERT_NEAR(out[128 + static_cast<std::size_t>(j)], 0.5 + 0.5 * std::cos(j * std::numbers::pi / c.samples),
                1e-9)
        << j;
  // Exactly 0 even where the second change is already waiting: its own fade starts at this sample
  // with weight 0, so nothing of 0.5 is heard yet.
  EXPECT_EQ(out[128 + static_cast<std::size_t>(c.samples)], 0.0);
  // The second change reaches the output only through a swap after the first.
  t_.driver.runBlocks(block, blocks);
  EXPECT_EQ(out.back(), 0.5);
  // Old modules wait on the spare list and are used again: only the module
  // waiting during the fade is new.
  EXPECT_LE(CGraphScaleModule::made - made, 2);
  EXPECT_EQ(terminal->getEntryCount(), 1);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, CTerminalCrossfadeTest,
                         testing::Values(CSwapCase{44100.0, "0.015", 662}, CSwapCase{48000.0, "0.015", 720},
                                         CSwapCase{44100.0, nullptr, 4}));

// Smooth changes during a fade: the newest waits and fades in at the very
// sample the running fade ends, so the output depends on the changes' sample
// times alone, not on where blocks begin.
class CTerminalSwapBlocksTest : public CTerminalSwapTest, public testing::WithParamInterface<u32> {};

TEST_P(CTerminalSwapBlocksTest, AChangeDuringAFadeFadesInWhereTheFadeEnds) {
  const u32 block = GetParam();
  CTestCapture* capture = run(makeDecl(true), "proc", 1, 44100.0);
  // Blocks of the given size, cut at the changes' positions.
  u64 done = 0;
  // Runs up to an absolute sample position, shortening the last block to land on it. With a block
  // of 1000 the first call is a single block of 100. The changes thus fall on the same samples for
  // every block size, and one expected curve serves them all.
  const auto runTo = [&](u64 position) {
    while (done < position) {
      const u32 n = static_cast<u32>(std::min<u64>(block, position - done));
      t_.driver.runBlock(n);
      done += n;
    }
  };
  runTo(100);
  setGain(0.0);
  runTo(300);
  setGain(0.5); // waits, then is replaced by the newest
  runTo(500);
  setGain(1.5);
  // Leaves room for both fades, which end at 100 + 2 x 662 = 1424, and for a stretch of the final
  // value.
  runTo(2000);
  const std::vector<f64>& out = capture->samples(0);
  ASSERT_EQ(out.size(), 2000u);
  constexpr i32 L = 662;
  // The curve has four parts: 1 up to sample 100, a fade to 0 up to 762, a fade from 0 to 1.5 up
  // to 1424, then 1.5. The gain of 0.5 never shows, because 1.5 replaced it at sample 500, before
  // the first fade was over.
  for (i32 i = 0; i < 2000; ++i) {
    f64 expected = 1.5;
    if (i < 100)
      expected = 1.0;
    else if (i < 100 + L)
      expected = 0.5 + 0.5 * std::cos((i - 100) * std::numbers::pi / L);
    else if (i < 100 + 2 * L)
      expected = 1.5 * (0.5 - 0.5 * std::cos((i - 100 - L) * std::numbers::pi / L));
    ASSERT_NEAR(out[static_cast<std::size_t>(i)], expected, 1e-9) << i;
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, CTerminalSwapBlocksTest, testing::Values(1u, 7u, 64u, 512u, 1000u));

// Changes every few samples, far faster than fades end: each entry holds
// three modules at once (fading out, fading in, waiting), and every one of
// them was made with the entries, so no block makes a module. The last
// change still reaches the output.
TEST_F(CTerminalSwapTest, ChangesFasterThanTheFadesTakeOnlyModulesMadeWithTheEntries) {
  CAudioProcessBase* p = nullptr;
  CTestCapture* capture = run(makeDecl(true), "proc", 2, 44100.0, &p);
  auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(p);
  ASSERT_NE(terminal, nullptr);
  const i32 before = CGraphScaleModule::made;
  // The entries are made when the first block runs, one for each of the two channels, so the count
  // is saved before it and the modules are counted after it.
  t_.driver.runBlock(8);
  ASSERT_EQ(terminal->getEntryCount(), 2);
  EXPECT_EQ(terminal->getSpareCount(), 4);
  // Three modules for each of the two entries: one in use in each, and the other four on the spare
  // list.
  EXPECT_EQ(CGraphScaleModule::made - before, 6);
  const i32 made = CGraphScaleModule::made;
  // A fade of 662 samples lasts about 83 blocks of 8, so dozens of changes arrive while a single
  // one runs.
  for (i32 b = 0; b < 400; ++b) {
    setGain(b % 2 == 0 ? 0.25 : 0.75);
    t_.driver.runBlock(8);
  }
  EXPECT_EQ(CGraphScaleModule::made, made);
  setGain(1.5);
  // 2560 samples cover the worst case, the rest of a running fade and then the whole fade to 1.5,
  // at most 2 x 662 = 1324.
  t_.driver.runBlocks(64, 40);
  EXPECT_EQ(capture->samples(0).back(), 1.5);
  EXPECT_EQ(capture->samples(1).back(), 1.5);
  EXPECT_EQ(CGraphScaleModule::made, made);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

// A process whose changes never swap keeps no spares.
TEST_F(CTerminalSwapTest, ChangesInPlaceKeepNoSpareModules) {
  CAudioProcessBase* p = nullptr;
  run(makeDecl(false), "proc", 2, 44100.0, &p);
  auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(p);
  ASSERT_NE(terminal, nullptr);
  t_.driver.runBlock(8);
  EXPECT_EQ(terminal->getSpareCount(), 0);
}

TEST_F(CTerminalSwapTest, AddedLatencyHoldsTheOldOutputBeforeTheFade) {
  CTestCapture* capture = run(makeDecl(true), "proc", 1, 44100.0);
  t_.driver.runBlocks(64, 2);
  setGain(2.5);
  t_.driver.runBlocks(64, 16);
  const std::vector<f64>& out = capture->samples(0);
  // The new module reports 10 samples more latency, so the old output goes on for samples 128 to
  // 137 and the fade starts at 138.
  for (std::size_t i = 128; i < 138; ++i)
    EXPECT_EQ(out[i], 1.0) << i;
  for (i32 j = 0; j < 662; ++j) {
    const f64 c = 0.5 * std::cos(j * std::numbers::pi / 662);
    // The two weights add up to 1. Midway, at j = 331, c is 0 and the output is 0.5 + 0.5 x 2.5 =
    // 1.75.
    ASSERT_NEAR(out[138 + static_cast<std::size_t>(j)], (0.5 + c) + (0.5 - c) * 2.5, 1e-9) << j;
  }
  EXPECT_EQ(out.back(), 2.5);
  EXPECT_EQ(capture->getMainPort()->getSlot(0).latency, 10u);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CTerminalSwapTest, ChannelsFollowTheInputThroughTheSpareList) {
  CAudioProcessBase* p = nullptr;
  ASSERT_EQ(makeDecl(false)->createProcess(&p, CString("proc"), &t_.driver.context(), 0, 0, &t_.driver.pool(), false,
                                           false),
            nullptr);
  auto* src = t_.driver.add(new graphtest::CTestProducer({{0, 0, 0}, {1, 0, 0}}), "src");
  t_.driver.adopt(p);
  auto* capture = t_.driver.add(new CTestCapture, "capture");
  src->addOutputLink(p, 0, 0);
  p->addOutputLink(capture, 0, 0);
  auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(p);
  t_.driver.runBlock(8);
  ASSERT_EQ(terminal->getEntryCount(), 2);
  const i32 made = CGraphScaleModule::made;
  // Kept only to compare addresses later: it shows that the very same module comes back from the
  // spare list.
  const CAudioModule* second = terminal->getEntry(1).module;

  src->changeLayout({{0, 0, 0}}, 44100.0);
  t_.driver.runBlock(8);
  // The module of the channel that went away is put on the spare list, not destroyed.
  EXPECT_EQ(terminal->getEntryCount(), 1);
  EXPECT_EQ(terminal->getSpareCount(), 1);

  src->changeLayout({{0, 0, 0}, {3, 0, 0}}, 44100.0);
  t_.driver.runBlock(8);
  ASSERT_EQ(terminal->getEntryCount(), 2);
  EXPECT_EQ(terminal->getSpareCount(), 0);
  EXPECT_EQ(terminal->getEntry(1).module, second);
  // The reused module last served channel 1, so it has to be set up again for its new channel.
  EXPECT_EQ(terminal->getEntry(1).module->channel, 3);
  EXPECT_EQ(CGraphScaleModule::made, made);
  // Three blocks of 8 end at sample 23, and a gain of 1 passes the ramp through unchanged.
  EXPECT_EQ(capture->samples(3).back(), graphtest::rampSignal(3, 23));
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CTerminalSwapTest, ChangedOutputsSwitchAtOnceAndArePublished) {
  CAudioProcessBase* p = nullptr;
  CTestCapture* capture = run(makeDecl(true), "proc", 2, 44100.0, &p);
  t_.driver.runBlocks(32, 2);
  // Group 1 outputs: a new identity, no crossfade.
  setGain(2.0);
  t_.driver.runBlock(32);
  // Only 32 samples after the change, far less than a fade of 662, so the full value shows that
  // there was none.
  EXPECT_EQ(capture->samples(0).back(), 2.0);
  EXPECT_EQ(capture->getMainPort()->getSlot(0).group, 1u);
  // Second outputs appear and go again while blocks run.
  for (f64 g : {3.0, 1.0, 3.0, 1.0}) {
    setGain(g);
    t_.driver.runBlocks(32, 2);
    // Two channels with two outputs each make four slots; back at a gain of 1 each has one again.
    EXPECT_EQ(capture->getMainPort()->getSlotCount(), g >= 3.0 ? 4u : 2u) << g;
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CTerminalSwapTest, PlainChangesPrepareInPlaceAndChannelsFollowTheInput) {
  CAudioProcessBase* p = nullptr;
  CTestCapture* capture = run(makeDecl(false), "proc", 2, 44100.0, &p);
  auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(p);
  t_.driver.runBlocks(16, 1);
  const i32 made = CGraphScaleModule::made;
  setGain(0.25);
  t_.driver.runBlock(16);
  EXPECT_EQ(capture->samples(0).back(), 0.25);
  // Sample 16 is the first of the second block, where a fade would still give nearly the old gain
  // of 1.
  EXPECT_EQ(capture->samples(1)[16], 0.25) << "no crossfade";
  EXPECT_EQ(CGraphScaleModule::made, made);
  // Only slot 0 has an allocation, so the module's attempt to bind slot 5 must not raise the
  // highest index.
  EXPECT_EQ(terminal->getHighestIndex(), 0);
  EXPECT_EQ(terminal->getEntryCount(), 2);
  // An undeclared slot is logged and reads as no value.
  EXPECT_TRUE(t_.logged("regModuleParam error 5 // proc"));
  EXPECT_EQ(static_cast<const CGraphScaleModule*>(terminal->getEntry(0).module)->unbound, 7.0);
  // An output count changed by a preparation in place reaches the consumer.
  setGain(3.0);
  t_.driver.runBlocks(16, 2);
  EXPECT_EQ(capture->getMainPort()->getSlotCount(), 4u);
  // Channel 8 is the second output of input channel 0, from the module's offset of 8.
  EXPECT_EQ(capture->samples(8).back(), 3.0);
  setGain(1.0);
  t_.driver.runBlocks(16, 2);
  EXPECT_EQ(capture->getMainPort()->getSlotCount(), 2u);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

// The declarations of "graph-shared.xml" as the shared tree.
class CGraphDocumentTest : public testing::Test {
protected:
  void SetUp() override {
    registerScaleCreators();
    CResourceMap::registerResources(gTestAudioDeclDocuments);
    // The shared root is global, so the one in place is kept and put back after the test.
    saved_ = CObject::getSharedTreeRoot();
    shared_ = CObject::create();
    shared_->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(shared_);
    CError* error = shared_->loadXMLData(CString("graph-shared.xml"), true);
    ASSERT_EQ(error, nullptr) << decltest::takeLines(error);
  }
  void TearDown() override {
    // The global root goes back to the saved tree before this one is released, so it never points
    // at a released tree.
    CObject::setSharedTreeRoot(saved_);
    shared_->releaseObject();
  }
  // Gives null and records a failure both for an unknown path and for an object of another type.
  // The test goes on, so a caller that uses the result has to check it first.
  template <class T> T* find(const char* path) {
    T* object = dynamic_cast<T*>(shared_->findObject(CString(path)));
    EXPECT_NE(object, nullptr) << path;
    return object;
  }
  // The caller owns the result and either deletes it or gives it to the driver.
  CAudioProcessBase* make(const CAudioProcessDefBase* decl, const char* name, i32 stackIndex = 0) {
    CAudioProcessBase* p = nullptr;
    CError* error = decl->createProcess(&p, CString(name), &t_.driver.context(), 0, stackIndex, &t_.driver.pool(),
                                        false, false);
    EXPECT_EQ(error, nullptr) << decltest::takeLines(error);
    return p;
  }

  CObject* saved_ = nullptr;
  CObject* shared_ = nullptr;
  CGraphTestInstance t_;
};

TEST_F(CGraphDocumentTest, DeclaredProcessSortsItsChildrenAndRegistersWhatItOwns) {
  auto* decl = find<CModAbsDef>("audio.modAbs");
  ASSERT_NE(decl, nullptr);
  // Allocations are keyed by slot. The one that remains for slot 1 is "second", so a later
  // allocation takes the place of an earlier one on the same slot.
  ASSERT_EQ(decl->getAllocations().size(), 1u);
  EXPECT_EQ(decltest::str(decl->getAllocations().at(1)->getName()), "second");
  std::vector<std::string> suffixes;
  for (const auto* entry : decl->getParams())
    suffixes.push_back(decltest::str(entry->suffix));
  EXPECT_EQ(suffixes, (std::vector<std::string>{".level", ".gone", ".local", ".io-params.routing"}));
  EXPECT_EQ(decl->getRemaps().count(), 2);
  EXPECT_TRUE(decl->isCompInput());
  EXPECT_EQ(decl->getInputCombination(), CAudioInputCombination::kMaximum);
  EXPECT_NE(find<CModNodeDef>("audio.modNodeStatic"), nullptr);
  EXPECT_NE(find<CModOutputDef>("audio.modOutput"), nullptr);

  CAudioParamCollector& collector = t_.instance.collector();
  // Both processes share one full name on purpose, so they register the same remaps and
  // parameters. Only their stack index differs.
  CAudioProcessBase* first = make(decl, "plugin.modMain.modX", 1);
  CAudioProcessBase* second = make(decl, "plugin.modMain.modX");
  EXPECT_EQ(first->getElementIndex(), 3);
  // Slot 1 reads the later allocation: the local parameter's default.
  const auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(first);
  ASSERT_EQ(terminal->getSlotCount(), 1);
  EXPECT_EQ(CAudioProcessBase::readParam(terminal->getSlot(0).storage, 0, 0, -1.0), 3.0);
  EXPECT_TRUE(collector.findRemap(CString("plugin.modMain.modX.index")));
  EXPECT_EQ(collector.findParam(CString("plugin.modMain.modX.gone")), nullptr) << "remapped: not made";
  EXPECT_EQ(collector.findParam(CString("plugin.modMain.modX.local")), nullptr) << "not global";
  EXPECT_NE(collector.findParam(CString("plugin.modMain.modX.level")), nullptr);
  EXPECT_NE(collector.findParam(CString("plugin.modMain.modX.io-params.routing")), nullptr);
  EXPECT_EQ(collector.findParam(CString("plugin.modMain.modX.io-params.deeper.ignored")), nullptr);
  // Both registered the remap; it goes with the last of them.
  delete first;
  EXPECT_TRUE(collector.findRemap(CString("plugin.modMain.modX.index")));
  delete second;
  EXPECT_FALSE(collector.findRemap(CString("plugin.modMain.modX.index")));
}

TEST_F(CGraphDocumentTest, DeclaredAbsoluteValueRunsBlocksPerChannelOrWhole) {
  CAudioProcessBase* p = t_.driver.adopt(make(find<CModAbsDef>("audio.modAbs"), "plugin.abs"));
  t_.driver.feed(p, 3, 44100.0, [](u32 code, u64 t) { return -static_cast<f64>(code * 100 + t); });
  auto* capture = t_.driver.add(new CTestCapture, "capture");
  p->addOutputLink(capture, 0, 0);
  // Ten samples in all, so the last has t = 9 and channel c ends at c x 100 + 9 once the sign is
  // removed.
  t_.driver.runBlocks(5, 2);
  for (u32 c = 0; c < 3; ++c)
    EXPECT_EQ(capture->samples(static_cast<i32>(c)).back(), c * 100 + 9.0) << c;
  EXPECT_EQ(dynamic_cast<CAudioProcessTerminalBase*>(p)->getEntryCount(), 3);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CGraphDeclTest, WholeModeRunsOneModuleForAllChannels) {
  auto* decl = declare<CModAbsDef>("audio:modAbs", "whole", {{"is-terminal-whole", "true"}});
  CAudioProcessBase* p = nullptr;
  CTestCapture* capture = run(decl, "plugin.whole", 2, 44100.0, &p);
  t_.driver.runBlocks(4, 2);
  auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(p);
  ASSERT_EQ(terminal->getEntryCount(), 1);
  // A module that serves all channels has no channel of its own, marked by -1, and sees both as
  // inputs.
  EXPECT_EQ(terminal->getEntry(0).module->channel, -1);
  EXPECT_EQ(terminal->getEntry(0).module->inputCount, 2u);
  EXPECT_EQ(capture->samples(1), std::vector<f64>(8, 1.0));
}

TEST_F(CGraphDeclTest, NodesShareTheirInputAndTheOutputReportsTheLatency) {
  auto* nodeDecl = declare<CModNodeDef>("audio:modNodeStatic", "node", {});
  auto* outDecl = declare<CModOutputDef>("audio:modOutput", "out", {});
  CAudioProcessBase* node = nullptr;
  CAudioProcessBase* out = nullptr;
  ASSERT_EQ(nodeDecl->createProcess(&node, CString("plugin.node"), &t_.driver.context(), 0, 0, &t_.driver.pool(),
                                    false, false),
            nullptr);
  ASSERT_EQ(outDecl->createProcess(&out, CString("plugin.modOutput"), &t_.driver.context(), 0, 0, &t_.driver.pool(),
                                   false, false),
            nullptr);
  EXPECT_NE(dynamic_cast<CModOutput*>(out), nullptr);
  t_.driver.adopt(node);
  auto* a = t_.driver.add(new graphtest::CTestProducer({{0, 0, 0}, {1, 0, 0}}), "a");
  // The third number is the latency. b is 5 samples late and has channel 0 only, so channel 0 gets
  // two sources that must be aligned and channel 1 comes from a alone.
  auto* b = t_.driver.add(new graphtest::CTestProducer({{0, 0, 5}}), "b");
  auto* capture = t_.driver.add(new CTestCapture, "capture");
  t_.driver.adopt(out);
  // The node was adopted before its two producers, so the order is set by hand: each process has
  // to run after those that feed it.
  t_.driver.setOrder({a, b, node, capture, out});
  a->addOutputLink(node, 0, 0);
  b->addOutputLink(node, 0, 0);
  node->addOutputLink(capture, 0, 0);
  node->addOutputLink(out, 0, 0);
  t_.driver.runBlocks(8, 3);
  // The slower input decides: the node brings a up to b's 5 samples, and the output process passes
  // that figure on to the environment.
  EXPECT_EQ(t_.instance.env().getGraphLatency(), 5u);
  const auto* port = dynamic_cast<CModOutput*>(out)->getOutputPort();
  ASSERT_EQ(port->getSlotCount(), 2u);
  // Channel 0: a (delayed by 5 to meet b) plus b.
  const std::vector<f64>& sum = capture->samples(0);
  // Three blocks of 8 end at sample 23. The delayed a contributes its value from sample 18, and b
  // its value from sample 23.
  EXPECT_EQ(sum.back(), graphtest::rampSignal(0, 23 - 5) + graphtest::rampSignal(0, 23));
  // Only the pages of the two delay lines that align a's channels stay held.
  EXPECT_EQ(t_.driver.heldBuffers(), 2u);
}

} // namespace
} // namespace kel
