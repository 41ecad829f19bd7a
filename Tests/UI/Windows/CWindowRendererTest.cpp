// The window objects: the renderer's handler table and construction, the
// one key-focus window of the process, input events reaching the tree's
// input-device state, and the close negotiation over a window's dialogs.

#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CWindowTreeTestSupport.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

using testing::ElementsAre;

class CWindowRendererTest : public CWindowTreeTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(addWindowCloser());
  }
};

TEST_F(CWindowRendererTest, HandlerTableAndConstruction) {
  const CCreatorRecord* record = CCreatorRegistry::find(CString("ui:window-renderer"));
  ASSERT_NE(record, nullptr);
  auto& attrs = record->classInfo->attrHandlers();
  auto& events = record->classInfo->eventHandlers();
  EXPECT_EQ(attrs.count(), 3);
  ASSERT_NE(attrs.lookup(CString("x")), nullptr);
  EXPECT_EQ(*attrs.lookup(CString("x")), *attrs.lookup(CString("y")));
  EXPECT_EQ(events.count(), 34); // 33 events and "release-child-bridged"
  for (const char* name : {"release-child-bridged", "change-key-focus", "move-mouse-cursor", "perform-close-window",
                           "render-timer", "wrap-around-mouse-cursor", "update-window-scale"})
    EXPECT_NE(events.lookup(CString(name)), nullptr) << name;
  EXPECT_EQ(events.lookup(CString("paint"))->kind, 1);
  EXPECT_EQ(events.lookup(CString("popup-close"))->kind, 0);

  CWindowRenderer* main = answeringWindow(ui(), "main", CloseAnswer::confirm);
  EXPECT_TRUE(main->isPixelSizeDirty());
  EXPECT_TRUE(main->isOpen());
  EXPECT_EQ(main->getRootView()->getName(), CString("main"));
  // "x" and "y" run the same handler, once each (init set both first).
  EXPECT_EQ(main->getPositionUpdates(), 2);
  EXPECT_EQ(takeMessage(main->setAttrText(CString("x"), CString("10"), true)), "");
  EXPECT_EQ(takeMessage(main->setAttrText(CString("y"), CString("20"), true)), "");
  EXPECT_EQ(main->getPositionUpdates(), 4);
  EXPECT_THAT(std::vector<std::string>{str(shared_->getOpenWindows()[0])}, ElementsAre("ui.main.window-renderer"));
  // Every update timer period and the window-shared-data row are there too.
  for (const char* tag : {"ui:window-shared-data", "ui:window-closer", "ui:window-opener", "ui:update-timer",
                          "ui:interval-timer", "ui:global-settings"})
    EXPECT_NE(CCreatorRegistry::find(CString(tag)), nullptr) << tag;
}

TEST_F(CWindowRendererTest, OneWindowHoldsTheKeyboardFocus) {
  CWindowRenderer* a = answeringWindow(ui(), "a", CloseAnswer::confirm);
  CWindowRenderer* b = answeringWindow(ui(), "b", CloseAnswer::confirm);
  EXPECT_EQ(CWindowRenderer::getKeyFocusWindow(), nullptr);
  EXPECT_EQ(takeMessage(a->runEvent(CString("change-key-focus"))), "");
  EXPECT_EQ(CWindowRenderer::getKeyFocusWindow(), a);
  CWindowRenderer::setKeyFocusWindow(a); // already there: the keyboard is not taken again
  EXPECT_EQ(a->getKeyboardTakes(), 1);
  CWindowRenderer::setKeyFocusWindow(b);
  EXPECT_EQ(CWindowRenderer::getKeyFocusWindow(), b);
  CWindowRenderer::releaseKeyFocusWindow(a); // a does not hold it
  EXPECT_EQ(CWindowRenderer::getKeyFocusWindow(), b);
  b->getOwner()->releaseObject(); // a window that goes gives it up
  EXPECT_EQ(CWindowRenderer::getKeyFocusWindow(), nullptr);
  EXPECT_EQ(shared_->getOpenWindows().count(), 1);
}

TEST_F(CWindowRendererTest, InputEventsUpdateTheDeviceState) {
  CWindowRenderer* main = answeringWindow(ui(), "main", CloseAnswer::confirm);
  CAttrMap move;
  move.findOrInsert(CString("x"))->value.setDouble(30.0);
  move.findOrInsert(CString("y"))->value.setDouble(40.0);
  move.findOrInsert(CString("is-ctrl"))->value.setBool(true);
  EXPECT_EQ(takeMessage(main->runEvent(CString("mouse-move"), &move)), "");
  CHIDInfo& state = shared_->getHIDInfo();
  EXPECT_DOUBLE_EQ(state.dragY, 40.0);
  EXPECT_TRUE(state.isCtrl);
  CAttrMap key;
  key.findOrInsert(CString("is-shift"))->value.setBool(true);
  EXPECT_EQ(takeMessage(main->runEvent(CString("key-press"), &key)), "");
  EXPECT_TRUE(state.isShift);
  EXPECT_FALSE(state.isCtrl);
  CAttrMap warp;
  warp.findOrInsert(CString("x"))->value.setDouble(5.0);
  warp.findOrInsert(CString("y"))->value.setDouble(6.0);
  EXPECT_EQ(takeMessage(main->runEvent(CString("move-mouse-cursor"), &warp)), "");
  EXPECT_DOUBLE_EQ(state.dragX, 5.0);
  // "render-timer" sends "render" to the frame's listeners once the window
  // was painted; the first paint sends one itself.
  CObject* made = nullptr;
  ASSERT_EQ(takeMessage(ui()->addChild(&made, CString("test:probe"), CString("frame"), false)), "");
  made->listenObject(main->getFullName(), CString("render"), CString("ping"));
  EXPECT_EQ(takeMessage(main->runEvent(CString("render-timer"))), "");
  EXPECT_THAT(logged(), ElementsAre());
  EXPECT_EQ(takeMessage(main->runEvent(CString("paint"), &warp)), "");
  EXPECT_EQ(takeMessage(main->runEvent(CString("render-timer"))), "");
  EXPECT_THAT(logged(), ElementsAre("frame:ping", "frame:ping"));
}

TEST_F(CWindowRendererTest, ClosingAsksTheModalDialogsFirst) {
  CWindowRenderer* main = answeringWindow(ui(), "main", CloseAnswer::confirm);
  CObject* mainView = main->getOwner();
  answeringWindow(mainView, "dialog-a", CloseAnswer::confirm, true);
  answeringWindow(mainView, "child", CloseAnswer::confirm);
  answeringWindow(mainView, "dialog-b", CloseAnswer::confirm, true);
  answeringWindow(ui(), "other", CloseAnswer::confirm); // not within main: not asked
  EXPECT_EQ(takeMessage(main->runEvent(CString("close-window"))), "");
  EXPECT_THAT(logged(), ElementsAre("dialog-b:asked", "dialog-a:asked", "child:asked", "main:asked"));
  EXPECT_FALSE(main->isOpen());

  // One deny ends the negotiation with nothing closed.
  CEventLog::get().clear();
  CWindowRenderer* second = answeringWindow(ui(), "second", CloseAnswer::confirm);
  answeringWindow(second->getOwner(), "dialog", CloseAnswer::deny, true);
  EXPECT_EQ(takeMessage(second->runEvent(CString("close-window"))), "");
  EXPECT_THAT(logged(), ElementsAre("dialog:asked"));
  EXPECT_TRUE(second->isOpen());
}

} // namespace
} // namespace kel::test
