// What the windows of one tree share: update-timer groups across windows,
// modal blocking, the hover chain, the keyboard focus, cursor hiding and the
// nested event loop, over real views and the recording platform.

#include "Support/CWindowTreeTestSupport.h"

#include "Support/CLogTestSupport.h"
#include "UI/Windows/CUpdateTimerGroup.h"
#include "UI/Windows/CWinNativeWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kel::test {
namespace {

using testing::ElementsAre;

class CWindowSharedDataTest : public CWindowTreeTest {
protected:
  static i32 blocked(CWindowRenderer* window) { return window->getRootView()->getAttrInt("is-blocked"); }
};

TEST_F(CWindowSharedDataTest, WindowsAtOneRateShareOneTimerGroupAndTheRenderTimerTicksLast) {
  // Two windows as declared: the render timer ranks 1000, the others 0.
  std::vector<CWindowRenderer*> windows;
  for (const char* name : {"one", "two"}) {
    CWindowRenderer* w = window(ui(), name, {{"auto-click-timeout", "0.5"}}, {{"fps", "40"}});
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w->getRenderTimer(), nullptr);
    EXPECT_NE(w->getAutoClickTimer(), nullptr);
    windows.push_back(w);
  }
  EXPECT_EQ(shared_->getTimerGroupCount(), 1);
  CUpdateTimerGroup* group = shared_->findTimerGroup(25);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->count(), 4);
  // A tick fires the members from the last to the first (the firing itself
  // is the update timers' own test).
  std::vector<std::string> firing;
  for (i32 i = group->count() - 1; i >= 0; --i)
    firing.push_back(str(group->getTimer(i)->getOwner()->getOwner()->getName()) + "." +
                     str(group->getTimer(i)->getName()));
  EXPECT_THAT(firing, ElementsAre("one.auto-click-timer", "two.auto-click-timer", "one.render-timer",
                                  "two.render-timer"));

  // The group lives as long as one of its timers.
  windows[0]->getOwner()->releaseObject();
  ASSERT_EQ(shared_->findTimerGroup(25), group);
  EXPECT_EQ(group->count(), 2);
  windows[1]->getOwner()->releaseObject();
  EXPECT_EQ(shared_->getTimerGroupCount(), 0);
  EXPECT_EQ(shared_->findTimerGroup(25), nullptr);
}

TEST_F(CWindowSharedDataTest, AModalWindowBlocksAllButItselfAndTheWindowsInsideIt) {
  CWindowRenderer* main = window(ui(), "main", {}, {{"is-main-window", "true"}});
  CWindowRenderer* other = window(ui(), "other");
  ASSERT_TRUE(main != nullptr && other != nullptr);
  EXPECT_EQ(shared_->getMainWindow(), main);
  EXPECT_EQ(blocked(main), 0);

  // The hover is reset when a modal window opens.
  CNotingView* hovered = noting(main->getRootView(), "hovered");
  ASSERT_EQ(takeMessage(shared_->setHoverView(hovered)), "");
  takeNotes();

  CWindowRenderer* dialog = window(ui(), "dialog", {{"is-modal-window", "true"}});
  ASSERT_NE(dialog, nullptr);
  CWindowRenderer* inside = window(dialog->getRootView(), "inside");
  ASSERT_NE(inside, nullptr);
  struct Case {
    CWindowRenderer* window;
    i32 blocked;
  };
  for (const Case& c : {Case{main, 1}, Case{other, 1}, Case{dialog, 0}, Case{inside, 0}})
    EXPECT_EQ(blocked(c.window), c.blocked) << str(c.window->getFullName());
  EXPECT_THAT(takeNotes(), ElementsAre("hovered:mouse-exit", "hovered:mouse-exit-top"));
  EXPECT_THAT(shared_->getHoverChain().count(), 0);

  // The dialog goes: nothing is blocked any more.
  dialog->getOwner()->releaseObject();
  for (CWindowRenderer* w : {main, other})
    EXPECT_EQ(blocked(w), 0) << str(w->getFullName());
  EXPECT_EQ(shared_->getOpenWindows().count(), 2);
}

TEST_F(CWindowSharedDataTest, HoverEventsRunFromTheChildUpAndAChangeDuringADispatchFollowsIt) {
  CWindowRenderer* w = window(ui(), "main");
  ASSERT_NE(w, nullptr);
  CNotingView* parent = noting(w->getRootView(), "parent");
  CNotingView* child = noting(parent, "child");
  CNotingView* off = noting(parent, "off", {{"is-disabled", "true"}});
  ASSERT_TRUE(parent != nullptr && child != nullptr && off != nullptr);
  takeNotes(); // a view made disabled leaves the hover

  struct Step {
    CView* view;
    std::vector<std::string> notes;
  };
  const Step steps[] = {
      // Entering the child enters every view up to the root, innermost first.
      {child, {"child:mouse-enter", "parent:mouse-enter", "parent:mouse-top-exit", "child:mouse-enter-top"}},
      // Child to parent: the parent was hovered already.
      {parent, {"child:mouse-exit", "child:mouse-exit-top", "parent:mouse-enter-top"}},
      {parent, {}},
      // A disabled view is hovered without "mouse-enter".
      {off, {"parent:mouse-top-exit", "parent:mouse-exit-top", "off:mouse-enter-top"}},
      {nullptr, {"off:mouse-exit", "parent:mouse-exit", "off:mouse-exit-top"}},
      {nullptr, {}},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(takeMessage(shared_->setHoverView(s.view)), "");
    EXPECT_EQ(takeNotes(), s.notes) << (s.view != nullptr ? str(s.view->getName()) : "none");
  }

  // A change asked for by a "mouse-enter" handler runs after the dispatch.
  child->hook = [&](const std::string& event) -> CError* {
    if (event == "mouse-enter")
      return shared_->setHoverView(parent);
    return nullptr;
  };
  ASSERT_EQ(takeMessage(shared_->setHoverView(child)), "");
  EXPECT_THAT(takeNotes(), ElementsAre("child:mouse-enter", "parent:mouse-enter", "parent:mouse-top-exit",
                                       "child:mouse-enter-top", "child:mouse-exit", "child:mouse-exit-top",
                                       "parent:mouse-enter-top"));
  EXPECT_EQ(str(shared_->getHoverChain()[0]), str(parent->getFullName()));
}

TEST_F(CWindowSharedDataTest, BlurAndFocusFollowTheKeyboardFocus) {
  CWindowRenderer* w = window(ui(), "main");
  ASSERT_NE(w, nullptr);
  CObject* root = w->getRootView();
  CNotingView* a = noting(root, "a", {{"is-focusable", "true"}});
  CNotingView* b = noting(root, "b", {{"is-focusable", "true"}});
  CNotingView* plain = noting(root, "plain");
  CNotingView* box = noting(root, "box", {{"is-disabled", "true"}});
  CNotingView* inBox = noting(box, "in-box", {{"is-focusable", "true"}});
  ASSERT_TRUE(a && b && plain && box && inBox);
  takeNotes();

  struct Step {
    CView* view;
    bool tab;
    std::vector<std::string> notes;
    CView* focused;
  };
  const Step steps[] = {
      {a, false, {"a:focus tab 0"}, a},
      {a, false, {}, a},
      {b, true, {"a:blur", "b:focus tab 1"}, b},
      // No focus for a view that is not focusable, but the old one is blurred.
      {plain, false, {"b:blur"}, nullptr},
      {inBox, false, {}, nullptr}, // disabled through its parent
      {a, false, {"a:focus tab 0"}, a},
      {nullptr, false, {"a:blur"}, nullptr},
      {nullptr, false, {}, nullptr},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(takeMessage(shared_->setKeyFocusView(s.view, s.tab)), "");
    EXPECT_EQ(takeNotes(), s.notes) << (s.view != nullptr ? str(s.view->getName()) : "none");
    EXPECT_EQ(shared_->getKeyFocusView(), s.focused);
  }
  // The window of a focused view holds the process's keyboard.
  ASSERT_EQ(takeMessage(shared_->setKeyFocusView(b, false)), "");
  EXPECT_EQ(CWindowRenderer::getKeyFocusWindow(), w);
}

TEST_F(CWindowSharedDataTest, CursorHidingIsCountedAndMayGoBelowZero) {
  CRecordingUIPlatform platform;
  std::unique_ptr<CUIPlatformWindow> native = platform.makeWindow();
  ASSERT_TRUE(native->create(0, 0, 0, 10, 10));
  shared_->setCursorDevice(native->getCursor());
  CRecordingConsole console;
  struct Step {
    bool show;
    i32 count;
    bool hidden;
    bool logged;
  };
  for (const Step& s : {Step{false, 1, true, false}, Step{false, 2, true, false}, Step{true, 1, true, false},
                        Step{true, 0, false, false}, Step{true, -1, false, true}, Step{false, 0, false, false},
                        Step{false, 1, true, false}}) {
    console.lines.clear();
    shared_->showCursor(s.show);
    EXPECT_EQ(shared_->getHIDInfo().hideCount, s.count);
    EXPECT_EQ(shared_->getHIDInfo().isCursorHidden, s.hidden) << s.count;
    EXPECT_EQ(!console.lines.empty(), s.logged) << s.count;
  }
  shared_->showCursorForced();
  EXPECT_EQ(shared_->getHIDInfo().hideCount, 0);
  shared_->showCursorForced(); // nothing hidden: nothing to do
  EXPECT_THAT(platform.calls, ElementsAre("1 create parent 0 at 0,0 size 10x10", "1 cursor hidden", "1 cursor shown",
                                          "1 cursor hidden", "1 cursor shown"));
  shared_->setCursorDevice(nullptr);
}

// A native window's events, as the nested loop hands them out.
class CHookSink : public CNativeEventSink {
public:
  void handleNativeEvent(CUIPlatformWindow&, const CNativeEvent&) override {
    ++events;
    if (hook)
      hook();
  }
  i32 events = 0;
  std::function<void()> hook;
};

TEST_F(CWindowSharedDataTest, TheNestedEventLoopHandsOutAtMostItsCountAndDefersAClose) {
  CRecordingUIPlatform platform;
  CWindowRenderer* w = window(ui(), "main");
  ASSERT_NE(w, nullptr);
  std::unique_ptr<CUIPlatformWindow> native = platform.makeWindow();
  ASSERT_TRUE(native->create(0, 0, 0, 10, 10));
  CHookSink sink;
  native->setSink(&sink);
  for (int i = 0; i < 7; ++i)
    platform.pending.emplace_back(1, CNativeEvent{});

  // Called from an event it hands out, the loop answers at once.
  bool inner = false;
  sink.hook = [&] { inner = shared_->pumpEvents(false, 5); };
  EXPECT_TRUE(shared_->pumpEvents(false, 5));
  EXPECT_EQ(sink.events, 5);
  EXPECT_TRUE(inner);
  EXPECT_TRUE(shared_->pumpEvents(false, 5));
  EXPECT_EQ(sink.events, 7);
  EXPECT_FALSE(shared_->pumpEvents(true, 1)); // a wait that nothing ends

  // A close during the loop waits; the loop counts the window as closed.
  platform.pending.emplace_back(1, CNativeEvent{});
  sink.hook = [&] { EXPECT_EQ(takeMessage(w->runEvent(CString("perform-close-window"))), ""); };
  EXPECT_FALSE(shared_->pumpEvents(false, 1));
  EXPECT_TRUE(w->isClosing());
  EXPECT_EQ(shared_->getOpenWindows().count(), 1);
  sink.hook = nullptr;
  ASSERT_EQ(takeMessage(w->runEvent(CString("perform-close-window"))), ""); // as the bridge delivers it
  EXPECT_FALSE(w->isClosing());
  EXPECT_THAT(shared_->getOpenWindows().count(), 0);
  EXPECT_THAT(platform.calls, testing::Contains("pump wait 1 count 1 -> 0"));
}

} // namespace
} // namespace kel::test
