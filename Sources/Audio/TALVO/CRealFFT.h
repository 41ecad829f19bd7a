#pragma once
// CRealFFT: a real transform of one power-of-two size N = 2^order (order 0 to
// 30), kept in process-wide free lists per order so that the set-up of the
// transform is made once per size and the objects are reused by the FIR and
// spectrum modules and by the displays, on any thread.
//
// Packed spectrum layout (forward writes it in place over the N inputs,
// inverse reads it): [R0, R(N/2), Re1, Im1, ..., Re(N/2-1), Im(N/2-1)].
// Neither direction divides by N; callers multiply by getScale() = 1/N where
// they need to.
//
// Call sequence: acquire (exclusive use), forward/inverse any number of
// times, release. Objects are never destroyed before program exit.
//
// Threads: the free lists are lock-free stacks, so acquire and release of an
// object lying on a list take no lock on any thread. Planning a new object
// allocates and takes a process-wide mutex; a thread inside a CDeferPlanning
// scope (the block loop of a real-time instance) never plans: acquire counts
// a request, posts serveRequests to the main loop and returns null, and the
// caller asks again once getServeCount has changed. An acquired object
// belongs to one thread until released.

#include "Core/CMemPool.h"
#include "Core/KelTypes.h"
#include "Platform/CFFTWRealTransform.h"

namespace kel {

class CRealFFT : public CKelMemAllocator {
public:
  static constexpr i32 kMaxOrder = 30;

  // While one lives on a thread, acquire there never plans (see above). The
  // thread's flag is looked up once and restored through its address: in a
  // loaded module each thread-local lookup is a call into the loader.
  class CDeferPlanning {
  public:
    explicit CDeferPlanning(bool on) noexcept;
    ~CDeferPlanning() { *flag_ = previous_; }
    CDeferPlanning(const CDeferPlanning&) = delete;
    CDeferPlanning& operator=(const CDeferPlanning&) = delete;

  private:
    bool* flag_;
    bool previous_;
  };

  // The head of the free list of order, or a new object; null for an order
  // outside 0 to 30, when the transform cannot be set up, or when planning is
  // deferred on this thread and the list is empty.
  static CRealFFT* acquire(i32 order);
  // Puts fft back on the head of its order's list (null is ignored).
  static void release(CRealFFT* fft);
  // Main thread: plans every object deferred threads asked for.
  static void serveRequests();
  // How many times serveRequests ran: a caller turned away asks again once
  // this has changed, so it asks at most once per round of planning.
  static u32 getServeCount() noexcept;
  // Objects asked for and not yet planned (tests).
  static i32 countRequested() noexcept;
  // Objects lying on the free list of order (tests, with no other thread
  // acquiring meanwhile).
  static i32 countFree(i32 order);

  u32 getOrder() const noexcept { return order_; }
  u32 getSize() const noexcept { return size_; }
  f64 getScale() const noexcept { return scale_; }

  void forward(f64* data) noexcept { transform_.forward(data); }
  void inverse(f64* data) noexcept { transform_.inverse(data); }

  ~CRealFFT() override;

private:
  friend struct CRealFFTTable;
  explicit CRealFFT(u32 order) noexcept;
  CRealFFT(const CRealFFT&) = delete;
  CRealFFT& operator=(const CRealFFT&) = delete;
  static CRealFFT* plan(i32 order);

  u32 order_ = 0;
  u32 size_ = 1;
  f64 scale_ = 1.0;
  // The free list's link cell: [0] belongs to the list, [1] is this object.
  void* link_[2];
  CFFTWRealTransform transform_;
};

} // namespace kel
