// A text view in a window: the selected and hovered paragraph backgrounds in
// their colours, the text in its colour, and the selection and caret
// inverted over what is there; then the same frame on the X server. With
// TREMBALORN_SHOT_FOLDER set, the shown window is saved there as a PPM image.

#include "Support/CWindowTreeTestSupport.h"
#include "Support/CTextTestSupport.h"

#include "Other/Graphics/CColor.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Windows/CWinNativeWindow.h"

#include <gtest/gtest.h>

#include "Platform/CX11UIPlatform.h"

// After GoogleTest: Xlib's macros would break its headers.
#include "Support/CX11ClipboardTestLock.h"
#include "Support/CX11TestDisplay.h"
#include "Support/CX11Pixels.h"
#include "Support/CShotFile.h"

#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {
namespace {

// The sizes have to match the "480" and "200" given to the window and the views in SetUp, because
// pixel indexes are computed from them.
constexpr i32 kW = 480;
constexpr i32 kH = 200;
// Pixels hold red in the low byte, so red and green are inverted in full and blue changes in one
// bit: 0x201818 becomes 0x60E7E7.
constexpr u32 kXorMask = 0x40FFFF; // the colour bytes of the inverting mask

// "test:backdrop": fills its area, so that each frame draws on a clean ground.
class CBackdrop : public CView {
public:
  void draw(CWindowRendererThread& job) override {
    CColor colour;
    colour.setFlat(0x18, 0x18, 0x20);
    // Painted at full opacity, so nothing of the previous frame remains. Inverting over a leftover
    // highlight would bring the old pixels back.
    fillSlot(job, 1, colour, 255);
  }
};

const CCreatorEntry kBackdropCreatorTable[] = {
    {"test:backdrop", &createObjectOf<CBackdrop>, &CView::registerClassInfo},
    {"", nullptr, nullptr},
};

// Sets up a window with a backdrop, a list of four items and a text view covering the whole area,
// so that window and view coordinates are the same.
class CTextViewWindowTest : public CWindowTreeTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    if (CCreatorRegistry::find(CString("ui:textview")) == nullptr) {
      ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kTextViewCreatorTable)), "");
    }
    if (CCreatorRegistry::find(CString("test:backdrop")) == nullptr) {
      ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kBackdropCreatorTable)), "");
    }
    resources_.declare(CObject::getSharedTreeRoot(), folder_);
    // Each number is split into bytes: 0x305070 gives red 0x30, green 0x50 and blue 0x70, the cast
    // to u8 dropping the higher bits. Naming std::pair in the first element lets the type of the
    // whole list be deduced.
    for (auto [colour, rgb] : {std::pair{&hover_, 0x305070}, {&select_, 0x806020}, {&selectText_, 0x000000},
                               {&text_, 0xF0F0F0}})
      colour->setFlat(static_cast<u8>(rgb >> 16), static_cast<u8>(rgb >> 8), static_cast<u8>(rgb));
    window_ = window(ui(), "main", {{"width", "480"}, {"height", "200"}}, {{"is-main-window", "true"}});
    ASSERT_NE(window_, nullptr);
    CView* root = nullptr;
    ASSERT_EQ(create(root, window_->getRootViewOfWindow(), "test:backdrop", "ground",
                     {{"placement", "top"}, {"width", "480"}, {"height", "200"}}),
              "");
    CValueList* list = nullptr;
    ASSERT_EQ(create(list, root, "ui:value-list-manual", "items", {}), "");
    CStringList items;
    for (const char* item : {"First entry", "Second, the selected one", "Third, hovered", "[N/A]Fourth, not available"})
      items.add(item);
    ASSERT_EQ(list->setValues(items), nullptr);
    // The selected paragraph is zero-based, so 1 is "Second, the selected one". Selection has to
    // be switched on for it, since the wrapper refuses to select otherwise.
    ASSERT_EQ(create(view_, root, "ui:textview", "text",
                     {{"placement", "top"},
                      {"width", "480"},
                      {"height", "200"},
                      {"font-name", "shared::font.base"},
                      {"text-alignment", "left"},
                      {"text-source", "^items"},
                      {"dynamic-list-parent-id", "-1"},
                      {"disabled-paragraph-opacity", "0.33"},
                      {"is-paragraph-selectable", "true"},
                      {"is-read-only", "false"},
                      {"paragraph-spacing", "4"},
                      {"selected-paragraph", "1"}}),
              "");
    ASSERT_NE(view_, nullptr);
    CViewColorTable* table = view_->getColorTable();
    // The entries are, in order, hovered background, selected background, selected text and normal
    // text. The table receives the addresses of fixture members, which must stay alive while the
    // view paints.
    table->setRawColor(0, &hover_);
    table->setRawColor(1, &select_);
    table->setRawColor(2, &selectText_);
    table->setRawColor(3, &text_);
    // Set directly on the wrapper, as no pointer moves in this test; the invalidate that follows
    // asks for a redraw with it.
    view_->getTextWrapper()->hoveredParagraph = 2;
    view_->invalidate();
  }

  // Runs the window's paint event and returns its error text, which is empty on success.
  std::string paint() {
    CAttrMap rect;
    return takeMessage(window_->runEvent(CString("paint"), &rect));
  }
  // Copies the window bitmap row by row, so pixel (x, y) is at y * kW + x. The top byte is masked
  // off to match the values of pixelOf.
  std::vector<u32> pixels() {
    const CLinearBitmap& bitmap = window_->getRootViewOfWindow()->getSectorMap()->windowBitmap();
    std::vector<u32> out;
    for (i32 y = 0; y < kH; ++y)
      for (i32 x = 0; x < kW; ++x)
        out.push_back(bitmap.pixel(x, y) & 0xFFFFFF);
    return out;
  }
  // Swaps red and blue to get the bitmap's byte order: 0x806020 becomes 0x206080.
  static u32 pixelOf(u32 rgb) { return (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16; }
  // The middle row of a paragraph, usable as a window row because the view starts at the window's
  // top.
  i32 rowOf(i32 paragraph) {
    CTextParagraph* p = view_->getTextWrapper()->paragraph(paragraph);
    return static_cast<i32>(p->top + p->height * 0.5);
  }

  testing_text::CTextResources resources_;
  CColor hover_, select_, selectText_, text_;
  CWindowRenderer* window_ = nullptr;
  CTextView* view_ = nullptr;
};

TEST_F(CTextViewWindowTest, ParagraphBackgroundsTextAndInvertedSelectionAndCaretShow) {
  ASSERT_EQ(paint(), "");
  // The reference for the second frame, whose pixels are all derived from this one.
  const std::vector<u32> before = pixels();
  CTextWrapper* w = view_->getTextWrapper();
  ASSERT_EQ(w->paragraphCount(), 4);
  // Right of every text: the backgrounds alone.
  EXPECT_EQ(before[rowOf(1) * kW + 470], pixelOf(0x806020));
  EXPECT_EQ(before[rowOf(2) * kW + 470], pixelOf(0x305070));
  const u32 plain = before[rowOf(0) * kW + 470];
  // The paragraph that is not available gets no background of its own, so it matches the first
  // one.
  EXPECT_EQ(before[rowOf(3) * kW + 470], plain);
  // Text shows on the first line: some pixels of its row differ from the plain background.
  i32 lit = 0;
  for (i32 x = 0; x < 200; ++x)
    lit += before[rowOf(0) * kW + x] != plain ? 1 : 0;
  // A low limit, enough to prove that glyphs are drawn without depending on their exact shapes.
  EXPECT_GT(lit, 10);
  EXPECT_FALSE(view_->isHighlightSlotsUsed());

  // A selection inside the first paragraph and the caret in the third.
  w->setPosition(0, 0, w->selectionStart, false, false);
  // From offset 0 to 5 the selection covers "First".
  w->setPosition(0, 5, w->selectionEnd, false, false);
  // The rectangles are derived from the start and end positions, so this comes after both are set.
  w->updateSelectionRects();
  w->setPosition(2, 3, w->caret, false, true);
  w->caretVisible = true;
  // Brings the highlight slots in line with the new selection and caret; it has to come before the
  // paint.
  view_->updateSlots();
  view_->invalidate();
  ASSERT_EQ(paint(), "");
  const std::vector<u32> after = pixels();
  EXPECT_TRUE(view_->isHighlightSlotsUsed());
  const CTextRect& sel = w->selectionRects()[0];
  const CTextRect caret = w->caretRect();
  // Left and top edges are included, right and bottom ones are not, each cut to a whole pixel: x
  // 10.5 with width 2 covers columns 10 and 11.
  auto inside = [](const CTextRect& r, i32 x, i32 y) {
    return x >= static_cast<i32>(r.x) && x < static_cast<i32>(r.x + r.width) && y >= static_cast<i32>(r.y) &&
           y < static_cast<i32>(r.y + r.height);
  };
  // Position and height come from the wrapper, but the bar is taken as 2 pixels wide.
  const CTextRect caretBar{caret.x, caret.y, 2.0, caret.height};
  i32 inverted = 0;
  i32 wrong = 0;
  for (i32 y = 0; y < kH; ++y)
    for (i32 x = 0; x < kW; ++x) {
      const std::size_t i = static_cast<std::size_t>(y * kW + x);
      const bool flipped = inside(sel, x, y) || inside(caretBar, x, y);
      // Comparing each pixel of the window also proves that nothing outside the two rectangles has
      // changed.
      const u32 expected = flipped ? before[i] ^ kXorMask : before[i];
      inverted += flipped ? 1 : 0;
      wrong += after[i] != expected ? 1 : 0;
    }
  // Without this, empty rectangles would let the comparison below pass with nothing inverted.
  EXPECT_GT(inverted, 20);
  EXPECT_EQ(wrong, 0);

  REQUIRE_DISPLAY();
  Display* display = openTestDisplay();
  ASSERT_NE(display, nullptr);
  {
    // The inner block destroys the native window and the platform before the display connection
    // they use is closed.
    CX11UIPlatform platform(display);
    CUIPlatformInstallation installed(&platform);
    CWinNativeWindow native(window_);
    ASSERT_TRUE(native.open(0, 0, 0, kW, kH));
    const i32 painted = window_->getPaintCount();
    // Waits for a paint beyond those counted so far, for at most 400 rounds, and sleeps only when
    // the pump returns 0. Running out of rounds is not an error in itself; the pixel comparison
    // decides.
    for (int step = 0; step < 400 && window_->getPaintCount() <= painted; ++step) {
      XSync(display, False);
      if (platform.pump() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Makes sure the server has processed the drawing requests before the window is read back.
    XSync(display, False);
    platform.pump();
    const std::vector<u32> shown = test::readX11Pixels(display, native.getNativeWindow()->getNativeId(), 0, 0, kW,
                                                        kH, test::EShotRed::LowByte);
    ASSERT_FALSE(shown.empty());
    // The bitmap is read again here, because the native window has caused further paints since the
    // last copy.
    EXPECT_TRUE(shown == pixels());
    if (const char* folder = test::shotFolder()) {
      const std::string path = std::string(folder) + "/text-view-window.ppm";
      test::writeShotFile(path, kW, kH, shown, test::EShotRed::LowByte);
    }
  }
  XCloseDisplay(display);
}

} // namespace
} // namespace kel::test
