#pragma once
// One instance of a declared graph for the audio benchmarks: a compiled
// document loaded as the shared tree, an instance tree with the audio
// environment and the parameter collector, a kernel engine context and the
// block driver of the graph harness, which owns the processes.
//
//   CBenchGraphInstance graph("xover-shared.xml");    // resources registered before
//   graph.run("audio.modBand", "plugin.modBand", 2, 48000.0, signal);
//   graph.driver().runBlock(64);

#include "Support/CAudioGraphTestProcesses.h"
#include "Audio/Graph/CAudioDeclCreatorTable.h"
#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamFilterCreatorTable.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Converters/CAudioConverterCreatorTable.h"
#include "Audio/Filters/CAudioFilterCreatorTable.h"
#include "Audio/TALVO/CTALVOContext.h"
#include "Core/System/CApplication.h"
#include "Core/Tree/CObject.h"

#include <cstdlib>
#include <utility>

namespace kel::benchgraph {

// A consumer that takes a process's output and does nothing else.
class CSink : public CAudioProcessBase {};

// A failure while setting up a benchmark ends the program with its message.
inline void check(CError* error) {
  if (error == nullptr)
    return;
  printError(error);
  destroyError(error);
  std::abort();
}

class CBenchGraphInstance {
public:
  explicit CBenchGraphInstance(const char* document) {
    static const bool registered = [] {
      for (const CCreatorEntry* table :
           {kObjectCreatorTable, kAudioConverterCreatorTable, kAudioDeclCreatorTable, kAudioParamCollectorCreatorTable,
            kAudioParamFilterCreatorTable, kAudioGraphCreatorTable, kAudioFilterCreatorTable})
        destroyError(CApplication::registerCreatorTable(table));
      return true;
    }();
    (void)registered;
    saved_ = CObject::getSharedTreeRoot();
    shared_ = CObject::create();
    shared_->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(shared_);
    check(shared_->loadXMLData(CString(document), true));
    instance_ = CObject::create();
    instance_->makeTreeRoot(nullptr);
    CObject* child = nullptr;
    check(instance_->addChild(&child, CString("audio:audio-env"), CString("audio-env"), false));
    driver_.context().env = dynamic_cast<CAudioEnv*>(child);
    check(instance_->addChild(&child, CString("audio:param-collector"), CString("param-collector"), false));
    collector_ = dynamic_cast<CAudioParamCollector*>(child);
    check(collector_->setAttrText(CString("env"), CString("^audio-env")));
    check(collector_->init());
    check(collector_->initAttrs());
    check(collector_->initChilds());
    driver_.context().paramCollector = collector_;
    driver_.context().kernelContext = &kernel_;
  }
  ~CBenchGraphInstance() {
    CObject::setSharedTreeRoot(saved_);
    shared_->releaseObject();
    instance_->releaseObject();
  }
  CBenchGraphInstance(const CBenchGraphInstance&) = delete;
  CBenchGraphInstance& operator=(const CBenchGraphInstance&) = delete;

  CObject& shared() noexcept { return *shared_; }
  CAudioParamCollector& collector() noexcept { return *collector_; }
  graphtest::CGraphBlockDriver& driver() noexcept { return driver_; }

  // The process of the declaration at path under name, fed channels of
  // signal at rate as the wrapper feeds the host input, its output taken by
  // a sink.
  void run(const char* path, const char* name, u32 channels, f64 rate, graphtest::CSignal signal) {
    auto* decl = dynamic_cast<CAudioProcessDefBase*>(shared_->findObject(CString(path)));
    if (decl == nullptr)
      std::abort();
    CAudioProcessBase* process = nullptr;
    check(decl->createProcess(&process, CString(name), &driver_.context(), 0, 0, &driver_.pool(), false, false));
    collector_->processQueue();
    driver_.adopt(process);
    driver_.feed(process, channels, rate, std::move(signal));
    process->addOutputLink(driver_.add(new CSink, "sink"), 0, 0);
  }

private:
  CObject* saved_ = nullptr;
  CObject* shared_ = nullptr;
  CObject* instance_ = nullptr;
  CAudioParamCollector* collector_ = nullptr;
  CTALVOContext kernel_;
  // Last: its processes go before the collector they listen to.
  graphtest::CGraphBlockDriver driver_;
};

} // namespace kel::benchgraph
