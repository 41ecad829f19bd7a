#pragma once
// Test support for the module families: a declaration made by hand under the
// instance root with one global parameter per declared slot (its declared
// default), its process made through createProcess and run by the graph
// harness, and changes of those parameters as the collector delivers them.
//
//   CModuleTest t;                      (a fixture: derive the test from it)
//   auto* p = make<CModGainDef>("audio:modGain", {{0, "gain", 1.0}});
//   auto* out = capture(p, feed(p, 2, 48000.0, signal));
//   set("gain", 0.5);
//   t_.driver.runBlock(64);

#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Support/CAudioGraphTestSupport.h"
#include "Support/CAudioParamDeclTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kel::moduletest {

using Attrs = std::vector<std::pair<const char*, const char*>>;

// One parameter slot of a declaration: index, declared name and default.
struct CSlotDecl {
  i32 index;
  const char* name;
  f64 value;
};

inline void registerModuleCreators() {
  static const bool done = [] {
    decltest::registerDeclCreators();
    destroyError(CApplication::registerCreatorTable(kAudioGraphCreatorTable));
    return true;
  }();
  (void)done;
}

// Records the buffer that reaches slot 0 of port 0, block by block.
class CBufferProbe : public CAudioProcessBase {
public:
  void process() noexcept override { buffers.push_back(getMainPort()->getSource(0)->buffer); }
  std::vector<const f64*> buffers;
};

class CModuleTest : public testing::Test {
protected:
  void SetUp() override { registerModuleCreators(); }

  // A declaration of tag named name (also the process's full name) with the
  // slots as global parameters and the attributes attrs, and its process,
  // owned by the driver but not yet in its running order.
  CAudioProcessBase* make(const char* tag, const std::vector<CSlotDecl>& slots, const Attrs& attrs = {},
                          const char* name = "proc") {
    CObject* child = nullptr;
    CError* error = t_.instance.root()->addChild(&child, CString(tag), CString(name), false);
    EXPECT_EQ(error, nullptr) << decltest::takeLines(error);
    auto* decl = dynamic_cast<CAudioProcessDefBase*>(child);
    EXPECT_NE(decl, nullptr) << tag;
    std::vector<std::pair<std::string, CAudioParamDef*>> defs;
    for (const CSlotDecl& slot : slots) {
      auto* def = collectortest::addChild<CAudioParamDef>(decl, "audio:param", slot.name);
      char value[32];
      std::snprintf(value, sizeof value, "%.17g", slot.value);
      EXPECT_EQ(collectortest::initWith(def, {{"element-size", "1"},
                                              {"is-global", "true"},
                                              {"converter", "shared::audio.cvt"},
                                              {"min-values", "-1000000"},
                                              {"max-values", "1000000"},
                                              {"def-values", value}}),
                "");
      auto* allocation = collectortest::addChild<CObject>(decl, "audio:param-alloc",
                                                          (std::string("a") + slot.name).c_str());
      const std::string index = std::to_string(slot.index);
      EXPECT_EQ(collectortest::initWith(allocation, {{"param-name", slot.name}, {"index", index.c_str()}}), "");
      defs.emplace_back(slot.name, def);
    }
    EXPECT_EQ(collectortest::initWith(decl, attrs), "");
    for (const auto& [slotName, def] : defs)
      params_[slotName] = t_.instance.declare((std::string(name) + "." + slotName).c_str(), def->getInfo());
    CAudioProcessBase* p = nullptr;
    error = decl->createProcess(&p, CString(name), &t_.driver.context(), 0, 0, &t_.driver.pool(), false, false);
    EXPECT_EQ(error, nullptr) << decltest::takeLines(error);
    return p;
  }

  // p first in the running order, fed channels of signal at rate, its output
  // captured after it.
  graphtest::CTestCapture* run(CAudioProcessBase* p, u32 channels, f64 rate, graphtest::CSignal signal) {
    t_.driver.adopt(p);
    t_.driver.feed(p, channels, rate, std::move(signal));
    auto* capture = t_.driver.add(new graphtest::CTestCapture, "capture");
    p->addOutputLink(capture, 0, 0);
    return capture;
  }

  // The parameter's value as the collector delivers it at the next block.
  void set(const char* slotName, f64 value) {
    params_.at(slotName)->setValue(0, nullptr, nullptr, value);
    t_.instance.collector().processQueue();
  }

  template <class M> static const M& module(const CAudioProcessBase* p, i32 entry = 0) {
    const auto* terminal = dynamic_cast<const CAudioProcessTerminalBase*>(p);
    return *static_cast<const M*>(terminal->getEntry(entry).module);
  }

  collectortest::CSharedTree shared_;
  graphtest::CGraphTestInstance t_;
  std::map<std::string, CAudioParam*> params_;
};

} // namespace kel::moduletest
