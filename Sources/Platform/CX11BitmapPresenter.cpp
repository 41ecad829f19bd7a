#include "Platform/CX11BitmapPresenter.h"

#include "Platform/CX11ErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <emmintrin.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kel {

namespace {

// Lowest set bit and bit count of one channel mask.
void maskPosition(unsigned long mask, std::uint32_t& shift, std::uint32_t& drop) {
  if (mask == 0) {
    shift = 0;
    drop = 8;
    return;
  }
  shift = static_cast<std::uint32_t>(std::countr_zero(mask));
  const auto bits = static_cast<std::uint32_t>(std::popcount(mask));
  drop = bits >= 8 ? 0 : 8 - bits;
  if (bits > 8)
    shift += bits - 8; // wider channels get the 8 bits at their top
}

std::uint32_t loadPixel(const std::uint8_t* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big)
    v = __builtin_bswap32(v);
  return v;
}

// One row, four pixels at a time (the pixel bytes are little-endian words).
void swapRedAndBlue(const std::uint8_t* in, std::uint32_t* out, int width) noexcept {
  int column = 0;
  const __m128i green = _mm_set1_epi32(0x0000FF00);
  const __m128i low = _mm_set1_epi32(0x000000FF);
  for (; column + 4 <= width; column += 4) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + static_cast<std::ptrdiff_t>(column) * 4));
    const __m128i red = _mm_slli_epi32(_mm_and_si128(v, low), 16);
    const __m128i blue = _mm_and_si128(_mm_srli_epi32(v, 16), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + column),
                     _mm_or_si128(_mm_or_si128(red, blue), _mm_and_si128(v, green)));
  }
  for (; column < width; ++column) {
    const std::uint32_t v = loadPixel(in + static_cast<std::ptrdiff_t>(column) * 4);
    out[column] = ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
  }
}

std::atomic<bool> gFailShmAttach{false};

// Segments mapped into this process. A presenter normally detaches its own;
// those of a presenter still alive when the library goes are unmapped then
// (the server's side goes with its connection; each is already marked for
// removal). The unload hook frees the list too: memory left behind by an
// unloaded library is lost to the host for good.
struct CMappedSegments {
  std::vector<void*> addresses;
  void add(void* address) { addresses.push_back(address); }
  // Whether the address was listed (and so is still mapped).
  bool remove(void* address) {
    const auto found = std::find(addresses.begin(), addresses.end(), address);
    if (found == addresses.end())
      return false;
    addresses.erase(found);
    return true;
  }
};

std::mutex gSegmentsLock;             // constant-initialised, nothing to destroy
CMappedSegments* gSegments = nullptr; // made at the first mapping, freed at unload

void listSegment(void* address) {
  const std::lock_guard<std::mutex> guard(gSegmentsLock);
  if (gSegments == nullptr)
    gSegments = new CMappedSegments;
  gSegments->add(address);
}

// Whether the caller still has to unmap the address.
bool unlistSegment(void* address) {
  const std::lock_guard<std::mutex> guard(gSegmentsLock);
  return gSegments != nullptr && gSegments->remove(address);
}

[[gnu::destructor]] void detachSegmentsAtUnload() {
  const std::lock_guard<std::mutex> guard(gSegmentsLock);
  if (gSegments == nullptr)
    return;
  for (void* address : gSegments->addresses)
    shmdt(address);
  delete gSegments;
  gSegments = nullptr;
}

// Shared memory needs the server on this machine: a Unix socket connection,
// not TCP (a remote server would attach its own segment of the same id).
bool sharedMemoryAllowed(Display* display) {
  const char* off = std::getenv("TREMBALORN_NO_XSHM");
  if (off != nullptr && off[0] != '\0' && std::strcmp(off, "0") != 0)
    return false;
  if (XShmQueryExtension(display) == False)
    return false;
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  return address.ss_family == AF_UNIX;
}

} // namespace

CX11BitmapPresenter::~CX11BitmapPresenter() {
  detach();
}

void CX11BitmapPresenter::failSharedMemoryAttachForTesting(bool fail) noexcept {
  gFailShmAttach.store(fail);
}

CX11BitmapPresenter::CChannelLayout
CX11BitmapPresenter::layoutFromMasks(unsigned long red, unsigned long green, unsigned long blue) {
  CChannelLayout layout;
  maskPosition(red, layout.shift[0], layout.drop[0]);
  maskPosition(green, layout.shift[1], layout.drop[1]);
  maskPosition(blue, layout.shift[2], layout.drop[2]);
  return layout;
}

bool CX11BitmapPresenter::attach(_XDisplay* display, unsigned long window) {
  detach();
  if (display == nullptr || window == 0)
    return false;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.visual == nullptr)
    return false;
  Visual* visual = attributes.visual;
  if (visual->c_class != TrueColor)
    return false;
  // The staging block is 32 bits a pixel, so the depth's ZPixmap format must be too.
  int formatCount = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &formatCount);
  bool has32 = false;
  for (int i = 0; i < formatCount; ++i)
    if (formats[i].depth == attributes.depth && formats[i].bits_per_pixel == 32)
      has32 = true;
  if (formats != nullptr)
    XFree(formats);
  if (!has32)
    return false;
  display_ = display;
  window_ = window;
  visual_ = visual;
  depth_ = attributes.depth;
  layout_ = layoutFromMasks(visual->red_mask, visual->green_mask, visual->blue_mask);
  gc_ = XCreateGC(display, window, 0, nullptr);
  if (gc_ == nullptr) {
    display_ = nullptr;
    window_ = 0;
    return false;
  }
  shmAllowed_ = sharedMemoryAllowed(display);
  return true;
}

void CX11BitmapPresenter::detach() {
  endBatch();
  releaseSegment();
  shmAllowed_ = false;
  if (gc_ != nullptr)
    XFreeGC(display_, gc_);
  gc_ = nullptr;
  display_ = nullptr;
  window_ = 0;
  visual_ = nullptr;
  staging_.reset();
  stagingCount_ = 0;
  current_ = nullptr;
}

bool CX11BitmapPresenter::createSegment(std::size_t count) {
  const int id = shmget(IPC_PRIVATE, count * sizeof(std::uint32_t), IPC_CREAT | 0600);
  if (id < 0)
    return false;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  XShmSegmentInfo info{};
  info.shmid = gFailShmAttach.load() ? -1 : id;
  info.shmaddr = static_cast<char*>(address);
  info.readOnly = True;
  bool attached = false;
  {
    CX11ErrorTrap trap(display_);
    const Bool sent = XShmAttach(display_, &info);
    attached = !trap.syncAndCheck() && sent != False;
  }
  // Marked now that the server holds it (or never will): it goes when the
  // last side lets it go, crash or not.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(address);
    return false;
  }
  listSegment(address);
  shmId_ = id;
  shmSegment_ = info.shmseg;
  shmAddress_ = static_cast<std::uint32_t*>(address);
  shmCount_ = count;
  shmUsed_ = 0;
  shmLastSerial_ = 0;
  return true;
}

void CX11BitmapPresenter::releaseSegment() {
  if (shmAddress_ == nullptr)
    return;
  if (display_ != nullptr) {
    XShmSegmentInfo info{};
    info.shmseg = shmSegment_;
    info.shmid = shmId_;
    info.shmaddr = reinterpret_cast<char*>(shmAddress_);
    info.readOnly = True;
    XShmDetach(display_, &info);
    XFlush(display_);
  }
  // Puts still queued read the server's own mapping, which lasts until it
  // handles the detach.
  if (unlistSegment(shmAddress_))
    shmdt(shmAddress_);
  shmAddress_ = nullptr;
  shmId_ = -1;
  shmSegment_ = 0;
  shmCount_ = 0;
  shmUsed_ = 0;
}

std::uint32_t* CX11BitmapPresenter::sharedStaging(std::size_t needed) {
  if (shmAddress_ != nullptr && shmUsed_ > 0) {
    // Back to the start once every put reading the segment has been handled:
    // at once when the server has answered since (the usual case between
    // frames, which keeps the pixels in the same warm pages), else by waiting
    // when the segment is full.
    const bool handled = static_cast<long>(LastKnownRequestProcessed(display_) - shmLastSerial_) >= 0;
    if (handled) {
      shmUsed_ = 0;
    } else if (shmUsed_ + needed > shmCount_) {
      roundTrip();
      shmUsed_ = 0;
    }
  }
  if (shmAddress_ != nullptr && needed > shmCount_)
    releaseSegment();
  if (shmAddress_ == nullptr) {
    // Room for two puts of this size between reuses; at least 4 MiB.
    const std::size_t count = std::max<std::size_t>(needed * 2, std::size_t{1} << 20);
    if (!createSegment(count)) {
      shmAllowed_ = false;
      return nullptr;
    }
  }
  std::uint32_t* out = shmAddress_ + shmUsed_;
  // The next put starts on a 64-byte boundary.
  shmUsed_ += (needed + 15) & ~std::size_t{15};
  return out;
}

std::uint32_t* CX11BitmapPresenter::staging(int width, int height) {
  const std::size_t needed = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (shmAllowed_) {
    current_ = sharedStaging(needed);
    if (current_ != nullptr)
      return current_;
  }
  if (needed > stagingCount_) {
    staging_ = std::make_unique<std::uint32_t[]>(needed);
    stagingCount_ = needed;
  }
  current_ = staging_.get();
  return current_;
}

void CX11BitmapPresenter::send(int width, int height, int x, int y) {
  if (shmAddress_ != nullptr && current_ != staging_.get()) {
    XShmSegmentInfo info{};
    info.shmseg = shmSegment_;
    info.shmid = shmId_;
    info.shmaddr = reinterpret_cast<char*>(shmAddress_);
    info.readOnly = True;
    XImage* image = XShmCreateImage(display_, static_cast<Visual*>(visual_), static_cast<unsigned>(depth_),
                                    ZPixmap, reinterpret_cast<char*>(current_), &info,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image != nullptr && image->bytes_per_line == width * 4) {
      image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
      XShmPutImage(display_, window_, gc_, image, 0, 0, x, y, static_cast<unsigned>(width),
                   static_cast<unsigned>(height), False);
      shmLastSerial_ = NextRequest(display_) - 1;
      image->data = nullptr;
      XDestroyImage(image);
      flushPuts();
      return;
    }
    if (image != nullptr) {
      image->data = nullptr;
      XDestroyImage(image);
    }
    // A layout other than the staged rows: the copy goes through the socket.
  }
  XImage* image = XCreateImage(display_, static_cast<Visual*>(visual_), static_cast<unsigned>(depth_),
                               ZPixmap, 0, reinterpret_cast<char*>(current_), static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 32, width * 4);
  if (image == nullptr)
    return;
  // The staging pixels are host-order words; Xlib swaps them when the
  // server's order differs.
  image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  XPutImage(display_, window_, gc_, image, 0, 0, x, y, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  image->data = nullptr; // the block is ours, not Xlib's
  XDestroyImage(image);
  flushPuts();
}

void CX11BitmapPresenter::flushPuts() {
  if (batching_) {
    unflushed_ = true;
    return;
  }
  flush();
}

void CX11BitmapPresenter::endBatch() {
  batching_ = false;
  if (unflushed_ && display_ != nullptr)
    flush();
  unflushed_ = false;
}

void CX11BitmapPresenter::flush() {
  XFlush(display_);
  if (afterReading_ != nullptr)
    afterReading_(afterReadingContext_);
}

void CX11BitmapPresenter::finish() {
  if (display_ != nullptr)
    roundTrip();
}

void CX11BitmapPresenter::roundTrip() {
  XSync(display_, False);
  if (afterReading_ != nullptr)
    afterReading_(afterReadingContext_);
}

void CX11BitmapPresenter::put(const std::uint8_t* pixels, int stride, int sourceX, int sourceY, int width,
                              int height, int x, int y) {
  if (!isAttached() || pixels == nullptr || width <= 0 || height <= 0)
    return;
  std::uint32_t* out = staging(width, height);
  // The usual 24-bit visual (red at bit 16, blue at bit 0) swaps red and
  // blue alone, in a loop the compiler vectorises.
  const bool redBlueSwap = std::endian::native == std::endian::little && layout_.shift[0] == 16 &&
                           layout_.shift[1] == 8 && layout_.shift[2] == 0 && layout_.drop[0] == 0 &&
                           layout_.drop[1] == 0 && layout_.drop[2] == 0;
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* in = pixels + static_cast<std::ptrdiff_t>(sourceY + row) * stride +
                             static_cast<std::ptrdiff_t>(sourceX) * 4;
    if (redBlueSwap) {
      swapRedAndBlue(in, out, width);
      out += width;
      continue;
    }
    for (int column = 0; column < width; ++column, in += 4)
      *out++ = swizzle(layout_, loadPixel(in));
  }
  send(width, height, x, y);
}

void CX11BitmapPresenter::putScaled(const std::uint8_t* pixels, int stride, int sourceX, int sourceY,
                                    int sourceWidth, int sourceHeight, int x, int y, int destinationWidth,
                                    int destinationHeight) {
  if (!isAttached() || pixels == nullptr || sourceWidth <= 0 || sourceHeight <= 0 || destinationWidth <= 0 ||
      destinationHeight <= 0)
    return;
  if (sourceWidth == destinationWidth && sourceHeight == destinationHeight) {
    put(pixels, stride, sourceX, sourceY, sourceWidth, sourceHeight, x, y);
    return;
  }
  std::uint32_t* out = staging(destinationWidth, destinationHeight);
  // Each destination pixel averages the source pixels from floor(i * sw / dw)
  // up to ceil((i + 1) * sw / dw), at least one.
  auto span = [](int i, int source, int destination, int& first, int& end) {
    const std::int64_t s = source;
    const std::int64_t d = destination;
    first = static_cast<int>(i * s / d);
    end = static_cast<int>(((i + 1) * s + d - 1) / d);
    end = std::clamp(end, first + 1, source);
  };
  for (int dy = 0; dy < destinationHeight; ++dy) {
    int y0 = 0;
    int y1 = 0;
    span(dy, sourceHeight, destinationHeight, y0, y1);
    for (int dx = 0; dx < destinationWidth; ++dx) {
      int x0 = 0;
      int x1 = 0;
      span(dx, sourceWidth, destinationWidth, x0, x1);
      std::uint32_t sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const std::uint8_t* in = pixels + static_cast<std::ptrdiff_t>(sourceY + sy) * stride +
                                 static_cast<std::ptrdiff_t>(sourceX + x0) * 4;
        for (int sx = x0; sx < x1; ++sx, in += 4) {
          sum[0] += in[0];
          sum[1] += in[1];
          sum[2] += in[2];
        }
      }
      const auto count = static_cast<std::uint32_t>((y1 - y0) * (x1 - x0));
      const std::uint32_t half = count / 2;
      const std::uint32_t rgbx =
          ((sum[0] + half) / count) | (((sum[1] + half) / count) << 8) | (((sum[2] + half) / count) << 16);
      *out++ = swizzle(layout_, rgbx);
    }
  }
  send(destinationWidth, destinationHeight, x, y);
}

} // namespace kel
