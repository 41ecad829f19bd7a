#include "Audio/TALVO/CRealFFT.h"

#include <mutex>

namespace kel {

// The free lists and their mutex exist from load time; the lists' objects are
// destroyed at program exit.
struct CRealFFTTable {
  std::recursive_mutex mutex;
  CRealFFT* heads[CRealFFT::kMaxOrder + 1] = {};

  ~CRealFFTTable() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (CRealFFT*& head : heads) {
      delete head;
      head = nullptr;
    }
  }
};

namespace {
CRealFFTTable gTable;
}

CRealFFT::CRealFFT(u32 order) noexcept
    : order_(order), size_(1u << order), scale_(1.0 / static_cast<f64>(1u << order)) {}

CRealFFT::~CRealFFT() {
  delete next_;
  next_ = nullptr;
}

CRealFFT* CRealFFT::acquire(i32 order) {
  if (order < 0 || order > kMaxOrder)
    return nullptr;
  std::lock_guard<std::recursive_mutex> lock(gTable.mutex);
  CRealFFT*& head = gTable.heads[order];
  if (head != nullptr) {
    CRealFFT* fft = head;
    head = fft->next_;
    fft->next_ = nullptr;
    return fft;
  }
  auto* fft = new CRealFFT(static_cast<u32>(order));
  if (fft == nullptr)
    return nullptr;
  if (!fft->transform_.create(static_cast<u32>(order))) {
    delete fft;
    return nullptr;
  }
  return fft;
}

void CRealFFT::release(CRealFFT* fft) {
  if (fft == nullptr)
    return;
  std::lock_guard<std::recursive_mutex> lock(gTable.mutex);
  CRealFFT*& head = gTable.heads[fft->order_];
  fft->next_ = head;
  head = fft;
}

i32 CRealFFT::countFree(i32 order) {
  if (order < 0 || order > kMaxOrder)
    return 0;
  std::lock_guard<std::recursive_mutex> lock(gTable.mutex);
  i32 count = 0;
  for (const CRealFFT* fft = gTable.heads[order]; fft != nullptr; fft = fft->next_)
    ++count;
  return count;
}

} // namespace kel
