// A window nobody can see: its render ticks draw, ask for and show nothing,
// and when it can be seen again the whole window is redrawn at once.

#include "Support/CWindowTreeTestSupport.h"

#include "Other/Graphics/CColor.h"
#include "UI/Windows/CWinNativeWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Support/CRecordingUIPlatform.h"

#include <atomic>
#include <string>

namespace kel::test {
namespace {

// "test:viewability-view": fills its area and counts its drawings.
class CViewabilityView : public CView {
public:
  void draw(CWindowRendererThread& job) override {
    CColor colour;
    colour.setFlat(200, 40, 40);
    fillSlot(job, 1, colour, 255);
    draws.fetch_add(1);
  }
  static inline std::atomic<i32> draws{0};
};

const CCreatorEntry kCountingViewCreatorTable[] = {
    {"test:viewability-view", &createObjectOf<CViewabilityView>, &CView::registerClassInfo},
    {"", nullptr, nullptr},
};

class CWindowRendererViewabilityTest : public CWindowTreeTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    if (CCreatorRegistry::find(CString("test:viewability-view")) == nullptr) {
      ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kCountingViewCreatorTable)), "");
    }
    window_ = window(ui(), "main", {{"width", "200"}, {"height", "100"}}, {{"is-main-window", "true"}});
    ASSERT_NE(window_, nullptr);
    window_->setHelpingThreads(0);
    ASSERT_EQ(create(view_, window_->getRootViewOfWindow(), "test:viewability-view", "small",
                     {{"placement", "top"}, {"width", "20"}, {"height", "10"}}),
              "");
  }
  std::string paint(bool isInvalidation) {
    CAttrMap data;
    if (isInvalidation)
      data.findOrInsert(CString("is-invalidation"))->value.setInt(1);
    return takeMessage(window_->runEvent(CString("paint"), &data));
  }
  std::string tick() { return takeMessage(window_->runEvent(CString("render-timer"))); }

  CWindowRenderer* window_ = nullptr;
  CViewabilityView* view_ = nullptr;
};

TEST_F(CWindowRendererViewabilityTest, AHiddenWindowDrawsNothingAndIsRedrawnWholeWhenSeenAgain) {
  CRecordingUIPlatform platform;
  CWinNativeWindow native(window_);
  ASSERT_TRUE(native.open(77, 0, 0, 200, 100));
  CRecordingUIPlatform::CWindow* shown = platform.window(1);
  ASSERT_NE(shown, nullptr);
  // Before the first paint a change of viewability starts nothing: the
  // window's first exposure does.
  shown->setViewable(false);
  shown->setViewable(true);
  EXPECT_THAT(platform.calls, testing::ElementsAre("1 create parent 77 at 0,0 size 200x100"));
  EXPECT_EQ(window_->getPaintCount(), 0);
  ASSERT_EQ(paint(false), "");
  EXPECT_EQ(window_->getPresentedFrames(), 1);

  shown->setViewable(false);
  EXPECT_FALSE(window_->isViewable());
  platform.calls.clear();
  CViewabilityView::draws = 0;
  view_->invalidate();
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(tick(), "");
  EXPECT_THAT(platform.calls, testing::IsEmpty());
  EXPECT_EQ(CViewabilityView::draws.load(), 0);
  EXPECT_EQ(window_->getRootViewOfWindow()->getSectorMap()->dirtySectors().count(), 0)
      << "the view's redraw waits in the layout's queue";

  // Seen again: the whole window, not only the changed view, is asked for
  // at once, and the paint that answers shows it.
  shown->setViewable(true);
  EXPECT_TRUE(window_->isViewable());
  EXPECT_THAT(platform.calls, testing::ElementsAre("1 invalidate 0,0 200x100"));
  ASSERT_EQ(paint(true), "");
  EXPECT_EQ(CViewabilityView::draws.load(), 1);
  EXPECT_EQ(window_->getPresentedFrames(), 2);
  EXPECT_EQ(platform.calls.size(), 2u);
  EXPECT_EQ(platform.calls.back().rfind("1 present 0,0 ", 0), 0u) << platform.calls.back();

  // Ticks go on as before.
  platform.calls.clear();
  view_->invalidate();
  ASSERT_EQ(tick(), "");
  EXPECT_THAT(platform.calls, testing::ElementsAre("1 invalidate 90,0 20x10"));
}

} // namespace
} // namespace kel::test
