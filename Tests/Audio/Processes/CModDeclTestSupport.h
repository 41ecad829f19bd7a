#pragma once
// Test support for a module declared in code with its
// global parameters and "audio:param-alloc" slots, its process run by the
// graph harness on a chosen input, and the parameters set between blocks.
//
//   auto* decl = declare<CModFilterFIRDef>("audio:modFilterFIR", "fir", {{"is-zero-latency", "true"}},
//                                          {{"freq", 5, 11025.0}, ...});
//   CTestCapture* out = run(decl, 2, 44100.0, signal);
//   t_.driver.runBlock(64);
//   setParam("fir.freq", 12000.0);

#include "Support/CAudioGraphTestSupport.h"
#include "Support/CAudioParamDeclTestSupport.h"
#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Viz/CAudioVizCollector.h"
#include "Audio/Filters/CAudioFilterCreatorTable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kel::moddecltest {

using collectortest::addChild;
using collectortest::initWith;
using graphtest::CGraphTestInstance;
using graphtest::CSignal;
using graphtest::CTestCapture;
using Attrs = std::vector<std::pair<const char*, const char*>>;

// A global parameter of the declaration and the slot it is allocated to.
struct CSlotParam {
  std::string name;
  i32 index = 0;
  f64 value = 0.0;
};

class CModDeclTest : public testing::Test {
protected:
  void SetUp() override {
    static const bool done = [] {
      decltest::registerDeclCreators();
      destroyError(CApplication::registerCreatorTable(kAudioGraphCreatorTable));
      destroyError(CApplication::registerCreatorTable(kAudioFilterCreatorTable));
      return true;
    }();
    (void)done;
  }

  // A declaration name of tag with attrs and one global parameter (range
  // -1e9 to 1e9, default its value) and allocation per slot.
  template <class D>
  D* declare(const char* tag, const char* name, const Attrs& attrs, const std::vector<CSlotParam>& slots) {
    auto* decl = addChild<D>(t_.instance.root(), tag, name);
    std::vector<std::pair<CAudioParamDef*, std::string>> defs;
    for (const CSlotParam& slot : slots) {
      auto* def = addChild<CAudioParamDef>(decl, "audio:param", slot.name.c_str());
      const std::string value = std::to_string(slot.value);
      EXPECT_EQ(initWith(def, {{"element-size", "1"},
                               {"is-global", "true"},
                               {"converter", "shared::audio.cvt"},
                               {"min-values", "-1e9"},
                               {"max-values", "1e9"},
                               {"def-values", value.c_str()}}),
                "")
          << slot.name;
      const std::string allocName = "alloc-" + slot.name;
      auto* allocation = addChild<CObject>(decl, "audio:param-alloc", allocName.c_str());
      const std::string index = std::to_string(slot.index);
      EXPECT_EQ(initWith(allocation, {{"param-name", slot.name.c_str()}, {"index", index.c_str()}}), "");
      defs.emplace_back(def, slot.name);
    }
    EXPECT_EQ(initWith(decl, attrs), "");
    for (const auto& [def, param] : defs) {
      const std::string full = std::string(name) + "." + param;
      params_[full] = t_.instance.declare(full.c_str(), def->getInfo());
    }
    return decl;
  }

  // The process of decl under the declaration's name, fed channels of signal
  // at rate, its outputs captured.
  CTestCapture* run(CAudioProcessDefBase* decl, u32 channels, f64 rate, CSignal signal,
                    CAudioProcessBase** made = nullptr) {
    CAudioProcessBase* p = nullptr;
    EXPECT_EQ(decltest::takeLines(decl->createProcess(&p, decl->getName(), &t_.driver.context(), 0, 0,
                                                      &t_.driver.pool(), false, false)),
              "");
    std::vector<CAudioLayoutEntry> layout;
    for (u32 c = 0; c < channels; ++c)
      layout.push_back({c, 0, 0});
    auto* source = t_.driver.add(new graphtest::CTestProducer(layout, rate, std::move(signal)), "source");
    t_.driver.adopt(p);
    source->addOutputLink(p, 0, 0);
    auto* capture = t_.driver.add(new CTestCapture, "capture");
    p->addOutputLink(capture, 0, 0);
    if (made != nullptr)
      *made = p;
    return capture;
  }

  // A visualisation collector for the instance's modules (made before the processes).
  CAudioVizCollector* makeVizCollector() {
    auto* viz = addChild<CAudioVizCollector>(t_.instance.root(), "audio:viz-collector", "viz-collector");
    t_.driver.context().vizCollector = viz;
    return viz;
  }
  // The records queued for name, oldest first, taken over by the caller.
  template <class R> std::vector<R*> takeRecords(CAudioVizCollector* viz, const char* name) {
    CPtrArray<CAudioVizData> records;
    viz->detachPending(viz->acquireVizEntry(CString(name)), records);
    std::vector<R*> out;
    for (CAudioVizData* record : records) {
      out.push_back(dynamic_cast<R*>(record));
      EXPECT_NE(out.back(), nullptr);
    }
    return out;
  }
  template <class R> static void releaseAll(std::vector<R*>& records) {
    for (R* record : records)
      record->release();
    records.clear();
  }

  // Sets a slot's parameter by its full name; the process sees it at its next block.
  void setParam(const std::string& name, f64 value) {
    params_.at(name)->setValue(0, nullptr, nullptr, value);
    t_.instance.collector().processQueue();
  }

  collectortest::CSharedTree shared_;
  CGraphTestInstance t_;
  std::map<std::string, CAudioParam*> params_;
};

} // namespace kel::moddecltest
