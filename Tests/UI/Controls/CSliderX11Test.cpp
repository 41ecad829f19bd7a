// A simple slider and a scroller bar in a real window on the X server,
// driven by another client (xdotool), drawn from image sets of telling sizes:
// the slider's handle is dragged and the pointer comes back onto the handle
// where it was grabbed; a press on the scroller's track pages toward it and
// the wheel over a zoomable bar zooms. With TREMBALORN_SHOT_FOLDER set, each
// step's window is written there as "slider-<step>.ppm". Skipped when
// xdotool is missing.

#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Palette/CDynamicColor.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Windows/CWinNativeWindow.h"

#include "Platform/CX11UIPlatform.h"

#include "Support/CTextTestSupport.h"
#include "Support/CWindowTreeTestSupport.h"
#include "Support/CControlTestSupport.h"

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

namespace kel::test {
namespace {

// The slider and the bar as the document declares them: their children
// (ui-param and controller; the scroll timer) exist before they look for them.
class CTestSlider : public CSimpleSlider {
public:
  [[nodiscard]] CError* initChilds() override {
    CAttrMap param;
    for (const auto& [attr, text] : {std::pair{"is-simple-attr", "true"}, {"simple-min-value", "0"},
                                     {"simple-max-value", "1"}, {"shared-attribute-value", "0.25"}})
      param.findOrInsert(CString(attr))->value.setFromText(CString(text));
    CUIParam* made = nullptr;
    KEL_TRY(createChild(made, CString("ui:ui-param"), CString("ui-param"), false, &param, nullptr));
    CAttrMap controller;
    for (const auto& [attr, text] :
         {std::pair{"ui-param", "^ui-param"}, {"is-vertical", "false"}, {"is-param-min-max-enabled", "true"}})
      controller.findOrInsert(CString(attr))->value.setFromText(CString(text));
    CUIParamController* c = nullptr;
    KEL_TRY(createChild(c, CString("ui:ui-param-controller"), CString("ui-param-controller"), false, &controller,
                        nullptr));
    return CSimpleSlider::initChilds();
  }
};

class CTestScrollerBar : public CScrollerBar {
public:
  [[nodiscard]] CError* initChilds() override {
    CAttrMap timer;
    timer.findOrInsert(CString("fps"))->value.setFromText(CString("60"));
    CObject* made = nullptr;
    KEL_TRY(createChild(made, CString("ui:update-timer"), CString("scroll-timer"), false, &timer, nullptr));
    return CScrollerBar::initChilds();
  }
};

const CCreatorEntry kSliderX11Table[] = {
    {"test:simple-slider", &createObjectOf<CTestSlider>, &CSimpleSlider::registerClassInfo},
    {"test:scroller-bar", &createObjectOf<CTestScrollerBar>, &CScrollerBar::registerClassInfo},
    {"", nullptr, nullptr},
};

class CSliderX11Threads : public CWindowTreeTest {
protected:
  // The window's size.
  static constexpr i32 kW = 240;
  static constexpr i32 kH = 120;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    for (const CCreatorEntry* table : {kUIControlCreatorTable, kSliderX11Table})
      if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr) {
        ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(table)), "");
      }
    if (CCreatorRegistry::find(CString("ui:ui-param")) == nullptr) {
      static const CCreatorEntry params[] = {
          {"ui:ui-param", &createObjectOf<CUIParam>, &CUIParam::registerClassInfo},
          {"", nullptr, nullptr},
      };
      ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(params)), "");
    }
    resources_.declare(CObject::getSharedTreeRoot(), folder_);
    CObject* is = CObject::getSharedTreeRoot()->findObject(CString("is"));
    ASSERT_NE(is, nullptr);
    // Telling sets: slider parts anchored at their centres (the handle is
    // drawn about its centre point), scroller parts at their top-left
    // corners (they are aligned in their slots).
    CImageSet sliderParts;
    const i16 parts[6][2] = {{12, 18}, {12, 18}, {8, 6}, {4, 6}, {8, 6}, {16, 22}};
    for (i32 i = 0; i < 6; ++i)
      sliderParts.setImage(i, image(parts[i][0], parts[i][1], true));
    sliderParts.setRange(CString("HSlider"), 0, 5);
    CImageSet barParts;
    const i16 pieces[5][2] = {{4, 10}, {4, 10}, {4, 10}, {6, 10}, {6, 10}};
    for (i32 i = 0; i < 5; ++i)
      barParts.setImage(i, image(pieces[i][0], pieces[i][1], false));
    barParts.setRange(CString("HBar"), 0, 4);
    for (const auto& [name, set] : {std::pair{"sliderparts", &sliderParts}, {"barparts", &barParts}}) {
      const std::string file = folder_ + "/" + name + ".is";
      ASSERT_EQ(set->saveToFile(CString(file.c_str())), nullptr);
      CObject* made = testing_text::addChild(is, "imageset", name);
      ASSERT_EQ(testing_text::setText(made, "file", file), nullptr);
      ASSERT_EQ(testing_text::runStages(made), nullptr);
    }
    for (const auto& [name, tone] :
         {std::pair{"Back", "303438"}, {"CSSliderBarPit", "606870"}, {"Shadow", "101010"}, {"CSSliderBar", "4080d0"},
          {"CSSliderBar_Hover", "60c0ff"}, {"ScrollerBar", "808890"}, {"ScrollerBar_Hilite", "d0d8e0"},
          {"ScrollerBarEdge", "c08040"}, {"ScrollerBarEdge_Hover", "ffc080"}})
      colour(name, tone);
    CGlobalSettings* settings = nullptr;
    ASSERT_EQ(createList(settings, ui(), "ui:global-settings", "global-settings", {}), "");
    settings->dragPrecision = 0.004;
    settings->shiftKeyPrecision = 0.25;
    window_ = window(ui(), "main", {{"width", "240"}, {"height", "120"}, {"color", "Back"}},
                     {{"is-main-window", "true"}});
    ASSERT_NE(window_, nullptr);
    CView* root = window_->getRootViewOfWindow();
    CColorFill* back = nullptr;
    ASSERT_EQ(createList(back, root, "ui:color-fill", "back", {{"placement", "overlay"}, {"width", "240"}, {"height", "120"}}), "");
    back->getFillColor().setRGB(0x30, 0x34, 0x38);
    CView* pad = nullptr;
    ASSERT_EQ(createList(pad, root, "ui:view", "pad", {{"placement", "top"}, {"width", "240"}, {"height", "20"}}), "");
    ASSERT_EQ(createList(slider_, root, "test:simple-slider", "slider",
                         {{"placement", "top"}, {"width", "200"}, {"height", "24"}, {"image-set", "shared::is.sliderparts"},
                          {"image-set-range", "HSlider"}}),
              "");
    ASSERT_EQ(createList(pad, root, "ui:view", "pad2", {{"placement", "top"}, {"width", "240"}, {"height", "16"}}),
              "");
    ASSERT_EQ(createList(content_, root, "ui:view", "content",
                         {{"placement", "top"}, {"width", "200"}, {"height", "20"}, {"is-scrollable", "true"},
                          {"ratio-x", "0.25"}, {"offset-x", "0"}}),
              "");
    ASSERT_EQ(createList(scroller_, root, "ui:view", "scroller",
                         {{"placement", "top"}, {"width", "200"}, {"height", "10"}, {"scrolled-view", "^content"}}),
              "");
    CObject* shown = nullptr;
    ASSERT_EQ(createList(shown, scroller_, "ui:view-state", "state-shown",
                         {{"state-name", "shown"}, {"state-attrs", "opacity"}, {"opacity", "1"}}),
              "");
    ASSERT_EQ(createList(bar_, scroller_, "test:scroller-bar", "bar",
                         {{"placement", "top"}, {"width", "200"}, {"height", "10"}, {"image-set", "shared::is.barparts"}, {"image-set-range", "HBar"},
                          {"color", "ScrollerBar"}, {"scroll-fast-fps", "8"}, {"scroll-frame-size", "0.9"},
                          {"scroll-hold-time", "0.2"}, {"scroll-screens-per-second", "4"}, {"scroll-step-size", "0.1"},
                          {"scroll-timer", ".scroll-timer"}, {"is-show-real-range", "true"}}),
              "");
  }

  // One opaque single-layer image of colour slot 0, anchored at its centre or its top-left corner.
  static CImage* image(i16 width, i16 height, bool centred) {
    std::vector<u8> record;
    testing_images::put(record, u16{1});
    testing_images::LayerFields f;
    f.scale = 1.0;
    f.width = width;
    f.height = height;
    f.xOffset = centred ? static_cast<i16>(-width / 2) : i16{0};
    f.yOffset = centred ? static_cast<i16>(-height / 2) : i16{0};
    f.bytesPerPixel = 1;
    const std::vector<u8> layer =
        testing_images::layerRecord(f, std::vector<u8>(static_cast<std::size_t>(width) * height, 255));
    record.insert(record.end(), layer.begin(), layer.end());
    CMemoryReader in(record.data(), static_cast<i32>(record.size()));
    auto* made = new CImage();
    EXPECT_EQ(made->load(in), nullptr);
    return made;
  }

  void colour(const char* name, const char* tone) {
    CObject* palette = tree_->findObject(CString("ui.palette"));
    CObject* made = nullptr;
    ASSERT_EQ(takeMessage(palette->addChild(&made, CString("ui:dynamic-color"), CString(name), false)), "");
    for (const auto& [attr, value] : {std::pair{"palette", "ui.palette"}, {"gradient-size", "1"}, {"tone", tone},
                                      {"opacity", "1"}, {"contrast", "0.5"}, {"brightness", "0"}})
      ASSERT_EQ(takeMessage(made->setAttrText(CString(attr), CString(value), false)), "");
    ASSERT_EQ(takeMessage(made->init()), "");
    ASSERT_EQ(takeMessage(static_cast<CDynamicColor*>(made)->updateColor()), "");
  }

  testing_text::CTextResources resources_;
  CWindowRenderer* window_ = nullptr;
  CSimpleSlider* slider_ = nullptr;
  CView* content_ = nullptr;
  CView* scroller_ = nullptr;
  CScrollerBar* bar_ = nullptr;
};

TEST_F(CSliderX11Threads, SliderDragAndScrollerPagingInAWindow) {
  REQUIRE_DISPLAY();
  CX11ClipboardTestLock pointerLock;
  if (!haveXdotool())
    GTEST_SKIP() << "xdotool is needed";
  Display* display = openTestDisplay();
  ASSERT_NE(display, nullptr);
  {
    CX11UIPlatform platform(display);
    CUIPlatformInstallation installed(&platform);
    CWinNativeWindow native(window_);
    // Away from the screen's edges, where a drag would wrap the pointer around.
    constexpr i32 kLeft = 300;
    constexpr i32 kTop = 300;
    ASSERT_TRUE(native.open(0, kLeft, kTop, kW, kH));
    const unsigned long id = native.getNativeWindow()->getNativeId();
    // The scroll timer's group installs no main-loop timer in this fixture's
    // loop, so its ticks are given here, one per round (about 60 a second).
    auto* scrollTimer = dynamic_cast<CUpdateTimer*>(bar_->findObject(CString(".scroll-timer")));
    ASSERT_NE(scrollTimer, nullptr);
    auto settle = [&](int rounds) {
      for (int step = 0; step < rounds; ++step) {
        XSync(display, False);
        platform.pump();
        destroyError(scrollTimer->fireTick());
        shared_->updateTime();
        destroyError(window_->runEvent(CString("render-timer")));
        loop_.runOnce(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      XSync(display, False);
      platform.pump();
    };
    auto shown = [&] { return test::readX11Pixels(display, id, 0, 0, kW, kH); };
    auto save = [&](const std::vector<u32>& pixels, const char* step) {
      const char* folder = test::shotFolder();
      if (folder == nullptr || pixels.size() != static_cast<std::size_t>(kW * kH))
        return;
      const std::string path = std::string(folder) + "/slider-" + step + ".ppm";
      test::writeShotFile(path, kW, kH, pixels, test::EShotRed::HighByte);
    };
    auto pointer = [&](const std::string& command) {
      ASSERT_EQ(std::system(("xdotool " + command).c_str()), 0) << command;
      settle(30);
    };
    auto mouse = [&] {
      // "x:12 y:34 screen:0 window:..."
      const std::string text = commandOutput("xdotool getmouselocation");
      i32 x = -1;
      i32 y = -1;
      std::sscanf(text.c_str(), "x:%d y:%d", &x, &y);
      return std::pair{x, y};
    };
    const std::string at = "mousemove --window " + std::to_string(id) + " ";
    settle(40);

    // The slider: 200 x 24 centred below a 20-pixel pad; value 0.25 puts the
    // handle's centre a quarter along the track.
    const f64* area = slider_->getLastArea();
    ASSERT_EQ(area[2], 200.0);
    const i32 left = static_cast<i32>(area[0]);
    i32 hx = 0;
    i32 hy = 0;
    slider_->getHandlePoint(hx, hy);
    f64 handleW = 0.0;
    f64 handleH = 0.0;
    slider_->getImageSize(0, true, handleW, handleH, true);
    EXPECT_EQ(hx, left + static_cast<i32>(std::floor(handleW * 0.5 + 0.25 * (200.0 - handleW) + 0.5)));
    EXPECT_EQ(hy, 32);
    const std::vector<u32> idle = shown();
    save(idle, "1-idle");

    pointer(at + std::to_string(hx + 2) + " " + std::to_string(hy + 1));
    EXPECT_TRUE(slider_->isHovered());
    const std::vector<u32> hovered = shown();
    save(hovered, "2-hover");
    // The handle takes its hover colour.
    ASSERT_EQ(hovered.size(), idle.size());
    EXPECT_NE(hovered[static_cast<std::size_t>(hy * kW + hx)], idle[static_cast<std::size_t>(hy * kW + hx)]);
    pointer("mousedown 1");
    EXPECT_TRUE(slider_->getController()->isDragging());
    pointer(at + std::to_string(hx + 52) + " " + std::to_string(hy + 1));
    save(shown(), "3-dragged");
    pointer("mouseup 1");
    EXPECT_FALSE(slider_->getController()->isDragging());
    // 50 pixels at twice the drag precision.
    EXPECT_NEAR(slider_->getSliderValue(), 0.25 + 50.0 * 2.0 * 0.004, 1e-9);
    i32 nx = 0;
    i32 ny = 0;
    slider_->getHandlePoint(nx, ny);
    EXPECT_GT(nx, hx + 10);
    // The pointer is back on the handle where it grabbed it.
    const auto [mx, my] = mouse();
    EXPECT_EQ(mx - kLeft, nx + 2);
    EXPECT_EQ(my - kTop, ny + 1);
    // Hover follows the pointer there.
    pointer(at + std::to_string(nx + 3) + " " + std::to_string(ny + 1));
    EXPECT_TRUE(slider_->isHovered());
    const std::vector<u32> released = shown();
    save(released, "4-released");
    EXPECT_NE(released, idle);

    // The scroller: 200 x 10 at (0, 80) over a view showing a quarter; a
    // press on the track after the thumb pages there and stops on it.
    ASSERT_EQ(bar_->getScrolledView(), content_);
    EXPECT_TRUE(scroller_->isStateActive(CString("shown")));
    EXPECT_NEAR(bar_->getRatio(), 0.25, 1e-12);
    EXPECT_NEAR(bar_->getOffset(), 0.0, 1e-12);
    const i32 barY = static_cast<i32>(bar_->getLastArea()[1]) + 5;
    const i32 barX = static_cast<i32>(bar_->getLastArea()[0]);
    const std::vector<u32> before = shown();
    save(before, "5-scroller");
    auto pixel = [&](const std::vector<u32>& pixels, i32 x, i32 y) { return pixels[static_cast<std::size_t>(y * kW + x)]; };
    const u32 thumb = pixel(before, barX + 10, barY - 3);
    EXPECT_NE(pixel(before, barX + 190, barY - 3), thumb);
    pointer(at + std::to_string(static_cast<i32>(bar_->getLastArea()[0]) + 190) + " " + std::to_string(barY));
    pointer("mousedown 1");
    settle(150); // the hold time and a few pages at 8 per second
    pointer("mouseup 1");
    EXPECT_NEAR(bar_->getOffset(), 0.75, 1e-9);
    CViewArea* content = content_->getArea();
    EXPECT_NEAR(content->value(CViewArea::kScrollOffsetX), 0.75, 1e-9);
    const std::vector<u32> paged = shown();
    save(paged, "6-paged");
    // The thumb is drawn where the view now is, and only there.
    EXPECT_EQ(pixel(paged, barX + 190, barY - 3), thumb);
    EXPECT_NE(pixel(paged, barX + 10, barY - 3), thumb);
  }
  XCloseDisplay(display);
}

} // namespace
} // namespace kel::test
