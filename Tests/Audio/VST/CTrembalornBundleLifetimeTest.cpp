// The product's bundle through a host's sessions: loaded and unloaded again
// and again in one process, as a host that scans, opens and closes sessions
// does, each unload giving back everything the load and its instances took
// from the host's heap; and two instances of one module run in series and
// taken down in each order hosts use.

#include "CBundleTestSupport.h"

#include <gtest/gtest.h>

#include "CAttachedEditor.h"

#include <malloc.h>
#include <unistd.h>

#if defined(KEL_BUNDLE_SANITIZED)
// The sanitizer runtime's count of the bytes its allocator has handed out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace {

using bundletest::CSignal;
using bundletest::drums;
using bundletest::setupOf;
using bundletest::takeLines;

// Bytes the process holds in memory now.
size_t residentBytes() {
  size_t pages = 0;
  size_t resident = 0;
  if (FILE* file = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(file, "%zu %zu", &pages, &resident) != 2)
      resident = 0;
    std::fclose(file);
  }
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Bytes handed out by the allocator and not given back. AddressSanitizer
// replaces the allocator (and the pool then passes every block through to
// it), so there its own count is the meaningful one.
size_t heapInUse() {
#if defined(KEL_BUNDLE_SANITIZED)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// One host session: the library loaded, an instance made, a few blocks
// processed, the instance released and the library unloaded. loaded, when
// given, receives the heap in use and the resident bytes while the instance
// lives.
void loadProcessUnload(const CSignal& input, size_t* loadedInUse = nullptr, size_t* loadedResident = nullptr) {
  CVST3HostModule module;
  ASSERT_EQ(takeLines(module.load(KEL_PLUGIN_BUNDLE)), "");
  {
    CVST3HostPlugin plugin;
    ASSERT_EQ(takeLines(plugin.create(module)), "");
    ASSERT_EQ(takeLines(plugin.setup(setupOf(48000.0, 512, true))), "");
    std::vector<std::vector<f64>> output;
    ASSERT_EQ(takeLines(plugin.render(input, output, {512}, {})), "");
    if (loadedInUse != nullptr)
      *loadedInUse = heapInUse();
    if (loadedResident != nullptr)
      *loadedResident = residentBytes();
  }
  module.unload();
}

// A host that opens and closes sessions loads and unloads the library again
// and again: after the first cycles (the host's own one-time allocations,
// the loader's and the standard library's), each cycle leaves the heap where
// it was. The first cycles are left out of the comparison.
TEST(CTrembalornBundleLoadCycles, TheHeapStaysFlatOverManyLoadsAndTheUnloadReturnsThePoolsMemory) {
#if defined(KEL_BUNDLE_SANITIZED)
  constexpr int kCycles = 30; // each cycle is several times slower there
#else
  constexpr int kCycles = 100;
#endif
  const CSignal input = drums(4 * 512, 48000.0);
  size_t afterTen = 0;
  size_t loadedInUse = 0;
  size_t loadedResident = 0;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    if (cycle < kCycles)
      ASSERT_NO_FATAL_FAILURE(loadProcessUnload(input));
    else
      ASSERT_NO_FATAL_FAILURE(loadProcessUnload(input, &loadedInUse, &loadedResident));
    if (cycle == 10)
      afterTen = heapInUse();
  }
  const size_t afterAll = heapInUse();
  const size_t residentAfter = residentBytes();
  // A few hundred bytes a cycle at most (what the loader keeps for the
  // library's name and the like comes and goes); a leak of a cycle's tables
  // is tens of kilobytes each time.
#if defined(KEL_BUNDLE_SANITIZED)
  // The sanitizer's count grows by about 6 kB a cycle with the instrumented
  // library (the release build's heap does not move), so the bound there only
  // catches a cycle's tables left behind, tens of kilobytes each time.
  constexpr size_t kBound = (kCycles - 10) * 16 * 1024;
#else
  constexpr size_t kBound = 96 * 1024;
#endif
  EXPECT_LT(afterAll, afterTen + kBound) << "after cycle 10: " << afterTen << ", after cycle " << kCycles << ": "
                                         << afterAll;
#if !defined(KEL_BUNDLE_SANITIZED)
  // The pool's chunks go back to the system with the unload, not only to the
  // allocator's free lists: the process shrinks by most of what the library
  // held. (Under AddressSanitizer the pool has no chunks and the sanitizer's
  // quarantine keeps freed memory on purpose.)
  ASSERT_GT(loadedInUse, afterAll);
  const size_t libraryHeap = loadedInUse - afterAll;
  EXPECT_GT(libraryHeap, size_t{4} << 20) << "the instance should hold megabytes of pool chunks";
  EXPECT_LT(residentAfter + libraryHeap / 2, loadedResident)
      << "resident with the instance: " << loadedResident << ", after the unload: " << residentAfter
      << ", heap the library held: " << libraryHeap;
#else
  (void)loadedResident;
  (void)residentAfter;
#endif
}

using ETeardown = CVST3HostPlugin::ETeardown;

struct STeardownCase {
  const char* name;
  bool firstGoesFirst; // A is taken down before B
  ETeardown order;
  bool withEditors;
};

// Both instances processed on one audio thread, block by block in turn, the
// way a host runs a chain of two effects: A's output is B's input.
void processInSeries(CVST3HostPlugin& a, CVST3HostPlugin& b, const CSignal& input, i32 blockSize) {
  std::thread audio([&] {
    CSignal middle = input;
    CSignal output = input;
    const i64 length = static_cast<i64>(input[0].size());
    for (i64 start = 0; start + blockSize <= length; start += blockSize) {
      const f64* in[2] = {input[0].data() + start, input[1].data() + start};
      f64* mid[2] = {middle[0].data() + start, middle[1].data() + start};
      f64* out[2] = {output[0].data() + start, output[1].data() + start};
      a.renderBlock(in, nullptr, mid, blockSize, start, nullptr, 0);
      b.renderBlock(mid, nullptr, out, blockSize, start, nullptr, 0);
    }
  });
  audio.join();
}

class CTrembalornTwoInstancesThreads : public testing::TestWithParam<STeardownCase> {};

// Two instances from one module, processed in series, perhaps with their
// editors shown and closed, then taken down in the host's order with the
// module unloaded last. Under AddressSanitizer a block freed twice or used
// after its free in any of the orders ends the run.
TEST_P(CTrembalornTwoInstancesThreads, TearDownInTheHostsOrderLeavesNothingFreedTwice) {
  const STeardownCase& row = GetParam();
  std::unique_ptr<CX11ClipboardTestLock> displayLock;
  if (row.withEditors) {
    REQUIRE_DISPLAY();
    displayLock = std::make_unique<CX11ClipboardTestLock>();
  }
  bundletest::CPrivateSettingsFolder settings;
  const CSignal input = drums(16 * 256, 48000.0);

  CVST3HostModule module;
  ASSERT_EQ(takeLines(module.load(KEL_PLUGIN_BUNDLE)), "");
  {
    CVST3HostPlugin a;
    CVST3HostPlugin b;
    CVST3HostPlugin::SSetup live = setupOf(48000.0, 256, true);
    live.offline = false;
    for (CVST3HostPlugin* plugin : {&a, &b}) {
      ASSERT_EQ(takeLines(plugin->create(module)), "");
      ASSERT_EQ(takeLines(plugin->setup(live)), "");
    }
    processInSeries(a, b, input, 256);
    if (row.withEditors) {
      auto editorA = std::make_unique<CAttachedEditor>(a);
      auto editorB = std::make_unique<CAttachedEditor>(b);
      editorA->attach();
      editorB->attach();
      ASSERT_FALSE(HasFatalFailure());
      processInSeries(a, b, input, 256);
      editorA->frame.runFor(100);
      // Closed in the order the instances go, each with its frame.
      (row.firstGoesFirst ? editorA : editorB).reset();
      processInSeries(a, b, input, 256);
      (row.firstGoesFirst ? editorB : editorA).reset();
    }
    processInSeries(a, b, input, 256);
    (row.firstGoesFirst ? a : b).shutdown(row.order);
    (row.firstGoesFirst ? b : a).shutdown(row.order);
  }
  module.unload();
}

INSTANTIATE_TEST_SUITE_P(
    Orders, CTrembalornTwoInstancesThreads,
    testing::Values(STeardownCase{"AThenB", true, ETeardown::kSdk, false},
                    STeardownCase{"BThenA", false, ETeardown::kSdk, false},
                    STeardownCase{"AThenBComponentFirst", true, ETeardown::kComponentFirst, false},
                    STeardownCase{"BThenAComponentFirst", false, ETeardown::kComponentFirst, false},
                    STeardownCase{"AThenBControllerFirst", true, ETeardown::kControllerFirst, false},
                    STeardownCase{"BThenAControllerFirst", false, ETeardown::kControllerFirst, false},
                    STeardownCase{"BThenAWithEditors", false, ETeardown::kControllerFirst, true}),
    [](const testing::TestParamInfo<STeardownCase>& row) { return std::string(row.param.name); });

} // namespace
} // namespace kel
