/*
 * Checks the update step, which works out an area's total and clipped rectangles and tells its
 * handler about them. Tests either call refreshArea() on chosen areas or queue areas and run
 * updateLayout(). With refreshArea() the ancestors must come first, because a child's clip is cut
 * by rectangles already worked out for them. The handlers log into the tree's shared update list,
 * which is cleared before the step under test so that it shows just that step's calls.
 */
#include "UI/Layout/CViewArea.h"

#include "Support/CLogTestSupport.h"
#include "CViewAreaTestSupport.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

using test::CAreaTree;
using test::rectOf;
using test::setPlain;
using test::setRect;
using A = CViewArea;
using Rect = std::array<f64, 4>;

// A root covering everything, a parent at 10, 10, 100 x 50 and a child in it;
// no placements, so the plain values stay as set.
class CViewAreaUpdateTest : public ::testing::Test {
protected:
  // The child reaches from 50 to 150 but the parent ends at 110, so an ordinary clip is 60 wide.
  // Vertically the child lies wholly inside the parent.
  void build(bool parentScrollable = false) {
    root = tree.add("root", nullptr);
    setRect(root, 0.0, 0.0, 1000.0, 1000.0);
    parent = tree.add("parent", root, parentScrollable);
    setRect(parent, 10.0, 10.0, 100.0, 50.0);
    child = tree.add("child", parent);
    setRect(child, 50.0, 20.0, 100.0, 20.0);
  }

  // Brings the three areas up to date in order, as the update step would.
  void refreshAll() {
    for (CViewArea* area : {root, parent, child})
      ASSERT_EQ(CViewArea::refreshArea(root, area), nullptr);
  }

  CAreaTree tree;
  CViewArea* root = nullptr;
  CViewArea* parent = nullptr;
  CViewArea* child = nullptr;
};

// One way of cutting the child, with the clip expected for it. An unclip level of 1 skips the
// parent, -1 lets just scrollable ancestors cut, and -2 just the root.
struct ClipCase {
  const char* name;
  bool parentScrollable;
  f64 parentInner;
  i32 placement;
  i32 unclipLevel;
  Rect clip;
};

TEST_F(CViewAreaUpdateTest, AncestorsCutTheClippedArea) {
  // With an inner border of 5 the parent's right edge moves from 110 to 105, so the child,
  // starting at 50, keeps 55 of its width.
  const ClipCase cases[] = {
      {"cut by the parent", false, 0, A::kPlacementNone, 0, {50, 20, 60, 20}},
      {"one level unclipped", false, 0, A::kPlacementNone, 1, {50, 20, 100, 20}},
      {"the parent's inner border cuts", false, 5, A::kPlacementNone, 0, {50, 20, 55, 20}},
      {"an overlay ignores the inner border", false, 5, A::kPlacementOverlay, 0, {50, 20, 60, 20}},
      {"scrollable ancestors only: plain parent", false, 0, A::kPlacementNone, -1, {50, 20, 100, 20}},
      {"scrollable ancestors only: scrollable parent", true, 0, A::kPlacementNone, -1, {50, 20, 60, 20}},
      {"the root only", false, 0, A::kPlacementNone, -2, {50, 20, 100, 20}},
      {"a window overlay skips the ancestors between", false, 0, A::kPlacementWindowOverlay, 0,
       {50, 20, 100, 20}},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    CAreaTree local;
    // The fixture's pointers are aimed at this case's own tree because refreshAll() works through
    // them. They are valid until the end of the iteration.
    root = local.add("root", nullptr);
    setRect(root, 0.0, 0.0, 1000.0, 1000.0);
    parent = local.add("parent", root, c.parentScrollable);
    setRect(parent, 10.0, 10.0, 100.0, 50.0);
    setPlain(parent, {{A::kInnerBorderBottom, c.parentInner}, {A::kInnerBorderLeft, c.parentInner},
                      {A::kInnerBorderRight, c.parentInner}, {A::kInnerBorderTop, c.parentInner}});
    child = local.add("child", parent);
    setRect(child, 50.0, 20.0, 100.0, 20.0);
    child->setPlacement(c.placement);
    child->setUnclipLevel(c.unclipLevel);
    refreshAll();
    EXPECT_EQ(rectOf(child->clipArea()), c.clip);
    // Clipping must leave the total area untouched, whatever cut the clip.
    EXPECT_EQ(rectOf(child->totalArea()), (Rect{50, 20, 100, 20}));
  }
}

TEST_F(CViewAreaUpdateTest, SpreadEnlargesBothRectangles) {
  build();
  root->setUIScale(2.0, 1.0);
  // Spreads are given in device pixels, so the scale of 2 does not double them. The total starts
  // at 50 - 4 = 46 and is 4 + 100 + 6 = 110 wide; the parent's edge at 110 then cuts the clip to
  // 64.
  child->setSpreadLeft(4.0);
  child->setSpreadTop(8.0);
  child->setSpreadRight(6.0);
  child->setSpreadBottom(2.0);
  EXPECT_EQ(child->getSpreadTop(), 8.0);
  refreshAll();
  EXPECT_EQ(rectOf(child->totalArea()), (Rect{46, 12, 110, 30}));
  EXPECT_EQ(rectOf(child->clipArea()), (Rect{46, 12, 64, 30}));
}

TEST_F(CViewAreaUpdateTest, AScrollableViewShowsItsScrolledContent) {
  build();
  CViewArea* view = tree.add("view", root, true);
  setRect(view, 50.0, 20.0, 100.0, 20.0);
  // The scrollers take 10 and 4 off the view, leaving a clip of 90 x 16. A ratio of 0.5 shows half
  // the content, so the content is 180 x 32. Offsets are fractions of that content: 50 - 0.5 x 180
  // = -40 and 20 - 0.25 x 32 = 12.
  view->setScrollerWidth(10.0);
  view->setScrollerHeight(4.0);
  view->setRatioX(0.5);
  view->setRatioY(0.5);
  view->setOffsetX(0.5);
  view->setOffsetY(0.25);
  ASSERT_EQ(CViewArea::refreshArea(root, root), nullptr);
  ASSERT_EQ(CViewArea::refreshArea(root, view), nullptr);
  EXPECT_EQ(rectOf(view->totalArea()), (Rect{-40, 12, 180, 32}));
  EXPECT_EQ(rectOf(view->clipArea()), (Rect{50, 20, 90, 16}));

  // A vertical scroller may cover the strip beside the clipped content, and the
  // inner border does not cut it.
  CViewArea* strip = tree.add("strip", view);
  strip->setPlacement(A::kPlacementScrollerV);
  setPlain(view, {{A::kInnerBorderRight, 5.0}});
  // The strip starts at 140, exactly where the view's clipped content ends, so an ordinary child
  // would be cut to nothing here.
  setRect(strip, 140.0, 20.0, 10.0, 16.0);
  ASSERT_EQ(CViewArea::refreshArea(root, strip), nullptr);
  EXPECT_EQ(rectOf(strip->clipArea()), (Rect{140, 20, 10, 16}));
}

TEST_F(CViewAreaUpdateTest, EmptyAndHiddenAreas) {
  build();
  // Beyond the parent's right edge nothing is left to show. The empty clip keeps the child's own
  // corner and has zero width and height.
  setRect(child, 200.0, 20.0, 100.0, 20.0);
  refreshAll();
  EXPECT_EQ(rectOf(child->clipArea()), (Rect{200, 20, 0, 0}));

  ASSERT_EQ(root->updateLayout(), nullptr);
  // A detached list belongs to the caller and has to be released. Emptying the queue here means
  // that later entries come from the hiding alone.
  CLayoutSolver::releaseList(root->solver()->detach(CLayoutSolver::kInvalidateQueue));
  tree.updates.clear();
  child->setVisible(false);
  root->solver()->queueUpdate(child);
  ASSERT_EQ(root->updateLayout(), nullptr);
  ASSERT_EQ(tree.updates.size(), 1u);
  // The handler of a hidden view gets zeros for both rectangles. The area's own total is zeroed as
  // well, but its stored clip keeps the last value.
  EXPECT_EQ(tree.updates[0].total, (Rect{}));
  EXPECT_EQ(tree.updates[0].clip, (Rect{}));
  EXPECT_EQ(rectOf(child->totalArea()), (Rect{}));
  EXPECT_EQ(rectOf(child->clipArea()), (Rect{200, 20, 0, 0}));
  const CViewAreaList* invalid = root->solver()->pending(CLayoutSolver::kInvalidateQueue);
  for (i32 i = 0; invalid != nullptr && i < invalid->count(); ++i)
    EXPECT_NE((*invalid)[i], child);
}

TEST_F(CViewAreaUpdateTest, AMovedParentIsUpdatedBeforeItsChild) {
  build();
  ASSERT_EQ(root->updateLayout(), nullptr);
  CLayoutSolver::releaseList(root->solver()->detach(CLayoutSolver::kInvalidateQueue));
  tree.updates.clear();
  // The child is changed before its parent on purpose: the update must still go from parent to
  // child, or the child would be cut by the parent's old rectangle.
  setPlain(child, {{A::kAreaY, 25.0}});
  setPlain(parent, {{A::kAreaX, 60.0}});
  ASSERT_EQ(root->updateLayout(), nullptr);
  ASSERT_EQ(tree.updates.size(), 2u);
  EXPECT_EQ(tree.updates[0].view, "parent");
  EXPECT_EQ(tree.updates[1].view, "child");
  // The parent now covers 60 to 160 and the child 50 to 150, which leaves 60 to 150, a width of
  // 90.
  EXPECT_EQ(tree.updates[1].clip, (Rect{60, 25, 90, 20}));
  // Both were queued for repainting; nothing changed, nothing is told again.
  const CViewAreaList* invalid = root->solver()->pending(CLayoutSolver::kInvalidateQueue);
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->count(), 2);
  tree.updates.clear();
  // Queueing alone does not reach the handler when both rectangles are unchanged. setForceUpdate()
  // makes the next update go through anyway.
  root->solver()->queueUpdate(child);
  ASSERT_EQ(root->updateLayout(), nullptr);
  EXPECT_TRUE(tree.updates.empty());
  child->setForceUpdate();
  root->solver()->queueUpdate(child);
  ASSERT_EQ(root->updateLayout(), nullptr);
  EXPECT_EQ(tree.updates.size(), 1u);
}

TEST_F(CViewAreaUpdateTest, DebugLineAndRectangleText) {
  const f64 rect[4] = {12.345, 0.0, 100.5, 20.0};
  EXPECT_EQ(formatAreaRect(rect).toStdString(), "(12.35 0.00; 100.50 x 20.00)");
  // A value that rounds to zero loses its minus sign, and large values are written out without an
  // exponent.
  const f64 negative[4] = {-0.5, -0.004, 0.0, 1e6};
  EXPECT_EQ(formatAreaRect(negative).toStdString(), "(-0.50 0.00; 0.00 x 1000000.00)");

  test::CRecordingConsole console;
  build();
  // At 10 wide the child fits inside its parent, so the line says Clip=no. At 100 wide it is cut,
  // and the clipped rectangle is printed. Just the child has isDebug set, so the other areas add
  // no lines.
  setRect(child, 50.0, 20.0, 10.0, 20.0);
  tree.handlerOf(child).isDebug = true;
  tree.handlerOf(child).debugName = CString("editor.panel.knob");
  refreshAll();
  setRect(child, 50.0, 20.0, 100.0, 20.0);
  ASSERT_EQ(CViewArea::refreshArea(root, child), nullptr);
  const std::vector<std::string> expected = {
      "handleViewAreaUpdate \"editor.panel.knob\" Total=(50.00 20.00; 10.00 x 20.00) Clip=no",
      "handleViewAreaUpdate \"editor.panel.knob\" Total=(50.00 20.00; 100.00 x 20.00) Clip=(50.00 20.00; 60.00 x "
      "20.00)",
  };
  EXPECT_EQ(console.lines, expected);
}

} // namespace
} // namespace kel
