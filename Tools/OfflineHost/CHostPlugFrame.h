#pragma once
// The host's side of an editor: the plug frame a view is given (IPlugFrame)
// and, answered by the same object, the host's run loop on Linux
// (Linux::IRunLoop), served by a poll() loop the host steps with runFor.
//
// The loop calls a registered event handler when its descriptor has input
// and each timer at its interval (a late timer runs once). It counts what is
// registered, so a test sees that a view leaves nothing behind.
//
// Ownership: handlers are the plug-in's, held with a reference while
// registered; the frame is not reference counted (the host owns it and
// outlives the views it is given to). Threads: the host's main thread.

#include "Core/KelTypes.h"

#include "pluginterfaces/gui/iplugview.h"

#include <vector>

namespace kel {

class CHostPlugFrame final : public Steinberg::IPlugFrame, public Steinberg::Linux::IRunLoop {
public:
  CHostPlugFrame() = default;
  ~CHostPlugFrame();
  CHostPlugFrame(const CHostPlugFrame&) = delete;
  CHostPlugFrame& operator=(const CHostPlugFrame&) = delete;

  // Serves the descriptors and timers for about ms milliseconds (0: what is
  // ready now, without waiting). Returns the callbacks run.
  i32 runFor(i32 ms);

  size_t getEventHandlerCount() const noexcept { return handlers_.size(); }
  size_t getTimerCount() const noexcept { return timers_.size(); }
  // Sizes the plug-in asked for through resizeView.
  i32 getResizeRequests() const noexcept { return resizeRequests_; }

  //==== IPlugFrame
  Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

  //==== Linux::IRunLoop
  Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                     Steinberg::Linux::FileDescriptor fd) override;
  Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
  Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                              Steinberg::Linux::TimerInterval milliseconds) override;
  Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

  //==== FUnknown
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
  struct SHandler {
    Steinberg::Linux::IEventHandler* handler = nullptr;
    int fd = -1;
  };
  struct STimer {
    Steinberg::Linux::ITimerHandler* handler = nullptr;
    u64 intervalNs = 0;
    u64 dueNs = 0;
  };

  std::vector<SHandler> handlers_;
  std::vector<STimer> timers_;
  i32 resizeRequests_ = 0;
};

} // namespace kel
