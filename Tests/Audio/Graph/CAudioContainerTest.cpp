// Containers (automatic chain, declared links and nodes, bypass and link
// states, pruning, order, cycles, children left out at rest) and stacked
// processes (groups, levels, columns and routing), on small declared
// documents of their own.

#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Graph/CAudioProcess.h"
#include "Audio/Graph/CAudioProcessDef.h"
#include "Audio/Graph/CAudioProcessLinkStateDef.h"
#include "Audio/Graph/CAudioProcessStack.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Support/CAudioGraphTestSupport.h"
#include "Support/CAudioParamDeclTestSupport.h"
#include "Core/CMemPool.h"
#include "Support/CRealtimeCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace {

using collectortest::addChild;
using collectortest::initWith;
using graphtest::CGraphTestInstance;
using graphtest::CTestCapture;
using graphtest::CTestProducer;
using Attrs = std::vector<std::pair<const char*, const char*>>;

// output = input x the declaration's "gain" (1 when absent); counts the
// blocks it ran since its init, so a fresh module is seen.
class CStepModule : public CAudioModule {
public:
  void init() noexcept override {
    const CObject* declaration = owner->getDeclaration();
    gain = declaration->getAttrString("gain").isEmpty() ? 1.0 : declaration->getAttrDouble("gain");
    blocks = 0;
  }
  void process() noexcept override {
    f64* out = pool->allocSamples(blockLength);
    for (u32 i = 0; i < blockLength; ++i)
      out[i] = input(0)[i] * gain;
    outputs[0].buffer = out;
    ++blocks;
  }
  f64 gain = 1.0;
  i32 blocks = 0;
};
using CStepDef = CAudioProcessDefOf<CAudioProcessTerminal<CStepModule>>;

// A step that adds its key (port 1) when one is connected.
class CKeyedStepModule : public CStepModule {
public:
  void prepare() noexcept override {
    if (fullPreparation)
      owner->findInputChannels(key_, *this, 1);
  }
  void process() noexcept override {
    CStepModule::process();
    if (key_[0] == nullptr)
      return;
    const f64* key = (*key_[0])->buffer;
    for (u32 i = 0; i < blockLength; ++i)
      outputs[0].buffer[i] += key[i];
  }

private:
  CAudioSignal* const* key_[kMaxInputs] = {};
};
using CKeyedStepDef = CAudioProcessDefOf<CAudioProcessTerminal<CKeyedStepModule>>;

// output = input x gain (slot 0, default 1), the input handed on as it is
// at a gain of 1, so the process rests there.
class CRestingGainModule : public CAudioModule {
public:
  void bindParams() override { bindSlot(0, &gain_, &gainChanged_); }
  void prepare() noexcept override { gain = readSlot(gain_, 1.0); }
  void process() noexcept override {
    if (gain == 1.0) {
      outputs[0].buffer = (*inputs[0])->buffer;
      CAudioBufferPool::addRef(outputs[0].buffer);
      return;
    }
    f64* out = pool->allocSamples(blockLength);
    for (u32 i = 0; i < blockLength; ++i)
      out[i] = input(0)[i] * gain;
    outputs[0].buffer = out;
  }
  bool passesInputsOn() const noexcept override { return gain == 1.0; }
  f64 gain = 1.0;

private:
  const CAudioParamStorage* gain_ = nullptr;
  bool gainChanged_ = false;
};
using CRestingGainDef = CAudioProcessDefOf<CAudioProcessTerminal<CRestingGainModule>>;

const CCreatorEntry kTestRows[] = {
    {"test-container:step", &createObjectOf<CStepDef>, &CObject::registerClassInfo},
    {"test-container:resting-gain", &createObjectOf<CRestingGainDef>, &CObject::registerClassInfo},
    {"test-container:keyed-step", &createObjectOf<CKeyedStepDef>, &CObject::registerClassInfo},
    {"test-container:link-state", &createObjectOf<CAudioProcessLinkStateDef>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

void registerCreators() {
  static const bool done = (graphtest::registerGraphCreators(kTestRows), true);
  (void)done;
}

// One child of a declared document: tag, name, attributes.
struct CChild {
  const char* tag;
  const char* name;
  Attrs attrs;
};

class CContainerTest : public testing::Test {
protected:
  void SetUp() override { registerCreators(); }

  // A container declaration "modMain" with the children given, in order.
  CAudioProcessDef* declare(const Attrs& attrs, const std::vector<CChild>& children, std::string* error = nullptr) {
    auto* decl = addChild<CAudioProcessDef>(t_.instance.root(), "audio:process-def", "modMain");
    for (const CChild& child : children)
      EXPECT_EQ(initWith(addChild<CObject>(decl, child.tag, child.name), child.attrs), "") << child.name;
    const std::string e = initWith(decl, attrs);
    if (error != nullptr)
      *error = e;
    else
      EXPECT_EQ(e, "");
    return decl;
  }

  // The root process "plugin.modMain" of decl, fed channels of a constant
  // 1.0, its output captured.
  CTestCapture* run(const CAudioProcessDefBase* decl, u32 channels = 1, const char* name = "plugin.modMain",
                    graphtest::CSignal signal = [](u32, u64) { return 1.0; }) {
    name_ = CString(name);
    CError* error = decl->createProcess(&root_, name_, &t_.driver.context(), 0, 0, &t_.driver.pool(), false, false);
    EXPECT_EQ(error, nullptr) << decltest::takeLines(error);
    t_.driver.adopt(root_);
    t_.driver.feed(root_, channels, 44100.0, std::move(signal));
    auto* capture = t_.driver.add(new CTestCapture, "capture");
    root_->addOutputLink(capture, 0, 0);
    return capture;
  }

  CAudioProcess& root() { return *dynamic_cast<CAudioProcess*>(root_); }
  CAudioProcessBase* childProcess(const char* name) {
    const CAudioProcess::CRecord* record = root().findRecord(name);
    return record != nullptr ? record->process : nullptr;
  }
  const CStepModule* module(const char* name) {
    auto* terminal = dynamic_cast<CAudioProcessTerminalBase*>(childProcess(name));
    return terminal != nullptr && terminal->getEntryCount() > 0
               ? static_cast<const CStepModule*>(terminal->getEntry(0).module)
               : nullptr;
  }
  // Names of the children in processing order.
  std::vector<std::string> order() {
    std::vector<std::string> names;
    for (const CAudioProcessBase* p : root().getOrder())
      names.push_back(decltest::str(p->getFullName()));
    return names;
  }

  CAudioParam* param(const char* name, f64 min = 0.0, f64 max = 10.0, const char* def = "0") {
    infos_.push_back(collectortest::makeInfo({.fullName = name, .min = min, .max = max, .defValues = def}));
    return t_.instance.declare(name, *infos_.back());
  }
  void set(CAudioParam* p, f64 v, i32 group = 0) {
    p->setValue(group, nullptr, nullptr, v);
    t_.instance.collector().processQueue();
  }

  collectortest::CSharedTree shared_;
  std::vector<std::unique_ptr<CAudioParamInfo>> infos_;
  CGraphTestInstance t_;
  CString name_;
  CAudioProcessBase* root_ = nullptr;
};

TEST_F(CContainerTest, AutomaticChainBridgesABypassedChildAndMakesItAfresh) {
  CAudioParam* bypass = param("plugin.modMain.bypass-b");
  auto* decl = declare({{"is-auto-links", "true"}},
                       {{"test-container:step", "A", {{"gain", "2"}}},
                        {"test-container:step", "B", {{"gain", "3"}, {"bypass-state-id", "1"}}},
                        {"test-container:step", "D", {{"gain", "7"}, {"is-outoforder", "true"}}},
                        {"test-container:step", "C", {{"gain", "5"}}},
                        {"audio:process-link", "d", {{"src", "*"}, {"dst", "D"}, {"bypass-state-id", "16 1"}}},
                        {"audio:process-link", "do", {{"src", "D"}, {"dst", "*"}}},
                        {"audio:process-bypass-state", "bypass", {{"id", "1"}, {"param", "bypass-b"}}},
                        {"audio:process-bypass-state", "off", {{"id", "1"}, {"param", "bypass-b"}, {"value", "7"}}}});
  CTestCapture* capture = run(decl);
  EXPECT_EQ(childProcess("A"), nullptr) << "no process before the first block";
  t_.driver.runBlocks(16, 2);
  // C and D (out of the chain, on its own links) meet at the output.
  EXPECT_EQ(capture->samples(0).back(), 30.0 + 7.0);
  EXPECT_EQ(order(), (std::vector<std::string>{"plugin.modMain.A", "plugin.modMain.B", "plugin.modMain.D",
                                               "plugin.modMain.C"}));
  EXPECT_EQ(module("B")->blocks, 2);

  // The later declaration of id 1 holds (value 7): B goes, A feeds C, D's
  // input link is dropped (D stays for its output link, without input).
  set(bypass, 7.0);
  t_.driver.runBlock(16);
  EXPECT_EQ(capture->samples(0).back(), 10.0);
  EXPECT_EQ(childProcess("B"), nullptr);
  EXPECT_EQ(root().findRecord("D")->links.count(), 0);
  EXPECT_EQ(module("A")->blocks, 3) << "A kept its state";

  set(bypass, 0.0);
  t_.driver.runBlock(16);
  EXPECT_EQ(capture->samples(0).back(), 37.0);
  ASSERT_NE(module("B"), nullptr);
  EXPECT_EQ(module("B")->blocks, 1) << "B is made afresh";
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CContainerTest, DeclaredLinksResolveThroughNodes) {
  // * -> N, Y -> N, N -> X/1 (both arrive from port 0 of their sources);
  // * -> X on port 0; */1 -> M, M -> Z; X, Z -> *.
  auto* decl = declare({}, {{"test-container:step", "X", {}},
                            {"test-container:step", "Y", {{"gain", "4"}}},
                            {"test-container:step", "Z", {{"gain", "9"}}},
                            {"audio:modNode", "N", {}},
                            {"audio:modNode", "M", {}},
                            {"audio:process-link", "l1", {{"src", "*"}, {"dst", "N"}}},
                            {"audio:process-link", "l2", {{"src", "*"}, {"dst", "Y"}}},
                            {"audio:process-link", "l3", {{"src", "Y"}, {"dst", "N/3"}}},
                            {"audio:process-link", "l4", {{"src", "N/2"}, {"dst", "X"}}},
                            {"audio:process-link", "l5", {{"src", "*/1"}, {"dst", "M"}}},
                            {"audio:process-link", "l6", {{"src", "M"}, {"dst", "Z"}}},
                            {"audio:process-link", "l7", {{"src", "X"}, {"dst", "*"}}},
                            {"audio:process-link", "l8", {{"src", "*"}, {"dst", "*"}}}});
  CTestCapture* capture = run(decl);
  auto* second = t_.driver.add(new CTestCapture, "second");
  t_.driver.runBlocks(8, 2);
  // X's port 0 combines the container's input and Y.
  EXPECT_EQ(capture->samples(0).back(), 1.0 + 4.0);
  const CAudioProcess::CRecord* x = root().findRecord("X");
  ASSERT_EQ(x->links.count(), 2);
  EXPECT_EQ(x->links[0].source, nullptr);
  EXPECT_EQ(x->links[1].source, root().findRecord("Y"));
  EXPECT_EQ(x->links[1].sourcePort, 0u);
  EXPECT_EQ(x->links[1].destinationPort, 0u);
  // Z gets the container's input port 0 through M, not port 1.
  ASSERT_EQ(root().findRecord("Z")->links.count(), 1);
  EXPECT_EQ(root().findRecord("Z")->links[0].sourcePort, 0u);
  EXPECT_NE(childProcess("Z"), nullptr);
  EXPECT_EQ(childProcess("N"), nullptr) << "nodes never get a process";
  EXPECT_EQ(root().getOutputLinks().count(), 1) << "* -> * is ignored";
  (void)second;
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CContainerTest, PruningDropsChildrenWithoutAPortZeroChainAndOrderFollowsTheLinks) {
  // Declared in reverse: C <- B <- A <- *; P only on port 1, Q behind P.
  auto* decl = declare({}, {{"test-container:step", "C", {{"gain", "5"}}},
                            {"test-container:step", "B", {{"gain", "3"}}},
                            {"test-container:step", "A", {{"gain", "2"}}},
                            {"test-container:step", "P", {}},
                            {"test-container:step", "Q", {}},
                            {"audio:process-link", "l1", {{"src", "B"}, {"dst", "C"}}},
                            {"audio:process-link", "l2", {{"src", "A"}, {"dst", "B"}}},
                            {"audio:process-link", "l3", {{"src", "*"}, {"dst", "A"}}},
                            {"audio:process-link", "l4", {{"src", "C"}, {"dst", "*"}}},
                            {"audio:process-link", "l5", {{"src", "*"}, {"dst", "P/1"}}},
                            {"audio:process-link", "l6", {{"src", "P"}, {"dst", "Q"}}},
                            {"audio:process-link", "l7", {{"src", "Q"}, {"dst", "*"}}}});
  CTestCapture* capture = run(decl);
  t_.driver.runBlocks(8, 2);
  // Q keeps its output link, so it runs, without inputs.
  EXPECT_EQ(order(), (std::vector<std::string>{"plugin.modMain.A", "plugin.modMain.Q", "plugin.modMain.B",
                                               "plugin.modMain.C"}));
  EXPECT_EQ(childProcess("P"), nullptr);
  EXPECT_EQ(root().findRecord("Q")->links.count(), 0);
  EXPECT_EQ(capture->samples(0).back(), 30.0);
  EXPECT_FALSE(t_.logged("process seq err"));
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CContainerTest, CyclesAreLoggedAndTheRestOfTheGraphRuns) {
  struct Case {
    const char* what;
    std::vector<CChild> children;
    std::vector<std::string> order = {"plugin.modMain.C"};
  };
  const Case cases[] = {
      {"processes through port 1",
       {{"test-container:step", "A", {}},
        {"test-container:step", "B", {}},
        {"audio:process-link", "a", {{"src", "*"}, {"dst", "A"}}},
        {"audio:process-link", "b", {{"src", "*"}, {"dst", "B"}}},
        {"audio:process-link", "ab", {{"src", "A"}, {"dst", "B/1"}}},
        {"audio:process-link", "ba", {{"src", "B"}, {"dst", "A/1"}}},
        {"audio:process-link", "bo", {{"src", "B"}, {"dst", "*"}}}}},
      {"processes through port 0",
       {{"test-container:step", "A", {}},
        {"test-container:step", "B", {}},
        {"audio:process-link", "ab", {{"src", "A"}, {"dst", "B"}}},
        {"audio:process-link", "ba", {{"src", "B"}, {"dst", "A"}}}}},
      {"nodes",
       {{"test-container:step", "A", {}},
        {"audio:modNode", "N1", {}},
        {"audio:modNode", "N2", {}},
        {"audio:process-link", "in", {{"src", "*"}, {"dst", "N1"}}},
        {"audio:process-link", "n12", {{"src", "N1"}, {"dst", "N2"}}},
        {"audio:process-link", "n21", {{"src", "N2"}, {"dst", "N1"}}},
        {"audio:process-link", "out", {{"src", "N2"}, {"dst", "A"}}}},
       {"plugin.modMain.A", "plugin.modMain.C"}},
      // Z, connected after C, is the target the container's input port is
      // handed on to by reference: off the order, it releases it.
      {"a port handed on into a cycle",
       {{"test-container:step", "Y", {}},
        {"test-container:step", "Z", {}},
        {"audio:process-link", "z", {{"src", "*"}, {"dst", "Z"}}},
        {"audio:process-link", "zy", {{"src", "Z"}, {"dst", "Y"}}},
        {"audio:process-link", "yz", {{"src", "Y"}, {"dst", "Z/1"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CGraphTestInstance local;
    std::vector<CChild> children = c.children;
    children.push_back({"test-container:step", "C", {{"gain", "5"}}});
    children.push_back({"audio:process-link", "c", {{"src", "*"}, {"dst", "C"}}});
    children.push_back({"audio:process-link", "co", {{"src", "C"}, {"dst", "*"}}});
    auto* decl = addChild<CAudioProcessDef>(local.instance.root(), "audio:process-def", "modMain");
    for (const CChild& child : children)
      ASSERT_EQ(initWith(addChild<CObject>(decl, child.tag, child.name), child.attrs), "");
    ASSERT_EQ(initWith(decl, {}), "");
    CAudioProcessBase* p = nullptr;
    const CString name("plugin.modMain");
    ASSERT_EQ(decl->createProcess(&p, name, &local.driver.context(), 0, 0, &local.driver.pool(), false, false),
              nullptr);
    local.driver.adopt(p);
    local.driver.feed(p, 2, 44100.0, [](u32, u64) { return 1.0; });
    auto* capture = local.driver.add(new CTestCapture, "capture");
    p->addOutputLink(capture, 0, 0);
    local.driver.runBlocks(8, 3);
    EXPECT_TRUE(local.logged("process seq err // plugin.modMain"));
    EXPECT_EQ(capture->samples(1).back(), 5.0);
    std::vector<std::string> names;
    for (const CAudioProcessBase* child : dynamic_cast<CAudioProcess*>(p)->getOrder())
      names.push_back(decltest::str(child->getFullName()));
    EXPECT_EQ(names, c.order);
    EXPECT_EQ(local.driver.heldBuffers(), 0u) << "what reaches a child on a cycle is released";
  }
}

TEST_F(CContainerTest, LinkStatesSelectTheirGroupOfLinks) {
  CAudioParam* state = param("plugin.route", -10.0, 10.0, "0");
  auto* decl = declare({}, {{"test-container:step", "A", {{"gain", "2"}}},
                            {"test-container:step", "B", {{"gain", "3"}}},
                            {"test-container:link-state", "state", {{"param", "plugin.route"}}},
                            {"audio:process-link", "a", {{"src", "*"}, {"dst", "A"}, {"state-id", "3"}}},
                            {"audio:process-link", "ao", {{"src", "A"}, {"dst", "*"}, {"state-id", "3"}}},
                            {"audio:process-link", "b", {{"src", "*"}, {"dst", "B"}, {"state-id", "2"}}},
                            {"audio:process-link", "bo", {{"src", "B"}, {"dst", "*"}, {"state-id", "2"}}}});
  CTestCapture* capture = run(decl);
  t_.driver.runBlock(8);
  EXPECT_EQ(childProcess("A"), nullptr);
  EXPECT_EQ(childProcess("B"), nullptr);
  // Without output children the container passes its input on.
  struct Case {
    f64 value;
    f64 output;
    bool a, b;
  };
  for (const Case c : {Case{2.5, 2.0, true, false}, Case{1.6, 3.0, false, true}, Case{-2.5, 1.0, false, false},
                       Case{3.0, 2.0, true, false}}) {
    SCOPED_TRACE(c.value);
    set(state, c.value);
    t_.driver.runBlock(8);
    EXPECT_EQ(capture->samples(0).back(), c.output);
    EXPECT_EQ(childProcess("A") != nullptr, c.a);
    EXPECT_EQ(childProcess("B") != nullptr, c.b);
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CContainerTest, NamesAreUniqueAndTheDeclarationMustBeAContainer) {
  std::string error;
  // A prototype gets no record. (The object tree renames a second child of
  // the same name, so only addProcess itself can meet a duplicate.)
  auto* decl = declare({}, {{"test-container:step", "P", {{"is-prototype", "true"}}},
                            {"test-container:step", "A", {}},
                            {"test-container:step", "B", {}}});
  auto* root = dynamic_cast<CAudioProcess*>(decl->makeProcess(CString(), nullptr, 0, 0, nullptr, false, false));
  ASSERT_NE(root, nullptr);
  root->setDeclaration(decl);
  ASSERT_EQ(root->init(), nullptr);
  EXPECT_EQ(root->getRecordCount(), 2);
  EXPECT_EQ(root->findRecord("P"), nullptr);
  const std::string dupe = decltest::takeLines(root->addProcess(decl->getProcessDefs()[2], CString("B")));
  EXPECT_NE(dupe.find("Duplicate audio process name 'B'."), std::string::npos) << dupe;
  delete root;

  CAudioProcess wrong;
  wrong.setDeclaration(decl->getChildren()[0]);
  const std::string invalid = decltest::takeLines(wrong.init());
  EXPECT_NE(invalid.find("Audio process def of invalid class supplied."), std::string::npos) << invalid;
}

TEST_F(CContainerTest, NestedContainersRunTheirOwnChildren) {
  auto* decl = addChild<CAudioProcessDef>(t_.instance.root(), "audio:process-def", "modMain");
  ASSERT_EQ(initWith(addChild<CObject>(decl, "test-container:step", "A"), {{"gain", "2"}}), "");
  auto* inner = addChild<CAudioProcessDef>(decl, "audio:process-def", "modInner");
  for (const char* name : {"X", "Y"})
    ASSERT_EQ(initWith(addChild<CObject>(inner, "test-container:step", name), {{"gain", "3"}}), "");
  ASSERT_EQ(initWith(inner, {{"is-auto-links", "true"}}), "");
  ASSERT_EQ(initWith(decl, {{"is-auto-links", "true"}}), "");
  CTestCapture* capture = run(decl, 2);
  t_.driver.runBlocks(8, 2);
  EXPECT_EQ(capture->samples(1).back(), 18.0);
  auto* nested = dynamic_cast<CAudioProcess*>(childProcess("modInner"));
  ASSERT_NE(nested, nullptr);
  ASSERT_EQ(nested->getOrder().count(), 2);
  EXPECT_EQ(decltest::str(nested->getOrder()[1]->getFullName()), "plugin.modMain.modInner.Y");
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CContainerTest, AChildLeftOutAtRestComesBackForTheBlockOfItsChangeWhateverTheBlockLengths) {
  // A rests at a gain of 1 and is left out of the blocks; B then reads A's
  // input itself. Blocks (as the sub-blocks between a host's parameter
  // changes) differ in length, and each change is made just before its
  // block: A leaves and rejoins the blocks with B's input moving to and fro.
  auto* decl = addChild<CAudioProcessDef>(t_.instance.root(), "audio:process-def", "modMain");
  auto* a = addChild<CObject>(decl, "test-container:resting-gain", "A");
  auto* gainDecl = addChild<CAudioParamDef>(a, "audio:param", "gain");
  ASSERT_EQ(initWith(gainDecl, {{"element-size", "1"}, {"is-global", "true"}, {"converter", "shared::audio.cvt"},
                                {"min-values", "0"}, {"max-values", "10"}, {"def-values", "1"}}),
            "");
  ASSERT_EQ(initWith(addChild<CObject>(a, "audio:param-alloc", "alloc-gain"), {{"param-name", "gain"}, {"index", "0"}}),
            "");
  ASSERT_EQ(initWith(a, {}), "");
  CAudioParam* gain = t_.instance.declare("plugin.modMain.A.gain", gainDecl->getInfo());
  ASSERT_EQ(initWith(addChild<CObject>(decl, "test-container:step", "B"), {{"gain", "3"}}), "");
  ASSERT_EQ(initWith(decl, {{"is-auto-links", "true"}}), "");
  CTestCapture* capture = run(decl, 1, "plugin.modMain", [](u32, u64 t) { return static_cast<f64>(t); });
  struct Block {
    u32 length;
    f64 gain;
    bool leftOut; // after the block
  };
  const Block blocks[] = {{64, 1.0, false}, {64, 1.0, true}, {23, 2.0, false}, {41, 1.0, false}, {10, 1.0, true},
                          {37, 1.0, true},  {5, 0.5, false}, {64, 1.0, false}, {1, 1.0, true},   {48, 4.0, false},
                          {17, 4.0, false}, {30, 1.0, false}, {12, 1.0, true}, {7, 2.0, false},  {3, 1.0, false},
                          {50, 1.0, true}};
  std::vector<f64> want;
  u64 t = 0;
  f64 last = 1.0;
  for (const Block& b : blocks) {
    SCOPED_TRACE(testing::Message() << "block at " << t << " of " << b.length);
    if (b.gain != last)
      set(gain, b.gain);
    last = b.gain;
    t_.driver.runBlock(b.length);
    const CAudioProcessBase* restingChild = childProcess("A");
    ASSERT_NE(restingChild, nullptr);
    for (u32 i = 0; i < b.length; ++i)
      want.push_back(3.0 * b.gain * static_cast<f64>(t + i));
    t += b.length;
    EXPECT_EQ(restingChild->isLeftOutAtRest(), b.leftOut);
    ASSERT_EQ(capture->samples(0).size(), want.size());
  }
  EXPECT_EQ(capture->samples(0), want);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CContainerTest, RebuildsWhileChildrenAreLeftOutAtRestLeaveTheirConsumersNoPlaceInAConnectionThatWent) {
  // S -> R1 -> R2 -> B, R1 and R2 at rest and left out of the blocks: B
  // reads R1's input connection itself, through R2's and R1's. Taking S out
  // of the chain or putting it back deletes that connection in the rebuild
  // of the block that follows; taking R2 out leaves R1 alone before B.
  CAudioParam* bypassS = param("plugin.modMain.bypass-s");
  CAudioParam* bypassR2 = param("plugin.modMain.bypass-r2");
  auto* decl = declare({{"is-auto-links", "true"}},
                       {{"test-container:step", "S", {{"gain", "2"}, {"bypass-state-id", "1"}}},
                        {"test-container:resting-gain", "R1", {}},
                        {"test-container:resting-gain", "R2", {{"bypass-state-id", "2"}}},
                        {"test-container:step", "B", {{"gain", "3"}}},
                        {"audio:process-bypass-state", "s", {{"id", "1"}, {"param", "bypass-s"}, {"value", "1"}}},
                        {"audio:process-bypass-state", "r2", {{"id", "2"}, {"param", "bypass-r2"}, {"value", "1"}}}});
  CTestCapture* capture = run(decl, 1, "plugin.modMain", [](u32, u64 t) { return static_cast<f64>(t); });
  struct Phase {
    f64 bypassS, bypassR2;
  };
  const Phase phases[] = {{0, 0}, {1, 0}, {0, 0}, {0, 1}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 0}};
  const u32 lengths[] = {16, 7, 16, 16};
  std::vector<f64> want;
  u64 t = 0;
  for (const Phase& phase : phases) {
    SCOPED_TRACE(testing::Message() << "S bypassed " << phase.bypassS << ", R2 bypassed " << phase.bypassR2);
    set(bypassS, phase.bypassS);
    set(bypassR2, phase.bypassR2);
    for (const u32 length : lengths) {
      t_.driver.runBlock(length);
      for (u32 i = 0; i < length; ++i)
        want.push_back((phase.bypassS != 0 ? 3.0 : 6.0) * static_cast<f64>(t + i));
      t += length;
      ASSERT_EQ(capture->samples(0).size(), want.size());
    }
    EXPECT_EQ(capture->samples(0), want);
    for (const char* name : {"S", "R1", "R2", "B"})
      if (const CAudioProcessBase* child = childProcess(name)) {
        EXPECT_TRUE(child->areDerivedListsCurrent()) << name;
        EXPECT_EQ(child->isLeftOutAtRest(), name[0] == 'R') << name;
      }
    EXPECT_EQ(childProcess("R2") == nullptr, phase.bypassR2 != 0);
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CContainerTest, ASwitchAtRestHasItsChildRunInItsPlaceWithOrWithoutAKeyAndComesBackForEveryChange) {
  // P -> SW -> BANK -> B, SW choosing R (a resting gain: index 0) or S
  // (gain 5, adding its key: index 1), BANK an all-pass bank of count - 1
  // copies of T (gain 7); the container's input is SW's key (port 1)
  // while that link is on. At rest SW is left out and the container runs
  // its child in its place, reading SW's input and key itself; R at a gain
  // of 1 is left out in turn (the key it ignores released by it), and so
  // is BANK without copies, which hands its input straight on to B: B may
  // read P's input through four connections. The key may come instead
  // through the node K, which is left out: with SW to feed, SW's child
  // reads the container's input through K; without (SW bypassed), its
  // blocks only let go of what it received. Every phase
  // changes something before its first block: P's or R's gain (the
  // producer or the child leaving or rejoining the blocks), the choice or
  // the count (new children), the key link or route, a bypass taking SW
  // out of the chain, a reset.
  auto* decl = addChild<CAudioProcessDef>(t_.instance.root(), "audio:process-def", "modMain");
  const auto declareParam = [&](CObject* owner, const char* name, const char* fullName, const char* index = "0") {
    auto* paramDecl = addChild<CAudioParamDef>(owner, "audio:param", name);
    EXPECT_EQ(initWith(paramDecl, {{"element-size", "1"}, {"is-global", "true"}, {"converter", "shared::audio.cvt"},
                                   {"min-values", "0"}, {"max-values", "10"}, {"def-values", "0"}}),
              "");
    EXPECT_EQ(initWith(addChild<CObject>(owner, "audio:param-alloc", name), {{"param-name", name}, {"index", index}}),
              "");
    return t_.instance.declare(fullName, paramDecl->getInfo());
  };
  auto* p = addChild<CObject>(decl, "test-container:resting-gain", "P");
  CAudioParam* gainP = declareParam(p, "gain", "plugin.modMain.P.gain");
  ASSERT_EQ(initWith(p, {}), "");
  auto* sw = addChild<CModProcessSwitchDef>(decl, "audio:modProcessSwitch", "SW");
  CAudioParam* index = declareParam(sw, "index", "plugin.modMain.SW.index");
  auto* r = addChild<CObject>(sw, "test-container:resting-gain", "R");
  CAudioParam* gainR = declareParam(r, "gain", "plugin.modMain.SW.mod.gain");
  ASSERT_EQ(initWith(r, {{"is-prototype", "true"}}), "");
  ASSERT_EQ(
      initWith(addChild<CObject>(sw, "test-container:keyed-step", "S"), {{"gain", "5"}, {"is-prototype", "true"}}),
      "");
  ASSERT_EQ(initWith(sw, {{"process-list", "0:.R;1:.S"}, {"def-child-name", "mod"}, {"bypass-state-id", "1"}}), "");
  auto* bank = addChild<CModProcessSwitchDef>(decl, "audio:modProcessSwitch", "BANK");
  ASSERT_EQ(initWith(addChild<CAudioParamDef>(bank, "audio:param", "index"),
                     {{"element-size", "1"}, {"converter", "shared::audio.cvt"}, {"min-values", "0"},
                      {"max-values", "10"}, {"def-values", "1"}}),
            "");
  ASSERT_EQ(initWith(addChild<CObject>(bank, "audio:param-alloc", "index"), {{"param-name", "index"}, {"index", "0"}}),
            "");
  CAudioParam* count = declareParam(bank, "count", "plugin.modMain.BANK.count", "1");
  ASSERT_EQ(initWith(addChild<CObject>(bank, "test-container:step", "T"), {{"gain", "7"}, {"is-prototype", "true"}}),
            "");
  ASSERT_EQ(initWith(bank, {{"process-list", "1:.T"}, {"is-allpass-bank", "true"}, {"def-child-name", "ap"}}), "");
  ASSERT_EQ(initWith(addChild<CObject>(decl, "test-container:step", "B"), {{"gain", "3"}}), "");
  CAudioParam* bypassSW = param("plugin.modMain.bypass-sw");
  ASSERT_EQ(initWith(addChild<CObject>(decl, "audio:process-bypass-state", "sw"),
                     {{"id", "1"}, {"param", "bypass-sw"}, {"value", "1"}}),
            "");
  CAudioParam* keyOff = param("plugin.modMain.key-off");
  ASSERT_EQ(initWith(addChild<CObject>(decl, "audio:process-bypass-state", "key"),
                     {{"id", "2"}, {"param", "key-off"}, {"value", "1"}}),
            "");
  ASSERT_EQ(initWith(addChild<CObject>(decl, "audio:process-link", "key"),
                     {{"src", "*"}, {"dst", "SW/1"}, {"bypass-state-id", "2"}}),
            "");
  CAudioParam* keyNode = param("plugin.modMain.key-node");
  ASSERT_EQ(initWith(addChild<CObject>(decl, "audio:process-bypass-state", "no-key-node"),
                     {{"id", "3"}, {"param", "key-node"}, {"value", "0"}}),
            "");
  ASSERT_EQ(initWith(addChild<CObject>(decl, "audio:modNodeStatic", "K"), {{"is-outoforder", "true"}}), "");
  ASSERT_EQ(initWith(addChild<CObject>(decl, "audio:process-link", "to-key-node"),
                     {{"src", "*"}, {"dst", "K"}, {"bypass-state-id", "3"}}),
            "");
  ASSERT_EQ(initWith(addChild<CObject>(decl, "audio:process-link", "key-node"),
                     {{"src", "K"}, {"dst", "SW/1"}, {"bypass-state-id", "3"}}),
            "");
  ASSERT_EQ(initWith(decl, {{"is-auto-links", "true"}}), "");
  CTestCapture* capture = run(decl, 1, "plugin.modMain", [](u32, u64 t) { return static_cast<f64>(t); });
  // keyNode: the key through K (with the direct key link off).
  struct Phase {
    f64 gainP, gainR, index, bypass, count, keyOff;
    bool reset;
    f64 keyNode = 0;
  };
  const Phase phases[] = {
      {1, 1, 0, 0, 1, 1, false},    {2, 1, 0, 0, 1, 1, false},    {2, 0.5, 0, 0, 1, 1, false},
      {1, 0.5, 0, 0, 2, 1, true},   {1, 1, 0, 0, 2, 1, false},    {1, 1, 1, 0, 1, 1, false},
      {2, 1, 1, 0, 1, 1, false},    {2, 1, 0, 0, 2, 1, false},    {1, 1, 0, 1, 1, 1, false},
      {1, 1, 0, 0, 1, 1, false},    {1, 4, 0, 0, 1, 1, false},    {1, 4, 1, 1, 2, 1, true},
      {1, 4, 0, 0, 1, 1, false},    {1, 1, 0, 0, 1, 1, true},     {1, 1, 0, 0, 1, 0, false},
      {1, 1, 1, 0, 1, 0, false},    {2, 1, 1, 0, 2, 0, false},    {2, 1, 1, 0, 2, 1, false},
      {2, 1, 1, 0, 2, 0, true},     {1, 0.5, 0, 0, 1, 0, false},  {1, 1, 0, 1, 1, 0, false},
      {1, 1, 1, 0, 1, 0, false},    {1, 1, 0, 0, 2, 0, false},    {1, 1, 0, 0, 1, 1, false},
      {1, 1, 1, 0, 1, 1, false, 1}, {2, 1, 1, 0, 1, 1, false, 1}, {1, 1, 0, 0, 1, 1, false, 1},
      {1, 1, 1, 1, 1, 1, false, 1}, {1, 1, 1, 0, 2, 1, true, 1},  {1, 1, 1, 0, 1, 1, false},
      {1, 0.5, 0, 0, 1, 1, false, 1}, {1, 1, 1, 0, 1, 0, false},  {1, 1, 1, 0, 1, 1, false, 1}};
  // A run of processes comes to rest one a block, from its producer on.
  const u32 lengths[] = {16, 7, 1, 16, 5, 16};
  std::vector<f64> want;
  u64 t = 0;
  for (const Phase& phase : phases) {
    SCOPED_TRACE(testing::Message() << "P " << phase.gainP << ", R " << phase.gainR << ", index " << phase.index
                                    << ", bypass " << phase.bypass << ", count " << phase.count << ", key off "
                                    << phase.keyOff << ", reset " << phase.reset << ", key node "
                                    << phase.keyNode);
    set(gainP, phase.gainP);
    set(gainR, phase.gainR);
    set(index, phase.index);
    set(bypassSW, phase.bypass);
    set(count, phase.count);
    set(keyOff, phase.keyOff);
    set(keyNode, phase.keyNode);
    if (phase.reset)
      root().reset();
    const f64 gainSW = phase.bypass != 0 ? 1.0 : phase.index == 0 ? phase.gainR : 5.0;
    const f64 key = phase.bypass == 0 && phase.index == 1 && (phase.keyOff == 0 || phase.keyNode != 0) ? 1.0 : 0.0;
    for (const u32 length : lengths) {
      t_.driver.runBlock(length);
      for (u32 i = 0; i < length; ++i)
        want.push_back(3.0 * (phase.count == 2 ? 7.0 : 1.0) * (phase.gainP * gainSW + key) * static_cast<f64>(t + i));
      t += length;
      ASSERT_EQ(capture->samples(0).size(), want.size());
    }
    EXPECT_EQ(capture->samples(0), want);
    EXPECT_EQ(childProcess("P")->isLeftOutAtRest(), phase.gainP == 1.0);
    if (const CAudioProcessBase* node = childProcess("K"); node != nullptr) {
      EXPECT_EQ(node->isLeftOutAtRest(), phase.keyNode != 0);
      EXPECT_TRUE(node->areDerivedListsCurrent());
    } else {
      EXPECT_EQ(phase.keyNode, 0);
    }
    auto* banked = dynamic_cast<CModProcessSwitch*>(childProcess("BANK"));
    ASSERT_NE(banked, nullptr);
    ASSERT_EQ(banked->getChildCount(), phase.count == 2 ? 1 : 0);
    EXPECT_TRUE(banked->isLeftOutAtRest());
    EXPECT_TRUE(banked->areDerivedListsCurrent());
    auto* process = dynamic_cast<CModProcessSwitch*>(childProcess("SW"));
    ASSERT_EQ(process == nullptr, phase.bypass != 0);
    if (process == nullptr)
      continue;
    EXPECT_TRUE(process->isLeftOutAtRest());
    ASSERT_EQ(process->getChildCount(), 1);
    CAudioProcessBase* child = process->getChild(0);
    EXPECT_EQ(process->getRestDelegate(), child);
    EXPECT_EQ(child->isLeftOutAtRest(), phase.index == 0 && phase.gainR == 1.0);
    for (const CAudioProcessBase* each : {childProcess("P"), static_cast<CAudioProcessBase*>(process), child,
                                          childProcess("B")})
      EXPECT_TRUE(each->areDerivedListsCurrent()) << decltest::str(each->getFullName());
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CContainerTest, PortsHandedOnByReferenceFollowEveryChange) {
  // * -> IN -> A -> *, IN a container running C (gain 5) on its input, A
  // (gain 2) adding its key (port 1): the container's input port has the
  // one target IN, which hands it on to C, so C reads the input connection
  // through two connections. Each phase changes something under them: B
  // (gain 3, * -> B -> *) or A's key from the input give the port more
  // targets (one of them handed on, the others copied); bypassing C leaves
  // IN without children, so it hands its input on to A in turn (another
  // consumer); the input's layout grows a channel or a channel arrives
  // later than the other (a latency delay, not handed on).
  auto* decl = addChild<CAudioProcessDef>(t_.instance.root(), "audio:process-def", "modMain");
  auto* inner = addChild<CAudioProcessDef>(decl, "audio:process-def", "IN");
  ASSERT_EQ(initWith(addChild<CObject>(inner, "test-container:step", "C"), {{"gain", "5"}, {"bypass-state-id", "1"}}),
            "");
  CAudioParam* cOff = param("plugin.modMain.IN.c-off");
  ASSERT_EQ(initWith(addChild<CObject>(inner, "audio:process-bypass-state", "c"),
                     {{"id", "1"}, {"param", "c-off"}, {"value", "1"}}),
            "");
  ASSERT_EQ(initWith(inner, {{"is-auto-links", "true"}}), "");
  ASSERT_EQ(initWith(addChild<CObject>(decl, "test-container:keyed-step", "A"), {{"gain", "2"}}), "");
  ASSERT_EQ(initWith(addChild<CObject>(decl, "test-container:step", "B"), {{"gain", "3"}}), "");
  CAudioParam* bOff = param("plugin.modMain.b-off");
  CAudioParam* keyOff = param("plugin.modMain.key-off");
  for (const CChild& child : std::vector<CChild>{
           {"audio:process-bypass-state", "b", {{"id", "2"}, {"param", "b-off"}, {"value", "1"}}},
           {"audio:process-bypass-state", "key", {{"id", "3"}, {"param", "key-off"}, {"value", "1"}}},
           {"audio:process-link", "in", {{"src", "*"}, {"dst", "IN"}}},
           {"audio:process-link", "ina", {{"src", "IN"}, {"dst", "A"}}},
           {"audio:process-link", "ao", {{"src", "A"}, {"dst", "*"}}},
           {"audio:process-link", "b", {{"src", "*"}, {"dst", "B"}, {"bypass-state-id", "2"}}},
           {"audio:process-link", "bo", {{"src", "B"}, {"dst", "*"}, {"bypass-state-id", "2"}}},
           {"audio:process-link", "key", {{"src", "*"}, {"dst", "A/1"}, {"bypass-state-id", "3"}}}})
    ASSERT_EQ(initWith(addChild<CObject>(decl, child.tag, child.name), child.attrs), "") << child.name;
  ASSERT_EQ(initWith(decl, {}), "");
  // Channel c carries 1000 c + t.
  CTestCapture* capture =
      run(decl, 1, "plugin.modMain", [](u32 c, u64 t) { return 1000.0 * static_cast<f64>(c) + static_cast<f64>(t); });
  CAudioProcessLink* input = root().getMainPort()->getConnections()[0];
  struct Phase {
    f64 bOff, keyOff, cOff;
    u32 channels;
    u32 lateSecond; // latency of channel 1
  };
  const Phase phases[] = {{1, 1, 0, 1, 0}, {0, 1, 0, 1, 0}, {1, 1, 0, 1, 0}, {1, 0, 0, 1, 0}, {0, 0, 0, 1, 0},
                          {1, 1, 1, 1, 0}, {0, 1, 1, 1, 0}, {1, 1, 0, 2, 0}, {1, 1, 0, 2, 3}, {1, 0, 1, 2, 3},
                          {1, 1, 0, 2, 0}, {1, 1, 1, 1, 0}, {1, 1, 0, 1, 0}};
  const u32 lengths[] = {16, 7, 1, 16};
  std::vector<std::vector<f64>> want(2);
  u64 t = 0;
  for (const Phase& phase : phases) {
    SCOPED_TRACE(testing::Message() << "B off " << phase.bOff << ", key off " << phase.keyOff << ", C off "
                                    << phase.cOff << ", channels " << phase.channels << ", late second "
                                    << phase.lateSecond);
    set(bOff, phase.bOff);
    set(keyOff, phase.keyOff);
    set(cOff, phase.cOff);
    std::vector<CAudioLayoutEntry> layout = {{0, 0, 0}, {1, 0, phase.lateSecond}};
    input->setLayout(layout.data(), phase.channels, 44100.0);
    const f64 gain = 2.0 * (phase.cOff != 0 ? 1.0 : 5.0) + (phase.bOff != 0 ? 0.0 : 3.0);
    u32 held = 0;
    for (const u32 length : lengths) {
      t_.driver.runBlock(length);
      for (u32 c = 0; c < phase.channels; ++c) {
        for (u32 i = 0; i < length; ++i) {
          const f64 x = 1000.0 * c + static_cast<f64>(t + i);
          // Each channel's step adds its own channel of the key.
          want[c].push_back(gain * x + (phase.keyOff == 0 ? x : 0.0));
        }
      }
      t += length;
      // The latency line holds pages of its own; nothing else stays held,
      // and nothing is released twice (the count would run away).
      if (length != lengths[0]) {
        EXPECT_EQ(t_.driver.heldBuffers(), held);
      }
      held = t_.driver.heldBuffers();
    }
    if (phase.lateSecond == 0) {
      EXPECT_EQ(held, 0u);
      for (u32 c = 0; c < phase.channels; ++c) {
        EXPECT_EQ(capture->samples(c), want[c]) << "channel " << c;
      }
    } else {
      // The delayed channel is the delay line's; the other arrives as it is.
      EXPECT_EQ(capture->samples(1), want[1]);
      want[0] = capture->samples(0);
    }
    // Whatever the changes, the connections that read through another say
    // what the ports and targets say.
    auto* in = dynamic_cast<CAudioProcess*>(childProcess("IN"));
    ASSERT_NE(in, nullptr);
    for (const CAudioProcessBase* each : std::vector<const CAudioProcessBase*>{&root(), in, childProcess("A"),
                                                                             childProcess("B")}) {
      if (each != nullptr) {
        EXPECT_TRUE(each->areDerivedListsCurrent()) << decltest::str(each->getFullName());
      }
    }
    // Without a delay, exactly one of the input port's targets reads the
    // input connection through its own.
    std::vector<const CAudioProcessLink*> targets = {in->getMainPort()->getConnections()[0]};
    if (phase.bOff == 0)
      targets.push_back(childProcess("B")->getMainPort()->getConnections()[0]);
    if (phase.keyOff == 0)
      targets.push_back(childProcess("A")->findPort(1)->getConnections()[0]);
    i32 reading = 0;
    for (const CAudioProcessLink* link : targets)
      reading += link->getBufferSource() == input ? 1 : 0;
    EXPECT_EQ(reading, phase.lateSecond == 0 ? 1 : 0);
    // Handed on by IN: to C, or without C to A.
    const CAudioProcessLink* handed = in->getMainPort()->getConnections()[0];
    const CAudioProcessBase* consumer =
        phase.cOff != 0 ? childProcess("A") : static_cast<const CAudioProcessBase*>(in->getOrder()[0]);
    EXPECT_TRUE(consumer->areDerivedListsCurrent());
    EXPECT_EQ(consumer->getMainPort()->getConnections()[0]->getBufferSource(), handed);
    if (phase.lateSecond == 0 && reading == 1 && targets.size() == 1) {
      EXPECT_EQ(&consumer->getMainPort()->getConnections()[0]->getBufferLink(), input);
    }
  }
  EXPECT_EQ(capture->samples(0).size(), t);
}

TEST_F(CContainerTest, RemovedChildrenLoseTheirLinksAndRecord) {
  auto* decl = declare({{"is-auto-links", "true"}},
                       {{"test-container:step", "A", {{"gain", "2"}}}, {"test-container:step", "B", {{"gain", "3"}}}});
  CTestCapture* capture = run(decl);
  t_.driver.runBlock(8);
  EXPECT_EQ(capture->samples(0).back(), 6.0);
  // Nothing of the graph calls it; it must still leave a consistent graph.
  root().removeProcess(CString("B"));
  root().prepare();
  t_.driver.runBlock(8);
  EXPECT_EQ(capture->samples(0).back(), 2.0);
  EXPECT_EQ(root().getRecordCount(), 1);
  EXPECT_EQ(root().findRecord("B"), nullptr);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

//==== stacked processes

class CStackTest : public CContainerTest {
protected:
  // A stacked step process of gain 2 under "plugin.stack", fed by a
  // producer of layout, its output captured.
  CAudioProcessStack* makeStack(const Attrs& attrs, std::vector<CAudioLayoutEntry> layout) {
    Attrs all = {{"gain", "2"}, {"is-stacked", "true"}};
    all.insert(all.end(), attrs.begin(), attrs.end());
    auto* decl = addChild<CStepDef>(t_.instance.root(), "test-container:step", "stacked");
    EXPECT_EQ(initWith(decl, all), "");
    name_ = CString("plugin.stack");
    CAudioProcessBase* p = nullptr;
    EXPECT_EQ(decl->createProcess(&p, name_, &t_.driver.context(), 0, 0, &t_.driver.pool(), false, false), nullptr);
    producer_ = t_.driver.add(new CTestProducer(std::move(layout), 44100.0, [](u32, u64) { return 1.0; }), "src");
    t_.driver.adopt(p);
    capture_ = t_.driver.add(new CTestCapture, "capture");
    producer_->addOutputLink(p, 0, 0);
    p->addOutputLink(capture_, 0, 0);
    return dynamic_cast<CAudioProcessStack*>(p);
  }
  // Group and channel of every slot of a copy's input port portId.
  static std::vector<std::pair<u32, i32>> slots(const CAudioProcessBase* copy, u32 portId = 0) {
    std::vector<std::pair<u32, i32>> out;
    const CAudioProcessPort* port = copy->findPort(portId);
    for (u32 i = 0; port != nullptr && i < port->getSlotCount(); ++i)
      out.emplace_back(port->getSlot(i).group, port->getSlot(i).channel);
    return out;
  }
  CTestProducer* producer_ = nullptr;
  CTestCapture* capture_ = nullptr;
};

TEST_F(CStackTest, KindFollowsTheFlags) {
  auto* decl = addChild<CStepDef>(t_.instance.root(), "test-container:step", "both");
  ASSERT_EQ(initWith(decl, {{"is-stacked", "true"}, {"is-multiband", "true"}}), "");
  CAudioProcessBase* p = nullptr;
  const CString name("plugin.both");
  ASSERT_EQ(decl->createProcess(&p, name, &t_.driver.context(), 0, 0, &t_.driver.pool(), true, true), nullptr);
  EXPECT_NE(dynamic_cast<CAudioProcessTerminalBase*>(p), nullptr);
  ASSERT_EQ(decl->createProcess(&p, name, &t_.driver.context(), 0, 0, &t_.driver.pool(), false, true), nullptr);
  EXPECT_NE(dynamic_cast<CAudioProcessStack*>(p), nullptr);
  delete p;
}

TEST_F(CStackTest, OneCopyPerChannelGroupFedByItsGroup) {
  // Channel identities as a router writes them: 0 and 1 in group 0, 2 and 3 in group 1.
  CAudioProcessStack* stack = makeStack({}, {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}});
  t_.driver.runBlocks(8, 2);
  ASSERT_EQ(stack->getGroupCount(), 2);
  ASSERT_EQ(stack->getRunList().count(), 2);
  const CAudioProcessBase* first = stack->getRunList()[0];
  const CAudioProcessBase* second = stack->getRunList()[1];
  EXPECT_EQ(first->getGroupIndex(), 0);
  EXPECT_EQ(second->getGroupIndex(), 1);
  EXPECT_TRUE(first->isStackChild());
  EXPECT_EQ(slots(first), (std::vector<std::pair<u32, i32>>{{0, 0}, {0, 1}}));
  EXPECT_EQ(slots(second), (std::vector<std::pair<u32, i32>>{{1, 2}, {1, 3}}));
  for (i32 c = 0; c < 4; ++c)
    EXPECT_EQ(capture_->samples(c).back(), 2.0) << c;

  // Group 1 goes; channel 3 moves to group 0.
  producer_->changeLayout({{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}, 44100.0);
  t_.driver.runBlock(8);
  ASSERT_EQ(stack->getGroupCount(), 1);
  EXPECT_EQ(stack->getRunList()[0], first) << "the group's copy keeps its state";
  EXPECT_EQ(slots(first), (std::vector<std::pair<u32, i32>>{{0, 0}, {0, 1}, {0, 3}}));
  EXPECT_EQ(capture_->samples(3).back(), 2.0);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CStackTest, LevelsFollowTheStackParameterWithinBounds) {
  CAudioParam* levels = param("plugin.stack.levels", -100.0, 1000.0, "3");
  CAudioProcessStack* stack = makeStack({{"stack-param", "levels"}, {"stack-index-shift", "1"}}, {{0, 0, 0}, {1, 0, 0}});
  t_.driver.runBlock(8);
  ASSERT_EQ(stack->getGroup(0).levels.count(), 3);
  EXPECT_EQ(capture_->samples(0).back(), 8.0);
  EXPECT_EQ(stack->getRunList()[2]->getElementIndex(), 3);
  const CAudioProcessBase* second = stack->getGroup(0).levels[1]->items[0]->process;

  struct Case {
    f64 value;
    i32 levels;
  };
  // Values from presets and host state: sizes are clamped, the graph runs on.
  for (const Case c : {Case{5.0, 5}, Case{2.4, 2}, Case{1000.0, CAudioProcessStack::kMaxLevels}, Case{-5.0, 0},
                       Case{4.5, 5}, Case{std::numeric_limits<f64>::quiet_NaN(), 1}}) {
    SCOPED_TRACE(c.value);
    set(levels, c.value);
    t_.driver.runBlocks(8, 2);
    ASSERT_EQ(stack->getGroup(0).levels.count(), c.levels);
    EXPECT_EQ(stack->getRunList().count(), c.levels);
    if (c.levels > 0) {
      EXPECT_EQ(capture_->samples(1).back(), std::pow(2.0, c.levels));
    }
    if (c.value == 2.4) {
      EXPECT_EQ(stack->getGroup(0).levels[1]->items[0]->process, second) << "level 1 keeps its copy";
    }
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CStackTest, ChannelStacksHaveAColumnPerChannel) {
  CAudioParam* levels = param("plugin.stack.levels", 0.0, 10.0, "2");
  CAudioProcessStack* stack =
      makeStack({{"stack-param", "levels"}, {"is-channel-stack", "true"}}, {{0, 0, 0}, {1, 0, 0}, {4, 0, 0}});
  auto* key = t_.driver.add(new CTestProducer({{1, 0, 0}}, 44100.0, [](u32, u64) { return 1.0; }), "key");
  t_.driver.setOrder({producer_, key, stack, capture_});
  key->addOutputLink(stack, 1, 0);
  t_.driver.runBlock(8);
  const CAudioProcessStack::CGroupRecord& group = stack->getGroup(0);
  ASSERT_EQ(group.columnCount, 3u);
  ASSERT_EQ(stack->getRunList().count(), 6);
  EXPECT_EQ(slots(group.levels[0]->items[1]->process), (std::vector<std::pair<u32, i32>>{{0, 1}}));
  EXPECT_EQ(slots(group.levels[0]->items[1]->process, 1), (std::vector<std::pair<u32, i32>>{{0, 1}}))
      << "the key input reaches level 0";
  EXPECT_EQ(slots(group.levels[0]->items[0]->process, 1), (std::vector<std::pair<u32, i32>>{}));
  EXPECT_EQ(group.levels[1]->items[1]->process->findPort(1), nullptr) << "higher levels get port 0 only";
  for (i32 c : {0, 1, 4})
    EXPECT_EQ(capture_->samples(c).back(), 4.0) << c;

  // Channel 1 leaves the main input: the key still holds its column.
  const CAudioProcessBase* last = group.levels[1]->items[2]->process;
  producer_->changeLayout({{0, 0, 0}, {4, 0, 0}}, 44100.0);
  t_.driver.runBlock(8);
  EXPECT_EQ(group.columnCount, 3u);
  // The key goes too: the column goes, the later one moves down.
  key->disconnect();
  t_.driver.runBlock(8);
  ASSERT_EQ(group.columnCount, 2u);
  EXPECT_EQ(group.columnToChannel[1], 4u);
  EXPECT_EQ(group.channelToColumn[4], 1);
  EXPECT_EQ(group.levels[1]->items[1]->process, last);
  EXPECT_EQ(capture_->samples(4).back(), 4.0);
  set(levels, 0.0);
  t_.driver.runBlock(8);
  EXPECT_EQ(stack->getRunList().count(), 0);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

using CContainerThreads = CContainerTest;

// Keeps the last sample of each slot of its port 0 (and allocates nothing).
class CLastSampleSink : public CAudioProcessBase {
public:
  void process() noexcept override {
    const CAudioProcessPort* port = getMainPort();
    for (u32 i = 0; i < port->getSlotCount(); ++i)
      last[port->getSlot(i).channel] = port->getSource(i)->buffer[getBlockLength() - 1];
  }
  f64 last[kAudioPortMaxSlots] = {};
};

TEST_F(CContainerThreads, BlocksAndRebuildsTakeNoSystemMemoryLockOrSystemCall) {
  // A chain of A, a stacked B (one copy per group) and C; B's bypass comes
  // and goes while blocks run, so children are made and deleted on the audio
  // thread.
  CAudioParam* bypass = param("plugin.modMain.bypass-b");
  auto* decl = declare({{"is-auto-links", "true"}},
                       {{"test-container:step", "A", {{"gain", "2"}}},
                        {"test-container:step", "B", {{"gain", "3"}, {"bypass-state-id", "1"}, {"is-stacked", "true"}}},
                        {"test-container:step", "C", {{"gain", "5"}}},
                        {"audio:process-bypass-state", "bypass", {{"id", "1"}, {"param", "bypass-b"}, {"value", "1"}}}});
  CError* error = decl->createProcess(&root_, CString("plugin.modMain"), &t_.driver.context(), 0, 0,
                                      &t_.driver.pool(), false, false);
  ASSERT_EQ(error, nullptr) << decltest::takeLines(error);
  auto* producer = t_.driver.add(new CTestProducer({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}, 44100.0,
                                                   [](u32, u64) { return 1.0; }),
                                 "src");
  t_.driver.adopt(root_);
  auto* sink = t_.driver.add(new CLastSampleSink, "sink");
  producer->addOutputLink(root_, 0, 0);
  root_->addOutputLink(sink, 0, 0);

  std::thread audio([&] {
    // Set-up: a first round of every graph the loop goes through fills the
    // pools the rebuilds take their records from.
    for (f64 v : {0.0, 1.0, 0.0}) {
      set(bypass, v);
      t_.driver.runBlocks(64, 2);
    }
    t_.driver.pool().reserve(64 * sizeof(f64), 64);
    memPoolReserve(sizeof(CAudioProcessStack), 16);
    memPoolReserve(sizeof(CAudioProcessTerminal<CStepModule>), 16);
    const u32 made = t_.driver.pool().getBufferCount();

    // Only the blocks are counted: the parameter changes stand in for the host.
    test::CRealtimeCounts counts;
    for (i32 b = 0; b < 200; ++b) {
      if (b % 20 == 0)
        set(bypass, (b / 20) % 2 == 0 ? 1.0 : 0.0);
      test::CRealtimeCounter::start();
      t_.driver.runBlock(64);
      const test::CRealtimeCounts block = test::CRealtimeCounter::stop();
      counts.allocations += block.allocations;
      counts.frees += block.frees;
      counts.mutexLocks += block.mutexLocks;
      counts.systemCalls += block.systemCalls;
      counts.firstCalls += block.firstCalls;
    }

    EXPECT_EQ(t_.driver.pool().getBufferCount(), made) << "steady blocks make no buffer";
    if (test::CRealtimeCounter::isAvailable()) {
      EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
      EXPECT_EQ(counts.frees, 0u) << counts.firstCalls;
      EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
      EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
    }
  });
  audio.join();
  for (const f64 last : {sink->last[0], sink->last[1], sink->last[2]})
    EXPECT_EQ(last, 30.0);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

} // namespace
} // namespace kel
