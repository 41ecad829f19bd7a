/*
 * Runs the framework's posted calls, timers and read watches on a VST3 host's Linux run loop,
 * through one loop shared by its users in the process. A post normally writes an eventfd whose
 * handler drains the queue; posts from realtime threads only set a flag and wait for a periodic
 * timer, and posts from a timer callback are served when it returns. Timers and watches stay in
 * lists, so they can be registered whenever a run loop arrives, and pump drives them while there
 * is none. An object removed during its own callback is deleted once that callback returns.
 */
#include "Audio/VST/CVST3MainLoop.h"

#include "Audio/VST/VST3InterfaceId.h"
#include "Core/CLog.h"
#include "Platform/CMonotonicClock.h"
#include "Platform/CPosixThread.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kel {

using namespace Steinberg;

namespace {

// Guards the pointer, the user count and the installing of the loop as the framework's main loop.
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
  // An extra release after the last one finds a null pointer and returns before the count is
  // touched, so it cannot go negative.
  if (processLoop == nullptr || --processLoopUsers > 0)
    return;
  // Cleared only if acquire installed this loop; a main loop that was there before stays.
  if (CMainLoop::getMain() == processLoop)
    CMainLoop::setMain(nullptr);
  delete processLoop;
  processLoop = nullptr;
}

// Takes the loop off the host's run loop whatever the user count; the loop itself lives on until
// its users release it.
void CVST3MainLoop::detachAtUnload() {
  std::lock_guard<std::mutex> lock(loopMutex);
  if (processLoop != nullptr)
    processLoop->detachRunLoop();
}

// The constructing thread becomes the loop thread that isLoopThread compares with, so the first
// acquire belongs on the host's main thread.
CVST3MainLoop::CVST3MainLoop() : thread_(CPosixThread::currentHandle()) {
  // If this fails, the descriptor stays negative and attachRunLoop falls back to the periodic
  // sweep.
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  wake_.loop = this;
  postTick_.loop = this;
  postTick_.kind = CTimer::EKind::kSweep;
  postTick_.intervalNs = u64(kPostTickMs) * 1000000u;
  realtimeWatch_.loop = this;
  realtimeWatch_.kind = CTimer::EKind::kRealtimeWatch;
  realtimeWatch_.intervalNs = u64(kRealtimeWatchMs) * 1000000u;
}

CVST3MainLoop::~CVST3MainLoop() {
  // Must come first: the host still holds pointers to the timers and watches deleted below.
  detachRunLoop();
  for (CTimer* timer : timers_)
    delete timer;
  for (CWatch* watch : watches_)
    delete watch;
  if (wakeFd_ >= 0)
    ::close(wakeFd_);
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
  // The wake-up is registered before anything else because its outcome decides whether the sweep
  // tick has to run permanently.
  if (wakeFd_ >= 0)
    wake_.registered = runLoop_->registerEventHandler(&wake_, wakeFd_) == kResultOk;
  if (!wake_.registered)
    registerTimer(postTick_);
  for (CTimer* timer : timers_)
    registerTimer(*timer);
  for (CWatch* watch : watches_)
    registerWatch(*watch);
  // Follows the timers, since only registered ones count as cover for the realtime watch.
  updateRealtimeWatch();
  // Calls posted before the run loop came wait for its first wake-up.
  if (wake_.registered && hasPostedCalls())
    wakeForPostedCall();
}

// Timers and watches leave the host but stay in their lists, ready for pump or a later attach. The
// run loop pointer is cleared last because the unregister helpers call through it.
void CVST3MainLoop::detachRunLoop() {
  if (runLoop_ == nullptr)
    return;
  if (wake_.registered)
    runLoop_->unregisterEventHandler(&wake_);
  wake_.registered = false;
  unregisterTimer(postTick_);
  unregisterTimer(realtimeWatch_);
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
  // The host counts in whole milliseconds: 16,500,000 ns becomes 16, and 400,000 ns would become 0
  // and is raised to 1.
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
  // Lets removeReadWatch recognise the watch whose callback is running and leave its deletion to
  // this method.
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
  // The callbacks may change watches_, so the pass works from a snapshot and looks each watch up
  // again by id.
  std::vector<pollfd> fds;
  std::vector<u32> ids;
  for (const CWatch* watch : watches_) {
    fds.push_back(pollfd{watch->fd, POLLIN, 0});
    ids.push_back(watch->id);
  }
  // The zero timeout makes this a look without waiting.
  if (::poll(fds.data(), fds.size(), 0) <= 0)
    return 0;
  i32 ran = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    // Errors and hang-ups set revents as well as readable data, so the callback runs for those
    // too.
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

void CVST3MainLoop::wakeForPostedCall() noexcept {
  if (isLogThreadRealtime()) {
    // A flag instead of a write keeps system calls off the realtime thread; servePosted and sweep
    // pick it up.
    realtimePosted_.store(true, std::memory_order_relaxed);
    return;
  }
  // Served when the running timer's callback returns.
  if (inTimerCallback_ && isLoopThread()) {
    postedInTimerCallback_ = true;
    return;
  }
  // One write until the main thread empties the eventfd. The exchange
  // orders this post's queue entry before the main thread's clearing
  // exchange, so a post that skips the write is seen by that run.
  if (wakeFd_ < 0 || wakeWritten_.exchange(true, std::memory_order_acq_rel))
    return;
  const u64 one = 1;
  // Non-blocking: a full counter (never reached) is already a wake-up.
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof(one));
}

i32 CVST3MainLoop::servePosted() {
  if (wakeWritten_.load(std::memory_order_relaxed)) {
    u64 value = 0;
    [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &value, sizeof(value));
    // Cleared after the read and before the queue runs. Clearing first would let the read swallow
    // a new post's wake-up while the flag stayed set, and later posts would then skip their write.
    wakeWritten_.exchange(false, std::memory_order_acq_rel);
  }
  const i32 ran = runPostedCalls();
  // Realtime posts do not write the eventfd, so once one has been seen the sweep tick starts, to
  // catch those that follow. Without the wake-up the tick is already meant to run.
  if (wake_.registered && !postTick_.registered && realtimePosted_.load(std::memory_order_relaxed)) {
    sweepIdleTicks_ = 0;
    registerTimer(postTick_);
  }
  return ran;
}

void CVST3MainLoop::sweep() {
  servePosted();
  if (!wake_.registered)
    return; // the fallback tick stays
  // Taken after the queue has run, so a realtime post landing in between keeps the tick for
  // another round. After kSweepIdleTicks rounds in a row without such a post the tick removes
  // itself.
  if (realtimePosted_.exchange(false, std::memory_order_relaxed))
    sweepIdleTicks_ = 0;
  else if (++sweepIdleTicks_ >= kSweepIdleTicks)
    unregisterTimer(postTick_);
}

void CVST3MainLoop::holdRealtimeWatch() {
  ++realtimeWatchHolds_;
  updateRealtimeWatch();
}

void CVST3MainLoop::releaseRealtimeWatch() {
  // A release without a matching hold is ignored.
  if (realtimeWatchHolds_ > 0)
    --realtimeWatchHolds_;
  updateRealtimeWatch();
}

// Starts or stops the timer that looks for realtime posts while the sweep tick may be off. It has
// to be called after a change to the timers, the holds or the registration of the wake-up.
void CVST3MainLoop::updateRealtimeWatch() {
  // A timer of the watch's interval or shorter looks in often enough.
  const bool covered = std::any_of(timers_.begin(), timers_.end(), [this](const CTimer* timer) {
    // If the watch interval were 50 ms, a registered 30 ms timer would cover it and an 80 ms one
    // would not.
    return timer->registered && timer->intervalNs <= realtimeWatch_.intervalNs;
  });
  // Without the wake-up the sweep timer runs all along.
  if (runLoop_ != nullptr && wake_.registered && realtimeWatchHolds_ > 0 && !covered)
    registerTimer(realtimeWatch_);
  else
    unregisterTimer(realtimeWatch_);
}

void PLUGIN_API CVST3MainLoop::CWake::onFDIsSet(Linux::FileDescriptor) {
  loop->servePosted();
}

tresult PLUGIN_API CVST3MainLoop::CWake::queryInterface(const TUID interfaceId, void** obj) {
  return answerOwnInterface<Linux::IEventHandler>(this, interfaceId, obj);
}

i32 CVST3MainLoop::pump() {
  i32 ran = servePosted();
  // With a run loop attached the host drives timers and watches, and running them here as well
  // would fire them twice.
  if (runLoop_ != nullptr)
    return ran;
  ran += pollWatches();
  // Without a run loop the timers run here, each at most once per pump.
  const u64 now = monotonicRawNanoseconds();
  // The size is read anew each round because callbacks may add or remove timers. A timer added
  // meanwhile is due after now and so waits for a later pump.
  for (size_t i = 0; i < timers_.size(); ++i) {
    CTimer* timer = timers_[i];
    if (timer->dueNs > now)
      continue;
    // Set before the callback, which may delete the timer. Counting from now drops missed
    // intervals: a 10 ms timer served 35 ms late runs once and is next due 10 ms from now.
    timer->dueNs = now + timer->intervalNs;
    timer->onTimer();
    ++ran;
  }
  return ran;
}

void PLUGIN_API CVST3MainLoop::CTimer::onTimer() {
  // Kept in a local because this object may be gone after the callback.
  CVST3MainLoop* owner = loop;
  switch (kind) {
  case EKind::kSweep:
    owner->sweep();
    return;
  case EKind::kRealtimeWatch:
    owner->servePosted();
    return;
  case EKind::kCallback:
    break;
  }
  // Read before the callback, which may remove (and so delete) this timer.
  const bool watches = owner->runLoop_ != nullptr && intervalNs <= owner->realtimeWatch_.intervalNs;
  owner->running_ = this;
  owner->runningRemoved_ = false;
  // Nested: a callback never runs another timer's, but stays safe if one did.
  const bool outer = !owner->inTimerCallback_;
  owner->inTimerCallback_ = true;
  proc(context);
  if (outer)
    owner->inTimerCallback_ = false;
  owner->running_ = nullptr;
  if (owner->runningRemoved_)
    delete this;
  // inTimerCallback_ is already false here, so posts made by the calls served below use the
  // eventfd again instead of waiting for a callback to return.
  const bool posted = outer && owner->postedInTimerCallback_;
  if (outer)
    owner->postedInTimerCallback_ = false;
  // Stands in for the watch timer (updateRealtimeWatch); after the callback,
  // so the calls it runs find this timer's work done. The callback's own
  // posts run here too.
  if (watches || posted)
    owner->servePosted();
}

tresult PLUGIN_API CVST3MainLoop::CTimer::queryInterface(const TUID interfaceId, void** obj) {
  return answerOwnInterface<Linux::ITimerHandler>(this, interfaceId, obj);
}

void PLUGIN_API CVST3MainLoop::CWatch::onFDIsSet(Linux::FileDescriptor) {
  loop->servePosted();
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
  // When the counter wraps to kNoWatch it moves on to 1, so the reserved value is not given out.
  if (nextWatchId_ == kNoWatch)
    nextWatchId_ = 1;
  watch->fd = fd;
  watch->proc = proc;
  watch->context = context;
  watches_.push_back(watch);
  registerWatch(*watch);
  // pump does not poll while a run loop is attached, so a watch the host refused would never fire.
  // It is undone and reported, with watchId left untouched; pop_back removes it because it was
  // just appended.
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
  // runWatch still uses the running watch and deletes it when the callback returns.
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
  // A zero interval becomes 1 ns, so the next due time always lies after the current one.
  timer->intervalNs = std::max<u64>(1, intervalNs);
  timer->dueNs = monotonicRawNanoseconds() + timer->intervalNs;
  timer->proc = proc;
  timer->context = context;
  timers_.push_back(timer);
  registerTimer(*timer);
  // A short enough new timer takes over from the realtime watch, which can then stop.
  updateRealtimeWatch();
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
  // With this timer off the list, the realtime watch may be needed again.
  updateRealtimeWatch();
}

bool CVST3MainLoop::isLoopThread() const noexcept {
  return CPosixThread::currentHandle() == thread_;
}

} // namespace kel
