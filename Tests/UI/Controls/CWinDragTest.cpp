// The window-drag root view: a frame's handler table, and a press and moves
// on a draggable root view moving its window by the pointer's distance.

#include "Core/System/CClipboard.h"
#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CX11ClipboardTestLock.h"
#include "Support/CWindowTreeTestSupport.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

// A window that counts its "constrain-window" requests.
class CConstrainCountingWindow : public CWindowRenderer {
public:
  // Replaces the base handler without calling it, so a request is counted but the window's
  // position is not corrected. That keeps the coordinates the tests expect equal to the plain drag
  // arithmetic. Returning nullptr reports success.
  CError* onConstrainWindow() override {
    ++constrained;
    return nullptr;
  }
  i32 constrained = 0;
};

// Reuses CWindowRenderer's class info, so the counting window is registered with the same
// attributes and events as the ordinary one. The table is passed on as a bare pointer without a
// length, so the empty last row has to stay.
const CCreatorEntry kConstrainWindowTable[] = {
    {"test:constrain-window", &createObjectOf<CConstrainCountingWindow>, &CWindowRenderer::registerClassInfo},
    {"", nullptr, nullptr},
};

class CWinDragTest : public CWindowTreeTest {
protected:
  // A root view of class tag whose window counts the constraints; the
  // view's press, move and release commands count on the counter.
  template <class T>
  T* countedRoot(const char* tag, const char* name, const char* draggable, CConstrainCountingWindow*& window) {
    // The tag in a table's first row stands for the whole table: if it is already registered, the
    // table is skipped. This lets countedRoot run in several tests of one process without
    // registering anything twice.
    for (const CCreatorEntry* table : {kConstrainWindowTable, kUIControlCreatorTable}) {
      if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr) {
        EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(table)), "");
      }
    }
    CObject* made = nullptr;
    const std::string windowName = std::string(name) + "-window";
    CObject* ui = tree_->findObject(CString("ui"));
    EXPECT_EQ(takeMessage(ui->addChild(&made, CString("test:constrain-window"), CString(windowName.c_str()), false)),
              "");
    window = dynamic_cast<CConstrainCountingWindow*>(made);
    // The drag starts from "actual-x" and "actual-y", here (100, 50). "x" and "y" are deliberately
    // not set, so a test can tell from a missing "x" that nothing moved the window.
    EXPECT_EQ(takeMessage(window->setAttrDouble(CString("actual-x"), 100.0)), "");
    EXPECT_EQ(takeMessage(window->setAttrDouble(CString("actual-y"), 50.0)), "");
    T* root = nullptr;
    EXPECT_EQ(create(root, tree_->findObject(CString("ui")), tag, name,
                     {{"is-root-view", "true"}, {"is-window-draggable", draggable},
                      {"window", str(window->getFullName()).c_str()}}),
              "");
    // The commands are children of the root view, named after the event they answer. They share
    // one counter, so a test sees how many commands ran but not which.
    for (const char* event : {"mouse-press", "mouse-move", "mouse-release"}) {
      CObject* command = nullptr;
      EXPECT_EQ(create(command, root, "ui:view-command", event,
                       {{"on-event", event}, {"run-event", "count"}, {"run-event-target", "ui.root.counter"}}),
                "");
    }
    return root;
  }
  // A root view ui.name of class CWinDrag with its window at (100, 50).
  CWinDrag* rootWithWindow(const char* name, const char* draggable) {
    CWinDrag* root = nullptr;
    EXPECT_EQ(create(root, tree_->findObject(CString("ui")), "ui:window-drag", name,
                     {{"is-root-view", "true"}, {"is-window-draggable", draggable}}),
              "");
    // The start position goes in as creation attributes. The window is made after the view, so its
    // full name is linked through "window" in a separate step.
    CAttrMap at;
    at.findOrInsert(CString("actual-x"))->value.setDouble(100.0);
    at.findOrInsert(CString("actual-y"))->value.setDouble(50.0);
    CWindowRenderer* window = nullptr;
    EXPECT_EQ(takeMessage(makeWindowRenderer(window, *root, &at)), "");
    EXPECT_EQ(takeMessage(root->setAttrText(CString("window"), window->getFullName())), "");
    return root;
  }
  CHIDInfo& pointer() {
    return dynamic_cast<CWindowSharedData*>(tree_->findObject(CString("ui.window-shared-data")))
        ->getHIDInfo();
  }
  // The event data stays empty: the position reaches the view through the shared pointer info,
  // which must therefore be written before the event runs. It keeps its value until the next call.
  void run(CObject* view, const char* event, f64 x, f64 y) {
    pointer().x = x;
    pointer().y = y;
    CAttrMap data;
    EXPECT_EQ(takeMessage(view->runEvent(CString(event), &data)), "");
  }
};

TEST_F(CWinDragTest, AFrameWithTheCaptionEvent) {
  const CCreatorRecord* drag = CCreatorRegistry::find(CString("ui:window-drag"));
  const CCreatorRecord* view = CCreatorRegistry::find(CString("ui:view"));
  ASSERT_NE(drag, nullptr);
  ASSERT_NE(view, nullptr);
  // Counts are compared with the plain view's rather than with fixed numbers, so a handler added
  // to ui:view does not break the test. The one extra event is "caption-changed", and no attribute
  // is added.
  EXPECT_EQ(drag->classInfo->eventHandlers().count(), view->classInfo->eventHandlers().count() + 1);
  ASSERT_NE(drag->classInfo->eventHandlers().lookup(CString("caption-changed")), nullptr);
  EXPECT_EQ(drag->classInfo->eventHandlers().lookup(CString("caption-changed"))->kind, 1);
  EXPECT_EQ(drag->classInfo->attrHandlers().count(), view->classInfo->attrHandlers().count());
}

TEST_F(CWinDragTest, PressAndMovesMoveTheWindowUntilTheRelease) {
  CWinDrag* root = rootWithWindow("dragged", "true");
  CObject* window = root->findObject(root->getAttrString("window"));
  ASSERT_NE(window, nullptr);
  run(root, "mouse-press", 10.0, 10.0);
  EXPECT_TRUE(root->isMovingWindow());
  run(root, "mouse-move", 25.0, 5.0);
  // The window moves by the pointer's distance from the press: 100 + (25 - 10) = 115 and 50 + (5 -
  // 10) = 45.
  EXPECT_DOUBLE_EQ(window->getAttrDouble("x"), 115.0);
  EXPECT_DOUBLE_EQ(window->getAttrDouble("y"), 45.0);
  EXPECT_EQ(static_cast<CWindowRenderer*>(window)->getPositionUpdates(), 2 + 2); // init set both
  run(root, "mouse-release", 25.0, 5.0);
  // If the drag were still active, this move would put x at 100 + (90 - 10) = 180.
  run(root, "mouse-move", 90.0, 90.0);
  EXPECT_DOUBLE_EQ(window->getAttrDouble("x"), 115.0);

  // A root view that is not draggable leaves its window where it is.
  CWinDrag* fixed = rootWithWindow("fixed", "false");
  run(fixed, "mouse-press", 10.0, 10.0);
  run(fixed, "mouse-move", 25.0, 5.0);
  EXPECT_FALSE(fixed->isMovingWindow());
  auto* still = static_cast<CWindowRenderer*>(fixed->findObject(fixed->getAttrString("window")));
  EXPECT_DOUBLE_EQ(still->getAttrDouble("x"), 0.0);
  EXPECT_EQ(still->getPositionUpdates(), 2); // init's only
}

TEST_F(CWinDragTest, DragMovesByTheDistanceAndConstrainsOnRelease) {
  CConstrainCountingWindow* window = nullptr;
  CWinDrag* root = countedRoot<CWinDrag>("ui:window-drag", "counted", "true", window);
  ASSERT_NE(root, nullptr);
  // Moves before any press run nothing.
  run(root, "mouse-move", 5.0, 5.0);
  EXPECT_EQ(counter_->count, 0);
  struct Step {
    const char* event;
    f64 x, y;
    f64 windowX, windowY;
  };
  // Positions follow from the press at (10, 10): the first move gives 100 + 60 = 160 and 50 - 50 =
  // 0, the second 100 + 30 = 130 and 50 - 12 = 38.
  for (const Step& s : {Step{"mouse-press", 10, 10, 0, 0}, Step{"mouse-move", 70, -40, 160, 0},
                        Step{"mouse-move", 40, -2, 130, 38}, Step{"mouse-release", 40, -2, 130, 38}}) {
    SCOPED_TRACE(s.event);
    run(root, s.event, s.x, s.y);
    // A windowX of 0 marks the press, where no position is checked yet. windowY cannot serve as
    // the mark, because 0 is a real result of the first move.
    if (s.windowX != 0) {
      EXPECT_DOUBLE_EQ(window->getAttrDouble("x"), s.windowX);
      EXPECT_DOUBLE_EQ(window->getAttrDouble("y"), s.windowY);
    }
  }
  EXPECT_EQ(window->constrained, 1);
  // Press, two moves and release make four commands. The move after the release must leave the
  // count at 4, just as moves before the press left it at 0.
  EXPECT_EQ(counter_->count, 4);
  run(root, "mouse-move", 90.0, 90.0);
  EXPECT_DOUBLE_EQ(window->getAttrDouble("x"), 130.0);
  EXPECT_EQ(counter_->count, 4);
}

TEST_F(CWinDragTest, FixedWindowRunsOnlyPressAndReleaseCommands) {
  CConstrainCountingWindow* window = nullptr;
  CWinDrag* root = countedRoot<CWinDrag>("ui:window-drag", "still", "false", window);
  run(root, "mouse-press", 10.0, 10.0);
  run(root, "mouse-move", 40.0, 40.0);
  run(root, "mouse-release", 40.0, 40.0);
  // The press and the release count; the move between them runs no command when the window is not
  // draggable.
  EXPECT_EQ(counter_->count, 2);
  EXPECT_EQ(window->constrained, 0);
  EXPECT_EQ(window->findAttr(CString("x")), nullptr);
}

// The X11 clipboard serves its selection from a thread of its own.
class CWinErrorMessageThreads : public CWinDragTest {};

TEST_F(CWinErrorMessageThreads, ErrorPopupCopiesItsMessage) {
  // The display's clipboard is one for every test program the runner starts.
  CX11ClipboardTestLock clipboardLock;
  CConstrainCountingWindow* window = nullptr;
  auto* popup = countedRoot<CWinErrorMessage>("ui:win-error-message", "error", "true", window);
  ASSERT_NE(popup, nullptr);
  // One message has accented letters, to check that they survive the round trip, and the other is
  // empty, to check that an empty text is copied too.
  for (const char* message : {"Disk full: \u00e9t\u00e9", ""}) {
    SCOPED_TRACE(message);
    // Known text goes in first, so a copy that did nothing would leave "before" and fail the
    // comparison, even for the empty message.
    CClipboard::setText(CString("before"));
    ASSERT_EQ(takeMessage(popup->setAttrText(CString("title-message"), CString(message))), "");
    CAttrMap none;
    ASSERT_EQ(takeMessage(popup->runEvent(CString("copy-to-clipboard"), &none)), "");
    CString text;
    CClipboard::getText(text);
    EXPECT_EQ(text, popup->getAttrString("title-message"));
  }
}

} // namespace
} // namespace kel::test
