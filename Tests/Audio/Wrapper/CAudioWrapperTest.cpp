// The plug-in wrapper: set-up from the shared document, the block loop with
// its sub-blocks, sample formats, priming and denormal noise, host state and
// program-change notices, automatic routing and channel labels, the editor
// size and edit gestures, and the latency notice.

#include "Support/CAudioWrapperTestSupport.h"

#include "Support/CLogTestSupport.h"
#include "Audio/Graph/CAudioDenormalNoise.h"
#include "Audio/Params/CAudioParamUndo.h"
#include "Audio/Processes/CModNode.h"
#include "Core/System/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Platform/CPollMainLoop.h"
#include "Support/CRealtimeCounter.h"
#include "Support/CWaitUntil.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

namespace kel {
namespace {

using namespace wrappertest;

using decltest::firstLine;

// One block through the instance: n samples of 64-bit planar input, all
// channels value v, into per-channel output buffers.
struct CPlanarBlock {
  CPlanarBlock(i32 channels, i32 n, f64 v) : in(channels, std::vector<f64>(n, v)), out(channels, std::vector<f64>(n, -1)) {
    for (i32 c = 0; c < channels; ++c) {
      inPtr.push_back(in[c].data());
      outPtr.push_back(out[c].data());
    }
  }
  std::vector<std::vector<f64>> in, out;
  std::vector<void*> inPtr, outPtr;
};

//==== set-up

TEST_F(CWrapperTest, InitBuildsTheInstanceFromTheEmbeddedDocumentAndLogsItsTime) {
  test::CRecordingConsole console;
  CTestWrapper* w = build();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(str(w->getAppName()), "Wrapped");
  EXPECT_EQ(str(w->getVendorName()), "Quorvel");
  EXPECT_EQ(w->getPluginCode(), 0x54725770u); // 'T' 'r' 'W' 'p'
  EXPECT_EQ(w->getVersionMajor(), 1);
  EXPECT_EQ(w->getVersionMinor(), 12);
  EXPECT_EQ(w->getVersionBuild(), 3);
  EXPECT_TRUE(w->hasTail());
  EXPECT_DOUBLE_EQ(w->getTailSeconds(), 0.5);
  EXPECT_EQ(w->getInternalChannelCount(), 8);
  EXPECT_EQ(w->getGroupCount(), 4);
  ASSERT_NE(w->getMainProcess(), nullptr);
  ASSERT_NE(w->getOutputModule(), nullptr);
  EXPECT_EQ(str(w->getMainProcess()->getFullName()), "plugin.modMain");
  ASSERT_EQ(w->getExtParamList()->count(), 2);
  EXPECT_EQ(w->getExtParamList()->getExtParam(1)->getHostBridge(), w);
  EXPECT_EQ(w->getExtParamList()->getExtParam(1)->getHostIndex(), 1u);
  bool logged = false;
  for (const std::string& line : console.lines)
    logged = logged || line.rfind("CAudioWrapper init time: ", 0) == 0;
  EXPECT_TRUE(logged);
  EXPECT_FALSE(w->isReady());
  w->completeInit();
  EXPECT_TRUE(w->isReady());
  EXPECT_FALSE(w->getEnv()->isProcessing());
}

TEST_F(CWrapperTest, ProjectAttributesAreCheckedWithTheirMessages) {
  struct Case {
    const char* attr;
    const char* value;
    const char* message; // null: passes
  };
  const Case cases[] = {
      {"app-name", "", "Plug-in name is empty."},
      {"app-vendor", "", "Vendor name is empty."},
      {"plugin-intchannel-count", "0", "Invalid 'plugin-intchannel-count' attribute value."},
      {"plugin-intchannel-count", "17", "Invalid 'plugin-intchannel-count' attribute value."},
      {"plugin-intchannel-count", "1", nullptr},
      {"plugin-intchannel-count", "16", nullptr},
      {"plugin-group-count", "0", "Invalid 'plugin-group-count' attribute value."},
      {"plugin-group-count", "9", "Invalid 'plugin-group-count' attribute value."},
      {"plugin-group-count", "8", nullptr},
      {"plugin-code", "TrW", "Invalid plug-in code in string 'TrW'."},
      {"plugin-code", "TrWpx", "Invalid plug-in code in string 'TrWpx'."},
      {"app-version", "1", "Invalid version specification in string '1'."},
      {"app-version", "1.2.3.4", "Invalid version specification in string '1.2.3.4'."},
      {"app-version", "1.x", "Invalid version specification in string '1.x'."},
      {"app-version", "1..12", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attr) + "=" + c.value);
    project({{c.attr, c.value}});
    std::string error;
    CTestWrapper* w = build(&error);
    if (c.message == nullptr) {
      EXPECT_NE(w, nullptr) << error;
    } else {
      EXPECT_EQ(firstLine(error), c.message);
      EXPECT_NE(error.find("CAudioWrapper"), std::string::npos) << error;
    }
  }
  project({{"app-version", "1..12"}, {"plugin-tail", "soon"}});
  CTestWrapper* w = build();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->getVersionMinor(), 12);
  EXPECT_EQ(w->getVersionBuild(), 0);
  EXPECT_DOUBLE_EQ(w->getTailSeconds(), 0.4);
  project({{"plugin-tail", ""}});
  w = build();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->hasTail());
}

TEST_F(CWrapperTest, GraphDeclarationsAndTheApplicationAreRequired) {
  // An output declaration that is not an output process fails after both
  // processes were made; deleting the instance releases them.
  replaceShared("modOutput", "audio:modNode", "audio");
  std::string error;
  EXPECT_EQ(build(&error), nullptr);
  EXPECT_EQ(firstLine(error),
            "Output process object 'shared::audio.modOutput' is not of required 'CModOutput' type.");
  wrappers_.clear();

  shared_->findObject(CString("audio.modMain"))->releaseObject();
  EXPECT_EQ(build(&error), nullptr);
  EXPECT_EQ(firstLine(error).rfind("Unable to find object 'shared::audio.modMain'", 0), 0u) << error;

  stopApplication();
  EXPECT_EQ(build(&error), nullptr);
  EXPECT_EQ(firstLine(error), "No application object created.");
}

TEST_F(CWrapperTest, InstancesTakeSuccessiveNoiseSeeds) {
  CTestWrapper* a = make();
  CTestWrapper* b = make();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->getNoiseState(0).a, b->getNoiseState(0).a);
  EXPECT_NE(a->getNoiseState(0).a, a->getNoiseState(1).a);
}

//==== block loop

TEST_F(CWrapperTest, SubBlocksEndAtEventOffsetsAndAtMostEvery512Samples) {
  struct Case {
    const char* label;
    std::vector<i32> offsets;
    std::vector<u32> lengths;
    std::vector<std::pair<i32, u32>> applied; // (offset, samples before it)
  };
  const Case cases[] = {
      {"no events", {}, {512, 488}, {}},
      {"event at 100", {100}, {100, 512, 388}, {{100, 100}}},
      {"events at 0 and 600", {600, 0}, {512, 88, 400}, {{0, 0}, {600, 600}}},
      {"event at the block's end", {1000}, {512, 488}, {}},
      {"negative offset clamped to 0", {-5}, {512, 488}, {{0, 0}}},
  };
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  w->startProcessing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CScaleModule::lengths().clear();
    w->applied.clear();
    for (i32 offset : c.offsets)
      w->addHostEvent(CAudioHostEvent{offset, CAudioHostEvent::kParamChange, 0, 0.1});
    CPlanarBlock block(1, 1000, 0.5);
    w->processBlock(block.inPtr.data(), block.outPtr.data(), 1000);
    EXPECT_EQ(CScaleModule::lengths(), c.lengths);
    std::vector<std::pair<i32, u32>> applied;
    for (const auto& [offset, before] : w->applied)
      applied.emplace_back(std::max(offset, 0), before);
    EXPECT_EQ(applied, c.applied);
  }
  // The event at 1000 is gone: the next block applies nothing.
  w->applied.clear();
  CPlanarBlock block(1, 10, 0.5);
  w->processBlock(block.inPtr.data(), block.outPtr.data(), 10);
  EXPECT_TRUE(w->applied.empty());
}

TEST_F(CWrapperTest, AppliedEventsReachTheGraphAtTheirSample) {
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  w->startProcessing();
  // gain: normalised 0.2 of 0...10 = 2 from sample 300 on.
  w->addHostEvent(CAudioHostEvent{300, CAudioHostEvent::kParamChange, 0, 0.2});
  w->addHostEvent(CAudioHostEvent{400, 7, 0, 0.9}); // unknown kind: skipped
  w->addHostEvent(CAudioHostEvent{500, CAudioHostEvent::kParamChange, 99, 0.9}); // no such parameter
  CPlanarBlock block(1, 1000, 0.5);
  w->processBlock(block.inPtr.data(), block.outPtr.data(), 1000);
  EXPECT_DOUBLE_EQ(block.out[0][299], 0.5);
  EXPECT_DOUBLE_EQ(block.out[0][300], 1.0);
  EXPECT_DOUBLE_EQ(block.out[0][999], 1.0);
}

// Host buffers of one format: main inputs of value 1 + c + s / 1000 per
// channel c and sample s, side-chain channels 10 + the same.
template <class T> struct CFormatBlock {
  CFormatBlock(bool interleaved, i32 mains, i32 sides, i32 outs, i32 n) : n_(n) {
    fill(main, mainPtr, interleaved, mains, 1.0);
    fill(side, sidePtr, interleaved, sides, 11.0);
    out.assign(outs, std::vector<T>(interleaved ? n * outs : n, T(-1)));
    for (i32 c = 0; c < (interleaved ? 1 : outs); ++c)
      outPtr.push_back(out[c].data());
  }
  void fill(std::vector<std::vector<T>>& data, std::vector<void*>& ptr, bool interleaved, i32 channels, f64 base) {
    if (interleaved) {
      data.assign(1, std::vector<T>(n_ * channels));
      for (i32 s = 0; s < n_; ++s)
        for (i32 c = 0; c < channels; ++c)
          data[0][s * channels + c] = T(base + c + s / 1000.0);
    } else {
      data.assign(channels, std::vector<T>(n_));
      for (i32 c = 0; c < channels; ++c)
        for (i32 s = 0; s < n_; ++s)
          data[c][s] = T(base + c + s / 1000.0);
    }
    for (auto& d : data)
      ptr.push_back(d.data());
  }
  f64 output(bool interleaved, i32 outs, i32 c, i32 s) const {
    return interleaved ? f64(out[0][s * outs + c]) : f64(out[c][s]);
  }
  i32 n_;
  std::vector<std::vector<T>> main, side, out;
  std::vector<void*> mainPtr, sidePtr, outPtr;
};

template <class T> void runFormat(CTestWrapper* w, bool interleaved) {
  const bool isDouble = sizeof(T) == 8;
  SCOPED_TRACE(std::string(isDouble ? "64" : "32") + (interleaved ? " interleaved" : " planar"));
  // Two main and two side-chain inputs; four outputs show the side-chain
  // channels after the main ones, a fifth output is fed by nothing.
  const i32 n = 700;
  w->setSampleFormats(isDouble, interleaved, isDouble, interleaved, isDouble, interleaved);
  w->setChannelCounts(4, 5, 2);
  w->applyChannelCounts();
  CFormatBlock<T> block(interleaved, 2, 2, 5, n);
  w->setSidechainChannels(block.sidePtr.data());
  w->processBlock(block.mainPtr.data(), block.outPtr.data(), n);
  const f64 tolerance = isDouble ? 0.0 : 1e-5;
  for (i32 s : {0, 1, 511, 512, 699}) {
    EXPECT_NEAR(block.output(interleaved, 5, 0, s), 1.0 + s / 1000.0, tolerance) << s;
    EXPECT_NEAR(block.output(interleaved, 5, 1, s), 2.0 + s / 1000.0, tolerance) << s;
    EXPECT_NEAR(block.output(interleaved, 5, 2, s), 11.0 + s / 1000.0, tolerance) << s;
    EXPECT_NEAR(block.output(interleaved, 5, 3, s), 12.0 + s / 1000.0, tolerance) << s;
    EXPECT_EQ(block.output(interleaved, 5, 4, s), 0.0) << s;
  }
}

TEST_F(CWrapperTest, SampleFormatsPlanarAndInterleavedWithSidechain) {
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  w->startProcessing();
  runFormat<f32>(w, false);
  runFormat<f64>(w, false);
  runFormat<f32>(w, true);
  runFormat<f64>(w, true);

  // A planar output channel without a buffer is left alone; a null input
  // channel reads as silence.
  w->setSampleFormats(true, false, true, false, true, false);
  w->setChannelCounts(2, 2, 0);
  w->applyChannelCounts();
  std::vector<f64> in0(64, 3.0), out1(64, -1.0);
  void* ins[] = {in0.data(), nullptr};
  void* outs[] = {nullptr, out1.data()};
  w->processBlock(ins, outs, 64);
  EXPECT_EQ(out1, std::vector<f64>(64, 0.0));
}

// Hosts name the formats with every block; a repeat changes nothing, a
// change between blocks reaches the output module, and a new channel count
// keeps the format the module was given.
TEST_F(CWrapperTest, SampleFormatsRepeatedOrChangedBetweenBlocksReachTheOutputModule) {
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  w->startProcessing();
  CModOutput* output = w->getOutputModule();
  ASSERT_NE(output, nullptr);
  auto check = [&](bool isDouble, bool interleaved, u32 channels) {
    EXPECT_EQ(output->isOutputDouble(), isDouble);
    EXPECT_EQ(output->isOutputInterleaved(), interleaved);
    EXPECT_EQ(output->getOutputChannelCount(), channels);
  };
  w->setSampleFormats(false, true, false, true, false, true);
  w->setChannelCounts(2, 2, 0);
  w->applyChannelCounts();
  check(false, true, 2);
  CFormatBlock<f32> interleaved(true, 2, 0, 2, 64);
  w->processBlock(interleaved.mainPtr.data(), interleaved.outPtr.data(), 64);
  w->setSampleFormats(false, true, false, true, false, true);
  w->setChannelCounts(2, 3, 0);
  w->applyChannelCounts();
  check(false, true, 3);
  for (bool isDouble : {true, true, false, true}) {
    SCOPED_TRACE(isDouble);
    w->setSampleFormats(isDouble, false, isDouble, false, isDouble, false);
    check(isDouble, false, 3);
    auto run = [&](auto block) {
      w->processBlock(block.mainPtr.data(), block.outPtr.data(), 64);
      for (i32 s : {0, 63}) {
        EXPECT_NEAR(block.output(false, 3, 0, s), 1.0 + s / 1000.0, 1e-6) << s;
        EXPECT_NEAR(block.output(false, 3, 1, s), 2.0 + s / 1000.0, 1e-6) << s;
        EXPECT_EQ(block.output(false, 3, 2, s), 0.0) << s;
      }
    };
    if (isDouble)
      run(CFormatBlock<f64>(false, 2, 0, 3, 64));
    else
      run(CFormatBlock<f32>(false, 2, 0, 3, 64));
  }
}

using CWrapperThreads = CWrapperTest;

TEST_F(CWrapperThreads, SteadyBlocksWithAutomationTakeNoSystemMemoryLockOrCall) {
  CPollMainLoop loop;
  CMainLoop::setMain(&loop);
  project({{"use-denorm", "true"}});
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  w->startProcessing();
  w->setSampleFormats(false, true, false, false, false, true);
  w->setChannelCounts(2, 2, 0);
  w->applyChannelCounts();
  CFormatBlock<f32> block(true, 2, 0, 2, 1024);
  auto run = [&](int blocks) {
    for (int b = 0; b < blocks; ++b) {
      w->addHostEvent(CAudioHostEvent{b % 700, CAudioHostEvent::kParamChange, 0, 0.1 + 0.001 * (b % 50)});
      w->processBlock(block.mainPtr.data(), block.outPtr.data(), 1024);
    }
  };
  // The host's audio thread: the main thread runs the loop.
  std::thread([&] { run(20); }).join(); // warm-up: pools and queues reach their steady sizes
  loop.runUntilIdle();
  test::CRealtimeCounts counts;
  std::thread([&] {
    test::CRealtimeCounter::start();
    run(50);
    counts = test::CRealtimeCounter::stop();
  }).join();
  loop.runUntilIdle();
  wrappers_.clear();
  CMainLoop::setMain(nullptr);
  if (test::CRealtimeCounter::isAvailable()) {
    EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.frees, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
    // The parameter's scope is only tried and the listeners hear the values
    // on the main thread.
    EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
  }
}

// Blocks the holder lets run before it lets go: a block waiting for the
// holder would let none run.
constexpr int kBlocksHeld = 3;

// The locks the user interface's side takes, each held by the main thread
// until the host's blocks with automation, running on their own thread and
// paced like a host's callback, have gone on past it: no block waits for the
// holder, and no automation value is lost: once the hold ends they arrive in
// order.
TEST_F(CWrapperThreads, BlocksNeverWaitForALockTheMainThreadHolds) {
  constexpr int kBlocks = 120;
  constexpr int kHoldFrom = 20;
  std::atomic<int> blocksRun{0};
  std::atomic<bool> holding{false};
  int blocksWhileHeld = -1;
  // Holds until kBlocksHeld more blocks ran (or a loaded machine's deadline
  // passed, which the count below then reports).
  const auto holdWhileBlocksRun = [&] {
    if (holding.exchange(true))
      return; // the hold under test is over
    (void)test::waitUntil([&] { return blocksRun.load() >= kHoldFrom + kBlocksHeld; });
    blocksWhileHeld = blocksRun.load() - kHoldFrom;
  };
  // A listener slow to hear a change holds the collector's notifier mutex
  // (and the changed parameter's scope) for as long as it takes.
  struct CSlowListener : CUpdateListener {
    explicit CSlowListener(const std::function<void()>& hold) : hold_(hold) {}
    void update(const CUpdateRecord*) override { hold_(); }
    const std::function<void()>& hold_;
  };
  enum class Held { parameterScope, mergeMutex, notifier };
  for (const Held held : {Held::parameterScope, Held::mergeMutex, Held::notifier}) {
    SCOPED_TRACE(static_cast<int>(held));
    blocksRun = 0;
    holding = false;
    CPollMainLoop loop;
    CMainLoop::setMain(&loop);
    CTestWrapper* w = make();
    ASSERT_NE(w, nullptr);
    w->startProcessing();
    CAudioParamCollector* collector = w->getParamCollector();
    CAudioParam* gain = param(w, "gain");
    const std::function<void()> hold = holdWhileBlocksRun;
    CSlowListener slow(hold);
    slow.setNotifier(collector, CUpdateItem(static_cast<const void*>(param(w, "drive"))));

    // Input 1, so each block's last sample is the gain then in force (the
    // automation value times 10).
    CPlanarBlock block(1, 64, 1.0);
    std::vector<f64> lastSamples(kBlocks);
    blocksWhileHeld = -1;
    test::CRealtimeCounts counts;
    std::thread audio([&] {
      for (int b = 0; b < kBlocks; ++b) {
        // The hold starts between two blocks, so the blocks after it all
        // meet the held lock.
        if (b == kHoldFrom && !test::waitUntil([&] { return holding.load(); }))
          ADD_FAILURE() << "the main thread never took the lock";
        w->addHostEvent(CAudioHostEvent{b % 64, CAudioHostEvent::kParamChange, 0, (b + 1) / 1000.0});
        test::CRealtimeCounter::start();
        w->processBlock(block.inPtr.data(), block.outPtr.data(), 64);
        const test::CRealtimeCounts one = test::CRealtimeCounter::stop();
        if (b >= kHoldFrom) {
          counts.mutexLocks += one.mutexLocks;
          counts.systemCalls += one.systemCalls;
          counts.firstCalls += one.firstCalls;
        }
        lastSamples[static_cast<size_t>(b)] = block.out[0][63];
        blocksRun = b + 1;
        std::this_thread::sleep_for(std::chrono::microseconds(1450));
      }
    });
    while (blocksRun.load() < kHoldFrom)
      std::this_thread::yield();
    switch (held) {
    case Held::parameterScope: {
      CAudioParamScope scope(gain, nullptr);
      hold();
      break;
    }
    case Held::mergeMutex: {
      std::lock_guard<std::mutex> merge(collector->getMergeMutex());
      hold();
      break;
    }
    case Held::notifier:
      param(w, "drive")->setValue(0, nullptr, nullptr, 42.0);
      break;
    }
    audio.join();
    loop.runUntilIdle();
    slow.setNotifier(nullptr, 0);
    CMainLoop::setMain(nullptr);

    EXPECT_GE(blocksWhileHeld, kBlocksHeld) << "blocks ran while the lock was held";
    for (int b = 1; b < kBlocks; ++b)
      EXPECT_LE(lastSamples[static_cast<size_t>(b) - 1], lastSamples[static_cast<size_t>(b)]) << "block " << b;
    EXPECT_NEAR(lastSamples.back(), kBlocks / 100.0, 1e-12);
    EXPECT_NEAR(gain->getValues().getGroupValues(0)[0], kBlocks / 100.0, 1e-12);
    if (test::CRealtimeCounter::isAvailable()) {
      EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
      EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
    }
    wrappers_.clear();
  }
}

// The host's tempo and mode, as each block brings them, change their
// parameters on the processing thread while the main thread holds the
// tempo's scope: no block waits for it, and the last tempo arrives once the
// scope is free.
TEST_F(CWrapperThreads, HostTempoAndModeNeverWaitForAScopeTheMainThreadHolds) {
  CPollMainLoop loop;
  CMainLoop::setMain(&loop);
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  w->startProcessing();
  CPlanarBlock block(1, 64, 1.0);
  constexpr int kBlocks = 10;
  std::atomic<bool> done{false};
  test::CRealtimeCounts counts;
  std::thread audio;
  {
    CAudioParamScope scope(param(w, "host-bpm"), nullptr);
    audio = std::thread([&] {
      test::CRealtimeCounter::start();
      for (int b = 0; b < kBlocks; ++b) {
        const f64 bpm = 100.0 + b;
        w->applyBlockHostState(false, &bpm);
        w->processBlock(block.inPtr.data(), block.outPtr.data(), 64);
      }
      counts = test::CRealtimeCounter::stop();
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(done.load()) << "a block waited for the scope";
  }
  audio.join();
  w->processBlock(block.inPtr.data(), block.outPtr.data(), 64);
  loop.runUntilIdle();
  CMainLoop::setMain(nullptr);
  EXPECT_EQ(values(w, "host-bpm", 1), std::vector<f64>{100.0 + kBlocks - 1});
  if (test::CRealtimeCounter::isAvailable()) {
    EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
  }
  wrappers_.clear();
}

TEST_F(CWrapperTest, StartAndStopRunOnePrimingPassEach) {
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  CScaleModule::lengths().clear();
  // An event at offset 0 reaches the graph in the priming pass; a later one is dropped.
  w->addHostEvent(CAudioHostEvent{0, CAudioHostEvent::kParamChange, 0, 0.3});
  w->addHostEvent(CAudioHostEvent{5, CAudioHostEvent::kParamChange, 0, 0.9});
  const f64 before = w->getEnv()->getAudioTimeSeconds();
  w->startProcessing();
  w->startProcessing();
  EXPECT_EQ(CScaleModule::lengths(), std::vector<u32>{1});
  EXPECT_EQ(w->applied.size(), 1u);
  EXPECT_DOUBLE_EQ(w->getEnv()->getAudioTimeSeconds() - before, 1.0 / 44100.0);
  CPlanarBlock block(1, 8, 1.0);
  w->processBlock(block.inPtr.data(), block.outPtr.data(), 8);
  EXPECT_DOUBLE_EQ(block.out[0][0], 3.0);
  w->stopProcessing();
  w->stopProcessing();
  EXPECT_EQ(CScaleModule::lengths(), (std::vector<u32>{1, 8, 1}));
  EXPECT_FALSE(w->getEnv()->isProcessing());
}

TEST_F(CWrapperTest, DenormalNoiseReplacesSilentInputOnlyWithUseDenorm) {
  for (const bool denorm : {false, true}) {
    SCOPED_TRACE(denorm ? "use-denorm" : "without");
    project({{"use-denorm", denorm ? "true" : "false"}});
    CTestWrapper* w = make();
    ASSERT_NE(w, nullptr);
    w->startProcessing();
    w->setSampleFormats(true, false, true, false, true, false);
    w->setChannelCounts(2, 2, 0);
    w->applyChannelCounts();
    std::vector<f64> silent(1003, 0.0);
    std::vector<f64> out0(1003, -1.0), out1(1003, -1.0);
    CDenormalNoiseState slots[] = {w->getNoiseState(0), w->getNoiseState(1)};
    // Cut into blocks that end inside a generator step: each channel still
    // receives its own slot's sequence, as one call would give it.
    u32 done = 0;
    for (const u32 n : {7u, 2u, 994u}) {
      void* ins[] = {silent.data() + done, nullptr};
      void* outs[] = {out0.data() + done, out1.data() + done};
      w->processBlock(ins, outs, static_cast<i32>(n));
      done += n;
    }
    if (denorm) {
      std::vector<f64> expected0(1003), expected1(1003);
      fillDenormalNoise(slots[0], expected0.data(), 1003);
      fillDenormalNoise(slots[1], expected1.data(), 1003);
      EXPECT_EQ(out0, expected0);
      EXPECT_EQ(out1, expected1);
    }
    const f64 bound = std::ldexp(1.0, -42);
    bool nonZero = false;
    for (const std::vector<f64>* out : {&out0, &out1})
      for (f64 v : *out) {
        if (denorm) {
          EXPECT_GE(v, -bound);
          EXPECT_LT(v, bound);
        } else {
          EXPECT_EQ(v, 0.0);
        }
        nonZero = nonZero || v != 0.0;
      }
    EXPECT_EQ(nonZero, denorm);
  }
}

//==== state

TEST_F(CWrapperTest, StateRoundTripsEveryStoredParameterAndRefusesDamagedChunks) {
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  param(w, "gain")->setValue(0, nullptr, nullptr, 7.0);
  const f64 drive[] = {33.0, 44.0};
  CAudioParamChange change;
  change.count = 2;
  change.resize = true;
  change.elementSize = 1;
  change.values = drive;
  {
    CAudioParamScope scope(param(w, "drive"), nullptr);
    param(w, "drive")->applyChange(change, scope.get(), CAudioParamChangeContext{});
  }
  CWriteSeqBuffer chunk;
  ASSERT_EQ(takeLines(w->getState(chunk)), "");
  CByteBuffer bytes;
  chunk.getBytes(bytes);
  ASSERT_GT(bytes.size(), 12u);
  EXPECT_EQ(std::vector<u8>(bytes.data(), bytes.data() + 4), (std::vector<u8>{0x61, 0x70, 0x72, 0x73}));

  // A fresh instance takes the state.
  CTestWrapper* fresh = make();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(values(fresh, "gain", 1), std::vector<f64>{1.0});
  CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
  ASSERT_EQ(takeLines(fresh->setState(reader)), "");
  EXPECT_EQ(values(fresh, "gain", 1), std::vector<f64>{7.0});
  EXPECT_EQ(values(fresh, "drive", 2), (std::vector<f64>{33.0, 44.0}));

  // Damaged chunks fail and change nothing.
  struct Case {
    const char* label;
    size_t at;
    u8 value;
    const char* start;
  };
  const Case cases[] = {
      {"identifier", 0, 0x62, "Invalid ID encountered when reading compressed data"},
      {"size field", 5, 0x7F, "Invalid CRC encountered when reading compressed data"},
      {"zlib stream", 14, 0xFF, ""},
  };
  param(fresh, "gain")->setValue(0, nullptr, nullptr, 2.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CByteBuffer damaged;
    damaged.allocate(bytes.size());
    std::memcpy(damaged.data(), bytes.data(), bytes.size());
    damaged.data()[c.at] = c.value;
    CMemoryReader in(damaged.data(), static_cast<i32>(damaged.size()));
    const std::string error = takeLines(fresh->setState(in));
    EXPECT_NE(error, "");
    EXPECT_EQ(error.rfind(c.start, 0), 0u) << error;
    EXPECT_EQ(values(fresh, "gain", 1), std::vector<f64>{2.0});
    EXPECT_EQ(values(fresh, "drive", 2), (std::vector<f64>{33.0, 44.0}));
  }

  // A size above the cap with a matching check is refused before inflating.
  CWriteSeqBuffer huge;
  const u32 size = CAudioWrapper::kStateMaxSize + 1;
  u8 sizeBytes[4] = {u8(size), u8(size >> 8), u8(size >> 16), u8(size >> 24)};
  u32 a = 1, b = 0;
  for (u8 v : sizeBytes) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  ASSERT_EQ(huge.writeLE(CAudioWrapper::kStateChunkId), nullptr);
  ASSERT_EQ(huge.write(sizeBytes, 4), nullptr);
  ASSERT_EQ(huge.writeLE((b << 16) | a), nullptr);
  CByteBuffer hugeBytes;
  huge.getBytes(hugeBytes);
  CMemoryReader in(hugeBytes.data(), static_cast<i32>(hugeBytes.size()));
  EXPECT_EQ(firstLine(takeLines(fresh->setState(in))).rfind("Uncompressed size too large", 0), 0u);
}

TEST_F(CWrapperTest, ProgramChangeNoticesSkipTheHostsOwnChangesAndWaitForReady) {
  CTestWrapper* w = build();
  ASSERT_NE(w, nullptr);
  int other = 0;
  w->getRegistry()->renamePreset(0, CString("Before ready"), &other);
  w->completeInit();
  EXPECT_EQ(w->programChanges, 0);
  w->getRegistry()->renamePreset(0, CString("Mine"), w);
  EXPECT_EQ(w->programChanges, 0);
  w->getRegistry()->renamePreset(0, CString("Theirs"), &other);
  EXPECT_EQ(w->programChanges, 1);

  // A state the host loads renames the program through the preset-name
  // parameter, which the registry announces under its own name: still the
  // host's own change.
  w->getRegistry()->renamePreset(0, CString("Saved"), &other);
  CWriteSeqBuffer chunk;
  ASSERT_EQ(takeLines(w->getState(chunk)), "");
  w->getRegistry()->renamePreset(0, CString("Edited"), &other);
  EXPECT_EQ(w->programChanges, 3);
  CByteBuffer bytes;
  chunk.getBytes(bytes);
  CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
  ASSERT_EQ(takeLines(w->setState(reader)), "");
  EXPECT_EQ(str(w->getRegistry()->getCurrentProgramName()), "TRWP:Saved");
  EXPECT_EQ(w->programChanges, 3);
  // Changes made inside the instance still reach the host.
  w->getRegistry()->renamePreset(0, CString("After"), &other);
  EXPECT_EQ(w->programChanges, 4);
}

//==== routing

TEST_F(CWrapperTest, AutomaticRoutingFollowsTheHostLayoutUntilCustomised) {
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  // Nothing before the first forced call.
  w->updateRouting(nullptr, nullptr);
  CStringList mains, sides;
  mains.add(CString("L"));
  mains.add(CString("R"));
  sides.add(CString("SL"));
  sides.add(CString("SR"));
  w->setChannelLabels(mains, sides);
  w->updateRouting(nullptr, nullptr);
  EXPECT_EQ(values(w, "io-params.in-routing", 8), (std::vector<f64>{1, 2, 0, 0, 0, 0, 0, 0}));

  w->configureRouting(true, nullptr, nullptr);
  EXPECT_EQ(texts(w, "io-params.in-channel-names", 4), (std::vector<std::string>{"L", "R", "SL", "SR"}));
  EXPECT_EQ(texts(w, "io-params.group-names", 8),
            (std::vector<std::string>{"STEREO", "G-2", "G-3", "G-4", "G-5", "G-6", "G-7", "G-8"}));
  EXPECT_EQ(values(w, "io-params.in-routing", 8), (std::vector<f64>{1, 2, 3, 4, 0, 0, 0, 0}));
  EXPECT_EQ(values(w, "io-params.sidechain", 8), (std::vector<f64>{2, 3, 2, 3, 0, 0, 0, 0}));
  EXPECT_EQ(values(w, "io-params.sidechain-mute", 8), (std::vector<f64>{0, 0, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(values(w, "io-params.out-routing", 8), (std::vector<f64>{1, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(values(w, "io-params.grouping", 8), (std::vector<f64>{0, 0, 0, 0, 2, 2, 3, 3}));

  // The result counts as automatic: a mono host with one side-chain channel.
  CStringList mono, one;
  mono.add(CString("M"));
  one.add(CString("S"));
  w->setChannelLabels(mono, one);
  w->configureRouting(true, nullptr, nullptr);
  EXPECT_EQ(texts(w, "io-params.group-names", 1), std::vector<std::string>{"MONO"});
  EXPECT_EQ(values(w, "io-params.in-routing", 8), (std::vector<f64>{1, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(values(w, "io-params.sidechain", 8), (std::vector<f64>{1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(values(w, "io-params.sidechain-mute", 8), (std::vector<f64>{0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(values(w, "io-params.out-routing", 8), (std::vector<f64>{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(values(w, "io-params.grouping", 8), (std::vector<f64>{0, 0, 1, 1, 2, 2, 3, 3}));

  // A group name of the user's own: nothing changes any more.
  param(w, "io-params.group-names")
      ->setString(0, 2, CString("Drums"), nullptr, nullptr, CAudioParamChangeContext{});
  w->setChannelLabels(mains, sides);
  w->configureRouting(true, nullptr, nullptr);
  EXPECT_EQ(values(w, "io-params.in-routing", 8), (std::vector<f64>{1, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(texts(w, "io-params.group-names", 1), std::vector<std::string>{"MONO"});
}

TEST_F(CWrapperTest, MidSidePairsMakeTheRoutingCustom) {
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  CStringList mains;
  mains.add(CString("L"));
  w->setChannelLabels(mains, CStringList());
  param(w, "io-params.ms-pairs")->setValue(0, nullptr, nullptr, 1.0);
  w->configureRouting(true, nullptr, nullptr);
  EXPECT_EQ(texts(w, "io-params.group-names", 1), std::vector<std::string>{"STEREO"});
}

TEST_F(CWrapperTest, LabelImportIsOneUndoStepAndNothingWhenEqual) {
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  auto* undo = dynamic_cast<registrytest::CTestInterfaceBase*>(w->getRoot()->findObject(CString("plugin.interface-base")));
  ASSERT_NE(undo, nullptr);
  CStringList titles;
  i32 position = 0;
  undo->getHistory(titles, position);
  const i32 start = position;
  CStringList mains, sides;
  mains.add(CString("Kick"));
  mains.add(CString("Snare"));
  sides.add(CString("Key"));
  w->setChannelLabels(mains, sides);
  w->importChannelLabels();
  EXPECT_EQ(texts(w, "io-params.in-channel-names", 3), (std::vector<std::string>{"Kick", "Snare", "Key"}));
  undo->getHistory(titles, position);
  EXPECT_EQ(position, start + 1);
  EXPECT_EQ(str(titles[position]), "Channel label import");
  w->importChannelLabels();
  undo->getHistory(titles, position);
  EXPECT_EQ(position, start + 1);
  undo->setPosition(start, false);
  EXPECT_EQ(texts(w, "io-params.in-channel-names", 2), (std::vector<std::string>{"In 1", "In 2"}));
}

// The forced routing may run on the audio thread while the host reports new
// labels on the main thread: the reader always sees one whole label list.
TEST_F(CWrapperThreads, LabelSnapshotsAreReplacedWholeUnderAReader) {
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    while (!stop.load())
      w->configureRouting(true, nullptr, nullptr);
  });
  for (int i = 0; i < 200; ++i) {
    CStringList mains;
    for (int c = 0; c <= i % 3; ++c)
      mains.add(CString::fromInt(i * 10 + c));
    w->setChannelLabels(mains, CStringList());
  }
  stop.store(true);
  audio.join();
  w->configureRouting(true, nullptr, nullptr);
  EXPECT_EQ(texts(w, "io-params.in-channel-names", 2), (std::vector<std::string>{"1990", "1991"}));
}

// The host reports and imports labels on its thread while the editor steps
// through the undo history: the import records its step and the undo applies
// one to the labels' parameter, and the two must take the history and the
// parameter's scope in one order. Run one after the other, the two orders
// are what ThreadSanitizer sees.
TEST_F(CWrapperThreads, LabelImportAndUndoTakeTheHistoryAndTheLabelsInOneOrder) {
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  auto* undo = dynamic_cast<registrytest::CTestInterfaceBase*>(w->getRoot()->findObject(CString("plugin.interface-base")));
  ASSERT_NE(undo, nullptr);
  CStringList titles;
  i32 start = 0;
  undo->getHistory(titles, start);
  std::thread host([&] {
    CStringList mains;
    mains.add(CString("Kick"));
    mains.add(CString("Snare"));
    w->setChannelLabels(mains, CStringList());
    w->importChannelLabels();
  });
  host.join();
  undo->setPosition(start, false);
  EXPECT_EQ(texts(w, "io-params.in-channel-names", 2), (std::vector<std::string>{"In 1", "In 2"}));
  undo->setPosition(start + 1, false);
  EXPECT_EQ(texts(w, "io-params.in-channel-names", 2), (std::vector<std::string>{"Kick", "Snare"}));
}

//==== host information and editor size

TEST_F(CWrapperTest, EditorSizeFollowsTheScaleAndTheWindowParameter) {
  CAppData::writeString(CAppData::getLocal(), CString("ui-scale"), CString("1.5"), nullptr);
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  EXPECT_DOUBLE_EQ(w->getUIScale(), 1.5);
  EXPECT_EQ(w->getWindowWidth(), 1137);
  EXPECT_EQ(w->getWindowHeight(), 995);
  w->setWindowSize(1500, 1200);
  EXPECT_EQ(values(w, "main-window-size", 2), (std::vector<f64>{1000, 800}));
  EXPECT_EQ(w->getWindowWidth(), 1500);
  EXPECT_EQ(w->getWindowHeight(), 1200);
  w->setWindowSize(1137, 995);
  EXPECT_EQ(values(w, "main-window-size", 2), (std::vector<f64>{758, 663}));

  struct Case {
    const char* text;
    f64 scale;
  };
  const Case cases[] = {{"abc", 1.0},
                        {"0", CAudioWrapper::kMinUIScale},
                        {"-2", CAudioWrapper::kMinUIScale},
                        {"2", 2.0},
                        {"1000", CAudioWrapper::kMaxUIScale}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CAppData::writeString(CAppData::getLocal(), CString("ui-scale"), CString(c.text), nullptr);
    EXPECT_DOUBLE_EQ(w->getUIScale(), c.scale);
    w->initWindowSize();
    EXPECT_GT(w->getWindowWidth(), 0);
    w->setWindowSize(400, 300); // divides by the scale: never by zero
    const std::vector<f64> size = values(w, "main-window-size", 2);
    EXPECT_TRUE(std::isfinite(size[0]) && std::isfinite(size[1]));
  }
  // The view the host makes is no larger than the editor draws at its
  // largest scale.
  CAppData::writeString(CAppData::getLocal(), CString("ui-scale"), CString("1.0"), nullptr);
  w->initWindowSize();
  w->setWindowSize(758, 663);
  CAppData::writeString(CAppData::getLocal(), CString("ui-scale"), CString("1000"), nullptr);
  w->initWindowSize();
  EXPECT_EQ(w->getWindowWidth(), 758 * 4);
  EXPECT_EQ(w->getWindowHeight(), 663 * 4);
}

TEST_F(CWrapperTest, TheMinimumSizeAppliesOnlyWithBothDimensions) {
  struct Case {
    const char* width;
    const char* height;
    bool applies;
    i32 editorWidth, editorHeight;
  };
  const Case cases[] = {{"500", "0", false, 758, 663}, {"800", "700", true, 800, 700}, {"500", "600", true, 758, 663}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.width) + " x " + c.height);
    project({{"min-window-width", c.width}, {"min-window-height", c.height}});
    CTestWrapper* w = make();
    ASSERT_NE(w, nullptr);
    i32 width = -1, height = -1;
    EXPECT_EQ(w->getMinWindowSize(width, height), c.applies);
    EXPECT_EQ(w->getWindowWidth(), c.editorWidth);
    EXPECT_EQ(w->getWindowHeight(), c.editorHeight);
  }
}

TEST_F(CWrapperTest, EditGesturesReachTheHostInPairsOnlyForExposedElements) {
  CTestWrapper* w = build();
  ASSERT_NE(w, nullptr);
  w->beginParamEdit(param(w, "gain"), 0, 0); // before ready: dropped
  w->completeInit();
  w->beginParamEdit(param(w, "gain"), 0, 0);
  w->endParamEdit(param(w, "gain"), 0, 0);
  w->beginParamEdit(param(w, "io-params.in-routing"), 0, 1);
  w->endParamEdit(param(w, "io-params.in-routing"), 0, 1);
  w->beginParamEdit(param(w, "io-params.in-routing"), 0, 2); // not exposed
  w->endParamEdit(param(w, "drive"), 0, 0);                  // not exposed
  EXPECT_EQ(w->gestures, (std::vector<std::string>{"begin 0", "end 0", "begin 1", "end 1"}));
}

TEST_F(CWrapperTest, HostInformationBecomesParameterValues) {
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(values(w, "host-oversampling-mode", 1), std::vector<f64>{0.0});
  w->setOffline(true);
  EXPECT_EQ(values(w, "host-offline", 1), std::vector<f64>{1.0});
  EXPECT_EQ(values(w, "host-oversampling-mode", 1), std::vector<f64>{2.0}); // level 1 + 1 below 72 kHz
  CAppData::writeString(CAppData::getLocal(), CString("force-auto-oversampling"), CString("1"), nullptr);
  w->setOffline(false);
  w->setOffline(true);
  EXPECT_EQ(values(w, "host-oversampling-mode", 1), std::vector<f64>{-2.0});
  w->setOffline(false);
  EXPECT_EQ(values(w, "host-oversampling-mode", 1), std::vector<f64>{0.0});
  w->setHostTempo(98.5);
  EXPECT_EQ(values(w, "host-bpm", 1), std::vector<f64>{98.5});
  w->setTrackName(CString("Drums"));
  EXPECT_EQ(str(param(w, "host-track-name")->getString(0, 0)), "Drums");
}

TEST_F(CWrapperTest, OfflineOversamplingFollowsTheLevelSettingAndTheSampleRate) {
  struct Case {
    f64 rate;
    const char* level;
    const char* force;
    f64 mode;
  };
  const Case cases[] = {
      {44100.0, "1", "0", 2.0}, {96000.0, "1", "0", 1.0}, {192000.0, "1", "0", 0.0},
      {44100.0, "3", "0", 3.0}, {44100.0, "x", "0", 2.0}, {44100.0, "1", "true", -2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " level " + c.level + " force " + c.force);
    CAppData::writeString(CAppData::getGroup(), CString("oversampling-level"), CString(c.level), nullptr);
    CAppData::writeString(CAppData::getLocal(), CString("force-auto-oversampling"), CString(c.force), nullptr);
    CTestWrapper* w = make();
    ASSERT_NE(w, nullptr);
    w->setSampleRate(c.rate);
    w->setOffline(true);
    EXPECT_EQ(values(w, "host-oversampling-mode", 1), std::vector<f64>{c.mode});
  }
}

TEST_F(CWrapperTest, LatencyChangesReachTheHostFromTheMainThread) {
  CPollMainLoop loop;
  CMainLoop::setMain(&loop);
  CTestWrapper* w = make();
  ASSERT_NE(w, nullptr);
  loop.runUntilIdle();
  w->acknowledgeLatency();
  w->startProcessing();
  // gain 2.5 (normalised 0.25) makes the module report 10 samples.
  w->addHostEvent(CAudioHostEvent{10, CAudioHostEvent::kParamChange, 0, 0.25});
  CPlanarBlock block(1, 100, 1.0);
  w->processBlock(block.inPtr.data(), block.outPtr.data(), 100);
  EXPECT_EQ(w->getEnv()->getGraphLatency(), 10u);
  EXPECT_TRUE(w->isLatencyChangePending());
  EXPECT_EQ(w->latencyReports, 0); // nothing on the audio thread
  loop.runUntilIdle();
  EXPECT_EQ(w->latencyReports, 1);
  EXPECT_EQ(values(w, "host-latency-change", 1), std::vector<f64>{1.0});
  w->acknowledgeLatency();
  EXPECT_FALSE(w->isLatencyChangePending());
  EXPECT_EQ(values(w, "host-latency-change", 1), std::vector<f64>{0.0});
  param(w, "host-latency-change")->setValue(0, nullptr, nullptr, 0.5);
  w->acknowledgeLatency(); // once per change
  EXPECT_EQ(values(w, "host-latency-change", 1), std::vector<f64>{0.5});

  // A host that reads the latency before the main loop runs is still told.
  w->addHostEvent(CAudioHostEvent{0, CAudioHostEvent::kParamChange, 0, 0.5});
  w->processBlock(block.inPtr.data(), block.outPtr.data(), 100);
  ASSERT_NE(w->getEnv()->getGraphLatency(), 10u);
  w->acknowledgeLatency();
  loop.runUntilIdle();
  EXPECT_EQ(w->latencyReports, 2);
  EXPECT_FALSE(w->isLatencyChangePending());
  EXPECT_EQ(values(w, "host-latency-change", 1), std::vector<f64>{0.0});
  wrappers_.clear();
  CMainLoop::setMain(nullptr);
}

} // namespace
} // namespace kel
