#pragma once
// Controls bound to parameters, on the binding fixture (an editor tree joined
// to an audio-side instance through the real link): the creator tables the
// controls need, the window's shared data and palette, and a root view to
// make controls under.

#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Text/CDynListValueList.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Windows/CUIWindowCreatorTable.h"

#include "Support/CUIBindingTestSupport.h"

namespace kel::bindingtest {

class CBoundControlTest : public CBindingTest {
protected:
  void SetUp() override {
    CBindingTest::SetUp();
    if (HasFatalFailure())
      return;
    // A table another fixture registered first answers with an error; its
    // rows are there either way.
    static const bool done = [] {
      for (const CCreatorEntry* table :
           {kUIViewCreatorTable, kUIWindowCreatorTable, kUIControlCreatorTable, kDynListCreatorTable})
        destroyError(CApplication::registerCreatorTable(table));
      return true;
    }();
    (void)done;
    stage<CObject>(ui_, "ui:window-shared-data", "window-shared-data", {});
    collectortest::addChild<CObject>(ui_, "ui:dynamic-palette", "palette");
    root_ = stage<CView>(ui_, "ui:view", "root", {{"is-root-view", "true"}});
  }

  CView* root_ = nullptr;
};

} // namespace kel::bindingtest
