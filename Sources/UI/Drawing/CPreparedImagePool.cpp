/*
 * Lends records through three lists: pages_ owns the memory, free_ holds what can be lent, and
 * requested_ holds what the current frame has taken, which a take for another frame returns to
 * free_.
 */
#include "UI/Drawing/CPreparedImagePool.h"

namespace kel {

CPreparedImagePool::~CPreparedImagePool() {
  for (CPreparedImage* page : pages_)
    delete[] page;
}

// The caller must hold mutex_.
void CPreparedImagePool::addPage() {
  // The page list grows by the usual step (n + n * 10 / 16 + 1) so that adding
  // pages one at a time does not copy it each time.
  if (pages_.size() == pages_.capacity()) {
    std::size_t capacity = pages_.capacity();
    while (capacity <= pages_.size())
      capacity = capacity + capacity * 10 / 16 + 1;
    pages_.reserve(capacity);
  }
  auto* page = new CPreparedImage[kPageSize];
  pages_.push_back(page);
  // Pushed from last to first, so free_.back() yields the page's first record first.
  for (i32 i = kPageSize - 1; i >= 0; --i)
    free_.push_back(page + i);
}

CPreparedImage* CPreparedImagePool::take(u64 frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Any different number counts, even a lower one, so takes for two frames must not interleave, or
  // records still in use are lent again.
  if (frame != frame_) {
    free_.insert(free_.end(), requested_.begin(), requested_.end());
    requested_.clear();
    frame_ = frame;
  }
  if (free_.empty())
    addPage();
  CPreparedImage* record = free_.back();
  free_.pop_back();
  *record = CPreparedImage{};
  requested_.push_back(record);
  return record;
}

u64 CPreparedImagePool::getFrame() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame_;
}

i32 CPreparedImagePool::getPageCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<i32>(pages_.size());
}

i32 CPreparedImagePool::getRequestedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<i32>(requested_.size());
}

} // namespace kel
