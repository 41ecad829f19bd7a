/*
 * Builds a tree in which a visualisation collector can run, and turns what that collector writes
 * into plain values a test can compare. CVizInstance registers the creators, declares the enable
 * parameter in the shared tree and then initialises the collector inside the instance tree. A test
 * passes that collector to requestVizData, which has it write a payload and hands the bytes to
 * readPayload. The meter records stand apart from this path and share one static count.
 */
#pragma once
// Visualisation test support: an instance tree with an initialised
// visualisation collector and the shared enable declaration, meter records
// that count how many are alive, and a reader of "viz-data" payloads.

#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Viz/CAudioVizCollector.h"
#include "Other/Link/CAudioVizData.h"
#include "Support/CAudioParamCollectorTestSupport.h"
#include "Support/CAudioParamDeclTestSupport.h"
#include "Core/System/CApplication.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::viztest {

// The shared "audio.param-enable-viz" (one element 0 or 1, default 0).
inline void declareEnable(CObject* sharedRoot) {
  CObject* audio = sharedRoot->findObject(CString("audio"));
  // A failed ASSERT returns from this helper only, so the calling constructor still goes on to
  // create the collector.
  ASSERT_NE(audio, nullptr);
  auto* def = collectortest::addChild<CAudioParamDef>(audio, "audio:param", "param-enable-viz");
  EXPECT_EQ(collectortest::initWith(def, {{"element-size", "1"},
                                          {"converter", "shared::audio.cvt"},
                                          {"min-values", "0"},
                                          {"max-values", "1"},
                                          {"def-values", "0"}}),
            "");
}

inline void registerVizCreators() {
  // The static initialiser runs once per process, so building several instances does not register
  // the tables again.
  static const bool done = [] {
    decltest::registerDeclCreators();
    destroyError(CApplication::registerCreatorTable(kAudioGraphCreatorTable));
    return true;
  }();
  (void)done;
}

// Member order matters: shared is constructed before instance and both before the constructor
// body, which needs the shared root. Destruction runs in reverse, so the instance goes first.
struct CVizInstance {
  using Shared = collectortest::CSharedTree;
  CVizInstance() {
    registerVizCreators();
    declareEnable(CObject::getSharedTreeRoot());
    viz = collectortest::addChild<CAudioVizCollector>(instance.root(), "audio:viz-collector", "viz-collector");
    EXPECT_EQ(collectortest::initWith(viz, {{"env", "^audio-env"}, {"param-collector", "^param-collector"}}), "");
  }
  collectortest::CSharedTree shared;
  collectortest::CTestInstance instance;
  CAudioVizCollector* viz = nullptr;
};

class CountedMeter : public CAudioVizDataMeter {
public:
  static inline int alive = 0;
  CountedMeter() noexcept { ++alive; }

protected:
  // Protected, so a test cannot delete a meter or put one on the stack; it has to go through
  // release().
  ~CountedMeter() override { --alive; }
};

inline CAudioVizData* countedMeter(f64 level) {
  auto* r = new CountedMeter;
  r->level = level;
  return r;
}

// The three vectors run in parallel: index i in each describes the same record.
struct CGroup {
  std::string name;
  std::vector<f64> levels; // meters' levels; other kinds leave -1
  std::vector<i32> sourceSlots;
  std::vector<f64> times;
};

struct CPayload {
  u32 size = 0;
  f64 time = -1.0;
  std::vector<CGroup> groups;
};

// Reads a "viz-data" payload whole; a failure is a test failure.
inline CPayload readPayload(const u8* data, u32 size) {
  CPayload p;
  p.size = size;
  CMemoryReader in(data, static_cast<i32>(size));
  EXPECT_EQ(in.readLE(p.time), nullptr);
  // Each group is a count, a name and that many records; a count of 0 ends the list. A payload
  // without groups is thus 8 bytes of time plus 4 of terminator, 12 in all.
  for (;;) {
    u32 count = 0;
    if (CError* e = in.readLE(count)) {
      ADD_FAILURE() << "no terminator";
      destroyError(e);
      break;
    }
    if (count == 0)
      break;
    CGroup g;
    CString name;
    EXPECT_EQ(in.readString(name), nullptr);
    g.name = name.toStdString();
    for (u32 i = 0; i < count; ++i) {
      CAudioVizData* r = nullptr;
      EXPECT_EQ(CAudioVizData::read(in, r), nullptr);
      if (r == nullptr)
        break;
      auto* m = dynamic_cast<CAudioVizDataMeter*>(r);
      g.levels.push_back(m != nullptr ? m->level : -1.0);
      g.sourceSlots.push_back(r->sourceSlot);
      g.times.push_back(r->time);
      // Released only after its fields are copied, since m points to the same record.
      r->release();
    }
    p.groups.push_back(std::move(g));
  }
  // Bytes left after the terminator also fail the test.
  EXPECT_EQ(in.position(), static_cast<i32>(size));
  return p;
}

inline CPayload requestVizData(CAudioVizCollector& viz, f64 rate) {
  CWriteSeqBuffer out;
  EXPECT_EQ(viz.writeVizData(out, rate), nullptr);
  std::vector<u8> bytes(static_cast<std::size_t>(out.getSize()));
  out.copyTo(bytes.data());
  return readPayload(bytes.data(), static_cast<u32>(bytes.size()));
}

} // namespace kel::viztest
