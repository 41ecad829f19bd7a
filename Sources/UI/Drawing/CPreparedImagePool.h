#pragma once
// CPreparedImagePool: the window's records of prepared image layers. Views
// take one record per layer they will draw in a frame; the records live in
// pages of 2048 made with the system allocator and go back to the free list
// when the first record of a later frame is taken, so a steady frame takes
// nothing from the system once the pages are there. A record stays valid
// (and unchanged) until then, so the render jobs of its frame may draw it.
//
// Threads: any thread may take a record (a control's draw on a render job as
// well as the main thread's preparing step); a mutex guards the lists.

#include "Core/KelTypes.h"
#include "UI/Drawing/CPreparedImage.h"

#include <mutex>
#include <vector>

namespace kel {

class CPreparedImagePool {
public:
  static constexpr i32 kPageSize = 2048;

  CPreparedImagePool() = default;
  ~CPreparedImagePool();
  CPreparedImagePool(const CPreparedImagePool&) = delete;
  CPreparedImagePool& operator=(const CPreparedImagePool&) = delete;

  // A cleared record for frame; the records of earlier frames return first.
  CPreparedImage* take(u64 frame);
  // The frame of the last take: records taken for any other frame may
  // already belong to someone else.
  u64 getFrame() const;

  i32 getPageCount() const;
  i32 getRequestedCount() const;

private:
  void addPage();

  mutable std::mutex mutex_;
  std::vector<CPreparedImage*> pages_;
  std::vector<CPreparedImage*> free_;
  std::vector<CPreparedImage*> requested_;
  u64 frame_ = 0;
};

} // namespace kel
