/*
 * Lays out small trees of view areas and checks where each child lands, which slot it was given
 * and what the parent's compact size becomes. A test sets placements, sizes and borders, calls
 * layout() and then reads node values; nothing is expected to move before that call. Later tests
 * look at the driver itself: which views are told of a change, how measuring feeds back into
 * sizes, and what stays queued after a removal or an error. Numbers are compared exactly, so the
 * rounding of half pixels is part of what is checked.
 */
#include "UI/Layout/CViewArea.h"

#include "Support/CErrorTestSupport.h"
#include "Support/CLogTestSupport.h"
#include "CViewAreaTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace kel {
namespace {

using test::CAreaTree;
using test::nodeRect;
using test::setPlain;
using test::setRect;
using A = CViewArea;
using Rect = std::array<f64, 4>;

// A child with plain sizes (no size rule) and its expected slot and position.
struct Child {
  i32 placement;
  f64 width;
  f64 height;
  // -1 puts the child at the start of its slot, 0 in the centre and 1 at the end, on both axes.
  i32 alignH = 0;
  i32 alignV = 0;
  f64 outerLeft = 0.0;
  f64 outerTop = 0.0;
};

struct Placed {
  // x, y, width and height of the space offered to the child. For a docked child this is all that
  // was left before it, not only the strip it takes.
  Rect slot;
  f64 x;
  f64 y;
};

struct PlacementCase {
  const char* name;
  std::vector<Child> children;
  std::vector<Placed> expected;
};

class CViewAreaLayoutTest : public ::testing::Test {
protected:
  // Tests that need other bounds, or a tree of their own, set root again.
  void SetUp() override {
    root = tree.add("root", nullptr);
    setRect(root, 0.0, 0.0, 200.0, 100.0);
  }

  // Takes the tree as an argument so that cases with a local tree can use it too. Children are
  // added in the order of specs, and that order decides who takes space first.
  static std::vector<CViewArea*> addChildren(CAreaTree& into, CViewArea* parent, const std::vector<Child>& specs) {
    std::vector<CViewArea*> made;
    for (const Child& spec : specs) {
      CViewArea* c = into.add("child", parent);
      c->setPlacement(spec.placement);
      setPlain(c, {{A::kAreaWidth, spec.width}, {A::kAreaHeight, spec.height}});
      c->setAlignmentH(spec.alignH);
      c->setAlignmentV(spec.alignV);
      c->setOuterBorderLeft(spec.outerLeft);
      c->setOuterBorderTop(spec.outerTop);
      made.push_back(c);
    }
    return made;
  }

  std::vector<CViewArea*> addChildren(CViewArea* parent, const std::vector<Child>& specs) {
    return addChildren(tree, parent, specs);
  }

  // A failed ASSERT leaves only this helper, so the calling test goes on to its own checks after a
  // failed layout.
  void layout() { ASSERT_EQ(root->updateLayout(), nullptr); }

  void expectPlaced(const std::vector<CViewArea*>& children, const std::vector<Placed>& expected) {
    ASSERT_EQ(children.size(), expected.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
      SCOPED_TRACE(i);
      // nodeRect reads four consecutive nodes from the given index, here the slot's x, y, width
      // and height.
      EXPECT_EQ(nodeRect(children[i], A::kSlotX), expected[i].slot);
      EXPECT_EQ(children[i]->value(A::kAreaX), expected[i].x);
      EXPECT_EQ(children[i]->value(A::kAreaY), expected[i].y);
    }
  }

  void runCases(const PlacementCase* cases, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      SCOPED_TRACE(cases[k].name);
      CAreaTree local;
      // root is pointed at the local tree because layout() works on root. A test that carries on
      // after runCases has to set root again first.
      root = local.add("root", nullptr);
      setRect(root, 0.0, 0.0, 200.0, 100.0);
      const std::vector<CViewArea*> children = addChildren(local, root, cases[k].children);
      layout();
      expectPlaced(children, cases[k].expected);
    }
  }

  CAreaTree tree;
  CViewArea* root = nullptr;
};

TEST_F(CViewAreaLayoutTest, FreeRectangleIsTheInsideRounded) {
  // With borders of 2.4 the inside starts at 12.6 and measures 95.8 by 45.8, which rounds to 13
  // and 96 by 46.
  setRect(root, 10.2, 10.2, 100.6, 50.6);
  setPlain(root, {{A::kInnerBorderBottom, 2.4}, {A::kInnerBorderLeft, 2.4}, {A::kInnerBorderRight, 2.4},
                  {A::kInnerBorderTop, 2.4}});
  const auto children = addChildren(root, {{A::kPlacementFull, 0.0, 0.0, -1, -1}});
  layout();
  EXPECT_EQ(nodeRect(children[0], A::kSlotX), (Rect{13.0, 13.0, 96.0, 46.0}));
  // Two nodes before the available width lie the slot's width and height, so one read covers both
  // pairs and shows that a lone full child has its whole slot available.
  EXPECT_EQ(nodeRect(children[0], A::kAvailableWidth - 2), (Rect{96.0, 46.0, 96.0, 46.0}));
}

TEST_F(CViewAreaLayoutTest, ScrolledContentIsLargerByTheRatioAndShifted) {
  CViewArea* view = tree.add("view", root, true);
  // The scroller takes 10 of the 110, leaving 100. A ratio of 0.5 makes the content 100 / 0.5 =
  // 200 wide, and the offset 0.25 shifts it left by 0.25 * 200 = 50. The height has no such
  // settings and stays 60.
  setRect(view, 0.0, 0.0, 110.0, 60.0);
  view->setScrollerWidth(10.0);
  view->setRatioX(0.5);
  view->setOffsetX(0.25);
  const auto children = addChildren(view, {{A::kPlacementFull, 0.0, 0.0, -1, -1}});
  layout();
  EXPECT_EQ(children[0]->value(A::kSlotX), -50.0);
  EXPECT_EQ(children[0]->value(A::kSlotWidth), 200.0);
  EXPECT_EQ(children[0]->value(A::kSlotHeight), 60.0);
}

TEST_F(CViewAreaLayoutTest, DockedChildrenTakeStripsInOrder) {
  // A docked child shrinks the slot of those after it, while full children take nothing away. In
  // the first case the top child is centred at (200 - 50) / 2 = 75 and uses 20, so the full child
  // gets 80 in height and sits at 20 + (80 - 30) / 2 = 45. With outer borders 2 and 3 the outer
  // box is 52 by 23, which puts the child at 74 + 2 = 76 and the next slot at 23.
  const PlacementCase cases[] = {
      {"top then full",
       {{A::kPlacementTop, 50, 20}, {A::kPlacementFull, 30, 30}},
       {{{0, 0, 200, 100}, 75, 0}, {{0, 20, 200, 80}, 85, 45}}},
      {"two full children share one slot, centred",
       {{A::kPlacementFull, 40, 10}, {A::kPlacementFull, 60, 10}},
       {{{0, 0, 200, 100}, 80, 45}, {{0, 0, 200, 100}, 70, 45}}},
      {"left aligned to the bottom ignores alignment-h",
       {{A::kPlacementLeft, 30, 40, 1, 1}},
       {{{0, 0, 200, 100}, 0, 60}}},
      {"bottom rounds its outer size first",
       {{A::kPlacementBottom, 50, 10.4}},
       {{{0, 0, 200, 100}, 75, 90}}},
      {"right, then top in what is left",
       {{A::kPlacementRight, 30, 40, 0, -1}, {A::kPlacementTop, 50, 20, -1}},
       {{{0, 0, 200, 100}, 170, 0}, {{0, 0, 170, 100}, 0, 0}}},
      {"top then left",
       {{A::kPlacementTop, 50, 20}, {A::kPlacementLeft, 30, 40}},
       {{{0, 0, 200, 100}, 75, 0}, {{0, 20, 200, 80}, 0, 40}}},
      {"top, top, bottom",
       {{A::kPlacementTop, 50, 20}, {A::kPlacementTop, 50, 30}, {A::kPlacementBottom, 50, 10}},
       {{{0, 0, 200, 100}, 75, 0}, {{0, 20, 200, 80}, 75, 20}, {{0, 50, 200, 50}, 75, 90}}},
      {"outer borders move the child and narrow the rest",
       {{A::kPlacementTop, 50, 20, 0, 0, 2, 3}, {A::kPlacementFull, 0, 0, -1, -1}},
       {{{0, 0, 200, 100}, 76, 3}, {{0, 23, 200, 77}, 0, 23}}},
      {"hidden-free chain skips overlays",
       {{A::kPlacementTop, 50, 20}, {A::kPlacementOverlay, 10, 10}, {A::kPlacementTop, 50, 20}},
       {{{0, 0, 200, 100}, 75, 0}, {{0, 0, 200, 100}, 0, 0}, {{0, 20, 200, 80}, 75, 20}}},
  };
  runCases(cases, std::size(cases));
}

TEST_F(CViewAreaLayoutTest, DockedChildrenShareTheAvailableSizeOfTheirGroup) {
  const auto children = addChildren(root, {{A::kPlacementTop, 50, 20}, {A::kPlacementTop, 50, 20},
                                           {A::kPlacementLeft, 50, 20}, {A::kPlacementTop, 50, 20}});
  // Added last, so it docks after the four plain children.
  CViewArea* percent = tree.add("percent", root);
  percent->setPlacement(A::kPlacementTop);
  percent->setHeightPercent(0.5);
  layout();
  // The first two form a group; "left" starts one on the other axis, the
  // following "top" another, and a different height rule yet another.
  EXPECT_EQ(children[1]->value(A::kAvailableHeight), 100.0);
  // The two tops above have used 40 of the 100.
  EXPECT_EQ(children[2]->value(A::kAvailableHeight), 60.0);
  // The left child takes 50 from the width and nothing from the height, so the height below is
  // still 60.
  EXPECT_EQ(children[3]->value(A::kAvailableWidth), 150.0);
  EXPECT_EQ(children[3]->value(A::kAvailableHeight), 60.0);
  // The fourth child used 20 of those 60; half of the remaining 40 is the 20 expected next.
  EXPECT_EQ(percent->value(A::kAvailableHeight), 40.0);
  EXPECT_EQ(percent->value(A::kAreaHeight), 20.0);

  // Three "top" children with the same percentage rule take a third of the same height each.
  CAreaTree thirds;
  CViewArea* parent = thirds.add("root", nullptr);
  // With one shared height of 99 each child gets 33. Taking a third of what the previous one left
  // would give 33, 22 and about 14.7.
  setRect(parent, 0.0, 0.0, 200.0, 99.0);
  std::vector<CViewArea*> tops;
  for (int i = 0; i < 3; ++i) {
    tops.push_back(thirds.add("top", parent));
    tops.back()->setPlacement(A::kPlacementTop);
    tops.back()->setHeightPercent(1.0 / 3.0);
  }
  ASSERT_EQ(parent->updateLayout(), nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tops[static_cast<std::size_t>(i)]->value(A::kAreaHeight), 33.0);
    EXPECT_EQ(tops[static_cast<std::size_t>(i)]->value(A::kAreaY), 33.0 * i);
  }
}

TEST_F(CViewAreaLayoutTest, OverlaysMatchesAndScrollersLieOverTheRest) {
  // An overlay keeps its outer border and ignores its alignment.
  const auto overlay = addChildren(root, {{A::kPlacementOverlay, 20, 20, 1, 1, 3, 0}});
  // A window overlay deep down covers the root.
  CViewArea* panel = tree.add("panel", root);
  panel->setPlacement(A::kPlacementFull);
  // Makes the panel's inside differ from the root's, so a cover laid out within its own parents
  // would start at 10 and be narrower.
  panel->setInnerBorderLeft(10.0);
  CViewArea* inner = tree.add("inner", panel);
  inner->setPlacement(A::kPlacementFull);
  CViewArea* cover = tree.add("cover", inner);
  cover->setPlacement(A::kPlacementWindowOverlay);
  cover->setWidthFull();
  // A match copies the matched area.
  const auto docked = addChildren(root, {{A::kPlacementTop, 50, 20}});
  CViewArea* match = tree.add("match", root);
  match->setMatchArea(docked[0]);
  match->setPlacement(A::kPlacementMatch);
  // Scroller strips of a scrollable view.
  CViewArea* view = tree.add("view", root, true);
  setRect(view, 0.0, 0.0, 200.0, 100.0);
  view->setScrollerWidth(10.0);
  view->setScrollerHeight(8.0);
  // The three strips share the view's edges: the horizontal one gives up the scroller width 10 and
  // the vertical one the scroller height 8.
  const auto strips = addChildren(view, {{A::kPlacementScrollerH, 60, 8},
                                         {A::kPlacementScrollerV, 12, 50},
                                         {A::kPlacementScrollerP, 10, 8}});
  layout();
  EXPECT_EQ(overlay[0]->value(A::kAreaX), 3.0);
  EXPECT_EQ(overlay[0]->value(A::kAreaY), 0.0);
  EXPECT_EQ(nodeRect(cover, A::kSlotX), (Rect{0, 0, 200, 100}));
  EXPECT_EQ(cover->value(A::kAreaWidth), 200.0);
  EXPECT_EQ(nodeRect(match, A::kAreaX), (Rect{75, 0, 50, 20}));
  EXPECT_EQ(nodeRect(strips[0], A::kSlotX), (Rect{0, 0, 190, 100}));
  EXPECT_EQ(strips[0]->value(A::kAreaX), 0.0);
  EXPECT_EQ(strips[0]->value(A::kAreaY), 92.0);
  EXPECT_EQ(nodeRect(strips[1], A::kSlotX), (Rect{0, 0, 200, 92}));
  // The strip's own width of 12 counts here, not the scroller width: 200 - 12 = 188.
  EXPECT_EQ(strips[1]->value(A::kAreaX), 188.0);
  EXPECT_EQ(strips[1]->value(A::kAreaY), 0.0);
  // The corner piece sits where the two strips end, at 200 - 10 and 100 - 8.
  EXPECT_EQ(strips[2]->value(A::kAreaX), 190.0);
  EXPECT_EQ(strips[2]->value(A::kAreaY), 92.0);
  // Only the panel and the docked child count among the laid-out children.
  EXPECT_EQ(root->value(A::kLayoutChildCount), 2.0);
}

TEST_F(CViewAreaLayoutTest, InlineRowsFlowAndBreakOnRequest) {
  setRect(root, 10.0, 10.0, 100.0, 50.0);
  auto one = addChildren(root, {{A::kPlacementInline, 60, 20}});
  layout();
  // The root starts at 10, so x is 10 + (100 - 60) / 2 = 30 and y is 10 + (50 - 20) / 2 = 25.
  EXPECT_EQ(one[0]->value(A::kAreaX), 30.0);
  EXPECT_EQ(one[0]->value(A::kAreaY), 25.0);

  // In the first case the rows are 15 and 12 thick, so the block starts at (100 - 27) / 2 = 36.5,
  // rounded to 37, and the second row at 37 + 15 = 52 with 85 left. The first child, 10 high in a
  // row of 15, lands at 39.5 and rounds to 40. In the second case the top child takes 20 first, so
  // the row starts at 20 + (80 - 10) / 2 = 55.
  const PlacementCase cases[] = {
      {"a new row at the third child",
       {{A::kPlacementInline, 20, 10}, {A::kPlacementInline, 30, 15}, {A::kPlacementInline, 40, 12}},
       {{{0, 37, 200, 100}, 75, 40}, {{0, 37, 200, 100}, 95, 37}, {{0, 52, 200, 85}, 80, 52}}},
      {"a top child does not break the row",
       {{A::kPlacementInline, 20, 10}, {A::kPlacementTop, 50, 20}, {A::kPlacementInline, 30, 10}},
       {{{0, 55, 200, 80}, 75, 55}, {{0, 0, 200, 100}, 75, 0}, {{0, 55, 200, 80}, 95, 55}}},
      {"rows share the slot of a full child",
       {{A::kPlacementFull, 10, 10}, {A::kPlacementInline, 20, 10}},
       {{{0, 0, 200, 100}, 95, 45}, {{0, 45, 200, 100}, 90, 45}}},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    CAreaTree local;
    root = local.add("root", nullptr);
    setRect(root, 0.0, 0.0, 200.0, 100.0);
    const std::vector<CViewArea*> children = addChildren(local, root, cases[k].children);
    // Child has no field for a row break, so the request is made here, before the layout that
    // reads it.
    if (k == 0)
      children[2]->setIsNewInlineRow(true);
    layout();
    expectPlaced(children, cases[k].expected);
    EXPECT_EQ(root->rowCount(), k == 0 ? 2 : 1);
  }
}

TEST_F(CViewAreaLayoutTest, InlineRowDetails) {
  // A scrolled parent gives an unrounded free height.
  root = tree.add("scrolled", root, true);
  // A hidden child's new-row request carries over to the next visible one.
  auto children = addChildren(root, {{A::kPlacementInline, 10, 10},
                                     {A::kPlacementInline, 10, 20},
                                     {A::kPlacementInline, 10, 20}});
  children[1]->setIsNewInlineRow(true);
  children[1]->setVisible(false);
  root->setInlineAlignmentH(-1);
  root->setInlineAlignmentV(1);
  // The half pixel in the height is deliberate input: it has to survive in the slots and be
  // rounded only in the areas.
  setRect(root, 0.0, 0.0, 200.0, 45.5);
  layout();
  ASSERT_EQ(root->rowCount(), 2);
  // Rows name their first member by its index among all children, so the hidden child 1 still
  // counts.
  EXPECT_EQ(root->row(1).firstChild, 2);
  // Bottom-aligned block: offset 45.5 - 10 - 20 = 15.5, members rounded afterwards.
  EXPECT_EQ(children[0]->value(A::kSlotY), 15.5);
  EXPECT_EQ(children[0]->value(A::kAreaY), 16.0);
  // The first row is 10 thick, so the second starts at 15.5 + 10.
  EXPECT_EQ(children[2]->value(A::kSlotY), 25.5);
  EXPECT_EQ(children[2]->value(A::kAreaY), 26.0);
  EXPECT_EQ(children[2]->value(A::kAreaX), 0.0);

  // A percentage member counts in the row's length but not in its compact length.
  CViewArea* wide = tree.add("wide", root);
  wide->setPlacement(A::kPlacementInline);
  wide->setIsNewInlineRow(true);
  // A share of the parent's width cannot help decide how wide the parent should be, which is why
  // it stays out of the compact length.
  wide->setWidthPercent(0.5);
  layout();
  // Fetched after the second layout, since the third row does not exist before it.
  const CLayoutRow& row = root->row(2);
  EXPECT_EQ(row.nodePtrs[CLayoutRow::kLength]->value, 100.0);
  EXPECT_EQ(row.nodePtrs[CLayoutRow::kCompactLength]->value, 0.0);
  // No words means a plain 0, not a formula that happens to give 0.
  EXPECT_EQ(row.nodePtrs[CLayoutRow::kCompactLength]->wordCount, 0);
}

TEST_F(CViewAreaLayoutTest, InlineColumnsTurnTheRowsARightAngle) {
  root->setIsInlineVertical(true);
  // The first child is 30 long and the second 10, stacked from y 30. The first is 20 wide and is
  // centred in the thickness of 40, so it sits 10 further right than the column's edge.
  auto children = addChildren(root, {{A::kPlacementInline, 20, 30}, {A::kPlacementInline, 40, 10, -1}});
  layout();
  // Column length 40 and thickness 40: centred at y 30 and x 80.
  EXPECT_EQ(children[0]->value(A::kAreaY), 30.0);
  EXPECT_EQ(children[1]->value(A::kAreaY), 60.0);
  EXPECT_EQ(children[0]->value(A::kAreaX), 90.0);
  EXPECT_EQ(children[1]->value(A::kAreaX), 80.0);
  // In a column the vertical alignment moves the whole block along its length: 100 - 40 = 60.
  root->setInlineAlignmentV(1);
  layout();
  EXPECT_EQ(children[0]->value(A::kAreaY), 60.0);
}

TEST_F(CViewAreaLayoutTest, ManyMembersStayWithinTheEvaluationStack) {
  test::CRecordingConsole console;
  std::vector<CViewArea*> members;
  // Even members go into one row and odd ones dock at the top, 300 of each, more than the 256
  // values the evaluation stack holds.
  for (int i = 0; i < 600; ++i) {
    members.push_back(tree.add("member", root));
    members.back()->setPlacement(i % 2 == 0 ? A::kPlacementInline : A::kPlacementTop);
    setPlain(members.back(), {{A::kAreaWidth, 1.0}, {A::kAreaHeight, 1.0 + i % 7}});
  }
  // The outliers sit in the middle of their chains, so a fold that lost a part would miss them.
  // The other heights run from 1 to 7, which makes 33 the row's thickness.
  setPlain(members[301], {{A::kAreaWidth, 50.0}, {A::kAreaHeight, 77.0}});
  setPlain(members[300], {{A::kAreaHeight, 33.0}});
  layout();
  // A refused formula would leave a line here.
  EXPECT_TRUE(console.lines.empty());
  ASSERT_EQ(root->rowCount(), 1);
  EXPECT_EQ(root->row(0).nodePtrs[CLayoutRow::kThickness]->value, 33.0);
  // The docked children count with their widest, 50, which the row exceeds.
  EXPECT_EQ(root->value(A::kCompactWidth), 300.0); // widest: the row of 300 members
  EXPECT_EQ(members[599]->value(A::kSlotX), 0.0);
}

// Compact sizes of a container from its children, as the structure pass builds them.
struct CompactCase {
  const char* name;
  std::vector<Child> children;
  f64 width;
  f64 height;
};

TEST_F(CViewAreaLayoutTest, CompactSizeFollowsRowsAndDockedChildren) {
  // Widths add up along a row and for left children, heights for top children, and the other axis
  // takes the maximum. A row of 80 by 10 with a left child of 30 by 40 needs 110 by 40; with a top
  // child of 50 by 20 it needs 80 by 30. Full children add up on both axes.
  const CompactCase cases[] = {
      {"one top child counted twice", {{A::kPlacementTop, 50, 20}}, 50, 20},
      {"a row and a top child", {{A::kPlacementInline, 80, 10}, {A::kPlacementTop, 50, 20}}, 80, 30},
      {"a row and a left child", {{A::kPlacementInline, 80, 10}, {A::kPlacementLeft, 30, 40}}, 110, 40},
      {"two full children add up", {{A::kPlacementFull, 40, 5}, {A::kPlacementFull, 60, 5}}, 100, 10},
      {"only overlays", {{A::kPlacementOverlay, 40, 5}}, 0, 0},
      {"a row of two", {{A::kPlacementInline, 40, 5, 0, 0, 2}, {A::kPlacementInline, 60, 9}}, 102, 9},
  };
  for (const CompactCase& c : cases) {
    SCOPED_TRACE(c.name);
    CAreaTree local;
    // The root gets no rectangle here, as its compact size comes from the children alone.
    root = local.add("root", nullptr);
    addChildren(local, root, c.children);
    layout();
    EXPECT_EQ(root->value(A::kCompactWidth), c.width);
    EXPECT_EQ(root->value(A::kCompactHeight), c.height);
    // Even with overlays only, where the result is 0, the width is still a formula; a root without
    // children has none.
    EXPECT_GT(root->node(A::kCompactWidth)->wordCount, 0);
  }

  CAreaTree local;
  root = local.add("root", nullptr);
  setRect(root, 0.0, 0.0, 200.0, 100.0);
  layout();
  EXPECT_EQ(root->node(A::kCompactWidth)->wordCount, 0); // no children: a plain 0
  // A percentage width leaves the child out of the width only; a full-simple
  // width counts with its compact width and inner borders.
  CViewArea* percent = local.add("percent", root);
  percent->setPlacement(A::kPlacementFull);
  percent->setWidthPercent(0.5);
  setPlain(percent, {{A::kAreaHeight, 30.0}});
  CViewArea* full = local.add("full", root);
  full->setPlacement(A::kPlacementLeft);
  full->setWidthFull();
  full->setCompactWidth(25.0);
  // The compact width 25 and the inner borders 2 and 3 make the 30 expected below, while the area
  // itself fills the 200 of the root.
  full->setInnerBorderLeft(2.0);
  full->setInnerBorderRight(3.0);
  setPlain(full, {{A::kAreaHeight, 10.0}});
  layout();
  EXPECT_EQ(full->value(A::kAreaWidth), 200.0);
  EXPECT_EQ(root->value(A::kCompactWidth), 30.0);
  EXPECT_EQ(root->value(A::kCompactHeight), 40.0); // the full child and the last docked one
}

TEST_F(CViewAreaLayoutTest, HiddenChildrenDropOutButKeepTheirValues) {
  auto children = addChildren(root, {{A::kPlacementTop, 50, 20}, {A::kPlacementTop, 50, 30}});
  // A balanced width is the parent's width divided among the laid-out children: 200 / 2 = 100, and
  // 200 once the other child is hidden.
  children[0]->setWidthBalanced();
  layout();
  EXPECT_EQ(children[1]->value(A::kAreaY), 20.0);
  EXPECT_EQ(children[0]->value(A::kAreaWidth), 100.0);
  children[1]->setVisible(false);
  layout();
  EXPECT_EQ(root->value(A::kLayoutChildCount), 1.0);
  EXPECT_EQ(children[0]->value(A::kAreaWidth), 200.0);
  // The value from the last layout stays in the node, but its formula is gone, so later changes no
  // longer reach the hidden child.
  EXPECT_EQ(children[1]->value(A::kAreaY), 20.0);
  EXPECT_EQ(children[1]->node(A::kAreaY)->wordCount, 0);
}

TEST_F(CViewAreaLayoutTest, DriverTellsMeasuresAndSettles) {
  // Nothing pending: nothing happens.
  layout();
  // The first layout may report areas; only the second has nothing left to do.
  tree.updates.clear();
  layout();
  EXPECT_TRUE(tree.updates.empty());

  CViewArea* caption = tree.add("caption", root);
  caption->setPlacement(A::kPlacementTop);
  caption->setWidthCompact();
  caption->setHeightPixels(20.0);
  // Settles the new caption first, so that the next layout shows the effect of the measurement
  // alone.
  layout();
  // The handler changes the compact width while layout is running, and the same updateLayout call
  // has to take it in: x becomes (200 - 64) / 2 = 68.
  tree.handlerOf(caption).onMeasure = [caption] { caption->setCompactWidth(64.0); };
  root->solver()->queueMeasure(caption);
  tree.updates.clear();
  layout();
  EXPECT_EQ(tree.handlerOf(caption).measureCount, 1);
  // Position and width both changed, yet the view is told once.
  ASSERT_EQ(tree.updates.size(), 1u);
  EXPECT_EQ(tree.updates[0].view, "caption");
  EXPECT_EQ(tree.updates[0].total, (Rect{68, 0, 64, 20}));

  // Re-applying the same settings starts no work: the view hears nothing.
  tree.updates.clear();
  // Each setter below gets the value already in force. One that queued work regardless would show
  // up as an update.
  caption->setWidthCompact();
  caption->setHeightPixels(20.0);
  caption->setCompactWidth(64.0);
  caption->setPlacement(A::kPlacementTop);
  caption->setAlignmentH(0);
  caption->setOuterBorderLeft(0.0);
  caption->setSpreadLeft(0.0);
  root->setUIScale(1.0, 1.0);
  layout();
  EXPECT_TRUE(tree.updates.empty());
}

TEST_F(CViewAreaLayoutTest, AChangeReachesOnlyTheViewsItMoves) {
  // Two panels side by side; a control of the second grows. Only the second
  // panel, its groups from the changed one on and their controls may move.
  std::vector<CViewArea*> controls;
  // The panel's letter starts the name of its groups and controls, so the first character of an
  // update tells which side it came from.
  for (const char* panelName : {"a", "b"}) {
    CViewArea* panel = tree.add(panelName, root);
    panel->setPlacement(A::kPlacementLeft);
    panel->setWidthCompact();
    panel->setHeightFull();
    for (int g = 0; g < 3; ++g) {
      CViewArea* group = tree.add(std::string(panelName) + "-group", panel);
      group->setPlacement(A::kPlacementInline);
      group->setWidthCompact();
      group->setHeightCompact();
      for (int c = 0; c < 2; ++c) {
        controls.push_back(tree.add(std::string(panelName) + "-control", group));
        controls.back()->setPlacement(A::kPlacementInline);
        controls.back()->setWidthPixels(20.0);
        controls.back()->setHeightPixels(20.0);
      }
    }
  }
  layout();
  tree.updates.clear();
  // Each panel has 3 groups of 2 controls, so index 9 is 6 + 2 + 1.
  controls[9]->setWidthPixels(30.0); // second panel, second group, second control
  layout();
  ASSERT_FALSE(tree.updates.empty());
  for (const test::CAreaUpdate& update : tree.updates)
    EXPECT_EQ(update.view[0], 'b') << update.view;
  // At most the panel, the changed group and the one after it, and the two controls of each may be
  // told, 7 in all.
  EXPECT_LE(tree.updates.size(), 1u + 2u + 4u);
}

TEST_F(CViewAreaLayoutTest, ACycleIsLoggedOnceAndTheWindowStillLaysOut) {
  test::CRecordingConsole console;
  auto children = addChildren(root, {{A::kPlacementTop, 50, 20}, {A::kPlacementFull, 30, 30}});
  CLayoutSolver& s = *root->solver();
  // The loop runs through the minimum heights of two siblings: the first formula reads the second
  // child, and the next one closes the circle.
  for (const auto& [target, source] : {std::pair{children[0], children[1]}, std::pair{children[1], children[0]}}) {
    CLayoutCode code;
    code.appendNode(source->nodeIndex(A::kMinHeight));
    code.appendConst(s, 1.0);
    code.appendOp(LayoutOp::Add);
    s.setFormula(target->nodeIndex(A::kMinHeight), code);
  }
  layout();
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_EQ(console.lines[0], "Too many recursions (level 201)");
  // The positions are those of the same pair without a cycle: 20 below the top child, and 20 + (80
  // - 30) / 2 = 45.
  EXPECT_EQ(nodeRect(children[1], A::kSlotX), (Rect{0, 20, 200, 80}));
  EXPECT_EQ(children[1]->value(A::kAreaY), 45.0);
}

TEST_F(CViewAreaLayoutTest, DestroyingAMatchedAreaReleasesItsCopies) {
  auto docked = addChildren(root, {{A::kPlacementTop, 50, 20}});
  // The match lives under another parent than the area it copies, so the removal has to reach
  // across the tree.
  CViewArea* panel = tree.add("panel", root);
  CViewArea* match = tree.add("match", panel);
  match->setMatchArea(docked[0]);
  match->setPlacement(A::kPlacementMatch);
  layout();
  EXPECT_EQ(nodeRect(match, A::kAreaX), (Rect{75, 0, 50, 20}));
  // Removing the area clears the match's pointer to it and queues the match's parent for a new
  // structure pass.
  tree.remove(docked[0]);
  EXPECT_EQ(match->matchArea(), nullptr);
  const CViewAreaList* pending = root->solver()->pending(CLayoutSolver::kStructureQueue);
  ASSERT_NE(pending, nullptr);
  bool panelQueued = false;
  // The queue may hold other areas as well, so it is searched rather than compared as a whole.
  for (CViewArea* area : *pending)
    panelQueued = panelQueued || area == panel;
  EXPECT_TRUE(panelQueued);
  layout();
  EXPECT_EQ(nodeRect(match, A::kAreaX), (Rect{75, 0, 50, 20})); // the copies keep their last values
}

TEST_F(CViewAreaLayoutTest, AnUpdateErrorPutsTheRestBackForTheNextCall) {
  auto children = addChildren(root, {{A::kPlacementTop, 50, 20}, {A::kPlacementTop, 50, 20}});
  layout();
  // Propagation queues the second child (moved) before the first (resized).
  setPlain(children[0], {{A::kAreaHeight, 25.0}});
  // The second child is told first and fails, so the first has not been reached when the error
  // comes back.
  tree.handlerOf(children[1]).failUpdates = true;
  const std::vector<std::string> lines = testing_errors::takeLines(root->updateLayout());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "View refused its area.");
  // The list being worked through was given up on the error; the child now stands in the solver's
  // own queue, where the next call finds it.
  EXPECT_EQ(children[0]->updateList(), nullptr);
  const CViewAreaList* pending = root->solver()->pending(CLayoutSolver::kUpdateQueue);
  ASSERT_NE(pending, nullptr);
  bool requeued = false;
  for (CViewArea* area : *pending)
    requeued = requeued || area == children[0];
  EXPECT_TRUE(requeued);
  // Only the area that was never told comes up again; the one that reported the error is not
  // repeated.
  tree.handlerOf(children[1]).failUpdates = false;
  tree.updates.clear();
  layout();
  ASSERT_EQ(tree.updates.size(), 1u);
  EXPECT_EQ(tree.updates[0].view, "child");
  // Both children are named "child", so the rectangle identifies the first one: y 0 and the new
  // height 25.
  EXPECT_EQ(tree.updates[0].total, (Rect{75, 0, 50, 25}));
}

} // namespace
} // namespace kel
