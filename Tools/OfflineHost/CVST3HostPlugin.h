#pragma once
// One effect instance as an offline host drives it, through the VST3
// interfaces only: created from a loaded module's factory, initialised with a
// host context, given its bus arrangements and processing set-up, activated,
// fed blocks of audio with timed parameter changes, and asked for its state,
// latency and tail.
//
// Everything a block needs (sample buffers of the largest block, parameter
// queues) is made by setup, so rendering allocates nothing on the host's side.
//
// Call sequence: create -> setup -> renderBlock / render ... -> shutdown
// (the destructor shuts down what is still running). State calls work after
// create.

#include "CHostAutomationReader.h"
#include "CHostParameterChanges.h"

#include "Core/CError.h"
#include "Core/KelTypes.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <vector>

namespace Steinberg::Vst {
class HostApplication;
}

namespace kel {

class CVST3HostModule;

class CVST3HostPlugin {
public:
  struct SSetup {
    f64 sampleRate = 44100.0;
    i32 maxBlockSize = 4096;
    i32 channels = 2;
    // 0: no side-chain bus is proposed.
    i32 sidechainChannels = 0;
    bool is64 = false;
    bool offline = true;
    // Set: setup fails unless the plug-in takes exactly these channel
    // counts; clear: the host goes on with whatever the plug-in offers.
    bool exactChannels = false;
    // Set: the thread's CPU time inside the process calls is summed up.
    bool timeProcessCalls = false;
  };

  // How shutdown takes the instance down. kSdk terminates the controller only
  // when it is an object of its own, then the component; the other two
  // terminate both interfaces the host holds, in the order named, as hosts
  // that do not tell a single-component effect apart do (the same object is
  // then terminated twice).
  enum class ETeardown { kSdk, kControllerFirst, kComponentFirst };

  CVST3HostPlugin();
  ~CVST3HostPlugin();
  CVST3HostPlugin(const CVST3HostPlugin&) = delete;
  CVST3HostPlugin& operator=(const CVST3HostPlugin&) = delete;

  [[nodiscard]] CError* create(CVST3HostModule& module);
  [[nodiscard]] CError* setup(const SSetup& setup);
  void shutdown(ETeardown order = ETeardown::kSdk);

  // One block of n samples (n <= the set-up's maximum): input and output as
  // one array per channel; sidechain may be null. Automation points whose
  // position lies in [blockStart, blockStart + n) go into the block's queues;
  // false when the queues could not hold them all (the block is processed
  // without the rest).
  bool renderBlock(const f64* const* input, const f64* const* sidechain, f64* const* output, i32 n, i64 blockStart,
                   const SHostAutomationPoint* automation, i32 automationCount);
  // The whole signal in blocks whose sizes repeat blockSizes (each at most the
  // maximum block size); output is resized to the input's length. Input
  // channels the bus has and the signal lacks are silent. Fails when a block
  // carries more automation points than the host's queues hold.
  [[nodiscard]] CError* render(const std::vector<std::vector<f64>>& input, std::vector<std::vector<f64>>& output,
                               const std::vector<i32>& blockSizes,
                               const std::vector<SHostAutomationPoint>& automation);

  [[nodiscard]] CError* getState(std::vector<u8>& bytes);
  [[nodiscard]] CError* setState(const std::vector<u8>& bytes);

  // A host edit on the controller side.
  bool setParameter(u32 id, f64 normalized);
  f64 getParameter(u32 id);

  u32 getLatency();
  u32 getTail();

  // CPU seconds of this thread inside the process calls since setup (with
  // timeProcessCalls set; else 0).
  f64 getProcessSeconds() const noexcept { return static_cast<f64>(processNanoseconds_) * 1e-9; }

  Steinberg::Vst::IComponent* component() const noexcept { return component_; }
  Steinberg::Vst::IAudioProcessor* processor() const noexcept { return processor_; }
  Steinberg::Vst::IEditController* controller() const noexcept { return controller_; }
  CHostComponentHandler& handler() noexcept { return handler_; }
  const SSetup& getSetup() const noexcept { return setup_; }

private:
  bool fillChanges(i64 blockStart, i32 n, const SHostAutomationPoint* automation, i32 automationCount);

  Steinberg::Vst::HostApplication* hostApplication_ = nullptr;
  Steinberg::Vst::IComponent* component_ = nullptr;
  Steinberg::Vst::IAudioProcessor* processor_ = nullptr;
  Steinberg::Vst::IEditController* controller_ = nullptr;
  bool separateController_ = false;
  bool initialized_ = false;
  bool active_ = false;

  CHostComponentHandler handler_;
  CHostParameterChanges changes_;
  CHostEventList events_;
  SSetup setup_;
  // Per channel: main input, side-chain, output; 32-bit copies for 32-bit runs.
  std::vector<std::vector<f64>> buffers64_;
  std::vector<std::vector<f32>> buffers32_;
  std::vector<void*> inputPointers_;
  std::vector<void*> sidechainPointers_;
  std::vector<void*> outputPointers_;
  Steinberg::Vst::ProcessContext context_{};
  i64 processNanoseconds_ = 0;
};

} // namespace kel
