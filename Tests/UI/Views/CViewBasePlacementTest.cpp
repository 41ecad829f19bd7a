/*
 * Checks how attribute texts of a view become sizes, placement, borders, stacking keys, opacity
 * and repaint requests. Tests take views from the fixture's tree by path, set attributes on them
 * and read the result from the view or its area; where a laid-out size is needed, performLayout on
 * the root comes in between. Errors are compared as text, with an empty string for success. A view
 * keeps its attributes within a test, so later steps start from what earlier ones set.
 */
#include "Support/CViewTestSupport.h"

#include "Support/CLogTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace kel {
namespace {

using test::CRecordingConsole;
using test::CViewTreeTest;
using test::str;
using test::takeMessage;

class CViewPlacementTest : public CViewTreeTest {
protected:
  // The last argument of setAttrText makes the attribute's handler run at once, so the returned
  // text is what the handler reported.
  std::string set(CView* v, const char* name, const char* text) {
    return takeMessage(v->setAttrText(CString(name), CString(text), true));
  }
};

// Each width text: the error it gives (empty: none) and the sizing it chooses.
TEST_F(CViewPlacementTest, WidthGrammar) {
  CView* sized = view("ui.root.sized");
  ASSERT_NE(sized, nullptr);
  struct Case {
    const char* text;
    const char* error;
    i32 mode;
  };
  // Keywords match in lower case only: "Balanced" is no keyword and is read as a pixel length,
  // like "abc". A text that merely starts like a keyword is an error. The number is not checked
  // ("compact x%" and "%" pass), but the single space after "compact" is. SizeNone marks a text
  // that is rejected.
  const Case cases[] = {
      {"", "Width cannot be empty.", CViewArea::SizeNone},
      {"balanced", "", CViewArea::SizeBalanced},
      {"bal", "Invalid width syntax 'bal'.", CViewArea::SizeNone},
      {"Balanced", "", CViewArea::SizePixels},
      {"full-simple", "", CViewArea::SizeFull},
      {"fully", "Invalid width syntax 'fully'.", CViewArea::SizeNone},
      {"compact", "", CViewArea::SizeCompact},
      {"compact 40%", "", CViewArea::SizeCompactPercent},
      {"compact  40%", "Invalid compact width syntax 'compact  40%'.", CViewArea::SizeNone},
      {"compact%", "Invalid width syntax 'compact%'.", CViewArea::SizeNone},
      {"compact x%", "", CViewArea::SizeCompactPercent},
      {"50%", "", CViewArea::SizePercent},
      {"%", "", CViewArea::SizePercent},
      {"abc", "", CViewArea::SizePixels},
      {"120", "", CViewArea::SizePixels},
  };
  for (const Case& c : cases) {
    // Starting from a known mode shows that a rejected text leaves the sizing as it was, which is
    // why SizeNone is compared as SizeBalanced below.
    ASSERT_EQ(set(sized, "width", "balanced"), "");
    EXPECT_EQ(set(sized, "width", c.text), c.error) << c.text;
    EXPECT_EQ(sized->getArea()->widthMode(), c.mode == CViewArea::SizeNone ? CViewArea::SizeBalanced : c.mode)
        << c.text;
  }
  EXPECT_EQ(set(sized, "height", "bal"), "Invalid height syntax 'bal'.");
  EXPECT_EQ(set(sized, "height", ""), "Height cannot be empty.");
}

TEST_F(CViewPlacementTest, CompactAndLimitTexts) {
  CView* sized = view("ui.root.sized");
  CViewArea* area = sized->getArea();
  ASSERT_EQ(set(sized, "compact-width", "30"), "");
  EXPECT_FALSE(area->autoCompactWidth());
  // "auto" does not switch an explicit compact size back.
  ASSERT_EQ(set(sized, "compact-width", "auto"), "");
  EXPECT_FALSE(area->autoCompactWidth());
  // Width and height have separate flags, so the explicit width has not touched the height.
  EXPECT_TRUE(area->autoCompactHeight());
  ASSERT_EQ(set(sized, "compact-height", "12"), "");
  EXPECT_FALSE(area->autoCompactHeight());
  // The limit texts never fail, whatever they hold.
  for (const char* name : {"min-width", "min-height", "max-width", "max-height"}) {
    for (const char* text : {"", "balanced", "compact", "80%", "40", "x"})
      EXPECT_EQ(set(sized, name, text), "") << name << " " << text;
  }
}

TEST_F(CViewPlacementTest, PixelLengthsFollowTheUIScaleAndRoundToDevicePixels) {
  CView* root = view("ui.root");
  CView* sized = view("ui.root.sized");
  // The scale is set on the root's area and must reach the view below it: 120 logical pixels
  // become 240.
  root->getArea()->setUIScale(2.0, 2.0);
  ASSERT_EQ(set(sized, "width", "120"), "");
  // The attribute only stores the length; the area holds the new width after a layout.
  ASSERT_EQ(takeMessage(root->performLayout()), "");
  EXPECT_DOUBLE_EQ(sized->getArea()->value(CViewArea::kAreaWidth), 240.0);
  // 50.5 logical pixels are 101 device pixels: half a point, rounded up to 102.
  ASSERT_EQ(set(sized, "width", "50.5"), "");
  ASSERT_EQ(takeMessage(root->performLayout()), "");
  EXPECT_DOUBLE_EQ(sized->getArea()->value(CViewArea::kAreaWidth), 102.0);
}

TEST_F(CViewPlacementTest, PlacementRuleMovesInlineViewsToASide) {
  CView* sized = view("ui.root.sized");
  ASSERT_EQ(set(sized, "placement", "inline"), "");
  ASSERT_EQ(set(sized, "width", "compact 40%"), "");
  // The rule rewrites the stored attribute as well as the area, so reading "placement" back no
  // longer gives "inline". A compact percentage width leads to "top", a full height to "left".
  EXPECT_EQ(str(sized->getAttrString("placement")), "top");
  EXPECT_EQ(sized->getArea()->placement(), CViewArea::kPlacementTop);
  ASSERT_EQ(set(sized, "placement", "inline"), "");
  ASSERT_EQ(set(sized, "height", "full-simple"), "");
  EXPECT_EQ(str(sized->getAttrString("placement")), "left");
  EXPECT_EQ(set(sized, "placement", "sideways"), "Invalid placement 'sideways'.");
  // The match target is stored without being looked up. A bad one is reported only once the
  // placement is "match".
  EXPECT_EQ(set(sized, "placement-match", "^counter"), "");
  EXPECT_EQ(set(sized, "placement", "match"), "Invalid match '^counter'.");
  EXPECT_EQ(set(sized, "alignment-h", "Left"), "Invalid alignment-h 'Left'.");
  EXPECT_EQ(set(sized, "alignment-v", "middle"), "Invalid alignment-v 'middle'.");
  EXPECT_EQ(set(sized, "alignment-h", "center"), "");
  // Width is ignored while the view copies another's area.
  ASSERT_EQ(set(sized, "placement-match", "^zbase"), "");
  ASSERT_EQ(set(sized, "placement", "match"), "");
  // The same empty text gives "Width cannot be empty." in WidthGrammar, so success here shows that
  // the handler did not look at it.
  EXPECT_EQ(set(sized, "width", ""), "");
  // The root view ignores its placement.
  EXPECT_EQ(set(view("ui.root"), "placement", "nonsense"), "");
}

// What the layout made of a view: its place inside its box (a hidden view
// has none), sizing modes, visibility, borders and spread.
std::vector<f64> laidOut(CView* v) {
  const CViewArea* a = v->getArea();
  const f64* box = v->getParentPlacement()->getArea()->totalArea();
  const f64* own = a->totalArea();
  const bool placed = a->isVisible();
  // Positions are taken relative to the box, because the compared views sit in different boxes and
  // their absolute positions differ. Flags and modes are turned into f64 so that one vector
  // comparison covers them together.
  return {placed ? own[0] - box[0] : 0.0,
          placed ? own[1] - box[1] : 0.0,
          own[2],
          own[3],
          f64(a->placement()),
          f64(a->widthMode()),
          f64(a->heightMode()),
          f64(a->isVisible()),
          f64(a->hasOpaqueBorder()),
          f64(a->autoCompactWidth()),
          f64(a->autoCompactHeight()),
          a->getSpreadLeft(),
          a->getSpreadTop(),
          a->getSpreadRight(),
          a->getSpreadBottom()};
}

// A placement or size attribute stored (its handler run) before the view's
// init, when it has no layout area yet, is taken and applied at init: the
// view is laid out as one that had it from its document. changes: the
// attribute shows in what the layout made, against a view without it.
TEST_F(CViewPlacementTest, AttributesStoredBeforeInitApplyAtInit) {
  CView* root = view("ui.root");
  struct Case {
    const char* attr;
    const char* text;
    bool changes;
  };
  // A row with changes set to false only checks that the early and the usual view agree. Its
  // attribute has no visible effect on a lone 50 by 30 view placed at the top, so comparing it
  // with the plain view would prove nothing.
  const Case cases[] = {
      {"alignment-h", "right", true},        {"alignment-v", "bottom", false},
      {"inline-alignment-h", "right", false}, {"inline-alignment-v", "bottom", false},
      {"compact-width", "30", true},          {"compact-height", "12", true},
      {"width", "40%", true},                 {"height", "balanced", true},
      {"min-width", "80", true},              {"max-height", "10", true},
      {"inner-border", "3", false},           {"outer-border", "4", true},
      {"opaque-border", "2", true},           {"spread", "5", true},
      {"is-inline-vertical", "true", false},  {"is-new-inline-row", "true", false},
      {"min-ratio-x", "0.5", false},          {"min-ratio-y", "0.5", false},
      {"ratio-x", "2", false},                {"ratio-y", "2", false},
      {"offset-x", "7", false},               {"offset-y", "7", false},
      {"scroller-width", "10", false},        {"scroller-height", "10", false},
      {"placement", "full", true},            {"is-hidden", "true", true},
      {"is-visible", "false", true},
  };
  // Each view sits alone in a box of its own, 50 by 30 inside 300 by 200.
  const auto box = [&](const char* name) {
    CView* made = nullptr;
    EXPECT_EQ(create(made, root, "ui:view", name, {{"placement", "top"}, {"width", "300"}, {"height", "200"}}), "");
    return made;
  };
  // Gives the common attributes without the one under test, so that one is stored once and with
  // its own text. For "width" this leaves placement "top" and height 30.
  const auto base = [](const Case& c) {
    std::vector<std::pair<const char*, const char*>> attrs;
    for (const auto& [name, text] : {std::pair{"placement", "top"}, {"width", "50"}, {"height", "30"}}) {
      if (std::string(name) != c.attr)
        attrs.emplace_back(name, text);
    }
    return attrs;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attr);
    // Three views are compared: one that gets the attribute before its init, one created with it,
    // and one created without it.
    CView* early = box("early-box");
    CView* usual = box("usual-box");
    CView* plain = box("plain-box");
    ASSERT_TRUE(early != nullptr && usual != nullptr && plain != nullptr);

    CObject* made = nullptr;
    // The child is added but not initialised, which leaves room to store attributes before its
    // area exists.
    ASSERT_EQ(early->addChild(&made, CString("ui:view"), CString("v"), false), nullptr);
    for (const auto& [name, text] : base(c))
      ASSERT_EQ(made->setAttrText(CString(name), CString(text), false), nullptr);
    EXPECT_EQ(set(static_cast<CView*>(made), c.attr, c.text), ""); // handler runs now
    // The three set-up phases are run by hand and in this order. Storing the attribute after the
    // first would miss the case being tested.
    ASSERT_EQ(takeMessage(made->init()), "");
    ASSERT_EQ(takeMessage(made->initAttrs()), "");
    ASSERT_EQ(takeMessage(made->initChilds()), "");

    CAttrMap usualAttrs;
    CAttrMap plainAttrs;
    for (const auto& [name, text] : base(c)) {
      usualAttrs.findOrInsert(CString(name))->value.setFromText(CString(text));
      plainAttrs.findOrInsert(CString(name))->value.setFromText(CString(text));
    }
    // This is the only difference between the two maps, so a different layout of the two views
    // comes from the attribute under test.
    usualAttrs.findOrInsert(CString(c.attr))->value.setFromText(CString(c.text));
    CView* inUsual = nullptr;
    CView* inPlain = nullptr;
    ASSERT_EQ(takeMessage(usual->createChild<CView>(inUsual, CString("ui:view"), CString("v"), false, &usualAttrs,
                                                    nullptr)),
              "");
    ASSERT_EQ(takeMessage(plain->createChild<CView>(inPlain, CString("ui:view"), CString("v"), false, &plainAttrs,
                                                    nullptr)),
              "");
    // One layout covers the three boxes, so the views are compared under the same conditions.
    ASSERT_EQ(takeMessage(root->performLayout()), "");
    EXPECT_EQ(laidOut(static_cast<CView*>(made)), laidOut(inUsual));
    // Without this check a handler whose effect is lost in both views would still pass the
    // comparison above.
    if (c.changes) {
      EXPECT_NE(laidOut(static_cast<CView*>(made)), laidOut(inPlain));
    }
    // The names are used again by the next case, so the boxes are released here.
    for (CView* v : {early, usual, plain})
      v->releaseObject();
  }
}

TEST_F(CViewPlacementTest, BorderSyntax) {
  struct Case {
    const char* text;
    f64 left, top, right, bottom;
    bool logs;
  };
  // A bare number sets the four sides, letters choose sides in either case, and "*" adds to what
  // is there: "4 *L2" gives 4 + 2 = 6 on the left. What was read before a bad part is kept, as the
  // 5 in "L5 x". Letters without a number and "T1.2.3" give 0 and log nothing.
  const Case cases[] = {
      {"6", 6, 6, 6, 6, false},      {"LR6", 6, 0, 6, 0, false},     {"4 *L2", 6, 4, 4, 4, false},
      {"T2 B-1", 0, 2, 0, -1, false}, {"l+3", 3, 0, 0, 0, false},     {"", 0, 0, 0, 0, false},
      {"L5 x", 5, 0, 0, 0, true},     {"L1,5", 0, 0, 0, 0, true},     {"T1.2.3", 0, 0, 0, 0, false},
      {"LT", 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    // A new console for each case, so the lines checked below come from this text alone.
    CRecordingConsole console;
    // Starting at -1 shows that sides not named in the text are set to 0 and not left alone.
    f64 l = -1, t = -1, r = -1, b = -1;
    CViewBasePlacement::parseBorder(CString(c.text), l, t, r, b, false, false, 1.0, CString("ui.v"));
    EXPECT_EQ(l, c.left) << c.text;
    EXPECT_EQ(t, c.top) << c.text;
    EXPECT_EQ(r, c.right) << c.text;
    EXPECT_EQ(b, c.bottom) << c.text;
    if (c.logs) {
      ASSERT_EQ(console.lines.size(), 1u) << c.text;
      EXPECT_EQ(console.lines[0], "Invalid border syntax: '" + std::string(c.text) + "' (2) // ui.v");
    } else {
      EXPECT_TRUE(console.lines.empty()) << c.text;
    }
  }
  // Scaled and rounded ("outer-border") against scaled only ("spread").
  f64 l = 0, t = 0, r = 0, b = 0;
  // 1.5 x 1.5 = 2.25, rounded to 2. The first flag turns rounding on, the second scaling.
  CViewBasePlacement::parseBorder(CString("1.5"), l, t, r, b, true, true, 1.5, CString());
  EXPECT_EQ(l, 2.0);
  CViewBasePlacement::parseBorder(CString("1.5"), l, t, r, b, false, true, 1.5, CString());
  EXPECT_DOUBLE_EQ(l, 2.25);
  // Halves round away from zero: -2.5 becomes -3, not -2.
  CViewBasePlacement::parseBorder(CString("-2.5"), l, t, r, b, true, false, 1.0, CString());
  EXPECT_EQ(l, -3.0);
}

TEST_F(CViewPlacementTest, StackingKeys) {
  EXPECT_EQ(view("ui.root.zbase.second")->getZIndex(), 2 + 1000 + 1000 + 5);
  // 20 x 100000 + 900000000 = 902000000, which still fits into 32 bits.
  EXPECT_EQ(view("ui.root.zbase.top")->getZIndex(), 20 * 100000 + 900000000);
  // 99999 x 100000 + 900000000 leaves 32 bits: the key saturates instead of wrapping.
  EXPECT_EQ(view("ui.root.zbase.huge")->getZIndex(), INT_MAX);
  EXPECT_EQ(view("ui.root.zsmall.other")->getZIndex(), 1004);
  EXPECT_EQ(view("ui.root.zsmall.after")->getZIndex(), 1006);
  // Unresolved target: the default computation with I("2 ^nobody") = 0.
  EXPECT_EQ(view("ui.root.zsmall.missing")->getZIndex(), 3 + 3 + 1000);
  // Children of the root view are spread by 100000 per child.
  EXPECT_GT(view("ui.root.zsmall")->getZIndex(), 100000);
}

TEST_F(CViewPlacementTest, MissingZIndexTargetIsLogged) {
  // The console has to be in place before the view is created, because the message is logged while
  // its z-index is worked out.
  CRecordingConsole console;
  CView* parent = view("ui.root.zsmall");
  CView* late = nullptr;
  ASSERT_EQ(create(late, parent, "ui:view", "late", {{"z-index", "2 ^gone"}}), "");
  ASSERT_FALSE(console.lines.empty());
  EXPECT_EQ(console.lines[0], "Z-index target not found: ^gone // ui.root.zsmall.late");
  // The view still gets a usable key. Its first term is one higher than that of "missing" in
  // StackingKeys, whose key is 3 + 3 + 1000.
  EXPECT_EQ(late->getZIndex(), 4 + 3 + 1000);
}

TEST_F(CViewPlacementTest, OpacityTextsAndProducts) {
  CView* outer = view("ui.root.outer");
  CView* inner = view("ui.root.outer.inner");
  CView* leaf = view("ui.root.outer.inner.leaf");
  const struct {
    const char* text;
    f64 value;
  } cases[] = {{"50%", 0.5}, {"150%", 1.0}, {"-0.2", 0.0}, {"abc", 0.0}, {"abc%", 0.0}, {"0.25", 0.25}};
  // Values are held between 0 and 1, and a text that is no number counts as 0, with or without a
  // percent sign.
  for (const auto& c : cases) {
    ASSERT_EQ(set(leaf, "opacity", c.text), "");
    EXPECT_DOUBLE_EQ(leaf->getOwnOpacity(), c.value) << c.text;
  }
  // The loop left 0.25 on the leaf, so it is put back to 1 to keep it out of the products: 0.5 x
  // 0.5 x 1 = 0.25.
  ASSERT_EQ(set(leaf, "opacity", "1"), "");
  ASSERT_EQ(set(outer, "opacity", "0.5"), "");
  ASSERT_EQ(set(inner, "opacity", "0.5"), "");
  EXPECT_DOUBLE_EQ(leaf->getEffectiveOpacity(), 0.25);
  ASSERT_EQ(set(outer, "opacity", "1"), "");
  // Only the outer view was changed, so the leaf's product has to follow its ancestors and not a
  // value kept from the last read.
  EXPECT_DOUBLE_EQ(leaf->getEffectiveOpacity(), 0.5);
  EXPECT_DOUBLE_EQ(inner->getOwnOpacity(), 0.5);
  ASSERT_EQ(set(inner, "draw-opacity", "2"), "");
  EXPECT_DOUBLE_EQ(inner->getOwnDrawOpacity(), 1.0);
  ASSERT_EQ(set(outer, "draw-opacity", "0.5"), "");
  // Draw opacity has a product of its own: 0.5 from the outer view times 1 from the inner one,
  // which was cut down from 2.
  EXPECT_DOUBLE_EQ(leaf->getEffectiveDrawOpacity(), 0.5);
}

TEST_F(CViewPlacementTest, Invalidation) {
  CView* root = view("ui.root");
  CView* inner = view("ui.root.outer.inner");
  CView* leaf = view("ui.root.outer.inner.leaf");
  CLayoutSolver* solver = root->getArea()->solver();
  // Tells whether the view's own area waits for repaint, by walking the solver's queue. The queue
  // pointer is null when nothing is pending.
  const auto queued = [solver](CView* v) {
    const CViewAreaList* list = solver->pending(CLayoutSolver::kInvalidateQueue);
    if (list == nullptr)
      return false;
    for (CViewArea* area : *list) {
      if (area == v->getArea())
        return true;
    }
    return false;
  };
  ASSERT_EQ(takeMessage(root->performLayout()), "");
  // The layout may have queued areas itself. Detaching the queue and releasing it makes sure that
  // what is found later comes from the calls below.
  solver->releaseList(solver->detach(CLayoutSolver::kInvalidateQueue));

  // A rectangle of width 0 covers nothing and must not queue the view.
  leaf->invalidateRect(CViewRect{1, 2, 0, 5});
  EXPECT_FALSE(queued(leaf));
  for (i32 i = 0; i < 3; ++i)
    leaf->invalidateRect(CViewRect{f64(i), 1, 2, 2});
  // The three rectangles overlap but are kept apart, not merged.
  EXPECT_EQ(leaf->getDirtyRects().count(), 3);
  EXPECT_EQ(leaf->getDirtyRects().capacity(), 4u);
  // Rectangles are passed in the view's own coordinates and stored with the area's position added:
  // the third one's x of 2 is moved by the area's left edge.
  EXPECT_DOUBLE_EQ(leaf->getDirtyRects()[2].x, 2 + leaf->getArea()->totalArea()[0]);
  EXPECT_TRUE(queued(leaf));
  leaf->invalidate();
  EXPECT_TRUE(leaf->isWholeViewDirty());
  leaf->invalidateRect(CViewRect{9, 9, 1, 1});
  // Once the whole view is dirty, a further rectangle adds nothing, so the count stays at 3.
  EXPECT_EQ(leaf->getDirtyRects().count(), 3);
  // Drops both the rectangles and the whole-view flag, so the checks below start from a clean
  // state.
  leaf->clearDirty();

  // While the renderer prepares the view, its own invalidations are dropped.
  leaf->prepareStamp = -1;
  leaf->invalidate();
  EXPECT_FALSE(leaf->isWholeViewDirty());
  // The stamp is put back, or the invalidations in the following steps would be dropped too.
  leaf->prepareStamp = 0;

  // A hidden parent: the whole view is not repainted, a rectangle still is queued.
  ASSERT_EQ(set(inner, "is-hidden", "true"), "");
  // The leaf itself is not hidden; its visibility follows from the parent.
  EXPECT_FALSE(leaf->getArea()->isEffectivelyVisible());
  leaf->invalidate();
  EXPECT_FALSE(leaf->isWholeViewDirty());
  leaf->invalidateRect(CViewRect{0, 0, 1, 1});
  EXPECT_EQ(leaf->getDirtyRects().count(), 1);
  // "is-visible" mirrors "is-hidden".
  ASSERT_EQ(set(inner, "is-visible", "true"), "");
  EXPECT_EQ(inner->getAttrInt("is-hidden"), 0);
  EXPECT_TRUE(leaf->getArea()->isEffectivelyVisible());

  // Children are invalidated depth first.
  view("ui.root.outer")->invalidateChildren();
  // The call reaches the grandchild as well as the direct child.
  EXPECT_TRUE(inner->isWholeViewDirty());
  EXPECT_TRUE(leaf->isWholeViewDirty());
}

} // namespace
} // namespace kel
