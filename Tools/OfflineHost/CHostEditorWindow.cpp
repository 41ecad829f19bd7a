/*
 * Owns one X connection and one top-level window, reads the window's pixels back and writes pixels
 * as a PNG file. A non-null display_ marks the open state: the queries answer 0 or false without
 * it, and close returns the object to that state. capture asks isWhollyOnScreen first, fetches the
 * image from the server and lets readImage convert it to 0xRRGGBB, the form savePng takes.
 * readImage and savePng use no window and work without an open display.
 */
#include "CHostEditorWindow.h"

#include "Platform/CX11ErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <thread>
#include <memory>
#include <vector>

#include <unistd.h>

namespace kel {

namespace {

// The class keeps the connection as void*, so that its header does not have to include Xlib.
Display* dpy(void* display) {
  return static_cast<Display*>(display);
}

// One channel of an X pixel scaled to 8 bits.
u32 channel(unsigned long pixel, unsigned long mask) {
  // A zero mask has no lowest set bit, and __builtin_ctzl is undefined for 0.
  if (mask == 0)
    return 0;
  const int shift = __builtin_ctzl(mask);
  const unsigned long v = (pixel & mask) >> shift;
  const int bits = __builtin_popcountl(mask);
  // Wide channels lose their low bits and narrow ones are shifted up. Mask 0xF800 has 5 bits, so
  // its full value 31 becomes 31 << 3 = 248; a 10-bit 1023 becomes 1023 >> 2 = 255.
  return static_cast<u32>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
}

// PNG stores its integers with the most significant byte first, whatever the machine's order.
void putBig32(std::vector<u8>& out, u32 v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<u8>(v >> shift));
}

// Appends one PNG chunk: length, type, data, checksum. The length counts the data alone, while the
// checksum covers type and data, so start is taken after the length has been written.
void putChunk(std::vector<u8>& out, const char* type, const std::vector<u8>& data) {
  putBig32(out, static_cast<u32>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  putBig32(out, static_cast<u32>(crc));
}

// The fourth byte of a 32-bit pixel is padding, not alpha, and may hold
// anything. Left out of ThreadSanitizer's checks: only the reading thread
// sees these pixels, and a check on each one made a read of a window cost
// more than the server's answer.
__attribute__((no_sanitize("thread"))) void maskPadding(u32* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i)
    pixels[i] &= 0xFFFFFFu;
}

} // namespace

CHostEditorWindow::~CHostEditorWindow() {
  close();
}

CError* CHostEditorWindow::open(i32 width, i32 height, u32 background) {
  // Opening again replaces the window; without this the former connection would be lost.
  close();
  // A server whose last client has just gone resets and refuses
  // connections for a moment.
  Display* display = XOpenDisplay(nullptr);
  // After the first try up to seven more follow, with waits of 50, 100 ... 350 ms, so a missing
  // server is reported after about 1.4 seconds of waiting.
  for (int attempt = 1; display == nullptr && attempt < 8; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    display = XOpenDisplay(nullptr);
  }
  if (display == nullptr)
    return KEL_ERROR("@kelstr_CHostEditorWindow_NoDisplay No X display can be opened (is DISPLAY set?).");
  display_ = display;
  width_ = width;
  height_ = height;
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  // The colour goes in as a raw pixel value without a colormap lookup, so it is 0xRRGGBB on a
  // visual that keeps its channels in that order.
  attributes.background_pixel = background;
  // Must be selected before the window is mapped: the wait below blocks until MapNotify arrives,
  // and without this mask it never would.
  attributes.event_mask = StructureNotifyMask;
  const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, nullptr,
                                      CWBackPixel | CWEventMask, &attributes);
  window_ = window;
  XStoreName(display, window, "offline-host editor");
  XMapWindow(display, window);
  XEvent event;
  do
    XWindowEvent(display, window, StructureNotifyMask, &event);
  while (event.type != MapNotify);
  XSync(display, False);
  return nullptr;
}

void CHostEditorWindow::close() {
  if (display_ == nullptr)
    return;
  // The window goes before its connection. Both members are then cleared, so a second close, such
  // as the destructor's, does nothing.
  if (window_ != 0)
    XDestroyWindow(dpy(display_), static_cast<Window>(window_));
  XCloseDisplay(dpy(display_));
  display_ = nullptr;
  window_ = 0;
}

i32 CHostEditorWindow::childCount() {
  if (display_ == nullptr)
    return 0;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  XSync(dpy(display_), False);
  if (XQueryTree(dpy(display_), static_cast<Window>(window_), &root, &parent, &children, &count) == 0)
    return 0;
  // Xlib allocates the list and the caller frees it; it is null for a window without children.
  if (children != nullptr)
    XFree(children);
  return static_cast<i32>(count);
}

i32 CHostEditorWindow::screenWindowCount() {
  if (display_ == nullptr)
    return 0;
  Display* display = dpy(display_);
  XSync(display, False);
  // Only this process's windows count: other programs on the same server
  // open and close theirs meanwhile. A window manager's frame holds the
  // window one level down.
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  // Xlib hands out 32-bit properties as an array of C long, even where long has 64 bits, so the
  // process id is compared as a long.
  const long ownPid = static_cast<long>(getpid());
  const auto isOwn = [&](Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads at most one 32-bit item. If the property is missing or of another type, the call can
    // still succeed but returns no items, which the test of items catches.
    const bool read = XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                         &items, &after, &data) == Success;
    const bool own = read && data != nullptr && format == 32 && items == 1 &&
                     *reinterpret_cast<const long*>(data) == ownPid;
    if (data != nullptr)
      XFree(data);
    return own;
  };
  // Copies the list so that Xlib's own can be freed at once; a window that has gone meanwhile
  // gives an empty list.
  const auto childrenOf = [&](Window window) {
    std::vector<Window> list;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
      list.assign(children, children + count);
      XFree(children);
    }
    return list;
  };
  // The windows may go while they are walked: their errors are not faults here.
  CX11ErrorTrap trap(display);
  i32 count = 0;
  for (const Window top : childrenOf(DefaultRootWindow(display))) {
    // A window of this process counts once and its children are not looked at. One that is not is
    // taken as a possible frame, and its direct children are tested: a frame holding two own
    // windows adds 2.
    if (isOwn(top)) {
      ++count;
      continue;
    }
    for (const Window inner : childrenOf(top))
      if (isOwn(inner))
        ++count;
  }
  return count;
}

void CHostEditorWindow::childSize(i32& width, i32& height) {
  // Cleared first, so that each early return reports 0 x 0.
  width = 0;
  height = 0;
  if (display_ == nullptr)
    return;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(dpy(display_), static_cast<Window>(window_), &root, &parent, &children, &count) == 0)
    return;
  XWindowAttributes attributes{};
  // XQueryTree lists children from the bottom of the stack to the top, so children[0] is the
  // lowest one.
  if (count > 0 && XGetWindowAttributes(dpy(display_), children[0], &attributes) != 0) {
    width = attributes.width;
    height = attributes.height;
  }
  if (children != nullptr)
    XFree(children);
}

bool CHostEditorWindow::isWhollyOnScreen() {
  if (display_ == nullptr)
    return false;
  XWindowAttributes attributes{};
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  // The order matters: the first call fills attributes, which the later terms use. A window
  // manager may have put the window inside a frame, so its corner is translated to root
  // coordinates. An 800 pixel wide window at x = 1200 ends at 2000 and fails on a 1920 pixel
  // screen.
  return XGetWindowAttributes(dpy(display_), static_cast<Window>(window_), &attributes) != 0 &&
         attributes.map_state == IsViewable &&
         XTranslateCoordinates(dpy(display_), static_cast<Window>(window_), attributes.root, 0, 0, &rootX, &rootY,
                               &child) != 0 &&
         rootX >= 0 && rootY >= 0 && rootX + width_ <= WidthOfScreen(attributes.screen) &&
         rootY + height_ <= HeightOfScreen(attributes.screen);
}

// width and height are written only on success; after false they keep the caller's values.
bool CHostEditorWindow::capture(std::vector<u32>& pixels, i32& width, i32& height) {
  if (display_ == nullptr)
    return false;
  XSync(dpy(display_), False);
  // The server reads back only a window that lies wholly on the screen; any
  // other request is an X error, which would end the host.
  if (!isWhollyOnScreen())
    return false;
  // The image takes in child windows lying over the parent, which is how a plug-in's drawing is
  // seen although it belongs to another window.
  XImage* image = XGetImage(dpy(display_), static_cast<Window>(window_), 0, 0, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), AllPlanes, ZPixmap);
  if (image == nullptr)
    return false;
  width = width_;
  height = height_;
  readImage(image, pixels);
  // Frees the pixel data together with the image, so readImage must have copied the pixels by now.
  XDestroyImage(image);
  return true;
}

void CHostEditorWindow::readImage(const void* ximage, std::vector<u32>& pixels) {
  // XGetPixel takes a non-const image; the pixels are only read here.
  auto* image = const_cast<XImage*>(static_cast<const XImage*>(ximage));
  const size_t width = static_cast<size_t>(std::max(image->width, 0));
  const size_t height = static_cast<size_t>(std::max(image->height, 0));
  // True when a 32-bit word loaded on a little-endian machine already reads as RRGGBB below its
  // top byte, so that copying and masking are enough.
  const bool inPlace = image->format == ZPixmap && image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                       image->red_mask == 0xFF0000u && image->green_mask == 0xFF00u && image->blue_mask == 0xFFu;
  // Rows without a gap between them form one block: 100 pixels must take exactly 400 bytes.
  if (inPlace && static_cast<size_t>(image->bytes_per_line) == width * 4) {
    // Copied whole, not cleared first and then filled.
    const auto* data = reinterpret_cast<const u32*>(image->data);
    pixels.assign(data, data + width * height);
    maskPadding(pixels.data(), pixels.size());
    return;
  }
  pixels.resize(width * height);
  // Longer rows end in padding, so each is copied from its own offset and the gap is left out.
  if (inPlace && static_cast<size_t>(image->bytes_per_line) > width * 4) {
    for (size_t y = 0; y < height; ++y)
      std::memcpy(pixels.data() + y * width, image->data + y * static_cast<size_t>(image->bytes_per_line), width * 4);
    maskPadding(pixels.data(), pixels.size());
    return;
  }
  // Other layouts, such as 16-bit pixels or swapped bytes, go through XGetPixel, which knows the
  // image's format, and are scaled channel by channel.
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      pixels[y * width + x] =
          channel(p, image->red_mask) << 16 | channel(p, image->green_mask) << 8 | channel(p, image->blue_mask);
    }
}

CError* CHostEditorWindow::savePng(const std::string& path, const std::vector<u32>& pixels, i32 width, i32 height) {
  // The size test also keeps the index in the loops below inside pixels.
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
    return KEL_ERROR("@kelstr_CHostEditorWindow_savePng_Size No picture to save.");
  std::vector<u8> raw;
  // Each row takes one filter byte and three bytes a pixel: 800 x 600 needs 600 * 2401 = 1440600
  // bytes.
  raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1));
  for (i32 y = 0; y < height; ++y) {
    raw.push_back(0); // no filter
    for (i32 x = 0; x < width; ++x) {
      const u32 p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      raw.push_back(static_cast<u8>(p >> 16));
      raw.push_back(static_cast<u8>(p >> 8));
      raw.push_back(static_cast<u8>(p));
    }
  }
  // packedSize goes into compress2 as the room available and comes back as the bytes used; the
  // buffer is then cut to that, or the IDAT chunk would end in unused bytes.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<u8> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
    return KEL_ERROR("@kelstr_CHostEditorWindow_savePng_Compress The picture could not be compressed.");
  packed.resize(packedSize);

  std::vector<u8> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<u8> header;
  putBig32(header, static_cast<u32>(width));
  putBig32(header, static_cast<u32>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter, no interlace
  // PNG requires IHDR first and IEND last; the whole compressed stream goes into a single IDAT
  // between them.
  putChunk(file, "IHDR", header);
  putChunk(file, "IDAT", packed);
  putChunk(file, "IEND", {});

  // Closes the file on both returns; a unique_ptr does not call its deleter for a null pointer.
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!out || std::fwrite(file.data(), 1, file.size(), out.get()) != file.size())
    return KEL_ERROR("@kelstr_CHostEditorWindow_savePng_Write The file \"%1\" could not be written.",
                     CString::fromUTF8(path));
  return nullptr;
}

} // namespace kel
