// Layout of an editor-sized tree (about 2,000 views: docked panels with
// headers, rows of groups, each group a caption over a row of controls), from
// scratch and after one control changes size, beside a plain baseline that
// computes the same boxes with a hand-written recursive pass (which has no
// way to do less than everything after a change).

#include "UI/Layout/CViewArea.h"
#include "UI/Layout/CViewAreaUpdateHandler.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace kel {
namespace {

// Times the layout solver on a fixed tree of panels, groups and controls, and a hand-written
// two-pass layout on a tree of the same shape. CEditorTree builds the CViewArea side with one
// shared CCountingHandler; its benchmarks run updateLayout() on the root and then empty the
// repaint queue before the next pass. The plain side runs makePlainEditor, measurePlain and
// placePlain in that order, because placing reads the sizes that measuring left in the boxes. The
// constants below shape both trees, so a change to one of them reaches both sides.
constexpr int kPanels = 10;
constexpr int kGroupsPerPanel = 20;
constexpr int kGroupsPerRow = 5;
// One tree holds 1 root, 10 panels, 10 headers, 200 groups, 200 captions and 1,600 controls: 2,021
// areas. The one-leaf benchmarks pick their control by position, so these counts also decide which
// control that is.
constexpr int kControlsPerGroup = 8;

// One handler serves all areas of a tree and counts the calls it gets. It must outlive the tree,
// so the benchmarks declare it first. A null return means no error.
class CCountingHandler : public CViewAreaUpdateHandler {
public:
  CError* handleViewAreaUpdate(const f64*, const f64*) override {
    ++told;
    return nullptr;
  }
  i64 told = 0;
};

// The editor's areas, children after their parents; destroyed children first.
struct CEditorTree {
  explicit CEditorTree(CCountingHandler* handler) {
    CViewArea* root = add(handler, nullptr);
    root->setWidthPixels(1600.0);
    root->setHeightPixels(1000.0);
    for (int p = 0; p < kPanels; ++p) {
      CViewArea* panel = add(handler, root);
      // Even panels dock left with compact width and full height, odd ones dock to the top with
      // the two swapped, so both docking directions and both compact axes are exercised.
      panel->setPlacement(p % 2 == 0 ? CViewArea::kPlacementLeft : CViewArea::kPlacementTop);
      if (p % 2 == 0) {
        panel->setWidthCompact();
        panel->setHeightFull();
      } else {
        panel->setWidthFull();
        panel->setHeightCompact();
      }
      panel->setInnerBorderLeft(4.0);
      panel->setInnerBorderTop(4.0);
      CViewArea* header = add(handler, panel);
      header->setPlacement(CViewArea::kPlacementTop);
      header->setWidthFull();
      header->setHeightPixels(18.0);
      for (int g = 0; g < kGroupsPerPanel; ++g) {
        CViewArea* group = add(handler, panel);
        group->setPlacement(CViewArea::kPlacementInline);
        // Groups 0, 5, 10 and 15 open a row, which gives each panel four rows of five groups.
        group->setIsNewInlineRow(g % kGroupsPerRow == 0);
        group->setWidthCompact();
        group->setHeightCompact();
        group->setOuterBorderRight(2.0);
        CViewArea* caption = add(handler, group);
        caption->setPlacement(CViewArea::kPlacementTop);
        caption->setWidthFull();
        caption->setHeightPixels(14.0);
        for (int c = 0; c < kControlsPerGroup; ++c) {
          CViewArea* control = add(handler, group);
          control->setPlacement(CViewArea::kPlacementInline);
          // The widths repeat as 16, 20, 24, so the eight controls of a group add up to 152.
          // makePlainEditor uses the same formula; keep the two in step.
          control->setWidthPixels(16.0 + c % 3 * 4.0);
          control->setHeightPixels(24.0);
          leaves.push_back(control);
        }
      }
    }
  }
  ~CEditorTree() {
    // A vector does not promise the order in which its destructor destroys elements. Popping from
    // the back does: an area is always added after its parent, so it goes before it.
    while (!areas.empty())
      areas.pop_back();
  }

  CViewArea* add(CCountingHandler* handler, CViewArea* parent) {
    // The vector may move its unique_ptrs as it grows, but the areas themselves stay put, so the
    // raw pointers handed out here and kept in leaves remain valid.
    areas.push_back(std::make_unique<CViewArea>(handler, parent, false));
    return areas.back().get();
  }

  CViewArea* root() const { return areas.front().get(); }

  std::vector<std::unique_ptr<CViewArea>> areas;
  std::vector<CViewArea*> leaves;
};

void drainRepaints(CViewArea* root) {
  // Nothing is painted here, so the invalidations that a layout queued are detached and released
  // by hand instead of piling up from one iteration to the next.
  CLayoutSolver::releaseList(root->solver()->detach(CLayoutSolver::kInvalidateQueue));
}

void BM_LayoutFromScratch(benchmark::State& state) {
  CCountingHandler handler;
  for (auto _ : state) {
    // Building the tree is part of the measured time, as it is in BM_PlainLayoutFromScratch; only
    // the teardown below is kept out by pausing the clock.
    auto tree = std::make_unique<CEditorTree>(&handler);
    if (CError* error = tree->root()->updateLayout()) {
      state.SkipWithError("layout failed");
      destroyError(error);
      break;
    }
    drainRepaints(tree->root());
    state.PauseTiming();
    state.counters["views"] = static_cast<f64>(tree->areas.size());
    tree.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LayoutFromScratch)->Unit(benchmark::kMillisecond);

// Every container's structure pass again on a built tree: the work of a full
// layout without the first touch of the node pages.
void BM_LayoutEveryContainerAgain(benchmark::State& state) {
  CCountingHandler handler;
  CEditorTree tree(&handler);
  CError* error = tree.root()->updateLayout();
  destroyError(error);
  drainRepaints(tree.root());
  for (auto _ : state) {
    // All 2,021 areas are queued, controls and captions included, and the queueing itself is timed
    // too.
    for (const auto& area : tree.areas)
      tree.root()->solver()->queueStructure(area.get());
    if (CError* e = tree.root()->updateLayout()) {
      state.SkipWithError("layout failed");
      destroyError(e);
      break;
    }
    drainRepaints(tree.root());
  }
}
BENCHMARK(BM_LayoutEveryContainerAgain)->Unit(benchmark::kMillisecond);

void BM_LayoutAfterOneLeafChange(benchmark::State& state) {
  CCountingHandler handler;
  CEditorTree tree(&handler);
  CError* error = tree.root()->updateLayout();
  destroyError(error);
  drainRepaints(tree.root());
  // Leaf 1600 / 2 + 3 = 803. With 160 controls per panel that is control 3 of group 0 in panel 5,
  // a panel docked to the top.
  CViewArea* leaf = tree.leaves[tree.leaves.size() / 2 + 3];
  bool wide = false;
  // The first full layout has already told the handler about the new tree; resetting here leaves
  // only the calls made by the timed changes, which kAvgIterations turns into calls per iteration.
  handler.told = 0;
  for (auto _ : state) {
    // Switching between 30 and 20 makes each iteration a real change. The control starts at 16, so
    // the first one is a change as well.
    wide = !wide;
    leaf->setWidthPixels(wide ? 30.0 : 20.0);
    if (CError* e = tree.root()->updateLayout()) {
      state.SkipWithError("layout failed");
      destroyError(e);
      break;
    }
    drainRepaints(tree.root());
  }
  state.counters["views-told"] = benchmark::Counter(static_cast<f64>(handler.told), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LayoutAfterOneLeafChange)->Unit(benchmark::kMicrosecond);

//==== plain baseline: the same boxes by a recursive pass over plain structs

struct CPlainBox {
  int placement = 0; // 1 inline, 3 top, 5 left
  bool newRow = false;
  f64 fixedW = 0.0, fixedH = 0.0; // 0: compact
  bool fullW = false, fullH = false;
  f64 innerL = 0.0, innerT = 0.0, outerR = 0.0;
  f64 x = 0.0, y = 0.0, w = 0.0, h = 0.0;
  std::vector<CPlainBox> children;
};

// Compact size bottom-up (docked children along, rows stacked).
void measurePlain(CPlainBox& box) {
  // The row pair is the row being filled, the rows pair the rows already closed, and the dock pair
  // the docked children. Inline rows and docked children are measured apart and combined at the
  // end.
  f64 rowW = 0.0, rowH = 0.0, rowsW = 0.0, rowsH = 0.0, dockW = 0.0, dockH = 0.0;
  for (CPlainBox& c : box.children) {
    measurePlain(c);
    if (c.placement == 1) {
      // A new row first closes the one before it. For the first child that row is still empty and
      // adds nothing.
      if (c.newRow) {
        rowsW = std::max(rowsW, rowW);
        rowsH += rowH;
        rowW = rowH = 0.0;
      }
      rowW += c.w + c.outerR;
      rowH = std::max(rowH, c.h);
    } else if (c.placement == 3) {
      dockW = std::max(dockW, c.w);
      dockH += c.h;
    } else {
      dockW += c.w;
      dockH = std::max(dockH, c.h);
    }
  }
  // No later child closes the last row, so it is added here. A group comes to 152 x 38: one row 24
  // high plus the caption's 14. A panel's compact width is 5 * (152 + 2) + 4 = 774, its compact
  // height 4 * 38 + 18 + 4 = 174.
  rowsW = std::max(rowsW, rowW);
  rowsH += rowH;
  if (box.fixedW > 0.0)
    box.w = box.fixedW;
  else if (!box.fullW)
    box.w = std::max(rowsW, dockW) + box.innerL;
  if (box.fixedH > 0.0)
    box.h = box.fixedH;
  else if (!box.fullH)
    box.h = rowsH + dockH + box.innerT;
}

// Positions top-down in the free rectangle.
void placePlain(CPlainBox& box) {
  // The free rectangle shrinks with each docked child, so child order matters. In the root, panel
  // 0 takes 774 of the 1600 on the left; panel 1 then gets the remaining 826 as its width and
  // takes 174 off the top, and panel 2 starts at (774, 174).
  f64 fx = box.x + box.innerL, fy = box.y + box.innerT, fw = box.w - box.innerL, fh = box.h - box.innerT;
  f64 rowX = fx, rowY = fy, rowH = 0.0;
  for (CPlainBox& c : box.children) {
    if (c.placement == 3) {
      if (c.fullW)
        c.w = fw;
      c.x = fx;
      c.y = fy;
      fy += c.h;
      fh -= c.h;
      rowY = fy;
    } else if (c.placement == 5) {
      if (c.fullH)
        c.h = fh;
      c.x = fx;
      c.y = fy;
      fx += c.w;
      fw -= c.w;
      rowX = fx;
    } else {
      // rowH is the tallest box of the row so far, so the next row starts right below it. The
      // outer border on the right only moves the next box and is not part of the box's own width.
      if (c.newRow) {
        rowX = fx;
        rowY += rowH;
        rowH = 0.0;
      }
      c.x = rowX;
      c.y = rowY;
      rowX += c.w + c.outerR;
      rowH = std::max(rowH, c.h);
    }
    // Recursing comes last, because the child's own free rectangle is derived from the position
    // and full sizes set just above.
    placePlain(c);
  }
}

CPlainBox makePlainEditor() {
  CPlainBox root;
  root.fixedW = 1600.0;
  root.fixedH = 1000.0;
  for (int p = 0; p < kPanels; ++p) {
    // The reference is good only until root.children grows again, so a panel has to be filled
    // completely before the next one is appended. The same holds for the groups inside it.
    CPlainBox& panel = root.children.emplace_back();
    panel.placement = p % 2 == 0 ? 5 : 3;
    panel.fullH = p % 2 == 0;
    panel.fullW = p % 2 != 0;
    panel.innerL = panel.innerT = 4.0;
    CPlainBox& header = panel.children.emplace_back();
    header.placement = 3;
    header.fullW = true;
    header.fixedH = 18.0;
    for (int g = 0; g < kGroupsPerPanel; ++g) {
      CPlainBox& group = panel.children.emplace_back();
      group.placement = 1;
      group.newRow = g % kGroupsPerRow == 0;
      group.outerR = 2.0;
      CPlainBox& caption = group.children.emplace_back();
      caption.placement = 3;
      caption.fullW = true;
      caption.fixedH = 14.0;
      for (int c = 0; c < kControlsPerGroup; ++c) {
        CPlainBox& control = group.children.emplace_back();
        control.placement = 1;
        control.fixedW = 16.0 + c % 3 * 4.0;
        control.fixedH = 24.0;
      }
    }
  }
  return root;
}

void BM_PlainLayoutFromScratch(benchmark::State& state) {
  for (auto _ : state) {
    CPlainBox root = makePlainEditor();
    measurePlain(root);
    placePlain(root);
    benchmark::DoNotOptimize(root.children.back().x);
    // Moving the tree into a temporary empties root and frees the boxes while the clock is
    // stopped.
    state.PauseTiming();
    { CPlainBox gone = std::move(root); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlainLayoutFromScratch)->Unit(benchmark::kMillisecond);

void BM_PlainLayoutAfterOneLeafChange(benchmark::State& state) {
  CPlainBox root = makePlainEditor();
  // Child 0 of a panel is its header and child 0 of a group its caption, so this is control 3 of
  // group 9 in panel 5. The tree does not grow afterwards, which keeps the reference valid.
  CPlainBox& leaf = root.children[5].children[10].children[4];
  bool wide = false;
  for (auto _ : state) {
    wide = !wide;
    leaf.fixedW = wide ? 30.0 : 20.0;
    measurePlain(root);
    placePlain(root);
    benchmark::DoNotOptimize(root.children.back().x);
  }
}
BENCHMARK(BM_PlainLayoutAfterOneLeafChange)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kel
