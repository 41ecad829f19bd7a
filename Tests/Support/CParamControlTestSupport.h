#pragma once
// Test support for the parameter controls: the binding fixture (an instance
// and an editor joined by the same-process link, Tests/UI/Binding) with what
// a control needs around it: the window shared data (its input-device state
// is where a drag reads the pointer), a palette, the global settings, a root
// view and the bridges of the declared parameters.
//
//   ui
//     window-shared-data, palette, global-settings, root (root view)
//     <short>-bridge        bridges of plugin.modMain.<short>
//     params                the ui-params' owner (a recording handler)

#include "UI/Binding/CUIParamUndoGroup.h"
#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CUIWindowCreatorTable.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CUIBindingTestSupport.h"

#include <string>
#include <vector>

namespace kel::bindingtest {

class CParamControlTest : public CBindingTest {
protected:
  void SetUp() override {
    CBindingTest::SetUp();
    static const bool done = [] {
      destroyError(CApplication::registerCreatorTable(kUIViewCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIWindowCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUpdateTimerCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIControlCreatorTable));
      return true;
    }();
    (void)done;
    windowData_ = stage<CWindowSharedData>(ui_, "ui:window-shared-data", "window-shared-data", {});
    collectortest::addChild<CObject>(ui_, "ui:dynamic-palette", "palette");
    settings_ = stage<CGlobalSettings>(ui_, "ui:global-settings", "global-settings", {});
    settings_->dragPrecision = 0.004;
    settings_->mouseWheelPrecision = 0.02;
    settings_->shiftKeyPrecision = 0.25;
    root_ = stage<CView>(ui_, "ui:view", "root", {{"is-root-view", "true"}});
    for (const char* name : {"threshold", "ratio", "points", "bands", "outgain"})
      bridge(name);
    params_ = handler("params");
  }

  // A ui-param "<name>" of the bridge of plugin.modMain.<shortName>.
  CUIParam* uiParamOf(const char* name, const char* shortName, Attrs attrs = {}) {
    const std::string path = std::string("ui.") + shortName + "-bridge";
    attrs.emplace_back("bridge", path.c_str());
    return uiParam(params_, name, attrs);
  }
  // A plain view "<name>" under the root holding a controller "controller"
  // of ui-param ui.params.<uiParamName>, declared as the product declares it.
  CUIParamController* controller(const char* name, const char* uiParamName, Attrs attrs = {}) {
    auto* owner = stage<CView>(root_, "ui:view", name, {});
    const std::string path = std::string("ui.params.") + uiParamName;
    attrs.emplace_back("ui-param", path.c_str());
    attrs.emplace_back("interface-client", "ui.client");
    attrs.emplace_back("timer-tag", "ui:update-timer");
    if (std::none_of(attrs.begin(), attrs.end(), [](const auto& a) { return std::string(a.first) == "is-vertical"; }))
      attrs.emplace_back("is-vertical", "true");
    if (std::none_of(attrs.begin(), attrs.end(), [](const auto& a) { return std::string(a.first) == "sensitivity"; }))
      attrs.emplace_back("sensitivity", "1.0");
    return stage<CUIParamController>(owner, "ui:ui-param-controller", "controller", attrs);
  }
  // The pointer at (x, y) window pixels (the tests' windows sit at the screen origin, density 1).
  void pointerAt(f64 x, f64 y) {
    CHIDInfo& state = windowData_->getHIDInfo();
    state.x = state.dragX = x;
    state.y = state.dragY = y;
  }
  // "ui.groups", a value list of "label;group-number" texts.
  CValueList* activeGroups(const std::vector<const char*>& items) {
    auto* list = stage<CValueList>(ui_, "ui:value-list-manual", "groups", {});
    CStringList values;
    for (const char* item : items)
      values.add(CString(item));
    EXPECT_EQ(list->setValues(values), nullptr);
    return list;
  }
  // The titles of the instance's undo history and its position.
  std::vector<std::string> history(i32* position = nullptr) {
    CStringList titles;
    i32 at = 0;
    base_->getHistory(titles, at);
    if (position != nullptr)
      *position = at;
    std::vector<std::string> out;
    for (i32 i = 1; i < titles.count(); ++i)
      out.push_back(str(titles[i]));
    return out;
  }
  // The titles of the records applied (those undo would take back), oldest first.
  std::vector<std::string> applied() {
    i32 at = 0;
    std::vector<std::string> all = history(&at);
    all.resize(static_cast<size_t>(std::max(at, 0)));
    return all;
  }
  void undo() {
    i32 at = 0;
    history(&at);
    base_->setPosition(at - 1, true);
    drain();
  }
  void redo() {
    i32 at = 0;
    history(&at);
    base_->setPosition(at + 1, true);
    drain();
  }
  // Messages of the audio side's log without the group's "create" of its next record.
  std::vector<std::string> takeSubmits() {
    std::vector<std::string> out;
    for (const std::string& line : takeLog())
      if (line.rfind("create", 0) != 0 && line != "change")
        out.push_back(line);
    return out;
  }

  CWindowSharedData* windowData_ = nullptr;
  CGlobalSettings* settings_ = nullptr;
  CView* root_ = nullptr;
  CRecordingHandler* params_ = nullptr;
};

} // namespace kel::bindingtest
