#include "Audio/VST/CVST3MainLoop.h"

#include "Audio/VST/VST3InterfaceId.h"
#include "Platform/CMonotonicClock.h"
#include "Platform/CPosixThread.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <poll.h>

namespace kel {

using namespace Steinberg;

namespace {

std::mutex loopMutex;
CVST3MainLoop* processLoop = nullptr;
i32 processLoopUsers = 0;

} // namespace

CVST3MainLoop* CVST3MainLoop::acquire() {
  std::lock_guard<std::mutex> lock(loopMutex);
  if (processLoop == nullptr) {
    processLoop = new CVST3MainLoop();
    if (CMainLoop::getMain() == nullptr)
      CMainLoop::setMain(processLoop);
  }
  ++processLoopUsers;
  return processLoop;
}

void CVST3MainLoop::release() {
  std::lock_guard<std::mutex> lock(loopMutex);
  if (processLoop == nullptr || --processLoopUsers > 0)
    return;
  if (CMainLoop::getMain() == processLoop)
    CMainLoop::setMain(nullptr);
  delete processLoop;
  processLoop = nullptr;
}

void CVST3MainLoop::detachAtUnload() {
  std::lock_guard<std::mutex> lock(loopMutex);
  if (processLoop != nullptr)
    processLoop->detachRunLoop();
}

CVST3MainLoop::CVST3MainLoop() : thread_(CPosixThread::currentHandle()) {
  postTick_.loop = this;
  postTick_.isPostTick = true;
  postTick_.intervalNs = u64(kPostTickMs) * 1000000u;
}

CVST3MainLoop::~CVST3MainLoop() {
  detachRunLoop();
  for (CTimer* timer : timers_)
    delete timer;
  for (CWatch* watch : watches_)
    delete watch;
}

void CVST3MainLoop::attachRunLoopOf(FUnknown* context) {
  if (context == nullptr || runLoop_ != nullptr)
    return;
  void* found = nullptr;
  if (context->queryInterface(Linux::IRunLoop::iid, &found) == kResultOk && found != nullptr) {
    auto* runLoop = static_cast<Linux::IRunLoop*>(found);
    attachRunLoop(runLoop);
    runLoop->release(); // attachRunLoop holds its own reference
  }
}

void CVST3MainLoop::attachRunLoop(Linux::IRunLoop* runLoop) {
  if (runLoop == nullptr || runLoop_ != nullptr)
    return;
  runLoop->addRef();
  runLoop_ = runLoop;
  registerTimer(postTick_);
  for (CTimer* timer : timers_)
    registerTimer(*timer);
  for (CWatch* watch : watches_)
    registerWatch(*watch);
}

void CVST3MainLoop::detachRunLoop() {
  if (runLoop_ == nullptr)
    return;
  unregisterTimer(postTick_);
  for (CTimer* timer : timers_)
    unregisterTimer(*timer);
  for (CWatch* watch : watches_)
    unregisterWatch(*watch);
  runLoop_->release();
  runLoop_ = nullptr;
}

void CVST3MainLoop::registerTimer(CTimer& timer) {
  if (runLoop_ == nullptr || timer.registered)
    return;
  const u64 ms = std::max<u64>(1, timer.intervalNs / 1000000u);
  timer.registered = runLoop_->registerTimer(&timer, ms) == kResultOk;
}

void CVST3MainLoop::unregisterTimer(CTimer& timer) {
  if (runLoop_ != nullptr && timer.registered)
    runLoop_->unregisterTimer(&timer);
  timer.registered = false;
}

void CVST3MainLoop::registerWatch(CWatch& watch) {
  if (runLoop_ == nullptr || watch.registered)
    return;
  watch.registered = runLoop_->registerEventHandler(&watch, watch.fd) == kResultOk;
}

void CVST3MainLoop::unregisterWatch(CWatch& watch) {
  if (runLoop_ != nullptr && watch.registered)
    runLoop_->unregisterEventHandler(&watch);
  watch.registered = false;
}

void CVST3MainLoop::runWatch(CWatch& watch) {
  runningWatch_ = &watch;
  runningWatchRemoved_ = false;
  watch.proc(watch.context);
  runningWatch_ = nullptr;
  if (runningWatchRemoved_)
    delete &watch;
}

i32 CVST3MainLoop::pollWatches() {
  if (watches_.empty())
    return 0;
  std::vector<pollfd> fds;
  std::vector<u32> ids;
  for (const CWatch* watch : watches_) {
    fds.push_back(pollfd{watch->fd, POLLIN, 0});
    ids.push_back(watch->id);
  }
  if (::poll(fds.data(), fds.size(), 0) <= 0)
    return 0;
  i32 ran = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0)
      continue;
    // An earlier callback may have removed this watch.
    const auto found = std::find_if(watches_.begin(), watches_.end(),
                                    [id = ids[i]](const CWatch* watch) { return watch->id == id; });
    if (found == watches_.end())
      continue;
    runWatch(**found);
    ++ran;
  }
  return ran;
}

i32 CVST3MainLoop::pump() {
  i32 ran = runPostedCalls();
  if (runLoop_ != nullptr)
    return ran;
  ran += pollWatches();
  // Without a run loop the timers run here, each at most once per pump.
  const u64 now = monotonicRawNanoseconds();
  for (size_t i = 0; i < timers_.size(); ++i) {
    CTimer* timer = timers_[i];
    if (timer->dueNs > now)
      continue;
    timer->dueNs = now + timer->intervalNs;
    timer->onTimer();
    ++ran;
  }
  return ran;
}

void PLUGIN_API CVST3MainLoop::CTimer::onTimer() {
  if (isPostTick) {
    loop->runPostedCalls();
    return;
  }
  loop->running_ = this;
  loop->runningRemoved_ = false;
  proc(context);
  loop->running_ = nullptr;
  if (loop->runningRemoved_)
    delete this;
}

tresult PLUGIN_API CVST3MainLoop::CTimer::queryInterface(const TUID interfaceId, void** obj) {
  return answerOwnInterface<Linux::ITimerHandler>(this, interfaceId, obj);
}

void PLUGIN_API CVST3MainLoop::CWatch::onFDIsSet(Linux::FileDescriptor) {
  loop->runPostedCalls();
  loop->runWatch(*this);
}

tresult PLUGIN_API CVST3MainLoop::CWatch::queryInterface(const TUID interfaceId, void** obj) {
  return answerOwnInterface<Linux::IEventHandler>(this, interfaceId, obj);
}

int CVST3MainLoop::addReadWatch(int fd, CallProc proc, void* context, u32& watchId) {
  if (fd < 0)
    return EBADF;
  auto* watch = new (std::nothrow) CWatch();
  if (watch == nullptr)
    return ENOMEM;
  watch->loop = this;
  watch->id = nextWatchId_++;
  if (nextWatchId_ == kNoWatch)
    nextWatchId_ = 1;
  watch->fd = fd;
  watch->proc = proc;
  watch->context = context;
  watches_.push_back(watch);
  registerWatch(*watch);
  if (runLoop_ != nullptr && !watch->registered) {
    watches_.pop_back();
    delete watch;
    return EIO;
  }
  watchId = watch->id;
  return 0;
}

void CVST3MainLoop::removeReadWatch(u32 watchId) {
  const auto found =
      std::find_if(watches_.begin(), watches_.end(), [watchId](const CWatch* watch) { return watch->id == watchId; });
  if (found == watches_.end())
    return;
  CWatch* watch = *found;
  watches_.erase(found);
  unregisterWatch(*watch);
  if (watch == runningWatch_)
    runningWatchRemoved_ = true;
  else
    delete watch;
}

int CVST3MainLoop::addRepeatingTimer(u64 intervalNs, CallProc proc, void* context, u32& timerId) {
  auto* timer = new (std::nothrow) CTimer();
  if (timer == nullptr)
    return ENOMEM;
  timer->loop = this;
  timer->id = nextId_++;
  if (nextId_ == kNoTimer)
    nextId_ = 1;
  timer->intervalNs = std::max<u64>(1, intervalNs);
  timer->dueNs = monotonicRawNanoseconds() + timer->intervalNs;
  timer->proc = proc;
  timer->context = context;
  timers_.push_back(timer);
  registerTimer(*timer);
  timerId = timer->id;
  return 0;
}

void CVST3MainLoop::removeRepeatingTimer(u32 timerId) {
  const auto found =
      std::find_if(timers_.begin(), timers_.end(), [timerId](const CTimer* timer) { return timer->id == timerId; });
  if (found == timers_.end())
    return;
  CTimer* timer = *found;
  timers_.erase(found);
  unregisterTimer(*timer);
  if (timer == running_)
    runningRemoved_ = true; // deleted when its callback returns
  else
    delete timer;
}

bool CVST3MainLoop::isLoopThread() const noexcept {
  return CPosixThread::currentHandle() == thread_;
}

} // namespace kel
