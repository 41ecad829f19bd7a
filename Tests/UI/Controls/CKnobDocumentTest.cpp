// The knobs of the product's editor as the user-interface document declares
// them: a drag that leaves a knob on its way must still reach it, so every
// knob takes the pointer from its press to the release.

#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CKnob.h"

#include "Support/CPaletteTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {
namespace {

// The product's document loaded, and the knobs of its main window.
class CKnobDocumentTest : public CPaletteLoopTest {
protected:
  std::vector<CKnob*> mainWindowKnobs() {
    std::vector<CKnob*> knobs;
    CObject* root = loadUI();
    EXPECT_NE(root, nullptr);
    CObject* window = root != nullptr ? root->findObject(CString("ui.main-window")) : nullptr;
    EXPECT_NE(window, nullptr);
    if (window != nullptr)
      collectAll(window, knobs);
    return knobs;
  }
};

TEST_F(CKnobDocumentTest, EveryKnobOfTheEditorKeepsThePointerFromPressToRelease) {
  const std::vector<CKnob*> knobs = mainWindowKnobs();
  EXPECT_EQ(knobs.size(), 30u);
  for (CKnob* knob : knobs)
    EXPECT_TRUE(knob->getAttrBool("is-intercepting")) << knob->getFullName().toStdString();
}

// Each knob edits the element its readout shows: the same bridge, and the
// knob's element within its ui-param, added to the ui-param's own, is the
// readout's element (a band's panel addresses that band alone).
TEST_F(CKnobDocumentTest, EveryKnobEditsTheElementItsReadoutShows) {
  const std::vector<CKnob*> knobs = mainWindowKnobs();
  ASSERT_FALSE(knobs.empty());
  for (CKnob* knob : knobs) {
    SCOPED_TRACE(knob->getFullName().toStdString());
    auto* param = dynamic_cast<CUIParam*>(knob->findObject(CString(".ui-param")));
    ASSERT_NE(param, nullptr);
    CObject* readout = knob->getOwner()->findObject(CString(".readout"));
    ASSERT_NE(readout, nullptr);
    EXPECT_EQ(param->getAttrString("bridge").toStdString(), readout->getAttrString("bridge").toStdString());
    EXPECT_EQ(knob->getElement() + param->getElementOffset(), readout->getAttrInt("element"));
  }
}

} // namespace
} // namespace kel::test
