// The X11 presenter on a real server: puts through a shared-memory segment
// show the same pixels as puts through the socket, a refused segment leaves
// the presenter on the socket with correct pixels (and the host's process
// alive), and no segment stays once the presenter lets the window go.

#include "Platform/CX11BitmapPresenter.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines None, a name gtest uses.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kel {
namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kLeft = 1200;
constexpr int kTop = 700;

// A bitmap whose every pixel differs from its neighbours.
std::vector<std::uint8_t> pattern(int width, int height, int seed) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 7 + seed);
      p[1] = static_cast<std::uint8_t>(y * 11 + seed * 3);
      p[2] = static_cast<std::uint8_t>((x ^ y) * 5 + seed * 5);
      p[3] = 0xFF;
    }
  return pixels;
}

// Segments this process created that the system still holds.
int segmentsOfThisProcess() {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line); // header
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long key = 0, id = 0, perms = 0, size = 0, creator = 0;
    fields >> key >> id >> perms >> size >> creator;
    if (creator == static_cast<long>(getpid()))
      ++count;
  }
  return count;
}

class CX11BitmapPresenterShmTest : public ::testing::Test {
protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr)
      GTEST_SKIP() << "no X display";
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    // Away from the corner other tests' windows take; raised before each picture
    // (an obscured window's pixels read back undefined).
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), kLeft, kTop, kWidth, kHeight, 0,
                            DefaultDepth(display_, DefaultScreen(display_)), InputOutput,
                            DefaultVisual(display_, DefaultScreen(display_)),
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapRaised(display_, window_);
    XEvent event;
    do
      XWindowEvent(display_, window_, StructureNotifyMask, &event);
    while (event.type != MapNotify);
  }
  void TearDown() override {
    CX11BitmapPresenter::failSharedMemoryAttachForTesting(false);
    unsetenv("TREMBALORN_NO_XSHM");
    if (display_ != nullptr) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
  }

  // The window's pixels as the server holds them.
  std::vector<unsigned long> shown() {
    XSync(display_, False);
    XImage* image = XGetImage(display_, window_, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    std::vector<unsigned long> pixels;
    if (image == nullptr)
      return pixels;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFFu);
    XDestroyImage(image);
    return pixels;
  }

  // Puts a plain and a scaled picture, then many small ones (enough to reuse
  // the segment from its start several times), and returns what shows.
  std::vector<unsigned long> showPictures(CX11BitmapPresenter& presenter) {
    XRaiseWindow(display_, window_);
    XClearWindow(display_, window_);
    const std::vector<std::uint8_t> whole = pattern(kWidth, kHeight, 1);
    presenter.put(whole.data(), kWidth * 4, 0, 0, kWidth, kHeight, 0, 0);
    const std::vector<std::uint8_t> large = pattern(2 * 40, 2 * 30, 2);
    presenter.putScaled(large.data(), 2 * 40 * 4, 0, 0, 80, 60, 8, 2, 40, 30);
    const int tile = 32;
    for (int i = 0; i < 1200; ++i) {
      const std::vector<std::uint8_t> small = pattern(tile, tile, 3 + i);
      presenter.put(small.data(), tile * 4, 0, 0, tile, tile, (i * 13) % (kWidth - tile),
                    (i * 7) % (kHeight - tile));
    }
    return shown();
  }

  Display* display_ = nullptr;
  Window window_ = 0;
};

TEST_F(CX11BitmapPresenterShmTest, SharedMemoryAndSocketShowTheSamePixels) {
  CX11BitmapPresenter shared;
  ASSERT_TRUE(shared.attach(display_, window_));
  const std::vector<unsigned long> viaMemory = showPictures(shared);
  ASSERT_TRUE(shared.isUsingSharedMemory()) << "the server under test offers MIT-SHM";
  shared.detach();

  setenv("TREMBALORN_NO_XSHM", "1", 1);
  CX11BitmapPresenter plain;
  ASSERT_TRUE(plain.attach(display_, window_));
  const std::vector<unsigned long> viaSocket = showPictures(plain);
  EXPECT_FALSE(plain.isUsingSharedMemory());
  ASSERT_EQ(viaMemory.size(), static_cast<std::size_t>(kWidth * kHeight));
  EXPECT_EQ(viaMemory, viaSocket);

  // And they are the bitmap's pixels: the first put's corner, never reached
  // by the later ones, in the visual's layout.
  const std::vector<std::uint8_t> whole = pattern(kWidth, kHeight, 1);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window_, &attributes);
  const auto layout = CX11BitmapPresenter::layoutFromMasks(
      attributes.visual->red_mask, attributes.visual->green_mask, attributes.visual->blue_mask);
  const int x = kWidth - 1;
  const int y = kHeight - 1;
  const std::uint8_t* p = whole.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
  const std::uint32_t rgbx = p[0] | (p[1] << 8) | (p[2] << 16);
  EXPECT_EQ(viaMemory[static_cast<std::size_t>(y) * kWidth + x], CX11BitmapPresenter::swizzle(layout, rgbx));
}

// Each way the segment can be refused: an X error on the attach (through the
// presenter's own trap, else Xlib's handler would end this process) and the
// environment switch.
TEST_F(CX11BitmapPresenterShmTest, ARefusedSegmentLeavesThePresenterOnTheSocket) {
  CX11BitmapPresenter reference;
  setenv("TREMBALORN_NO_XSHM", "1", 1);
  ASSERT_TRUE(reference.attach(display_, window_));
  const std::vector<unsigned long> expected = showPictures(reference);
  reference.detach();
  unsetenv("TREMBALORN_NO_XSHM");

  for (const bool failAttach : {true, false}) {
    SCOPED_TRACE(failAttach ? "attach raises an X error" : "environment switch");
    CX11BitmapPresenter::failSharedMemoryAttachForTesting(failAttach);
    if (!failAttach)
      setenv("TREMBALORN_NO_XSHM", "1", 1);
    const int before = segmentsOfThisProcess();
    CX11BitmapPresenter presenter;
    ASSERT_TRUE(presenter.attach(display_, window_));
    EXPECT_EQ(showPictures(presenter), expected);
    EXPECT_FALSE(presenter.isUsingSharedMemory());
    EXPECT_EQ(segmentsOfThisProcess(), before); // a refused segment is gone at once
    CX11BitmapPresenter::failSharedMemoryAttachForTesting(false);
    unsetenv("TREMBALORN_NO_XSHM");
  }
  // A later presenter gets its segment again.
  CX11BitmapPresenter again;
  ASSERT_TRUE(again.attach(display_, window_));
  EXPECT_EQ(showPictures(again), expected);
  EXPECT_TRUE(again.isUsingSharedMemory());
}

TEST_F(CX11BitmapPresenterShmTest, NoSegmentOutlivesThePresentersHoldOnTheWindow) {
  const int before = segmentsOfThisProcess();
  {
    CX11BitmapPresenter presenter;
    ASSERT_TRUE(presenter.attach(display_, window_));
    (void)showPictures(presenter);
    ASSERT_TRUE(presenter.isUsingSharedMemory());
    EXPECT_EQ(segmentsOfThisProcess(), before + 1);
    presenter.detach();
    XSync(display_, False); // the server has let it go too
    EXPECT_EQ(segmentsOfThisProcess(), before);

    // Attached again, then destroyed with the window still there.
    ASSERT_TRUE(presenter.attach(display_, window_));
    (void)showPictures(presenter);
    EXPECT_EQ(segmentsOfThisProcess(), before + 1);
  }
  XSync(display_, False);
  EXPECT_EQ(segmentsOfThisProcess(), before);
}

// A batch's puts go to the server together at its end: another connection
// sees none of them before, both after (without a round trip of ours).
TEST_F(CX11BitmapPresenterShmTest, ABatchsPutsReachTheServerAtItsEnd) {
  Display* reader = XOpenDisplay(nullptr);
  ASSERT_NE(reader, nullptr);
  const auto corner = [&](int x, int y) {
    XImage* image = XGetImage(reader, window_, x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long pixel = image != nullptr ? XGetPixel(image, 0, 0) & 0xFFFFFFu : 0;
    if (image != nullptr)
      XDestroyImage(image);
    return pixel;
  };
  XRaiseWindow(display_, window_);
  XClearWindow(display_, window_);
  XSync(display_, False);
  const std::vector<std::uint8_t> white(16 * 16 * 4, 0xFF);
  CX11BitmapPresenter presenter;
  ASSERT_TRUE(presenter.attach(display_, window_));
  presenter.beginBatch();
  presenter.put(white.data(), 16 * 4, 0, 0, 16, 16, 0, 0);
  presenter.put(white.data(), 16 * 4, 0, 0, 16, 16, kWidth - 16, kHeight - 16);
  ASSERT_TRUE(presenter.isUsingSharedMemory()) << "the server under test offers MIT-SHM";
  EXPECT_EQ(corner(0, 0), 0u);
  EXPECT_EQ(corner(kWidth - 1, kHeight - 1), 0u);
  presenter.endBatch();
  // The server handles the flushed requests in its own time.
  for (int i = 0; i < 500 && corner(kWidth - 1, kHeight - 1) == 0u; ++i)
    usleep(10000);
  EXPECT_EQ(corner(0, 0), 0xFFFFFFu);
  EXPECT_EQ(corner(kWidth - 1, kHeight - 1), 0xFFFFFFu);
  // Outside a batch each put goes at once again.
  const std::vector<std::uint8_t> black(16 * 16 * 4, 0x00);
  presenter.put(black.data(), 16 * 4, 0, 0, 16, 16, 0, 0);
  for (int i = 0; i < 500 && corner(0, 0) != 0u; ++i)
    usleep(10000);
  EXPECT_EQ(corner(0, 0), 0u);
  XCloseDisplay(reader);
}

} // namespace
} // namespace kel
