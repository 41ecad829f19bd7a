// A view's window and popup events: popup names from the shared counter,
// toggling registered and local popups, placement and width, results, the
// close confirmation, and the mouse position in view coordinates.

#include "UI/Views/CViewWindowLink.h"
#include "UI/Windows/CIntervalTimer.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Windows/CWindowOpener.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CHandClockTestSupport.h"
#include "Support/CLogTestSupport.h"
#include "Support/CWindowTreeTestSupport.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

using testing::ElementsAre;

// A root view with its own window: the area, scale and density are set by
// the test; the root view's "window" names its window object.
class CLinkView : public CView {
public:
  // The name is looked up again on every call, so no window pointer is kept that could go stale.
  // The cast gives null when nothing is found or the object is of another type.
  CWindowRenderer* getWindow() override {
    return dynamic_cast<CWindowRenderer*>(findObject(getAttrString("window")));
  }
  CWindowSharedData* getViewSharedData() override {
    return dynamic_cast<CWindowSharedData*>(findObject(CString("ui.window-shared-data")));
  }
  void getViewArea(f64 out[4]) override { std::copy(area, area + 4, out); }
  void getViewClipArea(f64 out[4]) override { std::copy(clip, clip + 4, out); }
  f64 getUIScale() override { return scale; }
  f64 getPixelDensity() override { return density; }
  CViewPopupState& getPopupState() override { return popups; }
  CViewWindowLink* getTopWindowView() override { return this; }
  // Bound commands are not run, only logged as "name:commands:event", so a test can check that
  // they were asked for and when.
  CError* runBoundCommands(const CString& event, CAttrMap*) override {
    CEventLog::get().add(str(getName()) + ":commands:" + str(event));
    return nullptr;
  }
  // Answers "pre-close-window" at once, or keeps the question when deferClose.
  CError* answerPreClose(CAttrMap* data) {
    if (!deferClose)
      return preCloseWindow(data);
    // The entries are copied into the view's own map because the test answers later, when the
    // event's data need not exist any more.
    for (auto* n = data->first(); n != nullptr; n = CAttrMap::next(n))
      question.findOrInsert(n->key)->value = n->value;
    return nullptr;
  }

  // x, y, width and height in pixels within the window. At density 2 the view starts 20 points
  // from the window's left edge and is 150 points wide, which the expected placements and widths
  // build on.
  f64 area[4] = {40.0, 100.0, 300.0, 20.0};
  f64 clip[4] = {40.0, 100.0, 300.0, 20.0};
  f64 scale = 2.0;
  f64 density = 2.0;
  CViewPopupState popups;
  bool deferClose = false;
  CAttrMap question;
};

// The handlers cast to CLinkView without a check, so only classes derived from it may be paired
// with this function in a creator table. CView's own registration comes first and these handlers
// add to it.
void registerLinkView(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  CEventHandler pre;
  pre.handlerWithData = [](CObject* object, CAttrMap* data) -> CError* {
    CEventLog::get().add(str(object->getName()) + ":asked");
    return static_cast<CLinkView*>(object)->answerPreClose(data);
  };
  pre.kind = 1;
  info->addEventHandler(CString("pre-close-window"), pre);
  CEventHandler result;
  result.handlerWithData = [](CObject* object, CAttrMap* data) -> CError* {
    CEventLog::get().add(str(object->getName()) +
                         ":result:" + str(kel::getAttrString(*data, CString("source"))));
    return nullptr;
  };
  result.kind = 1;
  info->addEventHandler(CString("popup-result"), result);
  CEventHandler created;
  created.handlerWithData = [](CObject* object, CAttrMap* data) -> CError* {
    return static_cast<CLinkView*>(object)->popupCreated(data);
  };
  created.kind = 1;
  info->addEventHandler(CString("popup-created"), created);
}

// A popup template: a root view that makes its own window.
class CPopupView : public CLinkView {
public:
  CError* init() override {
    KEL_TRY(setAttrText(CString("is-root-view"), CString("true")));
    KEL_TRY(CLinkView::init());
    return nullptr;
  }
  CError* initChilds() override {
    KEL_TRY(CLinkView::initChilds());
    CWindowRenderer* window = nullptr;
    // A popup gets its window while its children are made. Unlike windowView, nothing here marks
    // the window open; that is left to the opener, and the first test checks that it happens.
    KEL_TRY(makeWindowRenderer(window, *this, nullptr));
    return nullptr;
  }
};

class CViewWindowLinkTest : public CWindowTreeTest {
protected:
  void SetUp() override {
    // A function-local static runs its initializer once per process, so the first test registers
    // the creators and later ones do not repeat it.
    static const bool registered = [] {
      registerWindowTestCreators();
      static const CCreatorEntry table[] = {
          {"test:link-view", &createObjectOf<CLinkView>, &registerLinkView},
          {"test:about", &createObjectOf<CPopupView>, &registerLinkView},
          {"test:menu", &createObjectOf<CPopupView>, &registerLinkView},
          {"", nullptr, nullptr},
      };
      CError* error = CApplication::registerCreatorTable(table);
      EXPECT_EQ(error, nullptr) << takeAllLines(error);
      return true;
    }();
    (void)registered;
    // A fatal failure inside a called function leaves only that function. The wrapper ends SetUp
    // as well, so nothing below works on a half-built tree.
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(addWindowCloser());
    CObject* opener = nullptr;
    ASSERT_EQ(takeMessage(shared_->addChild(&opener, CString("ui:window-opener"), CString("window-opener"), false)),
              "");
    opener_ = static_cast<CWindowOpener*>(opener);
    ASSERT_EQ(takeMessage(shared_->initChilds()), "");
    // This view's window is then put at (500, 300) points, the origin from which the expected
    // popup and mouse positions are worked out.
    view_ = windowView(ui(), "main");
    ASSERT_NE(view_, nullptr);
    set(view_->getWindow(), "actual-x", "500");
    set(view_->getWindow(), "actual-y", "300");
  }
  static void set(CObject* object, const char* name, const char* text) {
    EXPECT_EQ(takeMessage(object->setAttrText(CString(name), CString(text), true)), "");
  }
  // A root view with its open window below owner.
  CLinkView* windowView(CObject* owner, const char* name) {
    CLinkView* view = nullptr;
    EXPECT_EQ(createList(view, owner, "test:link-view", name, {{"is-root-view", "true"}}), "");
    CWindowRenderer* window = nullptr;
    if (view != nullptr) {
      EXPECT_EQ(takeMessage(makeWindowRenderer(window, *view, nullptr)), "");
    }
    if (window == nullptr)
      return nullptr;
    window->markOpen();
    return view;
  }
  // The data map dies when this call returns, while a popup that waits for another one to close
  // opens frames later. popupToggle must therefore copy what it still needs.
  CError* toggle(CLinkView* view, const char* tag, bool alwaysCreate = false, bool local = false) {
    CAttrMap data;
    data.findOrInsert(CString("popup-tag"))->value.setText(CString(tag));
    data.findOrInsert(CString("shift-y"))->value.setDouble(5.0);
    data.findOrInsert(CString("tag"))->value.setText(CString("dropped"));
    data.findOrInsert(CString("title"))->value.setText(CString("kept"));
    if (alwaysCreate)
      data.findOrInsert(CString("is-popup-toggle-always-create"))->value.setBool(true);
    if (local)
      data.findOrInsert(CString("is-local-popup"))->value.setBool(true);
    return view->popupToggle(&data);
  }
  // The popup window the opener made under that name, or null.
  CLinkView* popup(const char* name) { return dynamic_cast<CLinkView*>(ui()->findObject(CString(name))); }

  CWindowOpener* opener_ = nullptr;
  CLinkView* view_ = nullptr;
};

TEST_F(CViewWindowLinkTest, ATogglePairOpensAndClosesAndTheNextPopupTakesTheNextNumber) {
  EXPECT_EQ(takeMessage(toggle(view_, "test:about")), "");
  EXPECT_EQ(opener_->getRequestCount(), 0);
  CLinkView* first = popup("ui.popup-1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->getWindow(), nullptr);
  EXPECT_TRUE(first->getWindow()->isOpen());
  const CAttrMap& p = first->getAttrMap();
  EXPECT_EQ(str(kel::getAttrString(p, CString("opener"))), "ui.main");
  // Below the view: y 100 + 20 + 5 x 2 = 130 pixels, 65 points from the window at 300.
  EXPECT_DOUBLE_EQ(kel::getAttrDouble(p, CString("window-y")), 365.0);
  EXPECT_DOUBLE_EQ(kel::getAttrDouble(p, CString("window-x")), 520.0);
  EXPECT_EQ(str(kel::getAttrString(p, CString("popup-width"))), "compact");
  EXPECT_EQ(str(kel::getAttrString(p, CString("window-tag"))), "test:about");
  EXPECT_EQ(str(kel::getAttrString(p, CString("title"))), "kept");
  // toggle() put "tag" and "shift-y" into the data, yet neither may turn up as an attribute of the
  // popup. "title" above shows that other entries do pass.
  EXPECT_EQ(kel::findAttrValue(p, CString("tag")), nullptr);
  EXPECT_EQ(kel::findAttrValue(p, CString("shift-y")), nullptr);
  // What is registered under the popup's tag is the name of its window, not a pointer, so a later
  // toggle has to look the window up again.
  const CString* registered = view_->popups.windowTags.lookup(CString("test:about"));
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(str(*registered), "ui.popup-1.window-renderer");

  // The second toggle closes it through the negotiation; nothing opens.
  EXPECT_EQ(takeMessage(toggle(view_, "test:about")), "");
  EXPECT_THAT(logged(), ElementsAre("popup-1:asked"));
  EXPECT_FALSE(first->getWindow()->isOpen());
  EXPECT_EQ(popup("ui.popup-2"), nullptr);
  first->releaseObject(); // the window layer removes a closed window
  // The next one carries the next number.
  EXPECT_EQ(takeMessage(toggle(view_, "test:about")), "");
  // Numbers are not reused: popup-1 has been released, but the next popup is still number 2.
  ASSERT_NE(popup("ui.popup-2"), nullptr);
  EXPECT_TRUE(popup("ui.popup-2")->getWindow()->isOpen());
}

TEST_F(CViewWindowLinkTest, AlwaysCreateClosesAndOpensAnew) {
  EXPECT_EQ(takeMessage(toggle(view_, "test:about")), "");
  CLinkView* first = popup("ui.popup-1");
  ASSERT_NE(first, nullptr);
  // With the flag, one call does both halves of a toggle pair. popup-1 answers at once, so popup-2
  // does not have to wait.
  EXPECT_EQ(takeMessage(toggle(view_, "test:about", true)), "");
  EXPECT_FALSE(first->getWindow()->isOpen());
  ASSERT_NE(popup("ui.popup-2"), nullptr);
  EXPECT_EQ(str(*view_->popups.windowTags.lookup(CString("test:about"))), "ui.popup-2.window-renderer");
}

TEST_F(CViewWindowLinkTest, ALocalPopupClosedElsewhereIsForgottenAndAnEmptyTagOnlyCloses) {
  EXPECT_EQ(takeMessage(toggle(view_, "test:menu", false, true)), "");
  CLinkView* first = popup("ui.popup-1");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(view_->popups.isLocalPopupOpen);
  EXPECT_EQ(str(view_->popups.localPopupName), "ui.popup-1.window-renderer");
  first->releaseObject(); // closed by other means
  // The view still holds the name of the released window. If the toggle did not notice that the
  // window is gone, it would take this call for the closing half of a pair and open nothing.
  EXPECT_EQ(takeMessage(toggle(view_, "test:menu", false, true)), "");
  CLinkView* second = popup("ui.popup-2");
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(view_->popups.isLocalPopupOpen);
  // The empty tag closes the local popup although the call does not carry "is-local-popup", and as
  // it names no template, nothing opens afterwards.
  EXPECT_EQ(takeMessage(toggle(view_, "")), "");
  EXPECT_FALSE(second->getWindow()->isOpen());
  EXPECT_EQ(popup("ui.popup-3"), nullptr);
  EXPECT_TRUE(view_->popups.localPopupName.isEmpty());
}

TEST_F(CViewWindowLinkTest, ANewPopupWaitsForTheOldOneToCloseAtMostTheTimeout) {
  // The clock counts nanoseconds and moves only when frame() advances it, so the waits below are
  // exact and cost no real time.
  gNow = 1'000'000'000;
  CIntervalTimer::setClock(&handClock);
  set(opener_, "update-interval", "0.2");
  set(opener_, "wait-timeout", "5");
  EXPECT_EQ(takeMessage(toggle(view_, "test:about")), "");
  CLinkView* first = popup("ui.popup-1");
  ASSERT_NE(first, nullptr);
  first->deferClose = true;
  // Frames of the main window, 300 ms apart, from its first paint on.
  EXPECT_EQ(takeMessage(view_->getWindow()->runEvent(CString("paint"))), "");
  // Each frame moves the clock by 0.3 s, more than the update interval of 0.2 s, so a single frame
  // is enough for the opener's timer to tick.
  auto frame = [&] {
    gNow += 300'000'000;
    EXPECT_EQ(takeMessage(view_->getWindow()->runEvent(CString("render-timer"))), "");
  };

  // Always-create: popup-1 is asked and has not answered, so popup-2 waits.
  EXPECT_EQ(takeMessage(toggle(view_, "test:about", true)), "");
  EXPECT_EQ(opener_->getRequestCount(), 1);
  ASSERT_NE(opener_->getIntervalTimer(), nullptr);
  frame();
  EXPECT_EQ(popup("ui.popup-2"), nullptr);
  // popup-1 allows the close; the next tick opens popup-2 and the timer goes.
  EXPECT_EQ(takeMessage(first->preCloseWindow(&first->question)), "");
  // Closing popup-1 does not itself open popup-2. The opener finds the window closed only when its
  // timer ticks, hence the extra frame before popup-2 is expected.
  EXPECT_FALSE(first->getWindow()->isOpen());
  frame();
  ASSERT_NE(popup("ui.popup-2"), nullptr);
  EXPECT_EQ(opener_->getRequestCount(), 0);
  EXPECT_EQ(opener_->getIntervalTimer(), nullptr);

  // A window that never answers: after 5 s the new popup is given up, logged.
  CLinkView* second = popup("ui.popup-2");
  second->deferClose = true;
  EXPECT_EQ(takeMessage(toggle(view_, "test:about", true)), "");
  CRecordingConsole console;
  // 16 x 0.3 s = 4.8 s is still below the timeout of 5 s. The single frame after the loop reaches
  // 5.1 s, and the request is dropped.
  for (int i = 0; i < 16; ++i)
    frame(); // 4.8 s
  EXPECT_EQ(opener_->getRequestCount(), 1);
  frame();
  EXPECT_EQ(opener_->getRequestCount(), 0);
  EXPECT_EQ(popup("ui.popup-3"), nullptr);
  EXPECT_TRUE(second->getWindow()->isOpen());
  ASSERT_FALSE(console.lines.empty());
  EXPECT_EQ(console.lines.front(),
            "The window 'ui.popup-2.window-renderer' did not close; 'popup-3' is not opened.");
  // The clock is set for the whole class, not for one timer. Left in place, it would give later
  // tests a time that stands still.
  CIntervalTimer::setClock(nullptr);
}

TEST_F(CViewWindowLinkTest, ATemplateThatCannotBeMadeFailsTheToggleOrShowsTheError) {
  CAttrMap data;
  data.findOrInsert(CString("popup-tag"))->value.setText(CString("test:no-such-template"));
  EXPECT_NE(takeMessage(view_->popupToggle(&data)), "");
  EXPECT_EQ(opener_->getRequestCount(), 0);
  // With "do-showerror" the opener view shows it in its error popup instead.
  set(view_, "win-error-message-tag", "test:menu");
  data.findOrInsert(CString("do-showerror"))->value.setBool(true);
  EXPECT_EQ(takeMessage(view_->popupToggle(&data)), "");
  // The number is 3 because the two failed attempts had already taken popup-1 and popup-2.
  CLinkView* error = popup("ui.popup-3");
  ASSERT_NE(error, nullptr);
  EXPECT_NE(str(error->getAttrString("title-message")), "");
}

TEST_F(CViewWindowLinkTest, SameWidthAndManualCoordinates) {
  CAttrMap data;
  data.findOrInsert(CString("popup-tag"))->value.setText(CString("test:about"));
  data.findOrInsert(CString("is-same-width"))->value.setBool(true);
  data.findOrInsert(CString("width-modif"))->value.setDouble(10.0);
  data.findOrInsert(CString("is-manual-coords"))->value.setBool(true);
  data.findOrInsert(CString("shift-x"))->value.setDouble(7.0);
  EXPECT_EQ(takeMessage(view_->popupToggle(&data)), "");
  ASSERT_NE(popup("ui.popup-1"), nullptr);
  const CAttrMap& p = popup("ui.popup-1")->getAttrMap();
  // 300 pixels / 2 + 10 from "width-modif" = 160 points.
  EXPECT_DOUBLE_EQ(kel::getAttrDouble(p, CString("popup-width")), 160.0);
  EXPECT_EQ(kel::getAttrInt(p, CString("is-manual-coords")), 1);
  // Manual coordinates count from the window's origin and leave the view's area out: 500 + 7 =
  // 507, without the 20 points to the view's left edge, and 300 + 0 = 300 for y.
  EXPECT_DOUBLE_EQ(kel::getAttrDouble(p, CString("window-x")), 507.0);
  EXPECT_DOUBLE_EQ(kel::getAttrDouble(p, CString("window-y")), 300.0);
}

TEST_F(CViewWindowLinkTest, ResultsRunTheCommandsReachTheTargetAndCloseThePopup) {
  CLinkView* target = windowView(ui(), "target");
  set(view_, "popup-result-target", "ui.target");
  CAttrMap data;
  EXPECT_EQ(takeMessage(view_->popupResult(&data)), "");
  // The view's own commands come before the target's event. The data carried no source, so the
  // view filled in its own name, "ui.main".
  EXPECT_THAT(logged(), ElementsAre("main:commands:popup-result", "target:result:ui.main"));
  (void)target;
  CEventLog::get().clear();
  CRecordingConsole console;
  // A result whose source is the view itself has come round in a circle. It is dropped before any
  // command or event runs, with a log line and no error returned.
  data.findOrInsert(CString("source"))->value.setText(CString("ui.main"));
  EXPECT_EQ(takeMessage(view_->popupResult(&data)), "");
  EXPECT_TRUE(logged().empty());
  EXPECT_THAT(console.lines, ElementsAre("Infinite loop caused by popup-result-target // ui.main"));
}

TEST_F(CViewWindowLinkTest, MousePositionInTheView) {
  // The state holds screen points, and the view turns them into its own pixels: (x - 500) x 2 -
  // 40.
  CHIDInfo& state = shared_->getHIDInfo();
  // Window at (500, 300) points, density 2, view area from x 40.
  state.x = 500.0 + (40.0 - 0.005) / 2.0;
  state.y = 300.0 + 110.0 / 2.0;
  f64 out[2];
  // A point 0.005 pixels left of the area is still accepted, and out receives the offset as it is,
  // not clamped to 0.
  EXPECT_TRUE(view_->getMousePosition(out, false, true));
  EXPECT_NEAR(out[0], -0.005, 1e-9);
  state.x = 500.0 + (40.0 - 0.02) / 2.0;
  EXPECT_FALSE(view_->getMousePosition(out, true, true));
  EXPECT_FALSE(view_->getMousePosition(out, false, false)); // the mouse has not entered the window
  EXPECT_EQ(takeMessage(view_->getWindow()->onPerformCloseWindow()), "");
  // Once its window is closed the view reports no position, and out is set to -1 instead of
  // keeping the last value.
  EXPECT_FALSE(view_->getMousePosition(out, false, true));
  EXPECT_DOUBLE_EQ(out[0], -1.0);
}

TEST_F(CViewWindowLinkTest, EveryViewHandlesTheWindowAndPopupEvents) {
  // The registry is shared by the whole process and another test may have registered this table
  // already, so its first tag is looked up before registering.
  if (CCreatorRegistry::find(CString(kUIViewCreatorTable[0].tag)) == nullptr) {
    EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(kUIViewCreatorTable)), "");
  }
  const CCreatorRecord* record = CCreatorRegistry::find(CString("ui:view"));
  ASSERT_NE(record, nullptr);
  auto& events = record->classInfo->eventHandlers();
  for (const char* name :
       {"popup-created", "popup-result", "popup-toggle", "pre-close-window", "drop-files"}) {
    ASSERT_NE(events.lookup(CString(name)), nullptr) << name;
    EXPECT_EQ(events.lookup(CString(name))->kind, 1) << name;
  }
  // These events are expected with kind 0, in contrast to kind 1 above, which registerLinkView
  // also sets for its handlers that take data.
  for (const char* name : {"close-window", "minimize-window", "popup-closed"}) {
    ASSERT_NE(events.lookup(CString(name)), nullptr) << name;
    EXPECT_EQ(events.lookup(CString(name))->kind, 0) << name;
  }
}

} // namespace
} // namespace kel::test
