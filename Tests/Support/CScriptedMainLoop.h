#pragma once
// A main loop driven entirely by the test: timers fire when the test says,
// posted calls run when the test says. Records every timer installed.

#include "Core/System/CMainLoop.h"

#include <map>
#include <vector>

namespace kel::test {

class CScriptedMainLoop final : public CMainLoop {
public:
  struct Timer {
    u64 intervalNs = 0;
    CallProc proc = nullptr;
    void* context = nullptr;
  };

  // Fires every installed timer once, in installation order.
  void fireTimers() {
    const std::map<u32, Timer> snapshot = timers;
    for (const auto& [id, timer] : snapshot) {
      if (timers.count(id) != 0)
        timer.proc(timer.context);
    }
  }
  // Runs the calls posted so far (and those they post).
  int runPosted() {
    int ran = 0;
    while (const int step = runPostedCalls())
      ran += step;
    return ran;
  }

  std::map<u32, Timer> timers;
  std::vector<u64> installedIntervalsNs;
  int removals = 0;
  int failWith = 0; // errno the next installations fail with

protected:
  int addRepeatingTimer(u64 intervalNs, CallProc proc, void* context, u32& timerId) override {
    if (failWith != 0)
      return failWith;
    timerId = ++lastId_;
    timers[timerId] = Timer{intervalNs, proc, context};
    installedIntervalsNs.push_back(intervalNs);
    return 0;
  }
  void removeRepeatingTimer(u32 timerId) override {
    removals += static_cast<int>(timers.erase(timerId));
  }
  bool isLoopThread() const noexcept override { return true; }

private:
  u32 lastId_ = kNoTimer;
};

} // namespace kel::test
