#include "Audio/TALVO/CRealFFT.h"

#include "Platform/CLockFreeStack.h"
#include "Core/System/CMainLoop.h"

#include <atomic>
#include <cstddef>
#include <mutex>

namespace kel {

// The free lists and their mutex exist from load time; the lists' objects are
// destroyed at program exit.
struct CRealFFTTable {
  std::mutex planning;
  CLockFreeStack heads[CRealFFT::kMaxOrder + 1];
  std::atomic<u32> requested[CRealFFT::kMaxOrder + 1] = {};
  std::atomic<u8> servePosted{0};
  std::atomic<u32> served{0};

  static CRealFFT* fromLink(void* link) noexcept {
    return link == nullptr ? nullptr : static_cast<CRealFFT*>(static_cast<void**>(link)[1]);
  }

  ~CRealFFTTable() {
    for (CLockFreeStack& head : heads)
      while (CRealFFT* fft = fromLink(head.pop()))
        delete fft;
  }
};

namespace {
CRealFFTTable gTable;
thread_local bool tDeferPlanning = false;

void serveFromMainLoop(void*) {
  gTable.servePosted.store(0);
  CRealFFT::serveRequests();
}
} // namespace

CRealFFT::CRealFFT(u32 order) noexcept
    : order_(order), size_(1u << order), scale_(1.0 / static_cast<f64>(1u << order)) {
  link_[0] = nullptr;
  link_[1] = this;
}

CRealFFT::~CRealFFT() = default;

CRealFFT* CRealFFT::plan(i32 order) {
  std::lock_guard<std::mutex> lock(gTable.planning);
  auto* fft = new CRealFFT(static_cast<u32>(order));
  if (fft == nullptr)
    return nullptr;
  if (!fft->transform_.create(static_cast<u32>(order))) {
    delete fft;
    return nullptr;
  }
  return fft;
}

CRealFFT* CRealFFT::acquire(i32 order) {
  if (order < 0 || order > kMaxOrder)
    return nullptr;
  if (CRealFFT* fft = CRealFFTTable::fromLink(gTable.heads[order].pop()))
    return fft;
  if (!tDeferPlanning)
    return plan(order);
  // Planning allocates and may take its time: the main thread makes the
  // object, and the caller asks again at a later block.
  gTable.requested[order].fetch_add(1);
  CMainLoop* loop = CMainLoop::getMain();
  if (loop != nullptr && gTable.servePosted.exchange(1) == 0 && !loop->tryPost(&serveFromMainLoop, nullptr))
    gTable.servePosted.store(0);
  return nullptr;
}

void CRealFFT::release(CRealFFT* fft) {
  if (fft == nullptr)
    return;
  gTable.heads[fft->order_].push(fft->link_);
}

void CRealFFT::serveRequests() {
  for (i32 order = 0; order <= kMaxOrder; ++order)
    for (u32 n = gTable.requested[order].exchange(0); n > 0; --n)
      release(plan(order));
  gTable.served.fetch_add(1);
}

u32 CRealFFT::getServeCount() noexcept {
  return gTable.served.load();
}

i32 CRealFFT::countRequested() noexcept {
  i32 total = 0;
  for (const auto& n : gTable.requested)
    total += static_cast<i32>(n.load());
  return total;
}

i32 CRealFFT::countFree(i32 order) {
  if (order < 0 || order > kMaxOrder)
    return 0;
  // Counted by taking the objects off and putting them back: a test's view,
  // not to be used while other threads acquire.
  CRealFFT* taken[256];
  i32 count = 0;
  while (count < 256)
    if (CRealFFT* fft = CRealFFTTable::fromLink(gTable.heads[order].pop()))
      taken[count++] = fft;
    else
      break;
  for (i32 i = count; i-- > 0;)
    release(taken[i]);
  return count;
}

CRealFFT::CDeferPlanning::CDeferPlanning(bool on) noexcept : flag_(&tDeferPlanning), previous_(*flag_) {
  *flag_ = on;
}

} // namespace kel
