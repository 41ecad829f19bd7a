// The progress popup: made from its run-time template under the opener, the
// bar widths, and cancelling when the windows go, also while paused.

#include "UI/Controls/CProgressBar.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include "CButtonTestSupport.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

// The fixture supplies a run-time template, a window at a known position and an opener view, and
// each test gets its bar from make(). The tests then call the bar directly and read back its
// attributes, the width text of its fill views and its cancelled state. That state depends on
// shared_: a progress call cancels a bar whose window is not in the list of open windows, so a
// test that expects a running bar must call addOpenWindow(window_) before its first progress call.
const CCreatorEntry kProgressTable[] = {
    {"ui:progress-bar", &createObjectOf<CProgressBar>, &CFrame::registerClassInfo},
    {"", nullptr, nullptr},
};

class CProgressBarTest : public CButtonTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CButtonTest::SetUp());
    // The registry is reached through static calls and outlives a single test, so a later SetUp
    // finds the tag already there and skips the table.
    if (CCreatorRegistry::find(CString("ui:progress-bar")) == nullptr) {
      ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kProgressTable)), "");
    }
    // The document's template; its holder has no base tag, so the name is the creator.
    CObject* holder = nullptr;
    ASSERT_EQ(create(holder, root_, "core:object", "progress-template", {}), "");
    // The holder is a bare core:object without children, which is why make() has to add the fill
    // views itself.
    root_->setRuntimeTemplate(CString("ui:progress-bar"), holder);
    shared_ = dynamic_cast<CWindowSharedData*>(tree_->findObject(CString("ui.window-shared-data")));
    ASSERT_NE(shared_, nullptr);
    CObject* window = nullptr;
    ASSERT_EQ(takeMessage(root_->addChild(&window, CString("ui:window-renderer"), CString("window"), false)), "");
    // Kept as a name, since the root's "window" attribute and the open-window list both take the
    // name.
    window_ = window->getFullName();
    ASSERT_EQ(takeMessage(window->setAttrDouble(CString("actual-x"), 120.0)), "");
    ASSERT_EQ(takeMessage(window->setAttrDouble(CString("actual-y"), 80.0)), "");
    ASSERT_EQ(create(opener_, root_, "ui:view", "opener", {}), "");
  }
  // Points the root at the window first, because create() fails if that name leads nowhere.
  // Returns null when no bar was made, so callers can assert on it.
  CProgressBar* make() {
    EXPECT_EQ(set(root_, "window", window_.toStdString().c_str()), "");
    CProgressBar* bar = nullptr;
    // The two flags come back as "do-show-pause-button" (true) and "do-show-overall-progress"
    // (false).
    EXPECT_EQ(takeMessage(CProgressBar::create(opener_, bar, CString("Saving"), true, false)), "");
    if (bar == nullptr)
      return nullptr;
    for (const char* name : {"current", "overall"}) {
      CView* fill = nullptr;
      EXPECT_EQ(create(fill, bar, "ui:view", name, {}), "");
    }
    // The leading dot makes the path relative to the bar, so it reaches the child just created.
    EXPECT_EQ(set(bar, "path-current-bar-fill", ".current"), "");
    EXPECT_EQ(set(bar, "path-overall-bar-fill", ".overall"), "");
    return bar;
  }
  static std::string width(CProgressBar* bar, const char* fill) {
    return bar->findObject(CString(fill))->getAttrString("width").toStdString();
  }

  CWindowSharedData* shared_ = nullptr;
  CString window_;
  CView* opener_ = nullptr;
};

TEST_F(CProgressBarTest, CreatedUnderTheOpenerWithTheWindowPlace) {
  CProgressBar* bar = make();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->getFullName().toStdString(), "ui.root.opener.progress-bar");
  EXPECT_EQ(bar->getAttrString("title").toStdString(), "Saving");
  EXPECT_EQ(bar->getAttrString("opener").toStdString(), "ui.root.opener");
  EXPECT_DOUBLE_EQ(bar->getAttrDouble("window-x"), 120.0);
  EXPECT_DOUBLE_EQ(bar->getAttrDouble("window-y"), 80.0);
  EXPECT_TRUE(bar->getAttrBool("do-show-pause-button"));
  EXPECT_FALSE(bar->getAttrBool("do-show-overall-progress"));
  ASSERT_EQ(takeMessage(bar->setCurrentCaption(CString("Bank 2"))), "");
  EXPECT_EQ(bar->getAttrString("current-caption").toStdString(), "Bank 2");

  // Without the opener's window nothing is made.
  ASSERT_EQ(set(root_, "window", "ui.root.nothing"), "");
  // Starts as null and has to stay null, so a failed create() hands out no half-made bar.
  CProgressBar* none = nullptr;
  EXPECT_NE(takeMessage(CProgressBar::create(opener_, none, CString("x"), false, false)).find("non-existent"),
            std::string::npos);
  EXPECT_EQ(none, nullptr);
}

TEST_F(CProgressBarTest, BarWidthsInPercent) {
  CProgressBar* bar = make();
  shared_->addOpenWindow(window_);
  struct Case {
    f64 fraction;
    const char* text;
  };
  // The width is the fraction times 100 with four decimals: 0.123456 gives 12.3456%, and 0.000004
  // still shows as 0.0004% instead of rounding to zero.
  for (const Case& c : {Case{0.0, "0.0000%"}, Case{0.000004, "0.0004%"}, Case{0.123456, "12.3456%"},
                        Case{0.5, "50.0000%"}, Case{1.0, "100.0000%"}}) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(takeMessage(bar->setProgress(c.fraction)), "");
    EXPECT_EQ(width(bar, ".current"), c.text);
    ASSERT_EQ(takeMessage(bar->setOverallProgress(c.fraction)), "");
    EXPECT_EQ(width(bar, ".overall"), c.text);
  }
  EXPECT_FALSE(bar->isCancelled());
}

TEST_F(CProgressBarTest, ClosedWindowsCancelAlsoWhilePaused) {
  CProgressBar* bar = make();
  shared_->addOpenWindow(window_);
  // Two toggles cancel each other out, so the bar is running again when progress is set.
  ASSERT_EQ(takeMessage(bar->togglePause()), "");
  ASSERT_EQ(takeMessage(bar->togglePause()), "");
  ASSERT_EQ(takeMessage(bar->setProgress(0.1)), "");
  EXPECT_FALSE(bar->isCancelled());

  shared_->removeOpenWindow(window_);
  ASSERT_EQ(takeMessage(bar->togglePause()), "");
  EXPECT_TRUE(bar->isPaused());
  // One call on the paused bar ends the pause, cancels, and still writes the new width.
  ASSERT_EQ(takeMessage(bar->setProgress(0.2)), "");
  EXPECT_TRUE(bar->isCancelled());
  EXPECT_FALSE(bar->isPaused());
  EXPECT_EQ(width(bar, ".current"), "20.0000%");

  // The window is still off the list, so a bar that was never paused is cancelled by its first
  // progress call.
  CProgressBar* running = make();
  ASSERT_EQ(takeMessage(running->setProgress(0.3)), "");
  EXPECT_TRUE(running->isCancelled());
  // Cancelling twice is no error and leaves the state as it is.
  ASSERT_EQ(takeMessage(running->cancel()), "");
  EXPECT_TRUE(running->isCancelled());
}

TEST_F(CProgressBarTest, DrivesAWholeFileAnalysisAsItsProgressSink) {
  CProgressBar* bar = make();
  shared_->addOpenWindow(window_);
  // The calls go through the base interface, as an analysis would make them; cancelling on the bar
  // must be visible there too.
  CSpectrumAnalysisProgress& sink = *bar;
  ASSERT_EQ(takeMessage(sink.setProgress(0.25)), "");
  EXPECT_EQ(width(bar, ".current"), "25.0000%");
  EXPECT_FALSE(sink.isCancelled());
  ASSERT_EQ(takeMessage(bar->cancel()), "");
  EXPECT_TRUE(sink.isCancelled());
}

} // namespace
} // namespace kel::test
