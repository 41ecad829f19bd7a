// The window-drag root view: a frame's handler table, and a press and moves
// on a draggable root view moving its window by the pointer's distance.

#include "UI/Controls/CWinDrag.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include "../Windows/CWindowTreeTestSupport.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

class CWinDragTest : public CWindowTreeTest {
protected:
  // A root view ui.name of class CWinDrag with its window at (100, 50).
  CWinDrag* rootWithWindow(const char* name, const char* draggable) {
    CWinDrag* root = nullptr;
    EXPECT_EQ(create(root, tree_->findObject(CString("ui")), "ui:window-drag", name,
                     {{"is-root-view", "true"}, {"is-window-draggable", draggable}}),
              "");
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
  EXPECT_DOUBLE_EQ(window->getAttrDouble("x"), 115.0);
  EXPECT_DOUBLE_EQ(window->getAttrDouble("y"), 45.0);
  EXPECT_EQ(static_cast<CWindowRenderer*>(window)->getPositionUpdates(), 2 + 2); // init set both
  run(root, "mouse-release", 25.0, 5.0);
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

} // namespace
} // namespace kel::test
