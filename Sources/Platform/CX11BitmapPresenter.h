#pragma once
// CX11BitmapPresenter: shows 32-bit linear bitmaps in an X11 window; the
// UI's CUIPlatformPresenter of a CX11Window.
//
// A linear bitmap holds rows top down, 4 bytes a pixel in the order red,
// green, blue and an unused fourth byte; values are sRGB and go to the
// server unchanged. X11 wants the window visual's own channel layout, so
// each put swizzles the rectangle into a staging block of 32-bit pixels
// (the visual's red, green and blue masks, host byte order) and sends that
// block as a ZPixmap XImage with XPutImage. Rows keep their order: X11 and
// the bitmap both count y downwards. A put to a destination of another size
// averages the source pixels under each destination pixel (box filter), so
// a bitmap drawn at a pixel density other than 1 reaches the window at its
// logical size.
//
// On a local server with the MIT-SHM extension the staging block is a
// shared-memory segment the server reads directly (XShmPutImage): no copy of
// the pixels through the socket. Puts fill the segment one after another and
// it is reused from the start only once the server has handled every put
// that reads it (the last put's request serial, else an XSync). Anything
// refused (no extension, a remote server, shmget/shmat failing, an X error
// on XShmAttach, the environment variable TREMBALORN_NO_XSHM set) leaves the
// presenter on XPutImage. The attach's X errors are caught by a local error
// handler that is in place only around XShmAttach and its XSync (Xlib's own
// handler would end the host). The segment is marked for removal as soon as
// both sides hold it, so none outlives the process; it is detached with the
// presenter and, should a presenter outlive the library, at unload.
//
// Each put hands its request to the server at once, unless it is made in a
// batch: the batch's end hands them over together.
//
// Call sequence: attach to a window (its visual must be TrueColor with a 32
// bits-per-pixel ZPixmap format), put as often as needed, detach or destroy.
// Ownership: the Display and the window belong to the caller and must outlive
// the attachment; the graphics context and the staging block belong to the
// presenter. Threads: the thread that owns the Display (the user-interface
// thread); no locks.

#include "UI/PlatformInterface/CUIPlatform.h"

#include <cstdint>
#include <memory>

struct _XDisplay;
struct _XGC;

namespace kel {

class CX11BitmapPresenter final : public CUIPlatformPresenter {
public:
  CX11BitmapPresenter() = default;
  CX11BitmapPresenter(const CX11BitmapPresenter&) = delete;
  CX11BitmapPresenter& operator=(const CX11BitmapPresenter&) = delete;
  ~CX11BitmapPresenter() override;

  // False (and nothing attached) when the window cannot be read or its
  // visual has no 32-bit TrueColor pixel format.
  bool attach(_XDisplay* display, unsigned long window);
  void detach();
  bool isAttached() const noexcept { return gc_ != nullptr; }
  // True while puts go through a shared-memory segment.
  bool isUsingSharedMemory() const noexcept { return shmAddress_ != nullptr; }
  // Tests: while set, XShmAttach is handed a segment the server cannot
  // attach, so the refusal goes through the real X error path.
  static void failSharedMemoryAttachForTesting(bool fail) noexcept;

  // Copies the width x height rectangle at (sourceX, sourceY) of the bitmap
  // pixels (rows stride bytes apart) to (x, y) in the window.
  void put(const std::uint8_t* pixels, int stride, int sourceX, int sourceY, int width, int height, int x, int y);
  // The source rectangle scaled to destinationWidth x destinationHeight at (x, y).
  void putScaled(const std::uint8_t* pixels, int stride, int sourceX, int sourceY, int sourceWidth,
                 int sourceHeight, int x, int y, int destinationWidth, int destinationHeight);
  // putScaled of the UI's rectangles.
  void present(const u8* pixels, i32 stride, const CUIPlatformRect& source,
               const CUIPlatformRect& destination) override {
    putScaled(pixels, stride, source.x, source.y, source.width, source.height, destination.x, destination.y,
              destination.width, destination.height);
  }
  // A round trip: the server has handled every put of this connection.
  void finish() override;
  // Puts of a batch stay in Xlib's queue until its end, which flushes it once.
  void beginBatch() override { batching_ = true; }
  void endBatch() override;
  // Called after each flush of puts and each round trip the presenter makes
  // (finish, or a wait for a full shared segment): both read the events the
  // server sent meanwhile into the connection's queue (libX11 on XCB reads
  // while it flushes), where no descriptor watch sees them, so the owner has
  // them handed on.
  void setAfterReading(void (*call)(void*), void* context) noexcept {
    afterReading_ = call;
    afterReadingContext_ = context;
  }

  // The swizzle for a visual with these masks, on one bitmap pixel's bytes
  // packed little-endian (red in the low byte). Public for tests.
  struct CChannelLayout {
    std::uint32_t shift[3] = {16, 8, 0}; // red, green, blue: lowest bit in the visual's pixel
    std::uint32_t drop[3] = {0, 0, 0};   // low bits dropped from 8-bit channels
  };
  static CChannelLayout layoutFromMasks(unsigned long red, unsigned long green, unsigned long blue);
  static std::uint32_t swizzle(const CChannelLayout& layout, std::uint32_t rgbx) noexcept {
    const std::uint32_t r = rgbx & 0xFFu;
    const std::uint32_t g = (rgbx >> 8) & 0xFFu;
    const std::uint32_t b = (rgbx >> 16) & 0xFFu;
    return ((r >> layout.drop[0]) << layout.shift[0]) | ((g >> layout.drop[1]) << layout.shift[1]) |
           ((b >> layout.drop[2]) << layout.shift[2]);
  }

private:
  std::uint32_t* staging(int width, int height);
  void send(int width, int height, int x, int y);
  std::uint32_t* sharedStaging(std::size_t needed);
  bool createSegment(std::size_t count);
  void releaseSegment();
  void roundTrip();
  // Hands the queued requests to the server, or leaves that to the batch's end.
  void flushPuts();
  void flush();

  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  _XGC* gc_ = nullptr;
  void* visual_ = nullptr;
  int depth_ = 0;
  CChannelLayout layout_;
  std::unique_ptr<std::uint32_t[]> staging_;
  std::size_t stagingCount_ = 0;
  std::uint32_t* current_ = nullptr; // where the put being made is staged

  // Shared memory: allowed at attach, the segment (words) and the part the
  // puts since the last reuse fill; the serial of the last put that reads it.
  bool shmAllowed_ = false;
  int shmId_ = -1;
  unsigned long shmSegment_ = 0;
  std::uint32_t* shmAddress_ = nullptr;
  std::size_t shmCount_ = 0;
  std::size_t shmUsed_ = 0;
  unsigned long shmLastSerial_ = 0;

  // Inside a batch, and whether a put of it waits for the flush.
  bool batching_ = false;
  bool unflushed_ = false;

  void (*afterReading_)(void*) = nullptr;
  void* afterReadingContext_ = nullptr;
};

} // namespace kel
