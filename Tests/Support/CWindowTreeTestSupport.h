#pragma once
// Support of the window tests over real views: the view tests' tree with
// the window rows, views that note the focus and hover events they get, and
// helpers to give a root view its window renderer.

#include "Support/CViewTestSupport.h"
#include "Support/CRecordingUIPlatform.h"
#include "Support/CWindowRendererMaker.h"
#include "Support/CWindowTestSupport.h"

#include "Platform/CPollMainLoop.h"
#include "UI/Windows/CUIWindowCreatorTable.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include <functional>
#include <string>
#include <vector>

namespace kel::test {

// "test:noting-view": a view that notes "<name>:<event>" for the focus,
// hover, button and key events; a hook may run after each.
class CNotingView : public CView {
public:
  static inline std::vector<std::string> notes;
  std::function<CError*(const std::string& event)> hook;

  CError* onMouseEnter() override { return note("mouse-enter", CView::onMouseEnter()); }
  CError* onMouseExit() override { return note("mouse-exit", CView::onMouseExit()); }
  CError* onMouseEnterTop() override { return note("mouse-enter-top", CView::onMouseEnterTop()); }
  CError* onMouseExitTop() override { return note("mouse-exit-top", CView::onMouseExitTop()); }
  CError* onMouseTopExit() override { return note("mouse-top-exit", CView::onMouseTopExit()); }
  CError* onBlur() override { return note("blur", CView::onBlur()); }
  CError* onMousePress(CAttrMap* data) override { return note("mouse-press", CView::onMousePress(data)); }
  CError* onMouseRelease(CAttrMap* data) override { return note("mouse-release", CView::onMouseRelease(data)); }
  CError* onMouseCancel() override { return note("mouse-cancel", CView::onMouseCancel()); }
  CError* onMousePressR(CAttrMap* data) override { return note("mouse-press-r", CView::onMousePressR(data)); }
  CError* onMouseReleaseR(CAttrMap* data) override { return note("mouse-release-r", CView::onMouseReleaseR(data)); }
  CError* onMouseCancelR() override { return note("mouse-cancel-r", CView::onMouseCancelR()); }
  CError* onMouseMove(CAttrMap* data) override { return note("mouse-move", CView::onMouseMove(data)); }
  CError* onMouseWheel(CAttrMap* data) override {
    const i32 delta = data != nullptr ? kel::getAttrInt(*data, CString("delta")) : 0;
    return note("mouse-wheel " + std::to_string(delta), CView::onMouseWheel(data));
  }
  CError* onDropFiles(CAttrMap* data) override {
    const i32 count = data != nullptr ? kel::getAttrInt(*data, CString("count")) : -1;
    return note("drop-files " + std::to_string(count), CView::onDropFiles(data));
  }
  CError* onKeyPress(CAttrMap* data) override {
    const i32 code = data != nullptr ? kel::getAttrInt(*data, CString("keycode")) : -1;
    return note("key-press " + std::to_string(code), CView::onKeyPress(data));
  }
  CError* onKeyRelease(CAttrMap* data) override {
    const i32 code = data != nullptr ? kel::getAttrInt(*data, CString("keycode")) : -1;
    return note("key-release " + std::to_string(code), CView::onKeyRelease(data));
  }
  CError* onFocus(CAttrMap* data) override {
    const i32 tab = data != nullptr ? kel::getAttrInt(*data, CString("is-tab")) : -1;
    return note("focus tab " + std::to_string(tab), CView::onFocus(data));
  }

private:
  CError* note(const std::string& event, CError* baseError) {
    if (baseError != nullptr)
      return baseError;
    notes.push_back(str(getName()) + ":" + event);
    return hook ? hook(event) : nullptr;
  }
};

// "test:answering-root-view": a real view answering "pre-close-window" as
// the test says.
using CAnsweringRootView = CAnswering<CView>;

inline const CCreatorEntry kWindowTreeTestCreatorTable[] = {
    {"test:noting-view", &createObjectOf<CNotingView>, &CView::registerClassInfo},
    {"test:answering-root-view", &createObjectOf<CAnsweringRootView>, &CAnsweringRootView::registerClassInfo},
    {"", nullptr, nullptr},
};

class CWindowTreeTest : public CViewTreeTest {
protected:
  void SetUp() override {
    static const bool registered = [] {
      registerWindowTestCreators();
      for (const CCreatorEntry* t : {kUIWindowCreatorTable, kUpdateTimerCreatorTable, kWindowTreeTestCreatorTable}) {
        if (CCreatorRegistry::find(CString(t[0].tag)) == nullptr) {
          EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(t)), "");
        }
      }
      return true;
    }();
    (void)registered;
    CMainLoop::setMain(&loop_);
    ASSERT_NO_FATAL_FAILURE(CViewTreeTest::SetUp());
    CNotingView::notes.clear();
    shared_ = dynamic_cast<CWindowSharedData*>(tree_->findObject(CString("ui.window-shared-data")));
    ASSERT_NE(shared_, nullptr);
  }
  void TearDown() override {
    CWindowRenderer::setKeyFocusWindow(nullptr);
    CViewTreeTest::TearDown();
    loop_.runUntilIdle(); // calls posted for the tree's bridge do nothing now
    CMainLoop::setMain(nullptr);
  }

  // A root view parent.name with its window renderer (renderer attributes
  // as given) and its timers, all initialised as the document loader does.
  CWindowRenderer* window(CObject* parent, const char* name,
                          std::initializer_list<std::pair<const char*, const char*>> rootAttrs = {},
                          std::initializer_list<std::pair<const char*, const char*>> windowAttrs = {}) {
    std::vector<std::pair<const char*, const char*>> attrs{{"is-root-view", "true"}};
    attrs.insert(attrs.end(), rootAttrs.begin(), rootAttrs.end());
    CView* root = nullptr;
    EXPECT_EQ(createList(root, parent, "ui:view", name, attrs), "");
    if (root == nullptr)
      return nullptr;
    CAttrMap map;
    for (const auto& [attr, text] : windowAttrs)
      map.findOrInsert(CString(attr))->value.setFromText(CString(text));
    CWindowRenderer* made = nullptr;
    EXPECT_EQ(takeMessage(makeWindowRenderer(made, *root, &map)), "");
    return made;
  }
  // A root view owner.name answering the close negotiation as told (a modal
  // one when asked), with its opened window made as above.
  CWindowRenderer* answeringWindow(CObject* owner, const char* name, CloseAnswer answer, bool modal = false) {
    std::vector<std::pair<const char*, const char*>> attrs{{"is-root-view", "true"}};
    if (modal)
      attrs.emplace_back("is-modal-window", "true");
    CAnsweringRootView* root = nullptr;
    EXPECT_EQ(createList(root, owner, "test:answering-root-view", name, attrs), "");
    if (root == nullptr)
      return nullptr;
    root->answer = answer;
    CWindowRenderer* made = nullptr;
    EXPECT_EQ(takeMessage(makeWindowRenderer(made, *root, nullptr)), "");
    if (made != nullptr)
      made->markOpen();
    return made;
  }
  // Gives the shared data the window closer that negotiates closing, with
  // the event log cleared for the negotiation's record.
  void addWindowCloser() {
    CObject* closer = nullptr;
    ASSERT_EQ(takeMessage(shared_->addChild(&closer, CString("ui:window-closer"), CString("window-closer"), false)), "");
    ASSERT_EQ(takeMessage(shared_->initChilds()), "");
    CEventLog::get().clear();
  }
  static std::vector<std::string> logged() { return CEventLog::get().lines(); }
  // The tree's "ui", whose event bridge windows need.
  CObject* ui() const { return tree_->findObject(CString("ui")); }
  CNotingView* noting(CObject* parent, const char* name,
                      std::initializer_list<std::pair<const char*, const char*>> attrs = {}) {
    CNotingView* made = nullptr;
    EXPECT_EQ(create(made, parent, "test:noting-view", name, attrs), "");
    return made;
  }
  template <class T>
  static std::string createList(T*& out, CObject* parent, const char* tag, const char* name,
                                const std::vector<std::pair<const char*, const char*>>& attrs) {
    CAttrMap map;
    for (const auto& [attr, text] : attrs)
      map.findOrInsert(CString(attr))->value.setFromText(CString(text));
    return takeMessage(parent->createChild<T>(out, CString(tag), CString(name), false, &map, nullptr));
  }
  static std::vector<std::string> takeNotes() {
    std::vector<std::string> taken;
    taken.swap(CNotingView::notes);
    return taken;
  }

  CPollMainLoop loop_;
  CWindowSharedData* shared_ = nullptr;
};

} // namespace kel::test
