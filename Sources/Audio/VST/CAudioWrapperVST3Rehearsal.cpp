// CAudioWrapperVST3: the build rehearsal. Stages a setting builds inside a
// block (another oversampling factor, a group or stage switched on, a
// program of another layout, a stack's new level) take memory-pool blocks
// and bind parameters; the first time a kind is built, the pool's class may
// be dry and the parameter not yet made, and the block would reach the
// system allocator and the collector's lock. Once per process, the first
// processing set-up runs an instance made for it through every program and
// the exposed parameters' values, block after block on the main thread, and
// keeps, per pool class, the most blocks one change held at once or the
// whole run held beyond its start, and the names of the parameters its graph
// bound. Every set-up then reserves that many blocks for each instance set
// up so far and one more, and makes the parameters in its own instance.

#include "Audio/VST/CAudioWrapperVST3.h"

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Graph/CAudioParamLookup.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessStack.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioExtParam.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Core/CMemPool.h"
#include "Core/CStringList.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace kel {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// What the rehearsal measured; filled once on the main thread.
struct CBuildMeasure {
  bool measured = false;
  u64 peaks[CMemPoolTally::kEntryCount] = {};
  CStringList paramNames;
};

CBuildMeasure& buildMeasure() {
  static CBuildMeasure measure;
  return measure;
}

// Instances that have prepared their builds and not yet gone.
std::atomic<u64> preparedInstances{0};

// Rehearsal blocks are short: a change builds its stages in its first block,
// and the blocks after it take what arrives from the main loop (transform
// plans) and let swaps finish.
constexpr i32 kRehearsalBlock = 64;
constexpr i32 kBlocksPerChange = 3;
// Values each exposed parameter is set to: every step of parameters with up
// to 12 steps (and halves, thirds, quarters and sixths of the range).
constexpr i32 kValueSteps = 12;

// The level parameters' names as stacked declarations under declaration
// give them, without the leading steps to a parent ("^").
void collectStackParams(const CObject* declaration, CStringList& suffixes) {
  if (const auto* process = dynamic_cast<const CAudioProcessDefBase*>(declaration))
    if (process->isStacked() && !process->getStackParam().isEmpty()) {
      const CString& name = process->getStackParam();
      i32 from = 0;
      while (from < name.length() && (name.charAt(from) == '^' || name.charAt(from) == '.'))
        ++from;
      CString suffix(".");
      suffix.append(name.mid(from));
      suffixes.add(suffix);
    }
  for (const CObject* child : declaration->getChildren())
    collectStackParams(child, suffixes);
}

bool endsWith(const CString& text, const CString& suffix) {
  return text.length() >= suffix.length() && CString::equals(text.mid(text.length() - suffix.length()), suffix);
}

} // namespace

void CAudioWrapperVST3::prepareBuilds() {
  if (rehearsal_)
    return;
  CBuildMeasure& measure = buildMeasure();
  if (!measure.measured) {
    measure.measured = true;
    // Gone however the rehearsal ends: an allocation failing inside it
    // leaves through the set-up's answer, and the measure stays as far as
    // it got (set-ups are not slowed by trying again).
    struct CGone {
      CAudioWrapperVST3* instance;
      ~CGone() {
        instance->terminate();
        instance->release();
      }
    };
    const CGone rehearsal{new CAudioWrapperVST3()};
    rehearsal.instance->rehearsal_ = true;
    if (rehearsal.instance->initialize(nullptr) == kResultOk)
      rehearsal.instance->rehearseBuilds(processSetup_);
  }
  if (!preparedBuilds_) {
    preparedBuilds_ = true;
    preparedInstances.fetch_add(1);
  }
  // One measure for every instance set up, as each may make its first
  // build at the same time as the others, and one more: the rehearsal visits
  // each value, not every combination of values.
  const u64 measures = preparedInstances.load() + 1;
  for (int entry = 0; entry < CMemPoolTally::kEntryCount; ++entry)
    if (measure.peaks[entry] != 0)
      memPoolReserve(CMemPoolTally::entrySize(entry), measure.peaks[entry] * measures);
  if (CAudioEnv* env = getEnv())
    if (CAudioParamCollector* collector = getParamCollector())
      env->getParamLookup().bindNames(*collector, measure.paramNames);
}

void CAudioWrapperVST3::forgetBuilds() noexcept {
  if (preparedBuilds_)
    preparedInstances.fetch_sub(1);
}

void CAudioWrapperVST3::rehearseBuilds(const ProcessSetup& setup) {
  CAudioExtParamList* list = getExtParamList();
  CAudioEnv* env = getEnv();
  if (list == nullptr || env == nullptr)
    return;
  setSampleRate(setup.sampleRate);
  setOffline(false);
  startProcessing();
  reserveBlockBuffers();

  const i32 inputs = std::max(getInputChannelCount(), 0);
  const i32 outputs = std::max(getOutputChannelCount(), 0);
  const size_t stride = static_cast<size_t>(kRehearsalBlock);
  std::vector<f64> silence(stride * static_cast<size_t>(std::max(inputs, 1)));
  std::vector<f64> sink(stride * static_cast<size_t>(std::max(outputs, 1)));
  void* in[kMaxChannels] = {};
  void* out[kMaxChannels] = {};
  for (i32 c = 0; c < inputs; ++c)
    in[c] = silence.data() + static_cast<size_t>(c) * stride;
  for (i32 c = 0; c < outputs; ++c)
    out[c] = sink.data() + static_cast<size_t>(c) * stride;

  CBuildMeasure& measure = buildMeasure();
  // Blocks of each entry the rehearsal held beyond where its first change
  // began, before the change running now, and the most it held so far.
  i64 held[CMemPoolTally::kEntryCount] = {};
  i64 mostHeld[CMemPoolTally::kEntryCount] = {};
  // One change, set and then run for a few blocks, tallied together: a
  // change can build over several blocks before it gives anything back,
  // with and without its transform plans (which the main loop makes) at
  // hand. The first blocks run back to back, as a host's may before its
  // main loop turns, then the loop turns between blocks; what the loop takes
  // is tallied too, which only makes the measure larger.
  // Two measures per entry: the most one change held beyond where it began
  // (an instance going from one of the visited layouts to the next), and
  // the most the rehearsal held beyond where it began. The second covers a
  // fresh graph's first build of a layout: the rehearsal's graph keeps what
  // earlier changes built (kept sample buffers wait on its buffer pool's
  // lists, and only grow), so a later visit takes less than a graph without
  // that history, but everything such a graph holds at once, the rehearsal
  // held at once too.
  const auto change = [&](auto&& set) {
    CMemPoolTally tally;
    set();
    for (i32 block = 0; block < kBlocksPerChange; ++block) {
      setSidechainChannels(nullptr);
      setSampleFormats(true, false, true, false, true, false);
      processBlock(in, out, kRehearsalBlock);
      if (block > 0)
        pumpMainLoop();
    }
    for (int entry = 0; entry < CMemPoolTally::kEntryCount; ++entry) {
      const i64 peak = static_cast<i64>(tally.peak(entry));
      measure.peaks[entry] = std::max(measure.peaks[entry], static_cast<u64>(peak));
      mostHeld[entry] = std::max(mostHeld[entry], held[entry] + peak);
      held[entry] += tally.held(entry);
    }
  };
  const auto setOne = [&](i32 index, f64 value) {
    CAudioHostEvent event;
    event.kind = CAudioHostEvent::kParamChange;
    event.index = index;
    event.value = value;
    addHostEvent(event);
  };
  const auto setAll = [&](f64 value) {
    for (i32 i = 0; i < list->count(); ++i)
      setOne(i, value);
  };

  change([] {});
  if (CAudioParamRegistry* registry = getRegistry())
    for (i32 program = 0; program < registry->getProgramCount(); ++program)
      change([&] {
        selectHostProgram(program);
        pumpMainLoop();
      });
  // Every parameter at once at each value (all groups and stages on, the
  // highest band count and factor together, each choice of every
  // selector), each reached from the low end in one change: a switch from
  // 1X to 8X builds its stages at once, not one factor at a time.
  for (i32 step = 0; step <= kValueSteps; ++step) {
    change([&] { setAll(0.0); });
    change([&] { setAll(static_cast<f64>(step) / kValueSteps); });
  }
  // Each parameter on its own, from the others' defaults, at each value
  // (a factor with the default steepness and band count).
  const auto setDefaults = [&] {
    for (i32 i = 0; i < list->count(); ++i)
      if (CAudioExtParam* param = list->getExtParam(i))
        setOne(i, param->getDefaultNormalized());
  };
  for (i32 i = 0; i < list->count(); ++i)
    for (i32 step = 0; step <= kValueSteps; ++step) {
      change(setDefaults);
      change([&] { setOne(i, static_cast<f64>(step) / kValueSteps); });
    }

  // Every stack at its most levels: the parameters stacks bound whose names
  // end as a stacked declaration's level parameter, set as an editor sets
  // them.
  CStringList bound;
  env->getParamLookup().appendNames(bound);
  CStringList suffixes;
  if (const CAudioProcessBase* main = getMainProcess(); main != nullptr && main->getDeclaration() != nullptr)
    collectStackParams(main->getDeclaration(), suffixes);
  change([&] {
    for (i32 i = 0; i < bound.count(); ++i)
      for (i32 k = 0; k < suffixes.count(); ++k)
        if (endsWith(bound[i], suffixes[k]))
          if (CAudioParam* param = getParamCollector()->getParam(bound[i]))
            for (i32 group = 0; group < getGroupCount(); ++group)
              param->setValue(group, nullptr, nullptr, CAudioProcessStack::kMaxLevels);
    pumpMainLoop();
  });
  for (int entry = 0; entry < CMemPoolTally::kEntryCount; ++entry)
    measure.peaks[entry] = std::max(measure.peaks[entry], static_cast<u64>(mostHeld[entry]));

  stopProcessing();
  measure.paramNames.clear();
  env->getParamLookup().appendNames(measure.paramNames);
}

} // namespace kel
