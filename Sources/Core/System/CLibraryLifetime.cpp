#include "Core/System/CLibraryLifetime.h"

#include "Core/System/CAppData.h"
#include "Core/System/CApplication.h"
#include "Core/CError.h"
#include "Core/Tree/CEventListenerRegistry.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/IO/CResourceMap.h"
#include "Core/System/CSystem.h"
#include "Core/System/CThread.h"
#include "Core/System/CUpdateNotifier.h"
#include "Core/System/CWorkerThreadPool.h"
#include "Platform/CMonotonicClock.h"
#include "Platform/CSpinLock.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/time.h>

namespace kel {

namespace {

// Architectures and platform name of this build; the bundle is found from the
// loaded module (CSystem::initBundlePath), so "_bundle-id" is informative only.
constexpr const char* kBuildAttributeText = "_build-arch-list=x86_64;"
                                            "_build-plat=gcc-linux64;"
                                            "_bundle-id=com.quorvel.trembalorn;"
                                            "_is-release-version=true;"
                                            "_plugin-format=VST3";

// One registered exit handler. The table is constant-initialised and never
// allocates: its last handler runs after the memory pool has gone.
struct CExitHandler {
  const char* name = nullptr;
  void (*run)() = nullptr;
};

constexpr int kMaxExitHandlers = 24;

struct CLifetimeState {
  CExitHandler handlers[kMaxExitHandlers] = {};
  int handlerCount = 0;
  bool loaded = false;
};

// Users take the counter under the lock; the block only gives the seed an
// address that differs from load to load.
struct CRandomSeedSource {
  CSpinLock lock;
  u64 counter = 0;
  u8* block = nullptr;
};

constinit CLifetimeState lifetime;
constinit CRandomSeedSource randomSeed;
constinit std::atomic<u64> startTime{0};
constinit std::atomic<CTreeMap<CString, CString>*> buildAttributes{nullptr};

void logStep(const char* phase, const char* name) {
  char line[256];
  std::snprintf(line, sizeof line, "Library %s: %s", phase, name);
  logMessage(line, true);
}

// Logs the finished set-up step and files its exit handler (null: none).
void setUpDone(const char* name, void (*exitHandler)()) {
  logStep("load", name);
  if (exitHandler == nullptr)
    return;
  // The table is sized for the fixed list of steps below; running out is a
  // programming error, never a run-time condition.
  if (lifetime.handlerCount >= kMaxExitHandlers) {
    std::fprintf(stderr, "Library load: exit handler table full at '%s'; aborting.\n", name);
    std::abort();
  }
  lifetime.handlers[lifetime.handlerCount++] = CExitHandler{name, exitHandler};
}

u64 mix64(u64 x) noexcept {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

//==== set-up and tear-down steps

void seedRandomSource() {
  // A system block, not a pool block: it is freed after the pool has gone.
  randomSeed.block = static_cast<u8*>(std::malloc(1));
  timeval now{};
  gettimeofday(&now, nullptr);
  const u64 seconds = static_cast<u64>(now.tv_sec);
  const u64 microseconds = static_cast<u64>(now.tv_usec);
  const u64 address = static_cast<u64>(reinterpret_cast<std::uintptr_t>(randomSeed.block));
  const CSpinLockGuard guard(randomSeed.lock);
  randomSeed.counter = mix64(mix64(seconds * 0x9E3779B97F4A7C15ull ^ microseconds) ^ address);
}

void releaseRandomSource() {
  std::free(randomSeed.block);
  randomSeed.block = nullptr;
}

void tearDownMemoryPool() {
  memPoolTeardown();
}

void createBuildAttributes() {
  buildAttributes.store(new CTreeMap<CString, CString>(kBuildAttributeText), std::memory_order_release);
}

void destroyBuildAttributes() {
  delete buildAttributes.exchange(nullptr, std::memory_order_acq_rel);
}

void releaseBundlePath() {
  CSystem::releaseBundlePath();
}

void stopIdleWorkers() {
  CWorkerThreadPool::destroyIdleThreads();
}

void releaseResourceMap() {
  CResourceMap::release();
}

void destroyAppDataStores() {
  CAppData::destroyStores();
}

void destroyCreatorRegistry() {
  CCreatorRegistry::destroy();
}

void destroyListenerRegistryIds() {
  CEventListenerRegistry::destroyRegistryIdMap();
}

void releaseSharedTree() {
  CObject* root = CObject::getSharedTreeRoot();
  if (root == nullptr)
    return;
  root->releaseObject();
  CObject::setSharedTreeRoot(nullptr);
}

} // namespace

//==== load and unload

void libraryLoad() {
  if (lifetime.loaded)
    return;
  lifetime.loaded = true;
  lifetime.handlerCount = 0;

  startTime.store(monotonicRawNanoseconds(), std::memory_order_release);
  setUpDone("start time", nullptr);

  seedRandomSource();
  setUpDone("random seed source", &releaseRandomSource);

  // The size classes are constant-initialised (the pool serves blocks before
  // any static constructor runs) and the tear-down puts them back into that
  // state, so only the exit handler is filed here; it runs last but one.
  setUpDone("memory pool", &tearDownMemoryPool);

  resetProfilerSlots();
  setUpDone("profiler slots", &logProfilerReport);

  CWorkerThreadPool::initProcessorCount();
  setUpDone("processor count", nullptr);

  createBuildAttributes();
  setUpDone("build attributes", &destroyBuildAttributes);

  // Empty until start-up fills it.
  setUpDone("bundle path", &releaseBundlePath);

  setUpDone("thread-name registry", &destroyThreadNameRegistry);
  setUpDone("idle worker list", &stopIdleWorkers);

  createUpdateNotifierTable();
  setUpDone("live-notifier table", &destroyUpdateNotifierTable);

  setUpDone("resource map", &releaseResourceMap);

  CAppData::createStores();
  setUpDone("application-data stores", &destroyAppDataStores);

  // The shared tree is released before the registries: its objects point at
  // the handler tables of their class infos until they are gone.
  setUpDone("listener-registry identifiers", &destroyListenerRegistryIds);
  setUpDone("creator registry", &destroyCreatorRegistry);
  CObject::setSharedTreeRoot(nullptr);
  setUpDone("shared tree", &releaseSharedTree);

  if (CError* error = startApplication())
    CSystem::reportError(&error);
  setUpDone("application", &stopApplication);
}

void libraryUnload() {
  if (!lifetime.loaded)
    return;
  while (lifetime.handlerCount > 0) {
    const CExitHandler handler = lifetime.handlers[--lifetime.handlerCount];
    logStep("unload", handler.name);
    handler.run();
  }
  startTime.store(0, std::memory_order_release);
  lifetime.loaded = false;
}

bool isLibraryLoaded() noexcept {
  return lifetime.loaded;
}

//==== start time

u64 getLibraryStartTime() noexcept {
  return startTime.load(std::memory_order_acquire);
}

f64 getSecondsSinceLoad() noexcept {
  return static_cast<f64>(monotonicRawNanoseconds() - getLibraryStartTime()) * 1e-9;
}

//==== random seeds

u64 takeRandomSeed() noexcept {
  const CSpinLockGuard guard(randomSeed.lock);
  return ++randomSeed.counter;
}

//==== build attributes

const CTreeMap<CString, CString>* getBuildAttributes() noexcept {
  return buildAttributes.load(std::memory_order_acquire);
}

const CString* findBuildAttribute(const CString& key) {
  const CTreeMap<CString, CString>* map = getBuildAttributes();
  return map != nullptr ? map->lookup(key) : nullptr;
}

} // namespace kel
