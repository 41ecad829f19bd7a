#pragma once
// The graph test harness: a block driver (CAudioGraphTestProcesses.h) wired
// to an instance tree with an audio environment and a parameter collector,
// and a log sink the test reads. Every graph and module test builds on it;
// registerGraphCreators registers the graph's creator rows with a test's own.
//
//   CGraphTestInstance t;
//   auto* p = t.driver.add(new CTestProducer({{0, 0, 0}, {1, 0, 0}}), "plugin.a");
//   ...
//   t.driver.runBlock(64);
//   EXPECT_TRUE(t.logged("..."));

#include "Support/CLogTestSupport.h"
#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Support/CAudioGraphTestProcesses.h"
#include "Support/CAudioParamCollectorTestSupport.h"
#include "Support/CAudioParamDeclTestSupport.h"

#include <string>

namespace kel::graphtest {

// The declaration tables and the graph's creator rows (once), then a test's
// own rows (adding a table again only replaces its own names).
inline void registerGraphCreators(const CCreatorEntry* testRows) {
  static const bool done = [] {
    decltest::registerDeclCreators();
    destroyError(CApplication::registerCreatorTable(kAudioGraphCreatorTable));
    return true;
  }();
  (void)done;
  destroyError(CApplication::registerCreatorTable(testRows));
}

class CGraphTestInstance {
public:
  CGraphTestInstance() {
    driver.context().env = &instance.env();
    driver.context().paramCollector = &instance.collector();
  }

  // Whether a logged line contains part.
  bool logged(const std::string& part) const {
    for (const std::string& line : log.lines)
      if (line.find(part) != std::string::npos)
        return true;
    return false;
  }

  // Declared before the driver: the processes' listeners and remaps go
  // before the collector does.
  collectortest::CTestInstance instance;
  test::CRecordingConsole log;
  CGraphBlockDriver driver;
};

} // namespace kel::graphtest
