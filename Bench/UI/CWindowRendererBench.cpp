// The whole frame pipeline of a window renderer over real views: a 1137 x
// 995 window of 300 views (50 panels of 4 text-sized fills, 50 knob-sized
// fills on top), from the render tick through the layout flush, the dirty
// sectors and the render jobs to the finished window bitmap; drawn whole
// and after one small view changed. The composition-only figures of the
// same scene are CSectorPainterBench's (BM_Frame_*), in this program.

#include "Core/CError.h"
#include "Core/IO/CResourceMap.h"
#include "Core/System/CAppData.h"
#include "Core/System/CApplication.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Graphics/CColor.h"
#include "UI/Palette/CUIColorCreatorTable.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CUIWindowCreatorTable.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Windows/CWindowRenderer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kel {

// Builds a window from an embedded document, fills it with 300 coloured views and drives its
// renderer by sending the events by hand. CWindowScene registers the creators and resources once
// per process, then makes a fresh tree for each run of a benchmark. A frame is always invalidate,
// tick, paint: the view is marked, the render-timer event handles the change and the paint event
// follows. The benchmarks differ in what they invalidate, the root view or one text-sized fill. A
// failed set-up step leaves the scene incomplete, so ok() has to be asked before anything else is
// used.
extern const CEmbeddedResource gBenchWindowDocuments[];
extern const CEmbeddedResource gKelUIAppData[];

namespace {

// Fills its area with its colour.
class CBenchFillView : public CView {
public:
  void draw(CWindowRendererThread& job) override { fillSlot(job, 1, colour, 255); }
  CColor colour;
};

// The add helper in CWindowScene creates its views by this tag, so the two strings must agree.
const CCreatorEntry kBenchViewCreatorTable[] = {
    {"bench:fill-view", &createObjectOf<CBenchFillView>, &CView::registerClassInfo},
    {"", nullptr, nullptr},
};

class CWindowScene {
public:
  CWindowScene() {
    // The benchmark library may call a benchmark function several times to settle the iteration
    // count, and each call makes a scene. The static makes this process-wide set-up run only for
    // the first.
    static const bool registered = [] {
      // A table counts as registered when its first tag is known. Other benchmarks in the same
      // program may have registered some of these tables already, and those are skipped.
      for (const CCreatorEntry* const* table = kCoreCreatorTables; *table != nullptr; ++table)
        if (CCreatorRegistry::find(CString((*table)[0].tag)) == nullptr)
          logAndDestroyError(CApplication::registerCreatorTable(*table));
      for (const CCreatorEntry* table : {kUIColorCreatorTable, kUIWindowCreatorTable, kUpdateTimerCreatorTable,
                                         kUIViewCreatorTable, kBenchViewCreatorTable})
        if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr)
          logAndDestroyError(CApplication::registerCreatorTable(table));
      CResourceMap::registerResources(gBenchWindowDocuments);
      CResourceMap::registerResources(gKelUIAppData);
      // The stores write nothing into the user's settings.
      char folder[] = "/tmp/kel-window-bench-XXXXXX";
      // This has to happen before createStores() below. mkdtemp writes the generated name into the
      // array, so it cannot be a string literal; the 1 lets setenv replace a value that is already
      // set.
      if (mkdtemp(folder) != nullptr)
        setenv("XDG_CONFIG_HOME", folder, 1);
      CAppData::createStores();
      CObject* shared = CObject::create();
      shared->makeTreeRoot(nullptr);
      CObject::setSharedTreeRoot(shared);
      return true;
    }();
    (void)registered;
    logAndDestroyError(CApplication::initRootObject(&tree_, CString("window-bench.xml")));
    // The early returns leave window_ null or views_ empty, and ok() reports either case.
    if (tree_ == nullptr)
      return;
    window_ = dynamic_cast<CWindowRenderer*>(tree_->findObject(CString("ui.root.window-renderer")));
    CView* root = window_ != nullptr ? window_->getRootViewOfWindow() : nullptr;
    if (root == nullptr)
      return;
    // No helping threads by default; BM_WindowFrame_Whole sets its own number afterwards, the
    // small-change benchmark keeps this one.
    window_->setHelpingThreads(0);
    // A xorshift generator with a fixed seed, so colours and text widths are the same in each
    // scene. The seed must not be 0, since the shifts and xors would then yield 0 for ever. Adding
    // or reordering calls changes the scene.
    u32 seed = 0x1234567u;
    auto next = [&] {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      return seed;
    };
    // Attributes are passed in the map at creation, not set afterwards. A view that could not be
    // made is not recorded, which leaves views_ short of 300.
    auto add = [&](CObject* parent, const std::string& name, std::vector<std::pair<const char*, std::string>> attrs) {
      CAttrMap map;
      for (const auto& [attr, text] : attrs)
        map.findOrInsert(CString(attr))->value.setFromText(CString(text.c_str()));
      CBenchFillView* made = nullptr;
      logAndDestroyError(parent->createChild(made, CString("bench:fill-view"), CString(name.c_str()), false, &map,
                                             nullptr));
      if (made != nullptr) {
        const u32 rgb = next();
        made->colour.setFlat(static_cast<u8>(rgb), static_cast<u8>(rgb >> 8), static_cast<u8>(rgb >> 16));
        views_.push_back(made);
      }
      return made;
    };
    // 50 panels in rows of 6, each with 4 text-sized fills; 50 knobs above them.
    std::vector<CObject*> rows;
    // Panel 49 falls in row 49 / 6 = 8, hence nine rows, the last with two panels. The rows are
    // plain views and are not counted in views_.
    for (i32 r = 0; r < 9; ++r) {
      CAttrMap map;
      for (const auto& [attr, text] : {std::pair{"placement", "top"}, std::pair{"width", "1137"},
                                       std::pair{"height", "99"}})
        map.findOrInsert(CString(attr))->value.setFromText(CString(text));
      CView* row = nullptr;
      logAndDestroyError(root->createChild(row, CString("ui:view"), CString(("row" + std::to_string(r)).c_str()),
                                           false, &map, nullptr));
      // A null row is stored too, so that index i / 6 still finds the right one; the panel loop
      // skips it.
      rows.push_back(row);
    }
    for (i32 i = 0; i < 50; ++i) {
      CObject* row = rows[static_cast<std::size_t>(i / 6)];
      if (row == nullptr)
        continue;
      CBenchFillView* panel = add(row, "panel" + std::to_string(i),
                                  {{"placement", "left"}, {"width", "185"}, {"height", "95"}, {"outer-border", "2"}});
      if (panel == nullptr)
        continue;
      // Widths run from 80 to 159, which stays below the panel's 185.
      for (i32 t = 0; t < 4; ++t)
        add(panel, "text" + std::to_string(t),
            {{"placement", "top"}, {"width", std::to_string(80 + next() % 80)}, {"height", "14"},
             {"outer-border", "3"}});
    }
    for (i32 k = 0; k < 50; ++k)
      add(root, "knob" + std::to_string(k),
          {{"placement", "window-overlay"}, {"width", "48"}, {"height", "48"}, {"z-index", "topmost 1"}});
  }
  ~CWindowScene() {
    if (tree_ != nullptr)
      tree_->releaseObject();
  }

  // 50 panels, 200 texts and 50 knobs. Changing a loop count above means changing this number.
  bool ok() const { return window_ != nullptr && views_.size() == 300; }
  void paint() {
    CAttrMap rect;
    logAndDestroyError(window_->runEvent(CString("paint"), &rect));
  }
  void tick() { logAndDestroyError(window_->runEvent(CString("render-timer"))); }

  // The scene holds one reference, tree_, which the destructor releases. window_ and views_ merely
  // point into that tree.
  CObject* tree_ = nullptr;
  CWindowRenderer* window_ = nullptr;
  std::vector<CBenchFillView*> views_;
};

void BM_WindowFrame_Whole(benchmark::State& state) {
  CWindowScene scene;
  if (!scene.ok()) {
    state.SkipWithError("the window could not be built");
    return;
  }
  scene.window_->setHelpingThreads(static_cast<i32>(state.range(0)));
  // A first paint outside the loop keeps one-time work out of the measured frames.
  scene.paint();
  for (auto _ : state) {
    scene.window_->getRootViewOfWindow()->invalidate(); // every sector dirty
    scene.tick();
    scene.paint();
  }
  state.counters["views"] = static_cast<f64>(scene.views_.size());
  // Counts the views whose clip area is not empty, since a view that is clipped away adds nothing
  // to the picture.
  i32 shown = 0;
  for (CBenchFillView* v : scene.views_) {
    f64 clip[4];
    v->getViewClipArea(clip);
    shown += clip[2] > 0.0 && clip[3] > 0.0 ? 1 : 0;
  }
  state.counters["shown"] = shown;
  state.counters["jobs"] = scene.window_->getLastRenderJobs();
}

void BM_WindowFrame_OneSmallViewChanged(benchmark::State& state) {
  CWindowScene scene;
  if (!scene.ok()) {
    state.SkipWithError("the window could not be built");
    return;
  }
  scene.paint();
  // Views are recorded in creation order: panel0 is 0, its texts 1 to 4, panel1 is 5, so 7 is the
  // second text of panel1.
  CBenchFillView* text = scene.views_[7];
  for (auto _ : state) {
    text->colour.setFlat(static_cast<u8>(state.iterations()), 40, 80);
    // The colour is a plain member, so writing it does not mark the view; this call does.
    text->invalidate();
    scene.tick();
    scene.paint();
  }
}

// The argument is the number of helping threads: none, then two.
BENCHMARK(BM_WindowFrame_Whole)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowFrame_OneSmallViewChanged)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kel
