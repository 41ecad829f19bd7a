// The knobs of the product's editor as the user-interface document declares
// them: a drag that leaves a knob on its way must still reach it, so every
// knob takes the pointer from its press to the release.

#include "UI/Controls/CKnob.h"

#include "../Palette/CPaletteTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {
namespace {

class CKnobDocumentTest : public CPaletteLoopTest {};

TEST_F(CKnobDocumentTest, EveryKnobOfTheEditorKeepsThePointerFromPressToRelease) {
  CObject* root = loadUI();
  ASSERT_NE(root, nullptr);
  CObject* window = root->findObject(CString("ui.main-window"));
  ASSERT_NE(window, nullptr);
  std::vector<CKnob*> knobs;
  collectAll(window, knobs);
  EXPECT_EQ(knobs.size(), 30u);
  for (CKnob* knob : knobs)
    EXPECT_TRUE(knob->getAttrBool("is-intercepting")) << knob->getFullName().toStdString();
}

} // namespace
} // namespace kel::test
