#pragma once
// Processes and a block driver for tests and benchmarks of the processing
// graph (no test framework needed, so the benchmarks use them too).
//
//   CTestProducer     a leaf with a chosen output layout that delivers a
//                     signal of its own (a function of code and sample time)
//   CTestPassThrough  hands every input slot on by reference (layout = its port 0)
//   CTestGain         a new buffer per slot: input x gain
//   CTestCapture      records what reaches each slot of each port, and what
//                     its prepare() saw
//   CGraphBlockDriver owns the buffer pool, the instance context and the
//                     processes; feeds port 0 of a root process as the
//                     wrapper does and runs blocks (gatherInputs, process,
//                     releaseBuffers for every process in order) with
//                     denormals flushed
//
// Typical use (producers first: processes run in the order added, or as setOrder says):
//   CGraphBlockDriver driver;
//   auto* a = driver.add(new CTestProducer({{0, 0, 0}}), "a");
//   auto* capture = driver.add(new CTestCapture, "capture");
//   a->addOutputLink(capture, 0, 0);
//   driver.runBlock(64);

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Graph/CAudioInstanceContext.h"
#include "Audio/Graph/CAudioProcessBase.h"
#include "Platform/CDenormalGuard.h"

#include <xmmintrin.h>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace kel::graphtest {

// The value of channel code at absolute sample t.
using CSignal = std::function<f64(u32 code, u64 t)>;

// Distinct per channel and sample, exact in doubles.
inline f64 rampSignal(u32 code, u64 t) { return static_cast<f64>(code + 1) * 1.0e6 + static_cast<f64>(t); }

class CTestProducer : public CAudioProcessBase {
public:
  explicit CTestProducer(std::vector<CAudioLayoutEntry> layout, f64 sampleRate = 44100.0,
                         CSignal signal = rampSignal)
      : layout_(std::move(layout)), rate_(sampleRate), signal_(std::move(signal)) {}

  // Announces a new layout on every output link.
  void changeLayout(std::vector<CAudioLayoutEntry> layout, f64 sampleRate) {
    layout_ = std::move(layout);
    rate_ = sampleRate;
    setOutputLayout(layout_.data(), static_cast<u32>(layout_.size()), rate_);
  }
  // Samples of the next block (the driver sets it before each block).
  void setNextBlockLength(u32 n) noexcept { next_ = n; }
  u64 getTime() const noexcept { return time_; }

  CError* init() override {
    setOutputLayout(layout_.data(), static_cast<u32>(layout_.size()), rate_);
    return nullptr;
  }
  void process() noexcept override {
    for (u32 i = 0; i < layout_.size(); ++i) {
      f64* buffer = getBufferPool()->allocSamples(next_);
      for (u32 s = 0; s < next_; ++s)
        buffer[s] = signal_(layout_[i].code, time_ + s);
      deliverOutput(i, buffer, next_);
    }
    time_ += next_;
  }

private:
  std::vector<CAudioLayoutEntry> layout_;
  f64 rate_ = 44100.0;
  CSignal signal_;
  u32 next_ = 0;
  u64 time_ = 0;
};

// Output layout = the slots of port 0 at the input latency.
inline void announcePortZero(CAudioProcessBase& p) {
  CAudioLayoutEntry layout[kAudioPortMaxSlots];
  const u32 count = p.getMainPort()->getLayout(layout);
  p.setOutputLayout(layout, count, p.getInputSampleRate());
}

class CTestPassThrough : public CAudioProcessBase {
public:
  void prepare() noexcept override {
    if (haveInputsChanged())
      announcePortZero(*this);
  }
  void process() noexcept override {
    const CAudioProcessPort* port = getMainPort();
    for (u32 i = 0; i < port->getSlotCount(); ++i) {
      f64* buffer = port->getSource(i)->buffer;
      CAudioBufferPool::addRef(buffer);
      deliverOutput(i, buffer, getBlockLength());
    }
  }
};

class CTestGain : public CAudioProcessBase {
public:
  explicit CTestGain(f64 gain = 0.5) : gain_(gain) {}
  void prepare() noexcept override {
    if (haveInputsChanged())
      announcePortZero(*this);
  }
  void process() noexcept override {
    const CAudioProcessPort* port = getMainPort();
    const u32 n = getBlockLength();
    for (u32 i = 0; i < port->getSlotCount(); ++i) {
      const f64* src = port->getSource(i)->buffer;
      f64* dst = getBufferPool()->allocSamples(n);
      for (u32 s = 0; s < n; ++s)
        dst[s] = src[s] * gain_;
      deliverOutput(i, dst, n);
    }
  }

private:
  f64 gain_ = 0.5;
};

class CTestCapture : public CAudioProcessBase {
public:
  struct CPrepared {
    bool inputsChanged = false;
    u32 inputLatency = 0;
    f64 inputSampleRate = 0.0;
  };

  // Samples that reached channel ch of port id, all blocks in order.
  std::vector<f64>& samples(i32 ch, u32 port = 0) { return captured[{port, ch}]; }

  void prepare() noexcept override {
    prepared.push_back({haveInputsChanged(), getInputLatency(), getInputSampleRate()});
    if (onPrepare)
      onPrepare();
  }
  void process() noexcept override {
    flushBits = _mm_getcsr() & CDenormalGuard::kFlushDenormalBits;
    for (i32 p = 0; p < getPortCount(); ++p) {
      const CAudioProcessPort* port = getPortAt(p);
      for (u32 i = 0; i < port->getSlotCount(); ++i) {
        const f64* buffer = port->getSource(i)->buffer;
        std::vector<f64>& out = captured[{port->getId(), port->getSlot(i).channel}];
        out.insert(out.end(), buffer, buffer + getBlockLength());
      }
    }
  }

  std::map<std::pair<u32, i32>, std::vector<f64>> captured;
  std::vector<CPrepared> prepared;
  std::function<void()> onPrepare;
  unsigned int flushBits = 0;
};

class CGraphBlockDriver {
public:
  CGraphBlockDriver() = default;
  // Disconnects every process, then deletes them, last added first.
  ~CGraphBlockDriver() {
    for (CAudioProcessBase* p : owned_)
      p->disconnect();
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it)
      delete *it;
  }
  CGraphBlockDriver(const CGraphBlockDriver&) = delete;
  CGraphBlockDriver& operator=(const CGraphBlockDriver&) = delete;

  CAudioBufferPool& pool() noexcept { return pool_; }
  CAudioInstanceContext& context() noexcept { return context_; }

  // Takes p over and sets it up as a declaration does (pool, name, context,
  // bindParams, init); p runs after the processes added before it.
  template <class T> T* add(T* p, const char* name) {
    p->setBufferPool(&pool_);
    p->setFullName(CString(name));
    p->setInstanceContext(&context_);
    p->bindParams();
    destroyError(p->init());
    owned_.push_back(p);
    order_.push_back(p);
    return p;
  }
  // Takes over p, set up already (by its declaration); runs after the others.
  template <class T> T* adopt(T* p) {
    owned_.push_back(p);
    order_.push_back(p);
    return p;
  }
  // The processes a block runs, in this order (default: the order added).
  void setOrder(std::vector<CAudioProcessBase*> order) { order_ = std::move(order); }

  // Feeds port 0 of root with channels channels (codes 0 ..., group 0,
  // latency 0) of signal at sampleRate, as the wrapper feeds the host input.
  void feed(CAudioProcessBase* root, u32 channels, f64 sampleRate = 44100.0, CSignal signal = rampSignal) {
    input_ = root->addInputConnection(0, 0);
    std::vector<CAudioLayoutEntry> layout;
    for (u32 c = 0; c < channels; ++c)
      layout.push_back({c, 0, 0});
    input_->setLayout(layout.data(), channels, sampleRate);
    inputSignal_ = std::move(signal);
  }

  // One block of n samples with denormals flushed.
  void runBlock(u32 n) {
    CDenormalGuard guard;
    if (input_ != nullptr) {
      for (u32 c = 0; c < input_->getChannelCount(); ++c) {
        f64* buffer = pool_.allocSamples(n);
        for (u32 s = 0; s < n; ++s)
          buffer[s] = inputSignal_(c, time_ + s);
        input_->getChannel(c).buffer = buffer;
      }
      input_->setSampleCount(n);
    }
    for (CAudioProcessBase* p : order_) {
      if (auto* producer = dynamic_cast<CTestProducer*>(p))
        producer->setNextBlockLength(n);
      p->gatherInputs();
      p->process();
      p->releaseBuffers();
    }
    time_ += n;
  }
  void runBlocks(u32 n, i32 count) {
    for (i32 i = 0; i < count; ++i)
      runBlock(n);
  }

  // Buffers of the pool not on a free list (held by someone).
  u32 heldBuffers() const noexcept {
    u32 free = 0;
    for (u32 c = 0; c < CAudioBufferPool::kListCount; ++c)
      free += pool_.countFree(c);
    return pool_.getBufferCount() - free;
  }

private:
  CAudioBufferPool pool_;
  CAudioInstanceContext context_;
  std::vector<CAudioProcessBase*> owned_;
  std::vector<CAudioProcessBase*> order_;
  CAudioProcessLink* input_ = nullptr;
  CSignal inputSignal_ = rampSignal;
  u64 time_ = 0;
};

} // namespace kel::graphtest
