// A knob being dragged, as a window renders it at 60 frames a second: each
// frame the drag sets a new value (through the knob's controller, as a
// radial drag does), the knob picks its frames, and the window draws the
// dirty sector. Beside it: the same window's frame while nothing changes
// (the static frame), and a plain baseline: a knob-sized view that only
// fills its area with a new colour each frame. Times per frame.

#include "Core/CError.h"
#include "Core/IO/CResourceMap.h"
#include "Core/System/CAppData.h"
#include "Core/System/CApplication.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Graphics/CColor.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Palette/CUIColorCreatorTable.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CUIWindowCreatorTable.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Windows/CWindowRenderer.h"

#include "Support/CScriptedMainLoop.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace kel {

// Builds a real window tree around one knob and one plain fill view, and times single frames of
// it. Setup shared by the whole process runs once, while the tree itself is built anew for each
// scene. A failed step is logged and leaves a null pointer behind, which ok() reports so that the
// benchmark is skipped instead of timed. The benchmarks draw one frame before their loops, then
// differ in what they change before calling frame(): the controller's value, nothing, or the fill
// view.
extern const CEmbeddedResource gBenchWindowDocuments[];
extern const CEmbeddedResource gKelUIAppData[];
extern const CEmbeddedResource gKelGfxResources[];

namespace {

// Fills its area with its colour: the plain baseline.
class CKnobBenchFill : public CView {
public:
  void draw(CWindowRendererThread& job) override { fillSlot(job, 1, colour, 255); }
  CColor colour;
};

class CKnobScene {
public:
  CKnobScene() {
    // The static initialiser runs this block once per process, since the registries, main loop and
    // shared tree it fills are global and the benchmark library may call a benchmark function
    // several times.
    static const bool registered = [] {
      // The list of tables ends with a null pointer. A table's first tag stands for the whole
      // table: if that tag is already registered, the table is skipped.
      for (const CCreatorEntry* const* table = kCoreCreatorTables; *table != nullptr; ++table)
        if (CCreatorRegistry::find(CString((*table)[0].tag)) == nullptr)
          logAndDestroyError(CApplication::registerCreatorTable(*table));
      static const CCreatorEntry own[] = {
          {"bench:knob-fill", &createObjectOf<CKnobBenchFill>, &CView::registerClassInfo},
          {"ui:ui-param", &createObjectOf<CUIParam>, &CUIParam::registerClassInfo},
          {"", nullptr, nullptr},
      };
      for (const CCreatorEntry* table : {kUIColorCreatorTable, kUIWindowCreatorTable, kUpdateTimerCreatorTable,
                                         kUIViewCreatorTable, kUIControlCreatorTable, kUIResourceCreatorTable, own})
        if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr)
          logAndDestroyError(CApplication::registerCreatorTable(table));
      CResourceMap::registerResources(gBenchWindowDocuments);
      CResourceMap::registerResources(gKelUIAppData);
      CResourceMap::registerResources(gKelGfxResources);
      // The window's timers need a main loop; frames are driven by hand.
      static test::CScriptedMainLoop loop;
      // A main loop that is already installed is kept. The scripted one is static because the
      // pointer must stay valid after this block returns.
      if (CMainLoop::getMain() == nullptr)
        CMainLoop::setMain(&loop);
      char folder[] = "/tmp/kel-knob-bench-XXXXXX";
      // mkdtemp writes the final name into the array, so it cannot be a string literal. setenv
      // copies the text, so the array may go out of scope. This comes before createStores() so
      // that the variable is already in place when the stores are made.
      if (mkdtemp(folder) != nullptr)
        setenv("XDG_CONFIG_HOME", folder, 1);
      CAppData::createStores();
      if (CObject::getSharedTreeRoot() == nullptr) {
        CObject* shared = CObject::create();
        shared->makeTreeRoot(nullptr);
        CObject::setSharedTreeRoot(shared);
      }
      CObject* shared = CObject::getSharedTreeRoot();
      CObject* is = shared->findObject(CString("is"));
      if (is == nullptr)
        logAndDestroyError(shared->addChild(&is, CString("core:object"), CString("is"), false));
      CObject* set = nullptr;
      // The knob's image-set attribute below refers to shared::is.knob4, so this entry has to
      // exist before a knob is built.
      if (is != nullptr && is->findObject(CString("knob4")) == nullptr) {
        CAttrMap attrs;
        attrs.findOrInsert(CString("file"))->value.setText(CString("../../../Gfx/Imagesets/knob4.is"));
        logAndDestroyError(is->createChild(set, CString("imageset"), CString("knob4"), false, &attrs, nullptr));
      }
      return true;
    }();
    (void)registered;
    logAndDestroyError(CApplication::initRootObject(&tree_, CString("window-bench.xml")));
    if (tree_ == nullptr)
      return;
    // dynamic_cast passes null through, so a missing object and one of another type both end in
    // the early return, leaving knob_ null for ok() to find.
    window_ = dynamic_cast<CWindowRenderer*>(tree_->findObject(CString("ui.root.window-renderer")));
    CView* root = window_ != nullptr ? window_->getRootViewOfWindow() : nullptr;
    if (root == nullptr)
      return;
    window_->setHelpingThreads(0);
    // The knob, as the document declares one: 74 x 74 over its ui-param and controller.
    CObject* made = nullptr;
    logAndDestroyError(root->addChild(&made, CString("ui:knob"), CString("knob"), false));
    knob_ = dynamic_cast<CKnob*>(made);
    if (knob_ == nullptr)
      return;
    // Spelling out std::pair in the first entry fixes the element type of the list; the bare
    // braces after it convert to that type.
    for (const auto& [attr, text] :
         {std::pair{"image-set", "shared::is.knob4"}, {"center-x", "0.5"}, {"center-y", "0.4527027027027027"},
          {"inner-radius", "0.27"}, {"outer-radius", "0.44"}, {"zone-start", "0.89"}, {"zone-end", "0.60"},
          {"color", "Knob"}, {"placement", "window-overlay"}, {"width", "74"}, {"height", "74"},
          {"z-index", "topmost 1"}})
      logAndDestroyError(knob_->setAttrText(CString(attr), CString(text), false));
    logAndDestroyError(knob_->init());
    logAndDestroyError(knob_->initAttrs());
    CAttrMap paramAttrs;
    // The range 0 to 1 matches the values the dragging benchmark sends, and the start value lies
    // in its middle.
    for (const auto& [attr, text] : {std::pair{"is-simple-attr", "true"}, {"simple-min-value", "0"},
                                     {"simple-max-value", "1"}, {"shared-attribute-value", "0.5"}})
      paramAttrs.findOrInsert(CString(attr))->value.setFromText(CString(text));
    CUIParam* param = nullptr;
    logAndDestroyError(knob_->createChild(param, CString("ui:ui-param"), CString("ui-param"), false, &paramAttrs,
                                          nullptr));
    CAttrMap controllerAttrs;
    // The controller finds its parameter by full path, so the suffix must match the child name
    // "ui-param" given above.
    const std::string path = knob_->getFullName().toStdString() + ".ui-param";
    controllerAttrs.findOrInsert(CString("ui-param"))->value.setText(CString(path.c_str()));
    controllerAttrs.findOrInsert(CString("sensitivity"))->value.setDouble(1.0);
    logAndDestroyError(knob_->createChild(controller_, CString("ui:ui-param-controller"),
                                          CString("ui-param-controller"), false, &controllerAttrs, nullptr));
    // Runs after both children have been created, so that it covers the parameter and the
    // controller.
    logAndDestroyError(knob_->initChilds());
    // Same size, placement and z-index as the knob, so that the baseline covers an equal area.
    CAttrMap fillAttrs;
    for (const auto& [attr, text] : {std::pair{"placement", "window-overlay"}, {"width", "74"}, {"height", "74"},
                                     {"z-index", "topmost 1"}})
      fillAttrs.findOrInsert(CString(attr))->value.setFromText(CString(text));
    logAndDestroyError(root->createChild(fill_, CString("bench:knob-fill"), CString("fill"), false, &fillAttrs,
                                         nullptr));
  }
  ~CKnobScene() {
    if (tree_ != nullptr)
      tree_->releaseObject();
  }

  bool ok() const {
    // Beyond the pointers, the knob must have found its parameter and be in draw style 4. A knob
    // that was built but would draw in another style is thus skipped, not timed under the wrong
    // name.
    return knob_ != nullptr && controller_ != nullptr && fill_ != nullptr && knob_->getUIParam() != nullptr &&
           knob_->getDrawStyle() == 4;
  }
  void frame() {
    if (window_ == nullptr)
      return;
    // Stands in for the window's timer and the system's paint request, sent by hand in this order.
    // The paint event gets an empty attribute map.
    logAndDestroyError(window_->runEvent(CString("render-timer")));
    CAttrMap rect;
    logAndDestroyError(window_->runEvent(CString("paint"), &rect));
  }

  // The destructor releases the tree through this pointer; the pointers below refer to objects
  // inside it and are not released on their own.
  CObject* tree_ = nullptr;
  CWindowRenderer* window_ = nullptr;
  CKnob* knob_ = nullptr;
  CUIParamController* controller_ = nullptr;
  CKnobBenchFill* fill_ = nullptr;
};

// One frame per step of a radial drag sweeping the knob's range.
void BM_KnobFrame_Dragging(benchmark::State& state) {
  CKnobScene scene;
  // Keeps the cost of the first drawing out of the timed loop.
  scene.frame();
  if (!scene.ok()) {
    state.SkipWithError("the knob could not be built");
    return;
  }
  // One drag stays open across all iterations, so starting and finishing it are not timed.
  scene.controller_->startDrag(CUIParamController::kAbsolute, 0, 1, nullptr, false, false);
  i64 step = 0;
  for (auto _ : state) {
    // Steps through 240 values: step 0 gives 0.0, step 120 gives 0.5, step 239 about 0.996, and
    // step 240 wraps to 0.0. Neighbouring frames thus get different values, with one jump back per
    // sweep.
    scene.controller_->setAbsoluteValue(static_cast<f64>(step++ % 240) / 240.0);
    scene.frame();
  }
  scene.controller_->finishDrag();
}

void BM_KnobFrame_Static(benchmark::State& state) {
  CKnobScene scene;
  scene.frame();
  if (!scene.ok()) {
    state.SkipWithError("the knob could not be built");
    return;
  }
  for (auto _ : state)
    scene.frame();
}

void BM_KnobFrame_Baseline_KnobSizedFill(benchmark::State& state) {
  CKnobScene scene;
  scene.frame();
  if (!scene.ok()) {
    state.SkipWithError("the knob could not be built");
    return;
  }
  for (auto _ : state) {
    scene.fill_->colour.setFlat(static_cast<u8>(state.iterations()), 40, 80);
    // The colour is a plain field, so the view is invalidated by hand to have it drawn in the next
    // frame.
    scene.fill_->invalidate();
    scene.frame();
  }
}

BENCHMARK(BM_KnobFrame_Dragging)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KnobFrame_Static)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KnobFrame_Baseline_KnobSizedFill)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kel
