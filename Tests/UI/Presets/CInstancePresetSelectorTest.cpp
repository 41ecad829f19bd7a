// The instance preset selector: the current program's name in its readout,
// stepping that wraps around, and renaming through the readout's text.

#include "CPresetsTestSupport.h"

#include "Core/Tree/CObjectLookup.h"
#include "UI/Presets/CInstancePresetSelector.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Windows/CUIWindowCreatorTable.h"

#include "Support/CListTestSupport.h"

namespace kel::presetstest {
namespace {

// Runs a preset selector against a registry of four programs and checks both ends of the exchange:
// the registry's current program and the title of the readout view. SetUp registers the view and
// window tables and stages the shared objects before the root view; selector() then builds the
// readout and the selector that finds it by path. Changes made in the registry reach the selector
// through drain(), while a direct onRegistryUpdate() call shows in the title at once.
class CInstancePresetSelectorTest : public CPresetsTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CPresetsTest::SetUp());
    testing_lists::registerTable(kUIViewCreatorTable);
    testing_lists::registerTable(kUIWindowCreatorTable);
    stage<CObject>(ui_, "ui:window-shared-data", "window-shared-data", {});
    stage<CObject>(ui_, "ui:value-list-manual", "colors", {});
    stage<CObject>(ui_, "ui:dynamic-palette", "palette", {{"color-list", "^colors"}});
    root_ = stage<CView>(ui_, "ui:view", "root", {{"is-root-view", "true"}});
  }
  // The readout is staged first, under the path the selector is given, and the closing drain
  // brings the first program name into it. The last test releases all three objects before it
  // calls this again, because the second call uses the same names.
  CInstancePresetSelector* selector(const char* registry = "param-registry") {
    frame_ = stage<CView>(root_, "ui:view", "preset-name", {});
    readout_ = stage<CView>(frame_, "ui:view", "readout", {});
    auto* s = stage<CInstancePresetSelector>(root_, "ui:instance-preset-selector", "selector",
                                             {{"interface-client", "^^client"},
                                              {"preset-name-readout", "^preset-name.readout"},
                                              {"param-registry", registry}});
    drain();
    return s;
  }
  std::string shown() const { return readout_->getAttrString("title").toStdString(); }

  CView* root_ = nullptr;
  CView* frame_ = nullptr;
  CView* readout_ = nullptr;
};

TEST_F(CInstancePresetSelectorTest, StepsWrapAroundAndTheReadoutFollows) {
  CInstancePresetSelector* s = selector();
  ASSERT_EQ(registry_->getProgramCount(), 4);
  EXPECT_EQ(shown(), "Init");
  struct Step {
    i32 from;
    const char* event;
    i32 to;
    const char* name;
  };
  // Valid indexes are 0 to 3, so next from 3 gives 0 and prev from 0 gives 3. The other two rows
  // check that a step in the middle moves by one.
  const Step steps[] = {{3, "next-preset", 0, "Init"},  {0, "prev-preset", 3, "Wide"},
                        {1, "next-preset", 2, "Glue"},  {2, "prev-preset", 1, "Punch"}};
  for (const Step& step : steps) {
    registry_->setCurrentProgram(step.from, nullptr);
    drain();
    ASSERT_EQ(s->runEvent(CString(step.event)), nullptr);
    drain();
    EXPECT_EQ(registry_->getCurrentProgram(), step.to) << step.from << " " << step.event;
    EXPECT_EQ(shown(), step.name) << step.from << " " << step.event;
  }
}

TEST_F(CInstancePresetSelectorTest, WithoutCurrentProgramStepsGoToTheEnds) {
  CInstancePresetSelector* s = selector();
  for (auto [event, expected] : std::vector<std::pair<const char*, i32>>{{"next-preset", 0}, {"prev-preset", 3}}) {
    registry_->setCurrentProgram(2, nullptr);
    drain();
    // No current program as announced: as the registry says before its first program.
    CStringList names;
    i32 current = 0;
    registry_->getProgramNames(false, &names, &current);
    // Only the selector is told -1; the registry itself stays at 2. Steps from 2 would end at 3
    // and 1, so the expected 0 and 3 show that the announced index is what counts.
    s->onRegistryUpdate(false, CString("TRMB"), names, -1);
    EXPECT_EQ(shown(), "");
    ASSERT_EQ(s->runEvent(CString(event)), nullptr);
    EXPECT_EQ(registry_->getCurrentProgram(), expected) << event;
  }
}

TEST_F(CInstancePresetSelectorTest, RenameSendsTheTextAndFactoryNewsIsIgnored) {
  CInstancePresetSelector* s = selector();
  ASSERT_EQ(readout_->setAttrText(CString("title"), CString("Kick Bus")), nullptr);
  // The notice is what makes the selector read the title and send it. The registry's id goes in
  // front, so "Kick Bus" is stored as "TRMB:Kick Bus".
  ASSERT_EQ(readout_->notifyListeners(CString("text-changed"), CObject::kNotifyDirect), nullptr);
  drain();
  EXPECT_EQ(registry_->getCurrentProgramName(), CString("TRMB:Kick Bus"));
  EXPECT_EQ(shown(), "Kick Bus");

  CStringList factory;
  factory.add("TRMB:Other");
  // The first argument marks these names as factory ones; if they were taken in, the title would
  // become "Other".
  s->onRegistryUpdate(true, CString("TRMB"), factory, 0);
  EXPECT_EQ(shown(), "Kick Bus");

  // Without a registry nothing is sent.
  readout_->releaseObject();
  frame_->releaseObject();
  s->releaseObject();
  CInstancePresetSelector* idle = selector("");
  EXPECT_EQ(idle->getListenId(), CParamInterfaceClient::kNoId);
  ASSERT_EQ(idle->runEvent(CString("next-preset")), nullptr);
  // The registry was at program 0, so a step that got through would have made this 1.
  EXPECT_EQ(registry_->getCurrentProgram(), 0);
}

} // namespace
} // namespace kel::presetstest
