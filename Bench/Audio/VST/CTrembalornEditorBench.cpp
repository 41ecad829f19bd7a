// The product's editor as a host shows it, on the X display of DISPLAY
// (Xvfb will do), attached through the VST3 interfaces to a window of the
// offline host's own and served by the host's run loop on this thread.
//
// - Idle with the meters running: a live instance gets 10 ms blocks of a
//   1 kHz sine, the host's run loop turning 10 ms between blocks, so the
//   meters and the spectrum move at the editor's 40 frames per second.
//   Counters: "ui_thread_pct", this thread's CPU inside the run loop (the
//   editor's timers, layout and frame preparation) as a share of one core;
//   "workers_pct", the CPU of the process's other threads (the render jobs
//   that draw, and the plug-in's helpers), as a share of one core; and the
//   counters of the next case ("ui_wakeups_per_s" here also counts the
//   100 wake-ups a second of the blocks' own 10 ms turns).
// - Idle with nothing changing: no audio, no pointer; the host's run loop
//   turns 100 ms at a time. Counters: "ui_thread_pct" as above,
//   "process_pct" the whole process's CPU as a share of one core,
//   "ui_wakeups_per_s" how often this thread was switched out (voluntary
//   and involuntary context switches: each return from the run loop's poll
//   is one), "process_wakeups_per_s" the same summed over every thread, and
//   "loop_callbacks_per_s" the timer and descriptor callbacks the host's run
//   loop made.
// - A knob drag: the pointer (XTest, through the library xdotool uses) holds
//   band 1's threshold knob and moves a unit per frame, up and back down;
//   "cpu_ms_per_frame" is the process's CPU per 25 ms frame period and
//   "ui_thread_ms_per_frame" this thread's share of it.
//
// The baselines run the same loops with the host's window open and no
// editor in it: what the host, the audio and the pointer cost by themselves.
// The editor's settings come from a folder of the run's own.

#include "CHostEditorWindow.h"
#include "CHostPlugFrame.h"
#include "CVST3HostModule.h"
#include "CVST3HostPlugin.h"

#include "Core/CError.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;

// Before anything loads the bundle: the plug-in works out its settings
// folders once.
[[maybe_unused]] const bool gPrivateSettings = [] {
  char folder[] = "/tmp/kel-editor-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr)
    return false;
  setenv("XDG_CONFIG_HOME", folder, 1);
  static const std::string kept = folder;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(kept, ignored);
  });
  return true;
}();

f64 cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<f64>(t.tv_sec) + 1e-9 * static_cast<f64>(t.tv_nsec);
}

f64 wallSeconds() { return cpuSeconds(CLOCK_MONOTONIC); }

CVST3HostModule* editorBundle() {
  static CVST3HostModule* module = [] {
    auto* made = new CVST3HostModule;
    if (CError* error = made->load(KEL_PLUGIN_BUNDLE)) {
      CString text;
      takeErrorText(error, text, true);
      std::fprintf(stderr, "loading the bundle: %s\n", text.toStdString().c_str());
      std::abort();
    }
    return made;
  }();
  return module;
}

// A live instance at 48 kHz with, when asked, its editor attached in the
// host's window; everything goes again with the record.
struct CShownEditor {
  CVST3HostPlugin plugin;
  CHostPlugFrame frame;
  CHostEditorWindow window;
  IPlugView* view = nullptr;
  std::string error;

  explicit CShownEditor(bool withEditor) {
    if (std::getenv("DISPLAY") == nullptr) {
      error = "DISPLAY is not set: the editor needs an X server (Xvfb)";
      return;
    }
    CVST3HostPlugin::SSetup setup;
    setup.sampleRate = 48000.0;
    setup.maxBlockSize = 4096;
    setup.is64 = true;
    setup.offline = false;
    if (CError* made = plugin.create(*editorBundle())) {
      destroyError(made);
      error = "the instance was not made";
      return;
    }
    if (CError* set = plugin.setup(setup)) {
      destroyError(set);
      error = "the instance was not set up";
      return;
    }
    if (CError* opened = window.open(758, 663, 0xFF00FF)) {
      destroyError(opened);
      error = "the host's window did not open";
      return;
    }
    if (!withEditor)
      return;
    view = plugin.controller()->createView(Vst::ViewType::kEditor);
    if (view == nullptr) {
      error = "no editor view";
      return;
    }
    view->setFrame(&frame);
    if (view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window.parentId())),
                       kPlatformTypeX11EmbedWindowID) != kResultOk) {
      error = "the editor refused the host's window";
      return;
    }
    frame.runFor(500);
  }
  ~CShownEditor() {
    if (view != nullptr) {
      view->removed();
      view->setFrame(nullptr);
      view->release();
    }
  }
};

// Renders ms of a 1 kHz sine in 10 ms blocks with the run loop turning 10 ms
// after each; the CPU this thread spends inside the run loop is added to ui,
// the run loop's callbacks to callbacks.
void playAndServe(CShownEditor& shown, i32 ms, i64& position, f64& ui, i64& callbacks) {
  constexpr i32 kBlock = 480;
  std::vector<f64> in(kBlock), outLeft(kBlock), outRight(kBlock);
  const f64* inputs[] = {in.data(), in.data()};
  f64* outputs[] = {outLeft.data(), outRight.data()};
  for (i32 block = 0; block < ms / 10; ++block) {
    for (i32 i = 0; i < kBlock; ++i)
      in[static_cast<size_t>(i)] = 0.5 * std::sin(2.0 * 3.14159265358979 * 1000.0 *
                                                   static_cast<f64>(position + i) / 48000.0);
    shown.plugin.renderBlock(inputs, nullptr, outputs, kBlock, position, nullptr, 0);
    position += kBlock;
    const f64 before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    callbacks += shown.frame.runFor(10);
    ui += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
  }
}

// Context switches of this thread, voluntary and involuntary.
i64 threadWakeups() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Context switches summed over the process's threads (those alive now).
i64 processWakeups() {
  i64 total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr)
    return 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.')
      continue;
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/status";
    FILE* status = std::fopen(path.c_str(), "r");
    if (status == nullptr)
      continue;
    char line[256];
    long long value = 0;
    while (std::fgets(line, sizeof(line), status) != nullptr)
      if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &value) == 1 ||
          std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &value) == 1)
        total += value;
    std::fclose(status);
  }
  closedir(tasks);
  return total;
}

// With KEL_EDITOR_BENCH_SCREENSHOT set to a PNG file's path, the editor's
// window as the meters' run ends: a sine of steady level gives the same
// picture run after run, so two builds' pictures can be compared.
void saveScreenshot(CShownEditor& shown, bool hidden) {
  const char* path = std::getenv("KEL_EDITOR_BENCH_SCREENSHOT");
  if (path == nullptr || shown.view == nullptr || hidden)
    return;
  std::vector<u32> pixels;
  i32 width = 0, height = 0;
  if (!shown.window.capture(pixels, width, height))
    return;
  if (CError* error = CHostEditorWindow::savePng(path, pixels, width, height))
    destroyError(error);
}

// hidden: the host unmaps its window with the editor attached, as a host
// closing its plug-in window without removing the view does.
void idleWithMeters(benchmark::State& state, bool withEditor, bool hidden = false) {
  CShownEditor shown(withEditor);
  if (!shown.error.empty()) {
    state.SkipWithError(shown.error.c_str());
    return;
  }
  i64 position = 0;
  f64 ui = 0.0;
  i64 callbacks = 0;
  playAndServe(shown, 500, position, ui, callbacks); // the meters are moving
  if (hidden) {
    auto* display = static_cast<Display*>(shown.window.display());
    XUnmapWindow(display, static_cast<Window>(shown.window.parentId()));
    XSync(display, False);
    playAndServe(shown, 500, position, ui, callbacks);
  }
  ui = 0.0;
  callbacks = 0;
  const f64 wall0 = wallSeconds();
  const f64 process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const f64 thread0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const i64 threadWakeups0 = threadWakeups();
  const i64 processWakeups0 = processWakeups();
  for (auto _ : state)
    playAndServe(shown, 1000, position, ui, callbacks);
  const f64 wall = wallSeconds() - wall0;
  const f64 process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
  const f64 others = process - (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0);
  state.counters["ui_thread_pct"] = 100.0 * ui / wall;
  state.counters["workers_pct"] = 100.0 * others / wall;
  state.counters["process_pct"] = 100.0 * process / wall;
  state.counters["ui_wakeups_per_s"] = static_cast<f64>(threadWakeups() - threadWakeups0) / wall;
  state.counters["process_wakeups_per_s"] = static_cast<f64>(processWakeups() - processWakeups0) / wall;
  state.counters["loop_callbacks_per_s"] = static_cast<f64>(callbacks) / wall;
  saveScreenshot(shown, hidden);
}

void idleNothingChanging(benchmark::State& state, bool withEditor) {
  CShownEditor shown(withEditor);
  if (!shown.error.empty()) {
    state.SkipWithError(shown.error.c_str());
    return;
  }
  shown.frame.runFor(1000); // whatever opening started has settled
  f64 ui = 0.0;
  i64 callbacks = 0;
  const f64 wall0 = wallSeconds();
  const f64 process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const i64 threadWakeups0 = threadWakeups();
  const i64 processWakeups0 = processWakeups();
  for (auto _ : state) {
    for (i32 turn = 0; turn < 10; ++turn) {
      const f64 before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      callbacks += shown.frame.runFor(100);
      ui += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
    }
  }
  const f64 wall = wallSeconds() - wall0;
  state.counters["ui_thread_pct"] = 100.0 * ui / wall;
  state.counters["process_pct"] = 100.0 * (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) / wall;
  state.counters["ui_wakeups_per_s"] = static_cast<f64>(threadWakeups() - threadWakeups0) / wall;
  state.counters["process_wakeups_per_s"] = static_cast<f64>(processWakeups() - processWakeups0) / wall;
  state.counters["loop_callbacks_per_s"] = static_cast<f64>(callbacks) / wall;
}

void BM_EditorIdleNothingChanging(benchmark::State& state) { idleNothingChanging(state, true); }
BENCHMARK(BM_EditorIdleNothingChanging)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_HostLoopIdleNoEditorBaseline(benchmark::State& state) { idleNothingChanging(state, false); }
BENCHMARK(BM_HostLoopIdleNoEditorBaseline)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_EditorIdleWithMetersRunning(benchmark::State& state) { idleWithMeters(state, true); }
BENCHMARK(BM_EditorIdleWithMetersRunning)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_EditorHiddenWithMetersFed(benchmark::State& state) { idleWithMeters(state, true, true); }
BENCHMARK(BM_EditorHiddenWithMetersFed)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_HostLoopWithAudioNoEditorBaseline(benchmark::State& state) { idleWithMeters(state, false); }
BENCHMARK(BM_HostLoopWithAudioNoEditorBaseline)->Iterations(5)->Unit(benchmark::kMillisecond);

// The pointer through XTest, found at run time: the library is there
// wherever xdotool is, its headers need not be. It stays loaded: it hooks
// the close of every display it faked events on.
struct CFakePointer {
  using Motion = int (*)(Display*, int, int, int, unsigned long);
  using Button = int (*)(Display*, unsigned, int, unsigned long);
  void* library = dlopen("libXtst.so.6", RTLD_NOW);
  Motion motion = library != nullptr ? reinterpret_cast<Motion>(dlsym(library, "XTestFakeMotionEvent")) : nullptr;
  Button button = library != nullptr ? reinterpret_cast<Button>(dlsym(library, "XTestFakeButtonEvent")) : nullptr;
  bool usable() const { return motion != nullptr && button != nullptr; }
};

// Band 1's compressor threshold knob, in layout units at scale 1.0.
constexpr int kKnobX = 35;
constexpr int kKnobY = 360;

void knobDrag(benchmark::State& state, bool withEditor) {
  CShownEditor shown(withEditor);
  CFakePointer pointer;
  if (!shown.error.empty() || !pointer.usable()) {
    state.SkipWithError(shown.error.empty() ? "libXtst.so.6 is needed" : shown.error.c_str());
    return;
  }
  auto* display = static_cast<Display*>(shown.window.display());
  int originX = 0;
  int originY = 0;
  Window child = 0;
  XTranslateCoordinates(display, static_cast<Window>(shown.window.parentId()), DefaultRootWindow(display), 0, 0,
                        &originX, &originY, &child);
  const int screen = DefaultScreen(display);
  pointer.motion(display, screen, originX + kKnobX, originY + kKnobY, 0);
  pointer.button(display, 1, True, 0);
  XFlush(display);
  shown.frame.runFor(100);
  // Up 40 units a unit per frame, then back down, over and over.
  i64 frames = 0;
  f64 ui = 0.0;
  const f64 process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  for (auto _ : state) {
    const i64 step = frames % 80;
    const int y = kKnobY - static_cast<int>(step < 40 ? step : 80 - step);
    pointer.motion(display, screen, originX + kKnobX, originY + y, 0);
    XFlush(display);
    const f64 before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    shown.frame.runFor(25);
    ui += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
    ++frames;
  }
  const f64 process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
  pointer.button(display, 1, False, 0);
  XFlush(display);
  shown.frame.runFor(100);
  state.counters["cpu_ms_per_frame"] = 1000.0 * process / static_cast<f64>(frames);
  state.counters["ui_thread_ms_per_frame"] = 1000.0 * ui / static_cast<f64>(frames);
}

void BM_EditorKnobDrag(benchmark::State& state) { knobDrag(state, true); }
BENCHMARK(BM_EditorKnobDrag)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_PointerDragNoEditorBaseline(benchmark::State& state) { knobDrag(state, false); }
BENCHMARK(BM_PointerDragNoEditorBaseline)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kel
