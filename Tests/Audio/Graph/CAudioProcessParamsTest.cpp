// Parameter bindings of processes: value storages and change masks, and the
// parameter step with its deferred flags.

#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamFilter.h"
#include "Audio/Params/CAudioParamFilterCreatorTable.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Graph/CAudioProcessBase.h"
#include "Support/CAudioGraphTestSupport.h"
#include "Support/CAudioParamDeclTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace kel {
namespace {

using collectortest::addChild;
using collectortest::initWith;
using graphtest::CGraphTestInstance;
using graphtest::CTestCapture;
using graphtest::CTestProducer;

constexpr i32 kSlots = 5;

// Binds slots 0 ... 4 to what its declaration allocates and records the
// masks every prepare() sees.
class CBoundProcess : public CTestCapture {
public:
  void bindParams() override {
    for (i32 i = 0; i < kSlots; ++i)
      allocParam(i, &values[i], &masks[i]);
  }
  void prepare() noexcept override {
    seen.push_back(std::vector<u32>(masks, masks + kSlots));
    flagsSeen.push_back(flag);
    CTestCapture::prepare();
  }
  void process() noexcept override {
    if (duringBlock)
      duringBlock();
    CTestCapture::process();
  }

  const CAudioParamStorage* values[kSlots] = {};
  u32 masks[kSlots] = {};
  std::vector<std::vector<u32>> seen;
  std::vector<u8> flagsSeen;
  u8 flag = 0;
  std::function<void()> duringBlock;
};

// A process declaration "proc" with a local "freq" (default 7000), a global
// "gain" and allocations 0 freq, 1 gain (all groups), 2 gain (own group),
// 3 an undeclared name; nothing for index 4.
class CProcessParamsTest : public testing::Test {
protected:
  void SetUp() override {
    decltest::registerDeclCreators();
    decl_ = addChild<CObject>(t_.instance.root(), "core:object", "proc-decl");
    auto* freq = addChild<CAudioParamDef>(decl_, "audio:param", "freq");
    ASSERT_EQ(initWith(freq, {{"element-size", "1"}, {"converter", "shared::audio.cvt"}, {"min-values", "0"},
                              {"max-values", "20000"}, {"def-values", "7000"}}),
              "");
    auto* gain = addChild<CAudioParamDef>(decl_, "audio:param", "gain");
    ASSERT_EQ(initWith(gain, {{"element-size", "1"}, {"is-global", "true"}, {"converter", "shared::audio.cvt"},
                              {"min-values", "0"}, {"max-values", "10"}, {"def-values", "1;2;3"}}),
              "");
    const std::vector<std::vector<std::pair<const char*, const char*>>> allocations = {
        {{"param-name", "freq"}, {"index", "0"}},
        {{"param-name", "gain"}, {"index", "1"}, {"use-all-groups", "true"}},
        {{"param-name", "gain"}, {"index", "2"}},
        {{"param-name", "nothing"}, {"index", "3"}},
    };
    for (std::size_t i = 0; i < allocations.size(); ++i) {
      auto* allocation = addChild<CObject>(decl_, "audio:param-alloc", ("a" + std::to_string(i)).c_str());
      ASSERT_EQ(initWith(allocation, allocations[i]), "");
    }
    gainParam_ = t_.instance.declare("proc.gain", gain->getInfo());
  }

  // A bound process of group index group, fed by a producer.
  CBoundProcess* make(i32 group, f64 rate = 44100.0) {
    auto* producer = t_.driver.add(new CTestProducer({{0, 0, 0}}, rate), "plugin.src");
    auto* p = new CBoundProcess;
    p->setDeclaration(decl_);
    p->setIndices(group, false, 0);
    p->values[4] = &sentinel_;
    p->masks[4] = 0xABCD;
    t_.driver.add(p, "proc");
    producer->addOutputLink(p, 0, 0);
    return p;
  }

  collectortest::CSharedTree shared_;
  CGraphTestInstance t_;
  CObject* decl_ = nullptr;
  CAudioParam* gainParam_ = nullptr;
  CAudioParamStorage sentinel_;
};

TEST_F(CProcessParamsTest, BindingsReadTheirStorageAndStartWithTheirMasks) {
  struct Case {
    i32 group;
    u32 allGroupsMask;
    u32 ownGroupMask;
  };
  for (const Case c : {Case{0, 0x7, 0x1}, Case{2, 0x7, 0x4}, Case{5, 0x7, 0x0}}) {
    SCOPED_TRACE(c.group);
    CBoundProcess* p = make(c.group);
    // Local declaration: its defaults for every group; no live parameter.
    for (i32 g = 0; g < 4; ++g)
      EXPECT_EQ(CAudioProcessBase::readParam(p->values[0], g, 0, -1.0), 7000.0);
    EXPECT_EQ(p->masks[1], c.allGroupsMask);
    EXPECT_EQ(p->masks[2], c.ownGroupMask);
    EXPECT_EQ(CAudioProcessBase::readParam(p->values[1], 1, 0, -1.0), 2.0);
    // No declaration at all: the reader's own default.
    EXPECT_EQ(p->values[3], &CAudioProcessBase::emptyStorage());
    EXPECT_EQ(CAudioProcessBase::readParam(p->values[3], 0, 0, -1.0), -1.0);
    // No allocation: the pair keeps what it held.
    EXPECT_EQ(p->values[4], &sentinel_);
    EXPECT_EQ(p->masks[4], 0xABCDu);

    t_.driver.runBlocks(32, 3);
    // The inputs changed once: every binding, static ones included, reads as changed.
    ASSERT_EQ(p->seen.size(), 1u);
    for (i32 i = 0; i < 4; ++i)
      EXPECT_EQ(p->seen[0][static_cast<std::size_t>(i)], CAudioProcessBase::kAllGroupsMask) << i;
    for (i32 i = 0; i < 4; ++i)
      EXPECT_EQ(p->masks[i], 0u) << i;
  }
}

TEST_F(CProcessParamsTest, ChangesReachPrepareAtTheStartOfTheNextBlockOnly) {
  CBoundProcess* p = make(1);
  t_.driver.runBlock(32);
  ASSERT_EQ(p->seen.size(), 1u);

  // Between blocks: the sub-block start dispatches, the next block prepares.
  gainParam_->setValue(1, nullptr, nullptr, 5.0);
  t_.instance.collector().processQueue();
  EXPECT_TRUE(p->areParamsChanged());
  t_.driver.runBlock(32);
  ASSERT_EQ(p->seen.size(), 2u);
  EXPECT_EQ(p->seen[1][1], 0x2u);
  EXPECT_EQ(p->seen[1][2], 0x2u);
  EXPECT_EQ(p->seen[1][0], 0u) << "static bindings only change with the inputs";
  EXPECT_EQ(CAudioProcessBase::readParam(p->values[2], 1, 0, -1.0), 5.0);
  EXPECT_EQ(p->masks[1], 0u);

  // A change of another group dispatched inside a block waits for the next one.
  p->duringBlock = [&] {
    p->duringBlock = nullptr;
    gainParam_->setValue(0, nullptr, nullptr, 4.0);
    t_.instance.collector().processQueue();
  };
  t_.driver.runBlock(32);
  EXPECT_EQ(p->seen.size(), 2u);
  t_.driver.runBlock(32);
  ASSERT_EQ(p->seen.size(), 3u);
  EXPECT_EQ(p->seen[2][1], 0x1u);
  EXPECT_EQ(p->seen[2][2], 0u) << "group 0 is not the process's group";
  t_.driver.runBlock(32);
  EXPECT_EQ(p->seen.size(), 3u);
}

TEST_F(CProcessParamsTest, ADeferredFlagIsSetInTheStepOfTheFirstBlockThatStartsWithItDue) {
  CBoundProcess* p = make(0, 48000.0);
  p->addDeferredFlag(0.01, &p->flag);
  // Block 1: 0.01 s left, reduced by 512 / 48,000 s to below zero.
  // Block 2: due, so the flag is set before prepare.
  t_.driver.runBlocks(512, 4);
  ASSERT_EQ(p->flagsSeen.size(), 2u);
  EXPECT_EQ(p->flagsSeen[0], 0);
  EXPECT_EQ(p->flagsSeen[1], 1);
  EXPECT_FALSE(p->areParamsChanged());
}

TEST(CAudioProcessParamNames, NamesResolveAgainstTheProcessName) {
  struct Case {
    const char* base;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"plugin.main.band", "gain", "plugin.main.band.gain"},
      {"plugin.main.band", "^gain", "plugin.main.gain"},
      {"plugin.main.band", "^^mix.gain", "plugin.mix.gain"},
      {"plugin.main.band", "/global.bypass", "global.bypass"},
      {"plugin", "^x", "x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CAudioProcessBase::resolveParamName(CString(c.base), CString(c.name)).toStdString(), c.expected)
        << c.base << " + " << c.name;
}

TEST_F(CProcessParamsTest, AFilterIsKeptOnlyWhenItsInitSucceeds) {
  destroyError(CApplication::registerCreatorTable(kAudioParamFilterCreatorTable));
  CBoundProcess* p = make(0);
  auto* sort = addChild<CAudioParamFilterDef>(decl_, "audio:param-filter-freqsort", "sort");
  ASSERT_EQ(initWith(sort, {{"src", "xo-freq,^xo-count"}, {"dst", "xo-sorted,/xo-bands"}}), "");
  EXPECT_EQ(p->addParamFilter(sort, CString(".band")), nullptr);
  CAudioParamCollector& collector = t_.instance.collector();
  for (const char* name : {"proc.band.xo-freq", "proc.xo-count", "proc.band.xo-sorted", "xo-bands"})
    EXPECT_NE(collector.findParam(CString(name)), nullptr) << name;

  // A ratio filter needs three destinations.
  auto* ratio = addChild<CAudioParamFilterDef>(decl_, "audio:param-filter-ratio", "ratio");
  ASSERT_EQ(initWith(ratio, {{"src", "r"}, {"dst", "a,b"}}), "");
  const std::string lines = paramtest::takeAllLines(p->addParamFilter(ratio, CString()));
  EXPECT_NE(lines.find("Not enough destination parameters 2"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Audio/Graph/CAudioProcessParams"), std::string::npos) << lines;
  EXPECT_NE(lines.find("proc"), std::string::npos) << lines;
}

} // namespace
} // namespace kel
