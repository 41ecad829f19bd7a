/*
 * Checks how view areas turn their settings into node values, by building small trees, calling
 * setters and reading the nodes back. The areas of a tree share one solver, which holds the nodes
 * and the queue of areas whose structure changed. Values are read straight after a setter, with no
 * layout pass between, because a node follows its inputs by itself. Inputs that a layout pass
 * would normally supply are written with setPlain(), and updateLayout() is called here just to
 * empty the queue.
 */
#include "UI/Layout/CViewArea.h"

#include "Support/CLogTestSupport.h"
#include "CViewAreaTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace kel {
namespace {

using test::CAreaTree;
using test::CRecordingConsole;
using test::setPlain;
using A = CViewArea;

// A null list means that nothing is queued and counts as 0. The queue belongs to the solver, so
// asking the root also counts entries made through a child.
i32 structureCount(const CViewArea* area) {
  const CViewAreaList* list = area->solver()->pending(CLayoutSolver::kStructureQueue);
  return list == nullptr ? 0 : list->count();
}

// Goes through the whole list instead of stopping at the first match, so that a duplicate entry
// shows up as 2. A null list gives 0.
i32 countIn(const CViewAreaList* list, const CViewArea* area) {
  i32 n = 0;
  for (i32 i = 0; list != nullptr && i < list->count(); ++i)
    n += (*list)[i] == area ? 1 : 0;
  return n;
}

TEST(CViewAreaTest, NewChildrenQueueTheirParentOnce) {
  CAreaTree tree;
  CViewArea* root = tree.add("root", nullptr);
  EXPECT_EQ(root->placement(), A::kPlacementFull);
  EXPECT_EQ(root->root(), root);
  EXPECT_EQ(root->value(A::kMaxWidth), 999999.0);
  for (int i = 0; i < 3; ++i)
    tree.add("child", root);
  // Counts the root's own entries, not the queue's length, so other areas waiting in the queue do
  // not matter. Three children were added, yet the root may be listed just once.
  EXPECT_EQ(countIn(root->solver()->pending(CLayoutSolver::kStructureQueue), root), 1);
  EXPECT_EQ(root->children().count(), 3);
  EXPECT_EQ(root->children()[1]->root(), root);
}

TEST(CViewAreaTest, ScaledValuesFollowTheUIScale) {
  CAreaTree tree;
  CViewArea* root = tree.add("root", nullptr);
  CViewArea* child = tree.add("child", root);
  child->setInnerBorderLeft(2.5);
  EXPECT_EQ(child->value(A::kInnerBorderLeft), 3.0); // 2.5 logical rounded half away
  root->setUIScale(2.0, 1.0);
  // Setters take device pixels and keep the logical value: 3.0 at scale 2 is kept as 1.5, so
  // reading it back at the same scale gives 3.0 again.
  child->setOuterBorderTop(3.0); // device pixels at scale 2: 1.5 logical
  EXPECT_EQ(child->value(A::kOuterBorderTop), 3.0);
  root->setUIScale(1.5, 1.0);
  EXPECT_EQ(child->value(A::kOuterBorderTop), 2.0); // 2.25 rounded
  // Scaling starts from the unrounded 2.5, giving 3.75 and then 4. Starting from the rounded 3.0
  // would give 4.5 and then 5.
  EXPECT_EQ(child->value(A::kInnerBorderLeft), 4.0); // 3.75 rounded
  child->setOuterBorderTop(0.0);
  EXPECT_EQ(child->value(A::kOuterBorderTop), 0.0);
  // A zero border is stored as a plain value with no formula words, so it costs nothing to
  // evaluate when the scale changes.
  EXPECT_EQ(child->node(A::kOuterBorderTop)->wordCount, 0);
}

TEST(CViewAreaTest, CompactSizeAndDumpLines) {
  CRecordingConsole console;
  CAreaTree tree;
  CViewArea* root = tree.add("root", nullptr);
  // A negative compact size is clamped to 0 but still counts as set by hand: it turns automatic
  // sizing off for the width and leaves the height alone.
  root->setCompactWidth(-5.0);
  EXPECT_EQ(root->value(A::kCompactWidth), 0.0);
  EXPECT_FALSE(root->autoCompactWidth());
  EXPECT_TRUE(root->autoCompactHeight());
  // Each input has its own number, so a swapped node shows up in the dump. One decimal is printed,
  // and 1.25 comes out as 1.2.
  test::setRect(root, 1.25, 2.0, 300.0, 200.0);
  setPlain(root, {{A::kInnerBorderTop, 1.0}, {A::kInnerBorderRight, 2.0}, {A::kInnerBorderBottom, 3.0},
                  {A::kInnerBorderLeft, 4.0}, {A::kOuterBorderTop, 5.0}, {A::kSlotX, 7.0},
                  {A::kAvailableHeight, 9.0}});
  console.lines.clear();
  root->dumpDebug(CString("  "));
  const std::vector<std::string> expected = {
      "  * COMPACT-SIZE: 0.0 0.0 (AUTO 0 1)",
      "  * CLIP-AREA: 1.2 2.0 300.0 200.0",
      "  * INNER-BORDER: 1.0 2.0 3.0 4.0",
      "  * OUTER-BORDER: 5.0 0.0 0.0 0.0",
      "  * PLACEMENT: 7.0 0.0 0.0 0.0 | 0.0 9.0",
  };
  EXPECT_EQ(console.lines, expected);
}

TEST(CViewAreaTest, PlacementVisibilityAndScrollSettings) {
  CRecordingConsole console;
  CAreaTree tree;
  CViewArea* root = tree.add("root", nullptr);
  CViewArea* plain = tree.add("plain", root);
  CViewArea* scroller = tree.add("scroller", plain);
  // A scroller needs a scrollable parent. The refused call logs one line and leaves the previous
  // placement in force.
  scroller->setPlacement(A::kPlacementScrollerV);
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_EQ(console.lines[0], "Invalid placement 11, parent view does not support scrolling");
  EXPECT_EQ(scroller->placement(), A::kPlacementInline);
  // The root keeps its full placement whatever is asked for, and does so without an error.
  root->setPlacement(A::kPlacementTop);
  EXPECT_EQ(root->placement(), A::kPlacementFull);
  plain->setPlacement(A::kPlacementFull);
  EXPECT_FALSE(plain->autoCompactWidth());
  EXPECT_TRUE(plain->autoCompactHeight());

  // Hiding a view hides its descendants; showing it restores their own flags.
  CViewArea* hidden = tree.add("hidden", plain);
  hidden->setVisible(false);
  plain->setVisible(false);
  EXPECT_FALSE(scroller->isEffectivelyVisible());
  EXPECT_FALSE(hidden->isEffectivelyVisible());
  plain->setVisible(true);
  EXPECT_TRUE(scroller->isEffectivelyVisible());
  EXPECT_FALSE(hidden->isEffectivelyVisible());

  CViewArea* scrollable = tree.add("scrollable", root, true);
  EXPECT_EQ(scrollable->value(A::kRatioX), 1.0);
  // The minimum acts as a floor for later ratios: asking for 0.0 gives 0.25.
  scrollable->setMinRatioX(0.25);
  scrollable->setRatioX(0.0);
  EXPECT_EQ(scrollable->value(A::kRatioX), 0.25);
  // A negative minimum is itself replaced by 0.0001, so a ratio of 0.0 still ends above zero.
  scrollable->setMinRatioY(-3.0);
  scrollable->setRatioY(0.0);
  EXPECT_EQ(scrollable->value(A::kRatioY), 0.0001);
  plain->setOffsetX(5.0); // not scrollable: nothing happens
  plain->setRatioX(0.5);
  EXPECT_EQ(plain->value(A::kAreaX), 0.0);
}

TEST(CViewAreaTest, UnchangedSettingsQueueNothing) {
  CAreaTree tree;
  CViewArea* root = tree.add("root", nullptr);
  CViewArea* child = tree.add("child", root);
  // Building the tree has already queued structure changes. They must be flushed first, or the
  // counts below would include them.
  ASSERT_EQ(root->updateLayout(), nullptr);
  const std::function<void()> settings[] = {
      [&] { child->setAlignmentH(1); },   [&] { child->setAlignmentV(-1); },
      [&] { child->setIsNewInlineRow(true); }, [&] { root->setInlineAlignmentH(1); },
      [&] { root->setInlineAlignmentV(1); },   [&] { root->setIsInlineVertical(true); },
  };
  for (const auto& apply : settings) {
    // The first call changes a default and queues one entry. The second call, after a flush,
    // repeats the same value and must queue none.
    apply();
    EXPECT_EQ(structureCount(root), 1);
    ASSERT_EQ(root->updateLayout(), nullptr);
    apply();
    EXPECT_EQ(structureCount(root), 0);
  }
}

// One size rule on a child whose inputs are plain values.
struct SizeCase {
  const char* name;
  std::function<void(CViewArea* root, CViewArea* child)> apply;
  i32 node;
  f64 expected;
  // Reads the result from the root instead of the child, for rules that behave differently without
  // a parent.
  bool onRoot = false;
};

TEST(CViewAreaTest, SizeRulesInstallTheirFormulas) {
  // The loop gives the child an available width of 300 before a case runs, so the expected widths
  // start from 300 unless the case writes another value.
  const SizeCase cases[] = {
      {"balanced share less outer borders",
       [](CViewArea* r, CViewArea* c) {
         // An equal share of 300 among three children is 100, and the two borders of 5 leave 90.
         setPlain(r, {{A::kLayoutChildCount, 3.0}});
         setPlain(c, {{A::kOuterBorderLeft, 5.0}, {A::kOuterBorderRight, 5.0}});
         c->setWidthBalanced();
       },
       A::kAreaWidth, 90.0},
      {"balanced without laid-out siblings", [](CViewArea*, CViewArea* c) { c->setWidthBalanced(); },
       A::kAreaWidth, 300.0},
      {"balanced root",
       [](CViewArea* r, CViewArea*) {
         // A balanced root has no siblings to share with and falls back to its minimum width, with
         // 20.4 rounded to 20.
         r->setMinWidthPixels(20.4);
         r->setWidthBalanced();
       },
       A::kAreaWidth, 20.0, true},
      {"compact at density 1",
       [](CViewArea*, CViewArea* c) {
         setPlain(c, {{A::kInnerBorderLeft, 3.0}, {A::kInnerBorderRight, 4.0}});
         c->setWidthCompact();
       },
       A::kAreaWidth, 7.0},
      {"compact at density 2",
       [](CViewArea* r, CViewArea* c) {
         // The borders add up to 7, which is not a whole point at density 2, so the width becomes
         // 8.
         r->setUIScale(1.0, 2.0);
         setPlain(c, {{A::kInnerBorderLeft, 3.0}, {A::kInnerBorderRight, 4.0}});
         c->setWidthCompact();
       },
       A::kAreaWidth, 8.0},
      {"compact percent is not rounded",
       [](CViewArea*, CViewArea* c) {
         // Half of 301 stays 150.5 here, while the plain percent rule further down rounds the same
         // product to 151.
         setPlain(c, {{A::kAvailableWidth, 301.0}});
         c->setWidthCompactPercent(0.5);
       },
       A::kAreaWidth, 150.5},
      {"compact percent reads the parent's compact size",
       [](CViewArea* r, CViewArea* c) {
         // The parent's compact width of 400 exceeds the available 300, and the result follows the
         // parent.
         r->setCompactWidth(400.0);
         c->setWidthCompactPercent(1.0);
       },
       A::kAreaWidth, 400.0},
      {"full less outer borders",
       [](CViewArea*, CViewArea* c) {
         setPlain(c, {{A::kOuterBorderLeft, 5.0}, {A::kOuterBorderRight, 6.0}});
         c->setWidthFull();
       },
       A::kAreaWidth, 289.0},
      {"pixels on whole points",
       [](CViewArea* r, CViewArea* c) {
         r->setUIScale(1.0, 2.0);
         c->setWidthPixels(101.0);
       },
       A::kAreaWidth, 102.0},
      {"percent rounded",
       [](CViewArea*, CViewArea* c) {
         setPlain(c, {{A::kAvailableWidth, 301.0}});
         c->setWidthPercent(0.5);
       },
       A::kAreaWidth, 151.0},
      {"percent above 100 takes all", [](CViewArea*, CViewArea* c) { c->setWidthPercent(1.5); }, A::kAreaWidth,
       300.0},
      {"maximum wins over minimum",
       [](CViewArea*, CViewArea* c) {
         // Full width would be 300. The minimum of 200 allows that, but the maximum of 100 is
         // applied last and wins.
         c->setMinWidthPixels(200.0);
         c->setMaxWidthPixels(100.0);
         c->setWidthFull();
       },
       A::kAreaWidth, 100.0},
      {"percent maximum replaces a pixel maximum",
       [](CViewArea*, CViewArea* c) {
         // The limits are set after the width rule and still take effect. The percent limit gives
         // 0.505 x 300 = 151.5, rounded to 152; had the pixel limit survived, the result would be
         // 100.
         c->setWidthFull();
         c->setMaxWidthPixels(100.0);
         c->setMaxWidthPercent(0.505);
       },
       A::kAreaWidth, 152.0},
      {"balanced minimum",
       [](CViewArea* r, CViewArea* c) {
         setPlain(r, {{A::kLayoutChildCount, 4.0}});
         c->setMinWidthBalanced();
       },
       A::kMinWidth, 75.0},
      {"compact minimum",
       [](CViewArea*, CViewArea* c) {
         // Compact size plus inner borders: 40 + 2 = 42.
         c->setCompactWidth(40.0);
         setPlain(c, {{A::kInnerBorderRight, 2.0}});
         c->setMinWidthCompact();
       },
       A::kMinWidth, 42.0},
      {"percent minimum keeps its factor",
       [](CViewArea*, CViewArea* c) { c->setMinWidthPercent(1.0); }, A::kMinWidth, 300.0},
      {"height twin reads the vertical nodes",
       [](CViewArea*, CViewArea* c) {
         // Half of 80 is 40, less borders of 2 and 3 gives 35. The available width of 300 must
         // play no part.
         setPlain(c, {{A::kAvailableHeight, 80.0}, {A::kOuterBorderTop, 2.0}, {A::kOuterBorderBottom, 3.0}});
         c->setHeightPercent(0.5);
       },
       A::kAreaHeight, 35.0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each case keeps rules, limits and scales from leaking into the next one.
    CAreaTree tree;
    CViewArea* root = tree.add("root", nullptr);
    CViewArea* child = tree.add("child", root);
    setPlain(child, {{A::kAvailableWidth, 300.0}});
    c.apply(root, child);
    EXPECT_EQ((c.onRoot ? root : child)->value(c.node), c.expected);
  }
}

TEST(CViewAreaTest, SizeRulesRecordTheirKindAndFollowTheirInputs) {
  CAreaTree tree;
  CViewArea* root = tree.add("root", nullptr);
  CViewArea* child = tree.add("child", root);
  setPlain(child, {{A::kAvailableWidth, 300.0}});
  // Above 100 percent the formula simply takes the available width, so it holds no multiplication,
  // yet the recorded mode is still percent.
  child->setWidthPercent(1.5);
  EXPECT_EQ(child->widthMode(), A::SizePercent);
  for (i32 i = 0; i < child->node(A::kAreaWidth)->wordCount; ++i)
    EXPECT_NE(child->node(A::kAreaWidth)->words[i], static_cast<u32>(LayoutOp::Mul));
  // Changing the input alone is enough: the installed formula gives the new width without the rule
  // being set again.
  setPlain(child, {{A::kAvailableWidth, 120.0}});
  EXPECT_EQ(child->value(A::kAreaWidth), 120.0);
  child->setHeightCompact();
  EXPECT_EQ(child->heightMode(), A::SizeCompact);
  child->setCompactHeight(30.0);
  EXPECT_EQ(child->value(A::kAreaHeight), 30.0);
  root->setUIScale(2.0, 2.0);
  EXPECT_EQ(child->value(A::kAreaHeight), 60.0);
}

} // namespace
} // namespace kel
