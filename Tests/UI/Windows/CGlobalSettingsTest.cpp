// The global settings: conversions of the stored positions, and a change of
// the shared attribute reaching the settings of every open editor.

#include "UI/Windows/CGlobalSettings.h"

#include "Support/CPaletteTestSupport.h"
#include "Core/Tree/CSharedAttribute.h"
#include "Platform/CPollMainLoop.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

// Each test loads a UI tree, finds its settings object by path and reads the converted fields
// directly. The conversion test sets attribute text on that object and checks the field straight
// after the call. The last test instead stores into a shared attribute of one tree and runs the
// main loop before it looks at both trees.
class CGlobalSettingsTest : public CPaletteLoopTest {
protected:
  static CGlobalSettings* settingsOf(CObject* root) {
    // The cast yields null both when nothing is found and when the object has another type, so
    // callers check for null before they read a field.
    return dynamic_cast<CGlobalSettings*>(root->findObject(CString("ui.global-settings")));
  }
};

TEST_F(CGlobalSettingsTest, TheDocumentDeclaresTheDefaults) {
  CGlobalSettings* settings = settingsOf(loadUI());
  ASSERT_NE(settings, nullptr);
  // The defaults lie on the curves of the conversion test: 0.05 * 0.02^0.8 = 0.0021867 here, and
  // 0.2 * 0.025^0.5 = 0.0316228 for the wheel.
  EXPECT_NEAR(settings->dragPrecision, 0.0021867, 1e-7);
  EXPECT_NEAR(settings->mouseWheelPrecision, 0.0316228, 1e-7);
  EXPECT_NEAR(settings->shiftKeyPrecision, 0.2581989, 1e-7);
  EXPECT_EQ(settings->framesPerSecond, 40);
  EXPECT_TRUE(settings->isCurveDragAddsPoints);
  EXPECT_FALSE(settings->isMouseWheelOnLists);
  EXPECT_FALSE(settings->radialKnobMode);
  EXPECT_TRUE(settings->showKnobLabels);
  EXPECT_FALSE(settings->showPresetSelector);
  EXPECT_FALSE(settings->showVirtualKeyboard);
  EXPECT_FALSE(settings->tabletMode);
}

TEST_F(CGlobalSettingsTest, ConversionsAreNotClamped) {
  CGlobalSettings* settings = settingsOf(loadUI());
  ASSERT_NE(settings, nullptr);
  struct Case {
    const char* attribute;
    const char* text;
    f64 CGlobalSettings::*field;
    f64 expected;
  };
  // Positions run geometrically between the values at 0 and 1: 0.4 gives 0.05 * 0.02^0.4 =
  // 0.0104564, and 2 continues past the end to 0.05 * 0.02^2 = 0.00002. Text that is not a number
  // converts like position 0.
  const Case cases[] = {
      {"drag-precision", "0", &CGlobalSettings::dragPrecision, 0.05},
      {"drag-precision", "0.4", &CGlobalSettings::dragPrecision, 0.0104564},
      {"drag-precision", "1", &CGlobalSettings::dragPrecision, 0.001},
      {"drag-precision", "2", &CGlobalSettings::dragPrecision, 0.00002},
      {"drag-precision", "fine", &CGlobalSettings::dragPrecision, 0.05},
      {"mouse-wheel-precision", "0", &CGlobalSettings::mouseWheelPrecision, 0.2},
      {"mouse-wheel-precision", "1", &CGlobalSettings::mouseWheelPrecision, 0.005},
      {"shift-key-precision", "0", &CGlobalSettings::shiftKeyPrecision, 2.0 / 3.0},
      {"shift-key-precision", "1", &CGlobalSettings::shiftKeyPrecision, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + "=" + c.text);
    ASSERT_EQ(takeMessage(settings->setAttrText(CString(c.attribute), CString(c.text), true)), "");
    // The tolerance scales with the expected value, since a fixed one that suits 2/3 would be too
    // loose for 0.00002.
    EXPECT_NEAR(settings->*c.field, c.expected, c.expected * 1e-5);
  }
  ASSERT_EQ(takeMessage(settings->setAttrText(CString("frames-per-second"), CString("60"), true)), "");
  EXPECT_EQ(settings->framesPerSecond, 60);
  ASSERT_EQ(takeMessage(settings->setAttrText(CString("tablet-mode"), CString("true"), true)), "");
  EXPECT_TRUE(settings->tabletMode);
  // The flag is true by now, so this shows that unrecognised text turns it off instead of leaving
  // it unchanged.
  ASSERT_EQ(takeMessage(settings->setAttrText(CString("tablet-mode"), CString("yes please"), true)), "");
  EXPECT_FALSE(settings->tabletMode);
}

TEST_F(CGlobalSettingsTest, AStoredChangeReachesEveryOpenEditor) {
  CObject* first = loadUI();
  CObject* second = loadUI();
  ASSERT_NE(settingsOf(first), nullptr);
  ASSERT_NE(settingsOf(second), nullptr);
  auto* shared = dynamic_cast<CSharedAttribute*>(first->findObject(CString("ui.global-data.shift-key-precision")));
  ASSERT_NE(shared, nullptr);
  ASSERT_EQ(takeMessage(shared->storeValue(CString("1"))), "");
  // The change is stored through the first tree only; the loop has to run dry before the second
  // tree's settings are compared.
  loop_.runUntilIdle();
  EXPECT_NEAR(settingsOf(first)->shiftKeyPrecision, 0.1, 1e-12);
  EXPECT_NEAR(settingsOf(second)->shiftKeyPrecision, 0.1, 1e-12);
}

} // namespace
} // namespace kel::test
