#pragma once
// Test support for the module processes: declarations made in code with
// global parameters (each allocated to a slot for all groups and elements),
// processes made from them inside a graph test instance, parameter values
// set the way host state arrives (a change record, then the collector's
// sub-block step), and a consumer that records which buffers it was handed.

#include "Support/CAudioGraphTestSupport.h"
#include "Support/CAudioParamDeclTestSupport.h"
#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Graph/CAudioProcessDefBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kel::modtest {

using Attrs = std::vector<std::pair<const char*, const char*>>;
using collectortest::addChild;
using collectortest::initWith;
using graphtest::CTestCapture;
using graphtest::CTestProducer;

inline void registerCreators() {
  static const bool done = [] {
    decltest::registerDeclCreators();
    destroyError(CApplication::registerCreatorTable(kAudioGraphCreatorTable));
    return true;
  }();
  (void)done;
}

// A global parameter of a declaration on slot index.
struct CSlotParam {
  const char* name;
  i32 index;
  const char* defValues = "0";
  const char* max = "1000";
};

// A sample of the tiny noise that stands in for silence.
inline bool isTinyNoise(const std::vector<f64>& samples) {
  bool nonzero = false;
  for (f64 x : samples) {
    if (!(std::fabs(x) < 3e-13))
      return false;
    nonzero = nonzero || x != 0.0;
  }
  return nonzero;
}

// Records, per port and channel, the buffer of the last block.
class CBufferCapture : public CAudioProcessBase {
public:
  void process() noexcept override {
    for (i32 p = 0; p < getPortCount(); ++p)
      for (u32 i = 0; i < getPortAt(p)->getSlotCount(); ++i)
        last[{getPortAt(p)->getId(), getPortAt(p)->getSlot(i).channel}] = getPortAt(p)->getSource(i)->buffer;
  }
  std::map<std::pair<u32, i32>, const f64*> last;
};

class CModuleTest : public testing::Test {
protected:
  void SetUp() override { registerCreators(); }

  // A declaration of tag with the global parameters params (a slot each) and
  // the attributes attrs, under parent (null: the root; a container
  // declaration is initialised after its children).
  CAudioProcessDefBase* declare(const char* tag, const char* name, const std::vector<CSlotParam>& params,
                                const Attrs& attrs = {}, CObject* parent = nullptr) {
    auto* decl = addChild<CAudioProcessDefBase>(parent != nullptr ? parent : t_.instance.root(), tag, name);
    for (const CSlotParam& p : params) {
      auto* param = addChild<CAudioParamDef>(decl, "audio:param", p.name);
      EXPECT_EQ(initWith(param, {{"element-size", "1"}, {"is-global", "true"}, {"converter", "shared::audio.cvt"},
                                 {"min-values", "-1000"}, {"max-values", p.max}, {"def-values", p.defValues}}),
                "");
      auto* allocation = addChild<CObject>(decl, "audio:param-alloc", p.name);
      const std::string index = std::to_string(p.index);
      EXPECT_EQ(initWith(allocation, {{"param-name", p.name},
                                      {"index", index.c_str()},
                                      {"use-all-groups", "true"},
                                      {"use-all-elements", "true"}}),
                "");
    }
    EXPECT_EQ(initWith(decl, attrs), "");
    return decl;
  }

  // The process of decl under fullName, run by the driver after the
  // processes added before it. pool: another pool than the driver's.
  CAudioProcessBase* make(const CAudioProcessDefBase* decl, const char* fullName, i32 stackIndex = 0,
                          CAudioBufferPool* pool = nullptr) {
    CAudioProcessBase* p = nullptr;
    EXPECT_EQ(decltest::takeLines(decl->createProcess(&p, CString(fullName), &t_.driver.context(), 0, stackIndex,
                                                        pool != nullptr ? pool : &t_.driver.pool(), false, false)),
              "");
    t_.instance.collector().processQueue();
    return t_.driver.adopt(p);
  }

  CAudioParam* param(const std::string& name) {
    CAudioParam* p = t_.instance.collector().findParam(CString(name.c_str()));
    EXPECT_NE(p, nullptr) << name;
    return p;
  }
  // Group group of the parameter becomes values (stored as they come, as
  // host state does), reaching the processes at the next block.
  void set(const std::string& name, const std::vector<f64>& values, i32 group = 0) {
    collectortest::applyFloat(param(name), group, 0, values, true);
    t_.instance.collector().processQueue();
  }

  collectortest::CSharedTree shared_;
  graphtest::CGraphTestInstance t_;
};

} // namespace kel::modtest
